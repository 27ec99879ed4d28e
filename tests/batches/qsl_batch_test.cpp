// The QSL receipt batch on real files: the receipt list's grammar and encodings, matching against three
// yearly logs of one station and its portable logs, the decision rows, the commit with its result files,
// its refusals (nothing written), a stop in the middle and the tool killed at every step.

#include "batches/qsl_batch.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/storage/batch_recovery.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/batches/jccjcg_batch_test.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace q = kavlo::batches::qsl;
using kavlo::store::kit::StorageError;
using kavlo::store::storage::Repository;
using kavlo::test::Child;
using kavlo::test::qso_line;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::tree;

using kavlo::test::BOM;
// Takes receipt lists through the whole batch: read_entries parses lines, prepare matches them
// with the logs into a Plan, decisions turns the plan into rows, and commit writes the logs, a
// journal, a CSV and the reports. Choices made with set_selected change the plan between prepare
// and commit, and a successful commit consumes it. The fixture keeps the original bytes of each
// log, so tests can compare whole files and put them back. The later tests interrupt a commit, by
// a thrown error or by killing the tool's process, and then run the tool's recover command to
// check that the run is completed.
const std::string QSL_HEADER =
    "DATE | TIME | BAND | MODE | HIS CALLSIGN | RSTs | RSTr | HIS QTH | MY QTH | RMKS\r\n";
using kavlo::test::TOOL;

// Runs a shell command; its standard output.
std::string shell(const std::string& command) {
    // The command's exit status is dropped, so a caller has to recognise a failure from missing
    // output. A pipe that cannot be opened gives an empty string too.
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // A line longer than the buffer arrives in pieces, which the loop simply joins again.
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) pclose(pipe);
    return out;
}

// ---- the receipt list ------------------------------------------------------------------------------

struct Read {
    // An Entry flattened to plain strings for comparison, with the time as JST minute text or "-"
    // when the line gave none.
    int number;
    std::string stamp, call, code, reason;
};

// The defaults suit most cases: times already in JST and a UTF-8 list with or without a byte-order
// mark.
std::vector<Read> read(const std::string& data, const char* zone = "JST",
                       const char* encoding = "utf-8-sig") {
    std::vector<Read> out;
    for (const q::Entry& e : q::read_entries(data, zone, encoding))
        out.push_back({e.number, e.stamp ? q::minute_text(*e.stamp) : "-", e.call, e.code, e.reason});
    return out;
}

