// SOTA CSV V2 export: the band and mode tables, summit references, one file per UTC date read back by
// Python's csv module, and the refusals naming file and line.

#include "interchange/sota_export.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "interchange/pota_export.h"
#include "platform/process.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace sota = kavlo::interchange::sota_export;
using kavlo::store::storage::Repository;
using kavlo::test::DataRoot;
using kavlo::test::failure_text;
using kavlo::test::line;
using nlohmann::json;

// The tests compare this text whole. It stands alone when the own summit is bad and follows a
// "file:line " prefix when the summit of a contact is.
const std::string BAD_SUMMIT = "山頂番号は JA/ST-001 のように入力してください。";

// Keeps the order of plan.files, so a comparison with this result checks the order of the files as
// well as their names.
std::vector<std::string> names(const sota::SotaPlan& plan) {
    std::vector<std::string> out;
    for (const auto& [name, data] : plan.files) out.push_back(name);
    return out;
}

// The rows of a CSV file as Python's csv module reads them.
json python_csv(const fs::path& file) {
    // The path travels as sys.argv[1], not inside the script text, so it needs no quoting. With
    // newline='' the csv module sees the CR LF endings itself, and the ascii encoding makes a
    // non-ASCII byte end the script with a nonzero exit code.
    const auto r = kavlo::platform::run_process(
        {"python3", "-c",
         "import csv, json, sys\n"
         "with open(sys.argv[1], newline='', encoding='ascii') as f: print(json.dumps(list(csv.reader(f))))",
         file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out);
}

TEST(SotaTables, BandsModesAndSummits) {
    // Keys must match the stored band text exactly: "7" is known and "7.0" is not. An unknown band
    // gives an empty string rather than an exception; prepare later turns that into a refusal
    // naming the contact.
    const std::vector<std::pair<std::string, std::string>> bands = {
        {"1.9", "1.8MHz"},  {"3.8", "3.5MHz"}, {"7", "7MHz"},       {"29", "28MHz"},
        {"430", "433MHz"},  {"433", "433MHz"}, {"1200", "1240MHz"}, {"2400", "2.3GHz"},
        {"10000", "10GHz"}, {"24000", ""},     {"7.0", ""},         {"", ""}};
    for (const auto& [log, sota_band] : bands) EXPECT_EQ(sota::band(log), sota_band) << log;

    // The lookup ignores case and folds full-width letters. A suffix is not dropped in general:
    // "FT8 JA" is Data, while "SSB JA" is refused below.
    const std::vector<std::pair<std::string, std::string>> modes = {
        {"CW", "CW"},          {"ssb", "SSB"},    {"USB", "SSB"},     {"LSB", "SSB"}, {"FT8", "Data"},
        {"FT8 JA", "Data"},    {"RTTY", "Data"},  {"psk-31", "Data"}, {"C4FM", "DV"}, {"D-STAR", "DV"},
        {"FREEDV 700D", "DV"}, {"SSTV", "Other"}, {"other", "Other"}, {"ＦＭ", "FM"}};
    for (const auto& [stored, sota_mode] : modes) EXPECT_EQ(sota::mode(stored), sota_mode) << stored;
    // Unlike band, mode throws for a value it does not know. The message quotes the normalised
    // text, so the expectation passes the input through norm too.
    for (const char* bad : {"SSB JA", "DIGI", ""}) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { sota::mode(bad); }),
                  "SOTAモードの対応が未定義です: " + sota::norm(bad))
            << bad;
    }

    // A reference is trimmed, upper-cased and folded from full-width to ASCII before its shape is
    // checked.
    EXPECT_EQ(sota::summit(" ja/st-001 "), "JA/ST-001");
    EXPECT_EQ(sota::summit("ＪＡ８／ＨＫ－０１２"), "JA8/HK-012");
    // The second argument lets a blank reference through as an empty string. It does not relax the
    // shape of one that is filled in, as the last check of this test shows.
    EXPECT_EQ(sota::summit(" ", true), "");
    // These break the shape one way or another: two or four digits instead of three, a one-letter
    // region, nothing before the slash, a hyphen or a second slash in the wrong place, a digit in
    // the region, an underscore.
    for (const char* bad : {"", "JA/ST-01", "JA/ST-0011", "JA/S-001", "/ST-001", "JA-ST-001", "JA/S1-001",
                            "J_A/ST-001", "JA/ST/001"}) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { sota::summit(bad); }), BAD_SUMMIT) << bad;
    }
    EXPECT_EQ(failure_text<std::invalid_argument>([] { sota::summit("JA/ST", true); }), BAD_SUMMIT);
}

