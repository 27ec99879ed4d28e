#include "contest/scoring/code_set.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kavlo {
namespace {

using namespace std::string_literals;
using contest::CodeSet;

// Texts that differ only in a leading zero, a NUL byte, a trailing byte or their length around the
// packed form's seven bytes are told apart; empty and long texts are members as any other.
TEST(CodeSet, AnswersAsASetOfTexts) {
    const std::vector<std::string> held = {"01",      "1",        "0101",       "A\0"s, "LOCAL",
                                           "1234567", "12345678", "ABCDEFGHIJ", "",     "\xE3\x81\x82"};
    const std::vector<std::string> absent = {"001",    "10",       "A",         "\0A"s, "A\0\0"s,  "LOCA",
                                             "123456", "12345679", "ABCDEFGHI", "\0"s,  "\xE3\x81"};
    CodeSet set;
    for (const std::string& t : held) EXPECT_TRUE(set.insert(t)) << t;
    EXPECT_FALSE(set.insert("01"));
    EXPECT_FALSE(set.insert("ABCDEFGHIJ"));
    EXPECT_EQ(set.size(), held.size());
    for (const std::string& t : held) EXPECT_TRUE(set.contains(t)) << t;
    for (const std::string& t : absent) EXPECT_FALSE(set.contains(t)) << t;
    EXPECT_FALSE(CodeSet().contains("01"));
    EXPECT_FALSE(CodeSet().contains("ABCDEFGHIJ"));
}

// Grown one text at a time or reserved ahead, a dictionary of numbered codes answers as a hash set of
// the same texts for every number of the range.
TEST(CodeSet, LargeDictionariesMatchAReferenceSet) {
    for (const bool reserved : {false, true}) {
        CodeSet set;
        std::unordered_set<std::string> reference;
        if (reserved) set.reserve(10000);
        for (int k = 0; k < 10000; ++k) {
            const std::string code = std::to_string(10000 + k * 7);
            EXPECT_EQ(set.insert(code), reference.insert(code).second) << code;
        }
        EXPECT_EQ(set.size(), reference.size());
        for (int n = 0; n < 100000; ++n) {
            const std::string text = std::to_string(n);
            EXPECT_EQ(set.contains(text), reference.count(text) > 0) << text;
        }
    }
}

}  // namespace
}  // namespace kavlo
