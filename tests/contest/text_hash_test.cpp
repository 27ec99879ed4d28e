#include "contest/scoring/text_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace kavlo::contest {
namespace {

// Texts joined from parts hash as the whole text does: the tables probe with either.
TEST(TextHash, JoinedPartsHashAsTheWholeText) {
    const std::string long_text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (std::size_t first = 0; first <= 17; ++first) {
        for (std::size_t second = 0; second <= 17; ++second) {
            const std::string a = long_text.substr(0, first), b = long_text.substr(10, second);
            EXPECT_EQ(joined_text_hash(a, '\x1f', b), text_hash(a + '\x1f' + b)) << first << ' ' << second;
        }
    }
    const std::string high = "\xE6\x9D\xB1\xE4\xBA\xAC";  // bytes above 0x7F
    EXPECT_EQ(joined_text_hash(high, '\x1f', high), text_hash(high + '\x1f' + high));
}

}  // namespace
}  // namespace kavlo::contest
