/*
 * Parses and prints dates, clock times and digit runs in fixed formats. The parsers returning an
 * optional answer malformed or out-of-range text with nullopt, not an exception, and check digits
 * and positions before they convert. The moment parsers combine iso_date_prefix with clock_at,
 * which moves a shared position forward so that the caller can go on to the zone. Backup stamps
 * are local time without a zone, whereas the ISO moments come out as UTC.
 */
#include "store/kit/dates.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace kavlo::store::kit::dates {

namespace {

using namespace std::chrono;

// Two digits at pos within [0, max].
std::optional<int> two_digits(std::string_view s, std::size_t pos, int max) noexcept {
    // Exactly two digits are needed, and checked_number also refuses a position too near the end,
    // so callers may pass one without testing the length first.
    const std::optional<int> v = checked_number(s, pos, 2);
    if (!v || *v > max) return std::nullopt;
    return v;
}

// Does no checking of its own; callers must have passed the numbers through is_day first.
year_month_day ymd_of(int y, int m, int d) noexcept {
    return year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
}

// The digits of a fraction of a second at `pos` (at least one): its first six digits as microseconds,
// the rest dropped. `pos` moves past every digit.
std::optional<microseconds> fraction_at(std::string_view s, std::size_t& pos) noexcept {
    std::int64_t value = 0;
    int count = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        // Digits after the sixth are counted but not added, so a fraction of any length cannot
        // overflow the value. "1234567" gives 123456.
        if (count < 6) value = value * 10 + (s[pos] - '0');
        ++count;
        ++pos;
    }
    if (count == 0) return std::nullopt;
    // Pads a short fraction to microseconds: "5" becomes 500000.
    for (int k = count; k < 6; ++k) value *= 10;
    return microseconds(value);
}

// "HH:MM" at pos, then optionally ":SS" and, after the seconds only, one of `fraction_marks` and the
// fraction. The time of day; `pos` moves past what was read.
std::optional<microseconds> clock_at(std::string_view s, std::size_t& pos,
                                     std::string_view fraction_marks) noexcept {
    const auto h = two_digits(s, pos, 23);
    // The length test must come before s[pos + 2] is read.
    if (!h || pos + 2 >= s.size() || s[pos + 2] != ':') return std::nullopt;
    const auto m = two_digits(s, pos + 3, 59);
    if (!m) return std::nullopt;
    microseconds clock = hours(*h) + minutes(*m);
    pos += 5;
    // A colon here commits the text to seconds, so "12:30:" is refused and not read as 12:30.
    // Without seconds a fraction mark is left unread, and both callers then refuse it as a zone.
    if (pos < s.size() && s[pos] == ':') {
        const auto sec = two_digits(s, pos + 1, 59);
        if (!sec) return std::nullopt;
        clock += seconds(*sec);
        pos += 3;
        if (pos < s.size() && fraction_marks.find(s[pos]) != std::string_view::npos) {
            ++pos;
            const auto fraction = fraction_at(s, pos);
            if (!fraction) return std::nullopt;
            clock += *fraction;
        }
    }
    return clock;
}

}  // namespace