TEST(QslList, LinesAreReadByTheirGrammar) {
    struct Case {
        std::string line, zone, stamp, call, code, reason;
    };
    // SHAPE_REASON is for a line whose parts do not fit the grammar. VALUE_REASON is for one that
    // fits but names a day or time that cannot exist.
    const std::string shape(q::SHAPE_REASON), value(q::VALUE_REASON);
    // The parts of a line may come in any order, in full width and in either case. A UTC time
    // moves forward nine hours, so 20:00 on 1 January becomes 05:00 on the 2nd; the same shift on
    // 9999/12/31 would pass the year 9999 and is refused as a value. Hours may have one digit, but
    // minutes need two, so 5:7 fails on its shape.
    const std::vector<Case> cases = {
        {"JF9XQA 2026/9/10 5:10", "JST", "2026-09-10 05:10", "JF9XQA", "", ""},
        {"1321 5:10 JF9XQA 2026/9/10", "JST", "2026-09-10 05:10", "JF9XQA", "1321", ""},
        {"jf9xqa ２０２６／９／１０ ５：１０", "JST", "2026-09-10 05:10", "JF9XQA", "", ""},
        {"2026-9/10 05:10 ja1aaa/1 01001a", "JST", "2026-09-10 05:10", "JA1AAA/1", "01001A", ""},
        {"2026/1/1 20:00 JF9XQA", "UTC", "2026-01-02 05:00", "JF9XQA", "", ""},
        {"9999/12/31 20:00 JF9XQA", "UTC", "-", "", "", value},
        {"2026/2/30 5:10 JF9XQA", "JST", "-", "", "", value},
        {"0000/1/1 5:10 JF9XQA", "JST", "-", "", "", value},
        {"2026/1/1 24:00 JF9XQA", "JST", "-", "", "", value},
        {"2026/1/1 5:7 JF9XQA", "JST", "-", "", "", shape},
        {"2026.9.10 5:10 JF9XQA", "JST", "-", "", "", shape},
        {"2026/9/10 5:10 JF9XQA 1321 100101", "JST", "-", "", "", shape},
        {"2026/9/10 5:10 JF9XQA JA1AAA", "JST", "-", "", "", shape},
        {"2026/9/10 JF9XQA 1321", "JST", "-", "", "", shape},
        {"2026/9/10 5:10 JF9XQA XYZ", "JST", "-", "", "", shape},
        {" \t\u3000", "JST", "-", "", "", std::string(q::EMPTY_LINE_REASON)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = read(c.line, c.zone.c_str());
        // A rejected line still gives an entry. Nothing is dropped, so entry numbers keep matching
        // the lines of the list.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].stamp, c.stamp);
        EXPECT_EQ(got[0].call, c.call);
        EXPECT_EQ(got[0].code, c.code);
        EXPECT_EQ(got[0].reason, c.reason);
    }
}

TEST(QslList, EveryLineBoundaryNumbersTheSameAndTheEncodingsAgree) {
    const std::string body = "JF9XQA 2026/9/10 5:10";
    std::vector<std::vector<Read>> readings;
    // CR LF has to count as one break. Taken as two, the doubled break would give three empty
    // lines in place of one, and the last contact would be number 5.
    for (const std::string end : {"\n", "\r\n", "\r", "\v", "\f", "\x1c", "\xc2\x85", "\xe2\x80\xa8"}) {
        // A break at the end closes the last line and must not open a fourth, empty one.
        for (const bool final_break : {false, true}) {
            const auto got = read(body + end + end + "1321 5:10 JA1AAA 2026/9/10" + (final_break ? end : ""));
            readings.push_back(got);
        }
    }
    for (const auto& got : readings) {
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[1].reason, "空行");
        // The empty line takes number 2, so the contact after it is 3.
        EXPECT_EQ(got[2].number, 3);
        EXPECT_EQ(got[2].call, "JA1AAA");
    }

    // The third line is written in full-width letters, digits and spaces and must read like its
    // plain form. The fourth lacks a time and a callsign, so the two encodings are compared on a
    // rejected line as well.
    const std::string utf8 =
        "JF9XQA 2026/9/10 5:10\r\n\r\nＪＡ１ＡＡＡ　２０２６／９／１０　５：１０　１３２１\r\n全角 "
        "2026/9/10\r\n";
    // The random part keeps test processes running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("qsl-list-" + kavlo::store::storage::random_hex(8));
    fs::create_directories(dir);
    spit(dir / "u.txt", utf8);
    // The CP932 bytes come from iconv, so the reader is tested against an independent converter.
    // Without exit status 0 the second file could be partial, and the comparison would mean
    // nothing.
    ASSERT_EQ(std::system(("iconv -f UTF-8 -t CP932 '" + (dir / "u.txt").string() + "' > '" +
                           (dir / "c.txt").string() + "'")
                              .c_str()),
              0);
    const std::string cp932 = *slurp(dir / "c.txt");
    fs::remove_all(dir);
    // Only this copy carries the byte-order mark. It must not become part of the first callsign or
    // of the raw text compared below.
    const auto a = q::read_entries(BOM + utf8, "JST", "utf-8-sig");
    const auto b = q::read_entries(cp932, "JST", "cp932");
    ASSERT_EQ(a.size(), 4u);
    // Must hold before the loop, which indexes both lists with one counter.
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // `raw` is the decoded line, which is why it can be equal for lists whose bytes differ.
        EXPECT_EQ(a[i].raw, b[i].raw);
        EXPECT_EQ(a[i].stamp, b[i].stamp);
        EXPECT_EQ(a[i].call, b[i].call);
        EXPECT_EQ(a[i].code, b[i].code);
        EXPECT_EQ(a[i].reason, b[i].reason);
    }
    EXPECT_EQ(a[2].call, "JA1AAA");
    EXPECT_EQ(a[2].code, "1321");

    // Gives back the message, or "<read>" when the list was accepted, so an unexpected success
    // shows up as a plain text difference.
    const auto refused = [](const std::string& data, const char* zone, const char* encoding) {
        try {
            q::read_entries(data, zone, encoding);
        } catch (const StorageError& e) {
            return std::string(e.what());
        }
        return std::string("<read>");
    };
    // The first line is readable, yet the lone lead byte after it refuses the whole list: an
    // undecodable list gives no entries at all.
    EXPECT_EQ(refused("JF9XQA 2026/9/10 5:10\n\x81", "JST", "cp932"), "指定文字コードで読み込めません。");
    EXPECT_EQ(refused("\xff", "JST", "utf-8-sig"), "指定文字コードで読み込めません。");
    // Zone and encoding are checked even when there is no data to read. Only the names the batch
    // offers are accepted, so plain "utf-8" is refused as well.
    EXPECT_EQ(refused("", "GMT", "utf-8-sig"), "JSTまたはUTCを選択してください。");
    EXPECT_EQ(refused("", "JST", "utf-8"), "文字コードを選択してください。");
}

TEST(QslList, CallDifference) {
    // A call is split into prefix, area digit, suffix and portable part, and only the parts that
    // differ are listed. JF9XQA is JF, 9 and XQA. JA1 has no suffix and cannot be split that way,
    // so it appears whole as the prefix. Case and outer spaces do not count.
    const std::vector<std::array<std::string, 3>> cases = {
        {"JF9XQA", "jf9xqa ", "同一コール"},
        {"JF9XQA", "JF9XQB", "サフィックス差 XQA ↔ XQB"},
        {"JF9XQA", "JF9XQA/1", "移動表記差 (なし) ↔ /1"},
        {"JF9XQA", "JE7QWX", "プリフィックス差 JF ↔ JE / エリア数字差 9 ↔ 7 / サフィックス差 XQA ↔ QWX"},
        {"JA1", "JF9XQA",
         "プリフィックス差 JA1 ↔ JF / エリア数字差 (なし) ↔ 9 / サフィックス差 (なし) ↔ XQA"},
        {"8J1A", "8J1AB", "サフィックス差 A ↔ AB"},
    };
    for (const auto& [a, b, want] : cases) EXPECT_EQ(q::call_difference(a, b), want) << a << " " << b;
}

// ---- matching, decisions and the commit on a data root -----------------------------------------------

