// The HIS QTH batch: which contacts it takes, the paced run with its cache, stops and cancels, the rows
// it proposes, and the save through the guarded commit (also from the tool, killed half-way).

#include "batches/his_qth_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/kit/errors.h"
#include "store/storage/repository.h"
#include "tests/batches/jccjcg_batch_test.h"
#include "tests/batches/licence_test.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace b = kavlo::batches;
namespace h = kavlo::batches::his_qth;
using kavlo::store::kit::StorageError;
using kavlo::store::storage::Repository;
using kavlo::test::answer;
using kavlo::test::Child;
using kavlo::test::qso_line;
using kavlo::test::slurp;
using kavlo::test::station;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Exercises a batch that fills in where the other station was, for contacts logged without a
// place, by looking up each callsign's licence address. Most tests write log files under a
// temporary data root, give a map of canned answers to the lookup callback, run the batch
// in-process and check the proposed rows, their notes and the status text. Rows then go to the
// commit, which rewrites the log files, so those tests compare whole files byte for byte. The last
// tests replace the callback with real requests to a loopback server and also start the command
// line tool, which is killed half-way and then recovered.
const std::string HEADER =
    "DATE | TIME | BAND | MODE | HIS CALLSIGN | RSTs | RSTr | HIS QTH | MY QTH | RMKS\r\n";
using kavlo::test::TOOL;

// Returns the text of the exception thrown by the body, so that a refusal can be compared with its
// message in one line. An empty string means that the body finished without throwing.
std::string failure_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Shared setup for the batch tests. The root is declared before the repository because members are
// built in that order and the repository needs the root's path. Tests fill the logs and the fake
// service first and then call run(), which passes both on.
class HisQth : public ::testing::Test {
  protected:
    kavlo::test::BatchRoot root;
    Repository repo{root.path()};
    std::vector<fs::path> logs;
    // Callsign -> answer of the fake service; a callsign missing here fails with HTTP 404.
    std::map<std::string, std::function<ordered_json()>> service;
    // Callsigns in the order they reached the lookup, with repeats kept. Comparing this list shows
    // both that cached callsigns are not asked again and that refused or cancelled runs ask
    // nothing.
    std::vector<std::string> asked;

    // Options for an in-process run: no pause between requests, and a lookup answered from the
    // service map. The lambda holds a pointer to the fixture, so answers changed after this call
    // still take effect, as the cancel test relies on.
    h::BatchOptions options() {
        h::BatchOptions o;
        o.interval = 0ms;
        o.lookup = [this](std::string_view call) -> ordered_json {
            asked.emplace_back(call);
            const auto it = service.find(std::string(call));
            if (it == service.end())
                throw StorageError("総務省API 経過: 0.0秒\nURL: x\nInternetError: HTTP 404 Not Found");
            return it->second();
        };
        return o;
    }
    // Stores one ready answer for a callsign. The answer is built once and captured by copy, so
    // the stored function does not depend on the argument list, which is gone when this call
    // returns.
    void station_at(const std::string& call, std::initializer_list<ordered_json> records) {
        const ordered_json got = answer(records);
        service[call] = [got] { return got; };
    }
    // Runs the batch for the own call JA1XYZ/P although the logs used with it are named after
    // JA1XYZ, so each run also shows that the suffix does not make the log foreign. The result
    // pairs the rows with a status text, which is empty when the run was complete.
    std::pair<std::vector<h::Candidate>, std::string> run(const h::BatchOptions& o) {
        return h::lookup_batch(repo, logs, "JA1XYZ/P", o);
    }
};

