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

kavlo::platform::ProcessResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), KAVLO_TOOL_PATH);
    return run_process(args);
}

std::vector<ordered_json> json_lines(const std::string& out) {
    std::vector<ordered_json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(kavlo::store::kit::json_text::parse(out.substr(start, end - start)));
    }
    return lines;
}

class AwardToolTest : public ::testing::Test {
  protected:
    kavlo::test::DataRoot root{false};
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
    EXPECT_EQ(lines[0]["unit"], "0102@7");
    EXPECT_EQ(lines[0]["confirmed"], true);
    EXPECT_EQ(lines[0]["line"], 1);
    EXPECT_EQ(lines[1]["unit"], "");
    EXPECT_EQ(lines[1]["notes"], "候補判定できません：同一局判定の基本コールを一意に確認できません。");
    EXPECT_EQ(lines[1]["_candidate_error"], true);
    EXPECT_FALSE(lines[0].contains("_candidate_error"));

    const auto confirmed = tool({"award", root.path().string(), "JCC", "--qsl-only", "--end", "202405", log});
    EXPECT_EQ(json_lines(confirmed.out).size(), 1u) << confirmed.err;
    const auto june = tool({"award", root.path().string(), "JCC", "--start", "202406", log});
    ASSERT_EQ(json_lines(june.out).size(), 1u) << june.err;
    EXPECT_EQ(json_lines(june.out)[0]["call"], "JF9XQA");
}

TEST_F(AwardToolTest, TallyGivesTheFamilysFigures) {
    const auto r = tool({"award", root.path().string(), "AJA", "--tally", log});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ordered_json tally = kavlo::store::kit::json_text::parse(r.out);
    EXPECT_EQ(tally["rows"], 3);
    EXPECT_EQ(tally["problems"], 1);
    EXPECT_EQ(tally["units"], 1);
    EXPECT_EQ(tally["stats"]["points"], 1);
    EXPECT_EQ(tally["stats"]["warnings"], (ordered_json{"0102@7：地域×バンドが重複"}));
    const auto special = tool({"award", root.path().string(), "100周年 J賞", "--tally", log});
    ASSERT_EQ(special.exit_code, 0) << special.err;
    EXPECT_EQ(kavlo::store::kit::json_text::parse(special.out)["metrics"]["selected"], 2);
}

TEST_F(AwardToolTest, LedgerRegistersAndShows) {
    const auto reg = tool({"award-ledger", root.path().string(), "AJD", "register", "1, 2;3", "--remaining",
                           "--state", "未交信"});
    EXPECT_EQ(reg.exit_code, 0) << reg.err;
    EXPECT_EQ(reg.out, "7\n");
    const auto show = tool({"award-ledger", root.path().string(), "AJD", "show"});
    ASSERT_EQ(show.exit_code, 0) << show.err;
    EXPECT_EQ(kavlo::store::kit::json_text::parse(show.out)["claims"].size(), 7u);
    const auto other = tool({"award-ledger", root.path().string(), "AJD", "--owners", "JE7QWX", "show"});
    EXPECT_EQ(kavlo::store::kit::json_text::parse(other.out)["claims"].size(), 0u);

    const auto refused =
        tool({"award-ledger", root.path().string(), "ADXA", "register", "JA", "--remaining"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "残り方式は地域一覧を持つアワードで使えます。\n");
    EXPECT_EQ(tool({"award-ledger", root.path().string(), "XYZ", "show"}).exit_code, 2);
    EXPECT_EQ(tool({"award", root.path().string(), "XYZ", log}).exit_code, 2);
    EXPECT_EQ(tool({"award-ledger", root.path().string(), "AJD"}).exit_code, 64);
    EXPECT_EQ(tool({"award", root.path().string(), "AJD"}).exit_code, 64);
    EXPECT_NE(tool({"help"}).err.find("kavlo-tool award-ledger ROOT AWARD"), std::string::npos);
}

}  // namespace