// Three yearly logs of JF9XQA and JF9XQA/1 (BOM, CR LF) and a receipt list of 14 lines, method BURO.R.
class Qsl : public ::testing::Test {
  protected:
    // Keeps the exact bytes of each log in `before`, which the tests use to build the expected
    // files and to restore the logs after a change.
    Qsl() {
        before = {
            BOM + QSL_HEADER + qso_line("2024-05-01", "10:00", "JA1AAA", "", "BURO", "") +
                qso_line("2024-05-01", "10:00", "JA1AAB", "", "BURO.R", "") +
                qso_line("2024-05-01", "10:00", "JA1AAC", "", "buro.r  <<RMKS2>> x", "") +
                qso_line("2024-06-01", "12:00", "JA2BBB", "", "", "") +
                qso_line("2024-06-01", "12:03", "JA2BBB", "", "", "") +
                qso_line("2024-07-01", "08:00", "JA3CCC", "", "BURO.R", ""),
            BOM + QSL_HEADER + qso_line("2025-01-01", "09:00", "JA4DDD", "", "", "") +
                qso_line("2025-01-01", "09:00", "JA4DDE", "", "", "") +
                qso_line("2025-02-01", "10:00", "JA5EEE", "", "", "") +
                qso_line("2025-03-01", "10:00", "JA6FFF", "", "", "") +
                qso_line("2025-03-05", "10:00", "JA7GGG", "", "", "") +
                qso_line("2025-03-05", "10:03", "JA7GGH", "", "", "") +
                qso_line("2025-03-05", "10:04", "JA7GGI", "", "", ""),
            BOM + qso_line("2026-01-01", "00:20", "JA8HHH", "", "", "") +
                qso_line("2026-01-02", "10:00", "JA8HHI", "", "eQSL.R", ""),
        };
        // NAMES, `before` and `logs` are parallel: index i is the same log in all three.
        for (std::size_t i = 0; i < before.size(); ++i) logs.push_back(root.write(NAMES[i], before[i]));
        list = root.path() / "cards.txt";
        spit(list, BOM + LIST);
    }
    // Reads the list and the logs as they are on disk at the time of the call. A test that changes
    // either has to call it again to get a plan that fits.
    q::Plan plan(const char* encoding = "utf-8-sig") {
        return q::prepare(repo, list, "JF9XQA", "JST", "BURO.R", encoding);
    }
    // Lies inside the data root, so a comparison of the root's tree also notices anything written
    // here.
    fs::path results() const { return root.path() / "reports"; }

    // The own callsign comes from the name: JF9XQA-1 stands for JF9XQA/1. All three belong to the
    // station JF9XQA and are matched in one run.
    static constexpr const char* NAMES[] = {"2024_JF9XQA_.txt", "2025_JF9XQA-1_.txt", "2026_JF9XQA_.txt"};
    static constexpr const char* LIST =
        "JA1AAA 2024/5/1 10:02\r\n"      // 1 one candidate -2 min; BURO -> BURO.R
        "JA1AAB 2024/5/1 10:00\r\n"      // 2 already received
        "JA1AAC 2024/5/1 10:00\r\n"      // 3 buro.r -> BURO.R
        "JA2BBB 2024/6/1 12:01\r\n"      // 4 two candidates
        "JA4DDD 2025/1/1 9:05\r\n"       // 5 exactly 300 s
        "JA4DDE 2025/1/1 9:06\r\n"       // 6 360 s: none
        "JA5EEE/1 2025/2/1 10:02\r\n"    // 7 portable card, base contact 2 min off
        "JA6FFF 2025/3/2 10:00\r\n"      // 8 only another day
        "JA9ZZZ 2025/3/5 10:00\r\n"      // 9 around: +0 and +3 min, not +4
        "\r\n"                           // 10 empty
        "JA1AAA 2024/5/1 10:00\r\n"      // 11 the contact of line 1 again
        "JA8HHH 2026/1/1 0:00\r\n"       // 12 +20 min the same day
        "JA3CCC 2024/7/1 8:00 1101\r\n"  // 13 received, but the code completes HIS QTH and JCC/JCG
        "JA8HHI 2026/1/2 10:00\r\n";     // 14 another method's receipt: BURO.R appended
    kavlo::test::BatchRoot root;
    // Built from root.path(), so it must stay declared after `root`; members are initialised in
    // the order they are declared.
    Repository repo{root.path()};
    std::vector<std::string> before;
    std::vector<fs::path> logs;
    fs::path list;
};

