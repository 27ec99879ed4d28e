/*
 * Turns a contest rule held as JSON and a selection of log rows into what the wizard's pages show.
 * One half reads only the rule: search text, proposed period, entry-condition state and the rule
 * for a manually named contest. The other half works on a Draft, the shared state keyed by log
 * row: candidates found in remarks become a received number, an area and a status, and later steps
 * confirm, count or overwrite them. Both extraction entry points run through propose_by_runs and
 * give_proposal, so a number already typed survives them. Confirming acts only on statuses that an
 * extraction has set before.
 */
#include "contest/wizard/wizard_rules.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#include "contest/rules/document_access.h"
#include "store/kit/text.h"
#include "store/logfile/own_remarks.h"

namespace kavlo::contest {

namespace wizard_rules_detail {

using detail::joined;

// A member's text: a string as it is, a number as JSON writes it, anything else empty.
std::string member_text(const Document& object, std::string_view name) {
    // find is called on objects alone, so a list, text or null in place of a section reads as a
    // missing member.
    if (!object.is_object()) return {};
    const auto it = object.find(std::string(name));
    if (it == object.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return {};
}

// The pointer is borrowed from the document and holds only while that document lives and is not
// changed. Null stands for both a missing name and a parent that is not an object, which lets
// callers chain lookups.
const Document* member(const Document& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(std::string(name));
    return it == object.end() ? nullptr : &*it;
}

// The exchange section of a region exchange, or null for every other rule.
const Document* region_exchange(const Document* rule) {
    if (!rule) return nullptr;
    const Document* event = member(*rule, "event");
    const Document* exchange = event ? member(*event, "exchange") : nullptr;
    if (!exchange) return nullptr;
    const std::string kind = member_text(*exchange, "kind");
    // Null here is how the rest of the code learns that a rule has no list of codes to check
    // against, so another kind needing such a check has to be added to this test.
    return kind == "numbered_region" || kind == "literal_region" ? exchange : nullptr;
}

// The comparison is exact and takes only JSON strings: a code written as the number 10 does not
// match the text "10". Candidates from remarks arrive upper-cased, so a code with lower-case
// letters does not match them.
bool has_code(const Document& exchange, std::string_view value) {
    const Document* codes = member(exchange, "codes");
    if (!codes || !codes->is_array()) return false;
    return std::any_of(codes->begin(), codes->end(), [&](const Document& code) {
        return code.is_string() && code.get<std::string>() == value;
    });
}

// A window stamp "YYYY-MM-DD hh:mm" (month, day, hour and minute may have one digit) as minutes since
// the epoch of the civil calendar.
long long stamp_minutes(const std::string& stamp) {
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0;
    char tail = 0;
    // The trailing %c is there to fail: it converts only when something follows the minutes,
    // making the count 6 instead of 5. So "2024-01-01 09:00:30" is refused rather than cut to its
    // first five parts.
    if (std::sscanf(stamp.c_str(), "%4d-%2u-%2u %2u:%2u%c", &year, &month, &day, &hour, &minute, &tail) != 5)
        throw std::invalid_argument("開催区間の日時が不正です。開始以上・終了未満で扱います。");
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                           std::chrono::day{day}};
    // The scan limits only the digit counts; ok() refuses days the calendar lacks, such as
    // 2023-02-29, and hour 24 is refused as well.
    if (!date.ok() || hour > 23 || minute > 59)
        throw std::invalid_argument("開催区間の日時が不正です。開始以上・終了未満で扱います。");
    const long long days = std::chrono::sys_days(date).time_since_epoch().count();
    // For example, 1970-01-02 01:30 is day 1, so 1440 + 60 + 30 = 1530.
    return days * 1440 + hour * 60 + minute;
}

// The inverse of stamp_minutes, written as YYYYMMDDhhmm without separators.
std::string field_of_minutes(long long minutes) {
    // Plain division rounds toward zero, which would leave a negative remainder before 1970.
    // Rounding down keeps the rest within 0 to 1439: for -1 the day is (-1 - 1439) / 1440 = -1 and
    // the rest 1439, giving 196912312359.
    const long long days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
    const auto rest = static_cast<unsigned>(minutes - days * 1440);
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    char out[48];
    std::snprintf(out, sizeof out, "%04d%02u%02u%02u%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), rest / 60,
                  rest % 60);
    return out;
}

DraftValues& values_of(Draft& draft, const store::search::LogRow& row) { return draft.values(row); }

}  // namespace wizard_rules_detail

// NFKC runs first so that full-width letters and half-width katakana are in their ordinary forms
// before case and kana are folded. Both sides of a search must pass through here, or equal words
// written differently will not meet.
std::string search_form(std::string_view value) {
    return store::kit::text::katakana_to_hiragana(
        store::kit::text::casefold(store::kit::text::trim(store::kit::text::nfkc(value))));
}

// The parts are folded after joining. A missing part leaves two spaces in a row, which does no
// harm because query terms hold no white space. A numeric year is included through its JSON
// digits.
std::string contest_search_text(const Document& rule) {
    return search_form(wizard_rules_detail::member_text(rule, "name") + " " +
                       wizard_rules_detail::member_text(rule, "year") + " " +
                       wizard_rules_detail::member_text(rule, "id") + " " +
                       wizard_rules_detail::member_text(rule, "organizer") + " " +
                       wizard_rules_detail::member_text(rule, "sort_name"));
}

// Terms may match in any order and inside words, and one missing term fails the whole query. An
// empty or blank query has no terms and hits every rule. Only the query is folded here, so
// search_text must already be in search form.
bool search_hits(std::string_view search_text, std::string_view query) {
    const std::string folded = search_form(query);
    std::size_t pos = 0;
    while (pos < folded.size()) {
        // The folded query is split at the system's white space, ideographic space included.
        std::size_t start = pos;
        while (start < folded.size()) {
            // The code point is read through a copy of the position, so the one that ends the run
            // of spaces is not consumed and becomes the start of the term.
            std::size_t next = start;
            if (!store::kit::text::is_space(store::kit::text::next_code_point(folded, next))) break;
            start = next;
        }
        std::size_t end = start;
        while (end < folded.size()) {
            std::size_t next = end;
            if (store::kit::text::is_space(store::kit::text::next_code_point(folded, next))) break;
            end = next;
        }
        // The length test skips the empty term left when nothing but white space remains.
        if (end > start &&
            search_text.find(std::string_view(folded).substr(start, end - start)) == std::string_view::npos)
            return false;
        pos = end;
    }
    return true;
}

std::pair<std::string, std::string> proposed_period(const Document& rule) {
    const Document* event = wizard_rules_detail::member(rule, "event");
    const Document* windows = event ? wizard_rules_detail::member(*event, "windows") : nullptr;
    // An empty pair tells the caller that there is nothing to propose, as distinct from an
    // unreadable stamp, which throws.
    if (!windows || !windows->is_array() || windows->empty()) return {};
    long long first = 0, last = 0;
    bool any = false;
    // Windows may come in any order and may have gaps; the result is the single span that covers
    // them. An entry lacking a start or end yields an empty stamp, and stamp_minutes throws on it.
    for (const Document& window : *windows) {
        const long long start =
            wizard_rules_detail::stamp_minutes(wizard_rules_detail::member_text(window, "start"));
        const long long end =
            wizard_rules_detail::stamp_minutes(wizard_rules_detail::member_text(window, "end"));
        if (!any || start < first) first = start;
        if (!any || end > last) last = end;
        any = true;
    }
    // The fields are JST; a UTC event's windows are nine hours earlier on the JST clock.
    const long long shift = wizard_rules_detail::member_text(*event, "timezone") == "UTC" ? 9 * 60 : 0;
    // A window's end is exclusive while the field names the last minute included, hence the minus
    // one. A UTC end of 2024-01-02 00:00 becomes 540 - 1 minutes later, 202401020859.
    return {wizard_rules_detail::field_of_minutes(first + shift),
            wizard_rules_detail::field_of_minutes(last + shift - 1)};
}

Document manual_contest_rule(std::string_view name, std::string_view year) {
    const std::string title(store::kit::text::trim(name));
    if (title.empty()) throw std::invalid_argument("その他のコンテストではコンテスト名を入力してください。");
    const std::string_view digits = store::kit::text::trim(year);
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The emptiness test must stay ahead of digits[0]. Comparing the end pointer refuses trailing
    // characters as in "2024a", and a value too large for int is refused through the error code.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || digits[0] == '+' ||
        number < 1900 || number > 9999)
        throw std::invalid_argument("参照年を4桁で入力してください。");
    // Starts from the default rule, so whatever is not set below keeps its default. points and
    // multi1 are replaced whole, whereas multi2 has just its kind and value changed.
    Document rule = default_rule();
    rule["id"] = "manual_other";
    rule["name"] = title;
    rule["year"] = number;
    rule["url"] = "";
    rule["organizer"] = "";
    rule["points"] = {{"phone", 0}, {"cw", 0}, {"digital", 0}};
    rule["multi1"] = {{"kind", "off"}, {"start", 0}, {"length", 2}, {"per_band", false}};
    rule["multi2"]["kind"] = "off";
    rule["multi2"]["value"] = 1;
    return rule;
}

