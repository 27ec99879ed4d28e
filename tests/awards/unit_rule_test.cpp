// The award table and the unit rule: units, notes and failures of one contact per award family, the
// region units, reference goals and the card list's bytes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "awards/award_registry.h"
#include "awards/commemorative.h"
#include "contest/scoring/base_call.h"
#include "store/refdata/countries.h"
#include "tests/awards/award_test_util.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace registry = kavlo::awards::registry;
using kavlo::test::Contact;
using kavlo::test::row;
using nlohmann::ordered_json;

TEST(AwardTable, HoldsTheAwardsInListOrder) {
    // Positions are tested as well as names: an award inserted in the middle shifts all that
    // follow it, and the indexes below must move with it.
    EXPECT_EQ(registry::AWARDS.size(), 56u);
    EXPECT_EQ(registry::AWARDS[0].name, "AJD");
    EXPECT_EQ(registry::AWARDS[14].name, "ふじ");
    EXPECT_EQ(registry::AWARDS[19].name, "0.135MHz賞");
    // The text after the colon is the band in MHz, kept as the string that the contact's band is
    // written in.
    EXPECT_EQ(registry::AWARDS[19].type, "band:0.135");
    EXPECT_EQ(registry::AWARDS[33].name, "77000MHz賞");
    EXPECT_EQ(registry::AWARDS[34].name, "100周年 J賞");
    EXPECT_EQ(registry::AWARDS[55].name, "全世界 10000局賞");
    EXPECT_EQ(registry::AWARDS[55].type, "special");
    EXPECT_EQ(registry::area("01"), "8");
    EXPECT_EQ(registry::area("25"), "3");
    // A prefecture number outside 01 to 47 gives an empty area, not an error.
    EXPECT_EQ(registry::area("48"), "");
}

TEST(AwardRegion, UnitsOfACodeByKind) {
    struct Case {
        const char* code;
        const char* pref;
        const char* area;
        const char* city;
        const char* gun;
        const char* ward;
    };
    // A ward belongs to the city in its first four digits, so 010103 gives 0101. Codes under 1001
    // are the exception: 100101 is itself the city and no ward. In 01006A the first five digits
    // name the gun and the letter is dropped.
    for (const Case& c :
         {Case{"0101", "01", "8", "0101", "", ""}, Case{"010103", "01", "8", "0101", "", "010103"},
          Case{"100101", "10", "1", "100101", "", ""}, Case{"01006A", "01", "8", "", "01006", ""},
          Case{"", "", "", "", "", ""}}) {
        EXPECT_EQ(registry::region(c.code, "pref"), c.pref) << c.code;
        EXPECT_EQ(registry::region(c.code, "area"), c.area) << c.code;
        EXPECT_EQ(registry::region(c.code, "city"), c.city) << c.code;
        EXPECT_EQ(registry::region(c.code, "gun"), c.gun) << c.code;
        EXPECT_EQ(registry::region(c.code, "ward"), c.ward) << c.code;
        // An unknown kind gives an empty unit, not an exception.
        EXPECT_EQ(registry::region(c.code, "asia"), "") << c.code;
    }
}

// Japan and two foreign entities whose calls carry a digit like a Japanese call area.
const kavlo::store::refdata::countries::Countries& cty() {
    // Built on first use and then shared, so callers may keep its address. Each entry is a line of
    // colon-separated fields followed by an indented prefix list that a semicolon closes.
    static const kavlo::store::refdata::countries::Countries table(
        "Japan:                    25:  45:  AS:   36.40:  -138.38:    -9.0:  JA:\n"
        "    JA,JE,JF,JG,JH,JI,JJ,JK,JL,JM,JN,JO,JP,JQ,JR,JS,7J,7K,7L,7M,7N,8J,8N;\n"
        "United States:            05:  08:  NA:   37.53:    91.67:     5.0:  K:\n"
        "    K,N,W;\n"
        "Australia:                30:  59:  OC:  -23.70:  -132.33:   -10.0:  VK:\n"
        "    VK;\n");
    return table;
}