TEST_F(Qsl, MatchingAndDecisions) {
    q::Plan p = plan();
    ASSERT_EQ(p.entries.size(), 14u);
    // Numbers are those of the list, starting at 1. The three counts are for matches of the call
    // and time, contacts close in time whatever their call, and contacts offered for assignment by
    // hand.
    struct Want {
        int line;
        std::size_t candidates, around, manual;
        std::string reason;
    };
    const std::vector<Want> wants = {
        {1, 1, 3, 0, "一致：時刻差 -2分（許容±5分以内）"},
        {2, 1, 3, 0, "一致"},
        {4, 2, 2, 0, "複数候補：±5分以内に2交信"},
        {5, 1, 0, 0, "一致：時刻差 -5分（許容±5分以内）"},
        {6, 0, 0, 0, "未一致：時刻差 -6分（許容±5分超過）"},
        {7, 0, 1, 1, "未一致：移動表記違いの可能性（近い候補 JA5EEE 2025-02-01 10:00）"},
        {8, 0, 0, 0, "未一致：コール一致・日付不一致（最も近いログ 2025-03-01 10:00）"},
        {9, 0, 2, 2, "未一致：該当QSOなし（コール一致なし）"},
        {10, 0, 0, 0, "空行"},
        {12, 0, 0, 0, "未一致：時刻差 +20分（許容±5分超過）"},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.line);
        // Entries are stored in list order from index 0, so list line n is at n-1.
        const q::Entry& e = p.entries[static_cast<std::size_t>(w.line - 1)];
        EXPECT_EQ(e.candidates.size(), w.candidates);
        EXPECT_EQ(e.around.size(), w.around);
        EXPECT_EQ(e.manual_candidates.size(), w.manual);
        EXPECT_EQ(e.reason, w.reason);
    }
    EXPECT_EQ(p.entries[6].nearby.at(0).qso().call, "JA5EEE");
    EXPECT_EQ(p.entries[1].candidates[0].own(), "JF9XQA");
    EXPECT_EQ(p.entries[4].candidates[0].own(), "JF9XQA/1");

    const auto rows = q::decisions(p);
    std::vector<std::string> states;
    for (const auto& r : rows) states.push_back(std::to_string(r.entry->number) + " " + r.state);
    EXPECT_EQ(states, (std::vector<std::string>{"1 更新予定", "2 既受領スキップ", "3 更新予定", "4 複数候補",
                                                "5 更新予定", "6 未一致", "7 手動候補", "8 未一致",
                                                "9 手動候補", "10 書式不正", "11 同一交信の重複入力",
                                                "12 未一致", "13 更新予定", "14 更新予定"}));
    EXPECT_EQ(rows[0].after, "BURO.R");
    EXPECT_FALSE(rows[0].buro);
    EXPECT_TRUE(rows[0].first);
    EXPECT_EQ(rows[0].buro_status, "発送済");
    EXPECT_EQ(rows[1].reason, "既に BURO.R 受領済み");
    // The old "buro.r" is replaced by the method as given and the double space after it becomes
    // one, while the text behind it is kept.
    EXPECT_EQ(rows[2].after, "BURO.R <<RMKS2>> x");
    EXPECT_EQ(rows[10].reason, "入力行1と同じQSOです");
    EXPECT_EQ(rows[10].duplicate_of, "1");
    // Both reasons are given: the receipt needs no change, but the code 1101 on the card fills in
    // HIS QTH and the code.
    EXPECT_EQ(rows[12].reason, "既に BURO.R 受領済み / 確認済みJCC/JCG・HIS QTHを補完");
    EXPECT_EQ(rows[12].qso_after->his_qth, "Yokohama-shi Kanagawa Japan");
    EXPECT_EQ(rows[12].qso_after->code, "1101");
    EXPECT_EQ(rows[13].after, "eQSL.R BURO.R");
    EXPECT_TRUE(rows[13].buro);
    EXPECT_FALSE(rows[13].first);

    // Choices: untick the single candidate, tick it again; a manual candidate; two of several.
    q::Entry& one = p.entries[0];
    q::set_selected(one, one.candidates[0], false);
    EXPECT_EQ(q::decisions(p)[0].state, "一致・未選択");
    q::set_selected(one, one.candidates[0], true);
    // Ticking the candidate again restores its index as the pick, so the plan is back to its
    // automatic state.
    EXPECT_EQ(one.pick, 0u);
    EXPECT_EQ(q::decisions(p)[0].state, "更新予定");
    q::Entry& several = p.entries[3];
    // The second candidate is ticked before the first on purpose, to show that the order of the
    // rows does not depend on the order of the clicks.
    q::set_selected(several, several.candidates[1], true);
    q::set_selected(several, several.candidates[0], true);
    q::Entry& manual = p.entries[6];
    q::set_selected(manual, manual.manual_candidates[0], true);
    const auto changed = q::decisions(p);
    EXPECT_EQ(changed[3].hit->qso().time, "12:00");  // display order, not the order ticked
    EXPECT_EQ(changed[4].hit->qso().time, "12:03");
    const auto manual_row = std::find_if(changed.begin(), changed.end(),
                                         [](const q::Decision& d) { return d.entry->number == 7; });
    EXPECT_TRUE(manual_row->manual);
    EXPECT_EQ(manual_row->reason,
              "未一致：移動表記違いの可能性（近い候補 JA5EEE 2025-02-01 10:00） / 手動割当: 移動表記差 /1 ↔ "
              "(なし)");
}

TEST_F(Qsl, AnUninterpretableLineRefusesTheRun) {
    spit(logs[1], before[1] + "not a contact\r\n");
    try {
        // The refusal comes from prepare. No plan exists at that point, so nothing could be
        // committed from a log that was only partly understood.
        plan();
        FAIL();
    } catch (const StorageError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(
            "対象ログに読み取り問題があります。先に修正してください。\n2025_JF9XQA-1_.txt:9 "))
            << e.what();
    }
}

