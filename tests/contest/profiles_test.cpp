// Contest profiles: the registry of profile keys and its hook contract (test-only hook tables swapped in),
// and the domestic regional profiles with the category options that act under every profile, scored
// through the event pipeline on small rules and working entries, with exact messages.

#include "contest/profiles/profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "contest/profiles/category_options.h"
#include "contest/profiles/profile_checks.h"
#include "contest/profiles/regional.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/exchange.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "tests/contest/support/entry_rows.h"
#include "tests/contest/support/rule_fixtures.h"
#include "tests/store/support/store_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace profiles_test {

namespace {

namespace contest = kavlo::contest;
namespace profiles = kavlo::contest::profiles;
using contest::Document;
using contest::Score;
using kavlo::test::failure_text;

using kavlo::test::contest_rows::Fields;
namespace rules = kavlo::test::contest_rules;

// The modes are fixed here; tests that need others overwrite "modes" on the result.
Document category(const std::string& id, Document bands = {"7", "14"}) {
    return rules::category(id, std::move(bands), {"CW", "SSB", "FT8"});
}

// A schema-2 rule: one multiplier set over the area, one window on 2026-03-05 and one on 2026-03-06,
// the given categories (one "A" on 7 and 14 MHz by default) and `regional` section.
Document rule_with(Document regional = Document::object(), Document exchange = nullptr,
                   Document categories = nullptr) {
    // An empty `regional` and a null `exchange` are left out of the event altogether, so a plain
    // rule has neither key. Null categories become a list holding the single category "A".
    Document r = rules::base_rule(Document::array({rules::multiplier_set("area", "exchange")}));
    Document e = rules::base_event(Document::array({rules::window("2026-03-05 09:00", "2026-03-05 21:00"),
                                                    rules::window("2026-03-06 09:00", "2026-03-06 21:00")}),
                                   categories.is_null() ? Document{category("A")} : std::move(categories));
    if (!regional.empty()) e["regional"] = std::move(regional);
    if (!exchange.is_null()) e["exchange"] = std::move(exchange);
    r["event"] = std::move(e);
    return r;
}

// With same_sent true, a log that sends codes of more than one region is reported as a problem;
// the Tsugaru test relies on it.
Document literal_codes(Document codes, bool same_sent = false) {
    return {{"kind", "literal_region"},
            {"codes", std::move(codes)},
            {"same_sent_region", same_sent},
            {"region_map", Document::object()}};
}

// Power is a number and declarations are an object of texts; TypedReadsFailWithAMessageNeverACrash
// builds its own context with the wrong types instead.
Document context(const std::string& category_id = "A", Document declarations = Document::object()) {
    return {{"category", category_id},
            {"power", 50},
            {"flags", Document::object()},
            {"declarations", std::move(declarations)}};
}

using kavlo::test::contest_rows::make;

// The received exchange comes before the sent one in the arguments, the reverse of how a contact
// is usually told, so two codes are easily swapped. The defaults put the contact inside the first
// window of rule_with, in CW, with an empty operator name.
Fields qso(const std::string& time, const std::string& call, const std::string& band,
           const std::string& received, const std::string& sent = "", const std::string& own = "JE7QWX",
           const std::string& date = "2026-03-05") {
    return {{"date", date},
            {"time", time},
            {"call", call},
            {"band", band},
            {"mode", std::string("CW")},
            {"exchange", received},
            {"sent", sent},
            {"own", own},
            {"operator_name", std::string("")}};
}

// Gives "<no failure>" for a valid rule, so one comparison covers both accepted and refused rules.
std::string invalid(const Document& rule) {
    return failure_text<std::invalid_argument>([&] { contest::validate(rule); });
}

// The points of each row ("-" for none) and the reason, as one text per row.
std::vector<std::string> row_results(const Score& s) {
    // A row without points shows "-" and a row worth nothing shows "0", which keeps an unsettled
    // row apart from an excluded one.
    std::vector<std::string> out;
    for (const contest::ScoreRow& r : s.rows)
        out.push_back((r.points ? r.points->to_string() : std::string("-")) + " " + r.reason);
    return out;
}

// Every rule scored here is validated first. The check is an EXPECT, so an invalid rule is
// reported and the scoring still runs.
Score scored(const Document& rule, const std::vector<Fields>& rows, const Document& ctx) {
    EXPECT_EQ(invalid(rule), "<no failure>");
    return contest::score(rule, make(rows), &ctx);
}

bool has_problem(const Score& s, const std::string& problem) {
    return std::find(s.problems.begin(), s.problems.end(), problem) != s.problems.end();
}

// ---- the registry and the hook contract ---------------------------------------------------------

TEST(ProfileRegistry, EveryKeyWithItsHookTableAndItsHooks) {
    // The registry's table: key, the hook table its record carries, the slots of that table.
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"scalg", "scalg", "context row info"},
        {"shiga", "shiga", "validate context row finish info"},
        {"tsugaru", "tsugaru", "validate row"},
        {"ja8", "ja8", "row"},
        {"mie", "mie", "row"},
        {"ja0_serial", "ja0_serial", "row"},
        {"ishikari", "ishikari", "row"},
        {"kanagawa_postal", "kanagawa_postal", "validate row info"},
        {"gunma", "gunma", "finish"},
        {"nara", "nara", "rule row finish info"},
        {"kyoto", "kyoto", "validate row finish"},
        {"saitama", "saitama", "validate row"},
        {"kcwa", "kcwa", "row finish"},
        {"hyogo", "hyogo", "row finish info"},
        {"iburi", "iburi", "row finish info"},
        {"toyama", "toyama", "row finish"},
        {"shimane", "shimane", "row finish"},
        {"shizuoka", "shizuoka", "row finish info"},
        {"hiroshima", "hiroshima", "row"},
        {"qso_party", "qso_party", "row finish"},
        {"aadx", "age_exchange", "row finish info headers export-row"},
        {"ww_digi", "grid_digital", "row finish headers export-check export-row export-order"},
        {"okayama_ft", "grid_digital", "row finish headers export-row"},
        {"jarl_rtty", "age_exchange", "row finish info headers"},
        {"miyazaki", "miyazaki", "row info"},
        {"cq_ww", "cq_ww_wpx", "row finish overlay info headers export-row"},
        {"cq_ww_rtty", "cq_ww_wpx", "row finish overlay info headers export-row"},
        {"cq_wpx", "cq_ww_wpx", "row finish overlay info headers export-row"},
        {"cq_wpx_rtty", "cq_ww_wpx", "row finish overlay info headers export-row"},
        {"cq160", "cq160", "row headers"},
        {"cq_vhf", "cq_vhf", "row finish headers export-check export-mode export-row"},
    };
    // Rebuilt by walking PROFILES in its own order and compared as a whole: a new key, a changed
    // order or one more hook in a table fails until the list above follows.
    std::vector<std::tuple<std::string, std::string, std::string>> table;
    for (const profiles::Profile& p : profiles::PROFILES) {
        const profiles::ProfileHooks* m = p.hooks;
        // An ASSERT, because the slots are read through this pointer just below.
        ASSERT_NE(m, nullptr) << p.key;
        EXPECT_EQ(profiles::hooks_of(p.key), m) << p.key;
        std::string hooks;
        // The order of this array is the order of the words in the expected texts.
        const std::pair<bool, const char*> names[] = {{m->validate != nullptr, "validate"},
                                                      {m->validate_rule != nullptr, "rule"},
                                                      {m->check_context != nullptr, "context"},
                                                      {m->prepare_row != nullptr, "row"},
                                                      {m->finish != nullptr, "finish"},
                                                      {m->overlay != nullptr, "overlay"},
                                                      {m->submission_info != nullptr, "info"},
                                                      {m->headers != nullptr, "headers"},
                                                      {m->export_check != nullptr, "export-check"},
                                                      {m->export_mode != nullptr, "export-mode"},
                                                      {m->export_row != nullptr, "export-row"},
                                                      {m->export_order != nullptr, "export-order"}};
        for (const auto& [present, name] : names) {
            if (present) hooks += (hooks.empty() ? "" : " ") + std::string(name);
        }
        table.emplace_back(std::string(p.key), std::string(m->name), hooks);
        // find has to return the registry's own record, not a copy; the addresses are compared.
        EXPECT_EQ(profiles::find(p.key), &p);
    }
    EXPECT_EQ(table, expected);
    // An unknown key gives a null pointer from both lookups and no failure.
    EXPECT_EQ(profiles::find("osaka"), nullptr);
    EXPECT_EQ(profiles::hooks_of("osaka"), nullptr);
    // The category options act for every event, first, and without a profile alone.
    const Document plain = rule_with({});
    EXPECT_EQ(profiles::active(plain["event"]),
              (std::vector<const profiles::ProfileHooks*>{&contest::category_options::HOOKS}));
    const Document shiga = rule_with({{"profile", "shiga"}});
    EXPECT_EQ(profiles::active(shiga["event"]),
              (std::vector<const profiles::ProfileHooks*>{&contest::category_options::HOOKS,
                                                          &profiles::hooks::shiga}));
}

