// The international profiles: the shared validators (CQ entity, 160 m exchange, zones, RTTY numbers,
// call areas, first 24 operating hours, the soapbox wrap), the CQ 160, CQ VHF, CQ WW/WPX and late
// international rows and finishers through the scoring pipeline, the overlay's re-scoring, the
// implied Cabrillo headers and the export adjustments, with exact messages on small rules.

#include "contest/profiles/international_profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "contest/profiles/international/cq_ww_wpx.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/cabrillo_template.h"
#include "contest/rules/event_section.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/submission/contest_export.h"
#include "store/logfile/model.h"
#include "store/search/search.h"
#include "tests/contest/support/entry_rows.h"
#include "tests/contest/support/rule_fixtures.h"
#include "tests/store/support/store_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace international_profiles_test {

namespace {

namespace contest = kavlo::contest;
namespace intl = kavlo::contest::international_profiles;
namespace cq = kavlo::contest::cq_ww_wpx;
// The entity, continent, age and call-area reads, and the info hook of the league's RTTY contest.
namespace late {
using kavlo::contest::international_profiles::age_number;
using kavlo::contest::international_profiles::call_area;
using kavlo::contest::international_profiles::code;
using kavlo::contest::international_profiles::first24;
kavlo::contest::Document submission_info(const kavlo::contest::Document& rule,
                                         const kavlo::contest::Document& context,
                                         const kavlo::contest::Document& info,
                                         const kavlo::contest::Entries& entries) {
    // The call goes through the hook table entry of the profile, so the test also covers that the
    // hook is wired there. The wrapper gives it the same call form as the plain functions pulled
    // in above.
    return kavlo::contest::profiles::hooks::jarl_rtty.submission_info(rule, context, info, entries);
}
}  // namespace late
using contest::Document;
using contest::Score;
using kavlo::test::failure_text;

using kavlo::test::contest_rows::Fields;
namespace rules = kavlo::test::contest_rules;

// The fixture's category has no parameter for the operator class, so it is set afterwards. The
// default SO matters: the overlay, YOUTH and several header cases below depend on whether the
// category is SO or MO, not only on its id.
Document category(const std::string& id, Document bands, const std::string& op = "SO") {
    Document c = rules::category(id, std::move(bands), {"CW", "SSB", "RTTY", "FT8", "FM"});
    c["operator"] = op;
    return c;
}

Document multiplier(const std::string& id, const std::string& source, bool per_band = false) {
    return rules::multiplier_set(id, source, per_band);
}

// A schema-2 rule of the profile: the given multiplier sets, one UTC window over the bands, the
// categories, and the declarations the profile reads.
Document profile_rule(const std::string& id, const std::string& profile, std::vector<Document> categories,
                      std::vector<Document> sets, std::vector<std::string> declarations,
                      const std::string& start = "2026-10-24 00:00",
                      const std::string& end = "2026-10-26 00:00") {
    // The default window is 48 hours in UTC. Contacts are written in JST, nine hours ahead, so it
    // accepts contacts from 09:00 on 2026-10-24 up to 09:00 on 2026-10-26 by the log's clock.
    Document r = rules::base_rule(sets);
    r["id"] = id;
    Document e = rules::base_event(Document::array({rules::window(start, end)}), categories, "UTC");
    Document labels = Document::object();
    // Each declaration name serves as its own label. The object is attached only when there is at
    // least one name, so a profile that declares nothing has no declarations key at all.
    for (const std::string& d : declarations) labels[d] = d;
    e["regional"] = {{"profile", profile}};
    if (!declarations.empty()) e["regional"]["declarations"] = labels;
    r["event"] = std::move(e);
    return r;
}

Document context(const std::string& category_id, Document declarations) {
    // Only the category and the declarations vary between tests. Other inputs, such as
    // operating_blocks, age or submission_mode, are added to the returned object by the tests that
    // need them.
    return {{"category", category_id},
            {"power", 100},
            {"flags", Document::object()},
            {"declarations", std::move(declarations)}};
}

using kavlo::test::contest_rows::make;

// One contact of 2026-10-24 (JST date and time as the log holds them: 09:00 JST is 00:00 UTC).
Fields contact(const std::string& time, const std::string& call, const std::string& band, Fields more,
               const std::string& mode = "CW") {
    // These are defaults that the caller's fields may replace. The reports are derived from the
    // mode argument, not from a mode given in the extra fields: passing mode SSB there leaves the
    // reports at 599, which some tests use on purpose to get a report of the wrong length.
    Fields f = {{"date", std::string("2026-10-24")},
                {"time", time},
                {"call", call},
                {"band", band},
                {"mode", mode},
                {"own", std::string("JA1ZZZ")},
                {"rst_sent", std::string(mode == "SSB" || mode == "FM" ? "59" : "599")},
                {"rst_received", std::string(mode == "SSB" || mode == "FM" ? "59" : "599")}};
    // Applied last, so an extra field wins over a default of the same name, the date and the own
    // call included.
    for (auto& [k, v] : more) f[k] = v;
    return f;
}

Score scored(const Document& rule, const std::vector<Fields>& rows, const Document& ctx) {
    // The entries are held in a local because score receives them together with a pointer to the
    // context; both stay alive for the whole call.
    const contest::Entries entries = make(rows);
    return contest::score(rule, entries, &ctx);
}

// A dash stands for a row without points, which is different from a row worth 0: a contact inside
// the own country in CQ WW gives 0, while a contact with an unknown grid gives a dash. An index
// past the last row throws through at().
std::string points_of(const Score& s, std::size_t i) {
    return s.rows.at(i).points ? s.rows.at(i).points->to_string() : std::string("-");
}

// Looks for one exact message in the list. It is used where other messages may stand beside the
// wanted one; the tests that pin the whole list compare the vectors instead and so also check the
// order.
bool has(const std::vector<std::string>& problems, const std::string& text) {
    return std::find(problems.begin(), problems.end(), text) != problems.end();
}

// ---- validators ---------------------------------------------------------------------------------

TEST(InternationalValidators, ExchangeOf160MetresCountsStatesProvincesAndEntities) {
    // A case expects either a token or a failure: an empty failure text means that the call must
    // return the token, otherwise it must throw exactly that message.
    struct Case {
        std::string exchange, entity, token, failure;
    };
    // The entity decides how the exchange is read. For VE and K it is a province or state,
    // trimmed, put in upper case and with aliases resolved, so " pe " gives VE_PEI and NWT gives
    // VE_NT. For other entities it is a zone from 1 to 40 that is only checked, and the token is
    // the entity itself: 05 from JA gives JA.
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
    // The entity is trimmed and put in upper case, and a slash is allowed between two non-empty
    // parts.
    EXPECT_EQ(intl::entity(" ja "), "JA");
    EXPECT_EQ(intl::entity("KH6/K"), "KH6/K");
    // One input for each rule of the form: empty, a blank inside, a slash at the end, at the start
    // or doubled, and a hyphen. The hyphen is refused here although the late profiles' code reader
    // accepts one.
    for (const std::string bad : {"", "J A", "JA/", "/JA", "JA//X", "JA-1"})
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { intl::entity(bad); }),
                  "CQ用カントリー識別子を別欄で確認してください（JA、DL、本土米K、カナダVEなど）。")
            << bad;
}

TEST(InternationalValidators, ZonesAndRttyNumbers) {
    // A leading zero is dropped, so 05 and 5 become the same multiplier key. The refused 005 below
    // shows that this does not stretch to three digits.
    EXPECT_EQ(cq::zone("05"), "5");
    EXPECT_EQ(cq::zone("40"), "40");
    for (const std::string bad : {"0", "41", "5A", "", "005"})
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { cq::zone(bad); }),
                  "実交換CQゾーン1～40を確認してください。")
            << bad;
    // The result pairs the zone with an optional region. DX is a valid second word outside K and
    // VE but names no region, so the second half stays empty; for K the state carries the entity
    // as its prefix. Case and repeated blanks do not matter.
    EXPECT_EQ(cq::rtty_number("5 dx", "DL"),
              (std::pair<std::string, std::optional<std::string>>{"5", std::nullopt}));
    EXPECT_EQ(cq::rtty_number(" 04  CO ", "K"),
              (std::pair<std::string, std::optional<std::string>>{"4", std::string("K_CO")}));
    struct Case {
        std::string text, entity, failure;
    };
    // The cases also pin the order of the checks. The lone word AK from K is judged as a zone
    // first and fails there, while the lone word 5 passes as a zone and fails on the missing
    // state. DX is refused for K and VE, and anything but DX for the others.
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
    // The part that decides the area is chosen by its form. In JF9XQA/1 the single digit replaces
    // the 9, but the P of JF9XQA/P changes nothing. In KH6/W1AW the shorter part wins and gives 6,
    // also when a P follows as in VE3/DL1ABC/P. AB1CD and EF2GH are both five characters long, so
    // neither is preferred and the call is refused.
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
    // As in the exchange table, an empty failure text selects the branch that expects a result.
    for (const Case& c : cases) {
        if (c.failure.empty()) {
            EXPECT_EQ(late::call_area(c.call), c.area) << c.call;
        } else {
            EXPECT_EQ(failure_text<std::invalid_argument>([&] { late::call_area(c.call); }), c.failure)
                << c.call;
        }
    }
    const std::string age_message =
        "実交換の年齢・平均年齢を確認してください。代替番号は大会の規定に従います。";
    // The second argument lets 0 through as an age. Without it 0 is refused, as the first of the
    // bad values below shows.
    EXPECT_EQ(late::age_number("0", true), "0");
    EXPECT_EQ(late::age_number(" 45.5 "), "45.5");
    // The bad values cover zero, a number above the range, four digits, a letter, an empty text
    // and a decimal point with nothing behind it; 45.5 above shows that a decimal average is
    // accepted.
    for (const std::string bad : {"0", "151", "1234", "4a", "", "3."})
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { late::age_number(bad); }), age_message) << bad;
    // Hyphens are allowed between parts, so an island can be told apart from the mainland, but a
    // doubled hyphen leaves an empty part and is refused.
    EXPECT_EQ(late::code(" jd1-ogasawara "), "JD1-OGASAWARA");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { late::code("JA--1"); }),
              "DXCC識別子を確認してください。本土JA/K/VE/VKと島嶼を区別します。");
}

TEST(InternationalValidators, FirstTwentyFourHoursCountShortBreaks) {
    // Builds the smallest context that first24 reads: a list of blocks under operating_blocks,
    // with start and end as UTC texts.
    const auto blocks = [](std::vector<std::pair<std::string, std::string>> list) {
        Document b = Document::array();
        for (const auto& [s, e] : list) b.push_back({{"start", s}, {"end", e}});
        return Document{{"operating_blocks", b}};
    };
    // 600 minutes, a 30-minute break that counts, then the rest of the budget: midnight next day.
    EXPECT_EQ(contest::stamp_text(*late::first24(blocks(
                  {{"2026-10-24 00:00", "2026-10-24 10:00"}, {"2026-10-24 10:30", "2026-10-25 02:00"}}))),
              "2026-10-25 00:00");
    // A break of an hour costs nothing.
    EXPECT_EQ(contest::stamp_text(*late::first24(blocks(
                  {{"2026-10-24 00:00", "2026-10-24 10:00"}, {"2026-10-24 11:00", "2026-10-25 12:00"}}))),
              "2026-10-25 01:00");
    // One block of 1439 minutes stays a minute below the 1440 of a full day, so there is no cutoff
    // and the optional is empty. A context without blocks gives the same empty result, so a caller
    // who needs the blocks has to check for them separately.
    EXPECT_FALSE(late::first24(blocks({{"2026-10-24 00:00", "2026-10-24 23:59"}})));
    EXPECT_FALSE(late::first24(Document::object()));
}

