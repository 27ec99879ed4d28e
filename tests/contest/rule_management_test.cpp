// The rule manager's rules without its window: the trimmed, case-folded filter over name, reading,
// identifier and organizer; the previous year's rules compared by identifier only; the copy's
// identifier cut to 70 characters and its name; the title and status texts with the reload failures.

#include "contest/rules/rule_management.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace contest = kavlo::contest;
namespace management = kavlo::contest::management;
using contest::Document;

Document managed_rule(const std::string& id, const std::string& name) {
    Document rule = contest::default_rule();
    rule["id"] = id;
    rule["name"] = name;
    return rule;
}

TEST(RuleManagementTest, FilterFoldsCaseAndSearchesNameReadingIdAndOrganizer) {
    Document rule = managed_rule("all-ja", "ＡＬＬ ＪＡ Contest");
    rule["sort_name"] = "おーるじぇいえー";
    rule["organizer"] = "JARL";
    struct Case {
        std::string filter;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"   ", true},
        {"  contest ", true},
        {"CONTEST", true},
        {"おーる", true},
        {"ALL-JA", true},
        {"jarl", true},
        {"kcj", false},
        {"ja jarl", true},
        {"all-ja  jarl", false},  // the fields are joined by single spaces
        {"contest おーる", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(management::matches(rule, management::needle(c.filter)), c.shown) << c.filter;
    }
    // A rule without a reading or organizer is searched in what it has.
    EXPECT_TRUE(management::matches(managed_rule("x", "Kanto"), management::needle("kan")));
    EXPECT_FALSE(management::matches(managed_rule("x", "Kanto"), management::needle("未登録")));
}

TEST(RuleManagementTest, GapListComparesIdentifiersOnlyInThePreviousYearsOrder) {
    const Document a = managed_rule("a", "A");
    const Document renamed = managed_rule("b-2025", "B");  // the contest is there, under another id
    const Document c = managed_rule("c", "C");
    const Document a_now = managed_rule("a", "名前が変わったA");
    const Document b_now = managed_rule("b", "B");
    EXPECT_EQ(management::missing_ids({&c, &renamed, &a}, {&a_now, &b_now}),
              (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(management::missing_ids({}, {&a_now}).empty());
    EXPECT_EQ(management::missing_ids({&a}, {}), (std::vector<std::size_t>{0}));
}

TEST(RuleManagementTest, CopyKeepsSeventyCharactersOfTheIdentifier) {
    const std::string long_id(80, 'x');
    const Document copy = management::copy_of(managed_rule(long_id, "長い識別子"));
    EXPECT_EQ(copy["id"], std::string(70, 'x') + "-copy");
    EXPECT_EQ(copy["id"].get<std::string>().size(), 75U);
    EXPECT_EQ(copy["name"], "長い識別子（複製）");
    EXPECT_NO_THROW(contest::validate(copy));
    EXPECT_EQ(management::copy_of(managed_rule("short", "S"))["id"], "short-copy");
}

TEST(RuleManagementTest, DatesLeftInAnEarlierYearAreListedUntilChanged) {
    // A rule carried over from 2026 to 2027: one window moved, one not; a category's scoring window
    // still in 2026; a window that starts in the reference year and ends in the next one is in order.
    Document rule = {
        {"year", 2027},
        {"event",
         {{"windows",
           {{{"start", "2026-06-20 00:00"}, {"end", "2026-06-21 00:00"}},
            {{"start", "2027-12-31 22:00"}, {"end", "2028-01-01 02:00"}},
            {{"start", "2025-12-31 22:00"}, {"end", "2026-01-01 02:00"}}}},
          {"categories",
           {{{"id", "SO"}},
            {{"id", "MO"},
             {"scoring_windows", {{{"start", "2026-06-20 03:00"}, {"end", "2026-06-20 06:00"}}}}}}}}}};
    EXPECT_EQ(management::old_year_dates(rule),
              (std::vector<std::string>{"開催区間1: 2026-06-20 00:00 / 2026-06-21 00:00",
                                        "開催区間3: 2025-12-31 22:00 / 2026-01-01 02:00",
                                        "部門 MO の採点時間枠1: 2026-06-20 03:00 / 2026-06-20 06:00"}));
    EXPECT_EQ(management::old_year_warning(rule),
              "参照年は2027年ですが、次の日時は2025・2026年のままです。2027年の日程に直してください:\n"
              "開催区間1: 2026-06-20 00:00 / 2026-06-21 00:00\n"
              "開催区間3: 2025-12-31 22:00 / 2026-01-01 02:00\n"
              "部門 MO の採点時間枠1: 2026-06-20 03:00 / 2026-06-20 06:00");
    // Once the dates are the reference year's, nothing is left to say; nor for a rule without windows.
    rule["year"] = 2025;
    EXPECT_TRUE(management::old_year_dates(rule).empty());
    EXPECT_EQ(management::old_year_warning(rule), "");
    EXPECT_EQ(management::old_year_warning(managed_rule("x", "X")), "");
}

TEST(RuleManagementTest, TitlesAndStatus) {
    EXPECT_EQ(management::list_title(2026, 0, 12), "2026年のルール — 0件表示 / 12件");
    EXPECT_EQ(management::gap_title(2026, 3), "2025年にはあるが、2026年にはないルール — 3件");
    EXPECT_EQ(management::status_text(nullptr, 0, 0, 0, {}), "有効なルールがありません。");
    const std::int64_t year = 2026;
    EXPECT_EQ(management::status_text(&year, 5, 4, 1, {}),
              "2026年: 5件。2025年: 4件。前年にあり2026年に同じ識別子がないもの: 1件。 "
              "左側の文字フィルターは読み込み済みデータだけを検索します。");
    EXPECT_EQ(
        management::status_text(nullptr, 0, 0, 0, {"bad_2026.txt: JSON形式が不正です: x", "ルール一覧: y"}),
        "有効なルールがありません。\n読込エラー:\nbad_2026.txt: JSON形式が不正です: x\nルール一覧: y");
}

}  // namespace
