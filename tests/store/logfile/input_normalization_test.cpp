/*
 * Checks how typed log entries are brought into one normal form: general text, call signs, dates,
 * times and JCC/JCG codes. Dates and times either give a fixed-width result or throw
 * std::invalid_argument, with one message for a form that cannot be read and another for values
 * that do not exist. Call sign, date and time cases share one helper that walks a table of inputs.
 */
#include "store/logfile/input_normalization.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kavlo::store::logfile {
namespace {

// The two date messages separate shape from value: 26/9/9 fails on its form, while 2026/2/29 has a
// good form but names no real day. They are compared in full, so a change of wording must be made
// here too.
const std::string DATE_FORMAT = "DATEは20260909、2026/9/9、2026年9月9日などで入力してください。";
const std::string DATE_REAL = "DATEに実在する日付を入力してください。";
const std::string TIME_FORMAT = "TIMEは1515、915、15:15、1:1、15時15分などで入力してください。";
const std::string TIME_RANGE = "TIMEは00:00～23:59で入力してください。";

// An empty expected value means the call must fail with `message`.
struct Case {
    std::string input;
    std::string expected;
    // check_table decides by this field whether a row must succeed, so a row without a message may
    // still expect an empty result, as 東京 does for call signs.
    std::string message = {};
};

template <typename F>
void check_table(F normalise, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        if (c.message.empty()) {
            EXPECT_EQ(normalise(c.input), c.expected);
            continue;
        }
        // A call that returns is recorded as a failure without ending the loop, so the remaining
        // rows still run. Exceptions of unrelated types are not caught here.
        try {
            normalise(c.input);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // The message is a std::string, so this compares the text and not two pointers.
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(MachineText, NormalisesWidthSpaceAndMinus) {
    EXPECT_EQ(machine_text("\u3000 ＋０５ \t"), "+05");
    // NFKC leaves U+2212 as it is, so turning the minus sign into a hyphen takes a step of its
    // own.
    EXPECT_EQ(machine_text("\u2212１０"), "-10");
    EXPECT_EQ(machine_text("a\u2212b\u2212c"), "a-b-c");
    EXPECT_EQ(machine_text("c4fm", true), "C4FM");
    EXPECT_EQ(machine_text("straße", true), "STRASSE");  // full upper-casing, not per character
    EXPECT_EQ(machine_text(""), "");
    // NFKC joins the half-width kana and its voicing mark into one character.
    EXPECT_EQ(nfkc("ｶﾞ①"), "ガ1");
    EXPECT_EQ(callsign(" jf9 xqb "), "JF9 XQB");  // nothing removed but the ends
}

TEST(CallsignEntry, KeepsOnlyLettersDigitsAndSlash) {
    // Inner spaces and hyphens are dropped here, whereas callsign() keeps an inner space. Text
    // with nothing usable gives an empty result, not an exception.
    check_table(amateur_callsign_entry, {
                                            {"jf9\u2212xqb/１", "JF9XQB/1"},
                                            {"ＪＡ１ ａｂｃ", "JA1ABC"},
                                            {"7K1-XYZ_#", "7K1XYZ"},
                                            {"東京", ""},
                                        });
}

TEST(DateText, FormsAndFailures) {
    // The year needs four digits, and month and day one or two. 20261301 has the eight digits of
    // the compact form, so it fails as a date and not as a form. 2000 is a leap year because 400
    // divides it; 1900 is not. Bytes that are not UTF-8 end in the ordinary format message.
    check_table(date_text, {
                               {"20260909", "2026-09-09"},
                               {"２０２６０９０９", "2026-09-09"},
                               {"2026/9/9", "2026-09-09"},
                               {"2026-9-9", "2026-09-09"},
                               {"2026.09.09", "2026-09-09"},
                               {"2026 / 9 - 9", "2026-09-09"},  // mixed separators, spaces around them
                               {"２０２６／９／９", "2026-09-09"},
                               {"2026\u30009\u3000/9", "", DATE_FORMAT},  // space needs a separator
                               {"2026年9月9日", "2026-09-09"},
                               {"2026 年 9 月 9", "2026-09-09"},
                               {"2028年2月29", "2028-02-29"},
                               {"  2026/12/31 ", "2026-12-31"},
                               {"0001/1/1", "0001-01-01"},
                               {"2026/2/29", "", DATE_REAL},
                               {"2000/2/29", "2000-02-29"},
                               {"1900/2/29", "", DATE_REAL},
                               {"2026/4/31", "", DATE_REAL},
                               {"20261301", "", DATE_REAL},
                               {"0000/1/1", "", DATE_REAL},
                               {"2026/0/1", "", DATE_REAL},
                               {"26/9/9", "", DATE_FORMAT},
                               {"2026/123/1", "", DATE_FORMAT},
                               {"202609090", "", DATE_FORMAT},
                               {"2026/9/9/", "", DATE_FORMAT},
                               {"2026-09-09 15:15", "", DATE_FORMAT},
                               {"2026年9月", "", DATE_FORMAT},
                               {"", "", DATE_FORMAT},
                               {"\xFF\xFE", "", DATE_FORMAT},
                           });
}

TEST(TimeText, FormsAndFailures) {
    // Without a separator the last two digits are the minutes: 915 is 9 and 15, and 960 is 9 and
    // 60, which is out of range. One or two digits alone are refused as a form. A full stop
    // separates dates but not times.
    check_table(time_text, {
                               {"15:15", "15:15"},
                               {"1:1", "01:01"},
                               {" 9 : 05 ", "09:05"},
                               {"０９：０５", "09:05"},
                               {"15時15分", "15:15"},
                               {"9時5", "09:05"},
                               {"9 時 5 分", "09:05"},
                               {"915", "09:15"},
                               {"1515", "15:15"},
                               {"0000", "00:00"},
                               {"2359", "23:59"},
                               {"5", "", TIME_FORMAT},
                               {"12", "", TIME_FORMAT},
                               {"12345", "", TIME_FORMAT},
                               {"15:15:00", "", TIME_FORMAT},
                               {"15.15", "", TIME_FORMAT},
                               {"15時", "", TIME_FORMAT},
                               {"", "", TIME_FORMAT},
                               {"24:00", "", TIME_RANGE},
                               {"960", "", TIME_RANGE},
                               {"12:60", "", TIME_RANGE},
                               {"99時99分", "", TIME_RANGE},
                           });
}

TEST(JccJcg, CodeAndParts) {
    struct PartsCase {
        std::string input, code, kind;
    };
    // Without a prefix the kind follows from the shape: four or six digits give JCC, five digits
    // with an optional letter give JCG, and seven digits give no kind. Inner spaces go only when
    // the rest then fits a code, so 12 34 5 becomes 12345 but 1234 5678 keeps its space.
    const std::vector<PartsCase> cases = {
        {"JCC 100101", "100101", "JCC"},
        {"ＪＣＧ 12345ａ", "12345A", "JCG"},
        {"1001 01", "100101", "JCC"},
        {"1001", "1001", "JCC"},
        {"12345", "12345", "JCG"},
        {"jcg:12345b", "12345B", "JCG"},
        {"JCC：1001", "1001", "JCC"},
        {"JCC - 0101", "0101", "JCC"},
        {"JCG 1001", "1001", "JCG"},  // an explicit kind wins over the inferred one
        {"JCC 12345", "12345", "JCC"},
        {"", "", ""},
        {"JCC", "", "JCC"},
        {"12 abc", "12 ABC", ""},  // another shape comes back as normalised text with inner spaces
        {"JCC 12 34 5", "12345", "JCC"},
        {"1234567", "1234567", ""},
        {"123456A", "123456A", ""},
        {"JCC 1234 5678", "1234 5678", "JCC"},
        {"大阪市", "大阪市", ""},
    };
    for (const PartsCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(jccjcg_code(c.input), c.code);
        // The kind comes first in the pair, and the code must equal what jccjcg_code gives.
        EXPECT_EQ(jccjcg_parts(c.input), (std::pair<std::string, std::string>{c.kind, c.code}));
    }
}

}  // namespace
}  // namespace kavlo::store::logfile
