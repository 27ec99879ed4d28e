// The QSO party and award summaries: the fixed texts per party, the stamp form, the unit-type labels
// and the target figure, which a missing location master leaves to the award's own conditions.

#include "awards/condition_summary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "awards/award_registry.h"
#include "awards/party.h"
#include "store/refdata/bundled_sync.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace conditions = kavlo::awards::conditions;

// Both lookups use at(), so a summary with too few sections or rows throws std::out_of_range
// instead of reading past the end. The reference points into the summary passed in. With a
// temporary argument it is valid only within the same full expression, which is why such calls
// stand directly inside an EXPECT.
const kavlo::contest::SummaryRow& summary_row_at(const conditions::Summary& summary, std::size_t section,
                                                 std::size_t row) {
    return summary.at(section).rows.at(row);
}

TEST(ConditionSummary, PartySections) {
    const conditions::Summary nyp = conditions::party_sections("nyp");
    // Must be an ASSERT: the lines below index with operator[], which has no bounds check.
    ASSERT_EQ(nyp.size(), 3u);
    EXPECT_EQ(nyp[0].title, "基本情報");
    EXPECT_EQ(nyp[1].colour, "#2f7d4a");
    EXPECT_EQ(nyp[2].title, "補足");
    EXPECT_EQ(summary_row_at(nyp, 0, 0).value, "QSO パーティ NYP（JARL）");
    EXPECT_EQ(summary_row_at(nyp, 0, 1).value, "2026");
    EXPECT_EQ(summary_row_at(nyp, 0, 2).label, "開催期間");
    EXPECT_EQ(summary_row_at(nyp, 0, 2).value, "2026-01-02 09:00 JST ～ 2026-01-07 21:00 JST");
    EXPECT_TRUE(summary_row_at(nyp, 0, 2).important);
    EXPECT_FALSE(summary_row_at(nyp, 0, 3).important);
    EXPECT_EQ(summary_row_at(nyp, 1, 1).value, "同一相手局は1局として集計します。");
    EXPECT_TRUE(summary_row_at(nyp, 1, 0).important);
    EXPECT_FALSE(summary_row_at(nyp, 1, 2).important);

    // Every party of the table has its texts; the three HAMtte parties share theirs.
    for (const auto& party : kavlo::awards::party::PARTIES) {
        // A first rule row that still reads "公式規約を確認" counts as a party without texts of its own;
        // the key in the message tells which one.
        const conditions::Summary summary = conditions::party_sections(party.key);
        EXPECT_NE(summary_row_at(summary, 1, 0).value, "公式規約を確認") << party.key;
    }
    EXPECT_EQ(summary_row_at(conditions::party_sections("hamtte_winter"), 0, 3).value,
              "3.5 / 7 / 21 / 50 / 144 / 430 / 1200MHz以上（Kavlo登録条件）");
    EXPECT_THROW(conditions::party_sections("nope"), std::invalid_argument);
}

TEST(ConditionSummary, PartyStamps) {
    EXPECT_EQ(conditions::party_stamp("202601020900"), "2026-01-02 09:00 JST");
    // Only twelve digits are reformatted. Eleven digits, a letter among twelve characters and the
    // empty text all come back unchanged.
    EXPECT_EQ(conditions::party_stamp("20260102090"), "20260102090");
    EXPECT_EQ(conditions::party_stamp("2026010209x0"), "2026010209x0");
    EXPECT_EQ(conditions::party_stamp(""), "");
}

TEST(ConditionSummary, AwardSections) {
    kavlo::test::TempDir root;
    kavlo::test::TempDir shipped;  // no shipped location master either
    // Declared after shipped, so it is destroyed first, while the directory it points to still has
    // its owner.
    kavlo::store::refdata::bundled_sync::ScopedShippedRoot scope{shipped.path()};

    struct Case {
        const char* award;
        const char* kind;
        const char* target;
    };
    // None of these targets may depend on a master, since both roots are empty. WACA shows the
    // fallback: its figure would be a count of cities, so the text "専用条件による" stands in for it.
    for (const Case& c : {
             Case{"50MHz賞", "50 MHz帯の交信", "100"},
             Case{"WACA", "市", "専用条件による"},
             Case{"AJA", "AJA地域×バンド", "1000"},
             Case{"WAJA", "都道府県", "47"},
         }) {
        const conditions::Summary summary = conditions::award_sections(root.path(), c.award);
        ASSERT_EQ(summary.size(), 3u);
        EXPECT_EQ(summary_row_at(summary, 0, 0).value, c.award);
        EXPECT_EQ(summary_row_at(summary, 0, 1).value, c.kind) << c.award;
        EXPECT_EQ(summary_row_at(summary, 0, 2).value, c.target) << c.award;
        EXPECT_TRUE(summary_row_at(summary, 0, 2).important);
        EXPECT_TRUE(summary_row_at(summary, 2, 2).important);
        EXPECT_FALSE(summary_row_at(summary, 2, 0).important);
    }
    // Every award of the table has a label for its type.
    for (const auto& award : kavlo::awards::registry::AWARDS) {
        // Types with this prefix are left out of the label check.
        if (award.type.starts_with("band:")) continue;
        EXPECT_FALSE(conditions::award_type_label(award.type).empty()) << award.name;
    }
    // An unknown award is refused with an exception, not answered with an empty summary.
    EXPECT_THROW(conditions::award_sections(root.path(), "NOPE"), std::invalid_argument);

    // With a location master the region award counts its cities.
    const nlohmann::ordered_json master = {{"version", 1},
                                           {"rows",
                                            {{{"kind", "JCC"},
                                              {"code", "0101"},
                                              {"source_code", "0101"},
                                              {"name", "北海道札幌市"},
                                              {"verified_qth", "札幌市"}},
                                             {{"kind", "JCC"},
                                              {"code", "0102"},
                                              {"source_code", "0102"},
                                              {"name", "北海道函館市"},
                                              {"verified_qth", "函館市"}}}}};
    std::filesystem::create_directories(root.path() / "config" / "db");
    // The same root was already asked for WACA without this file, so the result changes only if
    // the master is looked up again on a later call. An answer remembered for the root would fail
    // the next check.
    kavlo::test::spit(root.path() / "config" / "db" / "locations.json", master.dump());
    // The two JCC rows, 0101 and 0102, give the target 2.
    EXPECT_EQ(summary_row_at(conditions::award_sections(root.path(), "WACA"), 0, 2).value, "2");
}

}  // namespace
