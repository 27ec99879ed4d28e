/*
 * Picks a background colour for a band text and builds the HTML badges that show a count on it.
 * band_badge asks color_for_band, which reads the text as an exact decimal, tests the grouped
 * ranges first and then looks for a row of its own in BAND_COLORS. Whatever finds no row ends at
 * the "other" colour, so a badge is built for unreadable band texts too.
 */
#include "store/logfile/band_stats.h"

#include "store/kit/decimal.h"
#include "store/kit/text.h"

namespace kavlo::store::logfile::band_stats {
using namespace kavlo::store::kit;

namespace {

// Keys of BAND_COLORS that name a single band by its MHz value.
bool is_band_key(std::string_view key) {
    // These rows stand for a group of bands or for no band, so a number must not reach them
    // through the exact lookup.
    return key != "lf_mf" && key != "1.8" && key != "shf" && key != "other" && key != "total";
}

}  // namespace

std::string_view color_of(std::string_view key) {
    for (const BandColor& c : BAND_COLORS) {
        if (c.key == key) return c.color;
    }
    // The recursion stops after one step only because BAND_COLORS has an "other" row; without that
    // row it would not end.
    return color_of("other");
}

std::string_view color_for_band(std::string_view band) {
    const auto mhz = Decimal::parse(text::trim(band));
    if (!mhz) return color_of("other");
    static const Decimal LF_MF_LIMIT = Decimal::from_string("0.475");
    static const Decimal B18 = Decimal::from_string("1.8");
    static const Decimal B19 = Decimal::from_string("1.9");
    if (*mhz <= LF_MF_LIMIT) return color_of("lf_mf");
    if (*mhz == B18 || *mhz == B19) return color_of("1.8");
    // The grouped ranges come before the exact lookup, since a band such as 10000 has no row of
    // its own. 27 is in no group and has no row, so it falls through to "other".
    if (*mhz >= 2400) return color_of("shf");
    const std::string key = mhz->to_string();
    for (const BandColor& c : BAND_COLORS) {
        if (c.key == key && is_band_key(c.key)) return c.color;
    }
    return color_of("other");
}

std::string band_badge(std::string_view band, long long count) {
    std::string label(band);
    label += " MHz ";
    label += std::to_string(count);
    std::string out = "<span style=\"background-color:";
    out += color_for_band(band);
    out += "; color:#202020;\">&nbsp;";
    // The band is free text, so the label is escaped; the colour comes from the constant table and
    // goes in as it is.
    text::append_markup_escaped(out, label, true);
    out += "&nbsp;</span>";
    return out;
}

std::string total_badge(long long total) {
    std::string out = "<span style=\"background-color:";
    out += color_of("total");
    out += "; color:#202020; font-weight:600;\">&nbsp;合計 ";
    out += std::to_string(total);
    out += "&nbsp;</span>";
    return out;
}

}  // namespace kavlo::store::logfile::band_stats
