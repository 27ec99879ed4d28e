/*
 * Implements exact base-ten arithmetic on a signed 64-bit coefficient and a power of ten.
 * Arithmetic results pass through make(), which strips trailing zeros and then checks the ranges;
 * unary minus skips it, since a sign flip keeps both properties. Sums first bring both operands to
 * the smaller exponent with shift_up(), while products add the exponents. Equality and
 * is_integer() depend on that normal form, so code that sets the two fields directly must preserve
 * it. Text that cannot be read or held yields nullopt from parse(), whereas arithmetic out of
 * range throws.
 */
#include "store/kit/decimal.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "store/kit/dates.h"

namespace kavlo::store::kit {

namespace {

constexpr std::int64_t MAX_COEFFICIENT = 999'999'999'999'999'999;  // 18 nines

// The last entry, 10^18, still fits in a signed 64-bit integer; an index above 18 would run past
// the table, so callers test against MAX_DIGITS first.
constexpr std::array<std::int64_t, 19> POW10 = [] {
    std::array<std::int64_t, 19> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
}();

int digit_count(std::uint64_t v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Negating in unsigned arithmetic keeps INT64_MIN well defined: it gives 2^63, which no signed
// 64-bit integer can hold.
std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

[[noreturn]] void overflow() { throw std::overflow_error("decimal value out of range"); }

// The largest coefficient magnitude that still fits after a shift by k places.
constexpr std::array<std::uint64_t, 19> SHIFT_LIMIT = [] {
    std::array<std::uint64_t, 19> limit{};
    // Entry 17 is 9 and entry 18 is 0, so no nonzero coefficient passes a shift by 18 places.
    for (std::size_t k = 0; k < limit.size(); ++k)
        limit[k] = static_cast<std::uint64_t>(MAX_COEFFICIENT / POW10[k]);
    return limit;
}();

// a * 10^k, or nullopt when the result leaves the coefficient range.
std::optional<std::int64_t> shift_up(std::int64_t a, std::int64_t k) {
    if (a == 0) return 0;
    // Bounds the index into both tables; k must not be negative, which callers ensure by
    // subtracting the smaller exponent or testing the sign.
    if (k > Decimal::MAX_DIGITS) return std::nullopt;
    if (magnitude(a) > SHIFT_LIMIT[static_cast<std::size_t>(k)]) return std::nullopt;
    return a * POW10[static_cast<std::size_t>(k)];
}

using dates::is_digit;

}  // namespace

Decimal::Decimal(std::int64_t integer) {
    // The one value outside the coefficient range is INT64_MIN's magnitude; it still has 19 digits.
    std::uint64_t m = magnitude(integer);
    std::int64_t exponent = 0;
    // Zeros are removed before the range check, so 10^18, with 19 digits, is accepted as 1 x
    // 10^18. INT64_MIN ends in 8, keeps its 19 digits and throws.
    while (m != 0 && m % 10 == 0) {
        m /= 10;
        ++exponent;
    }
    if (m > static_cast<std::uint64_t>(MAX_COEFFICIENT)) overflow();
    const auto c = static_cast<std::int64_t>(m);
    *this = make(integer < 0 ? -c : c, exponent);
}

Decimal Decimal::make(std::int64_t coefficient, std::int64_t exponent) {
    Decimal d;
    // Zero gets exponent 0 whatever exponent came in, so there is one zero and the memberwise
    // equality holds for it.
    if (coefficient == 0) return d;
    // Stripping comes before the checks: 999'999'999'999'999'999 + 1 arrives here as 10^18 and is
    // stored as 1 x 10^18 instead of overflowing. The exponent stays 64 bits wide until it has
    // been checked.
    while (coefficient % 10 == 0) {
        coefficient /= 10;
        ++exponent;
    }
    if (magnitude(coefficient) > static_cast<std::uint64_t>(MAX_COEFFICIENT)) overflow();
    if (exponent > MAX_EXPONENT || exponent < -MAX_EXPONENT) overflow();
    d.coefficient_ = coefficient;
    d.exponent_ = static_cast<std::int32_t>(exponent);
    return d;
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    std::string digits;  // significant digits of the integer and fraction parts, leading zeros dropped
    std::int64_t exponent = 0;
    // Counts leading zeros too, which `digits` leaves out, so that "0" is a number while "", "-"
    // and "." are not.
    std::size_t seen = 0;
    for (; i < text.size() && is_digit(text[i]); ++i, ++seen) {
        if (!digits.empty() || text[i] != '0') digits += text[i];
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && is_digit(text[i]); ++i, ++seen) {
            if (!digits.empty() || text[i] != '0') digits += text[i];
            // Dropped zeros after the point still lower the exponent: "0.05" leaves the digits "5"
            // and exponent -2.
            --exponent;
        }
    }
    if (seen == 0) return std::nullopt;

    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
        if (i == text.size()) return std::nullopt;
        std::int64_t e = 0;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            // Saturate: any exponent this large is out of range anyway.
            if (e < 100'000'000) e = e * 10 + (text[i] - '0');
        }
        exponent += exp_negative ? -e : e;
    }
    if (i != text.size()) return std::nullopt;

    // "1.50e3" arrives as 150 with exponent 1 and becomes 15 with exponent 2. Since this precedes
    // the digit count, trailing zeros never use up the 18 digits.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    // Zero returns before the exponent check, so "0e5000000" is read as 0, and "-0" loses its
    // sign.
    if (digits.empty()) return Decimal{};
    if (digits.size() > static_cast<std::size_t>(MAX_DIGITS)) return std::nullopt;
    if (exponent > MAX_EXPONENT || exponent < -MAX_EXPONENT) return std::nullopt;
    std::int64_t c = 0;
    for (char ch : digits) c = c * 10 + (ch - '0');
    return make(negative ? -c : c, exponent);
}

