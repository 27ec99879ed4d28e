// Schema-2 contests: the scoring and event sections' validation with exact messages, the multiplier
// sets, the calendar, aliases and confirmation flags, the event pipeline and the special-scoring
// functions, on small rules and working entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "contest/rules/calendar.h"
#include "contest/rules/event_section.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/multiplier_sets.h"
#include "contest/scoring/scoring.h"
#include "tests/contest/support/entry_rows.h"
#include "tests/contest/support/rule_fixtures.h"
#include "tests/store/support/store_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace schema_two_test {

namespace {

namespace contest = kavlo::contest;
using contest::Document;
using contest::Score;
using kavlo::test::failure_text;

using kavlo::test::contest_rows::Fields;
namespace rules = kavlo::test::contest_rules;

using rules::everything;
using rules::window;

Document set(const std::string& id, const std::string& source, bool per_band) {
    return rules::multiplier_set(id, source, per_band);
}

Document category(const std::string& id) { return rules::category(id, {"7", "14"}, {"CW", "SSB"}); }

// Two multiplier sets (jcc per band from the exchange, pref overall from the area) without event.
Document sets_rule() {
    return rules::base_rule(Document::array({set("jcc", "exchange", true), set("pref", "area", false)}));
}

Document event_rule() {
    Document r = sets_rule();
    Document e = rules::base_event(Document::array({window("2026-03-05 09:00", "2026-03-05 21:00")}),
                                   Document::array({category("A")}));
    r["event"] = std::move(e);
    return r;
}

std::string invalid(const Document& rule) {
    return failure_text<std::invalid_argument>([&] { contest::validate(rule); });
}

using kavlo::test::contest_rows::make;

Fields qso(const std::string& time, const std::string& call, const std::string& band, const std::string& mode,
           const std::string& exchange = "100", const std::string& area = "13") {
    return {{"date", std::string("2026-03-05")},
            {"time", time},
            {"call", call},
            {"band", band},
            {"mode", mode},
            {"exchange", exchange},
            {"area", area},
            {"own", std::string("JE7QWX")}};
}

std::string total(const Score& s) { return s.total ? s.total->to_string() : "absent"; }

TEST(SchemaTwoValidation, ExactMessagesInOrder) {
    struct Case {
        const char* what;
        std::function<void(Document&)> change;
        std::string message;  // empty: valid
    };
    const auto ev = [](Document& r) -> Document& { return r["event"]; };
    const std::vector<Case> cases = {
        {"the base rule", [](Document&) {}, ""},
        {"no sets", [](Document& r) { r["scoring"]["multipliers"] = Document::array(); },
         "マルチは1～16種類で指定してください。"},
        {"17 sets",
         [](Document& r) {
             Document sets = Document::array();
             for (int i = 0; i < 17; ++i) sets.push_back(set("s" + std::to_string(i), "exchange", true));
             r["scoring"]["multipliers"] = sets;
         },
         "マルチは1～16種類で指定してください。"},
        {"id Pref", [](Document& r) { r["scoring"]["multipliers"][1]["id"] = "Pref"; },
         "マルチ集合の識別子が不正または重複しています。"},
        {"id repeated", [](Document& r) { r["scoring"]["multipliers"][1]["id"] = "jcc"; },
         "マルチ集合の識別子が不正または重複しています。"},
        {"set start 100001", [](Document& r) { r["scoring"]["multipliers"][0]["start"] = 100001; },
         "マルチの位置・文字数・バンド指定が不正です。"},
        {"multi1 not off", [](Document& r) { r["multi1"]["kind"] = "whole"; },
         "形式2では第一マルチをoffにして拡張マルチを指定してください。"},
        {"50 windows",
         [&](Document& r) {
             Document ws = Document::array();
             for (int i = 0; i < 50; ++i) ws.push_back(window("2026-03-05 09:00", "2026-03-05 21:00"));
             ev(r)["windows"] = ws;
         },
         ""},
        {"51 windows",
         [&](Document& r) {
             Document ws = Document::array();
             for (int i = 0; i < 51; ++i) ws.push_back(window("2026-03-05 09:00", "2026-03-05 21:00"));
             ev(r)["windows"] = ws;
         },
         "開催区間は1～50件です。"},
        {"duplicate_fields call alone", [&](Document& r) { ev(r)["duplicate_fields"] = {"call"}; },
         "重複キーが不正です。"},
        {"mode_group without mode_groups",
         [&](Document& r) {
             ev(r)["duplicate_fields"] = {"call", "band", "mode_group"};
         },
         "重複分類の対応表を指定してください。"},
        {"modes * and CW",
         [&](Document& r) {
             ev(r)["categories"][0]["modes"] = {"*", "CW"};
         },
         "全許可モードはモード分類による部門・重複制限と併用できません。"},
        {"modes * alone", [&](Document& r) { ev(r)["categories"][0]["modes"] = {"*"}; }, ""},
        {"modes * with unequal points",
         [&](Document& r) {
             ev(r)["categories"][0]["modes"] = {"*"};
             r["points"]["cw"] = 2;
         },
         "全許可モードの通常点は全分類で同じ値にしてください。"},
        {"submission code A<", [&](Document& r) { ev(r)["categories"][0]["submission_code"] = "A<"; },
         "提出部門コードが不正です。"},
        {"submission code outside CP932",
         [&](Document& r) { ev(r)["categories"][0]["submission_code"] = "Aé"; },
         "提出部門コードはJARL出力の文字コードで表現してください。"},
        {"overlapping scoring windows",
         [&](Document& r) {
             ev(r)["categories"][0]["scoring_windows"] = {
                 {{"start", "2026-03-05 10:00"}, {"end", "2026-03-05 12:30"}},
                 {{"start", "2026-03-05 12:00"}, {"end", "2026-03-05 14:00"}}};
         },
         "種目の採点時間枠が重複しています。"},
        {"touching scoring windows",
         [&](Document& r) {
             ev(r)["categories"][0]["scoring_windows"] = {
                 {{"start", "2026-03-05 10:00"}, {"end", "2026-03-05 12:00"}},
                 {{"start", "2026-03-05 12:00"}, {"end", "2026-03-05 14:00"}}};
         },
         ""},
        {"two bands labelled 1.2G",
         [&](Document& r) {
             ev(r)["windows"] = {window("2026-03-05 09:00", "2026-03-05 21:00", {"1200", "2400"})};
             ev(r)["submission"] = {{"formats", {"JARL R2.1"}},
                                    {"zone", "JST"},
                                    {"contest", "テスト"},
                                    {"instructions", ""},
                                    {"band_labels", {{"1200", "1.2G"}, {"2400", "1.2G"}}}};
         },
         "提出表記で別の採点バンドを統合できません。"},
        {"wrong-typed windows beside band labels",
         [&](Document& r) {
             ev(r)["windows"] = "2026";
             ev(r)["submission"] = {{"formats", {"JARL R2.1"}},
                                    {"zone", "JST"},
                                    {"contest", "テスト"},
                                    {"instructions", ""},
                                    {"band_labels", {{"7", "7MHz"}}}};
         },
         "提出バンド表記は大会対象バンドの対応表で指定してください。"},
        {"allowed zones without the zone",
         [&](Document& r) {
             ev(r)["submission"] = {{"formats", {"JARL R2.1"}},
                                    {"zone", "JST"},
                                    {"contest", "テスト"},
                                    {"instructions", ""},
                                    {"allowed_zones", {"UTC"}}};
         },
         "提出時刻基準の候補が不正です。"},
        {"lower power bound at the upper",
         [&](Document& r) {
             ev(r)["categories"][0]["max_power"] = 10;
             ev(r)["categories"][0]["min_power_exclusive"] = 10;
         },
         "電力区分の下限と上限が矛盾しています。"},
        {"lower power bound without upper",
         [&](Document& r) { ev(r)["categories"][0]["min_power_exclusive"] = 10; }, ""},
        // The entry conditions' keys that need no check beyond these.
        {"station factor", [&](Document& r) { ev(r)["station_factor"] = "jarl_fd"; }, ""},
        {"operators in comments",
         [&](Document& r) { ev(r)["categories"][0]["operators_in_comments"] = true; }, ""},
    };
    for (const Case& c : cases) {
        Document rule = event_rule();
        c.change(rule);
        EXPECT_EQ(invalid(rule), c.message.empty() ? "<no failure>" : c.message) << c.what;
    }
    // A set start above 100000 is a set's limit only: multi1 of schema 1 takes it.
    Document one = contest::default_rule();
    one["multi1"]["start"] = 100001;
    EXPECT_EQ(invalid(one), "<no failure>");
}

TEST(SchemaTwoValidation, CategoryCountAndPublicCodes) {
    Document rule = event_rule();
    Document categories = Document::array();
    for (int i = 0; i < 1001; ++i) categories.push_back(category("C" + std::to_string(i)));
    rule["event"]["categories"] = categories;
    EXPECT_EQ(invalid(rule), "部門を指定してください。");
    categories.erase(categories.begin() + 1000, categories.end());
    rule["event"]["categories"] = categories;
    EXPECT_EQ(invalid(rule), "<no failure>");
    // A category whose id is another's submission code collides.
    rule["event"]["categories"][5]["submission_code"] = "C7";
    EXPECT_EQ(invalid(rule), "提出部門コードが重複しています。");
}

TEST(MultiplierSets, CountsJudgementsAndBonus) {
    Document rule = sets_rule();
    rule["scoring"]["bonus"] = 5;
    const contest::Entries two =
        make({qso("10:00", "JA1ABC", "7", "CW"), qso("10:05", "JA2XYZ", "14", "CW")});
    const Score s = contest::score(rule, two);
    ASSERT_TRUE(s.multiplier_counts);
    EXPECT_EQ(*s.multiplier_counts,
              (std::vector<std::pair<std::string, std::int64_t>>{{"jcc", 2}, {"pref", 1}}));
    EXPECT_EQ(s.multi1, 3);
    EXPECT_EQ(s.rows[0].multiplier_judgement, "jcc:新規 / pref:新規");
    EXPECT_EQ(s.rows[1].multiplier_judgement, "jcc:新規 / pref:既出");
    EXPECT_EQ(s.rows[1].multi, "jcc:100 / pref:13");
    EXPECT_EQ(s.rows[1].multiplier_values, (std::vector<std::string>{"100", "13"}));
    EXPECT_EQ(s.rows[1].multiplier_tokens,
              (std::vector<contest::MultiplierToken>{{"jcc", "14", "100"}, {"pref", "", "13"}}));
    EXPECT_EQ(total(s), "11");  // 2 points x 3 + 5
    // A set between two others that gives no token leaves no gap in the judgement; the same sets with
    // other news read differently.
    Document three = rule;
    Document mid = set("mid", "exchange", false);
    mid["when"] = {{"field", "band"}, {"op", "eq"}, {"value", "7"}};
    three["scoring"]["multipliers"].insert(three["scoring"]["multipliers"].begin() + 1, mid);
    const contest::Entries four =
        make({qso("10:00", "JA1ABC", "7", "CW"), qso("10:05", "JA2XYZ", "14", "CW"),
              qso("10:10", "JA3XYZ", "7", "CW"), qso("10:15", "JA4XYZ", "14", "CW")});
    const Score t = contest::score(three, four);
    const std::vector<std::string> judged = {"jcc:新規 / mid:新規 / pref:新規", "jcc:新規 / pref:既出",
                                             "jcc:既出 / mid:既出 / pref:既出", "jcc:既出 / pref:既出"};
    for (std::size_t i = 0; i < judged.size(); ++i) EXPECT_EQ(t.rows[i].multiplier_judgement, judged[i]) << i;
    // A problem drops the total but keeps the bonus.
    const contest::Entries failing = make({qso("10:00", "JA1ABC", "7", "CW"), qso("10:05", "", "14", "CW")});
    const Score open = contest::score(rule, failing);
    EXPECT_EQ(total(open), "absent");
    EXPECT_EQ(open.final_bonus->to_string(), "5");
    EXPECT_EQ(open.problems, (std::vector<std::string>{"2行目: callが未設定です。"}));
    // No token in any row: multi1 0 and the total is the bonus alone; a 0-point row still gives tokens.
    Document zero = rule;
    zero["scoring"]["multipliers"][0]["when"] = {{"field", "band"}, {"op", "eq"}, {"value", "50"}};
    zero["scoring"]["multipliers"][1]["when"] = {{"field", "band"}, {"op", "eq"}, {"value", "50"}};
    EXPECT_EQ(total(contest::score(zero, two)), "5");
    Document nought = rule;
    nought["conditions"] = {{{"when", everything()}, {"points", 0}}};
    const Score z = contest::score(nought, two);
    EXPECT_EQ(z.multi1, 3);
    EXPECT_EQ(z.rows[0].reason, "条件 1");
}

// Rows whose sets gave tokens differently may have the same news: each row's judgement names its own
// sets, whatever the rows before it were judged.
TEST(MultiplierSets, JudgementsOfOtherSetsWithTheSameNews) {
    Document rule = sets_rule();
    Document fourth = set("d", "area", false);
    fourth["when"] = {{"field", "band"}, {"op", "eq"}, {"value", "14"}};
    rule["scoring"]["multipliers"] = {set("a", "exchange", true), set("b", "area", false),
                                      set("c", "exchange", false), fourth};
    const contest::Entries rows =
        make({qso("10:00", "JA1ABC", "7", "CW", "100"), qso("10:05", "JA2ABC", "14", "CW", "100"),
              qso("10:10", "JA3ABC", "7", "CW", "101"), qso("10:15", "JA4ABC", "14", "CW", "103"),
              qso("10:20", "JA5ABC", "7", "CW", "104")});
    const Score s = contest::score(rule, rows);
    const std::vector<std::string> judged = {"a:新規 / b:新規 / c:新規", "a:新規 / b:既出 / c:既出 / d:新規",
                                             "a:新規 / b:既出 / c:新規", "a:新規 / b:既出 / c:新規 / d:既出",
                                             "a:新規 / b:既出 / c:新規"};
    ASSERT_EQ(s.rows.size(), judged.size());
    for (std::size_t i = 0; i < judged.size(); ++i) EXPECT_EQ(s.rows[i].multiplier_judgement, judged[i]) << i;
}

// A band's sum takes the points and tokens of its own rows only, however many bands a log changes
// between: forty bands in turn, twice over, each with two rows and two tokens of its own.
TEST(MultiplierSets, BandSumsOfManyBandsInTurn) {
    Document rule = sets_rule();
    rule["formula"] = "band_sum";
    rule["points"]["cw"] = 1;
    rule["scoring"]["multipliers"] = {set("jcc", "exchange", true)};
    std::vector<Fields> rows;
    for (int round = 0; round < 2; ++round) {
        for (int band = 0; band < 40; ++band) {
            const std::string n = std::to_string(band);
            rows.push_back(qso("10:00", "JA" + n + "X" + std::to_string(round), "B" + n, "CW",
                               std::to_string(round * 100 + band)));
        }
    }
    const Score s = contest::score(rule, make(rows));
    ASSERT_TRUE(s.problems.empty()) << s.problems.front();
    EXPECT_EQ(s.points.to_string(), "80");
    EXPECT_EQ(total(s), "160");  // 40 bands x 2 points x 2 tokens
}

// Rows with the same tokens share their lists; a run where nearly every row brings new tokens gives
// each row its own (made ahead of the steps once that is known, which takes a long run). Either way
// every row reads its own tokens, and a changed copy leaves the others.
TEST(MultiplierSets, ManyRowsKeepTheirOwnTokens) {
    for (const std::size_t distinct : {std::size_t{50}, std::size_t{40000}}) {
        SCOPED_TRACE(distinct);
        std::vector<Fields> rows;
        for (std::size_t i = 0; i < std::max<std::size_t>(distinct, 6000); ++i)
            rows.push_back(qso("10:00", "JA" + std::to_string(i), i % 2 ? "14" : "7", "CW",
                               std::to_string(1000 + i % distinct)));
        const Score s = contest::score(sets_rule(), make(rows));
        ASSERT_EQ(s.rows.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string token = std::to_string(1000 + i % distinct);
            const std::string band = i % 2 ? "14" : "7";
            ASSERT_EQ(s.rows[i].multi, "jcc:" + token + " / pref:13") << i;
            ASSERT_EQ(s.rows[i].multiplier_values, (std::vector<std::string>{token, "13"})) << i;
            ASSERT_EQ(s.rows[i].multiplier_tokens,
                      (std::vector<contest::MultiplierToken>{{"jcc", band, token}, {"pref", "", "13"}}))
                << i;
            ASSERT_EQ(s.rows[i].multiplier_judgement, std::string(i < distinct ? "jcc:新規" : "jcc:既出") +
                                                          (i == 0 ? " / pref:新規" : " / pref:既出"))
                << i;
        }
        EXPECT_EQ(s.multi1,
                  static_cast<std::int64_t>(distinct) + 1);  // (band, token) pairs as distinct, pref 13
        contest::ScoreRow copy = s.rows[100];
        copy.multiplier_values.push_back("x");
        EXPECT_EQ(copy.multiplier_values.size(), 3U);
        EXPECT_EQ(s.rows[100].multiplier_values.size(), 2U);
    }
}

// Duplicates and first tokens over a log of several thousand rows: a duplicate counts no token, so
// the first counted row of a token that only duplicates carried before is new, wherever it lies.
TEST(MultiplierSets, DuplicatesLeaveTheirTokensToLaterRows) {
    constexpr std::size_t ROWS = 6000, PERIOD = 2501;
    std::vector<Fields> rows;
    for (std::size_t i = 0; i < ROWS; ++i) {
        // Every fourth row repeats the call of the row before it on the same band.
        const std::size_t call = i % 4 == 3 ? i - 1 : i;
        rows.push_back(
            qso("10:00", "JA" + std::to_string(call), "7", "CW", std::to_string(1000 + i % PERIOD)));
    }
    const Score s = contest::score(sets_rule(), make(rows));
    ASSERT_EQ(s.rows.size(), ROWS);
    for (std::size_t i = 0; i < ROWS; ++i) {
        if (i % 4 == 3) {
            ASSERT_EQ(std::string(s.rows[i].reason), "重複") << i;
            ASSERT_FALSE(s.rows[i].multiplier_judgement) << i;
            continue;
        }
        // A token's rows are i % PERIOD apart by PERIOD; the first of them is a duplicate when it falls
        // on a fourth row, and then the next one (which does not) is its first count.
        const std::size_t first = i % PERIOD % 4 == 3 ? i % PERIOD + PERIOD : i % PERIOD;
        ASSERT_EQ(std::string(s.rows[i].reason), "通常点") << i;
        ASSERT_EQ(s.rows[i].multiplier_judgement, std::string(i == first ? "jcc:新規" : "jcc:既出") +
                                                      (i == 0 ? " / pref:新規" : " / pref:既出"))
            << i;
    }
    EXPECT_EQ(s.multi1, static_cast<std::int64_t>(PERIOD) + 1);
}

// The verdicts of a long log whose keys repeat far apart and whose rows bring tokens of three sets,
// some rows not eligible (looked up, never taken): every row's duplicate, reason and news are those
// of the rows before it in order, however the keys and tokens are spread over threads and blocks.
TEST(MultiplierSets, VerdictsOfManyKeysOverManyBlocks) {
    constexpr std::size_t ROWS = 30000;
    Document rule = sets_rule();
    rule["scoring"]["eligible"] = {{"field", "mode"}, {"op", "eq"}, {"value", "CW"}};
    rule["scoring"]["multipliers"].push_back(set("serial", "exchange", false));
    std::vector<Fields> rows;
    for (std::size_t i = 0; i < ROWS; ++i) {
        rows.push_back(qso("10:00", "JA" + std::to_string(i * 7919 % 9001), i / 3 % 2 ? "14" : "7",
                           i % 11 == 0 ? "SSB" : "CW", std::to_string(1000 + i * 31 % 4999),
                           std::to_string(i * 13 % 47)));
    }
    const Score s = contest::score(rule, make(rows));
    ASSERT_TRUE(s.problems.empty()) << s.problems.front();
    ASSERT_EQ(s.rows.size(), ROWS);
    // What each row should read, in row order: a key taken by a counted row makes every later row of
    // it a duplicate; a counted row's token is new when no counted row had it in its set and scope.
    std::set<std::string> keys;
    std::array<std::set<std::string>, 3> seen;
    for (std::size_t i = 0; i < ROWS; ++i) {
        const Fields& row = rows[i];
        const auto text = [&](const char* field) { return std::get<std::string>(row.at(field)); };
        const bool eligible = text("mode") == "CW";
        const std::string key = text("call") + '\x1f' + text("band");
        if (keys.count(key) != 0) {
            ASSERT_EQ(std::string(s.rows[i].reason), "重複") << i;
            ASSERT_FALSE(s.rows[i].multiplier_judgement) << i;
            continue;
        }
        if (!eligible) {
            ASSERT_EQ(std::string(s.rows[i].reason), "対象外") << i;
            continue;
        }
        keys.insert(key);
        const std::array<std::string, 3> tokens = {text("band") + '\x1f' + text("exchange"), text("area"),
                                                   text("exchange")};
        std::string judged;
        const char* ids[] = {"jcc", "pref", "serial"};
        for (std::size_t k = 0; k < tokens.size(); ++k) {
            judged += (k ? " / " : "") + std::string(ids[k]) + ":" +
                      (seen[k].insert(tokens[k]).second ? "新規" : "既出");
        }
        ASSERT_EQ(std::string(s.rows[i].reason), "通常点") << i;
        ASSERT_EQ(s.rows[i].multiplier_judgement, judged) << i;
    }
    ASSERT_TRUE(s.multiplier_counts);
    EXPECT_EQ(*s.multiplier_counts, (std::vector<std::pair<std::string, std::int64_t>>{
                                        {"jcc", static_cast<std::int64_t>(seen[0].size())},
                                        {"pref", static_cast<std::int64_t>(seen[1].size())},
                                        {"serial", static_cast<std::int64_t>(seen[2].size())}}));
}

// A band's sum that would need a 19th digit after thousands of rows: that row fails alone and counts
// nothing, so a later row of its duplicate key and token is neither a duplicate nor a seen token,
// and the steps' progress never goes back.
TEST(MultiplierSets, SumPastItsDigitsFailsThatRowAlone) {
    Document rule = sets_rule();
    rule["points"]["cw"] = 100000000;
    rule["conditions"] = {
        {{"when", {{"field", "mode"}, {"op", "eq"}, {"value", "SSB"}}}, {"points", 0.000001}}};
    std::vector<Fields> rows;
    for (int i = 0; i < 10001; ++i) rows.push_back(qso("10:00", "JA" + std::to_string(i), "7", "CW"));
    rows.push_back(qso("10:00", "JB1", "7", "SSB", "777"));  // 1000100000000 + 0.000001: 19 digits
    rows.push_back(qso("10:00", "JB1", "7", "CW", "777"));
    rows.push_back(qso("10:00", "JB1", "7", "CW", "777"));
    const contest::Entries entries = make(rows);
    contest::ScoreSteps steps = contest::score_steps(rule, entries);
    std::size_t reported = 0;
    auto step = steps.step();
    for (; std::holds_alternative<std::size_t>(step); step = steps.step()) {
        EXPECT_GT(std::get<std::size_t>(step), reported);
        reported = std::get<std::size_t>(step);
    }
    const Score s = std::get<Score>(std::move(step));
    EXPECT_EQ(s.problems,
              std::vector<std::string>{"10002行目: " + std::string(contest::SCORE_OVERFLOW_MESSAGE)});
    ASSERT_EQ(s.rows.size(), rows.size());
    EXPECT_EQ(std::string(s.rows[10001].reason), contest::SCORE_OVERFLOW_MESSAGE);
    EXPECT_EQ(std::string(s.rows[10002].reason), "通常点");
    EXPECT_EQ(s.rows[10002].multiplier_judgement, "jcc:新規 / pref:既出");
    EXPECT_EQ(std::string(s.rows[10003].reason), "重複");
    EXPECT_EQ(s.rows[10000].multiplier_judgement, "jcc:既出 / pref:既出");
    EXPECT_EQ(s.multi1, 3);  // jcc 100 and 777 on 7 MHz, pref 13
    EXPECT_EQ(s.points.to_string(), "1000200000000");
    EXPECT_EQ(total(s), "absent");
}

TEST(Calendar, ParseAndWorkingRule) {
    const Document rule = [] {
        Document r = event_rule();
        r["event"]["windows"] = {window("2026-03-05 09:00", "2026-03-05 21:00", {"7"}),
                                 window("2026-03-06 09:00", "2026-03-06 21:00")};
        r["event"]["categories"][0]["scoring_windows"] = {
            {{"start", "2026-03-05 09:00"}, {"end", "2026-03-05 21:00"}},
            {{"start", "2026-03-06 10:00"}, {"end", "2026-03-06 13:00"}}};
        return r;
    }();
    const Document& event = rule["event"];
    const auto parse_failure = [&](const std::string& t) {
        return failure_text<std::invalid_argument>([&] { contest::parse(t, event); });
    };
    EXPECT_EQ(parse_failure("2026-03-05 09:00 / 2026-03-05 21:00\n\n2026-03-06 09:00 / 2026-03-06 21:00\n"
                            "2026-03-07 09:00 / 2026-03-07 21:00"),
              "開催区間は規約と同じ行数で指定してください。各区間の日時は変更できます。");
    EXPECT_EQ(parse_failure("2026-03-05 09:00 / 2026-03-05 09:00\n2026-03-06 09:00 / 2026-03-06 21:00"),
              "開始日時は終了日時より前にしてください。");
    EXPECT_EQ(parse_failure("2026-03-05 09:00 - 2026-03-05 21:00\n2026-03-06 09:00 / 2026-03-06 21:00"),
              "日時は「YYYY-MM-DD HH:MM / YYYY-MM-DD HH:MM」で入力してください。");
    EXPECT_NE(parse_failure("2026-02-30 09:00 / 2026-03-05 21:00\n2026-03-06 09:00 / 2026-03-06 21:00"),
              "<no failure>");
    const Document parsed =
        contest::parse("  2026-3-5 9:00 / 2026-03-05 21:00 \n\n2026-03-06 09:00 / 2026-03-06 21:00\n", event);
    EXPECT_EQ(parsed[0]["start"], "2026-03-05 09:00");
    EXPECT_EQ(parsed[0]["bands"], Document({"7"}));

    // No calendar: the rule itself. The operator moves both windows a week later.
    Document context = Document::object();
    EXPECT_FALSE(contest::working_rule(rule, &context));
    context["calendar_windows"] = {window("2026-03-12 08:00", "2026-03-12 22:00"),
                                   window("2026-03-13 09:00", "2026-03-13 21:00")};
    const std::optional<Document> moved = contest::working_rule(rule, &context);
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)[std::string(contest::CALENDAR_MARKER)], true);
    EXPECT_EQ((*moved)["event"]["windows"][0]["bands"], Document({"7"}));  // bands from the rule
    const Document& sw = (*moved)["event"]["categories"][0]["scoring_windows"];
    EXPECT_EQ(sw[0]["start"], "2026-03-12 08:00");  // equal to window 1: takes it exactly
    EXPECT_EQ(sw[0]["end"], "2026-03-12 22:00");
    EXPECT_EQ(sw[1]["start"], "2026-03-13 10:00");  // three hours, moved by the start difference
    EXPECT_EQ(sw[1]["end"], "2026-03-13 13:00");
    EXPECT_EQ(rule["event"]["windows"][0]["start"], "2026-03-05 09:00");  // the rule is untouched
    // A marked rule is never moved twice.
    EXPECT_FALSE(contest::working_rule(*moved, &context));
    EXPECT_EQ(contest::validate_working(*moved)["id"], "new-rule");
}

