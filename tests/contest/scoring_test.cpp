// The schema-1 engine, the evaluation helpers and the stepper, on small tables of working entries.

#include "contest/scoring/scoring.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/store/support/store_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace scoring_test {

namespace {

namespace contest = kavlo::contest;
using contest::Document;
using contest::Score;
using kavlo::test::failure_text;

using Fields = std::map<std::string, std::string>;

// Builds the engine's input from readable maps. Each key goes through `key_of` and the result is
// dereferenced unchecked, so a test may only use field names that `key_of` knows. Fields left out
// of a map stay unset in the entry, apart from the exchange, and several tests rely on that to
// provoke the "not set" failures.
contest::Entries make(const std::vector<Fields>& rows) {
    contest::Entries entries;
    for (const Fields& fields : rows) {
        contest::Entry entry;
        // Rows written as bare maps may omit the exchange; it then reads as blank text instead of
        // an unset value. A map that does name it overwrites this default in the loop below.
        entry[static_cast<int>(contest::Key::exchange)] = contest::Value(std::string());
        for (const auto& [key, value] : fields)
            entry[static_cast<int>(*contest::key_of(key))] = contest::Value(value);
        entries.push_back(entry);
    }
    return entries;
}

// The four fields most rows need. Area, country, continent and prefix are never set here, so a
// condition reading one of them on such a row meets an unset value. Tests that need them add them
// through a map of their own.
Fields qso(const std::string& call, const std::string& band, const std::string& mode,
           const std::string& exchange = "") {
    return {{"call", call}, {"band", band}, {"mode", mode}, {"exchange", exchange}};
}

// One comparison of a condition tree. `value` is a `Document` so that the same helper takes text
// such as "7,14" and numbers such as the 8 compared with `length`.
Document leaf(const std::string& field, const std::string& op, const Document& value) {
    return {{"field", field}, {"op", op}, {"value", value}};
}

// One text per row in entry order, so a single comparison checks both what was decided and that no
// row was dropped or moved.
std::vector<std::string> reasons(const Score& s) {
    std::vector<std::string> out;
    for (const auto& row : s.rows) out.push_back(row.reason);
    return out;
}

// A score has no total once an entry has failed, as the table cases with problems show. Spelling
// that out as "absent" keeps it apart from a real total of "0".
std::string total(const Score& s) { return s.total ? s.total->to_string() : "absent"; }

TEST(Scoring, Helpers) {
    EXPECT_EQ(contest::family(" usb "), "phone");
    EXPECT_EQ(contest::family("cw"), "cw");
    for (const char* mode : {"FT8", "JT65", "FT4 JA", "freedv", "D-STAR", "RTTY"})
        EXPECT_EQ(contest::family(mode), "digital") << mode;
    // An unknown mode gives an empty result here, not an exception; it is the engine that turns it
    // into a row failure, as the PKT case in the table below shows.
    EXPECT_FALSE(contest::family("PKT"));
    EXPECT_EQ(contest::digits("JA10"), "10");
    // The text must hold exactly one run of digits. Two runs ("599 10") and none ("ABC") are
    // refused with the same message, which ends with the offending text.
    EXPECT_EQ(failure_text<std::invalid_argument>([] { contest::digits("599 10"); }),
              "数字群を一つに特定できません: 599 10");
    EXPECT_EQ(failure_text<std::invalid_argument>([] { contest::digits("ABC"); }),
              "数字群を一つに特定できません: ABC");

    // Stands in for an entry: it knows only the exchange and the mode and answers nothing for
    // other fields. The checks below depend on `area` being among the unknown ones.
    const contest::FieldValues v = [](std::string_view field) -> std::optional<std::string> {
        if (field == "exchange") return "599 1001";
        if (field == "mode") return "cw";
        return std::nullopt;
    };
    // Items of an `in` list are trimmed and compared without regard to case, so " Cw " matches the
    // mode "cw".
    EXPECT_TRUE(contest::matches(leaf("mode", "in", " SSB , Cw "), v));
    EXPECT_TRUE(contest::matches(leaf("exchange", "starts", "599"), v));
    // `length` is derived from the exchange: "599 1001" has 8 characters, the blank in the middle
    // included.
    EXPECT_TRUE(contest::matches(leaf("length", "eq", 8), v));
    // `digits_length` needs a single digit group first. With 599 and 1001 both present it throws
    // instead of adding up to 7.
    EXPECT_EQ(
        failure_text<std::invalid_argument>([&] { contest::matches(leaf("digits_length", "ge", 1), v); }),
        "数字群を一つに特定できません: 599 1001");
    // An empty `all` is true and an empty `any` is false. The tables below use the empty `all` as
    // a condition that matches whatever the entry holds.
    EXPECT_TRUE(contest::matches({{"all", Document::array()}}, v));
    EXPECT_FALSE(contest::matches({{"any", Document::array()}}, v));
    // An all group stops at the first false: the missing area is never read.
    EXPECT_FALSE(contest::matches({{"all", {leaf("mode", "eq", "SSB"), leaf("area", "eq", "1")}}}, v));
    // The same `area` comparison on its own does throw, which proves that the group above returned
    // false without reaching it.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { contest::matches(leaf("area", "eq", "1"), v); }),
              "判定情報が未設定です: area");
    // An unvalidated tree never nests past the limit.
    Document deep = leaf("mode", "eq", "CW");
    // Each pass wraps the tree in one more `all`, 200 levels in total against a limit of 12. The
    // innermost comparison is true for `v`, so only the depth check can make this fail.
    for (int i = 0; i < 200; ++i) deep = {{"all", {deep}}};
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { contest::matches(deep, v); }),
              "条件の入れ子は12段までです。");
}

