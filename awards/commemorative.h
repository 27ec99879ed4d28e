#pragma once
// The special awards: the league's 100th-anniversary awards and the Japan and World 10,000-station
// awards in four levels. Their tables, the unit of one contact (`special_candidate`), the rows that make
// up an application (`selection_indices`, with the 47-prefecture sets of the Japan levels) and the
// measures of completeness (`metrics`).

#include <array>
#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::store::logfile {
struct QSO;
}
namespace kavlo::store::refdata::countries {
class Countries;
}

namespace kavlo::awards::special {

struct Anniversary {
    std::string_view award;
    std::string_view rule;
    int target;
};
inline constexpr std::array<Anniversary, 14> ANNIVERSARY = {{
    {"100周年 J賞", "prefix", 10},
    {"100周年 A賞", "cityward", 10},
    {"100周年 R賞", "gun", 10},
    {"100周年 L賞", "pref", 10},
    {"100周年 100賞", "callband", 100},
    {"100周年 1000賞", "callband", 1000},
    {"100周年 10000賞", "call", 10000},
    {"100周年 100 AJD・銅賞", "ajd_bronze", 10},
    {"100周年 100 AJD・銀賞", "ajd_silver", 10},
    {"100周年 100 AJD・金賞", "ajd_gold", 100},
    {"100周年 100 WAJA・銅賞", "waja_bronze", 47},
    {"100周年 100 WAJA・銀賞", "waja_silver", 94},
    {"100周年 100 WAJA・金賞", "waja_gold", 94},
    {"100周年 イベント局賞", "event", 1},
}};

struct Level {
    std::string_view award;
    int level;
};
inline constexpr std::array<Level, 4> JAPAN_LEVELS = {{{"全日本 2500局賞", 2500},
                                                       {"全日本 5000局賞", 5000},
                                                       {"全日本 7500局賞", 7500},
                                                       {"全日本 10000局賞", 10000}}};
inline constexpr std::array<Level, 4> WORLD_LEVELS = {{{"全世界 2500局賞", 2500},
                                                       {"全世界 5000局賞", 5000},
                                                       {"全世界 7500局賞", 7500},
                                                       {"全世界 10000局賞", 10000}}};

// The 14 centenary names, the four Japan levels, the four World levels.
extern const std::array<std::string_view, 22> SPECIAL_AWARDS;

struct WorldRequirement {
    int entities, itus, continents;
};
// Level -> minimum numbers of entities, ITU zones and continents.
WorldRequirement world_requirement(int level);
// Level -> prefecture sets a Japan level needs (3, 6, 9, 12); 0 for another number.
int required_sets(int level);

// "01" .. "47" -> call-area digit (the same table as the award table's AREA); empty for another text.
std::string_view pref_area(std::string_view pref);
inline constexpr std::array<std::string_view, 7> CONTINENTS = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};

bool is_anniversary(std::string_view award);
bool is_japan(std::string_view award);
bool is_world(std::string_view award);
inline bool is_ten_thousand(std::string_view award) { return is_japan(award) || is_world(award); }
// The centenary target, the level, or 0.
int target(std::string_view award);

// The keys of one contact for a special award (unit, station_key, then the family's keys, notes).
// std::invalid_argument (the base-call message) for a callsign without a single base callsign.
nlohmann::ordered_json anniversary_candidate(std::string_view award, const store::logfile::QSO& contact);
nlohmann::ordered_json ten_thousand_candidate(std::string_view award, const store::logfile::QSO& contact,
                                              const store::refdata::countries::Countries* countries);
nlohmann::ordered_json special_candidate(std::string_view award, const store::logfile::QSO& contact,
                                         const store::refdata::countries::Countries* countries = nullptr);

// The base callsign of the record's call, "#" and its trimmed licensee when there is one.
std::string station_identity(const nlohmann::ordered_json& record);

// The 47-prefecture sets: (row index, set number) in the order the rows were assigned.
std::vector<std::pair<std::size_t, int>> pref_sets(const std::vector<nlohmann::ordered_json>& rows,
                                                   int maximum);

// The indices of the rows an application takes, in the order of choice. Writes `set_no` into the rows
// taken for a prefecture set (callers pass copies).
std::vector<std::size_t> selection_indices(std::string_view award, std::vector<nlohmann::ordered_json>& rows);

// {selected, target, complete, warnings} and per family {pref_sets, required_sets, areas} (Japan) or
// {entities, itus, continents, requirements} (World).
nlohmann::ordered_json metrics(std::string_view award, const std::vector<nlohmann::ordered_json>& records);

}  // namespace kavlo::awards::special
