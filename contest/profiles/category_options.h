#pragma once
// The category options: what a rule may ask of a category under any profile and without one (band-group
// minima, half entries, three selected bands, operator assignments, OM and junior ages, the entry-set
// kinds "singles_up", "modes_disjoint" and "akita", check-log prefixes, the labelled declarations and
// the birth date in the submission comments). Their hooks are called for every event, before the
// profile's (profiles.h), and a few reads the regional profiles share with them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contest/profiles/profiles.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/working_entries.h"
#include "contest/scoring/working_rows.h"

namespace kavlo::contest {

struct Score;

namespace category_options {

// The hook table of the category options.
extern const profiles::ProfileHooks HOOKS;

// A category's `regional` object; an empty map without one.
const Document& category_regional(const Document& category);
// The bands a category lists, in order.
std::vector<std::string> category_bands(const Document& category);
// A "YYYY-MM-DD" text as a day; nullopt when it names no date.
std::optional<std::chrono::sys_days> day_value(std::string_view value);
// The context's `age` as the age checks read it.
std::optional<std::int64_t> declared_age(const Document& context);

// The scored rows of a finish (eligible ones, by position) and their distinct bands ("" for a row
// without one).
struct ValidRows {
    std::vector<std::size_t> rows;
    std::set<std::string, std::less<>> bands;
};
ValidRows valid_rows(const WorkingRows& rows, const Score& result);

// The submission comments' line naming the check bands kept but not scored (outside the category's
// bands and modes, or outside its three selected bands) on a fresh preparation; nullopt when none.
std::optional<std::string> check_bands_line(const Document& rule, const Entries& entries,
                                            const Document& context);
// The info with the items appended to its `comments`, a space between two (the info itself when there
// are none).
Document with_comments(const Document& info, const std::vector<std::string>& items);

}  // namespace category_options
}  // namespace kavlo::contest
