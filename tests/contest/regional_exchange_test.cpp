// Exchange kinds, tagged regions, the regional extension and category timing limits: decoding of one
// contact's numbers, the entry checks and finishers through the event pipeline, and the validation of
// the sections, with exact messages, on small rules and working entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "contest/profiles/regional.h"
#include "contest/rules/event_section.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/exchange.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/tagged_region.h"
#include "contest/scoring/timing.h"
#include "tests/contest/support/entry_rows.h"
#include "tests/contest/support/rule_fixtures.h"
#include "tests/store/support/store_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace regional_exchange_test {

namespace {

namespace contest = kavlo::contest;
namespace tagged = kavlo::contest::tagged_region;
using contest::Document;
using contest::Score;
using kavlo::test::failure_text;

using kavlo::test::contest_rows::Fields;
namespace rules = kavlo::test::contest_rules;

// Shadows the fixture's builder so that the categories here always allow both CW and SSB. The
// bands default to 7 and 14; a test that works on another band has to name it, as the 50 and 21
// MHz cases do.
Document category(const std::string& id, Document bands = {"7", "14"}) {
    return rules::category(id, std::move(bands), {"CW", "SSB"});
}

using rules::window;

// One multiplier set over the area, an event with one category "A" on 7 and 14 MHz.
Document regional_rule_with(Document exchange = nullptr) {
    // The set is named area and reads the exchange field, so a contact that counts for it shows up
    // as "area:" plus the number, for example "area:03" in the quota test.
    Document r = rules::base_rule(Document::array({rules::multiplier_set("area", "exchange")}));
    // The single window runs from 09:00 to 21:00 on the date that qso() writes, so the times in
    // the short tests fall inside it unless a test replaces the windows.
    Document e = rules::base_event(Document::array({window("2026-03-05 09:00", "2026-03-05 21:00")}),
                                   Document::array({category("A")}));
    // A null argument leaves the key out altogether instead of storing null, so the plain rule has
    // no exchange section and its received numbers are taken without decoding.
    if (!exchange.is_null()) e["exchange"] = std::move(exchange);
    r["event"] = std::move(e);
    return r;
}

// Builds the entrant's declarations for category A. The flags start empty, so a test of the
// operating or band-change limits must set HISTORY_FLAG itself or it gets one more "未確認" problem.
Document context(double power = 50) {
    return {{"category", "A"}, {"power", power}, {"flags", Document::object()}};
}
// contest::score takes the context by pointer, so this one lives in a static and outlasts the
// call. It is shared and const: a test that needs other declarations builds its own from
// context().
const Document* plain() {
    static const Document c = context();
    return &c;
}

using kavlo::test::contest_rows::make;

// Mind the order of the string arguments: the received number comes before the sent one, and
// swapping them still compiles. The date and the own callsign are fixed; a test that needs others
// overwrites the field afterwards.
Fields qso(const std::string& time, const std::string& call, const std::string& band,
           const std::string& received, const std::string& sent, const std::string& mode = "CW") {
    return {{"date", std::string("2026-03-05")},
            {"time", time},
            {"call", call},
            {"band", band},
            {"mode", mode},
            {"exchange", received},
            {"sent", sent},
            {"own", std::string("JE7QWX")}};
}

// Returns the text of the std::invalid_argument that validation throws, or "<no failure>" when the
// rule is accepted. Other tests compare with that exact marker.
std::string invalid(const Document& rule) {
    return failure_text<std::invalid_argument>([&] { contest::validate(rule); });
}

// Decodes one contact under the rule's exchange through the pipeline: its failure text, or "" and the row.
std::pair<std::string, contest::WorkingRow> decode(const Document& rule, const Fields& fields,
                                                   const Document& ctx = context()) {
    // An invalid rule would make the decoding result meaningless, so the rule is checked first;
    // EXPECT only records the failure and the decoding still runs.
    EXPECT_EQ(invalid(rule), "<no failure>");
    const contest::Entries entries = make({fields});
    contest::Prepared p = contest::prepare(rule, entries, &ctx);
    // The row is a reference into p, which dies with this function; the returned pair takes a
    // copy. Callers may therefore keep the row, and read its annotations, after the call.
    const contest::WorkingRow& row = p.rows.at(0);
    return {row.event_error.value_or(""), row};
}

// Pins the power letters from both sides of their limits. Each case changes only the sent number,
// band or declared power, so a failure points at one limit; the received 10P stays valid
// throughout.
TEST(ExchangeKinds, PowerLettersAgainstTheDeclaredPower) {
    const Document rule = regional_rule_with(
        {{"kind", "jarl_region_power"}, {"regions", {"13", "10"}}, {"same_sent_region", false}});
    const std::string power_message = "送信番号の電力文字と申告した最大電力が矛盾しています。";
    struct Case {
        std::string sent, band;
        std::optional<double> power;
        std::string message;
    };
    // M depends on the band: 15 W contradicts it on 50 MHz but not on 7 MHz, while 21 W passes on
    // 50. H needs more than 100 W, so 100 fails and 101 passes, and L fails at exactly 5. Without
    // a declared power there is nothing to contradict, and a lower-case letter is accepted. 013M
    // fails on its region, since 013 is not in the list and its zero is not dropped to give 13.
    const std::vector<Case> cases = {
        {"13M", "50", 15, power_message},
        {"13M", "7", 15, ""},
        {"13M", "50", 21, ""},
        {"13H", "7", 100, power_message},
        {"13H", "7", 101, ""},
        {"13P", "7", 0.001, ""},
        {"13H", "7", std::nullopt, ""},
        {"13m", "7", 15, ""},
        {"13L", "7", 5, power_message},
        {"013M", "7", 50, "送信番号は有効な都府県地域番号＋H/M/L/Pを確認してください。"},
    };
    for (const Case& c : cases) {
        // The rule is copied per case because the category's bands are replaced: the fixture
        // offers 7 and 14 only, and the M limit has to be seen on 50 as well.
        Document r = rule;
        r["event"]["categories"][0]["bands"] = {"7", "50"};
        Document ctx = context();
        // An undeclared power is a context without the key, not one holding null or zero, so the
        // empty optional erases it.
        if (c.power)
            ctx["power"] = *c.power;
        else
            ctx.erase("power");
        EXPECT_EQ(decode(r, qso("10:00", "JA1ABC", c.band, "10P", c.sent), ctx).first, c.message)
            << c.sent << " " << c.band;
    }
    // 013 passes once it is a region; the received letter only needs its form.
    Document with_013 = rule;
    // With both 13 and 013 listed, the annotation must say 013, which shows that the two stay
    // distinct regions. The received 10p claims a low power while the declared one is 50 W and
    // still passes, because only the sent letter is held against the declaration.
    with_013["event"]["exchange"]["regions"] = {"13", "013", "10"};
    const auto [message, row] = decode(with_013, qso("10:00", "JA1ABC", "7", "10p", "013M"));
    EXPECT_EQ(message, "");
    EXPECT_EQ(row.area, "10");
    EXPECT_EQ(contest::annotation(row, "_sent_region"), "013");
}

// Goes through the exchange kinds with one contact per call. same_sent_region is false in each
// rule, so that only the decoding of the numbers is under test.
TEST(ExchangeKinds, DecodingOfEachKind) {
    const Document numbered = regional_rule_with(
        {{"kind", "numbered_region"}, {"codes", {"0101", "0102"}}, {"same_sent_region", false}});
    // 101 and 0101 differ: a lost leading zero is refused with a hint to keep it, not repaired.
    // The next check shows a listed number arriving in row.area unchanged.
    EXPECT_EQ(decode(numbered, qso("10:00", "JA1ABC", "7", "101", "0101")).first,
              "受信番号は大会専用辞書にある地域番号を入力してください（先頭0を保持）。");
    EXPECT_EQ(decode(numbered, qso("10:00", "JA1ABC", "7", "0102", "0101")).second.area, "0102");
    // The sent number as it stands, and trimmed where the entry holds spaces around it.
    for (const char* sent : {"0101", " 0101 "})
        EXPECT_EQ(decode(numbered, qso("10:00", "JA1ABC", "7", "0102", sent)).second.sent_region, "0101")
            << sent;

    // LOCAL and OUT stand in the code list as regions, not as numbers that a station sends: a
    // seven-digit postal number is turned into LOCAL, and an own number from outside is turned
    // into OUT.
    const Document postal = regional_rule_with(
        {{"kind", "postal_region"}, {"codes", {"LOCAL", "1401", "OUT"}}, {"same_sent_region", false}});
    {
        // The sent number 1000001 has seven digits and so becomes region LOCAL with the scope
        // "postal". The number as sent is kept beside it in _postal_sent, since the region alone
        // no longer tells which one it was.
        const auto [message, row] = decode(postal, qso("10:00", "JA1ABC", "7", "1401", "1000001"));
        EXPECT_EQ(message, "");
        EXPECT_EQ(contest::annotation(row, "_sent_region"), "LOCAL");
        EXPECT_EQ(contest::annotation(row, "_sent_region_scope"), "postal");
        EXPECT_EQ(contest::annotation(row, "_postal_sent"), "1000001");
        // The reverse direction: the own station sends 1401, a code from outside, and its sent
        // region becomes OUT, not 1401.
        EXPECT_EQ(contest::annotation(decode(postal, qso("10:00", "JA1ABC", "7", "1000001", "1401")).second,
                                      "_sent_region"),
                  "OUT");
        // LOCAL is in the code list and is still refused as a received number. Only a seven-digit
        // postal number or a code from outside may be entered.
        EXPECT_EQ(decode(postal, qso("10:00", "JA1ABC", "7", "LOCAL", "1401")).first,
                  "県内は郵便番号7桁、県外は運用市郡区番号を入力してください。");
    }

    // Each profile ties its bands to its own codes, code lengths, M threshold and points, so the
    // same number can be valid on one band and refused on another.
    Document band_power = regional_rule_with({{"kind", "jarl_band_power"},
                                              {"same_sent_region", false},
                                              {"parent_regions", {{"1001", "10"}}},
                                              {"profiles",
                                               {{{"id", "low"},
                                                 {"bands", {"7"}},
                                                 {"codes", {"10", "13", "101"}},
                                                 {"code_lengths", {2, 3}},
                                                 {"m_threshold", 10},
                                                 {"points", 1}},
                                                {{"id", "high"},
                                                 {"bands", {"14"}},
                                                 {"codes", {"1001", "1002", "10"}},
                                                 {"code_lengths", {2, 4}},
                                                 {"m_threshold", 20},
                                                 {"points", 3}}}}});
    // 21 is allowed in the category but no profile covers it, which is what the first case needs
    // to reach the message about a band without exchange rules.
    band_power["event"]["categories"][0]["bands"] = {"7", "14", "21"};
    struct Case {
        Fields fields;
        std::string message, points, parent;
    };
    // 1001H fails on 7 MHz because only the profile for 14 lists 1001. For the parent region, a
    // two-digit code stands for itself (13 gives 13), 1001 goes through parent_regions to 10, and
    // 1002 has no mapping, so it gets no annotation and shows as "-". The points follow the
    // profile of the band: 1 on 7 MHz and 3 on 14.
    const std::vector<Case> cases = {
        {qso("10:00", "JA1ABC", "21", "10H", "13H"), "このバンドの交換番号規則が未設定です。", "", ""},
        {qso("10:00", "JA1ABC", "7", "1001H", "13H"),
         "受信番号の地域番号・桁数・電力文字を確認してください。", "", ""},
        {qso("10:00", "JA1ABC", "7", "101L", "13L"), "", "1", "13"},
        {qso("10:00", "JA1ABC", "14", "10L", "1001M"), "", "3", "10"},
        {qso("10:00", "JA1ABC", "14", "10L", "1002M"), "", "3", "-"},
        {qso("10:00", "JA1ABC", "14", "10L", "10M", "CW"), "", "3", "10"},
    };
    for (const Case& c : cases) {
        // 25 W lies above the 20 W threshold of the profile for 14 MHz, so the M numbers sent
        // there do not contradict the declaration.
        const auto [message, row] = decode(band_power, c.fields, context(25));
        EXPECT_EQ(message, c.message);
        // A refused row is checked for its message only. Going on would dereference
        // computed_points, which is expected only on a row that decoded.
        if (!c.message.empty()) continue;
        EXPECT_EQ(row.computed_points->to_string(), c.points);
        EXPECT_EQ(contest::annotation(row, "_sent_parent").value_or("-"), c.parent);
    }
    // M on the 14 MHz profile needs more than its threshold of 20 W.
    EXPECT_EQ(decode(band_power, qso("10:00", "JA1ABC", "14", "10L", "10M"), context(15)).first,
              "送信番号の電力文字と申告した最大電力が矛盾しています。");

    // region_map turns the received code into the region that scores, here AB into X1. CD has no
    // mapping and serves as the sent number.
    const Document literal = regional_rule_with({{"kind", "literal_region"},
                                                 {"codes", {"AB", "CD"}},
                                                 {"same_sent_region", false},
                                                 {"region_map", {{"AB", "X1"}}}});
    // The entrant may fill the auxiliary area with the code as received or with the region it maps
    // to; both agree with a received AB, and row.area ends up as X1 either way.
    for (const std::string area : {"AB", "X1"}) {
        Fields f = qso("10:00", "JA1ABC", "7", "AB", "CD");
        f["area"] = area;
        const auto [message, row] = decode(literal, f);
        EXPECT_EQ(message, "");
        EXPECT_EQ(row.area, "X1");
    }
    // CD is a valid code of this rule, so the refusal comes from the disagreement with the
    // received AB and not from an unknown value.
    Fields differing = qso("10:00", "JA1ABC", "7", "AB", "CD");
    differing["area"] = std::string("CD");
    EXPECT_EQ(decode(literal, differing).first, "補助入力の地域と受信ナンバーの地域が一致しません。");
    // The same contact is rewritten for the postal rule. Both numbers have the seven-digit postal
    // form and differ only in the last digit, so the auxiliary input must match the received
    // number itself and not just its form.
    differing["exchange"] = std::string("1000001");
    differing["area"] = std::string("1000002");
    differing["sent"] = std::string("1401");
    EXPECT_EQ(decode(postal, differing).first, "地域補助と実受信番号が一致しません。");
}

// Follows jarl_tx_ids through one rule that is changed step by step, so the order of the blocks
// matters: each expectation depends on the edits made before it.
TEST(ExchangeKinds, TransmitterIdsForTheLeagueLog) {
    Document rule = regional_rule_with();
    Document& cat = rule["event"]["categories"][0];
    cat["timing"] = {
        {"band_change",
         {{"kind", "stay"}, {"min_minutes", 10}, {"tx_ids", {"1", "2"}}, {"on_violation", "block"}}}};
    // Captures the rule by reference and looks the category up again on each call, so the same
    // lambda reports on the rule as it stands after each edit.
    const auto ids = [&] {
        return failure_text<std::invalid_argument>(
            [&] { contest::jarl_tx_ids(rule, rule["event"]["categories"][0]); });
    };
    EXPECT_EQ(ids(), "この部門は送信系列の出力が必要です。JARL系列表記の指定がありません。");
    // Transmitter ids in the timing section call for a transmitter column in the league log.
    // Setting jarl_tx declares that output, and the same ids are then accepted.
    rule["event"]["submission"] = {{"formats", {"JARL R1.0"}},
                                   {"zone", "JST"},
                                   {"contest", "テスト"},
                                   {"instructions", ""},
                                   {"jarl_tx", true}};
    EXPECT_EQ(ids(), "<no failure>");
    EXPECT_EQ(contest::jarl_tx_ids(rule, rule["event"]["categories"][0]),
              (std::vector<std::string>{"1", "2"}));
    // The id A is fine for the timing rule, so validation accepts it, but the log output takes
    // only different single digits, two at most. The two checks are separate and must both be
    // asked.
    rule["event"]["categories"][0]["timing"]["band_change"]["tx_ids"] = {"A"};
    EXPECT_EQ(invalid(rule), "<no failure>");
    EXPECT_EQ(ids(), "JARL出力の送信系列は異なる1桁数字を最大2種類指定してください。");
    // Without a timing section there are no ids to write, and the result is an empty list instead
    // of an error.
    rule["event"]["categories"][0].erase("timing");
    EXPECT_TRUE(contest::jarl_tx_ids(rule, rule["event"]["categories"][0]).empty());
}

// 2501 and 2502 are local and 1301 is outside. Y marks a qualifying operator and X a designated
// station, here JA2XYZ in 2501 only. Returned by value, so that a test can alter one key without
// touching the others' section.
Document tagged_section() {
    return {{"kind", "tagged_region"},
            {"codes", {"2501", "2502", "1301"}},
            {"local_codes", {"2501", "2502"}},
            {"same_sent_region", false},
            {"tag_points", {{"Y", 3}, {"X", 10}}},
            {"operator_tag", "Y"},
            {"special_tag", "X"},
            {"special_calls", {{"JA2XYZ", {"2501"}}}},
            {"young_below", 20},
            {"reference_date", "2026-03-05"}};
}

// Covers the tags on received and sent numbers, the proof that a Y operator needs, and the lines
// written for the submission. The named contacts are copies of one another with a single field
// changed.
TEST(TaggedRegion, TagsPointsAndOperators) {
    const Document rule = regional_rule_with(tagged_section());
    struct Case {
        std::string what;
        Fields fields;
        std::string message, points;
    };
    Fields young = qso("10:00", "JA1ABC", "7", "2502", "2501Y");
    young["operator_name"] = std::string("山田花子");
    // Born 2006-03-05, the operator turns 20 on the day of the contact and is no longer below
    // young_below. Born one day later, the operator is still 19, which is the closest pair around
    // the limit.
    Fields exactly = young;
    exactly["operator_birthdate"] = std::string("2006-03-05");
    Fields day_later = young;
    day_later["operator_birthdate"] = std::string("2006-03-06");
    Fields yl = young;
    yl["operator_yl"] = true;
    // Read loosely, a birth date in 2010 would make the operator young enough. It must fail with
    // the date message, since 30 February does not exist.
    Fields impossible = young;
    impossible["operator_birthdate"] = std::string("2010-02-30");
    Fields own_designated = qso("10:00", "JA1ABC", "7", "2502", "2501");
    // The own call carries a portable suffix, so this case also requires that the designation is
    // looked up by the base call JA2XYZ.
    own_designated["own"] = std::string("JA2XYZ/3");
    // Points come from the tag received, not from the one sent: X gives 10, while a contact with a
    // sent Y and an untagged 2502 leaves computed_points empty, shown as "-". A designated station
    // without X is refused just as X from an undesignated one is, and both tags are refused on a
    // number from outside.
    const std::vector<Case> cases = {
        {"designated X", qso("10:00", "JA2XYZ", "7", "2501X", "2502"), "", "10"},
        {"designated portable X", qso("10:00", "ja2xyz/3", "7", "2501x", "2502"), "", "10"},
        {"undesignated X", qso("10:00", "JA1ABC", "7", "2501X", "2502"),
         "X受信番号と年度指定局・運用地域が一致しません。", ""},
        {"designated without X", qso("10:00", "JA2XYZ", "7", "2501", "2502"),
         "年度指定局の受信番号にXがありません。交換記録を確認してください。", ""},
        {"tag outside", qso("10:00", "JA1ABC", "7", "1301Y", "2502"),
         "府外の受信番号にY/Xがあります。交換記録を確認してください。", ""},
        {"plain outside", qso("10:00", "JA1ABC", "7", "1301", "2502"), "", "-"},
        {"unknown tag", qso("10:00", "JA1ABC", "7", "2501Z", "2502"),
         "受信番号の地域番号・付加文字を確認してください。", ""},
        {"Y born exactly 20 years before", exactly,
         "Y送信行はYL又は規約年齢未満の実運用者である必要があります。", ""},
        {"Y born a day later", day_later, "", "-"},
        {"Y as YL without birth date", yl, "", "-"},
        {"Y with an impossible birth date", impossible, std::string(tagged::DATE_MESSAGE), ""},
        {"Y without operator", qso("10:00", "JA1ABC", "7", "2502", "2501Y"),
         "Y送信行の実運用者のコール・氏名を入力してください。", ""},
        {"own designated without X", own_designated, "年度指定局の送信番号にはXが必要です。", ""},
        {"sent tag outside", qso("10:00", "JA1ABC", "7", "2502", "1301Y"),
         "府外の送信番号にはY/Xを付けられません。", ""},
    };
    for (const Case& c : cases) {
        const auto [message, row] = decode(rule, c.fields);
        EXPECT_EQ(message, c.message) << c.what;
        // The points column is compared only for accepted rows; for refused ones it is left empty
        // in the table and says nothing.
        if (c.message.empty()) {
            EXPECT_EQ(row.computed_points ? row.computed_points->to_string() : "-", c.points) << c.what;
        }
    }
    // Trims, raises to upper case and cuts the suffix. Only one suffix goes: JE7QWX/3/P keeps its
    // /3, so a call with two suffixes does not reduce to the plain call here.
    EXPECT_EQ(tagged::tolerant_base_call(" je7qwx/3 "), "JE7QWX");
    EXPECT_EQ(tagged::tolerant_base_call("JE7QWX/3/P"), "JE7QWX/3");
    EXPECT_EQ(tagged::tolerant_base_call("JE7QWX/JD1"), "JE7QWX");
    // The first argument is the birth date and the second the day of operation. A birth one day
    // after the contact is an error and not a negative age.
    EXPECT_EQ(failure_text<std::invalid_argument>([] { tagged::age_at("2026-03-06", "2026-03-05"); }),
              "生年月日が運用日より後です。");

    // Two rows with the same operator give one comment line; an SO category may name only one.
    Fields second = day_later;
    // The second contact needs another time and callsign but keeps name and birth date, so that it
    // is the same operator working a different station.
    second["time"] = std::string("10:05");
    second["call"] = std::string("JA1XYZ");
    Fields third = yl;
    third["time"] = std::string("10:10");
    third["call"] = std::string("JA1QQQ");
    // The third operator qualifies as YL and gives no birth date, so the submission line has to
    // show the other form of proof.
    third["operator_name"] = std::string("鈴木");
    const contest::Entries entries = make({day_later, second, third});
    const Document ctx = context();
    const contest::Prepared p = contest::prepare(rule, entries, &ctx);
    // The entrant's own comment is trimmed and stays in front; the operator list follows it. 山田花子
    // appears once for two contacts, and 鈴木 is listed with the sex instead of a birth date.
    const Document info =
        tagged::submission_comments(tagged_section(), p.rows, entries, {{"comments", " 楽しかった "}});
    EXPECT_EQ(info["comments"],
              "楽しかった Y送信の実運用者: 山田花子 / 生年月日: 2006-03-06; 鈴木 / 性別: 女性（YL）");
    Document so = rule;
    // The log is unchanged and names two different operators, so declaring the category SO is what
    // brings up the problem. It belongs to the whole entry and therefore has no row number.
    so["event"]["categories"][0]["operator"] = "SO";
    EXPECT_EQ(contest::prepare(so, entries, &ctx).problems,
              (std::vector<std::string>{"SO部門でY送信の実運用者が複数指定されています。"}));
}

// The blocks share one rule, and each replaces the category's regional section as a whole. The
// quotas of one block are thus gone before the operator checks of the next.
TEST(Regional, ContactRulesQuotasAndOperators) {
    Document rule = regional_rule_with(
        {{"kind", "numbered_region"}, {"codes", {"01", "02", "03"}}, {"same_sent_region", false}});
    // Makes 01 the local area, so 02 and 03 are both outside. A contact needs 01 on at least one
    // side to count.
    rule["event"]["regional"] = {{"local_codes", {"01"}}};
    // 01 <-> 02 counts; 02 <-> 02 is between two outside stations.
    {
        const Score s = contest::score(
            rule, make({qso("10:00", "JA1ABC", "7", "02", "01"), qso("10:05", "JA1XYZ", "7", "02", "02")}),
            plain());
        EXPECT_EQ(s.rows[0].reason, "通常点");
        EXPECT_EQ(s.rows[1].reason, "管外同士の交信は対象外");
    }
    // Quotas: waived while every valid contact was sent from 01; base callsigns count once.
    Document& regional = rule["event"]["categories"][0]["regional"];
    // Two different stations in 02 are required. The waiver holds only while the valid contacts
    // were sent from 01, so a single valid contact sent from elsewhere brings the quota back.
    regional["quotas"] = {{{"codes", {"02"}}, {"min_calls", 2}, {"unless_sent_in", {"01"}}}};
    // Takes the rule by reference, so it scores with whatever the regional section holds at the
    // time of the call.
    const auto problems = [&](const std::vector<Fields>& rows) {
        return contest::score(rule, make(rows), plain()).problems;
    };
    // One station is fewer than the two required, yet no problem appears, because the contact was
    // sent from 01.
    EXPECT_EQ(problems({qso("10:00", "JA1ABC", "7", "02", "01")}), std::vector<std::string>{});
    const std::string one = "提出種目内の対象地域局との交信は 1 局／必要 2 局です。";
    // The third contact is sent from 03, which ends the waiver; it is received from 01 and so
    // remains valid. JE7QWX and JE7QWX/1 are on different bands and are not duplicates, but they
    // share one base call, which gives 1 station of 2.
    EXPECT_EQ(problems({qso("10:00", "JE7QWX", "7", "02", "01"), qso("10:05", "JE7QWX/1", "14", "02", "01"),
                        qso("10:10", "JA1ABC", "7", "01", "03")}),
              std::vector<std::string>{one});
    // An empty log does not count as one sent entirely from 01: the quota stands and reports 0 of
    // 2.
    EXPECT_EQ(problems({}),
              std::vector<std::string>{"提出種目内の対象地域局との交信は 0 局／必要 2 局です。"});
    // Operators.
    regional = {{"min_operators", 2}};
    Fields a = qso("10:00", "JA1ABC", "7", "02", "01");
    Fields b = qso("10:05", "JA1XYZ", "7", "02", "01");
    // While contacts have no operator assigned, only the request to assign them appears; the
    // shortfall against the two required operators is not reported on top of it.
    EXPECT_EQ(problems({a, b}),
              std::vector<std::string>{"有効交信ごとの実運用者を交信情報画面で割り当ててください。"});
    a["operator_name"] = std::string("JA1AAA");
    // Spaces and letter case do not make a second operator: " ja1aaa " is JA1AAA again, so the
    // count stays at 1 of 2.
    b["operator_name"] = std::string(" ja1aaa ");
    EXPECT_EQ(
        problems({a, b}),
        std::vector<std::string>{"実際に交信した運用者が最低 2 人に届きません。名簿だけでは満たしません。"});
    b["operator_name"] = std::string("JA1BBB");
    EXPECT_EQ(problems({a, b}), std::vector<std::string>{});
    // Fixed points, multiplier numbers and band groups.
    regional = {
        {"points_by_code", {{"02", 5}}}, {"multiplier_codes", {"03"}}, {"required_band_groups", {{"14"}}}};
    // Code 02 has fixed points but is not among the multiplier codes, so the first row gets 5
    // points and no multiplier. Both contacts are on 7 MHz, which leaves the required group with
    // 14 unworked.
    const Score s = contest::score(
        rule, make({qso("10:00", "JA1ABC", "7", "02", "01"), qso("10:05", "JA1XYZ", "7", "03", "01")}),
        plain());
    EXPECT_EQ(s.rows[0].points->to_string(), "5");
    EXPECT_EQ(s.rows[0].multi, std::nullopt);
    EXPECT_EQ(s.rows[1].multi, "area:03");
    EXPECT_EQ(s.problems, std::vector<std::string>{"必要な帯域群で有効交信がありません: 14 MHz"});
}

// A long log counts its quotas in parts: stations at the parts' first and last rows all count, once
// per base call, and a call without a base call in the last part fails its quota alone.
TEST(Regional, QuotasOverALongLog) {
    Document rule = regional_rule_with(
        {{"kind", "numbered_region"}, {"codes", {"01", "02", "03"}}, {"same_sent_region", false}});
    Document& regional = rule["event"]["categories"][0]["regional"];
    std::vector<Fields> rows;
    // The filler contacts receive 01, which neither quota asks for, and each has a callsign of its
    // own. They only give the log its length.
    for (int i = 0; i < 40000; ++i) rows.push_back(qso("10:00", "JA" + std::to_string(i), "7", "01", "01"));
    // The rows sit at the log's ends and on both sides of 16384 and 32768. JA1AA at row 0 and
    // JA1AA/1 at 32768 are one station in two parts, so the seven entries make six stations:
    // JA1AA, JA1AB, JA1AC, JA1AD, JA1AE and 7J1AF.
    const std::map<int, std::string> quota_rows = {{0, "JA1AA"},      {16383, "JA1AB"},   {16384, "JA1AC"},
                                                   {32767, "JA1AD"},  {32768, "JA1AA/1"}, {39999, "JA1AE"},
                                                   {20000, "7J1AF/2"}};
    for (const auto& [at, call] : quota_rows) {
        rows[at]["call"] = call;
        rows[at]["exchange"] = std::string("02");
    }
    // JA1/JA2 has no base call that can be told for certain. It is received from 03 so that only
    // the second quota, when present, has to look at it.
    rows[39998]["call"] = std::string("JA1/JA2");
    rows[39998]["exchange"] = std::string("03");
    const contest::Entries entries = make(rows);
    const std::string six = "提出種目内の対象地域局との交信は 6 局／必要 7 局です。";
    const std::string no_base(contest::BASE_CALL_MESSAGE);
    // A quota waived by the sent region never looks at its stations: the call without a base call
    // fails nothing there.
    struct Case {
        int need_02;
        bool with_03;
        std::vector<std::string> problems;
        bool waive_03 = false;
    };
    // The required 6 and 7 lie on either side of the six stations present. With both quotas the
    // problems come in the order of the quotas, and the unreadable call of the second neither
    // stops nor changes the count of the first.
    for (const Case& c : std::vector<Case>{{6, false, {}},
                                           {7, false, {six}},
                                           {7, true, {six, no_base}},
                                           {1, true, {no_base}},
                                           {7, true, {six}, true}}) {
        // Assigning the list anew drops the second quota and the waiver of the case before, so the
        // cases do not depend on their order.
        regional["quotas"] = {{{"codes", {"02"}}, {"min_calls", c.need_02}}};
        if (c.with_03) regional["quotas"].push_back({{"codes", {"03"}}, {"min_calls", 1}});
        // Index 1 exists only where with_03 added the second quota, so waive_03 must not be set
        // alone. The whole log is sent from 01, which fulfils the waiver.
        if (c.waive_03) regional["quotas"][1]["unless_sent_in"] = {"01"};
        EXPECT_EQ(contest::score(rule, entries, plain()).problems, c.problems)
            << c.need_02 << c.with_03 << c.waive_03;
    }
}

// Three separate topics on three separate rules: the choice among repeated contacts, duplicates by
// base call together with entry sets, and the CW award with its submission lines.
TEST(Regional, HighestEntrySetsCwAwardAndBaseDuplicates) {
    Document rule = regional_rule_with();
    rule["event"]["prefer"] = "highest";
    // A received 3 is worth 3 points, so the second and third contacts beat the first. Between
    // those two the tie goes to the earlier one, and the loser gets the same reason as the contact
    // with fewer points.
    rule["conditions"] = {{{"when", {{"field", "exchange"}, {"op", "eq"}, {"value", "3"}}}, {"points", 3}}};
    const Score h =
        contest::score(rule,
                       make({qso("10:00", "JA1ABC", "7", "1", ""), qso("10:05", "JA1ABC", "7", "3", ""),
                             qso("10:10", "JA1ABC", "7", "3", "")}),
                       plain());
    const std::string loser = "同局・同バンドの高得点交信を採用（同点は先頭）";
    EXPECT_EQ(h.rows[0].reason, loser);
    EXPECT_EQ(h.rows[1].reason, "条件 1");
    EXPECT_EQ(h.rows[2].reason, loser);

    // Strict base callsigns in the duplicate key.
    Document base = regional_rule_with();
    // JE7QWX/1 reduces to JE7QWX and becomes a duplicate. JE7QWX/JF9XQA could mean either call, so
    // the row is reported as a problem instead of being counted as new or as a duplicate.
    base["event"]["regional"] = {{"base_call_duplicates", true}};
    const Score d =
        contest::score(base,
                       make({qso("10:00", "JE7QWX", "7", "1", ""), qso("10:05", "JE7QWX/1", "7", "1", ""),
                             qso("10:10", "JE7QWX/JF9XQA", "7", "1", "")}),
                       plain());
    EXPECT_EQ(d.rows[1].reason, "重複");
    EXPECT_EQ(d.problems, std::vector<std::string>{"3行目: 同一局判定の基本コールを一意に確認できません。"});

    // Entry sets.
    Document sets = regional_rule_with();
    // The kind hf_vu sorts categories by band into two sides: A and B on 7 and 28 are HF, while C
    // and D on 144 and the 10 GHz bands are VU. Two categories on one side overlap even though
    // they share no band.
    sets["event"]["categories"] = {category("A", {"7"}), category("B", {"28"}), category("C", {"144"}),
                                   category("D", {"10G", "10.1G"})};
    sets["event"]["regional"] = {{"entry_set", {{"max", 3}, {"kind", "hf_vu"}}}};
    // Calls the context check directly, without a log. The current category is always A, the first
    // one, so a set without A is refused, as {B, C} shows, however compatible its members are.
    const auto set_problems = [&](Document chosen) {
        Document ctx = context();
        ctx["entry_categories"] = std::move(chosen);
        return contest::regional::check_context(sets["event"], sets["event"]["categories"][0], ctx);
    };
    const std::string overlap =
        "提出する種目の帯域・区分が重複しています。実交信を分割しても併願できません。";
    EXPECT_EQ(set_problems({"A", "B"}), std::vector<std::string>{overlap});
    EXPECT_EQ(set_problems({"A", "C"}), std::vector<std::string>{});
    // Three categories stay within the maximum of 3, so the refusal here comes from C and D, both
    // on the VU side.
    EXPECT_EQ(set_problems({"A", "C", "D"}), std::vector<std::string>{overlap});
    EXPECT_EQ(set_problems({"B", "C"}),
              std::vector<std::string>{"今回提出する全種目を選択し、上限と現在の種目を確認してください。"});
    EXPECT_EQ(set_problems({"A", "Z"}), std::vector<std::string>{"提出セットに未知の種目があります。"});

    // CW award: real three-digit reports on CW only; the operator line shows 未割当.
    Document award = regional_rule_with();
    // The award is switched on for the event, while the operator requirement sits in the category.
    // Both are needed: the first asks for real reports, the second makes the submission list who
    // worked each contact.
    award["event"]["regional"] = {{"cw_award", true}};
    award["event"]["categories"][0]["regional"] = {{"min_operators", 1}};
    Fields cw = qso("10:00", "JA1ABC", "7", "1", "");
    cw["rst_sent"] = std::string("599");
    // A report of two digits is not enough for a CW contact. The problem text also promises that
    // 599 is never filled in for it.
    cw["rst_received"] = std::string("59");
    Fields ssb = qso("10:05", "JA1XYZ", "14", "1", "", "SSB");
    ssb["operator_name"] = std::string("JA1AAA");
    const std::vector<std::string> rst = contest::score(award, make({cw, ssb}), plain()).problems;
    // Searches the list instead of comparing it whole, because the CW contact has no operator yet
    // and that brings a problem of its own.
    EXPECT_NE(std::find(rst.begin(), rst.end(),
                        "1行目: 電信交信の実送受信RSTは3桁で確認してください。599を自動補完しません。"),
              rst.end());
    cw["rst_received"] = std::string("579");
    // The entrant's comment comes first, then one item per contact with date, time, band and call.
    // A contact without an operator is listed as 未割当 and not left out.
    const Document assigned =
        contest::regional::submission_info(award, plain(), {{"comments", "ありがとう"}}, make({cw, ssb}));
    EXPECT_EQ(
        assigned["comments"],
        "ありがとう 交信担当: 2026-03-05 10:00 7MHz JA1ABC=未割当; 2026-03-05 10:05 14MHz JA1XYZ=JA1AAA");
    // An individual station gets the CW-only score line.
    cw["operator_name"] = std::string("JA1AAA");
    Document ctx = context();
    ctx["station_type"] = "individual";
    // The extra line scores the CW contact alone: 1 point times 1 multiplier, with the SSB contact
    // left out although it is still in the operator list. Without a comment from the entrant the
    // text starts directly with that list.
    const Document info =
        contest::regional::submission_info(award, &ctx, Document::object(), make({cw, ssb}));
    EXPECT_EQ(info["comments"],
              "交信担当: 2026-03-05 10:00 7MHz JA1ABC=JA1AAA; 2026-03-05 10:05 14MHz JA1XYZ=JA1AAA "
              "電信部門: CWのみ 1点 × 1マルチ = 1点（主催審査前）");
}

// The first half uses one log with and without the scope per window; the second half checks entry
// sets that are told apart by a named section.
TEST(Regional, MissingNumbersSentScopeAndSections) {
    Document rule = regional_rule_with(
        {{"kind", "numbered_region"}, {"codes", {"01", "02", "03"}}, {"same_sent_region", true}});
    rule["event"]["windows"] = {window("2026-03-05 09:00", "2026-03-05 12:00"),
                                window("2026-03-05 13:00", "2026-03-05 16:00")};
    rule["event"]["regional"] = {{"missing_exchange", {"?", "--"}}, {"sent_scope", "window"}};
    // 01 is sent in the first window and 02 in the second, which the scope per window allows. The
    // third contact sends 03 in the first window and would clash with 01 there, but its number was
    // not copied, so it does not take part in the comparison.
    const contest::Entries entries =
        make({qso("10:00", "JA1ABC", "7", "01", "01"), qso("14:00", "JA1ABC", "7", "01", "02"),
              qso("10:30", "JA1XYZ", "7", "?", "03")});
    // The same sent region is asked per window; a number not copied is kept out of scoring only.
    const Score s = contest::score(rule, entries, plain());
    EXPECT_EQ(s.problems, std::vector<std::string>{});
    EXPECT_EQ(s.rows[2].reason, "受信番号未取得（照合用に保持）");
    // Without the scope the sent region is compared over the whole event, and 01 against 02 is now
    // a conflict in the same log.
    rule["event"]["regional"].erase("sent_scope");
    EXPECT_EQ(contest::score(rule, entries, plain()).problems,
              std::vector<std::string>{
                  "同じ番号体系で送信地域が複数あります。移動範囲の条件と送信番号を確認してください。"});

    Document sets = regional_rule_with();
    // The three categories have the same bands and differ only in their sections. A and B share
    // S1, which is the overlap that the check must report.
    sets["event"]["categories"] = {category("A"), category("B"), category("C")};
    sets["event"]["categories"][0]["regional"] = {{"section", "S1"}};
    sets["event"]["categories"][1]["regional"] = {{"section", "S1"}};
    sets["event"]["categories"][2]["regional"] = {{"section", "S2"}};
    sets["event"]["regional"] = {{"entry_set", {{"max", 3}, {"kind", "sections"}}}};
    // ASSERT ends the test here if the sections are not accepted, since the context check below is
    // meant for a valid rule.
    ASSERT_EQ(invalid(sets), "<no failure>");
    Document ctx = context();
    ctx["entry_categories"] = {"A", "B", "C"};
    EXPECT_EQ(contest::regional::check_context(sets["event"], sets["event"]["categories"][0], ctx),
              std::vector<std::string>{
                  "提出する種目の帯域・区分が重複しています。実交信を分割しても併願できません。"});
}

// First the reading of times and blocks, then the operating limit. The later checks change the
// rule or the context in place, so each builds on the state that the one before it left.
TEST(Timing, StampsBlocksAndOperatingTime) {
    // The form is strict: two digits for the hour, a space between date and time, and a day that
    // exists in the calendar.
    for (const char* bad : {"2025-06-01 9:00", "2025-06-01T09:00", "2025-02-30 10:00"})
        EXPECT_FALSE(contest::stamp(bad)) << bad;
    EXPECT_TRUE(contest::stamp("2025-06-01 09:00"));
    // Blank lines are skipped but counted.
    EXPECT_EQ(failure_text<std::invalid_argument>([] {
                  contest::parse_blocks(
                      "\n2026-03-05 10:00 / 2026-03-05 11:00\n\n2026-03-05 12:00/2026-03-05 13:00");
              }),
              "運用区間 4行目: 開始 / 終了 の形式で入力してください。");
    EXPECT_EQ(failure_text<std::invalid_argument>(
                  [] { contest::parse_blocks("2026-03-05 11:00 / 2026-03-05 11:00"); }),
              "運用区間 1行目: 終了は開始より後です。");
    // Spaces at the ends, a carriage return and an empty line are tolerated. The blocks stay in
    // the order they were typed, so the later one is at index 0.
    const Document blocks = contest::parse_blocks(
        " 2026-03-05 11:05 / 2026-03-05 12:00 \r\n\n2026-03-05 10:00 / 2026-03-05 11:00");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0]["start"], "2026-03-05 11:05");
    EXPECT_EQ(blocks[0]["end"], "2026-03-05 12:00");

    Document rule = regional_rule_with();
    rule["event"]["categories"][0]["timing"] = {
        {"operating", {{"max_minutes", 118}, {"min_off_minutes", 10}}}};
    Document ctx = context();
    // Confirms the operating history beforehand. Without it each result below would also hold the
    // "未確認" problem, as the last check of this test shows.
    ctx["flags"][std::string(contest::HISTORY_FLAG)] = true;
    ctx["operating_blocks"] = blocks;
    const contest::Entries entries =
        make({qso("10:00", "JA1ABC", "7", "1", ""), qso("12:00", "JA1XYZ", "7", "1", "")});
    Score s = contest::score(rule, entries, &ctx);
    // The blocks last 55 and 60 minutes with a pause of 5 between them. The pause is shorter than
    // the required 10 and counts as operating: 55 + 60 + 5 = 120, over 118. The end of a block is
    // exclusive, so the contact at 12:00 is outside while the one at 10:00, on a start, is inside.
    EXPECT_EQ(s.problems, (std::vector<std::string>{"2行目: 申告した運用区間に交信が含まれていません。",
                                                    "運用時間 120分は上限 118分を超えています。"}));
    EXPECT_EQ(s.timing_summary->at(0), "運用時間 120分 / 上限 118分（10分未満の空白は運用時間に算入）");
    // A pause of exactly the minimum is a real pause: with 5 required, the 5 minutes no longer
    // count and 115 remain.
    rule["event"]["categories"][0]["timing"]["operating"]["min_off_minutes"] = 5;
    EXPECT_EQ(contest::score(rule, entries, &ctx).timing_summary->at(0),
              "運用時間 115分 / 上限 118分（5分未満の空白は運用時間に算入）");
    ctx["operating_blocks"] =
        contest::parse_blocks("2026-03-05 10:00 / 2026-03-05 11:00\n2026-03-05 10:30 / 2026-03-05 12:00");
    // Overlapping blocks are the only problem reported; the contact at 12:00, which neither block
    // contains, is not listed beside it.
    EXPECT_EQ(contest::score(rule, entries, &ctx).problems,
              std::vector<std::string>{"運用区間が重複しています。"});
    // The block starts at 08:00, an hour before the event opens. That it ends inside the window
    // does not help.
    ctx["operating_blocks"] = contest::parse_blocks("2026-03-05 08:00 / 2026-03-05 11:00");
    EXPECT_EQ(contest::score(rule, entries, &ctx).problems,
              std::vector<std::string>{"運用区間が開催時間外または大会の休憩時間にかかっています。"});
    ctx.erase("operating_blocks");
    ctx["flags"] = Document::object();
    // With neither confirmation nor blocks there are two problems, the confirmation first. The
    // rest periods are not worked out from the gaps between the contacts.
    EXPECT_EQ(
        contest::score(rule, entries, &ctx).problems,
        (std::vector<std::string>{"未確認: " + std::string(contest::HISTORY_FLAG),
                                  "実際の運用区間を入力してください。交信間隔だけでは休止と判定しません。"}));
}