class SotaExport : public ::testing::Test {
  protected:
    // Must stay declared before out, whose initialiser calls root.path(); members are initialised
    // in the order of declaration.
    DataRoot root{false};
    fs::path out = root.path() / "out";
    void SetUp() override { fs::create_directories(out); }
    // The repository lives only for this call, so the Selection has to remain usable without it:
    // the tests read its rows and pass it to prepare afterwards.
    sota::Selection select(const std::vector<fs::path>& logs, const std::string& own = "JE7QWX") {
        Repository repo(root.path());
        return sota::select(repo, logs, own);
    }
};

TEST_F(SotaExport, ActivatorWritesOneFilePerUtcDate) {
    // Log times run nine hours ahead of UTC. 08:50 on the 17th is 23:50 UTC on the 16th, while
    // 09:05 and 09:20 become 00:05 and 00:20 on the 17th, so one log day yields two files.
    const fs::path log =
        root.write_log("2026_JE7QWX_.txt", {line("2026-09-17", "08:50", "7", "CW", "ja1abc"),
                                            line("2026-09-17", "09:05", "430", "FM", "JR2XYZ/1"),
                                            line("2026-09-17", "09:20", "1200", "FT8", "JA3AAA")});
    const sota::Selection selection = select({log});
    sota::SummitMap summits;
    // Only the second contact gets a summit. Its padded lower-case text shows that prepare
    // normalises the map's values, and the other two rows show that an activator may leave that
    // column empty.
    summits[sota::key(selection.rows[1])] = " ja/ng-002 ";
    const sota::SotaPlan plan = sota::prepare(selection, "activator", "ja/st-001", summits, "");
    // The slash of the reference becomes a hyphen, as a slash would split the file name into
    // directories.
    EXPECT_EQ(names(plan), (std::vector<std::string>{"SOTA_JE7QWX_activator_JA-ST-001_20260916.csv",
                                                     "SOTA_JE7QWX_activator_JA-ST-001_20260917.csv"}));
    EXPECT_EQ(plan.qsos, 3u);
    EXPECT_TRUE(plan.warnings.empty());
    // The row ends in two commas because the other summit and the comment are both empty; the
    // columns stay in place even so. The date is day/month/two-digit year, and the logged ja1abc
    // comes out in upper case.
    EXPECT_EQ(plan.files[0].second, "V2,JE7QWX,JA/ST-001,16/09/26,2350,7MHz,CW,JA1ABC,,\r\n");
    EXPECT_EQ(plan.files[1].second,
              "V2,JE7QWX,JA/ST-001,17/09/26,0005,433MHz,FM,JR2XYZ/1,JA/NG-002,\r\n"
              "V2,JE7QWX,JA/ST-001,17/09/26,0020,1240MHz,Data,JA3AAA,,\r\n");

    // Saving is shared with the POTA export, which takes the plan's sessions along with its files
    // and the directory as UTF-8 text.
    const auto written = kavlo::interchange::pota_export::save_files(plan.sessions, plan.files,
                                                                     kavlo::store::kit::path_utf8(out));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], out / plan.files[0].first);
    EXPECT_EQ(
        python_csv(written[0]),
        json::array({{"V2", "JE7QWX", "JA/ST-001", "16/09/26", "2350", "7MHz", "CW", "JA1ABC", "", ""}}));
    EXPECT_EQ(python_csv(written[1])[1].size(), 10u);
}

