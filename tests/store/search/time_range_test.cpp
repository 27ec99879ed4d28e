/*
 * Checks how the beginning of a date and time, such as 202609, is turned into the first or last
 * second it covers. The boundary is a text of 14 digits, so boundaries can be compared as text; a
 * second function turns it into a moment and refuses one that no calendar has. Most cases sit in
 * one table that holds accepted and refused input alike, and the remaining tests cover the default
 * arguments, the conversion and the hint shown for the input field.
 */
#include "store/search/time_range.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace kavlo::store::search {
using namespace kit;
using namespace logfile;
namespace {

struct BoundaryCase {
    std::string value;
    // True asks for the end of the period, false for its start.
    bool upper;
    // Limits the input, not the result: twelve digits with a maximum of 12 still give a boundary
    // of 14.
    int max_digits;
    std::string expected;  // the boundary, or the message when `fails`
    bool fails = false;
};

TEST(PrefixBoundary, ExpandsEveryLengthAndRefusesWhatNamesNoPeriod) {
    // Complete parts are expanded by the calendar, so 202802 ends on the 29th. A half-typed part
    // is filled with 9 for an end and 0 for a start: 20269 becomes 20269999999999 or
    // 20269000000000. Complete parts before it are still checked, which is why 202602309 fails on
    // 30 February.
    const BoundaryCase cases[] = {
        {"2028", false, 14, "20280101000000"},
        {"2026", true, 14, "20261231235959"},
        {"202802", true, 14, "20280229235959"},  // leap year
        {"202602", true, 14, "20260228235959"},
        {"190002", true, 14, "19000228235959"},  // a century is no leap year...
        {"200002", true, 14, "20000229235959"},  // ...unless it divides by 400
        {"202604", true, 14, "20260430235959"},
        {"202612", true, 14, "20261231235959"},
        {"202609", false, 14, "20260901000000"},
        {"20260915", false, 14, "20260915000000"},
        {"20260915", true, 14, "20260915235959"},
        {"2026091512", true, 14, "20260915125959"},
        {"2026091512", false, 14, "20260915120000"},
        {"202609151230", true, 12, "20260915123059"},
        {"20260915123045", true, 14, "20260915123045"},
        // Odd lengths are filled as text.
        {"20269", true, 14, "20269999999999"},
        {"20269", false, 14, "20269000000000"},
        {"2", true, 14, "29999999999999"},
        {"2026091", false, 14, "20260910000000"},
        {"2026091512304", true, 14, "20260915123049"},
        // Only the first digit of the last component: not tested.
        {"20261", true, 14, "20261999999999"},
        {"202602309", false, 14, "日付が正しくありません。", true},  // the complete date before it is
        {"  ２０２６\u3000", false, 14, "20260101000000"},           // NFKC and trimming
        {"", true, 14, ""},
        {"   ", true, 14, ""},
        {"", true, 0, ""},  // empty stays unbounded even with an unusable maximum
        // Failures.
        {"2026/09", false, 14, "日時はYYYYMMDDhhmmssの先頭から最大14桁で入力してください。", true},
        {"20260915120000", false, 12, "日時はYYYYMMDDhhmmssの先頭から最大12桁で入力してください。", true},
        {"-2026", false, 14, "日時はYYYYMMDDhhmmssの先頭から最大14桁で入力してください。", true},
        {"0000", false, 14, "年が正しくありません。", true},
        {"20261301", false, 14, "月が正しくありません。", true},
        {"202600", true, 14, "月が正しくありません。", true},
        {"20260230", false, 14, "日付が正しくありません。", true},
        {"20270229", false, 14, "日付が正しくありません。", true},
        {"2026091524", false, 14, "時が正しくありません。", true},
        {"202609151260", false, 14, "分が正しくありません。", true},
        {"20260915123060", false, 14, "秒が正しくありません。", true},
        {"2026", false, 0, "日時入力上限が不正です。", true},
        {"2026", false, 15, "日時入力上限が不正です。", true},
    };
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.value + (c.upper ? " end" : " start") + " max " + std::to_string(c.max_digits));
        if (!c.fails) {
            EXPECT_EQ(prefix_boundary(c.value, c.upper, c.max_digits), c.expected);
            continue;
        }
        try {
            prefix_boundary(c.value, c.upper, c.max_digits);
            // Reached when no exception came, so a missing refusal is reported.
            ADD_FAILURE() << "no failure";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
}

TEST(PrefixBoundary, DefaultsToStartSideAndFourteenDigits) {
    EXPECT_EQ(prefix_boundary("202609"), "20260901000000");
    EXPECT_EQ(prefix_boundary("20260915123045"), "20260915123045");
}

TEST(BoundaryDatetime, ReadsRealMomentsAndRefusesUnrealOddBoundaries) {
    using namespace std::chrono;
    // Builds the expected local time in microseconds, the precision the result is compared in.
    const auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s) {
        return time_point_cast<microseconds>(local_days{year{y} / mo / d} + hours{h} + minutes{mi} +
                                             seconds{s});
    };
    const std::optional<DateTime> end = boundary_datetime("202802", true, 14);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->local, at(2028, 2, 29, 23, 59, 59));
    // The input names no time zone, so the result has no offset.
    EXPECT_FALSE(end->utc_offset);
    // The lone 1 of the day is filled with 0, which happens to give a real date, the 10th.
    EXPECT_EQ(boundary_datetime("2026091", false, 14)->local, at(2026, 9, 10, 0, 0, 0));
    EXPECT_EQ(boundary_datetime("2026", false, 12)->local, at(2026, 1, 1, 0, 0, 0));
    // A blank input means no limit, so the result is empty and nothing is thrown.
    EXPECT_FALSE(boundary_datetime(" ", true, 14));
    // "20269999999999" compares correctly as text but is no moment.
    EXPECT_THROW(boundary_datetime("20269", true, 14), std::invalid_argument);
}

TEST(HelpText, ShowsThePatternUpToTheCap) {
    EXPECT_EQ(help_text(), "YYYYMMDDhhmmss・先頭だけでも可（空欄は制限なし）");
    EXPECT_EQ(help_text(12), "YYYYMMDDhhmm・先頭だけでも可（空欄は制限なし）");
    // The pattern is cut to the given number of characters, even in the middle of the year.
    EXPECT_EQ(help_text(1), "Y・先頭だけでも可（空欄は制限なし）");
    EXPECT_THROW(help_text(0), std::invalid_argument);
}

}  // namespace
}  // namespace kavlo::store::search
