// The award and party workspace without widgets: extraction, scope guard, review selection, outputs,
// the save-path check and the remembered settings.

#include "awards/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "awards/aja.h"
#include "awards/aja_workbook.h"
#include "awards/award_ledger.h"
#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/kit/text.h"
#include "store/refdata/reference_lists.h"
#include "store/storage/repository.h"
#include "tests/awards/workspace_root.h"

namespace {

namespace ws = kavlo::awards::workspace;
namespace fs = std::filesystem;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::workspace_line;
using nlohmann::ordered_json;

// GoogleTest builds a fresh fixture for each test, so a test may append to a log, delete a shipped
// list or break a ledger without the next one noticing.
class WorkspaceTest : public ::testing::Test {
  protected:
    // Declared first because members are initialised in declaration order: log2026 binds to a
    // member of root, and repo is opened on root.path() after the logs and lists have been written
    // there.
    kavlo::test::WorkspaceRoot root;
    const fs::path& log2026 = root.log2026;
    kavlo::store::storage::Repository repo{root.path()};

    // Builds an award request for JE7QWX alone, so contacts from JE7QWX/1 appear only where a test
    // adds that call. Everything else keeps the Request defaults, among them qsl_only, which drops
    // the contacts without CARD.R.
    ws::Request award(const std::string& kind) {
        ws::Request r;
        r.award = true;
        r.kind = kind;
        r.owners = {"JE7QWX"};
        return r;
    }
};

// Reduces rows to their calls so that content and order are checked in one comparison. Each row
// must hold a string under "call", since the conversion from JSON to std::string throws on any
// other type.
std::vector<std::string> calls(const std::vector<ordered_json>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["call"]);
    return out;
}

TEST_F(WorkspaceTest, ExtractionTakesConfirmedContactsAndTicksTheFirstOfEachUnit) {
    // Three log files give two calls: the 2025 and 2026 logs of JE7QWX count once, and the log
    // named with JE7QWX-1 is listed as JE7QWX/1.
    EXPECT_EQ(ws::own_calls(repo), (std::vector<std::string>{"JE7QWX", "JE7QWX/1"}));
    const ws::Extraction e = ws::extract(repo, award("JCC"));
    // The 2025 log is written with JA1AAA before JA1BBB, so this order shows that rows come out by
    // date and time, not by their place in the file. Of the seven contacts of JE7QWX, 8J1RL/JE7QWX
    // and JA1FFF fall out for want of CARD.R, which leaves five.
    EXPECT_EQ(calls(e.rows), (std::vector<std::string>{"JA1BBB", "JA1AAA", "JA1CCC", "JA1DDD", "JA1EEE"}));
    EXPECT_EQ(e.status(), "候補を 5件抽出しました。 確認・選択タブで内容を確認してください。");
    // One session for each yearly log of JE7QWX. The guard later takes these sessions to find out
    // whether a log changed after the extraction.
    EXPECT_EQ(e.sessions.size(), 2u);

    ws::Review review(true, "JCC", e.rows);
    std::vector<bool> ticks;
    for (std::size_t i = 0; i < review.size(); ++i) ticks.push_back(review.used(i));
    // JA1CCC repeats JA1AAA's unit 0101.
    EXPECT_EQ(ticks, (std::vector<bool>{true, true, false, true, true}));
    EXPECT_EQ(review.selected().size(), 4u);
    // check_all ticks by force, repeats included: JA1CCC's second 0101 joins, so four selected
    // rows become five.
    review.check_all(true);
    EXPECT_EQ(review.selected().size(), 5u);
    review.check_all(false);
    EXPECT_TRUE(review.selected().empty());
}

