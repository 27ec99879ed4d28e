// The command-line contract of kavlo-tool export.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "store/kit/text.h"
#include "tests/interchange/interchange_test_util.h"
#include "tests/interchange/kavlo_tool.h"

namespace {

using kavlo::test::tool;
namespace fs = std::filesystem;
using kavlo::platform::run_process;
using kavlo::test::DataRoot;
using kavlo::test::INTERCHANGE_DATA;

// Three exports run against one data root. On success stdout holds only the path of the written
// file and a newline, while notices go to stderr, so a script can read the path directly.
TEST(ExportTool, WritesANewFileIntoTheDefaultFolder) {
    DataRoot root;
    const std::string a = root.log("2026_JE7QWX_.txt").string(), p = root.log("2026_JE7QWX_P.txt").string();
    const std::string japanese = root.log("2025_JE7QWX_JA.txt").string();
    const auto r = tool("export", root, {"adi", a, p});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(r.out.ends_with(".adi\n")) << r.out;
    // Drops the trailing newline. The assertion above proves the output is not empty, so size() -
    // 1 cannot wrap around.
    const fs::path written = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(written.parent_path(), root.path() / "output" / "export");
    EXPECT_TRUE(written.filename().string().starts_with("Kavlo_JE7QWX_"));
    // Compares the whole file, so a change to the header, field order or spacing must also go into
    // ascii.adi.
    EXPECT_EQ(*kavlo::test::slurp(written), *kavlo::test::slurp(INTERCHANGE_DATA / "expected" / "ascii.adi"));
    // Whole-text match: each notice appears once although two logs were exported, and their order
    // is fixed.
    EXPECT_EQ(r.err,
              "モードの補足表記はAPP_KAVLO_MODEに保持し、標準MODEには対応する基本モードを出力します。\n"
              "紙カードの受領経路が複数あるためQSL_RCVD_VIAは省略し、RMKSに保持します。\n");

    // Options: period, newest N, remarks targets and a chosen folder.
    fs::create_directories(root.path() / "chosen");
    // The bounds differ in precision: the start is a month, 202603, and the end a day, 20260315.
    const auto o =
        tool("export", root,
             {"adx", "--start", "202603", "--end", "20260315", "--latest", "1", "--rmks1", "APP_KAVLO_RMKS1",
              "--rmks2", "出力しない", "--out", (root.path() / "chosen").string(), a});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const std::string adx = *kavlo::test::slurp(o.out.substr(0, o.out.size() - 1));
    // The newline is still on o.out here, but it belongs to the file name, so parent_path() is
    // unaffected.
    EXPECT_EQ(fs::path(o.out).parent_path(), root.path() / "chosen");
    EXPECT_NE(adx.find("<CALL>JR7AAA/1</CALL>"), std::string::npos) << adx;
    EXPECT_EQ(adx.find("<CALL>JF9XQB</CALL>"), std::string::npos);
    EXPECT_NE(adx.find("FIELDNAME=\"RMKS1\" TYPE=\"I\">eQSL.R my1way</APP>"), std::string::npos);

    // HAMLOG CSV in CP932, the remarks targets of its own.
    const auto c = tool("export", root, {"csv", "--rmks1", "Remarks2", "--rmks2", "出力しない", japanese});
    ASSERT_EQ(c.exit_code, 0) << c.err;
    ASSERT_TRUE(c.out.ends_with(".csv\n")) << c.out;
    // The literal is UTF-8, so the CP932 bytes are decoded first. With Remarks2 chosen, the
    // remarks land in the fourteenth of fifteen columns and the thirteenth stays empty.
    EXPECT_EQ(*kavlo::store::kit::text::cp932_to_utf8(*kavlo::test::slurp(c.out.substr(0, c.out.size() - 1))),
              "\"JA3CCC\",\"2025/12/31\",\"20:00J\",\"59\",\"59\",\"7\",\"SSB\",\"250101\",\"\",\"B* \",\"\","
              "\"大阪府大阪市\",\"\",\"MYCALL:JE7QWX MYQTH:宮城県仙台市 ありがとう BURO\",\"\"\r\n");
    EXPECT_NE(c.err.find("HAMLOGの周波数欄には原本のBAND値を出力します。"), std::string::npos) << c.err;
}

// A well-formed command that cannot be carried out exits 1 with exactly one message and prints no
// path.
TEST(ExportTool, RefusalsExitOneAndCreateNothing) {
    DataRoot root;
    const std::string a = root.log("2026_JE7QWX_.txt").string();
    const std::string japanese = root.log("2025_JE7QWX_JA.txt").string();
    const std::string emoji =
        root.write_log("2026_JE7QWX_E.txt",
                       {kavlo::test::line("2026-09-17", "10:00", "7", "CW", "JA1ABC", "\U0001F600")})
            .string();
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"adi", japanese},
         "ADIに日本語・制御文字は出力できません。日本語を保持する場合はADXを選んでください。\n"},
        {{"txt", a}, "未対応の出力形式です。\n"},
        {{"adi", "--start", "20261001", "--end", "20260930", a}, "開始日時は終了日時以前にしてください。\n"},
        {{"adi", "--latest", "0", a}, "最新件数は1以上です。\n"},
        {{"adi", root.log("2026_JE7QWX_NONE.txt").string()}, "選択したログが見つかりません。\n"},
        {{"adi", "--out", (root.path() / "missing").string(), a},
         "存在する出力先フォルダーを指定してください。\n"},
        {{"adi", "--rmks1", "NOTES", a}, "RMKSの出力先を選択してください: NOTES\n"},
        {{"csv", emoji}, "2026_JE7QWX_E.txt:1 CP932で表現できない文字があります。\n"},
    };
    for (const auto& c : cases) {
        const auto r = tool("export", root, c.args);
        EXPECT_EQ(r.exit_code, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Checked once after the loop, which works because no case succeeds: a single successful
    // export to the default folder would create output.
    EXPECT_FALSE(fs::exists(root.path() / "output"));
    EXPECT_FALSE(fs::exists(root.path() / "missing"));

    // Malformed command lines exit 64 with the usage text instead: no log, a count that is not a
    // number, an unknown option, an option without its value. Compare "--latest 0" above, which
    // parses and is then refused with 1.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"adi"}, {"adi", "--latest", "x", a}, {"adi", "--bogus", "1", a}, {"adi", a, "--end"}}) {
        const auto r = tool("export", root, args);
        EXPECT_EQ(r.exit_code, 64);
        EXPECT_TRUE(r.err.starts_with("usage: kavlo-tool export ROOT FORMAT")) << r.err;
    }
}

}  // namespace