TEST(InternationalValidators, SoapboxWrapIsGreedyAtSpacesOnly) {
    // The text is chosen so that both line breaks are forced. The first line holds 67 characters
    // and the next date would bring it to 78, above the limit of 75. The second holds 42, and the
    // hyphenated word would again make 78, so the word moves down whole instead of being split at
    // a hyphen.
    const std::string words =
        "CLASSIC Operating periods UTC: 2026-10-24 00:00 / 2026-10-24 10:00; 2026-10-24 "
        "10:30 / 2026-10-25 02:00 with a long-hyphenated-antenna-description";
    const std::vector<std::string> lines = cq::wrap(words);
    // An ASSERT because the checks below say nothing about wrapping if the text comes back as one
    // line.
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (const std::string& l : lines) {
        EXPECT_LE(l.size(), 75u);
        EXPECT_FALSE(l.starts_with(" ") || l.ends_with(" "));
        joined += (joined.empty() ? "" : " ") + l;
    }
    // Joining the lines with single blanks must give the input back, which shows that a break
    // replaces exactly one blank and loses no text.
    EXPECT_EQ(joined, words);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "CLASSIC Operating periods UTC: 2026-10-24 00:00 / 2026-10-24 10:00;",
                         "2026-10-24 10:30 / 2026-10-25 02:00 with a",
                         "long-hyphenated-antenna-description",
                     }));
    // A word longer than a line is the only thing cut inside: 80 characters become 75 and 5. The
    // cut starts on a fresh line, so the A before it stays alone although there was room behind
    // it.
    const std::vector<std::string> cut = cq::wrap("A " + std::string(80, 'x'));
    EXPECT_EQ(cut, (std::vector<std::string>{"A", std::string(75, 'x'), std::string(5, 'x')}));
}

// ---- CQ 160 and CQ VHF ---------------------------------------------------------------------------

Document cq160_rule() {
    // The set is called mult, and a row shows its multiplier as the set id, a colon and the token,
    // so the expected texts below read mult:DL and the like.
    return profile_rule("cq160-cw", "cq160", {category("SO_HIGH", {"1.9"})}, {multiplier("mult", "area")},
                        {"own_cq_entity", "own_continent"});
}

TEST(Cq160, PointsMultipliersAndRowFailures) {
    // The continent is given in lower case on purpose: the declaration is normalised before it is
    // compared with the contacts' AS.
    const Document ctx = context("SO_HIGH", {{"own_cq_entity", "JA"}, {"own_continent", "as"}});
    // A contact on 1.9 with the entity, continent and received exchange of the worked station. The
    // sent zone is fixed at 25, and the extra fields are applied twice over, here and in contact,
    // so they can replace the report or the mode.
    const auto worked = [](const std::string& time, const std::string& call, const std::string& entity,
                           const std::string& continent, const std::string& received, Fields more = {}) {
        Fields f = {{"cq_entity", entity},
                    {"continent", continent},
                    {"exchange", received},
                    {"sent", std::string("25")}};
        for (auto& [k, v] : more) f[k] = v;
        return contact(time, call, "1.9", f);
    };
    // The own station is JA in AS. The first three rows give the distance steps: same entity 2,
    // same continent 5, other continent 10. The /MM rows leave entity and continent empty: they
    // need a received number but no country. The last row sets SSB through the extra fields and
    // keeps the report 599, which is one character too long for SSB.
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
    // A maritime mobile contact is worth 5 points and has no multiplier, although its exchange 9
    // looks like a zone.
    EXPECT_EQ(points_of(s, 5), "5");
    EXPECT_FALSE(s.rows[5].multi);
    EXPECT_EQ(points_of(s, 10), "10");
    // Row 2 already carries mult:DL, so this field tells which multiplier a row belongs to, not
    // that the row was the first to bring it.
    EXPECT_EQ(s.rows[10].multi.value_or(""), "mult:DL");
    // Messages count rows from 1, so index 4 appears as row 5. They follow the order of the rows,
    // and the valid rows between them leave no entry.
    EXPECT_EQ(s.problems, (std::vector<std::string>{
                              "5行目: 海上移動局の実受信番号を保持してください。",
                              "7行目: 実際に交換したRS(T)を入力してください。",
                              "8行目: 米国本土は48州又はDCの実交換番号が必要です。AK/HIは別カントリーです。",
                              "9行目: 米加本土以外は実交換CQゾーン1～40です。ゾーンはマルチにはしません。",
                              "10行目: 米加本土以外は実交換CQゾーン1～40です。ゾーンはマルチにはしません。",
                              "12行目: 実際に交換したRS(T)を入力してください。",
                          }));
    // A single failing row is enough to withhold the total, even though the valid rows still carry
    // their points.
    EXPECT_FALSE(s.total);

    // The entrant's own country and continent are read once per run; a wrong one fails every row.
    const auto own_failures = [&](const std::string& entity, const std::string& continent) {
        return scored(
                   cq160_rule(),
                   {worked("09:00", "DL1AA", "DL", "EU", "14"), worked("09:01", "DL2AA", "DL", "EU", "14")},
                   context("SO_HIGH", {{"own_cq_entity", entity}, {"own_continent", continent}}))
            .problems;
    };
    // The own country is refused as the declaration it is, not as the contacts' column.
    const std::string no_country =
        "参加部門・運用条件の「自局のCQカントリー」を確認してください（JA、DL、本土米K、カナダVEなど）。";
    EXPECT_EQ(own_failures("J A", "AS"),
              (std::vector<std::string>{"1行目: " + no_country, "2行目: " + no_country}));
    EXPECT_EQ(own_failures("JA", "ASIA"),
              (std::vector<std::string>{"1行目: 自局の運用大陸を確認してください。",
                                        "2行目: 自局の運用大陸を確認してください。"}));
}

Document vhf_rule() {
    // The category ids are read by the code under test: ROVER and HILLTOPPER bring their own
    // limits, and the id parts also decide the Cabrillo headers. The grid set counts once over
    // both bands because per_band keeps its default.
    return profile_rule("cq-vhf", "cq_vhf",
                        {category("SO_LOW_6M", {"50", "144"}), category("ROVER", {"50", "144"}),
                         category("HILLTOPPER", {"50", "144"}), category("MO", {"50", "144"}, "MO")},
                        {multiplier("grid", "area")}, {"operator_count"});
}

Fields grid_contact(const std::string& time, const std::string& call, const std::string& band,
                    const std::string& mine, const std::string& his, Fields more = {}) {
    // Puts both grids in the draft fields and uses FM, so the default reports are 59. The tests
    // about CQ VHF differ mainly in the own grid, which the ROVER cases change between contacts.
    Fields f = {{"my_grid", mine}, {"his_grid", his}};
    for (auto& [k, v] : more) f[k] = v;
    return contact(time, call, band, f, "FM");
}

TEST(CqVhf, GridsPointsAndGridChanges) {
    const Document ctx = context("SO_LOW_6M", Document::object());
    // Grids are cut to four characters in upper case, so pm95ab counts as PM95. A sent exchange is
    // optional, but when it is there it must equal the own grid: the second row agrees, the third
    // sends PM96 from PM95. Two stations change their grid, JA2AAA from PM96 to PM85 and JA4AAA/R
    // from PM74 to PM75.
    const Score s =
        scored(vhf_rule(),
               {
                   grid_contact("09:00", "JA2AAA", "50", "pm95ab", "PM96"),
                   grid_contact("09:01", "JA2AAA", "144", "PM95", "pm85xx", {{"sent", std::string("PM95")}}),
                   grid_contact("09:02", "JA3AAA", "50", "PM95", "PM84", {{"sent", std::string("PM96")}}),
                   grid_contact("09:03", "JA4AAA/R", "50", "PM95", "PM74"),
                   grid_contact("09:04", "JA4AAA/R", "144", "PM95", "PM75"),
               },
               ctx);
    // The band sets the points, 1 on 50 and 2 on 144, and the multiplier is the grid of the worked
    // station.
    EXPECT_EQ(points_of(s, 0), "1");
    EXPECT_EQ(s.rows[0].multi.value_or(""), "grid:PM96");
    EXPECT_EQ(points_of(s, 1), "2");
    // The mismatch belongs to a row and carries its number. The change of a worked station's grid
    // is found over the whole log, so it is reported once, without a number, after the row
    // messages.
    EXPECT_EQ(s.problems, (std::vector<std::string>{
                              "3行目: 交換番号と提出用GLが一致しません。実記録を確認してください。",
                              "相手のGL変更があります。Roverの運用コール/Rと実記録を確認してください。",
                          }));
}

TEST(CqVhf, RoverAndHilltopperLimits) {
    const Document rule = vhf_rule();
    {
        // The count is declared as text, like the other declarations. Three operators are one too
        // many for a Rover, and the own call JA1ZZZ lacks the /R, which fails on each of the two
        // rows.
        Document ctx = context("ROVER", {{"operator_count", "3"}});
        const Score s = scored(rule,
                               {grid_contact("09:00", "JA2AAA", "50", "PM95", "PM96"),
                                grid_contact("09:01", "JA3AAA", "50", "PM95", "PM96")},
                               ctx);
        const std::string slash_r = "Roverの提出コールには/Rを付け、実際の運用コールと一致させてください。";
        // Single messages are looked up here because this entry also stays in one grid, so the
        // list may hold more than the three that the test is about.
        EXPECT_TRUE(has(s.problems, "1行目: " + slash_r));
        EXPECT_TRUE(has(s.problems, "2行目: " + slash_r));
        EXPECT_TRUE(has(s.problems, "Roverの実運用者数は1又は2を申告してください。"));
    }
    {
        const Document ctx = context("ROVER", {{"operator_count", "2"}});
        // The own call with /R removes the row failures, which leaves the limit on grids alone:
        // with a single contact the Rover has worked from PM95 only.
        std::vector<Fields> rows = {
            grid_contact("09:00", "JA2AAA", "50", "PM95", "PM96", {{"own", std::string("JA1ZZZ/R")}})};
        EXPECT_EQ(scored(rule, rows, ctx).problems,
                  (std::vector<std::string>{"Roverは2つ以上のGLでの運用が必要です。"}));
        // The second contact is made from PM85, which brings the entry to two grids and makes it
        // valid.
        rows.push_back(
            grid_contact("09:30", "JA3AAA", "50", "PM85", "PM96", {{"own", std::string("JA1ZZZ/R")}}));
        const Score two = scored(rule, rows, ctx);
        // Reading front() is fine although the list is expected to be empty: GoogleTest evaluates
        // the streamed message only when the expectation fails, and then there is an element.
        EXPECT_TRUE(two.problems.empty()) << two.problems.front();
        // For a Rover the key joins the own grid and the worked grid. PM96 was already worked from
        // PM95, and the pair keeps the contact from PM85 apart from it.
        EXPECT_EQ(two.rows[1].multi.value_or(""), "grid:PM85_PM96");
    }
    // Contact times and declared blocks in UTC: 19:00 JST is 10:00 UTC.
    struct Case {
        std::string last_contact, block_end;
        std::vector<std::string> problems;
    };
    // The two limits treat the sixth hour differently. The first contact is at 10:00 UTC. A last
    // contact at 00:59 JST is 15:59 UTC and passes, while 01:00 JST is 16:00 UTC and fails. A
    // declared block may end at exactly 16:00, but not at 16:01.
    const std::vector<Case> cases = {
        {"00:59", "2026-10-24 16:00", {}},
        {"01:00", "2026-10-24 16:00", {"Hilltopperは連続6時間以内です。"}},
        {"00:59", "2026-10-24 16:01", {"Hilltopperの申告運用区間全体は連続6時間以内です。"}},
    };
    for (const Case& c : cases) {
        Document ctx = context("HILLTOPPER", Document::object());
        // The nested braces make a list with one block object in it. The start stays equal to the
        // first contact, so only the end of the block and the last contact vary.
        ctx["operating_blocks"] = {{{"start", "2026-10-24 10:00"}, {"end", c.block_end}}};
        const Score s = scored(rule,
                               {grid_contact("19:00", "JA2AAA", "50", "PM95", "PM96"),
                                grid_contact(c.last_contact, "JA3AAA", "50", "PM95", "PM96",
                                             {{"date", std::string("2026-10-25")}})},
                               ctx);
        EXPECT_EQ(s.problems, c.problems) << c.last_contact << " " << c.block_end;
    }
}

// ---- CQ WW and WPX --------------------------------------------------------------------------------

Document cq_rule(const std::string& id, const std::string& profile, std::vector<Document> categories,
                 const std::string& start = "2026-10-24 00:00", const std::string& end = "2026-10-26 00:00") {
    // WPX has one prefix set counted over the whole contest. The other profiles count zones and
    // countries anew on each band, and the RTTY one adds the set wve for states and provinces. The
    // order of the sets is also the order in which a row lists its multipliers.
    const bool wpx = profile.starts_with("cq_wpx");
    std::vector<Document> sets =
        wpx ? std::vector<Document>{multiplier("wpx", "prefix")}
            : std::vector<Document>{multiplier("zone", "area", true), multiplier("country", "country", true)};
    if (profile == "cq_ww_rtty") sets.push_back(multiplier("wve", "prefix", true));
    return profile_rule(id, profile, std::move(categories), std::move(sets),
                        {"own_cq_entity", "own_continent", "own_cq_zone", "overlay", "overlay_evidence"},
                        start, end);
}