TEST(Scoring, SchemaOneEngineTable) {
    // One rule variation with its full expected outcome. Points, total and the second multiplier
    // are compared as text, which pins the exact decimal value. `reasons` has one item per entry,
    // while `problems` lists only the failed ones, prefixed with their row number counted from 1.
    struct Case {
        const char* what;
        // Edits a default rule in place, so a case states only where it differs from the defaults.
        std::function<void(Document&)> rule;
        std::vector<Fields> entries;
        std::string points, total;
        std::int64_t multi1;
        std::string multi2;
        std::vector<std::string> reasons, problems;
    };
    // The first two cases separate "nothing counted" from "not used": with no entries the first
    // multiplier is 0 while it is switched on, but 1 when its kind is `off`, so that it leaves the
    // product unchanged.
    const std::vector<Case> cases = {
        {"no entries", [](Document&) {}, {}, "0", "0", 0, "1", {}, {}},
        {"no entries, multi1 off",
         [](Document& r) { r["multi1"]["kind"] = "off"; },
         {},
         "0",
         "0",
         1,
         "1",
         {},
         {}},
        {"total: points x counted tokens",
         [](Document& r) { r["points"]["cw"] = 5; },
         {qso("A1AA", "7", "CW", "01"), qso("A2AA", "7", "CW", "02"), qso("A3AA", "14", "CW", "01")},
         "15",
         "45",
         3,
         "1",
         {"通常点", "通常点", "通常点"},
         {}},
        {"band_sum 10 x 2 + 5 x 1",
         [](Document& r) {
             // The same contacts as the case before, but each band is multiplied by its own tokens
             // before adding: band 7 gives (5 + 5) x 2 = 20 and band 14 gives 5 x 1 = 5, so 25
             // where the plain total gave 15 x 3 = 45.
             r["formula"] = "band_sum";
             // The first matching condition wins. The band 14 contact satisfies both and is
             // reported as condition 1; the band 7 contacts fall through to the empty `all`.
             r["conditions"] = {{{"when", leaf("band", "eq", "14")}, {"points", 5}},
                                {{"when", {{"all", Document::array()}}}, {"points", 5}}};
         },
         {qso("A1AA", "7", "CW", "01"), qso("A2AA", "7", "CW", "02"), qso("A3AA", "14", "CW", "01")},
         "15",
         "25",
         3,
         "1",
         {"条件 2", "条件 2", "条件 1"},
         {}},
        {"by_mode false: SSB then CW is a duplicate",
         [](Document&) {},
         {qso("JA1ABC", "7", "SSB", "10"), qso("ja1abc", "7", "CW", "11")},
         "1",
         "1",
         1,
         "1",
         {"通常点", "重複"},
         {}},
        {"by_mode true: both count",
         [](Document& r) { r["duplicate"]["by_mode"] = true; },
         {qso("JA1ABC", "7", "SSB", "10"), qso("JA1ABC", "7", "CW", "11")},
         "2",
         "4",
         2,
         "1",
         {"通常点", "通常点"},
         {}},
        {"a 0-point condition keeps the duplicate key and has no token",
         [](Document& r) {
             // Zero points is still a judged contact: it claims the call and band, so the CW
             // contact after it is a duplicate even though nothing has been scored. Its blank
             // exchange raises no failure.
             r["conditions"] = {{{"when", leaf("mode", "eq", "FT8")}, {"points", 0}}};
         },
         {qso("JA1ABC", "7", "FT8", ""), qso("JA1ABC", "7", "CW", "10")},
         "0",
         "0",
         0,
         "1",
         {"条件 1", "重複"},
         {}},
        {"a failed entry is not seen: the later contact scores",
         [](Document& r) { r["multi1"]["kind"] = "digits"; },
         {qso("JA1ABC", "7", "CW", "10 20"), qso("JA1ABC", "7", "CW", "10")},
         "1",
         "absent",
         1,
         "1",
         {"数字群を一つに特定できません: 10 20", "通常点"},
         {"1行目: 数字群を一つに特定できません: 10 20"}},
        {"PKT has no family",
         [](Document&) {},
         {qso("JA1ABC", "7", "PKT", "1")},
         "0",
         "absent",
         0,
         "1",
         {"未分類のモード: PKT"},
         {"1行目: 未分類のモード: PKT"}},
        {"a condition on a missing area",
         [](Document& r) {
             // `qso` leaves the area unset, so the comparison cannot be answered. The entry fails;
             // it does not fall back to the normal points as it would if the condition were merely
             // false.
             r["conditions"] = {{{"when", leaf("area", "eq", "1")}, {"points", 2}}};
         },
         {qso("JA1ABC", "7", "CW", "1")},
         "0",
         "absent",
         0,
         "1",
         {"判定情報が未設定です: area"},
         {"1行目: 判定情報が未設定です: area"}},
        {"blank call",
         [](Document&) {},
         {qso(" ", "7", "CW", "1")},
         "0",
         "absent",
         0,
         "1",
         {"callが未設定です。"},
         {"1行目: callが未設定です。"}},
        {"bands without a qualifying contact",
         [](Document& r) {
             // No exchange equals "X", so zero bands qualify and the second multiplier is 0. The
             // contact keeps its point, yet the total becomes 1 x 1 x 0 = 0, present and not
             // absent.
             r["multi2"]["kind"] = "bands";
             r["multi2"]["condition"] = leaf("exchange", "eq", "X");
         },
         {qso("JA1ABC", "7", "CW", "1")},
         "1",
         "0",
         1,
         "0",
         {"通常点"},
         {}},
        {"qsos counts the qualifying contacts",
         [](Document& r) {
             // The condition restricts only the multiplier: the band 21 contact does not qualify
             // but still earns its point, giving 3 x 1 x 2 = 6.
             r["multi1"]["kind"] = "off";
             r["multi2"]["kind"] = "qsos";
             r["multi2"]["condition"] = leaf("band", "in", "7,14");
         },
         {qso("A1AA", "7", "CW"), qso("A2AA", "14", "CW"), qso("A3AA", "21", "CW")},
         "3",
         "6",
         1,
         "2",
         {"通常点", "通常点", "通常点"},
         {}},
        {"0.1 x 3 is exactly 0.3",
         [](Document& r) {
             // With the first multiplier off, the points sum reaches the total unchanged. Adding
             // 0.1 three times in binary floating point gives 0.30000000000000004, so this case
             // holds only with decimal arithmetic.
             r["multi1"]["kind"] = "off";
             r["points"]["cw"] = 0.1;
         },
         {qso("A1AA", "7", "CW"), qso("A2AA", "7", "CW"), qso("A3AA", "7", "CW")},
         "0.3",
         "0.3",
         1,
         "1",
         {"通常点", "通常点", "通常点"},
         {}},
        {"fixed second multiplier",
         [](Document& r) {
             // A fixed second multiplier may be fractional: 1 x 1 x 1.5 = 1.5.
             r["multi1"]["kind"] = "off";
             r["multi2"]["kind"] = "fixed";
             r["multi2"]["value"] = 1.5;
         },
         {qso("A1AA", "7", "CW")},
         "1",
         "1.5",
         1,
         "1.5",
         {"通常点"},
         {}},
        {"registered extraction from the area, slice",
         [](Document& r) {
             // Extraction rules are tried in order. No exchange starts with "X", so the second
             // rule applies and its number appears in the row's reason. Positions count from 0:
             // start 1, length 2 takes "01" from both "a01" and "b01x", and without `per_band`
             // these are one token despite the two bands. The area "c" is too short and the last
             // entry has none, so both fail and earn no points.
             r["multi1"] = {{"kind", "registered"},
                            {"start", 0},
                            {"length", 1},
                            {"per_band", false},
                            {"rules",
                             {{{"when", leaf("exchange", "starts", "X")},
                               {"source", "exchange"},
                               {"kind", "whole"},
                               {"start", 0},
                               {"length", 1}},
                              {{"when", {{"all", Document::array()}}},
                               {"source", "area"},
                               {"kind", "slice"},
                               {"start", 1},
                               {"length", 2}}}}};
         },
         {{{"call", "A1AA"}, {"band", "7"}, {"mode", "CW"}, {"exchange", "12"}, {"area", "a01"}},
          {{"call", "A2AA"}, {"band", "14"}, {"mode", "CW"}, {"exchange", "12"}, {"area", "b01x"}},
          {{"call", "A3AA"}, {"band", "14"}, {"mode", "CW"}, {"exchange", "12"}, {"area", "c"}},
          {{"call", "A4AA"}, {"band", "14"}, {"mode", "CW"}, {"exchange", "12"}}},
         "2",
         "absent",
         1,
         "1",
         {"通常点 / マルチ抽出 2", "通常点 / マルチ抽出 2", "抽出位置がナンバーの範囲を超えます。",
          "マルチ抽出元が空欄です: area"},
         {"3行目: 抽出位置がナンバーの範囲を超えます。", "4行目: マルチ抽出元が空欄です: area"}},
        {"blanks and case: a folded call, band and mode no entry holds as such is still one contact",
         [](Document&) {},
         {qso(" ja1abc", " 7 ", "cw ", "1"), qso("Ja1Abc ", "7", " CW", "2")},
         "1",
         "1",
         1,
         "1",
         {"通常点", "重複"},
         {}},
        {"an extraction that failed fails again for the same source",
         [](Document& r) { r["multi1"]["kind"] = "digits"; },
         {qso("A1AA", "7", "CW", "1-2"), qso("A2AA", "7", "CW", "1-2"), qso("A3AA", "7", "CW", " 5 ")},
         "1",
         "absent",
         1,
         "1",
         {"数字群を一つに特定できません: 1-2", "数字群を一つに特定できません: 1-2", "通常点"},
         {"1行目: 数字群を一つに特定できません: 1-2", "2行目: 数字群を一つに特定できません: 1-2"}},
        {"registered extraction from the area as it stands: one token for the same folded text",
         [](Document& r) {
             // Tokens are trimmed and case-folded before they are counted: "tk" and " TK " are one
             // token and "os" the second, so 3 points x 2 = 6.
             r["multi1"] = {{"kind", "registered"},
                            {"start", 0},
                            {"length", 1},
                            {"per_band", false},
                            {"rules",
                             {{{"when", {{"all", Document::array()}}},
                               {"source", "area"},
                               {"kind", "whole"},
                               {"start", 0},
                               {"length", 1}}}}};
         },
         {{{"call", "A1AA"}, {"band", "7"}, {"mode", "CW"}, {"area", "tk"}},
          {{"call", "A2AA"}, {"band", "7"}, {"mode", "CW"}, {"area", " TK "}},
          {{"call", "A3AA"}, {"band", "7"}, {"mode", "CW"}, {"area", "os"}}},
         "3",
         "6",
         2,
         "1",
         {"通常点 / マルチ抽出 1", "通常点 / マルチ抽出 1", "通常点 / マルチ抽出 1"},
         {}},
        {"continent checked",
         [](Document& r) { r["multi1"]["kind"] = "off"; },
         {{{"call", "A1AA"}, {"band", "7"}, {"mode", "CW"}, {"continent", "as"}},
          {{"call", "A2AA"}, {"band", "7"}, {"mode", "CW"}, {"continent", "XX"}}},
         "1",
         "absent",
         1,
         "1",
         {"通常点", "大陸はAF/AN/AS/EU/NA/OC/SAで指定してください。"},
         {"2行目: 大陸はAF/AN/AS/EU/NA/OC/SAで指定してください。"}},
    };
    for (const Case& c : cases) {
        // A fresh default rule for each case, because the case's edit changes it in place and
        // would otherwise leak into the next one.
        Document rule = contest::default_rule();
        c.rule(rule);
        const Score s = contest::score(rule, make(c.entries));
        EXPECT_EQ(s.points.to_string(), c.points) << c.what;
        EXPECT_EQ(total(s), c.total) << c.what;
        EXPECT_EQ(s.multi1, c.multi1) << c.what;
        EXPECT_EQ(s.multi2.to_string(), c.multi2) << c.what;
        EXPECT_EQ(reasons(s), c.reasons) << c.what;
        EXPECT_EQ(s.problems, c.problems) << c.what;
    }
}

