// The import of a filled-in AJA workbook: our own workbook read back (also after LibreOffice saved it
// again), workbooks LibreOffice made from CSV texts (.xls and .xlsx, committed with their generator
// make_aja_fixtures.py), and hand-built packages that carry what a hostile or odd file can hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "awards/aja_workbook.h"
#include "awards/sheet_reader.h"
#include "contest/scoring/base_call.h"
#include "platform/process.h"
#include "store/archive/zip.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace aja = kavlo::awards::aja;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

const fs::path AWARDS_DATA = fs::path(KAVLO_TEST_DATA) / "awards" / "data";

// Reduces each record to its unit and date, the form the expectations below compare. Both keys
// must be present as strings. The order of the records is kept, so a comparison checks the order
// too, and an empty date leaves a trailing blank, as in "100101@7 ".
std::vector<std::string> units(const aja::Imported& imported) {
    std::vector<std::string> out;
    for (const ordered_json& r : imported.records)
        out.push_back(r["unit"].get<std::string>() + " " + r["date"].get<std::string>());
    return out;
}

// ---- our own workbook -------------------------------------------------------------------------

ordered_json record(const std::string& code, const std::string& band, const std::string& call) {
    return {{"unit", code + "@" + band},
            {"call", call},
            {"date", "2024-05-01"},
            {"mode", "CW"},
            {"region_type", code.size() == 6 ? "ward" : "city"},
            {"aja_band", band}};
}

TEST(AjaImport, OwnWorkbookReadsBackToTheSameUnits) {
    const kavlo::test::TempDir root;
    kavlo::test::spit(
        root.path() / "config" / "db" / "aja_locations.json",
        R"({"schema": 1, "rows": [{"code": "0101", "name": "札幌市", "prefecture": "北海道", "kind": "city"},
                          {"code": "010101", "name": "中央区", "prefecture": "北海道", "kind": "ward"}]})");
    const std::vector<ordered_json> records = {
        record("0101", "7", "JA1AAA"), record("010101", "SAT", "JA1BBB"), record("0101", "0.135", "JA1CCC"),
        record("0101", "248000", "JA1DDD")};
    const fs::path file = root.path() / "AJA-list.xlsx";
    kavlo::test::spit(file, aja::xlsx_bytes(root.path(), records, {}, "2026-01-02"));
    // The records come back in another order than they were given: by region, then by band as a
    // frequency. 0.135 precedes 7 and 248000 follows it, where a sort as text would put 248000
    // before 7.
    const std::vector<std::string> want = {"0101@0.135 2024-05-01", "0101@7 2024-05-01",
                                           "0101@248000 2024-05-01", "010101@SAT 2024-05-01"};
    const aja::Imported own = aja::import_workbook(file);
    EXPECT_EQ(units(own), want);
    EXPECT_EQ(own.read, 4u);
    EXPECT_EQ(own.selected, 4u);
    // Index 1 is the 7 MHz contact, after the one on 0.135. The whole dump is compared, so the
    // order of the keys counts as well as their values.
    EXPECT_EQ(
        own.records[1].dump(),
        R"({"unit":"0101@7","region":"0101","region_type":"city","aja_band":"7","band":"7MHz","mode":"CW",)"
        R"("call":"JA1AAA","date":"2024-05-01","station_key":"JA1AAA@7","confirmed":true,"source":"AJA表取込"})");

    // LibreOffice saves it again with shared strings and its own styles: the same units.
    try {
        // Skipping here loses only the second reading; the checks above have already run.
        if (kavlo::platform::run_process({"sh", "-c", "command -v soffice"}).exit_code != 0)
            GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    } catch (const std::system_error&) {
        GTEST_SKIP() << "no shell";
    }
    // The converted file keeps the name AJA-list.xlsx, so it needs a directory of its own to stay
    // apart from the input.
    const fs::path out = root.path() / "resaved";
    fs::create_directories(out);
    // The profile inside the temporary root keeps this run apart from the user's own LibreOffice
    // settings and from an instance that is already open.
    const auto r = kavlo::platform::run_process(
        {"soffice", "--headless", "-env:UserInstallation=file://" + (root.path() / "profile").string(),
         "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", out.string(), file.string()},
        {}, std::chrono::minutes(5));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(units(aja::import_workbook(out / "AJA-list.xlsx")), want);
}

