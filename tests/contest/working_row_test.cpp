// The working rows' own storage: the annotation list in one block, and rows made in parts or in place.

#include "contest/scoring/working_row.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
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

// Rows made in parts are default rows, and the vector they come in constructs rows it grows by as any
// vector does.
TEST(WorkingRowAnnotations, FreshRowsAreDefaultAndTheVectorGrowsAsUsual) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{70001}}) {
        contest::WorkingRows rows = contest::fresh_rows(count);
        ASSERT_EQ(rows.size(), count);
        rows.resize(count + 3);
        for (const contest::WorkingRow& row : rows) {
            ASSERT_EQ(row.entry, 0u);
            ASSERT_FALSE(row.call.has_value());
            ASSERT_FALSE(row.duplicate_key.has_value());
            ASSERT_FALSE(row.timing_scope);
            ASSERT_TRUE(row.skip_multis.empty());
            ASSERT_TRUE(row.annotations.empty());
        }
        contest::WorkingRows copied = rows;
        copied.resize(copied.size() + 2);
        EXPECT_FALSE(copied.back().call.has_value());
        EXPECT_TRUE(copied.back().annotations.empty());
    }
}

// Rows made in place by two threads, each row once, come out as the vector of them, each as it was
// filled; a making dropped half way frees what its made rows hold (the sanitizers' leak check) and
// touches no row it never made.
TEST(WorkingRowAnnotations, RowsMadeInPlaceAreHandedOverOrFreedWithTheMaking) {
    constexpr std::size_t COUNT = 5001;
    const auto fill = [](contest::RowsInMaking& making, std::size_t from, std::size_t step) {
        for (std::size_t i = from; i < making.size(); i += step) {
            contest::WorkingRow& row = making.make(i);
            row.entry = i;
            row.call = "JA1ABC/" + std::to_string(i) + " held beyond a short text";
            row.duplicate_key = std::string(40, 'K') + std::to_string(i);
            row.annotations["_region"] = std::to_string(i);
        }
    };
    {
        contest::RowsInMaking making(COUNT);
        std::thread other(fill, std::ref(making), 1, 2);
        fill(making, 0, 2);
        other.join();
        const contest::WorkingRows rows = std::move(making).made();
        ASSERT_EQ(rows.size(), COUNT);
        for (std::size_t i = 0; i < COUNT; ++i) {
            ASSERT_EQ(rows[i].entry, i);
            ASSERT_EQ(*rows[i].call, "JA1ABC/" + std::to_string(i) + " held beyond a short text");
            ASSERT_EQ(text_of(rows[i].annotations.find("_region")->second), std::to_string(i));
        }
    }
    {
        contest::RowsInMaking dropped(COUNT);
        fill(dropped, 7, 3);
    }
    contest::RowsInMaking none(0);
    EXPECT_TRUE(std::move(none).made().empty());
}

}  // namespace

}  // namespace working_row_test
