#pragma once
// Band and mode texts of the log sorted into the fixed groups of the band and mode filters.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "store/kit/decimal.h"

namespace kavlo::store::logfile::activity_values {

inline constexpr std::array<std::string_view, 12> BANDS = {"3.5以下", "7",  "10", "14",  "18",  "21",
                                                           "24",      "28", "50", "144", "430", "1200以上"};

inline constexpr std::array<std::string_view, 4> MODES = {"FM/SSB/AM", "CW", "FT*", "その他"};

// NFKC-normalised, trimmed, upper-cased.
std::string norm(std::string_view text);

// The band in MHz: "7MHz" -> 7, "2.4GHz" -> 2400, "475kHz" -> 0.475; nullopt for a text that is no
// finite decimal number.
std::optional<kit::Decimal> band_value(std::string_view text);

// "3.5以下" up to 3.8 MHz, "1200以上" from 1200 MHz, otherwise the whole MHz as text (29 -> "28",
// 433 -> "430"); nullopt when band_value gives none.
std::optional<std::string> band_group(std::string_view text);

// "FM/SSB/AM", "CW", "FT*" or "その他".
std::string mode_group(std::string_view text);

}  // namespace kavlo::store::logfile::activity_values
