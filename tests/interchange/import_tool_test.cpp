// The command-line contract of kavlo-tool import-read.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/interchange/interchange_test_util.h"
#include "tests/interchange/kavlo_tool.h"

namespace {

using kavlo::platform::run_process;
using kavlo::test::INTERCHANGE_DATA;
using kavlo::test::tool;
using nlohmann::json;

std::string fixture(const std::string& name) { return (INTERCHANGE_DATA / "import" / name).string(); }

TEST(ImportTool, PrintsRecordsIssuesAndNoticesAsOneJsonObject) {
    const auto adi = tool("import-read", {fixture("records.adi"), "--own", "JE7QWX"});
    ASSERT_EQ(adi.exit_code, 0) << adi.err;
    EXPECT_EQ(adi.err, "");
    ASSERT_TRUE(adi.out.ends_with("}\n"));
    const json a = json::parse(adi.out);
    EXPECT_EQ(a["format"], "adi");
    EXPECT_EQ(a["records"].size(), 3u);
    EXPECT_EQ(a["records"][0],
              json::parse(R"([1, ["2026-01-01", "08:59", "7", "CW", "JA1ABC", "599", "579", "", "",
        "a<b> c OP:Taro ADIF_TIME_ON:235959UTC ADIF_EXTRA:{\"FREQ\":\"7.0740\",\"NAME\":\"Taro\",\"QSL_VIA\":\"BURO\"}", ""]])"));
    EXPECT_EQ(a["issues"],
              json::parse(
                  R"([[3, "BANDとFREQが一致しません: 20m / 7.074 MHz。入力ファイルを確認してください。"]])"));
    EXPECT_EQ(a["notices"][0],
              json::parse(R"([0, "ADIFはUTCからJSTへ変換します。未使用項目はRMKSへ保持します。"])"));
    // Keys in the documented order, with ", " and ": " between the parts.
    EXPECT_TRUE(adi.out.starts_with("{\"format\": \"adi\", \"records\": [[1, [\"2026-01-01\", ")) << adi.out;

    // Without the own callsign the record that names a station is refused; with the override it is taken.
    EXPECT_EQ(json::parse(tool("import-read", {fixture("records.adi")}).out)["issues"][0],
              json::parse(R"([1, "自局が異なります: ADIF=JE7QWX / 指定="])"));
    EXPECT_EQ(json::parse(tool("import-read", {fixture("records.adi"), "--override-station"}).out)["records"]
                  .size(),
              3u);

    const json x = json::parse(tool("import-read", {fixture("records.adx")}).out);
    EXPECT_EQ(x["format"], "adx");
    EXPECT_EQ(x["records"][0][1][3], "SSB DX");

    // CSV lines are physical: the quoted line break of the first row counts.
    const auto csv = tool("import-read", {fixture("hamlog.csv"), "--century", "1900"});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    const json c = json::parse(csv.out);
    EXPECT_EQ(c["format"], "csv");
    std::vector<int> lines;
    for (const auto& r : c["records"]) lines.push_back(r[0].get<int>());
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(c["records"][0][1][0], "1924-01-02");
    EXPECT_EQ(c["issues"],
              json::parse(R"([[4, "Freqが数値ではありません。衛星等の複合表記は未対応です。"]])"));
    EXPECT_EQ(c["notices"][2], json::parse(R"([2, "2桁年を1924年として読み込みます。"])"));
    EXPECT_EQ(json::parse(tool("import-read", {fixture("hamlog_bom.csv")}).out)["notices"][0][1],
              "CSV 16列 / utf-8-sig。列対応と内容を確認してください。");
}

