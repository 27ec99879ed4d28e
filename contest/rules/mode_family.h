#pragma once
// The family of a mode as rules and scoring read it: "phone", "cw" or "digital".

#include <optional>
#include <string>
#include <string_view>

namespace kavlo::contest {

// "phone", "cw", "digital", or nullopt for a mode of no family.
std::optional<std::string_view> family(std::string_view mode);

namespace detail {

// The family of a mode already trimmed and upper-cased.
inline std::optional<std::string_view> upper_family(std::string_view m) {
    for (std::string_view phone : {"SSB", "USB", "LSB", "FM", "AM"}) {
        if (m == phone) return "phone";
    }
    if (m == "CW") return "cw";
    for (std::string_view digital : {"RTTY", "PSK", "PSK31", "Q65", "MSK144", "JT65", "JT9", "MFSK", "SSTV",
                                     "DATA", "DIG", "DV", "D-STAR", "DSTAR", "DMR", "C4FM", "DIGITALVOICE"}) {
        if (m == digital) return "digital";
    }
    for (std::string_view part : {"FT8", "FT4", "FT2", "FREEDV"}) {
        if (m.find(part) != std::string::npos) return "digital";
    }
    return std::nullopt;
}

}  // namespace detail

}  // namespace kavlo::contest