TEST_F(HisQth, TakesDomesticContactsWithoutAPlaceInDateOrder) {
    // Two of these six contacts qualify: JA1AAA with an empty place and JA1AAB with exactly
    // "Japan". Lower-case "japan", the call with "/1", the foreign call W1AW and the contact that
    // already names Tokyo are left out.
    logs.push_back(
        root.write("2024_JA1XYZ_.txt", HEADER + qso_line("2024-05-02", "10:00", "JA1AAA", "", "", "") +
                                           qso_line("2024-05-01", "10:00", "JA1AAB", "Japan", "", "") +
                                           qso_line("2024-05-01", "10:01", "JA1AAC", "japan", "", "") +
                                           qso_line("2024-05-01", "10:02", "JA1AAD/1", "", "", "") +
                                           qso_line("2024-05-01", "10:03", "W1AW", "", "", "") +
                                           qso_line("2024-05-01", "10:04", "JA1AAE", "Tokyo", "", "")));
    // A place of one blank counts as empty, and the file name with "-P" is accepted for the same
    // station. This log is added second, so the sorted result cannot come from the order in which
    // the logs were given.
    logs.push_back(root.write("2023_JA1XYZ-P_.txt", qso_line("2024-05-01", "10:00", "7K1ABC", " ", "", "")));
    const auto found = h::collect(repo, logs, "ja1xyz");
    std::vector<std::string> calls;
    for (const auto& c : found) calls.push_back(c.qso.call);
    // Same minute: the path text decides ("2023_…" before "2024_…").
    EXPECT_EQ(calls, (std::vector<std::string>{"7K1ABC", "JA1AAB", "JA1AAA"}));
    EXPECT_EQ(found[1].line, 3);
    EXPECT_EQ(found[1].own, "JA1XYZ");

    const fs::path other =
        root.write("2024_JA2XYZ_.txt", qso_line("2024-05-01", "10:00", "JA1AAA", "", "", ""));
    const fs::path broken = root.write("2022_JA1XYZ_.txt", "not a record line\r\n");
    // One log of another station is enough to refuse the whole collection, even next to a valid
    // log. A path outside the logbook directory gives the same message, while an uninterpretable
    // line is reported with the file's name in front.
    EXPECT_EQ(failure_of([&] { h::collect(repo, {logs[0], other}, "JA1XYZ"); }), h::FOREIGN_LOG_MESSAGE);
    EXPECT_EQ(failure_of([&] { h::collect(repo, {root.path() / "elsewhere.txt"}, "JA1XYZ"); }),
              h::FOREIGN_LOG_MESSAGE);
    EXPECT_EQ(failure_of([&] { h::collect(repo, {broken}, "JA1XYZ"); }),
              "2022_JA1XYZ_.txt" + std::string(h::READ_PROBLEM_MESSAGE));
    EXPECT_EQ(failure_of([&] { h::collect(repo, logs, " "); }), h::NO_STATION_MESSAGE);
}

TEST_F(HisQth, OneRequestPerCallsignAndOneChoicePerContact) {
    // Twelve contacts under four callsigns: five with a good answer, five whose lookup fails, one
    // with two addresses and one with a single address. The two addresses give one contact two
    // rows, so 12 contacts make 13 rows.
    std::string lines = HEADER;
    for (int i = 0; i < 5; ++i)
        lines += qso_line("2024-05-01", "10:0" + std::to_string(i), "JA1FIV", "", "", "");
    for (int i = 0; i < 5; ++i)
        lines += qso_line("2024-05-02", "10:0" + std::to_string(i), "JA1NF", "Japan", "", "");
    lines += qso_line("2024-05-03", "10:00", "JA1TWO", "", "", "1101");
    lines += qso_line("2024-05-03", "11:00", "JA1KEP", "", "", "");
    logs.push_back(root.write("2024_JA1XYZ_.txt", lines));
    station_at("JA1FIV", {station("JA1FIV", "千代田区永田町1-7-1")});
    station_at("JA1TWO", {station("JA1TWO", "横浜市西区", "令和2年4月1日"),
                          station("JA1TWO", "甲市中央", "令和5年4月1日")});
    station_at("JA1KEP", {station("JA1KEP", "甲市中央")});

    h::BatchOptions o = options();
    o.include_code = false;
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> reports;
    o.progress = [&](std::size_t done, std::size_t total, const std::string& call) {
        reports.emplace_back(done, total, call);
    };
    auto [rows, status] = run(o);
    EXPECT_EQ(status, "");
    // Four requests serve twelve contacts. JA1NF appears once although its lookup failed, so
    // failures are kept for the rest of the run just as answers are.
    EXPECT_EQ(asked, (std::vector<std::string>{"JA1FIV", "JA1NF", "JA1TWO", "JA1KEP"}));
    // Progress is reported before the work on a contact, starting at 0 of 12 with its callsign.
    // The closing report is 12 of 12 with an empty callsign. The total counts contacts and not
    // rows.
    EXPECT_EQ(reports.front(), std::make_tuple(0u, 12u, std::string("JA1FIV")));
    EXPECT_EQ(reports.back(), std::make_tuple(12u, 12u, std::string()));
    ASSERT_EQ(rows.size(), 13u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(rows[i].selected);
        EXPECT_EQ(rows[i].after->his_qth, "Chiyoda-ku Tokyo Japan");
        EXPECT_EQ(rows[i].after->code, "");  // completion off: the contact's own code
        EXPECT_EQ(rows[i].obtained_code, "100101");
        EXPECT_EQ(rows[i].note, "取得済み：千代田区永田町1-7-1");
    }
    // Failed contacts keep a row, so the list accounts for them, but it has no proposal and is not
    // selected. The note ends with the last line of the failure text.
    for (int i = 5; i < 10; ++i) {
        EXPECT_FALSE(rows[i].selected);
        EXPECT_FALSE(rows[i].after);
        EXPECT_TRUE(rows[i].note.ends_with("HTTP 404 Not Found")) << rows[i].note;
    }
    // Two addresses: two rows of one contact, neither chosen; the newer licence first. The one of
    // another code than the contact's is held back.
    EXPECT_EQ(rows[10].key(), rows[11].key());
    EXPECT_FALSE(rows[10].selected || rows[11].selected);
    EXPECT_TRUE(rows[10].ambiguous);
    EXPECT_EQ(rows[10].note, h::CODE_NOTE);
    EXPECT_EQ(rows[11].note, "複数所在地：選択してください／横浜市西区");
    EXPECT_EQ(rows[11].after->his_qth, "Yokohama-shi Kanagawa Japan");

    // Completion on: an empty code takes the row's.
    h::apply_include_code(rows[12], true);
    EXPECT_EQ(rows[12].after->code, "1202");
}

