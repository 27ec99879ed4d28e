#pragma once
// An exact decimal number for band texts, frequencies and contest points: value = coefficient x
// 10^exponent with up to 18 significant digits, never binary floating point. Values are kept
// normalised (no trailing zeros in the coefficient), so 7, 7.0 and 7.000 are one value.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavlo::store::kit {

class Decimal {
  public:
    static constexpr int MAX_DIGITS = 18;
    static constexpr std::int32_t MAX_EXPONENT = 999'999;

    constexpr Decimal() = default;
    Decimal(std::int64_t integer);  // NOLINT: an integer is a decimal, so conversion is implicit

    // Reads "[+-]digits[.digits][e[+-]digits]" (also "7." and ".5") without surrounding white space.
    // nullopt for anything else, for infinities and NaN, and for more than 18 significant digits.
    static std::optional<Decimal> parse(std::string_view text);
    // As parse(), but std::invalid_argument when the text is no decimal number.
    static Decimal from_string(std::string_view text);

    // Plain notation in the shortest form: "7", "3.5", "0.475", "2400", "-0.001"; never an exponent.
    std::string to_string() const;
    // Exactly `places` digits after the point (none for 0), rounded half to even.
    std::string to_fixed(int places) const;

    // The value times 10^power, exact ("2.4" scaled by 3 is 2400).
    Decimal scaled(int power) const;
    // The whole-number part, truncated toward zero (5.3 -> 5, -5.3 -> -5).
    Decimal truncated() const;
    bool is_integer() const { return exponent_ >= 0; }
    bool is_zero() const { return coefficient_ == 0; }
    int sign() const { return coefficient_ > 0 ? 1 : coefficient_ < 0 ? -1 : 0; }
    // The value when it is a whole number that fits in 64 bits.
    std::optional<std::int64_t> to_int64() const;

    // Arithmetic is exact; std::overflow_error when the result needs more than 18 significant digits
    // or leaves the exponent range.
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, std::int64_t n);
    friend Decimal operator*(std::int64_t n, const Decimal& a) { return a * n; }
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    Decimal operator-() const;
    Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
    Decimal& operator-=(const Decimal& b) { return *this = *this - b; }
    Decimal& operator*=(std::int64_t n) { return *this = *this * n; }
    Decimal& operator*=(const Decimal& b) { return *this = *this * b; }

    friend bool operator==(const Decimal&, const Decimal&) = default;
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

  private:
    std::int64_t coefficient_ = 0;
    std::int32_t exponent_ = 0;

    static Decimal make(std::int64_t coefficient, std::int64_t exponent);
};

}  // namespace kavlo::store::kit
