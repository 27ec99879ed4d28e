// The award workbooks as a spreadsheet program sees them: the package's structure (Python's zipfile
// and xml.etree, unzip -t, xmllint), what openpyxl reads of the AJA, special-award and HAMtte
// workbooks, LibreOffice's own reading where soffice is installed, and the texts XML cannot carry.

#include "awards/workbook.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "awards/aja_workbook.h"
#include "awards/commemorative.h"
#include "awards/commemorative_workbook.h"
#include "awards/party.h"
#include "awards/sheet_reader.h"
#include "platform/process.h"
#include "store/kit/paths.h"
#include "store/refdata/bundled_sync.h"
#include "tests/awards/award_test_util.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace aja = kavlo::awards::aja;
namespace special = kavlo::awards::special;
namespace party = kavlo::awards::party;
namespace wb = kavlo::awards::workbook;
namespace fs = std::filesystem;
using kavlo::platform::run_process;
using nlohmann::ordered_json;

const fs::path AWARDS_DATA = fs::path(KAVLO_TEST_DATA) / "awards" / "data";

// command -v is built into the shell, hence sh -c. The name goes into the command line unquoted,
// so it must be a plain word.
bool installed(const std::string& program) {
    try {
        return run_process({"sh", "-c", "command -v " + program}).exit_code == 0;
    } catch (const std::system_error&) {
        // A shell that cannot be started counts as the program not being installed, so the caller
        // skips instead of failing.
        return false;
    }
}

// The Python that has openpyxl: the one on PATH, else Debian's own (python3-openpyxl installs there).
const std::string& python() {
    // The lambda runs once, on the first call, so the interpreters are not probed again for each
    // test.
    static const std::string found = [] {
        for (const char* candidate : {"python3", "/usr/bin/python3"}) {
            try {
                // Importing the module is the test, not merely starting Python: a python3 on PATH
                // without openpyxl falls through to the next candidate, and so does one that
                // cannot be started.
                if (run_process({candidate, "-c", "import openpyxl"}).exit_code == 0)
                    return std::string(candidate);
            } catch (const std::system_error&) {
            }
        }
        // Empty stands for no usable interpreter. Tests must ask python_with_openpyxl() before
        // they call check(), which would otherwise try to run an empty program name.
        return std::string();
    }();
    return found;
}

bool python_with_openpyxl() { return !python().empty(); }

// Runs the outside checks of check_workbook.py over the bytes; "ok" or what is wrong.
std::string check(const std::string& bytes, const std::vector<std::string>& kind) {
    // The folder has to outlive the run, since the script opens the file by its path.
    const kavlo::test::TempDir dir;
    const fs::path file = dir.path() / "book.xlsx";
    kavlo::test::spit(file, bytes);
    // kind must not be empty: its first entry is the script's mode and goes before the file name,
    // and the rest follow it. For {"special-areas", "要確認"} the arguments are special-areas, the
    // file and 要確認.
    std::vector<std::string> argv = {python(), (AWARDS_DATA / "check_workbook.py").string(), kind[0],
                                     file.string()};
    argv.insert(argv.end(), kind.begin() + 1, kind.end());
    const auto r = run_process(argv, {}, std::chrono::minutes(5));
    // The error output is joined on, so a Python traceback makes the result differ from ok and
    // appears in the failed expectation.
    return r.out + r.err;
}

// The AJA location master of a small data root: two cities and a ward.
void write_master(const fs::path& root) {
    // The order of these rows matters: the book gives each region two sheet rows from row 4 on, so
    // 0101 stands at row 4 and regions not listed here begin at row 10.
    kavlo::test::spit(root / "config" / "db" / "aja_locations.json",
                      R"({"schema": 1, "rows": [
                           {"code": "0101", "name": "札幌市", "prefecture": "北海道", "kind": "city"},
                           {"code": "010101", "name": "札幌市中央区", "prefecture": "北海道", "kind": "ward"},
                           {"code": "0102", "name": "函館市", "prefecture": "北海道", "kind": "city"}]})");
}