TEST_F(WorkspaceTest, OwnCallsPeriodAndMarkerChooseTheContacts) {
    ws::Request party;
    party.kind = "nyp";
    party.owners = {"JE7QWX", "JE7QWX/1"};
    try {
        // The call has to throw. If it returned, FAIL would end the test body on the next line, so
        // the handler below is the only way on.
        ws::extract(repo, party);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "パーティーは自局を1つ選択してください。");
    }
    ws::Request several = award("JCC");
    several.owners = {"JE7QWX", "JE7QWX/1"};
    // The five confirmed contacts of JE7QWX plus JA2GGG from JE7QWX/1. An award may combine own
    // calls, which the party request above may not.
    EXPECT_EQ(ws::extract(repo, several).rows.size(), 6u);

    struct Case {
        std::string start, end, marker;
        std::vector<std::string> calls;
    };
    // Shortened times widen to cover their whole period: start "2026" opens at 2026-01-01 00:00
    // and lets JA1CCC in, while end "20260917" closes after 23:59 that day, keeping JA1DDD and
    // dropping JA1EEE one minute later. A start of "202601010001" is one minute past JA1CCC and
    // excludes it.
    for (const Case& c : std::vector<Case>{
             {"2026", "20260917", "", {"JA1CCC", "JA1DDD"}},  // 2026-01-01 00:00 and 09-17 23:59 in
             {"202601010001", "", "", {"JA1DDD", "JA1EEE"}},
             {"", "", "HMT", {"JA1DDD"}},  // the marker compares without case
         }) {
        ws::Request r = award("JCC");
        r.start = c.start;
        r.end = c.end;
        r.marker = c.marker;
        EXPECT_EQ(calls(ws::extract(repo, r).rows), c.calls) << c.start << " " << c.end << " " << c.marker;
    }
    ws::Request cw = award("JCC");
    // The filter takes a list of modes and drops the single SSB contact, JA1DDD. The endorsement
    // below holds one mode and narrows the rows in the same way.
    cw.filter.modes = {"CW"};
    EXPECT_EQ(calls(ws::extract(repo, cw).rows),
              (std::vector<std::string>{"JA1BBB", "JA1AAA", "JA1CCC", "JA1EEE"}));
    ws::Request ssb = award("JCC");
    ssb.endorsements.mode = "SSB";
    EXPECT_EQ(calls(ws::extract(repo, ssb).rows), (std::vector<std::string>{"JA1DDD"}));
    ws::Request fourteen = award("JCC");
    fourteen.endorsements.band = "14";
    EXPECT_EQ(calls(ws::extract(repo, fourteen).rows), (std::vector<std::string>{"JA1BBB"}));
    // Unlike a filter, a band endorsement also leaves its mark on the result: it is written to the
    // row's output_notes and becomes part of the profile id.
    EXPECT_EQ(ws::extract(repo, fourteen).rows[0]["output_notes"], "14");
    EXPECT_EQ(ws::profile_id("特記なし", fourteen.endorsements), "特記なし / 14");
    // Without endorsements the separator stays, trailing space included. The id helps to choose a
    // ledger, so a change in this form would point to a different one.
    EXPECT_EQ(ws::profile_id("特記なし", {}), "特記なし / ");
}

TEST_F(WorkspaceTest, GuardRefusesAChangedScopeAndAChangedLog) {
    ws::Request r = award("JCC");
    const ws::Extraction e = ws::extract(repo, r);
    // The scope as it stood at extraction. The guard compares the request's present scope with it,
    // and an empty optional, meaning nothing was extracted yet, is refused with the same STALE
    // text as a changed scope.
    const std::optional<ws::Scope> loaded = ws::scope(r);
    EXPECT_NO_THROW(ws::guard(ws::scope(r), loaded, e.sessions));
    try {
        ws::guard(ws::scope(r), std::nullopt, e.sessions);
        FAIL();
    } catch (const std::invalid_argument& x) {
        EXPECT_EQ(x.what(), ws::STALE);
    }
    // Each change is applied to its own copy of the request, so every one of them must be enough
    // by itself to make the loaded rows stale. The pop_back relies on the default filter listing
    // at least one band.
    for (auto change : std::vector<void (*)(ws::Request&)>{
             [](ws::Request& x) { x.marker = "hmt"; },
             [](ws::Request& x) { x.qsl_only = false; },
             [](ws::Request& x) { x.endorsements.mode = "CW"; },
             [](ws::Request& x) { x.filter.bands.pop_back(); },
         }) {
        ws::Request changed = r;
        change(changed);
        EXPECT_THROW(ws::guard(ws::scope(changed), loaded, e.sessions), std::invalid_argument);
    }
    // The sent exchange is outside the scope.
    ws::Request sent = r;
    sent.sent = "TARO";
    EXPECT_NO_THROW(ws::guard(ws::scope(sent), loaded, e.sessions));

    // Appends a record behind the repository's back, with the line ending written by hand because
    // write_log is not used. JA1ZZZ is unconfirmed and would not be a JCC candidate, yet the guard
    // still refuses, since it watches the log itself and not the resulting rows. The request is
    // unchanged, so the error is ExternalChange and not the stale scope.
    spit(log2026, *slurp(log2026) + workspace_line("2026-10-01", "10:00", "7", "CW", "JA1ZZZ", "", "0101") +
                      " \\\\\r\n");
    EXPECT_THROW(ws::guard(ws::scope(r), loaded, e.sessions), kavlo::store::kit::ExternalChange);
}

