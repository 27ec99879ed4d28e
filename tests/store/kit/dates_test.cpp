// The dates kit: digit strings and whole numbers, the calendar (checked against std::chrono), and the
// text forms of dates, stamps and ISO 8601 moments, with the two moment readers side by side where
// their accepted forms differ.

#include "store/kit/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace dates = kavlo::store::kit::dates;
using namespace std::chrono;

// ---- digit strings ------------------------------------------------------------------------------

TEST(DatesDigits, DigitAndHexShapes) {
    struct Case {
        std::string text;
        bool digits;
        bool lower_hex;
    };
    // Digits are a subset of lower-case hex, so a row may be false and true but not true and
    // false. The last row is built from a character list because a string literal would end at its
    // NUL.
    const std::vector<Case> cases = {
        {"", false, false},
        {"0", true, true},
        {"0123456789", true, true},
        {"09af", false, true},
        {"09AF", false, false},
        {"12 ", false, false},
        {" 12", false, false},
        {"-1", false, false},
        {"+1", false, false},
        {"1.5", false, false},
        {"g", false, false},
        {"\xef\xbc\x91", false, false},  // full-width 1: only ASCII digits count
        {"\xd9\xa1", false, false},      // Arabic-Indic 1
        {std::string{'1', '\0', '2'}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dates::is_digits(c.text), c.digits) << c.text;
        EXPECT_EQ(dates::is_lower_hex(c.text), c.lower_hex) << c.text;
    }
}

TEST(DatesDigits, FieldsInsideALongerText) {
    // The offsets are 0 to 3 for the year, 4 for the dash, 5 and 6 for "09", 7 for the x and 8 for
    // the final 9. The arguments below are a start and a length, not a start and an end.
    const std::string_view s = "2026-09x9";
    EXPECT_TRUE(dates::is_digits(s, 0, 4));
    EXPECT_TRUE(dates::is_digits(s, 5, 2));
    EXPECT_FALSE(dates::is_digits(s, 6, 2));   // "9x"
    EXPECT_FALSE(dates::is_digits(s, 8, 2));   // runs past the end
    EXPECT_FALSE(dates::is_digits(s, 20, 1));  // starts past the end
    EXPECT_FALSE(dates::is_digits(s, 0, 0));   // nothing is no number
    EXPECT_EQ(dates::checked_number(s, 0, 4), 2026);
    // A leading zero does not switch to octal: "09" is 9.
    EXPECT_EQ(dates::checked_number(s, 5, 2), 9);
    // Where is_digits says no, checked_number gives an empty optional instead of a partial value
    // such as the 9 of "9x".
    EXPECT_EQ(dates::checked_number(s, 6, 2), std::nullopt);
    EXPECT_EQ(dates::checked_number(s, 8, 2), std::nullopt);
    // number returns a plain value with no way to report a bad field, so it is used here on a
    // range already shown to be digits.
    EXPECT_EQ(dates::number(s, 0, 4), 2026);
}

TEST(DatesDigits, HexValues) {
    const std::string digits = "0123456789abcdefABCDEF";
    // The values run parallel to the digits above, with 10 to 15 listed twice because both letter
    // cases are accepted here, unlike in is_lower_hex.
    const std::vector<int> values = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                     11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(dates::hex_value(digits[i]), values[i]) << digits[i];
    // These are mostly the direct neighbours of the valid ranges: / and : around the digits, @ and
    // G around A to F, ` and g around a to f. The byte 0xff is negative where char is signed, so
    // it must not be used as an index unconverted.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'})
        EXPECT_EQ(dates::hex_value(c), -1) << int(c);
}

