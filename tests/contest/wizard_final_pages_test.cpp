// The scoring and submission pages' rules without widgets: the result label in its plain and rich
// forms, the refusal of "確認して次へ", the evidence cells, the cut preview, the portable check, the
// power text, what the entry conditions fill into the JARL form, and the club caption.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contest/wizard/score_page.h"
#include "contest/wizard/submit_page.h"
#include "store/logfile/model.h"
#include "store/search/search.h"

namespace wizard_final_pages_test {

namespace {

namespace contest = kavlo::contest;
namespace score_page = kavlo::contest::score_page;
namespace submit_page = kavlo::contest::submit_page;
using contest::Decimal;
using contest::Document;
using contest::Score;

// Nothing here is multiplied out: the total is whatever the caller passes. It agrees with the
// factors for "37.5" (12.5 × 3 × 1), but tests also pass "0", "10" or "100" to show that the page
// prints the stored total. Tests adjust this base for pending, unscored or profile cases.
Score settled(const char* total) {
    Score s;
    s.points = Decimal::from_string("12.5");
    s.multi1 = 3;
    s.multi2 = Decimal(1);
    s.total = Decimal::from_string(total);
    return s;
}

// With a total, no problems and no pending contact, the text stays plain, so its two lines are
// joined by a newline and not by a break tag.
TEST(ScorePage, ResultTextOfASettledScoreIsPlain) {
    const auto text = score_page::score_result_text(settled("37.5"), 0);
    EXPECT_FALSE(text.rich);
    EXPECT_EQ(text.text, "得点 12.5 ／ 第一マルチ 3 ／ 第二マルチ 1\n総得点 37.5");
}

// The page sorts problems by their prefix: the two starting with "未確認: " are counted as entry
// conditions and listed without it, and the third becomes the single other error. Unconfirmed
// contacts are not in that list; their count arrives as the second argument.
TEST(ScorePage, ResultTextListsConfirmationsPendingAndOtherProblemsEscaped) {
    Score s = settled("0");
    // Dropping the total makes the score unsettled, so the expected text has no "総得点" line and
    // gives the reasons for staying on the page instead.
    s.total.reset();
    s.problems = {"未確認: 年齢<確認>", "未確認: 免許日", "3行目: 不明な<b>交信</b>"};
    const auto text = score_page::score_result_text(s, 2);
    ASSERT_TRUE(text.rich);
    // Only the problem texts are escaped. The page's own span and break tags must stay as markup,
    // while "<確認>" from a problem has to appear literally and not be taken for a tag.
    const std::string expected =
        "得点 12.5 ／ 第一マルチ 3 ／ 第二マルチ 1<br>"
        "<span style=\"color:#b32020; font-weight:600;\">まだ「次へ」には進めません。<br>"
        "参加部門・運用条件の確認が 2件残っています。上の「参加部門・運用条件を変更…」を開いて、"
        "該当する確認項目を確認してください。<br>・年齢&lt;確認&gt;<br>・免許日<br>"
        "交信ナンバーの未確認が 2件あります。「戻る」で交信ナンバー確認へ戻ってください。<br>"
        "その他の判定エラーが 1件あります。表の「根拠・確認状態」を確認してください。<br>"
        "・3行目: 不明な&lt;b&gt;交信&lt;/b&gt;</span>";
    EXPECT_EQ(text.text, expected);
    // All three obstacles are present here, but the refusal names just one. Entry conditions come
    // ahead of the two pending contacts and the other error.
    EXPECT_EQ(score_page::advance_refusal(s, 2),
              "参加部門・運用条件に未確認項目が残っています。「参加部門・運用条件を変更…」を開いて確認してく"
              "ださい。");
}

// The breakdown ends with its own newline, which lets the result text put it directly in front of
// the points line. The bonus line appears with 0 although this test sets no bonus.
TEST(ScorePage, BreakdownOfMultiplierSetsComesFirst) {
    Score s = settled("10");
    s.multiplier_counts = std::vector<std::pair<std::string, std::int64_t>>{{"pref", 5}, {"grid", 2}};
    s.timing_summary = std::vector<std::string>{"運用時間: 6時間"};
    EXPECT_EQ(score_page::score_breakdown(s),
              "マルチ内訳: pref=5 / grid=2\n最終加算点: 0\n運用時間: 6時間\n");
    EXPECT_EQ(score_page::score_result_text(s, 0).text,
              "マルチ内訳: pref=5 / grid=2\n最終加算点: 0\n運用時間: 6時間\n"
              "得点 12.5 ／ 第一マルチ 3 ／ 第二マルチ 1\n総得点 10");
}

TEST(ScorePage, BreakdownOfTheAllAreasCompletionAndThePartyCountComeBeforeTheSets) {
    // The profiles that set these also leave their multiplier sets' counts on the score.
    Score base = settled("0");
    // The set count is present in all three cases, yet no expected breakdown mentions "area=10":
    // the completion or party line takes the place of the set line.
    base.multiplier_counts = std::vector<std::pair<std::string, std::int64_t>>{{"area", 10}};
    Score completed = base;
    completed.ajd_completion = "13:45";
    // The number of stations shown is the length of this list, not anything read from the indexes:
    // ten entries give "採用 10局", and the two entries of the open case give "採用 2局".
    completed.ajd_indexes = std::vector<std::size_t>{0, 3, 4, 7, 8, 9, 11, 12, 15, 20};
    Score open = base;
    open.ajd_completion = "";
    open.ajd_indexes = std::vector<std::size_t>{2, 5};
    Score party = base;
    // Only the 17 comes from the score; the 20 it is shown against is supplied by the page's text.
    party.party_stations = 17;
    const std::pair<Score, std::string> cases[] = {
        {completed, "AJD完成時刻: 13:45 / 採用 10局（数値得点0）\n"},
        {open, "AJD完成時刻: 未完成 / 採用 2局（数値得点0）\n"},
        {party, "QSOパーティ: 17 / 20局（得点競争なし）\n"},
    };
    for (const auto& [score, breakdown] : cases) {
        EXPECT_EQ(score_page::score_breakdown(score), breakdown);
        EXPECT_EQ(score_page::score_result_text(score, 0).text,
                  breakdown + "得点 12.5 ／ 第一マルチ 3 ／ 第二マルチ 1\n総得点 0");
    }
}

// The rows fix the order of the checks. A total lets the user go on whatever the pending count is.
// Without one, a pending contact is reported before other problems, and an unscored submission
// passes only when nothing is pending. A missing total with no named problem still refuses, so an
// incomplete score cannot slip through.
TEST(ScorePage, AdvanceRefusalTable) {
    struct Case {
        const char* name;
        bool total;
        bool unscored;
        std::vector<std::string> problems;
        std::size_t pending;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"settled", true, false, {}, 0, std::nullopt},
        {"settled with pending is the page's own count", true, false, {}, 3, std::nullopt},
        {"unscored submission passes", false, true, {}, 0, std::nullopt},
        {"unscored with a pending contact",
         false,
         true,
         {},
         1,
         "交信ナンバーの未確認が 1件残っています。「戻る」で確認してください。"},
        {"open problem",
         false,
         false,
         {"2行目: 重複"},
         0,
         "判定エラーが残っています。表の「根拠・確認状態」を確認してください。"},
        {"no total and nothing named",
         false,
         false,
         {},
         0,
         "判定エラーが残っています。表の「根拠・確認状態」を確認してください。"},
        {"pending before other problems",
         false,
         false,
         {"2行目: 重複"},
         1,
         "交信ナンバーの未確認が 1件残っています。「戻る」で確認してください。"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh settled score, so nothing carries over from the row
        // before; the total is then removed where the case asks for it.
        Score s = settled("1");
        if (!c.total) s.total.reset();
        s.unscored_submission = c.unscored;
        s.problems = c.problems;
        EXPECT_EQ(score_page::advance_refusal(s, c.pending), c.refusal) << c.name;
    }
}

// Counts in these texts are grouped by thousands, as in 1,001.
TEST(ScorePage, ProgressManualAndCountTexts) {
    EXPECT_EQ(score_page::progress_text(1000, 1001), "採点中 1,000 / 1,001件");
    EXPECT_EQ(score_page::manual_result_text(1234, 0),
              "その他のコンテスト：自動採点なし ／ 対象 1,234交信\n"
              "得点・マルチは出力上0扱いです。部門・交換ナンバー・得点等は提出前に手動確認してください。");
    // The line about unconfirmed candidates is added at the end only when there are some; the
    // exact text above, with 0 pending, has no such line.
    EXPECT_TRUE(score_page::manual_result_text(3, 2).ends_with("\n未確認の抽出候補 2件"));
    // An empty table still counts as one page, which avoids showing "1/0".
    EXPECT_EQ(score_page::evidence_count_text(0, 100, 0, 0), "1/1ページ・表示対象 0件 / 全 0件");
    // The page index starts at zero and the page count rounds up: index 2 is page 3, and 201 rows
    // at 100 a page need 3 pages. The last argument is the count before filtering.
    EXPECT_EQ(score_page::evidence_count_text(2, 100, 201, 1500), "3/3ページ・表示対象 201件 / 全 1,500件");
}

TEST(ScorePage, EvidenceCellsOfAPendingAndAScoredRow) {
    kavlo::store::logfile::QSO qso;
    qso[static_cast<std::size_t>(kavlo::store::logfile::QsoField::date)] = "2026-06-06";
    qso[static_cast<std::size_t>(kavlo::store::logfile::QsoField::time)] = "21:05";
    qso[static_cast<std::size_t>(kavlo::store::logfile::QsoField::band)] = "7";
    qso[static_cast<std::size_t>(kavlo::store::logfile::QsoField::mode)] = "CW";
    qso[static_cast<std::size_t>(kavlo::store::logfile::QsoField::call)] = "JA1ABC";
    qso[static_cast<std::size_t>(kavlo::store::logfile::QsoField::remarks)] = "1305 599";
    // The own call, the log path and line number 12 are not table cells of their own; they come
    // back in the evidence text checked below.
    const auto row = kavlo::store::search::make_row("JE7QWX", qso, "/data/logbook/2026_JE7QWX_.txt", 12);
    contest::ScoreRow result;
    result.points = Decimal(2);
    result.multi = "13";
    result.reason = "得点2";

    // The row index 4 is shown as 5. The pending flag hides the points even though the result
    // already holds 2, and puts its notice before the reason, but leaves the multiplier "13"
    // visible.
    const auto pending = score_page::evidence_cells(4, row, result, true);
    EXPECT_EQ(pending.cells[0], "5");
    EXPECT_EQ(pending.cells[1], "2026-06-06 21:05 / JA1ABC");
    EXPECT_EQ(pending.cells[2], "7 / CW");
    EXPECT_EQ(pending.cells[3], "未確定");
    EXPECT_EQ(pending.cells[4], "13");
    EXPECT_EQ(pending.cells[5], "—");
    EXPECT_EQ(pending.cells[6], "抽出候補が未確認 / 得点2");
    EXPECT_EQ(pending.evidence,
              "自局: JE7QWX\n原本: /data/logbook/2026_JE7QWX_.txt\n原本行: 12\nRMKS: 1305 "
              "599\n抽出候補が未確認 / 得点2");

    // The multiplier and its judgement are separate cells, each falling back to a dash on its own.
    // Clearing one and setting the other swaps which cell shows the dash.
    result.multi = std::nullopt;
    result.multiplier_judgement = "新規 13";
    const auto scored = score_page::evidence_cells(0, row, result, false);
    EXPECT_EQ(scored.cells[3], "2");
    EXPECT_EQ(scored.cells[4], "—");
    EXPECT_EQ(scored.cells[5], "新規 13");
}

// Lines end in CRLF, so the comparisons also show that the cut keeps the line ends as they were.
std::string numbered_lines(std::size_t n) {
    std::string out;
    for (std::size_t i = 1; i <= n; ++i) out += "L" + std::to_string(i) + "\r\n";
    return out;
}

// The limit is inclusive: 1500 lines pass unchanged, and the first line beyond them brings the cut
// and the notice.
TEST(SubmitPage, PreviewIsCutAfter1500Lines) {
    EXPECT_EQ(submit_page::cut_preview(numbered_lines(1500)), numbered_lines(1500));
    EXPECT_EQ(submit_page::cut_preview(numbered_lines(1501)),
              numbered_lines(1500) + "\n（先頭1500行のみ表示・出力は全件）");
    // A last line without its end still counts as a line.
    EXPECT_EQ(submit_page::cut_preview(numbered_lines(1500) + "tail"),
              numbered_lines(1500) + "\n（先頭1500行のみ表示・出力は全件）");
    // A short text comes back untouched, with its bare newline and without an added line end.
    EXPECT_EQ(submit_page::cut_preview("a\nb"), "a\nb");
}

TEST(SubmitPage, PortableCallsAndPowerTexts) {
    // A single digit, P in either case and JD1 after a slash all mark a portable call, also when
    // there is more than one suffix.
    for (const char* call : {"JE7QWX/3", "je7qwx/p", "JE7QWX/JD1", "JE7QWX/1/P"})
        EXPECT_TRUE(submit_page::portable_call(call)) << call;
    // The suffix has to match as a whole, so "33" fails although it starts with a digit, and a
    // bare "3" without a slash is no suffix at all.
    for (const char* call : {"JE7QWX", "JE7QWX/33", "JE7QWX/MM", "3"})
        EXPECT_FALSE(submit_page::portable_call(call)) << call;
    // JSON integers and floating-point numbers must give the same text, so a whole value gets one
    // decimal place either way.
    EXPECT_EQ(submit_page::power_text(Document(100)), "100.0");
    EXPECT_EQ(submit_page::power_text(Document(100.0)), "100.0");
    EXPECT_EQ(submit_page::power_text(Document(0.5)), "0.5");
    EXPECT_EQ(submit_page::power_text(Document(0.1)), "0.1");
    EXPECT_EQ(submit_page::score_line(false, nullptr), "総得点: 未確定");
    const Score s = settled("42");
    EXPECT_EQ(submit_page::score_line(false, &s), "総得点: 42");
    // The flag for no automatic scoring wins over a score that has a total.
    EXPECT_EQ(submit_page::score_line(true, &s), "総得点: 自動採点なし（出力上0扱い）");
}

// The first category carries everything the fill can draw on: a submission code that differs from
// its id, a multi-operator mark, a location group and an age rule.
Document event_rule() {
    return Document::parse(R"({
      "id": "fd_test", "event": {
        "station_factor": "jarl_fd",
        "power_by_operation": true,
        "regional": {"checklog_code": "CL"},
        "submission": {"contest": "フィールドデー", "zone": "JST", "instructions": "ログは期限内に。",
                       "allowed_zones": ["JST", "UTC"], "required_fields": ["email", "opplace"]},
        "categories": [
          {"id": "XMA", "name": "電信電話マルチオペ", "submission_code": "XMA-FD", "operator": "MO",
           "location_group": "fd", "qualification": {"min_age": 10, "age_output": "comments"}},
          {"id": "XS", "name": "シングル"}
        ]}})");
}

TEST(SubmitPage, EventFillOfAMultiOperatorFieldDayCategory) {
    Score s = settled("100");
    s.multi2 = Decimal(4);
    const Document context = Document::parse(
        R"({"category": "XMA", "power": 100, "fd_class": "移動", "operation_kind": "portable",
            "operating_locations": {"fd": "宮城県仙台市"}, "age": 15})");
    // The last argument tells the fill which fields the form has. Without an "age" field, the age
    // is announced for the comments instead.
    const auto fill = submit_page::event_fill(event_rule(), context, &s, "JARL R1.0",
                                              [](std::string_view key) { return key != "age"; });
    // The category appears twice and the order matters: the id comes first and the submission code
    // later, so applying the pairs in sequence leaves "XMA-FD". The operating place is looked up
    // under the category's location group, "fd".
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"category", "XMA"}, {"contest", "フィールドデー"}, {"zone", "JST"},
        {"power", "100.0"},  {"category", "XMA-FD"},        {"opplace", "宮城県仙台市"}};
    EXPECT_EQ(fill.texts, texts);
    const std::vector<std::pair<std::string, bool>> ticks = {
        {"multiop", true}, {"fd", true}, {"portable", true}};
    EXPECT_EQ(fill.ticks, ticks);
    EXPECT_EQ(fill.category_name, "電信電話マルチオペ");
    const std::vector<std::string> overview = {
        "ログは期限内に。",
        "JST/UTCを選べます。受付画面でも同じ時刻基準を選んでください。",
        "大会指定の必須項目: メールアドレス, 運用地",
        "FD局種: 移動 ／ 第二マルチ: 4",
        "電力条件の運用形態と提出の移動指定を照合します。",
        "部門別の運用地を入力した場合は提出運用地と照合します。空欄の場合、移動運用の運用地はここで入力してく"
        "ださい。",
        "意見欄へ運用者年齢 15歳を記載します。",
    };
    EXPECT_EQ(fill.overview, overview);
}

