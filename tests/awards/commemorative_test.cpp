// Special awards: centenary units from the commemorative marks, the 10,000-station candidates, the
// prefecture sets and the selection, and the completeness measures.

#include "awards/commemorative.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "awards/award_registry.h"
#include "store/refdata/countries.h"
#include "tests/awards/award_test_util.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace special = kavlo::awards::special;
using kavlo::test::Contact;
using kavlo::test::qso;
using nlohmann::ordered_json;

// A two-country table built once and kept for the whole run, so tests can pass its address. It has
// no JD1 prefix, which the Ogasawara cases below depend on.
const kavlo::store::refdata::countries::Countries& cty() {
    static const kavlo::store::refdata::countries::Countries table(
        "Japan:                    25:  45:  AS:   36.40:  -138.38:    -9.0:  JA:\n"
        "    JA,JE,JF,JG,JH,JI,JJ,JK,JL,JM,JN,JO,JP,JQ,JR,JS,7J,7K,7L,7M,7N,8J,8N;\n"
        "United States:            05:  08:  NA:   37.53:    91.67:     5.0:  K:\n"
        "    K,N,W;\n");
    return table;
}

TEST(SpecialAwards, Tables) {
    // Pins the order as well as the size: index 13 is a centenary award and index 14 a
    // station-count award.
    EXPECT_EQ(special::SPECIAL_AWARDS.size(), 22u);
    EXPECT_EQ(special::SPECIAL_AWARDS[13], "100周年 イベント局賞");
    EXPECT_EQ(special::SPECIAL_AWARDS[14], "全日本 2500局賞");
    EXPECT_EQ(special::target("100周年 100 AJD・金賞"), 100);
    EXPECT_EQ(special::target("全日本 7500局賞"), 7500);
    // An award outside this family has no station target and gives 0.
    EXPECT_EQ(special::target("JCC"), 0);
    EXPECT_TRUE(special::is_ten_thousand("全世界 2500局賞"));
}

TEST(SpecialCandidate, CentenaryUnits) {
    // A contact left as {} keeps the helper's defaults: JE7QWX on 7 in CW with no code or remarks.
    struct Case {
        const char* award;
        Contact contact;
        const char* unit;
        const char* notes;
    };
    const char* mark = "記念運用局はRMKSへ100TH.PUBLICまたは100TH.EVENTを記入して確認";
    // The unit's shape depends on the award. JE7QWX/3 with a public mark counts as 3 for silver
    // but 3@7@CW for gold, which adds band and mode. The mark is accepted in several spellings,
    // such as "100TH P" and "100th-event". For WAJA gold, code 2501 gives prefecture 25 unless an
    // EXTRA name takes its place, and an EXTRA name alone does not count as an event mark.
    const Case cases[] = {
        {"100周年 J賞", {.call = "JE7QWX"}, "JE7", ""},
        {"100周年 J賞", {.call = "8J1RL"}, "8J1", ""},
        {"100周年 A賞", {.code = "100101"}, "100101", ""},
        {"100周年 A賞", {}, "", "JCC/JCG番号を確認"},
        {"100周年 100賞", {.band = "7"}, "JE7QWX@7", ""},
        {"100周年 100 AJD・銀賞", {.call = "JE7QWX/3", .remarks = "100TH.PUBLIC"}, "3", ""},
        {"100周年 100 AJD・銀賞", {.call = "JE7QWX/3"}, "", mark},
        {"100周年 100 AJD・銀賞", {.call = "JE7QWX", .remarks = "100TH.PUBLIC"}, "", ""},
        {"100周年 100 AJD・金賞", {.call = "JE7QWX/3", .remarks = "100TH P"}, "3@7@CW", ""},
        {"100周年 100 AJD・銅賞", {.call = "8N3A", .remarks = "100th-event"}, "8N3", ""},
        {"100周年 100 WAJA・金賞",
         {.code = "2501", .remarks = "100TH.PUBLIC 100TH.EXTRA=XYZ"},
         "XYZ@7@CW",
         ""},
        {"100周年 100 WAJA・金賞",
         {.code = "2501", .remarks = "100TH.PUBLIC"},
         "25@7@CW",
         "別に定める局はRMKSへ100TH.EXTRA=名称を記入"},
        {"100周年 イベント局賞", {.remarks = "100TH.EXTRA=XYZ"}, "", mark},
        {"100周年 イベント局賞", {.remarks = "100TH_EVENT"}, "JE7QWX", ""},
    };
    for (const Case& c : cases) {
        const ordered_json r = special::special_candidate(c.award, qso(c.contact));
        EXPECT_EQ(r["unit"], c.unit) << c.award << " " << c.contact.remarks;
        EXPECT_EQ(r["notes"], c.notes) << c.award << " " << c.contact.remarks;
    }
    // A colon may replace the equals sign, and the closing semicolon is not part of the name. The
    // EXTRA name changes the unit only; prefecture 25 and its area 3 are still reported.
    const ordered_json gold = special::special_candidate(
        "100周年 100 WAJA・金賞", qso({.code = "2501", .remarks = "100TH.PUBLIC 100TH.EXTRA: XYZ;"}));
    EXPECT_EQ(gold["anniv_type"], "公募局");
    EXPECT_EQ(gold["extra_region"], "XYZ");
    EXPECT_EQ(gold["pref"], "25");
    EXPECT_EQ(gold["area"], "3");
    // A mark among the fields another program's file carried in is none of the operator's.
    const std::string remarks =
        kavlo::test::imported_remarks("100TH.PUBLIC", "100TH.EXTRA=ABC", "100TH.EXTRA=XYZ");
    // These checks make sure the EXTRA mark really is in the remarks, so the empty region below
    // comes from ignoring it and not from its absence.
    ASSERT_NE(remarks.find("ADIF_EXTRA:{"), std::string::npos) << remarks;
    ASSERT_NE(remarks.find("100TH.EXTRA=XYZ"), std::string::npos) << remarks;
    const ordered_json imported =
        special::special_candidate("100周年 100 WAJA・金賞", qso({.code = "2501", .remarks = remarks}));
    EXPECT_EQ(imported["extra_region"], "");
    // The operator's own public mark still counts, so the unit falls back to the prefecture.
    EXPECT_EQ(imported["unit"], "25@7@CW");
}

