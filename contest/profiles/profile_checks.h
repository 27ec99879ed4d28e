#pragma once
// The checks and reads several contest profiles share: the report rules (kept apart by name, since
// each contest asks something else), exchanged free text, QRP call marks, the KCJ abbreviation with
// its serial, domestic countries, the AJD call area and the earliest AJD matching, grid locators, the
// Kyoto region numbers, row rule and newcomer factor, and the year-bound values of the profiles and
// category options (one table keyed by value and rule year).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/working_entries.h"
#include "contest/scoring/working_rows.h"
#include "store/kit/decimal.h"

namespace kavlo::contest {

struct EventCategory;
struct ScoreRow;
struct WorkingRow;

namespace profile_checks {

// ---- report rules -----------------------------------------------------------------------------

// SSB, AM and FM: both reports two characters 1-5, 1-9; every other mode three characters 1-5, 1-9,
// 1-9; else "実際に交換したRS(T)が必要です。". Reads the row's mode, rst_sent and rst_received.
void rst(const Entries& entries, const WorkingRow& row);
// The Nara and Kyoto rule: CW (the row's mode family "cw" or mode "CW") three characters, every other
// mode two; else "この大会は実交換RS(T)が必要です。".
void rs_or_rst(const Entries& entries, const WorkingRow& row);

// ---- texts and calls --------------------------------------------------------------------------

// The trimmed text; "{label}を実交換記録から入力してください。" when empty, longer than 200
// characters, or holding a character below U+0020, "<" or ">".
std::string clean_text(std::string_view value, std::string_view label);
// Whether the upper-cased callsign has a part "/QRP", "/Q" or "/" digit "Q" (each followed by "/" or
// the end).
bool qrp_call(std::string_view call);
// The upper-cased callsign with "/" digit "Q" shortened to "/" digit, then every "/QRP" and "/Q" part
// removed.
std::string without_qrp(std::string_view call);
// The KCJ number: two letters of `abbreviations` and a serial of at least 1; else
// "実交換のKCJ略称+正の連番を確認してください。再採番しません。".
std::pair<std::string, std::int64_t> number(std::string_view text,
                                            const std::vector<std::string>& abbreviations);
// "JA", "JAPAN", "339", "JD1", "JD1-OGASAWARA", "JD1-MINAMITORISHIMA" (any case).
bool domestic(std::string_view country);
// A 4- or 6-character locator (trimmed, upper-cased) -> its first four characters; else
// "実交換の4桁又は6桁GLを確認してください。".
std::string grid(std::string_view value);

// ---- AJD --------------------------------------------------------------------------------------

// The AJD call area digit of a callsign (through without_qrp): the last single-digit part after the
// first, else the first digit of the first part. "/MM" or "/AM": "AJD国内地上運用エリアを確認して
// ください。"; no digit: "AJD相手運用エリアをコールから確認できません。".
std::string ajd_area(std::string_view call);
// The ten row positions that first match the areas 0 to 9 to ten different stations (eligible score
// rows only, in order of date, time and position), sorted the same way; empty when the log ends
// first. A failure of ajd_area or of the base callsign is raised.
std::vector<std::size_t> earliest_ajd(const Entries& entries, const WorkingRows& rows,
                                      const std::vector<ScoreRow>& score_rows);

// ---- Kyoto ------------------------------------------------------------------------------------

// The region codes of a Kyoto rule (`local_a` inside, `local_b` outside), read once per run; a number's
// region is found by its prefixes, never by a scan of the lists.
class KyotoCodes {
  public:
    explicit KyotoCodes(const Document& event);
    ~KyotoCodes();
    KyotoCodes(KyotoCodes&&) noexcept;
    KyotoCodes& operator=(KyotoCodes&&) noexcept;
    // (region, suffix) of an exchanged number; the messages of the Kyoto number rule.
    std::pair<std::string, std::string> number(std::string_view exchanged) const;
    bool inside(std::string_view region) const;

  private:
    struct Data;
    std::unique_ptr<Data> data_;
};
std::pair<std::string, std::string> kyoto_number(const Document& event, std::string_view exchanged);
// The Kyoto row rules after the report check: regions, `_sent_region`, `area`, `prefix`, points.
void prepare_kyoto(const KyotoCodes& codes, const Document& category, WorkingRow& row,
                   const Entries& entries);
// The newcomer factor of the entrant for a rule of `year`: 1, 1.2, 1.5 or 2.5; a value failure with a
// message when the declarations allow none (or the table has no dates up to the year). `notices`
// (may be null) receives the warnings of dates carried over from an earlier year.
store::kit::Decimal kyoto_factor(const Document& category, const Document& context, std::int64_t year,
                                 std::vector<std::string>* notices = nullptr);

// ---- year-bound values ------------------------------------------------------------------------

// The year-bound values: `name` (see YEAR_VALUES in the source) for a rule of `year`, as text
// ("YYYY-MM-DD" or a four-digit year). A year without its own entry takes the latest earlier year's
// value moved to the rule's year (the contests keep their season) and appends a warning naming that
// year to `notices` (may be null; a warning already there is not repeated), so a new year's rule still
// scores. Only a year before every entry fails, with
// "{year}年の規約では「{label}」が未登録です。この年の大会規約の値を確認してください。".
std::string year_value(std::string_view name, std::int64_t year, std::vector<std::string>* notices = nullptr);
// As year_value, but a value the table has never held up to `year` is absent instead of a failure
// (the caller then scores without it and says what it does not count).
std::optional<std::string> year_value_if_known(std::string_view name, std::int64_t year,
                                               std::vector<std::string>* notices = nullptr);
// The label of a year-bound value as the messages name it.
std::string year_label(std::string_view name);
// The rule's `year` (0 when absent).
std::int64_t rule_year(const Document& rule);

}  // namespace profile_checks
}  // namespace kavlo::contest