// The order of the tests matters: a rule without categories is ready whatever the context holds,
// and a checklog is ready without a category. Only after both does a missing or unknown category
// make the state not ready.
std::pair<bool, std::string> entry_condition_state(const Document& rule, const Document& context) {
    const Document* event = wizard_rules_detail::member(rule, "event");
    const Document* categories = event ? wizard_rules_detail::member(*event, "categories") : nullptr;
    if (!categories || !categories->is_array() || categories->empty())
        return {true, "このルールには参加部門の追加設定はありません。"};
    if (wizard_rules_detail::member_text(context, "submission_mode") == "checklog")
        return {true, "設定済み：チェックログとして提出"};
    const std::string chosen = wizard_rules_detail::member_text(context, "category");
    const Document* category = nullptr;
    for (const Document& item : *categories) {
        // The id must be a JSON string. member_text alone would also turn a number into text, and
        // an id of 7 would then match a chosen "7".
        if (item.is_object() && wizard_rules_detail::member(item, "id") &&
            wizard_rules_detail::member(item, "id")->is_string() &&
            wizard_rules_detail::member_text(item, "id") == chosen) {
            category = &item;
            break;
        }
    }
    if (!category) return {false, "未設定（必須）：参加部門・運用条件を先に設定してください。"};
    std::vector<std::string> parts;
    const std::string name = wizard_rules_detail::member_text(*category, "name");
    // A category without a name is shown by its id, so the line is not left blank.
    parts.push_back("設定済み：" + (name.empty() ? chosen : name));
    // A power of zero counts as not set and is left out. The %g format drops needless decimals:
    // 100.0 is shown as 100 and 0.5 as 0.5.
    if (const Document* power = wizard_rules_detail::member(context, "power");
        power && power->is_number() && power->get<double>() != 0) {
        char out[64];
        std::snprintf(out, sizeof out, "%g", power->get<double>());
        parts.push_back(std::string("最大 ") + out + " W");
    }
    const std::string station = wizard_rules_detail::member_text(context, "station_type");
    if (station == "individual") parts.emplace_back("個人局");
    if (station == "club") parts.emplace_back("社団局");
    if (station == "special") parts.emplace_back("特別局・特別記念局");
    const std::string operation = wizard_rules_detail::member_text(context, "operation_kind");
    if (operation == "stationary") parts.emplace_back("移動しない運用");
    if (operation == "portable") parts.emplace_back("移動運用");
    return {true, wizard_rules_detail::joined(parts, " ／ ")};
}