bool is_digits(std::string_view s) noexcept {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

bool is_digits(std::string_view s, std::size_t pos, std::size_t n) noexcept {
    // Testing pos first keeps the unsigned subtraction from wrapping, and comparing n with the
    // remainder avoids an overflow of pos + n. A length of 0 gives false.
    return pos <= s.size() && n <= s.size() - pos && is_digits(s.substr(pos, n));
}

bool is_lower_hex(std::string_view s) noexcept {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

std::string fixed_digits(long long value, int width) {
    std::string out(static_cast<std::size_t>(width), '0');
    put_digits(out.data(), value, width);
    return out;
}

std::optional<int> checked_number(std::string_view s, std::size_t pos, std::size_t n) noexcept {
    if (!is_digits(s, pos, n)) return std::nullopt;
    return number(s, pos, n);
}

std::uint64_t number64(std::string_view digits) noexcept {
    std::uint64_t v = 0;
    // The caller must pass digits only. A value beyond 64 bits wraps round silently, and an empty
    // text gives 0.
    for (char c : digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    return v;
}

long long capped_number(std::string_view digits, long long limit) noexcept {
    long long n = 0;
    // Capping at each step keeps long input from overflowing: with limit 100, "2500" runs 2, 25,
    // 100, 100. The limit itself must leave room for ten times its value plus 9.
    for (const char c : digits) n = std::min(n * 10 + (c - '0'), limit);
    return n;
}

std::optional<int> to_int(std::string_view s) noexcept {
    int value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops at the first character it cannot use, so the end test is what refuses
    // "12a". A leading minus is accepted, a plus sign or space is not.
    if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<year_month_day> iso_date_prefix(std::string_view s) noexcept {
    // Only the first ten characters are examined. What follows is left to the caller, which
    // continues at index 10.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    const auto y = checked_number(s, 0, 4), m = checked_number(s, 5, 2), d = checked_number(s, 8, 2);
    if (!y || !m || !d || !is_day(*y, *m, *d)) return std::nullopt;
    return ymd_of(*y, *m, *d);
}

std::optional<year_month_day> short_iso_date(std::string_view s) noexcept {
    const std::size_t first = s.find('-');
    // Without the test for npos, first + 1 would wrap to 0 and the search would start over.
    const std::size_t second = first == std::string_view::npos ? first : s.find('-', first + 1);
    if (first != 4 || second == std::string_view::npos) return std::nullopt;
    // Month and day may have one digit: "2024-5-1" has its hyphens at 4 and 6 and gives "5" and
    // "1". A third hyphen falls into the day and fails the digit test.
    const std::string_view y = s.substr(0, 4), m = s.substr(5, second - 5), d = s.substr(second + 1);
    if (!is_digits(y) || !is_digits(m) || !is_digits(d) || m.size() > 2 || d.size() > 2) return std::nullopt;
    const int yn = number(y, 0, 4), mn = number(m, 0, m.size()), dn = number(d, 0, d.size());
    if (!is_day(yn, mn, dn)) return std::nullopt;
    return ymd_of(yn, mn, dn);
}

std::optional<LocalMicros> backup_stamp(std::string_view s) noexcept {
    // The layout is eight date digits, six time digits and six of microseconds, joined by hyphens:
    // "20240501-093005-000042" is 09:30:05 and 42 microseconds.
    if (s.size() != 22 || s[8] != '-' || s[15] != '-') return std::nullopt;
    if (!is_digits(s, 0, 8) || !is_digits(s, 9, 6) || !is_digits(s, 16, 6)) return std::nullopt;
    const int y = number(s, 0, 4), mo = number(s, 4, 2), d = number(s, 6, 2);
    const int h = number(s, 9, 2), mi = number(s, 11, 2), sec = number(s, 13, 2);
    if (!is_day(y, mo, d) || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    return LocalMicros{local_days{ymd_of(y, mo, d)}.time_since_epoch() + hours{h} + minutes{mi} +
                       seconds{sec} + microseconds{number(s, 16, 6)}};
}

std::string backup_stamp_text(LocalMicros t) {
    // floor rounds towards the past even before 1970, so the time of day is never negative. A
    // plain cast would round towards zero.
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> time{t - day};
    char buffer[32];
    // The casts are needed because snprintf cannot check or convert its arguments; each must have
    // the type its format names.
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02u-%02d%02d%02d-%06lld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<long long>(time.subseconds().count()));
    return buffer;
}

std::optional<UtcMicros> iso_moment_assume_utc(std::string_view s) noexcept {
    const auto date = iso_date_prefix(s);
    if (!date) return std::nullopt;
    // These zeros are the defaults: a date alone means midnight, and a time without a zone is
    // taken as UTC.
    microseconds clock{0}, offset{0};
    std::size_t i = 10;
    if (i < s.size()) {
        if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return std::nullopt;
        ++i;
        const auto time = clock_at(s, i, ".");
        if (!time) return std::nullopt;
        clock = *time;
        if (i < s.size()) {
            if ((s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
                // UTC
            } else if ((s[i] == '+' || s[i] == '-') && i + 6 == s.size() && s[i + 3] == ':') {
                // The tests above fix the form at a sign and HH:MM ending the text, so these
                // positions exist.
                const auto oh = two_digits(s, i + 1, 23), om = two_digits(s, i + 4, 59);
                if (!oh || !om) return std::nullopt;
                offset = hours(*oh) + minutes(*om);
                if (s[i] == '-') offset = -offset;
            } else {
                return std::nullopt;
            }
        }
    }
    // The offset is subtracted because local time is UTC plus offset: 08:00+09:00 on 1 May is
    // 23:00 UTC on 30 April.
    return UtcMicros{sys_days{*date}} + clock - offset;
}

std::optional<UtcMicros> iso_moment_with_offset(std::string_view s) noexcept {
    const auto date = iso_date_prefix(s);
    // Stricter than iso_moment_assume_utc: time and zone are required, T and Z must be upper case,
    // and year 0 is refused. In return it takes a comma before the fraction and more forms of
    // offset.
    if (!date || static_cast<int>(date->year()) < 1) return std::nullopt;
    std::size_t pos = 10;
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != ' ')) return std::nullopt;
    ++pos;
    const auto clock = clock_at(s, pos, ".,");
    if (!clock || pos >= s.size()) return std::nullopt;
    seconds offset{0};
    if (s[pos] == 'Z' && pos + 1 == s.size()) {
        // UTC
    } else if (s[pos] == '+' || s[pos] == '-') {
        const std::string_view rest = s.substr(pos + 1);
        // Only the seconds start with a value. An offset of another length, such as "+09", leaves
        // hours and minutes empty and is refused below; "+09:00", "+09:00:30" and "+0900" are
        // read.
        std::optional<int> oh, om, os = 0;
        if (rest.size() == 5 && rest[2] == ':') {
            oh = two_digits(rest, 0, 23), om = two_digits(rest, 3, 59);
        } else if (rest.size() == 8 && rest[2] == ':' && rest[5] == ':') {
            oh = two_digits(rest, 0, 23), om = two_digits(rest, 3, 59), os = two_digits(rest, 6, 59);
        } else if (rest.size() == 4) {
            oh = two_digits(rest, 0, 23), om = two_digits(rest, 2, 59);
        }
        if (!oh || !om || !os) return std::nullopt;
        offset = hours(*oh) + minutes(*om) + seconds(*os);
        if (s[pos] == '-') offset = -offset;
    } else {
        return std::nullopt;
    }
    return UtcMicros{sys_days{*date}} + *clock - offset;
}

}  // namespace kavlo::store::kit::dates