Document cq_context(const std::string& category_id, const std::string& entity, const std::string& continent,
                    const std::string& zone, const std::string& overlay = "NONE",
                    const std::string& evidence = "") {
    // The overlay defaults to NONE, which claims nothing; an empty text is not the same and is
    // refused as an unknown overlay. The meaning of the evidence follows the overlay: a date, an
    // antenna description or a list of periods.
    return context(category_id, {{"own_cq_entity", entity},
                                 {"own_continent", continent},
                                 {"own_cq_zone", zone},
                                 {"overlay", overlay},
                                 {"overlay_evidence", evidence}});
}

// The exchange a station of the entity sends in the profile.
Fields cq_contact(const std::string& profile, const std::string& time, const std::string& call,
                  const std::string& band, const std::string& entity, const std::string& continent,
                  const std::string& own_entity, Fields more = {}) {
    // The profile name alone selects the form of the exchange and the mode: the start cq_wpx means
    // serial numbers, the ending rtty means RTTY reports and a second word after the zone.
    const bool wpx = profile.starts_with("cq_wpx");
    const bool rtty = profile.ends_with("rtty");
    // Used for both directions, once with the worked entity and once with the own one. A K station
    // gives 5, or 5 CO in RTTY, a JA station 25 or 25 DX. An entity not listed falls back to 14,
    // and WPX always gives 1, so a test with several WPX contacts has to set its own serials.
    const auto number = [&](const std::string& e) {
        if (wpx) return std::string("1");
        const std::string zone = e == "K" ? "5" : e == "VE" ? "4" : e == "JA" ? "25" : "14";
        if (!rtty) return zone;
        return zone + (e == "K" ? " CO" : e == "VE" ? " ON" : " DX");
    };
    Fields f = {{"cq_entity", entity},
                {"continent", continent},
                {"exchange", number(entity)},
                {"sent", number(own_entity)},
                {"tx", std::string("0")}};
    for (auto& [k, v] : more) f[k] = v;
    return contact(time, call, band, f, rtty ? "RTTY" : "CW");
}

TEST(CqProfiles, PointsTable) {
    struct Case {
        std::string profile, own_entity, own_continent, entity, continent, band, points;
    };
    // The table moves one factor at a time. In CQ WW the own country gives 0, the own continent 1,
    // another continent 3, and two countries within NA give 2. RTTY raises the own country to 1
    // and the own continent to 2. WPX pays more on the low bands: DL gives 6 on 7 and on 3.5.
    const std::vector<Case> cases = {
        {"cq_ww", "JA", "AS", "JA", "AS", "14", "0"},
        {"cq_ww", "JA", "AS", "DL", "EU", "14", "3"},
        {"cq_ww", "JA", "AS", "BY", "AS", "14", "1"},
        {"cq_ww", "K", "NA", "VE", "NA", "14", "2"},
        {"cq_ww_rtty", "JA", "AS", "JA", "AS", "14", "1"},
        {"cq_ww_rtty", "JA", "AS", "BY", "AS", "14", "2"},
        {"cq_wpx", "JA", "AS", "DL", "EU", "7", "6"},
        {"cq_wpx", "JA", "AS", "JA", "AS", "7", "1"},
        {"cq_wpx_rtty", "JA", "AS", "JA", "AS", "7", "2"},
        {"cq_wpx", "JA", "AS", "BY", "AS", "14", "1"},
        {"cq_wpx", "K", "NA", "VE", "NA", "14", "2"},
        {"cq_wpx_rtty", "JA", "AS", "BY", "AS", "14", "2"},
        {"cq_wpx_rtty", "JA", "AS", "DL", "EU", "3.5", "6"},
    };
    for (const Case& c : cases) {
        const Document rule = cq_rule("cq-test-cw", c.profile, {category("SO_HIGH_ALL", {"3.5", "7", "14"})});
        // The declared zone has to match what cq_contact sends for the own entity, 5 for K and 25
        // for JA, or the row would fail on the zone check before its points could be compared.
        const std::string zone = c.own_entity == "K" ? "5" : "25";
        const Score s = scored(
            rule, {cq_contact(c.profile, "09:00", "XX1AA", c.band, c.entity, c.continent, c.own_entity)},
            cq_context("SO_HIGH_ALL", c.own_entity, c.own_continent, zone));
        EXPECT_TRUE(s.problems.empty())
            << c.profile << " " << c.entity << ": " << (s.problems.empty() ? "" : s.problems[0]);
        EXPECT_EQ(points_of(s, 0), c.points)
            << c.profile << " " << c.own_entity << "-" << c.entity << " " << c.band;
    }
    // Same entity scores nothing in CQ WW but still gives its zone and country.
    const Score same = scored(cq_rule("cq-ww-cw", "cq_ww", {category("SO_HIGH_ALL", {"14"})}),
                              {cq_contact("cq_ww", "09:00", "JA2AA", "14", "JA", "AS", "JA")},
                              cq_context("SO_HIGH_ALL", "JA", "AS", "25"));
    EXPECT_EQ(same.rows[0].multi.value_or(""), "zone:25 / country:JA");
}

// The worked country and zone as each row holds them: a country written in another case or with
// blanks is the same country, a value that is no country fails on every row that holds it (also after
// a valid one), a maritime mobile station's country field is never read.
TEST(CqProfiles, EveryRowReadsItsCountryAndZone) {
    const Document rule = cq_rule("cq-ww-cw", "cq_ww", {category("SO_HIGH_ALL", {"14"})});
    // The entity is taken as a Value and not as text, so that a row can hold a boolean there and
    // the type check can be reached.
    const auto row = [](const std::string& time, const std::string& call, contest::Value entity,
                        const std::string& continent, const std::string& zone) {
        return cq_contact("cq_ww", time, call, "14", "DL", continent, "JA",
                          {{"cq_entity", std::move(entity)}, {"exchange", zone}});
    };
    // The own declarations are written as ja and " as" to show that they are normalised like the
    // contacts' fields. The contact with /MM has blanks around its call and a broken country: the
    // suffix is still recognised, so the country is skipped and the row is valid.
    const Score s = scored(rule,
                           {
                               row("09:00", "DL1AA", std::string("DL"), "EU", "14"),
                               row("09:01", "DL2AA", std::string(" dl "), " eu ", "05"),
                               row("09:02", "DL3AA", std::string("D L"), "EU", "14"),
                               row("09:03", "DL4AA", std::string("DL"), "eu", "14"),
                               row("09:04", "DL5AA", std::string("D L"), "EU", "14"),
                               row("09:05", " dl6aa/mm ", std::string("D L"), "EU", "33"),
                               row("09:06", "DL7AA", true, "EU", "14"),
                               row("09:07", "DL8AA", std::string("DL"), "EU", "0"),
                               row("09:08", "DL9AA", std::string("DL"), "EUR", "14"),
                           },
                           cq_context("SO_HIGH_ALL", "ja", " as", "25"));
    // Rows 0, 1 and 3 spell DL and EU differently, and each must give the full 3 points for
    // another continent.
    for (const std::size_t i : {0u, 1u, 3u}) EXPECT_EQ(points_of(s, i), "3") << i;
    EXPECT_EQ(s.rows[0].multi.value_or(""), "zone:14 / country:DL");
    EXPECT_EQ(s.rows[1].multi.value_or(""), "zone:5 / country:DL");
    // Zone 33 counts for the maritime mobile station, but no country is added.
    EXPECT_EQ(s.rows[5].multi.value_or(""), "zone:33");
    EXPECT_EQ(points_of(s, 5), "3");
    const std::string no_country =
        "CQ用カントリー識別子を別欄で確認してください（JA、DL、本土米K、カナダVEなど）。";
    // The valid row 4 between the two broken ones must neither clear nor spread their failure. The
    // seventh message names the field whose value has the wrong type, instead of calling it a bad
    // country.
    EXPECT_EQ(s.problems, (std::vector<std::string>{
                              "3行目: " + no_country,
                              "5行目: " + no_country,
                              "7行目: 交信データのcq_entityが文字列ではありません。",
                              "8行目: 実交換CQゾーン1～40を確認してください。",
                              "9行目: 自他局の実運用地の大陸を確認してください。",
                          }));
}

TEST(CqProfiles, RttyExchangesMaritimeMobileAndZones) {
    const Document rule = cq_rule("cq-ww-rtty", "cq_ww_rtty", {category("SO_HIGH_ALL", {"14"})});
    const Document ctx = cq_context("SO_HIGH_ALL", "JA", "AS", "25");
    // The sender's state is required from K, so a bare 5 fails, while the maritime mobile row with
    // an empty entity is read with DX. The last row sends zone 24 although the entrant declared
    // 25, so the sent exchange is checked against the declaration and not only for its form.
    const Score s = scored(rule,
                           {
                               cq_contact("cq_ww_rtty", "09:00", "DL1AA", "14", "DL", "EU", "JA",
                                          {{"exchange", std::string("5 DX")}}),
                               cq_contact("cq_ww_rtty", "09:01", "W0AA", "14", "K", "NA", "JA",
                                          {{"exchange", std::string("5")}}),
                               cq_contact("cq_ww_rtty", "09:02", "DL2AA/MM", "14", "", "EU", "JA",
                                          {{"exchange", std::string("33 DX")}}),
                               cq_contact("cq_ww_rtty", "09:03", "W0BB", "14", "K", "NA", "JA"),
                               cq_contact("cq_ww_rtty", "09:04", "DL3AA", "14", "DL", "EU", "JA",
                                          {{"sent", std::string("24 DX")}}),
                           },
                           ctx);
    EXPECT_EQ(s.rows[0].multi.value_or(""), "zone:5 / country:DL");
    EXPECT_EQ(s.rows[2].multi.value_or(""), "zone:33");
    EXPECT_EQ(points_of(s, 2), "3");
    // A K contact in RTTY feeds three sets at once: its zone, its country and its state.
    EXPECT_EQ(s.rows[3].multi.value_or(""), "zone:5 / country:K / wve:K_CO");
    EXPECT_EQ(s.problems, (std::vector<std::string>{
                              "2行目: 米加本土の州・地域番号を確認してください。DXで埋めることはできません。",
                              "5行目: 実送信ゾーンと自局の運用ゾーンが一致しません。",
                          }));
    // Reports: two characters on SSB only, three on every other mode (FM too).
    const Score reports = scored(cq_rule("cq-ww-ssb", "cq_ww", {category("SO_HIGH_ALL", {"14"})}),
                                 {cq_contact("cq_ww", "09:00", "DL1AA", "14", "DL", "EU", "JA",
                                             {{"mode", std::string("FM")}, {"rst_sent", std::string("59")}})},
                                 ctx);
    EXPECT_EQ(reports.problems, (std::vector<std::string>{"1行目: 実際に交換したRS(T)を確認してください。"}));
}

