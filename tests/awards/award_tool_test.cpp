// The command-line contract of kavlo-tool award and award-ledger.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/kit/json_text.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

using kavlo::platform::run_process;
using nlohmann::ordered_json;

// Takes the arguments by value because the program path is put in front of them.
kavlo::platform::ProcessResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), KAVLO_TOOL_PATH);
    return run_process(args);
}

// Reads one JSON value per line. Text after the last newline is dropped, so output that lacks its
// final newline shows up as one record too few.
std::vector<ordered_json> json_lines(const std::string& out) {
    std::vector<ordered_json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(kavlo::store::kit::json_text::parse(out.substr(start, end - start)));
    }
    return lines;
}

// Gives each test its own data root with one log of three contacts. The log's initialiser writes
// through root, so root has to stay declared before it.
class AwardToolTest : public ::testing::Test {
  protected:
    kavlo::test::DataRoot root{false};
    // Each contact has a purpose: the first carries the CARD.R mark, the second has a call with
    // two possible base calls, and the third repeats code 0102 on band 7 under another call and
    // month. The counts expected below depend on this mix.
    std::string log =
        root.write_log("2024_JA1ZZZ_.txt",
                       {"2024-05-01 | 10:00 JST | 7 | CW | JE7QWX | 599 | 599 |  |  | CARD.R | 0102",
                        "2024-05-02 | 11:00 JST | 14 | CW | 8J1RL/JE7QWX | 599 | 599 |  |  |  | 0103",
                        "2024-06-01 | 12:00 JST | 7 | SSB | JF9XQA | 59 | 59 |  |  |  | 0102"})
            .string();
};

TEST_F(AwardToolTest, OneRecordPerContactAndProblemRowsMarked) {
    const auto r = tool({"award", root.path().string(), "AJA", log});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    // The AJA unit joins code and band, so 0102 worked on 7 becomes 0102@7.
    EXPECT_EQ(lines[0]["unit"], "0102@7");
    EXPECT_EQ(lines[0]["confirmed"], true);
    EXPECT_EQ(lines[0]["line"], 1);
    // A contact whose base call is ambiguous is still printed, with a blank unit, a note and the
    // error member. Ordinary records lack that member altogether, so readers can test for its
    // presence.
    EXPECT_EQ(lines[1]["unit"], "");
    EXPECT_EQ(lines[1]["notes"], "候補判定できません：同一局判定の基本コールを一意に確認できません。");
    EXPECT_EQ(lines[1]["_candidate_error"], true);
    EXPECT_FALSE(lines[0].contains("_candidate_error"));

    // The period ends with May 2024, which admits two contacts; the confirmation filter then
    // leaves the one with CARD.R.
    const auto confirmed = tool({"award", root.path().string(), "JCC", "--qsl-only", "--end", "202405", log});
    EXPECT_EQ(json_lines(confirmed.out).size(), 1u) << confirmed.err;
    // The start month is inclusive: 202406 keeps the contact of 1 June.
    const auto june = tool({"award", root.path().string(), "JCC", "--start", "202406", log});
    ASSERT_EQ(json_lines(june.out).size(), 1u) << june.err;
    EXPECT_EQ(json_lines(june.out)[0]["call"], "JF9XQA");
}

TEST_F(AwardToolTest, TallyGivesTheFamilysFigures) {
    const auto r = tool({"award", root.path().string(), "AJA", "--tally", log});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ordered_json tally = kavlo::store::kit::json_text::parse(r.out);
    // Of three rows one is the ambiguous call. The other two are both 0102@7, which makes one
    // unit, one point and a warning about the duplicate.
    EXPECT_EQ(tally["rows"], 3);
    EXPECT_EQ(tally["problems"], 1);
    EXPECT_EQ(tally["units"], 1);
    EXPECT_EQ(tally["stats"]["points"], 1);
    EXPECT_EQ(tally["stats"]["warnings"], (ordered_json{"0102@7：地域×バンドが重複"}));
    // Special awards report under "metrics" where AJA uses "stats", and two of the three rows are
    // selected here.
    const auto special = tool({"award", root.path().string(), "100周年 J賞", "--tally", log});
    ASSERT_EQ(special.exit_code, 0) << special.err;
    EXPECT_EQ(kavlo::store::kit::json_text::parse(special.out)["metrics"]["selected"], 2);
}

