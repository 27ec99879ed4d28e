/*
 * Checks the colour chosen for a band and the HTML badges that show a count on it. The colour
 * follows the numeric value of the band, not its spelling, and text without a colour of its own
 * gets the grey #E6E6E6.
 */
#include "store/logfile/band_stats.h"

#include <gtest/gtest.h>

#include <string>

namespace bs = kavlo::store::logfile::band_stats;

TEST(BandStats, ColorForBand) {
    const struct {
        const char* band;
        const char* color;
    } cases[] = {
        {"7", "#F2C7D5"},     {"7.0", "#F2C7D5"},    {" 7 ", "#F2C7D5"},   {"3.5", "#E6B3B3"},
        {"3.50", "#E6B3B3"},  {"1.8", "#D9B8CF"},    {"1.9", "#D9B8CF"},   {"1.85", "#E6E6E6"},
        {"0.475", "#D9C6A8"}, {"0.1357", "#D9C6A8"}, {"0.476", "#E6E6E6"}, {"1200", "#DDD2E8"},
        {"1.2e3", "#DDD2E8"}, {"2400", "#D2C9E8"},   {"5760", "#D2C9E8"},  {"5", "#E6E6E6"},
        {"7.1", "#E6E6E6"},   {"abc", "#E6E6E6"},    {"", "#E6E6E6"},      {"7MHz", "#E6E6E6"},
        {"144", "#CBE1DD"},   {"430", "#CBDCED"},    {"50", "#E8CCE1"},    {"28", "#DDD0EC"},
        {"10", "#F1E4B5"},
    };
    // 1.2e3 reads as 1200 and shares its colour, while 7.1 is not rounded to 7 and 7MHz is no
    // number at all.
    for (const auto& c : cases) {
        EXPECT_EQ(bs::color_for_band(c.band), c.color) << c.band;
    }
}

TEST(BandStats, BadgesAreHtmlWithTheLabelEscaped) {
    EXPECT_EQ(bs::band_badge("7", 12),
              "<span style=\"background-color:#F2C7D5; color:#202020;\">&nbsp;7 MHz 12&nbsp;</span>");
    // This label is no band, so it gets the grey, and its five special characters must come out as
    // entities.
    EXPECT_EQ(bs::band_badge("<b>&\"'", 0),
              "<span style=\"background-color:#E6E6E6; color:#202020;\">&nbsp;&lt;b&gt;&amp;&quot;&#x27; MHz "
              "0&nbsp;</span>");
    EXPECT_EQ(bs::total_badge(345),
              "<span style=\"background-color:#E7E7E7; color:#202020; font-weight:600;\">&nbsp;合計 "
              "345&nbsp;</span>");
}