// The reference named timing points into the rule, so each assignment to it changes what the
// following calls score. The default kind in the first part is a stay of 30 minutes that excludes
// violators.
TEST(Timing, BandChanges) {
    Document rule = regional_rule_with();
    rule["event"]["categories"][0]["bands"] = {"7", "14", "21"};
    Document& timing = rule["event"]["categories"][0]["timing"];
    timing = {{"band_change",
               {{"kind", "stay"},
                {"min_minutes", 30},
                {"tx_ids", Document::array()},
                {"on_violation", "exclude"}}}};
    Document ctx = context();
    ctx["flags"][std::string(contest::HISTORY_FLAG)] = true;
    // Returns the reason of each row in order, with the last summary line appended, so one
    // comparison covers both the marks and the count of violations.
    const auto reasons = [&](const std::vector<Fields>& rows) {
        const Score s = contest::score(rule, make(rows), &ctx);
        std::vector<std::string> out;
        for (const auto& r : s.rows) out.push_back(r.reason);
        out.push_back(s.timing_summary->back());
        return out;
    };
    const std::string stay = "送信系列 *: バンド変更後の最初の交信から30分未満の再変更";
    // The walk of a stay limit: excluded contacts are no change.
    EXPECT_EQ(reasons({qso("10:00", "JA1A", "7", "1", ""), qso("10:40", "JA1B", "14", "1", ""),
                       qso("11:00", "JA1C", "7", "1", ""), qso("11:05", "JA1D", "14", "1", ""),
                       qso("11:15", "JA1E", "7", "1", "")}),
              (std::vector<std::string>{"通常点", "通常点", stay, "通常点", "通常点",
                                        "バンド変更制限: 1件の違反候補（規則: 滞在時間）"}));
    // The limit already applies to the first band: leaving it after 10 minutes is a violation,
    // although no change came before.
    EXPECT_EQ(reasons({qso("10:00", "JA1A", "7", "1", ""), qso("10:10", "JA1B", "14", "1", "")})[1], stay);
    // With "block" the violating row is unsettled and becomes the new state.
    timing["band_change"]["on_violation"] = "block";
    // The third contact on 14 is ordinary because the blocked second one has moved the state to
    // 14. Had the state stayed on 7, it would be a second violation after 20 minutes.
    const Score blocked =
        contest::score(rule,
                       make({qso("10:00", "JA1A", "7", "1", ""), qso("10:10", "JA1B", "14", "1", ""),
                             qso("10:20", "JA1C", "14", "1", "")}),
                       &ctx);
    EXPECT_EQ(blocked.problems[0], "2行目: " + stay);
    EXPECT_EQ(blocked.rows[2].reason, "通常点");
    // Two bands in one minute of one transmitter unsettle both rows; on two transmitters they are fine.
    timing["band_change"]["tx_ids"] = {"1", "2"};
    Fields a = qso("10:00", "JA1A", "7", "1", "");
    Fields b = qso("10:00", "JA1B", "14", "1", "");
    // Once tx_ids names the transmitters, each one is followed by itself, and a contact has to say
    // which it used. The three checks below give b the same one, another one, and none.
    a["tx"] = std::string("1");
    b["tx"] = std::string("1");
    const std::string same_minute =
        "同一分・同一送信系列に異なるバンドがあります。分精度のログでは変更順を確定できません。";
    // The scoring steps list a blocked row once more under its own number.
    EXPECT_EQ(contest::score(rule, make({a, b}), &ctx).problems,
              (std::vector<std::string>{"1行目: " + same_minute, "2行目: " + same_minute,
                                        "1行目: " + same_minute, "2行目: " + same_minute}));
    b["tx"] = std::string("2");
    EXPECT_EQ(contest::score(rule, make({a, b}), &ctx).problems, std::vector<std::string>{});
    b.erase("tx");
    EXPECT_EQ(contest::score(rule, make({a, b}), &ctx).problems[0],
              "2行目: 送信系列を指定してください: 1, 2");
    // Hourly with no change allowed: every change violates, the first contact never.
    timing = {
        {"band_change",
         {{"kind", "hourly"}, {"max_changes", 0}, {"tx_ids", Document::array()}, {"on_violation", "block"}}}};
    // The hour in the message is the clock hour of the contact, here from 10:00 to 10:59. The
    // first contact sets the band and is not a change, so only row 2 can exceed a limit of 0.
    EXPECT_EQ(contest::score(
                  rule, make({qso("10:00", "JA1A", "7", "1", ""), qso("10:50", "JA1B", "14", "1", "")}), &ctx)
                  .problems[0],
              "2行目: 送信系列 *: 2026-03-05 10時台のバンド変更が0回を超過");
}

