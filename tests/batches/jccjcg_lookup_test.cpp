// The code and QTH look-ups over a small location master on a real data root: code forms, municipality
// rows before counted codes, the county of a bare JCG, and the four refusals of the code-to-QTH look-up;
// then what RMKS1 yields (a code, a prefecture), the domestic test and the contact's stamp.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batches/jccjcg_batch.h"
#include "store/kit/errors.h"
#include "store/refdata/countries.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace b = kavlo::batches;
using kavlo::test::spit;
using kavlo::test::TempDir;
using nlohmann::ordered_json;

ordered_json row(const char* kind, const char* code, const char* source, const char* name,
                 const char* verified, const char* reference) {
    return {{"kind", kind},
            {"code", code},
            {"source_code", source},
            {"name", name},
            {"verified_qth", verified},
            {"reference_qth", reference}};
}

ordered_json master() {
    return {{"version", 1},
            {"rows",
             {
                 row("JCC", "100101", "100101", "千代田区", "Chiyoda-ku Tokyo Japan", ""),
                 row("JCC", "1001", "1001", "札幌市", "", "Sapporo-shi Hokkaido Japan"),
                 // One county, spelled differently in a verified form but alike in the reference forms.
                 row("JCG", "01001", "01001A", "甲町", "Ko machi Ina-GUN Hokkaido Japan",
                     "Ko machi Ina gun Hokkaido Japan"),
                 row("JCG", "01001", "01001B", "乙村", "", "Otsu mura INA Gun Hokkaido Japan"),
                 // Two counties under one code.
                 row("JCG", "02002", "02002A", "丙町", "", "Hei machi Kita gun Aomori Japan"),
                 row("JCG", "02002", "02002B", "丁村", "", "Tei mura Minami gun Aomori Japan"),
                 // Two rows of one JCC, and a row without any QTH.
                 row("JCC", "1202", "1202", "甲市", "Ko-shi Chiba Japan", ""),
                 row("JCC", "1202", "1202", "乙市", "Otsu-shi Chiba Japan", ""),
                 row("JCC", "1303", "1303", "無名市", "", ""),
             }}};
}

class JccJcgLookup : public ::testing::Test {
  protected:
    void SetUp() override { spit(root.path() / "config" / "db" / "locations.json", master().dump()); }
    std::string failure(const std::string& code) const {
        try {
            return "ok: " + b::qth_from_code(root.path(), code);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
    }
    TempDir root;
};

TEST(JccJcgCodes, NormalisedForms) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"JCC 100101", "100101"},
        {"jcc:100101", "100101"},
        {"１００１０１", "100101"},
        {"JCG-12345a", "12345A"},
        {"12345a", "12345A"},
        {" 1001 ", "1001"},
        {"123", ""},
        {"1234567", ""},
        {"1234A", ""},
        {"abc", ""},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(b::_normalized_code(input), expected) << input;
}

TEST_F(JccJcgLookup, CodeToQth) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"100101", "ok: Chiyoda-ku Tokyo Japan"},
        {"JCC 1001", "ok: Sapporo-shi Hokkaido Japan"},
        // A bare JCG gives its county even though one row carries a verified form of its own.
        {"01001", "ok: Inagun Hokkaido Japan"},
        // A JCG with its letter names one municipality.
        {"01001A", "ok: Ko machi Ina-GUN Hokkaido Japan"},
        {"7.041", std::string(b::UNUSABLE_CODE)},
        {"02002", std::string(b::UNCERTAIN_COUNTY)},
        {"1202", std::string(b::AMBIGUOUS_CODE)},
        {"1303", std::string(b::NO_LOCATION)},
        {"9999", std::string(b::NO_LOCATION)},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(failure(code), expected) << code;
}

TEST_F(JccJcgLookup, RowsAndQth) {
    const ordered_json data = master();
    // Municipality rows win over the counted code.
    EXPECT_EQ(b::rows_for_code(data, "01001A").size(), 1u);
    EXPECT_EQ(b::rows_for_code(data, "01001").size(), 2u);
    const auto county = b::unique_row_for_code(data, "01001");
    ASSERT_TRUE(county);
    EXPECT_EQ((*county)["synthetic_county"], true);
    EXPECT_EQ((*county)["source_code"], "01001");
    EXPECT_FALSE(b::unique_row_for_code(data, "02002"));

    const auto found = b::unique_row_for_qth(data, "chiyoda-ku,  tokyo japan");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["name"], "千代田区");
    EXPECT_FALSE(b::unique_row_for_qth(data, "Nowhere Japan"));
}

TEST_F(JccJcgLookup, UnreadableMasterIsAStorageError) {
    spit(root.path() / "config" / "db" / "locations.json", "{");
    EXPECT_THROW(b::qth_from_code(root.path(), "100101"), kavlo::store::kit::StorageError);
}

}  // namespace