TEST_F(HisQth, NotesOfTheLatestCandidateAndOfTheRemarks) {
    logs.push_back(
        root.write("2024_JA1XYZ_.txt", HEADER + qso_line("2024-05-01", "10:00", "JA1TWO", "", "", "") +
                                           qso_line("2024-05-01", "10:01", "JA1PRF", "", "1202", "") +
                                           qso_line("2024-05-01", "10:02", "JA1RTY", "", "1202", "")));
    station_at("JA1TWO", {station("JA1TWO", "横浜市西区", "令和2年4月1日"),
                          station("JA1TWO", "甲市中央", "令和5年4月1日")});
    station_at("JA1PRF", {station("JA1PRF", "千代田区")});
    station_at("JA1RTY", {station("JA1RTY", "千代田区")});
    // The RTTY contact is the same remark on another mode.
    std::string text = *slurp(logs[0]);
    // The last "| CW |" belongs to JA1RTY, the final contact, so searching from the end changes
    // its mode alone. The length 6 is that of the replaced text, and the file is written back
    // before the batch reads it.
    text.replace(text.rfind("| CW |"), 6, "| RTTY |");
    kavlo::test::spit(logs[0], text);

    const auto [rows, status] = run(options());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].note, "最新候補（免許日付順）／複数所在地：選択してください／甲市中央");
    EXPECT_EQ(rows[0].after->code, "1202");
    // The remark "1202" contradicts the looked-up address, whose code is 100101, so the CW contact
    // gets a note and no proposal. The RTTY contact has the same remark and address but is
    // proposed and selected.
    EXPECT_EQ(rows[2].note, h::PREFECTURE_NOTE);
    EXPECT_FALSE(rows[2].after);
    EXPECT_TRUE(rows[3].selected);
    EXPECT_EQ(rows[3].after->his_qth, "Chiyoda-ku Tokyo Japan");
}

TEST_F(HisQth, AStopEndsTheRunWithItsRowsAndAShapeFailureOnlyItsCallsign) {
    logs.push_back(root.write("2024_JA1XYZ_.txt", HEADER +
                                                      qso_line("2024-05-01", "10:00", "JA1AAA", "", "", "") +
                                                      qso_line("2024-05-01", "10:01", "JA1BAD", "", "", "") +
                                                      qso_line("2024-05-01", "10:02", "JA1TM", "", "", "") +
                                                      qso_line("2024-05-01", "10:03", "JA1AAA", "", "", "") +
                                                      qso_line("2024-05-01", "10:04", "JA1ZZZ", "", "", "")));
    station_at("JA1AAA", {station("JA1AAA", "千代田区")});
    service["JA1BAD"] = [] { return ordered_json{{"musen", {"JA1BAD"}}}; };
    // A StopLookup ends the whole run, unlike the StorageError of an unknown callsign, which costs
    // just that callsign. The batch returns normally with the text as its status, so rows obtained
    // earlier are not lost.
    service["JA1TM"] = []() -> ordered_json {
        throw b::StopLookup("総務省API 経過: 0.1秒\nURL: x\nInternetError: HTTP 429");
    };
    const auto [rows, status] = run(options());
    EXPECT_EQ(status, "総務省API 経過: 0.1秒\nURL: x\nInternetError: HTTP 429");
    // Five contacts give three rows. The second JA1AAA contact comes after the stop and gets no
    // row, although its answer had already been obtained for the first one.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].selected);
    EXPECT_TRUE(rows[1].note.starts_with(b::SHAPE_MESSAGE)) << rows[1].note;
    EXPECT_EQ(rows[2].qso.call, "JA1TM");
    EXPECT_EQ(rows[2].note, status);
    EXPECT_FALSE(rows[2].selected);
}

