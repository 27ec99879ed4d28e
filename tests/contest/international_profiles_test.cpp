// The international profiles: the shared validators (CQ entity, 160 m exchange, zones, RTTY numbers,
// call areas, first 24 operating hours, the soapbox wrap), the CQ 160, CQ VHF, CQ WW/WPX and late
// international rows and finishers through the scoring pipeline, the overlay's re-scoring, the
// implied Cabrillo headers and the export adjustments, with exact messages on small rules.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "contest/cq_profiles.h"
#include "contest/event_pipeline.h"
#include "contest/event_section.h"
#include "contest/international_profiles.h"
#include "contest/late_international_profiles.h"
#include "contest/rule_document.h"
#include "contest/scoring.h"
#include "store/logfile/model.h"
#include "store/search/search.h"
#include "tests/store/support/store_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace international_profiles_test {

namespace {

namespace contest = kavlo::contest;
namespace intl = kavlo::contest::international_profiles;
namespace cq = kavlo::contest::cq_profiles;
namespace late = kavlo::contest::late_international_profiles;
using contest::Document;
using contest::Score;
using kavlo::test::failure_text;

using Fields = std::map<std::string, contest::Value>;

Document everything() { return {{"all", Document::array()}}; }

Document category(const std::string& id, Document bands, const std::string& op = "SO") {
    Document c = Document::object();
    c["id"] = id;
    c["name"] = "部門" + id;
    c["bands"] = std::move(bands);
    c["modes"] = {"CW", "SSB", "RTTY", "FT8", "FM"};
    c["max_power"] = nullptr;
    c["min_bands"] = 0;
    c["max_bands"] = 100;
    c["min_calls"] = 0;
    c["required_flags"] = Document::array();
    c["operator"] = op;
    return c;
}

Document multiplier(const std::string& id, const std::string& source, bool per_band = false) {
    return {{"id", id},        {"source", source},     {"kind", "whole"}, {"start", 0},
            {"length", 1},     {"per_band", per_band}, {"when", everything()}};
}

// A schema-2 rule of the profile: the given multiplier sets, one UTC window over the bands, the
// categories, and the declarations the profile reads.
Document profile_rule(const std::string& id, const std::string& profile, std::vector<Document> categories,
                      std::vector<Document> sets, std::vector<std::string> declarations,
                      const std::string& start = "2026-10-24 00:00", const std::string& end = "2026-10-26 00:00") {
    Document r = contest::default_rule();
    r["id"] = id;
    r["schema"] = 2;
    r["multi1"]["kind"] = "off";
    r["scoring"] = {{"eligible", everything()}, {"multipliers", sets}, {"bonus", 0}};
    Document e = Document::object();
    e["timezone"] = "UTC";
    e["windows"] = {{{"start", start}, {"end", end}, {"bands", Document::array()}}};
    e["categories"] = categories;
    e["required_flags"] = Document::array();
    e["duplicate_fields"] = {"call", "band"};
    e["prefer"] = "first";
    e["special"] = "none";
    Document labels = Document::object();
    for (const std::string& d : declarations) labels[d] = d;
    e["regional"] = {{"profile", profile}};
    if (!declarations.empty()) e["regional"]["declarations"] = labels;
    r["event"] = std::move(e);
    return r;
}

Document context(const std::string& category_id, Document declarations) {
    return {{"category", category_id},
            {"power", 100},
            {"flags", Document::object()},
            {"declarations", std::move(declarations)}};
}

contest::Entries make(const std::vector<Fields>& rows) {
    contest::Entries entries;
    for (const Fields& fields : rows) {
        contest::Entry entry;
        for (const auto& [key, value] : fields) entry[static_cast<int>(*contest::key_of(key))] = value;
        entries.push_back(entry);
    }
    return entries;
}

// One contact of 2026-10-24 (JST date and time as the log holds them: 09:00 JST is 00:00 UTC).
Fields contact(const std::string& time, const std::string& call, const std::string& band, Fields more,
               const std::string& mode = "CW") {
    Fields f = {{"date", std::string("2026-10-24")},
                {"time", time},
                {"call", call},
                {"band", band},
                {"mode", mode},
                {"own", std::string("JA1ZZZ")},
                {"rst_sent", std::string(mode == "SSB" || mode == "FM" ? "59" : "599")},
                {"rst_received", std::string(mode == "SSB" || mode == "FM" ? "59" : "599")}};
    for (auto& [k, v] : more) f[k] = v;
    return f;
}

Score scored(const Document& rule, const std::vector<Fields>& rows, const Document& ctx) {
    const contest::Entries entries = make(rows);
    return contest::score(rule, entries, &ctx);
}

std::string points_of(const Score& s, std::size_t i) {
    return s.rows.at(i).points ? s.rows.at(i).points->to_string() : std::string("-");
}

bool has(const std::vector<std::string>& problems, const std::string& text) {
    return std::find(problems.begin(), problems.end(), text) != problems.end();
}

// ---- validators ---------------------------------------------------------------------------------

TEST(InternationalValidators, ExchangeOf160MetresCountsStatesProvincesAndEntities) {
    struct Case {
        std::string exchange, entity, token, failure;
    };
    const std::vector<Case> cases = {
        {"VE3", "VE", "VE_ON", ""},
        {" pe ", "VE", "VE_PEI", ""},
        {"NWT", "VE", "VE_NT", ""},
        {"XX", "VE", "", "カナダの実交換番号を14地域へ対応させてください。"},
        {"ca", "K", "K_CA", ""},
        {"DC", "K", "K_DC", ""},
        {"AK", "K", "", "米国本土は48州又はDCの実交換番号が必要です。AK/HIは別カントリーです。"},
        {"0", "DL", "", "米加本土以外は実交換CQゾーン1～40です。ゾーンはマルチにはしません。"},
        {"41", "DL", "", "米加本土以外は実交換CQゾーン1～40です。ゾーンはマルチにはしません。"},
        {"40", "DL", "DL", ""},
        {"05", "JA", "JA", ""},
    };
    for (const Case& c : cases) {
        if (c.failure.empty()) {
            EXPECT_EQ(intl::exchange_160(c.exchange, c.entity), c.token) << c.exchange;
        } else {
            EXPECT_EQ(failure_text<std::invalid_argument>([&] { intl::exchange_160(c.exchange, c.entity); }),
                      c.failure)
                << c.exchange;
        }
    }
    EXPECT_EQ(intl::entity(" ja "), "JA");
    EXPECT_EQ(intl::entity("KH6/K"), "KH6/K");
    for (const std::string bad : {"", "J A", "JA/", "/JA", "JA//X", "JA-1"})
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { intl::entity(bad); }),
                  "CQ用カントリー識別子を別欄で確認してください（JA、DL、本土米K、カナダVEなど）。")
            << bad;
}

