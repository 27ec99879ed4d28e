/*
 * Checks an exact decimal number type: reading text, writing it in shortest or fixed-place form,
 * ordering, arithmetic and conversion to integers. Operands mostly come from text through one
 * small helper, and results are compared by value or as written text, so a wrong digit, sign or
 * trailing zero shows up. The cases pin down two limits, 18 significant digits once outer zeros
 * are dropped and a power of ten up to 999999; arithmetic that would pass them throws instead of
 * rounding.
 */
#include "store/kit/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

using kavlo::store::kit::Decimal;

namespace {

// Throws on text that does not parse, so a mistyped operand fails its test instead of comparing as
// some other value.
Decimal d(std::string_view s) { return Decimal::from_string(s); }

}  // namespace

TEST(Decimal, ParsesAndFormatsInShortestPlainForm) {
    const struct {
        const char* text;
        const char* shortest;
    } cases[] = {
        {"7", "7"},
        {"7.0", "7"},
        {"007.100", "7.1"},
        {"3.5", "3.5"},
        {"0.475", "0.475"},
        {".5", "0.5"},
        {"5.", "5"},
        {"+12", "12"},
        {"-0.001", "-0.001"},
        {"-0", "0"},
        {"0.000", "0"},
        {"2.4e3", "2400"},
        {"1200", "1200"},
        {"475E-3", "0.475"},
        {"1E+2", "100"},
        {"123456789012345678", "123456789012345678"},
        {"1000000000000000000000000", "1000000000000000000000000"},
        {"0.000000000000000000000000001", "0.000000000000000000000000001"},
    };
    for (const auto& c : cases) {
        const auto v = Decimal::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->to_string(), c.shortest) << c.text;
    }
}

TEST(Decimal, RefusesWhatIsNoFiniteDecimal) {
    // The 19-digit number is refused for its digit count, though a longer one parses in the test
    // above because its trailing zeros cost no digits.
    for (const char* text :
         {"", " 7", "7 ", "+", "-", ".", "e3", "7e", "7e+", "1.2.3", "7MHz", "0x10", "inf", "Infinity", "NaN",
          "1,000", "１", "1234567890123456789" /* 19 digits */, "1e1000000"}) {
        EXPECT_FALSE(Decimal::parse(text)) << text;
    }
    EXPECT_THROW(Decimal::from_string("abc"), std::invalid_argument);
}

TEST(Decimal, ComparesByValue) {
    EXPECT_EQ(d("7"), d("7.000"));
    EXPECT_EQ(d("7"), Decimal(7));
    EXPECT_LT(d("3.8"), d("3.81"));
    EXPECT_LT(d("0.475"), d("0.5"));
    EXPECT_GT(d("1200"), d("999.999"));
    EXPECT_LT(d("-2"), d("-1.5"));
    EXPECT_LT(d("-0.001"), Decimal(0));
    // Written out to the same last place, 1e30 needs 31 digits, more than a value can hold, yet
    // the comparison must answer and not throw.
    EXPECT_GT(d("1e30"), d("999999999999999999"));
    EXPECT_LT(d("1e-30"), d("0.000000000000000001"));
    EXPECT_TRUE(d("2400") >= 2400);
    EXPECT_TRUE(d("2399.9999") < 2400);
}

TEST(Decimal, ArithmeticIsExact) {
    // 0.1 + 0.2 is the classic binary floating-point failure.
    EXPECT_EQ(d("0.1") + d("0.2"), d("0.3"));
    EXPECT_EQ((d("7.0235") - d("7.0125")).to_string(), "0.011");
    EXPECT_EQ((d("2.4") * 1000).to_string(), "2400");
    EXPECT_EQ((d("0.001") * -3).to_string(), "-0.003");
    EXPECT_EQ(d("2.4").scaled(3), Decimal(2400));
    EXPECT_EQ(d("475").scaled(-3), d("0.475"));
    Decimal sum;
    // Ten additions of 0.1 in binary doubles end just below 1, so a sum kept as a double would
    // fail here.
    for (int i = 0; i < 10; ++i) sum += d("0.1");
    EXPECT_EQ(sum, Decimal(1));
    // Terms of one place: the sum in its shortest form, and a cancelled sum is zero.
    EXPECT_EQ((d("1.5") + d("2.5")).to_string(), "4");
    EXPECT_EQ(d("1.5") + d("2.5"), Decimal(4));
    EXPECT_EQ((d("-7") + Decimal(7)).sign(), 0);
    EXPECT_EQ((d("95") + d("5")).to_string(), "100");
    EXPECT_EQ(-d("5"), Decimal(-5));
    // The largest int64 has 19 digits; clearing its last three leaves 16 digits and three trailing
    // zeros, which fits.
    EXPECT_EQ(Decimal(std::numeric_limits<std::int64_t>::max() / 1000 * 1000).to_string(),
              "9223372036854775000");
    // Decimal x decimal: exact, signs and trailing zeros of the product handled.
    const struct {
        const char *a, *b, *product;
    } products[] = {
        {"0.1", "3", "0.3"},
        {"0.5", "0.2", "0.1"},
        {"-1.25", "0.8", "-1"},
        {"123456789", "1000000000", "123456789000000000"},
        {"0", "-7.5", "0"},
        {"999999999", "999999999", "999999998000000001"},
        {"0.000001", "100000000", "100"},
    };
    for (const auto& p : products) {
        EXPECT_EQ((d(p.a) * d(p.b)).to_string(), p.product) << p.a << " x " << p.b;
        EXPECT_EQ(d(p.b) * d(p.a), d(p.a) * d(p.b));
    }
}

