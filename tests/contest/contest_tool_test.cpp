// The command-line contract of kavlo-tool contest-rule, contest-template, contest-score and
// contest-export.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contest/rules/cabrillo_template.h"
#include "platform/process.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace fs = std::filesystem;
using kavlo::platform::run_process;
using kavlo::test::DataRoot;
using kavlo::test::line;
using kavlo::test::slurp;
using kavlo::test::spit;

// Runs the built command-line tool as a child process and checks its exit code, standard output,
// standard error and the files it leaves. A test writes a log, a rule and JSON inputs into its own
// temporary data root, starts the tool through one of two launchers and compares the result with a
// literal or a golden file from the data folder. Small fixture structs hold a data root with its
// draft and build the argument list. Their inputs must be on disk before a run, and later runs in
// the same test see what earlier ones left there.
const fs::path DATA = fs::path(KAVLO_TEST_DATA) / "contest" / "data";

// Puts the program path in front of the arguments and hands over the whole vector. Exit codes
// carry the contract throughout: 0 for success, 1 for a refusal, 2 for an invalid value such as a
// bad rule or draft, 64 for wrong usage.
kavlo::platform::ProcessResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), KAVLO_TOOL_PATH);
    return run_process(args);
}

// The tool for a program folder that ships nothing, so that a listing holds only what the test wrote
// (the build's program folder ships contest rules and templates, which every listing seeds first).
kavlo::platform::ProcessResult bare_tool(const DataRoot& root, std::vector<std::string> args) {
    // The empty program folder lies inside the data root, and create_directories accepts one that
    // exists already, so a test may call this launcher several times on the same root. A folder
    // kept elsewhere could bring in names the listing tests do not expect.
    const fs::path program = root.path() / "program";
    fs::create_directories(program);
    // The --program option and its value go before the command word, so callers pass the same
    // argument list they would give to tool().
    args.insert(args.begin(), {KAVLO_TOOL_PATH, "--program", program.string()});
    return run_process(args);
}

