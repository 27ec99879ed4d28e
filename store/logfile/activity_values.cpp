/*
 * Sorts free-form band and mode texts into filter groups. Both paths first bring the text to one
 * spelling with norm(); band_value() then turns a band into a Decimal in MHz, which band_group()
 * sorts by limits, while mode_group() compares names. UTF-8 is checked before norm(), because
 * nfkc() throws on ill-formed input.
 */
#include "store/logfile/activity_values.h"

#include <stdexcept>

#include "store/kit/text.h"

namespace kavlo::store::logfile::activity_values {
using namespace kavlo::store::kit;

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement is not scanned again. `from`
    // must not be empty, or the loop would not end.
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

}  // namespace

std::string norm(std::string_view text) { return text::to_upper(text::trim(text::nfkc(text))); }

std::optional<Decimal> band_value(std::string_view text) {
    if (!text::valid_utf8(text)) return std::nullopt;
    std::string s = norm(text);
    replace_all(s, "MHZ", "");
    replace_all(s, "GHZ", "G");
    replace_all(s, "KHZ", "K");
    // Power of ten that leads to MHz: "2.4GHz" becomes "2.4G", then 2.4 with power 3, hence 2400.
    int power = 0;
    if (!s.empty() && s.back() == 'G') power = 3;
    if (!s.empty() && s.back() == 'K') power = -3;
    if (power != 0) s.pop_back();
    // A blank between number and unit ("7 MHz") is left over once the unit is gone.
    auto value = Decimal::parse(text::trim(s));
    if (!value) return std::nullopt;
    try {
        return value->scaled(power);
    } catch (const std::overflow_error&) {
        return std::nullopt;
    }
}

std::optional<std::string> band_group(std::string_view text) {
    const auto mhz = band_value(text);
    if (!mhz) return std::nullopt;
    static const Decimal LOW_LIMIT = Decimal::from_string("3.8");
    if (*mhz <= LOW_LIMIT) return std::string("3.5以下");
    if (*mhz >= 1200) return std::string("1200以上");
    std::string whole = mhz->truncated().to_string();
    if (whole == "29") return std::string("28");
    if (whole == "433") return std::string("430");
    return whole;
}

std::string mode_group(std::string_view text) {
    // Ill-formed text becomes empty and so ends in the last group.
    const std::string m = text::valid_utf8(text) ? norm(text) : std::string();
    if (m == "FM" || m == "SSB" || m == "AM" || m == "USB" || m == "LSB") return "FM/SSB/AM";
    if (m == "CW") return "CW";
    if (m.starts_with("FT")) return "FT*";
    return "その他";
}

}  // namespace kavlo::store::logfile::activity_values
