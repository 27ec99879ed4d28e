// The contest profiles end to end through kavlo-tool contest-score: one folder per profile under
// data/profiles with the rule, a KV log written by the store's writer (named as the own callsign's log),
// the draft (line numbers and values), the entry conditions and the expected rows, totals, problems
// and notices. Each folder reaches every points branch of its profile and one failing contact.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/interchange/interchange_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace profile_fixtures_test {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kavlo::test::DataRoot;
using kavlo::test::slurp;
using kavlo::test::spit;

const fs::path PROFILES = fs::path(KAVLO_TEST_DATA) / "contest" / "data" / "profiles";

// The expected form of a score as the tool printed it.
Json summary(const Json& score) {
    Json rows = Json::array();
    for (const Json& r : score["rows"]) rows.push_back(Json::array({r["points"], r["multi"], r["reason"]}));
    return {{"rows", rows},
            {"points", score["points"]},
            {"multi1", score["multi1"]},
            {"multi2", score["multi2"]},
            {"total", score["total"]},
            {"problems", score["problems"]},
            {"notices", score.value("timing_summary", Json::array())}};
}

TEST(ProfileFixtures, EachFolderScoresAsExpected) {
    std::size_t folders = 0;
    for (const fs::directory_entry& folder : fs::directory_iterator(PROFILES)) {
        if (!folder.is_directory()) continue;
        ++folders;
        const std::string name = folder.path().filename().string();
        fs::path log_file;
        for (const fs::directory_entry& f : fs::directory_iterator(folder.path())) {
            const std::string file = f.path().filename().string();
            if (file != "rule.txt" && f.path().extension() == ".txt") log_file = f.path();
        }
        ASSERT_FALSE(log_file.empty()) << name;
        // The log goes into a data root; the draft's items get its path.
        DataRoot root(false);
        const fs::path log = fs::weakly_canonical(root.log(log_file.filename().string()));
        spit(log, *slurp(log_file));
        Json draft = Json::parse(*slurp(folder.path() / "draft.json"));
        for (Json& item : draft) item["log"] = log.string();
        spit(root.path() / "draft.json", draft.dump());
        const std::string own =
            log_file.filename().string().substr(5, log_file.filename().string().size() - 10);
        const auto r = kavlo::platform::run_process(
            {KAVLO_TOOL_PATH, "contest-score", root.path().string(), (folder.path() / "rule.txt").string(),
             "--own", own, "--draft", (root.path() / "draft.json").string(), "--context",
             (folder.path() / "context.json").string(), log.string()});
        ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
        EXPECT_EQ(summary(Json::parse(r.out)).dump(2),
                  Json::parse(*slurp(folder.path() / "expected.json")).dump(2))
            << name;
    }
    EXPECT_GE(folders, 3u);
}

// The JARL electronic log of "ja0_serial" (its own log-sheet columns), from the fixture's rule and log
// without the contact whose base callsign cannot be settled.
TEST(ProfileFixtures, Ja0SerialJarlGolden) {
    const fs::path folder = PROFILES / "ja0_serial";
    DataRoot root(false);
    const fs::path log = fs::weakly_canonical(root.log("2026_JE7QWX_.txt"));
    const std::string bytes = *slurp(folder / "2026_JE7QWX_.txt");
    std::string kept;
    std::size_t start = 0;
    for (int line = 1; start < bytes.size(); ++line) {
        const std::size_t end = bytes.find("\r\n", start) + 2;
        if (line != 5) kept += bytes.substr(start, end - start);
        start = end;
    }
    spit(log, kept);
    Json draft = Json::array();
    for (Json item : Json::parse(*slurp(folder / "draft.json"))) {
        const int line = item["line"].get<int>();
        if (line == 5) continue;
        item["line"] = line < 5 ? line : line - 1;
        item["log"] = log.string();
        draft.push_back(item);
    }
    spit(root.path() / "draft.json", draft.dump());
    const auto r = kavlo::platform::run_process(
        {KAVLO_TOOL_PATH, "contest-export", root.path().string(), (folder / "rule.txt").string(), "JARL R2.1",
         "--own", "JE7QWX", "--fields", (PROFILES.parent_path() / "ja0_serial_fields.json").string(),
         "--draft", (root.path() / "draft.json").string(), "--context", (folder / "context.json").string(),
         log.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(*slurp(fs::path(r.out.substr(0, r.out.size() - 1))),
              *slurp(PROFILES.parent_path() / "ja0_serial_jarl_r21.txt"));

    // The plan runs the extended profiles' info hook: a category that prints the birth date.
    Json rule = Json::parse(*slurp(folder / "rule.txt"));
    rule["event"]["categories"][0]["regional"] = {{"birthdate_output", true}};
    spit(root.path() / "rule.txt", rule.dump(2));
    Json context = Json::parse(*slurp(folder / "context.json"));
    context["birthdate"] = "1970-01-02";
    spit(root.path() / "context.json", context.dump());
    const auto preview = kavlo::platform::run_process(
        {KAVLO_TOOL_PATH, "contest-export", root.path().string(), (root.path() / "rule.txt").string(),
         "JARL R2.1", "--own", "JE7QWX", "--fields",
         (PROFILES.parent_path() / "ja0_serial_fields.json").string(), "--draft",
         (root.path() / "draft.json").string(), "--context", (root.path() / "context.json").string(),
         "--preview", log.string()});
    ASSERT_EQ(preview.exit_code, 0) << preview.err;
    EXPECT_NE(preview.out.find("<COMMENTS>初参加です。 生年月日: 1970-01-02</COMMENTS>\r\n"),
              std::string::npos)
        << preview.out;
}

}  // namespace

}  // namespace profile_fixtures_test