TEST(CqProfiles, SerialSeriesAndMultiSingleTransmitters) {
    // The serial under test is the sent one; the received number stays at its default because only
    // the entrant's own series is checked.
    const auto serial = [](const std::string& time, const std::string& call, const std::string& band,
                           const std::string& sent) {
        return cq_contact("cq_wpx", time, call, band, "DL", "EU", "JA", {{"sent", sent}});
    };
    // Sent serials in time order: 10 on 14, 10 on 7, 12 and 11 on 14. For a single operator this
    // is one series over both bands, so the second row repeats a number and the fourth goes back
    // behind 12. The jump from 10 to 12 is accepted.
    const std::vector<Fields> repeated = {
        serial("09:00", "DL1AA", "14", "10"), serial("09:01", "DL2AA", "7", "10"),
        serial("09:02", "DL3AA", "14", "12"), serial("09:03", "DL4AA", "14", "11")};
    const Document rule =
        cq_rule("cq-wpx-cw", "cq_wpx",
                {category("SO_HIGH_ALL", {"7", "14"}), category("M2_HIGH", {"7", "14"}, "MO")});
    EXPECT_EQ(scored(rule, repeated, cq_context("SO_HIGH_ALL", "JA", "AS", "25")).problems,
              (std::vector<std::string>{
                  "2行目: 送信連番が同じ系列内で再使用されています。実交換記録を確認してください。",
                  "4行目: 時系列に対して送信連番が逆行しています。元番号を再採番せず確認してください。",
              }));
    // The same first two contacts are valid in the M2 category: their serials are both 10 but the
    // bands differ, and there each band runs its own series.
    EXPECT_EQ(scored(rule, {repeated[0], repeated[1]}, cq_context("M2_HIGH", "JA", "AS", "25")).problems,
              std::vector<std::string>{});
    // A serial must be positive, so 0 is refused, and a number of seven digits is refused with the
    // same message.
    const Score formats =
        scored(rule, {serial("09:00", "DL1AA", "14", "0"), serial("09:01", "DL2AA", "14", "1234567")},
               cq_context("SO_HIGH_ALL", "JA", "AS", "25"));
    EXPECT_EQ(formats.problems,
              (std::vector<std::string>{"1行目: WPXは実際の正の連番です。再採番はしません。",
                                        "2行目: WPXは実際の正の連番です。再採番はしません。"}));

    // The transmitter field separates the two stations of a multi-single entry: 0 is the run
    // station, 1 the multiplier station.
    const auto ms = [](const std::string& time, const std::string& call, const std::string& band,
                       const std::string& tx) {
        return cq_contact("cq_ww", time, call, band, "DL", "EU", "JA", {{"tx", tx}});
    };
    const Document ww = cq_rule("cq-ww-cw", "cq_ww", {category("MS_HIGH", {"14", "21"}, "MO")});
    // The run moves from 14 to 21. The third contact is on another band than the run, but DL and
    // its zone are already known on 14. The fourth shares band 21 with the run and brings nothing
    // new either, so it gets two messages. The last one is valid, because UA9 and zone 17 are new
    // on 14.
    const Score s = scored(ww,
                           {ms("09:00", "DL1AA", "14", "0"), ms("09:01", "DL2AA", "21", "0"),
                            ms("09:02", "DL3AA", "14", "1"), ms("09:03", "DL4AA", "21", "1"),
                            cq_contact("cq_ww", "09:04", "UA9AA", "14", "UA9", "AS", "JA",
                                       {{"tx", std::string("1")}, {"exchange", std::string("17")}})},
                           cq_context("MS_HIGH", "JA", "AS", "25"));
    EXPECT_EQ(s.problems, (std::vector<std::string>{
                              "3行目: MULT系列は新しいマルチの交信だけです。",
                              "4行目: MULT系列はRUNと異なるバンドが必要です。",
                              "4行目: MULT系列は新しいマルチの交信だけです。",
                          }));
}

// ---- the overlay ----------------------------------------------------------------------------------

Fields dated(Fields f, const std::string& date) {
    // Takes its own copy of the fields, so the fixture passed in is not changed. The date is the
    // JST one, like the time beside it.
    f["date"] = date;
    return f;
}

TEST(CqOverlay, ClassicTalliesAllBandsUntilTheFirstDayEnds) {
    Document rule = cq_rule("cq-ww-cw", "cq_ww", {category("SO_HIGH_14", {"14"})});
    // The category covers 14 only, but the contest itself must allow 7 as well. Otherwise the
    // contact on 7 would not be available to the overlay, which counts over the bands of the
    // event.
    rule["event"]["windows"][0]["bands"] = {"7", "14"};
    // In UTC the contacts are at 01:00 and 11:00 on the 24th and at 01:00 on the 25th. The last
    // one lies inside the declared periods below but after the cutoff at midnight, so the overlay
    // must drop it while the main score keeps it.
    const std::vector<Fields> rows = {
        cq_contact("cq_ww", "10:00", "DL1AA", "14", "DL", "EU", "JA"),
        cq_contact("cq_ww", "20:00", "DL2AA", "7", "DL", "EU", "JA"),
        dated(cq_contact("cq_ww", "10:00", "DL3AA", "14", "DL", "EU", "JA"), "2026-10-25"),
    };
    const std::string periods = "2026-10-24 00:00 / 2026-10-24 10:00; 2026-10-24 10:30 / 2026-10-25 02:00";
    const Score plain = scored(rule, rows, cq_context("SO_HIGH_14", "JA", "AS", "25"));
    const Score classic = scored(rule, rows, cq_context("SO_HIGH_14", "JA", "AS", "25", "classic", periods));
    ASSERT_TRUE(classic.problems.empty()) << classic.problems.front();
    // The main score is untouched; the overlay counts both bands up to midnight of the next day.
    EXPECT_EQ(classic.total->to_string(), plain.total->to_string());
    // The reference is an ordinary scoring of a widened category with just the two contacts that
    // the overlay should count, so the overlay is compared with the normal scoring path and not
    // only with a number.
    Document all_bands = rule;
    all_bands["event"]["categories"][0]["bands"] = {"7", "14"};
    const Score reference = scored(all_bands, {rows[0], rows[1]}, cq_context("SO_HIGH_14", "JA", "AS", "25"));
    ASSERT_TRUE(classic.overlay_score);
    EXPECT_EQ(classic.overlay_score->to_string(), reference.total->to_string());
    // Two contacts of 3 points make 6. Zone 14 and country DL count on each of the two bands,
    // which makes 4 multipliers, and 6 times 4 is 24.
    EXPECT_EQ(classic.overlay_score->to_string(), "24");
    // The claim was written in lower case, and the result names the overlay in upper case.
    EXPECT_EQ(classic.overlay_category.value_or(""), "CLASSIC");
    EXPECT_NE(std::find(classic.timing_summary->begin(), classic.timing_summary->end(),
                        "CLASSIC 全帯域別集計（本体得点と別）: 24"),
              classic.timing_summary->end());
    // A contact outside the declared periods refuses the claim.
    const Score outside =
        scored(rule, rows,
               cq_context("SO_HIGH_14", "JA", "AS", "25", "CLASSIC", "2026-10-24 00:00 / 2026-10-24 10:00"));
    const std::string not_inside = "申告した運用区間に交信が含まれていません。";
    // The failures of the overlay's rows are folded into one message, joined by semicolons, so the
    // list has a single entry. A refused claim withholds the main total too, as the check below
    // shows.
    EXPECT_EQ(outside.problems,
              std::vector<std::string>{"Overlay: 2行目: " + not_inside + "; 3行目: " + not_inside});
    EXPECT_FALSE(outside.total);
    // Over a long log the refusal quotes three rows and counts the others.
    std::vector<Fields> many = rows;
    // Three more contacts at 12:00, 12:10 and 12:20 UTC, still outside the claim. The digits of
    // the time go into the call, for example DL2100A, so none of them is a duplicate of another.
    for (const std::string time : {"21:00", "21:10", "21:20"})
        many.push_back(cq_contact("cq_ww", time, "DL" + time.substr(0, 2) + time.substr(3) + "A", "14", "DL",
                                  "EU", "JA"));
    const Score long_log =
        scored(rule, many,
               cq_context("SO_HIGH_14", "JA", "AS", "25", "CLASSIC", "2026-10-24 00:00 / 2026-10-24 10:00"));
    // Rows 2 to 6 fail, five in number. The first three are quoted in row order and the remaining
    // two appear only as a count.
    EXPECT_EQ(long_log.problems,
              std::vector<std::string>{"Overlay: 2行目: " + not_inside + "; 3行目: " + not_inside +
                                       "; 4行目: " + not_inside + "; ほか2件"});
}

TEST(CqOverlay, ClaimsAndTheirRefusals) {
    struct Case {
        std::string profile, start, category, overlay, evidence, problem;
    };
    // The message is shared by both profiles, but the limit differs by one day: a licence exactly
    // three years old is still accepted in WPX and no longer in CQ WW.
    const std::string boundary = "ROOKIEはWWで3年未満、WPXで3年以下です。";
    // The edges are tried from both sides. YOUTH born on 2000-10-24 is 26 at the start and
    // refused, born a day later is 25 and accepted. For a start on 2028-02-29 a licence of
    // 2025-02-28 counts as exactly three years, since 2025 has no 29 February. With a category
    // that is not SO the operator class is reported first, even when the overlay is empty.
    const std::vector<Case> cases = {
        {"cq_ww", "2026-10-24", "SO_HIGH_14", "ROOKIE", "2023-10-24", "Overlay: " + boundary},
        {"cq_wpx", "2026-10-24", "SO_HIGH_14", "ROOKIE", "2023-10-24", ""},
        {"cq_wpx", "2026-10-24", "SO_HIGH_14", "ROOKIE", "2023-10-23", "Overlay: " + boundary},
        {"cq_wpx", "2028-02-29", "SO_HIGH_14", "ROOKIE", "2025-02-28", ""},
        {"cq_ww", "2028-02-29", "SO_HIGH_14", "ROOKIE", "2025-02-28", "Overlay: " + boundary},
        {"cq_ww", "2026-10-24", "SO_HIGH_14", "ROOKIE", "2026-10-25",
         "Overlay: 資格の日付が大会開始より後です。"},
        {"cq_ww", "2026-10-24", "SO_HIGH_14", "ROOKIE", "2023/10/24",
         "Overlay: ROOKIEの初回免許日はYYYY-MM-DDの日付で記入してください。"},
        {"cq_ww", "2026-10-24", "SO_HIGH_14", "YOUTH", "2000-10-24", "Overlay: YOUTHは開始時25歳以下です。"},
        {"cq_ww", "2026-10-24", "SO_HIGH_14", "YOUTH", "2000-10-25", ""},
        {"cq_ww", "2026-10-24", "MS_HIGH", "ROOKIE", "2024-01-01", "OverlayはSOだけです。"},
        {"cq_ww", "2026-10-24", "SO_HIGH_14", "", "", "この大会のOverlay区分が不正です。"},
        {"cq_ww", "2026-10-24", "MS_HIGH", "", "", "OverlayはSOだけです。"},
        {"cq_ww", "2026-10-24", "SO_HIGH_14", "TB-WIRES", "dipole", "この大会のOverlay区分が不正です。"},
        {"cq_wpx", "2026-10-24", "SO_HIGH_14", "TB-WIRES", " ",
         "Overlay: TB-WIRESのアンテナ構成を記入してください。"},
        {"cq_wpx", "2026-10-24", "SA_HIGH_14", "CLASSIC", "2026-10-24 00:00 / 2026-10-24 10:00",
         "Overlay: Assisted部門はCLASSICへ申告できません。"},
    };
    for (const Case& c : cases) {
        // The window lasts one day, and the leap day needs its own follower because the next date
        // is a fixed text and not calculated.
        const std::string next = c.start == "2028-02-29" ? "2028-03-01" : "2026-10-25";
        const Document rule = cq_rule("cq-test-cw", c.profile,
                                      {category("SO_HIGH_14", {"14"}), category("SA_HIGH_14", {"14"}),
                                       category("MS_HIGH", {"14"}, "MO")},
                                      c.start + " 00:00", next + " 00:00");
        // The contact is moved to the start date of the case. At 10:00 JST it is at 01:00 UTC,
        // inside the window, so a message can only come from the claim.
        const Score s =
            scored(rule, {dated(cq_contact(c.profile, "10:00", "DL1AA", "14", "DL", "EU", "JA"), c.start)},
                   cq_context(c.category, "JA", "AS", "25", c.overlay, c.evidence));
        EXPECT_EQ(s.problems,
                  c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.problem})
            << c.profile << " " << c.start << " " << c.overlay << " " << c.evidence;
        // An overlay score exists exactly when the claim was accepted, so a refused claim never
        // leaves a number behind.
        EXPECT_EQ(s.overlay_score.has_value(), c.problem.empty()) << c.overlay << " " << c.evidence;
    }
}

