// The contest rules the program ships (assets/config/rules, read as committed) against the organisers'
// published rules: each edition's window falls where the organiser's fixed schedule puts it in the
// weekday calendar, the next edition differs from the one before only in its year and windows, and
// every category leads to Cabrillo category headers that the contest's shipped template accepts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "contest/profiles/international_profiles.h"
#include "contest/rules/cabrillo_template.h"
#include "contest/rules/rule_document.h"
#include "contest/wizard/category_filters.h"
#include "contest/wizard/rule_summary.h"
#include "tests/interchange/interchange_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace shipped_rules_test {

namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
namespace contest = kavlo::contest;
using contest::Document;
using kavlo::test::slurp;

const fs::path PROGRAM = fs::path(KAVLO_TEST_DATA).parent_path() / "assets";
const fs::path RULES = PROGRAM / "config" / "rules";
const fs::path TEMPLATES = PROGRAM / "config" / "templates" / "cabrillo";

Document rule_file(const std::string& name) { return contest::loads(*slurp(RULES / name)); }

std::vector<std::string> rule_names() {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(RULES))
        if (e.path().extension() == ".txt") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The n-th Saturday (from 1) of a month whose Sunday lies in the month too; n = 0: the last such.
chr::sys_days full_weekend(int year, unsigned month, unsigned n) {
    const chr::year_month ym{chr::year{year}, chr::month{month}};
    if (n > 0) return chr::sys_days{ym / chr::Saturday[n]};
    chr::sys_days saturday{ym / chr::Saturday[chr::last]};
    if (chr::year_month_day{saturday + chr::days{1}}.month() != chr::month{month}) saturday -= chr::days{7};
    return saturday;
}

std::string stamp(chr::sys_days day, int hour) {
    const chr::year_month_day d{day};
    char text[17];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:00", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), hour);
    return text;
}

// Where each organiser's schedule puts its contest: (first day, start hour, hours).
struct Schedule {
    chr::sys_days day;
    int hour;
    int hours;
};

Schedule scheduled(const std::string& id, int year) {
    if (id == "cq-ww-ssb") return {full_weekend(year, 10, 0), 0, 48};
    if (id == "cq-ww-cw") return {full_weekend(year, 11, 0), 0, 48};
    if (id == "cq-wpx-ssb") return {full_weekend(year, 3, 0), 0, 48};
    if (id == "cq-wpx-cw") return {full_weekend(year, 5, 0), 0, 48};
    // CQ 160: 2200Z Friday to 2200Z Sunday. SSB takes the last full weekend of February unless that
    // is the third, the ARRL International DX CW weekend; then it moves to the weekend after.
    if (id == "cq-160-cw") return {full_weekend(year, 1, 0) - chr::days{1}, 22, 48};
    if (id == "cq-160-ssb") {
        chr::sys_days saturday = full_weekend(year, 2, 0);
        if (saturday == full_weekend(year, 2, 3)) saturday += chr::days{7};
        return {saturday - chr::days{1}, 22, 48};
    }
    if (id == "ww-digi") return {full_weekend(year, 8, 0), 12, 24};
    if (id == "all_asian_dx_cw") return {full_weekend(year, 6, 3), 0, 48};
    if (id == "all_asian_dx_phone") return {full_weekend(year, 9, 1), 0, 48};
    ADD_FAILURE() << "no schedule for " << id;
    return {};
}

TEST(ShippedRules, EachEditionRunsOnItsOrganisersScheduledWeekend) {
    std::map<std::string, std::set<std::int64_t>> editions;
    for (const std::string& name : rule_names()) {
        const Document rule = rule_file(name);
        const std::string id = rule["id"];
        const std::int64_t year = rule["year"];
        editions[id].insert(year);
        const Schedule s = scheduled(id, static_cast<int>(year));
        const Document& windows = rule["event"]["windows"];
        ASSERT_EQ(windows.size(), 1u) << name;
        EXPECT_EQ(windows[0]["start"], stamp(s.day, s.hour)) << name;
        EXPECT_EQ(windows[0]["end"],
                  stamp(s.day + chr::days{(s.hour + s.hours) / 24}, (s.hour + s.hours) % 24))
            << name;
    }
    // 2026 and the next year's edition of every contest.
    for (const auto& [id, years] : editions) EXPECT_EQ(years, (std::set<std::int64_t>{2026, 2027})) << id;
    // The SSB weekend that met ARRL DX CW: the organiser held it a week later, as in 2009 and 2015.
    EXPECT_EQ(rule_file("cq-160-ssb_2026.txt")["event"]["windows"][0]["start"], "2026-02-27 22:00");
}

