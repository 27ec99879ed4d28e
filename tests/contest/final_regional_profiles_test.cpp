// The final regional profiles ("kcwa", "hyogo", "iburi", "toyama", "shimane", "shizuoka", "hiroshima",
// "qso_party"): row rules, finish problems and score attributes through the scoring run, the info
// hook's fields, with exact messages on small rules and working entries; the Shimane AJD submission
// through the plan (the AJD area and matching themselves are the shared checks' tests).

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "contest/profiles/profiles.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/submission/contest_export.h"
#include "store/kit/text.h"
#include "store/storage/repository.h"
#include "tests/contest/support/entry_rows.h"
#include "tests/contest/support/rule_fixtures.h"
#include "tests/interchange/interchange_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace final_regional_profiles_test {

namespace {

namespace contest = kavlo::contest;
// The info hook of the rule's profile, as its record holds it.
namespace profiles {
// Finds the hooks through the profile named in the rule's event, the same key that profile_rule
// fills in. The pointer is dereferenced directly, so a rule passed here must name a profile that
// has hooks.
contest::Document submission_info(const contest::Document& rule, const contest::Document& context,
                                  const contest::Document& info, const contest::Entries& entries) {
    const auto* hooks = contest::profiles::hooks_of(contest::profiles::profile_of(rule["event"]));
    return hooks->submission_info(rule, context, info, entries);
}
}  // namespace profiles
using contest::Document;
using contest::Score;
using kavlo::test::failure_text;

using kavlo::test::contest_rows::Fields;
namespace rules = kavlo::test::contest_rules;

// The mode list is wide so that the FM, FT8 and FREEDV rows below meet the profile's own checks.
// The default bands are 7 and 14 only; a test with rows on 144 or 1200 MHz has to pass its own
// list.
Document category(const std::string& id, Document bands = {"7", "14"}) {
    return rules::category(id, std::move(bands), {"CW", "SSB", "FM", "FT8", "FREEDV", "DSTAR"});
}

// A schema-2 rule of the profile with one multiplier set over the area and the given categories.
Document profile_rule(const std::string& profile, Document regional, Document categories) {
    // The multiplier set is called "area" and covers the field "area", which is why the tests
    // expect multiplier names such as "area:280101" and "area:OG".
    Document r = rules::base_rule(Document::array({rules::multiplier_set("area", "area")}));
    // The window runs from 09:00 to 21:00 on 2026-03-05, the date that qso() gives its rows. Times
    // in new rows should stay inside it, or the window adds a second reason for a row to fail.
    Document e = rules::base_event(Document::array({rules::window("2026-03-05 09:00", "2026-03-05 21:00")}),
                                   std::move(categories));
    // The profile name goes in before regional is moved into the event, and it replaces any
    // "profile" key the caller passed. The parameter is a copy, so the caller's document does not
    // change.
    regional["profile"] = profile;
    e["regional"] = std::move(regional);
    r["event"] = std::move(e);
    return r;
}

// What the entrant states about the entry goes into declarations, while category and power sit
// beside it at the top level. The default of 50 W exceeds the 1 W and 5 W limits tested below, so
// those tests pass their own power.
Document context(const std::string& category, Document declarations = Document::object(), double power = 50) {
    return {{"category", category},
            {"power", power},
            {"flags", Document::object()},
            {"declarations", std::move(declarations)}};
}

using kavlo::test::contest_rows::make;

// The received exchange comes before the sent one in the argument list, and both are plain
// strings, so swapping them compiles. Only CW gets 599; FT8 and FREEDV rows also start with 59, so
// tests that need dB reports overwrite both report fields.
Fields qso(const std::string& time, const std::string& call, const std::string& received,
           const std::string& sent, const std::string& band = "7", const std::string& mode = "CW") {
    const std::string report = mode == "CW" ? "599" : "59";
    return {{"date", std::string("2026-03-05")},
            {"time", time},
            {"call", call},
            {"band", band},
            {"mode", mode},
            {"exchange", received},
            {"sent", sent},
            {"rst_sent", report},
            {"rst_received", report},
            {"country", std::string("JA")},
            {"own", std::string("JE7QWX")}};
}

// The row is taken by value and returned, so calls can be nested to change several fields, and a
// row held by the caller stays as it was.
Fields with(Fields f, const std::string& key, const contest::Value& value) {
    f[key] = value;
    return f;
}

// Gives the validation message, or "<no failure>" when validate accepts the rule; scored compares
// against that text.
std::string invalid(const Document& rule) {
    return failure_text<std::invalid_argument>([&] { contest::validate(rule); });
}

// The row's event error, or its reason and points.
std::string outcome(const Score& s, std::size_t i) {
    // Problem texts count rows from 1 while the index counts from 0, so index 1 looks for "2行目: ".
    // Because the text after the number is part of the prefix, row 1 cannot match row 10 or 11.
    const std::string prefix = std::to_string(i + 1) + "行目: ";
    for (const std::string& p : s.problems) {
        // A problem is returned only for a row that is not eligible. A row that scores in spite of
        // a problem, such as the second kcwa row, yields its reason and points, so its problem has
        // to be looked up in s.problems.
        if (p.starts_with(prefix) && s.rows[i].eligible != true) return p.substr(prefix.size());
    }
    // A row without points falls back to a default Decimal, so rows left out of the score can be
    // compared as text too.
    return s.rows[i].reason + " " + s.rows[i].points.value_or(contest::Decimal{}).to_string();
}

// The rule is validated before scoring, so a mistake in a test's rule shows up as its own failure.
// EXPECT_EQ does not stop the test, and scoring still runs afterwards.
Score scored(const Document& rule, const std::vector<Fields>& rows, const Document& ctx) {
    EXPECT_EQ(invalid(rule), "<no failure>");
    return contest::score(rule, make(rows), &ctx);
}

TEST(Shizuoka, FixedBandsQrpDoublingAndPower) {
    // local_a holds the codes inside the prefecture and local_b those outside. "09" is in neither
    // list, which makes it the invalid code in the fifth row.
    const Document rule = profile_rule("shizuoka", {{"local_a", {"0101", "0102"}}, {"local_b", {"08"}}},
                                       {category("AS", {"7", "1200"}), category("HPS", {"7", "1200"})});
    // The declaration is written "yes" here and "YES" further down; both are accepted, so the
    // comparison ignores case.
    const Document qrp = context("HPS", {{"own_region", "0101"}, {"qrp", "yes"}}, 1);
    // Adds /QRP to the entrant's own call. The declaration and the 1 W power are not enough by
    // themselves: the check-log case below shows a low-power row refused when this marker is
    // absent.
    const auto own = [](Fields f) { return with(std::move(f), "own", std::string("JE7QWX/QRP")); };
    // The second row is a duplicate although its received number differs from the first row's, so
    // the number does not separate two contacts with one station. The last row sends the outside
    // code 08 from an entry declared in 0101.
    const Score s = scored(
        rule,
        {own(qso("10:00", "JA1ABC/1Q", "08", "0101")), own(qso("10:05", "JA1ABC/1", "0102", "0101")),
         own(qso("10:10", "JA2ABC", "0102", "0101", "1200")), own(qso("10:15", "JA3ABC", "0102", "0101")),
         own(qso("10:20", "JA3ABD", "09", "0101")), own(qso("10:25", "JA3ABE", "0102", "08"))},
        qrp);
    // The expected points fit one doubling for each side that runs QRP: 4 when both do, 2 in the
    // fourth row where only the entrant does, and 2 in the outside case where only the partner
    // does. On 1200 MHz the value stays 3.
    EXPECT_EQ(outcome(s, 0), "通常点 4");
    EXPECT_EQ(s.rows[1].reason, "重複");  // "/1Q" and "/1" are one key: it compares without the QRP marker
    EXPECT_EQ(outcome(s, 2), "通常点 3");
    EXPECT_EQ(outcome(s, 3), "通常点 2");
    EXPECT_EQ(outcome(s, 4), "静岡の市区町略符号/県地域番号が不正です。");
    EXPECT_EQ(outcome(s, 5), "静岡の実送信地域と部門が一致しません。");

    // A QRP entrant's check-log row above 1 W still raises the power problem; outside codes to
    // outside are excluded; a 1200 MHz contact scores 3 whatever the QRP state.
    const Document outside = context("A", {{"own_region", "08"}, {"qrp", "NO"}});
    // A copy takes the extra category "A", because the original rule is used again for the
    // check-log case and must keep its two categories.
    Document outside_rule = rule;
    outside_rule["event"]["categories"].push_back(category("A", {"7", "1200"}));
    const Score o = scored(outside_rule,
                           {qso("10:00", "JA1ABC", "08", "08"), qso("10:05", "JA1ABD/2Q", "0101", "08"),
                            qso("10:10", "JA1ABE", "0101", "08", "1200")},
                           outside);
    EXPECT_EQ(outcome(o, 0), "県外同士は無得点 0");
    EXPECT_EQ(outcome(o, 1), "通常点 2");
    EXPECT_EQ(outcome(o, 2), "通常点 3");

    // Each row breaks the power rule in one way. The first has no power of its own, so the entry's
    // 2 W applies; the second states 2 W itself; the third is within the limit at 0.5 W but lacks
    // the /QRP marker. The full list is compared, so the order of the rows is fixed as well.
    const Score c = scored(rule,
                           {own(with(qso("10:00", "JA1ABC", "08", "0101"), "checklog", true)),
                            own(with(qso("10:05", "JA1ABD", "08", "0101"), "qso_power", std::string("2"))),
                            with(qso("10:10", "JA1ABE", "08", "0101"), "qso_power", std::string("0.5"))},
                           context("HPS", {{"own_region", "0101"}, {"qrp", "YES"}}, 2));
    const std::string power =
        "対象帯の全交信は1W以下・実際の自局/QRP表示が必要です。チェック指定でも除外しません。";
    EXPECT_EQ(c.problems,
              (std::vector<std::string>{"1行目: " + power, "2行目: " + power, "3行目: " + power}));
    // With no rows at all, the messages can only come from the checks on the whole entry, and so
    // they carry no row prefix.
    EXPECT_EQ(scored(rule, {}, context("HPS", {{"own_region", "0101"}, {"qrp", "NO"}})).problems,
              std::vector<std::string>{"HF QRP部門はQRP申告が必要です。"});
    EXPECT_EQ(scored(rule, {}, context("AS", {{"qrp", "maybe"}})).problems,
              std::vector<std::string>{"QRP申告はYES又はNOです。"});
}

TEST(Shizuoka, InfoNeedsTheTelephoneNumber) {
    // An empty regional object is enough here, since only the info hook runs and no row is scored
    // against the area lists.
    const Document rule = profile_rule("shizuoka", Document::object(), {category("AS")});
    const Document ctx = context("AS", {{"equipment", "IC-705"}});
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  profiles::submission_info(rule, ctx, {{"tel", " "}, {"comments", "x"}}, contest::Entries{});
              }),
              "静岡の提出には電話番号が必要です。");
    const Document given = {{"tel", "022-000-0000"}, {"comments", "よろしく"}};
    const Document out = profiles::submission_info(rule, ctx, given, contest::Entries{});
    // The given fields contain no equipment; the value is carried over from the context's
    // declarations.
    EXPECT_EQ(out["equipment"], "IC-705");
    EXPECT_EQ(out["comments"], "よろしく / 対象外バンドはチェック交信として0点・マルチなし。");
    EXPECT_EQ(given.size(), 2u);  // the map passed in is left as it was
    // Without a comment from the entrant the fixed note stands alone, with no leading " / "
    // separator.
    EXPECT_EQ(profiles::submission_info(rule, ctx, {{"tel", "1"}}, contest::Entries{})["comments"],
              "対象外バンドはチェック交信として0点・マルチなし。");
}

