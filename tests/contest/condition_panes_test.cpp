// The qualification and participation tabs' notes and running summary for a category.

#include "contest/wizard/condition_panes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "contest/conditions/participation.h"

namespace kavlo::contest::condition_panes {
namespace {

// The expected order is fixed by the code and not by the input: the minimum age comes before the
// maximum although the rule gives them the other way round, and the YL condition comes first.
TEST(ConditionPanes, QualificationNoteListsEachConditionInOrder) {
    const Document full = Document::parse(R"({"qualification": {
        "max_age": 19, "min_age": 7, "license_since": "2024-04-01", "license_until": "2025-03-31",
        "license_label": "局免許年月日（再開局を含む）", "operators_max_age": 25,
        "yl_or_younger_than": 20, "reference_date": "2025-04-01"}})");
    EXPECT_EQ(qualification_note(&full),
              "YL、又は2025-04-01時点で20歳未満。資格は意見欄へ記載します。\n"
              "実運用者が7歳以上。\n"
              "実運用者が19歳以下。\n"
              "局免許年月日（再開局を含む）: 2024-04-01～2025-03-31（両端を含む）。\n"
              "全運用者が25歳以下。1行に1名ずつ入力してください。");
    // The same label appears inside the note above, so the input field and the note name the
    // licence date alike.
    EXPECT_EQ(license_label(&full), "局免許年月日（再開局を含む）");

    // A category without a qualification object gives the same note as no category at all, so
    // callers need not tell the two apart.
    const Document plain = Document::parse(R"({"id": "A", "power_by_band": {"50": 20}})");
    EXPECT_EQ(qualification_note(&plain), "この部門には年齢・開局日の追加条件はありません。");
    EXPECT_EQ(qualification_note(nullptr), "この部門には年齢・開局日の追加条件はありません。");
    // With no label in the rule, a default one is used.
    EXPECT_EQ(license_label(&plain), "初回局免許年月日");
}

// The age and percentage in the text come from the rule. manual_claim selects a different wording:
// counts are declared by the entrant and are not forced to match the log.
TEST(ConditionPanes, ParticipationNoteByRule) {
    const Document counted =
        Document::parse(R"({"participation": {"max_age": 20, "family_pair": false, "min_percent": 50}})");
    EXPECT_EQ(participation_note(&counted),
              "20歳以下の担当交信が全体の50％以上必要です。人数比ではありません。\n"
              "開催中の全交信（重複・無得点を含む）の担当数を記録から入力します。続柄はPMMKだけ子／父／母／祖"
              "父／祖母を指定。");
    const Document manual = Document::parse(
        R"({"participation": {"max_age": 15, "family_pair": false, "min_percent": 30, "manual_claim": true}})");
    EXPECT_EQ(
        participation_note(&manual),
        "15歳以下が30％以上という規約です。担当数は申告値を入力してください。集計方法と参加資格は本人判断で、"
        "原ログ件数との一致を強制しません。");
    EXPECT_EQ(participation_note(nullptr), "この部門に担当交信割合の条件はありません。");
}

TEST(ConditionPanes, ParticipationSummary) {
    const Document counted =
        Document::parse(R"({"participation": {"max_age": 20, "family_pair": true, "min_percent": 50}})");
    const Document manual = Document::parse(
        R"({"participation": {"max_age": 20, "family_pair": false, "min_percent": 50, "manual_claim": true}})");
    struct Case {
        // A pointer, so that the case without a category can be null.
        const Document* category;
        const char* lines;
        const char* expected;
    };
    // Fields are callsign, age, count and an optional relation. In the first case age 20 is within
    // the limit of 20, so 80 of 80 + 20 contacts give 80.0%. In the third, 1 of 1 + 2 gives 33.3%.
    // A total of zero shows no percentage, which avoids dividing by zero; an empty line is
    // skipped; and without a category the result is empty whatever was typed.
    const Case cases[] = {
        {&counted, "JF9XQA / 20 / 80 / 子\nJF9XQB / 50 / 20 / 父",
         "担当数合計: 100件／若年者担当: 80件（80.0％）\nログ件数との一致は採点時に確認します。"},
        {&counted, "JF9XQA / 20 / 0\n\nJF9XQB / 50 / 0",
         "担当数合計: 0件／若年者担当: 0件\nログ件数との一致は採点時に確認します。"},
        {&manual, "A / 12 / 1\nB / 40 / 2",
         "担当数合計: 3件／若年者担当: 1件（33.3％）\n参考計算。申告値で提出し、参加資格は本人判断です。"},
        {&counted, "", "担当数合計: 0件／若年者担当: 0件\nログ件数との一致は採点時に確認します。"},
        {nullptr, "JF9XQA / 20 / 80", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(participation_summary(c.category, c.lines), c.expected) << c.lines;
    // A line of two fields: the parser's own message.
    std::string message;
    // The expected text is taken from the parser itself, so rewording its message does not break
    // this test.
    try {
        participation::parse("JF9XQA / 20");
    } catch (const std::invalid_argument& failure) {
        message = failure.what();
    }
    // If parse had accepted the line, the message would still be empty and the comparison below
    // would have nothing real to check.
    ASSERT_FALSE(message.empty());
    // The summary returns the parser's message as its text and does not let the exception out, so
    // incomplete input can be shown while it is being typed.
    EXPECT_EQ(participation_summary(&counted, "JF9XQA / 20"), message);
}

}  // namespace
}  // namespace kavlo::contest::condition_panes
