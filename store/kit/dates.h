#pragma once
// Dates, times and the ASCII digit strings they are written in: the one reader of "YYYY-MM-DD",
// "HH:MM", time stamps in file names, ISO 8601 moments and whole numbers. Each function says exactly
// what it accepts. Where two files of the system accept different forms of one thing, both readers are
// here, each under its own name, so that neither file's rules change the other's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavlo::store::kit::dates {

using LocalMicros = std::chrono::local_time<std::chrono::microseconds>;
using UtcMicros = std::chrono::sys_time<std::chrono::microseconds>;

// ---- digit strings ------------------------------------------------------------------------------

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// At least one character, and every one an ASCII digit.
bool is_digits(std::string_view s) noexcept;
// s[pos, pos + n) lies inside `s`, is not empty and holds ASCII digits only.
bool is_digits(std::string_view s, std::size_t pos, std::size_t n) noexcept;
// At least one character, and every one 0-9 or a-f (the form of the digests and random names the
// system writes).
bool is_lower_hex(std::string_view s) noexcept;

// The value 0-15 of a hexadecimal digit of either case; -1 for any other character.
constexpr int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes `value` (>= 0) as exactly `width` digits at out[0, width): zero-padded on the left, only its
// lowest `width` digits when it has more.
constexpr void put_digits(char* out, long long value, int width) noexcept {
    for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
}
// The same digits as a text: fixed_digits(7, 2) is "07".
std::string fixed_digits(long long value, int width);

// The value of the digits s[pos, pos + n), which the caller has checked (at most nine of them).
constexpr int number(std::string_view s, std::size_t pos, std::size_t n) noexcept {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}
// The value of s[pos, pos + n) (n at most nine) when it lies inside `s` and holds digits only.
std::optional<int> checked_number(std::string_view s, std::size_t pos, std::size_t n) noexcept;
// The value of checked digits (at most nineteen), for stamps of up to fourteen digits and the like.
std::uint64_t number64(std::string_view digits) noexcept;
// The value of a run of checked digits of any length, held at `limit` (>= 0) once it reaches it.
long long capped_number(std::string_view digits, long long limit) noexcept;
// An int written as an optional "-" and digits, nothing before or after, within the range of int.
std::optional<int> to_int(std::string_view s) noexcept;

// ---- the calendar -------------------------------------------------------------------------------

// The proleptic Gregorian calendar, as std::chrono counts it.
constexpr bool is_leap(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The days of `month` (1-12) in `year`.
constexpr int days_in_month(int year, int month) noexcept {
    constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// The month is 1-12 and the day exists in it, in any year, the year 0 included (what
// std::chrono::year_month_day::ok() accepts for a four-digit year).
constexpr bool is_day(int year, int month, int day) noexcept {
    return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// A day of the years 1-9999: what a log line and an entered date may name.
constexpr bool is_real_date(int year, int month, int day) noexcept {
    return year >= 1 && year <= 9999 && is_day(year, month, day);
}

// ---- text forms ---------------------------------------------------------------------------------

// YYYYMMDDhhmm of a date "YYYY-MM-DD" and a time "HH:MM" that the caller has checked: the minute key
// the log search orders and bounds contacts by.
inline std::uint64_t minute_key(std::string_view date, std::string_view time) noexcept {
    std::uint64_t v = 0;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) v = v * 10 + static_cast<std::uint64_t>(date[i] - '0');
    for (std::size_t i : {0, 1, 3, 4}) v = v * 10 + static_cast<std::uint64_t>(time[i] - '0');
    return v;
}

// "YYYY-MM-DD" at the start of `s`, whatever follows; a day by is_day (the year 0000 included).
std::optional<std::chrono::year_month_day> iso_date_prefix(std::string_view s) noexcept;

// "YYYY-M-D" and nothing else: a four-digit year, a month and a day of one or two digits each, joined by
// "-"; a day by is_day (the year 0000 included). The form log files are named by.
std::optional<std::chrono::year_month_day> short_iso_date(std::string_view s) noexcept;

// "YYYYmmdd-HHMMSS-ffffff" (the stamp of a per-log backup's name) as a local wall-clock time; a day by
// is_day, hours 00-23, minutes and seconds 00-59.
std::optional<LocalMicros> backup_stamp(std::string_view s) noexcept;
// The stamp text "YYYYmmdd-HHMMSS-ffffff" of a local time, the inverse of backup_stamp.
std::string backup_stamp_text(LocalMicros t);

// An ISO 8601 moment as reference files write it: "YYYY-MM-DD" (a day by is_day), optionally followed by
// "T", "t" or a blank and "HH:MM[:SS[.fraction]]", then optionally "Z", "z", "+HH:MM" or "-HH:MM".
// A date alone is its midnight, and a moment without a zone counts as UTC.
std::optional<UtcMicros> iso_moment_assume_utc(std::string_view s) noexcept;

// An ISO 8601 moment that must carry its offset, as the update lock writes it: "YYYY-MM-DD" of the years
// 0001-9999, "T" or a blank, "HH:MM[:SS[.fraction]]" (the fraction after "." or ","), then "Z", or
// "+"/"-" with "HH:MM", "HH:MM:SS" or "HHMM". A time without an offset says nothing about when it was.
std::optional<UtcMicros> iso_moment_with_offset(std::string_view s) noexcept;

}  // namespace kavlo::store::kit::dates