// The second list is returned unreduced so that proposal_for can tell remarks without any
// candidate from remarks whose candidates all lie outside the rule's codes.
std::pair<std::vector<std::string>, std::vector<std::string>> rule_number_candidates(
    const Document* rule, std::string_view remarks, std::string_view filter) {
    std::vector<std::string> all = candidates(remarks, filter);
    const Document* exchange = wizard_rules_detail::region_exchange(rule);
    // With no code list to check against, every candidate is usable and both lists are equal.
    if (!exchange) return {all, all};
    std::vector<std::string> usable;
    for (const std::string& item : all) {
        if (wizard_rules_detail::has_code(*exchange, item)) usable.push_back(item);
    }
    return {std::move(usable), std::move(all)};
}

// Leaves area as it was when the received number is blank, the rule has no region exchange or the
// number is not among its codes. Otherwise area is the mapped text, or the code itself when the
// map has no entry. With "106" mapped to "10", a received " 106 " gives area "10"; unmapped it
// gives "106".
void sync_rule_exchange_fields(const Document* rule, DraftValues& values) {
    const std::string received(store::kit::text::trim(draft_text(&values, "received")));
    if (received.empty()) return;
    const Document* exchange = wizard_rules_detail::region_exchange(rule);
    if (!exchange || !wizard_rules_detail::has_code(*exchange, received)) return;
    std::string area = received;
    if (const Document* map = wizard_rules_detail::member(*exchange, "region_map"); map && map->is_object()) {
        const std::string mapped = wizard_rules_detail::member_text(*map, received);
        if (!mapped.empty()) area = mapped;
    }
    values["area"] = area;
}

