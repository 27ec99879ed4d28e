/*
 * Checks that a mode text is cut into a main mode and a qualifier, that the two are joined again,
 * and that a cut followed by a join gives the text back.
 */
#include "store/logfile/mode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace mode_text = kavlo::store::logfile::mode_text;

// Blanks around the text go and the first blank run ends the main part, but blanks inside the
// qualifier stay, so "  SSB   DX  x " gives "SSB" and "DX  x". Rows such as "VARA HF" and "OTHER
// MODE" hold names with a blank of their own, which must not be cut.
TEST(ModeText, SplitModeValue) {
    const struct {
        const char* text;
        const char* main;
        const char* qualifier;
    } cases[] = {
        {"FT8 ABC", "FT8", "ABC"},
        {"VARA FM 9600 TEST", "VARA FM 9600", "TEST"},
        {"VARA HF", "VARA HF", ""},
        {"vara hf", "vara hf", ""},
        {"VARA TEST", "VARA TEST", ""},
        {"ssb dx", "ssb", "dx"},
        {"  SSB   DX  x ", "SSB", "DX  x"},
        {"FT8", "FT8", ""},
        {"RTTY45", "RTTY45", ""},
        {"OTHER MODE", "OTHER MODE", ""},
        {"", "", ""},
        {" \t\u3000", "", ""},
        {"CW 日本語", "CW", "日本語"},
    };
    for (const auto& c : cases) {
        const auto parts = mode_text::split_mode_value(c.text);
        EXPECT_EQ(parts.main, c.main) << c.text;
        EXPECT_EQ(parts.qualifier, c.qualifier) << c.text;
    }
}

TEST(ModeText, CombineModeValue) {
    EXPECT_EQ(mode_text::combine_mode_value("FT8", " F/H ", false), "FT8");
    EXPECT_EQ(mode_text::combine_mode_value("FT8", " F/H ", true), "FT8 F/H");
    EXPECT_EQ(mode_text::combine_mode_value(" FT8 "), "FT8");
    EXPECT_EQ(mode_text::combine_mode_value("", "F/H"), "");
    EXPECT_EQ(mode_text::combine_mode_value("SSB", "  "), "SSB");
    // What split takes apart, combine puts back.
    for (const char* text : {"VARA FM 9600 TEST", "ssb dx", "VARA HF", "CW 日本語"}) {
        const auto parts = mode_text::split_mode_value(text);
        EXPECT_EQ(mode_text::combine_mode_value(parts.main, parts.qualifier), text);
    }
}