TEST(SpecialCandidate, TenThousandStations) {
    // Both reasons are reported, joined by a slash: the maritime suffix rules the contact out, and
    // the code needed for the prefecture set is missing too.
    const ordered_json mm = special::special_candidate("全日本 2500局賞", qso({.call = "JE7QWX/MM"}), &cty());
    EXPECT_EQ(mm["unit"], "");
    EXPECT_EQ(mm["notes"], "海上・航空移動局は対象外 / 47都道府県セットにはJCC/JCG番号が必要");
    const ordered_json japan = special::special_candidate("全日本 2500局賞", qso({.code = "0101"}), &cty());
    EXPECT_EQ(japan["unit"], "JE7QWX");
    // The zone is a number when it comes from the table; the Ogasawara case below expects the
    // string "45".
    EXPECT_EQ(japan["itu"], 45);
    EXPECT_EQ(japan["japan_group"], "日本本土");
    EXPECT_EQ(japan["eligible"], true);
    EXPECT_EQ(special::special_candidate("全日本 2500局賞", qso({.call = "W1AW"}), &cty())["unit"], "");

    // The satellite remark leaves the unit blank, and its note comes before the standing reminder
    // to check the QSL.
    const ordered_json sat =
        special::special_candidate("全世界 2500局賞", qso({.call = "W1AW", .remarks = "SAT"}), &cty());
    EXPECT_EQ(sat["unit"], "");
    EXPECT_EQ(sat["notes"],
              "中継局・衛星・クロスバンドの可能性を確認 / "
              "現行CTY候補：QSLの運用地・エンティティー・ITUゾーンを確認");
    // The table cannot place JD1, so the other station's QTH decides: Chichijima means Ogasawara.
    // The note about the failed lookup stays although the unit is accepted.
    const ordered_json jd1 = special::special_candidate(
        "全世界 2500局賞", qso({.call = "JD1BMH", .his_qth = "Chichijima"}), &cty());
    EXPECT_EQ(jd1["unit"], "JD1BMH");
    EXPECT_EQ(jd1["entity"], "JD1-OGASAWARA");
    EXPECT_EQ(jd1["itu"], "45");
    EXPECT_EQ(jd1["continent"], "AS");
    EXPECT_EQ(jd1["country"], "Japan");
    EXPECT_EQ(jd1["japan_group"], "小笠原");
    EXPECT_EQ(jd1["notes"],
              "CTYでエンティティー・ITUゾーンを判定できません / "
              "現行CTY候補：QSLの運用地・エンティティー・ITUゾーンを確認");
    // The table lists 8J under Japan in Asia, yet this call is placed in Antarctica, so it must be
    // handled ahead of the prefix lookup.
    EXPECT_EQ(special::special_candidate("全世界 2500局賞", qso({.call = "8J1RL"}), &cty())["continent"],
              "AN");
    // Without a QTH, nothing tells which JD1 islands are meant, and the unit stays blank.
    EXPECT_EQ(special::special_candidate("全世界 2500局賞", qso({.call = "JD1ABC"}), &cty())["unit"], "");
}

