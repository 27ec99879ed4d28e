// The contest overview rows of a rule (labels, deadline search, power summary, portable-operation
// wording, timing groups) and the category facets with compatibility, over small documents.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contest/wizard/category_filters.h"
#include "contest/wizard/contest_overview.h"

namespace {

namespace contest = kavlo::contest;
using contest::Document;

// Builds small JSON rule documents in memory and compares the overview rows and category facets
// derived from them with exact Japanese texts. A test wraps an event in a minimal rule for 2026,
// passes its address to the overview function and picks rows by position or by label. The facet
// tests skip the rule and hand category objects straight to the classifier. Most checks are tables
// of cases that stream the input on failure, since the cases carry no names. The tests share no
// state, so they can run in any order.
Document overview_rule(const Document& event, const std::string& organizer = "") {
    Document rule = {{"id", "test"}, {"name", "試験"}, {"year", 2026}};
    if (!organizer.empty()) rule["organizer"] = organizer;
    // A null event leaves the key out altogether, while an empty object is stored; the first test
    // uses both forms.
    if (!event.is_null()) rule["event"] = event;
    return rule;
}

// Returns a copy, so callers may pass a temporary row list. The first row with the label wins.
std::string overview_row_text(const std::vector<contest::OverviewRow>& rows, std::string_view label) {
    for (const auto& row : rows)
        if (row.label == label) return row.text;
    // Records the failure without ending the test; the empty string returned next then fails the
    // caller's comparison too.
    ADD_FAILURE() << "no row " << label;
    return {};
}

// The reference points into the given list. Callers that pass a temporary must copy the row or its
// text within the same expression, as the tests below do. An index past the end throws instead of
// reading stray memory.
const contest::OverviewRow& overview_row_at(const std::vector<contest::OverviewRow>& rows,
                                            std::size_t index) {
    return rows.at(index);
}

TEST(ContestOverview, NoRuleIsEmptyAndARuleWithoutEventHasTwelveFixedRows) {
    EXPECT_TRUE(contest::overview_rows(nullptr).empty());
    const Document rule = overview_rule(nullptr, "JARL 試験支部");
    const auto rows = contest::overview_rows(&rule);
    // Has to stop the test on a mismatch, because the loop below indexes both expected lists by
    // the row count.
    ASSERT_EQ(rows.size(), 12u);
    // The order matters beyond this test: later tests address rows by number, such as 2 for the
    // deadline, 7 for the power and 9 for the time limits.
    const std::vector<std::string> labels = {"主催",         "開催日時",
                                             "提出締切",     "対象バンド",
                                             "対象モード",   "マルチバンド／オールバンド部門",
                                             "参加できる局", "送信出力",
                                             "移動運用",     "10分間ルール・時間制限",
                                             "ナンバー交換", "特記事項"};
    const std::vector<std::string> texts = {
        "JARL 試験支部", "登録なし", "登録なし（提出案内・公式規約を確認）",
        "登録なし",      "登録なし", "なし（登録部門上）",
        "登録なし",      "登録なし", "登録なし",
        "登録なし",      "登録なし", "特記事項の登録なし"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].label, labels[i]);
        EXPECT_EQ(rows[i].text, texts[i]) << labels[i];
        EXPECT_FALSE(rows[i].important) << labels[i];
    }
    // Here the event exists but is empty and the organizer key is absent, which gives the
    // organizer row its own fallback text.
    const Document anonymous = overview_rule(Document::object());
    EXPECT_EQ(contest::overview_rows(&anonymous)[0].text, "主催の登録なし");
}