TEST(Calendar, AliasesChoicesAndFlags) {
    const auto alias_failure = [](Document bands) {
        Document n = {{"bands", std::move(bands)},
                      {"modes", Document::object()},
                      {"mode_families", Document::object()}};
        return failure_text<std::invalid_argument>([&] { contest::validate_normalization(n); });
    };
    EXPECT_EQ(alias_failure({{"A", "B"}, {"B", "C"}}), "別名の連鎖・循環は指定できません。");
    EXPECT_EQ(alias_failure({{"A", "B"}, {"B", "B"}}), "<no failure>");
    EXPECT_EQ(alias_failure({{"a", "B"}}), "別名は空白なしの大文字で指定してください。");

    Document event = event_rule()["event"];
    event["windows"] = {window("2026-03-05 09:00", "2026-03-05 21:00", {"7", "1200", "2400"})};
    event["normalization"] = {
        {"bands", {{"1.2GHZ", "1.2G"}}}, {"modes", {{"USB", "SSB"}}}, {"mode_families", {{"DV", "phone"}}}};
    event["band_choices"] = {{"1.2G", {"1200", "2400"}}};
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { contest::validate_event(event); }), "<no failure>");
    EXPECT_EQ(contest::values(event, " 1.2ghz ", "usb"),
              std::make_pair(std::string("1.2G"), std::string("SSB")));
    EXPECT_EQ(contest::mode_family(event, "DV"), "phone");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { contest::working_values(event, "1.2G", "CW"); }),
              "1.2Gは実バンドを区別できません。交信情報補完で 1200 / 2400 MHzから指定してください。");
    EXPECT_EQ(contest::working_values(event, "1.2G", "CW", "2400").first, "2400");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { contest::working_values(event, "7", "CW", "14"); }),
              "元の確定バンドと提出用バンドの指定が一致しません。");

    event["required_flags"] = {"クラスタを使用していません。", "規約を確認しました。"};
    Document c = category("A");
    c["required_flags"] = {"規約を確認しました。", "国内の規約対象局として、参加します。"};
    EXPECT_EQ(contest::active_flags(event, &c), (std::vector<std::string>{"規約を確認しました。"}));
}