TEST(InternationalValidators, ZonesAndRttyNumbers) {
    EXPECT_EQ(cq::zone("05"), "5");
    EXPECT_EQ(cq::zone("40"), "40");
    for (const std::string bad : {"0", "41", "5A", "", "005"})
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { cq::zone(bad); }), "実交換CQゾーン1～40を確認してください。")
            << bad;
    EXPECT_EQ(cq::rtty_number("5 dx", "DL"), (std::pair<std::string, std::optional<std::string>>{"5", std::nullopt}));
    EXPECT_EQ(cq::rtty_number(" 04  CO ", "K"),
              (std::pair<std::string, std::optional<std::string>>{"4", std::string("K_CO")}));
    struct Case {
        std::string text, entity, failure;
    };
    const std::vector<Case> failures = {
        {"  ", "DL", "RTTYの実交換ゾーンが空欄です。"},
        {"5", "K", "米加本土の州・地域番号を確認してください。DXで埋めることはできません。"},
        {"5 DX", "VE", "米加本土の州・地域番号を確認してください。DXで埋めることはできません。"},
        {"14 BY", "DL", "米加本土以外のRTTY地域欄はDXです。"},
        {"5 CO X", "K", "RTTY交換はゾーンと必要な州・地域です。"},
        {"AK", "K", "実交換CQゾーン1～40を確認してください。"},
    };
    for (const Case& c : failures)
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { cq::rtty_number(c.text, c.entity); }), c.failure)
            << c.text;
}