TEST_F(HisQth, StartLimitAndTheirRefusals) {
    logs.push_back(root.write("2024_JA1XYZ_.txt", HEADER +
                                                      qso_line("2024-05-01", "12:29", "JA1AAA", "", "", "") +
                                                      qso_line("2024-05-01", "12:30", "JA1AAB", "", "", "") +
                                                      qso_line("2024-05-01", "12:31", "JA1AAC", "", "", "") +
                                                      qso_line("2024-05-01", "12:32", "JA1AAD", "", "", "")));
    h::BatchOptions o = options();
    // The start minute is inclusive: 12:29 is skipped and 12:30 is taken. With a limit of 2 the
    // run ends after 12:31, so 12:32 is not asked. Neither callsign has an answer here, yet both
    // still produce rows, which is why the last row can be checked.
    o.start_at = "202405011230";
    o.limit = 2;
    const auto [rows, status] = run(o);
    EXPECT_EQ(asked, (std::vector<std::string>{"JA1AAB", "JA1AAC"}));
    EXPECT_EQ(h::minute_key(rows.back().qso), "202405011231");

    struct Case {
        std::function<void(h::BatchOptions&)> change;
        std::string_view failure;
    };
    // The first two starts fail on their form: eleven digits, and twelve full-width digits. The
    // next two have twelve ASCII digits but name no real time, being 30 February and 24:60. The
    // limits 0 and 1001 lie outside the accepted range, as does a negative interval.
    const std::vector<Case> cases = {
        {[](auto& x) { x.start_at = "20240501123"; }, h::START_FORMAT_MESSAGE},
        {[](auto& x) { x.start_at = "２０２４０５０１１２３０"; }, h::START_FORMAT_MESSAGE},
        {[](auto& x) { x.start_at = "202602301230"; }, h::START_VALUE_MESSAGE},
        {[](auto& x) { x.start_at = "202605012460"; }, h::START_VALUE_MESSAGE},
        {[](auto& x) { x.limit = 0; }, h::LIMIT_MESSAGE},
        {[](auto& x) { x.limit = 1001; }, h::LIMIT_MESSAGE},
        {[](auto& x) { x.interval = -1ms; }, h::INTERVAL_MESSAGE},
    };
    asked.clear();
    for (const Case& c : cases) {
        h::BatchOptions bad = options();
        c.change(bad);
        EXPECT_EQ(failure_of([&] { run(bad); }), c.failure);
    }
    // The options are checked before the first lookup, so a refused run has sent nothing.
    EXPECT_TRUE(asked.empty());
}

TEST_F(HisQth, ACancelReturnsWhatWasObtained) {
    logs.push_back(root.write("2024_JA1XYZ_.txt", HEADER +
                                                      qso_line("2024-05-01", "10:00", "JA1AAA", "", "", "") +
                                                      qso_line("2024-05-01", "10:01", "JA1AAB", "", "", "")));
    station_at("JA1AAA", {station("JA1AAA", "千代田区")});
    std::atomic<bool> cancel{false};
    // The press arrives once the batch has checked before the second contact, inside the pause.
    int polls_after_press = 0;
    h::BatchOptions o = options();
    // The counter moves only once the cancel flag is set, because && stops at a false left side.
    // The first poll after the press therefore still says no and the second says yes, which places
    // the cancel inside the pause and not at the check before the contact.
    o.cancelled = [&] { return cancel && polls_after_press++ > 0; };
    // Cancelled while pausing before the second request: an hour's pause would never end otherwise.
    o.interval = std::chrono::hours(1);
    // Replaces the plain answer set above. The cancel is raised while the first request is being
    // answered, and that answer must still become a row.
    service["JA1AAA"] = [&] {
        cancel = true;
        return answer({station("JA1AAA", "千代田区")});
    };
    auto [rows, status] = run(o);
    EXPECT_EQ(status, h::CANCELLED_IN_PAUSE);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].after);

    // Cancelled before the first contact.
    asked.clear();
    o.cancelled = [] { return true; };
    std::tie(rows, status) = run(o);
    EXPECT_EQ(status, h::CANCELLED_BEFORE_CONTACT);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(asked.empty());
}