TEST(SpecialScoring, GridsAndWpxPrefixes) {
    EXPECT_EQ(contest::grid_center("PM95"), std::make_pair(35.5, 139.0));
    EXPECT_EQ(contest::grid_center("pm95"), contest::grid_center("PM95"));
    EXPECT_NEAR(contest::grid_distance("PM95", "PM85"), 181.048, 0.001);
    EXPECT_EQ(contest::grid_distance("PM95", "PM95"), 0.0);
    EXPECT_EQ(1 + static_cast<int>(std::floor(contest::grid_distance("PM95", "JN48") / 3000)), 4);
    EXPECT_EQ(failure_text<std::invalid_argument>([] { contest::grid_center("ZZ00"); }),
              "距離計算には有効な4桁GLが必要です（ZZ00は距離未確定）。");
    const std::vector<std::pair<std::string, std::string>> prefixes = {
        {"JE7QWX", "JE7"},
        {"JE7QWX/2", "JE2"},
        {"JE7QWX/KH6", "KH6"},
        {"KH6/JE7QWX", "KH6"},
        {"JE7QWX/P/QRP", "JE7"},
        {"JE7QWX/JF9XQA", "移動プリフィックスを一意に判定できません。手動確認が必要です。"},
        {"JE7QWX/KH6/2", "複数の移動指定は手動確認が必要です。"},
        {"JE7QWX//2", "プリフィックス判定用コールが不正です。"}};
    for (const auto& [call, want] : prefixes) {
        std::string got;
        try {
            got = contest::wpx_prefix(call);
        } catch (const std::invalid_argument& e) {
            got = e.what();
        }
        EXPECT_EQ(got, want) << call;
    }
}

