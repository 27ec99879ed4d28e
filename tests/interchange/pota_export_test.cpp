// POTA activator export: park references, one file per park and UTC date read back by the
// independent ADIF reader, the refusals naming file and line, and the several-file output that never
// replaces a file and tells what it wrote before a failure.

#include "interchange/pota_export.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace pota = kavlo::interchange::pota_export;
using kavlo::store::kit::ExternalChange;
using kavlo::store::storage::Repository;
using kavlo::test::DataRoot;
using kavlo::test::failure_text;
using kavlo::test::line;
using kavlo::test::slurp;
using nlohmann::json;

// Shared by the direct park_numbers cases and the refusals of prepare, so that both ways in must
// give the same wording.
const std::string BAD_PARK = "公園番号は JA-1222 のように入力してください。複数は空白・カンマ区切りです。";

// Keeps the plan's order and drops the contents, so a comparison with this list checks how the
// files are sorted as well as what they are called.
std::vector<std::string> names(const pota::PotaPlan& plan) {
    std::vector<std::string> out;
    for (const auto& [name, data] : plan.files) out.push_back(name);
    return out;
}

TEST(PotaParks, ReadsTheReferencesAsTypedOrRefuses) {
    const std::vector<std::string> two = {"JA-1222", "JA-1234"};
    // Lower case is raised, and a comma followed by a blank counts as one separator, not as an
    // empty reference between two.
    EXPECT_EQ(pota::park_numbers("ja-1222, JA-1234"), two);
    EXPECT_EQ(pota::park_numbers(" ＪＡ－１２２２；；\u3000ja-1234 "),
              two);  // full width, runs of separators
    // The typed order is kept. Sorting here would put JA-1222 first and fail.
    EXPECT_EQ(pota::park_numbers("JA-1234 ja-1222"), (std::vector<std::string>{"JA-1234", "JA-1222"}));
    // A prefix of one or four letters passes, and so do four or five digits. The refusals below
    // mark the limits from outside: five letters in ABCDE-1222, three digits in JA-122.
    EXPECT_EQ(pota::park_numbers("K-12345 ABCD-0001"), (std::vector<std::string>{"K-12345", "ABCD-0001"}));
    struct Case {
        const char* text;
        std::string message;
    };
    // One bad reference refuses the whole text, as in "JA-1222 JA_1234", where the first would
    // pass alone. Duplicates are judged after the case is folded, so ja-1222 and JA-1222 are the
    // same park. Text with nothing but separators gets the message for a malformed number, not an
    // empty list.
    for (const Case& c :
         {Case{"JA1222", BAD_PARK}, Case{"", BAD_PARK}, Case{" , ", BAD_PARK}, Case{"JA-122", BAD_PARK},
          Case{"ABCDE-1222", BAD_PARK}, Case{"JA-1222 JA_1234", BAD_PARK},
          Case{"JA-1222 JA-1222", "公園番号が重複しています。"},
          Case{"ja-1222,JA-1222", "公園番号が重複しています。"}}) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { pota::park_numbers(c.text); }), c.message)
            << c.text;
    }
}

// Gives each test its own data root and an existing output folder beside the logs. The tests write
// the logs they read through root, prepare a plan from them, and hand the plan to save with out as
// the folder.
class PotaExport : public ::testing::Test {
  protected:
    DataRoot root{false};
    // Initialised from root, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    fs::path out = root.path() / "out";
    // save refuses a folder that does not exist, so the folder must be there before a test body
    // runs.
    void SetUp() override { fs::create_directories(out); }
};