// ---- workbooks made by LibreOffice --------------------------------------------------------------

TEST(AjaImport, WorkbooksOfAnotherProgram) {
    // .xls and .xlsx of the same sheet: text 0102 with date cells, a numeric 100101 (a Tokyo ward
    // before 2010), and 103 (a code that lost its zero) passed over.
    const std::vector<std::string> filled = {"0102@7 2024-05-01", "0102@SAT 2024-05-02",
                                             "100101@7 2009-01-01"};
    // Both formats are held to the same expectations, so the text code, the date cells and the
    // numeric code must read alike from either.
    for (const char* name : {"aja_filled.xls", "aja_filled.xlsx"}) {
        const aja::Imported got = aja::import_workbook(AWARDS_DATA / name);
        EXPECT_EQ(units(got), filled) << name;
        // Index 2 is 100101, whose 2009 date lies before the change of 2010-04-01, so the code
        // still means a ward.
        EXPECT_EQ(got.records[2]["region_type"], "ward") << name;
        EXPECT_TRUE(got.warnings.empty()) << name;
    }
    // 44 columns: the old band order by position (the third pair is 7 MHz), whatever the header says.
    EXPECT_EQ(units(aja::import_workbook(AWARDS_DATA / "aja_legacy.xls")),
              std::vector<std::string>{"0104@7 2024-06-01"});
    for (const char* name : {"no_list.xls", "no_list.xlsx"}) {
        EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>(
                      [&] { aja::import_workbook(AWARDS_DATA / name); }),
                  aja::NO_LIST_SHEET)
            << name;
    }
}

// A damaged .xls: the legacy workbook with the structure of its compound file broken in one place
// each time. Every one is refused with the usual message before FreeXL opens it (some of these made
// FreeXL read far outside its buffers).
TEST(AjaImport, DamagedXlsIsRefusedBeforeItIsRead) {
    const std::string valid = *kavlo::test::slurp(AWARDS_DATA / "aja_legacy.xls");
    // Its sectors are 512 bytes after the 512-byte header: the FAT in sector 0, the directory in
    // sector 10 (the root entry, then the Workbook stream, kept in the root's mini stream).
    const std::size_t fat = 512, directory = 11 * 512, workbook = directory + 128;
    // Writes a number low byte first, as a compound file stores it: 200 becomes C8 00 00 00.
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    // Each entry overwrites the file at offset `at`; empty `bytes` means that the file is cut to
    // `at` bytes instead. Sector n starts at (n + 1) * 512, which puts sector 10 at 5632. Its FAT
    // entry lies at 512 + 4 * 10, and writing 10 there makes the directory sector its own
    // successor. A size of 4000 stays below the usual 4096-byte cutoff, so that stream still
    // counts as a small one.
    const struct {
        const char* what;
        std::size_t at;
        std::string bytes;
    } damages[] = {
        {"header bytes zeroed: no FAT sector, directory in sector 0", 0x24, std::string(16, '\0')},
        {"header bytes zeroed: directory in the FAT, no mini-stream cutoff", 0x30, std::string(16, '\0')},
        {"signature", 0, std::string(1, 'X')},
        {"64 KiB sectors", 0x1E, std::string(1, '\x10')},
        {"4 KiB mini sectors", 0x20, std::string(1, '\x0C')},
        {"directory beyond the file", 0x30, le32(200)},
        {"FAT sector beyond the file", 0x4C, le32(99)},
        {"directory chain in a loop", fat + 4 * 10, le32(10)},
        {"stream name of 65,535 bytes", workbook + 0x40, std::string("\xFF\xFF", 2)},
        {"Workbook longer than its chain", workbook + 0x78, le32(1000000)},
        {"small Workbook longer than its mini chain", workbook + 0x78, le32(4000)},
        {"mini stream longer than its chain", directory + 0x78, le32(100000)},
        {"cut short", 3000, ""},
    };
    const kavlo::test::TempDir dir;
    for (const auto& damage : damages) {
        // Starts from the intact bytes each time, so that a refusal comes from this one damage and
        // not from an earlier one.
        std::string bytes = valid;
        if (damage.bytes.empty()) {
            bytes.resize(damage.at);
        } else {
            // Takes out as many bytes as it puts in, so the file keeps its length and everything
            // behind the damage keeps its offset.
            bytes.replace(damage.at, damage.bytes.size(), damage.bytes);
        }
        const fs::path file = dir.path() / "damaged.xls";
        kavlo::test::spit(file, bytes);
        EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>([&] { aja::import_workbook(file); }),
                  "ブックを読めません（ファイルが壊れているか、Excel 97-2003形式ではありません）。")
            << damage.what;
    }
}

