// The contest rules and Cabrillo templates the program ships (assets/config, the runtime folder's
// config): each one seeds into a fresh data root as an unchanged official file, and each rule scores a
// small log worked out by hand from the organiser's rules and writes the contest's Cabrillo file,
// through kavlo-tool as a user's submission goes. One folder per shipped rule under data/shipped
// (case.json: the entry conditions, the submission fields, the contacts with their draft values and the
// score worked out by hand, its working spelt out in `worked`; expected.log: the Cabrillo file, checked
// line by line).

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/kit/json_text.h"
#include "store/kit/version.h"
#include "tests/interchange/interchange_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace shipped_rules_tool_test {

namespace {

namespace fs = std::filesystem;
using kavlo::platform::run_process;
using kavlo::test::DataRoot;
using kavlo::test::slurp;
using kavlo::test::spit;
using nlohmann::ordered_json;
namespace json_text = kavlo::store::kit::json_text;

// The source tree's assets folder stands for the program folder, so the shipped files are read as
// they are committed, whatever the build copied.
const fs::path PROGRAM = fs::path(KAVLO_TEST_DATA).parent_path() / "assets";
const fs::path RULES = PROGRAM / "config" / "rules";
const fs::path TEMPLATES = PROGRAM / "config" / "templates" / "cabrillo";
const fs::path CASES = fs::path(KAVLO_TEST_DATA) / "contest" / "data" / "shipped";

kavlo::platform::ProcessResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), {KAVLO_TOOL_PATH, "--program", PROGRAM.string()});
    return run_process(args);
}

std::set<std::string> txt_names(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".txt") names.insert(e.path().filename().string());
    return names;
}