TEST(ContestRuleTool, ValidatePrintsTheCanonicalText) {
    const std::string golden = *slurp(DATA / "rule_full.canonical.txt");
    // Three spellings of one rule, the second with a byte order mark by its name and the third
    // already canonical. All must print the same text, so feeding the canonical text back in
    // changes nothing.
    for (const char* file : {"rule_full.txt", "rule_full.bom.txt", "rule_full.canonical.txt"}) {
        const auto r = tool({"contest-rule", "validate", (DATA / file).string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, golden) << file;
        EXPECT_EQ(r.err, "");
    }
    // A document that is no valid rule is an invalid value (exit 2), with a Japanese message that
    // places the fault; bytes after the value, a NUL among them, are trailing text like any other.
    DataRoot root(false);
    // Drops the final newline so that the bytes added below follow the closing brace directly. The
    // message then places the NUL on the last line, counted as newlines plus one, at column 2,
    // right after the brace in column 1.
    const std::string canonical = golden.substr(0, golden.size() - 1);
    // Each text is paired with the whole expected message, and the columns count from 1. In the
    // third text the object takes 13 columns and a space the 14th, so the stray x is at column 15.
    // In the last text 13 characters are read and the end is reported at column 14. The string
    // with NUL bytes needs its explicit length of 9, because a plain literal would stop at the
    // first NUL.
    const std::pair<std::string, std::string> bad_documents[] = {
        {"{\"schema\": 1, \"schema\": 1}", "JSONのキーが重複しています: schema\n"},
        {canonical + std::string("\0\0garbage", 9),
         "JSON形式が不正です: " + std::to_string(std::count(canonical.begin(), canonical.end(), '\n') + 1) +
             "行2列: NUL文字（0x00）があります。\n"},
        {"{\"schema\": 1} x", "JSON形式が不正です: 1行15列: 値の後に余分な文字があります。\n"},
        {"{\"schema\":\n 1e99999}", "JSON形式が不正です: 2行2列: 数値が大きすぎて読めません。\n"},
        {"{\"schema\": 1,", "JSON形式が不正です: 1行14列: JSONが途中で終わっています。\n"},
    };
    // The same file is overwritten on each round. Standard output must stay empty on a fault, so a
    // caller that redirects it gets no half-written rule.
    for (const auto& [text, message] : bad_documents) {
        spit(root.path() / "bad.txt", text);
        const auto bad = tool({"contest-rule", "validate", (root.path() / "bad.txt").string()});
        EXPECT_EQ(bad.exit_code, 2) << message;
        EXPECT_EQ(bad.err, message);
        EXPECT_EQ(bad.out, "");
    }
    // A file that cannot be read is a refusal.
    EXPECT_EQ(tool({"contest-rule", "validate", (root.path() / "missing.txt").string()}).exit_code, 1);
    // A missing file argument and an unknown subcommand both count as wrong usage, which is kept
    // apart from a file that cannot be read.
    EXPECT_EQ(tool({"contest-rule", "validate"}).exit_code, 64);
    EXPECT_EQ(tool({"contest-rule", "frobnicate", "x"}).exit_code, 64);
    // Without a command, every command's usage is listed, the QSL receipt batch's among them.
    const auto listing = tool({});
    EXPECT_EQ(listing.exit_code, 64);
    for (const char* usage : {"kavlo-tool contest-rule validate", "batch jccjcg ROOT", "batch qsl ROOT"})
        EXPECT_NE(listing.err.find(usage), std::string::npos) << usage;
}

TEST(ContestRuleTool, SaveAndListTheRuleFolder) {
    DataRoot root(false);
    const fs::path rules = root.path() / "config" / "rules";
    const std::string file = (DATA / "rule_full.txt").string();
    // The save prints the path it wrote, and the file name is built from the rule rather than from
    // the input, rule_full.txt. What lands on disk is the canonical text, not a copy of the input
    // bytes.
    const auto saved = bare_tool(root, {"contest-rule", "save", root.path().string(), file});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(saved.out, (rules / "tohoku-qso_party_2026.txt").string() + "\n");
    EXPECT_EQ(*slurp(rules / "tohoku-qso_party_2026.txt"), *slurp(DATA / "rule_full.canonical.txt"));
    // A second new save of the same name is refused and leaves the file; --edit keeps a history copy.
    const auto again = bare_tool(root, {"contest-rule", "save", root.path().string(), file});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_FALSE(again.err.empty());
    const auto edit = bare_tool(root, {"contest-rule", "save", root.path().string(), file, "--edit"});
    EXPECT_EQ(edit.exit_code, 0) << edit.err;
    // Exactly one history file proves two things: the edit kept a copy, and the refused save
    // before it did not.
    EXPECT_EQ(kavlo::test::names_in(rules / "history", "tohoku-qso_party_2026_").size(), 1u);

    // The name begins with a digit, so it would sort before the tohoku file in a plain name order.
    // The expected listing has it second, which shows that readable rules come first and
    // unreadable ones follow with their error in place of a title.
    spit(rules / "0broken.txt", "[");
    const auto list = bare_tool(root, {"contest-rule", "list", root.path().string()});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    // Only the start is compared, because the second entry goes on with the position of the JSON
    // fault. The exit code stays 0: one broken file must not hide the others.
    EXPECT_TRUE(list.out.starts_with(
        "tohoku-qso_party_2026.txt\t（ユーザー定義）東北 \"QSO\" パーティ\\テスト（2026）\n"
        "0broken.txt\tJSON形式が不正です: "))
        << list.out;
}

TEST(ContestScoreTool, PrintsTheScoreAsJson) {
    DataRoot root(false);
    // The first two contacts are CW and the third is logged as PKT, a mode the rule does not
    // classify, so one log gives both scored rows and a failing one.
    const fs::path log =
        root.write_log("2026_JE7QWX_.txt", {line("2026-06-01", "10:00", "7", "CW", "JA1ABC"),
                                            line("2026-06-01", "10:05", "7", "CW", "JA2XYZ"),
                                            line("2026-06-01", "10:07", "7", "PKT", "JA3XYZ")});
    const fs::path rule = root.path() / "rule.txt";
    spit(rule, *slurp(DATA / "rule_full.txt"));
    // The draft gives the received numbers of the first two contacts.
    spit(root.path() / "draft.json", "[{\"log\": \"" + log.string() +
                                         "\", \"line\": 1, \"values\": {\"received\": \"599 12\"}},"
                                         " {\"log\": \"" +
                                         log.string() +
                                         "\", \"line\": 2, \"values\": {\"received\": \"13\"}}]");
    // The own call is given in lower case here and in upper case further down; both are accepted.
    // The digits after --end match the date and hour of the contacts, and the ones at 10:00 and
    // 10:05 are still scored.
    const auto r = tool({"contest-score", root.path().string(), rule.string(), "--own", "je7qwx", "--end",
                         "2026060110", "--draft", (root.path() / "draft.json").string(), log.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Line 1: the second condition (6 characters); line 2: normal CW points; both take the first two
    // characters of the number by the one extraction rule; line 3 fails, so the total stays open.
    EXPECT_EQ(r.out, R"({
  "points": "2.000001",
  "multi1": 2,
  "multi2": "100000000",
  "total": null,
  "rows": [
    {
      "points": "0.000001",
      "multi": "59",
      "reason": "条件 2 / マルチ抽出 1",
      "multiplier_judgement": "新規"
    },
    {
      "points": "2",
      "multi": "13",
      "reason": "通常点 / マルチ抽出 1",
      "multiplier_judgement": "新規"
    },
    {
      "points": null,
      "multi": null,
      "reason": "未分類のモード: PKT",
      "multiplier_judgement": null
    }
  ],
  "problems": [
    "3行目: 未分類のモード: PKT"
  ]
}
)");
    // Manual mode, and refusals with their message alone on stderr.
    const auto manual = tool(
        {"contest-score", root.path().string(), rule.string(), "--own", "JE7QWX", "--manual", log.string()});
    ASSERT_EQ(manual.exit_code, 0) << manual.err;
    EXPECT_NE(manual.out.find("\"reason\": \"手動モード\""), std::string::npos);
    EXPECT_NE(manual.out.find("\"total\": \"0\""), std::string::npos);
    // The joint option depends on the own call: /1 is neither the base call nor /8, so the tool
    // refuses with exit 1 before printing a score.
    const auto joint = tool(
        {"contest-score", root.path().string(), rule.string(), "--own", "JE7QWX/1", "--joint", log.string()});
    EXPECT_EQ(joint.exit_code, 1);
    EXPECT_EQ(joint.err, "胆振日高の統合元は基本コール又は/8です。\n");
    // An object where an array is expected makes the draft an invalid value, exit 2, unlike the
    // refusal with exit 1 just above.
    spit(root.path() / "bad_draft.json", "{}");
    EXPECT_EQ(tool({"contest-score", root.path().string(), rule.string(), "--own", "JE7QWX", "--draft",
                    (root.path() / "bad_draft.json").string(), log.string()})
                  .exit_code,
              2);
    // Without --own there is no station to score for, and the call is reported as wrong usage.
    EXPECT_EQ(tool({"contest-score", root.path().string(), rule.string(), log.string()}).exit_code, 64);
}

// A draft is read alike whatever the order of its keys, the other keys an item carries (scalars or
// nested values, which the reading skips) and however a contact's values are split over items; a draft
// of another shape is refused with what is wrong, exit 2.
TEST(ContestScoreTool, DraftsOfEveryShapeReadAlike) {
    DataRoot root(false);
    const fs::path log = root.write_log(
        "2026_JE7QWX_.txt",
        {line("2026-06-01", "10:00", "7", "CW", "JA1ABC"), line("2026-06-01", "10:05", "7", "CW", "JA2XYZ")});
    const fs::path rule = root.path() / "rule.txt";
    spit(rule, *slurp(DATA / "rule_full.txt"));
    const std::string path = "\"log\": \"" + log.string() + "\"";
    // Overwrites the one draft file and scores the same log and rule again, so the draft text is
    // the only thing that differs between two calls.
    const auto score = [&](const std::string& draft) {
        spit(root.path() / "draft.json", draft);
        return tool({"contest-score", root.path().string(), rule.string(), "--own", "JE7QWX", "--draft",
                     (root.path() / "draft.json").string(), log.string()});
    };
    const auto plain =
        score("[{" + path + R"(, "line": 1, "values": {"received": "599 12", "sent": "05"}}, {)" + path +
              R"(, "line": 2, "values": {"received": "13"}}])");
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    // Makes sure the reference run really used the draft. Without this check, a tool that ignored
    // drafts altogether would give equal output for every spelling below and the test would still
    // pass.
    ASSERT_NE(plain.out.find("\"multi\": \"13\""), std::string::npos) << plain.out;
    std::vector<std::string> alike = {
        // Keys in another order, a flag-free contact with its values in two items.
        R"([{"values": {"sent": "05"}, "line": 1, )" + path + R"(}, {"line": 1, )" + path +
            R"(, "values": {"received": "599 12"}}, {)" + path +
            R"(, "values": {"received": "13"}, "line": 2}])",
        // Other keys beside the three, nested or not.
        "[{" + path +
            R"(, "memo": null, "n": 1.5, "line": 1, "x": [1, {"a": [2]}], "values": {"received": "599 12", "sent": "05"}}, {)" +
            path + R"(, "line": 2, "ok": true, "values": {"received": "13"}, "o": {"values": 3}}])",
    };
    // An item of more keys than a draft writes (read by the full reading).
    std::string many = "[{" + path + R"(, "line": 1, "values": {"received": "599 12", "sent": "05"})";
    // Adds k0 to k99 after log, line and values, which makes 103 keys in a single item.
    for (int i = 0; i < 100; ++i) many += ", \"k" + std::to_string(i) + "\": " + std::to_string(i);
    alike.push_back(many + "}, {" + path + R"(, "line": 2, "values": {"received": "13"}}])");
    for (const std::string& draft : alike) {
        const auto r = score(draft);
        EXPECT_EQ(r.exit_code, 0) << draft << "\n" << r.err;
        EXPECT_EQ(r.out, plain.out) << draft;
    }
    // The second text is only searched for inside the error, so it may be a fragment. A line given
    // as 1.0 is refused although its value is whole, because the number must be written as an
    // integer. For the repeated key it is enough that the message names the key, sent.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"{}", "draft: an array of {log, line, values} is expected"},
        {"[{" + path + R"(, "line": "1", "values": {}}])",
         "draft: each item needs log (text), line (integer)"},
        {"[{" + path + R"(, "line": 1.0, "values": {}}])",
         "draft: each item needs log (text), line (integer)"},
        {"[{" + path + R"(, "line": 1, "values": {"sent": 5}}])",
         "draft: the value of sent must be text or true/false"},
        {"[{" + path + R"(, "line": 1, "values": {"sent": "05", "sent": "06"}}])", "sent"},
        {"[{" + path + R"(, "line": 1, "values": {}}] x)", "値の後に余分な文字があります。"},
    };
    for (const auto& [draft, message] : refused) {
        const auto r = score(draft);
        // Malformed JSON and well-formed JSON of the wrong shape share exit 2, so a caller need
        // not tell them apart by code.
        EXPECT_EQ(r.exit_code, 2) << draft;
        EXPECT_NE(r.err.find(message), std::string::npos) << draft << "\n" << r.err;
    }
}

// Six contacts on two bands with a duplicate and a USB contact, their draft, and the submission fields.
struct ExportRoot {
    // The log and the draft are paths inside this root, and the constructor needs it ready before
    // it can write them. It is therefore declared first.
    DataRoot root{false};
    fs::path log;
    fs::path draft;
    // `lower_modes`: the same contacts with their modes logged in lower case.
    explicit ExportRoot(bool lower_modes = false) {
        // Only the spelling of the mode changes; times, bands and calls stay the same. That is
        // what lets both variants be compared with the same golden files.
        const auto mode = [lower_modes](const char* m) {
            return lower_modes ? kavlo::store::kit::text::ascii_lower(m) : std::string(m);
        };
        // The fifth contact repeats the first, JA1ABC on 7 MHz, and is the duplicate. The fourth
        // has the same call on 14 MHz, another band.
        log = root.write_log("2025_JE7QWX_.txt", {line("2025-01-01", "05:00", "7", mode("CW"), "JA1ABC"),
                                                  line("2025-01-01", "05:10", "14", mode("CW"), "JA2BCD"),
                                                  line("2025-01-01", "05:20", "7", mode("USB"), "JA3CDE"),
                                                  line("2025-01-01", "05:30", "14", mode("CW"), "JA1ABC"),
                                                  line("2025-01-01", "05:40", "7", mode("CW"), "JA1ABC"),
                                                  line("2025-01-01", "05:50", "14", mode("SSB"), "JA4DEF")});
        // The phone contacts have their reports in the draft.
        const char* received[] = {"10", "11", "12", "10", "10", "13"};
        // Runs parallel to the log lines. An empty string means no report is written, so only
        // contacts 3 and 6, the USB and SSB ones, get one.
        const char* reports[] = {"", "", "59", "", "", "59"};
        std::string items;
        for (int i = 0; i < 6; ++i) {
            // Testing the first character tells an empty string from a report. The fragment starts
            // with its own comma because it is placed after the status key, inside the values
            // object that the two closing braces end together with the item.
            const std::string rst =
                *reports[i] ? std::string(", \"rst_sent\": \"59\", \"rst_received\": \"") + reports[i] + "\""
                            : "";
            items += std::string(i ? ", " : "") + "{\"log\": \"" + log.string() +
                     "\", \"line\": " + std::to_string(i + 1) +
                     ", \"values\": {\"sent\": \"05\", \"received\": \"" + received[i] +
                     "\", \"status\": \"確認済み\"" + rst + "}}";
        }
        draft = root.path() / "draft.json";
        spit(draft, "[" + items + "]");
    }
    // Exports with the fixture's log and draft to the tool's default output folder unless extra
    // names another. The extra options are put in before the log path, which stays last. The
    // fields file can be swapped to test a refusal.
    kavlo::platform::ProcessResult run(const std::string& format, std::vector<std::string> extra = {},
                                       const fs::path& fields = DATA / "jarl_fields.json") {
        std::vector<std::string> args = {"contest-export",
                                         root.path().string(),
                                         (DATA / "jarl_rule.txt").string(),
                                         format,
                                         "--own",
                                         "je7qwx",
                                         "--fields",
                                         fields.string(),
                                         "--draft",
                                         draft.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(log.string());
        return tool(args);
    }
};

TEST(ContestExportTool, JarlGoldens) {
    ExportRoot r;
    const fs::path out = r.root.path() / "output" / "contest";
    for (const auto& [format, golden] :
         {std::pair{"JARL R1.0", "jarl_r10.txt"}, std::pair{"JARL R2.1", "jarl_r21.txt"}}) {
        const auto saved = r.run(format);
        ASSERT_EQ(saved.exit_code, 0) << saved.err;
        // Standard output is the path of the saved file plus a newline, and the newline must go
        // before the text can be used as a path.
        const fs::path file = saved.out.substr(0, saved.out.size() - 1);
        EXPECT_EQ(file.parent_path(), out);
        // cmp exits with 0 only when the two files are identical, so encoding, line ends and
        // spacing are compared as well as the text.
        EXPECT_EQ(run_process({"cmp", file.string(), (DATA / golden).string()}).exit_code, 0) << format;
        // The conversion fails on bytes that are not valid CP932, so a zero exit code checks the
        // encoding. Its UTF-8 output is what the tag searches below use.
        const auto decoded = run_process({"iconv", "-f", "CP932", "-t", "UTF-8", file.string()});
        EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
        const std::string bytes = *slurp(file);
        EXPECT_FALSE(bytes.starts_with("\xEF\xBB\xBF"));
        EXPECT_TRUE(bytes.ends_with("</LOGSHEET>\r\n"));
        std::size_t lines = 0;
        // Scanning raw bytes for a line feed works in CP932, because the second byte of a
        // double-byte character starts at 0x40 and cannot be mistaken for 0x0A. Each line feed
        // must follow a carriage return.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\n') {
                EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << format << " at byte " << i;
                ++lines;
            }
        }
        EXPECT_EQ(lines, static_cast<std::size_t>(std::count(decoded.out.begin(), decoded.out.end(), '\n')));
        // The format is a plain character pointer here, so it is wrapped in a string to compare
        // the text and not the address. The three checks below then expect the tag when this is
        // true and its absence when it is false.
        const bool r1 = std::string(format) == "JARL R1.0";
        EXPECT_EQ(decoded.out.find("<CATEGORYNAME></CATEGORYNAME>\r\n") != std::string::npos, r1);
        EXPECT_EQ(decoded.out.find("CATEGORYNAME") != std::string::npos, r1);
        EXPECT_EQ(decoded.out.find("<SCORE ") != std::string::npos, r1);
    }
    // A further save of the same submission takes the next free name.
    const auto again = r.run("JARL R2.1");
    EXPECT_EQ(again.out, (out / "JE7QWX_002.txt").string() + "\n");
}

