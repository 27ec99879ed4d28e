// The command-line contract of kavlo-tool sota.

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

TEST(SotaTool, PrintsEachFileCreatedAndNeverReplacesOne) {
    DataRoot root(false);
    // In UTC these fall on the 16th at 23:50, the 17th at 00:20 and the 18th at 03:00, one date
    // each.
    const std::string log = root.write_log("2026_JE7QWX_.txt", {line("2026-09-17", "08:50"),
                                                                line("2026-09-17", "09:20", "14", "FT8"),
                                                                line("2026-09-18", "12:00")})
                                .string();
    const fs::path out = root.path() / "output" / "sota";
    // An --end of eight digits includes that whole day and drops the third contact. --other ties a
    // summit to a contact by log file name and line number, counted from 1.
    const auto r = tool("sota", root,
                        {"--kind", "activator", "--summit", "ja/st-001", "--end", "20260917", "--other",
                         "2026_JE7QWX_.txt:2=ja/ng-001", "--comment", "tnx, 73", log});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, (out / "SOTA_JE7QWX_activator_JA-ST-001_20260916.csv").string() + "\n" +
                         (out / "SOTA_JE7QWX_activator_JA-ST-001_20260917.csv").string() + "\n");
    // The warning goes to the error stream and the exit code stays 0, so standard output holds
    // nothing but the paths.
    EXPECT_EQ(r.err, "提出用メモのカンマを _、二重引用符を単一引用符へ置換しました。\n");
    const std::string second = *kavlo::test::slurp(out / "SOTA_JE7QWX_activator_JA-ST-001_20260917.csv");
    EXPECT_EQ(second, "V2,JE7QWX,JA/ST-001,17/09/26,0020,14MHz,Data,JA1ABC,JA/NG-001,tnx_ 73\r\n");

    // Chaser: every contact needs its summit; a second run gets _001 and leaves the first alone.
    const std::vector<std::string> chaser = {"--kind",  "chaser",
                                             "--start", "2026091709",
                                             "--other", "2026_JE7QWX_.txt:2=JA/ST-009",
                                             "--other", "2026_JE7QWX_.txt:3=JA/ST-009",
                                             log};
    // Both runs use the same arguments, so the second meets its own file names already taken, and
    // the suffix is added to each of the two files.
    for (const char* suffix : {"", "_001"}) {
        const auto c = tool("sota", root, chaser);
        ASSERT_EQ(c.exit_code, 0) << c.err;
        EXPECT_EQ(c.out,
                  (out / ("SOTA_JE7QWX_chaser_chaser_20260917" + std::string(suffix) + ".csv")).string() +
                      "\n" +
                      (out / ("SOTA_JE7QWX_chaser_chaser_20260918" + std::string(suffix) + ".csv")).string() +
                      "\n");
    }
    // The activator file must still hold the same bytes after both chaser runs.
    EXPECT_EQ(*kavlo::test::slurp(out / "SOTA_JE7QWX_activator_JA-ST-001_20260917.csv"), second);
}

TEST(SotaTool, RefusesWithTheMessageAndWritesNothing) {
    DataRoot root(false);
    const std::string log = root.write_log("2026_JE7QWX_.txt", {line("2026-09-17", "10:00")}).string();
    const std::string portable = root.write_log("2026_JE7QWX-P_.txt", {line("2026-09-17", "11:00")}).string();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Case& c : {
             Case{{"--kind", "chaser", log},
                  "2026_JE7QWX_.txt:1 山頂番号は JA/ST-001 のように入力してください。\n"},
             Case{{"--kind", "s2s", "--summit", "JA/ST-001", "--other", "2026_JE7QWX_.txt:1=ja/st-001", log},
                  "2026_JE7QWX_.txt:1 自局と相手が同じ山頂番号です。\n"},
             Case{{"--kind", "activator", "--summit", "JA/ST-001", "--other", "2026_JE7QWX_.txt:7=JA/ST-002",
                   log},
                  "2026_JE7QWX_.txt:7 対象の交信が見つかりません。\n"},
             Case{{"--kind", "activator", "--summit", "JA/ST-001", log, portable},
                  "出力元の自局と異なるログが含まれています。\n"},
             Case{{"--kind", "activator", "--summit", "JA/ST-001", "--start", "2026091710001", log},
                  "日時はYYYYMMDDhhmmssの先頭から最大12桁で入力してください。\n"},
             Case{{"--kind", "solo", log}, "運用種別を選択してください。\n"},
         }) {
        const auto r = tool("sota", root, c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // Checked once after the loop, so it covers the six refusals together.
    EXPECT_TRUE(kavlo::test::names_in(root.path() / "output" / "sota").empty());
    // Exit code 64 is kept for a malformed command line: no --kind at all, or an --other without
    // its line number. An unknown kind such as "solo" counts as a refusal with code 1 instead.
    EXPECT_EQ(tool("sota", root, {log}).exit_code, 64);
    EXPECT_EQ(
        tool("sota", root, {"--kind", "chaser", "--other", "2026_JE7QWX_.txt=JA/ST-001", log}).exit_code, 64);
}

}  // namespace
