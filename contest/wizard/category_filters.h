#pragma once
// The five facets (region, operation, mode, power, band) by which the category picker narrows a long
// category list, computed from a category's own data and name, and whether a category can be entered
// with a declared station type and power. The facets only filter what the picker shows: every
// category keeps its id, name and submission code.

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/rule_document.h"

namespace kavlo::contest {

inline constexpr std::array<std::string_view, 8> PHONE_MODES = {"AM",  "DV",   "FM",    "DMR",
                                                                "SSB", "C4FM", "DSTAR", "FREEDV"};
inline constexpr std::array<std::string_view, 11> DIGITAL_MODES = {
    "FT2", "FT4", "FT8", "JT9", "PSK", "JT65", "MFSK", "RTTY", "PSK31", "PACKET", "DIGITAL"};

// The value of a facet that fits none of its named values ("通常／その他" for power).
inline constexpr std::string_view UNSORTED_FACET = "その他／未分類";
inline constexpr std::string_view ORDINARY_POWER = "通常／その他";

struct CategoryFacets {
    std::string region, operation, mode, power, band;
};

// {"region", "operation", "mode", "power", "band"} in this order.
Document facets_document(const CategoryFacets& facets);

struct ClassifiedCategory {
    std::string id;               // empty when absent
    std::string name;             // empty when absent
    std::string submission_code;  // the category's submission_code, else its id
    CategoryFacets facets;
    const Document* source =
        nullptr;  // the category object itself, in the list given (which must outlive this)
};

CategoryFacets category_facets(const Document& category);

// One entry per category in list order (equal names included); each refers to its category in `categories`.
std::vector<ClassifiedCategory> classify_categories(const Document& categories);

// False when the category cannot be entered with the station type or the power (text, read as a
// number; unreadable counts as 0). An empty station type and a power of 0 exclude nothing.
bool category_compatible(const Document& category, std::string_view station_type, std::string_view power);

}  // namespace kavlo::contest