TEST(InternationalValidators, CallAreasAgesAndCodes) {
    struct Case {
        std::string call, area, failure;
    };
    const std::vector<Case> cases = {
        {"JF9XQA/1", "1", ""},
        {"JF9XQA/P", "9", ""},
        {"W6ABC", "6", ""},
        {"KH6/W1AW", "6", ""},
        {"VE3/DL1ABC/P", "3", ""},
        {"AB1CD/EF2GH", "", "同長複合コールはエリア要確認です。"},
        {"A/B/C", "", "複合移動コールのエリアを一意に判定できません。実コール表記を確認してください。"},
        {"ABC", "", "本土局コールエリアが判定できません。"},
    };
    for (const Case& c : cases) {
        if (c.failure.empty()) {
            EXPECT_EQ(late::call_area(c.call), c.area) << c.call;
        } else {
            EXPECT_EQ(failure_text<std::invalid_argument>([&] { late::call_area(c.call); }), c.failure) << c.call;
        }
    }
    const std::string age_message = "実交換の年齢・平均年齢を確認してください。代替番号は大会の規定に従います。";
    EXPECT_EQ(late::age_number("0", true), "0");
    EXPECT_EQ(late::age_number(" 45.5 "), "45.5");
    for (const std::string bad : {"0", "151", "1234", "4a", "", "3."})
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { late::age_number(bad); }), age_message) << bad;
    EXPECT_EQ(late::code(" jd1-ogasawara "), "JD1-OGASAWARA");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { late::code("JA--1"); }),
              "DXCC識別子を確認してください。本土JA/K/VE/VKと島嶼を区別します。");
}

TEST(InternationalValidators, FirstTwentyFourHoursCountShortBreaks) {
    const auto blocks = [](std::vector<std::pair<std::string, std::string>> list) {
        Document b = Document::array();
        for (const auto& [s, e] : list) b.push_back({{"start", s}, {"end", e}});
        return Document{{"operating_blocks", b}};
    };
    // 600 minutes, a 30-minute break that counts, then the rest of the budget: midnight next day.
    EXPECT_EQ(contest::stamp_text(*late::first24(
                  blocks({{"2026-10-24 00:00", "2026-10-24 10:00"}, {"2026-10-24 10:30", "2026-10-25 02:00"}}))),
              "2026-10-25 00:00");
    // A break of an hour costs nothing.
    EXPECT_EQ(contest::stamp_text(*late::first24(
                  blocks({{"2026-10-24 00:00", "2026-10-24 10:00"}, {"2026-10-24 11:00", "2026-10-25 12:00"}}))),
              "2026-10-25 01:00");
    EXPECT_FALSE(late::first24(blocks({{"2026-10-24 00:00", "2026-10-24 23:59"}})));
    EXPECT_FALSE(late::first24(Document::object()));
}

TEST(InternationalValidators, SoapboxWrapIsGreedyAtSpacesOnly) {
    const std::string words = "CLASSIC Operating periods UTC: 2026-10-24 00:00 / 2026-10-24 10:00; 2026-10-24 "
                              "10:30 / 2026-10-25 02:00 with a long-hyphenated-antenna-description";
    const std::vector<std::string> lines = cq::wrap(words);
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (const std::string& l : lines) {
        EXPECT_LE(l.size(), 75u);
        EXPECT_FALSE(l.starts_with(" ") || l.ends_with(" "));
        joined += (joined.empty() ? "" : " ") + l;
    }
    EXPECT_EQ(joined, words);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "CLASSIC Operating periods UTC: 2026-10-24 00:00 / 2026-10-24 10:00;",
                         "2026-10-24 10:30 / 2026-10-25 02:00 with a",
                         "long-hyphenated-antenna-description",
                     }));
    const std::vector<std::string> cut = cq::wrap("A " + std::string(80, 'x'));
    EXPECT_EQ(cut, (std::vector<std::string>{"A", std::string(75, 'x'), std::string(5, 'x')}));
}