TEST(ContestOverview, DeadlineFromInstructions) {
    // A date without a year takes the rule's year, so 9月30日 becomes 2026-09-30. Impossible dates
    // such as 9月31日 or month 13 are passed over, and the search goes on to a later valid one, as
    // the last case shows. An hour of 25 discards the whole date, not just the time. Full-width
    // and Arabic digits count inside a number, but the cases that begin the year or the month with
    // one find nothing.
    const struct {
        const char* instructions;
        const char* expected;
    } cases[] = {
        {"提出締切 2026/9/30 必着", "2026-09-30"},
        {"締切 2026-09-30 23:59", "2026-09-30 23:59"},
        {"書類は9月30日必着", "2026-09-30"},
        {"締切 9月31日", ""},
        {"締切 2026/13/01", ""},
        {"締切 2０２６/09/30", "2026-09-30"},
        {"締切 ２０２６/09/30", ""},
        {"締切 2٠٢٦/9/3٠", "2026-09-30"},
        {"締切 2026/٠9/30", ""},
        {"締切 2026/9/30 25:00", ""},
        {"2026/10/1　まで 電子メールで", "2026-10-01"},
        {"締切 10月5日 12:30", "2026-10-05 12:30"},
        {"締切 9月31日。10月2日消印有効", "2026-10-02"},
    };
    for (const auto& c : cases) {
        const Document rule = overview_rule({{"submission", {{"instructions", c.instructions}}}});
        const std::string shown = overview_row_at(contest::overview_rows(&rule), 2).text;
        // An empty expectation stands for the row's fallback text, not for an empty row.
        EXPECT_EQ(shown, *c.expected ? c.expected : "登録なし（提出案内・公式規約を確認）") << c.instructions;
    }
}

// Without a power argument the category still has the max_power key, holding null.
Document facet_category(const std::string& id, const std::string& name, const Document& bands,
                        const Document& modes, const Document& max_power = nullptr) {
    return {{"id", id},       {"name", name},           {"bands", bands},
            {"modes", modes}, {"max_power", max_power}, {"required_flags", Document::array()}};
}

TEST(ContestOverview, StructuredRows) {
    Document event = {
        {"timezone", "UTC"},
        {"windows",
         {{{"start", "2026-06-01 09:00"}, {"end", "2026-06-01 21:00"}, {"bands", {"7", "14"}}},
          {{"start", "翌日"}, {"end", "2026-06-02 03:00"}, {"bands", {"14", " 21 ", ""}}}}},
        {"band_modes", {{"7", {"CW"}}, {"14", {"SSB", "CW"}}}},
        {"categories",
         {facet_category("A", "県外局部門 DX", {"7", "14"}, {"CW"}),
          facet_category("B", "", {"7", "14"}, {"CW"}), facet_category("C", "県内", {"7"}, {"CW"}),
          facet_category("D", "社団", {"7", "14"}, {"CW"})}},
        {"entrant",
         {{"station_types", {"individual", "club", "guest"}},
          {"checklog_only_types", {"club"}},
          {"guest_policy", "mo_only"}}},
        {"exchange", {{"kind", "tagged_region"}}},
    };
    // Category B lists two bands but may enter only one, so it must not count as multi-band. With
    // C on a single band, only A and D remain for the count of two.
    event["categories"][1]["max_bands"] = 1;
    const Document rule = overview_rule(event);
    const auto rows = contest::overview_rows(&rule);
    // The time zone follows the readable dates only; 翌日 is shown as written, without UTC.
    EXPECT_EQ(rows[1].text, "2026-06-01 09:00 UTC ～ 2026-06-01 21:00 UTC ／ 翌日 ～ 2026-06-02 03:00 UTC");
    // The windows' bands are merged: 14 appears once, " 21 " is trimmed and the blank entry
    // dropped.
    EXPECT_EQ(rows[3].text, "7 / 14 / 21");
    EXPECT_EQ(rows[4].text, "CW / SSB");
    EXPECT_EQ(rows[5].text, "あり（2部門）：県外局部門 DX / 社団");
    // The regions come from words in the category names, 県外 and DX in A and 県内 in C, yet are
    // listed in a fixed order and not in category order. The unknown station type guest is shown
    // raw.
    EXPECT_EQ(rows[6].text,
              "地域区分：県内局 / 県外局 / 海外/DX局 ／ 局種：個人局 / 社団局（チェックログのみ） / guest / "
              "ゲストOPはマルチOPのみ");
    EXPECT_EQ(rows[10].text, "RS(T) + 地域コード + 規約指定タグ");

    // Modes from the categories when band_modes is absent, "*" collapsing them; five multi-band
    // categories show four names and " ほか"; lower-case dx is no region token.
    Document many = {{"categories", Document::array()}};
    for (int i = 1; i <= 5; ++i)
        many["categories"].push_back(facet_category("M" + std::to_string(i), "mdx" + std::to_string(i),
                                                    {"7", "14"}, i == 3 ? Document{"*"} : Document{"CW"}));
    const Document many_rule = overview_rule(many);
    const auto many_rows = contest::overview_rows(&many_rule);
    EXPECT_EQ(many_rows[4].text, "全モード（規約データ上）");
    EXPECT_EQ(many_rows[5].text, "あり（5部門）：mdx1 / mdx2 / mdx3 / mdx4 ほか");
    EXPECT_EQ(many_rows[6].text, "登録なし");
}