// ---- hand-built packages ------------------------------------------------------------------------

constexpr const char* MAIN = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
constexpr const char* RELS =
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// The parts of a small .xlsx that a test may vary; the defaults stand for an ordinary package, so
// a test sets only what it is about. `cells` must stay the first member, because tests build a
// Book from the rows alone, as in Book{good_rows}.
struct Book {
    std::string cells;        // the <row> elements of the sheet
    std::string shared = {};  // <si> elements, or empty for no shared-strings part
    std::string target = "worksheets/sheet1.xml";
    std::string target_mode = {};
    std::string before_workbook = {};  // text before the workbook element
    std::string styles = {};
    std::string extra_name = {}, extra_bytes = {};
    int level = 9;
};

std::string package(const Book& b) {
    // A fixed time instead of the current one, so the archive does not depend on when the test
    // runs.
    kavlo::store::archive::ZipWriter zip(std::time_t{946728000}, b.level);
    zip.add("xl/workbook.xml",
            b.before_workbook + "<workbook " + MAIN + " " + RELS +
                R"(><sheets><sheet name="AJA-List" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    // The sheet is found through rId1: workbook.xml names the id, and this part maps it to a path
    // relative to xl/. The sheet itself is stored as xl/worksheets/sheet1.xml whatever `target`
    // says, so another target points the link away from it without removing it.
    zip.add(
        "xl/_rels/workbook.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target=")" +
            b.target + "\"" + (b.target_mode.empty() ? "" : " TargetMode=\"" + b.target_mode + "\"") +
            "/></Relationships>");
    zip.add("xl/worksheets/sheet1.xml",
            std::string("<worksheet ") + MAIN + "><sheetData>" + b.cells + "</sheetData></worksheet>");
    if (!b.shared.empty())
        zip.add("xl/sharedStrings.xml", std::string("<sst ") + MAIN + ">" + b.shared + "</sst>");
    if (!b.styles.empty())
        zip.add("xl/styles.xml", std::string("<styleSheet ") + MAIN + ">" + b.styles + "</styleSheet>");
    if (!b.extra_name.empty()) zip.add(b.extra_name, b.extra_bytes);
    return zip.finish();
}

// The text goes into the XML as it is, so it must not hold a bare < or &.
std::string inline_cell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// One 7 MHz region row in the current layout: header E1 "7MHz", code at D4, mode E4, call F4, date F5.
std::string region_rows(const std::string& code, const std::string& call_cell, const std::string& date_cell) {
    // The call and the date come as finished cells, so that a test can make them shared strings or
    // serials, or leave one out with an empty string.
    return "<row r=\"1\">" + inline_cell("E1", "7MHz") + "</row><row r=\"4\">" + inline_cell("D4", code) +
           inline_cell("E4", "CW") + call_cell + "</row><row r=\"5\">" + date_cell + "</row>";
}

// The file lives only until the return, so the result must not depend on it afterwards.
aja::Imported import_bytes(const std::string& bytes) {
    const kavlo::test::TempDir dir;
    const fs::path file = dir.path() / "filled.xlsx";
    kavlo::test::spit(file, bytes);
    return aja::import_workbook(file);
}