TEST_F(WorkspaceTest, ProblemRowsOnlyWithoutQslOnlyAndAjaEditsRederiveTheStation) {
    ws::Request r = award("AJA");
    // The one contact without a clear base call, 8J1RL/JE7QWX, is also unconfirmed, so qsl_only
    // removes it before it can count as a problem.
    EXPECT_EQ(ws::extract(repo, r).problems, 0u);
    r.qsl_only = false;
    const ws::Extraction e = ws::extract(repo, r);
    ASSERT_EQ(e.problems, 1u);
    EXPECT_NE(e.status().find(" 基本コール等を判定できない要確認QSOが 1件あります。"), std::string::npos);
    ws::Review review(true, "AJA", e.rows);
    // Starting at size() means "not found"; the ASSERT_LT below then stops the test before the
    // index is used to read a row.
    std::size_t problem = review.size();
    for (std::size_t i = 0; i < review.size(); ++i) {
        if (review.rows[i]["call"] == "8J1RL/JE7QWX") problem = i;
    }
    ASSERT_LT(problem, review.size());
    // A problem row is shown with its reason in the notes column but starts unticked, so it
    // reaches an output only if the user ticks it.
    EXPECT_FALSE(review.used(problem));
    EXPECT_EQ(review.cell(problem, review.column_of("notes")),
              "候補判定できません：同一局判定の基本コールを一意に確認できません。");

    // A ticked problem row without a unit refuses the output.
    review.set_used(problem, true);
    ordered_json info = ordered_json::object();
    try {
        ws::output_data(true, "AJA", review.selected(), {}, info, root.path());
        FAIL();
    } catch (const std::invalid_argument& x) {
        EXPECT_EQ(x.what(), ws::EMPTY_UNIT);
    }
    review.set_used(problem, false);

    // JA1BBB's row: editing its unit re-derives region, band and station key; a text without "@"
    // keeps them.
    std::size_t aaa = 0;
    while (review.rows[aaa]["call"] != "JA1BBB") ++aaa;
    const std::size_t unit = review.column_of("unit");
    // An AJA unit has the form region@band. The row was extracted as 0102 on 14; from this text
    // selected() must derive region 0101, band 7 and, with the call, station key JA1BBB@7. The
    // index aaa points at JA1BBB's row.
    review.set_cell(aaa, unit, "0101@7");
    review.set_used(aaa, true);
    // Returns a copy of the first row with that call, so later edits in the review don't alter a
    // result already taken. A call that is not selected gives a null value, which fails the
    // expectations on it.
    const auto find = [](const std::vector<ordered_json>& rows, const char* call) {
        for (const auto& x : rows)
            if (x["call"] == call) return x;
        return ordered_json();
    };
    const ordered_json edited = find(review.selected(), "JA1BBB");
    EXPECT_EQ(edited["region"], "0101");
    EXPECT_EQ(edited["aja_band"], "7");
    EXPECT_EQ(edited["station_key"], "JA1BBB@7");
    review.set_cell(aaa, unit, "0104@21");
    EXPECT_EQ(find(review.selected(), "JA1BBB")["region_type"], "city");
    // With no band part the text can't be split, and the row falls back to the extracted 0102, not
    // to the 0104 of the edit before. The earlier edits therefore never reached review.rows;
    // selected() works them into its own result.
    review.set_cell(aaa, unit, "0101");
    const ordered_json kept = find(review.selected(), "JA1BBB");
    EXPECT_EQ(kept["region"], "0102");
    EXPECT_EQ(kept["region"], review.rows[aaa]["region"]);
    EXPECT_EQ(kept["station_key"], review.rows[aaa]["station_key"]);
}