// Accepts null, so the result of a draft lookup can be passed on without a test.
std::string draft_text(const DraftValues* values, std::string_view name) {
    return values != nullptr ? values->text(name) : std::string();
}

// Only a stored flag that is true excludes a contact; a missing value or a text does not.
bool draft_excluded(const DraftValues* values) {
    const Value* value = values != nullptr ? values->get(draft_names::excluded) : nullptr;
    if (value == nullptr) return false;
    const bool* flag = std::get_if<bool>(value);
    return flag && *flag;
}

// The two prefixes cover statuses that carry their candidates after the colon. They must stay in
// step with STATUS_SEVERAL and STATUS_OUTSIDE, or those contacts drop out of the pending count. An
// empty status is not pending.
bool pending_status(std::string_view status) {
    return status == STATUS_PROPOSED || status == STATUS_NONE || status.starts_with("複数候補:") ||
           status.starts_with("規約外候補:");
}

// Rows the draft holds nothing for are not counted, so the number is meaningful after an
// extraction has given the rows a status. One index serves the whole pass over the rows.
std::size_t pending_review_count(const std::vector<store::search::LogRow>& rows, const Draft& draft) {
    std::size_t count = 0;
    DraftIndex index(draft);
    for (const store::search::LogRow& row : rows) {
        const DraftValues* values = index.find(row);
        if (values == nullptr || draft_excluded(values)) continue;
        const Value* status = values->get(draft_names::status);
        const std::string* text = status != nullptr ? std::get_if<std::string>(status) : nullptr;
        if (pending_status(text != nullptr ? std::string_view(*text) : std::string_view())) ++count;
    }
    return count;
}

namespace wizard_rules_detail {

// The rows given their proposals together: a run of one log's rows (their indexes in the selection).
constexpr std::size_t PROPOSAL_RUN_ROWS = 16384;

// The hash of a (band, mode) pair of texts.
struct BandModeKeyHash {
    // The standard library has no hash for a pair. The factor makes the order of the two texts
    // count, so that swapped texts do not collide by design.
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& pair) const {
        const std::hash<std::string_view> text;
        return text(pair.first) * 31 + text(pair.second);
    }
};

// What a contact without a received number is given for its remarks, in name order.
DraftValues proposal_for(const Document* rule, bool region, std::string_view remarks,
                         std::string_view filter) {
    const auto [usable, all] = rule_number_candidates(rule, remarks, filter);
    DraftValues proposal;
    // A number is filled in only when there is no choice to make. Candidates 12 and 34, both
    // usable, give just the status "複数候補: 12, 34" and leave the received number to the operator.
    if (usable.size() == 1) {
        proposal[draft_names::received] = usable.front();
        // The received number has to be in the proposal already, since the area is derived from
        // it.
        sync_rule_exchange_fields(rule, proposal);
        proposal[draft_names::status] = std::string(STATUS_PROPOSED);
    } else if (usable.size() > 1) {
        proposal[draft_names::status] = std::string(STATUS_SEVERAL) + joined(usable, ", ");
    } else if (!all.empty() && region) {
        // Without a region exchange the usable list equals the full one, so usable can be empty
        // while all is not only when the rule has codes.
        proposal[draft_names::status] = std::string(STATUS_OUTSIDE) + joined(all, ", ");
    } else {
        proposal[draft_names::status] = std::string(STATUS_NONE);
    }
    return proposal;
}