// The reference year a shipped file's name ends with ("cq-ww-cw_2027.txt" -> "2027").
std::string year_of(const std::string& name) {
    const std::string stem = fs::path(name).stem().string();
    return stem.substr(stem.rfind('_') + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST(ShippedRulesTool, EveryRuleAndTemplateValidatesAndSeedsAsOfficial) {
    const std::set<std::string> rules = txt_names(RULES), templates = txt_names(TEMPLATES);
    ASSERT_FALSE(rules.empty());
    // Every international rule has its template of the same file name, and the wizard offers Cabrillo
    // alone, under the template's CONTEST name.
    EXPECT_EQ(templates, rules);
    for (const std::string& name : rules) {
        const ordered_json rule = ordered_json::parse(*slurp(RULES / name));
        const ordered_json& submission = rule["event"]["submission"];
        EXPECT_EQ(submission["formats"], ordered_json::array({"Cabrillo"})) << name;
        EXPECT_EQ(submission["zone"], "UTC") << name;
        if (!fs::is_regular_file(TEMPLATES / name)) continue;
        const ordered_json templ = ordered_json::parse(*slurp(TEMPLATES / name));
        EXPECT_EQ(templ["rule_id"], rule["id"]) << name;
        EXPECT_EQ(templ["contest"], submission["contest"]) << name;
    }
    DataRoot root(false);
    for (const auto& [command, folder, seeded, names] :
         {std::tuple{"contest-rule", RULES, root.path() / "config" / "rules", rules},
          std::tuple{"contest-template", TEMPLATES, root.path() / "config" / "templates" / "cabrillo",
                     templates}}) {
        // Canonical as shipped: validation prints the file byte for byte.
        for (const std::string& name : names) {
            const auto r = tool({command, "validate", (folder / name).string()});
            EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
            EXPECT_EQ(r.out, *slurp(folder / name)) << name;
        }
        // Listing a fresh data root seeds every file unchanged; a rule lists with no origin prefix.
        const auto list = tool({command, "list", root.path().string()});
        ASSERT_EQ(list.exit_code, 0) << list.err;
        std::set<std::string> listed;
        for (const std::string& l : lines_of(list.out)) {
            const std::string name = l.substr(0, l.find('\t'));
            listed.insert(name);
            const std::string label = l.substr(l.find('\t') + 1);
            EXPECT_FALSE(label.starts_with("（")) << l;
            EXPECT_TRUE(label.ends_with("（" + year_of(name) + "）")) << l;
            EXPECT_EQ(*slurp(seeded / name), *slurp(folder / name)) << name;
        }
        EXPECT_EQ(listed, names) << command;
    }
}

TEST(ShippedRulesTool, EachRuleScoresItsHandWorkedLogAndWritesItsCabrillo) {
    for (const std::string& name : txt_names(RULES)) {
        const std::string stem = fs::path(name).stem().string();
        const fs::path folder = CASES / stem;
        ASSERT_TRUE(fs::is_regular_file(folder / "case.json")) << "no hand-worked case for " << name;
        const ordered_json described = ordered_json::parse(*slurp(folder / "case.json"));
        DataRoot root(false);
        const std::string own = described["own"];
        std::vector<std::string> log_lines;
        for (const auto& c : described["contacts"]) {
            // The log's reports are both "rst" (599 when the case gives none).
            const std::string rst = c.value("rst", "599");
            std::string record;
            for (const char* key : {"date", "time", "band", "mode", "call"})
                record += c[key].get<std::string>() + (std::string(key) == "time" ? " JST | " : " | ");
            log_lines.push_back(record + rst + " | " + rst + " |  |  |  | ");
        }
        const fs::path log = root.write_log(year_of(name) + "_" + own + "_.txt", log_lines);
        ordered_json draft = ordered_json::array();
        int line = 0;
        for (const auto& c : described["contacts"])
            draft.push_back({{"log", log.string()}, {"line", ++line}, {"values", c["values"]}});
        spit(root.path() / "draft.json", draft.dump());
        spit(root.path() / "context.json", described["context"].dump());
        spit(root.path() / "fields.json", described["fields"].dump());
        // The rule and template as seeded into the data root.
        ASSERT_EQ(tool({"contest-rule", "list", root.path().string()}).exit_code, 0);
        ASSERT_EQ(tool({"contest-template", "list", root.path().string()}).exit_code, 0);
        const fs::path rule = root.path() / "config" / "rules" / name;
        const fs::path templ = root.path() / "config" / "templates" / "cabrillo" / name;

        const auto scored = tool({"contest-score", root.path().string(), rule.string(), "--own", own,
                                  "--draft", (root.path() / "draft.json").string(), "--context",
                                  (root.path() / "context.json").string(), log.string()});
        ASSERT_EQ(scored.exit_code, 0) << stem << ": " << scored.err;
        const ordered_json score = ordered_json::parse(scored.out);
        // The rows are written one by one, yet the whole reads as the program's indented JSON.
        EXPECT_EQ(scored.out, json_text::dump(json_text::parse(scored.out), json_text::INDENTED_NEWLINE))
            << stem;
        const ordered_json& expected = described["score"];
        EXPECT_EQ(score["problems"], ordered_json::array()) << stem;
        EXPECT_EQ(score["points"], expected["points"]) << stem;
        EXPECT_EQ(score["multi1"], expected["multi1"]) << stem;
        EXPECT_EQ(score["total"], expected["total"]) << stem;
        std::vector<std::string> reasons;
        for (const auto& row : score["rows"]) reasons.push_back(row["reason"]);
        EXPECT_EQ(ordered_json(reasons), expected["reasons"]) << stem;

        const fs::path out = root.path() / "out";
        fs::create_directories(out);
        const auto exported =
            tool({"contest-export", root.path().string(), rule.string(), "Cabrillo", "--own", own, "--fields",
                  (root.path() / "fields.json").string(), "--draft", (root.path() / "draft.json").string(),
                  "--context", (root.path() / "context.json").string(), "--template", templ.string(), "--out",
                  out.string(), log.string()});
        ASSERT_EQ(exported.exit_code, 0) << stem << ": " << exported.err;
        std::string golden = *slurp(folder / "expected.log");
        golden.replace(golden.find("@VERSION@"), 9, kavlo::store::kit::VERSION);
        const std::vector<std::string> want = lines_of(golden);
        const std::vector<std::string> got =
            lines_of(*slurp(exported.out.substr(0, exported.out.size() - 1)));
        ASSERT_EQ(got.size(), want.size()) << stem;
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << stem << " line " << i + 1;
    }
}

}  // namespace

}  // namespace shipped_rules_tool_test