// ---- CQ 160 and CQ VHF ---------------------------------------------------------------------------

Document cq160_rule() {
    return profile_rule("cq160-cw", "cq160", {category("SO_HIGH", {"1.9"})}, {multiplier("mult", "area")},
                        {"own_cq_entity", "own_continent"});
}

TEST(Cq160, PointsMultipliersAndRowFailures) {
    const Document ctx = context("SO_HIGH", {{"own_cq_entity", "JA"}, {"own_continent", "as"}});
    const auto worked = [](const std::string& time, const std::string& call, const std::string& entity,
                           const std::string& continent, const std::string& received, Fields more = {}) {
        Fields f = {{"cq_entity", entity}, {"continent", continent}, {"exchange", received}, {"sent", std::string("25")}};
        for (auto& [k, v] : more) f[k] = v;
        return contact(time, call, "1.9", f);
    };
    const Score s = scored(cq160_rule(),
                           {
                               worked("09:00", "JA2AAA", "JA", "AS", "25"),
                               worked("09:01", "BY1AA", "BY", "AS", "24"),
                               worked("09:02", "DL1AA", "DL", "EU", "14"),
                               worked("09:03", "VE3AA", "VE", "NA", "VE3"),
                               worked("09:04", "XX1/MM", "", "", " "),
                               worked("09:05", "YY2/MM", "", "", "9"),
                               worked("09:06", "DL2AA", "DL", "EU", "14", {{"rst_sent", std::string("59")}}),
                               worked("09:07", "KL7AA", "K", "NA", "AK"),
                               worked("09:08", "DL3AA", "DL", "EU", "41"),
                               worked("09:09", "DL4AA", "DL", "EU", "0"),
                               worked("09:10", "DL5AA", "DL", "EU", "40"),
                               worked("09:11", "DL6AA", "DL", "EU", "14", {{"mode", std::string("SSB")}}),
                           },
                           ctx);
    EXPECT_EQ(points_of(s, 0), "2");
    EXPECT_EQ(points_of(s, 1), "5");
    EXPECT_EQ(points_of(s, 2), "10");
    EXPECT_EQ(s.rows[2].multi.value_or(""), "mult:DL");
    EXPECT_EQ(s.rows[3].multi.value_or(""), "mult:VE_ON");
    EXPECT_EQ(points_of(s, 5), "5");
    EXPECT_FALSE(s.rows[5].multi);
    EXPECT_EQ(points_of(s, 10), "10");
    EXPECT_EQ(s.rows[10].multi.value_or(""), "mult:DL");
    EXPECT_EQ(s.problems, (std::vector<std::string>{
                              "5行目: 海上移動局の実受信番号を保持してください。",
                              "7行目: 実際に交換したRS(T)を入力してください。",
                              "8行目: 米国本土は48州又はDCの実交換番号が必要です。AK/HIは別カントリーです。",
                              "9行目: 米加本土以外は実交換CQゾーン1～40です。ゾーンはマルチにはしません。",
                              "10行目: 米加本土以外は実交換CQゾーン1～40です。ゾーンはマルチにはしません。",
                              "12行目: 実際に交換したRS(T)を入力してください。",
                          }));
    EXPECT_FALSE(s.total);
}

Document vhf_rule() {
    return profile_rule("cq-vhf", "cq_vhf",
                        {category("SO_LOW_6M", {"50", "144"}), category("ROVER", {"50", "144"}),
                         category("HILLTOPPER", {"50", "144"}), category("MO", {"50", "144"}, "MO")},
                        {multiplier("grid", "area")}, {"operator_count"});
}

Fields grid_contact(const std::string& time, const std::string& call, const std::string& band,
                    const std::string& mine, const std::string& his, Fields more = {}) {
    Fields f = {{"my_grid", mine}, {"his_grid", his}};
    for (auto& [k, v] : more) f[k] = v;
    return contact(time, call, band, f, "FM");
}