TEST(ContestOverview, PowerRow) {
    // The row merges both sources: 10 and 100 from the categories and 50 from the instructions,
    // sorted by value. Category C has a null limit and adds nothing.
    Document event = {
        {"categories",
         {facet_category("A", "A", {"7"}, {"CW"}, 10), facet_category("B", "B", {"7"}, {"CW"}, 100),
          facet_category("C", "C", {"7"}, {"CW"})}},
        {"submission", {{"instructions", "出力は50W以下。"}}}};
    Document rule = overview_rule(event);
    auto row = overview_row_at(contest::overview_rows(&rule), 7);
    EXPECT_EQ(row.label, "送信出力");
    EXPECT_EQ(row.text, "明示された上限・出力値: 10 W / 50 W / 100 W（部門・バンド等により異なる）");
    EXPECT_TRUE(row.important);

    // Free wording from the rule view or an unlimited power is shown without the important mark;
    // numeric limits set it. A line break between 出力 and 制限なし prevents the match. In the
    // mixed-width case １２W and 0.5 w are read, but ２．５ with a full-width ｗ is not. A single value,
    // 5.5, drops the note that limits differ by category.
    const struct {
        Document event;
        const char* text;
        bool important;
    } cases[] = {
        {{{"rule_view", {{"power", " 制限なし "}}}}, "制限なし", false},
        {{{"rule_view", {{"power", "1kW以下"}}}}, "1kW以下", false},
        {{{"submission", {{"instructions", "送信出力は制限なし"}}}}, "制限なし", false},
        {{{"submission", {{"instructions", "出力\n制限なし"}}}}, "登録なし", false},
        {{{"submission", {{"instructions", "１２Wと0.5 w と ２．５ｗ"}}}},
         "明示された上限・出力値: 0.5 W / 12 W（部門・バンド等により異なる）",
         true},
        {{{"categories", {facet_category("Q", "Q", {"7"}, {"CW"}, 5.5)}}},
         "明示された上限・出力値: 5.5 W",
         true},
    };
    for (const auto& c : cases) {
        rule = overview_rule(c.event);
        row = overview_row_at(contest::overview_rows(&rule), 7);
        EXPECT_EQ(row.text, c.text) << c.event.dump();
        EXPECT_EQ(row.important, c.important) << c.event.dump();
    }
}