Document entry_context(double power = 50) {
    Document c = Document::object();
    c["category"] = "A";
    c["power"] = power;
    c["flags"] = Document::object();
    return c;
}

// A run whose first step fails (here the calendar's impossible date) is over: a later step gives the same
// failure again and does not go on from what was half made.
TEST(EventPipeline, AFailedFirstStepFailsEveryLaterStep) {
    const contest::Entries entries = make({qso("09:00", "JA1ABC", "7", "CW")});
    Document context = entry_context();
    context["calendar_windows"] = {window("2026-02-30 08:00", "2026-02-30 22:00"),
                                   window("2026-03-13 09:00", "2026-03-13 21:00")};
    contest::ScoreSteps steps = contest::score_steps(event_rule(), entries, &context);
    const std::string first = failure_text<std::invalid_argument>([&] { steps.step(); });
    EXPECT_NE(first, "<no failure>");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { steps.step(); }), first);
    EXPECT_FALSE(steps.done());
}

TEST(EventPipeline, RowsOfTheCategory) {
    Document rule = event_rule();
    rule["event"]["prefer"] = "cw";
    const contest::Entries entries = make({
        qso("08:59", "JA0AAA", "7", "CW"),   // before the window
        qso("09:00", "JA1ABC", "7", "SSB"),  // loses to the later CW contact of the same key
        qso("09:10", "JA2BBB", "21", "CW"),  // outside the category's bands
        qso("09:20", "JA1ABC", "7", "CW"), qso("21:00", "JA3CCC", "7", "CW"),  // at the end: outside
    });
    const Document context = entry_context();
    const Score s = contest::score(rule, entries, &context);
    std::vector<std::string> reasons;
    for (const auto& row : s.rows) reasons.push_back(row.reason);
    EXPECT_EQ(reasons, (std::vector<std::string>{"開催時間・ステージ対象外", "同局・同バンドのCW交信を優先",
                                                 "参加部門のバンド・モード対象外", "通常点",
                                                 "開催時間・ステージ対象外"}));
    EXPECT_EQ(s.rows[3].eligible, true);
    EXPECT_EQ(s.rows[1].eligible, false);
    EXPECT_EQ(total(s), "2");  // one point, jcc and pref
    EXPECT_EQ(s.timing_summary, std::vector<std::string>{});

    // An explicit check-log row is excluded and frees its key; UTC moves 09:00 JST to 00:00.
    Document utc = event_rule();
    utc["event"]["timezone"] = "UTC";
    utc["event"]["windows"] = {window("2026-03-05 00:00", "2026-03-05 01:00")};
    Fields marked = qso("09:00", "JA1ABC", "7", "CW");
    marked["checklog"] = true;
    const contest::Entries utc_entries =
        make({marked, qso("09:30", "JA1ABC", "7", "CW"), qso("10:00", "JA2ABC", "7", "CW")});
    const Score u = contest::score(utc, utc_entries, &context);
    EXPECT_EQ(u.rows[0].reason, "明示チェックログ（提出行頭X）");
    EXPECT_EQ(u.rows[0].eligible, false);
    EXPECT_EQ(u.rows[1].reason, "通常点");
    EXPECT_EQ(u.rows[2].reason, "開催時間・ステージ対象外");
    // The check-log row still counts for timing; the row outside the window does not.
    const contest::Prepared prepared = contest::prepare(utc, utc_entries, &context);
    EXPECT_TRUE(prepared.rows[0].timing_scope);
    EXPECT_EQ(prepared.rows[0].contest_time, prepared.rows[1].contest_time.value() - 30);
    EXPECT_FALSE(prepared.rows[2].timing_scope);
    EXPECT_EQ(contest::stamp_text(*prepared.rows[0].contest_time), "2026-03-05 00:00");
}