// The Cabrillo headers come from the registry: nothing for a profile that does not submit abroad, the
// check-log line for a whole check log of one that does, else the header hook of its table.
TEST(ProfileRegistry, HeadersFollowTheRecordAndItsHooks) {
    std::vector<std::string> abroad;
    for (const profiles::Profile& p : profiles::PROFILES) {
        if (p.international) abroad.emplace_back(p.key);
        // Cabrillo columns and the international flag go together: a record with one and without
        // the other fails here.
        EXPECT_EQ(p.international, !p.cabrillo_columns.empty()) << p.key;
    }
    EXPECT_EQ(abroad, (std::vector<std::string>{"aadx", "ww_digi", "okayama_ft", "jarl_rtty", "cq_ww",
                                                "cq_ww_rtty", "cq_wpx", "cq_wpx_rtty", "cq160", "cq_vhf"}));
    const Document ctx = context();
    const Document domestic = rule_with({{"profile", "kcwa"}});
    // A domestic profile has no headers, neither for a whole check log (null category) nor for a
    // category.
    EXPECT_TRUE(profiles::headers(domestic, nullptr, ctx).empty());
    EXPECT_TRUE(profiles::headers(domestic, &domestic["event"]["categories"][0], ctx).empty());
    const Document cq160 = rule_with({{"profile", "cq160"}}, nullptr, {category("SO_LOW")});
    // The null category stands for a whole check log, which gets this one line and nothing from
    // the profile's own header hook.
    EXPECT_EQ(profiles::headers(cq160, nullptr, ctx), (profiles::Headers{{"CATEGORY-OPERATOR", "CHECKLOG"}}));
    // The header is derived from the parts of the category ID: SO_LOW opens with SINGLE-OP.
    EXPECT_EQ(profiles::headers(cq160, &cq160["event"]["categories"][0], ctx).front(),
              (std::pair<std::string, std::string>{"CATEGORY-OPERATOR", "SINGLE-OP"}));
    // An ID without the second part cannot be turned into headers. It is refused with the ID in
    // the message, not given a default.
    const Document no_parts = rule_with({{"profile", "cq160"}}, nullptr, {category("SO")});
    EXPECT_EQ(failure_text<std::invalid_argument>(
                  [&] { profiles::headers(no_parts, &no_parts["event"]["categories"][0], ctx); }),
              "部門「SO」のIDからCabrilloヘッダーを決められません。部門IDの区分を確認してください。");
}

TEST(ProfileRegistry, AKeyValidatesOnlyWithItsHooks) {
    // The local codes are needed for this rule to be valid; without them the profile's own
    // validation would refuse it and hide the check on the key.
    Document shiga = rule_with({{"profile", "shiga"}, {"local_codes", {"01"}}});
    EXPECT_EQ(invalid(shiga), "<no failure>");
    // An unknown key, a number, an empty text and null end in the same message, so a value of the
    // wrong type is refused like a wrong name.
    for (const Document& bad : {Document("osaka"), Document(7), Document(""), Document(nullptr)}) {
        Document r = rule_with({{"profile", bad}});
        EXPECT_EQ(invalid(r), "未対応の地域大会処理です。") << bad.dump();
    }
    // Without hooks the same rule is refused: its key has none.
    {
        // ScopedHooks swaps the hook tables for the length of this block: null removes the
        // category options and the empty list leaves no key with hooks. The check after the block
        // shows that leaving it puts the tables back.
        const profiles::ScopedHooks off(nullptr, {});
        EXPECT_FALSE(profiles::registered("shiga"));
        EXPECT_EQ(invalid(shiga), "未対応の地域大会処理です。");
    }
    EXPECT_TRUE(profiles::registered("shiga"));
}

// The whole score as one text: what kavlo-tool prints, field for field.
std::string score_text(const Score& s) {
    // Optional values are written as null when absent, so a missing total or missing points cannot
    // pass for a zero in the comparison.
    Document out = Document::object();
    out["points"] = s.points.to_string();
    out["multi1"] = s.multi1;
    out["multi2"] = s.multi2.to_string();
    out["total"] = s.total ? Document(s.total->to_string()) : Document(nullptr);
    Document rows = Document::array();
    for (const contest::ScoreRow& r : s.rows) {
        rows.push_back(
            {{"points", r.points ? Document(r.points->to_string()) : Document(nullptr)},
             {"multi", r.multi ? Document(*r.multi) : Document(nullptr)},
             {"reason", r.reason},
             {"judgement", r.multiplier_judgement ? Document(*r.multiplier_judgement) : Document(nullptr)},
             {"eligible", r.eligible ? Document(*r.eligible) : Document(nullptr)},
             {"values", r.multiplier_values.vector()}});
    }
    out["rows"] = rows;
    out["problems"] = s.problems;
    out["timing_summary"] = s.timing_summary ? Document(*s.timing_summary) : Document(nullptr);
    out["final_bonus"] = s.final_bonus ? Document(s.final_bonus->to_string()) : Document(nullptr);
    return out.dump(2);
}

TEST(ProfileRegistry, WithoutAProfileTheHookLayerChangesNothing) {
    // Regional rules of every generic kind, no profile and no category option.
    Document rule = rule_with({{"local_codes", {"01", "02"}}, {"missing_exchange", {"?"}}},
                              literal_codes({"01", "02", "11"}));
    // Code 02 is worth 3 points, so the points table of a category takes part in the comparison as
    // well.
    rule["event"]["categories"][0]["regional"] = {{"points_by_code", {{"02", 3}}}};
    // The rows reach the generic branches: two outside stations (11 with 11), a special point
    // value (02), a repeated contact (JA1AAA again on 7 MHz), a missing exchange ("?") and a
    // contact after the window has closed (22:00).
    const std::vector<Fields> rows = {
        qso("10:00", "JA1AAA", "7", "01", "11"),  qso("10:05", "JA1AAB", "7", "11", "11"),
        qso("10:10", "JA1AAC", "14", "02", "01"), qso("10:15", "JA1AAA", "7", "01", "01"),
        qso("10:20", "JA1AAD", "7", "?", "01"),   qso("22:00", "JA1AAE", "7", "01", "01")};
    // This run has to come before the ScopedHooks below, since it is the one with the usual hooks
    // in place.
    const std::string on = score_text(scored(rule, rows, context()));
    const profiles::ScopedHooks off(nullptr, {});
    EXPECT_EQ(score_text(scored(rule, rows, context())), on);
    EXPECT_NE(on.find("管外同士の交信は対象外"), std::string::npos);  // the generic rules did act
}

// Test-only hook tables: one in place of the category options that excludes a call, and the owner of
// "kcwa" that fails on another call and, with a category "F", in its finish hook.
void exclude_one(const Document&, contest::EventCategory&, contest::WorkingRow& row, const Document&) {
    // JA1BAD is excluded here and then fails in fail_one, so one row meets both outcomes and shows
    // which one stays.
    if (row.exchange == "X" || row.call == "JA1BAD") row.excluded_reason = "テスト除外";
}
// Reading the call through row_text and entries_of, not straight from the row, also checks that
// the category carries the entries while the row hooks run.
void fail_one(const Document&, contest::EventCategory& category, contest::WorkingRow& row, const Document&) {
    if (profiles::row_text(profiles::entries_of(category), row, "call") == "JA1BAD")
        throw std::invalid_argument("テスト行の失敗");
    // A field the working entry lacks is a value failure, never a crash.
    if (row.call == "JA1NOG") profiles::row_text(profiles::entries_of(category), row, "my_grid");
}
// The failure depends on the category ID, so the same tables serve tests that have to reach the
// end of the run, with category "A".
void fail_finish(const Document&, contest::EventCategory& category, const contest::WorkingRows&, Score&,
                 const Document&, std::vector<std::string>&) {
    if (category.category["id"] == "F") throw std::invalid_argument("テスト終了処理の失敗");
}
// The slots not named here stay null, which is how a table says it has no such hook.
const profiles::ProfileHooks EVERY_TEST_HOOKS = {.name = "every_test", .prepare_row = exclude_one};
const profiles::ProfileHooks OWNER_TEST_HOOKS = {
    .name = "owner_test", .prepare_row = fail_one, .finish = fail_finish};

