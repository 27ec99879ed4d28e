// AJA: band keys (with the one satellite test), region kinds by date, unit records, the one record per
// unit and station, and the counts.

#include "awards/aja.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/awards/award_test_util.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace aja = kavlo::awards::aja;
using kavlo::test::Contact;
using kavlo::test::qso;
using nlohmann::ordered_json;

// A satellite contact gets the key SAT whatever its band says, and either the remarks or the mode
// can show it. The words count only when they stand alone: SATURN, SAT2 and INFO12 leave the band
// at 7. Otherwise the frequency is brought to its band's key, so 3.8 gives 3.5 and 10.4G gives
// 10000. An empty key means that the band does not count for AJA, as with 1.8.
TEST(AjaBands, CanonicalBand) {
    struct Case {
        const char* band;
        const char* remarks;
        const char* mode;
        const char* key;
    };
    for (const Case& c :
         {Case{"7", "JAS-2", "CW", "SAT"}, Case{"430", "FO 29", "SSB", "SAT"}, Case{"435", "", "SAT", "SAT"},
          Case{"145", "via satellite", "FM", "SAT"}, Case{"7", "SAT", "CW", "SAT"},
          Case{"7", "SATURN", "CW", "7"}, Case{"7", "SAT2", "CW", "7"}, Case{"7", "INFO12", "CW", "7"},
          Case{"7", "RS44 <<RMKS2>> SAT", "CW", "7"},  // only RMKS1 counts
          Case{"3.8", "", "", "3.5"}, Case{"10.4G", "", "", "10000"}, Case{"10100", "", "", "10000"},
          Case{"135kHz", "", "", "0.135"}, Case{"7.000000000001", "", "", "7"}, Case{"1.8", "", "", ""},
          Case{"29", "", "", ""}, Case{"433", "", "", ""}, Case{"abc", "", "", ""}}) {
        EXPECT_EQ(aja::canonical_band(c.band, c.remarks, c.mode), c.key) << c.band << " " << c.remarks;
    }
    EXPECT_EQ(aja::BANDS.size(), 24u);
    EXPECT_EQ(aja::band_label("10000"), "10GHz");
}

TEST(AjaRegions, KindByCodeAndDate) {
    struct Case {
        const char* code;
        const char* date;
        const char* type;
        const char* note;
    };
    // The dates sit on both sides of each change: 0101 is a city up to 1972-03-31 and is given by
    // its wards from the next day, while 100101 turns from ward to city on 2010-04-01. An empty
    // type means the code is refused for that date; a type together with a note means it is
    // accepted but should be checked.
    for (const Case& c : {
             Case{"0101", "1972-03-31", "city", ""},
             Case{"0101", "1972-04-01", "", "0101は1972-04-01以後、市ではなく区を指定してください"},
             Case{"010101", "1972-03-31", "", "0101の区は1972-04-01以後の交信が対象です"},
             Case{"010101", "1972-04-01", "ward", ""},
             Case{"010101", "", "ward", "交信日未入力：政令指定都市化の前後を確認"},
             Case{"100101", "2010-03-31", "ward", ""},
             Case{"100101", "2010-04-01", "city", ""},
             Case{"100101", "", "ward", "交信日未入力：東京23区の市・区扱いを確認"},
             Case{"1001", "1947-05-03", "", "1001は1947-05-03以後、市ではなく区を指定してください"},
             Case{"0102", "2024-01-01", "city", ""},
             Case{"020101", "2024-01-01", "ward", ""},
             Case{"01006", "", "gun", ""},
             Case{"012", "", "", "市郡区番号を確認"},
         }) {
        const auto [type, note] = aja::region_kind(c.code, c.date);
        EXPECT_EQ(type, c.type) << c.code << " " << c.date;
        EXPECT_EQ(note, c.note) << c.code << " " << c.date;
    }
}