// A condition is read once per run; each entry must still be judged as `matches` judges it: values
// compared upper-cased (full-width letters too), `in` items trimmed, groups stopping at the first
// decisive item, and a value the condition reads but the entry lacks failing that entry alone.
TEST(Scoring, ConditionsJudgeEachEntryAsMatchesDoes) {
    // A condition, the entries it is applied to, and the reason expected for each. "条件 1" means it
    // matched, "通常点" that it was false, and any other text is the failure of that entry.
    struct Case {
        Document when;
        std::vector<Fields> entries;
        std::vector<std::string> reasons;
    };
    // `f` is taken by value, so the shared base entry stays as it was for the next use.
    const auto with = [](Fields f, const Fields& more) {
        for (const auto& [k, v] : more) f[k] = v;
        return f;
    };
    // Converting from a vector gives an array whatever the number of items. A nested brace list
    // would leave the JSON library to choose between an array and an object.
    const auto group = [](const char* kind, std::vector<Document> items) {
        Document g = Document::object();
        g[kind] = Document(std::move(items));
        return g;
    };
    // The base entry has no area, country or prefix, so using it unchanged is how the cases below
    // produce a missing value.
    const Fields cw = qso("JA1AA", "7", "CW", "10");
    // The area case repeats both a value and a missing value later in the list: a judgement reused
    // from an earlier row must give the same answer, and a failure must fail again. In the `any`
    // case the country comes first, so the base entry fails although its call would have matched.
    // In the last case band 14 decides the group before the missing prefix is read.
    const std::vector<Case> cases = {
        {leaf("area", "eq", "tokyo"),
         {with(cw, {{"area", "Tokyo"}}), with(cw, {{"area", "Osaka"}}), cw, with(cw, {{"area", "Tokyo"}}),
          cw},
         {"条件 1", "通常点", "判定情報が未設定です: area", "条件 1", "判定情報が未設定です: area"}},
        {leaf("area", "eq", "ｔｏｋｙｏ"), {with(cw, {{"area", "Ｔｏｋｙｏ"}})}, {"条件 1"}},
        {leaf("mode", "in", " ft8 , Cw "),
         {with(cw, {{"mode", " cw "}}), with(cw, {{"mode", "SSB"}})},
         {"条件 1", "通常点"}},
        {leaf("digits_length", "ge", 3),
         {with(cw, {{"exchange", "599 12"}}), with(cw, {{"exchange", "ab1234"}}), cw},
         {"数字群を一つに特定できません: 599 12", "条件 1", "通常点"}},
        {leaf("length", "eq", 2), {with(cw, {{"exchange", " 12 "}})}, {"条件 1"}},
        {group("any", {leaf("country", "eq", "JA"), leaf("call", "starts", "ja")}),
         {cw, with(cw, {{"country", "ja"}}), with(cw, {{"country", "W"}, {"call", "W1AW"}})},
         {"判定情報が未設定です: country", "条件 1", "通常点"}},
        // Two values read: the same mode with another call is judged afresh.
        {group("all", {leaf("mode", "eq", "cw"), leaf("call", "starts", "ja")}),
         {cw, with(cw, {{"call", "W1AW"}}), with(cw, {{"call", "JA2BB"}})},
         {"条件 1", "通常点", "条件 1"}},
        {group("all", {leaf("band", "eq", "7"), leaf("prefix", "eq", "X")}),
         {with(cw, {{"band", "14"}}), cw, with(cw, {{"prefix", "x"}})},
         {"通常点", "判定情報が未設定です: prefix", "条件 1"}},
    };
    for (const Case& c : cases) {
        Document rule = contest::default_rule();
        // The entries mostly share one call and band. With the duplicate check on, later rows
        // would be reported as duplicates and their condition result would not show.
        rule["duplicate"]["enabled"] = false;
        rule["conditions"] = Document::array({{{"when", c.when}, {"points", 2}}});
        // Only the reasons are compared, since they tell match, no match and failure apart. The
        // dumped condition identifies the case when a check fails.
        EXPECT_EQ(reasons(contest::score(rule, make(c.entries))), c.reasons) << c.when.dump();
    }
}

