#pragma once
// What the domestic regional profiles with inside and outside codes share: the event's `local_a` and
// `local_b` lists read once per run, the entrant's own region and category id, the power of a contact,
// a row's problem line, the rows in time order and the four-character grid check.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "contest/scoring/working_entries.h"
#include "contest/scoring/working_rows.h"

namespace kavlo::contest {

struct EventCategory;
struct WorkingRow;

namespace profiles::inside_outside {

// The event's `local_a` and `local_b`, upper-cased, read once per run (the profile's state slot).
struct CodeLists {
    std::unordered_set<std::string> a, b;
    std::vector<std::string> abbreviations;  // `local_a` as given: the KCWA abbreviations
    bool has_a = false, has_b = false;
};
const CodeLists& code_lists(EventCategory& category);
// The same, failing "{name}の地域番号一覧 local_a がありません。" (or local_b) without both lists.
const CodeLists& both_lists(EventCategory& category, std::string_view name);

// The category copy's id.
std::string category_id(const EventCategory& category);
// The declared `own_region`, upper-cased.
std::string own_region(const EventCategory& category);
// A power as a number of watts: the contact's `qso_power`, else the declared maximum.
std::optional<double> contact_power(const EventCategory& category, const WorkingRow& row);
// Whether a power is known, positive and at most `most` watts.
bool power_at_most(const std::optional<double>& watts, double most);
// "{position + 1}行目: {message}".
std::string row_problem(std::size_t position, std::string_view message);
// The rows kept by `keep` in order of date, time and position.
std::vector<std::size_t> timed_order(const Entries& entries, const WorkingRows& rows,
                                     const std::function<bool(std::size_t)>& keep);
// Two letters A-R and two digits.
bool grid4(std::string_view s);

}  // namespace profiles::inside_outside
}  // namespace kavlo::contest