// A rule without an event section: the log sheet and the summary carry the working mode, the logged
// mode trimmed and upper-cased, so modes logged in lower case give the same files.
TEST(ContestExportTool, JarlGoldensFromModesLoggedInLowerCase) {
    ExportRoot r(true);
    for (const auto& [format, golden] :
         {std::pair{"JARL R1.0", "jarl_r10.txt"}, std::pair{"JARL R2.1", "jarl_r21.txt"}}) {
        // Run on the lower-case variant, cw, usb and ssb. If the logged spelling reached the sheet
        // or the summary, the byte comparison with the shared golden files would fail.
        const auto saved = r.run(format);
        ASSERT_EQ(saved.exit_code, 0) << saved.err;
        const fs::path file = saved.out.substr(0, saved.out.size() - 1);
        EXPECT_EQ(*slurp(file), *slurp(DATA / golden)) << format;
    }
}

TEST(ContestExportTool, PreviewWritesNothingAndRefusalsCreateNothing) {
    ExportRoot r;
    // Taken after the fixture has written its log and draft, so any difference later comes from
    // the tool alone.
    const auto before = kavlo::test::tree(r.root.path());
    const auto preview = r.run("JARL R2.1", {"--preview"});
    ASSERT_EQ(preview.exit_code, 0) << preview.err;
    EXPECT_TRUE(preview.out.starts_with(
        "<SUMMARYSHEET VERSION=R2.1>\r\n<CONTESTNAME>ゴールデンテストコンテスト</CONTESTNAME>"));
    // The whole tree is compared, not just the output folder, so a stray temporary file would be
    // noticed too. The preview text went to standard output with its CRLF line ends.
    EXPECT_EQ(kavlo::test::tree(r.root.path()), before);
    EXPECT_FALSE(fs::exists(r.root.path() / "output"));

    const fs::path bad = r.root.path() / "bad_fields.json";
    // The comments hold an é, which the export's CP932 encoding cannot express. The other fields
    // are filled, so the character is the reason for the refusal, and the message names it.
    spit(
        bad,
        "{\"contest\": \"x\", \"category\": \"SOA\", \"name\": \"x\", \"address\": \"x\", \"power\": \"50\", "
        "\"signature\": \"x\", \"date\": \"2025-1-5\", \"oath\": true, \"comments\": \"café\"}");
    // A new snapshot is needed because the test itself has just added bad_fields.json. The
    // equality below shows that the refusal came before any folder or file was created.
    const auto before_refusal = kavlo::test::tree(r.root.path());
    const auto refused = r.run("JARL R2.1", {}, bad);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "選択した文字コードで出力できない文字があります: 'é'\n");
    EXPECT_EQ(kavlo::test::tree(r.root.path()), before_refusal);
    // A folder named with --out has to exist and is not created. The default output folder is
    // treated differently: it is absent from a fresh fixture, and a normal save makes it.
    const auto missing = r.run("JARL R2.1", {"--out", (r.root.path() / "nowhere").string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "存在する保存先フォルダーを指定してください。\n");
    EXPECT_FALSE(fs::exists(r.root.path() / "nowhere"));
    // Without a template, Cabrillo asks for one; a format the tool does not know gets a message of
    // its own.
    EXPECT_EQ(r.run("Cabrillo").err, "出力テンプレートを選択してください。\n");
    EXPECT_EQ(r.run("JARL R3.0").err, "未対応の提出形式です。\n");
    EXPECT_EQ(tool({"contest-export", r.root.path().string()}).exit_code, 64);
}