// Calls `give(index, proposal)` for every row of `rows`, with nullptr where `accepts` (when given)
// refuses the row: a run of one log's rows at a time, in the order the runs begin (the order the draft
// is given its contacts in). Each band and mode pair is judged once, each distinct remarks text's
// proposal made once.
template <class Give>
void propose_by_runs(const Document* rule, const std::vector<store::search::LogRow>& rows,
                     std::string_view filter, const BandModeFilter* accepts, Give&& give) {
    // The runs: the rows of each log in selection order, cut into pieces of at most PROPOSAL_RUN_ROWS.
    std::vector<std::vector<std::uint32_t>> runs;
    {
        // Maps each log to the run now being filled for it. Rows of logs A A B A give the runs {0,
        // 1, 3} and {2}, so calls to give do not follow ascending row indexes, and its callers
        // must rely on the index they receive.
        std::unordered_map<const store::search::RowSource*, std::size_t> open_run;
        const store::search::RowSource* last = nullptr;
        std::size_t last_run = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const store::search::RowSource* source = &rows[i].source();
            // last starts as null and differs from every row's source, so the first row takes this
            // branch before runs[last_run] is read from an empty list. While rows stay with one
            // log, the map is not consulted.
            if (source != last || runs[last_run].size() >= PROPOSAL_RUN_ROWS) {
                auto [found, added] = open_run.try_emplace(source, runs.size());
                // The size is tested again because returning to an earlier log may find its run
                // full. The map entry then moves on to a new run, and the full one stays in its
                // place.
                if (added || runs[found->second].size() >= PROPOSAL_RUN_ROWS) {
                    found->second = runs.size();
                    runs.emplace_back();
                }
                last = source;
                last_run = found->second;
            }
            runs[last_run].push_back(static_cast<std::uint32_t>(i));
        }
    }
    const bool region = region_exchange(rule) != nullptr;
    // The views point into the selection's parsed logs, which outlive the call.
    std::unordered_map<std::pair<std::string_view, std::string_view>, bool, BandModeKeyHash> taken;
    // Keyed by remarks alone, which holds because rule and filter are fixed for the call. The
    // cache spans all runs, so contacts with equal remarks in different logs share one proposal.
    std::unordered_map<std::string_view, DraftValues> by_remarks;
    for (const std::vector<std::uint32_t>& run : runs) {
        for (const std::uint32_t i : run) {
            const store::search::LogRow& row = rows[i];
            if (accepts != nullptr) {
                const std::pair pair{row.field(store::logfile::QsoField::band),
                                     row.field(store::logfile::QsoField::mode)};
                auto found = taken.find(pair);
                if (found == taken.end())
                    found = taken.emplace(pair, (*accepts)(pair.first, pair.second)).first;
                // A refused row is still reported, and its remarks are never parsed.
                if (!found->second) {
                    give(i, nullptr);
                    continue;
                }
            }
            const std::string_view remarks = row.field(store::logfile::QsoField::remarks);
            auto found = by_remarks.find(remarks);
            if (found == by_remarks.end())
                found = by_remarks.emplace(remarks, proposal_for(rule, region, remarks, filter)).first;
            // The proposal is lent, not handed over: later rows with the same remarks read it
            // again, so give must copy what it needs.
            give(i, &found->second);
        }
    }
}

// A row's proposal given to the draft: a contact that has a received number keeps it (only its area
// follows).
void give_proposal(const Document* rule, const store::search::LogRow& row, const DraftValues& proposal,
                   Draft& draft) {
    DraftValues& values = draft.values(row);
    // Relies on the draft handing out an empty set of values for a contact it has not met.
    if (values.empty()) {  // every contact of a first load: the proposal whole
        values = proposal;
        return;
    }
    const Value* received = values.get(draft_names::received);
    const std::string* typed = received != nullptr ? std::get_if<std::string>(received) : nullptr;
    // A number of blanks only counts as none and is replaced. For a real one the status is left
    // alone too, so a confirmed contact stays confirmed when extraction runs again.
    if (typed != nullptr && !store::kit::text::trim(*typed).empty()) {
        sync_rule_exchange_fields(rule, values);
        return;
    }
    // Only the names in the proposal are overwritten; others, such as a sent number, stay.
    for (const auto& [name, value] : proposal) values[name] = value;
}

}  // namespace wizard_rules_detail

// No band and mode filter is passed, so the callback gets a proposal for every row and may
// dereference it without a test.
void extract_received(const Document* rule, const std::vector<store::search::LogRow>& rows, Draft& draft,
                      std::string_view filter) {
    wizard_rules_detail::propose_by_runs(
        rule, rows, filter, nullptr, [&](std::size_t i, const DraftValues* proposal) {
            wizard_rules_detail::give_proposal(rule, rows[i], *proposal, draft);
        });
}

