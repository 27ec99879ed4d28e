// The "nara", "kyoto" and "saitama" profiles: row rules and points through the scoring run, the Kyoto
// number and newcomer factor with its boundaries and rounding, the Nara multipliers and multi-operator
// check, and the rule checks (the Kyoto number and factor themselves are the shared checks' tests), with
// exact messages on small rules and working entries.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "contest/profiles/profiles.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "tests/contest/support/entry_rows.h"
#include "tests/contest/support/rule_fixtures.h"
#include "tests/store/support/store_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace nara_kyoto_saitama_profiles_test {

namespace {

namespace contest = kavlo::contest;
// The hooks of the rule's profile, as its record holds them.
namespace profiles {
// Takes the profile from the rule's event and passes everything on to its hook, so the tests reach
// the hook without a scoring run. The hooks pointer is used without a null check, so the rule must
// name a profile that has a record.
contest::Document submission_info(const contest::Document& rule, const contest::Document& context,
                                  const contest::Document& info, const contest::Entries& entries) {
    const auto* hooks = contest::profiles::hooks_of(contest::profiles::profile_of(rule["event"]));
    return hooks->submission_info(rule, context, info, entries);
}
// The score, the category and the problem list go in by reference. The tests read the hook's
// results from them after the call.
void finish(const contest::Document& event, contest::EventCategory& category,
            const contest::WorkingRows& rows, contest::Score& score, const contest::Document& context,
            std::vector<std::string>& problems) {
    contest::profiles::hooks_of(contest::profiles::profile_of(event))
        ->finish(event, category, rows, score, context, problems);
}
}  // namespace profiles
using contest::Document;
using contest::Score;
using kavlo::test::failure_text;

using kavlo::test::contest_rows::Fields;
namespace rules = kavlo::test::contest_rules;

Document category(const std::string& id) { return rules::category(id, {"7", "14"}, {"CW", "SSB"}); }

// With the defaults the set takes the whole source value. The Nara year set instead asks for a
// slice of 2, so a received 88 counts as year:88.
Document set(const std::string& id, const std::string& source, const std::string& kind = "whole",
             int length = 1) {
    Document s = rules::multiplier_set(id, source);
    s["kind"] = kind;
    s["length"] = length;
    return s;
}

// A schema-2 rule with an event of the given profile, categories and multiplier sets.
Document profile_rule(const std::string& profile, Document regional,
                      const std::vector<std::string>& categories, Document sets) {
    Document r = rules::base_rule(std::move(sets));
    // The contest dates and times built by qso() must fall inside this one window, 09:00 to 21:00
    // on 2026-03-05.
    Document e = rules::base_event(Document::array({rules::window("2026-03-05 09:00", "2026-03-05 21:00")}),
                                   Document::array());
    for (const std::string& id : categories) e["categories"].push_back(category(id));
    // Written after the caller's regional values, so the profile argument wins over a "profile"
    // key already in them.
    regional["profile"] = profile;
    e["regional"] = std::move(regional);
    r["event"] = std::move(e);
    return r;
}

// Codes 11 and 110 lie inside Kyoto, 20 and 21 outside. 11 is also the start of 110, so a number
// such as 110CD tests that the longer code is found. I1 is the inside category and O1 the outside
// one.
Document kyoto_rule() {
    return profile_rule("kyoto", {{"local_a", {"11", "110"}}, {"local_b", {"20", "21"}}}, {"I1", "O1"},
                        {set("area", "area")});
}

// The entrant's side of a scoring run. Declarations carry the answers a profile asks for, such as
// the licence year; left out, they are an empty object, not a missing key.
Document context(const std::string& category, Document declarations = Document::object()) {
    return {{"category", category},
            {"power", 50},
            {"flags", Document::object()},
            {"declarations", std::move(declarations)}};
}

using kavlo::test::contest_rows::make;

// The received number comes before the sent one in the arguments, and both are plain strings, so a
// swap would compile and change which side a row tests. The report follows the mode, 599 for CW
// and 59 otherwise, so rows pass the report check unless a test overwrites a field.
Fields qso(const std::string& time, const std::string& call, const std::string& received,
           const std::string& sent, const std::string& mode = "CW") {
    const std::string report = mode == "CW" ? "599" : "59";
    return {{"date", std::string("2026-03-05")},
            {"time", time},
            {"call", call},
            {"band", std::string("7")},
            {"mode", mode},
            {"exchange", received},
            {"sent", sent},
            {"rst_sent", report},
            {"rst_received", report},
            {"own", std::string("JE7QWX")}};
}

// Gives the validation message, or "<no failure>" when the rule is accepted, so that both results
// can be compared as text.
std::string invalid(const Document& rule) {
    return failure_text<std::invalid_argument>([&] { contest::validate(rule); });
}

// The row's event error, or its reason and points.
std::string outcome(const Score& s, std::size_t i) {
    // Problems number the rows from 1 while the index starts at 0, so index 0 looks for "1行目: ".
    // Only the first problem of a row is returned, and it hides the row's reason and points.
    const std::string prefix = std::to_string(i + 1) + "行目: ";
    for (const std::string& p : s.problems) {
        if (p.starts_with(prefix)) return p.substr(prefix.size());
    }
    // A row without points is shown with a default Decimal, so this text cannot tell missing
    // points from zero.
    return s.rows[i].reason + " " + s.rows[i].points.value_or(contest::Decimal{}).to_string();
}

TEST(KyotoProfile, RowsByInsideAndOutside) {
    const Document rule = kyoto_rule();
    EXPECT_EQ(invalid(rule), "<no failure>");
    // With "対象外" in place of a licence date the newcomer factor is 1, so the factor does not
    // disturb the row checks.
    const Document inside = context("I1", {{"participation_age", "40"}, {"first_license_date", "対象外"}});
    Fields bad_report = qso("10:20", "JA1DEF", "21CD", "11AB");
    // A CW row with a two-digit report must be refused, although its numbers are in order.
    bad_report["rst_received"] = std::string("59");
    const Score s =
        contest::score(rule,
                       make({qso("10:00", "JA1ABC", "110CD", "11AB"), qso("10:05", "JA1XYZ", "20EF", "11AB"),
                             qso("10:10", "JA2ABC", "21CD", "20AB"), bad_report}),
                       &inside);
    EXPECT_EQ(outcome(s, 0), "通常点 2");
    EXPECT_EQ(outcome(s, 1), "通常点 1");
    EXPECT_EQ(outcome(s, 2), "送信地域と京都府内外の部門が一致しません。");
    EXPECT_EQ(outcome(s, 3), "この大会は実交換RS(T)が必要です。");
    EXPECT_EQ(s.rows[0].multi, "area:110");

    // The same rule seen from outside: a contact with another outside station earns nothing, one
    // with code 11 earns 1 point. The total of 1 also shows that the refused contact adds no area,
    // since two areas would give 2.
    const Document outside = context("O1", {{"participation_age", "40"}, {"first_license_date", "対象外"}});
    const Score o = contest::score(
        rule, make({qso("10:00", "JA1ABC", "21CD", "20AB"), qso("10:05", "JA1XYZ", "11123", "20AB")}),
        &outside);
    EXPECT_EQ(outcome(o, 0), "府外同士の交信は対象外 0");
    EXPECT_EQ(outcome(o, 1), "通常点 1");
    EXPECT_EQ(o.total->to_string(), "1");
    EXPECT_EQ(o.timing_summary, std::vector<std::string>{"京都ニューカマー係数 1：最終結果だけ切上げ"});
}

TEST(KyotoProfile, OnlyTheFinalResultIsRoundedUp) {
    Document rule = kyoto_rule();
    // Calls the hook on a prepared score with no rows, so only the final calculation is tested.
    // The category keeps pointers into the rule, which must outlive it. Problems are appended to
    // the caller's list, which the three calls below share.
    const auto finished = [&](Document declarations, std::int64_t multi1,
                              std::vector<std::string>& problems) {
        contest::EventCategory cat;
        cat.category = category("I1");
        cat.event = &rule["event"];
        cat.rule = &rule;
        cat.context = context("I1", std::move(declarations));
        Score s;
        s.points = contest::Decimal(101);
        s.multi1 = multi1;
        // This total fits only 7 multipliers, 101 x 7 = 707. It stays the same when a call passes
        // 2, which shows whether the hook works from points and multipliers or from the old total.
        s.total = contest::Decimal(707);
        profiles::finish(rule["event"], cat, {}, s, cat.context, problems);
        return std::make_pair(s, cat.timing_summary);
    };
    std::vector<std::string> problems;
    auto [s, notices] =
        finished({{"participation_age", "40"}, {"first_license_date", "2024-03-01"}}, 7, problems);
    EXPECT_EQ(s.total->to_string(), "1061");  // 1060.5
    EXPECT_EQ(s.multi2.to_string(), "1.5");
    EXPECT_EQ(notices, std::vector<std::string>{"京都ニューカマー係数 1.5：最終結果だけ切上げ"});
    // 101 x 2 x 1.5 = 303, so the result comes from the points and the multiplier, not from the
    // 707 set beforehand.
    std::tie(s, notices) =
        finished({{"participation_age", "40"}, {"first_license_date", "2024-03-01"}}, 2, problems);
    EXPECT_EQ(s.total->to_string(), "303");  // a whole product stays
    EXPECT_TRUE(problems.empty());
    // Without a licence date the factor is unknown for an adult: one problem is reported and no
    // factor notice is written.
    std::tie(s, notices) = finished({{"participation_age", "40"}}, 7, problems);
    EXPECT_EQ(problems,
              std::vector<std::string>{
                  "成人は初開局日をYYYY-MM-DDで、係数対象外の場合は「対象外」と記入してください。"});
    EXPECT_TRUE(notices.empty());
}

Document nara_rule() {
    return profile_rule("nara", Document::object(), {"SO"},
                        {set("tail", "prefix"), set("year", "exchange", "slice", 2)});
}

// The declared year 1995 means each row must send 95, so the fourth row, which sent 96, is refused
// and counts for nothing. The other four rows give the 4 points, and year 12 comes from the SSB
// row alone. JA3DEF/3 counts as tail F: the portable sign is not part of the tail.
TEST(NaraProfile, LicenceYearTailsAndYears) {
    const Document rule = nara_rule();
    EXPECT_EQ(invalid(rule), "<no failure>");
    const Document ctx = context("SO", {{"call_license_year", "1995"}});
    const Score s =
        contest::score(rule,
                       make({qso("10:00", "JA1ABC", "88", "95"), qso("10:05", "JA2XYC", "88", "95"),
                             qso("10:10", "JA3DEF/3", "01", "95"), qso("10:15", "JA4ABC", "12", "96"),
                             qso("10:20", "JA5ABC", "12", "95", "SSB")}),
                       &ctx);
    EXPECT_EQ(outcome(s, 3),
              "送信した開局年と当該コールの初免許年が一致しません。事後に送信番号を書き換えないでください。");
    EXPECT_EQ(s.rows[2].multi, "tail:F / year:01");
    // Tails C and F (C twice), years 88, 01 and 12: the first multiplier is the distinct tails only.
    EXPECT_EQ(s.problems.size(), 1u);
    EXPECT_EQ(s.multi1, 2);
    EXPECT_EQ(s.multi2.to_string(), "3");
    EXPECT_EQ(s.points.to_string(), "4");

    // The years just outside the accepted range, a two-digit year and a blank. The row sends 95,
    // so "95" would match it, yet the declaration itself is refused.
    for (const char* year : {"1951", "2027", "95", ""}) {
        const Document bad = context("SO", {{"call_license_year", year}});
        const Score b = contest::score(rule, make({qso("10:00", "JA1ABC", "88", "95")}), &bad);
        EXPECT_EQ(outcome(b, 0), "当該コールの最初の局免許年を1952～2026の西暦で確認してください。") << year;
    }
}

TEST(NaraProfile, MultiOperatorNamesAreWholeListItems) {
    const Document rule = nara_rule();
    // Makes one row per operator name and returns the hook's error text. On success the inner
    // check also requires the submission fields to come back unchanged.
    const auto info = [&](const std::string& kind, bool multiop, const std::string& list,
                          const std::vector<std::string>& operators) {
        std::vector<Fields> rows;
        for (const std::string& op : operators) {
            Fields f = qso("10:00", "JA1ABC", "88", "95");
            f["operator_name"] = op;
            rows.push_back(f);
        }
        const Document ctx = context("SO", {{"operator_kind", kind}});
        const Document fields = {{"multiop", multiop}, {"multioplist", list}, {"comments", "c"}};
        return failure_text<std::invalid_argument>(
            [&] { EXPECT_EQ(profiles::submission_info(rule, ctx, fields, make(rows)), fields); });
    };
    const std::string missing = "各行の担当者がMO一覧に含まれていません。";
    // The kind is read without regard to case or surrounding spaces. List items are split at
    // commas, with the licence class after the name. A longer call that contains the operator's,
    // such as JF9XQA/1 or XJF9XQA, is no match, and a row with no operator also fails. The
    // declared kind and the multiop setting must agree in both directions.
    EXPECT_EQ(info("so", false, "", {}), "<no failure>");
    EXPECT_EQ(info(" mo ", true, "JF9XQA 1級, 山田 2級", {"jf9xqa", "山田"}), "<no failure>");
    EXPECT_EQ(info("MO", true, "JF9XQA/1 1級", {"JF9XQA"}), missing);
    EXPECT_EQ(info("MO", true, "XJF9XQA 1級", {"JF9XQA"}), missing);
    EXPECT_EQ(info("MO", true, "JF9XQA 1級", {"JF9XQA", ""}), missing);
    EXPECT_EQ(info("MO", true, " ", {"JF9XQA"}), "MOは運用者のコール（無い人は氏名）と資格が必要です。");
    EXPECT_EQ(info("SO", true, "", {}), "奈良の実運用者区分と提出者設定が一致しません。");
    EXPECT_EQ(info("MO", false, "JF9XQA", {"JF9XQA"}), "奈良の実運用者区分と提出者設定が一致しません。");
    EXPECT_EQ(info("", false, "", {}), "奈良の実運用者区分をSO又はMOと記入してください。");
    // A check log is not checked.
    const Document checklog = {{"submission_mode", "checklog"}};
    // This context has no operator kind, which would be an error in a normal entry.
    EXPECT_EQ(profiles::submission_info(rule, checklog, Document::object(), make({})), Document::object());
}

// Code 13 is inside Saitama. CW on both sides gives 2 points for an outside station and 3 for an
// inside one; phone gives 1 and 2. The USB row and the SSB row with a CW partner are both
// cross-mode and score as phone. A2A and F2A count as CW, in lower case and with spaces too.
TEST(SaitamaProfile, TheOtherStationsModeDecidesCwOrPhone) {
    const Document rule = profile_rule("saitama", {{"local_a", {"13"}}}, {"A"}, {set("area", "exchange")});
    EXPECT_EQ(invalid(rule), "<no failure>");
    const auto with_remote = [](Fields f, const std::string& remote) {
        f["remote_mode"] = remote;
        return f;
    };
    const Document ctx = context("A");
    const Score s = contest::score(rule,
                                   make({with_remote(qso("10:00", "JA1ABC", "20", "13"), " a2a "),
                                         with_remote(qso("10:01", "JA1ABD", "13", "13"), "F2A"),
                                         with_remote(qso("10:02", "JA1ABE", "20", "13"), "USB"),
                                         with_remote(qso("10:03", "JA1ABF", "13", "13", "SSB"), "CW"),
                                         with_remote(qso("10:04", "JA1ABG", "20", "13"), ""),
                                         with_remote(qso("10:05", "JA1ABH", "20", "13"), "RTTY")}),
                                   &ctx);
    EXPECT_EQ(outcome(s, 0), "通常点 2");
    EXPECT_EQ(outcome(s, 1), "通常点 3");
    EXPECT_EQ(outcome(s, 2), "通常点 1");
    EXPECT_EQ(outcome(s, 3), "通常点 2");
    // A blank mode and RTTY give the same message: neither can be placed as CW or phone, so the
    // row is not scored by a guess.
    const std::string unknown =
        "埼玉は相手の通信方式を交信情報で確認してください。クロスモードは電話として採点します。";
    EXPECT_EQ(outcome(s, 4), unknown);
    EXPECT_EQ(outcome(s, 5), unknown);
}

// Each case starts from a rule that validates and takes away one thing the profile needs. Nara is
// tried without year and then without tail, since either gap must be refused.
TEST(ProfileRules, ListsAndSetsTheProfilesNeed) {
    Document nara = nara_rule();
    nara["scoring"]["multipliers"] = {set("tail", "prefix")};
    EXPECT_EQ(invalid(nara), "奈良の採点にはマルチ集合 tail と year の両方が必要です。");
    nara["scoring"]["multipliers"] = {set("year", "exchange", "slice", 2)};
    EXPECT_EQ(invalid(nara), "奈良の採点にはマルチ集合 tail と year の両方が必要です。");
    Document kyoto = kyoto_rule();
    kyoto["event"]["regional"].erase("local_b");
    EXPECT_EQ(invalid(kyoto), "京都の地域符号一覧 local_a と local_b が必要です。");
    // An empty list is refused just like a missing one.
    kyoto["event"]["regional"]["local_b"] = Document::array();
    EXPECT_EQ(invalid(kyoto), "京都の地域符号一覧 local_a と local_b が必要です。");
    // The regional part holds only the profile name, so the list of inside numbers is missing.
    Document saitama = profile_rule("saitama", Document::object(), {"A"}, {set("area", "exchange")});
    EXPECT_EQ(invalid(saitama), "埼玉の県内番号一覧 local_a が必要です。");
}

}  // namespace
}  // namespace nara_kyoto_saitama_profiles_test
