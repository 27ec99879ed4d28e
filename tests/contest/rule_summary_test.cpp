// The contest rule summary: which rule is a contest's, the same-station, counterpart and scoring texts
// with their reviewed overrides, and the sections built on the overview rows.

#include "contest/wizard/rule_summary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using kavlo::contest::Document;
namespace contest = kavlo::contest;

// A bare rule with the given event block (not validated: the summary only reads).
Document summary_rule(Document event = Document::object()) {
    // No points, scoring, duplicate or multi1 block is set, so a test adds just the block it
    // checks and the others read as unregistered. The empty url is deliberate too: it must show as
    // 登録なし.
    Document rule = {{"id", "test-contest"}, {"name", "テストコンテスト"}, {"year", 2026}, {"url", ""}};
    rule["event"] = std::move(event);
    return rule;
}

// Title and label must both match exactly, and null means no such row, which is how a test asserts
// that a row is absent. The pointer refers into the summary passed in, so it must not be used once
// that summary is reassigned or destroyed.
const contest::SummaryRow* summary_row_of(const contest::Summary& summary, std::string_view title,
                                          std::string_view label) {
    for (const auto& section : summary)
        if (section.title == title)
            for (const auto& row : section.rows)
                if (row.label == label) return &row;
    return nullptr;
}

TEST(RuleSummary, OnlyTheQsoPartyRuleIsNoContest) {
    EXPECT_FALSE(contest::is_contest_rule(Document{{"id", "qso_party"}}));
    // The id is compared whole, so a longer id that merely starts with qso_party is still a
    // contest.
    EXPECT_TRUE(contest::is_contest_rule(Document{{"id", "qso_party_x"}}));
    // A missing id counts as a contest, even when the rule is completely empty.
    EXPECT_TRUE(contest::is_contest_rule(Document{{"name", "x"}}));
    EXPECT_TRUE(contest::is_contest_rule(Document::object()));
}

TEST(RuleSummary, SameStationRepeat) {
    struct Case {
        Document duplicate;  // null: no duplicate block
        Document fields;     // null: no duplicate_fields
        const char* view;    // reviewed repeat, or nullptr
        const char* expected;
    };
    // A default Document is JSON null, which here means "leave the key out"; an empty array is a
    // different case and is really stored.
    const Document none;
    // The cases pin the precedence. Reviewed text wins, trimmed, even over a disabled duplicate
    // check, while a blank one is ignored. Next comes enabled=false, then missing or empty fields.
    // Call plus band has its own sentence in either order; other keys are listed in their given
    // order, and a name without a translation, such as zone, appears as it is.
    for (const Case& c : {
             Case{none, Document{"band", "call"}, nullptr,
                  "同一相手局・同一バンドは重複扱い。バンドが変われば別交信として判定します。"},
             Case{none, Document{"call", "band", "mode_family"}, nullptr,
                  "Kavlo重複判定キー：相手局＋バンド＋モード種別。同じキーの交信は重複扱いです。"},
             Case{none, Document{"own", "his_grid", "zone"}, nullptr,
                  "Kavlo重複判定キー：自局＋相手GL＋zone。同じキーの交信は重複扱いです。"},
             Case{Document{{"enabled", false}}, Document{"call", "band"}, nullptr,
                  "Kavlo規約データでは重複判定を行いません。公式規約を確認してください。"},
             Case{Document{{"enabled", true}}, Document::array(), nullptr, "登録なし（公式規約を確認）"},
             Case{none, none, nullptr, "登録なし（公式規約を確認）"},
             Case{Document{{"enabled", false}}, Document{"call"}, "  1日1回まで  ", "1日1回まで"},
             Case{none, Document{"call", "band"}, "   ",
                  "同一相手局・同一バンドは重複扱い。バンドが変われば別交信として判定します。"},
         }) {
        Document event = Document::object();
        if (!c.fields.is_null()) event["duplicate_fields"] = c.fields;
        if (c.view) event["rule_view"] = {{"repeat", c.view}};
        Document rule = summary_rule(event);
        // The duplicate block sits on the rule itself, while duplicate_fields and rule_view belong
        // to the event.
        if (!c.duplicate.is_null()) rule["duplicate"] = c.duplicate;
        EXPECT_EQ(contest::contest_repeat(rule), c.expected) << c.fields.dump();
    }
}