// A schema-2 event with two multiplier sets (jcc per band, pref overall), band labels, a USB alias and
// an explicit check-log contact. The pref of the 14 MHz contact was shown on 7 MHz, its jcc was not:
// the line shows its multiplier.
TEST(ContestExportTool, SchemaTwoJarlGolden) {
    DataRoot root(false);
    const fs::path log = root.write_log(
        "2025_JE7QWX_.txt",
        {line("2025-01-01", "05:00", "7", "CW", "JA1ABC"), line("2025-01-01", "05:10", "14", "CW", "JA2BCD"),
         line("2025-01-01", "05:20", "7", "CW", "JA3CDE"), line("2025-01-01", "05:30", "7", "CW", "JA1ABC"),
         line("2025-01-01", "05:40", "14", "USB", "JA4DEF")});
    // Contacts 1 and 2 both receive 1001, but on 7 and 14 MHz, so the second is new for the set
    // counted per band and old for the set counted overall. Contact 4 repeats the call and band of
    // contact 1.
    const char* received[] = {"1001", "1001", "1003", "1001", "1002"};
    std::string items;
    for (int i = 0; i < 5; ++i) {
        items += std::string(i ? ", " : "") + "{\"log\": \"" + log.string() +
                 "\", \"line\": " + std::to_string(i + 1) +
                 ", \"values\": {\"sent\": \"0101\", \"received\": \"" + received[i] +
                 "\", \"status\": \"確認済み\"" + (i == 2 ? ", \"checklog\": true" : "") +
                 (i == 4 ? ", \"rst_sent\": \"59\", \"rst_received\": \"59\"" : "") + "}}";
    }
    spit(root.path() / "draft.json", "[" + items + "]");
    // A schema-2 rule with an event takes the entry's category, power and confirmed flags from
    // this file.
    spit(root.path() / "context.json", "{\"category\": \"SOA\", \"power\": 50, \"flags\": {}}");
    std::string fields = *slurp(DATA / "jarl_fields.json");
    spit(root.path() / "fields.json", fields);
    for (const auto& [format, golden] :
         {std::pair{"JARL R1.0", "schema2_jarl_r10.txt"}, std::pair{"JARL R2.1", "schema2_jarl_r21.txt"}}) {
        // Saves directly into the data root, an existing folder. Each path is read back from
        // standard output, so the test does not depend on how the two files are named.
        const auto r =
            tool({"contest-export", root.path().string(), (DATA / "schema2_rule.txt").string(), format,
                  "--own", "JE7QWX", "--fields", (root.path() / "fields.json").string(), "--draft",
                  (root.path() / "draft.json").string(), "--context", (root.path() / "context.json").string(),
                  "--out", root.path().string(), log.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const fs::path file = r.out.substr(0, r.out.size() - 1);
        EXPECT_EQ(run_process({"cmp", file.string(), (DATA / golden).string()}).exit_code, 0) << format;
    }
}

// The event pipeline through contest-score on real logs: windows, time zone, calendar advisory,
// explicit check log, CW preference, whole check log and the entry's problems.
TEST(ContestScoreTool, EventPipelineOnLogs) {
    DataRoot root(false);
    // Contacts 2 and 3 are one station on one band, first in SSB and then in CW, which is what the
    // CW preference has to resolve. Contact 5 lies at 06:00, exactly on the end of the rule's
    // window.
    const fs::path log = root.write_log(
        "2025_JE7QWX_.txt",
        {line("2025-01-01", "05:00", "7", "CW", "JA1ABC"), line("2025-01-01", "05:10", "14", "SSB", "JA2BCD"),
         line("2025-01-01", "05:20", "14", "CW", "JA2BCD"), line("2025-01-01", "05:30", "7", "CW", "JA3CDE"),
         line("2025-01-01", "06:00", "7", "CW", "JA4DEF")});
    std::string items;
    for (int i = 1; i <= 5; ++i) {
        items += std::string(i > 1 ? ", " : "") + "{\"log\": \"" + log.string() +
                 "\", \"line\": " + std::to_string(i) + ", \"values\": {\"received\": \"100" +
                 std::to_string(i) + "\"" + (i == 4 ? ", \"checklog\": true" : "") + "}}";
    }
    spit(root.path() / "draft.json", "[" + items + "]");
    // The golden rule is changed in memory only. ordered_json keeps the keys in file order when
    // the rule is written out again, and a braced list of plain strings becomes a JSON array.
    nlohmann::ordered_json rule = nlohmann::ordered_json::parse(*slurp(DATA / "schema2_rule.txt"));
    rule["event"]["categories"][0]["required_mode_families"] = {"cw", "phone"};
    rule["event"]["required_flags"] = {"規約を確認しました。"};
    // Writes the rule and the context anew for each call and returns the parsed score. Exit 0 is
    // expected even when the entry has problems, because those are reported inside the JSON.
    const auto score = [&](const nlohmann::ordered_json& r, const std::string& context) {
        spit(root.path() / "rule.txt", r.dump(2));
        spit(root.path() / "context.json", context);
        const auto out = tool({"contest-score", root.path().string(), (root.path() / "rule.txt").string(),
                               "--own", "JE7QWX", "--draft", (root.path() / "draft.json").string(),
                               "--context", (root.path() / "context.json").string(), log.string()});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return nlohmann::ordered_json::parse(out.out);
    };
    const auto reasons = [](const nlohmann::ordered_json& s) {
        std::vector<std::string> out;
        for (const auto& row : s["rows"]) out.push_back(row["reason"]);
        return out;
    };
    const std::string confirmed = "\"flags\": {\"規約を確認しました。\": true}";
    // A copy, so the preference does not leak into the cases further down that start from rule
    // again.
    nlohmann::ordered_json cw = rule;
    cw["event"]["prefer"] = "cw";
    const auto s = score(cw, "{\"category\": \"SOA\", \"power\": 50, " + confirmed + "}");
    // With CW preferred, the earlier SSB contact gives way to the later CW one. The contact at
    // 06:00 falls outside, so the end of the window from 05:00 to 06:00 is exclusive.
    EXPECT_EQ(reasons(s),
              (std::vector<std::string>{"通常点", "同局・同バンドのCW交信を優先", "通常点",
                                        "明示チェックログ（提出行頭X）", "開催時間・ステージ対象外"}));
    // Dropping the SSB contact leaves no phone contact in the entry, while the category now needs
    // both cw and phone. That single problem is what holds the total at null.
    EXPECT_EQ(s["problems"], nlohmann::ordered_json({"参加部門に必要な交信モードがありません: 電話"}));
    EXPECT_EQ(s["total"], nullptr);
    EXPECT_EQ(s["rows"][3]["eligible"], false);
    EXPECT_EQ(s["timing_summary"], nlohmann::ordered_json::array());
    // Only contacts 1 and 3 count here, with 1001 on 7 MHz and 1003 on 14 MHz, which gives two jcc
    // and one pref. Pairs that begin with a string make a JSON object, not an array.
    EXPECT_EQ(s["multiplier_counts"], nlohmann::ordered_json({{"jcc", 2}, {"pref", 1}}));
    EXPECT_EQ(s["final_bonus"], "0");

    // UTC: 09:00 JST is 00:00; with the calendar advisory the contact outside is kept with one warning.
    nlohmann::ordered_json utc = rule;
    // The window from 20:00 to 20:30 UTC on 31 December is 05:00 to 05:30 JST on 1 January. The
    // last contact, 06:00 JST or 21:00 UTC, lies outside.
    utc["event"]["timezone"] = "UTC";
    utc["event"]["windows"][0]["start"] = "2024-12-31 20:00";
    utc["event"]["windows"][0]["end"] = "2024-12-31 20:30";
    utc["event"]["categories"][0]["required_mode_families"] = {"cw"};
    const auto u =
        score(utc, "{\"category\": \"SOA\", \"power\": 50, \"calendar_advisory\": true, " + confirmed + "}");
    // Without the CW preference the order in the log decides: the SSB contact scores and the CW
    // one after it is the duplicate, the reverse of the case above. The contact outside the window
    // scores as a normal one.
    EXPECT_EQ(reasons(u), (std::vector<std::string>{"通常点", "通常点", "重複",
                                                    "明示チェックログ（提出行頭X）", "通常点"}));
    EXPECT_EQ(u["timing_summary"],
              nlohmann::ordered_json(
                  {"指定した開催日時の外に交信があります。日時を確認してください（採点・出力は継続）。"}));

    // The entry's problems: power above the limit, below the lower bound, an unconfirmed flag.
    nlohmann::ordered_json limited = rule;
    // An empty list removes the demand for cw and phone, so the problems below come only from
    // power and flags.
    limited["event"]["categories"][0]["required_mode_families"] = nlohmann::ordered_json::array();
    limited["event"]["categories"][0]["max_power"] = 50;
    // The context has no flags at all, and a required flag that is absent counts as unconfirmed.
    // The power problem is expected first, since the arrays are compared in order.
    EXPECT_EQ(score(limited, "{\"category\": \"SOA\", \"power\": 100}")["problems"],
              nlohmann::ordered_json(
                  {"実運用の最大電力を確認してください。部門上限: 50 W", "未確認: 規約を確認しました。"}));
    limited["event"]["categories"][0]["max_power"] = nullptr;
    // The bound is exclusive, so exactly 50 W is still too little. The upper limit was set to null
    // just before, otherwise both limits would apply at 50.
    limited["event"]["categories"][0]["min_power_exclusive"] = 50;
    EXPECT_EQ(score(limited, "{\"category\": \"SOA\", \"power\": 50, " + confirmed + "}")["problems"],
              nlohmann::ordered_json({"この部門の最大電力は 50 Wを超える必要があります。"}));

    // A whole check log totals 0 with the second multiplier 1.
    const auto whole = score(rule, "{\"submission_mode\": \"checklog\"}");
    EXPECT_EQ(whole["total"], "0");
    EXPECT_EQ(whole["multi2"], "1");
    EXPECT_EQ(whole["rows"][0]["reason"], "全体チェックログ");
}

// A numbered-region rule with local codes, a quota, sent codes, a timed category with two transmitters
// and an entry set: the score as a golden JSON, then the league's log with the TX column, the contact
// outside the category's bands as an "X " line kept out of the summary counts, and the file named by
// the category.
TEST(ContestExportTool, RegionalRuleScoresAndSubmits) {
    DataRoot root(false);
    const fs::path log = root.write_log(
        "2025_JE7QWX_.txt",
        {line("2025-01-01", "05:00", "7", "CW", "JA1ABC"), line("2025-01-01", "05:10", "14", "CW", "JA2BCD"),
         line("2025-01-01", "05:20", "21", "CW", "JA3CDE"),
         line("2025-01-01", "05:25", "7", "SSB", "JA1ABC/1"),
         line("2025-01-01", "05:40", "7", "CW", "JA4DEF"), line("2025-01-01", "07:30", "7", "CW", "JA5EFG")});
    // Received codes and transmitters run parallel to the log lines. Only contact 2 receives 0201,
    // which matters for the quota below.
    const char* received[] = {"0101", "0201", "0102", "0102", "0103", "0101"};
    const char* tx[] = {"1", "2", "1", "1", "2", "1"};
    const auto draft = [&](bool last_tx) {
        std::string items;
        for (int i = 0; i < 6; ++i) {
            items += std::string(i ? ", " : "") + "{\"log\": \"" + log.string() +
                     "\", \"line\": " + std::to_string(i + 1) +
                     ", \"values\": {\"sent\": \"0101\", \"received\": \"" + received[i] +
                     "\", \"status\": \"確認済み\"" +
                     (i < 5 || last_tx ? std::string(", \"tx\": \"") + tx[i] + "\"" : std::string()) + "}}";
        }
        spit(root.path() / "draft.json", "[" + items + "]");
    };
    draft(true);
    // The nested braces matter: the flags become an object, while operating_blocks becomes an
    // array holding one object with start and end. The block ends at 05:45, so the contact at
    // 07:30 is outside it.
    nlohmann::ordered_json context = {
        {"category", "SOA"},
        {"power", 50},
        {"flags", {{"参加区分の全運用履歴を対象に含め、運用区間・送信系列を確認した", true}}},
        {"operating_blocks", {{{"start", "2025-01-01 05:00"}, {"end", "2025-01-01 05:45"}}}},
        {"entry_categories", {"SOA"}}};
    const fs::path rule = DATA / "regional_rule.txt";
    // Takes the rule file as a parameter, so the quota variant below reuses the same draft and
    // context.
    const auto score = [&](const fs::path& rule_file) {
        spit(root.path() / "context.json", context.dump(2));
        return tool({"contest-score", root.path().string(), rule_file.string(), "--own", "JE7QWX", "--draft",
                     (root.path() / "draft.json").string(), "--context",
                     (root.path() / "context.json").string(), log.string()});
    };
    const auto scored = score(rule);
    ASSERT_EQ(scored.exit_code, 0) << scored.err;
    // Both sides are parsed first, so indentation and line breaks in the golden file do not
    // matter.
    EXPECT_EQ(nlohmann::ordered_json::parse(scored.out),
              nlohmann::ordered_json::parse(*slurp(DATA / "regional_score.json")));

    // A quota of two stations from 0201 is missed; a contact sent from elsewhere breaks the sent codes.
    nlohmann::ordered_json quota = nlohmann::ordered_json::parse(*slurp(rule));
    // Raising the minimum to 2 is enough to break the quota, as contact 2 is the only one from
    // 0201. The message states both numbers, one station found and two needed.
    quota["event"]["categories"][0]["regional"]["quotas"][0]["min_calls"] = 2;
    spit(root.path() / "quota.txt", quota.dump(2));
    EXPECT_EQ(nlohmann::ordered_json::parse(score(root.path() / "quota.txt").out)["problems"],
              nlohmann::ordered_json({"提出種目内の対象地域局との交信は 1 局／必要 2 局です。"}));

    spit(root.path() / "context.json", context.dump(2));
    nlohmann::ordered_json fields = nlohmann::ordered_json::parse(*slurp(DATA / "jarl_fields.json"));
    fields["contest"] = "地域ゴールデンコンテスト";
    // Writes only the fields file; the rule, the draft and the context have to be on disk already.
    // Both results and refusals come back to the caller unchecked.
    const auto run = [&](const fs::path& rule_file, const nlohmann::ordered_json& f) {
        spit(root.path() / "fields.json", f.dump(2));
        return tool({"contest-export", root.path().string(), rule_file.string(), "JARL R1.0", "--own",
                     "JE7QWX", "--fields", (root.path() / "fields.json").string(), "--draft",
                     (root.path() / "draft.json").string(), "--context",
                     (root.path() / "context.json").string(), "--out", root.path().string(), log.string()});
    };
    const auto r = run(rule, fields);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path file = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(file.filename().string(), "JE7QWX_SOA.txt");
    EXPECT_EQ(run_process({"cmp", file.string(), (DATA / "regional_jarl_r10.txt").string()}).exit_code, 0);

    // A category code with a character no file name holds keeps the file in the chosen folder.
    nlohmann::ordered_json coded = nlohmann::ordered_json::parse(*slurp(rule));
    // The C++ literal is the three characters A\B. The code is also set as the category field, and
    // in the file name the backslash turns into a hyphen, giving JE7QWX_A-B.txt directly under the
    // root.
    coded["event"]["categories"][0]["submission_code"] = "A\\B";
    spit(root.path() / "coded.txt", coded.dump(2));
    fields["category"] = "A\\B";
    const auto c = run(root.path() / "coded.txt", fields);
    ASSERT_EQ(c.exit_code, 0) << c.err;
    EXPECT_EQ(fs::path(c.out.substr(0, c.out.size() - 1)), root.path() / "JE7QWX_A-B.txt");

    // Every row names its transmitter, the ones outside the contest too.
    draft(false);
    // Restores the category that the previous case had changed to A\B, because the unmodified rule
    // is used again.
    fields["category"] = "SOA";
    const auto missing = run(rule, fields);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "6行目の送信波系列を確認してください。対象外・重複行も系列を省略できません。\n");

    // The category's transmitters need a Cabrillo template with a TX column; with one, the plan goes on
    // to the rule's formats, which do not list Cabrillo.
    nlohmann::ordered_json with_tx = nlohmann::ordered_json::parse(*slurp(DATA / "cabrillo_default.txt"));
    with_tx["columns"].push_back(
        {{"source", "tx"}, {"width", 1}, {"align", "left"}, {"part", 0}, {"literal", ""}});
    spit(root.path() / "tx_template.txt", with_tx.dump(2));
    const auto cabrillo = [&](const fs::path& templ) {
        return tool({"contest-export", root.path().string(), rule.string(), "Cabrillo", "--own", "JE7QWX",
                     "--fields", (root.path() / "fields.json").string(), "--draft",
                     (root.path() / "draft.json").string(), "--context",
                     (root.path() / "context.json").string(), "--template", templ.string(), "--out",
                     root.path().string(), log.string()});
    };
    EXPECT_EQ(cabrillo(DATA / "cabrillo_default.txt").err,
              "この部門は送信系列の出力が必要です。TX列を持つCabrilloテンプレートを選択してください。\n");
    EXPECT_EQ(cabrillo(root.path() / "tx_template.txt").err,
              "この大会では選択した提出形式に対応していません。\n");
}

TEST(ContestTemplateTool, ValidateAndList) {
    // The fixture is the new template's canonical text.
    const std::string golden = *slurp(DATA / "cabrillo_default.txt");
    // Ties the fixture to the code: when the default template or its writer changes, this fails
    // first and the fixture has to be renewed, since the other tests here use the same file.
    EXPECT_EQ(golden, kavlo::contest::cabrillo_template::dumps(
                          kavlo::contest::cabrillo_template::default_template()));
    DataRoot root(false);
    const fs::path compact = root.path() / "compact.txt";
    // The same template on a single line behind a byte order mark. Validation must accept both and
    // still print the indented canonical text.
    spit(compact, "\xEF\xBB\xBF" + nlohmann::ordered_json::parse(golden).dump());
    for (const fs::path& file : {DATA / "cabrillo_default.txt", compact}) {
        const auto r = tool({"contest-template", "validate", file.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, golden) << file;
    }
    spit(root.path() / "bad.txt", "{\"schema\": 1, \"schema\": 1}");
    // The same duplicate key gives exit 1 here but exit 2 for a contest rule, and the wording of
    // the message differs slightly as well.
    const auto bad = tool({"contest-template", "validate", (root.path() / "bad.txt").string()});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "JSONキーが重複しています: schema\n");

    const fs::path folder = root.path() / "config" / "templates" / "cabrillo";
    // Only id, name and version differ from the valid template, so it is version 2.0 that makes
    // the header CATEGORY-OPERATOR unacceptable.
    nlohmann::ordered_json other = nlohmann::ordered_json::parse(golden);
    other["id"] = "ja-dx";
    other["name"] = "JA DX";
    other["version"] = "2.0";
    spit(folder / "ja-dx_2026.txt", other.dump());
    spit(folder / "new-template_2026.txt", golden);
    const auto list = bare_tool(root, {"contest-template", "list", root.path().string()});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    // By name, ja-dx would come before new-template. The valid template is listed first and the
    // faulty one after it, as in the rule listing.
    EXPECT_EQ(list.out,
              "new-template_2026.txt\t新しいテンプレート（2026）\n"
              "ja-dx_2026.txt\t重複または選択版で未対応のヘッダー: CATEGORY-OPERATOR\n");
    EXPECT_EQ(tool({"contest-template", "list"}).exit_code, 64);
}

// Four contacts of one station on 7, 14, 144 and 430 MHz, the first at 2025-01-01 08:30 JST, with
// their draft (exchanges, two actual frequencies, a phone report) and a remarks text holding a comma
// and a double quote.
struct SubmissionRoot {
    DataRoot root{false};
    fs::path log;
    // This initializer uses root, and members are initialized in the order of their declaration,
    // so root has to stay above it.
    fs::path draft = root.path() / "draft.json";
    SubmissionRoot() {
        // 08:30 JST is 23:30 UTC on the day before, so an export in UTC has to move the first
        // contact to 2024-12-31. The remark with its comma and quotes tests the escaping in CSV.
        log = root.write_log("2025_JE7QWX_.txt",
                             {line("2025-01-01", "08:30", "7", "CW", "JA1ABC", "say \"hi\", ok"),
                              line("2025-01-01", "09:10", "14", "SSB", "JA2BCD"),
                              line("2025-01-01", "09:20", "144", "FM", "JA3CDE/1"),
                              line("2025-01-01", "09:45", "430", "FT8", "JA4DEF")});
        const char* values[] = {
            R"({"sent": "13M", "received": "10H", "frequency": "7012"})",
            R"({"sent": "13M", "received": "11M", "rst_sent": "59", "rst_received": "57"})",
            R"({"sent": "13M", "received": "12L", "frequency": "145000", "rst_sent": "59", "rst_received": "59"})",
            R"({"sent": "13M", "received": "10P", "rst_sent": "-10", "rst_received": "+05"})",
        };
        std::string items;
        for (int i = 0; i < 4; ++i) {
            items += std::string(i ? ", " : "") + "{\"log\": \"" + log.string() +
                     "\", \"line\": " + std::to_string(i + 1) + ", \"values\": " + values[i] + "}";
        }
        spit(draft, "[" + items + "]");
    }
    // Takes the fields as JSON text, since the keys differ from format to format, and writes them
    // before each run. The files go to the data root, and extra options such as --template are put
    // in before the log path.
    kavlo::platform::ProcessResult run(const std::string& format, const std::string& fields,
                                       std::vector<std::string> extra = {}) {
        spit(root.path() / "fields.json", fields);
        std::vector<std::string> args = {"contest-export",
                                         root.path().string(),
                                         (DATA / "jarl_rule.txt").string(),
                                         format,
                                         "--own",
                                         "JE7QWX",
                                         "--fields",
                                         (root.path() / "fields.json").string(),
                                         "--draft",
                                         draft.string(),
                                         "--out",
                                         root.path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(log.string());
        return tool(args);
    }
};

TEST(ContestExportTool, CabrilloGoldenFromTheNewTemplate) {
    SubmissionRoot r;
    const std::string fields = R"({"CONTEST": "ALL-JA", "NAME": "Taro Yamada",
        "ADDRESS": "1-2-3 Aoba\n\nSendai", "CATEGORY-OPERATOR": "SINGLE-OP", "CATEGORY-BAND": "ALL",
        "CATEGORY-POWER": "LOW", "CATEGORY-MODE": "MIXED", "EMAIL": "je7qwx@example.jp",
        "SOAPBOX": "Thank you"})";
    const auto saved = r.run("Cabrillo", fields, {"--template", (DATA / "cabrillo_default.txt").string()});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    // A notice, not an error: the exit code is 0 although standard error has text. It is caused by
    // the two contacts without a frequency.
    EXPECT_EQ(saved.err, "実周波数が空欄の交信は、テンプレート設定に従いバンド識別値を出力しました。\n");
    const fs::path file = saved.out.substr(0, saved.out.size() - 1);
    EXPECT_EQ(file.filename().string(), "JE7QWX.log");
    std::string golden = *slurp(DATA / "cabrillo_30.log");
    // The golden file holds a nine-character placeholder where the tool prints its version.
    // Filling it in here keeps the file valid when the version changes.
    golden.replace(golden.find("@VERSION@"), 9, kavlo::store::kit::VERSION);
    const std::string bytes = *slurp(file);
    EXPECT_EQ(bytes, golden);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "at byte " << i;
        }
    }
    // Converting ASCII to ASCII changes nothing but fails on any byte above 0x7F, which makes it a
    // check of the whole file.
    const auto ascii = run_process({"iconv", "-f", "ASCII", "-t", "ASCII", file.string()});
    EXPECT_EQ(ascii.exit_code, 0) << ascii.err;

    // The template file is read strictly; a Japanese name is refused by the template's encoding.
    DataRoot other(false);
    spit(other.path() / "dup.txt", "{\"schema\": 1, \"schema\": 1}");
    const auto dup = r.run("Cabrillo", fields, {"--template", (other.path() / "dup.txt").string()});
    EXPECT_EQ(dup.exit_code, 1);
    EXPECT_EQ(dup.err, "JSONキーが重複しています: schema\n");
    // The other fields stay as they were, so the message about NAME can only come from the
    // Japanese text.
    nlohmann::ordered_json japanese = nlohmann::ordered_json::parse(fields);
    japanese["NAME"] = "山田太郎";
    const auto refused =
        r.run("Cabrillo", japanese.dump(), {"--template", (DATA / "cabrillo_default.txt").string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "NAMEは半角英数字・記号で入力してください。\n");
}

