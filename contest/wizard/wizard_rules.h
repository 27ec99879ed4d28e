#pragma once
// The contest wizard's rules that need no window: the contest list's search, the period a rule's
// windows propose, the entry-condition state, the manual contest's rule, and the exchange review
// (received-number candidates, areas from the rule, review statuses, the pending count). The wizard
// shows what these return; nothing here reads or writes a file.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/working_entries.h"

namespace kavlo::contest {

// ---- page 1: the contest list -------------------------------------------------------------------

// NFKC, trimmed, case-folded, katakana as hiragana: the form in which the contest search compares.
std::string search_form(std::string_view text);
// The search text of a rule: its name, year, id, organizer and sort name (missing ones empty) joined
// with single spaces, in search form.
std::string contest_search_text(const Document& rule);
// Whether `search_text` holds every white-space separated term of `query` (in search form).
bool search_hits(std::string_view search_text, std::string_view query);

// The start and end fields ("YYYYMMDDhhmm") the rule's event windows propose: the earliest start and
// the latest end less one minute, moved to JST when the event's time zone is "UTC". Both empty
// without windows; a window stamp that cannot be read is a value error.
std::pair<std::string, std::string> proposed_period(const Document& rule);

// The manual contest's rule from the typed name and year; value errors with the message to show.
Document manual_contest_rule(std::string_view name, std::string_view year);

// The entry-condition state of a registered rule with the stored context (an empty object when none):
// (ready, text).
std::pair<bool, std::string> entry_condition_state(const Document& rule, const Document& context);

// ---- page 3: the exchange review -----------------------------------------------------------------

inline constexpr std::string_view STATUS_PROPOSED = "候補・要確認";
inline constexpr std::string_view STATUS_CONFIRMED = "確認済み";
inline constexpr std::string_view STATUS_NONE = "候補なし";
inline constexpr std::string_view STATUS_SEVERAL = "複数候補: ";
inline constexpr std::string_view STATUS_OUTSIDE = "規約外候補: ";
inline constexpr std::string_view STATUS_TYPED = "手入力";
inline constexpr std::string_view STATUS_BULK = "手入力（RMKS一括）";
inline constexpr std::size_t REVIEW_PAGE_SIZE = 10;

// (usable candidates, all candidates) of a contact's remarks: the candidates of the first remarks
// section without the filter text; with a region exchange ("numbered_region", "literal_region") only
// those among its codes are usable. `rule` may be null.
std::pair<std::vector<std::string>, std::vector<std::string>> rule_number_candidates(
    const Document* rule, std::string_view remarks, std::string_view filter = {});
// Sets `area` from the received number where the rule's region exchange maps it.
void sync_rule_exchange_fields(const Document* rule, DraftValues& values);

// The text of a draft value (empty when missing or a flag) and the excluded flag.
std::string draft_text(const DraftValues* values, std::string_view name);
bool draft_excluded(const DraftValues* values);
// Whether a status still waits for the operator.
bool pending_status(std::string_view status);
// The contacts of `rows` that are not excluded and whose status is pending.
std::size_t pending_review_count(const std::vector<store::search::LogRow>& rows, const Draft& draft);

// Proposes received numbers for the rows (a contact that has one keeps it; only its area follows).
void extract_received(const Document* rule, const std::vector<store::search::LogRow>& rows, Draft& draft,
                      std::string_view filter);
// Whether contacts of a band and mode are among the targets.
using BandModeFilter = std::function<bool(std::string_view band, std::string_view mode)>;
// Keeps the rows whose band and mode `accepts` takes, in their order, and proposes received numbers for
// them as extract_received does.
void filter_and_extract(const Document* rule, std::vector<store::search::LogRow>& rows, Draft& draft,
                        std::string_view filter, const BandModeFilter& accepts);
// "確認済み" for every row that is not excluded and has "候補・要確認".
void confirm_proposed(const std::vector<store::search::LogRow>& rows, Draft& draft);
// The first remarks section as every row's received number ("手入力（RMKS一括）", or "候補なし" when
// empty).
void received_from_remarks(const Document* rule, const std::vector<store::search::LogRow>& rows,
                           Draft& draft);
// `sent` for every row whose sent number is empty.
void fill_common_sent(const std::vector<store::search::LogRow>& rows, Draft& draft, std::string_view sent);
// "{p}/{n}ページ・最大10件表示／全{total}件".
std::string review_page_label(std::size_t page, std::size_t total);
// The number of pages of `total` rows (at least 1).
std::size_t review_page_count(std::size_t total);

}  // namespace kavlo::contest
