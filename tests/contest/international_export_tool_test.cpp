// International Cabrillo submissions end to end through kavlo-tool contest-export: one fixture folder
// per profile family under data/international (case.json: the rule's profile part, the entry
// conditions, the submission fields and the contacts with their draft values; template.txt; the golden
// expected.log), so that the header and column contract of each family is pinned byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contest/rules/rule_document.h"
#include "platform/process.h"
#include "store/kit/version.h"
#include "tests/interchange/interchange_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace international_export_tool_test {

namespace {

namespace fs = std::filesystem;
using kavlo::platform::run_process;
using kavlo::test::DataRoot;
using kavlo::test::slurp;
using kavlo::test::spit;
using nlohmann::ordered_json;

// Each entry directly under this folder is taken as one case, so a stray file placed here would be
// counted and opened as a case as well.
const fs::path CASES = fs::path(KAVLO_TEST_DATA) / "contest" / "data" / "international";

// The full rule of a case: the default rule with schema 2, the case's multiplier sets, one event of
// its windows, categories and profile.
ordered_json case_rule(const ordered_json& described) {
    // Starting from the default rule means that the keys not assigned below keep their default
    // values, so a case.json only has to describe what makes its family different.
    ordered_json r = kavlo::contest::default_rule();
    r["id"] = described["id"];
    r["schema"] = 2;
    r["multi1"]["kind"] = "off";
    // One condition object is shared by the eligibility and by each multiplier set; its list of
    // requirements is empty, so it restricts nothing.
    const ordered_json all = {{"all", ordered_json::array()}};
    ordered_json sets = ordered_json::array();
    // A case chooses only the id, the source and the per_band flag of a set; the key is the whole
    // source text, without cutting a part out of it.
    for (const auto& m : described["multipliers"])
        sets.push_back({{"id", m["id"]},
                        {"source", m["source"]},
                        {"kind", "whole"},
                        {"start", 0},
                        {"length", 1},
                        {"per_band", m["per_band"]},
                        {"when", all}});
    r["scoring"] = {{"eligible", all}, {"multipliers", sets}, {"bonus", 0}};
    ordered_json categories = ordered_json::array();
    for (const auto& c : described["categories"]) {
        categories.push_back({{"id", c["id"]},
                              {"name", c["id"]},
                              {"bands", c["bands"]},
                              {"modes", {"CW", "SSB", "RTTY", "FT8", "FT4", "FM"}},
                              {"max_power", nullptr},
                              {"min_bands", 0},
                              {"max_bands", 100},
                              {"min_calls", 0},
                              {"required_flags", ordered_json::array()},
                              {"operator", c["operator"]}});
    }
    // Declaration names are mapped to themselves as labels. The key is left out below when the
    // case declares none, so a profile without declarations gets no empty object.
    ordered_json labels = ordered_json::object();
    for (const auto& d : described["declarations"]) labels[d.get<std::string>()] = d;
    ordered_json regional = {{"profile", described["profile"]}};
    if (!labels.empty()) regional["declarations"] = labels;
    r["event"] = {{"timezone", "UTC"},
                  {"windows", described["windows"]},
                  {"categories", categories},
                  {"required_flags", ordered_json::array()},
                  {"duplicate_fields", {"call", "band"}},
                  {"prefer", "first"},
                  {"special", "none"},
                  {"regional", regional}};
    return r;
}

TEST(InternationalExportTool, CabrilloGoldenPerProfileFamily) {
    std::size_t cases = 0;
    for (const fs::directory_entry& folder : fs::directory_iterator(CASES)) {
        ++cases;
        const std::string name = folder.path().filename().string();
        const ordered_json described = ordered_json::parse(*slurp(folder.path() / "case.json"));
        DataRoot root(false);
        const std::string own = described["own"];
        std::vector<std::string> lines;
        // The order of the contacts fixes their line numbers in the log, and the draft built below
        // relies on the same order.
        for (const auto& c : described["contacts"])
            lines.push_back(kavlo::test::line(c["date"], c["time"], c["band"], c["mode"], c["call"]));
        const fs::path log = root.write_log("2026_" + own + "_.txt", lines);
        ordered_json draft = ordered_json::array();
        int line = 0;
        for (const auto& c : described["contacts"])
            draft.push_back({{"log", log.string()}, {"line", ++line}, {"values", c["values"]}});
        spit(root.path() / "draft.json", draft.dump());
        spit(root.path() / "rule.txt", case_rule(described["rule"]).dump(2));
        spit(root.path() / "context.json", described["context"].dump());
        spit(root.path() / "fields.json", described["fields"].dump());
        const fs::path out = root.path() / "out";
        fs::create_directories(out);
        const auto r = run_process(
            {KAVLO_TOOL_PATH, "contest-export", root.path().string(), (root.path() / "rule.txt").string(),
             "Cabrillo", "--own", own, "--fields", (root.path() / "fields.json").string(), "--draft",
             (root.path() / "draft.json").string(), "--context", (root.path() / "context.json").string(),
             "--template", (folder.path() / "template.txt").string(), "--out", out.string(), log.string()});
        // An ASSERT leaves the whole test, so after a failing run the remaining folders are not
        // tried; the case name and the tool's error output are added to the message.
        ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
        // The tool prints the path of the written file and one line end, which is cut off here
        // before the path is opened.
        const fs::path file = r.out.substr(0, r.out.size() - 1);
        std::string golden = *slurp(folder.path() / "expected.log");
        // The marker is nine characters long and only its first occurrence is replaced. An
        // expected.log without it makes replace throw std::out_of_range, so each golden file has
        // to contain it.
        golden.replace(golden.find("@VERSION@"), 9, kavlo::store::kit::VERSION);
        EXPECT_EQ(*slurp(file), golden) << name;
    }
    // Without this count an empty folder would pass with nothing compared. It has to be raised
    // when a case folder is added.
    EXPECT_EQ(cases, 3u);
}

}  // namespace

}  // namespace international_export_tool_test