TEST(ProfileHooks, AnExclusionLetsLaterHooksRunAndAFailureUnsettlesTheRow) {
    // The first argument takes the place of the category options, which act for every event; the
    // second gives "kcwa" the failing table. The hooks therefore run in the order exclude_one,
    // fail_one.
    const profiles::ScopedHooks test(&EVERY_TEST_HOOKS, {{"kcwa", &OWNER_TEST_HOOKS}});
    const Document rule = rule_with({{"profile", "kcwa"}}, nullptr, {category("A"), category("F")});
    // Row 1 is excluded by its exchange and worth 0. Row 2 is excluded too, but the later hook
    // still runs and throws, so it ends without points. Row 3 repeats the call and band of row 1
    // and still scores. Row 4 asks for a field its entry lacks and fails with the message of the
    // read.
    const Score s = scored(rule,
                           {qso("10:00", "JA1AAA", "7", "X"), qso("10:05", "JA1BAD", "7", "1"),
                            qso("10:10", "JA1AAA", "7", "1"), qso("10:15", "JA1NOG", "14", "1")},
                           context());
    EXPECT_EQ(row_results(s), (std::vector<std::string>{"0 テスト除外", "- テスト行の失敗", "1 通常点",
                                                        "- 交信データにmy_gridがありません。"}));
    const contest::Entries entries = make({qso("10:05", "JA1BAD", "7", "1")});
    const Document ctx = context();
    const contest::Prepared p = contest::prepare(rule, entries, &ctx);
    // The failure replaces the reason exclude_one had set: the row now counts as unsettled and the
    // text of the exception moves to event_error.
    EXPECT_EQ(p.rows[0].excluded_reason, "大会条件未確定");
    EXPECT_EQ(p.rows[0].event_error, "テスト行の失敗");
    // Problems name rows from 1 and hold the failures alone; the plain exclusion of row 1 is not
    // among them.
    EXPECT_EQ(s.problems, (std::vector<std::string>{"2行目: テスト行の失敗",
                                                    "4行目: 交信データにmy_gridがありません。"}));
    // One unsettled row is enough to leave the score without a total.
    EXPECT_FALSE(s.total);
}

TEST(ProfileHooks, AnExcludedRowLeavesItsDuplicateKeyFree) {
    const profiles::ScopedHooks test(&EVERY_TEST_HOOKS, {{"kcwa", &OWNER_TEST_HOOKS}});
    const Document rule = rule_with({{"profile", "kcwa"}});
    // Both contacts have the same call, band and mode. Had the excluded one taken the duplicate
    // key, the second would be worth 0.
    const Score s =
        scored(rule, {qso("10:00", "JA1AAA", "7", "X"), qso("10:05", "JA1AAA", "7", "1")}, context());
    EXPECT_EQ(row_results(s), (std::vector<std::string>{"0 テスト除外", "1 通常点"}));
    // value_or(true) makes an unset flag fail as well: the excluded row has to be marked false
    // explicitly.
    EXPECT_FALSE(s.rows[0].eligible.value_or(true));
    EXPECT_EQ(s.total->to_string(), "1");
}

TEST(ProfileHooks, AFinishHookFailureEndsTheRunWithItsMessage) {
    const profiles::ScopedHooks test(&EVERY_TEST_HOOKS, {{"kcwa", &OWNER_TEST_HOOKS}});
    const Document rule = rule_with({{"profile", "kcwa"}}, nullptr, {category("A"), category("F")});
    const contest::Entries entries = make({qso("10:00", "JA1AAB", "7", "1")});
    const Document ctx = context("F");
    // Driven step by step, so the test sees the exception of the finish hook come out of step()
    // itself. It is not caught and turned into a problem, unlike the failure of a row hook.
    contest::ScoreSteps steps = contest::score_steps(rule, entries, &ctx);
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  while (!std::holds_alternative<Score>(steps.step())) {
                  }
              }),
              "テスト終了処理の失敗");
}