// A contact's date and time are read only in their fixed forms and as real calendar times; rows of the
// same date in a row, readable or not, read alike.
TEST(EventPipeline, ContactDateAndTime) {
    Document rule = event_rule();
    rule["event"]["windows"] = {window("2024-01-01 00:00", "2027-01-01 00:00")};
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
        {{"2026-03-05", "09:00"}, "2026-03-05 09:00"},
        {{"2026-03-05", "23:59"}, "2026-03-05 23:59"},
        {{"2026-03-05", "24:00"}, ""},
        {{"2026-03-05", "09:60"}, ""},
        {{"2026-03-05", "9:00"}, ""},
        {{"2026-03-05", "09:00 "}, ""},
        {{"2026-03-05", "09-00"}, ""},
        {{"2026-02-29", "10:00"}, ""},
        {{"2026-02-29", "10:01"}, ""},
        {{"2024-02-29", "10:00"}, "2024-02-29 10:00"},
        {{"2026-3-05", "10:00"}, ""},
        {{"2026-03-5 ", "10:00"}, ""},
        {{"2026-03-06 ", "10:00"}, ""},
        {{"2026/03/06", "10:00"}, ""},
        {{"2026-03-06", "10:00"}, "2026-03-06 10:00"},
        {{"2026-13-06", "10:00"}, ""},
        {{"2026-03-06", "00:00"}, "2026-03-06 00:00"},
    };
    std::vector<Fields> rows;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        Fields f = qso(cases[k].first.second, "JA" + std::to_string(k), "7", "CW");
        f["date"] = cases[k].first.first;
        rows.push_back(std::move(f));
    }
    const Document context = entry_context();
    const contest::Prepared prepared = contest::prepare(rule, make(rows), &context);
    ASSERT_EQ(prepared.rows.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const contest::WorkingRow& row = prepared.rows[k];
        if (cases[k].second.empty()) {
            EXPECT_EQ(row.event_error.value_or(""), "交信日時を読めません。日付と時刻を確認してください。")
                << "case " << k;
            EXPECT_FALSE(row.contest_time) << "case " << k;
        } else {
            EXPECT_FALSE(row.event_error) << "case " << k;
            ASSERT_TRUE(row.contest_time) << "case " << k;
            EXPECT_EQ(contest::stamp_text(*row.contest_time), cases[k].second) << "case " << k;
        }
    }
}