TEST(Scoring, EvidenceRowsJudgeEachToken) {
    Document rule = contest::default_rule();
    // The same exchange throughout, so only the band can make it new again. The fourth entry
    // repeats the third exactly and is the duplicate.
    const Score s =
        contest::score(rule, make({qso("A1AA", "7", "CW", "10"), qso("A2AA", "7", "CW", "10"),
                                   qso("A3AA", "14", "CW", "10"), qso("A3AA", "14", "CW", "10")}));
    // Stops the test here if the count is wrong, since the lines below index the rows directly.
    ASSERT_EQ(s.rows.size(), 4u);
    EXPECT_EQ(s.rows[0].multi, "10");
    EXPECT_EQ(s.rows[0].multiplier_judgement, "新規");
    EXPECT_EQ(s.rows[1].multiplier_judgement, "既出");
    EXPECT_EQ(s.rows[2].multiplier_judgement, "新規");  // per band
    EXPECT_EQ(s.rows[3].points->to_string(), "0");      // duplicate: no token, no judgement
    EXPECT_FALSE(s.rows[3].multi);
    EXPECT_FALSE(s.rows[3].multiplier_judgement);
    // Three contacts at 1 point each, times two tokens (10 on band 7 and 10 on band 14).
    EXPECT_EQ(total(s), "6");
}

