// The contest wizard's rules without widgets: the contest search, the period a rule's windows propose
// (JST and UTC events), the manual contest's rule, the entry-condition state, and the exchange review
// (candidates, statuses, the pending count, confirming, the RMKS bulk fill, the page label).

#include "contest/wizard/wizard_rules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "store/logfile/kv_format.h"
#include "store/logfile/model.h"
#include "store/search/search.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace contest = kavlo::contest;
using contest::Document;
using contest::Draft;
using kavlo::store::search::LogRow;
using Strings = std::vector<std::string>;

// The given event replaces the default rule's event whole, so a test spells out just the event
// keys it depends on and takes the rest of the rule from the defaults.
Document rule_with_event(const Document& event) {
    Document rule = contest::default_rule();
    rule["schema"] = 2;
    rule["event"] = event;
    return rule;
}

// The map goes into the exchange for the kind "literal_region" alone; with another kind a map
// passed here is dropped without notice.
Document region_rule(const std::string& kind, const Strings& codes,
                     const Document& map = Document::object()) {
    Document exchange = {{"kind", kind}, {"codes", codes}, {"same_sent_region", false}};
    if (kind == "literal_region") exchange["region_map"] = map;
    return rule_with_event({{"exchange", exchange}});
}

// Path and date are fixed, so the line number is what tells two of these rows apart in a draft.
// Rows of one test need different lines, or they would share one draft entry.
LogRow row_with(const std::string& remarks, int line) {
    kavlo::store::logfile::QSO qso;
    qso.date = "2026-06-06";
    qso.time = "21:00";
    qso.band = "7";
    qso.mode = "CW";
    qso.call = "JA1ABC";
    qso.remarks = remarks;
    return kavlo::store::search::make_row("JE7QWX", qso, "/logs/2026_JE7QWX_.txt", line);
}

// The draft comes in as const and is read with find, so checking a row cannot add an entry and
// change the draft's size.
std::string status_of(const Draft& draft, const LogRow& row) {
    return contest::draft_text(draft.find(row), "status");
}

std::string value_of(const Draft& draft, const LogRow& row, const char* name) {
    return contest::draft_text(draft.find(row), name);
}