TEST(DatesDigits, WholeNumbers) {
    struct Case {
        std::string text;
        std::optional<int> value;
    };
    // std::from_chars' rules: a "-" sign only, no blanks, the whole text, within int.
    const std::vector<Case> cases = {
        {"0", 0},
        {"12", 12},
        {"007", 7},
        {"-5", -5},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1e3", std::nullopt},
        {"2147483647", INT_MAX},
        {"2147483648", std::nullopt},
        {"-2147483648", INT_MIN},
        {"-2147483649", std::nullopt},
    };
    // The two int limits and the values one past them show that overflow gives an empty result
    // instead of wrapping or clamping.
    for (const Case& c : cases) EXPECT_EQ(dates::to_int(c.text), c.value) << c.text;

    // A full date and time to the second has 14 digits, far more than 32 bits can hold.
    EXPECT_EQ(dates::number64("20261231235959"), 20261231235959u);
    EXPECT_EQ(dates::number64("18446744073709551615"), UINT64_MAX);
    // capped_number clamps where to_int gives nothing: 2147483648 with the cap INT_MAX yields
    // INT_MAX.
    EXPECT_EQ(dates::capped_number("0", INT_MAX), 0);
    EXPECT_EQ(dates::capped_number("2147483646", INT_MAX), 2147483646);
    EXPECT_EQ(dates::capped_number("2147483648", INT_MAX), INT_MAX);
    // Two hundred nines overflow 64 bits as well, so the cap has to hold while the digits are
    // being read, not only on a finished number.
    EXPECT_EQ(dates::capped_number(std::string(200, '9'), INT_MAX), INT_MAX);
}

TEST(DatesDigits, FixedWidthDigits) {
    struct Case {
        long long value;
        int width;
        std::string text;
    };
    // Short values are padded with zeros on the left, long ones lose their high digits, and width
    // 0 gives an empty text.
    const std::vector<Case> cases = {
        {0, 2, "00"},
        {7, 2, "07"},
        {59, 2, "59"},
        {2026, 4, "2026"},
        {1, 4, "0001"},
        {123, 6, "000123"},
        {999999, 6, "999999"},
        {123, 2, "23"},  // only the lowest digits fit
        {20261231, 8, "20261231"},
        {5, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dates::fixed_digits(c.value, c.width), c.text) << c.value << "/" << c.width;
        // The writer touches its own width and nothing beyond it.
        std::string buffer = "##########";
        // Writing starts at the second of ten marks, and the widest case is 8, so at least one
        // mark remains on either side to reveal a stray write. The value 7 with width 2 must leave
        // "#07#######".
        dates::put_digits(buffer.data() + 1, c.value, c.width);
        EXPECT_EQ(buffer, "#" + c.text + std::string(9 - c.text.size(), '#')) << c.value << "/" << c.width;
    }
}

// ---- the calendar -------------------------------------------------------------------------------

TEST(DatesCalendar, AgreesWithStdChronoOnEveryDayOfFourCenturies) {
    // Four centuries hold every leap-year rule; year 0 and 9999 are the ends of the four-digit years.
    std::vector<int> years;
    // The Gregorian leap-year pattern repeats every 400 years, so this run covers a whole cycle
    // and a little more.
    for (int y = 0; y <= 401; ++y) years.push_back(y);
    // These add century years that are leap (1600, 2000, 2400) and that are not (1700, 1800, 1900,
    // 2100), ordinary recent years and the upper end of the range.
    for (int y : {1600, 1700, 1800, 1900, 2000, 2023, 2024, 2100, 2400, 9996, 9999}) years.push_back(y);
    for (int y : years) {
        // Months 0 and 13 and days 0 and 32 lie just outside the valid ranges, so both ends of
        // each check are exercised.
        for (int m = 0; m <= 13; ++m) {
            for (int d = 0; d <= 32; ++d) {
                const bool ok =
                    year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}
                        .ok();
                // ASSERT stops at the first mismatch; with this many combinations, EXPECT could
                // bury the cause under repeated failures.
                ASSERT_EQ(dates::is_day(y, m, d), ok) << y << "-" << m << "-" << d;
                // The two checks differ only at year 0: is_day accepts it as std::chrono does,
                // while is_real_date starts at year 1.
                ASSERT_EQ(dates::is_real_date(y, m, d), ok && y >= 1) << y << "-" << m << "-" << d;
            }
            // days_in_month is compared for real months only; the outer loop also passes 0 and 13,
            // for which no last day exists.
            if (m >= 1 && m <= 12) {
                const auto last =
                    year_month_day_last{year{y}, month_day_last{month{static_cast<unsigned>(m)}}};
                ASSERT_EQ(dates::days_in_month(y, m), static_cast<int>(static_cast<unsigned>(last.day())));
            }
        }
        ASSERT_EQ(dates::is_leap(y), year{y}.is_leap()) << y;
    }
    // The loop stays within 0 to 9999, so the first year beyond four digits and a negative year
    // are checked here.
    EXPECT_FALSE(dates::is_real_date(10000, 1, 1));
    EXPECT_FALSE(dates::is_real_date(-1, 1, 1));
}

// ---- text forms ---------------------------------------------------------------------------------