// Checks that running in steps gives the same score as one call. `step` returns either the number
// of entries handled so far or the finished score, and `std::get` throws if it holds the other
// kind, so the sequence of calls is itself part of the check.
TEST(Scoring, StepperHandsBackEveryHundredAndValidatesFirst) {
    std::vector<Fields> rows;
    // 250 different calls, so there are no duplicates, and `i % 7` gives exactly 7 tokens on the
    // single band.
    for (int i = 0; i < 250; ++i)
        rows.push_back(qso("JA" + std::to_string(i) + "AA", "7", "CW", std::to_string(i % 7)));
    const contest::Entries entries = make(rows);
    Document rule = contest::default_rule();
    rule["_calendar_applied"] = true;  // the calendar's marker is no key of the document
    contest::ScoreSteps steps = contest::score_steps(rule, entries);
    EXPECT_EQ(std::get<std::size_t>(steps.step()), 100u);
    EXPECT_EQ(std::get<std::size_t>(steps.step()), 200u);
    // The last 50 entries do not fill another hundred, so the third step returns the score itself.
    const Score last = std::get<Score>(steps.step());
    EXPECT_TRUE(steps.done());
    const Score once = contest::score(rule, entries);
    EXPECT_EQ(total(last), total(once));
    EXPECT_EQ(total(last), "1750");  // 250 points x 7 tokens
    EXPECT_EQ(reasons(last), reasons(once));

    Document broken = contest::default_rule();
    broken["formula"] = "x";
    // Creating the steps must not throw even for an invalid rule, because this line is outside
    // `failure_text`. The refusal comes from the first `step`, before any progress is handed back.
    contest::ScoreSteps refused = contest::score_steps(broken, entries);
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { refused.step(); }), "未対応の集計方式です。");
}