TEST(FinalRegional, RowRulesOfKcwaHyogoHiroshimaIburiToyama) {
    // kcwa: serials per band, never reused or running backwards.
    {
        const Document rule = profile_rule("kcwa", {{"local_a", {"TK", "OS"}}}, {category("A")});
        // The region is declared in lower case while the rows send "TK7", so this also checks that
        // the two are compared without regard to case.
        const Document ctx = context("A", {{"own_region", "tk"}});
        // Marks the partner as an individual station, which kcwa requires. The sixth row calls
        // qso() directly to leave the mark out and get the message that asks for it.
        const auto k = [](const std::string& time, const std::string& call, const std::string& received,
                          const std::string& sent, const std::string& band = "7") {
            return with(qso(time, call, received, sent, band), "other_station", std::string("individual"));
        };
        // From the fourth row on, each row has one fault: a sent code other than the declared
        // region, an unknown received code, a partner not marked as individual, and a partner
        // outside Japan. The 14 MHz serials 5, 8, 9, 10, 11 keep rising, so they add no serial
        // problem.
        const Score s =
            scored(rule,
                   {k("10:00", "JA1ABC", "OS1", "TK7"), k("10:05", "JA1ABD", "OS2", "TK5"),
                    k("10:10", "JA1ABE", "OS3", "TK5", "14"), k("10:15", "JA1ABF", "OS4", "OS8", "14"),
                    k("10:20", "JA1ABG", "XX4", "TK9", "14"), qso("10:25", "JA1ABH", "OS4", "TK10", "14"),
                    with(k("10:30", "JA1ABI", "OS4", "TK11", "14"), "country", std::string("W"))},
                   ctx);
        // The second row sends 5 after 7 on the same band and still scores 1: a serial problem is
        // reported against the row without making it ineligible.
        EXPECT_EQ(outcome(s, 1), "通常点 1");
        EXPECT_EQ(outcome(s, 2), "通常点 1");
        EXPECT_EQ(outcome(s, 3), "送信略称と自局地域が異なります。");
        EXPECT_EQ(outcome(s, 4), "実交換のKCJ略称+正の連番を確認してください。再採番しません。");
        EXPECT_EQ(outcome(s, 5), "KCWAの相手局は国内個人局であることを交信情報欄で確認してください。");
        EXPECT_EQ(outcome(s, 6), "KCWAは国内個人局との交信だけです。相手運用国を確認してください。");
        // 7 then 5 on 7 MHz is the one problem: the same 5 on 14 MHz is fine, and rows that fail for
        // another reason still count in the band's serials.
        EXPECT_EQ(std::count(s.problems.begin(), s.problems.end(),
                             "2行目: 帯域内の送信連番再使用/逆行。実番号を再採番せず確認してください。"),
                  1);
        EXPECT_EQ(std::count_if(s.problems.begin(), s.problems.end(),
                                [](const std::string& p) { return p.find("帯域内") != std::string::npos; }),
                  1);
    }
    // hyogo: "DX" sends nothing, 2701 scores without a multiplier, no number only from abroad.
    {
        const Document rule = profile_rule("hyogo", {{"local_a", {"280101"}}, {"local_b", {"01", "27"}}},
                                           {category("I-A"), category("O-A")});
        // An entrant declared as "dx" has an empty sent exchange, so the last row, which sends the
        // text "DX", is the faulty one. An empty received number from a Japanese station counts
        // here as outside to outside and is excluded without an error.
        const Score dx = scored(rule,
                                {qso("10:00", "JA1ABC", "2701", ""), qso("10:05", "JA1ABD", "280101", ""),
                                 qso("10:10", "JA1ABE", "01", ""), qso("10:15", "JA1ABF", "", ""),
                                 qso("10:20", "JA1ABG", "280101", "DX")},
                                context("O-A", {{"own_region", "dx"}}));
        EXPECT_EQ(outcome(dx, 0), "通常点 1");
        // The contact with 2701 earns its point, but its multiplier stays empty even though "27"
        // is in local_b.
        EXPECT_FALSE(dx.rows[0].multi);
        EXPECT_EQ(dx.rows[1].multi, "area:280101");
        EXPECT_EQ(outcome(dx, 2), "県外同士 0");
        EXPECT_EQ(outcome(dx, 3), "県外同士 0");
        EXPECT_EQ(outcome(dx, 4), "兵庫の送信地域と実送信番号・部門が一致しません。");
        // For an entrant inside the prefecture, an empty received number is accepted only with a
        // country abroad. The same empty number from a JA station is an error, where the outside
        // entry above merely excluded it.
        const Score in =
            scored(rule,
                   {with(qso("10:00", "W1AW", "", "280101"), "country", std::string("W")),
                    qso("10:05", "JA1ABD", "", "280101"), qso("10:10", "JA1ABE", "99", "280101")},
                   context("I-A", {{"own_region", "280101"}}));
        EXPECT_EQ(outcome(in, 0), "通常点 1");
        EXPECT_FALSE(in.rows[0].multi);
        EXPECT_EQ(outcome(in, 1), "番号なしの国外局の運用国・地域を確認してください。");
        EXPECT_EQ(outcome(in, 2), "兵庫の県内市郡区/県地域番号が不正です。");
    }
    // hiroshima: digital voice declared as voice or data, dB reports, grids from outside.
    {
        // There is no local_b in this rule: stations outside send a grid locator such as PM74 or
        // PM85 in place of a listed code.
        const Document rule =
            profile_rule("hiroshima", {{"local_a", {"3401"}}}, {category("N-A"), category("O-A")});
        const Document outside = context("O-A", {{"own_region", "pm74"}});
        // Overwrites the 59 reports from qso(). The sent report comes first here, the reverse of
        // the exchange order in qso().
        const auto db = [](Fields f, const std::string& sent, const std::string& received) {
            f["rst_sent"] = sent;
            f["rst_received"] = received;
            return f;
        };
        // FREEDV can carry voice or data, so the row's "communication" field has to say which: the
        // first row states it and scores, the second leaves it out and is asked for it. The third
        // does state it but keeps 59 reports, which fail the dB check.
        const Score s = scored(rule,
                               {db(with(qso("10:00", "JA1ABC", "3401", "PM74", "7", "FREEDV"),
                                        "communication", std::string("Phone")),
                                   "-05", "+12"),
                                db(qso("10:05", "JA1ABD", "3401", "PM74", "7", "FREEDV"), "-05", "+12"),
                                db(with(qso("10:10", "JA1ABE", "3401", "PM74", "7", "FREEDV"),
                                        "communication", std::string("digital")),
                                   "59", "59"),
                                db(qso("10:15", "JA1ABF", "PM85", "PM74", "7", "FT8"), "-10", "+01"),
                                qso("10:20", "JA1ABG", "XX", "PM74"), qso("10:25", "JA1ABH", "3401", "3401")},
                               outside);
        EXPECT_EQ(outcome(s, 0), "通常点 5");
        EXPECT_EQ(outcome(s, 1), "音声かデータかを交信情報の通信区分で確認してください。");
        EXPECT_EQ(outcome(s, 2), "実交換dBレポートを確認してください。岡山FTのレポート省略は適用しません。");
        EXPECT_EQ(outcome(s, 3), "通常点 1");
        // An unknown received code only excludes the row: the text ends in the points, 0, so it
        // comes from the row's reason and not from a problem. The wrong sent code in the next row
        // is a real problem.
        EXPECT_EQ(outcome(s, 4), "受信地域番号不正（原記録保持） 0");
        EXPECT_EQ(outcome(s, 5), "広島の送信番号・県内外部門が一致しません。");
    }
    // iburi: fixed rows from the plain call, portable rows from "/8", code 48 names its island.
    {
        const Document rule = profile_rule("iburi", {{"local_a", {"0105", "48"}}, {"local_b", {"01", "02"}}},
                                           {category("I-A"), category("O-A")});
        const Document ctx = context("I-A", {{"fixed_region", "0105"},
                                             {"portable_region", "0105"},
                                             {"fixed_address", "室蘭市"},
                                             {"portable_address", "登別市"}});
        // Sets the operating location and the own call together, because the profile checks one
        // against the other: "fixed" goes with JE7QWX and "portable" with JE7QWX/8. The second row
        // breaks the pair on purpose.
        const auto at = [](Fields f, const std::string& location, const std::string& own) {
            f["own_location"] = location;
            f["own"] = own;
            return f;
        };
        const Score s = scored(rule,
                               {at(qso("10:00", "JA1ABC", "01", "0105"), "fixed", "JE7QWX"),
                                at(qso("10:05", "JA1ABD", "01", "0105"), "fixed", "JE7QWX/8"),
                                at(qso("10:10", "JA1ABE", "48", "0105"), "portable", "JE7QWX/8"),
                                with(at(qso("10:15", "JA1ABF", "48", "0105"), "portable", "JE7QWX/8"),
                                     "island", std::string("og")),
                                at(qso("10:20", "JA1ABG", "01", "0105"), "home", "JE7QWX")},
                               ctx);
        EXPECT_EQ(outcome(s, 0), "通常点 1");
        EXPECT_EQ(outcome(s, 1), "管内の常置は基本コール、移動は同じ基本コール/8の実記録を選んでください。");
        EXPECT_EQ(outcome(s, 2),
                  "48の相手は小笠原OGか南鳥島MTかを別欄で確認してください。49/50を捏造しません。");
        // The island, entered as "og", replaces code 48 in the multiplier and is put in upper
        // case. The third row is the same contact without an island and is refused.
        EXPECT_EQ(s.rows[3].multi, "area:OG");
        EXPECT_EQ(outcome(s, 4), "自局地点はfixed又はportableを交信ごとに指定してください。");
    }
    // toyama: free-text exchange, the multiplier location apart, HANDY limits.
    {
        const Document rule = profile_rule("toyama", {{"local_a", {"1601"}}, {"local_b", {"01"}}},
                                           {category("I-A"), category("HANDY", {"7", "144"})});
        // Sets the location that counts as the multiplier. It is a separate field because the
        // exchange is free text and is not changed, so the code cannot be read from "富山" or "東京".
        const auto loc = [](Fields f, const std::string& area) { return with(std::move(f), "area", area); };
        // The received text needs a report, a place and a surname, and "<x>" does not pass as a
        // surname. The entry's 5 W is still within the HANDY limit, so the SSB mode is what the
        // third row trips over; the row scores all the same, and its problem is looked up in the
        // list below.
        const Score s =
            scored(rule,
                   {loc(qso("10:00", "JA1ABC", "599 富山 山田", "599 1601 佐藤", "144", "FM"), "1601"),
                    loc(qso("10:05", "JA1ABD", "599 東京 <x>", "599 1601", "144", "FM"), "01"),
                    loc(qso("10:10", "JA1ABE", "59 東京 鈴木", "59 1601", "144", "SSB"), "01"),
                    loc(qso("10:15", "JA1ABF", "599 大阪 田中", "599 1601", "144", "FM"), "99")},
                   context("HANDY", {{"own_region", "1601"}}, 5));
        EXPECT_EQ(outcome(s, 0), "通常点 1");
        EXPECT_EQ(outcome(s, 1), "実交換レポート・所在地・苗字を実交換記録から入力してください。");
        EXPECT_EQ(outcome(s, 2), "通常点 1");
        EXPECT_EQ(outcome(s, 3),
                  "富山のマルチ用所在地を別欄で確認してください。原交換の自由文字列を変更しません。");
        EXPECT_NE(std::find(s.problems.begin(), s.problems.end(),
                            "3行目: ハンディーはチェック指定を含む全交信FM・5W以下です。"),
                  s.problems.end());
        // The exchanges "a" and "b" would not pass the exchange check either, yet the region
        // problem is the only one reported. A mismatch between region and category therefore keeps
        // that second message from appearing.
        EXPECT_EQ(scored(rule, {loc(qso("10:00", "JA1ABC", "a", "b"), "01")},
                         context("I-A", {{"own_region", "01"}}))
                      .problems,
                  std::vector<std::string>{"1行目: 富山の実運用地と部門が一致しません。"});
    }
}