TEST(Decimal, OverflowIsReportedNeverWrapped) {
    EXPECT_THROW(d("999999999999999999") + d("0.1"), std::overflow_error);
    EXPECT_THROW(d("1e20") + Decimal(1), std::overflow_error);
    EXPECT_THROW(d("999999999999999999") * 11, std::overflow_error);
    EXPECT_THROW(Decimal(std::numeric_limits<std::int64_t>::min()), std::overflow_error);
    EXPECT_THROW(d("1e999999").scaled(1), std::overflow_error);
    // The sum is 1 followed by 18 zeros, a single significant digit, so it fits; the next sum,
    // 1999999999999999997, needs all 19 digits and throws.
    EXPECT_EQ(d("999999999999999999") + Decimal(1), d("1e18"));
    EXPECT_THROW(d("999999999999999999") + d("999999999999999998"), std::overflow_error);
    EXPECT_THROW(d("-0.999999999999999999") + d("-0.000000000000000002"), std::overflow_error);
    EXPECT_THROW(d("999999999999999999") * d("1.1"), std::overflow_error);
    EXPECT_THROW(d("1e999999") * d("10"), std::overflow_error);
    // A product of more than 18 digits whose trailing zeros drop still fits: 2^18 x 5^18 = 10^18.
    EXPECT_EQ(d("262144") * d("3814697265625"), d("1e18"));
}

TEST(Decimal, WholePartAndIntegerConversion) {
    EXPECT_EQ(d("5.3").truncated(), Decimal(5));
    // Truncation drops the fraction towards zero; flooring would give -6.
    EXPECT_EQ(d("-5.3").truncated(), Decimal(-5));
    EXPECT_EQ(d("0.999").truncated(), Decimal(0));
    EXPECT_EQ(d("1e-40").truncated(), Decimal(0));
    EXPECT_EQ(d("430").truncated(), Decimal(430));
    EXPECT_EQ(d("1.2e3").to_int64(), 1200);
    EXPECT_FALSE(d("1.5").to_int64());
    // 1e19 is whole but above the int64 maximum of about 9.22e18, so the result is empty, just as
    // for a fraction.
    EXPECT_FALSE(d("1e19").to_int64());
}

TEST(Decimal, FixedPlacesRoundHalfToEven) {
    const struct {
        const char* text;
        int places;
        const char* fixed;
    } cases[] = {
        {"7.01", 3, "7.010"},
        {"7", 3, "7.000"},
        {"0.0005", 3, "0.000"},
        {"0.0015", 3, "0.002"},
        {"0.00151", 3, "0.002"},
        {"2.5", 0, "2"},
        {"3.5", 0, "4"},
        {"-2.5", 0, "-2"},
        {"-0.0004", 3, "0.000"},
        {"1e-30", 2, "0.00"},
        {"1200", 0, "1200"},
        {"0.475", 1, "0.5"},
        {"999.9996", 3, "1000.000"},
        {"123456789012345678e-1", 3, "12345678901234567.800"},
    };
    for (const auto& c : cases) {
        // A tie goes to the even last digit: at 0 places 2.5 gives 2 and 3.5 gives 4, while
        // 0.00151 at 3 places lies past the tie and rounds up. -0.0004 rounds to zero and loses
        // its minus sign. The last case writes 20 digits, so padding zeros are not held to the
        // 18-digit limit.
        EXPECT_EQ(d(c.text).to_fixed(c.places), c.fixed) << c.text << " " << c.places;
    }
    EXPECT_THROW(d("1").to_fixed(-1), std::invalid_argument);
}
