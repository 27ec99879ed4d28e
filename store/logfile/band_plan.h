#pragma once
// The KV bands: the ADIF band names that map to them, the frequency ranges that hold them, and the
// exact decimal reading of a frequency that decides the band. Every reader that turns an outside band
// or frequency into a KV band (ADIF, HAMLOG CSV, contest logs) uses these tables.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavlo::store::logfile::band_plan {

struct BandName {
    std::string_view adif;  // lower case
    std::string_view band;
};
inline constexpr std::array<BandName, 22> BANDS = {{
    {"160m", "1.8"},  {"80m", "3.5"},      {"60m", "5"},     {"40m", "7"},     {"30m", "10"},
    {"20m", "14"},    {"17m", "18"},       {"15m", "21"},    {"12m", "24"},    {"10m", "28"},
    {"6m", "50"},     {"4m", "70"},        {"2m", "144"},    {"1.25m", "222"}, {"70cm", "430"},
    {"33cm", "902"},  {"23cm", "1200"},    {"13cm", "2400"}, {"9cm", "3300"},  {"6cm", "5600"},
    {"3cm", "10000"}, {"1.25cm", "24000"},
}};

struct BandRange {
    std::string_view from;  // MHz, both ends included
    std::string_view to;
    std::string_view band;
};
inline constexpr std::array<BandRange, 22> RANGES = {{
    {"1.8", "2", "1.8"},         {"3.5", "4", "3.5"},      {"5.06", "5.45", "5"},
    {"7", "7.3", "7"},           {"10.1", "10.15", "10"},  {"14", "14.35", "14"},
    {"18.068", "18.168", "18"},  {"21", "21.45", "21"},    {"24.89", "24.99", "24"},
    {"28", "29.7", "28"},        {"50", "54", "50"},       {"70", "71", "70"},
    {"144", "148", "144"},       {"222", "225", "222"},    {"420", "450", "430"},
    {"902", "928", "902"},       {"1240", "1300", "1200"}, {"2300", "2450", "2400"},
    {"3300", "3500", "3300"},    {"5650", "5925", "5600"}, {"10000", "10500", "10000"},
    {"24000", "24250", "24000"},
}};

// A decimal number read exactly, however many digits it has: [+-] digits [. digits] [e [+-] digits]
// (also "7." and ".5"). Infinity and NaN in Python's spellings are recognised as not finite. The
// number refers to the text it was read from, which must outlive it.
class ExactNumber {
  public:
    enum class Kind { number, not_number, not_finite };
    static ExactNumber read(std::string_view text);
    Kind kind() const { return kind_; }
    // Numeric order of two numbers: negative, zero or positive.
    friend int compare(const ExactNumber& a, const ExactNumber& b);

  private:
    Kind kind_ = Kind::not_number;
    bool negative_ = false;
    // The significant digits (no leading or trailing zero) are whole_ followed by fraction_, the
    // value being 0.d1d2... x 10^magnitude_; no digit at all is zero.
    std::string_view whole_, fraction_;
    std::int64_t magnitude_ = 0;
    std::size_t digit_count() const { return whole_.size() + fraction_.size(); }
    char digit(std::size_t i) const { return i < whole_.size() ? whole_[i] : fraction_[i - whole_.size()]; }
};

// The KV band of a frequency in MHz by RANGES (the first row that holds it), or nullopt.
std::optional<std::string_view> band_of(const ExactNumber& mhz);

}  // namespace kavlo::store::logfile::band_plan