TEST_F(AwardToolTest, LedgerRegistersAndShows) {
    // With --remaining the list names the areas to leave out: AJD has ten, and 10 - 3 = 7 claims
    // are registered, the number printed. Commas, semicolons and spaces all separate the items.
    const auto reg = tool({"award-ledger", root.path().string(), "AJD", "register", "1, 2;3", "--remaining",
                           "--state", "未交信"});
    EXPECT_EQ(reg.exit_code, 0) << reg.err;
    EXPECT_EQ(reg.out, "7\n");
    const auto show = tool({"award-ledger", root.path().string(), "AJD", "show"});
    ASSERT_EQ(show.exit_code, 0) << show.err;
    EXPECT_EQ(kavlo::store::kit::json_text::parse(show.out)["claims"].size(), 7u);
    // Claims are kept per set of owners, so another owner's ledger for the same award is empty.
    const auto other = tool({"award-ledger", root.path().string(), "AJD", "--owners", "JE7QWX", "show"});
    EXPECT_EQ(kavlo::store::kit::json_text::parse(other.out)["claims"].size(), 0u);

    // The remainder can be worked out only where the award has a fixed list of regions; otherwise
    // the command is refused with exit code 1.
    const auto refused =
        tool({"award-ledger", root.path().string(), "ADXA", "register", "JA", "--remaining"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "残り方式は地域一覧を持つアワードで使えます。\n");
    // Exit codes tell the failures apart: 2 for an award name that is not known, 64 for a command
    // line that lacks a part, here the ledger action or the choice of logs.
    EXPECT_EQ(tool({"award-ledger", root.path().string(), "XYZ", "show"}).exit_code, 2);
    EXPECT_EQ(tool({"award", root.path().string(), "XYZ", log}).exit_code, 2);
    EXPECT_EQ(tool({"award-ledger", root.path().string(), "AJD"}).exit_code, 64);
    EXPECT_EQ(tool({"award", root.path().string(), "AJD"}).exit_code, 64);
    // The help text goes to the error stream, so it cannot mix with records on standard output.
    EXPECT_NE(tool({"help"}).err.find("kavlo-tool award-ledger ROOT AWARD"), std::string::npos);
}

}  // namespace

namespace {

// Like tool(), but feeds the input to the command's standard input, which is how the export
// commands receive their records.
kavlo::platform::ProcessResult tool_with(std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), KAVLO_TOOL_PATH);
    return run_process(args, input);
}

// Adds an output directory and an AJA location table to the base fixture. The path can be built
// from root in the initialiser because base members are constructed first.
class AwardExportTest : public AwardToolTest {
  protected:
    std::string out = (root.path() / "out").string();
    // The directory must exist before an export runs. The table lists only 0102, the code of the
    // one AJA unit these tests count.
    void SetUp() override {
        std::filesystem::create_directories(out);
        kavlo::test::spit(
            root.path() / "config" / "db" / "aja_locations.json",
            R"({"schema": 1, "rows": [{"code": "0102", "name": "函館市", "prefecture": "北海道", "kind": "city"}]})");
    }
    // Returns the award command's output unparsed, ready to be piped into an export. The exit code
    // is not looked at here, so a failure surfaces in the export that follows.
    std::string records(const std::string& award) {
        return tool({"award", root.path().string(), award, log}).out;
    }
};

