/*
 * Expands the typed leading digits of a date-time into a full 14-digit boundary, as text or as a
 * DateTime. The input is normalised first, and an empty result returns at once. Then come the
 * digit cap, the form test and the calendar test, each refusing with std::invalid_argument, and
 * only after them is the missing tail filled in by length. boundary_datetime builds on the text
 * boundary and runs the calendar test again, because a tail filled as text may name no real
 * moment.
 */
#include "store/search/time_range.h"

#include <chrono>
#include <stdexcept>

#include "store/kit/dates.h"
#include "store/kit/text.h"

namespace kavlo::store::search {
using namespace kit;
using namespace logfile;
namespace {

constexpr std::string_view PATTERN = "YYYYMMDDhhmmss";
constexpr std::string_view HELP_TAIL = "・先頭だけでも可（空欄は制限なし）";

using dates::number;

void check_max(int max_digits) {
    if (max_digits < 1 || max_digits > MAX_BOUNDARY_DIGITS) {
        throw std::invalid_argument("日時入力上限が不正です。");
    }
}

// Tests every component the digits hold completely, in order; a component present only by its first
// digit is left alone.
void check_components(std::string_view d) {
    const std::size_t n = d.size();
    if (n >= 4) {
        const int y = number(d, 0, 4);
        if (y < 1) throw std::invalid_argument("年が正しくありません。");
    }
    if (n >= 6) {
        const int m = number(d, 4, 2);
        if (m < 1 || m > 12) throw std::invalid_argument("月が正しくありません。");
    }
    if (n >= 8) {
        const int day = number(d, 6, 2);
        // days_in_month sees only a tested year and month, because the blocks above have thrown
        // otherwise. "20230229" is refused here, since that February has 28 days.
        if (day < 1 || day > dates::days_in_month(number(d, 0, 4), number(d, 4, 2))) {
            throw std::invalid_argument("日付が正しくありません。");
        }
    }
    if (n >= 10 && number(d, 8, 2) > 23) throw std::invalid_argument("時が正しくありません。");
    if (n >= 12 && number(d, 10, 2) > 59) throw std::invalid_argument("分が正しくありません。");
    if (n >= 14 && number(d, 12, 2) > 59) throw std::invalid_argument("秒が正しくありません。");
}

}  // namespace

std::string normalize_prefix(std::string_view value) { return std::string(text::trim(text::nfkc(value))); }

std::string prefix_boundary(std::string_view value, bool upper, int max_digits) {
    const std::string digits = normalize_prefix(value);
    if (digits.empty()) return {};
    check_max(max_digits);
    // NFKC has already turned full-width digits into ASCII ones, so this test is enough, and from
    // here on the size in bytes is the number of digits.
    const bool all_digits = digits.find_first_not_of("0123456789") == std::string::npos;
    if (!all_digits || digits.size() > static_cast<std::size_t>(max_digits)) {
        throw std::invalid_argument("日時はYYYYMMDDhhmmssの先頭から最大" + std::to_string(max_digits) +
                                    "桁で入力してください。");
    }
    check_components(digits);

    std::string out = digits;
    switch (digits.size()) {
        case 4:
            out += upper ? "1231235959" : "0101000000";
            break;
        case 6:
            if (upper) {
                // The day count is 28 to 31, so it has two digits without padding: "202402"
                // becomes "20240229235959".
                out += std::to_string(dates::days_in_month(number(digits, 0, 4), number(digits, 4, 2)));
                out += "235959";
            } else {
                out += "01000000";
            }
            break;
        case 8:
            out += upper ? "235959" : "000000";
            break;
        case 10:
            out += upper ? "5959" : "0000";
            break;
        case 12:
            out += upper ? "59" : "00";
            break;
        case 14:
            break;
        // Length 2 lands here too, being shorter than a year: "20" gives "20000000000000" or
        // "20999999999999".
        default:
            // Odd lengths are filled purely as text; the result compares correctly with stamps of the
            // same form even where it names no real moment.
            out.append(static_cast<std::size_t>(MAX_BOUNDARY_DIGITS) - digits.size(), upper ? '9' : '0');
            break;
    }
    return out;
}

std::optional<DateTime> boundary_datetime(std::string_view value, bool upper, int max_digits) {
    const std::string b = prefix_boundary(value, upper, max_digits);
    if (b.empty()) return std::nullopt;
    // Only an odd-length boundary can fail here; it fails with the message of its first unreal part.
    check_components(b);
    using namespace std::chrono;
    const year_month_day date{year{number(b, 0, 4)}, month{static_cast<unsigned>(number(b, 4, 2))},
                              day{static_cast<unsigned>(number(b, 6, 2))}};
    const auto moment =
        local_days{date} + hours{number(b, 8, 2)} + minutes{number(b, 10, 2)} + seconds{number(b, 12, 2)};
    return DateTime{time_point_cast<microseconds>(moment), std::nullopt};
}

std::string help_text(int max_digits) {
    // The check has to come before the cast below, which would turn a negative count into a huge
    // length. help_text(8) starts with "YYYYMMDD".
    check_max(max_digits);
    return std::string(PATTERN.substr(0, static_cast<std::size_t>(max_digits))) + std::string(HELP_TAIL);
}

}  // namespace kavlo::store::search