TEST(FinalRegional, HyogoSubmissionNumbersAndIburiAddresses) {
    const Document hyogo = profile_rule("hyogo", {{"local_a", {"280101"}}, {"local_b", {"01"}}},
                                        {category("I-A"), category("I-B")});
    // Scores one entry as category current with the declared submission number. The number must
    // equal the category's place in entry_categories, counted from 1: I-A goes with "1" and I-B
    // with "2". The list sits in the context itself, not among the declarations.
    const auto numbered = [&](const std::string& current, const std::string& number) {
        Document ctx = context(current, {{"own_region", "280101"}, {"submission_number", number}});
        ctx["entry_categories"] = {"I-A", "I-B"};
        return scored(hyogo, {qso("10:00", "JA1ABC", "01", "280101")}, ctx).problems;
    };
    const std::vector<std::string> mismatch = {"提出番号1/2と、今回提出する種目の選択順が一致しません。"};
    EXPECT_EQ(numbered("I-A", "1"), std::vector<std::string>{});
    EXPECT_EQ(numbered("I-B", "2"), std::vector<std::string>{});
    EXPECT_EQ(numbered("I-B", "1"), mismatch);
    // A number beyond the two submissions gives the same message as a swapped one.
    EXPECT_EQ(numbered("I-A", "3"), mismatch);
    // This context has neither a region nor entry_categories. The info hook still sets its flag,
    // so it does not depend on the order check that scoring makes.
    const Document second = context("I-B", {{"submission_number", "2"}});
    EXPECT_EQ(
        profiles::submission_info(hyogo, second, Document::object(), contest::Entries{})["_hyogo_second"],
        true);
    const Document first = context("I-A", {{"submission_number", "1"}});
    EXPECT_EQ(
        profiles::submission_info(hyogo, first, Document::object(), contest::Entries{})["_hyogo_second"],
        false);

    const Document iburi = profile_rule("iburi", {{"local_a", {"0105"}}, {"local_b", {"01"}}},
                                        {category("I-A"), category("O-A")});
    // Every row has the same time and partner, since these cases are about locations and
    // addresses. The repeated contact adds no problem, as the empty list in the first case shows.
    const auto at = [](const std::string& location, const std::string& own,
                       const std::string& sent = "0105") {
        Fields f = qso("10:00", "JA1ABC", "01", sent);
        f["own_location"] = location;
        f["own"] = own;
        return f;
    };
    // Both declared regions follow the category: 0105 for I-A and 01 otherwise. Rows for O-A must
    // therefore send "01" through the third argument of at(), or a mismatch would join the
    // expected problem.
    const auto problems = [&](const std::vector<Fields>& rows, const std::string& fixed,
                              const std::string& portable, const std::string& category_id = "I-A") {
        return scored(iburi, rows,
                      context(category_id, {{"fixed_region", category_id == "I-A" ? "0105" : "01"},
                                            {"portable_region", category_id == "I-A" ? "0105" : "01"},
                                            {"fixed_address", fixed},
                                            {"portable_address", portable}}))
            .problems;
    };
    EXPECT_EQ(problems({at("fixed", "JE7QWX"), at("portable", "JE7QWX/8")}, "室蘭市", "登別市"),
              std::vector<std::string>{});
    EXPECT_EQ(problems({at("fixed", "JE7QWX"), at("portable", "JE7QWX/8")}, "室蘭市", "室蘭市"),
              std::vector<std::string>{"同じ住所を別地点と申告できません。"});
    // "NONE" and an empty text both count as no address. The message appears twice because each
    // location in use is checked separately.
    EXPECT_EQ(problems({at("fixed", "JE7QWX"), at("portable", "JE7QWX/8")}, "NONE", ""),
              (std::vector<std::string>{"実際に運用した地点の住所を入力してください。",
                                        "実際に運用した地点の住所を入力してください。"}));
    // The portable address is empty here without a complaint, because no row is portable. Only the
    // two different base calls are reported.
    EXPECT_EQ(problems({at("fixed", "JE7QWX"), at("fixed", "JA7ZZZ")}, "室蘭市", ""),
              std::vector<std::string>{"2地点は同じ基本コールだけを統合できます。"});
    EXPECT_EQ(
        problems({at("fixed", "JE7QWX", "01"), at("portable", "JE7QWX/8", "01")}, "室蘭市", "登別市", "O-A"),
        std::vector<std::string>{"2地点特例は管内参加だけです。"});
    const Document portable = context("O-A", {{"portable_address", "登別市"}});
    const Document info = profiles::submission_info(iburi, portable, {{"comments", "c"}}, contest::Entries{});
    EXPECT_EQ(info["categoryname"], "部門O-A");
    // The comment, the fixed address and the portable address are joined with " / " in that order.
    // The fixed address is not declared, and its place stays empty instead of being dropped, hence
    // the two separators in a row.
    EXPECT_EQ(info["comments"], "c /  / 登別市");
    // A check log has no category in its context, so the hook must supply the category name
    // without looking one up.
    const Document checklog = {{"submission_mode", "checklog"}};
    EXPECT_EQ(
        profiles::submission_info(iburi, checklog, Document::object(), contest::Entries{})["categoryname"],
        "チェックログ");
}

