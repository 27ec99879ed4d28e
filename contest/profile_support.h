#pragma once
// What the regional profile modules share beyond the rule-reading helpers: the profile key of an
// event, the entrant's declarations, a row's per-contact values read with their type checked, the
// rule's year, per-run data kept on the category copy, and the dated values of the profiles by rule
// year (a year without an entry is a failure naming what is missing, never another year's dates).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "contest/event_pipeline.h"
#include "contest/rule_document.h"
#include "contest/working_entries.h"
#include "contest/working_row.h"

namespace kavlo::contest::profile_support {

// The event's `regional` `profile`; empty when it has none.
std::string_view profile_of(const Document& event);

// A declaration of the entrant, trimmed; empty when the rule does not declare it or it was left empty.
std::string declared(const Document& context, std::string_view id);

// The rule's `year` (the rule the category belongs to); a value error when it has none.
std::int64_t rule_year(const EventCategory& category);

// "YYYY-MM-DD" naming a real day.
bool calendar_date(std::string_view s);

// The point class of a row: its `mode_family` when set, else the family of its mode ("" for none).
std::string family_of(const WorkingRow& row);

// The per-contact values of a working row's entry. A value that is absent reads as empty text; a
// value of the wrong type (a truth value where a text is read) is a value error naming the field.
class RowValues {
  public:
    RowValues(const EventCategory& category, const WorkingRow& row);
    RowValues(const Entries& entries, std::size_t entry) : entries_(&entries), entry_(entry) {}
    std::string_view text(Key key) const;

  private:
    const Entries* entries_;
    std::size_t entry_;
};

// Data a profile reads once per scoring run (code lists made into look-up tables), kept on the
// category copy under `name` and made by `make` on first use.
template <typename T, typename Make>
const T& run_data(EventCategory& category, std::string_view name, Make&& make) {
    auto it = category.profile_data.find(name);
    if (it == category.profile_data.end())
        it = category.profile_data.emplace(std::string(name), std::make_shared<const T>(make())).first;
    return *static_cast<const T*>(it->second.get());
}

// The Kyoto newcomer factor's dates of one rule year.
struct KyotoYear {
    int young_born_from;              // earliest birth year of an entrant aged 18 or less
    std::string_view held_until;      // a first licence after this day is after the contest
    std::string_view factor_25_from;  // first licence on or after: 2.5
    std::string_view factor_15_from;  // 1.5
    std::string_view factor_12_from;  // 1.2
};
// A value error naming the missing dates when the year has no entry.
const KyotoYear& kyoto_year(std::int64_t year);

}  // namespace kavlo::contest::profile_support

namespace kavlo::contest::profile_support {

// The report check of the regional profiles: for SSB, AM and FM both reports two characters 1-5, 1-9,
// for every other mode three, 1-5, 1-9, 1-9; else "実際に交換したRS(T)が必要です。".
void rst(const WorkingRow& row, const RowValues& values);
// The trimmed text; "{label}を実交換記録から入力してください。" when it is empty, longer than 200
// characters, or holds a control character, "<" or ">".
std::string clean_text(std::string_view value, std::string_view label);
// Whether the callsign has a part "/QRP", "/Q" or "/" digit "Q" (each followed by "/" or the end).
bool qrp_call(std::string_view call);
// The upper-cased callsign without its QRP marker ("/3Q" -> "/3", "/QRP" and "/Q" removed).
std::string without_qrp(std::string_view call);
// (abbreviation, serial) of a KCJ-style number: two listed letters and digits worth at least 1.
std::pair<std::string, std::int64_t> number(std::string_view text,
                                            const std::unordered_set<std::string>& abbreviations);
// Whether the country text names Japan.
bool domestic(std::string_view country);

}  // namespace kavlo::contest::profile_support