TEST(AjaImport, SharedStringsWithoutTheirPhoneticReading) {
    Book b;
    // Entry 0 splits the call into two runs that have to be joined to JA1AAA. The text inside rPh
    // is a reading aid and must not end up in the value.
    b.shared =
        "<si><r><t>JA1</t></r><r><t>AAA</t></r><rPh sb=\"0\" eb=\"3\"><t>ジェイエーワン</t></rPh></si>"
        "<si><t>札幌市</t><rPh sb=\"0\" eb=\"3\"><t>サッポロシ</t></rPh><phoneticPr fontId=\"1\"/></si>";
    // C4 stands after F4 in the row, so a cell's place has to come from its r attribute and not
    // from its position in the XML.
    b.cells = region_rows("0101", R"(<c r="F4" t="s"><v>0</v></c><c r="C4" t="s"><v>1</v></c>)",
                          inline_cell("F5", "2024-05-01"));
    const std::string bytes = package(b);
    // Row and column count from zero here: (3, 2) is C4, the cell that refers to entry 1.
    EXPECT_EQ(kavlo::awards::sheet_reader::read_xlsx_bytes(bytes, "AJA-List", "x").at(3, 2), "札幌市");
    EXPECT_EQ(units(import_bytes(bytes)), std::vector<std::string>{"0101@7 2024-05-01"});
}

TEST(AjaImport, DateCellsAndDateWarnings) {
    // A serial in a date format (custom and built-in), in the 1900 and 1904 systems; a date text of
    // another form is kept and warned about.
    EXPECT_EQ(kavlo::awards::sheet_reader::serial_date(45413, false), "2024-05-01");
    // The 1904 system starts 1462 days later, so the same day has the smaller serial 43951.
    EXPECT_EQ(kavlo::awards::sheet_reader::serial_date(45413 - 1462, true), "2024-05-01");
    EXPECT_EQ(kavlo::awards::sheet_reader::serial_date(59, false), "1900-02-28");
    EXPECT_EQ(kavlo::awards::sheet_reader::serial_date(61, false), "1900-03-01");
    // Serial 60 is 29 February 1900, a day the 1900 system counts although it did not exist. It
    // yields no date, and 61 is already 1 March.
    EXPECT_EQ(kavlo::awards::sheet_reader::serial_date(60, false), "");

    Book b;
    // The s attribute of a cell is an index into cellXfs: 1 leads to the custom format 164, 2 to
    // the built-in date format 14, and 0 to a plain number.
    b.styles = R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy/m/d"/></numFmts>)"
               R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/></cellXfs>)";
    // Each contact takes two rows, code and call above and the date below, all under the one band
    // header in E1. The last contact has no date row.
    b.cells = region_rows("0105", inline_cell("F4", "JA1AAA"), R"(<c r="F5" s="1"><v>45413</v></c>)") +
              "<row r=\"6\">" + inline_cell("D6", "0102") + inline_cell("F6", "JA1BBB") +
              "</row><row r=\"7\">" + R"(<c r="F7" s="2"><v>45414.5</v></c></row><row r="8">)" +
              inline_cell("D8", "0103") + inline_cell("F8", "JA1CCC") + "</row><row r=\"9\">" +
              R"(<c r="F9" s="0"><v>45415</v></c>)" + "</row><row r=\"10\">" + inline_cell("D10", "100101") +
              inline_cell("F10", "JA1DDD") + "</row>";
    const aja::Imported got = import_bytes(package(b));
    // 45414.5 is noon on 2 May, and the half day is dropped. 45415 has style 0, so it is not taken
    // for a date and stays as its digits.
    EXPECT_EQ(units(got), (std::vector<std::string>{"0105@7 2024-05-01", "0102@7 2024-05-02", "0103@7 45415",
                                                    "100101@7 "}));
    // A warning does not drop the record: all four contacts are imported, and only the two without
    // a usable date are named here.
    EXPECT_EQ(got.warnings,
              (std::vector<std::string>{"0103 JA1CCC：交信日をYYYY-MM-DDで確認",
                                        "100101 JA1DDD：交信日未入力：東京23区の市・区扱いを確認"}));
    EXPECT_EQ(got.records[3]["region_type"], "ward");
}