TEST(QsoParty, TwentyDistinctStationsWithoutPoints) {
    const Document rule = profile_rule("qso_party", Document::object(), {category("A")});
    const Document ctx = context("A", {{"own_country", "JA"}});
    std::vector<Fields> rows;
    // Makes 18 different calls, JA1AAA to JA1ARA, at 10:00 to 10:17. Minutes below 10 need the
    // leading zero to stay valid times.
    for (int i = 0; i < 18; ++i) {
        const std::string call = "JA1A" + std::string(1, static_cast<char>('A' + i)) + "A";
        rows.push_back(qso("10:" + std::string(i < 10 ? "0" : "") + std::to_string(i), call, "太郎", "花子"));
    }
    // On 14 MHz this is not a repeat on the same band, so only the comparison of stations without
    // the "/1" keeps it from counting. The 18 calls and W1AW make 19.
    rows.push_back(qso("10:30", "JA1AAA/1", "太郎", "花子", "14"));  // the same station again
    rows.push_back(
        with(qso("10:31", "W1AW", "John", "花子"), "country", std::string("W")));  // one side at home
    Score s = scored(rule, rows, ctx);
    EXPECT_EQ(s.party_stations, 19);
    EXPECT_EQ(s.problems, std::vector<std::string>{"QSOパーティは完全な異なる20局が必要です（現在19局）。"});
    // While the entry has a problem the total stays unset. It is dereferenced only after the
    // twentieth station has cleared the problem list, and it is then 0 because this profile gives
    // no points.
    EXPECT_FALSE(s.total);
    rows.push_back(qso("10:40", "JA2ZZZ", "次郎", "花子"));
    s = scored(rule, rows, ctx);
    EXPECT_EQ(s.party_stations, 20);
    EXPECT_EQ(s.problems, std::vector<std::string>{});
    EXPECT_EQ(s.total->to_string(), "0");
    EXPECT_EQ(s.points.to_string(), "0");
    // Two stations abroad: excluded.
    s = scored(rule, {with(qso("10:00", "W1AW", "John", "Jim"), "country", std::string("W"))},
               context("A", {{"own_country", "W"}}));
    EXPECT_EQ(outcome(s, 0), "国外局同士は対象外 0");
    // A received name of one space counts as missing, so the row is refused instead of adding a
    // station.
    EXPECT_EQ(outcome(scored(rule, {qso("10:00", "JA1ABC", " ", "花子")}, ctx), 0),
              "実交換レポート/名前を実交換記録から入力してください。");
}

