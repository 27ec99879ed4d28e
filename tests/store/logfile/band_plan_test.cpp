/*
 * Checks that numbers read from text compare by their exact decimal value, and that other text is
 * told apart as no number or as not finite.
 */
#include "store/logfile/band_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace kavlo::store::logfile::band_plan {
namespace {

TEST(ExactNumber, ComparesExactly) {
    const auto cmp = [](const std::string& a, const std::string& b) {
        return compare(ExactNumber::read(a), ExactNumber::read(b));
    };
    EXPECT_EQ(cmp("7", "7.000"), 0);
    // As doubles both sides would be 7, so a result of 1 shows that no digit is lost.
    EXPECT_EQ(cmp("7.0000000000000000000000001", "7"), 1);
    EXPECT_EQ(cmp("0.7e1", "7"), 0);
    EXPECT_EQ(cmp("-0", "0.0"), 0);
    EXPECT_EQ(cmp("-1", "0"), -1);
    EXPECT_EQ(cmp("-2", "-1"), -1);
    EXPECT_EQ(cmp(".5", "0.05E1"), 0);
    // The exponent does not fit in 64 bits, yet the value must stay above zero.
    EXPECT_EQ(cmp("1e-999999999999999999999999", "0"), 1);
    EXPECT_EQ(cmp("100", "99.99999999999999999999999"), 1);
    using Kind = ExactNumber::Kind;
    for (const char* bad : {"", ".", "e5", "7e", "7.0.1", "1_000", " 7", "0x10", "7-"}) {
        EXPECT_EQ(ExactNumber::read(bad).kind(), Kind::not_number) << bad;
    }
    for (const char* infinite : {"inf", "-Infinity", "nan", "sNaN12"}) {
        EXPECT_EQ(ExactNumber::read(infinite).kind(), Kind::not_finite) << infinite;
    }
}

}  // namespace
}  // namespace kavlo::store::logfile::band_plan