// Three stations in each of the 47 prefectures on 7, one more station on 14.
std::vector<ordered_json> prefecture_rows() {
    std::vector<ordered_json> rows;
    // The extra station sits at index 0, so prefecture p of round n is at index 1 + 47n + (p - 1).
    rows.push_back({{"unit", "JA1ZZZ"}, {"call", "JA1ZZZ"}, {"band", "14"}, {"pref", "13"}, {"area", "1"}});
    for (int n = 0; n < 3; ++n) {
        for (int p = 1; p <= 47; ++p) {
            const std::string pref = (p < 10 ? "0" : "") + std::to_string(p);
            // The round is the digit and the prefecture the last two letters, so no call repeats:
            // round 0 gives JA0AAB for prefecture 1 and JA0ABB for 27.
            const std::string call = "JA" + std::to_string(n) + "A" +
                                     std::string(1, static_cast<char>('A' + p / 26)) +
                                     std::string(1, static_cast<char>('A' + p % 26));
            rows.push_back({{"unit", call}, {"call", call}, {"band", "7"}, {"pref", pref}, {"area", "1"}});
        }
    }
    return rows;
}

TEST(SpecialSelection, JapanLevelsTakeThePrefectureSetsFirst) {
    std::vector<ordered_json> rows = prefecture_rows();
    // All 142 rows fit under the target of 2500, so this checks the order of selection, not a
    // cut-off.
    const std::vector<std::size_t> chosen = special::selection_indices("全日本 2500局賞", rows);
    ASSERT_EQ(chosen.size(), 142u);
    for (std::size_t i = 0; i < 141; ++i) {
        // For i = 48 this gives 1 + 47 + 1 = 49, which is prefecture 02 in the second set.
        EXPECT_EQ(chosen[i], 1 + (i / 47) * 47 + i % 47);
        // The selection writes the set number into the rows it is given, which is why they are not
        // const.
        EXPECT_EQ(rows[chosen[i]]["set_no"], static_cast<int>(i / 47) + 1);
    }
    // The station left over from the sets comes last and receives no set number.
    EXPECT_EQ(chosen[141], 0u);
    EXPECT_FALSE(rows[0].contains("set_no"));
    // A station may fill two prefectures of one set but never a second set.
    // Row 1 is prefecture 01 and row 2 prefecture 02 of the first round, row 49 prefecture 02 of the second.
    std::vector<ordered_json> same = prefecture_rows();
    // One call now holds rows 1, 2 and 49. Set 1 uses it for prefectures 01 and 02, so row 49 is
    // barred from set 2 and row 96 of the third round fills in. That leaves no prefecture 02 for a
    // third set, hence two sets and not three.
    same[2]["call"] = same[1]["call"];
    same[49]["call"] = same[1]["call"];
    const auto sets = special::pref_sets(same, 3);
    ASSERT_EQ(sets.size(), 2u * 47u);
    EXPECT_EQ(sets[1], (std::pair<std::size_t, int>{2, 1}));
    EXPECT_EQ(sets[48], (std::pair<std::size_t, int>{96, 2}));
}