// Standard output redirected by a shell to a file gets the same bytes as a pipe, all of them written
// before the tool exits and the next command goes on: a small file and one whose text runs to
// megabytes (many pieces written while the next are made).
TEST(ImportTool, OutputRedirectedToAFileHoldsWhatAPipeGets) {
    kavlo::test::TempDir dir;
    std::string many;
    for (int i = 0; i < 40000; ++i)
        many += "<CALL:6>JA1A" + std::to_string(10 + i % 90) + "<QSO_DATE:8>20260101<TIME_ON:4>" +
                (i % 2 ? "1234" : "0001") + "<BAND:3>40m<MODE:2>CW<COMMENT:7>TNX QSO<EOR>\r\n";
    kavlo::test::spit(dir / "many.adi", many);
    const std::string tool_line = "'" + kavlo::test::TOOL + "' import-read \"$0\" --own JE7QWX";
    const std::string before(3 << 20, 'x');
    const struct {
        const char* name;
        std::string command;  // $0 is the ADIF file, $1 the output file, which holds `before` first
        std::string prefix, suffix;
        bool rest_kept;  // what `before` holds past the written text stays
    } cases[] = {
        {"replaced", tool_line + " > \"$1\"", "", "", false},
        {"between other output, over a longer file",
         "{ printf ab; " + tool_line + "; printf end; } 1<> \"$1\"", "ab", "end", true},
    };
    for (const std::string& source : {fixture("records.adi"), (dir / "many.adi").string()}) {
        const auto piped = tool("import-read", {source, "--own", "JE7QWX"});
        ASSERT_EQ(piped.exit_code, 0) << piped.err;
        for (const auto& c : cases) {
            const auto out = dir / "out.json";
            kavlo::test::spit(out, before);
            const auto r = run_process({"/bin/sh", "-c", c.command, source, out.string()});
            ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
            std::string expected = c.prefix + piped.out + c.suffix;
            if (c.rest_kept && expected.size() < before.size()) expected += before.substr(expected.size());
            EXPECT_TRUE(kavlo::test::slurp(out) == expected) << c.name << " " << source;
        }
    }
}

TEST(ImportTool, AFileRefusedWholeExitsOne) {
    kavlo::test::TempDir dir;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        kavlo::test::spit(dir / name, bytes);
        return (dir / name).string();
    };
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{write("eor.adi", "<CALL:1>A<EOR:1>")}, 1, "ADIF区切りタグに長さが指定されています。\n"},
        {{write("last.ADIF", "<CALL:1>A<EOR><CALL:1>B")}, 1, "最後の交信にEORがありません。\n"},
        {{write("dtd.adx", "<!DOCTYPE ADX><ADX/>")}, 1, "ADXのDTD・独自エンティティは使用できません。\n"},
        {{write("narrow.csv", "a,b\r\n")}, 1, "CSVは15列、またはレコード番号付き16列が必要です。\n"},
        {{write("log.txt", "x")}, 1, "ADI、ADIF、ADX、HAMLOG CSVのファイルを指定してください。\n"},
        {{fixture("hamlog.csv"), "--encoding", "utf-8-sig"},
         1,
         "指定した文字コードでCSVを読めません。文字コードを確認してください。\n"},
        {{fixture("hamlog.csv"), "--timezone", "JST+9"}, 2, "CSVの時刻指定が不正です。\n"},
    };
    for (const auto& c : cases) {
        const auto r = tool("import-read", c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(tool("import-read", {}).exit_code, 64);
    EXPECT_EQ(tool("import-read", {fixture("records.adi"), "--century"}).exit_code, 64);
}

// Standard output that cannot take the text (a full disk) is a failure, not a success with a cut result:
// a small text that leaves only at the last flush and a large one that fails part way.
TEST(ImportTool, OutputThatCannotBeWrittenExitsOne) {
    kavlo::test::TempDir dir;
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += "<CALL:6>JA1A" + std::to_string(10 + i % 90) +
                "<QSO_DATE:8>20260101<TIME_ON:4>1234<BAND:3>40m<MODE:2>CW<EOR>\r\n";
    kavlo::test::spit(dir / "many.adi", many);
    for (const std::string& source : {fixture("records.adi"), (dir / "many.adi").string()}) {
        const auto r =
            run_process({"/bin/sh", "-c",
                         "'" + kavlo::test::TOOL + "' import-read \"$0\" --own JE7QWX > /dev/full", source});
        EXPECT_EQ(r.exit_code, 1) << source;
        EXPECT_EQ(r.err, "標準出力に書き込めませんでした。出力は途中で切れています。\n") << source;
    }
}

}  // namespace