void filter_and_extract(const Document* rule, std::vector<store::search::LogRow>& rows, Draft& draft,
                        std::string_view filter, const BandModeFilter& accepts) {
    // Acceptance is noted by row index, since the callbacks come run by run and not in selection
    // order.
    std::vector<char> taken(rows.size(), 0);
    wizard_rules_detail::propose_by_runs(
        rule, rows, filter, &accepts, [&](std::size_t i, const DraftValues* proposal) {
            if (proposal == nullptr) return;
            wizard_rules_detail::give_proposal(rule, rows[i], *proposal, draft);
            taken[i] = 1;
        });
    // Rows are closed up only after all proposals are given, because the runs address them by
    // index. With marks 1 0 1 1, rows 2 and 3 move to places 1 and 2 and the last place is erased.
    // The test for kept != i avoids moving a row onto itself.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!taken[i]) continue;
        if (kept != i) rows[kept] = std::move(rows[i]);
        ++kept;
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
}

void confirm_proposed(const std::vector<store::search::LogRow>& rows, Draft& draft) {
    for (const store::search::LogRow& row : rows) {
        DraftValues* values = draft.find(row.path_text(), row.line());
        if (values == nullptr || draft_excluded(values)) continue;
        // Only a single proposed number can be confirmed in bulk; contacts with several, outside
        // or no candidates keep waiting for the operator.
        if (draft_text(values, "status") == STATUS_PROPOSED)
            (*values)["status"] = std::string(STATUS_CONFIRMED);
    }
}

// Unlike extraction, this overwrites numbers already typed and does not look at the excluded flag.
// The section is taken whole, neither split into candidates nor checked against the rule's codes,
// which affect only the area.
void received_from_remarks(const Document* rule, const std::vector<store::search::LogRow>& rows,
                           Draft& draft) {
    for (const store::search::LogRow& row : rows) {
        DraftValues& values = wizard_rules_detail::values_of(draft, row);
        const std::string first(store::kit::text::trim(
            store::logfile::own_remarks(row.field(store::logfile::QsoField::remarks))));
        values["received"] = first;
        if (first.empty()) {
            values["status"] = std::string(STATUS_NONE);
        } else {
            // Must follow the assignment of received above, which it reads back. The bulk status
            // set next is not a pending one, so these contacts leave the review count.
            sync_rule_exchange_fields(rule, values);
            values["status"] = std::string(STATUS_BULK);
        }
    }
}

void fill_common_sent(const std::vector<store::search::LogRow>& rows, Draft& draft, std::string_view sent) {
    const std::string value(store::kit::text::trim(sent));
    for (const store::search::LogRow& row : rows) {
        DraftValues& values = wizard_rules_detail::values_of(draft, row);
        // A sent number already present wins, so calling this again with another value changes
        // only contacts still empty.
        if (draft_text(&values, "sent").empty()) values["sent"] = value;
    }
}

std::size_t review_page_count(std::size_t total) {
    // Rounds up: 10 rows make 1 page and 11 make 2. The lower bound keeps an empty list at one
    // page, so the label never reads 1/0.
    return std::max<std::size_t>(1, (total + REVIEW_PAGE_SIZE - 1) / REVIEW_PAGE_SIZE);
}

// page counts from zero and is shown from one. Page 0 of 1234 rows reads
// "1/124ページ・最大10件表示／全1,234件".
std::string review_page_label(std::size_t page, std::size_t total) {
    std::string count = std::to_string(total);
    // Commas go in from the right, so positions still to come are not shifted: 1234567 becomes
    // 1234,567 and then 1,234,567. The signed index lets the loop end for numbers of three digits
    // or fewer.
    for (int at = static_cast<int>(count.size()) - 3; at > 0; at -= 3)
        count.insert(static_cast<std::size_t>(at), 1, ',');
    std::string label = std::to_string(page + 1);
    label += '/';
    label += std::to_string(review_page_count(total));
    label += "ページ・最大";
    label += std::to_string(REVIEW_PAGE_SIZE);
    label += "件表示／全";
    label += count;
    label += "件";
    return label;
}

}  // namespace kavlo::contest