Decimal Decimal::from_string(std::string_view text) {
    // Well-formed text that is out of range also ends in std::invalid_argument, because parse()
    // gives nullopt for both.
    if (auto d = parse(text)) return *d;
    throw std::invalid_argument("not a decimal number: " + std::string(text));
}

std::string Decimal::to_string() const {
    std::string digits = std::to_string(magnitude(coefficient_));
    std::string out = coefficient_ < 0 ? "-" : "";
    // The length follows the exponent: 1e999999 is written as a million characters.
    if (exponent_ >= 0) {
        out += digits;
        if (coefficient_ != 0) out.append(static_cast<std::size_t>(exponent_), '0');
        return out;
    }
    const auto fraction = static_cast<std::size_t>(-static_cast<std::int64_t>(exponent_));
    if (digits.size() > fraction) {
        digits.insert(digits.size() - fraction, 1, '.');
        return out + digits;
    }
    // The value is below 1, so zeros fill the gap after the point: coefficient 1 with exponent -3
    // gets two and gives "0.001".
    out += "0.";
    out.append(fraction - digits.size(), '0');
    return out + digits;
}

std::string Decimal::to_fixed(int places) const {
    if (places < 0) throw std::invalid_argument("negative number of decimal places");
    Decimal rounded = *this;
    // The number of coefficient digits beyond the last wanted place; zero or less means that
    // nothing is rounded and only padding remains.
    const std::int64_t drop = -static_cast<std::int64_t>(places) - exponent_;
    if (drop > MAX_DIGITS) {
        rounded = Decimal{};  // the coefficient is below 10^18, so under half a unit of the last place
    } else if (drop > 0) {
        const std::int64_t unit = POW10[static_cast<std::size_t>(drop)];
        std::int64_t q = coefficient_ / unit;
        const std::uint64_t twice_rest = magnitude(coefficient_ % unit) * 2;
        const auto half = static_cast<std::uint64_t>(unit);
        // `half` holds the whole unit because the remainder was doubled. For two places, 2.345
        // gives q = 234 with an exact tie and stays 2.34, while 2.355 gives the odd 235 and
        // becomes 2.36. Division truncates toward zero, so rounding up steps away from zero for
        // either sign.
        if (twice_rest > half || (twice_rest == half && q % 2 != 0)) q += coefficient_ < 0 ? -1 : 1;
        rounded = make(q, -static_cast<std::int64_t>(places));
    }
    std::string s = rounded.to_string();
    if (places == 0) return s;
    std::size_t point = s.find('.');
    if (point == std::string::npos) {
        point = s.size();
        s += '.';
    }
    // Restores the zeros that normalising removed: 9.996 at two places rounds to 1000 x 10^-2,
    // prints as "10" and is padded to "10.00". The rounded value has at most `places` decimals, so
    // the subtraction cannot wrap.
    s.append(static_cast<std::size_t>(places) - (s.size() - point - 1), '0');
    return s;
}

Decimal Decimal::scaled(int power) const {
    if (coefficient_ == 0) return *this;
    // Only the exponent moves, added in 64 bits so that an extreme `power` reaches the check in
    // make() and throws.
    return make(coefficient_, static_cast<std::int64_t>(exponent_) + power);
}

Decimal Decimal::truncated() const {
    if (exponent_ >= 0) return *this;
    const std::int64_t drop = -static_cast<std::int64_t>(exponent_);
    // With more than 18 places dropped, a coefficient of at most 18 digits leaves no whole part,
    // and the table has no such power.
    if (drop > MAX_DIGITS) return Decimal{};
    return make(coefficient_ / POW10[static_cast<std::size_t>(drop)], 0);
}