TEST(ShippedRules, TheNextEditionChangesOnlyItsYearAndWindows) {
    for (const std::string& name : rule_names()) {
        const Document rule = rule_file(name);
        if (rule["year"] != 2027) continue;
        Document before = rule_file(std::string(rule["id"]) + "_2026.txt");
        before["year"] = 2027;
        before["event"]["windows"] = rule["event"]["windows"];
        EXPECT_EQ(rule, before) << name;
        Document templ = contest::cabrillo_template::loads(*slurp(TEMPLATES / name));
        Document earlier =
            contest::cabrillo_template::loads(*slurp(TEMPLATES / (std::string(rule["id"]) + "_2026.txt")));
        earlier["year"] = 2027;
        EXPECT_EQ(templ, earlier) << name;
    }
}

// The rule viewer's "ナンバー交換" row reads the shipped text, not the row of a rule that registers none.
TEST(ShippedRules, TheSummaryNamesTheContestsExchange) {
    for (const std::string& name : rule_names()) {
        const Document rule = rule_file(name);
        std::string exchange;
        for (const contest::SummarySection& section : contest::contest_sections(rule))
            for (const contest::SummaryRow& row : section.rows)
                if (row.label == "ナンバー交換") exchange = row.value;
        const bool digi = rule["id"] == "ww-digi";
        EXPECT_NE(exchange.find(digi ? "グリッドロケーター" : "RS"), std::string::npos)
            << name << ": " << exchange;
    }
}

std::vector<std::string> category_ids(const Document& rule) {
    std::vector<std::string> ids;
    for (const Document& c : rule["event"]["categories"]) ids.push_back(c["id"]);
    return ids;
}

TEST(ShippedRules, CategoriesAreTheOrganisersCurrentOnes) {
    for (const std::string& name : rule_names()) {
        const Document rule = rule_file(name);
        const std::string id = rule["id"];
        const std::vector<std::string> ids = category_ids(rule);
        const auto has = [&](const std::string& c) {
            return std::find(ids.begin(), ids.end(), c) != ids.end();
        };
        for (const Document& c : rule["event"]["categories"]) {
            // Operating-time limits are the organiser's log check: a timed category would hold up every
            // entrant until he declared his operating blocks.
            EXPECT_FALSE(c.contains("timing")) << name << " " << c["id"];
        }
        if (id.starts_with("cq-wpx")) {
            // Every single operator may use spotting assistance; Multi-Distributed is a category.
            EXPECT_TRUE(std::none_of(ids.begin(), ids.end(), [](const std::string& c) {
                return c.starts_with("SA");
            })) << name;
            EXPECT_TRUE(has("MD_HIGH")) << name;
        }
        if (id.starts_with("cq-ww")) {
            EXPECT_TRUE(has("EXPLORER")) << name;
        }
        if (id.starts_with("cq-160")) {
            EXPECT_EQ(std::count_if(ids.begin(), ids.end(),
                                    [](const std::string& c) { return c.starts_with("MO"); }),
                      1)
                << name;
        }
        if (id.starts_with("all_asian_dx")) {
            for (const char* band : {"160M", "80M", "40M", "20M", "15M", "10M"})
                EXPECT_TRUE(has(std::string("SOSB_") + band + "_LP")) << name << " " << band;
        }
    }
}

