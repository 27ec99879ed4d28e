#pragma once
// The data side of the band maps: the display ranges of the band panels, the mode colours, three
// readers of a spot and BandSpots, the time-limited store the band-site window draws its panels from.
// No widgets, no threads: GUI thread only.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "radio/cluster_monitor.h"

namespace kavlo::radio {

// The view limits of one band panel in kHz, both inclusive. Not the band table of the radio link and
// no statement of where transmitting is allowed.
struct DisplayBand {
    std::string_view label;
    std::int64_t low_khz;
    std::int64_t high_khz;
};

inline constexpr std::array<DisplayBand, 15> DISPLAY_BANDS = {{
    {"1.8", 1800, 2000},
    {"3.5", 3500, 3800},
    {"7", 7000, 7200},
    {"10", 10100, 10150},
    {"14", 14000, 14350},
    {"18", 18068, 18168},
    {"21", 21000, 21450},
    {"24", 24890, 24990},
    {"28", 28000, 29700},
    {"50", 50000, 54000},
    {"144", 144000, 146000},
    {"430", 430000, 440000},
    {"1200", 1260000, 1300000},
    {"2400", 2400000, 2450000},
    {"5600", 5650000, 5850000},
}};

// Drawing colour by mode (upper case); other modes use OTHER_MODE_COLOR.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> MODE_COLORS = {{
    {"CW", "#1467c0"},
    {"SSB", "#167340"},
    {"USB", "#167340"},
    {"LSB", "#167340"},
    {"FM", "#803ca2"},
    {"AM", "#803ca2"},
    {"FT8", "#bd5700"},
    {"FT4", "#b33176"},
    {"RTTY", "#007b80"},
}};
inline constexpr std::string_view OTHER_MODE_COLOR = "#596574";

using SpotTime = std::chrono::sys_time<std::chrono::microseconds>;

// The frequency in kHz when the text reads as a finite number above zero.
std::optional<double> spot_frequency(const Spot& spot);
// The stamp as a UTC moment (a stamp without a zone counts as UTC); an unreadable stamp gives the
// earliest moment (year 1), so that it sorts first and counts as expired.
SpotTime spot_time(const Spot& spot);
// A spot's stamp in JST: "YYYY-MM-DD HH:MM", or "MM/DD HH:MM" without the year.
std::string jst_stamp(const Spot& spot, bool with_year);
// The short frequency of a panel line: the fraction of a MHz with three decimals (".074") when the
// spot's whole MHz is the band label's whole number, else MHz with three decimals ("145.000").
std::string abbreviation(const Spot& spot, std::string_view band);

inline constexpr std::size_t MAX_FT_SPOTS = 4000;
inline constexpr std::size_t MAX_OTHER_SPOTS = 4000;
inline constexpr std::chrono::minutes SPOT_LIFETIME{30};

// Spots by key in insertion order (adding a key again moves it to the newest end), at most 4,000 FT
// and 4,000 other spots, none older than 30 minutes.
class BandSpots {
  public:
    using Clock = std::chrono::system_clock;

    // Stores the spots with a usable frequency, trims each kind to its newest spots, then expires.
    void add(const std::vector<Spot>& spots, std::optional<Clock::time_point> now = std::nullopt);
    // Deletes every spot whose stamp is earlier than `now` minus 30 minutes.
    void expire(std::optional<Clock::time_point> now = std::nullopt);
    // One panel's spots: oldest stamp first, filtered by source (`local`: not "RBN"), FT-ness and
    // region ("all", "ja", "dx"); one per identity (callsign, FT bucket or frequency to 0.1 kHz, mode),
    // the newest in the place where its identity was first met.
    std::vector<Spot> for_band(std::string_view band, bool local = true, bool rbn = true,
                               std::optional<bool> ft = std::nullopt, std::string_view region = "all") const;

    // The stored spots in map order, oldest insertion first.
    std::vector<Spot> items() const;
    std::size_t size() const { return entries_.size(); }
    std::size_t ft_count() const { return ft_count_; }

  private:
    struct Entry {
        Spot spot;
        double khz = 0;
        SpotTime time;
        bool ft = false;
        std::optional<bool> japanese;  // none: cannot tell
        std::string identity;
        std::size_t identity_hash = 0;
    };
    using List = std::list<Entry>;
    // The frequency beside the entry, so that a panel's range test walks contiguous memory.
    struct Timed {
        double khz;
        const Entry* entry;
    };

    void erase(List::iterator at);
    const std::vector<Timed>& by_time() const;

    List entries_;
    std::unordered_map<SpotKey, List::iterator, SpotKeyHash> index_;
    std::size_t ft_count_ = 0;
    std::optional<SpotTime> oldest_;  // none: unknown
    mutable std::vector<Timed> sorted_;
    mutable bool sorted_valid_ = false;
};

}  // namespace kavlo::radio