TEST(ContestExportTool, ZlogCsvGolden) {
    SubmissionRoot r;
    const auto saved = r.run("zLog令和版CSV", R"({"zone": "UTC", "power_code": "M", "operator": "JE7QWX"})");
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    // Both sentences are advice on a successful export, so they go to standard error and leave
    // standard output with nothing but the path.
    EXPECT_EQ(saved.err,
              "送信番号は全文をNrSentへ出力します。zLog定義で $P "
              "を追加する場合は電力コード分離を選択してください。\n"
              "zLog側で対象コンテストと自局を設定し、再計算してください。第二マルチ・地域・QSL等の専用フラグ"
              "は未設定です。\n");
    const fs::path file = saved.out.substr(0, saved.out.size() - 1);
    EXPECT_EQ(file.filename().string(), "JE7QWX.csv");
    EXPECT_EQ(run_process({"cmp", file.string(), (DATA / "zlog.csv").string()}).exit_code, 0);
    // Python's csv module reads it back: 34 names, every row 34 fields, the remarks intact.
    const auto read =
        run_process({"python3", "-c",
                     "import csv, sys\n"
                     "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))\n"
                     "print(len(rows[0]), set(len(r) for r in rows), rows[0][33], rows[1][18], sep='|')\n",
                     file.string()});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out, "34|{34}|RBN Verified|say \"hi\", ok\n");
    const std::string bytes = *slurp(file);
    EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF\"Date\",\"Time\","));
    std::size_t quotes_ok = 0;
    // Starts at 3 to skip the byte order mark and cuts one record at each CRLF. Every record has
    // to begin and end with a quote, and the five counted are the header and four contacts. The
    // assertion stops the test if the last record has no CRLF.
    for (std::size_t start = 3; start < bytes.size();) {
        const std::size_t end = bytes.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string record = bytes.substr(start, end - start);
        EXPECT_TRUE(record.front() == '"' && record.back() == '"') << record;
        ++quotes_ok;
        start = end + 2;
    }
    EXPECT_EQ(quotes_ok, 5u);
    // Without a power code the file is refused, and nothing more is written.
    const auto refused = r.run("zLog令和版CSV", R"({"zone": "UTC", "power_code": "Q"})");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "zLogの時刻基準と電力コードを指定してください。\n");
    // The single CSV file is the one from the successful save, so the refused run added none.
    EXPECT_EQ(kavlo::test::names_in(r.root.path(), "JE7QWX", ".csv").size(), 1u);
}

}  // namespace