TEST(AwardCandidate, UnitsAndNotesPerFamily) {
    struct Case {
        const char* award;
        // Fields a case leaves out take the helper's defaults; the expected units show the call
        // JE7QWX, band 7 and a date in 2024 among them.
        Contact contact;
        // Empty where the contact does not count for the award.
        const char* unit;
        // Points to check by hand. A note does not cancel the unit: a WAKU contact of 2010-03-31
        // keeps its unit and gets a note, and one day later the note is gone.
        const char* notes;
    };
    // For AJD the code decides first, then the call: /3 overrides the 7 of JE7QWX, while 7K1XXX
    // alone gives no area. WASA cuts PM95AB to PM95 and wants it as a word of its own, so XPM95
    // fails. The station awards join base call, band, year and place, and an unknown place leaves
    // a trailing @. ふじ needs a satellite name and refuses FM.
    const Case cases[] = {
        {"AJD", {.call = "JE7QWX/3"}, "3", "運用エリアをQSLで確認"},
        {"AJD", {.call = "JE7QWX"}, "7", "運用エリアをQSLで確認"},
        {"AJD", {.call = "7K1XXX"}, "", ""},
        {"AJD", {.call = "7K1XXX", .code = "0101"}, "8", ""},
        // A foreign call's digit is no Japanese call area; its code still places it.
        {"AJD", {.call = "K1XQD"}, "", ""},
        {"AJD", {.call = "VK2XQE"}, "", ""},
        {"AJD", {.call = "JE7QWX/KH6"}, "", ""},
        {"AJD", {.call = "K1XQD", .code = "100101"}, "1", ""},
        {"WAKU", {.code = "010103", .date = "2010-03-31"}, "010103", "WAKU有効開始日前"},
        {"WAKU", {.code = "010103", .date = "2010-04-01"}, "010103", ""},
        {"JCC", {.code = "100101", .date = "2009-12-31"}, "100101", "東京23区の過去計数を確認"},
        {"JCC", {.code = "100101", .date = "2010-04-01"}, "100101", ""},
        {"WASA-HF", {.remarks = "PM95AB"}, "PM95@7", ""},
        {"WASA-HF", {.band = "50", .remarks = "PM95AB"}, "", ""},
        {"WASA-HF", {.remarks = "XPM95"}, "", ""},
        {"WASA-HF", {.his_qth = "Sendai QM08"}, "QM08@7", ""},
        {"WASA-V・U・SHF", {.band = "430", .remarks = "PM95"}, "PM95@430", ""},
        {"10000MHz賞", {.band = "10400"}, "JE7QWX", ""},
        {"10000MHz賞", {.band = "10100"}, "JE7QWX", ""},
        {"0.135MHz賞", {.band = "0.135"}, "JE7QWX", ""},
        {"18MHz賞", {.band = "21"}, "", ""},
        {"WARC-1000", {.call = "JE7QWX/1", .band = "18"}, "JE7QWX@18", ""},
        {"V・U-1000", {.band = "144"}, "JE7QWX@144", ""},
        {"JARL Stations J",
         {.call = "8J1RL", .his_qth = "Syowa"},
         "8J1RL@7@2024@Syowa",
         "対象局種・運用場所を確認"},
        {"JARL Stations A", {.call = "JA1YRL/1"}, "JA1YRL@7@2024@", "対象局種・運用場所を確認"},
        {"JARL Stations A", {.call = "JA1YRLX"}, "", ""},
        {"ふじ", {.mode = "SSB", .remarks = "FO-29"}, "JE7QWX", "衛星名・アップリンク/ダウンリンクを確認"},
        {"ふじ", {.remarks = "JAS 2"}, "JE7QWX", "衛星名・アップリンク/ダウンリンクを確認"},
        {"ふじ", {.mode = "FM", .remarks = "FO-29"}, "", ""},
        // Letters or digits glued to the satellite's name or number are other words.
        {"ふじ", {.remarks = "INFO 12"}, "", ""},
        {"ふじ", {.remarks = "FO-290"}, "", ""},
        {"ふじ", {.remarks = "JAS-12"}, "", ""},
        {"AJA", {.code = "0101", .date = "1972-03-31"}, "0101@7", ""},
        {"AJA", {.code = "JCG 01006A"}, "01006@7", ""},
    };
    for (const Case& c : cases) {
        // The country table lets the rule tell foreign calls from Japanese ones. The argument is
        // optional, and the tests below leave it out.
        const ordered_json r = registry::candidate(c.award, row(c.contact), &cty());
        EXPECT_EQ(r["unit"], c.unit) << c.award << " " << c.contact.call << " " << c.contact.remarks;
        EXPECT_EQ(r["notes"], c.notes) << c.award << " " << c.contact.call << " " << c.contact.remarks;
    }
}

TEST(AwardCandidate, RecordKeysInOrderWithTheFamilyKeysAfterTheLine) {
    const ordered_json r = registry::candidate("AJA", row({.code = "0101", .remarks = "CARD.R"}, 12));
    std::vector<std::string> keys;
    // ordered_json iterates in insertion order, so the comparison covers the order of the keys as
    // well as their presence.
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"unit", "own", "call", "date", "time", "band", "mode",
                                              "remarks", "qth", "code", "confirmed", "notes", "path", "line",
                                              "region", "region_type", "aja_band", "station_key"}));
    // CARD.R in the remarks is what marks the contact as confirmed.
    EXPECT_EQ(r["confirmed"], true);
    EXPECT_EQ(r["line"], 12);
    EXPECT_EQ(r["own"], "JA1ZZZ");
    EXPECT_EQ(r["station_key"], "JE7QWX@7");
    // JCC adds no keys of its own, so just the fourteen common ones remain; AJA has four more.
    EXPECT_EQ(registry::candidate("JCC", row({})).size(), 14u);
}