TEST(RuleSummary, CounterpartsFromSentencesAndCategories) {
    // Three differently worded sentences must all lead to this one table, because each says that
    // stations outside the prefecture score only with those inside.
    const char* both_ways =
        "県内局 → 県内局：○\n県内局 → 県外局：○\n県外局 → 県内局：○\n県外局 → 県外局：×\n"
        "（県外局の得点相手は県内局のみ）";
    struct Case {
        Document flags;
        const char* instructions;
        Document categories;
        const char* expected;
    };
    const Document no_list = Document::array();
    // In the fourth case the text splits at line breaks and 。 into sentences. 交信相手は国内局 occurs
    // three times across flags and instructions but is kept once, the deadline sentence names no
    // counterpart and is skipped, and 都外局は2点 would be the fourth pick, so it is dropped.
    // Categories matter in the last two cases, where no sentence was picked: one regional name
    // among them is enough for the regional text.
    for (const Case& c : {
             Case{no_list, "県外局の得点相手は、富山県内局のみです。", no_list, both_ways},
             Case{no_list, "県外局の相手は県内のみ", no_list, both_ways},
             Case{no_list, "県外局どうしは無効。相手は県内のみ有効。", no_list, both_ways},
             // Repeated sentences count once, and at most three are picked.
             Case{Document{"交信相手は国内局", "交信相手は国内局"},
                  "交信相手は国内局\n海外局は得点なし。ログは締切厳守。管外局は1点。都外局は2点。", no_list,
                  "交信相手は国内局 ／ 海外局は得点なし ／ 管外局は1点"},
             Case{no_list, "ログは締切厳守。", Document{{{"name", "県内シングル"}}, {{"name", "一般"}}},
                  "地域別部門の登録あり。交信できる相手の組合せは公式規約を確認してください。"},
             Case{no_list, "ログは締切厳守。", Document{{{"name", "シングル"}}},
                  "登録なし（公式規約を確認）"},
         }) {
        Document event = {{"required_flags", c.flags},
                          {"submission", {{"instructions", c.instructions}}},
                          {"categories", c.categories}};
        EXPECT_EQ(contest::contest_counterparts(summary_rule(event)), c.expected) << c.instructions;
    }
    // These instructions alone would give the four-way table, as in the second case above; the
    // reviewed text replaces it completely.
    Document reviewed = {{"submission", {{"instructions", "県外局の相手は県内のみ"}}},
                         {"rule_view", {{"counterparts", "全局と交信可"}}}};
    EXPECT_EQ(contest::contest_counterparts(summary_rule(reviewed)), "全局と交信可");
}

TEST(RuleSummary, ScoringTexts) {
    Document rule = summary_rule();
    rule["points"] = {{"phone", 1}, {"cw", 2}, {"digital", 0.5}};
    // A set is named by its id, else by its source, else by the word multi, and per_band adds
    // （バンド別）. The three sets take one step each: pref, prefix, multi.
    rule["scoring"] = {{"multipliers",
                        {{{"id", "pref"}, {"source", "exchange"}, {"per_band", true}},
                         {{"source", "prefix"}, {"per_band", false}},
                         Document::object()}}};
    auto texts = contest::contest_scoring(rule);
    EXPECT_EQ(texts.points, "phone:1点 / cw:2点 / digital:0.5点");
    EXPECT_EQ(texts.multipliers, "pref（バンド別） / prefix / multi");

    Document bare = summary_rule();
    texts = contest::contest_scoring(bare);
    EXPECT_EQ(texts.points, "得点登録なし");
    EXPECT_EQ(texts.multipliers, "第一マルチ");  // no multi1 counts as on
    bare["multi1"] = {{"kind", "off"}};
    EXPECT_EQ(contest::contest_scoring(bare).multipliers, "マルチなし／登録なし");
    // Reviewed texts win over both derived ones, although multi1 is still off and no points are
    // registered.
    bare["event"]["rule_view"] = {{"points_display", "1点"}, {"multipliers_display", "市郡"}};
    texts = contest::contest_scoring(bare);
    EXPECT_EQ(texts.points, "1点");
    EXPECT_EQ(texts.multipliers, "市郡");
}