TEST_F(Qsl, ACommitWritesOnlyTheChosenFieldsAndItsResultFiles) {
    q::Plan p = plan();
    const auto done = q::commit(repo, p, results());
    EXPECT_TRUE(p.consumed);
    ASSERT_EQ(done.saved.size(), 3u);

    // Only remarks, HIS QTH and code of the chosen lines changed; BOM and CR LF kept.
    std::string want0 = before[0];
    // Applies one expected edit to a copy of the original text and reports it if the old text is
    // not there. The ASSERT leaves only the lambda, so the file comparison afterwards still runs.
    const auto replace = [](std::string& s, const std::string& from, const std::string& to) {
        const auto at = s.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
    };
    // The search text starts with the callsign because the bare field would also fit other lines.
    // Whatever is not edited here must stay equal byte for byte.
    replace(want0, "JA1AAA | 599 | 599 |  | Sendai | BURO | ", "JA1AAA | 599 | 599 |  | Sendai | BURO.R | ");
    replace(want0, "| buro.r  <<RMKS2>> x |", "| BURO.R <<RMKS2>> x |");
    replace(want0, "JA3CCC | 599 | 599 |  | Sendai | BURO.R |  ",
            "JA3CCC | 599 | 599 | Yokohama-shi Kanagawa Japan | Sendai | BURO.R | 1101 ");
    EXPECT_EQ(*slurp(logs[0]), want0);
    std::string want1 = before[1];
    replace(want1, "JA4DDD | 599 | 599 |  | Sendai |  |", "JA4DDD | 599 | 599 |  | Sendai | BURO.R |");
    EXPECT_EQ(*slurp(logs[1]), want1);
    std::string want2 = before[2];
    replace(want2, "eQSL.R |", "eQSL.R BURO.R |");
    EXPECT_EQ(*slurp(logs[2]), want2);
    // One backup per log means each file was replaced once, even the first, which received three
    // updates.
    for (const fs::path& log : logs) EXPECT_EQ(repo.backups(log).size(), 1u) << log;
    // This is the recovery journal under the backup folder, separate from the journal.json of the
    // run checked below. Its .done.json ending shows that recovery has nothing left to do.
    const auto done_journals = kavlo::test::names_in(repo.bak / "batch_recovery", "", ".done.json");
    ASSERT_EQ(done_journals.size(), 1u);
    EXPECT_NE(slurp(repo.bak / "batch_recovery" / done_journals[0])->find("\"kind\": \"qsl\""),
              std::string::npos);

    // journal.json: complete, every file saved, digests of the pre-images and the new logs.
    const std::string journal_text = *slurp(done.journal);
    EXPECT_NE(journal_text.back(), '\n');
    EXPECT_NE(journal_text.find("\n  \"id\": "), std::string::npos);
    const auto journal = nlohmann::ordered_json::parse(journal_text);
    EXPECT_EQ(journal["status"], "完了");
    // ordered_json keeps the order of the file, so the comparison covers the order of the keys as
    // well as their names.
    std::vector<std::string> keys;
    for (const auto& [k, v] : journal.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "source", "source_sha256", "method", "own", "zone", "status",
                                        "files", "result_report", "unprocessed_report", "report_counts"}));
    ASSERT_EQ(journal["files"].size(), 3u);
    const std::vector<std::string> pre = {before[0], before[1], before[2]};
    for (std::size_t i = 0; i < logs.size(); ++i) {
        // Files are keyed by canonical path, so the test has to resolve its own paths in the same
        // way.
        const auto& f = journal["files"][fs::canonical(logs[i]).string()];
        EXPECT_EQ(f["status"], "保存済み");
        // `before` and `after` are digests of the whole file, which tie the journal to the exact
        // bytes replaced and written.
        EXPECT_EQ(f["before"], *kavlo::store::storage::batch_recovery::digest(pre[i]));
        EXPECT_EQ(f["after"], *kavlo::store::storage::batch_recovery::digest(*slurp(logs[i])));
        EXPECT_TRUE(fs::exists(f["backup"].get<std::string>()));
    }
    EXPECT_EQ(journal["report_counts"],
              nlohmann::ordered_json::parse(
                  R"({"input": 14, "updated": 5, "skipped": 1, "duplicate": 1, "unprocessed": 7})"));

    // result.csv read by Python's csv: 36 columns, the header, CR LF records, column 7 as JSON.
    const std::string script =
        "import csv,json,sys\n"
        "raw=open(sys.argv[1],'rb').read()\n"
        "assert raw.count(b'\\r\\n')==raw.count(b'\\n'), 'LF without CR'\n"
        "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline='')))\n"
        "assert all(len(r)==36 for r in rows)\n"
        "[json.loads(r[6]) for r in rows[1:]]\n"
        "print(len(rows)); print(','.join(rows[0])); print(rows[1][6]); print(rows[11][30]); "
        "print(rows[1][8])\n";
    spit(root.path() / "check.py", script);
    const std::string out =
        shell("python3 '" + (root.path() / "check.py").string() + "' '" + done.csv.string() + "'");
    std::vector<std::string> lines;
    // Splits at LF and keeps only lines that end in one, which each print of the script does.
    for (std::size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1)
        lines.push_back(out.substr(at, next - at));
    // The script prints five lines after its checks. A failed assert in it leaves standard output
    // empty, so this count catches that too.
    ASSERT_EQ(lines.size(), 5u) << out;
    // The header and one record for each of the 14 list lines, the empty one included.
    EXPECT_EQ(lines[0], "15");
    std::string header;
    for (const auto& c : q::COLUMNS) header += (header.empty() ? "" : ",") + c;
    EXPECT_EQ(lines[1], header);
    EXPECT_EQ(lines[2].substr(0, 30), R"([{"own": "JF9XQA", "date": "20)");
    EXPECT_EQ(lines[3], "重複元に従う：保存済み");
    EXPECT_EQ(lines[4], "-120");

    // The reports beside the run folder.
    const auto [report, unprocessed] = q::report_paths(done.journal);
    // Both paths are optional because a run with nothing left over has no unprocessed file.
    ASSERT_TRUE(report && unprocessed);
    EXPECT_EQ(report->parent_path(), fs::canonical(results()));
    const std::string text = *slurp(*report);
    EXPECT_TRUE(text.starts_with(BOM + "Kavlo Ver"));
    EXPECT_TRUE(text.ends_with("\r\n") && !text.ends_with("\r\n\r\n"));
    EXPECT_NE(text.find("入力 14件 / 更新 5件 / 既受領等スキップ 1件 / 重複入力処理済 1件 / 未処理 7件"),
              std::string::npos);
    EXPECT_EQ(*slurp(*unprocessed),
              BOM +
                  "JA2BBB 2024/6/1 12:01\r\nJA4DDE 2025/1/1 9:06\r\nJA5EEE/1 2025/2/1 10:02\r\n"
                  "JA6FFF 2025/3/2 10:00\r\nJA9ZZZ 2025/3/5 10:00\r\n\r\nJA8HHH 2026/1/1 0:00\r\n");

    // A consumed plan is refused.
    try {
        // The logs already hold these changes, so the plan no longer describes them; a new prepare
        // is needed before another commit.
        q::commit(repo, p, results());
        FAIL();
    } catch (const StorageError& e) {
        EXPECT_STREQ(e.what(), "処理済みの照合結果です。再照合してください。");
    }
}