TEST(AwardCandidate, TheBaseCallFailsOnlyOnTheRoadToAUnit) {
    // Both sides of the slash look like complete calls, so no single base call can be chosen.
    const Contact two_bases{.call = "8J1RL/JE7QWX", .code = "0101"};
    EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>(
                  [&] { registry::candidate("JARL Stations J", row(two_bases)); }),
              kavlo::contest::BASE_CALL_MESSAGE);
    // JCC takes its unit from the code and does not need the base call.
    EXPECT_EQ(registry::candidate("JCC", row(two_bases))["unit"], "0101");
    // The default band 7 already fails the 10 MHz award, so the base call is not asked for.
    EXPECT_EQ(registry::candidate("10MHz賞", row(two_bases))["unit"], "");
    // The code would give AJA a unit, but its record also carries a station key, which needs the
    // base call.
    EXPECT_THROW(registry::candidate("AJA", row(two_bases)), std::invalid_argument);
    EXPECT_THROW(registry::candidate("ABC", row({})), std::invalid_argument);
}

TEST(AwardTarget, ReferenceGoals) {
    // The root stays empty: these goals must come out without a location master.
    const kavlo::test::TempDir root;
    EXPECT_EQ(registry::target_count(root.path(), "18MHz賞"), 100);
    EXPECT_EQ(registry::target_count(root.path(), "1200MHz賞"), 10);
    EXPECT_EQ(registry::target_count(root.path(), "0.475MHz賞"), 10);
    EXPECT_EQ(registry::target_count(root.path(), "JARL Stations R"), 50);
    EXPECT_EQ(registry::target_count(root.path(), "100周年 100 WAJA・銀賞"), 94);
    EXPECT_EQ(registry::target_count(root.path(), "全世界 5000局賞"), 5000);
    EXPECT_EQ(registry::target_count(root.path(), "WASA-HF"), 100);
}

TEST(AwardTarget, RegionAwardsCountTheDataRootsLocationMaster) {
    const kavlo::test::TempDir root;
    ordered_json rows = ordered_json::array();
    // Chosen so that cities appear with their wards (0101, 2501), by a ward alone (270101) and as
    // codes under 1001, which count differently in the two awards below.
    const std::pair<const char*, const char*> codes[] = {
        {"JCC", "0101"},   {"JCC", "010101"}, {"JCC", "010102"}, {"JCC", "100101"}, {"JCC", "100102"},
        {"JCC", "270101"}, {"JCG", "01006"},  {"JCG", "01007"},  {"JCC", "2501"},   {"JCC", "250101"}};
    for (const auto& [kind, code] : codes) {
        rows.push_back({{"kind", kind},
                        {"code", code},
                        {"source_code", code},
                        {"name", "x"},
                        {"verified_qth", ""},
                        {"reference_qth", ""}});
    }
    kavlo::test::spit(
        root.path() / "config" / "db" / "locations.json",
        ordered_json{{"version", 1}, {"rows", rows}, {"spellings", ordered_json::object()}}.dump());
    // Six codes have six digits: 010101, 010102, 100101, 100102, 270101 and 250101. Without the
    // two under 1001, four remain.
    EXPECT_EQ(registry::target_count(root.path(), "WAKU"), 4);  // the six-digit codes not under 1001
    EXPECT_EQ(registry::target_count(root.path(), "WAGA"), 2);
    // Cities, a ward's city and Tokyo's wards: 0101, 100101, 100102, 2701, 2501.
    EXPECT_EQ(registry::universe(root.path(), "WACA"),
              (std::set<std::string>{"0101", "100101", "100102", "2501", "2701"}));
    EXPECT_EQ(registry::universe(root.path(), "ADXA"), std::set<std::string>{});
    // These are the ten call areas 0 to 9, not the ten rows of this master; the list does not
    // depend on it.
    EXPECT_EQ(registry::universe(root.path(), "AJD").size(), 10u);
}

TEST(AwardCardList, SixTabSeparatedColumnsQuotedOnlyWhereNeeded) {
    const std::vector<ordered_json> records = {
        {{"unit", "0101@7"},
         {"call", "JE7QWX"},
         {"date", "2024-05-01"},
         {"band", "7"},
         {"mode", "CW"},
         {"output_notes", "QSL済"}},
        {{"unit", "JE7QWX"}, {"call", "JE7QWX"}, {"mode", "A\"B"}},
        {{"unit", "PM95@7"}, {"call", "a b,c"}, {"date", "x\ty"}},
    };
    // The band part after @ is cut from the unit. Missing keys leave empty columns, so each line
    // keeps five tabs. A quote is doubled inside quotes and a tab forces quoting, while a blank or
    // a comma does not. There is no heading line.
    EXPECT_EQ(registry::list_tsv(records),
              "0101\tJE7QWX\t2024-05-01\t7\tCW\tQSL済\r\n"
              "JE7QWX\tJE7QWX\t\t\t\"A\"\"B\"\t\r\n"
              "PM95\ta b,c\t\"x\ty\"\t\t\t\r\n");
}

}  // namespace