TEST_F(PotaExport, WritesOneFilePerParkAndUtcDate) {
    // The two times lie on either side of the UTC day change. 08:30 JST is 23:30 UTC on the 16th
    // and 09:10 JST is 00:10 UTC on the 17th, so one JST day gives two UTC dates. The log's file
    // name writes the portable call JE7QWX/P with a hyphen.
    const fs::path log =
        root.write_log("2026_JE7QWX-P_.txt", {line("2026-09-17", "08:30", "7", "CW", "ja1abc"),
                                              line("2026-09-17", "09:10", "430", "USB", "JR2XYZ")});
    Repository repo(root.path());
    // After the own, operating and operator calls and the parks come the start, the end and the
    // remarks filter, here empty and so without effect, and last the state. The lower-case own
    // call, park and state must come out in upper case.
    const pota::PotaPlan plan =
        pota::prepare(repo, {log}, "je7qwx/p", "JE7QWX/P", "JE7QWX", "ja-1222, JA-1234", "", "", "", "jp-13");
    // Two parks times two UTC dates give four files, sorted by park first and by date within a
    // park. The slash of the call becomes a hyphen in the name, while the records keep JE7QWX/P.
    EXPECT_EQ(names(plan),
              (std::vector<std::string>{"JE7QWX-P@JA-1222-20260916.adi", "JE7QWX-P@JA-1222-20260917.adi",
                                        "JE7QWX-P@JA-1234-20260916.adi", "JE7QWX-P@JA-1234-20260917.adi"}));
    // Counts contacts, not records written: the two contacts appear in four records, one copy for
    // each park.
    EXPECT_EQ(plan.qsos, 2u);
    EXPECT_TRUE(plan.warnings.empty());
    // The number in a tag is the length of its value, so <CALL:6> goes with JA1ABC and
    // <STATION_CALLSIGN:8> with JE7QWX/P. A changed value needs its length changed too. Band 7 is
    // written as 40m, and 08:30 JST as 233000 on the day before.
    EXPECT_EQ(plan.files[0].second,
              "Kavlo POTA export\r\n<ADIF_VER:5>3.1.7<PROGRAMID:5>KAVLO<PROGRAMVERSION:4>1.00<EOH>\r\n"
              "<QSO_DATE:8>20260916<TIME_ON:6>233000<CALL:6>JA1ABC<STATION_CALLSIGN:8>JE7QWX/P<BAND:3>40m"
              "<MODE:2>CW<RST_SENT:3>599<RST_RCVD:3>599<OPERATOR:6>JE7QWX<MY_SIG:4>POTA<MY_STATE:5>JP-13"
              "<MY_SIG_INFO:7>JA-1222<EOR>\r\n");

    const std::vector<fs::path> written = pota::save(plan, kavlo::store::kit::path_utf8(out));
    ASSERT_EQ(written.size(), 4u);
    // The returned paths follow the order of plan.files, which is what lets written[3] below stand
    // for the fourth planned file.
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], out / plan.files[i].first);
    // An independent ADIF reader agrees on every field of the 2-fer copies.
    const auto r = kavlo::platform::run_process(
        {"python3", (kavlo::test::INTERCHANGE_DATA / "adif_check.py").string(), "adi", written[3].string()});
    // Stops here if the reader failed and shows its error text, since its output could then not be
    // parsed as the JSON expected below.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc["records"].size(), 1u);
    // written[3] is park JA-1234 on the 17th, so it holds the 09:10 JST contact as 001000. Band
    // 430 becomes 70cm, and USB is split into MODE SSB with SUBMODE USB. The whole object is
    // compared, so an additional field would fail as well as a wrong one.
    EXPECT_EQ(doc["records"][0], (json{{"QSO_DATE", "20260917"},
                                       {"TIME_ON", "001000"},
                                       {"CALL", "JR2XYZ"},
                                       {"STATION_CALLSIGN", "JE7QWX/P"},
                                       {"BAND", "70cm"},
                                       {"MODE", "SSB"},
                                       {"SUBMODE", "USB"},
                                       {"RST_SENT", "599"},
                                       {"RST_RCVD", "599"},
                                       {"OPERATOR", "JE7QWX"},
                                       {"MY_SIG", "POTA"},
                                       {"MY_STATE", "JP-13"},
                                       {"MY_SIG_INFO", "JA-1234"}}));
    EXPECT_EQ(doc["header"]["PROGRAMID"], "KAVLO");
}