TEST(CqOverlay, NoEntrantInputSwitchesTheChecksOff) {
    // The re-scoring's marks are a typed parameter: context or declaration keys of their names do nothing.
    const Document rule =
        cq_rule("cq-ww-cw", "cq_ww", {category("SO_HIGH_14", {"14"}), category("MS_HIGH", {"14"}, "MO")});
    Document ctx = cq_context("MS_HIGH", "JA", "AS", "25", "ROOKIE", "2024-01-01");
    // If this key were read, the refusal for the multi-operator category below would disappear.
    ctx["_skip_cq_overlay"] = true;
    // A cutoff at 00:00 UTC would drop the only contact, which is at 01:00 UTC. The 3 points
    // checked further down show that the key has no effect.
    ctx["_cq_overlay_cutoff"] = "2026-10-24 00:00";
    ctx["declarations"]["_skip_cq_overlay"] = "true";
    const std::vector<Fields> rows = {cq_contact("cq_ww", "10:00", "DL1AA", "14", "DL", "EU", "JA")};
    EXPECT_EQ(scored(rule, rows, ctx).problems, std::vector<std::string>{"OverlayはSOだけです。"});
    ctx["category"] = "SO_HIGH_14";
    // The same context with a category that may claim the overlay: the contact scores normally and
    // the overlay total equals the main one, since its single contact counts in both.
    const Score s = scored(rule, rows, ctx);
    EXPECT_TRUE(s.problems.empty());
    EXPECT_EQ(points_of(s, 0), "3");
    ASSERT_TRUE(s.overlay_score);
    EXPECT_EQ(s.overlay_score->to_string(), s.total->to_string());
}

TEST(CqOverlay, SoapboxCarriesPrintableEvidenceWrapped) {
    const Document rule = cq_rule("cq-wpx-cw", "cq_wpx", {category("SO_HIGH_14", {"14"})});
    const contest::Entries none;
    const std::string antenna =
        "Two half-wave dipoles at 12 m fed with ladder line through a balanced tuner; "
        "an inverted-L for the low bands";
    // The claim is written in lower case and the comment has blanks around it; the result carries
    // the name in upper case and the comment trimmed.
    const Document info =
        cq::submission_info(rule, cq_context("SO_HIGH_14", "JA", "AS", "25", "tb-wires", antenna),
                            {{"SOAPBOX", "  73 from Tokyo "}}, none);
    // The expected text is built with the same wrap function, so this test pins the label, the
    // order and the line ends, while the wrapping itself is pinned by its own test above.
    const std::vector<std::string> wrapped = cq::wrap("TB-WIRES Antenna configuration: " + antenna);
    std::string expected = "73 from Tokyo";
    for (const std::string& line : wrapped) expected += "\n" + line;
    EXPECT_EQ(info["SOAPBOX"], expected);
    EXPECT_GT(wrapped.size(), 1u);
    // The year is typed in full-width digits, which look like a date but are not printable ASCII,
    // so they may not go into a Cabrillo file.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  cq::submission_info(rule,
                                      cq_context("SO_HIGH_14", "JA", "AS", "25", "ROOKIE", "２０２４-01-01"),
                                      Document::object(), none);
              }),
              "CabrilloのOverlay根拠は半角英数で記入してください。");
    // Without an overlay the fields come back unchanged; no empty evidence line is appended.
    const Document unchanged = {{"SOAPBOX", "x"}};
    EXPECT_EQ(cq::submission_info(rule, cq_context("SO_HIGH_14", "JA", "AS", "25"), unchanged, none),
              unchanged);
}

// ---- Cabrillo headers -----------------------------------------------------------------------------

TEST(InternationalHeaders, ImpliedByTheCategory) {
    using H = intl::Headers;
    // Looks the category up by id and passes a pointer into the rule, which stays alive during the
    // call. An id that is not found becomes a null pointer, the form in which the headers of a
    // check log are asked for.
    const auto of = [](const Document& rule, const std::string& id, const Document& ctx) {
        for (const Document& c : rule["event"]["categories"]) {
            if (c["id"] == id) return intl::expected_headers(rule, &c, ctx);
        }
        return intl::expected_headers(rule, nullptr, ctx);
    };
    // The headers are read from ids: the ending of the rule id gives the mode, the parts of the
    // category id give the class, the power and the band. SO_HIGH has no band part and is kept
    // here for the refusal further down.
    const Document wpx = cq_rule("cq-wpx-cw", "cq_wpx", {category("SO_HIGH_20M", {"14"})});
    const Document ww = cq_rule(
        "cq-ww-ssb", "cq_ww",
        {category("SO_LOW_ALL", {"14"}), category("MD_HIGH", {"14"}, "MO"), category("SO_HIGH", {"14"})});
    const Document rtty = cq_rule("cq-ww-rtty", "cq_ww_rtty", {category("M2_LOW", {"14"}, "MO")});
    // The headers are a list of pairs in a fixed order, so the positions used below matter: 3 is
    // the mode, 4 the transmitter, 5 the assistance and 7 the overlay.
    EXPECT_EQ(of(wpx, "SO_HIGH_20M", cq_context("SO_HIGH_20M", "JA", "AS", "25")),
              (H{{"CATEGORY-OPERATOR", "SINGLE-OP"},
                 {"CATEGORY-BAND", "20M"},
                 {"CATEGORY-POWER", "HIGH"},
                 {"CATEGORY-MODE", "CW"},
                 {"CATEGORY-TRANSMITTER", "ONE"},
                 {"CATEGORY-ASSISTED", "ASSISTED"},
                 {"CATEGORY-STATION", "FIXED"},
                 {"CATEGORY-OVERLAY", ""}}));
    // In WPX the same category is ASSISTED without a claim and NON-ASSISTED with CLASSIC, so the
    // header depends on the context and not only on the category. In CQ WW the SO category is
    // NON-ASSISTED already without a claim.
    const H classic = of(wpx, "SO_HIGH_20M", cq_context("SO_HIGH_20M", "JA", "AS", "25", "classic"));
    EXPECT_EQ(classic[5].second, "NON-ASSISTED");
    EXPECT_EQ(classic[7].second, "CLASSIC");
    EXPECT_EQ(of(ww, "SO_LOW_ALL", cq_context("SO_LOW_ALL", "JA", "AS", "25"))[5].second, "NON-ASSISTED");
    // MD has no band part in its id but is not refused like SO_HIGH: it implies the band ALL, and
    // it is the case that gives UNLIMITED and DISTRIBUTED.
    EXPECT_EQ(of(ww, "MD_HIGH", cq_context("MD_HIGH", "JA", "AS", "25")),
              (H{{"CATEGORY-OPERATOR", "MULTI-OP"},
                 {"CATEGORY-BAND", "ALL"},
                 {"CATEGORY-POWER", "HIGH"},
                 {"CATEGORY-MODE", "SSB"},
                 {"CATEGORY-TRANSMITTER", "UNLIMITED"},
                 {"CATEGORY-ASSISTED", "ASSISTED"},
                 {"CATEGORY-STATION", "DISTRIBUTED"},
                 {"CATEGORY-OVERLAY", ""}}));
    const H two = of(rtty, "M2_LOW", cq_context("M2_LOW", "JA", "AS", "25"));
    EXPECT_EQ(two[3].second, "RTTY");
    EXPECT_EQ(two[4].second, "TWO");

    // The 160 m profile derives fewer headers, without station and overlay, and its band follows
    // from the contest and not from the category id.
    const Document c160 = profile_rule(
        "cq160-cw", "cq160",
        {category("SA_LOW", {"1.9"}), category("SO_QRP", {"1.9"}), category("MO_HIGH", {"1.9"}, "MO")},
        {multiplier("mult", "area")}, {});
    const Document none = Document::object();
    EXPECT_EQ(of(c160, "SA_LOW", none), (H{{"CATEGORY-OPERATOR", "SINGLE-OP"},
                                           {"CATEGORY-BAND", "160M"},
                                           {"CATEGORY-POWER", "LOW"},
                                           {"CATEGORY-MODE", "CW"},
                                           {"CATEGORY-TRANSMITTER", "ONE"},
                                           {"CATEGORY-ASSISTED", "ASSISTED"}}));
    // SO has one header less than SA: it says nothing about assistance, so the entrant's own entry
    // for it is not compared.
    EXPECT_EQ(of(c160, "SO_QRP", none).size(), 5u);
    EXPECT_EQ(of(c160, "MO_HIGH", none)[0].second, "MULTI-OP");
    // A multi-operator entry is always treated as assisted here, unlike SO, which leaves the
    // header out.
    EXPECT_EQ(of(c160, "MO_HIGH", none)[5].second, "ASSISTED");

    Document vhf = vhf_rule();
    // Added to a copy of the rule; the id has no band part and is needed only for the refusal
    // below.
    vhf["event"]["categories"].push_back(category("SO_HIGH", {"50"}));
    EXPECT_EQ(of(vhf, "SO_LOW_6M", none),
              (H{{"CATEGORY-OPERATOR", "SINGLE-OP"}, {"CATEGORY-BAND", "6M"}, {"CATEGORY-POWER", "LOW"}}));
    // HILLTOPPER has neither a power nor a band in its id, yet LOW and ALL are implied by the
    // category, while ROVER implies a band but no power.
    EXPECT_EQ(of(vhf, "HILLTOPPER", none),
              (H{{"CATEGORY-OPERATOR", "HILLTOPPER"}, {"CATEGORY-BAND", "ALL"}, {"CATEGORY-POWER", "LOW"}}));
    EXPECT_EQ(of(vhf, "ROVER", none), (H{{"CATEGORY-OPERATOR", "ROVER"}, {"CATEGORY-BAND", "ALL"}}));
    Document digi = vhf;
    // Only the rule id changes. Its ending digi makes the profile append a mode header, which the
    // plain CQ VHF rule leaves to the entrant.
    digi["id"] = "cq-vhf-digi";
    EXPECT_EQ(of(digi, "MO", none).back(), (std::pair<std::string, std::string>{"CATEGORY-MODE", "DG"}));
    // No category has an empty id, so the null pointer is passed and the only implied header is
    // the check log's operator class.
    EXPECT_EQ(of(vhf, "", none), (H{{"CATEGORY-OPERATOR", "CHECKLOG"}}));

    // Ids too short for their headers are refused naming the category, never read past their parts.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { of(vhf, "SO_HIGH", none); }),
              "部門「SO_HIGH」のIDからCabrilloヘッダーを決められません。部門IDの区分を確認してください。");
    // SO_HIGH would need a third part for the band in CQ WW. SO_LOW_ALL in the same rule shows the
    // complete form.
    EXPECT_EQ(failure_text<std::invalid_argument>(
                  [&] { of(ww, "SO_HIGH", cq_context("SO_HIGH", "JA", "AS", "25")); }),
              "部門「SO_HIGH」のIDからCabrilloヘッダーを決められません。部門IDの区分を確認してください。");
    // The first id lacks the parts for transmitter and power, the second has both: SO_ONE_LOW
    // gives ONE and LOW.
    const Document digital =
        profile_rule("ww-digi", "ww_digi", {category("SO", {"14"}), category("SO_ONE_LOW", {"14"})},
                     {multiplier("field", "area")}, {});
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { of(digital, "SO", none); }),
              "部門「SO」のIDからCabrilloヘッダーを決められません。部門IDの区分を確認してください。");
    EXPECT_EQ(of(digital, "SO_ONE_LOW", none), (H{{"CATEGORY-OPERATOR", "SINGLE-OP"},
                                                  {"CATEGORY-BAND", "ALL"},
                                                  {"CATEGORY-MODE", "DIGI"},
                                                  {"CATEGORY-POWER", "LOW"},
                                                  {"CATEGORY-TRANSMITTER", "ONE"}}));
}

// ---- late international and regional profiles ----------------------------------------------------

Fields aged(const std::string& time, const std::string& call, const std::string& band,
            const std::string& country, const std::string& continent, Fields more = {}) {
    // The late profiles read the worked entity from country, not from cq_entity. The sent age 45
    // has to equal the declared exchange_age, so a test that declares another age must also change
    // the sent field.
    Fields f = {{"country", country},
                {"continent", continent},
                {"exchange", std::string("33")},
                {"sent", std::string("45")},
                {"tx", std::string("0")}};
    for (auto& [k, v] : more) f[k] = v;
    return contact(time, call, band, f);
}

Document aadx_rule() {
    // The list of bands is shared by the categories. Multipliers count per band, which the
    // multi-single case below relies on: F is new on 21 even after it was worked on 14.
    const Document bands = {"1.9", "3.5", "7", "14", "21", "28"};
    return profile_rule("all_asian_dx_cw", "aadx",
                        {category("SOAB", bands), category("SOJR", bands), category("SOAB24", bands),
                         category("MSAB", bands, "MO")},
                        {multiplier("mult", "area", true)}, {"own_entity", "own_continent", "exchange_age"});
}