std::optional<std::int64_t> Decimal::to_int64() const {
    // A normalised coefficient has no trailing zero, so a negative exponent means a real
    // fractional part.
    if (exponent_ < 0) return std::nullopt;
    return shift_up(coefficient_, exponent_);
}

Decimal operator+(const Decimal& a, const Decimal& b) {
    if (a.coefficient_ == 0) return b;
    if (b.coefficient_ == 0) return a;
    // Sums of one place (whole points mostly) need no shift, and so no bound to divide out.
    if (a.exponent_ == b.exponent_) return Decimal::make(a.coefficient_ + b.coefficient_, a.exponent_);
    // The smaller exponent keeps both operands whole: 2.4 + 3 becomes 24 + 30 at exponent -1,
    // which is 5.4.
    const std::int64_t e = std::min(a.exponent_, b.exponent_);
    const auto ca = shift_up(a.coefficient_, a.exponent_ - e);
    const auto cb = shift_up(b.coefficient_, b.exponent_ - e);
    if (!ca || !cb) overflow();
    // Both within 18 digits, so the sum cannot overflow 64 bits.
    return Decimal::make(*ca + *cb, e);
}

Decimal operator-(const Decimal& a, const Decimal& b) { return a + (-b); }

Decimal Decimal::operator-() const {
    Decimal d = *this;
    // The coefficient range is symmetric, so the negation cannot overflow.
    d.coefficient_ = -d.coefficient_;
    return d;
}

Decimal operator*(const Decimal& a, std::int64_t n) {
    if (a.coefficient_ == 0 || n == 0) return Decimal{};
    std::uint64_t m = magnitude(n);
    std::int64_t exponent = a.exponent_;
    // Zeros of `n` go to the exponent to save room in the coefficient: 1.5 x 2000 multiplies 15 by
    // 2 at exponent 2.
    while (m % 10 == 0) {
        m /= 10;
        ++exponent;
    }
    const std::uint64_t c = magnitude(a.coefficient_);
    // Tested by division, since c * m itself could wrap; `c` is nonzero after the early return.
    if (m > static_cast<std::uint64_t>(MAX_COEFFICIENT) / c) overflow();
    const auto product = static_cast<std::int64_t>(c * m);
    const bool negative = (a.coefficient_ < 0) != (n < 0);
    return Decimal::make(negative ? -product : product, exponent);
}

Decimal operator*(const Decimal& a, const Decimal& b) {
    if (a.coefficient_ == 0 || b.coefficient_ == 0) return Decimal{};
    // Two coefficients of at most 18 digits multiply exactly in 128 bits; trailing zeros of the
    // product (5 x 2) move into the exponent before the range is checked.
    __extension__ using Wide = unsigned __int128;
    Wide product = static_cast<Wide>(magnitude(a.coefficient_)) * magnitude(b.coefficient_);
    std::int64_t exponent = static_cast<std::int64_t>(a.exponent_) + b.exponent_;
    while (product % 10 == 0) {
        product /= 10;
        ++exponent;
    }
    // Must be checked at 128 bits, before the cast to 64 bits could cut the product.
    if (product > static_cast<Wide>(MAX_COEFFICIENT)) overflow();
    const auto c = static_cast<std::int64_t>(product);
    const bool negative = (a.coefficient_ < 0) != (b.coefficient_ < 0);
    return Decimal::make(negative ? -c : c, exponent);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    if (a.sign() != b.sign()) return a.sign() <=> b.sign();
    if (a.sign() == 0) return std::strong_ordering::equal;
    const int da = digit_count(magnitude(a.coefficient_));
    const int db = digit_count(magnitude(b.coefficient_));
    // Compare magnitudes: first by the position of the leading digit, then digit by digit.
    const std::int64_t adj_a = static_cast<std::int64_t>(a.exponent_) + da;
    const std::int64_t adj_b = static_cast<std::int64_t>(b.exponent_) + db;
    std::strong_ordering mag = adj_a <=> adj_b;
    if (mag == std::strong_ordering::equal) {
        // With the leading digits at the same place, the shorter coefficient is padded: 3.5
        // against 3.25 compares 350 with 325. Padding never exceeds 18 digits, so ordering does
        // not throw, however far apart the exponents are.
        const int d = std::max(da, db);
        const std::uint64_t ma =
            magnitude(a.coefficient_) * static_cast<std::uint64_t>(POW10[static_cast<std::size_t>(d - da)]);
        const std::uint64_t mb =
            magnitude(b.coefficient_) * static_cast<std::uint64_t>(POW10[static_cast<std::size_t>(d - db)]);
        mag = ma <=> mb;
    }
    if (a.sign() > 0) return mag;
    // For two negatives the larger magnitude is the smaller value, so the result is reversed.
    return 0 <=> mag;
}

}  // namespace kavlo::store::kit