// A query is split into terms and each must be found: "ALL 2025" misses although "ALL" alone would
// hit, since the year is 2026. An empty query has no term that could fail, so it hits.
TEST(ContestSearch, TermsNarrowWithAndAcrossKanaAndCase) {
    Document rule = contest::default_rule();
    rule["id"] = "all_japan";
    rule["name"] = "ALL JAコンテスト";
    rule["year"] = 2026;
    rule["organizer"] = "JARL";
    rule["sort_name"] = "おーるじゃぱん";
    // The text is built once from the rule and searched by all the queries. Name, year, organizer,
    // id and reading must therefore all be in it, as "all_japan 2026 jarl" draws on three of them
    // at once.
    const std::string text = contest::contest_search_text(rule);
    const struct {
        const char* query;
        bool hit;
    } cases[] = {
        {"", true},
        {"ALL 2026", true},
        {"all\u30002026", true},  // the ideographic space separates too
        {"ALL 2025", false},
        {"オールジャパン", true},  // katakana finds the hiragana reading
        {"ｊａｒｌ", true},        // full-width, any case
        {"all_japan 2026 jarl", true},
        {"2026 KCJ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(contest::search_hits(text, c.query), c.hit) << c.query;
}

TEST(ProposedPeriod, EarliestStartAndLatestEndLessAMinuteInJst) {
    // The later window stands first, so the start has to come from the second window and the end
    // from the first; reading the first window alone, or the first start and last end, would fail.
    const Document windows = Document::array(
        {{{"start", "2026-06-07 09:00"}, {"end", "2026-06-07 21:00"}, {"bands", Document::array()}},
         {{"start", "2026-06-06 21:00"}, {"end", "2026-06-06 23:00"}, {"bands", Document::array()}}});
    const struct {
        const char* zone;
        const char* start;
        const char* end;
    } cases[] = {
        {"JST", "202606062100", "202606072059"},
        // A UTC event's windows are nine hours later on the JST clock (the day rolls over).
        {"UTC", "202606070600", "202606080559"},
    };
    // In JST the latest end, 21:00 on the 7th, less a minute gives 202606072059. In UTC the same
    // end is 06:00 on the 8th in Japan, so the result is 202606080559.
    for (const auto& c : cases) {
        const auto [start, end] =
            contest::proposed_period(rule_with_event({{"timezone", c.zone}, {"windows", windows}}));
        EXPECT_EQ(start, c.start) << c.zone;
        EXPECT_EQ(end, c.end) << c.zone;
    }
    // One-digit parts are read as numbers, not ordered as texts.
    const Document short_stamps = Document::array(
        {{{"start", "2026-6-6 9:00"}, {"end", "2026-6-6 10:00"}, {"bands", Document::array()}},
         {{"start", "2026-06-06 08:00"}, {"end", "2026-06-06 08:30"}, {"bands", Document::array()}}});
    // The starts 9:00 and 08:00 give 0800; the ends 10:00 and 08:30 give 10:00 less a minute,
    // 0959. The result is padded to twelve digits even where the window's own text is not.
    EXPECT_EQ(contest::proposed_period(rule_with_event({{"timezone", "JST"}, {"windows", short_stamps}})),
              std::make_pair(std::string("202606060800"), std::string("202606060959")));
    // With no windows to draw on, both ends come back as empty strings rather than as a failure.
    EXPECT_EQ(contest::proposed_period(contest::default_rule()),
              std::make_pair(std::string(), std::string()));
}

// Each refused case has just one bad value, so its message shows which check refused it. A name of
// blanks counts as empty, and "1899" has four digits yet is refused, so the year's value is
// checked as well as its length.
TEST(ManualContest, NameAndYearChecked) {
    const struct {
        const char* name;
        const char* year;
        const char* failure;
    } cases[] = {
        {"", "2026", "その他のコンテストではコンテスト名を入力してください。"},
        {"  ", "2026", "その他のコンテストではコンテスト名を入力してください。"},
        {"市民コンテスト", "199", "参照年を4桁で入力してください。"},
        {"市民コンテスト", "1899", "参照年を4桁で入力してください。"},
        {"市民コンテスト", "20x6", "参照年を4桁で入力してください。"},
        {"市民コンテスト", "", "参照年を4桁で入力してください。"},
    };
    for (const auto& c : cases) {
        try {
            contest::manual_contest_rule(c.name, c.year);
            // Reached only when the call returns normally, so a case that is wrongly accepted
            // fails here instead of passing unnoticed.
            ADD_FAILURE() << c.name << " " << c.year;
        } catch (const std::invalid_argument& e) {
            // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
            // addresses.
            EXPECT_STREQ(e.what(), c.failure);
        }
    }
    // The blanks around the name are trimmed, and the year goes in as text but is stored as the
    // number 2026.
    const Document rule = contest::manual_contest_rule(" 市民コンテスト ", "2026");
    EXPECT_EQ(rule["id"], "manual_other");
    EXPECT_EQ(rule["name"], "市民コンテスト");
    EXPECT_EQ(rule["year"], 2026);
    EXPECT_EQ(rule["multi1"]["kind"], "off");
    EXPECT_EQ(rule["multi2"]["kind"], "off");
    // The built rule must also pass the general validation, so it can be used wherever a checked
    // rule is expected.
    EXPECT_NO_THROW(contest::validate(rule));
}

TEST(EntryConditionState, ReadyOnlyWithAKnownCategory) {
    // "SOB" has no name on purpose: its state text then falls back to the id.
    const Document categories =
        Document::array({{{"id", "SOA"}, {"name", "シングルオペ全バンド"}}, {{"id", "SOB"}}});
    const Document rule = rule_with_event({{"categories", categories}});
    const struct {
        // A checklog is ready without a category, while "XX" is not in the rule's list and counts
        // as unset. A power of 0 and the station type "other" add nothing to the text, whereas 0.5
        // is shown as "0.5 W".
        Document context;
        bool ready;
        const char* text;
    } cases[] = {
        {Document::object(), false, "未設定（必須）：参加部門・運用条件を先に設定してください。"},
        {{{"category", "XX"}}, false, "未設定（必須）：参加部門・運用条件を先に設定してください。"},
        {{{"submission_mode", "checklog"}}, true, "設定済み：チェックログとして提出"},
        {{{"category", "SOB"}}, true, "設定済み：SOB"},
        {{{"category", "SOA"}, {"power", 0.5}, {"station_type", "club"}, {"operation_kind", "portable"}},
         true,
         "設定済み：シングルオペ全バンド ／ 最大 0.5 W ／ 社団局 ／ 移動運用"},
        {{{"category", "SOA"}, {"power", 0}, {"station_type", "other"}},
         true,
         "設定済み：シングルオペ全バンド"},
    };
    for (const auto& c : cases) {
        // Readiness and text are compared as one pair, and the dumped context names the failing
        // case.
        EXPECT_EQ(contest::entry_condition_state(rule, c.context),
                  std::make_pair(c.ready, std::string(c.text)))
            << c.context.dump();
    }
    // The default rule asks for no category, so even an empty context is ready.
    EXPECT_EQ(contest::entry_condition_state(contest::default_rule(), Document::object()),
              std::make_pair(true, std::string("このルールには参加部門の追加設定はありません。")));
}

// The rule's codes decide what counts: with 1305 and 1306 allowed, "1305 599" leaves one candidate
// and it is taken, while without codes both numbers stand and none is chosen. "599 4401" has
// candidates but no allowed one, which gets a status different from having no candidate.
TEST(ReviewExtraction, StatusesByRemarksAndExchangeKind) {
    const Document numbered = region_rule("numbered_region", {"1305", "1306"});
    const Document plain = contest::default_rule();
    const struct {
        // A pointer, so that a case can run with no rule at all; a single candidate is then
        // proposed without a check against codes.
        const Document* rule;
        const char* remarks;
        const char* received;
        const char* status;
    } cases[] = {
        {&numbered, "1305 599", "1305", "候補・要確認"},
        {&plain, "1305 599", "", "複数候補: 1305, 599"},
        {&numbered, "1305 1306", "", "複数候補: 1305, 1306"},
        {&numbered, "599 4401", "", "規約外候補: 599, 4401"},
        {&plain, "", "", "候補なし"},
        {&numbered, "CARD.R", "", "候補なし"},
        {nullptr, "1305", "1305", "候補・要確認"},
    };
    for (const auto& c : cases) {
        // A fresh draft for each case: the rows share one path and line, and a number received in
        // an earlier case would be kept by the next extraction.
        Draft draft;
        const LogRow row = row_with(c.remarks, 1);
        contest::extract_received(c.rule, {row}, draft, "");
        EXPECT_EQ(value_of(draft, row, "received"), c.received) << c.remarks;
        EXPECT_EQ(status_of(draft, row), c.status) << c.remarks;
    }
}

TEST(ReviewExtraction, TypedNumbersSurviveAndAreasFollowTheMap) {
    // Only A1 is mapped, so one rule covers both the mapped area and the fallback for C2.
    const Document literal = region_rule("literal_region", {"A1", "C2"}, {{"A1", "TOKYO"}});
    const LogRow typed = row_with("A1", 1), several = row_with("A1 C2", 2), filtered = row_with("7k A1", 3);
    Draft draft;
    // The typed C2 differs from the row's remarks, A1, so an extraction that overwrote it would
    // show. The key is the row's path and line, the same pair the lookup by row uses.
    draft[{typed.path_text(), typed.line()}] = {{"received", std::string("C2")},
                                                {"status", std::string("手入力")}};
    contest::extract_received(&literal, {typed, several, filtered}, draft, "7K");
    EXPECT_EQ(value_of(draft, typed, "received"), "C2");
    EXPECT_EQ(status_of(draft, typed), "手入力");
    EXPECT_EQ(value_of(draft, typed, "area"), "C2");  // no map entry: the code itself
    // Both codes are allowed by the rule, so no number is chosen and the status lists them in the
    // order of the remarks.
    EXPECT_EQ(status_of(draft, several), "複数候補: A1, C2");
    // The RMKS filter text is no candidate.
    EXPECT_EQ(value_of(draft, filtered, "received"), "A1");
    EXPECT_EQ(value_of(draft, filtered, "area"), "TOKYO");
    // A second extraction keeps the received numbers and tries the undecided row again.
    contest::extract_received(&literal, {typed, several, filtered}, draft, "7K");
    EXPECT_EQ(value_of(draft, typed, "received"), "C2");
    EXPECT_EQ(status_of(draft, several), "複数候補: A1, C2");
}

// Two logs whose rows come interleaved, the first longer than one helper's share of rows: the band
// filter keeps the order of the rows it takes, and every kept row gets the proposal of its own
// remarks, whichever log and share it was read in; a typed number survives.
TEST(ReviewExtraction, FilterAndProposalsAcrossInterleavedLogs) {
    const Document numbered = region_rule("numbered_region", {"1305", "1306"});
    // Remarks repeat every four rows and the refused band every five, so each kind of remarks
    // occurs among both kept and refused rows.
    const struct {
        const char* remarks;
        const char* received;
        const char* status;
    } kinds[] = {{"1305 599", "1305", "候補・要確認"},
                 {"", "", "候補なし"},
                 {"1305 1306", "", "複数候補: 1305, 1306"},
                 {"599", "", "規約外候補: 599"}};
    const auto log_of = [&](std::size_t lines, const char* path) {
        kavlo::store::logfile::Log::Builder builder(false, "\r\n");
        for (std::size_t i = 0; i < lines; ++i) {
            kavlo::store::logfile::QSO qso;
            qso.date = "2026-06-06";
            qso.time = "21:00";
            qso.band = i % 5 == 4 ? "10" : "7";  // every fifth row refused
            qso.mode = "CW";
            qso.call = "JA1ABC";
            qso.remarks = kinds[i % 4].remarks;
            builder.add("-", &qso);
        }
        return kavlo::store::search::row_source("JE7QWX", path, builder.finish({}, {}));
    };
    const auto long_log = log_of(20000, "/logs/2025_JE7QWX_.txt");
    const auto short_log = log_of(30, "/logs/2026_JE7QWX_.txt");
    std::vector<LogRow> rows;
    // The short log's 30 rows alternate with the first 30 of the long one; after that the long log
    // runs on alone. Both logs use the same line numbers, so the path has to keep their draft
    // entries apart.
    for (std::size_t i = 0; i < 20000; ++i) {
        rows.emplace_back(long_log, i);
        if (i < 30) rows.emplace_back(short_log, i);
    }
    Draft draft;
    // The first row's remarks would propose 1305, so the typed 1306 shows whether the entry was
    // kept.
    draft[{rows[0].path_text(), 1}] = {{"received", std::string("1306")}, {"status", std::string("手入力")}};
    // The filter narrows the vector it is given, so it works on a copy and the full list stays for
    // working out the expected rows.
    std::vector<LogRow> kept = rows;
    contest::filter_and_extract(&numbered, kept, draft, "",
                                [](std::string_view band, std::string_view) { return band != "10"; });

    std::vector<LogRow> expected;
    for (const LogRow& row : rows)
        if (row.field(kavlo::store::logfile::QsoField::band) != "10") expected.push_back(row);
    // An assertion that stops the test, because the checks below index the kept rows. The expected
    // list has 16000 rows of the long log and 24 of the short one.
    ASSERT_EQ(kept, expected);
    EXPECT_EQ(draft.size(), expected.size());  // the refused rows get nothing
    EXPECT_EQ(value_of(draft, kept[0], "received"), "1306");
    EXPECT_EQ(status_of(draft, kept[0]), "手入力");
    // Starts at 1 because the first row holds the typed number, not a proposal.
    for (std::size_t i = 1; i < kept.size(); ++i) {
        const auto& kind = kinds[static_cast<std::size_t>(kept[i].line() - 1) % 4];
        ASSERT_EQ(value_of(draft, kept[i], "received"), kind.received)
            << kept[i].path_text() << kept[i].line();
        ASSERT_EQ(status_of(draft, kept[i]), kind.status) << kept[i].path_text() << kept[i].line();
    }
}

TEST(ReviewPending, ExclusionAndConfirmation) {
    const Document numbered = region_rule("numbered_region", {"1305"});
    // In "1305 1" the 1 is not an allowed code, so the third row gets a single proposal like the
    // first and the fourth.
    const std::vector<LogRow> rows = {row_with("1305", 1), row_with("", 2), row_with("1305 1", 3),
                                      row_with("1305", 4)};
    Draft draft;
    contest::extract_received(&numbered, rows, draft, "");
    // Rows 1, 3 and 4 proposed; row 2 without a candidate.
    EXPECT_EQ(contest::pending_review_count(rows, draft), 4u);
    // A row without a candidate counts as pending until it is excluded, so the count falls from 4
    // to 3.
    draft[{rows[1].path_text(), 2}]["excluded"] = true;
    EXPECT_EQ(contest::pending_review_count(rows, draft), 3u);
    draft[{rows[3].path_text(), 4}]["excluded"] = true;
    contest::confirm_proposed(rows, draft);
    EXPECT_EQ(status_of(draft, rows[0]), "確認済み");
    EXPECT_EQ(status_of(draft, rows[1]), "候補なし");      // never confirmed
    EXPECT_EQ(status_of(draft, rows[3]), "候補・要確認");  // excluded: left as it was
    // The two proposed rows are confirmed and the other two excluded, so nothing is pending even
    // though the excluded rows keep their pending statuses.
    EXPECT_EQ(contest::pending_review_count(rows, draft), 0u);
    // Lifting the exclusion brings the row back into the count, since its status was never
    // settled; the fourth row stays excluded.
    draft[{rows[1].path_text(), 2}]["excluded"] = false;
    EXPECT_EQ(contest::pending_review_count(rows, draft), 1u);
    // The candidates listed after the colon vary from row to row, so these statuses must be
    // recognised whatever numbers follow.
    for (const char* status : {"候補・要確認", "候補なし", "複数候補: 1, 2", "規約外候補: 9"})
        EXPECT_TRUE(contest::pending_status(status)) << status;
    for (const char* status : {"", "確認済み", "手入力", "手入力（RMKS一括）"})
        EXPECT_FALSE(contest::pending_status(status)) << status;
}

TEST(ReviewBulk, RemarksAsReceivedAndCommonSent) {
    const Document numbered = region_rule("numbered_region", {"1305"});
    const std::vector<LogRow> rows = {row_with("1305<<RMKS2>>note", 1), row_with("  ", 2),
                                      row_with("xyz 7", 3),
                                      row_with(kavlo::test::imported_remarks("1305"), 4)};
    Draft draft;
    // The received number should be replaced and the sent one kept, so this row tests both rules.
    draft[{rows[2].path_text(), 3}] = {{"received", std::string("99")}, {"sent", std::string("77")}};
    // Unlike the extraction, the bulk fill overwrites a number already received and takes the
    // remarks whole, without checking the codes: "xyz 7" replaces 99. Remarks of blanks alone give
    // no number, and text from the RMKS2 mark on is left out.
    contest::received_from_remarks(&numbered, rows, draft);
    EXPECT_EQ(value_of(draft, rows[0], "received"), "1305");
    EXPECT_EQ(value_of(draft, rows[0], "area"), "1305");
    EXPECT_EQ(status_of(draft, rows[0]), "手入力（RMKS一括）");
    EXPECT_EQ(status_of(draft, rows[1]), "候補なし");
    EXPECT_EQ(value_of(draft, rows[2], "received"), "xyz 7");
    // An imported contact's received exchange is the operator's remarks alone.
    EXPECT_EQ(value_of(draft, rows[3], "received"), "1305");
    // The common number is trimmed and goes only where no sent number stands, so the 77 entered
    // before is kept.
    contest::fill_common_sent(rows, draft, " 1305M ");
    EXPECT_EQ(value_of(draft, rows[0], "sent"), "1305M");
    EXPECT_EQ(value_of(draft, rows[2], "sent"), "77");
}

// The page index counts from 0 and the label from 1. At ten rows a page, 25 rows need three pages,
// the last with five.
TEST(ReviewPages, LabelAndCount) {
    EXPECT_EQ(contest::review_page_label(0, 25), "1/3ページ・最大10件表示／全25件");
    // An empty list still has one page, so the label never reads 1/0.
    EXPECT_EQ(contest::review_page_label(0, 0), "1/1ページ・最大10件表示／全0件");
    // 1234 rows fill 123 pages and leave four for the 124th; the total is shown with a thousands
    // separator.
    EXPECT_EQ(contest::review_page_label(1, 1234), "2/124ページ・最大10件表示／全1,234件");
    // An exact multiple of ten adds no empty page at the end.
    EXPECT_EQ(contest::review_page_count(30), 3u);
}

}  // namespace