TEST_F(Qsl, ACp932ListGivesACp932UnprocessedFileByteForByte) {
    // NEC and IBM duplicates (0x8754 and 0xFA4A both decode to U+2160) and an empty line.
    const std::string cp932 =
        "JA1AAB 2024/5/1 10:00\r\n\x87\x54 x\r\n\r\n\xFA\x4A JA1AAA\r\nJA1AAB 2024/5/1 10:00\r\n";
    spit(list, cp932);
    q::Plan p = plan("cp932");
    const auto done = q::commit(repo, p, results());
    // No log changes in this run, yet it still writes a journal and its reports.
    EXPECT_TRUE(done.saved.empty());
    const auto [report, unprocessed] = q::report_paths(done.journal);
    ASSERT_TRUE(unprocessed);
    // The two byte pairs decode to one character, so encoding the text again could give back only
    // one of them. Equality here requires the original bytes of each line to be carried through.
    EXPECT_EQ(*slurp(*unprocessed), "\x87\x54 x\r\n\r\n\xFA\x4A JA1AAA\r\n");

    // Nothing unprocessed: no such file, and line 8 of the report says so.
    spit(list, "JA1AAB 2024/5/1 10:00\r\n");
    // The list on disk has changed, so it needs a new plan; the consumed one could not be used
    // anyway.
    q::Plan all_done = plan();
    const auto second = q::commit(repo, all_done, results());
    const auto [report2, unprocessed2] = q::report_paths(second.journal);
    EXPECT_FALSE(unprocessed2);
    const std::string text = *slurp(*report2);
    std::vector<std::string> lines;
    // Steps by two because the separator is CR LF. The last line has one as well, so no text is
    // lost.
    for (std::size_t at = 0, next; (next = text.find("\r\n", at)) != std::string::npos; at = next + 2)
        lines.push_back(text.substr(at, next - at));
    ASSERT_GE(lines.size(), 8u);
    EXPECT_TRUE(lines[7].ends_with("0件（未処理TXTは作成しません）"));
    // An empty object and not a missing key or null, so a reader can go through the files without
    // a special case.
    EXPECT_EQ(nlohmann::json::parse(*slurp(second.journal))["files"], nlohmann::json::object());
}

TEST_F(Qsl, RefusalsWriteNothing) {
    // Expects commit to fail without changing any file under the root, and returns the message. It
    // also requires the plan to stay unconsumed, because most of the refusals below use the same
    // plan again.
    const auto refused = [&](q::Plan& p, const fs::path& folder) {
        const auto was = tree(root.path());
        std::string text = "<no failure>";
        try {
            q::commit(repo, p, folder);
        } catch (const StorageError& e) {
            text = e.what();
        }
        EXPECT_EQ(tree(root.path()), was) << text;
        EXPECT_FALSE(p.consumed) << text;
        return text;
    };
    q::Plan p = plan();
    const std::string bad_folder = "結果の保存先はlogbook・config以外にしてください。";
    // The folder need not exist to be refused, and the tree comparison shows that it was not
    // created on the way.
    EXPECT_EQ(refused(p, root.path() / "logbook" / "out"), bad_folder);
    EXPECT_EQ(refused(p, root.path() / "config"), bad_folder);
    EXPECT_EQ(refused(p, root.path() / "config" / "x"), bad_folder);
    EXPECT_EQ(refused(p, ""), "結果CSVの保存先を指定してください。");
    {
        spit(list, "");
        q::Plan empty = plan();
        EXPECT_EQ(refused(empty, results()), "入力行がありません。");
        // Puts back the list that `p` was prepared from. Otherwise the later checks would all fail
        // on a changed list and never reach their own reason.
        spit(list, BOM + LIST);
    }
    {
        spit(list, std::string(BOM + LIST) + "JA3CCC 2024/7/1 8:00 2101\r\n");
        q::Plan conflict = plan();
        EXPECT_EQ(refused(conflict, results()),
                  "同じ交信への所在地補完が競合しています。入力一覧を確認してください。");
        spit(list, BOM + LIST);
        p = plan();
    }
    // One empty line more changes no decision, but the list is no longer the one that was matched,
    // and that is enough to refuse.
    spit(list, BOM + LIST + "\r\n");
    EXPECT_EQ(refused(p, results()), "ファイルの内容が変更されています。再度読み込んでください。");
    spit(list, BOM + LIST);
    // The new log holds no contacts. The set of logs itself is checked, because a file added after
    // the match was never searched for candidates.
    root.write("2027_JF9XQA-P_.txt", BOM);
    EXPECT_EQ(refused(p, results()), "照合後に対象ログが増減しました。再照合してください。");
    fs::remove(root.log("2027_JF9XQA-P_.txt"));
    spit(logs[2], before[2] + qso_line("2026-02-01", "10:00", "JA8HHJ", "", "", ""));
    EXPECT_EQ(refused(p, results()), "ファイルの内容が変更されています。再度読み込んでください。");
    // The same bytes are written back with a new file time. The commit at the end still accepts
    // the plan, so the check depends on content and not on the time stamp.
    spit(logs[2], before[2]);
    {
        // Another process holds the logbook lock. With -o the lock stays with flock itself and is
        // not passed to the command; waiting for "held" makes sure it is taken before the commit
        // tries.
        Child holder = Child::spawn({"flock", "-n", "-o", repo.book.string(), "-c", "echo held; exec cat"});
        ASSERT_EQ(holder.read_line(), "held");
        EXPECT_EQ(refused(p, results()), std::string(kavlo::store::storage::BUSY_MESSAGE));
        // Ends flock together with the shell it started, which frees the lock for the last commit.
        holder.kill_group();
    }
    // Still usable after all of them.
    EXPECT_EQ(q::commit(repo, p, results()).saved.size(), 3u);
}

