#pragma once
// Small readers of spots shared by the band maps, the spot feed and the alert window: the one FT8/FT4
// test, the one 10-kHz bucket of FT spots, the Japanese-or-foreign class of a callsign, and the
// grouping of FT spots into cards. No state, safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/cluster_monitor.h"

namespace kavlo::radio {

// "FT8" or "FT4" when the upper-cased mode holds either as a whole word (the first one there);
// none otherwise ("FT-8", "JT65", "").
std::optional<std::string_view> ft_mode(std::string_view mode);

// The integer kHz of the 10-kHz bucket of an FT frequency given in kHz: the value in MHz rounded to
// two decimals with halves up, in exact decimal arithmetic, times 1000 (7074.0 -> 7070,
// 7075.0 -> 7080). None when the text is no decimal number.
std::optional<std::int64_t> ft_frequency_key(std::string_view khz);

enum class StationRegion { ja, dx };
// "ja" or "dx" for a callsign, none when it cannot tell (not a callsign, maritime or aeronautical
// mobile, no or several prefixes).
std::optional<StationRegion> station_region(std::string_view call);
// True when `selection` is "all", or "ja"/"dx" and the callsign's region is that one.
bool in_region(std::string_view call, std::string_view selection);

// One FT card: the spots of one bucket and FT mode, the newest spot of each callsign, newest first
// (equal stamps by callsign).
struct FtCard {
    std::int64_t bucket = 0;
    std::string mode;
    std::vector<Spot> rows;
};
// The cards of the FT spots with a usable frequency, in ascending (bucket, mode).
std::vector<FtCard> ft_groups(const std::vector<Spot>& spots);

}  // namespace kavlo::radio