TEST_F(HisQth, SavesOnlyHisQthAndCodeOfTheChosenRows) {
    // The three contacts differ in layout: extra blanks around "Japan", an empty place, and a
    // ten-column line that ends in LF and has no code field. A save that normalised any of these
    // would show in the byte comparison.
    const std::string before = "\xEF\xBB\xBF" + HEADER +
                               qso_line("2024-05-01", "10:00", "JA1AAA", " Japan ", "BURO", "") +
                               qso_line("2024-05-01", "10:01", "JA1TWO", "", "", "") +
                               "2024-05-01 | 10:02 JST | 7 | CW | JA1AAA | 599 | 599 |  | Sendai | x \\\\\n";
    logs.push_back(root.write("2024_JA1XYZ_.txt", before));
    station_at("JA1AAA", {station("JA1AAA", "千代田区")});
    station_at("JA1TWO", {station("JA1TWO", "横浜市西区", "令和2年4月1日"),
                          station("JA1TWO", "甲市中央", "令和5年4月1日")});
    auto [rows, status] = run(options());
    ASSERT_EQ(rows.size(), 4u);

    // Both addresses of one contact.
    rows[1].selected = rows[2].selected = true;
    EXPECT_EQ(failure_of([&] { h::commit(repo, rows); }), h::DUPLICATE_MESSAGE);
    EXPECT_EQ(slurp(logs[0]), before);

    rows[2].selected = false;
    const b::Committed done = h::commit(repo, rows);
    // Rows 0 and 3 were selected by the run itself and row 1 by hand, which makes three contacts
    // in one file.
    EXPECT_EQ(done.count, 3u);
    EXPECT_EQ(done.files, 1u);
    // The blanks around the old "Japan" stay around the new place, and the BURO remark and the BOM
    // survive. The ten-column line gains a code field at its end and keeps its LF.
    EXPECT_EQ(slurp(logs[0]),
              "\xEF\xBB\xBF" + HEADER +
                  qso_line("2024-05-01", "10:00", "JA1AAA", " Chiyoda-ku Tokyo Japan ", "BURO", "100101") +
                  qso_line("2024-05-01", "10:01", "JA1TWO", "Ko-shi Chiba Japan", "", "1202") +
                  "2024-05-01 | 10:02 JST | 7 | CW | JA1AAA | 599 | 599 | Chiyoda-ku Tokyo Japan | "
                  "Sendai | x | 100101 \\\\\n");

    // Nothing selected.
    for (auto& row : rows) row.selected = false;
    EXPECT_EQ(failure_of([&] { h::commit(repo, rows); }), b::NOTHING_SELECTED_MESSAGE);
}

// ---- against the loopback service ------------------------------------------------------------------

class HisQthService : public HisQth {
  protected:
    kavlo::test::LicenceServer server;
};

TEST_F(HisQthService, RequestStartsArePacedTwoSecondsApart) {
    logs.push_back(root.write("2024_JA1XYZ_.txt", HEADER +
                                                      qso_line("2024-05-01", "10:00", "JA1AAA", "", "", "") +
                                                      qso_line("2024-05-01", "10:01", "JA1AAB", "", "", "") +
                                                      qso_line("2024-05-01", "10:02", "JA1AAA", "", "", "") +
                                                      qso_line("2024-05-01", "10:03", "JA1AAC", "", "", "")));
    server.cases({{"JA1AAA", {{"json", answer({station("JA1AAA", "千代田区")})}}},
                  {"JA1AAB", {{"json", answer({station("JA1AAB", "横浜市")})}}},
                  {"JA1AAC", {{"json", answer({station("JA1AAC", "甲市")})}}}});
    // Default options instead of options(), because that helper sets the interval to zero and the
    // default pause is what is measured here. The service object must outlive the run, since the
    // lookup captures it by reference.
    h::BatchOptions o;
    const b::LicenceService service = server.service();
    o.lookup = [&](std::string_view call) { return b::request_location(call, service); };
    const auto [rows, status] = run(o);
    EXPECT_EQ(status, "");
    ASSERT_EQ(rows.size(), 4u);
    // A negative value marks that no request has been seen yet, so the first one has no gap to
    // check. Three requests for four contacts leave two gaps, each at least 2.0 seconds between
    // starts.
    double last = -1;
    for (int i = 0; i < 3; ++i) {
        const auto request = server.next_request();
        ASSERT_TRUE(request);
        const double t = (*request)["t"];
        if (last >= 0) {
            EXPECT_GE(t - last, 2.0);
        }
        last = t;
    }
}