// ---- shimane and the AJD -------------------------------------------------------------------------

Document shimane_rule() {
    // The section belongs to the category's own regional object, not to the event's. "AJD" selects
    // the ten-area rules and "HFH" is the section whose entry gets the portable bonus below; 2O
    // has no section.
    Document ajd = category("1D");
    ajd["regional"] = {{"section", "AJD"}};
    Document hf = category("1H");
    hf["regional"] = {{"section", "HFH"}};
    Document rule = profile_rule(
        "shimane",
        {{"local_a", {"3201"}}, {"local_b", {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}}},
        {ajd, hf, category("2O")});
    rule["id"] = "shimane";
    return rule;
}

// A heard in areas 1 and 2, B later only in 1: completing all areas needs A for area 2 and B for 1.
std::vector<std::string> augmenting_calls() {
    // If the first contact were kept for area 1, JA1AAA could not serve area 2 as well, and no
    // other station here covers it. Giving area 1 to JA1BBB frees JA1AAA/2. Area 0 comes last, at
    // index 10, and the call after it is not needed.
    return {"JA1AAA", "JA1AAA/2", "JA1BBB", "JA3CCC", "JA4DDD", "JA5EEE",
            "JA6FFF", "JA7GGG",   "JA8HHH", "JA9III", "JA0JJJ", "JA0KKK"};
}