TEST_F(Qsl, AStopInTheMiddleIsReportedAndRecoveryFinishesIt) {
    q::Plan p = plan();
    // Counts only temporary files written in the logbook folder. The journals, the CSV and other
    // files elsewhere do not move it.
    int replaces = 0;
    kavlo::store::storage::WriteSeam seam;
    const std::string second = fs::canonical(logs[1]).string();
    seam.before_link = [&](const fs::path&) {};
    seam.rename_error = [&](int) -> std::error_code { return {}; };
    // Called when a temporary file is complete but has not yet replaced its target. Throwing for
    // the second log therefore leaves that log whole, the first one saved and the third never
    // started.
    seam.after_temp_written = [&](const fs::path& temp) {
        if (temp.parent_path() == fs::canonical(repo.book) && ++replaces == 2)
            throw std::system_error(std::make_error_code(std::errc::io_error), "disk");
    };
    std::string message;
    fs::path csv, journal;
    {
        // The seam acts only inside this block, so the files read afterwards are no longer
        // affected by it.
        kavlo::store::storage::ScopedWriteSeam scoped(seam);
        try {
            q::commit(repo, p, results());
            FAIL();
        } catch (const q::BatchFailure& e) {
            message = e.what();
            // The exception carries the paths of the result files, because the caller gets no
            // return value from a run that stopped.
            csv = e.csv;
            journal = e.journal;
            EXPECT_EQ(e.saved.size(), 1u);
            EXPECT_TRUE(e.result_report.has_value());
        }
    }
    EXPECT_TRUE(message.starts_with("処理を停止しました。保存済み 1ファイル。")) << message;
    EXPECT_EQ(*slurp(logs[1]), before[1]);
    const auto state = nlohmann::ordered_json::parse(*slurp(journal));
    // The three states must be kept apart: the first log was saved, the second was tried and
    // failed, and the third was not reached.
    EXPECT_EQ(state["status"], "停止");
    EXPECT_EQ(state["files"][fs::canonical(logs[0]).string()]["status"], "保存済み");
    EXPECT_EQ(state["files"][second]["status"], "未保存");
    EXPECT_EQ(state["files"][fs::canonical(logs[2]).string()]["status"], "未処理");
    EXPECT_NE(slurp(csv)->find("未保存"), std::string::npos);

    // Recovery runs in a process of its own, where the seam does not exist, and completes the
    // remaining logs from what the stopped run left on disk.
    const auto r = Child::spawn({TOOL, "recover", root.path().string()}).wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto final_state = nlohmann::ordered_json::parse(*slurp(journal));
    EXPECT_EQ(final_state["status"], "完了");
    for (const fs::path& log : logs) {
        EXPECT_EQ(final_state["files"][fs::canonical(log).string()]["status"], "保存済み");
        // The digest must fit the log as it is now, so recovery has to bring the run's own journal
        // up to date as well as the logs.
        EXPECT_EQ(final_state["files"][fs::canonical(log).string()]["after"],
                  *kavlo::store::storage::batch_recovery::digest(*slurp(log)));
    }
    // The CSV is corrected too; otherwise it would go on reporting a log as unsaved after recovery
    // had written it.
    EXPECT_EQ(slurp(csv)->find("未保存"), std::string::npos);
}

// A run stopped dead (as by a kill) after its result files got the report keys, before its journal was
// marked done: recovery keeps the keys, and takes the temporary files the run's writes left in its
// folder and the results folder, but none a writer without the logbook lock may own.
TEST_F(Qsl, ARunKilledBeforeItsJournalIsDoneKeepsItsReportKeysAndLeavesNoTemporaryFile) {
    q::Plan p = plan();
    // Not derived from std::exception, so a handler for ordinary errors does not catch it, and the
    // usual handling of a failed run is passed by as it would be in a kill.
    struct Killed {};
    kavlo::store::storage::WriteSeam seam;
    // Waits for the first write into the run's folder after its journal.json already holds
    // report_counts. The stop therefore falls after the keys were written and before the next file
    // of the run is replaced.
    seam.after_temp_written = [&](const fs::path& temp) {
        const fs::path journal = temp.parent_path() / "journal.json";
        if (temp.parent_path().filename().string().starts_with("qsl-") && fs::exists(journal) &&
            slurp(journal)->find("report_counts") != std::string::npos)
            throw Killed{};
    };
    {
        kavlo::store::storage::ScopedWriteSeam scoped(seam);
        EXPECT_THROW(q::commit(repo, p, results()), Killed);
    }
    const std::vector<std::string> runs = kavlo::test::names_in(results(), "qsl-");
    ASSERT_EQ(runs.size(), 1u);
    const fs::path run = results() / runs[0];
    const auto killed = nlohmann::ordered_json::parse(*slurp(run / "journal.json"));
    // Confirms that the stop came at the intended moment; without the keys there would be nothing
    // for recovery to keep.
    ASSERT_TRUE(killed.contains("report_counts"));
    // Recovery must remove these. They have the form .kavlo-logbook-, sixteen hex digits and .tmp,
    // one in the run's folder and one in the results folder.
    const std::vector<fs::path> left = {run / ".kavlo-logbook-0123456789abcdef.tmp",
                                        results() / ".kavlo-logbook-fedcba9876543210.tmp"};
    // Close to the names above but with a different middle part, so they may belong to another
    // writer and must survive.
    const std::vector<fs::path> foreign = {results() / ".kavlo-0123456789abcdef.tmp",
                                           run / ".kavlo-logbook_flr-0123456789abcdef.tmp"};
    for (const auto& temp : {left, foreign})
        for (const fs::path& path : temp) spit(path, "partial");

    const auto r = Child::spawn({TOOL, "recover", root.path().string()}).wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::ordered_json recovered = nlohmann::ordered_json::parse(*slurp(run / "journal.json"));
    EXPECT_EQ(recovered["status"], "完了");
    // Compared with the values read before recovery, so keys that were written again with other
    // contents would fail as well.
    for (const char* key : {"result_report", "unprocessed_report", "report_counts"})
        EXPECT_EQ(recovered[key], killed[key]) << key;
    EXPECT_TRUE(fs::exists(recovered["result_report"].get<std::string>()));
    for (const fs::path& temp : left) EXPECT_FALSE(fs::exists(temp)) << temp;
    for (const fs::path& temp : foreign) EXPECT_TRUE(fs::exists(temp)) << temp;
}

// ---- the tool --------------------------------------------------------------------------------------

