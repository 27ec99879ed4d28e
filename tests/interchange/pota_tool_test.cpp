// The command-line contract of kavlo-tool pota.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/interchange/interchange_test_util.h"
#include "tests/interchange/kavlo_tool.h"

namespace {

using kavlo::test::tool;
namespace fs = std::filesystem;
using kavlo::platform::run_process;
using kavlo::test::DataRoot;
using kavlo::test::line;

TEST(PotaTool, PrintsEachFileCreatedAndNeverReplacesOne) {
    DataRoot root(false);
    // 08:30 JST belongs to the 16th in UTC and 09:10 JST to the 17th, so two parks give four
    // files. The mode "FT8 JA" is there to cause a note.
    const std::string log =
        root.write_log("2026_JE7QWX-P_.txt",
                       {line("2026-09-17", "08:30"), line("2026-09-17", "09:10", "14", "FT8 JA")})
            .string();
    // No output folder is passed to the tool. It writes to output/pota under the data root by
    // itself.
    const fs::path out = root.path() / "output" / "pota";
    const auto r =
        tool("pota", root, {"--parks", "ja-1222, JA-1234", "--operator", "je7qwx", "--state", "jp-13", log});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Standard output carries one full path per line and nothing else, so a script can read it.
    // The note about modes goes to standard error, and the exit code is still 0.
    std::string expected;
    for (const char* name : {"JE7QWX-P@JA-1222-20260916.adi", "JE7QWX-P@JA-1222-20260917.adi",
                             "JE7QWX-P@JA-1234-20260916.adi", "JE7QWX-P@JA-1234-20260917.adi"})
        expected += (out / name).string() + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "モードの補足表記はPOTA用の基本MODE・SUBMODEへ変換しました。\n");
    const std::string first = *kavlo::test::slurp(out / "JE7QWX-P@JA-1234-20260917.adi");
    // The station call JE7QWX/P comes from the log's name, the operator from --operator in upper
    // case. Band 14 is written as 20m, and FT8 stands without its addition.
    EXPECT_NE(first.find("<STATION_CALLSIGN:8>JE7QWX/P<BAND:3>20m<MODE:3>FT8<RST_SENT:3>599<RST_RCVD:3>599"
                         "<OPERATOR:6>JE7QWX<MY_SIG:4>POTA<MY_STATE:5>JP-13<MY_SIG_INFO:7>JA-1234<EOR>\r\n"),
              std::string::npos)
        << first;

    // Without --operator the own callsign before "/" operates; the names taken get _001.
    const auto again = tool("pota", root, {"--parks", "JA-1222", log});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, (out / "JE7QWX-P@JA-1222-20260916_001.adi").string() + "\n" +
                             (out / "JE7QWX-P@JA-1222-20260917_001.adi").string() + "\n");
    EXPECT_NE(kavlo::test::slurp(out / "JE7QWX-P@JA-1222-20260917_001.adi")->find("<OPERATOR:6>JE7QWX<"),
              std::string::npos);
    // The second run left the files of the first as they were. This one belongs to the park not
    // named again.
    EXPECT_EQ(*kavlo::test::slurp(out / "JE7QWX-P@JA-1234-20260917.adi"), first);
}

TEST(PotaTool, RefusesWithTheMessageAndWritesNothing) {
    DataRoot root(false);
    std::vector<std::string> lines(11, line("2026-09-17", "10:00"));
    lines.push_back(line("2026-09-17", "10:05", "5"));
    const std::string band = root.write_log("2026_JE7QWX_.txt", lines).string();
    const std::string good = root.write_log("2025_JE7QWX_.txt", {line("2025-09-17", "10:00")}).string();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Case& c : {
             Case{{"--parks", "JA-1222", band}, "2026_JE7QWX_.txt:12 ADIFのバンド対応が未定義です: 5\n"},
             Case{{"--parks", "JA1222", good},
                  "公園番号は JA-1222 のように入力してください。複数は空白・カンマ区切りです。\n"},
             Case{{"--parks", "JA-1222 ja-1222", good}, "公園番号が重複しています。\n"},
             Case{{"--parks", "JA-1222", "--state", "JP 13", good},
                  "MY_STATEは半角英数字・ハイフンで指定してください。\n"},
         }) {
        const auto r = tool("pota", root, c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(kavlo::test::names_in(root.path() / "output" / "pota").empty());
    // Leaving out --parks, or the log, is a fault in the command line itself and exits with 64, so
    // a caller can tell it from the refusals above.
    EXPECT_EQ(tool("pota", root, {good}).exit_code, 64);
    EXPECT_EQ(tool("pota", root, {"--parks", "JA-1222"}).exit_code, 64);
}

}  // namespace