TEST_F(WorkspaceTest, AjaOneOfEachUnitAndOfEachStationOnABand) {
    // Two regions of one station on one band, and one region of two stations.
    const fs::path log = root.write_log(
        "2024_JE7QWX_.txt", {workspace_line("2024-01-01", "10:00", "7", "CW", "JA3AAA", "CARD.R", "0102"),
                             workspace_line("2024-01-02", "10:00", "7", "CW", "JA3AAA/3", "CARD.R", "0103"),
                             workspace_line("2024-01-03", "10:00", "7", "CW", "JA3BBB", "CARD.R", "0102"),
                             workspace_line("2024-01-04", "10:00", "14", "CW", "JA3BBB", "CARD.R", "0102")});
    ws::Request r = award("AJA");
    // Ends the period before the fixture's own logs of 2025 and 2026, so only the four contacts
    // written above are candidates.
    r.end = "2024";
    ws::Review review(true, "AJA", ws::extract(repo, r).rows);
    std::vector<bool> ticks;
    for (std::size_t i = 0; i < review.size(); ++i) ticks.push_back(review.used(i));
    // Row by row: JA3AAA takes 0102@7. JA3AAA/3 has the same base call on the same band, so its
    // new region 0103 doesn't help. JA3BBB on 7 repeats unit 0102@7. JA3BBB on 14 is new both as
    // unit and as station on that band, so it is ticked.
    EXPECT_EQ(ticks, (std::vector<bool>{true, false, false, true}));
    // Both points are region 0102, on 7 and on 14: the city figure counts a region once per band,
    // hence 市2 and two bands.
    EXPECT_EQ(review.summary(),
              "候補 4行 ／ 今回選択 2ポイント ／ 累計詳細 2ポイント（市2・郡0・区0、2バンド）。\n"
              "同一コール・同一バンドと地域・バンドの重複は1件だけ選択します。");
}

TEST_F(WorkspaceTest, AjaSummaryFollowsEditsTicksAndTheLedger) {
    // JA1BBB 0102@14, JA1DDD 0103@7, JA1EEE 0104@7 (JA1AAA's and JA1CCC's 0101 is a designated city).
    ws::Review review(true, "AJA", ws::extract(repo, award("AJA")).rows);
    ASSERT_EQ(calls(review.rows), (std::vector<std::string>{"JA1BBB", "JA1DDD", "JA1EEE"}));
    const std::size_t unit = review.column_of("unit"), call = review.column_of("call");
    const ordered_json ledger_record = {{"unit", "0102@14"}, {"call", "JA9ZZZ"}, {"date", "2020-01-01"}};
    // The steps run on one review and build on each other, so their order is part of the test.
    // Inserting or moving a step changes the expected figures of those after it.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool with_ledger;
        std::size_t points, bands;
    };
    // Each step's figures, counted by the recount the summary keeps and by aja::stats over the ledger
    // records and the selection as it stands.
    for (const Step& step : std::vector<Step>{
             {"as extracted", [] {}, false, 3, 2},
             {"EEE onto DDD's unit", [&] { review.set_cell(2, unit, "0103@7"); }, false, 2, 2},
             {"DDD unticked", [&] { review.set_used(1, false); }, false, 2, 2},
             {"EEE onto 14", [&] { review.set_cell(2, unit, "0104@14"); }, false, 2, 1},
             {"EEE's call made BBB's", [&] { review.set_cell(2, call, "JA1BBB"); }, false, 1, 1},
             {"the ledger holds 0102@14", [] {}, true, 2, 1},
             {"all ticked", [&] { review.check_all(true); }, true, 3, 2},
         }) {
        // Traced: EEE on 0103@7 repeats DDD's unit, 3 points to 2. Unticking DDD leaves EEE
        // holding it, still 2. EEE on 0104@14 empties band 7, so one band. As JA1BBB it repeats a
        // station on 14, so 1 point. Once JA9ZZZ in the ledger holds 0102@14, JA1BBB can count for
        // 0104@14, so 2. Ticking DDD again adds 0103@7: 3 points, 2 bands.
        step.change();
        const std::vector<ordered_json> ledger =
            step.with_ledger ? std::vector{ledger_record} : std::vector<ordered_json>{};
        std::vector<ordered_json> all = ledger;
        for (const ordered_json& r : review.selected()) all.push_back(r);
        const kavlo::awards::aja::Stats oracle = kavlo::awards::aja::stats(all);
        EXPECT_EQ(oracle.points, step.points) << step.what;
        EXPECT_EQ(oracle.bands, step.bands) << step.what;
        // Counties and wards are fixed at 0 because every region in the fixture's AJA list is a
        // city. Only this part of the summary is searched for, so its other wording may change
        // freely.
        const std::string figures = "累計詳細 " + std::to_string(oracle.points) + "ポイント（市" +
                                    std::to_string(oracle.cities) + "・郡0・区0、" +
                                    std::to_string(oracle.bands) + "バンド）。";
        EXPECT_NE(review.summary(ledger).find(figures), std::string::npos) << step.what << "\n"
                                                                           << review.summary(ledger);
    }
}