// Builds a record with the keys of the AJA rule. The unit and the station key end in the bare
// band, while the band field carries MHz.
ordered_json aja_record(const std::string& code, const std::string& band, const std::string& call,
                        const std::string& type = "city") {
    return {{"unit", code + "@" + band},
            {"call", call},
            {"date", "2024-05-01"},
            {"mode", "CW"},
            {"band", band + "MHz"},
            {"region", code},
            {"region_type", type},
            {"aja_band", band},
            {"station_key", call + "@" + band}};
}

TEST(WorkbookWriter, ColumnNamesAreBijectiveBase26) {
    // The cases sit where the number of letters changes. There is no zero digit, so 26 is Z and 27
    // is AA. The last one, 16384 = 24 × 676 + 6 × 26 + 4, gives X, F and D and is the last column
    // an xlsx sheet can have.
    const std::pair<std::size_t, const char*> cases[] = {
        {1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    for (const auto& [n, name] : cases) EXPECT_EQ(wb::column_name(n), name) << n;
}

TEST(WorkbookWriter, RefusesTextsXmlCannotCarryAndEscapesTheRest) {
    // Two control characters, the noncharacters U+FFFE and U+FFFF, and a lone lead byte that is
    // not complete UTF-8.
    for (const std::string& bad : {std::string("a\x01"), std::string("\x1f"), std::string("x\xEF\xBF\xBE"),
                                   std::string("\xEF\xBF\xBF"), std::string("\xC3")}) {
        EXPECT_FALSE(wb::writable(bad)) << bad;
    }
    // Tab, line feed and carriage return are the control characters that XML 1.0 allows.
    for (const std::string good : {"A\tB\nC\rD", "札幌市", "&<>\"", "①"})
        EXPECT_TRUE(wb::writable(good)) << good;

    // The message names the sheet and the cell: the bad text is the second cell of the second row,
    // hence B2.
    EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>([] {
                  party::xlsx_bytes({{"ログ", {{"a", "b"}, {"c", std::string("d\x0b")}}}});
              }),
              "Excelに書けない文字があります: ログ B2");
    EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>([] {
                  party::xlsx_bytes({{"サマリー", {{"\xEF\xBF\xBF"}}}});
              }),
              "Excelに書けない文字があります: サマリー A1");

    std::string escaped;
    wb::escape(escaped, "a&b<c>\"d\r", true);
    // A carriage return becomes a character reference because an XML parser turns a literal one
    // into a line feed on reading.
    EXPECT_EQ(escaped, "a&amp;b&lt;c&gt;&quot;d&#13;");
}

TEST(WorkbookWriter, SameSheetsGiveTheSameBytes) {
    const std::vector<party::Sheet> sheets = {{"サマリー", {{"a", "b"}}}, {"ログ", {{"1", "2", "3"}}}};
    // Zip entries carry a modification time, so equal bytes require that neither it nor any other
    // changing value enters the file.
    EXPECT_EQ(party::xlsx_bytes(sheets), party::xlsx_bytes(sheets));
}

class AjaWorkbook : public ::testing::Test {
  protected:
    kavlo::test::TempDir root;
    // The member root exists before SetUp runs, so the master is in place when a test builds its
    // first book.
    void SetUp() override { write_master(root.path()); }
    // Owner, name and date are fixed, so two books from the same root can differ only through
    // their records.
    std::string book(const std::vector<ordered_json>& records) {
        return aja::xlsx_bytes(root.path(), records, {{"own", "JA1ZZZ"}, {"name", "山田"}}, "2026-01-02");
    }
};