TEST(ShippedRules, EveryCategoryLeadsToHeadersItsTemplateAccepts) {
    struct Case {
        std::string file, category;
        contest::international_profiles::Headers wanted;
    };
    const std::vector<Case> cases = {
        // A 50 W single-band entrant in Asia has his low-power category.
        {"all_asian_dx_cw_2027.txt",
         "SOSB_40M_LP",
         {{"CATEGORY-OPERATOR", "SINGLE-OP"},
          {"CATEGORY-BAND", "40M"},
          {"CATEGORY-MODE", "CW"},
          {"CATEGORY-POWER", "LOW"},
          {"CATEGORY-TRANSMITTER", "ONE"},
          {"CATEGORY-TIME", ""},
          {"CATEGORY-OVERLAY", ""}}},
        {"all_asian_dx_phone_2026.txt",
         "SOSB_160M_LP",
         {{"CATEGORY-OPERATOR", "SINGLE-OP"},
          {"CATEGORY-BAND", "160M"},
          {"CATEGORY-MODE", "SSB"},
          {"CATEGORY-POWER", "LOW"},
          {"CATEGORY-TRANSMITTER", "ONE"},
          {"CATEGORY-TIME", ""},
          {"CATEGORY-OVERLAY", ""}}},
        {"cq-wpx-ssb_2027.txt",
         "MD_HIGH",
         {{"CATEGORY-OPERATOR", "MULTI-OP"},
          {"CATEGORY-BAND", "ALL"},
          {"CATEGORY-POWER", "HIGH"},
          {"CATEGORY-MODE", "SSB"},
          {"CATEGORY-TRANSMITTER", "UNLIMITED"},
          {"CATEGORY-ASSISTED", "ASSISTED"},
          {"CATEGORY-STATION", "DISTRIBUTED"},
          {"CATEGORY-OVERLAY", ""}}},
        // Explorer entries may be single or multi operator at any power: only the station class and
        // the band set follow from the category.
        {"cq-ww-cw_2026.txt",
         "EXPLORER",
         {{"CATEGORY-BAND", "ALL"},
          {"CATEGORY-MODE", "CW"},
          {"CATEGORY-STATION", "EXPLORER"},
          {"CATEGORY-OVERLAY", ""}}},
        {"cq-160-ssb_2027.txt",
         "MO_HIGH",
         {{"CATEGORY-OPERATOR", "MULTI-OP"},
          {"CATEGORY-BAND", "160M"},
          {"CATEGORY-POWER", "HIGH"},
          {"CATEGORY-MODE", "SSB"},
          {"CATEGORY-TRANSMITTER", "ONE"},
          {"CATEGORY-ASSISTED", "ASSISTED"}}},
    };
    const auto context = [](const std::string& category) {
        return Document{{"category", category}, {"power", 50}, {"declarations", {{"overlay", "NONE"}}}};
    };
    const auto category_of = [](const Document& rule, const std::string& id) -> const Document* {
        for (const Document& c : rule["event"]["categories"])
            if (c["id"] == id) return &c;
        return nullptr;
    };
    for (const Case& c : cases) {
        const Document rule = rule_file(c.file);
        const Document* category = category_of(rule, c.category);
        ASSERT_NE(category, nullptr) << c.file << " " << c.category;
        // The entry conditions offer it to a 50 W entrant.
        EXPECT_TRUE(contest::category_compatible(*category, "", "50")) << c.file << " " << c.category;
        EXPECT_EQ(contest::international_profiles::expected_headers(rule, category, context(c.category)),
                  c.wanted)
            << c.file << " " << c.category;
    }
    EXPECT_FALSE(contest::category_compatible(
        *category_of(rule_file("all_asian_dx_cw_2027.txt"), "SOSB_40M_LP"), "", "500"));
    // Every shipped category: the headers follow from its identifier, and each implied value is one the
    // template offers for the tag.
    for (const std::string& name : rule_names()) {
        const Document rule = rule_file(name);
        const Document templ = contest::cabrillo_template::loads(*slurp(TEMPLATES / name));
        std::map<std::string, Document> offered;
        for (const Document& h : templ["headers"]) offered[h["tag"]] = h["choices"];
        for (const Document& category : rule["event"]["categories"]) {
            const std::string id = category["id"];
            contest::international_profiles::Headers implied;
            ASSERT_NO_THROW(
                implied = contest::international_profiles::expected_headers(rule, &category, context(id)))
                << name << " " << id;
            for (const auto& [tag, value] : implied) {
                ASSERT_TRUE(offered.contains(tag)) << name << " " << id << " " << tag;
                const Document& choices = offered[tag];
                if (value.empty() || choices.empty()) continue;
                EXPECT_NE(std::find(choices.begin(), choices.end(), value), choices.end())
                    << name << " " << id << " " << tag << " = " << value;
            }
        }
    }
}

}  // namespace

}  // namespace shipped_rules_test