// The duplicate key takes the named fields of the row or the entry, trimmed and upper-cased; a blank one
// leaves the row unsettled.
TEST(EventPipeline, DuplicateKeyFields) {
    const auto with = [](Fields f, const std::string& key, const std::string& value) {
        f[key] = value;
        return f;
    };
    const Fields a = qso("10:00", "JA1ABC", "7", "CW");
    struct Case {
        std::vector<std::string> fields;
        Fields first, second;
        std::string second_reason;
    };
    const std::vector<Case> cases = {
        {{"call", "band", "his_grid"}, with(a, "his_grid", "PM95"), with(a, "his_grid", " pm95"), "重複"},
        {{"call", "band", "his_grid"}, with(a, "his_grid", "PM95"), with(a, "his_grid", "PM85"), "通常点"},
        {{"call", "band", "my_grid"}, with(a, "my_grid", "QM07"), with(a, "my_grid", "QM08"), "通常点"},
        {{"call", "band", "own"}, a, with(a, "own", "JE7QWX/1"), "通常点"},
        {{"call", "band", "own"}, a, a, "重複"},
        {{"call", "band", "mode_family"}, a, qso("10:00", "JA1ABC", "7", "SSB"), "通常点"},
        {{"call", "band", "mode_family"}, a, qso("10:00", "ja1abc", "7", "CW"), "重複"},
        {{"call", "band", "his_grid"}, a, a, "重複判定情報が未設定: his_grid"},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        Document rule = event_rule();
        rule["event"]["duplicate_fields"] = c.fields;
        const Document context = entry_context();
        const Score s = contest::score(rule, make({c.first, c.second}), &context);
        ASSERT_EQ(s.rows.size(), 2u);
        EXPECT_EQ(s.rows[1].reason, c.second_reason) << "case " << k;
    }
}