TEST(RuleSummary, SectionsOnTheOverview) {
    Document event = {
        {"submission",
         {{"instructions", "送信出力は10W以下。"},
          {"formats", {"jarl", "cabrillo"}},
          {"required_fields", Document::array()}}},
        {"categories",
         {{{"name", "シングル"}, {"timing", {{"band_change", {{"kind", "stay"}, {"min_minutes", 10}}}}}}}},
    };
    Document rule = summary_rule(event);
    rule["url"] = "https://example.org/rule";
    contest::Summary summary = contest::contest_sections(rule);
    // This must stop the test on failure, since the code below indexes the sections by position.
    ASSERT_EQ(summary.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> heads = {{"基本情報", "#2f6fa7"},
                                                                    {"交信ルール", "#2f7d4a"},
                                                                    {"得点・マルチ", "#b56a16"},
                                                                    {"提出", "#7451a3"},
                                                                    {"その他", "#66727a"}};
    for (std::size_t i = 0; i < heads.size(); ++i) {
        EXPECT_EQ(summary[i].title, heads[i].first);
        EXPECT_EQ(summary[i].colour, heads[i].second);
    }
    // Comparing the whole label list fixes the row order and also catches an extra row.
    std::vector<std::string> basic;
    for (const auto& row : summary[0].rows) basic.push_back(row.label);
    EXPECT_EQ(basic, (std::vector<std::string>{"主催", "開催日時", "対象バンド", "対象モード", "参加できる局",
                                               "送信出力"}));  // no reviewed movement: no row
    const auto* power = summary_row_of(summary, "基本情報", "送信出力");
    // The instructions mention 10W以下, yet the row says 制限なし: free text does not set the power
    // limit.
    EXPECT_EQ(power->value, "制限なし");
    EXPECT_TRUE(power->important);
    const auto* special = summary_row_of(summary, "交信ルール", "特殊なルール");
    // The text is derived from the category's band_change block: kind stay, min_minutes 10 and the
    // name of the category it applies to.
    EXPECT_EQ(special->value, "あり：バンド変更後 10分間の滞在（対象: シングル）");
    EXPECT_EQ(summary_row_of(summary, "提出", "提出形式")->value, "jarl / cabrillo");
    EXPECT_EQ(summary_row_of(summary, "提出", "提出時の追加必須項目")->value, "追加必須欄の登録なし");
    EXPECT_EQ(summary_row_of(summary, "提出", "公式規約URL")->value, "https://example.org/rule");
    // Instructions alone do not create this row; it appears below once submission_notes is
    // reviewed.
    EXPECT_EQ(summary_row_of(summary, "提出", "提出時の注意"), nullptr);
    EXPECT_EQ(summary_row_of(summary, "その他", "参照年")->value, "2026");
    EXPECT_EQ(summary_row_of(summary, "その他", "ルールID")->value, "test-contest");
    // Importance is checked for whole sections: each contact rule row is marked, and no scoring
    // row is.
    for (const auto& row : summary[1].rows) EXPECT_TRUE(row.important) << row.label;
    for (const auto& row : summary[2].rows) EXPECT_FALSE(row.important) << row.label;

    rule["event"]["rule_view"] = {
        {"restrictions", "同時送信禁止"},   {"movement", "移動可"},      {"power", "100W"},
        {"participants", "JA局"},           {"exchange", "RST＋県番号"}, {"submission_deadline", "7月31日"},
        {"submission_notes", "紙ログ不可"}, {"frequency", "7.0-7.1"}};
    // A summary does not follow later changes to its rule, so it is built again; the row pointers
    // taken above must not be used after this.
    summary = contest::contest_sections(rule);
    // Reviewed restrictions do not replace the derived time limit as other reviewed texts replace
    // theirs: they come first, and the limit follows on a new line.
    EXPECT_EQ(summary_row_of(summary, "交信ルール", "特殊なルール")->value,
              "同時送信禁止\nあり：バンド変更後 10分間の滞在（対象: シングル）");
    EXPECT_EQ(summary_row_of(summary, "基本情報", "移動運用")->value, "移動可");
    EXPECT_EQ(summary_row_of(summary, "基本情報", "送信出力")->value, "100W");
    EXPECT_EQ(summary_row_of(summary, "基本情報", "参加できる局")->value, "JA局");
    EXPECT_EQ(summary_row_of(summary, "交信ルール", "ナンバー交換")->value, "RST＋県番号");
    EXPECT_EQ(summary_row_of(summary, "提出", "提出締切")->value, "7月31日");
    EXPECT_EQ(summary_row_of(summary, "提出", "提出時の注意")->value, "紙ログ不可");

    // Without reviewed restrictions or a time limit: the not-registered text; without a URL: 登録なし.
    const contest::Summary bare = contest::contest_sections(summary_rule());
    EXPECT_EQ(summary_row_of(bare, "交信ルール", "特殊なルール")->value,
              "規約表示データに未登録（公式規約を確認）");
    EXPECT_EQ(summary_row_of(bare, "交信ルール", "呼び出し方法")->value,
              "規約表示データに未登録（公式規約を確認）");
    EXPECT_EQ(summary_row_of(bare, "提出", "公式規約URL")->value, "登録なし");
    // Here the event has no submission block at all, and the row is still present with its
    // fallback text.
    EXPECT_EQ(summary_row_of(bare, "提出", "提出形式")->value, "提出形式の登録なし");
}

}  // namespace
