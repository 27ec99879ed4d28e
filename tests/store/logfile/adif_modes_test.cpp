/*
 * Checks a table of ADIF modes in three ways: its shape and order, the lookup that turns typed
 * text into a mode and submode pair, and the check that a given pair belongs together. The last
 * two run a list of cases through one loop each, so a further rule needs just another row.
 */
#include "store/logfile/adif_modes.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace adif_modes = kavlo::store::logfile::adif_modes;
using adif_modes::ModePair;

TEST(AdifModes, TableHoldsSixteenTopModesAndTwentySixSubmodes) {
    std::set<std::string_view> names;
    int top = 0, sub = 0;
    for (const auto& e : adif_modes::MODES) {
        names.insert(e.name);
        // An empty submode marks a top mode, which must repeat its own name as mode. Any other
        // entry must repeat its name as submode, as FT4 does under MFSK.
        if (e.pair.submode.empty()) {
            ++top;
            EXPECT_EQ(e.pair.mode, e.name);
        } else {
            ++sub;
            EXPECT_EQ(e.pair.submode, e.name);
            // Every parent is itself a top mode of the table.
            const auto parent = adif_modes::lookup(e.pair.mode);
            // Asserted rather than expected, because the next line dereferences the optional.
            ASSERT_TRUE(parent) << e.name;
            EXPECT_TRUE(parent->submode.empty());
        }
    }
    EXPECT_EQ(top, 16);
    EXPECT_EQ(sub, 26);
    // The set drops duplicates, so equal sizes prove that no name occurs twice.
    EXPECT_EQ(names.size(), adif_modes::MODES.size());

    // The size, 16 + 26 = 42, is asserted before the list is indexed. VARA SATELLITE has 14
    // characters and the next three names have 12 each.
    const auto& longest = adif_modes::names_longest_first();
    ASSERT_EQ(longest.size(), 42u);
    EXPECT_EQ(longest[0], "VARA SATELLITE");
    EXPECT_EQ(longest[1], "DIGITALVOICE");
    // Equal lengths keep table order: VARA FM 1200 before VARA FM 9600.
    EXPECT_EQ(longest[2], "VARA FM 1200");
    EXPECT_EQ(longest[3], "VARA FM 9600");
}

TEST(AdifModes, Mapping) {
    const ModePair FT8{"FT8", ""};
    const struct {
        const char* text;
        std::optional<ModePair> pair;
    } cases[] = {
        {"FT8", FT8},
        {"  ft4 ", ModePair{"MFSK", "FT4"}},
        {"freedv", ModePair{"DIGITALVOICE", "FREEDV"}},
        {"usb", ModePair{"SSB", "USB"}},
        {"VARA HF", ModePair{"DYNAMIC", "VARA HF"}},
        {"FT8 DX", FT8},
        {"SSB FT8", FT8},  // a named FT mode wins over the leading SSB
        {"JT65/FT8", FT8},
        {"FT4/FT8", std::nullopt},
        {"FREEDV FT8", std::nullopt},
        {"FT8 FT8", FT8},  // the same pair twice is no ambiguity
        {"VARA FM 1200 X", ModePair{"DYNAMIC", "VARA FM 1200"}},
        {"VARA FM 9600 TEST", ModePair{"DYNAMIC", "VARA FM 9600"}},
        {"VARA TEST", std::nullopt},
        {"SSB DX", ModePair{"SSB", ""}},
        {"psk31 bpsk", ModePair{"PSK", "PSK31"}},
        {"RTTY45", std::nullopt},
        {"SSB\tDX", std::nullopt},
        {"", std::nullopt},
        {"OTHER", std::nullopt},
    };
    // FT4/FT8 names two different pairs and so gives none, instead of the first one found. A space
    // ends a name, as in SSB DX, but a tab does not.
    for (const auto& c : cases) {
        EXPECT_EQ(adif_modes::mapping(c.text), c.pair) << c.text;
    }
}

TEST(AdifModes, CheckPair) {
    const struct {
        const char* mode;
        const char* submode;
        bool ok;
    } cases[] = {
        {"MFSK", "FT4", true},
        {"SSB", "FT4", false},
        {"FT4", "FT4", true},
        {"FT4", "FT2", false},
        {"SSB", "CW", false},
        {"XYZ", "FT4", true},
        {"MFSK", "XYZ", true},
        {"", "FT4", true},
        {"SSB", "", true},
        {"ssb", "usb", true},
        {"usb", "lsb", false},
        {"FT8", "FT8", false},
        {"DYNAMIC", "vara hf", true},
        {"DIGITALVOICE", "FREEDV", true},
        {"MFSK", "FREEDV", false},
    };
    // A pair is refused when both names are known and disagree. An unknown or empty name on either
    // side passes, as XYZ / FT4 does. FT4 / FT4 passes too, but FT8 / FT8 throws because FT8 is a
    // top mode and no submode.
    for (const auto& c : cases) {
        if (c.ok) {
            EXPECT_NO_THROW(adif_modes::check_pair(c.mode, c.submode)) << c.mode << " / " << c.submode;
        } else {
            EXPECT_THROW(adif_modes::check_pair(c.mode, c.submode), std::invalid_argument)
                << c.mode << " / " << c.submode;
        }
    }
    // EXPECT_THROW cannot look at the text, so the exception is caught by hand. The message must
    // quote both names as they were passed in, not upper-cased.
    try {
        adif_modes::check_pair("ssb", "Ft4");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "MODEとSUBMODEの組み合わせが一致しません: ssb / Ft4");
    }
}