// Takes records through the whole path: award output into the export, the written workbook back
// through the import, then the file names of the other award kinds.
TEST_F(AwardExportTest, AwardOutputsUnderNewNamesAndTheirImport) {
    const auto aja = tool_with(
        {"award-export", root.path().string(), "AJA", "--info", R"({"own":"JA1ZZZ"})", "--out", out},
        records("AJA"));
    ASSERT_EQ(aja.exit_code, 0) << aja.err;
    EXPECT_EQ(aja.out, out + "/AJA-list.xlsx\n");
    // A second export must not overwrite the first; it takes the next free name with a numbered
    // suffix.
    const auto again = tool_with({"award-export", root.path().string(), "AJA", "--out", out}, records("AJA"));
    EXPECT_EQ(again.out, out + "/AJA-list_001.xlsx\n") << again.err;

    // Three records went into the workbook and one comes back, the unit 0102@7 that two of them
    // share. Its source names the import, not the log.
    const auto back = tool({"aja-import", out + "/AJA-list.xlsx"});
    ASSERT_EQ(back.exit_code, 0) << back.err;
    const auto lines = json_lines(back.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["unit"], "0102@7");
    EXPECT_EQ(lines[0]["source"], "AJA表取込");

    const auto special = tool_with({"award-export", root.path().string(), "100周年 J賞", "--out", out},
                                   records("100周年 J賞"));
    EXPECT_EQ(special.out, out + "/special-award-list.xlsx\n") << special.err;
    const auto cards = tool_with({"award-export", root.path().string(), "JCC", "--out", out}, records("JCC"));
    // The card list is a TSV file that opens with the UTF-8 byte order mark, checked as raw bytes
    // below.
    ASSERT_EQ(cards.out, out + "/award-list.tsv\n") << cards.err;
    EXPECT_EQ(kavlo::test::slurp(out + "/award-list.tsv").value_or("").substr(0, 3), "\xEF\xBB\xBF");

    // A broken JSON line gives 2, empty input 1 and a missing --out 64. An import file that does
    // not exist gives 1.
    EXPECT_EQ(
        tool_with({"award-export", root.path().string(), "AJA", "--out", out}, "{\"unit\":\n").exit_code, 2);
    EXPECT_EQ(tool_with({"award-export", root.path().string(), "AJA", "--out", out}, "").exit_code, 1);
    EXPECT_EQ(tool_with({"award-export", root.path().string(), "AJA"}, "").exit_code, 64);
    EXPECT_EQ(tool({"aja-import", (root.path() / "none.xlsx").string()}).exit_code, 1);
}