// An award that needs a reference list the data root lacks names the list, its file and its folder
// after every extraction, one with no candidate included, and where a list-based unit choice is asked.
TEST_F(WorkspaceTest, AwardsNameTheReferenceListTheyLack) {
    namespace lists = kavlo::store::refdata::reference_lists;
    EXPECT_EQ(ws::extract(repo, award("JCC")).missing_list, "");
    EXPECT_EQ(ws::extract(repo, award("AJA")).missing_list, "");
    // Removed only after the two extractions above proved that no message appears while the lists
    // exist. The extractions below must notice the loss with the same repository object.
    fs::remove(root.path() / "config" / "db" / "locations.json");
    fs::remove(root.path() / "config" / "db" / "aja_locations.json");
    const std::string cities = lists::missing_message(lists::List::locations, root.path(),
                                                      "一覧からの単位選択と残り方式は使えません");
    // Same list as for cities but a longer text: without it WAKU also loses its target count,
    // while JCC and JCG lose only the unit choice and the remaining units.
    const std::string wards = lists::missing_message(lists::List::locations, root.path(),
                                                     "目標数、一覧からの単位選択と残り方式は使えません");
    const std::string aja =
        lists::missing_message(lists::List::aja, root.path(), kavlo::awards::aja::OUTPUT_NEEDS_LIST);
    // The cases hold references to the message strings, which must therefore be declared before
    // the table and outlive it.
    const struct {
        const char* kind;
        const std::string& list;
    } cases[] = {{"JCC", cities}, {"JCG", cities}, {"WAKU", wards}, {"AJA", aja}};
    for (const auto& c : cases) EXPECT_EQ(ws::extract(repo, award(c.kind)).missing_list, c.list) << c.kind;
    EXPECT_EQ(ws::extract(repo, award("WAJA")).missing_list, "");

    ws::Request none = award("JCC");
    // No contact in the fixture is on 50, so this is the empty result; the missing list must still
    // be named after the zero-candidates text.
    none.filter.bands = {"50"};
    EXPECT_EQ(ws::extract(repo, none).status(),
              "条件に合う候補は0件でした。確認・選択タブへ移動しました。" + cities);
    // A missing location list doesn't stop the extraction: the same five candidates come out and
    // the message is only appended.
    EXPECT_EQ(ws::extract(repo, award("JCC")).status(),
              "候補を 5件抽出しました。 確認・選択タブで内容を確認してください。" + cities);
    kavlo::awards::ledger::Ledger book(root.path(), "JCC");
    try {
        // Asking the ledger for units not yet worked needs the list and so throws, with the very
        // text that the extraction reported. ADD_FAILURE, unlike FAIL, records the error and lets
        // the test go on.
        book.preview_units("", true, "未交信");
        ADD_FAILURE() << "the remaining units of a missing list";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), cities);
    }
}

TEST_F(WorkspaceTest, LedgerRecordsFollowTheLedgersFile) {
    ws::LedgerRecords cache;
    const std::string profile = ws::profile_id("特記なし", {});
    // No ledger has been written yet, which counts as no used records and not as an error.
    EXPECT_TRUE(cache.used(root.path(), "AJA", profile, "JE7QWX").empty());
    // Another writer records a submission: the next refresh counts it.
    kavlo::awards::ledger::Ledger book(root.path(), "AJA", profile, "JE7QWX");
    // Written through a separate Ledger with the same award, profile and own calls, so the cache
    // can learn of it only from the file.
    book.import_records({{{"unit", "0102@14"}, {"call", "JA9ZZZ"}, {"date", "2020-01-01"}}},
                        kavlo::awards::ledger::SUBMITTED, "x");
    ASSERT_EQ(cache.used(root.path(), "AJA", profile, "JE7QWX").size(), 1u);
    // Another set of own calls is another ledger.
    EXPECT_TRUE(cache.used(root.path(), "AJA", profile, "JE7QWX,JE7QWX/1").empty());
    EXPECT_EQ(cache.used(root.path(), "AJA", profile, "JE7QWX").size(), 1u);
    // A broken ledger fails every time until it is mended.
    const std::string bytes = *slurp(book.path);
    spit(book.path, "{");
    EXPECT_THROW(cache.used(root.path(), "AJA", profile, "JE7QWX"), std::invalid_argument);
    // The repeated call matters: if the first failure were remembered as an empty result, this one
    // would return quietly and used units would look free.
    EXPECT_THROW(cache.used(root.path(), "AJA", profile, "JE7QWX"), std::invalid_argument);
    spit(book.path, bytes);
    EXPECT_EQ(cache.used(root.path(), "AJA", profile, "JE7QWX").size(), 1u);
}

