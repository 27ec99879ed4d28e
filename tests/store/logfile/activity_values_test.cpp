/*
 * Checks how free-form band and mode entries are turned into values that can be compared and
 * grouped. A band text is read as an exact decimal in MHz or refused, and the band groups are then
 * chosen by that number; modes are grouped by name. Unreadable bands give no value, while a mode
 * falls into a catch-all group.
 */
#include "store/logfile/activity_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace av = kavlo::store::logfile::activity_values;
using kavlo::store::kit::Decimal;

TEST(ActivityValues, BandValueReadsMHzKHzAndGHzExactly) {
    // Results are in MHz without trailing zeros: 475kHz gives 0.475 and 2.4GHz gives 2400. A bare
    // number is taken as MHz. K and G work without "Hz", but a lone M is refused, as are
    // infinities, an exponent out of range and ill-formed bytes.
    const struct {
        const char* text;
        std::optional<const char*> mhz;
    } cases[] = {
        {"7", "7"},
        {"7MHz", "7"},
        {"７", "7"},  // full width, NFKC
        {"７．１ＭＨｚ", "7.1"},
        {"7.1", "7.1"},
        {"7.0", "7"},
        {" 7 MHz ", "7"},
        {"2.4GHz", "2400"},
        {"2.4 ghz", "2400"},
        {"10G", "10000"},
        {"475kHz", "0.475"},
        {"135.7K", "0.1357"},
        {"1200", "1200"},
        {"1.2e3", "1200"},
        {"430M", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"G", std::nullopt},
        {"abc", std::nullopt},
        {"7..1", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999999G", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto v = av::band_value(c.text);
        if (c.mhz) {
            // ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(v) << c.text;
            EXPECT_EQ(v->to_string(), *c.mhz) << c.text;
        } else {
            EXPECT_FALSE(v) << c.text;
        }
    }
}

TEST(ActivityValues, BandGroup) {
    const struct {
        const char* text;
        std::optional<const char*> group;
    } cases[] = {
        {"1.9", "3.5以下"},     {"3.8", "3.5以下"},   {"475kHz", "3.5以下"}, {"3.9", "3"},
        {"3.81", "3"},          {"7", "7"},           {"7.0", "7"},          {"7.195", "7"},
        {"5.3", "5"},           {"29.3", "28"},       {"28", "28"},          {"433", "430"},
        {"435", "435"},         {"430", "430"},       {"1199.99", "1199"},   {"1200", "1200以上"},
        {"2.4GHz", "1200以上"}, {"2400", "1200以上"}, {"ABC", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto g = av::band_group(c.text);
        if (c.group) {
            // Compares the optional as a whole, so a missing group is reported as a failure and
            // not dereferenced.
            EXPECT_EQ(g, std::string(*c.group)) << c.text;
        } else {
            EXPECT_FALSE(g) << c.text;
        }
    }
}

TEST(ActivityValues, ModeGroup) {
    const struct {
        const char* text;
        const char* group;
    } cases[] = {
        {"usb", "FM/SSB/AM"}, {"SSB", "FM/SSB/AM"}, {" fm ", "FM/SSB/AM"}, {"ＡＭ", "FM/SSB/AM"},
        {"LSB", "FM/SSB/AM"}, {"CW", "CW"},         {"cw", "CW"},          {"FT8", "FT*"},
        {"FT4", "FT*"},       {"ft8 dx", "FT*"},    {"FT", "FT*"},         {"RTTY", "その他"},
        {"SSB DX", "その他"}, {"", "その他"},       {"\xff", "その他"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(av::mode_group(c.text), c.group) << c.text;
    }
}
