// The command-line contract of kavlo-tool contest-club (the registered-club master) and contest-bundle
// (the regional e-mail body set).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/storage/batch_recovery.h"
#include "tests/interchange/interchange_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace club_tool_test {

namespace {

namespace fs = std::filesystem;
using kavlo::platform::run_process;
using kavlo::test::DataRoot;
using kavlo::test::line;
using kavlo::test::slurp;
using kavlo::test::spit;
using nlohmann::ordered_json;

// Holds the sample rule and the JARL fields that the bundle test loads and then adapts in memory;
// the adapted copies are written to the temporary root.
const fs::path DATA = fs::path(KAVLO_TEST_DATA) / "contest" / "data";

// Runs the real program as a separate process, so exit code, standard output and standard error
// are checked as a user would see them. The arguments are taken by value because the program path
// is inserted in front of them.
kavlo::platform::ProcessResult run_tool(std::vector<std::string> args) {
    args.insert(args.begin(), KAVLO_TOOL_PATH);
    return run_process(args);
}

TEST(ContestClubTool, PrintsTheLabelAndTheHits) {
    DataRoot root(false);
    // The metadata below must agree with these exact bytes: its digest is computed from this
    // string and its count is the three rows under the heading. Changing a row changes the digest
    // by itself, but the count has to be edited by hand.
    const std::string csv = "number,name\n13-1-7,東京クラブ\n13-2-9,大田1クラブ\n21-1-13,岐阜クラブ\n";
    const fs::path db = root.path() / "config" / "db";
    spit(db / "club_db.csv", csv);
    ordered_json meta = {{"schema", 1},
                         {"valid_from", "2026-01-01"},
                         {"valid_to", "2026-12-31"},
                         {"checked_at", "2026-02-03"},
                         {"sha256", *kavlo::store::storage::batch_recovery::digest(std::string_view(csv))},
                         {"count", 3}};
    spit(db / "club_db_meta.json", meta.dump());
    const std::string label = "参照期間: 2026-01-01～2026-12-31 ／ 取得確認: 2026-02-03\n";
    const std::string dir = root.path().string();

    // The query is two words, "13-" and "1", and a row must contain both. 13-1-7 and 13-2-9 do.
    // 21-1-13 contains 13 but no hyphen after it, so it is left out.
    const auto search = run_tool({"contest-club", dir, "--search", "13- 1"});
    EXPECT_EQ(search.exit_code, 0) << search.err;
    EXPECT_EQ(search.out, label + "13-1-7\t東京クラブ\n13-2-9\t大田1クラブ\n");
    EXPECT_EQ(run_tool({"contest-club", dir}).out,
              label + "13-1-7\t東京クラブ\n13-2-9\t大田1クラブ\n21-1-13\t岐阜クラブ\n");
    // The number is typed with U+2212 minus signs and still finds 21-1-13, so the tool normalises
    // its input before the lookup.
    EXPECT_EQ(run_tool({"contest-club", dir, "--lookup", "21\u22121\u221213"}).out,
              label + "21-1-13\t岐阜クラブ\n");
    // A well-formed number that is not registered prints the label and no row, whereas the
    // malformed one below is an error.
    EXPECT_EQ(run_tool({"contest-club", dir, "--lookup", "99-9-9"}).out, label);

    const auto malformed = run_tool({"contest-club", dir, "--lookup", "13-1"});
    EXPECT_EQ(malformed.exit_code, 1);
    EXPECT_EQ(malformed.err, "登録クラブ番号は13-1-7、01A-1-1のように入力してください。\n");
    // The CSV is untouched, so its digest still matches and the count of 4 against three rows is
    // what fails. Standard output must stay empty: not even the label may appear for a master that
    // could not be read.
    meta["count"] = 4;
    spit(db / "club_db_meta.json", meta.dump());
    const auto failed = run_tool({"contest-club", dir});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "クラブDBを読み込めません: クラブDB件数が更新情報と一致しません。\n");
    // An unknown option exits with 64, which keeps a wrong command line apart from the 1 used for
    // bad input or data.
    EXPECT_EQ(run_tool({"contest-club", dir, "--find", "x"}).exit_code, 64);
}