class QslTool : public Qsl {
  protected:
    // The fixed arguments are the same as those of plan(), so the tool and the direct calls work
    // on the same match. `extra` comes last.
    std::vector<std::string> command(const std::vector<std::string>& extra) const {
        std::vector<std::string> argv = {TOOL,     "batch",       "qsl",      root.path().string(),
                                         "--list", list.string(), "--own",    "JF9XQA",
                                         "--zone", "JST",         "--method", "BURO.R"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    // Returns the root to its state before a commit, so that a round sees only its own journals
    // and result folders. The list is not rewritten because the tool only reads it.
    void reset() {
        fs::remove_all(repo.bak);
        fs::remove_all(results());
        for (std::size_t i = 0; i < logs.size(); ++i) spit(logs[i], before[i]);
    }
    // The run's final files: every log rewritten, the journal done and complete.
    void expect_final_after_recovery() {
        const auto r = Child::spawn({TOOL, "recover", root.path().string()}).wait();
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(kavlo::test::names_in(repo.bak / "batch_recovery", "", ".pending.json").empty());
        // `after` must already hold the logs of an uninterrupted commit; the test fills it before
        // the first kill.
        for (std::size_t i = 0; i < logs.size(); ++i) EXPECT_EQ(*slurp(logs[i]), after[i]) << i;
        EXPECT_EQ(kavlo::test::temp_files(results()), std::vector<std::string>{});
        // Goes through the run folders that are there, and each must be complete: finished
        // journal, report keys present and no temporary file left.
        for (const auto& run : kavlo::test::names_in(results(), "qsl-")) {
            const auto state = nlohmann::ordered_json::parse(*slurp(results() / run / "journal.json"));
            EXPECT_EQ(state["status"], "完了");
            EXPECT_TRUE(state.contains("report_counts"));
            EXPECT_EQ(kavlo::test::temp_files(results() / run), std::vector<std::string>{});
        }
    }
    // The logs as a commit without interruption leaves them, in the order of `logs`.
    std::vector<std::string> after;
};

TEST_F(QslTool, ListsPicksCommitsAndIsCompletedByRecoveryAfterAKillAtEveryStep) {
    auto r = Child::spawn(command({"--pick", "4:2024_JF9XQA_.txt:6"})).wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto listed = nlohmann::json::parse(r.out);
    EXPECT_EQ(listed["rows"].size(), 14u);
    // Without a pick this row is 複数候補; choosing one of the two candidates turns it into an update.
    EXPECT_EQ(listed["rows"][3]["state"], "更新予定");
    EXPECT_EQ(listed["rows"][3]["contact_line"], 6);
    EXPECT_EQ(listed["rows"][12]["his_qth_after"], "Yokohama-shi Kanagawa Japan");

    r = Child::spawn(command({"--pick", "4:nothing.txt:6"})).wait();
    // A well-formed pick that names an unknown log gives 2, while an option without its value
    // gives 64, so a script can tell bad data from bad usage.
    EXPECT_EQ(r.exit_code, 2);
    r = Child::spawn(command({"--zone"})).wait();
    EXPECT_EQ(r.exit_code, 64);

    r = Child::spawn(command({"--commit"})).wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // With --commit the first output line holds the rows and the result follows it, so parsing
    // starts after the first line break.
    const auto out = nlohmann::json::parse(r.out.substr(r.out.find('\n') + 1));
    EXPECT_TRUE(fs::exists(out["csv"].get<std::string>()));
    EXPECT_TRUE(fs::exists(out["result_report"].get<std::string>()));
    // This commit has no pick, like the killed runs below, so its logs are the right final state
    // for them.
    for (const fs::path& log : logs) after.push_back(*slurp(log));

    // The tool pauses after n of the three logs: 0 is before the first replacement and 3 is after
    // the last, with the closing steps still to come.
    for (int n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        reset();
        Child tool = Child::spawn(command({"--commit", "--hold-after", std::to_string(n)}));
        ASSERT_TRUE(tool.read_line().has_value());  // the rows
        // The line is printed only once the tool has reached its pause, so the kill falls at a
        // known step and not at a moment set by timing.
        ASSERT_EQ(tool.read_line(), "held " + std::to_string(n));
        tool.kill_group();
        for (std::size_t i = 0; i < logs.size(); ++i) {
            const auto now = slurp(logs[i]);
            // A log is replaced as a whole, so neither a mixture of old and new text nor a
            // shortened file may ever be seen.
            EXPECT_TRUE(now == before[i] || now == after[i]) << i;
        }
        // Must hold for n = 0 too: the run is already recorded by then, and recovery carries it
        // through although no log had changed.
        expect_final_after_recovery();
    }
}

TEST_F(QslTool, KilledAtRandomMomentsEveryLogIsBeforeOrAfter) {
    const auto killable = [&] {
        // In place only while the child is started, since the lambda ends straight after the
        // spawn.
        const kavlo::test::KilledChildSanitizers sanitizers;
        return Child::spawn(command({"--commit"}));
    };
    const auto started = std::chrono::steady_clock::now();
    // One full run serves two purposes: its duration sets the range of the kill times, and its
    // logs become the expected final state.
    ASSERT_EQ(killable().wait().exit_code, 0);
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    for (const fs::path& log : logs) after.push_back(*slurp(log));
    // The seed is fixed, but the range depends on the measured duration, so the actual moments
    // still differ between machines and runs.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<long long> moment(0, span.count());
    // Every round starts from the original logs; without the reset a later commit would find the
    // receipts already entered.
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE(round);
        reset();
        Child tool = killable();
        // A value near the upper end may let the tool finish first. That is a valid outcome, and
        // the checks below hold for it as well.
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        tool.kill_group();
        for (std::size_t i = 0; i < logs.size(); ++i) {
            const auto now = slurp(logs[i]);
            EXPECT_TRUE(now == before[i] || now == after[i]) << i;
        }
        // A run killed before its batch journal existed changed no log; any later one is completed.
        const bool untouched = slurp(logs[0]) == before[0];
        // Both conditions are needed. A finished run has no pending journal either, but its first
        // log has changed, so it still goes through the check after recovery.
        if (untouched && kavlo::test::names_in(repo.bak / "batch_recovery", "", ".pending.json").empty())
            continue;
        expect_final_after_recovery();
    }
}

}  // namespace