TEST_F(AjaWorkbook, StructureTotalsMergesAndWardShading) {
    if (!python_with_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    const std::string bytes = book({aja_record("0101", "7", "JA1AAA"), aja_record("0102", "7", "JA1BBB"),
                                    aja_record("0101", "7", "JA1CCC")});
    EXPECT_EQ(check(bytes, {"structure"}), "ok\n");
    EXPECT_EQ(check(bytes, {"aja"}), "ok\n");
    // JA1CCC is a second contact for 0101@7. The book without it has the same bytes, so the first
    // record of a unit is the one written.
    EXPECT_EQ(bytes, book({aja_record("0101", "7", "JA1AAA"), aja_record("0102", "7", "JA1BBB")}));
}

TEST_F(AjaWorkbook, RegionsTheMasterLacksComeAfterItsRows) {
    // Neither 0199 nor 0198 is in the master, and just this one gets a QTH, which covers both ways
    // of naming an added region.
    ordered_json extra = aja_record("0199", "7", "JA1DDD");
    extra["qth"] = "新市";
    const std::string bytes =
        book({aja_record("0101", "7", "JA1AAA"), extra, aja_record("0198", "14", "JA1EEE")});
    // import_workbook reads from a path, so the bytes go through a file. This also shows that a
    // written book can be read back.
    const auto imported = [&] {
        const fs::path file = root.path() / "AJA-list.xlsx";
        kavlo::test::spit(file, bytes);
        return aja::import_workbook(file);
    }();
    std::vector<std::string> units;
    for (const auto& r : imported.records) units.push_back(r["unit"]);
    // Added regions follow the master's and are not sorted by code: 0199 stays ahead of 0198.
    EXPECT_EQ(units, (std::vector<std::string>{"0101@7", "0199@7", "0198@14"}));
    // Row 4 + 2 × 3 master rows: the added regions begin at row 10, named by QTH or "追加地域".
    const auto sheet = kavlo::awards::sheet_reader::read_xlsx_bytes(bytes, "AJA-List", "none");
    // at() counts from zero, so index 9 is sheet row 10. The second added region is two rows
    // further on, at index 11.
    EXPECT_EQ(sheet.at(9, 2), "新市");
    EXPECT_EQ(sheet.at(11, 2), "追加地域");
}

TEST_F(AjaWorkbook, NothingToWriteAndUnwritableText) {
    EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>([&] { book({}); }), aja::NOTHING_TO_WRITE);
    // 7 MHz is the fifth band: its callsign column is N; 0101 is the first region (row 4).
    EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>(
                  [&] { book({aja_record("0101", "7", "JA1AAA\x02")}); }),
              "Excelに書けない文字があります: AJA-List N4");
}

// The program ships no AJA list: a missing one and one without rows are named with the file and the
// folder it belongs in, not refused in the system's words or written as a book without regions.
TEST_F(AjaWorkbook, AMissingOrEmptyListIsNamedWithItsPlace) {
    const kavlo::test::TempDir shipped;
    // Points the shipped data at an empty folder for as long as scope lives, so a list missing
    // from the root cannot be found there either.
    const kavlo::store::refdata::bundled_sync::ScopedShippedRoot scope{shipped.path()};
    // The message shows the folder as an absolute, normalised path, so the expectation builds it
    // the same way.
    const std::string expected =
        "AJA地域一覧がありません（Kavloには同梱していません）。AJAの申請書は出力できません。aja_locations."
        "json を " +
        kavlo::store::kit::path_utf8((fs::absolute(root.path()) / "config" / "db").lexically_normal()) +
        " に置いてください。";
    const fs::path file = root.path() / "config" / "db" / "aja_locations.json";
    // The empty string stands for no file at all; the other content is a valid list without rows.
    // Both must give the same message.
    for (const char* content : {"", R"({"schema": 1, "rows": []})"}) {
        // SetUp has already written a master, which must go first. Removing a file that is not
        // there is no error.
        fs::remove(file);
        if (*content != '\0') kavlo::test::spit(file, content);
        EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>(
                      [&] { book({aja_record("0101", "7", "JA1AAA")}); }),
                  expected)
            << content;
    }
}