std::string ymd_text(const std::optional<year_month_day>& d) {
    // An empty result becomes "-", so the tables can hold plain strings and a failed comparison
    // prints readable text.
    if (!d) return "-";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(d->year()),
                  static_cast<unsigned>(d->month()), static_cast<unsigned>(d->day()));
    return buffer;
}

TEST(DatesText, DatesInTheTwoLengths) {
    struct Case {
        std::string text;
        std::string prefix;      // iso_date_prefix: "YYYY-MM-DD" and anything after
        std::string short_form;  // short_iso_date: "YYYY-M-D" and nothing after
    };
    // The second column allows trailing text but insists on two-digit months and days. The third
    // allows single digits but nothing after the date. Both need a four-digit year and a day that
    // exists, so 2100-2-29 fails because 2100 is not a leap year.
    const std::vector<Case> cases = {
        {"2026-09-09", "2026-09-09", "2026-09-09"},
        {"2026-9-9", "-", "2026-09-09"},
        {"2026-09-9", "-", "2026-09-09"},
        {"2026-09-09T15:15", "2026-09-09", "-"},
        {"2026-09-09 ", "2026-09-09", "-"},
        {"2024-02-29", "2024-02-29", "2024-02-29"},
        {"2026-02-29", "-", "-"},
        {"2100-2-29", "-", "-"},
        {"0000-01-01", "0000-01-01", "0000-01-01"},  // std::chrono's year 0: both readers take it
        {"9999-12-31", "9999-12-31", "9999-12-31"},
        {"2026-13-01", "-", "-"},
        {"2026-00-10", "-", "-"},
        {"2026-1-0", "-", "-"},
        {"2026-009-09", "-", "-"},
        {"2026-09-", "-", "-"},
        {"2026--9", "-", "-"},
        {"2026-9-9-9", "-", "-"},
        {"26-9-9", "-", "-"},
        {"20260909", "-", "-"},
        {"2026/09/09", "-", "-"},
        {"2026-+9-09", "-", "-"},
        {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x96-09-09", "-", "-"},  // full-width year
        {"", "-", "-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ymd_text(dates::iso_date_prefix(c.text)), c.prefix) << c.text;
        EXPECT_EQ(ymd_text(dates::short_iso_date(c.text)), c.short_form) << c.text;
    }
    // The key is the date and time read as one decimal number, YYYYMMDDhhmm, so comparing keys
    // compares moments.
    EXPECT_EQ(dates::minute_key("2026-09-09", "15:15"), 202609091515u);
    // Leading zeros vanish in the number: 000101010000 becomes 101010000. Keys of early years are
    // therefore shorter but still sort correctly as integers.
    EXPECT_EQ(dates::minute_key("0001-01-01", "00:00"), 101010000u);
}

std::string local_text(const std::optional<dates::LocalMicros>& t) {
    if (!t) return "-";
    // floor rounds towards the earlier day even before 1970, so the time of day left over is never
    // negative. A truncating cast would break the year 0 rows.
    const auto day = floor<days>(*t);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> clock{*t - day};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d.%06lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<long long>(clock.subseconds().count()));
    return buffer;
}

TEST(DatesText, BackupStamps) {
    // The accepted form is exactly eight digits, six digits and six digits joined by hyphens. The
    // rejected rows vary one thing at a time: a day that does not exist, hour 24, minute 60,
    // second 60, a wrong length, other separators and letters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"20260909-151530-000001", "2026-09-09 15:15:30.000001"},
        {"20240229-235959-999999", "2024-02-29 23:59:59.999999"},
        {"00000101-000000-000000", "0000-01-01 00:00:00.000000"},
        {"20260229-000000-000000", "-"},
        {"20260909-241500-000000", "-"},
        {"20260909-156000-000000", "-"},
        {"20260909-151560-000000", "-"},
        {"20260909-151530-00000", "-"},
        {"20260909-151530-0000001", "-"},
        {"20260909_151530_000001", "-"},
        {"2026090a-151530-000001", "-"},
        {"20260909-151530-00000x", "-"},
        {"", "-"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(local_text(dates::backup_stamp(text)), expected) << text;
        // Every stamp that reads back is written back to the same text.
        if (expected != "-") {
            // The stamp is read again and written out. Since the form has a fixed width and a full
            // microsecond part, nothing is lost on the way.
            EXPECT_EQ(dates::backup_stamp_text(*dates::backup_stamp(text)), text);
        }
    }
}

std::string utc_text(const std::optional<dates::UtcMicros>& t) {
    // The tick count is relabelled as local time without any zone conversion, just to reuse the
    // formatter above; the Z marks the text as UTC again.
    return t ? local_text(dates::LocalMicros{t->time_since_epoch()}) + "Z" : "-";
}

TEST(DatesText, IsoMomentsOfTheTwoReaders) {
    struct Case {
        std::string text;
        std::string assume_utc;   // reference files: zone optional, "t"/"z" in either case, "." only
        std::string with_offset;  // the update lock: offset required, "," too, three offset forms
    };
    // Results are in UTC, so the offset is subtracted: 15:15:30+09:00 is 06:15:30, 00:15:30-01:30
    // is 01:45:30, and 00:15+09:00 falls on the previous day. Fraction digits past the sixth are
    // cut off, not rounded, so .1234567 gives .123456. An offset with seconds counts in full:
    // 15:15:30 less 09:00:30 is 06:15:00.
    const std::vector<Case> cases = {
        {"2026-09-09T15:15Z", "2026-09-09 15:15:00.000000Z", "2026-09-09 15:15:00.000000Z"},
        {"2026-09-09 15:15:30+09:00", "2026-09-09 06:15:30.000000Z", "2026-09-09 06:15:30.000000Z"},
        {"2026-09-09T00:15:30-01:30", "2026-09-09 01:45:30.000000Z", "2026-09-09 01:45:30.000000Z"},
        {"2026-09-09T00:15+09:00", "2026-09-08 15:15:00.000000Z", "2026-09-08 15:15:00.000000Z"},
        {"2026-09-09T15:15:30.5Z", "2026-09-09 15:15:30.500000Z", "2026-09-09 15:15:30.500000Z"},
        {"2026-09-09T15:15:30.123+09:00", "2026-09-09 06:15:30.123000Z", "2026-09-09 06:15:30.123000Z"},
        {"2026-09-09T15:15:30.1234567Z", "2026-09-09 15:15:30.123456Z", "2026-09-09 15:15:30.123456Z"},
        // Only the reference files' reader: no zone, a date alone, lower-case letters, the year 0.
        {"2026-09-09", "2026-09-09 00:00:00.000000Z", "-"},
        {"2026-09-09T15:15", "2026-09-09 15:15:00.000000Z", "-"},
        {"2026-09-09T15:15:30.25", "2026-09-09 15:15:30.250000Z", "-"},
        {"2026-09-09t15:15z", "2026-09-09 15:15:00.000000Z", "-"},
        {"0000-01-01T00:00Z", "0000-01-01 00:00:00.000000Z", "-"},
        // Only the update lock's reader: "," before the fraction, offsets with seconds or no colon.
        {"2026-09-09T15:15:30,5Z", "-", "2026-09-09 15:15:30.500000Z"},
        {"2026-09-09T15:15:30+0900", "-", "2026-09-09 06:15:30.000000Z"},
        {"2026-09-09T15:15:30+09:00:30", "-", "2026-09-09 06:15:00.000000Z"},
        // Neither.
        {"2026-09-09T24:00Z", "-", "-"},
        {"2026-09-09T15:60Z", "-", "-"},
        {"2026-09-09T15:15:60Z", "-", "-"},
        {"2026-09-09T5:15Z", "-", "-"},
        {"2026-09-09T15:15.5Z", "-", "-"},
        {"2026-09-09T15:15:30.Z", "-", "-"},
        {"2026-09-09T15:15+24:00", "-", "-"},
        {"2026-09-09T15:15+09:60", "-", "-"},
        {"2026-09-09T15:15+9:00", "-", "-"},
        {"2026-09-09T15:15 ", "-", "-"},
        {"2026-09-09T15:15Zx", "-", "-"},
        {"2026-09-09T", "-", "-"},
        {"2026-09-09X15:15Z", "-", "-"},
        {"2026-02-29T00:00Z", "-", "-"},
        {"2026-9-9T15:15Z", "-", "-"},
        {"", "-", "-"},
    };
    for (const Case& c : cases) {
        // Every text goes through both readers, so loosening one of them to match the other fails
        // here.
        EXPECT_EQ(utc_text(dates::iso_moment_assume_utc(c.text)), c.assume_utc) << c.text;
        EXPECT_EQ(utc_text(dates::iso_moment_with_offset(c.text)), c.with_offset) << c.text;
    }
}

}  // namespace