namespace entry_condition_tools {

// A four-contact log of one window with reviewed numbers, the golden schema-2 rule changed by the
// caller, and the context as a JSON file.
struct EntryFixture {
    DataRoot root{false};
    fs::path log;
    fs::path rule_file, draft_file, context_file, fields_file;
    EntryFixture() {
        log = root.write_log("2025_JE7QWX_.txt", {line("2025-01-01", "05:00", "7", "CW", "JA1ABC"),
                                                  line("2025-01-01", "05:10", "14", "CW", "JA2BCD"),
                                                  line("2025-01-01", "05:20", "7", "CW", "JA3CDE"),
                                                  line("2025-01-01", "05:30", "14", "CW", "JA4DEF")});
        std::string items;
        for (int i = 1; i <= 4; ++i) {
            items += std::string(i > 1 ? ", " : "") + "{\"log\": \"" + log.string() +
                     "\", \"line\": " + std::to_string(i) +
                     ", \"values\": {\"sent\": \"0101\", \"received\": \"100" + std::to_string(i) +
                     "\", \"status\": \"確認済み\"}}";
        }
        rule_file = root.path() / "rule.txt";
        draft_file = root.path() / "draft.json";
        context_file = root.path() / "context.json";
        fields_file = root.path() / "fields.json";
        spit(draft_file, "[" + items + "]");
        spit(fields_file, *slurp(DATA / "jarl_fields.json"));
    }
    // Parses the golden rule anew on each call, so a test may change its copy freely and fetch a
    // clean one halfway through.
    static nlohmann::ordered_json rule() {
        return nlohmann::ordered_json::parse(*slurp(DATA / "schema2_rule.txt"));
    }
    // Writes the rule and the context and then scores. It does not check the exit code, which is
    // left to the caller.
    kavlo::platform::ProcessResult score(const nlohmann::ordered_json& r, const std::string& context) {
        spit(rule_file, r.dump(2));
        spit(context_file, context);
        return tool({"contest-score", root.path().string(), rule_file.string(), "--own", "JE7QWX", "--draft",
                     draft_file.string(), "--context", context_file.string(), log.string()});
    }
    // Like score, but exports to the data root. The fields file is not rewritten here: a test that
    // needs other fields must write them before this call.
    kavlo::platform::ProcessResult submit(const nlohmann::ordered_json& r, const std::string& format,
                                          const std::string& context) {
        spit(rule_file, r.dump(2));
        spit(context_file, context);
        return tool({"contest-export", root.path().string(), rule_file.string(), format, "--own", "JE7QWX",
                     "--fields", fields_file.string(), "--draft", draft_file.string(), "--context",
                     context_file.string(), "--out", root.path().string(), log.string()});
    }
};

TEST(ContestExportTool, AgeQualificationInTheJarlSummary) {
    EntryFixture f;
    nlohmann::ordered_json rule = EntryFixture::rule();
    // Asks for the age in a field of its own, which the R1.0 export refuses with a pointer to
    // R2.1. With "comments" instead, the age is added after the entrant's own comment and R1.0
    // works.
    rule["event"]["categories"][0]["qualification"] = {{"max_age", 18}, {"age_output", "field"}};
    const std::string context = R"({"category": "SOA", "power": 50, "flags": {}, "age": 16})";
    const auto field = f.submit(rule, "JARL R1.0", context);
    EXPECT_EQ(field.exit_code, 1);
    EXPECT_EQ(field.err, "年齢欄を確実に出力するため、この種目はJARL R2.1を選択してください。\n");

    rule["event"]["categories"][0]["qualification"]["age_output"] = "comments";
    const auto r = f.submit(rule, "JARL R1.0", context);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path file = r.out.substr(0, r.out.size() - 1);
    const auto decoded = run_process({"iconv", "-f", "CP932", "-t", "UTF-8", file.string()});
    ASSERT_EQ(decoded.exit_code, 0);
    EXPECT_NE(decoded.out.find("初参加です。 運用者年齢: 16歳"), std::string::npos) << decoded.out;

    // An age outside the category never gets that far: scoring leaves it open.
    const auto old = f.score(rule, R"({"category": "SOA", "power": 50, "flags": {}, "age": 19})");
    ASSERT_EQ(old.exit_code, 0) << old.err;
    EXPECT_EQ(nlohmann::ordered_json::parse(old.out)["problems"],
              nlohmann::ordered_json({"運用時年齢を確認してください。条件: 0～18歳"}));
}

// The plan checks the declarations of the station and its places before any file is written.
TEST(ContestExportTool, StationAndPlaceDeclarationsBeforeTheFile) {
    EntryFixture f;
    nlohmann::ordered_json rule = EntryFixture::rule();
    rule["event"]["station_factor"] = "jarl_fd";
    const std::string class_b = R"({"category": "SOA", "power": 50, "flags": {}, "fd_class": "B"})";
    nlohmann::ordered_json fields = nlohmann::ordered_json::parse(*slurp(DATA / "jarl_fields.json"));
    // The entry declares itself a Field Day station but gives no place of operation in the fields,
    // which is the only thing the first refusal names.
    fields["fd"] = true;
    spit(f.fields_file, fields.dump());
    const auto no_place = f.submit(rule, "JARL R1.0", class_b);
    EXPECT_EQ(no_place.exit_code, 1);
    EXPECT_EQ(no_place.err, "FD移動局は具体的な運用地を入力してください。\n");

    // Starts from a clean rule so that the station factor of the first case does not interfere;
    // the fd field is erased below for the same reason.
    rule = EntryFixture::rule();
    rule["event"]["operating_locations"] = {{"groups", {{"cw", "電信"}}},
                                            {"matches", nlohmann::ordered_json::object()}};
    // Links the category to the group cw. The place declared for that group in the context must
    // then agree with opplace in the fields.
    rule["event"]["categories"][0]["location_group"] = "cw";
    const std::string declared =
        R"({"category": "SOA", "power": 50, "flags": {}, "operating_locations": {"cw": "仙台市"}})";
    fields.erase("fd");
    fields["opplace"] = "名取市";
    spit(f.fields_file, fields.dump());
    const auto elsewhere = f.submit(rule, "JARL R1.0", declared);
    EXPECT_EQ(elsewhere.exit_code, 1);
    EXPECT_EQ(elsewhere.err, "提出運用地と部門の運用地が一致しません。\n");
    fields["opplace"] = "仙台市";
    spit(f.fields_file, fields.dump());
    const auto same = f.submit(rule, "JARL R1.0", declared);
    EXPECT_EQ(same.exit_code, 0) << same.err;
    // Three exports were tried and one file exists, so neither refusal left anything behind. The
    // log does not count, because its name starts with the year.
    EXPECT_EQ(kavlo::test::names_in(f.root.path(), "JE7QWX").size(), 1u);
}

// The comment lines of the submission hooks, in their order, after the entrant's own comments (the
// summary's text rule writes the full-width brackets plainly).
TEST(ContestExportTool, ParticipationAndNewcomerLinesOfAFamilyEntry) {
    EntryFixture f;
    nlohmann::ordered_json rule = EntryFixture::rule();
    // A reference into rule, as is cat below, so the edits end up in the rule that is submitted.
    auto& event = rule["event"];
    event["entrant"] = {{"station_types", {"individual"}}, {"guest_policy", "allowed"}};
    event["newcomer_claim"] = {{"name", "ニューカマー賞"},
                               {"license_since", "2025-01-01"},
                               {"license_until", "2025-12-31"},
                               {"operators", {"MO"}},
                               {"station_types", {"individual"}}};
    auto& cat = event["categories"][0];
    cat["operator"] = "MO";
    // The child of 12 made 3 of the 4 contacts, exactly the 75 percent required, so the lower
    // limit is inclusive.
    cat["participation"] = {{"max_age", 20}, {"family_pair", true}, {"min_percent", 75}};
    const std::string context =
        R"({"category": "SOA", "power": 50, "station_type": "individual", "child_call": "JF9XQA",)"
        R"( "qso_operators": [{"name": "JF9XQA", "age": 12, "qsos": 3, "role": "子"},)"
        R"( {"name": "JF9XQB", "age": 45, "qsos": 1, "role": "父"}],)"
        R"( "flags": {"参加中の全交信を対象ログに含め、重複・無得点を含む担当交信数を実運用記録で確認した": true},)"
        R"( "newcomer_requested": true, "newcomer_first_license": true, "newcomer_licensedate": "2025-06-01"})";
    nlohmann::ordered_json fields = nlohmann::ordered_json::parse(*slurp(DATA / "jarl_fields.json"));
    // The child's call with a portable suffix still matches child_call, JF9XQA. In the file name
    // the slash becomes a hyphen, JF9XQA-P.txt.
    fields["callsign"] = "JF9XQA/P";
    fields["opplace"] = "石川県金沢市";
    fields["multiop"] = true;
    fields["multioplist"] = "";
    spit(f.fields_file, fields.dump());
    const auto r = f.submit(rule, "JARL R2.1", context);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path file = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(file.filename(), "JF9XQA-P.txt");
    const auto decoded = run_process({"iconv", "-f", "CP932", "-t", "UTF-8", file.string()});
    EXPECT_NE(decoded.out.find("初参加です。 担当交信: JF9XQA 12歳 3交信 子 / JF9XQB 45歳 1交信 父 / "
                               "子のコールサイン JF9XQA ニューカマー賞を申告します(初開局日: "
                               "2025-06-01、再開局ではありません)。"),
              std::string::npos)
        << decoded.out;
    // Now the log is under the other operator's call. Only the callsign field changed, so the
    // refusal rests on that alone.
    fields["callsign"] = "JF9XQB";
    spit(f.fields_file, fields.dump());
    const auto other = f.submit(rule, "JARL R2.1", context);
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_EQ(other.err, "PMMKは子のコールサインのログで提出してください。\n");
}

TEST(ContestScoreTool, ParticipationAndStationContexts) {
    EntryFixture f;
    nlohmann::ordered_json rule = EntryFixture::rule();
    auto& cat = rule["event"]["categories"][0];
    cat["operator"] = "MO";
    cat["participation"] = {{"max_age", 20}, {"family_pair", false}, {"min_percent", 75}};
    // The first operator is 20, the very age given as the maximum, and still counts as a young
    // one. That operator holds 3 of 4 contacts, or 75 percent.
    const std::string operators = R"("qso_operators": [{"name": "JF9XQA", "age": 20, "qsos": 3, "role": ""},)"
                                  R"( {"name": "JF9XQB", "age": 50, "qsos": 1, "role": ""}])";
    const std::string history =
        R"("flags": {"参加中の全交信を対象ログに含め、重複・無得点を含む担当交信数を実運用記録で確認した": true})";
    // Returns just the problems of a score, after checking that the run itself succeeded.
    const auto problems = [&](const nlohmann::ordered_json& r, const std::string& context) {
        const auto out = f.score(r, context);
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return nlohmann::ordered_json::parse(out.out)["problems"];
    };
    EXPECT_EQ(problems(rule, R"({"category": "SOA", "power": 50, )" + operators + ", " + history + "}"),
              nlohmann::ordered_json::array());
    EXPECT_EQ(
        problems(rule, R"({"category": "SOA", "power": 50, )" + operators + R"(, "flags": {}})"),
        nlohmann::ordered_json(
            {"未確認: 参加中の全交信を対象ログに含め、重複・無得点を含む担当交信数を実運用記録で確認した"}));
    // One point more than the entry reaches: 3 of 4 is 75 percent, so a minimum of 76 fails. The
    // message gives the count and the limit.
    cat["participation"]["min_percent"] = 76;
    EXPECT_EQ(problems(rule, R"({"category": "SOA", "power": 50, )" + operators + ", " + history + "}"),
              nlohmann::ordered_json({"20歳以下の担当交信が3/4件で、76％に届きません。"}));

    // A Field Day class A doubles the total through the second multiplier.
    nlohmann::ordered_json fd = EntryFixture::rule();
    fd["event"]["station_factor"] = "jarl_fd";
    // The same log and draft with class A confirmed. The factor appears as multi2 "2", and no
    // problem is left open.
    const auto scored = f.score(
        fd, R"({"category": "SOA", "power": 50, "flags": {}, "fd_class": "A", "fd_confirmed": true})");
    ASSERT_EQ(scored.exit_code, 0) << scored.err;
    const auto s = nlohmann::ordered_json::parse(scored.out);
    EXPECT_EQ(s["multi2"], "2");
    EXPECT_EQ(s["problems"], nlohmann::ordered_json::array());
}

}  // namespace entry_condition_tools