// An overflow in the final product belongs to no single entry, so the whole call throws. An
// overflow while adding one contact's points is instead recorded as that row's problem, as the
// next test shows.
TEST(Scoring, OverflowIsAValueFailure) {
    Document rule = contest::default_rule();
    rule["multi1"]["kind"] = "off";
    rule["multi2"]["kind"] = "fixed";
    rule["multi2"]["value"] = 99999999.5;
    rule["points"]["cw"] = 99999999.999999;
    std::vector<Fields> rows;
    // The calls differ so that all 20 contacts count. Their sum is 1999999999.99998, only 15
    // digits; multiplied by 99999999.5 it has 18 digits before the decimal point alone and more
    // after it.
    for (int i = 0; i < 20; ++i) rows.push_back(qso("JA" + std::to_string(i) + "AA", "7", "CW"));
    // The points sum fits; points x the second multiplier needs more than 18 digits.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { contest::score(rule, make(rows)); }),
              contest::SCORE_OVERFLOW_MESSAGE);
}

// A band's points past what the sum's smallest decimal place can hold in 18 digits: the sum stays exact,
// and the contact that would need a 19th digit fails alone.
TEST(Scoring, LargeBandSumsStayExact) {
    Document rule = contest::default_rule();
    rule["multi1"]["kind"] = "off";
    // Every row below uses the same call and band, so with the check on only the first would
    // score.
    rule["duplicate"]["enabled"] = false;
    rule["points"]["cw"] = 100000000;
    // Six decimal places, used by SSB contacts only. The first run has none, so this tiny value
    // must not cost the sum any room there.
    rule["conditions"] = Document::array({{{"when", leaf("mode", "eq", "SSB")}, {"points", 0.000001}}});
    // 10001 x 100000000 = 1000100000000, which is 13 digits. Held to six decimals it would need
    // 19, one more than fits.
    std::vector<Fields> rows(10001, qso("JA1AA", "7", "CW"));
    const Score whole = contest::score(rule, make(rows));
    EXPECT_EQ(total(whole), "1000100000000");
    EXPECT_TRUE(whole.problems.empty());

    rows.push_back(qso("JA1AA", "7", "SSB"));
    // A normal contact after the failing one: it must still be added, which shows that the failed
    // addition left the sum intact. The points end at 10002 x 100000000, while the total is absent
    // because of the failure.
    rows.push_back(qso("JA1AA", "7", "CW"));
    const Score s = contest::score(rule, make(rows));
    EXPECT_EQ(s.problems,
              std::vector<std::string>{"10002行目: " + std::string(contest::SCORE_OVERFLOW_MESSAGE)});
    EXPECT_EQ(s.points.to_string(), "1000200000000");
    EXPECT_EQ(total(s), "absent");
}

