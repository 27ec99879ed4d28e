// The working rows' own storage: the annotation list.

#include "contest/scoring/working_row.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

namespace working_row_test {

namespace {

namespace contest = kavlo::contest;

std::string text_of(const contest::Value& value) {
    return std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                      : (std::get<bool>(value) ? "True" : "False");
}

// Growth past the first room, copies that stay apart from their source, moves that empty it, and a
// list made with room for one that still grows.
TEST(WorkingRowAnnotations, GrowCopyAndMoveKeepEveryItem) {
    contest::Annotations a;
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.begin(), a.end());
    for (int k = 0; k < 9; ++k)
        a["_name" + std::to_string(k)] = std::string(40, static_cast<char>('a' + k));  // past SSO
    a["_name3"] = true;  // an existing name is replaced, not added
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(text_of(a.find("_name3")->second), "True");
    EXPECT_EQ(text_of(a.find("_name8")->second), std::string(40, 'i'));

    contest::Annotations copy = a;
    copy["_name0"] = std::string("changed");
    copy["_extra"] = false;
    EXPECT_EQ(text_of(a.find("_name0")->second), std::string(40, 'a'));
    EXPECT_FALSE(a.contains("_extra"));
    EXPECT_EQ(copy.size(), 10u);

    contest::Annotations moved = std::move(copy);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from list is empty
    EXPECT_EQ(text_of(moved.find("_name0")->second), "changed");
    moved = a;
    EXPECT_EQ(moved.size(), 9u);
    EXPECT_FALSE(moved.contains("_extra"));

    contest::Annotations one;
    one.reserve_more(1);
    EXPECT_TRUE(one.empty());
    one.insert_or_assign("_region", std::string("13"));
    one.insert_or_assign("_area", std::string("1"));
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(text_of(one.find("_region")->second), "13");
    EXPECT_EQ(one.find("_none"), one.end());
}

}  // namespace

}  // namespace working_row_test