TEST(SpecialSelection, LicenseesSplitAStation) {
    // A blank licensee and one of spaces count as the same, so JE7QWX/1 repeats the first row.
    // Licensee B makes the same call a separate station.
    std::vector<ordered_json> rows = {
        {{"unit", "JE7QWX"}, {"call", "JE7QWX"}, {"licensee", ""}},
        {{"unit", "JE7QWX"}, {"call", "JE7QWX/1"}, {"licensee", " "}},
        {{"unit", "JE7QWX#B"}, {"call", "JE7QWX"}, {"licensee", "B"}},
    };
    EXPECT_EQ(special::selection_indices("全世界 2500局賞", rows), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(special::selection_indices("100周年 10000賞", rows), (std::vector<std::size_t>{0, 2}));
}

TEST(SpecialMetrics, WorldLevelsTakeOneRowPerJapanGroup) {
    const std::vector<ordered_json> rows = {
        {{"unit", "JA1AAA"},
         {"call", "JA1AAA"},
         {"japan_group", "日本本土"},
         {"entity", "JA"},
         {"itu", "45"},
         {"continent", "AS"}},
        {{"unit", "JA1AAB"},
         {"call", "JA1AAB"},
         {"japan_group", "日本本土"},
         {"entity", "JA"},
         {"itu", "45"},
         {"continent", "AS"}},
        {{"unit", "JD1AAA"},
         {"call", "JD1AAA"},
         {"japan_group", "小笠原"},
         {"entity", "JD1-OGASAWARA"},
         {"itu", "45"},
         {"continent", "AS"}},
        {{"unit", "W1AW"},
         {"call", "W1AW"},
         {"japan_group", ""},
         {"entity", "K"},
         {"itu", "8"},
         {"continent", "NA"}},
    };
    const ordered_json m = special::metrics("全世界 2500局賞", rows);
    // The two mainland rows count once, leaving mainland, Ogasawara and W1AW. Their zones are 45,
    // 45 and 8, so two distinct zones, on two continents.
    EXPECT_EQ(m["selected"], 3);
    EXPECT_EQ(m["entities"], 3);
    EXPECT_EQ(m["itus"], 2);
    EXPECT_EQ(m["continents"], 2);
    EXPECT_EQ(m["complete"], false);
    EXPECT_EQ(m["requirements"], (ordered_json{{"entities", 100}, {"itus", 40}, {"continents", 7}}));
}

TEST(SpecialMetrics, JapanTenThousandChecksTheAreaShares) {
    std::vector<ordered_json> rows;
    for (int area = 0; area <= 9; ++area) {
        // One station short of 5 percent of 10,000, which is 500. The share is taken of the
        // award's target: of the 9499 stations present, 499 would be about 5.25 percent and raise
        // no warning.
        const int count = area == 0 ? 499 : 1000;
        for (int n = 0; n < count; ++n) {
            std::string call = "JA" + std::to_string(area);
            // Writes n in base 26, lowest digit first, so n = 27 gives BBA. Three letters allow
            // 17,576 values, ample for 1000 distinct calls per area.
            for (int k = n, i = 0; i < 3; ++i, k /= 26) call += static_cast<char>('A' + k % 26);
            rows.push_back({{"unit", call}, {"call", call}, {"band", "7"}, {"area", std::to_string(area)}});
        }
    }
    const ordered_json m = special::metrics("全日本 10000局賞", rows);
    EXPECT_EQ(m["selected"], 9499);
    // The rows carry no prefecture, so not one of the 12 required sets can be formed.
    EXPECT_EQ(m["pref_sets"], 0);
    EXPECT_EQ(m["required_sets"], 12);
    EXPECT_EQ(m["areas"]["0"], 499);
    EXPECT_EQ(m["complete"], false);
    EXPECT_EQ(m["warnings"], (ordered_json{"10,000局賞のエリア比率5～15%を満たさないエリア：0"}));
}

TEST(SpecialMetrics, CentenaryRules) {
    std::vector<ordered_json> rows;
    for (int d = 0; d <= 9; ++d)
        rows.push_back({{"unit", std::to_string(d)}, {"call", "JA1AAA"}, {"area", std::to_string(d)}});
    // Every row has the same call, so completeness here rests on the ten areas and not on distinct
    // stations. Removing area 9 breaks it.
    EXPECT_EQ(special::metrics("100周年 100 AJD・銀賞", rows)["complete"], true);
    rows.pop_back();
    EXPECT_EQ(special::metrics("100周年 100 AJD・銀賞", rows)["complete"], false);
    const ordered_json gold = special::metrics("100周年 100 WAJA・金賞", rows);
    EXPECT_EQ(gold["warnings"].size(), 1u);
    EXPECT_EQ(gold["complete"], false);
}

}  // namespace