TEST_F(WorkspaceTest, LicenseeMakesTheTenThousandUnit) {
    ws::Review review(true, "全日本 2500局賞", {});
    EXPECT_EQ(review.keys,
              (std::vector<std::string_view>{"use", "date", "time", "call", "band", "mode", "remarks", "unit",
                                             "licensee", "pref", "area", "output_notes", "notes"}));
    EXPECT_EQ(ws::header(review.keys[8]), "同一コール別免許人（氏名等）");
    ordered_json row = {{"unit", "JA1AAA"}, {"call", "JA1AAA/1"}, {"date", "2024-01-01"}};
    ws::Review two(true, "全日本 2500局賞", {row, row});
    const std::size_t licensee = two.column_of("licensee");
    // Both rows have unit JA1AAA, so the second counts as a repeat until it has a licensee.
    // Ticking all makes selected() return both, which the index sel[1] below needs.
    two.check_all(true);
    // The blanks around the name are dropped before it is joined to the unit with "#", so stray
    // spaces can't turn one licensee into two units.
    two.set_cell(0, licensee, " 山田 ");
    two.set_cell(1, licensee, "鈴木");
    const auto sel = two.selected();
    EXPECT_EQ(sel[0]["unit"], "JA1AAA#山田");
    EXPECT_EQ(sel[1]["unit"], "JA1AAA#鈴木");
}

TEST_F(WorkspaceTest, PartyRowsAreAllTickedAndCarryTheExchange) {
    ws::Request r;
    r.kind = "nyp";
    r.owners = {"JE7QWX"};
    r.sent = "TARO";
    // Only JA1DDD has "hmt" in its remarks, which leaves a single row to check.
    r.marker = "hmt";
    const ws::Extraction e = ws::extract(repo, r);
    ASSERT_EQ(e.rows.size(), 1u);
    const ordered_json& row = e.rows[0];
    EXPECT_EQ(row["sent"], "TARO");
    // Member starts as true on a party row, and the change made with set_member below must carry
    // through to selected().
    EXPECT_EQ(row["member"], true);
    ws::Review review(false, "nyp", e.rows);
    EXPECT_TRUE(review.used(0));
    EXPECT_EQ(review.keys.back(), "member");
    EXPECT_TRUE(review.member(0));
    review.set_member(0, false);
    EXPECT_EQ(review.selected()[0]["member"], false);
}

TEST_F(WorkspaceTest, OutputsPerKind) {
    ws::Request r = award("JCC");
    ws::Review review(true, "JCC", ws::extract(repo, r).rows);
    // Ticks the repeated 0101 of JA1CCC too, so the list below has five lines and shows the order
    // of two rows with the same unit.
    review.check_all(true);
    const ordered_json info = ordered_json::object();
    const ws::Output card = ws::output_data(true, "JCC", review.selected(), {}, info, root.path());
    EXPECT_EQ(card.extension, "tsv");
    EXPECT_EQ(ws::default_file_name(true, "JCC", card), "award-list.tsv");
    // The file bytes start with the UTF-8 byte order mark; the clipboard text and the preview are
    // the same table without it.
    ASSERT_TRUE(card.bytes.starts_with("\xEF\xBB\xBF"));
    const std::string clip = ws::clipboard_text(card);
    EXPECT_FALSE(clip.starts_with("\xEF\xBB\xBF"));
    // Sorted by unit, band, call and date, whatever the table order.
    EXPECT_EQ(clip,
              "0101\tJA1AAA\t2025-12-31\t7\tCW\t\r\n"
              "0101\tJA1CCC\t2026-01-01\t7\tCW\t\r\n"
              "0102\tJA1BBB\t2025-06-01\t14\tCW\t\r\n"
              "0103\tJA1DDD\t2026-09-17\t7\tSSB\t\r\n"
              "0104\tJA1EEE\t2026-09-18\t7\tCW\t\r\n");
    EXPECT_EQ(ws::preview(true, "JCC", card, {}, info), clip);
    try {
        ws::output_data(true, "JCC", {}, {}, info, root.path());
        FAIL();
    } catch (const std::invalid_argument& x) {
        EXPECT_EQ(x.what(), ws::NOTHING_SELECTED);
    }

    // AJA on one band: the warning, and the workbook all the same.
    ws::Request a = award("AJA");
    // On 7 only JA1DDD and JA1EEE remain. A single band gives a warning in the output and not an
    // exception, so the caller still gets the workbook.
    a.filter.bands = {"7"};
    ws::Review aja(true, "AJA", ws::extract(repo, a).rows);
    const ws::Output book = ws::output_data(true, "AJA", aja.selected(), {}, info, root.path());
    EXPECT_EQ(book.warning, ws::AJA_TWO_BANDS);
    EXPECT_EQ(book.extension, "xlsx");
    // An xlsx file is a ZIP container, which begins with the letters PK.
    EXPECT_TRUE(book.bytes.starts_with("PK"));
    EXPECT_EQ(ws::default_file_name(true, "AJA", book), "AJA-list.xlsx");
    EXPECT_TRUE(ws::preview(true, "AJA", book, {}, info)
                    .starts_with("AJA-Listと累計記録表を作成します。\nExcelサイズ："));
}

