/*
 * Finds the band that holds a frequency by comparing decimal texts exactly, without rounding
 * through binary floating point. ExactNumber::read() reduces a text to sign, significant digits
 * and a power-of-ten magnitude, a form in which equal values look the same however they were
 * written. compare() relies on that form, and band_of() uses it to test a frequency against the
 * limits in RANGES, which go through the same read().
 */
#include "store/logfile/band_plan.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "store/kit/dates.h"

namespace kavlo::store::logfile::band_plan {

namespace {

using kit::dates::is_digit;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

ExactNumber ExactNumber::read(std::string_view s) {
    ExactNumber x;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) x.negative_ = s[i++] == '-';
    // Infinity and NaN as Python's Decimal spells them: finite numbers only are frequencies.
    std::string word;
    // Nine characters are enough to tell "infinity" (eight) from anything longer, so a long text
    // is not copied whole.
    for (std::size_t k = i; k < s.size() && word.size() < 9; ++k) word += lower(s[k]);
    const std::string_view rest = s.substr(i);
    const auto word_is = [&](std::string_view w) { return rest.size() == w.size() && word == w; };
    if (word_is("inf") || word_is("infinity")) {
        x.kind_ = Kind::not_finite;
        return x;
    }
    for (std::string_view nan : {"nan", "snan"}) {
        // A NaN may carry digits after its name, as in "nan123"; any other trailing character
        // rules it out.
        if (rest.size() >= nan.size() && std::string_view(word).substr(0, nan.size()) == nan &&
            std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(nan.size()), rest.end(), is_digit)) {
            x.kind_ = Kind::not_finite;
            return x;
        }
    }

    const std::size_t whole_from = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    std::string_view whole = s.substr(whole_from, i - whole_from);
    std::string_view fraction;
    if (i < s.size() && s[i] == '.') {
        const std::size_t from = ++i;
        while (i < s.size() && is_digit(s[i])) ++i;
        fraction = s.substr(from, i - from);
    }
    // A lone sign or point has no digits, so x goes back with the kind it was constructed with, as
    // it does for the other malformed texts below.
    if (whole.empty() && fraction.empty()) return x;
    std::int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        const std::size_t from = i;
        // Saturates far beyond any text length, so the magnitude below cannot overflow.
        constexpr std::int64_t CAP = std::int64_t{1} << 50;
        while (i < s.size() && is_digit(s[i])) {
            exponent = std::min(CAP, exponent * 10 + (s[i] - '0'));
            ++i;
        }
        if (i == from) return x;
        if (negative) exponent = -exponent;
    }
    if (i != s.size()) return x;

    x.kind_ = Kind::number;
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    // Position of the decimal point relative to the first significant digit, so that the value is
    // 0.DIGITS times ten to this power. "145" gives 3; "0.00475" loses two fraction zeros and
    // gives -2 with digits 475.
    std::int64_t magnitude = static_cast<std::int64_t>(whole.size());
    if (whole.empty()) {
        while (!fraction.empty() && fraction.front() == '0') {
            fraction.remove_prefix(1);
            --magnitude;
        }
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    // Zeros at the end of the whole part are dropped only when no fraction follows, since in
    // "100.5" they are significant. The magnitude was taken before, so "1200" and "12e2" both end
    // as digits 12 with magnitude 4.
    if (fraction.empty()) {
        while (!whole.empty() && whole.back() == '0') whole.remove_suffix(1);
    }
    x.whole_ = whole;
    x.fraction_ = fraction;
    x.magnitude_ = magnitude + exponent;
    // Zero gets a single form, so "-0.0" and "0e5" are the same number.
    if (x.digit_count() == 0) {
        x.negative_ = false;
        x.magnitude_ = 0;
    }
    return x;
}

int compare(const ExactNumber& a, const ExactNumber& b) {
    const int sa = a.digit_count() == 0 ? 0 : a.negative_ ? -1 : 1;
    const int sb = b.digit_count() == 0 ? 0 : b.negative_ ? -1 : 1;
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    int magnitude_order = 0;
    if (a.magnitude_ != b.magnitude_) {
        // With no leading zeros in the digits, the larger magnitude is the larger absolute value:
        // 14 (2) beats 7.1 (1) without a look at the digits.
        magnitude_order = a.magnitude_ < b.magnitude_ ? -1 : 1;
    } else {
        const std::size_t common = std::min(a.digit_count(), b.digit_count());
        for (std::size_t i = 0; i < common && magnitude_order == 0; ++i) {
            if (a.digit(i) != b.digit(i)) magnitude_order = a.digit(i) < b.digit(i) ? -1 : 1;
        }
        // When one digit string begins the other, the longer is greater because trailing zeros are
        // gone: 7.1 is below 7.12.
        if (magnitude_order == 0 && a.digit_count() != b.digit_count())
            magnitude_order = a.digit_count() < b.digit_count() ? -1 : 1;
    }
    // Below zero the order of absolute values is reversed.
    return sa > 0 ? magnitude_order : -magnitude_order;
}

std::optional<std::string_view> band_of(const ExactNumber& mhz) {
    if (mhz.kind() != ExactNumber::Kind::number) return std::nullopt;
    struct Bounds {
        ExactNumber from, to;
    };
    // Parsed once, on first use, in the order of RANGES, so that index i means the same band in
    // both.
    static const std::vector<Bounds> bounds = [] {
        std::vector<Bounds> out;
        for (const BandRange& r : RANGES) out.push_back({ExactNumber::read(r.from), ExactNumber::read(r.to)});
        return out;
    }();
    for (std::size_t i = 0; i < RANGES.size(); ++i) {
        // Both limits belong to the band; if ranges shared a limit, the earlier one in the table
        // would win.
        if (compare(bounds[i].from, mhz) <= 0 && compare(mhz, bounds[i].to) <= 0) return RANGES[i].band;
    }
    return std::nullopt;
}

}  // namespace kavlo::store::logfile::band_plan
