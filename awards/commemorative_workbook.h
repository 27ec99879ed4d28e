#pragma once
// The application workbook of a special award: the summary with the measures of completeness and the
// signature lines, the contact list, and for the 10,000-station awards the sheets that prove the
// prefecture sets and call-area shares (Japan) or the entities, ITU zones and continents (World).

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::awards::special {

// The workbook's bytes for one of SPECIAL_AWARDS from the records of the selection. `info` may hold
// own, name, signature, reviewer1 and reviewer2; `today` ("YYYY-MM-DD") is the creation date, the
// computer's local date when empty. std::invalid_argument: the base-call message of the selection,
// workbook::UNWRITABLE for a text XML cannot carry.
std::string workbook_bytes(std::string_view award, const std::vector<nlohmann::ordered_json>& records,
                           const nlohmann::ordered_json& info, std::string_view today = {});

}  // namespace kavlo::awards::special
