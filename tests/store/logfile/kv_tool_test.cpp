// The command-line contract of kavlo-tool's parse, kv-line and normalize.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "tests/store/support/store_test_util.h"

namespace {

using kavlo::platform::run_process;

using kavlo::test::TOOL;
// Ends in a slash so that file names can be appended directly.
const std::string DATA = std::string(KAVLO_TEST_DATA) + "/store/data/kv/";

TEST(KvTool, KvLinePrintsTheExampleLine) {
    // The fields go in loosely typed, with full-width digits, lower case and a JCC prefix, to show
    // that kv-line normalises them before it prints.
    const auto r =
        run_process({TOOL, "kv-line"},
                    R"(["２０２６/9/9","1515","7","cw","je7qwx","599","599","","","BURO.R","JCC 100101"])");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The escapes stand for two backslashes and a newline. An empty field leaves two spaces
    // between its bars.
    EXPECT_EQ(r.out, "2026-09-09 | 15:15 JST | 7 | CW | JE7QWX | 599 | 599 |  |  | BURO.R | 100101 \\\\\n");
}

TEST(KvTool, KvLineReportsTheFieldAtFault) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        std::string out_or_err;
    };
    const std::vector<Case> cases = {
        {{"kv-line"},
         R"(["2026-09-09","15:15","7","CW","JE7QWX","59","599","","","",""])",
         2,
         "sent\t送信RST: Modeに合うレポートを入力してください。\n"},
        {{"kv-line", "--allow-nonstandard-rst"},
         R"(["2026-09-09","15:15","7","CW","JE7QWX","5NN","599","","","",""])",
         0,
         "2026-09-09 | 15:15 JST | 7 | CW | JE7QWX | 5NN | 599 |  |  |  |  \\\\\n"},
        {{"kv-line"},
         R"(["2026-09-09","15:15","7","CW","JE7QWX","","","","","a\u2028b",""])",
         2,
         "remarks\tREMARKS内に |、改行、タブは使用できません。\n"},
        // Text that is no array of eleven texts is an invalid value too.
        {{"kv-line"}, R"(["2026-09-09","15:15")", 2, "*"},
        {{"kv-line"}, R"([1,2,3,4,5,6,7,8,9,10,11])", 2, "*"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{TOOL};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run_process(argv, c.input);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.input;
        // The star marks rows where just the start of the message is fixed.
        if (c.out_or_err == "*") {
            EXPECT_TRUE(r.err.starts_with("expected a JSON array of the eleven field values")) << r.err;
        } else {
            EXPECT_EQ(c.exit_code == 0 ? r.out : r.err, c.out_or_err) << c.input;
        }
    }
}

TEST(KvTool, ParsePrintsTheWholeLog) {
    const auto r = run_process({TOOL, "parse", DATA + "mixed.txt"});
    // Asserted so that a failed run stops here with the tool's error text, instead of throwing in
    // the JSON parser below.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["bom"], true);
    EXPECT_EQ(j["newline"], "\r\n");
    EXPECT_EQ(j["lines"].size(), 14u);
    EXPECT_EQ(j["lines"][0].get<std::string>().substr(0, 13), "DATE | TIME |");
    EXPECT_EQ(j["records"].size(), 4u);
    EXPECT_EQ(
        j["records"][1],
        nlohmann::json::parse(
            R"([4, ["2026-09-10","08:00","430","FM","jf9xqb","5NN","59","仙台市","千葉市","memo",""]])"));
    EXPECT_EQ(j["issues"].size(), 6u);
    // An issue is the line number, the reason and the raw line.
    EXPECT_EQ(
        j["issues"][1],
        nlohmann::json::parse(
            R"([7, "12項目あります（10または11項目が必要）。", "2026-09-11 | 09:00 JST | 7 | SSB | JA1AAA | 59 | 59 | a | b | c | d | e \\\\"])"));
    EXPECT_EQ(j["notices"].size(), 2u);
}

TEST(KvTool, ParseCountAndFailures) {
    auto r = run_process({TOOL, "parse", "--count", DATA + "mixed.txt", DATA + "mixed.txt"});
    EXPECT_EQ(r.exit_code, 0);
    // The columns after the path count records, issues and notices, the same 4, 6 and 2 as in the
    // full output. A file named twice is reported twice.
    EXPECT_EQ(r.out, DATA + "mixed.txt\t4\t6\t2\n" + DATA + "mixed.txt\t4\t6\t2\n");

    // A file that is not UTF-8 exits with 1, not the 2 of an invalid value, and prints nothing to
    // standard output.
    r = run_process({TOOL, "parse", DATA + "cp932.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "UTF-8として読み込めません。文字コードを確認してください。\n");
    EXPECT_EQ(r.out, "");
}

TEST(KvTool, Normalize) {
    struct Case {
        std::string function, value;
        int exit_code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"nfkc", "ＪＡ１ｱ", 0, "JA1ア\n"},
        {"machine_text", "\u3000−5 ", 0, "-5\n"},
        {"callsign", " je7qwx/1 ", 0, "JE7QWX/1\n"},
        {"amateur_callsign_entry", "jf9\u2212xqb/１", 0, "JF9XQB/1\n"},
        {"date_text", "2026年9月9日", 0, "2026-09-09\n"},
        {"date_text", "26/9/9", 2, "DATEは20260909、2026/9/9、2026年9月9日などで入力してください。\n"},
        {"time_text", "915", 0, "09:15\n"},
        {"time_text", "24:00", 2, "TIMEは00:00～23:59で入力してください。\n"},
        {"jccjcg_code", "JCG 12345a", 0, "12345A\n"},
    };
    // As with kv-line, the result is read from standard output on success and from the error
    // stream otherwise.
    for (const Case& c : cases) {
        const auto r = run_process({TOOL, "normalize", c.function, c.value});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.function << " " << c.value;
        EXPECT_EQ(c.exit_code == 0 ? r.out : r.err, c.text) << c.function << " " << c.value;
    }
    // An unknown function name has an exit code of its own, so a caller can tell it from a refused
    // value.
    EXPECT_EQ(run_process({TOOL, "normalize", "nope", "x"}).exit_code, 64);
}

}  // namespace