// The search window hands its hits straight to the plan: a log with a line that cannot be read is
// refused with its file and line, as POTA and the other exports refuse it.
TEST_F(SotaExport, HitsFromALogWithUnreadableLinesAreRefused) {
    const fs::path log = root.write_log(
        "2026_JE7QWX_.txt", {line("2026-09-17", "10:00"), "no contact here", line("2026-09-17", "10:05")});
    Repository repo(root.path());
    // The session is opened directly instead of through select, so the refusal has to come from
    // prepare itself.
    auto session = std::make_shared<kavlo::store::storage::Session>(repo.open(log));
    ASSERT_EQ(session->log.issues().size(), 1u);
    const auto source = kavlo::store::search::row_source("JE7QWX", session->path, session->log);
    const sota::Selection hits{{session}, {{source, 0}, {source, 2}}};
    EXPECT_EQ(failure_text<kavlo::store::kit::InvalidLog>([&] { sota::prepare(hits, "chaser"); }),
              "2026_JE7QWX_.txt:2 要確認行があります。原本を確認・修正してから出力してください。");
}

TEST_F(SotaExport, ChaserAndSummitToSummitNeedTheOtherSummit) {
    const fs::path log = root.write_log(
        "2026_JE7QWX-P_.txt", {line("2026-09-17", "10:00"), line("2026-09-17", "10:10", "144", "SSB")});
    // The call sign is given in lower case with a slash, and the log's file name spells it with a
    // hyphen; both lead to the same station.
    const sota::Selection selection = select({log}, "je7qwx/p");
    sota::SummitMap both;
    both[sota::key(selection.rows[0])] = "JA/ST-002";
    both[sota::key(selection.rows[1])] = "JA/ST-003";

    // The own summit is ignored for chaser; the name says chaser twice.
    const sota::SotaPlan chaser = sota::prepare(selection, "chaser", "garbage", both);
    EXPECT_EQ(names(chaser), std::vector<std::string>{"SOTA_JE7QWX-P_chaser_chaser_20260917.csv"});
    EXPECT_EQ(chaser.files[0].second,
              "V2,JE7QWX/P,,17/09/26,0100,7MHz,CW,JA1ABC,JA/ST-002,\r\n"
              "V2,JE7QWX/P,,17/09/26,0110,144MHz,SSB,JA1ABC,JA/ST-003,\r\n");
    EXPECT_EQ(names(sota::prepare(selection, "s2s", "JA/ST-001", both)),
              std::vector<std::string>{"SOTA_JE7QWX-P_s2s_JA-ST-001_20260917.csv"});

    // Two spoiled copies of the good map: one lacks the second contact's summit, the other gives
    // it the own summit in lower case, so equality has to be judged after normalising.
    sota::SummitMap one = both;
    one.erase(sota::key(selection.rows[1]));
    sota::SummitMap same = both;
    same[sota::key(selection.rows[1])] = "ja/st-001";
    struct Case {
        const char* kind;
        const char* own;
        // A reference, not a copy: the maps above must outlive the cases, which they do as locals
        // of the test.
        const sota::SummitMap& summits;
        std::string message;
    };
    for (const Case& c : {
             Case{"chaser", "", one, "2026_JE7QWX-P_.txt:2 " + BAD_SUMMIT},
             Case{"s2s", "JA/ST-001", one, "2026_JE7QWX-P_.txt:2 " + BAD_SUMMIT},
             Case{"s2s", "JA/ST-001", same, "2026_JE7QWX-P_.txt:2 自局と相手が同じ山頂番号です。"},
             Case{"activator", "JA/ST-001", same, "2026_JE7QWX-P_.txt:2 自局と相手が同じ山頂番号です。"},
             Case{"s2s", "", both, BAD_SUMMIT},
             Case{"activator", "JAST001", both, BAD_SUMMIT},
             Case{"", "JA/ST-001", both, "運用種別を選択してください。"},
             Case{"Activator", "JA/ST-001", both, "運用種別を選択してください。"},
         }) {
        EXPECT_EQ(
            failure_text<std::invalid_argument>([&] { sota::prepare(selection, c.kind, c.own, c.summits); }),
            c.message)
            << c.kind << " " << c.own;
    }
}