namespace {

TEST(JccJcgRemarks, CodeFromRmks1) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Markers, a frequency memo and brackets around the code are blanked.
        {"JCC 100101 BURO.R 7.041", "100101"},
        {"(jcg 01001a), CARD", "01001A"},
        {"[１００１０１]", "100101"},
        {"1001 <<RMKS2>> note", "1001"},
        // A number among other words is never taken.
        {"QTH 100101 please", ""},
        {"100101;1202", ""},
        {"JA-BURO 100101", ""},
        // A decimal touching a word stays and spoils the code.
        {"f7.041 100101", ""},
        {"7.041", ""},
        // Only RMKS1 is read.
        {"BURO <<RMKS2>> 100101", ""},
        {"", ""},
    };
    for (const auto& [remarks, expected] : cases) EXPECT_EQ(b::code_from_rmks(remarks), expected) << remarks;
}

TEST(JccJcgRemarks, PrefectureFromRmks1) {
    const ordered_json data = master();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"105", "Hokkaido Japan"},
        {"JCC 114 BURO", "Hokkaido Japan"},
        {"115", ""},
        {"100", ""},
        {"1202", "Chiba Japan"},
        {"12", "Chiba Japan"},
        {"(1234) 7.041", "Chiba Japan"},
        // Prefix 01 from the JCG towns, letter or not.
        {"01001A", "Hokkaido Japan"},
        {"02999", "Aomori Japan"},
        // "10" names Tokyo in one row and Hokkaido in another: no answer.
        {"100101", ""},
        // "13" has only a row without a QTH.
        {"1303", ""},
        {"1", ""},
        {"1234567", ""},
        {"QTH 12", ""},
        {"x <<RMKS2>> 12", ""},
    };
    for (const auto& [remarks, expected] : cases) {
        EXPECT_EQ(b::prefecture_qth_from_rmks(data, remarks), expected) << remarks;
    }
    EXPECT_EQ(b::_prefecture_map(data),
              (std::map<std::string, std::string>{
                  {"01", "Hokkaido Japan"}, {"02", "Aomori Japan"}, {"12", "Chiba Japan"}}));
}

TEST(JccJcgDomestic, CountryHintAndHisQth) {
    const kavlo::store::refdata::countries::Countries table(
        "Japan: 25: 45: AS: 36.40: -138.38: -9.0: JA:\n JA;\nUnited States: 05: 08: NA: 37.53: 91.67: 5.0: "
        "K:\n W;\n");
    const ordered_json data = master();
    struct Case {
        const char* call;
        const char* his_qth;
        bool domestic;
    };
    const std::vector<Case> cases = {
        {"JA1ABC", "", true},
        {"JA1ABC", " JAPAN ", true},
        {"JA1ABC", "Somewhere Tokyo Japan", true},
        {"JA1ABC", "千代田区", true},
        {"JA1ABC", "Tokyo", false},
        {"JA1ABC", "Japanese", false},
        // Another country is never domestic, whatever HIS QTH says.
        {"W1AW", "Japan", false},
        {"W1AW", "千代田区", false},
        {"W1AW", "", false},
        // Without a hint only HIS QTH decides.
        {"9X9ZZ", "", false},
        {"9X9ZZ", "japan", true},
        {"9X9ZZ", "chiyoda-ku tokyo japan", true},
        {"9X9ZZ", "甲市", true},
        {"9X9ZZ", "Nowhere", false},
    };
    for (const auto& c : cases) {
        kavlo::store::logfile::QSO qso;
        qso.call = c.call;
        qso.his_qth = c.his_qth;
        EXPECT_EQ(b::_domestic_qso(table, data, qso), c.domestic) << c.call << " / " << c.his_qth;
    }
}

TEST(JccJcgDomestic, JapanOrBlank) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},      {"  ", true},           {" JAPAN ", true},
        {"japan", true}, {"Tokyo Japan", false}, {"Japanese", false}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(b::_japan_or_blank(value), expected) << value;
}

TEST(JccJcgStamp, JstMinuteOfTheContact) {
    using namespace std::chrono;
    kavlo::store::logfile::QSO qso;
    qso.date = "2024-02-29";
    qso.time = "23:59";
    const auto stamp = b::_stamp(qso);
    EXPECT_EQ(stamp.local, local_days{2024y / February / 29} + 23h + 59min);
    ASSERT_TRUE(stamp.utc_offset);
    EXPECT_EQ(*stamp.utc_offset, 9h);
    qso.date = "2025-02-29";
    EXPECT_THROW(b::_stamp(qso), std::invalid_argument);
}

}  // namespace