TEST_F(PotaExport, RefusesInputsAndContactsItCannotWrite) {
    std::vector<std::string> lines(11, line("2026-09-17", "10:00"));
    lines.push_back(line("2026-09-17", "10:05", "5"));
    const fs::path band = root.write_log("2026_JE7QWX_.txt", lines);
    const fs::path report = root.write_log(
        "2025_JE7QWX_.txt",
        {line("2025-09-17", "10:00"), "2025-09-17 | 10:01 JST | 7 | CW | JA1ABC | ５９９ | 599 |  |  |  | "});
    const fs::path mode = root.write_log("2024_JE7QWX_.txt", {line("2024-09-17", "10:00", "7", "DIGI")});
    // The trailing slash makes the worked station's call malformed. The message has the same
    // wording as for a bad own callsign, but with file and line in front because the value comes
    // from the log.
    const fs::path call =
        root.write_log("2023_JE7QWX_.txt", {line("2023-09-17", "10:00", "7", "CW", "JA1ABC/")});
    Repository repo(root.path());
    struct Case {
        fs::path log;
        std::string own, operating, operator_call, parks, state, message;
    };
    const std::string bad_call = "自局コールサインを英数字と / で入力してください。";
    // The cases from "JP 13" on use the log with the bad band, yet expect the message about the
    // argument: these are judged before the contacts are converted. In the last case the own call
    // JE7QWX/P does not match the log of JE7QWX.
    for (const Case& c : {
             Case{band, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222", "",
                  "2026_JE7QWX_.txt:12 ADIFのバンド対応が未定義です: 5"},
             Case{report, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222", "",
                  "2025_JE7QWX_.txt:2 RST_SENTに半角以外の文字・制御文字があります。"},
             Case{mode, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222", "",
                  "2024_JE7QWX_.txt:1 ADIFのMODE対応が未定義です: DIGI（原本は変更しません）"},
             Case{call, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222", "", "2023_JE7QWX_.txt:1 " + bad_call},
             Case{band, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222", "JP 13",
                  "MY_STATEは半角英数字・ハイフンで指定してください。"},
             Case{band, "JE7QWX", "JE7QWX", "", "JA-1222", "", bad_call},
             Case{band, "JE7QWX", "JE7 QWX", "JE7QWX", "JA-1222", "", bad_call},
             Case{band, "JE7QWX", "JE7QWX", "JE7QWX", "JA1222", "", BAD_PARK},
             Case{band, "JE7QWX/P", "JE7QWX/P", "JE7QWX", "JA-1222", "",
                  "検索結果に複数の自局コールが含まれています。POTA用は1つの運用コールに絞ってください。"},
         }) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                      pota::prepare(repo, {c.log}, c.own, c.operating, c.operator_call, c.parks, "", "", "",
                                    c.state);
                  }),
                  c.message);
    }
    // The inputs are refused before any file is read.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  // The missing log and the malformed park are both wrong. Getting the park
                  // message proves the order of the checks.
                  pota::prepare(repo, {root.log("2026_missing_.txt")}, "JE7QWX", "JE7QWX", "JE7QWX",
                                "JA1222");
              }),
              BAD_PARK);
    // An empty selection is refused, so no plan without files comes back from it.
    EXPECT_EQ(failure_text<std::invalid_argument>(
                  [&] { pota::prepare_selected({}, {}, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222"); }),
              "条件に一致する交信がありません。");
}

// Search hits reach the plan without the selection's check: a log with a line that cannot be read is
// refused with its file and line, as the other exports refuse it.
TEST_F(PotaExport, HitsFromALogWithUnreadableLinesAreRefused) {
    const fs::path log = root.write_log(
        "2026_JE7QWX_.txt", {line("2026-09-17", "10:00"), "no contact here", line("2026-09-17", "10:05")});
    Repository repo(root.path());
    auto session = std::make_shared<kavlo::store::storage::Session>(repo.open(log));
    // Opening a log with an unreadable line succeeds and records an issue. The refusal therefore
    // has to come from prepare_selected.
    ASSERT_EQ(session->log.issues().size(), 1u);
    const auto source = kavlo::store::search::row_source("JE7QWX", session->path, session->log);
    // Indices 0 and 2 pass over the unreadable line between them. Both chosen contacts read well,
    // and the export is still refused because of the log they come from.
    const std::vector<kavlo::store::search::LogRow> rows = {{source, 0}, {source, 2}};
    EXPECT_EQ(failure_text<kavlo::store::kit::InvalidLog>(
                  [&] { pota::prepare_selected({session}, rows, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222"); }),
              "2026_JE7QWX_.txt:2 要確認行があります。原本を確認・修正してから出力してください。");
}

TEST_F(PotaExport, FiltersByRemarksAndNotesQualifiedModes) {
    const fs::path log = root.write_log(
        "2026_JE7QWX_.txt", {line("2026-09-17", "10:00", "7", "CW", "JA1ABC", "pota ja-1222"),
                             line("2026-09-17", "10:01", "7", "FT8 JA", "JA1ABD", "Pota BURO.R DIRECT.R"),
                             line("2026-09-17", "10:02", "7", "CW", "JA1ABE", "SOTA JA/NI-001"),
                             line("2026-09-18", "10:00", "7", "CW", "JA1ABF", "BURO.R DIRECT.R")});
    Repository repo(root.path());
    const pota::PotaPlan filtered =
        pota::prepare(repo, {log}, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222", "", "", "POTA");
    // The filter POTA finds "pota ja-1222" and "Pota BURO.R DIRECT.R", so case does not matter,
    // while the SOTA remark stays out.
    EXPECT_EQ(filtered.qsos, 2u);
    // The note comes from the mode "FT8 JA", whose addition is dropped in the export.
    EXPECT_EQ(filtered.warnings,
              std::vector<std::string>{"モードの補足表記はPOTA用の基本MODE・SUBMODEへ変換しました。"});
    // Paper-card markers concern fields POTA does not write: no note.
    const pota::PotaPlan period =
        pota::prepare(repo, {log}, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222", "20260918");
    // The value 20260918 is the start of the period, which leaves just the contact of the 18th.
    EXPECT_EQ(period.qsos, 1u);
    EXPECT_TRUE(period.warnings.empty());
    // A filter that matches no remark and a period without contacts are told apart by their
    // messages. The start 2027 below gets the second one.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  pota::prepare(repo, {log}, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222", "", "", "WWFF");
              }),
              "条件に一致する交信がありません。");
    EXPECT_EQ(failure_text<std::invalid_argument>(
                  [&] { pota::prepare(repo, {log}, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222", "2027"); }),
              "出力する交信がありません。");
}

TEST_F(PotaExport, SaveNeverReplacesAFileAndRefusesFolders) {
    const fs::path log = root.write_log("2026_JE7QWX_.txt", {line("2026-09-17", "10:00")});
    Repository repo(root.path());
    const pota::PotaPlan plan = pota::prepare(repo, {log}, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222");
    // 10:00 JST is 01:00 UTC on the same day, so the plan's single file has exactly this name,
    // which is now taken.
    kavlo::test::spit(out / "JE7QWX@JA-1222-20260917.adi", "old");
    const std::string folder = kavlo::store::kit::path_utf8(out);
    EXPECT_EQ(pota::save(plan, folder), std::vector<fs::path>{out / "JE7QWX@JA-1222-20260917_001.adi"});
    EXPECT_EQ(*slurp(out / "JE7QWX@JA-1222-20260917.adi"), "old");
    EXPECT_EQ(*slurp(out / "JE7QWX@JA-1222-20260917_001.adi"), plan.files[0].second);
    // A plan can be saved more than once. With the plain name and _001 both taken, the next free
    // number is used.
    EXPECT_EQ(pota::save(plan, folder), std::vector<fs::path>{out / "JE7QWX@JA-1222-20260917_002.adi"});

    for (const char* blank : {"", " \t"}) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { pota::save(plan, blank); }),
                  "保存先フォルダーを指定してください。");
    }
    // A path that does not exist and a path to an ordinary file get the same refusal.
    for (const fs::path& bad : {out / "missing", log}) {
        EXPECT_EQ(
            failure_text<std::invalid_argument>([&] { pota::save(plan, kavlo::store::kit::path_utf8(bad)); }),
            "存在する保存先フォルダーを指定してください。");
    }
    // A log changed before the first file: nothing is written.
    const auto before = kavlo::test::names_in(out);
    // The additional line end adds no contact. The change is noticed from the content of the file,
    // not from what its contacts say.
    kavlo::test::spit(log, *slurp(log) + "\r\n");
    // With no file written yet the plain ExternalChange comes through. It is wrapped in
    // PotaSaveFailure once there are files to report, as the next test shows.
    EXPECT_EQ(failure_text<ExternalChange>([&] { pota::save(plan, folder); }),
              "ファイルの内容が変更されています。再度読み込んでください。");
    EXPECT_EQ(kavlo::test::names_in(out), before);
}

TEST_F(PotaExport, AFailureAfterTheFirstFileKeepsItAndSaysSo) {
    // 08:30 JST falls on the 16th in UTC and 10:00 JST on the 17th, so with two parks the plan has
    // four files and a failure can fall between them.
    const fs::path log =
        root.write_log("2026_JE7QWX_.txt", {line("2026-09-17", "08:30"), line("2026-09-17", "10:00")});
    Repository repo(root.path());
    const pota::PotaPlan plan = pota::prepare(repo, {log}, "JE7QWX", "JE7QWX", "JE7QWX", "JA-1222 JA-1234");
    ASSERT_EQ(plan.files.size(), 4u);
    const std::string source = *slurp(log);
    int written = 0;
    // The hook runs after a file has been put in place. It changes the log after the first one, so
    // the check before the second file finds a log that differs from the plan's. The counter keeps
    // the change from being repeated.
    const kavlo::store::storage::ScopedWriteSeam seam({.after_replace = [&](const fs::path&) {
        if (++written == 1) kavlo::test::spit(log, source + "\r\n");
    }});
    try {
        pota::save(plan, kavlo::store::kit::path_utf8(out));
        // Reached if save wrote everything in spite of the changed log. An exception of another
        // type is not caught below and fails the test too.
        FAIL() << "no failure";
    } catch (const pota::PotaSaveFailure& e) {
        // The text gives the number of files already created first, then the cause on its own
        // line.
        EXPECT_EQ(std::string(e.what()),
                  "出力を停止しました。作成済み "
                  "1ファイル。\nファイルの内容が変更されています。再度読み込んでください。");
        EXPECT_EQ(e.saved, std::vector<fs::path>{out / "JE7QWX@JA-1222-20260916.adi"});
    }
    // The first file stays and nothing stands beside it: no second export and no leftover of one
    // begun.
    EXPECT_EQ(kavlo::test::names_in(out), std::vector<std::string>{"JE7QWX@JA-1222-20260916.adi"});
    EXPECT_EQ(*slurp(out / "JE7QWX@JA-1222-20260916.adi"), plan.files[0].second);
}

}  // namespace