TEST(ContestOverview, PortableSentencesAndTiming) {
    Document a = facet_category("A", "電信部門", {"7"}, {"CW"});
    a["required_flags"] = {"移動SOの許可範囲を守った"};
    a["timing"] = {{"operating", {{"max_minutes", 360}, {"min_off_minutes", 60}}}};
    Document b = facet_category("B", "", {"7"}, {"CW"});
    // The same operating limits as A, so the two categories share one entry in the timing row. B
    // has no name and is listed by its id, and appears again for its band-change rule.
    b["timing"] = {
        {"operating", {{"max_minutes", 360}, {"min_off_minutes", 60}}},
        {"band_change",
         {{"kind", "stay"}, {"min_minutes", 10}, {"tx_ids", Document::array()}, {"on_violation", "block"}}}};
    Document c = facet_category("C", "電話部門", {"7"}, {"SSB"});
    c["timing"] = {
        {"band_change",
         {{"kind", "hourly"}, {"max_changes", 6}, {"tx_ids", Document::array()}, {"on_violation", "block"}}}};
    const Document event = {
        {"required_flags", {"SO移動例外以外の場所変更はない"}},
        {"categories", {a, b, c}},
        {"submission",
         {{"instructions",
           "移動運用は可。。\n移動運用は可\n運用場所を変更していない、又はシングルオペの移動運用で"
           "認められた範囲（同一市内）のみで変更した"}}}};
    const Document rule = overview_rule(event);
    const auto rows = contest::overview_rows(&rule);
    // Only two sentences are shown, the event's flag before that of category A, both reworded. ほか
    // stands for those from the instructions.
    EXPECT_EQ(
        rows[8].text,
        "シングルオペの移動運用として規約で認められる場合を除き、コンテスト中に運用場所を変更していません ／ "
        "シングルオペの移動運用で認められた範囲を守った ほか");
    EXPECT_EQ(rows[9].text,
              "あり：運用時間上限 360分 / 休止 60分（対象: 電信部門 / B） ／ バンド変更後 "
              "10分間の滞在（対象: B） ／ "
              "1時間あたりのバンド変更 6回まで（対象: 電話部門）");
    EXPECT_TRUE(rows[9].important);
    EXPECT_TRUE(rows[11].important);

    // The last rewording, seen alone.
    const Document only = overview_rule({{"submission",
                                          {{"instructions",
                                            "運用場所を変更していない、又はシングルオペの移動運用で認め"
                                            "られた範囲（同一市内）のみで変更した"}}}});
    // In the combined rule this sentence is hidden behind ほか, so it needs a rule of its own. The
    // bracketed range 同一市内 is carried over into the new wording.
    EXPECT_EQ(
        overview_row_text(contest::overview_rows(&only), "移動運用"),
        "コンテスト中は運用場所を変更していません。移動運用するシングルオペの場合は、規約で認められた範囲（"
        "同一市内）内のみで移動しています");
    const Document grid = overview_rule({{"submission", {{"instructions", "GLのみ交換します"}}}});
    EXPECT_EQ(overview_row_text(contest::overview_rows(&grid), "ナンバー交換"),
              "GL（グリッドロケーター。登録済み提出案内による）");
}