TEST_F(AwardExportTest, PartySheetInCp932AndHamtteWorkbook) {
    const std::string rows =
        R"({"date":"2026-01-02","time":"10:00","band":"7","mode":"CW","call":"JA1AAA","rst_sent":"599","sent":"","rst_received":"599","received":"TOKYO"})"
        "\n"
        R"({"date":"2026-01-02","time":"10:05","band":"21","mode":"CW","call":"JA1AAB","rst_sent":"599","sent":"","rst_received":"599","received":"OSAKA"})"
        "\n"
        R"({"date":"2026-01-03","time":"10:10","band":"7","mode":"CW","call":"JA1AAC","rst_sent":"599","sent":"","rst_received":"599","received":"KYOTO"})"
        "\n";
    // The circled digit in the comments is one of CP932's additions to the basic Shift_JIS set, so
    // it fails under a stricter encoder.
    ordered_json info = {{"own", "JA1ZZZ"}, {"name", "山田"},    {"address", "東京都"}, {"signature", "山田"},
                         {"comments", "①"}, {"version", "R1.0"}, {"oath", true}};
    const auto nyp =
        tool_with({"party-export", root.path().string(), "nyp", "--info", info.dump(), "--out", out}, rows);
    ASSERT_EQ(nyp.exit_code, 0) << nyp.err;
    EXPECT_EQ(nyp.out, out + "/nyp.txt\n");
    // An outside converter decodes the sheet, so the encoding is not checked with the program's
    // own code. It exits with an error on bytes that are not valid CP932.
    const auto utf8 = run_process({"iconv", "-f", "CP932", "-t", "UTF-8", out + "/nyp.txt"});
    ASSERT_EQ(utf8.exit_code, 0) << utf8.err;
    // Two contacts on 7 and one on 21 add up to the total of 3. The line endings are part of the
    // match, since the sheet uses CRLF.
    for (const char* line : {"<SCORE BAND=7MHz>2,,</SCORE>\r\n", "<SCORE BAND=21MHz>1,,</SCORE>\r\n",
                             "<SCORE BAND=TOTAL>3,,</SCORE>\r\n", "<COMMENTS>①</COMMENTS>\r\n"}) {
        EXPECT_NE(utf8.out.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(utf8.out.ends_with("</LOGSHEET>\r\n"));

    const auto hamtte = tool_with(
        {"party-export", root.path().string(), "hamtte_spring", "--info", info.dump(), "--out", out}, rows);
    EXPECT_EQ(hamtte.out, out + "/hamtte_spring.xlsx\n") << hamtte.err;

    // This character has no CP932 code. The export has to stop and name it instead of writing a
    // substitute.
    info["comments"] = "鷗";
    const auto refused =
        tool_with({"party-export", root.path().string(), "nyp", "--info", info.dump(), "--out", out}, rows);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "CP932で表現できない文字があります: 鷗\n");
    EXPECT_EQ(tool_with({"party-export", root.path().string(), "xyz", "--info", "{}", "--out", out}, rows)
                  .exit_code,
              2);
    EXPECT_NE(tool({"help"}).err.find("kavlo-tool party-export ROOT PARTY"), std::string::npos);
}

// The tool's outputs are the workspace's: the card list sorted, the same refusals, and the summary
// sheet's checks for the HAMtte workbook too; a refusal writes nothing.
TEST_F(AwardExportTest, OutputsFollowTheWorkspacesRules) {
    const std::vector<ordered_json> jcc = json_lines(records("JCC"));
    // With fewer than two records, the reversed input would equal the forward one and the
    // comparison would prove nothing.
    ASSERT_GE(jcc.size(), 2u);
    std::string forward, backward;
    for (const ordered_json& r : jcc) forward += r.dump() + "\n";
    for (auto r = jcc.rbegin(); r != jcc.rend(); ++r) backward += r->dump() + "\n";
    // Both runs get the same records in opposite order. The second file takes the _001 name
    // because the first still exists, and equal bytes show that the result does not depend on
    // input order.
    const auto first = tool_with({"award-export", root.path().string(), "JCC", "--out", out}, forward);
    const auto second = tool_with({"award-export", root.path().string(), "JCC", "--out", out}, backward);
    ASSERT_EQ(second.out, out + "/award-list_001.tsv\n") << second.err;
    EXPECT_EQ(kavlo::test::slurp(out + "/award-list_001.tsv"), kavlo::test::slurp(out + "/award-list.tsv"));

    // Two variants of a record without a unit: one plain, one also marked as a problem row. They
    // lead to different refusals below.
    ordered_json blank = jcc[0];
    blank["unit"] = "";
    ordered_json problem = blank;
    problem["_candidate_error"] = true;
    const std::string rows =
        R"({"date":"2026-01-02","time":"10:00","band":"7","mode":"CW","call":"JA1AAA","rst_sent":"599","sent":"","rst_received":"599","received":"TOKYO"})"
        "\n";
    const ordered_json info = {{"own", "JA1ZZZ"},     {"name", "山田"},    {"address", "東京都"},
                               {"signature", "山田"}, {"version", "R1.0"}, {"oath", true}};
    // Copies the valid form and changes one field, so each case is refused for a single reason.
    const auto with = [&](const char* key, const ordered_json& value) {
        ordered_json changed = info;
        changed[key] = value;
        return changed.dump();
    };
    // The first argument is the command and the rest follow the data root, which the loop inserts
    // between them. A problem row alone is refused like empty input, as nothing selected, while a
    // plain blank unit gets a message of its own even beside good records.
    const struct {
        std::vector<std::string> args;
        std::string input, refusal;
    } cases[] = {
        {{"award-export", "JCC"}, "", "対象を選択してください。"},
        {{"award-export", "JCC"}, problem.dump() + "\n", "対象を選択してください。"},
        {{"award-export", "JCC"}, forward + blank.dump() + "\n", "空欄の計数単位を確認してください。"},
        {{"party-export", "hamtte_spring", "--info", with("oath", false)},
         rows,
         "内容と宣誓を確認してください。"},
        {{"party-export", "hamtte_spring", "--info", with("comments", "a\tb")},
         rows,
         "提出欄に改行・タブ・山括弧は使えません。"},
        {{"party-export", "hamtte_spring", "--info", with("comments", "鷗")},
         rows,
         "CP932で表現できない文字があります: 鷗"},
    };
    // A directory of its own, so that the final check for an empty listing covers just the refused
    // runs.
    const std::string refused_out = (root.path() / "refused").string();
    std::filesystem::create_directories(refused_out);
    for (const auto& c : cases) {
        // For example {"award-export", "JCC"} becomes award-export ROOT JCC --out DIR.
        std::vector<std::string> args = {c.args[0], root.path().string()};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        args.insert(args.end(), {"--out", refused_out});
        const auto r = tool_with(args, c.input);
        EXPECT_EQ(r.exit_code, 1) << c.refusal;
        EXPECT_EQ(r.err, c.refusal + "\n");
    }
    EXPECT_EQ(kavlo::test::names_in(refused_out), std::vector<std::string>{});
}

TEST_F(AwardToolTest, ExtractionOptionsChooseTheRecords) {
    const std::string r = root.path().string();
    // The logbook's logs of the own call, with the groups, the marker and an endorsement.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> calls;
    };
    // Results keep the order of the log: "14,7" still gives the contact on 7 first. A mode group
    // such as FM/SSB/AM matches its member SSB, and the lower-case marker "card" finds CARD.R.
    for (const Case& c : std::vector<Case>{
             {{"--own", "JA1ZZZ"}, {"JE7QWX", "8J1RL/JE7QWX", "JF9XQA"}},
             {{"--own", "JA1ZZZ", "--modes", "FM/SSB/AM"}, {"JF9XQA"}},
             {{"--own", "JA1ZZZ", "--bands", "14,7", "--endorse-mode", "CW"}, {"JE7QWX", "8J1RL/JE7QWX"}},
             {{"--own", "JA1ZZZ", "--bands", "7"}, {"JE7QWX", "JF9XQA"}},
             {{"--own", "JA1ZZZ", "--marker", "card"}, {"JE7QWX"}},
         }) {
        // No log path is given; --own picks the logs out of the logbook instead.
        std::vector<std::string> args = {"award", r, "JCC"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto out = tool(args);
        ASSERT_EQ(out.exit_code, 0) << out.err;
        std::vector<std::string> calls;
        for (const ordered_json& line : json_lines(out.out)) calls.push_back(line["call"]);
        EXPECT_EQ(calls, c.calls) << c.options.back();
    }
    // The endorsement band is also written into the record's output notes.
    EXPECT_EQ(json_lines(
                  tool({"award", r, "JCC", "--own", "JA1ZZZ", "--endorse-band", "7"}).out)[0]["output_notes"],
              "7");

    // --new-units leaves out what the ledger of the same profile and own calls holds.
    ASSERT_EQ(
        tool({"award-ledger", r, "JCC", "--owners", "JA1ZZZ", "--profile", "特記なし / ", "register", "0102"})
            .exit_code,
        0);
    // The ledger now holds 0102, which removes two of the three contacts. No profile is named, yet
    // the entry applies, so the default must equal the one registered above. Under QRP nothing is
    // registered and all three remain.
    EXPECT_EQ(json_lines(tool({"award", r, "JCC", "--own", "JA1ZZZ", "--new-units"}).out).size(), 1u);
    EXPECT_EQ(json_lines(tool({"award", r, "JCC", "--own", "JA1ZZZ", "--new-units", "--profile", "QRP"}).out)
                  .size(),
              3u);

    // A band or month that cannot be accepted gives exit code 2. Party rows need exactly one own
    // call, so naming two is refused.
    EXPECT_EQ(tool({"award", r, "JCC", "--own", "JA1ZZZ", "--bands", "5"}).exit_code, 2);
    EXPECT_EQ(tool({"award", r, "JCC", "--own", "JA1ZZZ", "--start", "2024x"}).exit_code, 2);
    EXPECT_EQ(tool({"award", r, "--party", "nyp", "--own", "JA1ZZZ", "--own", "JE7QWX"}).err,
              "パーティーは自局を1つ選択してください。\n");
}

TEST_F(AwardToolTest, PartyRowsFeedThePartyExport) {
    const std::string r = root.path().string();
    // The text given with --sent is put into the rows as the exchange sent, and the end month
    // drops the June contact, leaving two.
    const auto rows =
        tool({"award", r, "--party", "nyp", "--own", "JA1ZZZ", "--sent", "TARO", "--end", "202405"});
    ASSERT_EQ(rows.exit_code, 0) << rows.err;
    const auto lines = json_lines(rows.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["own"], "JA1ZZZ");
    EXPECT_EQ(lines[0]["sent"], "TARO");
    EXPECT_EQ(lines[0]["member"], false);
    const std::string out = (root.path() / "out").string();
    std::filesystem::create_directories(out);
    const ordered_json info = {{"own", "JA1ZZZ"},     {"name", "山田"},    {"address", "東京都"},
                               {"signature", "山田"}, {"version", "R2.1"}, {"oath", true}};
    std::vector<std::string> args = {KAVLO_TOOL_PATH, "party-export", r,       "nyp",
                                     "--info",        info.dump(),    "--out", out};
    // The rows go in exactly as the award command printed them, which ties the output format of
    // one command to the input format of the other.
    const auto saved = run_process(args, rows.out);
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
    const auto utf8 = run_process({"iconv", "-f", "CP932", "-t", "UTF-8", out + "/nyp.txt"});
    // The exchange set on the first command must reach the finished sheet.
    EXPECT_NE(utf8.out.find("TARO"), std::string::npos);
    EXPECT_EQ(tool({"award", r, "--party", "xyz", "--own", "JA1ZZZ"}).exit_code, 2);
}

TEST_F(AwardToolTest, AppliedFlagOnAndOff) {
    const std::string r = root.path().string();
    // Set with a portable suffix but stored under the base call, so the later "off" with the plain
    // call addresses the same flag.
    EXPECT_EQ(tool({"award-flag", r, "JE7QWX/1", "DXCC", "JA", "7", "on"}).exit_code, 0);
    EXPECT_NE(kavlo::test::slurp(root.path() / "config" / "award_applications.json")
                  .value_or("")
                  .find(R"("[\"JE7QWX\", \"DXCC\", \"JA\", \"7\"]": true)"),
              std::string::npos);
    EXPECT_EQ(tool({"award-flag", r, "JE7QWX", "DXCC", "JA", "7", "off"}).exit_code, 0);
    // An empty own call is well-formed on the command line, so it is refused with 1 and a message;
    // a state other than on or off is a usage error, 64.
    const auto empty = tool({"award-flag", r, "", "DXCC", "JA", "7", "on"});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.err, "自局コールを選択してください\n");
    EXPECT_EQ(tool({"award-flag", r, "JE7QWX", "DXCC", "JA", "7", "yes"}).exit_code, 64);
}

}  // namespace