namespace {

// A rule pack of the given members, written by Python's zipfile.
fs::path write_pack(const fs::path& out, const std::vector<std::pair<std::string, std::string>>& members) {
    // The members travel as a JSON array of name and text pairs on standard input, so quotes and
    // line breaks in a rule need no escaping in the Python code. As list is an array, each pair is
    // pushed as a two-element array.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, text] : members) list.push_back({name, text});
    const std::string code =
        "import json, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for name, text in json.loads(sys.stdin.read()):\n"
        "        z.writestr(name, text.encode())\n";
    const auto r = run_process({"python3", "-c", code, out.string()}, list.dump());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
}

// Returns the exact bytes for a pack member: the full rule under another name, indented by two and
// ended by a newline. The changed name makes it differ from the rule a user saved from the
// fixture.
std::string pack_rule(const std::string& name) {
    nlohmann::ordered_json rule = nlohmann::ordered_json::parse(*slurp(DATA / "rule_full.canonical.txt"));
    rule["name"] = name;
    return rule.dump(2) + "\n";
}

std::string pack_manifest(const std::string& bytes, int revision) {
    // sha256sum prints 64 hex digits and then the name of its input, hence the cut. The sum is
    // over exact bytes, so the same string must go into the pack, or the manifest will not fit its
    // member.
    const auto sum = run_process({"sha256sum"}, bytes);
    nlohmann::ordered_json entry = {{"id", "tohoku-qso_party"},
                                    {"year", 2026},
                                    {"file", "rules/tohoku-qso_party_2026.txt"},
                                    {"sha256", sum.out.substr(0, 64)},
                                    {"revision", revision},
                                    {"minimum_version", "1.01"}};
    return nlohmann::ordered_json{{"schema", 1}, {"pack_id", "tool-pack"}, {"rules", {entry}}}.dump();
}

}  // namespace