TEST(AjaCandidate, UnitAndNotes) {
    // Fields not named keep the defaults of qso, which show in the station key: JE7QWX on 7. The
    // letter after the five digits is dropped from the unit.
    const ordered_json gun = aja::candidate(qso({.code = "01006A"}));
    EXPECT_EQ(gun, (ordered_json{{"unit", "01006@7"},
                                 {"region", "01006"},
                                 {"region_type", "gun"},
                                 {"aja_band", "7"},
                                 {"station_key", "JE7QWX@7"},
                                 {"notes", ""}}));
    // The prefix contradicts the length of the number: five digits are a gun, but JCC claims a
    // city. No unit is made then, and the next check is the reverse case.
    const ordered_json jcc5 = aja::candidate(qso({.code = "JCC 01006"}));
    EXPECT_EQ(jcc5["unit"], "");
    EXPECT_EQ(jcc5["notes"], "JCC番号を確認");
    EXPECT_EQ(aja::candidate(qso({.code = "JCG 0101"}))["notes"], "JCG番号を確認");
    // Without an AJA band neither key can be formed, so both stay empty although the code is good.
    const ordered_json off_band = aja::candidate(qso({.band = "1.8", .code = "0102"}));
    EXPECT_EQ(off_band["unit"], "");
    EXPECT_EQ(off_band["station_key"], "");
    EXPECT_EQ(off_band["notes"], "AJAのバンドを確認");
    const ordered_json none = aja::candidate(qso({.call = "8J1RL/JE7QWX"}));
    EXPECT_EQ(none["notes"], "JCC/JCG番号を確認");
    EXPECT_EQ(none["station_key"], "");
    EXPECT_EQ(aja::candidate(qso({.code = "010101", .date = "1972-03-31"}))["notes"],
              "0101の区は1972-04-01以後の交信が対象です");
}

ordered_json record(const char* unit, const char* call, const char* band, const char* type = "city") {
    const std::string u = unit;
    return {{"unit", unit},        {"call", call},     {"date", "2024-01-01"},
            {"region_type", type}, {"aja_band", band}, {"station_key", ""}};
}

TEST(AjaCounting, DistinctKeepsTheFirstAndStatsCount) {
    // Only the first record survives. The second has no unit and is passed over without a warning,
    // the third repeats the unit 0101@7 from another station, and the fourth is a new unit but the
    // same station, since JE7QWX/3 counts as JE7QWX.
    const auto [kept, warnings] =
        aja::distinct({record("0101@7", "JE7QWX", "7"), record("", "JA1AAA", "7"),
                       record("0101@7", "JF9XQA", "7"), record("0102@7", "JE7QWX/3", "7")});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["call"], "JE7QWX");
    EXPECT_EQ(warnings, (std::vector<std::string>{"0101@7：地域×バンドが重複",
                                                  "JE7QWX/3：同一コール・同一バンドが重複"}));

    // With no region_type or aja_band to read, the kind and the band have to come from the unit:
    // five digits make it a gun, and 14 is a band already counted, so the total stays at two.
    ordered_json by_unit = {{"unit", "01006@14"}, {"call", "JA1AAA"}, {"date", "2024-01-01"}};  // no AJA keys
    const aja::Stats s =
        aja::stats({record("0101@7", "JE7QWX", "7"), record("0102@14", "JE7QWX", "14"), by_unit});
    EXPECT_EQ(s.points, 3u);
    EXPECT_EQ(s.bands, 2u);
    EXPECT_EQ(s.cities, 2u);
    EXPECT_EQ(s.guns, 1u);
    EXPECT_EQ(s.wards, 0u);
    EXPECT_TRUE(s.warnings.empty());
}

TEST(AjaMaster, DataRootFirstAndItsForm) {
    const kavlo::test::TempDir root;
    const auto file = root.path() / "config" / "db" / "aja_locations.json";
    kavlo::test::spit(
        file,
        R"({"schema": 1, "rows": [{"code": "0101", "name": "札幌市", "prefecture": "北海道", "kind": "city"}]})");
    EXPECT_EQ(aja::load_master(root.path())["rows"][0]["name"], "札幌市");
    // Same path, new content: the second load has to read the file again to notice the unsupported
    // schema.
    kavlo::test::spit(file, R"({"schema": 2, "rows": []})");
    EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>([&] { aja::load_master(root.path()); }),
              aja::MASTER_INVALID);
    kavlo::test::spit(file, "{\"schema\": ");
    // The JSON breaks off in the middle. The parser's own exception is not an invalid_argument, so
    // the loader has to turn it into one.
    EXPECT_THROW(aja::load_master(root.path()), std::invalid_argument);
}

}  // namespace