// Records of a special award in the keys of its candidate rule.
std::vector<ordered_json> anniversary_records() {
    std::vector<ordered_json> out;
    for (int i = 0; i < 3; ++i) {
        // The loop index makes the records differ: units JA0 to JA2, calls JA1AAA to JA1AAC and
        // dates from the first to the third. The single digit after the zero allows at most nine
        // records.
        out.push_back({{"unit", "JA" + std::to_string(i)},
                       {"call", "JA1AA" + std::string(1, char('A' + i))},
                       {"station_key", "JA1AA" + std::string(1, char('A' + i))},
                       {"date", "2027-01-0" + std::to_string(i + 1)},
                       {"time", "10:00"},
                       {"band", "7"},
                       {"mode", "CW"},
                       {"code", "0101"},
                       {"qth", "札幌市"},
                       {"area", "1"},
                       {"pref", "01"}});
    }
    return out;
}

// Makes the given number of stations in call area 1, with distinct calls and everything else
// equal.
std::vector<ordered_json> japan_records(int area_one) {
    std::vector<ordered_json> out;
    for (int i = 0; i < area_one; ++i) {
        // The index is written as three base-26 letters, 676 being 26 squared: 498 gives 0, 19 and
        // 4, hence JA1ATE. Calls stay distinct and valid up to 17576 records.
        const std::string call =
            "JA1" + std::string(1, char('A' + i / 676)) + char('A' + i / 26 % 26) + char('A' + i % 26);
        out.push_back({{"unit", call},
                       {"call", call},
                       {"licensee", ""},
                       {"station_key", call},
                       {"date", "2027-02-01"},
                       {"time", "10:00"},
                       {"band", "7"},
                       {"mode", "CW"},
                       {"code", "0101"},
                       {"qth", ""},
                       {"area", "1"},
                       {"pref", "01"}});
    }
    return out;
}

std::vector<ordered_json> world_records() {
    std::vector<ordered_json> out;
    // Call, entity, ITU zone and continent. The two K stations share all three values and DL1ABC
    // shares none, which the test of the first-of-its-kind marks relies on.
    const char* rows[][4] = {
        {"W1AW", "K", "8", "NA"}, {"K1ABC", "K", "8", "NA"}, {"DL1ABC", "DL", "28", "EU"}};
    // The zone is stored as a number, unlike the neighbouring fields, which stay text.
    for (const auto& r : rows) {
        out.push_back({{"unit", r[0]},
                       {"call", r[0]},
                       {"licensee", ""},
                       {"station_key", r[0]},
                       {"date", "2027-03-01"},
                       {"time", "10:00"},
                       {"band", "14"},
                       {"mode", "CW"},
                       {"code", ""},
                       {"qth", ""},
                       {"entity", r[1]},
                       {"itu", std::stoi(r[2])},
                       {"continent", r[3]},
                       {"country", r[1]},
                       {"japan_group", ""},
                       {"notes", ""}});
    }
    return out;
}

