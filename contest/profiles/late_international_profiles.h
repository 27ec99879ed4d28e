#pragma once
// The late international and regional profiles: the Asian DX contest ("aadx": report and age, points
// across the Asian boundary, entities or WPX prefixes, the first 24 operating hours), the world-wide
// digital contest ("ww_digi": grid distance points, an uncopied grid ZZ00), the digital grid contest
// ("okayama_ft"), the league's world-wide RTTY contest ("jarl_rtty": age, call areas, a YOUTH
// overlay) and the Miyazaki contest ("miyazaki": inside, outside and native-son sections); their row,
// finish, info and Cabrillo header hooks and the small checks other profiles reuse.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contest/profiles/international_profiles.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/working_rows.h"

namespace kavlo::contest {
struct EventCategory;
struct WorkingRow;
struct Score;
}  // namespace kavlo::contest

namespace kavlo::contest::late_international_profiles {

// A DXCC identifier: parts of A-Z and 0-9 joined by "-" or "/", trimmed and upper-cased.
std::string code(std::string_view value);
// A continent code, upper-cased.
std::string continent(std::string_view value);
// An exchanged age (1-150, 0 too when `zero` allows it; one to three digits, a decimal fraction
// allowed), as the trimmed text.
std::string age_number(std::string_view value, bool zero = false);
// The end of the first 24 operating hours of the context's declared `operating_blocks` (breaks under
// 60 minutes count), as minutes since 1970; nullopt when the blocks hold less or none are declared.
std::optional<std::int64_t> first24(const Document& context);
// The call-area digit of a callsign.
std::string call_area(std::string_view callsign);

void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document& context);
void finish(const Document& event, EventCategory& category, const WorkingRows& rows, Score& score,
            const Document& context, std::vector<std::string>& problems);
Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries& entries);
profiles::Headers headers(const Document& rule, const Document* category, const Document& context);

// The module's slots in the profile registry.
extern const profiles::ProfileModule MODULE;

}  // namespace kavlo::contest::late_international_profiles