// A long log under both limits: the operating check's problems and summary line come first, then the
// band-change check's, each as the check alone gives them.
TEST(Timing, LongLogsUnderBothLimits) {
    Document rule = regional_rule_with();
    rule["event"]["categories"][0]["bands"] = {"7", "14"};
    // The limit of 100000 minutes is far above the length of the event, so the problems of this
    // check come from contacts outside the declared block and not from the total.
    const Document operating = {{"max_minutes", 100000}, {"min_off_minutes", 10}};
    const Document band_change = {
        {"kind", "stay"}, {"min_minutes", 30}, {"tx_ids", Document::array()}, {"on_violation", "block"}};
    Document ctx = context();
    ctx["flags"][std::string(contest::HISTORY_FLAG)] = true;
    ctx["operating_blocks"] = contest::parse_blocks("2026-03-05 09:00 / 2026-03-05 15:00");
    std::vector<Fields> rows;
    for (int i = 0; i < 24000; ++i) {
        // With 40 contacts a minute from 09:00 the log runs until 18:59. The declared block ends
        // at 15:00, so the rows from index 14400 on, 9600 of them, lie outside it.
        const int minute = 9 * 60 + i / 40;
        char time[6];
        std::snprintf(time, sizeof time, "%02d:%02d", minute / 60 % 100, minute % 60);
        // One contact in a thousand is on 14. It falls into a minute filled with contacts on 7,
        // for example index 500 among 480 to 519, and so creates minutes with two bands.
        rows.push_back(qso(time, "JA" + std::to_string(i), i % 1000 == 500 ? "14" : "7", "1", ""));
    }
    const contest::Entries entries = make(rows);
    // Works on its own copy of the rule, so the limits of one run do not reach the next. The
    // summary is copied out of the prepared category before that goes away.
    const auto run = [&](bool with_operating, bool with_changes) {
        Document r = rule;
        Document& timing = r["event"]["categories"][0]["timing"];
        timing = Document::object();
        if (with_operating) timing["operating"] = operating;
        if (with_changes) timing["band_change"] = band_change;
        contest::Prepared prepared = contest::prepare(r, entries, &ctx);
        return std::pair{std::move(prepared.problems), prepared.category->timing_summary};
    };
    const auto both = run(true, true), alone = run(true, false), changes = run(false, true);
    std::vector<std::string> problems = alone.first, summary = alone.second;
    problems.insert(problems.end(), changes.first.begin(), changes.first.end());
    summary.insert(summary.end(), changes.second.begin(), changes.second.end());
    // Comparing two empty lists would also succeed. The lower bounds make sure that both checks
    // had plenty to report.
    EXPECT_GT(alone.first.size(), 1000u);
    EXPECT_GT(changes.first.size(), 100u);
    EXPECT_EQ(both.first, problems);
    EXPECT_EQ(both.second, summary);
}