TEST(ProfileHooks, TypedReadsFailWithAMessageNeverACrash) {
    Fields f = qso("10:00", "JA1AAA", "7", "1", "05");
    // One flag and one text among the entry's fields, to read each of them as the other kind
    // below.
    f["checklog"] = true;
    f["qso_power"] = std::string("5");
    const contest::Entries entries = make({f});
    contest::WorkingRow row = contest::working_row(entries, 0);
    // Names that start with an underscore are looked up among the row's annotations, which also
    // hold either a flag or a text.
    row.annotations["_flag"] = true;
    row.annotations["_text"] = std::string("x");
    EXPECT_EQ(profiles::row_text(entries, row, "sent"), "05");
    EXPECT_EQ(profiles::row_text(entries, row, "qso_power"), "5");
    // The forgiving readers give an empty text for a field the entry lacks, where row_text fails
    // on the same field in the first case below.
    EXPECT_EQ(profiles::row_text_or_empty(entries, row, "his_grid"), "");
    EXPECT_EQ(profiles::entry_view(entries, row, contest::Key::sent, "sent"), "05");
    EXPECT_EQ(profiles::entry_view(entries, row, contest::Key::his_grid, "his_grid"), "");
    EXPECT_TRUE(profiles::row_flag(entries, row, "checklog"));
    EXPECT_TRUE(profiles::row_flag(entries, row, "_flag"));
    // An absent annotation read as a flag is false and no failure.
    EXPECT_FALSE(profiles::row_flag(entries, row, "_absent"));
    // The same setter writes a field of the working row or an annotation, depending on the name.
    // Fields such as "own" are refused, as a case below shows.
    profiles::set_row_text(row, "area", "13");
    profiles::set_row_text(row, "_sent_region", "13");
    EXPECT_EQ(row.area, "13");
    EXPECT_EQ(profiles::row_text(entries, row, "_sent_region"), "13");
    // Each value has the wrong type for its reader: age and power are texts, the category is a
    // number, and declaration "b" is a number too.
    const Document ctx = {
        {"age", "七十"}, {"power", "50"}, {"category", 5}, {"declarations", {{"a", " x "}, {"b", 1}}}};
    struct Case {
        const char* what;
        std::function<void()> read;
        std::string message;
    };
    // The messages name the field and the fault, and the prefix tells where it was read: from the
    // contact or from the entry conditions. Nothing is converted on the way, so the text "50" is
    // not accepted as a power.
    const std::vector<Case> cases = {
        {"absent", [&] { profiles::row_text(entries, row, "his_grid"); },
         "交信データにhis_gridがありません。"},
        {"flag as text", [&] { profiles::row_text(entries, row, "checklog"); },
         "交信データのchecklogが文字列ではありません。"},
        {"flag as a text view",
         [&] { profiles::entry_view(entries, row, contest::Key::checklog, "checklog"); },
         "交信データのchecklogが文字列ではありません。"},
        {"annotation flag as text", [&] { profiles::row_field(entries, row, "_flag"); },
         "交信データの_flagが文字列ではありません。"},
        {"text as flag", [&] { profiles::row_flag(entries, row, "_text"); },
         "交信データの_textが真偽値ではありません。"},
        {"unknown field", [&] { profiles::row_text(entries, row, "frequency"); },
         "交信データにfrequencyがありません。"},
        {"field not written", [&] { profiles::set_row_text(row, "own", "X"); },
         "交信データのownは書き換えられません。"},
        {"age as text", [&] { profiles::context_integer(ctx, "age"); },
         "大会条件のageが整数ではありません。"},
        {"power as text", [&] { profiles::context_number(ctx, "power"); },
         "大会条件のpowerが数値ではありません。"},
        {"category as number", [&] { profiles::context_text(ctx, "category"); },
         "大会条件のcategoryが文字列ではありません。"},
        {"no category", [&] { profiles::entries_of(contest::EventCategory{}); }, "交信データがありません。"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_text<std::invalid_argument>(c.read), c.message) << c.what;
    // Declarations are trimmed. One that is not a text reads like one that is absent: an empty
    // text.
    EXPECT_EQ(profiles::declaration(ctx, "a"), "x");
    EXPECT_EQ(profiles::declaration(ctx, "b"), "");
    EXPECT_EQ(profiles::declaration(ctx, "c"), "");
    // A missing number is an empty optional, so "not given" stays apart from "given with the wrong
    // type", which throws.
    EXPECT_EQ(profiles::context_integer(ctx, "missing"), std::nullopt);
}

// ---- the extended regional profiles -------------------------------------------------------------

TEST(ExtendedRegionalProfiles, ValidationStepsWithExactMessages) {
    struct Case {
        const char* what;
        Document regional;
        Document category_regional;
        std::string message;
    };
    // The two Tsugaru sides have to be both present and without a shared code. Postal codes have
    // seven digits and a code list no repeats. A band group cannot ask for more bands than it has:
    // 3 out of 7 and 14 MHz is refused, while 2 passes in the last case. An unknown key inside a
    // group is refused too.
    const std::vector<Case> cases = {
        {"shiga without codes", {{"profile", "shiga"}}, nullptr, "滋賀の地域辞書が必要です。"},
        {"tsugaru one side",
         {{"profile", "tsugaru"}, {"local_a", {"01"}}},
         nullptr,
         "津軽海峡の2区域辞書が不正です。"},
        {"tsugaru shared code",
         {{"profile", "tsugaru"}, {"local_a", {"01", "02"}}, {"local_b", {"11", "02"}}},
         nullptr,
         "津軽海峡の2区域辞書が不正です。"},
        {"tsugaru", {{"profile", "tsugaru"}, {"local_a", {"01"}}, {"local_b", {"11"}}}, nullptr, ""},
        {"postal six digits",
         {{"profile", "kanagawa_postal"}, {"postal_codes", {"231000"}}},
         nullptr,
         "郵便番号辞書が不正です。"},
        {"postal", {{"profile", "kanagawa_postal"}, {"postal_codes", {"2310001"}}}, nullptr, ""},
        {"postal list repeated",
         {{"postal_codes", {"2310001", "2310001"}}},
         nullptr,
         "postal_codesは重複のない文字列配列です。"},
        {"half only text", Document::object(), {{"half_only", "yes"}}, "種目の追加指定は真偽値です。"},
        {"empty group", Document::object(), {{"entry_group", ""}}, "提出グループが不正です。"},
        {"minimum above the group",
         Document::object(),
         {{"band_minima", {{{"bands", {"7", "14"}}, {"min", 3}}}}},
         "帯域群の最低数が不正です。"},
        {"group with another key",
         Document::object(),
         {{"band_minima", {{{"bands", {"7"}}, {"min", 1}, {"x", 1}}}}},
         "帯域群最低数 の項目が不足、または未対応です。"},
        {"output as text", Document::object(), {{"birthdate_output", "1"}}, "資格の出力指定は真偽値です。"},
        {"every option",
         {{"entry_set", {{"max", 2}, {"kind", "akita"}}}, {"checklog_prefixes", {"JA1", "7K"}}},
         {{"half_only", true},
          {"selected_bands", false},
          {"operator_assignments", true},
          {"entry_group", "single"},
          {"band_minima", {{{"bands", {"7", "14"}}, {"min", 2}}}},
          {"birthdate_output", true}},
         ""},
    };
    for (const Case& c : cases) {
        Document rule = rule_with(c.regional);
        // The options of a category live in its own `regional` section, apart from the event's;
        // null leaves the section out.
        if (!c.category_regional.is_null()) rule["event"]["categories"][0]["regional"] = c.category_regional;
        EXPECT_EQ(invalid(rule), c.message.empty() ? "<no failure>" : c.message) << c.what;
    }
}

// The rows of one scoring run, prepared and scored.
struct Scoring {
    contest::Prepared prepared;
    Score score;
};
Scoring run(const Document& rule, const std::vector<Fields>& rows, const Document& ctx) {
    EXPECT_EQ(invalid(rule), "<no failure>");
    const contest::Entries entries = make(rows);
    // prepare gives the rows as the hooks left them (errors, annotations, computed points) and
    // score the finished result. Both work on the same entries and conditions, so a row can be
    // checked in either.
    return {contest::prepare(rule, entries, &ctx), contest::score(rule, entries, &ctx)};
}

TEST(ExtendedRegionalProfiles, TsugaruPointsBySideAndTheSidesAsSentRegions) {
    const Document rule =
        rule_with({{"profile", "tsugaru"}, {"local_a", {"01", "02"}}, {"local_b", {"11", "12"}}},
                  literal_codes({"01", "02", "11", "12", "99"}, true));
    // In order: sent 01 and received 11, opposite sides, 3 points; 02 with 02, the same side, 2
    // points; 99 belongs to neither side, 1 point.
    const Score s = scored(rule,
                           {qso("10:00", "JA8AAA", "7", "11", "01"), qso("10:05", "JA7AAA", "7", "02", "02"),
                            qso("10:10", "JA1AAA", "7", "99", "01")},
                           context());
    // Only the points are compared here, as the first two characters of "points reason"; the
    // reason may be worded differently.
    EXPECT_EQ(row_results(s)[0].substr(0, 2), "3 ");
    EXPECT_EQ(row_results(s)[1].substr(0, 2), "2 ");
    EXPECT_EQ(row_results(s)[2].substr(0, 2), "1 ");
    // Two codes of one side are one sent region; both sides are two.
    EXPECT_EQ(s.problems, std::vector<std::string>{});
    // 01 and 12 lie on opposite sides, which makes two sent regions, and the rule was built with
    // same_sent_region on.
    const Score both = scored(
        rule, {qso("10:00", "JA8AAA", "7", "11", "01"), qso("10:05", "JA7AAA", "7", "02", "12")}, context());
    EXPECT_EQ(both.problems,
              std::vector<std::string>{
                  "同じ番号体系で送信地域が複数あります。移動範囲の条件と送信番号を確認してください。"});
}

TEST(ExtendedRegionalProfiles, ShigaPointsAndTheBandMultiplierOfOCategories) {
    Document rule = rule_with({{"profile", "shiga"}, {"local_codes", {"01"}}}, literal_codes({"01", "99"}),
                              {category("O1"), category("A")});
    // Code 01 is inside and 99 outside. The inside code is received twice on 7 MHz and never on 14
    // MHz, so one band counts.
    const std::vector<Fields> rows = {qso("10:00", "JA3AAA", "7", "01", "99"),
                                      qso("10:05", "JA1AAA", "14", "99", "99"),
                                      qso("10:10", "JA3AAB", "7", "01", "99")};
    const Score s = scored(rule, rows, context("O1"));
    // Contacts between two outside stations score for "shiga".
    EXPECT_EQ(row_results(s), (std::vector<std::string>{"5 通常点", "1 通常点", "5 通常点"}));
    EXPECT_EQ(s.multi2.to_string(), "1");  // one band with a contact that received an inside code
    EXPECT_EQ(scored(rule, rows, context("A")).multi2.to_string(), "1");  // other categories keep theirs
    // The special station is the organiser's value, never supplied: the entry scores without its six
    // points and says so, whatever the rule's year.
    for (const int year : {2026, 2027, 2030}) {
        // The same rule is scored again with another year; nothing else in it changes.
        rule["year"] = year;
        const Score y = scored(rule, rows, context("O1"));
        EXPECT_EQ(y.problems, std::vector<std::string>{}) << year;
        // 11 points × 2 area multipliers × 1 band with an inside code
        EXPECT_EQ(y.total.value_or(contest::Decimal(-1)).to_string(), "22") << year;
        // The notice is looked up among the notes of the score and is not a problem, so it does
        // not hold the total back.
        const std::vector<std::string> notes = y.timing_summary.value_or(std::vector<std::string>{});
        EXPECT_NE(
            std::find(
                notes.begin(), notes.end(),
                std::to_string(year) +
                    "年の規約では「滋賀の特別局コールサイン」が未登録のため、特別局との交信の6点を数えて"
                    "いません（管内番号は5点、ほかは1点で採点）。大会規約の特別局を確認してください。"),
            notes.end())
            << year;
    }
}

TEST(ExtendedRegionalProfiles, SentRegionsOfJa8AndMie) {
    struct Case {
        std::string profile, sent, region;
    };
    // The region is cut out of the sent number: "ja8" drops the trailing letter of 0101A, "mie"
    // keeps the letters of 2401AB, and a number without letters becomes OUT.
    for (const Case& c :
         std::vector<Case>{{"ja8", "0101A", "0101"}, {"mie", "2401AB", "AB"}, {"mie", "2401", "OUT"}}) {
        // The sent number is itself one of the rule's codes, so the exchange check accepts it and
        // the region comes from the profile.
        const Document rule = rule_with({{"profile", c.profile}}, literal_codes({c.sent, "11"}));
        const Scoring r = run(rule, {qso("10:00", "JA1AAA", "7", "11", c.sent)}, context());
        EXPECT_EQ(contest::annotation(r.prepared.rows[0], "_sent_region"), c.region)
            << c.profile << " " << c.sent;
    }
}

TEST(ExtendedRegionalProfiles, Ja0SerialPointsAndMultipliers) {
    const Document rule = rule_with({{"profile", "ja0_serial"}});
    struct Case {
        std::string own, worked;
        std::string points, area;
        std::optional<bool> multiplier;
    };
    // The worked station decides the points: 3 when it operates in area 0, by its own digit or by
    // /0, else 1. An inside station collects prefixes such as JF9 and leaves the multiplier flag
    // unset. For an outside station the area is built from the second and the last letter of the
    // call, JA0ABC giving A_C, and the flag is true for an inside contact and false for another.
    const std::vector<Case> cases = {
        {"JA0AAA", "JF9XQA", "1", "JF9", std::nullopt},   {"JA0AAA", "JF9XQA/0", "3", "JF9", std::nullopt},
        {"JF9XQA/0", "JA0ABC", "3", "JA0", std::nullopt}, {"JE7QWX", "JA0ABC", "3", "A_C", true},
        {"JE7QWX", "JF9XQA", "1", "F_A", false},
    };
    for (const Case& c : cases) {
        const Scoring r = run(rule, {qso("10:00", c.worked, "7", "1", "1", c.own)}, context());
        const contest::WorkingRow& row = r.prepared.rows[0];
        EXPECT_EQ(row.event_error, std::nullopt) << c.own << " " << c.worked;
        // Missing points become an empty text, so a case without a result fails the comparison
        // instead of reading an empty optional.
        EXPECT_EQ(row.computed_points ? row.computed_points->to_string() : "", c.points)
            << c.own << " " << c.worked;
        EXPECT_EQ(row.area, c.area) << c.own << " " << c.worked;
        EXPECT_EQ(row.regional_multi, c.multiplier) << c.own << " " << c.worked;
    }
    // Only inside stations give an outside station multipliers.
    const Score s =
        scored(rule, {qso("10:00", "JA0ABC", "7", "1"), qso("10:05", "JF9XQA", "7", "1")}, context());
    EXPECT_TRUE(s.rows[0].multi.has_value());
    // Absent and empty both mean that no multiplier was given; the check accepts either.
    EXPECT_FALSE(s.rows[1].multi.has_value() && !s.rows[1].multi->empty());
}

TEST(ExtendedRegionalProfiles, RowFailuresAndTheirDeclarations) {
    const std::string abuta =
        "01006は後志と胆振にまたがります。送受信の該当局・町村と後志所属の確認を申告してください。";
    const std::string postal =
        "参照表未収録の郵便番号です。神奈川県内の地名と確認根拠を申告してください。未収録だけで無効にはしませ"
        "ん。";
    // 01006 is the code that needs a declaration and 01101 an ordinary one.
    const Document ishikari = rule_with({{"profile", "ishikari"}}, literal_codes({"01006", "01101"}));
    // The seven-digit codes are inside; 1401 is the one region code for stations outside.
    const Document kanagawa =
        rule_with({{"profile", "kanagawa_postal"}, {"postal_codes", {"2310001", "2310002"}}},
                  {{"kind", "postal_region"}, {"codes", {"1401"}}, {"same_sent_region", false}});
    const Document prefixes = rule_with({{"checklog_prefixes", {"JA1", "8J"}}});
    const Document scalg = rule_with({{"profile", "scalg"}}, literal_codes({"95", "96"}), {category("1")});
    struct Case {
        const char* what;
        // A reference to one of the rules above, which therefore have to be declared before the
        // table and outlive it.
        const Document& rule;
        Fields row;
        Document declarations;
        std::string error, reason;
    };
    // An error leaves the row unsettled, a reason excludes it. 01006 raises the error whether sent
    // or received, and so does the unlisted 2319999; a declaration settles both. Two outside
    // stations (1401 with 1401) are excluded without an error. The prefix list matches the
    // lower-case ja1xyz. The sent 95 has to equal the last two digits of the declared 1995; "95"
    // as a declaration is no four-digit year and fails.
    const std::vector<Case> cases = {
        {"ishikari sent", ishikari, qso("10:00", "JA8AAA", "7", "01101", "01006"), Document::object(), abuta,
         ""},
        {"ishikari received", ishikari, qso("10:00", "JA8AAA", "7", "01006", "01101"), Document::object(),
         abuta, ""},
        {"ishikari declared",
         ishikari,
         qso("10:00", "JA8AAA", "7", "01006", "01101"),
         {{"abuta_locality", "虻田町"}},
         "",
         ""},
        {"postal unlisted", kanagawa, qso("10:00", "JA1AAA", "7", "2319999", "2310001"), Document::object(),
         postal, ""},
        {"postal unlisted sent", kanagawa, qso("10:00", "JA1AAA", "7", "1401", "2319999"), Document::object(),
         postal, ""},
        {"postal confirmed",
         kanagawa,
         qso("10:00", "JA1AAA", "7", "2319999", "2310001"),
         {{"postal_confirmation", "横浜市"}},
         "",
         ""},
        {"postal outside to outside", kanagawa, qso("10:00", "JA1AAA", "7", "1401", "1401"),
         Document::object(), "", "県外同士の交信は対象外"},
        {"postal outside to inside", kanagawa, qso("10:00", "JA1AAA", "7", "2310002", "1401"),
         Document::object(), "", ""},
        {"check-log prefix", prefixes, qso("10:00", "JA2AAA", "7", "1", "1", "ja1xyz"), Document::object(),
         "この自局コールは全体チェックログで提出してください。", ""},
        {"other prefix", prefixes, qso("10:00", "JA2AAA", "7", "1", "1", "JA2XYZ"), Document::object(), "",
         ""},
        {"scalg year sent", scalg, qso("10:00", "JA2AAA", "7", "95", "95"), {{"cw_license", "1995"}}, "", ""},
        {"scalg other year",
         scalg,
         qso("10:00", "JA2AAA", "7", "95", "96"),
         {{"cw_license", "1995"}},
         "実送信番号と申告したCW従免初取得年が一致しません。原記録を確認してください。",
         ""},
        {"scalg no licence",
         scalg,
         qso("10:00", "JA2AAA", "7", "95", "95"),
         {{"cw_license", "95"}},
         "実送信番号と申告したCW従免初取得年が一致しません。原記録を確認してください。",
         ""},
    };
    for (const Case& c : cases) {
        // The category is chosen by the text of the case: the three named here belong to the rule
        // whose one category is "1". Renaming one of them, or adding a SCALG case, means changing
        // this condition too.
        Document ctx = context(c.what == std::string_view("scalg year sent") ||
                                       c.what == std::string_view("scalg other year") ||
                                       c.what == std::string_view("scalg no licence")
                                   ? "1"
                                   : "A",
                               c.declarations);
        const Scoring r = run(c.rule, {c.row}, ctx);
        EXPECT_EQ(r.prepared.rows[0].event_error.value_or(""), c.error) << c.what;
        // A row that passes is checked for its exclusion reason, usually blank; a failing one has
        // to appear among the problems of the score under its row number.
        if (c.error.empty())
            EXPECT_EQ(r.prepared.rows[0].excluded_reason.value_or(""), c.reason) << c.what;
        else
            EXPECT_EQ(r.score.problems.at(0), "1行目: " + c.error) << c.what;
    }
}

TEST(ExtendedRegionalProfiles, ContextChecksOfDeclarations) {
    // The category IDs pick the checks: "5" is tested as the beginner category, "1" for the
    // licence year, "6" as the senior one.
    Document scalg_rule =
        rule_with({{"profile", "scalg"}}, nullptr, {category("5"), category("1"), category("6")});
    // No profile and no option here: the category ID "YO" alone brings in the age check.
    Document om_rule = rule_with(Document::object(), nullptr, {category("YO")});
    Document junior_rule =
        rule_with({{"declarations", {{"junior_birth", "生年月日"}}}}, nullptr, {category("J")});
    // The event declares the item and its label, and the category makes it required.
    junior_rule["event"]["categories"][0]["regional"] = {{"required_declarations", {"junior_birth"}}};
    // Four bands, so that choosing three of them is a real choice.
    Document bands_rule = rule_with(Document::object(), nullptr, {category("S", {"7", "14", "21", "50"})});
    bands_rule["event"]["categories"][0]["regional"] = {{"selected_bands", true}};
    Document half_rule = rule_with();
    half_rule["event"]["categories"][0]["regional"] = {{"half_only", true}};
    // The profile's own problems come before the category options'.
    Document scalg_bands_rule =
        rule_with({{"profile", "scalg"}}, nullptr, {category("1", {"7", "14", "21", "50"})});
    scalg_bands_rule["event"]["categories"][0]["regional"] = {{"selected_bands", true}};
    // Both ends of the range are accepted and 2025-07-20 is refused. 2025-02-30 looks like a date
    // but does not exist, and gives the same message. A birth on the day of the licence passes;
    // one day later is a contradiction.
    const std::string beginner = "ビギナーのCW従免初取得日は2025-07-21～2026-07-20です。";
    // Only the year of birth is known, so two ages fit: for 2026 and 1950 these are 76 after the
    // birthday and 75 before it. 74 is refused.
    const std::string senior = "シニアの生年と参加時の年齢を確認してください。";
    // The age is worked out for 31 May: born 1956-05-31 gives 70 on that very day, born a day
    // later gives 69, below the limit. Born 1950-01-01 does not match a declared 70 and is refused
    // although old enough.
    const std::string om = "OMの生年月日と5月31日時点の70歳以上という年齢申告が一致しません。";
    // Born 2010-09-12 fits a declared 16 and a day later does not, so the age is taken on 12
    // September, not on the March windows of this rule. 19 is refused even though it agrees with
    // the birth date.
    const std::string junior = "秋田ジュニアの生年月日と開始時年齢が一致しません。";
    // Commas, blanks and the Japanese comma all separate bands. "7 7 50" is two different bands
    // only, and 28 is not one of the category's.
    const std::string three = "採点する異なる3バンドをMHz表記で指定してください（例 7, 50, 144）。";
    // The day has to be one of the two contest days; 2026-03-07 is neither.
    const std::string half = "ハーフは運用した一方の日付をYYYY-MM-DDで指定してください。";
    struct Case {
        const char* what;
        const Document& rule;
        std::string category;
        Document declarations;
        std::optional<int> age;
        std::vector<std::string> problems;
    };
    // The column before the problems is the declared age; {} leaves it out of the conditions. An
    // empty list of problems means the declarations are accepted. The last case breaks a profile
    // check and an option check at once, which fixes their order.
    const std::vector<Case> cases = {
        {"beginner",
         scalg_rule,
         "5",
         {{"cw_license", "2025-07-21"}, {"beginner_birthdate", "2000-01-01"}},
         {},
         {}},
        {"beginner last day",
         scalg_rule,
         "5",
         {{"cw_license", "2026-07-20"}, {"beginner_birthdate", "2026-07-20"}},
         {},
         {}},
        {"beginner early",
         scalg_rule,
         "5",
         {{"cw_license", "2025-07-20"}, {"beginner_birthdate", "2000-01-01"}},
         {},
         {beginner}},
        {"beginner no date", scalg_rule, "5", {{"cw_license", "2025-02-30"}}, {}, {beginner}},
        {"beginner born later",
         scalg_rule,
         "5",
         {{"cw_license", "2025-08-01"}, {"beginner_birthdate", "2025-08-02"}},
         {},
         {"生年月日と初取得日が矛盾しています。"}},
        {"beginner birth no date",
         scalg_rule,
         "5",
         {{"cw_license", "2025-08-01"}, {"beginner_birthdate", "2000/01/01"}},
         {},
         {"生年月日はYYYY-MM-DDの実在する日付で入力してください。"}},
        {"licence year", scalg_rule, "1", {{"cw_license", "1995"}}, {}, {}},
        {"licence year after the rule's",
         scalg_rule,
         "1",
         {{"cw_license", "2027"}},
         {},
         {"CW従免初取得年は確認した西暦4桁を入力してください。"}},
        {"licence 18xx",
         scalg_rule,
         "1",
         {{"cw_license", "1899"}},
         {},
         {"CW従免初取得年は確認した西暦4桁を入力してください。"}},
        {"senior", scalg_rule, "6", {{"cw_license", "1970"}, {"senior_birthyear", "1950"}}, 75, {}},
        {"senior after the birthday",
         scalg_rule,
         "6",
         {{"cw_license", "1970"}, {"senior_birthyear", "1950"}},
         76,
         {}},
        {"senior two years apart",
         scalg_rule,
         "6",
         {{"cw_license", "1970"}, {"senior_birthyear", "1950"}},
         74,
         {senior}},
        {"senior no year",
         scalg_rule,
         "6",
         {{"cw_license", "1970"}, {"senior_birthyear", "S25"}},
         75,
         {senior}},
        {"om 70", om_rule, "YO", {{"om_birthdate", "1956-05-31"}}, 70, {}},
        {"om 69", om_rule, "YO", {{"om_birthdate", "1956-06-01"}}, 69, {om}},
        {"om other age", om_rule, "YO", {{"om_birthdate", "1950-01-01"}}, 70, {om}},
        {"om no date",
         om_rule,
         "YO",
         {{"om_birthdate", "1950-1-1"}},
         70,
         {"生年月日・基準日はYYYY-MM-DDで入力してください。"}},
        {"junior", junior_rule, "J", {{"junior_birth", "2010-09-12"}}, 16, {}},
        {"junior wrong age", junior_rule, "J", {{"junior_birth", "2010-09-13"}}, 16, {junior}},
        {"junior 19", junior_rule, "J", {{"junior_birth", "2007-09-12"}}, 19, {junior}},
        {"three bands", bands_rule, "S", {{"scoring_bands", "7, 50、14"}}, {}, {}},
        {"two bands", bands_rule, "S", {{"scoring_bands", "7 7 50"}}, {}, {three}},
        {"band outside", bands_rule, "S", {{"scoring_bands", "7 14 28"}}, {}, {three}},
        {"half day", half_rule, "A", {{"half_date", "2026-03-06"}}, {}, {}},
        {"half other day", half_rule, "A", {{"half_date", "2026-03-07"}}, {}, {half}},
        {"scalg licence and two bands",
         scalg_bands_rule,
         "1",
         {{"cw_license", "S25"}, {"scoring_bands", "7 50"}},
         {},
         {"CW従免初取得年は確認した西暦4桁を入力してください。", three}},
    };
    for (const Case& c : cases) {
        Document ctx = context(c.category, c.declarations);
        if (c.age) ctx["age"] = *c.age;
        // check_context is called directly, without scoring a log, so the list holds the problems
        // of the declarations alone. The category is found by ID and used without a check, so each
        // case has to name one its rule contains.
        EXPECT_EQ(
            contest::regional::check_context(
                c.rule["event"],
                *std::find_if(c.rule["event"]["categories"].begin(), c.rule["event"]["categories"].end(),
                              [&](const Document& k) { return k["id"] == c.category; }),
                ctx, &c.rule),
            c.problems)
            << c.what;
    }
    // A rule of a year after the table's takes the 2026 reference day in its own year, and the scoring
    // page says so; the entry is not held back.
    struct Later {
        int year;
        const char* born;
        std::vector<std::string> problems;
    };
    // The reference day becomes 31 May of the rule's year: born 1957-05-31 is 70 in 2027 and born
    // 1960-05-31 is 70 in 2030. Born 1960-06-01 is still 69 on that day and is refused.
    for (const Later& l :
         std::vector<Later>{{2027, "1957-05-31", {}}, {2030, "1960-05-31", {}}, {2030, "1960-06-01", {om}}}) {
        Document later = om_rule;
        later["year"] = l.year;
        Document ctx = context("YO", {{"om_birthdate", l.born}});
        ctx["age"] = 70;
        EXPECT_EQ(
            contest::regional::check_context(later["event"], later["event"]["categories"][0], ctx, &later),
            l.problems)
            << l.year << " " << l.born;
        // The refused entry has nothing more to show; the scoring below is for the accepted ones.
        if (!l.problems.empty()) continue;
        const Score s = scored(later, {qso("10:00", "JA1AAA", "7", "1")}, ctx);
        EXPECT_EQ(s.problems, std::vector<std::string>{}) << l.year;
        const std::string y = std::to_string(l.year);
        const std::vector<std::string> notes = s.timing_summary.value_or(std::vector<std::string>{});
        EXPECT_NE(std::find(notes.begin(), notes.end(),
                            y + "年の規約では「OM年齢の基準日」が未登録のため、2026年の値2026-05-31を" + y +
                                "年に移した" + y +
                                "-05-31で判定しています。この年の大会規約の値を確認してください。"),
                  notes.end())
            << l.year;
    }
}

TEST(ExtendedRegionalProfiles, EntrySetPairs) {
    // The kind picks the rule for entering several categories at once, and the declared item
    // carries the band sets of each of them as text. Up to three categories may be ticked, which
    // the case with three needs.
    const auto rule_of = [](const std::string& kind, Document categories) {
        return rule_with({{"entry_set", {{"max", 3}, {"kind", kind}}},
                          {"declarations", {{"entry_band_sets", "併願バンド"}}}},
                         nullptr, std::move(categories));
    };
    // A null group leaves the category without a `regional` section, which is not the same as a
    // group of its own.
    const auto grouped = [](const std::string& id, Document bands, Document group,
                            Document modes = {"CW", "SSB"}) {
        Document c = category(id, std::move(bands));
        c["modes"] = std::move(modes);
        if (!group.is_null()) c["regional"] = {{"entry_group", group}};
        return c;
    };
    const std::string singles = "併願は通常単帯1種目と1200MHz以上1種目だけです。";
    const std::string disjoint = "同じ交信を重ねる提出、又はOM/MOと他種目の併願はできません。";
    const std::string akita = "同一種目名称の電信電話・電話の併願はできません。";
    const std::string sets = "申告したマルチ2種目の使用バンドが重複しています（規約の禁止組み合わせ）。";
    struct Case {
        const char* what;
        Document rule;
        Document ticked;
        std::string band_sets;
        std::vector<std::string> problems;
    };
    // "singles_up" takes one "single" with one "up". "modes_disjoint" refuses two categories that
    // share a band and a mode, and an "exclusive" one even on other bands. "akita" refuses equal
    // groups, two missing groups included, and reports per pair: A, B and C in one group make AB,
    // AC and BC, three messages. Declared sets clash when they share a band, as M=7,14 and N=14
    // do; "N 14" without "=" gives no clash.
    const std::vector<Case> cases = {
        {"single and up",
         rule_of("singles_up", {grouped("A", {"7"}, "single"), grouped("U", {"1200"}, "up")}),
         {"A", "U"},
         "",
         {}},
        {"two singles",
         rule_of("singles_up", {grouped("A", {"7"}, "single"), grouped("B", {"14"}, "single")}),
         {"A", "B"},
         "",
         {singles}},
        {"modes apart",
         rule_of("modes_disjoint",
                 {grouped("A", {"7"}, nullptr, {"CW"}), grouped("B", {"7"}, nullptr, {"SSB"})}),
         {"A", "B"},
         "",
         {}},
        {"same band and mode",
         rule_of("modes_disjoint", {grouped("A", {"7"}, nullptr), grouped("B", {"7", "14"}, nullptr)}),
         {"A", "B"},
         "",
         {disjoint}},
        {"exclusive",
         rule_of("modes_disjoint", {grouped("A", {"7"}, "exclusive"), grouped("B", {"14"}, nullptr)}),
         {"A", "B"},
         "",
         {disjoint}},
        {"akita ungrouped",
         rule_of("akita", {grouped("A", {"7"}, nullptr), grouped("B", {"14"}, nullptr)}),
         {"A", "B"},
         "",
         {akita}},
        {"akita three",
         rule_of("akita", {grouped("A", {"7"}, "x"), grouped("B", {"14"}, "x"), grouped("C", {"21"}, "x")}),
         {"A", "B", "C"},
         "",
         {akita, akita, akita}},
        {"akita declared sets overlap",
         rule_of("akita", {grouped("M", {"7", "14"}, "m"), grouped("N", {"7", "14"}, "n")}),
         {"M", "N"},
         "M=7,14; N=14",
         {sets}},
        {"akita declared sets apart",
         rule_of("akita", {grouped("M", {"7", "14"}, "m"), grouped("N", {"7", "14"}, "n")}),
         {"M", "N"},
         "M=7; N=14",
         {}},
        {"akita declaration malformed",
         rule_of("akita", {grouped("M", {"7", "14"}, "m"), grouped("N", {"7", "14"}, "n")}),
         {"M", "N"},
         "M=7,14; N 14",
         {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(invalid(c.rule), "<no failure>") << c.what;
        // The entry is checked as its first ticked category, which in each case is also the first
        // category of the rule, the one handed to check_context.
        Document ctx = context(c.ticked[0].get<std::string>(), {{"entry_band_sets", c.band_sets}});
        ctx["entry_categories"] = c.ticked;
        EXPECT_EQ(
            contest::regional::check_context(c.rule["event"], c.rule["event"]["categories"][0], ctx, &c.rule),
            c.problems)
            << c.what;
    }
}

TEST(ExtendedRegionalProfiles, FinishOfTheCategoryOptions) {
    // Band minima.
    Document minima = rule_with(Document::object(), nullptr, {category("A", {"7", "14", "21"})});
    // Two of the three bands are enough: a contact on 7 MHz alone fails, 7 and 21 MHz together
    // pass.
    minima["event"]["categories"][0]["regional"] = {
        {"band_minima", {{{"bands", {"7", "14", "21"}}, {"min", 2}}}}};
    EXPECT_TRUE(has_problem(scored(minima, {qso("10:00", "JA1AAA", "7", "1")}, context()),
                            "必要な帯域群の交信不足: 7,14,21 のうち2バンド以上"));
    EXPECT_EQ(scored(minima, {qso("10:00", "JA1AAA", "7", "1"), qso("10:05", "JA1AAA", "21", "1")}, context())
                  .problems,
              std::vector<std::string>{});

    // A half entry: a check-log row on the other day is enough.
    Document half = rule_with();
    half["event"]["categories"][0]["regional"] = {{"half_only", true}};
    const Document half_ctx = context("A", {{"half_date", "2026-03-05"}});
    // This contact lies on the day that was not declared. Marked as a check-log row it does not
    // score, yet it still proves operation on both days.
    Fields checked = qso("10:00", "JA1AAB", "7", "1", "", "JE7QWX", "2026-03-06");
    checked["checklog"] = true;
    const std::string both_days =
        "ハーフは運用自体を片側に限定します。チェック行を含め両日運用したログは不可です。";
    EXPECT_EQ(scored(half, {qso("10:00", "JA1AAA", "7", "1")}, half_ctx).problems,
              std::vector<std::string>{});
    EXPECT_EQ(scored(half, {qso("10:00", "JA1AAA", "7", "1"), checked}, half_ctx).problems,
              std::vector<std::string>{both_days});

    // Three selected bands: a fourth band stays with its reason and 0 points.
    Document selected = rule_with(Document::object(), nullptr, {category("S", {"7", "14", "21", "50"})});
    selected["event"]["categories"][0]["regional"] = {{"selected_bands", true}};
    const Document sel_ctx = context("S", {{"scoring_bands", "7, 14, 21"}});
    // The contact on 50 MHz is valid for the category but not among the chosen bands. It keeps its
    // row, raises no problem and adds nothing, so the total of 3 comes from the first three
    // contacts.
    const Score four = scored(selected,
                              {qso("10:00", "JA1AAA", "7", "1"), qso("10:05", "JA1AAA", "14", "1"),
                               qso("10:10", "JA1AAA", "21", "1"), qso("10:15", "JA1AAA", "50", "1")},
                              sel_ctx);
    EXPECT_EQ(row_results(four).back(), "0 選択した3バンドの採点対象外");
    EXPECT_EQ(four.problems, std::vector<std::string>{});
    EXPECT_EQ(four.total->to_string(), "3");
    // Leaving out a chosen band is a problem, unlike working one more: 14 and 21 MHz have no
    // contact here.
    EXPECT_EQ(scored(selected, {qso("10:00", "JA1AAA", "7", "1")}, sel_ctx).problems,
              std::vector<std::string>{"選択した3バンドそれぞれに有効交信が必要です。"});

    // Operator assignments: only contacts in the contest period need an operator.
    Document assigned = rule_with();
    assigned["event"]["categories"][0]["regional"] = {{"operator_assignments", true}};
    // The operator name has blanks around it and still counts as given.
    Fields named = qso("10:00", "JA1AAA", "7", "1");
    named["operator_name"] = std::string(" JE7QWX ");
    // 22:00 is after the window closes at 21:00, and the missing operator of this contact is
    // accepted.
    const Fields outside = qso("22:00", "JA1AAB", "7", "1");
    EXPECT_EQ(scored(assigned, {named, outside}, context()).problems, std::vector<std::string>{});
    EXPECT_EQ(scored(assigned, {named, qso("10:05", "JA1AAB", "7", "1")}, context()).problems,
              std::vector<std::string>{"開催中の全交信について実運用者を交信情報画面で指定してください。"});
}

TEST(ExtendedRegionalProfiles, GunmaClassifiesByWhatWasOperated) {
    struct Case {
        const char* what;
        std::string code;
        std::vector<std::pair<std::string, std::string>> contacts;  // band, mode
        std::string target;
    };
    // For D, E and F the band side decides: both sides D, HF alone E, VHF and up alone F. From the
    // J group a log in one kind of mode leaves it: CW on 7 MHz gives XE, phone on 50 MHz XI. Mixed
    // or digital logs stay and the side picks the letter, so 7 MHz gives XK. A C code changes its
    // letter alone: 1C2 becomes 1A2 for CW and 1B2 for phone. 10G counts as a high band, UHF as
    // none.
    const std::vector<Case> cases = {
        {"D group both sides", "XE", {{"7", "CW"}, {"50", "SSB"}}, "XD"},
        {"D group HF only", "XD", {{"7", "CW"}}, "XE"},
        {"D group VHF only", "XD", {{"50", "CW"}}, "XF"},
        {"J group CW", "XJ", {{"7", "CW"}}, "XE"},
        {"J group phone", "XJ", {{"50", "SSB"}}, "XI"},
        {"J group mixed", "XK", {{"7", "CW"}, {"14", "SSB"}}, "XK"},
        {"C code CW", "1C2", {{"7", "CW"}}, "1A2"},
        {"C code phone", "1C2", {{"7", "SSB"}}, "1B2"},
        {"C code mixed", "1C2", {{"7", "CW"}, {"7", "SSB"}}, "1C2"},
        // Digital only: the J group's third choice; a band that is no number is on neither side.
        {"digital only", "XK", {{"7", "FT8"}}, "XK"},
        {"band no number", "XL", {{"7", "FT8"}, {"UHF", "FT8"}}, "XK"},
        {"gigahertz band", "XD", {{"7", "CW"}, {"10G", "CW"}}, "XD"},
    };
    for (const Case& c : cases) {
        // The unusual band names are listed in the category, so that contacts on them are not
        // turned away before the classification sees them.
        Document cat = category(c.code, {"7", "14", "50", "10G", "UHF"});
        Document rule = rule_with({{"profile", "gunma"}}, nullptr, {cat});
        std::vector<Fields> rows;
        int minute = 0;
        for (const auto& [band, mode] : c.contacts) {
            // Raised before use, so the contacts run from 10:11 with the calls JA1AAB, JA1AAC and
            // so on. Different calls keep two contacts on one band from being duplicates.
            ++minute;
            Fields f = qso("10:" + std::to_string(10 + minute), "JA1AA" + std::string(1, char('A' + minute)),
                           band, "1");
            f["mode"] = mode;
            rows.push_back(f);
        }
        const Score s = scored(rule, rows, context(c.code));
        // A fitting category gives no problem. Otherwise the message names the category found and
        // the declared one, and the declaration is left as it was.
        const std::vector<std::string> expected =
            c.target == c.code
                ? std::vector<std::string>{}
                : std::vector<std::string>{"運用実績による集計部門は " + c.target + " です。申告部門 " +
                                           c.code + " から変更して確認してください（自動変更しません）。"};
        EXPECT_EQ(s.problems, expected) << c.what;
    }
}

TEST(ExtendedRegionalProfiles, AkitaFinishChecksTheSubmittedBands) {
    // The multi-band category and the single-band one share 7 MHz, and their groups differ, so the
    // pair passes the check on the groups and the finish hook has to find the rest.
    Document multi = category("M", {"7", "14"});
    multi["regional"] = {{"entry_group", "m"}};
    Document single = category("S7", {"7"});
    single["regional"] = {{"entry_group", "s"}};
    const Document rule = rule_with({{"entry_set", {{"max", 2}, {"kind", "akita"}}},
                                     {"declarations", {{"entry_band_sets", "併願バンド"}}}},
                                    nullptr, {multi, single});
    Document ctx = context("M", {{"entry_band_sets", "M=7,14"}});
    ctx["entry_categories"] = {"M", "S7"};
    // The log has 7 MHz alone. That makes the multi entry a one-band entry beside the single
    // category of that band, the first problem. The operated set {7} also differs from the
    // declared {7, 14}, the second.
    const Score s = scored(rule, {qso("10:00", "JA7AAA", "7", "1")}, ctx);
    EXPECT_EQ(s.problems,
              (std::vector<std::string>{"1バンドのみのマルチと、そのシングル種目の併願はできません。",
                                        "現在の提出実バンド集合と併願用の申告集合が一致しません。"}));
    // The reminder comes last among the notes, and it is there even though the entry already has
    // problems.
    EXPECT_EQ(
        s.timing_summary->back(),
        "秋田の併願は2種目まで。規約の禁止3条件を確認してください。未明示の判定根拠入力は必須にしません。");
}

TEST(ExtendedRegionalProfiles, SubmissionComments) {
    // Selected bands: the check band is listed; operator assignments list every contact.
    Document rule = rule_with({{"declarations", {{"entry_basis", "根拠"}}}}, nullptr,
                              {category("S", {"7", "14", "21", "50"})});
    // Three options act on the comment at once, which is what fixes the order of their parts.
    rule["event"]["categories"][0]["regional"] = {
        {"selected_bands", true}, {"operator_assignments", true}, {"birthdate_output", true}};
    Fields named = qso("10:00", "JA1AAA", "7", "1");
    named["operator_name"] = std::string("JE7QWX");
    // The first contact has an operator and the second has none. The second is also on 50 MHz,
    // outside the three chosen bands.
    const contest::Entries entries = make({named, qso("10:15", "JA1AAA", "50", "1")});
    Document ctx = context("S", {{"scoring_bands", "7 14 21"}, {"entry_basis", "規約3条"}});
    ctx["birthdate"] = "1970-01-02";
    const Document info = {{"comments", "よろしく"}};
    const Document out = profiles::submission_info(rule, &ctx, info, entries);
    // The parts follow the entrant's own comment: the declaration under its label, the operators,
    // the check band, the birth date. A contact without an operator is still listed, as
    // unassigned.
    EXPECT_EQ(out["comments"],
              "よろしく 根拠: 規約3条 交信担当: 2026-03-05 10:00 7 JA1AAA=JE7QWX; 2026-03-05 10:15 50 "
              "JA1AAA=未割当 "
              "採点対象外のチェックバンド: 50 MHz（交信行は保持・0点） 生年月日: 1970-01-02");
    // The hooks work on a copy; the submission info passed in keeps its text.
    EXPECT_EQ(info["comments"], "よろしく");

    // A SCALG check log still needs a category, and then carries the entry's score line.
    Document scalg = rule_with({{"profile", "scalg"}}, literal_codes({"95"}), {category("1")});
    Document checklog = context("", {{"cw_license", "1995"}});
    // The key is removed, not left empty, so the conditions have no category at all.
    checklog.erase("category");
    checklog["submission_mode"] = "checklog";
    // The sent 95 agrees with the licence year 1995 in the conditions. A mismatch would leave the
    // row unsettled and there would be no total to print.
    const contest::Entries one = make({qso("10:00", "JA1AAA", "7", "95", "95")});
    EXPECT_EQ(
        failure_text<std::invalid_argument>([&] { profiles::submission_info(scalg, &checklog, info, one); }),
        "チェックログ8でも運用時の該当部門を選び、必須事項を入力してください。");
    checklog["category"] = "1";
    // One contact of one point and one multiplier, so 1 × 1 = 1 as the total in the score line.
    EXPECT_EQ(profiles::submission_info(scalg, &checklog, info, one)["comments"],
              "よろしく 3 交信局数1局・1点・1マルチ・総得点1");
    // The conditions stay those of the accepted check log; the club station alone now calls for
    // the operator's personal call sign.
    checklog["station_type"] = "club";
    EXPECT_EQ(
        failure_text<std::invalid_argument>([&] { profiles::submission_info(scalg, &checklog, info, one); }),
        "5 社団SOの実運用者個人コールを入力してください。");
}

}  // namespace

}  // namespace profiles_test