TEST(SpecialWorkbook, SheetsFormatsAndFootersOfEachFamily) {
    if (!python_with_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    const ordered_json info = {{"own", "JA1ZZZ"}, {"name", "山田"}};
    const std::string centenary =
        special::workbook_bytes("100周年 J賞", anniversary_records(), info, "2027-05-01");
    // All 499 records lie in one area; the area check below expects this book to read 要確認.
    const std::string japan =
        special::workbook_bytes("全日本 10000局賞", japan_records(499), info, "2027-05-01");
    const std::string world = special::workbook_bytes("全世界 2500局賞", world_records(), info, "2027-05-01");
    // The package structure is checked for all three books before the checks of their own
    // contents.
    for (const std::string* bytes : {&centenary, &japan, &world})
        EXPECT_EQ(check(*bytes, {"structure"}), "ok\n");
    EXPECT_EQ(check(centenary, {"special-centenary"}), "ok\n");
    EXPECT_EQ(check(japan, {"special-japan"}), "ok\n");
    EXPECT_EQ(check(world, {"special-world"}), "ok\n");
    EXPECT_EQ(check(japan, {"special-areas", "要確認"}), "ok\n");
    const std::string lower =
        special::workbook_bytes("全日本 2500局賞", japan_records(3), info, "2027-05-01");
    // With three records in one area, the lower award's area sheet must read 対象外 instead of 要確認.
    EXPECT_EQ(check(lower, {"special-areas", "対象外"}), "ok\n");
}

TEST(SpecialWorkbook, WorldMarksTheFirstOfEachEntityZoneAndContinent) {
    const std::string bytes = special::workbook_bytes("全世界 2500局賞", world_records(), {}, "2027-05-01");
    // This reads the book with the program's own reader, so the test also runs where openpyxl is
    // missing.
    const auto list = kavlo::awards::sheet_reader::read_xlsx_bytes(bytes, "交信局リスト", "none");
    // Row 0 holds the headings. W1AW is the first of its entity, zone and continent and gets all
    // three marks; K1ABC repeats all of them and gets none; DL1ABC is new in each again.
    EXPECT_EQ(list.at(1, 1), "○△□");
    EXPECT_EQ(list.at(2, 1), "");
    EXPECT_EQ(list.at(3, 1), "○△□");
    EXPECT_EQ(list.at(1, 0), "1");
}

TEST(HamtteWorkbook, TwoSheetsOfStrings) {
    if (!python_with_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    const std::vector<ordered_json> rows = {{{"call", "JA1AAA"},
                                             {"date", "2025-05-03"},
                                             {"time", "10:00"},
                                             {"band", "7"},
                                             {"mode", "SSB"},
                                             {"rst_sent", "59"},
                                             {"sent", "123"},
                                             {"rst_received", "59"},
                                             {"received", "HMT"},
                                             {"member", true}}};
    // The form holds just the own call and the title, so the sheets must also come out when the
    // other fields are absent.
    const std::string bytes =
        party::xlsx_bytes(party::hamtte_sheets(rows, {{"own", "JA1ZZZ"}, {"title", "春"}}, "2025-05-20"));
    EXPECT_EQ(check(bytes, {"structure"}), "ok\n");
    EXPECT_EQ(check(bytes, {"hamtte"}), "ok\n");
}

// LibreOffice's own reading: one CSV per sheet.
TEST(WorkbookLibreOffice, ConvertsEverySheet) {
    if (!installed("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    const kavlo::test::TempDir dir;
    write_master(dir.path());
    // Each book is paired with the number of sheets it should have, and so the number of CSV files
    // expected.
    const std::pair<std::string, std::size_t> books[] = {
        {aja::xlsx_bytes(dir.path(), {aja_record("0101", "7", "JA1AAA")}, {}, "2026-01-02"), 2},
        {special::workbook_bytes("全日本 2500局賞", japan_records(3), {}, "2027-05-01"), 4},
        {special::workbook_bytes("全世界 2500局賞", world_records(), {}, "2027-05-01"), 5},
    };
    int n = 0;
    for (const auto& [bytes, sheets] : books) {
        // Each book gets a numbered folder of its own, so CSV files of an earlier book are not
        // counted again.
        const fs::path folder = dir.path() / ("out" + std::to_string(++n));
        fs::create_directories(folder);
        kavlo::test::spit(folder / "book.xlsx", bytes);
        // A profile inside the temporary folder keeps the run apart from the user's own settings
        // and from an instance already open. In the filter options 44, 34 and 76 are the comma,
        // the double quote and UTF-8, and the final -1 exports every sheet to its own file.
        const auto r = run_process(
            {"soffice", "--headless", "-env:UserInstallation=file://" + (dir.path() / "profile").string(),
             "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
             "--outdir", folder.string(), (folder / "book.xlsx").string()},
            {}, std::chrono::minutes(5));
        // Stops here on failure, since the count below would say nothing about the book.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::size_t csvs = 0;
        // The comparison adds 0 or 1, so book.xlsx in the same folder is passed over.
        for (const auto& e : fs::directory_iterator(folder)) csvs += e.path().extension() == ".csv";
        EXPECT_EQ(csvs, sheets) << n;
    }
}

}  // namespace