// A long log whose marks are written in parts: every marked row, and only those, carries its text.
TEST(Timing, MarksOverALongLog) {
    Document rule = regional_rule_with();
    // The wide window is needed because 40000 contacts at one a minute last almost 28 days; at two
    // a minute they take about 14.
    rule["event"]["windows"] = {window("2026-03-01 00:00", "2026-05-01 00:00")};
    Document ctx = context();
    ctx["flags"][std::string(contest::HISTORY_FLAG)] = true;
    const std::string same_minute =
        "同一分・同一送信系列に異なるバンドがあります。分精度のログでは変更順を確定できません。";
    // A stay longer than the log: the first band stays the state, every change to the other violates.
    const std::string stay = "送信系列 *: バンド変更後の最初の交信から100000分未満の再変更";
    struct Case {
        const char* on_violation;
        int stay_minutes;
        int rows_a_minute;  // two: both bands in every minute; one: the band alternates minute by minute
        bool all_marked;    // else every second row
        std::string text;
    };
    // With "block" each minute holds both bands, so each row is unsettled. With "exclude" the even
    // indexes are on 7 and the odd ones on 14; an excluded contact does not change the state,
    // which therefore stays on 7, and the odd rows are the ones marked.
    for (const Case& c :
         std::vector<Case>{{"block", 30, 2, true, same_minute}, {"exclude", 100000, 1, false, stay}}) {
        rule["event"]["categories"][0]["timing"] = {{"band_change",
                                                     {{"kind", "stay"},
                                                      {"min_minutes", c.stay_minutes},
                                                      {"tx_ids", Document::array()},
                                                      {"on_violation", c.on_violation}}}};
        std::vector<Fields> rows;
        for (int i = 0; i < 40000; ++i) {
            const int minute = i / c.rows_a_minute;
            char date[16], time[16];
            std::snprintf(date, sizeof date, "2026-03-%02d", 1 + minute / 1440);
            std::snprintf(time, sizeof time, "%02d:%02d", minute / 60 % 24, minute % 60);
            Fields f = qso(time, "JA" + std::to_string(i), i % 2 == 0 ? "7" : "14", "1", "");
            f["date"] = std::string(date);
            rows.push_back(std::move(f));
        }
        const contest::Entries entries = make(rows);
        const contest::Prepared p = contest::prepare(rule, entries, &ctx);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < p.rows.size(); ++i) {
            const contest::WorkingRow& row = p.rows[i];
            const bool marked = c.all_marked || i % 2 == 1;
            const std::optional<std::string>& field = c.all_marked ? row.event_error : row.excluded_reason;
            // A marked row must carry exactly the expected text, and an empty optional also counts
            // as wrong there. An unmarked row must have no value at all. Counting the misses keeps
            // a failure to one line instead of thousands.
            if (marked ? field != c.text : field.has_value()) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << c.on_violation;
        // Excluding a contact is settled by the rule itself and gives the entrant nothing to
        // resolve, so only blocked rows appear among the problems.
        EXPECT_EQ(p.problems.size(), c.all_marked ? 40000u : 0u) << c.on_violation;
        if (c.all_marked) {
            EXPECT_EQ(p.problems.back(), "40000行目: " + same_minute);
        }
    }
}