// The minute equals the row's index, so a completion time can be read as an index: 11:10 is row
// 10. This holds for up to 60 calls.
std::vector<Fields> shimane_rows(const std::vector<std::string>& calls) {
    std::vector<Fields> rows;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string minute = (i < 10 ? "0" : "") + std::to_string(i);
        rows.push_back(qso("11:" + minute, calls[i], "01", "3201"));
    }
    return rows;
}

TEST(Shimane, AjdNeedsAnAugmentingPath) {
    const Document rule = shimane_rule();
    const Document ctx = context("1D", {{"own_region", "3201"}, {"bonus", "NO"}});
    const Score s = scored(rule, shimane_rows(augmenting_calls()), ctx);
    EXPECT_EQ(s.problems, std::vector<std::string>{});
    // Index 0 is missing because the contact as JA1AAA/2 takes the station's only place; index 11
    // comes after completion. The time of the last row used, 11:10, becomes the completion.
    EXPECT_EQ(s.ajd_indexes, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(s.ajd_completion, "11:10");
    EXPECT_EQ(s.total->to_string(), "0");
    EXPECT_EQ(s.points.to_string(), "0");

    // Nine areas only.
    std::vector<std::string> nine = augmenting_calls();
    // Keeps indexes 0 to 9, which cover areas 1 to 9. Both area 0 stations are cut, so the award
    // stays incomplete and no rows are listed.
    nine.resize(10);
    const Score n = scored(rule, shimane_rows(nine), ctx);
    EXPECT_EQ(n.ajd_indexes, std::vector<std::size_t>{});
    EXPECT_EQ(n.ajd_completion, "");
    EXPECT_EQ(n.problems,
              std::vector<std::string>{"AJDは異なる国内10局で全10エリアを完成させる必要があります。"});
    // A maritime station met before completion; after completion it is never looked at.
    std::vector<std::string> maritime = augmenting_calls();
    // JA4DDD is the only station in area 4. As a maritime station it no longer covers the area,
    // which gives two messages: one for the station and one for the area left open.
    maritime[4] = "JA4DDD/MM";
    EXPECT_EQ(scored(rule, shimane_rows(maritime), ctx).problems,
              (std::vector<std::string>{"AJD国内地上運用エリアを確認してください。",
                                        "AJDは異なる国内10局で全10エリアを完成させる必要があります。"}));
    maritime = augmenting_calls();
    maritime.push_back("JA4DDD/MM");
    EXPECT_EQ(scored(rule, shimane_rows(maritime), ctx).problems, std::vector<std::string>{});
    EXPECT_EQ(scored(rule, shimane_rows(augmenting_calls()),
                     context("1D", {{"own_region", "3201"}, {"bonus", "YES"}}))
                  .problems,
              std::vector<std::string>{"AJDに1000点加算はありません。"});
}

TEST(Shimane, PortableBonusOnlyInsideOnHf) {
    const Document rule = shimane_rule();
    // The region is set from the category, and the sent exchange is taken from that same
    // declaration, so the two cannot disagree and only the bonus rules are tested. The
    // declarations are a copy, which lets callers reuse theirs.
    const auto run = [&](const std::string& category_id, Document declarations) {
        declarations["own_region"] = category_id == "2O" ? "01" : "3201";
        return scored(rule, {qso("10:00", "JA1ABC", "01", declarations["own_region"].get<std::string>())},
                      context(category_id, declarations));
    };
    const Document granted = {
        {"bonus", "yes"}, {"licensed_region", "3202"}, {"portable_equipment", "FT-891 電池"}};
    Score s = run("1H", granted);
    // The single contact is worth 1, and the 1000 is added to it at the end without being
    // multiplied.
    EXPECT_EQ(s.total->to_string(), "1001");
    EXPECT_EQ(s.final_bonus->to_string(), "1000");
    const std::string refused = "1000点は県内HF・設置市郡外・既設無線設備/電源不使用の場合だけです。";
    // Each case breaks one condition of the granted bonus: an entry from outside, equipment
    // licensed in the region of operation, "320", which is not a full region code, and no
    // description of the portable equipment.
    for (const auto& [category_id, change] :
         std::vector<std::pair<std::string, Document>>{{"2O", Document::object()},
                                                       {"1H", {{"licensed_region", "3201"}}},
                                                       {"1H", {{"licensed_region", "320"}}},
                                                       {"1H", {{"portable_equipment", ""}}}}) {
        Document d = granted;
        for (auto it = change.begin(); it != change.end(); ++it) d[it.key()] = it.value();
        EXPECT_EQ(run(category_id, d).problems, std::vector<std::string>{refused}) << category_id << change;
    }
    // An empty declaration is neither YES nor NO and gets its own message. It is not read as a
    // refusal of the bonus.
    EXPECT_EQ(run("1H", {{"bonus", ""}}).problems,
              std::vector<std::string>{"移動加算の申告はYES又はNOです。"});
    EXPECT_EQ(outcome(scored(rule, {with(qso("10:00", "W1AW", "01", "3201"), "country", std::string("W"))},
                             context("1H", {{"own_region", "3201"}, {"bonus", "NO"}})),
                      0),
              "国内局のみ 0");
    // Validation accepts the rule without local_b, as the check in scored confirms. The missing
    // list is reported on the row that needs it.
    Document without_b = rule;
    without_b["event"]["regional"].erase("local_b");
    EXPECT_EQ(outcome(scored(without_b, {qso("10:00", "JA1ABC", "01", "3201")},
                             context("1H", {{"own_region", "3201"}, {"bonus", "NO"}})),
                      0),
              "島根の地域番号一覧 local_b がありません。");
}

// A log of the calls at one-minute steps from 11:00 on 7 MHz CW, each contact with the same draft
// values, planned as a JARL R2.1 file with the given fields (the contest's summary fields added).
struct Submission {
    // The members' order matters: the repository is opened on the path of root, so root must be
    // built first, and it is destroyed last.
    kavlo::test::DataRoot root{false};
    kavlo::store::storage::Repository repo{root.path()};
    contest::Selection selection;
    contest::Draft draft;

    Submission(const std::vector<std::string>& calls, const Fields& values) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < calls.size(); ++i)
            lines.push_back(kavlo::test::line("2026-03-05",
                                              "11:" + std::string(i < 10 ? "0" : "") + std::to_string(i), "7",
                                              "CW", calls[i]));
        const auto path = root.write_log("2026_JE7QWX_.txt", lines);
        // Rows are picked from the stored log, and the draft is filled under the key of each
        // picked row. A value under another key would not reach its contact when plan scores the
        // selection.
        selection = contest::select_logs(repo, {path}, "JE7QWX");
        for (const auto& row : selection.rows) {
            auto& v = draft[contest::key(row)];
            for (const auto& [key, value] : values) v[key] = value;
        }
    }
    // The given fields are laid over the defaults, so a test passes only what it cares about and
    // can replace any default. The context goes in by address and is only needed during the call.
    contest::ContestPlan plan(const Document& rule, const Document& ctx, Document given) const {
        Document fields = {{"contest", "テストコンテスト"},
                           {"name", "山田太郎"},
                           {"address", "島根県松江市"},
                           {"power", "50"},
                           {"signature", "山田太郎"},
                           {"date", "2026-3-6"},
                           {"oath", true}};
        for (auto it = given.begin(); it != given.end(); ++it) fields[it.key()] = it.value();
        return contest::plan(selection, rule, draft, "JARL R2.1", fields, nullptr, {}, &ctx);
    }
};