// The entrant's own declarations are read once per run, yet a wrong one fails every row it reaches, in
// the order of the row's checks (a row's own age is judged before the declared one).
TEST(LateProfiles, AWrongDeclarationFailsEveryRowItReaches) {
    // Scores two contacts, the second with an invalid sent age of its own, so the messages show
    // which check is reached first on each row.
    const auto run = [](const std::string& entity, const std::string& continent, const std::string& age) {
        const Score s = scored(
            aadx_rule(),
            {aged("09:00", "DL1AA", "1.9", "DL", "EU"),
             aged("09:01", "DL2AA", "3.5", "DL", "EU", {{"sent", std::string("x")}})},
            context("SOAB", {{"own_entity", entity}, {"own_continent", continent}, {"exchange_age", age}}));
        return s.problems;
    };
    const std::string entity = "DXCC識別子を確認してください。本土JA/K/VE/VKと島嶼を区別します。";
    const std::string age = "実交換の年齢・平均年齢を確認してください。代替番号は大会の規定に従います。";
    // The second row also has a bad age, but the entity is checked before it and only the first
    // failure of a row is reported. The same holds for the continent below.
    EXPECT_EQ(run("J A", "AS", "45"), (std::vector<std::string>{"1行目: " + entity, "2行目: " + entity}));
    EXPECT_EQ(run("JA", "ASIA", "45"), (std::vector<std::string>{"1行目: 実運用大陸を確認してください。",
                                                                 "2行目: 実運用大陸を確認してください。"}));
    EXPECT_EQ(run("JA", "AS", "old"), (std::vector<std::string>{"1行目: " + age, "2行目: " + age}));
    // With correct declarations only the second row's own sent age is left to fail, which shows
    // that the messages above came from the declarations.
    EXPECT_EQ(run("JA", "AS", "45"), (std::vector<std::string>{"2行目: " + age}));
}

TEST(LateProfiles, AsianDxPointsMultipliersAndLimits) {
    const Document rule = aadx_rule();
    const Document asian =
        context("SOAB", {{"own_entity", "JA"}, {"own_continent", "AS"}, {"exchange_age", "45"}});
    // The entrant is in Japan. DL gives 9 on 1.9 and 3 on 14, as the 24-hour case below shows, so
    // the band weighs on the points; BY on 3.5 gives 2. The last contact sends 44 although 45 was
    // declared.
    const Score s =
        scored(rule,
               {aged("09:00", "DL1AA", "1.9", "DL", "EU"), aged("09:01", "BY1AA", "3.5", "BY", "AS"),
                aged("09:02", "JA2AA", "7", "JA", "AS"),
                aged("09:03", "DL2AA", "7", "DL", "EU", {{"sent", std::string("44")}})},
               asian);
    EXPECT_EQ(points_of(s, 0), "9");
    EXPECT_EQ(s.rows[0].multi.value_or(""), "mult:E_DL");
    EXPECT_EQ(points_of(s, 1), "2");
    // A contact with the own entity is no mistake: the row carries a reason instead of a message
    // in the problem list.
    EXPECT_EQ(s.rows[2].reason, "同一entity又は非アジア間");
    EXPECT_EQ(s.problems, (std::vector<std::string>{"4行目: 実送信年齢と参加条件の申告が一致しません。"}));

    const Document european =
        context("SOAB", {{"own_entity", "DL"}, {"own_continent", "EU"}, {"exchange_age", "45"}});
    // Seen from Europe only Asian stations count. F is refused with a reason and gives no
    // multiplier, and the Japanese station counts by its prefix, P_JA1, where the Asian entrant
    // counted entities with E_.
    const Score eu = scored(
        rule, {aged("09:00", "F1AA", "14", "F", "EU"), aged("09:01", "JA1AAA", "28", "JA", "AS")}, european);
    EXPECT_EQ(eu.rows[0].reason, "同一entity又は非アジア間");
    EXPECT_FALSE(eu.rows[0].multi);
    EXPECT_EQ(points_of(eu, 1), "2");
    EXPECT_EQ(eu.rows[1].multi.value_or(""), "mult:P_JA1");

    // A 24-hour entry: contacts after the first 24 operating hours stay in the log but do not count
    // (the 30-minute break counts as operating time: the hours end at 00:00 UTC).
    Document day = context("SOAB24", {{"own_entity", "JA"}, {"own_continent", "AS"}, {"exchange_age", "45"}});
    // The first block uses 720 minutes and the break 30 more, so 690 are left from 12:30, which
    // ends the 24 hours at midnight UTC.
    day["operating_blocks"] = {{{"start", "2026-10-24 00:00"}, {"end", "2026-10-24 12:00"}},
                               {{"start", "2026-10-24 12:30"}, {"end", "2026-10-25 12:00"}}};
    // The second contact is at 23:59 UTC and still counts. The third is at 00:00 UTC, exactly on
    // the cutoff, and does not, so the cutoff minute itself is already outside.
    const Score cut = scored(rule,
                             {aged("09:00", "DL1AA", "14", "DL", "EU"),
                              dated(aged("08:59", "DL2AA", "14", "DL", "EU"), "2026-10-25"),
                              dated(aged("09:00", "DL3AA", "14", "DL", "EU"), "2026-10-25")},
                             day);
    EXPECT_EQ(points_of(cut, 1), "3");
    EXPECT_EQ(cut.rows[2].reason, "最初24運用時間以後（提出には保持）");
    EXPECT_EQ(cut.rows.size(), 3u);
    // Without declared blocks the 24-hour category cannot be judged, and the gaps between contacts
    // are not used as a substitute.
    day.erase("operating_blocks");
    EXPECT_TRUE(has(scored(rule, {aged("09:00", "DL1AA", "14", "DL", "EU")}, day).problems,
                    "実際の運用区間を入力してください。交信間隔だけでは休止と判定しません。"));

    // SOJR: "01" is not compared with the age; the entity must be Japanese.
    Document junior =
        context("SOJR", {{"own_entity", "JA"}, {"own_continent", "AS"}, {"exchange_age", "01"}});
    // The real age goes into the context as a number, apart from the exchanged 01, because the two
    // differ on purpose in this category.
    junior["age"] = 15;
    const Fields sends_01 = aged("09:00", "DL1AA", "14", "DL", "EU", {{"sent", std::string("01")}});
    EXPECT_TRUE(scored(rule, {sends_01}, junior).problems.empty());
    // Only the entity changes, so the message can come from nothing but the demand for a Japanese
    // one.
    junior["declarations"]["own_entity"] = "K";
    EXPECT_EQ(
        scored(rule, {sends_01}, junior).problems,
        (std::vector<std::string>{"1行目: SOJR/SOSVはJA又は所在地確認済みの日本島嶼DXCC識別子が必要です。"}));

    // Multi-single: the MULT transmitter only on another band than the run and only for new multipliers.
    const Document ms =
        context("MSAB", {{"own_entity", "JA"}, {"own_continent", "AS"}, {"exchange_age", "45"}});
    // The run is on 14. The second contact brings F as new, but on the run's band. The third has F
    // on 21, another band and new there. The fourth repeats F on 21 and brings nothing. Either
    // breach gives the same message, unlike in CQ WW, where each has its own.
    const Score series = scored(rule,
                                {aged("09:00", "DL1AA", "14", "DL", "EU"),
                                 aged("09:01", "F1AA", "14", "F", "EU", {{"tx", std::string("1")}}),
                                 aged("09:02", "F2AA", "21", "F", "EU", {{"tx", std::string("1")}}),
                                 aged("09:03", "F3AA", "21", "F", "EU", {{"tx", std::string("1")}})},
                                ms);
    EXPECT_EQ(series.problems,
              (std::vector<std::string>{"2行目: MSのMULT系列はRUNと異なる帯域の新マルチだけです。",
                                        "4行目: MSのMULT系列はRUNと異なる帯域の新マルチだけです。"}));
}

TEST(LateProfiles, GridContestsAndUnknownGrids) {
    const Document digi = profile_rule("ww-digi", "ww_digi", {category("SO_ONE_LOW", {"14", "21"})},
                                       {multiplier("field", "area", true)}, {});
    const Document ctx = context("SO_ONE_LOW", Document::object());
    // Shortens the rows to the two grids and uses FT8; the grids are passed as typed, so the
    // lower-case ones test the normalising.
    const auto ft = [](const std::string& time, const std::string& call, const std::string& band,
                       const std::string& mine, const std::string& his) {
        return contact(time, call, band, {{"my_grid", mine}, {"his_grid", his}}, "FT8");
    };
    // The points rise with the distance between the grids: PM95 to PM85 gives 1, PM95 to JN48
    // gives 4. ZZ00 is no position but means that no grid was received, so no distance can be
    // worked out for the third contact.
    const Score s =
        scored(digi,
               {ft("09:00", "JA2AA", "14", "PM95", "PM85"), ft("09:01", "DL1AA", "14", "pm95", "jn48"),
                ft("09:02", "XX1AA", "21", "PM95", "zz00")},
               ctx);
    EXPECT_EQ(points_of(s, 0), "1");
    EXPECT_EQ(points_of(s, 1), "4");
    EXPECT_EQ(s.rows[1].multi.value_or(""), "field:JN");
    // The unknown grid gives no points at all, not 0, and a reason. It is not listed as a problem,
    // and yet the total stays empty, because a sum without this row would claim less than was
    // worked.
    EXPECT_EQ(points_of(s, 2), "-");
    EXPECT_EQ(s.rows[2].reason, "GL未受信ZZ00：距離未確定");
    EXPECT_FALSE(s.rows[2].multi);
    EXPECT_TRUE(s.problems.empty());
    EXPECT_FALSE(s.total);
    // This flag separates the entry from a faulty one: it may be sent in without a claimed score,
    // and the count below says how many grids are open.
    EXPECT_TRUE(s.unscored_submission);
    EXPECT_EQ(s.unknown_grid_count.value_or(0), 1);
    EXPECT_TRUE(has(*s.timing_summary,
                    "受信GL不明のため総得点未確定。既知交信だけの小計を表示し、CLAIMED-SCOREは省略します。"));
    // The own grid changes from PM95 to PM96. This is judged over the log, so the message has no
    // row number; CQ VHF in contrast allows it for a Rover.
    EXPECT_EQ(
        scored(digi, {ft("09:00", "JA2AA", "14", "PM95", "PM85"), ft("09:01", "JA3AA", "14", "PM96", "PM85")},
               ctx)
            .problems,
        (std::vector<std::string>{"この大会は単一運用地です。自局GLの変更を確認してください。"}));

    const Document okayama = profile_rule("all_okayama_ft", "okayama_ft", {category("SOP", {"14"})},
                                          {multiplier("grid", "area")}, {});
    // Grids count here with four characters, so JN48aa gives JN48, and not as a field of two
    // letters. Both contacts give 1 point whatever the distance: 2 points times 2 grids make 4.
    const Score o = scored(
        okayama, {ft("09:00", "DL1AA", "14", "PM64", "JN48aa"), ft("09:01", "JA2AA", "14", "PM64", "PM95")},
        context("SOP", Document::object()));
    EXPECT_EQ(points_of(o, 0), "1");
    EXPECT_EQ(o.rows[0].multi.value_or(""), "grid:JN48");
    EXPECT_EQ(points_of(o, 1), "1");
    EXPECT_EQ(o.total->to_string(), "4");
}

Document rtty_rule() {
    Document r =
        profile_rule("jarl_world_wide_rtty", "jarl_rtty",
                     {category("SOAB", {"14"}), category("MOAB", {"14"}, "MO")}, {multiplier("mult", "area")},
                     {"own_entity", "own_continent", "exchange_age", "youth", "youth_birth"});
    // The year selects the contest day on which the YOUTH age is taken, so the cases with other
    // years below change only this value.
    r["year"] = 2026;
    return r;
}

Document rtty_context(const std::string& id, const std::string& youth = "NONE",
                      const std::string& birth = "") {
    // The exchanged age is declared as 0, matching the 0 that the contacts send. NONE is the
    // default for YOUTH; an empty text is refused.
    return context(id, {{"own_entity", "JA"},
                        {"own_continent", "AS"},
                        {"exchange_age", "0"},
                        {"youth", youth},
                        {"youth_birth", birth}});
}

