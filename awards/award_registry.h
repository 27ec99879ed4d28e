#pragma once
// The award table and the one rule that turns a logged contact into what an award counts: the 56
// awards in the award list's order with their unit types, the unit of a JCC/JCG code, the unit rule
// (`candidate`), every unit of a region award (`universe`), the reference goals and the card list.

#include <array>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/search/search.h"

namespace kavlo::store::refdata::countries {
class Countries;
}

namespace kavlo::awards::registry {

struct Award {
    std::string_view name;
    std::string_view type;  // "area", "pref", ..., "band:{value}", "special"
};
extern const std::array<Award, 56> AWARDS;

// The award of the name, or nullptr.
const Award* find(std::string_view name);

inline constexpr std::string_view UNKNOWN_AWARD = "未対応のアワード";

// Prefecture number "01" .. "47" -> call-area digit; empty text for another text.
std::string_view area(std::string_view pref);

// The unit of a JCC/JCG code for the kind "pref", "area", "gun", "city" or "ward"; empty text when the
// code gives none or for another kind.
std::string region(std::string_view code, std::string_view kind);

// The keys every award record of a log row begins with: unit, own, call, date, time, band, mode,
// remarks, qth, code, confirmed, notes, path, line; room for `extra_keys` more.
nlohmann::ordered_json contact_record(const store::search::LogRow& row, std::string unit, std::string notes,
                                      std::size_t extra_keys = 0);

// The award record of one log row: unit, own, call, date, time, band, mode, remarks, qth, code,
// confirmed, notes, path, line, then the keys of the AJA or special rule. `countries` serves the asia
// and special types, and the area type's call area of a contact without a code (only a call the
// table places in Japan has one; without a table none). std::invalid_argument UNKNOWN_AWARD for a
// name not in AWARDS, and the base-call message when the rule needs the base callsign of a callsign
// that has none or more than one.
nlohmann::ordered_json candidate(std::string_view award, const store::search::LogRow& row,
                                 const store::refdata::countries::Countries* countries = nullptr);

// Every unit of a region award (area, pref, city, gun, ward); empty for the others. The location
// master's failure passes on for city, gun and ward.
std::set<std::string> universe(const std::filesystem::path& root, std::string_view award);

// The sentence naming the reference list the award needs and the data root lacks (empty or missing),
// with what cannot be done without it (store/refdata/reference_lists), or empty text: the JCC/JCG
// location list for the city, county and ward awards (their unit lists and, for WACA, WAGA and WAKU,
// their goals), the AJA location list for AJA (its workbook). A list that cannot be read at all counts
// as missing.
std::string missing_list(const std::filesystem::path& root, std::string_view award);

// The reference goal the workspace shows.
int target_count(const std::filesystem::path& root, std::string_view award);

// The six-column card list: unit up to its first "@", call, date, band, mode, output_notes; TAB
// between, CR LF after each record, no header; a field quoted (inner quotes doubled) only when it holds
// a TAB, a double quote, a CR or an LF.
std::string list_tsv(const std::vector<nlohmann::ordered_json>& records);

}  // namespace kavlo::awards::registry