TEST(Shimane, AjdSubmissionHoldsTheCompletingRowsAndTime) {
    // Draft values use the key "received" where the rows made by qso() use "exchange".
    const Submission s(
        augmenting_calls(),
        {{"sent", std::string("3201")}, {"received", std::string("01")}, {"country", std::string("JA")}});
    const contest::ContestPlan plan = s.plan(
        shimane_rule(), context("1D", {{"own_region", "3201"}, {"bonus", "NO"}}), {{"category", "1D"}});
    // Twelve contacts are in the log, but only the ten that complete the award are counted.
    EXPECT_EQ(plan.qsos, 10u);
    // The file is in CP932, so it is converted to UTF-8 before searching. The total field then
    // holds the completion time, although the score itself is 0.
    const std::string text = *kavlo::store::kit::text::cp932_to_utf8(plan.data);
    EXPECT_NE(text.find("<TOTALSCORE>11:10</TOTALSCORE>"), std::string::npos) << text;
    EXPECT_EQ(text.find("11:00 7 CW JA1AAA "), std::string::npos) << text;  // A's first contact is not used
    EXPECT_NE(text.find("11:01 7 CW JA1AAA/2 "), std::string::npos) << text;
}

// The plan runs the profiles' info hooks: the second Hyogo entry is named and signed as such, and a
// Shizuoka submission without a telephone number is refused before any file is made.
TEST(FinalRegional, PlansTakeTheInfoHooksFields) {
    Document hyogo = profile_rule("hyogo", {{"local_a", {"280101"}}, {"local_b", {"01"}}},
                                  {category("I-A"), category("I-B")});
    hyogo["id"] = "all_hyogo";
    const Submission h({"JA1ABC", "JA1ABD"},
                       {{"sent", std::string("280101")}, {"received", std::string("01")}});
    Document second = context("I-B", {{"own_region", "280101"}, {"submission_number", "2"}});
    second["entry_categories"] = {"I-A", "I-B"};
    const contest::ContestPlan plan = h.plan(hyogo, second, {{"category", "I-B"}, {"callsign", "je7qwx/3"}});
    // The call is put in upper case and "-2" follows the base call, before the portable part. The
    // file name has "_" where the CALLSIGN field keeps "/".
    EXPECT_EQ(plan.filename, "JE7QWX-2_3.txt");
    EXPECT_NE(plan.preview().find("<CALLSIGN>JE7QWX-2/3</CALLSIGN>"), std::string::npos);
    // I-B is second in entry_categories, so declaring it as submission 1 leaves a scoring problem.
    // The plan throws then, with the problem's text after its own first line.
    second["declarations"]["submission_number"] = "1";
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  h.plan(hyogo, second, {{"category", "I-B"}});
              }),
              "採点が未確定です。\n提出番号1/2と、今回提出する種目の選択順が一致しません。");

    Document shizuoka =
        profile_rule("shizuoka", {{"local_a", {"0101"}}, {"local_b", {"08"}}}, {category("AS")});
    shizuoka["id"] = "shizuoka";
    const Submission z({"JA1ABC"}, {{"sent", std::string("0101")}, {"received", std::string("08")}});
    // The region, the QRP declaration and the equipment are all in order, so the telephone number
    // is the only thing left to refuse. Adding it makes the same plan succeed.
    const Document qrp_no = context("AS", {{"own_region", "0101"}, {"qrp", "NO"}, {"equipment", "IC-705"}});
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  z.plan(shizuoka, qrp_no, {{"category", "AS"}});
              }),
              "静岡の提出には電話番号が必要です。");
    const std::string text =
        z.plan(shizuoka, qrp_no, {{"category", "AS"}, {"tel", "022-000-0000"}}).preview();
    EXPECT_NE(text.find("<COMMENTS>対象外バンドはチェック交信として0点・マルチなし。</COMMENTS>"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace final_regional_profiles_test
