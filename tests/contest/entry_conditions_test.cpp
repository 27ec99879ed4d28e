// Entry conditions of schema-2 contests: station declarations and the Field Day factor, entry
// qualifications and per-band power, operator participation, the newcomer claim, operating
// locations, operation power and in-contest awards; their rule validation, their checks while
// scoring and their submission checks and comment lines, on small rules and working entries.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "contest/conditions/locations.h"
#include "contest/conditions/newcomer.h"
#include "contest/conditions/operation_power.h"
#include "contest/conditions/participation.h"
#include "contest/conditions/qualification.h"
#include "contest/conditions/station.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/submission/award_judging.h"
#include "tests/contest/support/entry_rows.h"
#include "tests/contest/support/rule_fixtures.h"
#include "tests/store/support/store_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace entry_conditions_test {

namespace {

namespace contest = kavlo::contest;
using contest::Document;
using contest::Score;
using kavlo::test::failure_text;

using kavlo::test::contest_rows::Fields;
namespace rules = kavlo::test::contest_rules;
using Strings = std::vector<std::string>;

// Gives the message of the std::invalid_argument thrown by `f`, or the text "<no failure>" when
// `f` returns normally. Both outcomes are therefore one string, and a test compares acceptance and
// refusal with the same EXPECT_EQ.
std::string refusal(const std::function<void()>& f) { return failure_text<std::invalid_argument>(f); }

// Modes are fixed to CW and SSB, so every category built here differs only in id and bands.
// Operator class, power caps and the condition sections are absent, and a test adds just the ones
// it is about.
Document category(const std::string& id, Document bands = {"7", "14"}) {
    return rules::category(id, std::move(bands), {"CW", "SSB"});
}

// One multiplier set over the exchange; one window on 7 and 14 MHz; category "A" on both bands.
Document entry_rule_with(Document exchange = nullptr) {
    Document r = rules::base_rule(Document::array({rules::multiplier_set("area", "exchange")}));
    Document e = rules::base_event(
        Document::array({rules::window("2026-03-05 09:00", "2026-03-05 21:00", {"7", "14"})}),
        Document::array({category("A")}));
    // A null argument means "leave the exchange of the base event alone". Only tests that depend
    // on particular region codes, such as the award tests, pass one.
    if (!exchange.is_null()) e["exchange"] = std::move(exchange);
    r["event"] = std::move(e);
    return r;
}

// The code list is what award groups are validated against: 01, 02, 03 and 10 exist here, while a
// code such as 99 does not.
Document numbered() {
    return {{"kind", "numbered_region"}, {"codes", {"01", "02", "03", "10"}}, {"same_sent_region", false}};
}

using kavlo::test::contest_rows::make;

// The fixed date is the day of the window in entry_rule_with, so a time between 09:00 and 21:00
// falls inside it. The default received code is the same for each contact, so a log made without
// naming codes holds one single area; expected totals rely on that.
Fields qso(const std::string& time, const std::string& call, const std::string& band,
           const std::string& received = "01", const std::string& sent = "02") {
    return {{"date", std::string("2026-03-05")},
            {"time", time},
            {"call", call},
            {"band", band},
            {"mode", std::string("CW")},
            {"exchange", received},
            {"sent", sent},
            {"own", std::string("JE7QWX")}};
}

// Validates the whole rule document, not one section, so a case also shows that nothing else in
// its rule is refused first.
std::string invalid(const Document& rule) {
    return failure_text<std::invalid_argument>([&] { contest::validate(rule); });
}

const std::string DATE_MESSAGE(contest::qualification::DATE_FORMAT_MESSAGE);
// Used in two roles: as the key of the confirmation flag in an entry's context and as the tail of
// the problem text that appears when that flag is missing.
const std::string HISTORY(contest::participation::HISTORY);

// Each case takes a fresh valid rule, applies one change and compares the full message. The
// starting rule has no entry-condition section at all, so the change is the only possible source
// of a refusal.
TEST(EntryConditionValidation, ExactMessagesOfEachSection) {
    struct Case {
        const char* what;
        std::function<void(Document&)> change;
        std::string message;  // empty: valid
    };
    // The explicit reference return type is needed here and in `cat`: a deduced type would return
    // a copy of the JSON node, and the changes made by the cases would never reach the rule.
    const auto ev = [](Document& r) -> Document& { return r["event"]; };
    const auto cat = [](Document& r) -> Document& { return r["event"]["categories"][0]; };
    // A valid section, and the starting point of the broken variants below. It lists individual
    // and club stations only, which is why "special" serves as the unlisted type further down.
    const Document entrant = {{"station_types", {"individual", "club"}}, {"guest_policy", "allowed"}};
    // Valid only next to an exchange that knows its codes. The same award passes with numbered()
    // and is refused under a power-letter exchange, so the outcome depends on the rest of the
    // event as well.
    const Document award = {
        {"id", "kanto"}, {"name", "関東賞"}, {"groups", {{{"codes", {"01", "02", "03"}}, {"min_count", 2}}}}};
    const std::vector<Case> cases = {
        {"entrant", [&](Document& r) { ev(r)["entrant"] = entrant; }, ""},
        {"entrant with an unknown member",
         [&](Document& r) {
             ev(r)["entrant"] = entrant;
             // An extra member is refused rather than ignored, so a misspelt condition in a rule
             // cannot silently go without effect. The message names the section, not the member.
             ev(r)["entrant"]["guests"] = true;
         },
         "参加局の条件 の項目が不足、または未対応です。"},
        {"entrant with an unknown station type",
         [&](Document& r) {
             ev(r)["entrant"] = entrant;
             ev(r)["entrant"]["station_types"] = {"individual", "school"};
         },
         "参加できる局種が不正です。"},
        {"check-log-only type outside the station types",
         [&](Document& r) {
             ev(r)["entrant"] = entrant;
             // Check-log-only types must be a subset of the station types: "special" is not among
             // individual and club, so it is refused, whereas "club" in the next case passes.
             ev(r)["entrant"]["checklog_only_types"] = {"special"};
         },
         "チェックログ限定の局種が不正です。"},
        {"check-log-only club",
         [&](Document& r) {
             ev(r)["entrant"] = entrant;
             ev(r)["entrant"]["checklog_only_types"] = {"club"};
         },
         ""},
        {"guest policy",
         [&](Document& r) {
             ev(r)["entrant"] = entrant;
             ev(r)["entrant"]["guest_policy"] = "sometimes";
         },
         "ゲスト運用の条件が不正です。"},
        {"age output without ages",
         [&](Document& r) {
             // An output place for ages makes sense only with an age condition to output, so
             // `age_output` cannot stand on its own.
             cat(r)["qualification"] = {{"age_output", "comments"}};
         },
         "年齢の出力先が不正です。"},
        {"reversed ages",
         [&](Document& r) {
             cat(r)["qualification"] = {{"min_age", 20}, {"max_age", 10}};
         },
         "年齢条件の上下限が逆です。"},
        {"boolean age",
         [&](Document& r) {
             // The value must be a JSON integer. A boolean is refused instead of being read as 1,
             // and the next case refuses 18.0 although it equals a whole number.
             cat(r)["qualification"] = {{"min_age", true}};
         },
         "年齢条件は0～150の整数です。"},
        {"real age",
         [&](Document& r) {
             cat(r)["qualification"] = {{"max_age", 18.0}};
         },
         "年齢条件は0～150の整数です。"},
        {"max age alone",
         [&](Document& r) {
             // One age bound is enough. The open side falls back to the end of the 0 to 150 range,
             // as the texts in the qualification test show. The licence dates below differ: they
             // need both ends.
             cat(r)["qualification"] = {{"max_age", 18}};
         },
         ""},
        {"licence start alone",
         [&](Document& r) {
             cat(r)["qualification"] = {{"license_since", "2025-04-01"}};
         },
         "局免許日の範囲は開始・終了を両方指定してください。"},
        {"licence date of no day",
         [&](Document& r) {
             // The text has the right shape, but February has no 30th day, so the date is checked
             // against the calendar and not just against a pattern.
             cat(r)["qualification"] = {{"license_since", "2025-02-30"}, {"license_until", "2026-03-31"}};
         },
         DATE_MESSAGE},
        {"young without reference date",
         [&](Document& r) {
             // An age under this condition is worked out from a birth date, which needs a day to
             // count to. Without `reference_date` the limit of 20 could not be applied.
             cat(r)["qualification"] = {{"yl_or_younger_than", 20}};
         },
         "YL又は若年資格には年齢境界と基準日が必要です。"},
        {"per-band power and operator flags",
         [&](Document& r) {
             // The category has 7 and 14 MHz but only 7 gets a cap: a per-band table may cover
             // part of the bands.
             cat(r)["power_by_band"] = {{"7", 20}};
             cat(r)["mo_operators_in_comments"] = true;
             cat(r)["operator_list_format"] = "calls";
         },
         ""},
        {"participation with a fifth key",
         [&](Document& r) {
             // The section takes the three members seen here and an optional `manual_claim`.
             // `share` is none of them, so the whole section is refused as having an unsupported
             // member.
             cat(r)["participation"] = {
                 {"max_age", 20}, {"family_pair", false}, {"min_percent", 80}, {"share", 1}};
         },
         "担当交信割合 の項目が不足、または未対応です。"},
        {"participation percent 0",
         [&](Document& r) {
             // A share of 0 percent would be met by any log, and the validation does not accept it
             // as a condition.
             cat(r)["participation"] = {{"max_age", 20}, {"family_pair", false}, {"min_percent", 0}};
         },
         "担当交信割合の年齢・割合・家族指定が不正です。"},
        {"manual claim not a flag",
         [&](Document& r) {
             // Flags are strict booleans; the number 1 is not taken as true.
             cat(r)["participation"] = {
                 {"max_age", 20}, {"family_pair", false}, {"min_percent", 80}, {"manual_claim", 1}};
         },
         "本人申告指定が不正です。"},
        {"awards under a power-letter exchange",
         [&](Document& r) {
             ev(r)["exchange"] = {
                 {"kind", "jarl_region_power"}, {"regions", {"13"}}, {"same_sent_region", false}};
             ev(r)["awards"] = {award};
         },
         "大会内アワードには数字地域番号辞書が必要です。"},
        {"award on a code of no region",
         [&](Document& r) {
             ev(r)["exchange"] = numbered();
             ev(r)["awards"] = {award};
             // Code 01 is known to the exchange and 99 is not. One unknown code is enough to
             // refuse the group, since no contact could ever supply it.
             ev(r)["awards"][0]["groups"][0]["codes"] = {"01", "99"};
         },
         "達成条件の番号・必要数が不正です。"},
        {"award needing more codes than it has",
         [&](Document& r) {
             ev(r)["exchange"] = numbered();
             ev(r)["awards"] = {award};
             // The group has three codes, so four different ones can never be collected. The
             // message is shared with the unknown-code case above.
             ev(r)["awards"][0]["groups"][0]["min_count"] = 4;
         },
         "達成条件の番号・必要数が不正です。"},
        {"awards repeating an id",
         [&](Document& r) {
             ev(r)["exchange"] = numbered();
             // Requests refer to an award by its id, so two awards with the same id could not be
             // told apart.
             ev(r)["awards"] = {award, award};
         },
         "アワードIDが不正または重複しています。"},
        {"award",
         [&](Document& r) {
             ev(r)["exchange"] = numbered();
             ev(r)["awards"] = {award};
         },
         ""},
        {"location matching its own group",
         [&](Document& r) {
             // A group compared with itself would always match, so a group may not appear in its
             // own list of references.
             ev(r)["operating_locations"] = {{"groups", {{"cw", "電信"}, {"digital", "デジタル"}}},
                                             {"matches", {{"digital", {"digital"}}}}};
         },
         "運用地の参照先が不正です。"},
        {"location group with a capital",
         [&](Document& r) {
             // The key is the internal group name and has to be in lower case; the value beside it
             // is the display text and is free to be Japanese.
             ev(r)["operating_locations"] = {{"groups", {{"CW", "電信"}}}, {"matches", Document::object()}};
         },
         "運用地グループ名が不正です。"},
        {"locations",
         [&](Document& r) {
             ev(r)["operating_locations"] = {{"groups", {{"cw", "電信"}, {"digital", "デジタル"}}},
                                             {"matches", {{"digital", {"cw"}}}}};
             // The category points to a group by its key, "digital", not by the display text.
             cat(r)["location_group"] = "digital";
         },
         ""},
        {"newcomer for a station type the event does not list",
         [&](Document& r) {
             ev(r)["entrant"] = entrant;
             // The claim can cover only station types that the entrant section admits. `entrant`
             // is set first so that there is a list to compare with: "special" is missing from it.
             ev(r)["newcomer_claim"] = {{"name", "ニューカマー賞"},
                                        {"license_since", "2025-04-01"},
                                        {"license_until", "2026-03-31"},
                                        {"operators", {"SO"}},
                                        {"station_types", {"special"}}};
         },
         "ニューカマー対象の区分が不正です。"},
        {"newcomer window reversed",
         [&](Document& r) {
             ev(r)["entrant"] = entrant;
             ev(r)["newcomer_claim"] = {{"name", "ニューカマー賞"},
                                        {"license_since", "2026-04-01"},
                                        {"license_until", "2026-03-31"},
                                        {"operators", {"SO"}},
                                        {"station_types", {"individual"}}};
         },
         "ニューカマー対象期間が逆です。"},
        {"operation power without its stationary cap",
         [&](Document& r) {
             // The stationary entry must be present even when there is no limit for it; the
             // absence of a limit is written as null, as in the next case.
             ev(r)["power_by_operation"] = {{"portable", 10}};
         },
         "運用形態別電力 の項目が不足、または未対応です。"},
        {"operation power 0",
         [&](Document& r) {
             // The null for stationary is accepted, so the refusal comes from the portable limit
             // alone: 0 W is not above zero.
             ev(r)["power_by_operation"] = {{"stationary", nullptr}, {"portable", 0}};
         },
         "運用形態別電力は0より大きい値です。"},
        {"station factor", [&](Document& r) { ev(r)["station_factor"] = "jarl_fd"; }, ""},
    };
    for (const Case& c : cases) {
        Document rule = entry_rule_with();
        c.change(rule);
        // An empty expected message stands for a valid rule and is turned into the text that
        // `invalid` gives when nothing is thrown.
        EXPECT_EQ(invalid(rule), c.message.empty() ? "<no failure>" : c.message) << c.what;
    }
}

// ---- station declarations ----------------------------------------------------------------------

Document station_rule() {
    // Shared by the station and newcomer tests. Category A (single operator) is at index 0 and
    // category M (multi-operator) at index 1; the newcomer test picks categories by these
    // positions, so the order matters. Clubs are admitted but only with a check log, and guests
    // only in the multi-operator category.
    Document r = entry_rule_with();
    Document& e = r["event"];
    e["entrant"] = {{"station_types", {"individual", "club"}},
                    {"guest_policy", "mo_only"},
                    {"checklog_only_types", {"club"}}};
    e["station_factor"] = "jarl_fd";
    e["categories"][0]["operator"] = "SO";
    Document mo = category("M");
    mo["operator"] = "MO";
    e["categories"].push_back(mo);
    return r;
}

TEST(StationDeclarations, SubmissionChecksAndFieldDayFactor) {
    const Document rule = station_rule();
    ASSERT_EQ(invalid(rule), "<no failure>");
    struct Case {
        const char* what;
        Document context, fields;
        std::string own;
        // The three outcomes share one string: a factor such as "2", "none" for an empty optional,
        // or the text of the refusal.
        std::string expected;  // the factor, "none", or the refusal
    };
    // A complete class B entry that passes. Each case below replaces just the members it names, so
    // a refusal can be traced to that change.
    const Document base = {{"category", "A"}, {"station_type", "individual"}, {"fd_class", "B"}};
    const Document with_place = {{"fd", true}, {"opplace", "宮城県仙台市"}};
    // `update` replaces members of the same name and keeps the others. It works on a copy, so
    // `base` is the same for each case.
    const auto ctx = [&](Document change) {
        Document c = base;
        c.update(change);
        return c;
    };
    const auto fields = [&](Document change) {
        Document f = with_place;
        f.update(change);
        return f;
    };
    // Class A needs the confirmation together with the class. The cases using this pair get past
    // that check and reach the later ones on the call and the power supply.
    const Document class_a = {{"fd_class", "A"}, {"fd_confirmed", true}};
    // Classes B and HOME give 1 and class A gives 2. Class A must pass its confirmation, a
    // portable call and a named power source in turn; full-width "ＤＣ" is refused because it names
    // no source such as a battery or generator. Suffixes /7, /P and /JD1 count as portable, but
    // /PP does not: with HOME and no place, /P is refused while /PP passes.
    const std::vector<Case> cases = {
        {"class B", base, with_place, "JE7QWX", "1"},
        {"class B without a place",
         base,
         {{"fd", true}},
         "JE7QWX",
         "FD移動局は具体的な運用地を入力してください。"},
        {"home station without a place", ctx({{"fd_class", "HOME"}}), {{"fd", true}}, "JE7QWX", "1"},
        {"no class", ctx({{"fd_class", ""}}), with_place, "JE7QWX",
         "FD局種 A／B／ホームを選択してください。"},
        {"no FD field",
         base,
         {{"opplace", "仙台市"}},
         "JE7QWX",
         "FDの第二マルチをサマリーに出力してください。"},
        {"class A unconfirmed", ctx({{"fd_class", "A"}}), fields({{"powersupply", "発電機"}}), "JE7QWX/7",
         "FD局種Aの設備・電源・移動表記の条件を確認してください。"},
        {"class A from a home call", ctx(class_a), fields({{"powersupply", "発電機"}}), "JE7QWX",
         "FD局種Aは移動表記付きの自局ログを選択してください。"},
        {"class A on a full-width DC", ctx(class_a), fields({{"powersupply", "ＤＣ"}}), "JE7QWX/7",
         "変換機器名だけでなく電池・発電機等の供給源を記載してください。"},
        {"class A without a supply", ctx(class_a), with_place, "JE7QWX/P", "使用電源を入力してください。"},
        {"class A on a battery", ctx(class_a), fields({{"powersupply", "鉛蓄電池"}}), "JE7QWX/JD1", "2"},
        {"club entering a contest", ctx({{"station_type", "club"}}), with_place, "JE7QWX",
         "この局種はチェックログで提出してください。"},
        {"club as a whole check log skips every FD check",
         ctx({{"station_type", "club"}, {"submission_mode", "checklog"}, {"fd_class", ""}}),
         Document::object(), "JE7QWX", "none"},
        {"special station", ctx({{"station_type", "special"}}), with_place, "JE7QWX",
         "この大会に参加できる自局の局種を確認してください。"},
        {"guest call alone in a single-operator category", base, fields({{"opcall", "JA1ZZZ"}}), "JE7QWX",
         "この大会のゲスト・補助者を伴う運用はマルチオペ部門です。"},
        {"guest call in a multi-operator category", ctx({{"category", "M"}}), fields({{"opcall", "JA1ZZZ"}}),
         "JE7QWX", "1"},
        {"guest without a call", ctx({{"category", "M"}}), fields({{"guest", true}}), "JE7QWX",
         "ゲストOPコールを入力してください。"},
        {"portable flag as text", base, fields({{"portable", "yes"}}), "JE7QWX",
         "移動・ゲストの指定が不正です。"},
        {"/P needs a place",
         ctx({{"fd_class", "HOME"}}),
         {{"fd", true}},
         "JE7QWX/P",
         "移動運用の提出には運用地を入力してください。"},
        {"/PP is no portable call", ctx({{"fd_class", "HOME"}}), {{"fd", true}}, "JE7QWX/PP", "1"},
    };
    for (const Case& c : cases) {
        std::string got;
        try {
            // The optional is empty only for the whole check log in this table, where the Field
            // Day checks do not apply and so no factor exists.
            const std::optional<int> factor =
                contest::station::check_submission(rule, &c.context, c.fields, c.own);
            got = factor ? std::to_string(*factor) : "none";
        } catch (const std::invalid_argument& e) {
            got = e.what();
        }
        // Only std::invalid_argument is turned into text above. Any other exception type ends the
        // test as a failure instead of being mistaken for a refusal.
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // A forbidding rule refuses any guest, even in a check log.
    Document forbidding = rule;
    // Changed on a copy, as `rule` has the milder "mo_only" policy that the table depends on.
    forbidding["event"]["entrant"]["guest_policy"] = "forbidden";
    const Document checklog = {{"station_type", "club"}, {"submission_mode", "checklog"}};
    // The operator call alone is enough to count as a guest, with no `guest` flag set. The fields
    // also lack the FD entry and the place, yet the guest refusal is what comes out, since a check
    // log skips those other checks.
    EXPECT_EQ(refusal([&] {
                  contest::station::check_submission(forbidding, &checklog, {{"opcall", "JA1ZZZ"}}, "JE7QWX");
              }),
              "この大会はゲスト運用で参加できません。");
}

TEST(StationDeclarations, PipelineFactorAndCheckLogOnlyTypes) {
    const Document rule = station_rule();
    // Both contacts carry the default received code 01 and are on different bands, which gives two
    // counted contacts and one area.
    const contest::Entries entries = make({qso("10:00", "JA1ABC", "7"), qso("10:05", "JA2ABC", "14")});
    const Document a = {{"category", "A"}, {"station_type", "individual"},
                        {"power", 10},     {"flags", Document::object()},
                        {"fd_class", "A"}, {"fd_confirmed", true}};
    const Score doubled = contest::score(rule, entries, &a);
    EXPECT_EQ(doubled.problems, Strings{});
    // The station factor is delivered in the place of the second multiplier, so the total picks it
    // up as an ordinary part of the product: 2 points × factor 2 × 1 area = 4.
    EXPECT_EQ(doubled.multi2.to_string(), "2");
    // ASSERT rather than EXPECT, because the next line dereferences the optional total.
    ASSERT_TRUE(doubled.total);
    EXPECT_EQ(doubled.total->to_string(), std::to_string(2 * 2 * 1));  // CW points 1 each, one area, ×2

    // A missing confirmation counts as not confirmed. In scoring it becomes an entry in
    // `problems`, whereas the submission check throws the same sentence.
    Document unconfirmed = a;
    unconfirmed.erase("fd_confirmed");
    EXPECT_EQ(contest::score(rule, entries, &unconfirmed).problems,
              Strings{"FD局種Aの設備・電源・移動表記の条件を確認してください。"});
    // The factor occupies the second multiplier, so a rule that also defines one of its own is a
    // conflict. Scoring reports it as a problem instead of choosing between the two.
    Document with_multi2 = rule;
    with_multi2["multi2"]["kind"] = "fixed";
    EXPECT_EQ(contest::score(with_multi2, entries, &a).problems,
              Strings{"FD局種係数は第二マルチoff・全体積・加算点0のルールで指定してください。"});
    // While scoring, a club entering the contest gets a different sentence from the one at
    // submission: it tells the entrant to change the purpose to a whole check log, which the next
    // step does.
    Document club = a;
    club["station_type"] = "club";
    EXPECT_EQ(contest::score(rule, entries, &club).problems,
              Strings{"この局種は競技エントリーできません。提出目的を全体チェックログに変更してください。"});
    club["submission_mode"] = "checklog";
    // As a check log the same entry has no problems and a total of 0, not an empty one: its
    // contacts are delivered but earn no score.
    const Score whole = contest::score(rule, entries, &club);
    EXPECT_EQ(whole.problems, Strings{});
    EXPECT_EQ(whole.total->to_string(), "0");
}

// ---- qualifications ----------------------------------------------------------------------------

TEST(Qualification, DeclaredValuesAgainstTheCategory) {
    struct Case {
        const char* what;
        Document qualification, context;
        // The check returns a list and does not throw, so several problems can be expected at
        // once; an empty list means qualified.
        Strings problems;
    };
    // Both ends belong to the period. The cases take the first and last day, which pass, and the
    // day before and after, which fail.
    const Document window = {{"license_since", "2025-04-01"}, {"license_until", "2026-03-31"}};
    // "Younger than" is exclusive: born on 2006-03-05 one turns 20 on the reference date and is
    // refused, born a day later one is still 19 and passes. The operator limit `operators_max_age`
    // is inclusive instead, so 20 passes there.
    const Document young = {{"yl_or_younger_than", 20}, {"reference_date", "2026-03-05"}};
    Document many = Document::array();
    // All names differ and each age of 10 is well below the limit of 20, so only the length of the
    // list can cause the refusal.
    for (int i = 0; i < 1001; ++i) many.push_back({{"name", "OP" + std::to_string(i)}, {"age", 10}});
    // An age of -1 stands for "not entered" and fails even against a minimum of 0. The texts fill
    // a missing bound with 0 or 150. Operator problems are collected per entry, so one aged 21 and
    // one without an age give two lines, numbered from 1. Names are compared ignoring case, and
    // dates need the full form in ASCII digits.
    const std::vector<Case> cases = {
        {"age not entered",
         {{"min_age", 0}},
         {{"age", -1}},
         {"運用時年齢を確認してください。条件: 0～150歳"}},
        {"age within", {{"min_age", 10}, {"max_age", 18}}, {{"age", 18}}, {}},
        {"age above", {{"max_age", 18}}, {{"age", 19}}, {"運用時年齢を確認してください。条件: 0～18歳"}},
        {"licence on the first day", window, {{"licensedate", "2025-04-01"}}, {}},
        {"licence on the last day", window, {{"licensedate", "2026-03-31"}}, {}},
        {"licence a day late",
         window,
         {{"licensedate", "2026-04-01"}},
         {"局免許年月日がニューカマーの対象期間外です。"}},
        {"licence a day early",
         window,
         {{"licensedate", "2025-03-31"}},
         {"局免許年月日がニューカマーの対象期間外です。"}},
        {"licence in short form", window, {{"licensedate", "2025-4-1"}}, {DATE_MESSAGE}},
        {"licence in full-width digits", window, {{"licensedate", "２０２５-04-01"}}, {DATE_MESSAGE}},
        {"licence on no day", window, {{"licensedate", "2025-02-29"}}, {DATE_MESSAGE}},
        {"operators repeated ignoring case",
         {{"operators_max_age", 20}},
         {{"operators", {{{"name", "jf9xqa"}, {"age", 18}}, {{"name", "JF9XQA"}, {"age", 20}}}}},
         {"運用者 2が重複しています。"}},
        {"operator too old and one malformed",
         {{"operators_max_age", 20}},
         {{"operators", {{{"name", "JF9XQA"}, {"age", 21}}, {{"name", "JF9XQB"}}}}},
         {"運用者 1は20歳以下という条件を満たしません。", "運用者 2の項目が不正です。"}},
        {"1001 operators",
         {{"operators_max_age", 20}},
         {{"operators", many}},
         {"全運用者のコール又は氏名と年齢を入力してください。"}},
        {"turning 20 on the reference date",
         young,
         {{"qualification_basis", "young"}, {"birthdate", "2006-03-05"}},
         {"この種目の若年資格は規約年齢未満です。"}},
        {"19 on the reference date",
         young,
         {{"qualification_basis", "young"}, {"birthdate", "2006-03-06"}},
         {}},
        {"born after the reference date",
         young,
         {{"qualification_basis", "young"}, {"birthdate", "2026-03-06"}},
         {"生年月日が運用日より後です。"}},
        {"YL", young, {{"qualification_basis", "yl"}}, {}},
        {"no basis",
         young,
         {{"qualification_basis", ""}},
         {"YL又は若年のどちらで参加するか選択してください。"}},
    };
    for (const Case& c : cases) {
        Document cat = category("A");
        // The qualification is put straight into a bare category, with no event or rule around it:
        // the check needs only the category and the declared values.
        cat["qualification"] = c.qualification;
        EXPECT_EQ(contest::qualification::check_qualification(cat, &c.context), c.problems) << c.what;
    }
}

TEST(Qualification, OperatorListText) {
    namespace q = contest::qualification;
    EXPECT_EQ(refusal([] { q::operators("\nJF9XQA 18\n"); }),
              "運用者 2行目は「コール又は氏名 / 年齢」で入力してください。");
    // The age part has too many digits to be an age, so the line counts as malformed and is not
    // kept for a later range check.
    EXPECT_EQ(refusal([] { q::operators("JF9XQA / 1234"); }),
              "運用者 1行目は「コール又は氏名 / 年齢」で入力してください。");
    // The split is at the last slash, so a name may contain one: "山田 / 太郎 / 18" gives the name "山田
    // / 太郎" and age 18. The blank line is skipped, the spaces around the second entry are dropped
    // and its full-width letters and digits become ASCII.
    const Document list = q::operators("山田 / 太郎 / 18\n\n  ＪＦ９ＸＱＡ / １６  \n");
    EXPECT_EQ(list,
              Document::parse(R"([{"name": "山田 / 太郎", "age": 18}, {"name": "JF9XQA", "age": 16}])"));
    EXPECT_EQ(q::operator_text(list), "山田 / 太郎 (18歳) JF9XQA (16歳)");
}

TEST(Qualification, PerBandPowerOnTheContactRow) {
    Document rule = entry_rule_with();
    Document& cat = rule["event"]["categories"][0];
    cat["bands"] = {"7", "14"};
    // Only 14 MHz gets a cap, so 7 MHz serves as the band without one in the cases below.
    cat["power_by_band"] = {{"14", 20}};
    ASSERT_EQ(invalid(rule), "<no failure>");
    struct Case {
        const char* band;
        Document context;
        std::string expected;  // the power, or the refusal
    };
    // A value declared for the capped band is held against the cap first and the overall power
    // second: 25 W breaks both 20 and 10 but gets the cap's message, and 15 W fails only against
    // 10. If it passes, it replaces the overall power, so 50 with 15 gives 15. With no value for
    // the band, the overall power is used. On uncapped 7 MHz the declared 1000 is ignored and 500
    // stays.
    const std::vector<Case> cases = {
        {"14", {{"power", 10}}, "10"},
        {"14",
         {{"power", 10}, {"power_by_band", {{"14", 25}}}},
         "14MHzは20W以下です。バンド別の実運用最大電力を確認してください。"},
        {"14",
         {{"power", 10}, {"power_by_band", {{"14", 15}}}},
         "バンド別最大電力が全体の最大電力を超えています。"},
        {"14", {{"power", 50}, {"power_by_band", {{"14", 15}}}}, "15"},
        {"14", {{"power_by_band", {{"7", 15}}}}, "14MHzの最大電力を入力してください。"},
        {"14", {{"power", 10}, {"power_by_band", "20"}}, "バンド別最大電力が不正です。"},
        {"7", {{"power", 500}, {"power_by_band", {{"7", 1000}}}}, "500"},
    };
    for (const Case& c : cases) {
        std::string got;
        try {
            // The dereference relies on each accepted case yielding a power; the cast drops the
            // decimals that to_string would print for a floating-point value.
            got = std::to_string(
                static_cast<int>(*contest::qualification::band_power(cat, &c.context, c.band)));
        } catch (const std::invalid_argument& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.band << " " << c.context.dump();
    }
    // Scoring marks only the contact on the capped band unsettled.
    const Document ctx = {
        {"category", "A"}, {"power", 10}, {"power_by_band", {{"14", 15}}}, {"flags", Document::object()}};
    const Score s =
        contest::score(rule, make({qso("10:00", "JA1ABC", "7"), qso("10:05", "JA2ABC", "14")}), &ctx);
    // The number before the message is the position of the contact counted from 1. The first
    // contact is on 7 MHz, which has no cap, so the contradiction between 15 W and 10 W does not
    // touch it.
    EXPECT_EQ(s.problems, Strings{"2行目: バンド別最大電力が全体の最大電力を超えています。"});
}

TEST(Qualification, SummaryFieldsAndCommentLines) {
    namespace q = contest::qualification;
    Document rule = entry_rule_with();
    // A reference into `rule`, so the later changes to the category are also seen by the calls
    // that take the whole rule.
    Document& cat = rule["event"]["categories"][0];
    cat["qualification"] = {{"max_age", 18}};
    const Document ctx = {{"category", "A"}, {"age", 16}};
    // The format matters only because the age has to go into its own summary field here; the same
    // call with R2.1 goes through below.
    EXPECT_EQ(refusal([&] {
                  q::qualification_submission(cat, &ctx, {{"age", "16"}}, "JARL R1.0");
              }),
              "年齢欄を確実に出力するため、この種目はJARL R2.1を選択してください。");
    // The age in the fields may be written in full-width digits: "１６" is read as 16 and agrees
    // with the declared age.
    EXPECT_EQ(refusal([&] {
                  q::qualification_submission(cat, &ctx, {{"age", "１６"}}, "JARL R2.1");
              }),
              "<no failure>");
    // The submitted age is compared with the declared one, not just with the limit: 17 would
    // satisfy the maximum of 18 but differs from 16.
    EXPECT_EQ(refusal([&] {
                  q::qualification_submission(cat, &ctx, {{"age", "17"}}, "JARL R2.1");
              }),
              "提出年齢が参加条件で確認した年齢と一致しません。");
    // Ages in the comments: any format, the line after the entrant's own comments.
    cat["qualification"]["age_output"] = "comments";
    // Once the ages go into the comments, neither the summary format nor the age field is required
    // any more.
    EXPECT_EQ(refusal([&] { q::qualification_submission(cat, &ctx, Document::object(), "JARL R1.0"); }),
              "<no failure>");
    // The entrant's text is trimmed before the age line is joined to it with a single space.
    EXPECT_EQ(q::submission_comments(rule, &ctx, {{"comments", " よろしく "}})["comments"],
              "よろしく 運用者年齢: 16歳");
    const Document too_old = {{"category", "A"}, {"age", 19}};
    // The qualification is checked again when the comments are built, so a comment line never
    // vouches for an age of 19 against a limit of 18.
    EXPECT_EQ(refusal([&] { q::submission_comments(rule, &too_old, Document::object()); }),
              "運用時年齢を確認してください。条件: 0～18歳");
    // The operator list of the comments: callsigns validated once each.
    cat.erase("qualification");
    // The qualification has just been removed, so the expected comment consists of the operator
    // list alone, without an age line.
    cat["operators_in_comments"] = true;
    cat["operator_list_format"] = "calls";
    // The Japanese comma, spaces and the semicolon all separate callsigns. The result is in
    // capitals, in the order entered, and joined with a comma and a space.
    EXPECT_EQ(q::submission_comments(rule, &ctx, {{"multioplist", "jf9xqa、 JE7QWX;JA1ABC"}})["comments"],
              "全運用者コール: JF9XQA, JE7QWX, JA1ABC");
    // Duplicates are looked for after the letter case has been evened out, so "jf9xqa" repeats
    // "JF9XQA".
    EXPECT_EQ(refusal([&] {
                  q::submission_comments(rule, &ctx, {{"multioplist", "JF9XQA, jf9xqa"}});
              }),
              "運用者のコールが重複しています。");
    // With the list required by the category, a missing field is refused instead of leaving the
    // line out.
    EXPECT_EQ(refusal([&] { q::submission_comments(rule, &ctx, Document::object()); }),
              "全運用者コールを入力してください。");
}

// ---- operator participation --------------------------------------------------------------------

Document participation_rule(int min_percent, const std::string& op = "MO") {
    // The multi-operator class is the default because a single-operator category accepts only one
    // person in the list, while the tests mostly declare two.
    Document rule = entry_rule_with();
    Document& cat = rule["event"]["categories"][0];
    cat["operator"] = op;
    cat["participation"] = {{"max_age", 20}, {"family_pair", false}, {"min_percent", min_percent}};
    return rule;
}

// An empty role means that no family relation was given. The same empty text is what the parser
// yields for a line without its fourth part, so its result can be compared directly with this
// helper.
Document op(const std::string& name, int age, int qsos, const std::string& role = "") {
    return {{"name", name}, {"age", age}, {"qsos", qsos}, {"role", role}};
}

// The confirmation flag is set here because scoring otherwise adds an "unconfirmed" problem; the
// case about that clears the flags again.
Document participation_context(Document operators) {
    return {{"category", "A"},
            {"power", 10},
            {"qso_operators", std::move(operators)},
            {"flags", {{HISTORY, true}}}};
}

// `inside` contacts in the window and `outside` after it, all distinct stations on 7 MHz.
contest::Entries generated_log(int inside, int outside = 0) {
    std::vector<Fields> rows;
    for (int i = 0; i < inside + outside; ++i) {
        // Inside contacts run from 10:00 minute by minute, so 100 of them end at 11:39, and up to
        // 660 would end before the window closes at 21:00. Outside contacts start at 22:00.
        const int minute = i < inside ? 600 + i : 22 * 60 + i - inside;
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d", minute / 60, minute % 60);
        // The last two letters count in base 26: contact 0 is JA1AAA and contact 99 is JA1ADV,
        // since 99 = 3 × 26 + 21. Calls stay distinct up to 676 contacts, so none of these is a
        // duplicate and each one counts.
        rows.push_back(qso(time,
                           "JA1A" + std::string(1, static_cast<char>('A' + i / 26)) +
                               std::string(1, static_cast<char>('A' + i % 26)),
                           "7"));
    }
    return make(rows);
}

TEST(Participation, SharesCountsAndClaimsOnAHundredContacts) {
    const contest::Entries log = generated_log(100);
    // The ages and counts sit on the limits: the first operator is exactly 20 and made 80 of 100
    // contacts, which meets 80 percent and misses 81.
    const Document pair = {op("JF9XQA", 20, 80), op("JF9XQB", 50, 20)};
    struct Case {
        const char* what;
        Document rule, context;
        Strings problems;
    };
    // Asks for 81 percent on purpose, so that the case with 10 young contacts out of 99 passes
    // only because of the manual claim.
    Document manual = participation_rule(81);
    manual["event"]["categories"][0]["participation"]["manual_claim"] = true;
    Document unconfirmed = participation_context(pair);
    unconfirmed["flags"] = Document::object();
    // The declared counts must add up to the log: 80 + 19 = 99 against 100 contacts gives the sum
    // problem. A manual claim lifts the sum and share checks but not those on the list itself, so
    // "jf9xqa " still repeats "JF9XQA". In the last case 81 percent and the single-operator class
    // would fail too, but an unusable list stops the check before them.
    const std::vector<Case> cases = {
        {"80 percent reached", participation_rule(80), participation_context(pair), {}},
        {"81 percent missed",
         participation_rule(81),
         participation_context(pair),
         {"20歳以下の担当交信が80/100件で、81％に届きません。"}},
        {"single operator category",
         participation_rule(80, "SO"),
         participation_context(pair),
         {"シングルオペは担当者1名で入力してください。"}},
        {"declared 99",
         participation_rule(80),
         participation_context({op("JF9XQA", 20, 80), op("JF9XQB", 50, 19)}),
         {"担当交信数の合計99件と、開催中の対象ログ100件が一致しません。全運用ログ・担当数を確認してください"
          "。"}},
        {"counts unconfirmed", participation_rule(80), unconfirmed, {"未確認: " + HISTORY}},
        {"manual claim: count and share are the entrant's",
         manual,
         participation_context({op("JF9XQA", 20, 10), op("JF9XQB", 50, 89)}),
         {}},
        {"manual claim: a repeated name still fails",
         manual,
         participation_context({op("JF9XQA", 20, 80), op("jf9xqa ", 50, 20)}),
         {"担当者の名前が空欄・重複・不正です。"}},
        {"a malformed list is the only problem",
         participation_rule(81, "SO"),
         participation_context({op("JF9XQA", 20, 80), op("JF9XQB", 50, 20, "兄")}),
         {"担当者の年齢・交信数・続柄が不正です。"}},
    };
    for (const Case& c : cases) {
        // The rule itself must be valid, or the problems compared on the next line could come from
        // the rule and not from the entry.
        ASSERT_EQ(invalid(c.rule), "<no failure>") << c.what;
        EXPECT_EQ(contest::score(c.rule, log, &c.context).problems, c.problems) << c.what;
    }
    // The manual claim's summary line.
    const Document claimed = participation_context({op("JF9XQA", 20, 10), op("JF9XQB", 50, 89)});
    // The summary line carries the entrant's own figures, 10 of 99, even though the log holds 100
    // contacts.
    const Score s = contest::score(manual, log, &claimed);
    ASSERT_TRUE(s.timing_summary);
    EXPECT_EQ(
        *s.timing_summary,
        Strings{"本人申告の担当数: 若年10／全体99。参加資格は本人判断、原ログ件数との一致は強制しません。"});
    // Contacts kept outside the window by the calendar advisory count as well.
    Document advisory = participation_context(pair);
    advisory["calendar_advisory"] = true;
    // The log has 99 contacts inside the window and one at 22:00. With the advisory all 100 are
    // counted and match 80 + 20.
    EXPECT_EQ(contest::score(participation_rule(80), generated_log(99, 1), &advisory).problems, Strings{});
    // The same log without the advisory leaves out the late contact, so the declared 100 stands
    // against 99.
    const Document strict = participation_context(pair);
    EXPECT_EQ(contest::score(participation_rule(80), generated_log(99, 1), &strict).problems,
              Strings{"担当交信数の合計100件と、開催中の対象ログ99件が一致しません。全運用ログ・担当数を確認"
                      "してください。"});
}

TEST(Participation, FamilyPairAndSubmission) {
    namespace p = contest::participation;
    Document rule = participation_rule(80);
    rule["event"]["categories"][0]["participation"]["family_pair"] = true;
    // A pair needs exactly one child within the age limit and one parent or grandparent. The child
    // is the operator whose share is measured.
    const Document family = {op("JF9XQA", 20, 80, "子"), op("JF9XQB", 50, 20, "父")};
    Document ctx = participation_context(family);
    ctx["child_call"] = "JF9XQA";
    const Document& cat = rule["event"]["categories"][0];
    // Called directly, without scoring, so the number of counted contacts is passed in by hand;
    // 100 agrees with 80 + 20.
    EXPECT_EQ(p::check(cat, &ctx, 100), Strings{});
    const std::string pmmk20 = "PMMKは20歳以下の子と、その父母又は祖父母の合計2名です。";
    Document two_children = participation_context({op("JF9XQA", 15, 80, "子"), op("JF9XQC", 12, 20, "子")});
    // Both are young enough and their counts add up, so only the family rule fails. The context
    // has no `child_call` either, and that problem is listed after the first.
    EXPECT_EQ(p::check(cat, &two_children, 100), (Strings{pmmk20, "子のコールサインを入力してください。"}));
    // The rule's own age limit is the one the sentence names.
    Document eighteen = rule;
    eighteen["event"]["categories"][0]["participation"]["max_age"] = 18;
    // With the limit at 18, the 20-year-old counts neither towards the share, hence 0 of 100, nor
    // as the child of the pair. The child's call is still given, so no third problem appears.
    EXPECT_EQ(p::check(eighteen["event"]["categories"][0], &ctx, 100),
              (Strings{"18歳以下の担当交信が0/100件で、80％に届きません。",
                       "PMMKは18歳以下の子と、その父母又は祖父母の合計2名です。"}));

    // Submission: from the child's portable log; the comment line; the operator list of an MO entry.
    const Document filled = p::submission_info(rule, &ctx, {{"comments", "初参加"}}, "JF9XQA/P");
    // The log call JF9XQA/P was accepted as the child's, so the portable suffix is not part of the
    // comparison. The generated text follows the entrant's own comment.
    EXPECT_EQ(filled["comments"],
              "初参加 担当交信: JF9XQA 20歳 80交信 子 / JF9XQB 50歳 20交信 父 / 子のコールサイン JF9XQA");
    // The category is multi-operator and no list was submitted, so it is filled from the declared
    // operators in their order.
    EXPECT_EQ(filled["multioplist"], "JF9XQA JF9XQB");
    EXPECT_EQ(refusal([&] { p::submission_info(rule, &ctx, Document::object(), "JF9XQB"); }),
              "PMMKは子のコールサインのログで提出してください。");
    // The submitted list holds the same two calls in reverse, and that already counts as a
    // mismatch with the declared order.
    EXPECT_EQ(refusal([&] {
                  p::submission_info(rule, &ctx, {{"multioplist", "JF9XQB JF9XQA"}}, "JF9XQA");
              }),
              "提出する運用者一覧が担当交信数の担当者と一致しません。");
    Document checklog = ctx;
    checklog["submission_mode"] = "checklog";
    // The parent's call would be refused for an entry, but for a whole check log the fields come
    // back unchanged and nothing is added.
    EXPECT_EQ(p::submission_info(rule, &checklog, Document::object(), "JF9XQB"), Document::object());

    // The pane's lines.
    EXPECT_EQ(p::parse("JF9XQA / 20 / 80 / 子\n\nJF9XQB / ５０ / 20"),
              Document({op("JF9XQA", 20, 80, "子"), op("JF9XQB", 50, 20)}));
    const std::string line_message = "担当者は「コール又は氏名 / 年齢 / 交信数 / 続柄」で入力してください。";
    // A line has three or four parts; a fifth is refused instead of being merged into the
    // relation.
    EXPECT_EQ(refusal([] { p::parse("A / 20 / 80 / 子 / x"); }), line_message);
    EXPECT_EQ(refusal([] { p::parse("A / 1000 / 80"); }), line_message);
    // Parsing checks only the shape of a line, so an unsupported relation such as "兄" gets
    // through. It is `checked_ops` that refuses it, which means parsed lines still need that step.
    const Document brother = {{"qso_operators", p::parse("A / 20 / 80 / 兄")}};
    EXPECT_EQ(refusal([&] { p::checked_ops(&brother); }), "担当者の年齢・交信数・続柄が不正です。");
}

// ---- newcomer claim, operating locations, operation power --------------------------------------

TEST(Newcomer, ClaimCheckAndSentence) {
    namespace n = contest::newcomer;
    Document rule = station_rule();
    rule["event"]["newcomer_claim"] = {{"name", "ニューカマー賞"},
                                       {"license_since", "2025-04-01"},
                                       {"license_until", "2026-03-31"},
                                       {"operators", {"SO"}},
                                       {"station_types", {"individual"}}};
    ASSERT_EQ(invalid(rule), "<no failure>");
    const Document& event = rule["event"];
    // A claim that just passes: the date is the last day of the period. Each case changes one or
    // two members of it.
    const Document base = {{"category", "A"},
                           {"station_type", "individual"},
                           {"newcomer_requested", true},
                           {"newcomer_first_license", true},
                           {"newcomer_licensedate", "2026-03-31"}};
    struct Case {
        const char* what;
        Document change;
        std::string message;
    };
    const std::string not_applicable = "この提出区分はニューカマー申告の対象外です。申告を解除してください。";
    // The claim covers single-operator entries of individual stations, and leaving either group or
    // sending a check log gives the same message. The last case shows that nothing is checked
    // unless the claim is requested: category M passes once the request is false.
    const std::vector<Case> cases = {
        {"on the last day", Document::object(), ""},
        {"multi-operator category", {{"category", "M"}}, not_applicable},
        {"club station", {{"station_type", "club"}}, not_applicable},
        {"whole check log", {{"submission_mode", "checklog"}}, not_applicable},
        {"re-licensed",
         {{"newcomer_first_license", false}},
         "初開局であり再開局ではないことを確認してください。"},
        {"a day late", {{"newcomer_licensedate", "2026-04-01"}}, "初開局日がニューカマー対象期間外です。"},
        {"malformed date", {{"newcomer_licensedate", "2026/03/01"}}, DATE_MESSAGE},
        {"request as text", {{"newcomer_requested", "yes"}}, "ニューカマー申告の指定は真偽値です。"},
        {"not requested in an MO category", {{"newcomer_requested", false}, {"category", "M"}}, ""},
    };
    for (const Case& c : cases) {
        Document ctx = base;
        ctx.update(c.change);
        // The check takes the category as a separate argument, so it has to be the one the context
        // names. Index 1 is category M, as ordered in station_rule.
        const Document* chosen = &event["categories"][ctx["category"] == "M" ? 1 : 0];
        EXPECT_EQ(refusal([&] { n::check(event, *chosen, &ctx); }),
                  c.message.empty() ? "<no failure>" : c.message)
            << c.what;
    }
    // The sentence is built from the award name in the rule and the declared date, and follows the
    // entrant's own comment.
    EXPECT_EQ(n::submission_info(rule, &base, {{"comments", "73"}})["comments"],
              "73 ニューカマー賞を申告します（初開局日: 2026-03-31、再開局ではありません）。");
    Document unticked = base;
    unticked["newcomer_requested"] = false;
    unticked["category"] = "M";
    // Without a request the fields come back as they were, although category M would not be
    // entitled to claim.
    EXPECT_EQ(n::submission_info(rule, &unticked, {{"comments", "73"}}), Document({{"comments", "73"}}));
}

TEST(OperatingLocations, DeclaredPlacesAndTheirMatch) {
    namespace l = contest::locations;
    Document rule = entry_rule_with();
    // The place for digital has to equal that of cw or phone; one match is enough. The cw and
    // phone groups have no condition of their own.
    rule["event"]["operating_locations"] = {
        {"groups", {{"cw", "電信"}, {"phone", "電話"}, {"digital", "デジタル"}}},
        {"matches", {{"digital", {"cw", "phone"}}}}};
    rule["event"]["categories"][0]["location_group"] = "digital";
    ASSERT_EQ(invalid(rule), "<no failure>");
    const Document& event = rule["event"];
    const Document& cat = event["categories"][0];
    const std::string differs = "デジタルの運用地は電信・電話のいずれかと一致させてください。";
    struct Case {
        Document declared;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"cw", "仙台市青葉区"}, {"phone", "Ｍｔ．Ｚａｏ　山頂"}, {"digital", "Mt.Zao 山頂"}},
         "Mt.Zao 山頂"},
        {{{"cw", "仙台市"}, {"digital", " 仙台市 "}}, "仙台市"},
        {{{"cw", "仙台市"}, {"digital", ""}}, ""},
        {{{"cw", "仙台市"}, {"phone", "名取市"}, {"digital", "岩沼市"}}, differs},
        {{{"digital", "岩沼<市>"}}, "運用地に制御文字等は使用できません。"},
        {{{"digital", 5}}, "運用地は文字列です。"},
    };
    for (const Case& c : cases) {
        const Document ctx = {{"operating_locations", c.declared}};
        std::string got;
        try {
            got = l::check(event, cat, &ctx);
        } catch (const std::invalid_argument& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.declared.dump();
    }
    const Document not_object = {{"operating_locations", "仙台市"}};
    // The places must be an object keyed by group; a single text for the whole entry is refused
    // before any group is looked at.
    EXPECT_EQ(refusal([&] { l::check(event, cat, &not_object); }), "部門別の運用地を入力してください。");
    // Scoring carries the broken match as a problem of the run.
    const Document ctx = {{"category", "A"},
                          {"power", 10},
                          {"flags", Document::object()},
                          {"operating_locations", {{"cw", "仙台市"}, {"digital", "岩沼市"}}}};
    // Phone is not declared here, so cw is the only place that digital could match, and it
    // differs. Scoring returns the sentence in `problems` and does not throw.
    EXPECT_EQ(contest::score(rule, make({qso("10:00", "JA1ABC", "7")}), &ctx).problems, Strings{differs});
}

TEST(OperationPower, DeclaredKindAgainstTheCaps) {
    namespace o = contest::operation_power;
    Document rule = entry_rule_with();
    // Null means no upper limit for stationary operation, not that the power may be left out, as
    // the cases below show.
    rule["event"]["power_by_operation"] = {{"stationary", nullptr}, {"portable", 10}};
    ASSERT_EQ(invalid(rule), "<no failure>");
    const Document& event = rule["event"];
    struct Case {
        Document context;
        std::string message;
    };
    // The portable limit includes 10 W itself. A stationary entry passes with 500 W but fails
    // without a power, and an empty kind is refused even at 5 W, which would satisfy either limit:
    // the kind is never inferred.
    const std::vector<Case> cases = {
        {{{"operation_kind", "portable"}, {"power", 20}}, "移動運用の最大電力は10W以内です。"},
        {{{"operation_kind", "portable"}, {"power", 10}}, ""},
        {{{"operation_kind", "stationary"}, {"power", 500}}, ""},
        {{{"operation_kind", "stationary"}}, "移動しない運用の最大電力を入力してください。"},
        {{{"operation_kind", ""}, {"power", 5}}, "移動しない運用／移動運用を明示的に選択してください。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal([&] { o::check(event, &c.context); }),
                  c.message.empty() ? "<no failure>" : c.message)
            << c.context.dump();
    }
    const Document stationary = {{"operation_kind", "stationary"}, {"power", 50}};
    const Document portable = {{"operation_kind", "portable"}, {"power", 5}};
    // The call ends in /3, which contradicts the stationary declaration. It is the log's call that
    // gives this away, since the submitted fields are empty.
    EXPECT_EQ(refusal([&] { o::check_submission(event, &stationary, Document::object(), "JF9XQA/3"); }),
              "自局コールに移動表記があります。運用形態の申告と使用ログを確認してください。");
    // The kind declared for the power limit must be repeated by the `portable` field of the
    // submission. The place and the /9 suffix do not stand in for it.
    EXPECT_EQ(refusal([&] {
                  o::check_submission(event, &portable, {{"opplace", "金沢市"}}, "JF9XQA/9");
              }),
              "提出の移動指定と、電力条件で申告した運用形態が一致しません。");
    // With the portable field agreeing, the next requirement shows: a concrete place.
    EXPECT_EQ(refusal([&] {
                  o::check_submission(event, &portable, {{"portable", true}}, "JF9XQA/9");
              }),
              "移動運用の具体的な運用地を入力してください。");
    EXPECT_EQ(
        refusal([&] {
            o::check_submission(event, &portable, {{"portable", true}, {"opplace", "金沢市"}}, "JF9XQA/9");
        }),
        "<no failure>");
    // The check comes first of all, whole check logs included.
    const Document checklog = {
        {"submission_mode", "checklog"}, {"operation_kind", "portable"}, {"power", 20}};
    // The context names no category either, yet the power limit is the only problem reported.
    EXPECT_EQ(contest::score(rule, make({qso("10:00", "JA1ABC", "7")}), &checklog).problems,
              Strings{"移動運用の最大電力は10W以内です。"});
}

// ---- in-contest awards -------------------------------------------------------------------------

Document award_rule() {
    Document rule = entry_rule_with(numbered());
    // Narrowed to 7 MHz so that the 14 MHz contact in the log lies outside the category while
    // still being a candidate for the award.
    rule["event"]["categories"][0]["bands"] = {"7"};
    // Both groups have to be reached: two different codes out of 01, 02 and 03, and also code 10.
    rule["event"]["awards"] = {
        {{"id", "tohoku"},
         {"name", "東北賞"},
         {"groups",
          {{{"codes", {"01", "02", "03"}}, {"min_count", 2}}, {{"codes", {"10"}}, {"min_count", 1}}}}}};
    return rule;
}

TEST(Awards, WidenedJudgementAndRequests) {
    namespace a = contest::award_requests;
    const Document rule = award_rule();
    ASSERT_EQ(invalid(rule), "<no failure>");
    // Codes 01 and 03 on 7 MHz fill the first group, and code 10 on 14 MHz fills the second, so
    // the award depends on the contact that the category does not score.
    const contest::Entries log = make({qso("10:00", "JA1ABC", "7", "01"), qso("10:05", "JA2ABC", "7", "03"),
                                       qso("10:10", "JA3ABC", "14", "10")});
    const Document ctx = {{"category", "A"}, {"power", 10}, {"flags", Document::object()}};
    // The category scores 7 MHz only, yet 10 on 14 MHz counts for the award.
    EXPECT_EQ(contest::score(rule, log, &ctx).rows[2].reason, "参加部門のバンド・モード対象外");
    const std::vector<a::Candidate> judged = a::candidates(rule, log, &ctx);
    // Stops the test if the list does not hold exactly one entry, since the lines below index it.
    ASSERT_EQ(judged.size(), 1u);
    EXPECT_EQ(judged[0].id, "tohoku");
    EXPECT_TRUE(judged[0].eligible);
    // Counts are per group in the order of the rule: 01 and 03 make 2, and 10 makes 1, which is
    // just what is required.
    EXPECT_EQ(judged[0].counts, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(judged[0].required, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(
        a::submission_info(rule, log, &ctx, {{"award_requests", {"tohoku"}}, {"comments", "73"}})["comments"],
        "73 東北賞を申請します。");
    // An empty request list is valid and adds no sentence; the fields come back unchanged.
    EXPECT_EQ(a::submission_info(rule, log, &ctx, {{"award_requests", Document::array()}}),
              Document({{"award_requests", Document::array()}}));
    // An id that the rule does not have gets the same message as an award that was not achieved.
    EXPECT_EQ(refusal([&] {
                  a::submission_info(rule, log, &ctx, {{"award_requests", {"kanto"}}});
              }),
              a::UNCONFIRMED_MESSAGE);
    // The award itself is achieved, so the refusal is about the repeated id, and the message
    // differs from the one for an unconfirmed award.
    EXPECT_EQ(refusal([&] {
                  a::submission_info(rule, log, &ctx, {{"award_requests", {"tohoku", "tohoku"}}});
              }),
              "アワード申請の指定が不正です。");
    // Too few codes, and any scoring problem, leave it not achieved.
    const contest::Entries short_log =
        make({qso("10:00", "JA1ABC", "7", "01"), qso("10:10", "JA3ABC", "14", "10")});
    EXPECT_FALSE(a::candidates(rule, short_log, &ctx)[0].eligible);
    // Without code 03 the first group has 1 of its 2 codes. The second group is complete, but that
    // does not make up for it.
    EXPECT_EQ(a::candidates(rule, short_log, &ctx)[0].counts, (std::vector<std::size_t>{1, 1}));
    const Document no_power = {{"category", "A"}, {"flags", Document::object()}};
    // The log alone would earn the award. The missing power is a scoring problem, though, and any
    // such problem blocks eligibility and is passed on with the candidate.
    const a::Candidate blocked = a::candidates(rule, log, &no_power)[0];
    EXPECT_FALSE(blocked.eligible);
    EXPECT_EQ(blocked.problems, Strings{"実運用の最大電力を確認してください。部門上限: なし"});
    EXPECT_EQ(refusal([&] {
                  a::submission_info(rule, log, &no_power, {{"award_requests", {"tohoku"}}});
              }),
              a::UNCONFIRMED_MESSAGE);
    // No category is chosen, so there is nothing to score against. The candidate is still
    // returned, carrying the reason, and no exception is thrown.
    const Document no_category = {{"power", 10}};
    EXPECT_EQ(a::candidates(rule, log, &no_category)[0].problems,
              Strings{"エントリーする参加部門を選択してください。"});
}

TEST(Awards, PaneLineOfEachJudgement) {
    namespace a = contest::award_requests;
    struct Case {
        a::Candidate judged;
        std::string line;
    };
    // The members are id, name, eligibility, counts, required numbers and problems. The ending
    // follows the eligibility flag alone: the problem text in the last case is not part of the
    // line. Groups are joined with " + " in their order, as in "3/5 + 1/2".
    const std::vector<Case> cases = {
        {{"zenkoku", "全国賞", false, {3, 1}, {5, 2}, {}}, "全国賞 — 3/5 + 1/2未達・未確認"},
        {{"tohoku", "東北賞", true, {2, 1}, {2, 1}, {}}, "東北賞 — 2/2 + 1/1 達成候補"},
        // Reached counts above the need are shown as they are; one group has no joint.
        {{"kanto", "関東賞", true, {4}, {2}, {}}, "関東賞 — 4/2 達成候補"},
        {{"kanto", "関東賞", false, {0}, {2}, {"エントリーする参加部門を選択してください。"}},
         "関東賞 — 0/2未達・未確認"},
    };
    for (const Case& c : cases) EXPECT_EQ(a::pane_line(c.judged), c.line) << c.judged.id;
}

}  // namespace
}  // namespace entry_conditions_test