TEST(CategoryFacets, ExamplesTable) {
    // A limit of 5 W is still QRP, 5.1 W is not, and a QRP word in the id or name is enough
    // without a limit. RTTY in the id outweighs an FT8 mode list, while RTTY listed beside FT8
    // counts as digital. A "*" among the bands is ignored when a real band is present, so 430
    // remains. SOAB does not count as single operator, but SO_QRP_ALL does. Unlike in the overview
    // row, lower-case dx is recognised as a region here.
    const struct {
        Document category;
        const char* region;
        const char* operation;
        const char* mode;
        const char* power;
        const char* band;
    } cases[] = {
        {facet_category("X", "県外シングルオペ電信", {"7", "14", "21"}, {"CW"}, 100), "県外", "シングルオペ",
         "電信", "通常／その他", "複数バンド"},
        {facet_category("SO_QRP_ALL", "", {"7"}, {"CW"}), "その他／未分類", "シングルオペ", "電信", "QRP",
         "7 MHz"},
        {facet_category("SOAB", "", Document::array(), {"*"}), "その他／未分類", "その他／未分類",
         "その他／未分類", "通常／その他", "その他／未分類"},
        {facet_category("P", "", {"*", "430"}, {"SSB", "FM"}), "その他／未分類", "その他／未分類", "電話",
         "通常／その他", "430 MHz"},
        {facet_category("D", "", {"7"}, {"FT8", "RTTY"}), "その他／未分類", "その他／未分類", "デジタル",
         "通常／その他", "7 MHz"},
        {facet_category("R", "", {"7"}, {"RTTY"}), "その他／未分類", "その他／未分類", "RTTY", "通常／その他",
         "7 MHz"},
        {facet_category("MO-RTTY", "", {"7"}, {"FT8"}), "その他／未分類", "マルチオペ", "RTTY",
         "通常／その他", "7 MHz"},
        {facet_category("M", "dx mix", {"7"}, {"CW", "SSB"}), "海外/DX", "その他／未分類", "MIX／複合",
         "通常／その他", "7 MHz"},
        {facet_category("IN-1", "All band", {"7", "14"}, {"CW"}, 5), "地域内", "その他／未分類", "電信",
         "QRP", "オールバンド"},
        {facet_category("OUT_ALL", "広域", {"7", "14"}, {"CW"}, 5.1), "地域外", "その他／未分類", "電信",
         "通常／その他", "複数バンド"},
        {facet_category("x", "ｑｒｐ 電話 電信", {"７"}, {"", "AM"}), "その他／未分類", "その他／未分類",
         "電話", "QRP", "7 MHz"},
    };
    for (const auto& c : cases) {
        const contest::CategoryFacets f = contest::category_facets(c.category);
        EXPECT_EQ(f.region, c.region) << c.category.dump();
        EXPECT_EQ(f.operation, c.operation) << c.category.dump();
        EXPECT_EQ(f.mode, c.mode) << c.category.dump();
        EXPECT_EQ(f.power, c.power) << c.category.dump();
        EXPECT_EQ(f.band, c.band) << c.category.dump();
    }
}

TEST(CategoryFacets, ClassifyKeepsEveryEntry) {
    Document list = Document::array();
    list.push_back(facet_category("A", "同名", {"7"}, {"CW"}));
    // Shares its name with the first category on purpose: entries must not be merged by name.
    list.push_back(facet_category("B", "同名", {"7"}, {"CW"}));
    list[1]["submission_code"] = "B-CODE";
    list.push_back(Document::object());
    const auto entries = contest::classify_categories(list);
    ASSERT_EQ(entries.size(), 3u);
    // Without a submission code of its own, a category uses its id.
    EXPECT_EQ(entries[0].submission_code, "A");
    EXPECT_EQ(entries[1].submission_code, "B-CODE");
    // The entry points into the list instead of holding a copy, so the list must outlive the
    // entries and must not grow after classification.
    EXPECT_EQ(entries[1].source, &list[1]);
    EXPECT_EQ(entries[2].id, "");
    EXPECT_EQ(entries[2].facets.band, "その他／未分類");
    // Comparing the dumped text also fixes the key order; sorted keys would put band first.
    EXPECT_EQ(
        contest::facets_document(entries[0].facets).dump(),
        R"({"region":"その他／未分類","operation":"その他／未分類","mode":"電信","power":"通常／その他","band":"7 MHz"})");
}

TEST(CategoryFacets, Compatibility) {
    Document individual = facet_category("I", "", {"7"}, {"CW"}, 50);
    individual["station_types"] = {"individual", ""};
    Document low = facet_category("L", "", {"7"}, {"CW"});
    low["min_power_exclusive"] = 10;
    // The upper limit is inclusive (50 passes, 100 fails) and the lower one exclusive (10 fails,
    // 10.001 passes). A blank station type or power, a power of 0 and an unreadable one such as 不明
    // exclude nothing. The table holds references, so both categories must stay alive while it is
    // used.
    const struct {
        const Document& category;
        const char* type;
        const char* power;
        bool expected;
    } cases[] = {
        {individual, "club", "", false}, {individual, "", "", true},  {individual, "individual", "50", true},
        {individual, "", "100", false},  {individual, "", "0", true}, {individual, "", "不明", true},
        {low, "club", "10", false},      {low, "", "10.001", true},   {low, "", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contest::category_compatible(c.category, c.type, c.power), c.expected)
            << c.category.dump() << " " << c.type << " " << c.power;
    }
}

}  // namespace
