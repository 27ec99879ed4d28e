#pragma once
// The prefecture code a contact's JCC/JCG number points to in the location master: the hint the area
// dialog of the exchange review offers. Only a number found in exactly one prefecture gives a hint.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kavlo::contest {

struct AreaHint {
    std::string area;     // two characters: the first two of the matching rows' code
    std::string matched;  // the contact's JCC/JCG text, trimmed
    std::string names;    // the matching rows' distinct names in master order, joined with "／"
    bool operator==(const AreaHint&) const = default;
};

// The hint of a JCC/JCG text ("JCC 100101", "JCG 01001", a bare "1001", a number with one letter)
// over the master object ({"rows": [...]} as store/refdata/locations.h reads it); nullopt when the
// text has another shape, no row matches, or the matching rows lie in more than one prefecture. A
// "JCC" or "JCG" word matches rows of that kind only; a bare number matches both.
std::optional<AreaHint> area_hint(const nlohmann::ordered_json& master, std::string_view text);

// What the hints cannot do while the master has no rows (said with the list's file and folder).
inline constexpr std::string_view AREA_HINT_NEEDS_LIST = "JCC/JCGから都道府県コードの候補は出せません";

}  // namespace kavlo::contest