TEST_F(WorkspaceTest, PartyOutputsAreCheckedAndEncoded) {
    ws::Request r;
    r.kind = "nyp";
    r.owners = {"JE7QWX"};
    r.sent = "TARO";
    // Keeps only the two contacts of 2025, JA1BBB and JA1AAA. The same rows serve both party
    // kinds.
    r.end = "2025";
    const auto rows = ws::extract(repo, r).rows;
    ordered_json info = {{"own", "JE7QWX"},         {"name", "山田太郎"}, {"address", "宮城県仙台市"},
                         {"signature", "山田太郎"}, {"version", "R2.1"},  {"oath", false}};
    // All other details are filled in, so the missing oath alone must make both kinds refuse.
    for (const char* kind : {"nyp", "hamtte_spring"}) {
        try {
            ws::output_data(false, kind, rows, {}, info, root.path());
            FAIL() << kind;
        } catch (const std::invalid_argument& x) {
            EXPECT_STREQ(x.what(), "内容と宣誓を確認してください。") << kind;
        }
    }
    info["oath"] = true;
    const ws::Output sheet = ws::output_data(false, "nyp", rows, {}, info, root.path(), "2026-01-10");
    EXPECT_EQ(ws::default_file_name(false, "nyp", sheet), "nyp.txt");
    const fs::path file = root.path() / "nyp.txt";
    ws::save_output(repo, file, sheet.bytes);
    // Decodes the saved file with the external iconv program, so the encoding is checked by
    // something other than the code that wrote it. It exits with an error on bytes that are not
    // valid CP932, and it leaves line ends as they are, so the preview must match them too.
    const auto round = kavlo::platform::run_process({"iconv", "-f", "CP932", "-t", "UTF-8", file.string()});
    ASSERT_EQ(round.exit_code, 0) << round.err;
    EXPECT_EQ(round.out, ws::preview(false, "nyp", sheet, rows, info));
    EXPECT_NE(round.out.find("山田太郎"), std::string::npos);

    const ws::Output hamtte =
        ws::output_data(false, "hamtte_spring", rows, {}, info, root.path(), "2026-01-10");
    EXPECT_EQ(ws::default_file_name(false, "hamtte_spring", hamtte), "hamtte_spring.xlsx");
    // The workbook can't be shown as text, so its preview is indented JSON that opens with the
    // サマリー sheet. It gets the same date as the output above.
    EXPECT_TRUE(ws::preview(false, "hamtte_spring", hamtte, rows, info, "2026-01-10")
                    .starts_with("[\n  [\n    \"サマリー\""));
}