TEST(RulePackTool, PreviewAndInstallWithReplace) {
    DataRoot root(false);
    const fs::path rules = root.path() / "config" / "rules";
    // Saves the user's own version first, under the same file name the pack delivers. Without it
    // there would be no conflict to test.
    ASSERT_EQ(
        tool({"contest-rule", "save", root.path().string(), (DATA / "rule_full.txt").string()}).exit_code, 0);
    const std::string edited = pack_rule("配布版");
    const fs::path zip = write_pack(root.path() / "pack.zip", {{"manifest.json", pack_manifest(edited, 1)},
                                                               {"rules/tohoku-qso_party_2026.txt", edited}});
    const auto preview = tool({"rule-pack", "preview", root.path().string(), zip.string()});
    EXPECT_EQ(preview.exit_code, 0) << preview.err;
    EXPECT_EQ(preview.out, "競合\t手動編集または配布履歴なし\ttohoku-qso_party_2026.txt\n");
    // Without --replace a conflict is skipped, not treated as a failure: the exit code is 0 and
    // the printed count of installed rules is 0.
    const auto skipped = tool({"rule-pack", "install", root.path().string(), zip.string()});
    EXPECT_EQ(skipped.exit_code, 0) << skipped.err;
    EXPECT_EQ(skipped.out, "0\n");
    // Naming the file allows the conflict to be overwritten. The count becomes 1, and the file
    // then holds the bytes of the pack member.
    const auto replaced = tool({"rule-pack", "install", root.path().string(), zip.string(), "--replace",
                                "tohoku-qso_party_2026.txt"});
    EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
    EXPECT_EQ(replaced.out, "1\n");
    EXPECT_EQ(*slurp(rules / "tohoku-qso_party_2026.txt"), edited);
    // A --replace name that the pack does not contain is refused as a whole. The option without a
    // value, tested next, is wrong usage.
    const auto wrong =
        tool({"rule-pack", "install", root.path().string(), zip.string(), "--replace", "x_2026.txt"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_EQ(wrong.err, "更新対象の指定が不正です。\n");
    EXPECT_EQ(tool({"rule-pack", "install", root.path().string(), zip.string(), "--replace"}).exit_code, 64);
    EXPECT_EQ(tool({"rule-pack", "preview", root.path().string()}).exit_code, 64);
}

TEST(ContestRuleTool, OverviewAndFacetsAsJsonLines) {
    const auto overview = tool({"contest-rule", "overview", (DATA / "schema2_rule.txt").string()});
    ASSERT_EQ(overview.exit_code, 0) << overview.err;
    std::vector<nlohmann::json> rows;
    // Splits the output at each newline and parses every line by itself. Text after the last
    // newline would be dropped, so a final row without its newline shows up as a wrong count.
    for (std::size_t at = 0, end; (end = overview.out.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(nlohmann::json::parse(overview.out.substr(at, end - at)));
    ASSERT_EQ(rows.size(), 12u);
    // The row is compared as parsed JSON, so the order of its keys does not matter here. The
    // facets further down are compared as text.
    EXPECT_EQ(rows[1], (nlohmann::json{{"label", "開催日時"},
                                       {"text", "2025-01-01 05:00 JST ～ 2025-01-01 06:00 JST"},
                                       {"important", false}}));
    EXPECT_EQ(rows[3]["text"], "7 / 14");

    const auto facets =
        tool({"contest-rule", "facets", (DATA / "schema2_rule.txt").string(), "--power", "10"});
    ASSERT_EQ(facets.exit_code, 0) << facets.err;
    // An exact text comparison: it fixes the order of the keys, the space after each colon and
    // comma, and the closing newline. With 10 W the category is reported as compatible.
    EXPECT_EQ(
        facets.out,
        R"({"id": "SOA", "name": "シングルオペ", "submission_code": "SOA", "facets": {"region": "その他／未分類", )"
        R"("operation": "シングルオペ", "mode": "MIX／複合", "power": "通常／その他", "band": "複数バンド"}, )"
        R"("compatible": true})"
        "\n");
    EXPECT_EQ(tool({"contest-rule", "facets", (DATA / "schema2_rule.txt").string(), "--power"}).exit_code,
              64);
}