// A long log with rows outside the windows among its timed rows: the timed rows of every part keep
// their own numbers, and the rows outside carry no mark.
TEST(Timing, TimedRowsAmongOthersOverALongLog) {
    Document rule = regional_rule_with();
    rule["event"]["windows"] = {window("2026-03-01 00:00", "2026-05-01 00:00")};
    rule["event"]["categories"][0]["timing"] = {
        {"band_change",
         {{"kind", "stay"}, {"min_minutes", 30}, {"tx_ids", Document::array()}, {"on_violation", "block"}}}};
    Document ctx = context();
    ctx["flags"][std::string(contest::HISTORY_FLAG)] = true;
    const std::string same_minute =
        "同一分・同一送信系列に異なるバンドがあります。分精度のログでは変更順を確定できません。";
    // Every third row lies in June; the others take both bands in each minute, so each is marked.
    std::vector<Fields> rows;
    std::vector<std::string> expected;
    // Two of every three rows are timed, 26666 in all. Were the number odd, the last one would be
    // alone in its minute and would not be marked.
    for (int i = 0, timed = 0; i < 39999; ++i) {  // an even number of timed rows
        const bool outside = i % 3 == 2;
        // Timed rows take their minute from their own count, two to a minute, so a row outside
        // that falls between them does not split a pair. The parity of the same count gives the
        // pair its two bands.
        const int minute = outside ? i : timed / 2;
        char date[16], time[16];
        std::snprintf(date, sizeof date, outside ? "2026-06-%02d" : "2026-03-%02d", 1 + minute / 1440 % 28);
        std::snprintf(time, sizeof time, "%02d:%02d", minute / 60 % 24, minute % 60);
        Fields f = qso(time, "JA" + std::to_string(i), (outside ? i : timed) % 2 == 0 ? "7" : "14", "1", "");
        f["date"] = std::string(date);
        rows.push_back(std::move(f));
        if (!outside) {
            ++timed;
            expected.push_back(std::to_string(i + 1) + "行目: " + same_minute);
        }
    }
    // prepare() lists each blocked row once. The second listing seen in the BandChanges test comes
    // with the scoring steps, which do not run here.
    const contest::Prepared p = contest::prepare(rule, make(rows), &ctx);
    EXPECT_EQ(p.problems, expected);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
        // The rows in June must have no error, and the others must have the same-minute text; an
        // empty error on a timed row counts as wrong too.
        if (i % 3 == 2 ? p.rows[i].event_error.has_value() : p.rows[i].event_error != same_minute) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}