TEST(AjaImport, HostileOrBrokenPackagesAreRefusedWhole) {
    // Ordinary rows shared by several cases, so that what is refused is the one thing changed
    // around them.
    const std::string good_rows =
        region_rows("0101", inline_cell("F4", "JA1AAA"), inline_cell("F5", "2024-05-01"));
    struct Case {
        const char* what;
        Book book;
        std::string message;
    };
    std::vector<Case> cases;
    Book doctype{good_rows};
    doctype.before_workbook = "<!DOCTYPE workbook [<!ENTITY x \"y\">]>";
    cases.push_back(
        {"document type", doctype, "ブックを読めません（xl/workbook.xmlに文書型宣言があります）。"});
    Book climbing{good_rows};
    // Relative to xl/, this means x.xml at the top of the archive. That member is really added, so
    // the refusal is about the path and not about a missing part.
    climbing.target = "../x.xml";
    climbing.extra_name = "x.xml";
    climbing.extra_bytes = "<worksheet/>";
    cases.push_back({"../ target", climbing, "ブックの中に不正なパスがあります。"});
    Book external{good_rows};
    external.target = "http://127.0.0.1/sheet.xml";
    external.target_mode = "External";
    cases.push_back(
        {"external target", external, "ブックを読めません（シートが外部のファイルを指しています）。"});
    Book oversized{good_rows};
    oversized.extra_name = "xl/media/big.bin";
    // One byte more than 256 MiB. The zeros pack into a small archive, so it is the unpacked size
    // that must be limited, and it counts although the sheet does not use this member.
    oversized.extra_bytes = std::string((std::size_t{256} << 20) + 1, '\0');
    oversized.level = 1;
    cases.push_back({"oversized member", std::move(oversized), "ブックの展開後サイズが大きすぎます。"});
    cases.push_back({"cell without reference",
                     Book{"<row r=\"4\"><c t=\"inlineStr\"><is><t>0101</t></is></c></row>"},
                     "ブックを読めません（番地のないセルがあります）。"});
    // XFD is column 16384, the last one, so XFE would be 16385; the row number is a valid one.
    cases.push_back({"cell beyond XFD1048576", Book{"<row r=\"4\">" + inline_cell("XFE4", "x") + "</row>"},
                     "ブックを読めません（セル番地 XFE4 が不正です）。"});
    // Two full calls joined by a slash, so neither can be taken as the base call. The package
    // itself is well formed; its content is refused.
    cases.push_back({"no base call", Book{region_rows("0101", inline_cell("F4", "JA1AAA/JA2BBB"), "")},
                     std::string(kavlo::contest::BASE_CALL_MESSAGE)});
    for (Case& c : cases) {
        const std::string bytes = package(c.book);
        c.book.extra_bytes.clear();
        EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>([&] { import_bytes(bytes); }), c.message)
            << c.what;
    }
    // Not a ZIP at all, and a missing file.
    EXPECT_THROW(import_bytes("PK not really"), std::invalid_argument);
    // A missing file gives another exception type than a broken one, so a caller can tell the two
    // apart.
    EXPECT_THROW(aja::import_workbook("/nonexistent/filled.xlsx"), fs::filesystem_error);
}

TEST(AjaImport, SparseSheetFarCellsStayCheap) {
    // A cell at the last row and column: the sheet is that big, but nothing is allocated for it.
    Book b{region_rows("0101", inline_cell("F4", "JA1AAA"), inline_cell("F5", "2024-05-01")) +
           "<row r=\"1048576\">" + inline_cell("XFD1048576", "x") + "</row>"};
    const auto grid = kavlo::awards::sheet_reader::read_xlsx_bytes(package(b), "AJA-List", "x");
    EXPECT_EQ(grid.rows(), 1048576u);
    // XFD in base 26 is 24 * 676 + 6 * 26 + 4 = 16384.
    EXPECT_EQ(grid.columns(), 16384u);
    // The six are E1, D4, E4, F4, F5 and the far cell; a full grid would hold over 17 billion.
    EXPECT_EQ(grid.cells().size(), 6u);
}

}  // namespace