// The same category is chosen as before, but the check-log mode replaces its code with the event's
// "CL".
TEST(SubmitPage, EventFillOfAWholeCheckLogDropsTheCategory) {
    const Document context = Document::parse(R"({"category": "XMA", "submission_mode": "checklog"})");
    const auto fill = submit_page::event_fill(event_rule(), context, nullptr, "JARL R2.1",
                                              [](std::string_view) { return true; });
    // This must stop the test on failure, because calling front() on an empty vector is undefined.
    ASSERT_FALSE(fill.texts.empty());
    EXPECT_EQ(fill.texts.front(), (std::pair<std::string, std::string>{"category", "CL"}));
    // Joining key and value lets one comparison rule out the pair wherever it stands in the list.
    for (const auto& [key, value] : fill.texts) EXPECT_NE(key + value, "categoryXMA-FD");
    EXPECT_FALSE(fill.category_name.has_value());
    // The ticks are still listed, as false and not left out, so applying the fill can clear boxes
    // that were set earlier.
    const std::vector<std::pair<std::string, bool>> ticks = {
        {"multiop", false}, {"fd", false}, {"portable", false}};
    EXPECT_EQ(fill.ticks, ticks);
    // Nothing at all without an event, or on a form without a category field.
    EXPECT_TRUE(submit_page::event_fill(Document::parse(R"({"id": "x"})"), context, nullptr, "JARL R2.1",
                                        [](std::string_view) { return true; })
                    .texts.empty());
    EXPECT_TRUE(submit_page::event_fill(event_rule(), context, nullptr, "Cabrillo", [](std::string_view) {
                    return false;
                }).texts.empty());
}