TEST(LateProfiles, JarlRttyAreasAgesAndYouth) {
    const auto rtty = [](const std::string& time, const std::string& call, const std::string& country,
                         const std::string& continent) {
        return contact(time, call, "14",
                       {{"country", country},
                        {"continent", continent},
                        {"exchange", std::string("0")},
                        {"sent", std::string("0")}},
                       "RTTY");
    };
    // Countries with call areas count by area and others by entity. W is treated as K, so W6ABC
    // gives A_K_6. JF9XQA gives area 1 with /1 but area 9 with /P. The fourth call has two parts
    // of equal length, so its area is undecided and the row fails.
    const Score s = scored(rtty_rule(),
                           {rtty("09:00", "W6ABC", "W", "NA"), rtty("09:01", "JF9XQA/1", "JA", "AS"),
                            rtty("09:02", "JF9XQA/P", "JA", "AS"), rtty("09:03", "AB1CD/EF2GH", "JA", "AS"),
                            rtty("09:04", "DL1AA", "DL", "EU")},
                           rtty_context("SOAB"));
    EXPECT_EQ(s.rows[0].multi.value_or(""), "mult:A_K_6");
    EXPECT_EQ(points_of(s, 0), "3");
    EXPECT_EQ(s.rows[1].multi.value_or(""), "mult:A_JA_1");
    EXPECT_EQ(points_of(s, 1), "2");
    EXPECT_EQ(s.rows[2].multi.value_or(""), "mult:A_JA_9");
    EXPECT_EQ(s.rows[4].multi.value_or(""), "mult:E_DL");
    EXPECT_EQ(s.problems, (std::vector<std::string>{"4行目: 同長複合コールはエリア要確認です。"}));

    const std::vector<Fields> one = {rtty("09:00", "DL1AA", "DL", "EU")};
    // The contest day is 2026-10-17. Born on 2001-10-17 the entrant turns 25 that day and is
    // accepted; born a year earlier the age is 26. The claim is also accepted in lower case.
    EXPECT_TRUE(scored(rtty_rule(), one, rtty_context("SOAB", "youth", "2001-10-17")).problems.empty());
    EXPECT_EQ(scored(rtty_rule(), one, rtty_context("SOAB", "YOUTH", "2000-10-17")).problems,
              (std::vector<std::string>{"YOUTHは開始時25歳以下のSOです。"}));
    // The birth date is valid here, so the refusal comes from the multi-operator category alone;
    // both conditions share one message.
    EXPECT_EQ(scored(rtty_rule(), one, rtty_context("MOAB", "YOUTH", "2001-10-17")).problems,
              (std::vector<std::string>{"YOUTHは開始時25歳以下のSOです。"}));
    EXPECT_EQ(scored(rtty_rule(), one, rtty_context("SOAB", "", "")).problems,
              (std::vector<std::string>{"YOUTH又はNONEを指定してください。"}));
    // The age is taken on the contest day of the rule's year, from the year table; a later year takes the
    // 2026 day in its own year, with a notice.
    for (const int year : {2027, 2030}) {
        Document next_year = rtty_rule();
        next_year["year"] = year;
        // The limit moves with the year: for 2027 the birth date 2002-10-17 gives exactly 25 and
        // passes, and 2001-10-17 gives 26 and is refused.
        const std::string born = std::to_string(year - 25) + "-10-17";
        const Score youth = scored(next_year, one, rtty_context("SOAB", "YOUTH", born));
        EXPECT_EQ(youth.problems, std::vector<std::string>{}) << year;
        EXPECT_EQ(scored(next_year, one, rtty_context("SOAB", "YOUTH", std::to_string(year - 26) + "-10-17"))
                      .problems,
                  (std::vector<std::string>{"YOUTHは開始時25歳以下のSOです。"}))
            << year;
        const std::vector<std::string> notes = youth.timing_summary.value_or(std::vector<std::string>{});
        // The notice must appear exactly once per scoring. Only its beginning is compared, up to
        // the 2026 date that stands in for the missing one.
        EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                                [&](const std::string& n) {
                                    return n.starts_with(
                                        std::to_string(year) +
                                        "年の規約では「JARL RTTY YOUTHの年齢基準日」が未登録のため、"
                                        "2026年の値2026-10-17を");
                                }),
                  1)
            << year;
    }

    const contest::Entries none;
    // The claim sets the age field and adds the birth date to the entrant's own comment, joined
    // with a slash, so the existing text is kept in front.
    const Document info = late::submission_info(rtty_rule(), rtty_context("SOAB", "YOUTH", "2001-10-17"),
                                                {{"comments", "OP JF9XQA"}}, none);
    EXPECT_EQ(info["age"], "YOUTH");
    EXPECT_EQ(info["comments"], "OP JF9XQA / YOUTH 生年月日 2001-10-17");
}

TEST(LateProfiles, MiyazakiSections) {
    Document rule = profile_rule("miyazaki", "miyazaki",
                                 {category("M", {"7"}), category("MKJ", {"7"}), category("X", {"7"})},
                                 {multiplier("mult", "area")}, {"sent_region", "operator_kind"});
    // The two lists tell which numbers belong inside and outside the prefecture. They are added by
    // hand because profile_rule only fills in the profile name and the declarations.
    rule["event"]["regional"]["local_a"] = {"4501", "4502"};
    rule["event"]["regional"]["local_b"] = {"01", "02"};
    const auto worked = [](const std::string& time, const std::string& call, const std::string& sent,
                           const std::string& received, const std::string& country,
                           const std::string& continent) {
        // Without a continent the two country fields are left out entirely and not set to empty
        // texts, so the domestic contacts look like ones that never had them.
        return contact(time, call, "7",
                       continent.empty() ? Fields{{"sent", sent}, {"exchange", received}}
                                         : Fields{{"sent", sent},
                                                  {"exchange", received},
                                                  {"country", country},
                                                  {"continent", continent}});
    };
    // The entrant is inside. The two stations abroad need no exchange in either direction, and the
    // one on continent AN scores but gives no multiplier. From 4502KJ the letters are dropped for
    // the multiplier.
    const Score inside = scored(
        rule,
        {worked("09:00", "W1AW", "", "", "K", "NA"), worked("09:01", "KC4AAA", "", "", "CE9", "AN"),
         worked("09:02", "JA1AA", "4501", "02", "", ""), worked("09:03", "JA6AA", "4501", "4502KJ", "", "")},
        context("M", {{"sent_region", "4501"}}));
    EXPECT_TRUE(inside.problems.empty()) << inside.problems.front();
    EXPECT_EQ(points_of(inside, 0), "1");
    EXPECT_EQ(inside.rows[0].multi.value_or(""), "mult:DX_NA");
    EXPECT_EQ(points_of(inside, 1), "1");
    EXPECT_FALSE(inside.rows[1].multi);
    EXPECT_EQ(inside.rows[3].multi.value_or(""), "mult:4502");
    // From outside, neither a station abroad nor another station outside counts. Both rows carry a
    // reason instead of points, and this is not treated as a mistake.
    const Score outside = scored(
        rule, {worked("09:00", "W1AW", "01", "", "K", "NA"), worked("09:01", "JA1AA", "01", "02", "", "")},
        context("X", {{"sent_region", "01"}}));
    EXPECT_EQ(outside.rows[0].reason, "県外から一般国外局は対象外");
    EXPECT_EQ(outside.rows[1].reason, "県外同士は対象外");
    // In contrast to the entrant inside, here the sent number is compared even for a station
    // abroad: it is empty while 01 was declared.
    EXPECT_EQ(
        scored(rule, {worked("09:00", "W1AW", "", "", "K", "NA")}, context("X", {{"sent_region", "01"}}))
            .problems,
        (std::vector<std::string>{"1行目: 実送信番号と自局地域が一致しません。"}));
}

// ---- the export adjustments -----------------------------------------------------------------------

Document profile_template(const std::string& rule_id, const std::string& contest_id,
                          const std::vector<std::string>& sources) {
    // Only the rule id, the contest name and the columns are replaced; the rest comes from the
    // default template.
    Document t = kavlo::contest::cabrillo_template::default_template();
    t["rule_id"] = rule_id;
    t["contest"] = contest_id;
    Document columns = Document::array();
    std::map<std::string, int> seen;
    for (const std::string& source : sources) {
        // The RTTY exchange is written in two columns from the same source. The counter gives the
        // first sent column part 1 and the second part 2, while a column with part 0 takes the
        // whole value, as it does in the other contests.
        const bool split = source == "sent" || source == "received";
        const int part = split ? ++seen[source] : 0;
        columns.push_back({{"source", source},
                           {"width", 13},
                           {"align", "left"},
                           {"part", rule_id == "cq-ww-rtty" && split ? part : 0},
                           {"literal", ""}});
    }
    t["columns"] = columns;
    return t;
}

struct Submission {
    contest::Selection selection;
    contest::Draft draft;
    // Contacts of JA1ZZZ on lines 1, 2, ... of one log: (date, time, band, mode, call) and draft values.
    void add(const std::string& date, const std::string& time, const std::string& band,
             const std::string& mode, const std::string& call, contest::DraftValues values) {
        const kavlo::store::logfile::QSO qso{date, time, band, mode, call, "599", "599", "", "", ""};
        // The line number is worked out before the row is appended, so the first contact gets 1.
        selection.rows.push_back(kavlo::store::search::make_row("JA1ZZZ", qso, "/data/2026_JA1ZZZ_.txt",
                                                                static_cast<int>(selection.rows.size()) + 1));
        // The key is taken from the row just appended, so this must come after the push_back. Rows
        // and draft values are tied together only by this key, not by their position.
        draft[contest::key(selection.rows.back())] = std::move(values);
    }
};

const std::vector<std::string> CQ160_COLUMNS = {"frequency", "mode", "date", "time",         "own",
                                                "rst_sent",  "sent", "call", "rst_received", "received"};

TEST(InternationalExport, TemplateHeaderAndColumnChecks) {
    const Document rule =
        profile_rule("cq160-cw", "cq160", {category("SA_LOW", {"1.9"})}, {multiplier("mult", "area")}, {});
    const Document ctx = context("SA_LOW", Document::object());
    const Document t = profile_template("cq160-cw", "CQ160-CW", CQ160_COLUMNS);
    Submission in;
    in.add("2026-01-24", "10:00", "1.9", "CW", "DL1AA",
           {{"sent", std::string("25")}, {"received", std::string("14")}});
    // The headers here match the category SA_LOW exactly, and CONTEST is left out, which is
    // allowed. Each case below changes one thing in a copy, so its refusal has a single cause.
    Document fields = {{"CATEGORY-OPERATOR", "SINGLE-OP"}, {"CATEGORY-BAND", "160M"},
                       {"CATEGORY-POWER", "LOW"},          {"CATEGORY-MODE", "CW"},
                       {"CATEGORY-TRANSMITTER", "ONE"},    {"CATEGORY-ASSISTED", "ASSISTED"},
                       {"EMAIL", "ja1zzz@example.jp"}};
    // Captures the submission by reference, so a contact added later is seen by the next call; the
    // last check of this test uses that.
    const auto refusal = [&](const Document& f, const Document& tmpl, const Document& r = Document()) {
        return failure_text<std::invalid_argument>(
            [&] { intl::export_values(in.selection, r.is_null() ? rule : r, in.draft, f, &tmpl, ctx); });
    };
    // The unchanged input must pass first, or the refusals below could come from a fault in the
    // fixture. The text is what the helper returns when nothing was thrown.
    EXPECT_EQ(refusal(fields, t), "<no failure>");
    Document f = fields;
    f["CONTEST"] = "CQ-160-CW";
    EXPECT_EQ(refusal(f, t), "Cabrillo大会名が採点対象と一致しません。");
    // A template with the wrong contest name and a missing template get the same message, because
    // in both cases the entrant has to choose another one.
    Document other = t;
    other["contest"] = "CQ-160-CW";
    EXPECT_EQ(refusal(fields, other), "この大会に対応したCabrilloテンプレートを選択してください。");
    EXPECT_EQ(failure_text<std::invalid_argument>(
                  [&] { intl::export_values(in.selection, rule, in.draft, fields, nullptr, ctx); }),
              "この大会に対応したCabrilloテンプレートを選択してください。");
    std::vector<std::string> swapped = CQ160_COLUMNS;
    // Exchanges the positions of rst_sent and sent. The columns are the same in number and kind,
    // so only the check of their order can refuse this template.
    std::swap(swapped[5], swapped[6]);
    EXPECT_EQ(refusal(fields, profile_template("cq160-cw", "CQ160-CW", swapped)),
              "大会指定のCabrillo交換列順と異なります。");
    f = fields;
    f["CATEGORY-POWER"] = "HIGH";
    EXPECT_EQ(refusal(f, t), "採点部門とCabrilloヘッダーが異なります: CATEGORY-POWER = LOW");
    f = fields;
    // A header that is missing is refused like one with a wrong value, and the message names the
    // value the category requires.
    f.erase("CATEGORY-ASSISTED");
    EXPECT_EQ(refusal(f, t), "採点部門とCabrilloヘッダーが異なります: CATEGORY-ASSISTED = ASSISTED");
    f = fields;
    f["EMAIL"] = " ";
    EXPECT_EQ(refusal(f, t), "EMAILを入力してください。");
    // The league's RTTY contest names itself on the submission page: its CONTEST is not compared.
    Document league = profile_rule("jarl_world_wide_rtty", "jarl_rtty", {category("SOAB", {"14"})},
                                   {multiplier("mult", "area")}, {"youth"});
    Document rtty_template = profile_template("jarl_world_wide_rtty", "", CQ160_COLUMNS);
    Submission r;
    // The contact has no draft values at all, which is enough here since only the headers and the
    // template are being compared.
    r.add("2026-10-17", "10:00", "14", "RTTY", "DL1AA", {});
    Document rtty_fields = {{"CONTEST", "JARL-RTTY"},      {"CATEGORY-OPERATOR", "SINGLE-OP"},
                            {"CATEGORY-BAND", "ALL"},      {"CATEGORY-MODE", "RTTY"},
                            {"CATEGORY-POWER", "HIGH"},    {"CATEGORY-OVERLAY", ""},
                            {"EMAIL", "ja1zzz@example.jp"}};
    const Document rtty_ctx = context("SOAB", {{"youth", "NONE"}});
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  intl::export_values(r.selection, league, r.draft, rtty_fields, &rtty_template, rtty_ctx);
              }),
              "<no failure>");
    // A mode the template cannot write.
    in.add("2026-01-24", "10:01", "1.9", "PSK31", "DL2AA", {});
    EXPECT_EQ(refusal(fields, t), "この大会のCabrilloに対応しないモードです: PSK31");
}