TEST_F(HisQthService, TheToolListsCommitsAndIsRecoveredWhenKilled) {
    const std::string before_2024 = HEADER + qso_line("2024-05-01", "10:00", "JA1AAA", "", "", "");
    const std::string before_2025 = qso_line("2025-05-01", "10:00", "JA1AAA", "Japan", "", "", "\n");
    const std::string after_2024 =
        HEADER + qso_line("2024-05-01", "10:00", "JA1AAA", "Chiyoda-ku Tokyo Japan", "", "");
    const std::string after_2025 =
        qso_line("2025-05-01", "10:00", "JA1AAA", "Chiyoda-ku Tokyo Japan", "", "", "\n");
    logs.push_back(root.write("2024_JA1XYZ_.txt", before_2024));
    logs.push_back(root.write("2025_JA1XYZ_.txt", before_2025));
    server.cases({{"JA1AAA", {{"json", answer({station("JA1AAA", "千代田区")})}}}});
    // Builds the tool's command line with the options common to both runs; the extra arguments go
    // after the log paths. With --no-code the contacts keep their empty code, which is why the
    // expected after images have none.
    const auto command = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = {TOOL,
                                         "batch",
                                         "his-qth",
                                         root.path().string(),
                                         "--own",
                                         "JA1XYZ",
                                         "--no-code",
                                         "--api",
                                         server.api(),
                                         "--ca",
                                         kavlo::test::test_pki().ca.string()};
        for (const fs::path& log : logs) argv.push_back(log.string());
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };

    auto r = Child::spawn(command({})).wait(60s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto listed = nlohmann::json::parse(r.out);
    EXPECT_EQ(listed["status"], "");
    ASSERT_EQ(listed["rows"].size(), 2u);
    EXPECT_EQ(listed["rows"][0]["proposal"]["his_qth"], "Chiyoda-ku Tokyo Japan");
    EXPECT_EQ(listed["rows"][0]["proposal"]["code"], "");
    EXPECT_EQ(listed["rows"][0]["selected"], true);
    EXPECT_EQ(listed["rows"][0]["license_start"], "令和2年4月1日");

    Child tool = Child::spawn(command({"--commit", "--hold-after", "1"}));
    ASSERT_TRUE(tool.read_line(60s));  // the rows
    // The tool reports "held 1" once one log has been replaced and then waits, so the kill falls
    // between the two files: the 2024 log is new and the 2025 log still old. Waiting for this line
    // makes the moment exact without a sleep.
    ASSERT_EQ(tool.read_line(60s), "held 1");
    tool.kill_group();
    EXPECT_EQ(slurp(logs[0]), after_2024);
    EXPECT_EQ(slurp(logs[1]), before_2025);
    // Recovery gets just the data root, with no service address or log names, so what it needs to
    // finish the 2025 log must already be on disk.
    r = Child::spawn({TOOL, "recover", root.path().string()}).wait(60s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(slurp(logs[0]), after_2024);
    EXPECT_EQ(slurp(logs[1]), after_2025);

    // The licence command of one callsign.
    r = Child::spawn({TOOL, "licence", root.path().string(), "ja1aaa", "--api", server.api(), "--ca",
                      kavlo::test::test_pki().ca.string()})
            .wait(60s);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto one = nlohmann::json::parse(r.out);
    // The callsign was given in lower case, and the reported URL is the one for the capital form.
    EXPECT_EQ(one["url"], b::location_url("JA1AAA", server.api()));
    EXPECT_EQ(one["verdict"],
              nlohmann::json({{"name", "千代田区"}, {"qth", "Chiyoda-ku Tokyo Japan"}, {"code", "100101"}}));
    r = Child::spawn({TOOL, "licence", root.path().string(), "JA1AAA/1"}).wait(60s);
    EXPECT_EQ(r.exit_code, 2);
}

}  // namespace
