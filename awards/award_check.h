#pragma once
// What the DXCC and JCC/JCG checkers share: the band key of a contact and the order and labels of
// the band columns. The band key files a satellite contact under "SAT" by the one satellite test of the
// award code, so a contact never counts on a radio band here and on SAT in the AJA counts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kavlo::store::logfile {
struct QSO;
}

namespace kavlo::awards::check {

// The 25 band keys in display order.
inline constexpr std::array<std::string_view, 25> BAND_ORDER = {
    "0.135", "0.475", "1.8",   "1.9",   "3.5",    "7",      "10",   "14",   "18",
    "21",    "24",    "28",    "50",    "144",    "430",    "1200", "2400", "5600",
    "10000", "24000", "47000", "77000", "135000", "248000", "SAT",
};

// The column label of a band key: the key itself except for the kHz and GHz keys.
std::string_view band_label(std::string_view key);

// The position of a key in BAND_ORDER, or BAND_ORDER.size() for a key outside it.
std::size_t band_position(std::string_view key);

// The band key of a contact: "SAT" when its RMKS1 and mode name a satellite, else its band field
// (NFKC, trimmed, upper-cased, "MHZ" removed, "GHZ" read as "G") with the aliases mapped ("3.8" to
// "3.5", "10.1G" to "10000", ...); any other text comes back as it is, also when it is no key.
std::string award_band(const store::logfile::QSO& qso);
// The same from the three fields.
std::string award_band(std::string_view band, std::string_view remarks, std::string_view mode);

// Texts as keys of a scan's tables, looked up by views of the log's fields.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        if (s.size() > 16) return std::hash<std::string_view>{}(s);
        std::uint64_t h = 0xcbf29ce484222325u;  // FNV-1a: short band texts and codes hash inline
        for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// The QSL-received mark of a scan's contacts (QSO::confirmed from their remarks): remarks that may hold
// a received form are read once per distinct text, as a log repeats the same few again and again.
class ReceivedMarks {
  public:
    bool confirmed(std::string_view remarks);

  private:
    static constexpr std::size_t MAX_TEXTS = 1 << 16;  // a bound for logs whose every remark differs
    std::unordered_map<std::string, bool, TextHash, std::equal_to<>> known_;
};

// The band keys of one scan, numbered in the order they are first met (after any given first): a
// scan asks for each contact's number, and contacts of one band text whose remarks and mode name no
// satellite share one look-up instead of each working out its key.
class BandKeys {
  public:
    explicit BandKeys(std::vector<std::string> first = {});
    // The number of award_band(band, remarks, mode), an empty key included.
    std::uint16_t id(std::string_view band, std::string_view remarks, std::string_view mode);
    const std::vector<std::string>& keys() const { return keys_; }

  private:
    using Ids = std::unordered_map<std::string, std::uint16_t, TextHash, std::equal_to<>>;
    std::uint16_t of_key(std::string key);
    bool satellite(std::string_view remarks, std::string_view mode);
    std::vector<std::string> keys_;
    Ids by_key_;
    Ids by_band_;  // band text -> the number of its key, for contacts that are no satellite contacts
    // The last band text met in each slot of its hash, with its number: a scan's few band texts are
    // found here without the map's division and node.
    struct RecentBand {
        std::string text;
        std::uint16_t id = 0;
        bool set = false;
    };
    std::array<RecentBand, 64> recent_{};
    // The same for the satellite test of a mode with remarks that can name no satellite.
    struct RecentMode {
        std::string text;
        bool satellite = false;
        bool set = false;
    };
    std::array<RecentMode, 16> recent_modes_{};
    // Remarks and mode (one key, the mode's length first) that may name a satellite -> whether they do: a log
    // repeats the same few such texts, each worked out once. Bounded for logs whose every text differs.
    static constexpr std::size_t MAX_SATELLITE_TEXTS = 1 << 16;
    std::unordered_map<std::string, bool, TextHash, std::equal_to<>> satellite_texts_;
    std::string satellite_key_;  // the joined text of the contact at hand (its buffer reused)
};

}  // namespace kavlo::awards::check