TEST(EventPipeline, EntryProblemsAndFinishing) {
    Document rule = event_rule();
    rule["event"]["required_flags"] = {"規約を確認しました。"};
    Document& cat = rule["event"]["categories"][0];
    cat["max_power"] = 50;
    cat["required_mode_families"] = {"cw", "phone"};
    const contest::Entries entries = make({qso("10:00", "JA1ABC", "7", "CW")});
    const auto problems = [&](const Document& r, const Document& context) {
        return contest::score(r, entries, &context).problems;
    };
    Document context = entry_context(100);
    EXPECT_EQ(problems(rule, context),
              (std::vector<std::string>{"実運用の最大電力を確認してください。部門上限: 50 W",
                                        "未確認: 規約を確認しました。",
                                        "参加部門に必要な交信モードがありません: 電話"}));
    context["power"] = 50;
    context["flags"]["規約を確認しました。"] = true;
    Document lower = rule;
    lower["event"]["categories"][0]["max_power"] = nullptr;
    lower["event"]["categories"][0]["min_power_exclusive"] = 50;
    EXPECT_EQ(problems(lower, context),
              (std::vector<std::string>{"この部門の最大電力は 50 Wを超える必要があります。",
                                        "参加部門に必要な交信モードがありません: 電話"}));
    Document none = rule;
    none["event"]["categories"][0]["max_power"] = nullptr;
    context["power"] = 0;
    EXPECT_EQ(problems(none, context)[0], "実運用の最大電力を確認してください。部門上限: なし");
    // A whole check log: total 0 and multi2 1.
    Document checklog = Document::object();
    checklog["submission_mode"] = "checklog";
    const Score whole = contest::score(rule, entries, &checklog);
    EXPECT_EQ(total(whole), "0");
    EXPECT_EQ(whole.multi2.to_string(), "1");
    EXPECT_EQ(whole.rows[0].reason, "全体チェックログ");
    // An unknown purpose or no category: one problem.
    checklog["submission_mode"] = "other";
    EXPECT_EQ(contest::score(rule, entries, &checklog).problems,
              (std::vector<std::string>{"提出目的が不正です。"}));
}