// Thousands of contacts against a plain reference: calls repeated in other cases and with blanks,
// more bands, modes and tokens than a small table holds, every duplicate and multiplier setting.
TEST(Scoring, ManyContactsCountAsAPlainReference) {
    std::vector<Fields> rows;
    for (int i = 0; i < 3000; ++i) {
        std::string call = "JA" + std::to_string(i * 7 % 401) + "X";
        if (i % 3 == 1) call = " " + call + " ";
        if (i % 5 == 2) call[1] = 'a';
        // The letters around the number leave exactly one digit group, so the `digits` extraction
        // succeeds on each row. The multipliers 13 and 31 share no factor with 40 and 701, so all
        // 40 bands and all 701 tokens occur.
        rows.push_back(qso(call, std::to_string(i * 13 % 40), i % 4 ? "CW" : "ssb",
                           "r" + std::to_string(i * 31 % 701) + "x"));
    }
    for (const bool per_band : {true, false}) {
        for (const bool by_mode : {true, false}) {
            Document rule = contest::default_rule();
            rule["multi1"] = {{"kind", "digits"}, {"start", 0}, {"length", 2}, {"per_band", per_band}};
            rule["duplicate"]["by_mode"] = by_mode;
            // `seen` holds the duplicate keys, `counted` the multiplier tokens under the current
            // setting, and `in_band` the tokens by band whatever the setting is.
            std::set<std::string> seen, counted, in_band;
            std::vector<std::string> judged;
            for (const Fields& f : rows) {
                std::string call = f.at("call");
                // The reference folds the call by itself, trimming blanks and then upper-casing,
                // without using the engine's helpers, so that a fault shared by both sides cannot
                // hide.
                call.erase(0, call.find_first_not_of(' '));
                call.erase(call.find_last_not_of(' ') + 1);
                for (char& ch : call) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                const std::string mode = f.at("mode") == "ssb" ? "SSB" : "CW";
                const std::string& exchange = f.at("exchange");
                // Drops the first and last letter: "r31x" gives "31", the same text the `digits`
                // extraction should find.
                const std::string token = exchange.substr(1, exchange.size() - 2);
                // The mode is part of the key only when `by_mode` is on. If the key is already
                // there, the contact is a duplicate: it is marked "-" and skipped before its token
                // is recorded, so a duplicate never adds to the multiplier.
                if (!seen.insert(call + "|" + f.at("band") + "|" + (by_mode ? mode : "")).second) {
                    judged.emplace_back("-");
                    continue;
                }
                in_band.insert(f.at("band") + "|" + token);
                judged.emplace_back(
                    counted.insert((per_band ? f.at("band") : "") + "|" + token).second ? "新規" : "既出");
            }
            const Score s = contest::score(rule, make(rows));
            const std::string what =
                std::string(per_band ? "per band" : "overall") + (by_mode ? ", by mode" : "");
            ASSERT_EQ(s.rows.size(), rows.size()) << what;
            std::vector<std::string> got;
            // Duplicates carry no judgement, so "-" on this side lines up with the mark the
            // reference gave them.
            for (const auto& row : s.rows) got.push_back(row.multiplier_judgement.value_or("-"));
            EXPECT_EQ(got, judged) << what;
            // Each contact that is not a duplicate is worth 1 point under the default rule, so the
            // number of distinct keys is also the points sum.
            EXPECT_EQ(s.points.to_string(), std::to_string(seen.size())) << what;
            EXPECT_EQ(s.multi1, static_cast<std::int64_t>(counted.size())) << what;
            EXPECT_EQ(total(s), std::to_string(seen.size() * counted.size())) << what;
            EXPECT_TRUE(s.problems.empty()) << what;
            // Checks the reference itself: with tokens counted per band, both sets are built from
            // the same band and token pairs.
            if (per_band) {
                EXPECT_EQ(counted.size(), in_band.size()) << what;
            }
        }
    }
}