TEST(CqVhf, GridsPointsAndGridChanges) {
    const Document ctx = context("SO_LOW_6M", Document::object());
    const Score s = scored(vhf_rule(),
                           {
                               grid_contact("09:00", "JA2AAA", "50", "pm95ab", "PM96"),
                               grid_contact("09:01", "JA2AAA", "144", "PM95", "pm85xx", {{"sent", std::string("PM95")}}),
                               grid_contact("09:02", "JA3AAA", "50", "PM95", "PM84", {{"sent", std::string("PM96")}}),
                               grid_contact("09:03", "JA4AAA/R", "50", "PM95", "PM74"),
                               grid_contact("09:04", "JA4AAA/R", "144", "PM95", "PM75"),
                           },
                           ctx);
    EXPECT_EQ(points_of(s, 0), "1");
    EXPECT_EQ(s.rows[0].multi.value_or(""), "grid:PM96");
    EXPECT_EQ(points_of(s, 1), "2");
    EXPECT_EQ(s.problems, (std::vector<std::string>{
                              "3行目: 交換番号と提出用GLが一致しません。実記録を確認してください。",
                              "相手のGL変更があります。Roverの運用コール/Rと実記録を確認してください。",
                          }));
}

TEST(CqVhf, RoverAndHilltopperLimits) {
    const Document rule = vhf_rule();
    {
        Document ctx = context("ROVER", {{"operator_count", "3"}});
        const Score s = scored(rule,
                               {grid_contact("09:00", "JA2AAA", "50", "PM95", "PM96"),
                                grid_contact("09:01", "JA3AAA", "50", "PM95", "PM96")},
                               ctx);
        const std::string slash_r = "Roverの提出コールには/Rを付け、実際の運用コールと一致させてください。";
        EXPECT_TRUE(has(s.problems, "1行目: " + slash_r));
        EXPECT_TRUE(has(s.problems, "2行目: " + slash_r));
        EXPECT_TRUE(has(s.problems, "Roverの実運用者数は1又は2を申告してください。"));
    }
    {
        const Document ctx = context("ROVER", {{"operator_count", "2"}});
        std::vector<Fields> rows = {grid_contact("09:00", "JA2AAA", "50", "PM95", "PM96", {{"own", std::string("JA1ZZZ/R")}})};
        EXPECT_EQ(scored(rule, rows, ctx).problems, (std::vector<std::string>{"Roverは2つ以上のGLでの運用が必要です。"}));
        rows.push_back(grid_contact("09:30", "JA3AAA", "50", "PM85", "PM96", {{"own", std::string("JA1ZZZ/R")}}));
        const Score two = scored(rule, rows, ctx);
        EXPECT_TRUE(two.problems.empty()) << two.problems.front();
        EXPECT_EQ(two.rows[1].multi.value_or(""), "grid:PM85_PM96");
    }
    // Contact times and declared blocks in UTC: 19:00 JST is 10:00 UTC.
    struct Case {
        std::string last_contact, block_end;
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases = {
        {"00:59", "2026-10-24 16:00", {}},
        {"01:00", "2026-10-24 16:00", {"Hilltopperは連続6時間以内です。"}},
        {"00:59", "2026-10-24 16:01", {"Hilltopperの申告運用区間全体は連続6時間以内です。"}},
    };
    for (const Case& c : cases) {
        Document ctx = context("HILLTOPPER", Document::object());
        ctx["operating_blocks"] = {{{"start", "2026-10-24 10:00"}, {"end", c.block_end}}};
        const Score s = scored(rule,
                               {grid_contact("19:00", "JA2AAA", "50", "PM95", "PM96"),
                                grid_contact(c.last_contact, "JA3AAA", "50", "PM95", "PM96",
                                             {{"date", std::string("2026-10-25")}})},
                               ctx);
        EXPECT_EQ(s.problems, c.problems) << c.last_contact << " " << c.block_end;
    }
}

}  // namespace

}  // namespace international_profiles_test