TEST(InternationalExport, CopiesAdjustedPerProfile) {
    // ww_digi: grids normalised, ZZ00 kept, transmitter defaulted, rows in time order, at most 4 address
    // lines.
    const Document digi = profile_rule("ww-digi", "ww_digi", {category("SO_ONE_LOW", {"14"})},
                                       {multiplier("field", "area")}, {});
    const Document t =
        profile_template("ww-digi", "WW-DIGI",
                         {"frequency", "mode", "date", "time", "own", "my_grid", "call", "his_grid", "tx"});
    Submission in;
    in.add("2026-08-29", "12:00", "14", "FT8", "DL1AA",
           {{"my_grid", std::string("pm95ab")}, {"his_grid", std::string("zz00")}});
    in.add("2026-08-29", "11:00", "14", "FT8", "DL2AA",
           {{"my_grid", std::string("PM95")}, {"his_grid", std::string("jn48aa")}});
    Document fields = {{"CATEGORY-OPERATOR", "SINGLE-OP"}, {"CATEGORY-BAND", "ALL"},
                       {"CATEGORY-MODE", "DIGI"},          {"CATEGORY-POWER", "LOW"},
                       {"CATEGORY-TRANSMITTER", "ONE"},    {"EMAIL", "ja1zzz@example.jp"},
                       {"ADDRESS", "1\n2\n3\n4"}};
    // A copy to compare with afterwards: the export works on copies and must leave the caller's
    // draft as it was.
    const contest::Draft before = in.draft;
    const auto [rows, draft] =
        intl::export_values(in.selection, digi, in.draft, fields, &t, context("SO_ONE_LOW", {}));
    EXPECT_EQ(in.draft, before);
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0].line(), 2);
    EXPECT_EQ(rows.rows[1].line(), 1);
    const contest::DraftValues& first = draft.at(contest::key(in.selection.rows[0]));
    // The draft is read by key, so this is still the contact of 12:00. Its grid is cut to four
    // characters, the unknown grid becomes upper case and the transmitter, which was not given,
    // becomes 0.
    EXPECT_EQ(std::get<std::string>(first.at("my_grid")), "PM95");
    EXPECT_EQ(std::get<std::string>(first.at("his_grid")), "ZZ00");
    EXPECT_EQ(std::get<std::string>(first.at("tx")), "0");
    EXPECT_EQ(std::get<std::string>(draft.at(contest::key(in.selection.rows[1])).at("his_grid")), "JN48");
    // Four lines were accepted above; one more is refused, not cut off.
    fields["ADDRESS"] = "1\n2\n3\n4\n5";
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  intl::export_values(in.selection, digi, in.draft, fields, &t, context("SO_ONE_LOW", {}));
              }),
              "WW-DIGIのADDRESSは4行以内です。");

    // cq_ww_rtty: a single-word exchange gets " DX", and is checked as the scoring checks it.
    const Document rtty = cq_rule("cq-ww-rtty", "cq_ww_rtty", {category("SO_HIGH_ALL", {"14"})});
    const Document rt = profile_template("cq-ww-rtty", "CQ-WW-RTTY",
                                         {"frequency", "mode", "date", "time", "own", "rst_sent", "sent",
                                          "sent", "call", "rst_received", "received", "received", "tx"});
    const Document rtty_fields = {{"CATEGORY-OPERATOR", "SINGLE-OP"}, {"CATEGORY-BAND", "ALL"},
                                  {"CATEGORY-POWER", "HIGH"},         {"CATEGORY-MODE", "RTTY"},
                                  {"CATEGORY-TRANSMITTER", "ONE"},    {"CATEGORY-ASSISTED", "NON-ASSISTED"},
                                  {"CATEGORY-STATION", "FIXED"},      {"CATEGORY-OVERLAY", ""},
                                  {"EMAIL", "ja1zzz@example.jp"}};
    const Document rtty_ctx = cq_context("SO_HIGH_ALL", "JA", "AS", "25");
    Submission r;
    // Both exchanges hold only a zone, although the template has two columns for each of them. The
    // entity is needed to decide whether DX may be added.
    r.add("2026-09-26", "10:00", "14", "RTTY", "DL1AA",
          {{"sent", std::string("25")}, {"received", std::string("14")}, {"cq_entity", std::string("DL")}});
    const auto [rtty_rows, rtty_draft] =
        intl::export_values(r.selection, rtty, r.draft, rtty_fields, &rt, rtty_ctx);
    const contest::DraftValues& adjusted = rtty_draft.at(contest::key(r.selection.rows[0]));
    EXPECT_EQ(std::get<std::string>(adjusted.at("sent")), "25 DX");
    EXPECT_EQ(std::get<std::string>(adjusted.at("received")), "14 DX");
    EXPECT_EQ(std::get<std::string>(adjusted.at("tx")), "0");
    // For K the missing word is a state, which cannot be supplied, so the export is refused
    // instead of writing DX. The message is the same as in the scoring.
    r.add("2026-09-26", "10:01", "14", "RTTY", "W0AA",
          {{"sent", std::string("25")}, {"received", std::string("5")}, {"cq_entity", std::string("K")}});
    EXPECT_EQ(failure_text<std::invalid_argument>(
                  [&] { intl::export_values(r.selection, rtty, r.draft, rtty_fields, &rt, rtty_ctx); }),
              "米加本土の州・地域番号を確認してください。DXで埋めることはできません。");

    // cq_vhf: the MODE header binds every contact unless MIXED.
    const Document vhf = vhf_rule();
    const Document vt = profile_template(
        "cq-vhf", "CQ-VHF", {"frequency", "mode", "date", "time", "own", "my_grid", "call", "his_grid"});
    Submission v;
    v.add("2026-07-18", "10:00", "50", "CW", "JA2AA",
          {{"my_grid", std::string("PM95")}, {"his_grid", std::string("PM96")}});
    // The mode is no header that the category implies in this contest, so the entrant chooses it
    // and it is compared with the contacts: FM does not fit a contact in CW.
    Document vhf_fields = {{"CATEGORY-OPERATOR", "SINGLE-OP"},
                           {"CATEGORY-BAND", "6M"},
                           {"CATEGORY-POWER", "LOW"},
                           {"CATEGORY-MODE", "FM"},
                           {"EMAIL", "ja1zzz@example.jp"}};
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  intl::export_values(v.selection, vhf, v.draft, vhf_fields, &vt, context("SO_LOW_6M", {}));
              }),
              "CQ VHFのMODEヘッダーと提出交信のモードが一致しません。");
    // DIGI is refused as a value before the contacts matter, since this rule is the one for phone
    // and telegraphy.
    vhf_fields["CATEGORY-MODE"] = "DIGI";
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  intl::export_values(v.selection, vhf, v.draft, vhf_fields, &vt, context("SO_LOW_6M", {}));
              }),
              "CQ VHF音声・電信部門のMODEが不正です。");
    // MIXED accepts the contact, and the row keeps its own mode CW; the header's value is not
    // copied into it.
    vhf_fields["CATEGORY-MODE"] = "MIXED";
    const auto [vhf_rows, vhf_draft] =
        intl::export_values(v.selection, vhf, v.draft, vhf_fields, &vt, context("SO_LOW_6M", {}));
    EXPECT_EQ(vhf_rows.rows[0].field(kavlo::store::logfile::QsoField::mode), "CW");
}

// ---- the submission plan --------------------------------------------------------------------------

TEST(InternationalPlan, WholeCheckLogsAndTheSoapboxEvidence) {
    const std::vector<std::string> columns = {"frequency",    "mode",     "date", "time",
                                              "own",          "rst_sent", "sent", "call",
                                              "rst_received", "received", "tx"};
    const Document t = profile_template("cq-wpx-cw", "CQ-WPX-CW", columns);
    // The contact below is at 01:00 UTC on the first day of this window, so it can be scored as
    // well as listed.
    const Document rule = cq_rule("cq-wpx-cw", "cq_wpx", {category("SO_HIGH_14", {"14"})}, "2026-05-30 00:00",
                                  "2026-06-01 00:00");
    Submission in;
    in.add("2026-05-30", "10:00", "14", "CW", "DL1AA",
           {{"sent", std::string("1")},
            {"received", std::string("7")},
            {"cq_entity", std::string("DL")},
            {"continent", std::string("EU")}});
    // A whole check log leaves as Cabrillo with only its operator category fixed.
    Document checklog = cq_context("SO_HIGH_14", "JA", "AS", "25");
    // This switch in the context makes the whole submission a check log, although the category is
    // still an ordinary single-operator one.
    checklog["submission_mode"] = "checklog";
    // Station, transmitter and assistance are missing here. A scored entry in this contest would
    // be refused for that, but a check log is held to its operator class only.
    Document fields = {{"CATEGORY-OPERATOR", "CHECKLOG"}, {"CATEGORY-BAND", "ALL"},
                       {"CATEGORY-POWER", "HIGH"},        {"CATEGORY-MODE", "CW"},
                       {"NAME", "Taro Yamada"},           {"ADDRESS", "Sendai"},
                       {"EMAIL", "ja1zzz@example.jp"}};
    const contest::ContestPlan plan =
        contest::plan(in.selection, rule, in.draft, "Cabrillo", fields, &t, {}, &checklog);
    // The line ends are part of the expected text: Cabrillo is written with CR and LF. Band 14
    // appears as the frequency 14000 in the contact line.
    EXPECT_NE(plan.data.find("CATEGORY-OPERATOR: CHECKLOG\r\n"), std::string::npos);
    EXPECT_NE(plan.data.find("\r\nQSO: 14000"), std::string::npos);
    EXPECT_NE(plan.data.find("DL1AA"), std::string::npos);
    // The check log's one fixed header is changed to that of the category, which shows that the
    // submission mode wins over the category.
    fields["CATEGORY-OPERATOR"] = "SINGLE-OP";
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  contest::plan(in.selection, rule, in.draft, "Cabrillo", fields, &t, {}, &checklog);
              }),
              "採点部門とCabrilloヘッダーが異なります: CATEGORY-OPERATOR = CHECKLOG");
    // Overlay evidence beyond printable ASCII stops the plan after scoring.
    const Document japanese = cq_context("SO_HIGH_14", "JA", "AS", "25", "TB-WIRES", "ダイポール 20m");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  contest::plan(in.selection, rule, in.draft, "Cabrillo", fields, &t, {}, &japanese);
              }),
              "CabrilloのOverlay根拠は半角英数で記入してください。");
}

}  // namespace

}  // namespace international_profiles_test