TEST_F(SotaExport, CommentIsCleanedOrRefused) {
    const fs::path log = root.write_log("2026_JE7QWX_.txt", {line("2026-09-17", "10:00")});
    const sota::Selection selection = select({log});
    // With the comma and double quotes replaced, the field needs no CSV quoting: nice, "fb" wx
    // becomes nice_ 'fb' wx. One warning covers both replacements.
    const sota::SotaPlan plan = sota::prepare(selection, "activator", "JA/ST-001", {}, "nice, \"fb\" wx");
    EXPECT_EQ(plan.files[0].second, "V2,JE7QWX,JA/ST-001,17/09/26,0100,7MHz,CW,JA1ABC,,nice_ 'fb' wx\r\n");
    EXPECT_EQ(plan.warnings,
              std::vector<std::string>{"提出用メモのカンマを _、二重引用符を単一引用符へ置換しました。"});
    // Non-ASCII text and control characters such as a tab are refused outright, not replaced.
    for (const char* bad : {"ありがとう", "tnx\tagn", "caf\xC3\xA9"}) {
        EXPECT_EQ(failure_text<std::invalid_argument>(
                      [&] { sota::prepare(selection, "activator", "JA/ST-001", {}, bad); }),
                  "提出用メモは半角英数字・記号で入力してください。")
            << bad;
    }
}

TEST_F(SotaExport, ContactsItCannotWriteAreNamedByFileAndLine) {
    const fs::path log =
        root.write_log("2026_JE7QWX_.txt", {line("2026-09-17", "10:00"), line("2026-09-17", "10:01", "24000"),
                                            line("2026-09-17", "10:02", "7", "SSB JA"),
                                            line("2026-09-17", "10:03", "7", "CW", "JA1ABC/")});
    // The range is judged in UTC: 08:00 on 1 January 2000 is still 23:00 on 31 December 1999 and
    // falls outside, while 09:00 is the first minute inside.
    const fs::path old =
        root.write_log("2000_JE7QWX_.txt", {line("2000-01-01", "08:00"), line("2000-01-01", "09:00")});
    // The rows come back with the older log first although it is passed second: 0 and 1 are from
    // 2000, 2 to 5 from 2026. The row numbers in the cases below rely on this.
    const sota::Selection all = select({log, old});
    struct Case {
        std::size_t row;
        std::string message;
    };
    // An empty message marks the contact that must be accepted. For the malformed call sign the
    // expected text is taken from validate_station, so the test follows that wording if it
    // changes.
    for (const Case& c : {
             Case{0, "2000_JE7QWX_.txt:1 このCSVの2桁年出力は2000～2099年に対応します。"},
             Case{1, ""},  // 2000-01-01 00:00 UTC is inside the range
             Case{3, "2026_JE7QWX_.txt:2 SOTAバンドの対応が未定義です: 24000"},
             Case{4, "2026_JE7QWX_.txt:3 SOTAモードの対応が未定義です: SSB JA"},
             Case{5, "2026_JE7QWX_.txt:4 " + failure_text<std::invalid_argument>([] {
                         kavlo::store::logfile::validate_station("JA1ABC/", "");
                     })},
         }) {
        // One row at a time, since the first refusal would hide those after it. The sessions stay
        // complete because the row refers to a log among them.
        sota::Selection one{all.sessions, {all.rows[c.row]}};
        if (c.message.empty()) {
            EXPECT_EQ(
                sota::prepare(one, "chaser", "", {{sota::key(all.rows[c.row]), "JA/ST-001"}}).files[0].first,
                "SOTA_JE7QWX_chaser_chaser_20000101.csv");
        } else {
            // An activator needs no summit for the other station, so a missing one cannot be the
            // cause of the refusal here.
            EXPECT_EQ(
                failure_text<std::invalid_argument>([&] { sota::prepare(one, "activator", "JA/ST-001"); }),
                c.message);
        }
    }
    EXPECT_EQ(failure_text<std::invalid_argument>(
                  [&] { sota::prepare(sota::Selection{}, "activator", "JA/ST-001"); }),
              "出力する交信がありません。");
}

}  // namespace
