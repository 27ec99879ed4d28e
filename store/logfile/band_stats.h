#pragma once
// Coloured HTML badges for the number of contacts per band and in total.

#include <array>
#include <string>
#include <string_view>

namespace kavlo::store::logfile::band_stats {

struct BandColor {
    std::string_view key;
    std::string_view color;
};

inline constexpr std::array<BandColor, 17> BAND_COLORS = {{
    {"lf_mf", "#D9C6A8"},  // 0.475 MHz and below
    {"1.8", "#D9B8CF"},    // 1.8 and 1.9
    {"3.5", "#E6B3B3"},
    {"7", "#F2C7D5"},
    {"10", "#F1E4B5"},
    {"14", "#CFE5C9"},
    {"18", "#CBE5DF"},
    {"21", "#CDE2EE"},
    {"24", "#D1DDF0"},
    {"28", "#DDD0EC"},
    {"50", "#E8CCE1"},
    {"144", "#CBE1DD"},
    {"430", "#CBDCED"},
    {"1200", "#DDD2E8"},
    {"shf", "#D2C9E8"},    // 2400 MHz and above
    {"other", "#E6E6E6"},  // any other band, or a text that is no number
    {"total", "#E7E7E7"},
}};

// The colour of a key of BAND_COLORS; the "other" colour for an unknown key.
std::string_view color_of(std::string_view key);

// The badge colour for a band text in MHz.
std::string_view color_for_band(std::string_view band);

// <span style="background-color:{colour}; color:#202020;">&nbsp;{band} MHz {count}&nbsp;</span>,
// the label HTML-escaped.
std::string band_badge(std::string_view band, long long count);

// The total badge: "合計 {total}" on the total colour, in semi-bold.
std::string total_badge(long long total);

}  // namespace kavlo::store::logfile::band_stats