TEST(EventPipeline, CalendarAdvisoryWarnsOnceAndGridsUnsettle) {
    Document rule = event_rule();
    rule["event"]["special"] = "grid_distance";
    rule["event"]["categories"][0]["scoring_windows"] = {
        {{"start", "2026-03-05 09:00"}, {"end", "2026-03-05 10:00"}}};
    Fields a = qso("08:00", "JA1ABC", "7", "CW");
    Fields b = qso("22:00", "JA2ABC", "7", "CW");
    Fields c = qso("09:30", "JA3ABC", "7", "CW");
    for (Fields* f : {&a, &b}) {
        (*f)["my_grid"] = std::string("PM95");
        (*f)["his_grid"] = std::string("JN48");
    }
    c["my_grid"] = std::string("PM95");
    c["his_grid"] = std::string("ZZ00");
    Document context = entry_context();
    context["calendar_advisory"] = true;
    const Score s = contest::score(rule, make({a, b, c}), &context);
    EXPECT_EQ(s.rows[0].points->to_string(), "4");
    EXPECT_EQ(*s.timing_summary,
              (std::vector<std::string>{
                  "指定した開催日時の外に交信があります。日時を確認してください（採点・出力は継続）。",
                  "種目の標準時間枠外の交信も含めて処理します。"}));
    EXPECT_EQ(s.problems,
              (std::vector<std::string>{"3行目: 距離計算には有効な4桁GLが必要です（ZZ00は距離未確定）。"}));
}

// A log long enough for its rows to be prepared in several blocks side by side: every row keeps its
// own verdict, failures are numbered by their own lines, a duplicate loses to the earlier row of its
// key wherever the blocks part, and a block's calendar warning shows once.
TEST(EventPipeline, LongLogsKeepRowOrder) {
    constexpr std::size_t ROWS = 10000;
    std::vector<Fields> rows;
    for (std::size_t i = 0; i < ROWS; ++i) {
        Fields f = qso("10:00", "JA" + std::to_string(i), "7", "CW");
        switch (i % 5) {
            case 0:
                f["time"] = std::string("08:00");  // before the window
                break;
            case 1:
                f["band"] = std::string("21");  // outside the category
                break;
            case 2:
                f["checklog"] = true;
                break;
            case 3:
                f["time"] = std::string("10:xx");  // unreadable
                break;
            default:
                // Every other scored row repeats the call of the scored row before it.
                if (i % 10 == 9) f["call"] = "JA" + std::to_string(i - 5);
                break;
        }
        rows.push_back(std::move(f));
    }
    const contest::Entries entries = make(rows);
    for (const bool advisory : {false, true}) {
        SCOPED_TRACE(advisory);
        Document context = entry_context();
        context["calendar_advisory"] = advisory;
        const Score s = contest::score(event_rule(), entries, &context);
        ASSERT_EQ(s.rows.size(), ROWS);
        std::size_t failures = 0;
        for (std::size_t i = 0; i < ROWS; ++i) {
            const std::string want = i % 5 == 0 ? (advisory ? "通常点" : "開催時間・ステージ対象外")
                                     : i % 5 == 1 ? "参加部門のバンド・モード対象外"
                                     : i % 5 == 2 ? "明示チェックログ（提出行頭X）"
                                     : i % 5 == 3 ? "交信日時を読めません。日付と時刻を確認してください。"
                                     : i % 10 == 9 ? "重複"
                                                   : "通常点";
            ASSERT_EQ(std::string(s.rows[i].reason), want) << i;
            if (i % 5 == 3) {
                ASSERT_LT(failures, s.problems.size());
                EXPECT_EQ(s.problems[failures++], std::to_string(i + 1) + "行目: " + want);
            }
        }
        EXPECT_EQ(s.problems.size(), failures);
        // A run left after a few steps ends without waiting for the rest.
        contest::ScoreSteps abandoned = contest::score_steps(event_rule(), entries, &context);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(std::get<std::size_t>(abandoned.step()), 100U * (k + 1));
        EXPECT_EQ(*s.timing_summary,
                  advisory ? std::vector<std::string>{"指定した開催日時の外に交信があります。日時を確認して"
                                                      "ください（採点・出力は継続）。"}
                           : std::vector<std::string>{});
    }
}

// The category's limits over a log long enough to be read in parts: a band whose only valid contact is
// the last row still counts, and a band of excluded rows does not.
TEST(EventPipeline, BandCountOverALongLog) {
    constexpr std::size_t ROWS = 40000;
    std::vector<Fields> rows;
    for (std::size_t i = 0; i < ROWS; ++i)
        rows.push_back(qso("10:00", "JA" + std::to_string(i), i + 1 == ROWS ? "14" : "7", "CW"));
    rows[ROWS / 2]["band"] = std::string("21");  // outside the category: excluded
    const contest::Entries entries = make(rows);
    Document rule = event_rule();
    rule["event"]["categories"][0]["max_bands"] = 1;
    const Document context = entry_context();
    const Score s = contest::score(rule, entries, &context);
    EXPECT_EQ(s.problems, std::vector<std::string>{"有効交信バンド数 2 は部門条件外です。"});
    rule["event"]["categories"][0]["max_bands"] = 2;
    EXPECT_EQ(total(contest::score(rule, entries, &context)), std::to_string((ROWS - 1) * 3));
}

TEST(LegacyMigration, OnlyTheOpplaceDifference) {
    Document shipped = event_rule();
    shipped["event"]["submission"] = {{"formats", {"JARL R2.1"}},
                                      {"zone", "JST"},
                                      {"contest", "テスト"},
                                      {"instructions", ""},
                                      {"required_fields", {"email"}}};
    Document local = shipped;
    local["event"]["submission"]["required_fields"] = {"opplace", "email"};
    const std::string shipped_bytes = contest::dumps(shipped);
    EXPECT_EQ(contest::migrate_legacy("x_2026.txt", contest::dumps(local), shipped_bytes), shipped_bytes);
    Document changed = local;
    changed["name"] = "別の名前";
    EXPECT_FALSE(contest::migrate_legacy("x_2026.txt", contest::dumps(changed), shipped_bytes));
    EXPECT_FALSE(contest::migrate_legacy("x_2026.txt", "{\"schema\": 2}", shipped_bytes));
}

}  // namespace

}  // namespace schema_two_test