TEST(ContestBundleTool, JoinsTwoCategoriesIntoOneCp932Body) {
    DataRoot root(false);
    // The first contact is on 7 and the second on 14, so each of the two categories built below
    // owns exactly one row.
    const fs::path log =
        root.write_log("2025_JE7QWX-4_.txt", {line("2025-01-01", "05:00", "7", "CW", "JA1ABC"),
                                              line("2025-01-01", "05:10", "14", "CW", "JA2BCD")});
    ordered_json rule = ordered_json::parse(*slurp(DATA / "schema2_rule.txt"));
    rule["id"] = "hiroshima_was";
    // Both categories start as copies of the sample's first one. Whatever is not overridden below
    // stays identical between them.
    ordered_json seven = rule["event"]["categories"][0], fourteen = seven;
    seven["id"] = "7S";
    seven["bands"] = {"7"};
    // This category gets a submission code while the other is given none here. The output is
    // expected to show S7 for this one and the id 14S for the other.
    seven["submission_code"] = "S7";
    seven["regional"] = {{"entry_group", "single"}};
    fourteen["id"] = "14S";
    fourteen["bands"] = {"14"};
    fourteen["regional"] = {{"entry_group", "single"}};
    rule["event"]["categories"] = {seven, fourteen};
    // With this scope each category takes its own rows and drops the rest, which is why the notice
    // about a left-out row is expected twice.
    rule["event"]["submission"]["row_scope"] = "category";
    spit(root.path() / "rule.txt", rule.dump(2));
    // The draft gives one entry per log row, identified by the log's path and a row number counted
    // from 1. The received numbers come out as 1001 and 1002.
    std::string items;
    for (int i = 1; i <= 2; ++i) {
        items += std::string(i > 1 ? ", " : "") + "{\"log\": \"" + log.string() +
                 "\", \"line\": " + std::to_string(i) +
                 ", \"values\": {\"sent\": \"0101\", \"received\": \"100" + std::to_string(i) +
                 "\", \"status\": \"確認済み\"}}";
    }
    spit(root.path() / "draft.json", "[" + items + "]");
    ordered_json fields = ordered_json::parse(*slurp(DATA / "jarl_fields.json"));
    fields["opplace"] = "広島県広島市";
    spit(root.path() / "fields.json", fields.dump());
    // One context file per category. Each names its own category, but both declare that 7S and 14S
    // are entered, and that declaration is what makes the 7S file alone incomplete in the last
    // part of the test.
    for (const char* category : {"7S", "14S"}) {
        spit(root.path() / (std::string(category) + ".json"),
             ordered_json({{"category", category},
                           {"power", 50},
                           {"flags", ordered_json::object()},
                           {"entry_categories", {"7S", "14S"}}})
                 .dump());
    }
    // The arguments shared by both runs stop after the 7S context. The full run adds the second
    // context, and the refused run goes without it.
    const std::vector<std::string> args = {"contest-bundle",
                                           root.path().string(),
                                           (root.path() / "rule.txt").string(),
                                           "--own",
                                           "JE7QWX/4",
                                           "--fields",
                                           (root.path() / "fields.json").string(),
                                           "--draft",
                                           (root.path() / "draft.json").string(),
                                           "--context",
                                           (root.path() / "7S.json").string()};
    std::vector<std::string> both = args;
    both.insert(both.end(), {"--context", (root.path() / "14S.json").string(), "--out", root.path().string(),
                             log.string()});
    const auto r = run_tool(both);
    // Asserted because the steps below read the file this run writes; the error text is shown if
    // it failed.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Standard output carries just the path of the written file, so a script can use it directly.
    // Notices go to standard error.
    EXPECT_EQ(r.out, (root.path() / "JE7QWX_WAS_set.txt").string() + "\n");
    // Each category's file holds its own band: the other band's contact is left out of each.
    const std::string left_out =
        "提出部門の日時・バンド・モードに属さない1行を提出用表示から除外しました。元ログは変更していません。"
        "\n";
    EXPECT_EQ(r.err, left_out + left_out + "この全体を1通のメール本文へ貼付してください。添付・分割不可。\n");
    // iconv turns the file into UTF-8 so it can be searched, and it fails on bytes that are not
    // valid CP932, so the exit code checks the encoding as well. The command must be available
    // where the tests run.
    const auto decoded =
        run_process({"iconv", "-f", "CP932", "-t", "UTF-8", (root.path() / "JE7QWX_WAS_set.txt").string()});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    // Two summaries, each of its own category and its own band's contact, one empty line between.
    EXPECT_NE(decoded.out.find("<CATEGORYCODE>S7</CATEGORYCODE>"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("<CATEGORYCODE>14S</CATEGORYCODE>"), std::string::npos) << decoded.out;
    // The end of the first log sheet, a CRLF, an empty line and the start of the second summary
    // are matched together, so a missing or an extra empty line fails.
    EXPECT_NE(decoded.out.find("</LOGSHEET>\r\n\r\n<SUMMARYSHEET"), std::string::npos) << decoded.out;
    EXPECT_TRUE(decoded.out.ends_with("</LOGSHEET>\r\n")) << decoded.out;

    // One of two declared categories alone is refused and nothing is written.
    std::vector<std::string> one = args;
    one.insert(one.end(), {"--out", root.path().string(), log.string()});
    const auto refused = run_tool(one);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "提出セットの部門・自局・年度が一致しません。選択した全部門を追加してください。\n");
    // The first run already left JE7QWX_WAS_set.txt in this folder, so that name cannot show
    // whether the refused run wrote anything. The numbered name is looked for instead.
    EXPECT_FALSE(fs::exists(root.path() / "JE7QWX_WAS_set_001.txt"));
    // The data root alone, without a rule or options, counts as a wrong command line and not as a
    // refused set.
    EXPECT_EQ(run_tool({"contest-bundle", root.path().string()}).exit_code, 64);
}

}  // namespace
}  // namespace club_tool_test