// Rows share their texts: a copy of the score keeps them after the original and its run are gone.
TEST(Scoring, RowsOutliveTheScoreTheyWereCopiedFrom) {
    Document rule = contest::default_rule();
    rule["conditions"] = {{{"when", leaf("band", "eq", "14")}, {"points", 2}}};
    // Declared outside the block so that it outlives `s`, which is destroyed before any text is
    // read.
    std::optional<Score> copy;
    {
        // The four rows cover differently made texts: a condition reason shared by two rows, a
        // duplicate, and a failure message that includes the entry's own mode.
        const Score s =
            contest::score(rule, make({qso("A1AA", "14", "CW", "10"), qso("A2AA", "14", "CW", "10"),
                                       qso("A1AA", "14", "CW", "11"), qso("A3AA", "7", "PKT")}));
        copy = s;
    }
    EXPECT_EQ(reasons(*copy), (std::vector<std::string>{"条件 1", "条件 1", "重複", "未分類のモード: PKT"}));
    EXPECT_EQ(copy->rows[0].multi, "10");
    EXPECT_EQ(copy->rows[1].multiplier_judgement, "既出");
    EXPECT_EQ(copy->rows[2].multi, std::nullopt);
    EXPECT_TRUE(copy->rows[0].multiplier_tokens.empty());
}

TEST(Scoring, ManualScoreIsNeutral) {
    // PKT would fail in the normal engine for having no family. Manual mode does not judge the
    // entry, so there is no problem and the total is a present "0".
    const Score s = contest::manual_score(make({qso("A1AA", "7", "PKT")}));
    EXPECT_EQ(reasons(s), std::vector<std::string>{"手動モード"});
    EXPECT_EQ(s.rows[0].points->to_string(), "0");
    EXPECT_EQ(s.multi1, 0);
    EXPECT_EQ(s.multi2.to_string(), "1");
    EXPECT_EQ(total(s), "0");
    EXPECT_TRUE(s.problems.empty());
}

}  // namespace

}  // namespace scoring_test