TEST_F(WorkspaceTest, SavePathRefusesManagedFilesAndCreatesNothing) {
    const fs::path r = root.path();
    fs::create_directories(r / "logbook" / "sub");
    fs::create_directories(r / "config");
    fs::create_directories(r / "bak");
    fs::create_directories(r / "logbook_flr");
    spit(r / "config" / "conf.cfg", "{}");
    spit(r / "logbook_flr" / "2026_CB_.txt", "free");
    // A link with a harmless name that leads into the logbook. Comparing path texts would let it
    // through; the check has to look at where the path really ends.
    fs::create_directory_symlink(r / "logbook", r / "linked");
    struct Case {
        fs::path path;
        std::string_view message;  // empty: accepted
    };
    // The name logbook_flr begins like logbook but is a separate folder: a new file there is
    // accepted, while the existing 2026_CB_.txt is refused. The _internal folder and kavlo.exe
    // don't exist in this root, so they are refused by their place and name alone.
    for (const Case& c : std::vector<Case>{
             {r / "logbook" / "x.tsv", ws::LOGBOOK_REFUSED},
             {r / "logbook" / "sub" / "x.tsv", ws::LOGBOOK_REFUSED},
             {r / "linked" / "x.tsv", ws::LOGBOOK_REFUSED},
             {r / "logbook", ws::LOGBOOK_REFUSED},
             {r / "config" / "conf.cfg", ws::MANAGED_REFUSED},
             {r / "bak" / "x.tsv", ws::MANAGED_REFUSED},
             {r / "_internal" / "x.tsv", ws::MANAGED_REFUSED},
             {r / "kavlo.exe", ws::MANAGED_REFUSED},
             {r / "logbook_flr" / "2026_CB_.txt", ws::MANAGED_REFUSED},
             {r / "award-list.tsv", ""},
             {r / "logbook_flr" / "new.tsv", ""},
         }) {
        // Holds the file's content, or nothing if there is no regular file. The comparison after
        // the refusal then covers both cases: an existing file keeps its bytes and an absent one
        // stays absent.
        const std::optional<std::string> before = fs::is_regular_file(c.path) ? slurp(c.path) : std::nullopt;
        if (c.message.empty()) {
            EXPECT_NO_THROW(ws::save_output(repo, c.path, "data")) << c.path;
            EXPECT_EQ(slurp(c.path), "data");
            continue;
        }
        try {
            ws::save_output(repo, c.path, "data");
            ADD_FAILURE() << c.path;
        } catch (const std::invalid_argument& x) {
            // The message member is a string_view, so this compares the text and not two pointers.
            EXPECT_EQ(x.what(), c.message) << c.path;
        }
        EXPECT_EQ(fs::is_regular_file(c.path) ? slurp(c.path) : std::nullopt, before) << c.path;
    }
    // A second save replaces the file written before.
    ws::save_output(repo, r / "award-list.tsv", "again");
    EXPECT_EQ(slurp(r / "award-list.tsv"), "again");
}

TEST_F(WorkspaceTest, SettingsFileBytesAndUnreadableFile) {
    const fs::path path = ws::settings_path(root.path(), false);
    EXPECT_EQ(path, root.path() / "config" / "party_workspace.json");
    // A file that doesn't exist yet counts as readable, and its snapshot is what write_settings
    // needs to create the file.
    ws::Remembered none = ws::read_settings(path);
    EXPECT_TRUE(none.readable);
    const ordered_json info = {{"own", "JE7QWX"}, {"name", "山田"}};
    // All known fields are written in a fixed order, those absent from info as "", so title and
    // reviewer2 appear although only own and name were given. The text ends without a newline.
    const std::string bytes = ws::settings_bytes(info, "TARO");
    EXPECT_TRUE(bytes.starts_with("{\n  \"info\": {\n    \"title\": \"\",\n    \"own\": \"JE7QWX\",\n"));
    EXPECT_TRUE(bytes.ends_with("    \"reviewer2\": \"\"\n  },\n  \"sent\": \"TARO\"\n}"));
    ws::write_settings(path, bytes, none.snapshot);
    EXPECT_EQ(slurp(path), bytes);

    const ws::Remembered back = ws::read_settings(path);
    ASSERT_TRUE(back.readable);
    EXPECT_EQ(back.info["name"], "山田");
    // Reading leaves out fields stored as "", so title, written above as empty, doesn't come back
    // as an entered value.
    EXPECT_FALSE(back.info.contains("title"));
    EXPECT_EQ(back.sent, "TARO");

    // In turn: a root that is not an object, info of the wrong type, sent of the wrong type, a
    // byte that is not valid UTF-8, and truncated JSON. Each must be reported through readable and
    // not as an exception.
    for (const std::string bad : {"[1, 2]", "{\"info\": []}", "{\"sent\": 5}", "\xFF{", "{"}) {
        spit(path, bad);
        const ws::Remembered unreadable = ws::read_settings(path);
        EXPECT_FALSE(unreadable.readable) << bad;
    }
}

TEST_F(WorkspaceTest, UnitPiecesThatCanNeverMatch) {
    // An AJA unit needs its band, so "0101" without "@" can't match whatever the list holds. JCC
    // pieces are instead looked up among the known units, and for DXCC nothing is reported even
    // with an empty list.
    EXPECT_EQ(ws::unmatched_units("AJA", {"0101", "0101@7"}, {}), (std::vector<std::string>{"0101"}));
    EXPECT_EQ(ws::unmatched_units("JCC", {"0101", "9999"}, {"0101", "0102"}),
              (std::vector<std::string>{"9999"}));
    EXPECT_TRUE(ws::unmatched_units("DXCC", {"X"}, {}).empty());
}

}  // namespace