// The first line depends on the number and the name found: a name, a number without a name, or a
// blank number. The period follows in each case, and a warning is added when the contacts leave
// it.
TEST(SubmitPage, ClubCaptionTable) {
    const std::string name = "仙台クラブ";
    const std::string period = "参照期間: 2026-01-01～2026-12-31";
    EXPECT_EQ(submit_page::club_caption("7-1-1", &name, period, "2026-01-01", "2026-12-31", "2026-06-06",
                                        "2026-06-07"),
              "仙台クラブ\n" + period);
    EXPECT_EQ(submit_page::club_caption("7-1-9", nullptr, period, "2026-01-01", "2026-12-31", "", ""),
              "DBに未掲載です。手入力した番号で出力できます。\n" + period);
    // A number of only spaces counts as blank. The contacts start one day before the period, which
    // is enough for the warning although they end inside it.
    EXPECT_EQ(submit_page::club_caption(" ", nullptr, period, "2026-01-01", "2026-12-31", "2025-12-31",
                                        "2026-01-02"),
              "クラブ番号を入れると名称を表示します。\n" + period +
                  "\n交信期間はDBの参照期間外です。当時の登録情報を確認してください。");
    // The other edge: the last contact falls one day after the period ends.
    EXPECT_TRUE(
        submit_page::club_caption("", nullptr, period, "2026-01-01", "2026-12-31", "2026-12-30", "2027-01-01")
            .ends_with("当時の登録情報を確認してください。"));
}

}  // namespace

}  // namespace wizard_final_pages_test