// Each case makes one change to a valid rule and names the exact message, since that text is what
// the author of a rule gets to read. An empty message means the change must be accepted.
TEST(RegionalValidation, ExactMessages) {
    struct Case {
        const char* what;
        std::function<void(Document&)> change;
        std::string message;
    };
    const auto ev = [](Document& r) -> Document& { return r["event"]; };
    // Indexing creates the regional section if the category has none, so a case can assign to it
    // directly.
    const auto cat_regional = [](Document& r) -> Document& {
        return r["event"]["categories"][0]["regional"];
    };
    const std::vector<Case> cases = {
        {"numbered without codes",
         [&](Document& r) {
             // Both codes and same_sent_region are absent. The check for the required keys
             // answers, not the one for the content of the dictionary.
             ev(r)["exchange"] = {{"kind", "numbered_region"}};
         },
         "数字地域番号規則 の項目が不足、または未対応です。"},
        {"numbered repeated code",
         [&](Document& r) {
             ev(r)["exchange"] = {
                 {"kind", "numbered_region"}, {"codes", {"01", "01"}}, {"same_sent_region", true}};
         },
         "数字地域番号辞書が不正です。"},
        {"unknown kind",
         [&](Document& r) {
             ev(r)["exchange"] = {{"kind", "other"}, {"regions", {"13"}}, {"same_sent_region", true}};
         },
         "未対応の交換番号規則です。"},
        {"region of four digits",
         [&](Document& r) {
             // 1301 has four digits where two or three are allowed.
             ev(r)["exchange"] = {
                 {"kind", "jarl_region_power"}, {"regions", {"1301"}}, {"same_sent_region", true}};
         },
         "都府県地域番号は2～3桁です。"},
        {"postal code LOCALS",
         [&](Document& r) {
             // LOCAL is accepted as a code in the decoding test, so LOCALS checks that the special
             // word must match in full and not merely at its start.
             ev(r)["exchange"] = {
                 {"kind", "postal_region"}, {"codes", {"LOCALS"}}, {"same_sent_region", true}};
         },
         "県外市郡区辞書が不正です。"},
        {"literal map to unknown code",
         [&](Document& r) {
             // The map may translate only codes of the same exchange, and CD is not in the list.
             ev(r)["exchange"] = {{"kind", "literal_region"},
                                  {"codes", {"AB"}},
                                  {"same_sent_region", true},
                                  {"region_map", {{"CD", "X"}}}};
         },
         "大会専用番号のマルチ対応が不正です。"},
        {"band profile M at 15 W",
         [&](Document& r) {
             // The threshold is a choice of two values, 10 or 20, and not a range: 15 lies between
             // them and is refused.
             ev(r)["exchange"] = {{"kind", "jarl_band_power"},
                                  {"same_sent_region", true},
                                  {"profiles",
                                   {{{"id", "a"},
                                     {"bands", {"7"}},
                                     {"codes", {"10"}},
                                     {"code_lengths", {2}},
                                     {"m_threshold", 15},
                                     {"points", 1}}}}};
         },
         "Mの電力境界は10W又は20Wです。"},
        {"band profile code length",
         [&](Document& r) {
             // 1001 has four digits, while the profile declares lengths of 2 and 3. The lengths
             // and the codes have to agree.
             ev(r)["exchange"] = {{"kind", "jarl_band_power"},
                                  {"same_sent_region", true},
                                  {"profiles",
                                   {{{"id", "a"},
                                     {"bands", {"7"}},
                                     {"codes", {"1001"}},
                                     {"code_lengths", {2, 3}},
                                     {"m_threshold", 10},
                                     {"points", 1}}}}};
         },
         "地域番号辞書が不正です。"},
        {"tagged with three tags",
         [&](Document& r) {
             // Only the operator tag and the special tag have a meaning. A third tag with points,
             // Z, would have none, so the section is refused.
             Document t = tagged_section();
             t["tag_points"]["Z"] = 1;
             ev(r)["exchange"] = t;
         },
         "付加文字の用途を区別してください。"},
        {"tagged reference date",
         [&](Document& r) {
             Document t = tagged_section();
             t["reference_date"] = "2026-02-30";
             ev(r)["exchange"] = t;
         },
         std::string(tagged::DATE_MESSAGE)},
        {"sent codes of the exchange",
         [&](Document& r) {
             // A category may narrow the own numbers to a part of the exchange's codes; 01 out of
             // 01 and 02 is accepted. The next case takes 03, which is not among them.
             ev(r)["exchange"] = {
                 {"kind", "numbered_region"}, {"codes", {"01", "02"}}, {"same_sent_region", true}};
             ev(r)["categories"][0]["sent_codes"] = {"01"};
         },
         ""},
        {"sent codes outside",
         [&](Document& r) {
             ev(r)["exchange"] = {
                 {"kind", "numbered_region"}, {"codes", {"01", "02"}}, {"same_sent_region", true}};
             ev(r)["categories"][0]["sent_codes"] = {"03"};
         },
         "部門の自局番号は数字地域番号辞書から指定してください。"},
        {"sent codes with region power",
         [&](Document& r) {
             // 13 is a region of this exchange, but the kind has no codes that sent_codes could
             // refer to, so the restriction is refused whatever it names.
             ev(r)["exchange"] = {
                 {"kind", "jarl_region_power"}, {"regions", {"13"}}, {"same_sent_region", true}};
             ev(r)["categories"][0]["sent_codes"] = {"13"};
         },
         "部門の自局番号は数字地域番号辞書から指定してください。"},
        {"timing empty", [&](Document& r) { ev(r)["categories"][0]["timing"] = Document::object(); },
         "時間条件が不正です。"},
        {"timing hourly exclude",
         [&](Document& r) {
             // Exclusion is offered for a stay limit only; a limit on changes per hour can only
             // block.
             ev(r)["categories"][0]["timing"] = {{"band_change",
                                                  {{"kind", "hourly"},
                                                   {"max_changes", 2},
                                                   {"tx_ids", Document::array()},
                                                   {"on_violation", "exclude"}}}};
         },
         "時間違反の扱いが未対応です。毎時変更数は出力停止のみ対応します。"},
        {"timing stay zero",
         [&](Document& r) {
             // Zero is a whole number but below the allowed range. The one message covers a wrong
             // type and a value out of range alike, as it does for the negative rest time further
             // down.
             ev(r)["categories"][0]["timing"] = {{"band_change",
                                                  {{"kind", "stay"},
                                                   {"min_minutes", 0},
                                                   {"tx_ids", Document::array()},
                                                   {"on_violation", "block"}}}};
         },
         "min_minutesは整数で指定してください。"},
        {"timing tx ids repeated",
         [&](Document& r) {
             // Ids must differ. The empty list in the other cases is allowed and means one limit
             // shared by all transmitters, written as * in the messages.
             ev(r)["categories"][0]["timing"] = {
                 {"band_change",
                  {{"kind", "stay"}, {"min_minutes", 5}, {"tx_ids", {"1", "1"}}, {"on_violation", "block"}}}};
         },
         "送信系列IDが不正です。空配列は全系列共通です。"},
        {"operating off minutes",
         [&](Document& r) {
             ev(r)["categories"][0]["timing"] = {
                 {"operating", {{"max_minutes", 60}, {"min_off_minutes", -1}}}};
         },
         "最低休止時間は整数で指定してください。"},
        {"regional unknown key",
         [&](Document& r) {
             ev(r)["regional"] = {{"other", true}};
         },
         "地域大会拡張 の項目が不足、または未対応です。"},
        {"cw award text",
         [&](Document& r) {
             ev(r)["regional"] = {{"cw_award", "yes"}};
         },
         "電信表彰指定は真偽値です。"},
        {"checklog code lower case",
         [&](Document& r) {
             ev(r)["regional"] = {{"checklog_code", "check"}};
         },
         "チェックログコードが不正です。"},
        {"entry set max 11",
         [&](Document& r) {
             ev(r)["regional"] = {{"entry_set", {{"max", 11}, {"kind", "disjoint"}}}};
         },
         "複数提出条件が不正です。"},
        {"undeclared declaration",
         [&](Document& r) {
             // The category requires the declaration "club", but the event defines none of that
             // name, so an entrant could never fulfil it.
             cat_regional(r) = {{"required_declarations", {"club"}}};
         },
         "未定義の追加申告です。"},
        {"junior without declaration",
         [&](Document& r) {
             cat_regional(r) = {{"junior_since", "2010-01-01"}};
         },
         "ジュニア申告欄が必要です。"},
        {"band group outside",
         [&](Document& r) {
             // The category offers 7 and 14 only. A required group on 50 could not be worked by
             // anyone in it, and the same holds for the band minimum below.
             cat_regional(r) = {{"required_band_groups", {{"50"}}}};
         },
         "必須帯域群は種目対象バンドから指定してください。"},
        {"quota min 0",
         [&](Document& r) {
             cat_regional(r) = {{"quotas", {{{"codes", {"01"}}, {"min_calls", 0}}}}};
         },
         "必要局数が不正です。"},
        {"missing exchange marker",
         [&](Document& r) {
             // The scoring test for numbers not copied uses ? together with --; here the second
             // marker is a single hyphen, and the list is refused.
             ev(r)["regional"] = {{"missing_exchange", {"?", "-"}}};
         },
         "未取得番号の表記が不正です。"},
        {"checklog prefix lower",
         [&](Document& r) {
             ev(r)["regional"] = {{"checklog_prefixes", {"ja"}}};
         },
         "チェックログの接頭辞が不正です。"},
        {"local_a repeated",
         [&](Document& r) {
             ev(r)["regional"] = {{"local_a", {"1", "1"}}};
         },
         "local_aは重複のない文字列配列です。"},
        {"band minima outside",
         [&](Document& r) {
             cat_regional(r) = {{"band_minima", {{{"bands", {"50"}}, {"min", 1}}}}};
         },
         "帯域群の最低数が不正です。"},
        {"entry group and outputs",
         [&](Document& r) {
             cat_regional(r) = {{"entry_group", "single"}, {"age_output", true}, {"license_output", false}};
         },
         ""},
        {"profile outside the registry",
         [&](Document& r) {
             ev(r)["regional"] = {{"profile", "osaka"}};
         },
         "未対応の地域大会処理です。"},
    };
    // Each case starts from a new rule, so a change cannot leak into the next one. The case name
    // is printed with a failure, since several cases expect the same message.
    for (const Case& c : cases) {
        Document rule = regional_rule_with();
        c.change(rule);
        EXPECT_EQ(invalid(rule), c.message.empty() ? "<no failure>" : c.message) << c.what;
    }
    // Commas, 、 and spaces all separate bands, and a run of them counts as one separator, so no
    // empty band appears between 7 and 14 or at the ends.
    EXPECT_EQ(contest::regional::bands_value(" 7,、14  50,,144 "),
              (std::vector<std::string>{"7", "14", "50", "144"}));
}

// One reading of a band's MHz for the HF/VU entry sets and the group split at 30 MHz: a number as rules
// write bands, "G" for gigahertz; a malformed number is no band.
TEST(Regional, BandMegahertzReadsOnlyWellFormedNumbers) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"7", 7.0},           {"1.9", 1.9},         {"3.5", 3.5},          {"430", 430.0},
        {"10G", 10000.0},     {"2.4G", 2400.0},     {"7.", std::nullopt},  {".5", std::nullopt},
        {"", std::nullopt},   {"G", std::nullopt},  {".5G", std::nullopt}, {"1.2.3", std::nullopt},
        {"7M", std::nullopt}, {"-7", std::nullopt}, {" 7", std::nullopt},  {"10g", std::nullopt},
    };
    // An empty optional equals only another empty one, so a malformed band read as 0 would fail
    // here. The unit must be a capital G, and signs or spaces are not skipped.
    for (const auto& [band, mhz] : cases) EXPECT_EQ(contest::regional::band_megahertz(band), mhz) << band;
}

}  // namespace

}  // namespace regional_exchange_test
