// HAMLOG CSV import: the file as a whole, each record's conversion, and the Name rule it shares with
// the HAMLOG export.

#include "interchange/hamlog_import.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "interchange/hamlog_export_fields.h"
#include "store/kit/errors.h"
#include "store/refdata/countries.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace hamlog_import = kavlo::interchange::hamlog_import;
using kavlo::store::kit::InvalidLog;
using kavlo::store::logfile::Issue;
using kavlo::store::logfile::QSO;
using kavlo::test::INTERCHANGE_DATA;
using Cells = std::vector<std::pair<std::string, std::string>>;

// One UTF-8 CSV row of the 15 columns, every cell quoted; `changes` set columns by name.
std::string csv_row(const Cells& changes = {}) {
    // A row that converts without an issue as it stands, so a refusal in a test comes from the
    // changed cell. The Japanese call sign, J time and 7.005 are the values that unchanged cells
    // contribute to the expected results.
    std::vector<std::string> cells = {"JA1ABC", "2026/01/05", "12:30J", "599", "599", "7.005", "CW", "",
                                      "",       "",           "",       "",    "",    "",      ""};
    // Columns are matched by exact name. A name that isn't in COLUMNS changes nothing, so a
    // misspelt one would test the plain row; if a name is repeated, the last value wins.
    for (const auto& [column, value] : changes) {
        for (std::size_t i = 0; i < hamlog_import::COLUMNS.size(); ++i) {
            if (hamlog_import::COLUMNS[i] == column) cells[i] = value;
        }
    }
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string quoted = "\"";
        // A quote inside a cell is doubled, so a"b becomes "a""b" and the reader sees one cell.
        for (char c : cells[i]) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += (i ? "," : "") + quoted + "\"";
    }
    return out + "\r\n";
}

// Null tables mean conversion without the location master or the country table; the location test
// passes both.
hamlog_import::Conversion utf8(const std::string& text, const std::string& timezone = "", int century = 2000,
                               const nlohmann::ordered_json* locations = nullptr,
                               const kavlo::store::refdata::countries::Countries* countries = nullptr) {
    return hamlog_import::convert(text, "utf-8-sig", timezone, century, locations, countries);
}

// Returns the refusal's text, or "(accepted)" when nothing is thrown, so one table can hold good
// and bad files. An exception other than InvalidLog is not caught here and fails the test.
std::string refusal(const std::string& bytes, const std::string& encoding = "utf-8-sig") {
    try {
        hamlog_import::convert(bytes, encoding);
    } catch (const InvalidLog& e) {
        return e.what();
    }
    return "(accepted)";
}

std::vector<std::string> hamlog_reasons(const std::vector<Issue>& list, int line) {
    std::vector<std::string> out;
    for (const Issue& i : list) {
        if (i.line == line) out.push_back(i.reason);
    }
    return out;
}

TEST(HamlogImport, TheCp932FixtureWithRecordNumbersAndAQuotedLineBreak) {
    const std::string bytes = *kavlo::test::slurp(INTERCHANGE_DATA / "import" / "hamlog.csv");
    const auto c = hamlog_import::convert(bytes);
    const auto records = c.log.records();
    // The file has four records: three convert and the third becomes an issue, so records[2] is
    // the one numbered 4.
    ASSERT_EQ(records.size(), 3u);
    // The expected remark is a raw string, so its \r\n is four visible characters: the line break
    // of the quoted cell has become text that fits on one log line. The Japanese QTH moves to the
    // remarks, and the QTH field keeps the locator and the country.
    EXPECT_EQ(
        records[0].second,
        (QSO{
            "2024-01-02", "09:05", "7", "CW", "JA1ABC", "599", "599", "PM95 Japan", "",
            R"("QSL" via bureau\r\nsecond line OP:Taro QTH:東京都千代田区 HAMLOG_EXTRA:{"Freq":"7.005","QSL":"J  ","Flags":"DX","RecordNumber":"1"})",
            "100101"}));
    // 23:30 UTC on 31 March is 1 April 08:30 JST; FT8 report 0 becomes +00.
    EXPECT_EQ(records[1].second, (QSO{"2026-04-01", "08:30", "14", "FT8", "JF9XQB", "-05", "+00", "", "",
                                      R"(HAMLOG_EXTRA:{"Freq":"14.074","RecordNumber":"2"})", ""}));
    // 3.8 falls in the band written "3.5", and the exact frequency survives in HAMLOG_EXTRA. The
    // code "ABC" goes there too and the code field stays empty.
    EXPECT_EQ(records[2].second,
              (QSO{"2026-04-02", "01:05", "3.5", "SSB", "W1AW", "59", "59", "fn31", "",
                   R"(OP:Hiram HAMLOG_EXTRA:{"Freq":"3.8","Code":"ABC","RecordNumber":"4"})", ""}));
    EXPECT_EQ(c.log.issues(),
              (std::vector<Issue>{{3, "Freqが数値ではありません。衛星等の複合表記は未対応です。",
                                   std::string(c.log.raw(2))}}));

    EXPECT_EQ(
        c.log.notices()[0],
        (Issue{0, "CSV 16列 / cp932。列対応と内容を確認してください。",
               "Call → Date → Time → His → My → Freq → Mode → Code → GL → QSL → Name → QTH → Remarks1 → "
               "Remarks2 → Flags"}));
    EXPECT_EQ(c.log.notices()[1].reason,
              "CSVにはMY QTHの専用列がないため空欄にします。QSL・フラグ・元周波数はRMKSへ保持します。");
    // One notice for each change made to record 1: the two-digit year, the Japanese place name and
    // the replaced line break, in that order.
    EXPECT_EQ(hamlog_reasons(c.log.notices(), 1),
              (std::vector<std::string>{
                  "2桁年を2024年として読み込みます。",
                  "日本語所在地はRMKSへ保持。確認済み表記がないため国名またはGLのみとします。",
                  "区切り文字・改行をログ用表記へ置換します。"}));
    EXPECT_EQ(hamlog_reasons(c.log.notices(), 2),
              std::vector<std::string>{"デジタルモードのレポートを+00の形式へ変換します。"});

    // The metadata: physical lines count the line break inside the quoted cell.
    const auto& meta = c.metadata;
    EXPECT_EQ(meta["format"], "HAMLOG CSV");
    EXPECT_EQ(meta["encoding"], "cp932");
    EXPECT_EQ(meta["century"], 2000);
    EXPECT_EQ(meta["timezone_if_missing"], "");
    std::vector<int> lines;
    for (const auto& r : meta["records"]) lines.push_back(r["line_end"].get<int>());
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5}));
    // This file has 16 columns with the record number first, so each named column sits one place
    // later: QTH is column 11 of the 15 and field 12 here.
    EXPECT_EQ(meta["records"][0]["fields"][0], "1");
    EXPECT_EQ(meta["records"][0]["fields"][12], "東京都千代田区");
    EXPECT_EQ(meta["notices"].size(), c.log.notices().size());
    // Index 2 follows the two notices about the whole file. The detail keeps the date as the cell
    // had it, before the century was added.
    EXPECT_EQ(meta["notices"][2],
              (nlohmann::ordered_json{
                  {"record", 1}, {"reason", "2桁年を2024年として読み込みます。"}, {"detail", "24/1/2"}}));

    // Century 1900.
    EXPECT_EQ(hamlog_import::convert(bytes, "cp932", "", 1900).log.records()[0].second.date, "1924-01-02");
    // A byte-order mark overrides the CP932 choice.
    const auto bom =
        hamlog_import::convert(*kavlo::test::slurp(INTERCHANGE_DATA / "import" / "hamlog_bom.csv"), "cp932");
    EXPECT_EQ(bom.log.notices()[0].reason, "CSV 16列 / utf-8-sig。列対応と内容を確認してください。");
    EXPECT_EQ(bom.metadata["encoding"], "utf-8-sig");
    // The same first record from UTF-8 bytes, though the call asked for CP932: the choice of
    // encoding leaves no trace in the converted contact.
    EXPECT_EQ(bom.log.records()[0].second, records[0].second);
}

TEST(HamlogImport, RefusesWholeFiles) {
    const std::string fifteen = csv_row();
    const struct {
        std::string bytes;
        std::string encoding;
        std::string message;
    } cases[] = {
        {fifteen, "utf-8-sig", "(accepted)"},
        {fifteen + "\xFF", "utf-8-sig",
         "指定した文字コードでCSVを読めません。文字コードを確認してください。"},
        {fifteen + "\x81", "cp932", "指定した文字コードでCSVを読めません。文字コードを確認してください。"},
        {fifteen + "\"a\"b" + std::string(14, ','), "utf-8-sig",
         "CSVの引用符・レコード構造が壊れています（2行付近）。"},
        {fifteen + "\"open\r\n\r\n", "utf-8-sig", "CSVの引用符・レコード構造が壊れています（3行付近）。"},
        {"a,b,c\r\n", "utf-8-sig", "CSVは15列、またはレコード番号付き16列が必要です。"},
        {"\r\n , ,\r\n" + fifteen + "\"x\r\ny\"" + std::string(15, ','), "utf-8-sig",
         "CSV 5行付近で列数が変わっています。"},
        {"\r\n  ,  \r\n\r\n", "utf-8-sig", "CSVに交信がありません。"},
        {"", "cp932", "CSVに交信がありません。"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes, c.encoding), c.message) << c.bytes;

    // Unusable options, as opposed to unusable files: the row itself is good, and the error
    // expected is std::invalid_argument.
    const struct {
        std::string encoding, timezone;
        int century;
        std::string message;
    } choices[] = {
        {"shift_jis", "", 2000, "CSVの文字コード指定が不正です。"},
        {"cp932", "JST+9", 2000, "CSVの時刻指定が不正です。"},
        {"cp932", "", 2100, "2桁年の世紀指定が不正です。"},
    };
    for (const auto& c : choices) {
        try {
            hamlog_import::convert(fifteen, c.encoding, c.timezone, c.century);
            // Reached only when convert() returns, which would mean that a bad option had been
            // accepted.
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(HamlogImport, ConvertsOrRefusesEachRecord) {
    const struct {
        Cells changes;
        std::string timezone;
        // Index in the QSO's field order: 0 date, 1 time, 2 band, 3 mode, 4 call, 5 sent, 6
        // received, 7 his QTH, 8 my QTH, 9 remarks, 10 code.
        std::size_t field;  // of the QSO; ignored when `value` is an issue reason
        std::string value;
        // Left out in most rows, which then expect a converted record; true makes `value` the
        // reason of the single issue.
        bool issue = false;
    } cases[] = {
        {{{"Call", "ｊａ１ａｂｃ/p"}}, "", 4, "JA1ABC/P"},
        {{{"Call", "JA1 ABC"}}, "", 0, "Callが不正です。", true},
        {{{"Date", "2026-1-5"}}, "", 0, "2026-01-05"},
        {{{"Date", "２６／１／５"}}, "", 0, "2026-01-05"},
        {{{"Date", "2026.1.5"}}, "", 0, "DateはYY/MM/DDまたはYYYY/MM/DDが必要です。", true},
        {{{"Date", "2026/02/30"}}, "", 0, "実在しない日時です: 2026-02-30 12:30:00", true},
        {{{"Time", "9:05J"}}, "", 1, "09:05"},
        {{{"Time", "12:00:30 u"}}, "", 1, "21:00"},
        {{{"Time", "23:30U"}, {"Date", "2026/12/31"}}, "", 0, "2027-01-01"},
        {{{"Time", "23:30U"}, {"Date", "9999/12/31"}}, "", 0, "JSTへの変換で日付が9999年を超えます。", true},
        {{{"Time", "12:30"}}, "", 0, "時刻にJ/Uがありません。画面でJST/UTCを指定してください。", true},
        {{{"Time", "12:30"}}, "UTC", 1, "21:30"},
        {{{"Time", "12:30"}}, "JST", 1, "12:30"},
        {{{"Time", "1230J"}}, "", 0, "Timeはhh:mmJ / hh:mmU形式が必要です。", true},
        {{{"Time", "24:00J"}}, "", 0, "実在しない日時です: 2026-01-05 24:00:00", true},
        {{{"Freq", "1.9"}}, "", 2, "1.8"},
        {{{"Freq", "3.80"}}, "", 2, "3.5"},
        {{{"Freq", "5"}}, "", 2, "5"},
        {{{"Freq", "7.05"}}, "", 2, "7"},
        {{{"Freq", "435"}}, "", 2, "430"},
        {{{"Freq", "1294"}}, "", 2, "1200"},
        {{{"Freq", "１４４．１"}}, "", 2, "144"},
        {{{"Freq", "145/435"}}, "", 0, "Freqが数値ではありません。衛星等の複合表記は未対応です。", true},
        {{{"Freq", "inf"}}, "", 0, "Freqが有限値ではありません。", true},
        {{{"Freq", "6"}}, "", 0, "Freqからバンドを判定できません。", true},
        {{{"Mode", " "}}, "", 0, "Modeが空欄です。", true},
        {{{"Mode", "ｆｔ８"}, {"His", "+0"}, {"My", "00"}}, "", 6, "+00"},
        {{{"GL", "pm95"}, {"QTH", "Tokyo"}}, "", 7, "pm95 Tokyo"},
        {{{"GL", "pm95"}, {"QTH", "Tokyo PM95"}}, "", 7, "Tokyo PM95"},
        {{{"GL", "PM9"}}, "", 0, "GLの形式が不正です。", true},
        {{{"Name", "Ken"}, {"Remarks1", "OP:Ken 59"}},
         "",
         9,
         R"(OP:Ken 59 OP:Ken HAMLOG_EXTRA:{"Freq":"7.005"})"},
        {{{"Name", "Ken"}, {"Remarks1", "OP:Ken"}}, "", 9, R"(OP:Ken HAMLOG_EXTRA:{"Freq":"7.005"})"},
        {{{"Remarks1", "a"}, {"Remarks2", "b"}}, "", 9, R"(a b HAMLOG_EXTRA:{"Freq":"7.005"})"},
        {{{"Code", "12001A"}}, "", 10, ""},
        {{{"Code", "12001"}}, "", 10, "12001"},
        {{{"Call", "W1AW"}, {"Code", "1001"}}, "", 9, R"(HAMLOG_EXTRA:{"Freq":"7.005","Code":"1001"})"},
        {{{"QSL", " "}, {"Flags", "x|y"}},
         "",
         9,
         R"(HAMLOG_EXTRA:{"Freq":"7.005","QSL":" ","Flags":"x｜y"})"},
        {{{"Remarks1", "a\x01"}}, "", 0, "制御文字があります。", true},
        {{{"Call", "JA1ABC"}, {"QTH", "東京都"}}, "", 7, "Japan"},
        {{{"Call", "W1AW"}, {"QTH", "東京都"}}, "", 7, ""},
    };
    // UTC becomes JST by adding nine hours, so 23:30U on 2026/12/31 lands on 2027-01-01, and the
    // same time on 9999/12/31 is refused because the year would need five digits. A frequency is
    // reduced to its band, 435 to "430", while 6 matches none. A Name already present as OP:Ken
    // isn't repeated, but "OP:Ken 59" doesn't count as the same name. A "|" becomes its full-width
    // form.
    for (const auto& c : cases) {
        const auto conversion = utf8(csv_row(c.changes), c.timezone);
        if (c.issue) {
            ASSERT_EQ(conversion.log.issues().size(), 1u) << csv_row(c.changes);
            EXPECT_EQ(conversion.log.issues()[0].reason, c.value) << csv_row(c.changes);
        } else {
            // ASSERT, because the next check reads records()[0]. The text after it is built only
            // on failure, when the record should be among the issues.
            ASSERT_EQ(conversion.log.records().size(), 1u)
                << csv_row(c.changes) << conversion.log.issues().front().reason;
            EXPECT_EQ(conversion.log.records()[0].second[c.field], c.value) << csv_row(c.changes);
        }
    }

    // Seconds and the zone applied travel along; a time zone chosen on screen is noticed.
    const auto seconds = utf8(csv_row({{"Time", "12:00:30"}}), "UTC");
    // The log's time has no seconds, so the cell's original time and the assumed zone are kept in
    // HAMLOG_EXTRA.
    EXPECT_EQ(seconds.log.records()[0].second.remarks,
              R"(HAMLOG_EXTRA:{"Freq":"7.005","Time":"12:00:30","Timezone":"UTC"})");
    // The first notice after the two about the whole file, with the cell as it was written for the
    // detail.
    EXPECT_EQ(seconds.log.notices()[2],
              (Issue{1, "時刻末尾なし：画面指定のUTCとして読み込みます。", "12:00:30"}));
    // The record number must be digits.
    EXPECT_EQ(utf8("\"x\"," + csv_row()).log.issues()[0].reason, "レコード番号が数値ではありません。");
}

TEST(HamlogImport, LocationAssistUsesTheMasterAndTheCountryTable) {
    // Two countries are enough: the prefix JA leads JA1ABC to Japan, and W leads W1AW to the
    // United States.
    const kavlo::store::refdata::countries::Countries countries(
        "Japan: 25: 45: AS: 36.40: -138.38: -9.0: JA:\n JA;\nUnited States: 05: 08: NA: 37.53: 91.67: 5.0: "
        "K:\n W;\n");
    // One place, with its Japanese name, its code and the verified spelling that should replace
    // the name in the QTH field.
    const nlohmann::ordered_json locations = {{"version", 1},
                                              {"rows",
                                               {{{"kind", "JCC"},
                                                 {"code", "1001"},
                                                 {"source_code", "1001"},
                                                 {"name", "東京都千代田区"},
                                                 {"verified_qth", "Chiyoda"}}}},
                                              {"spellings", nlohmann::ordered_json::object()}};
    // Returns copies of the contact and the notices, as the conversion ends with the lambda. at(0)
    // throws if the row was refused, so a bad row fails the test instead of reading past the end.
    const auto one = [&](const Cells& changes) {
        const auto c = utf8(csv_row(changes), "", 2000, &locations, &countries);
        return std::make_pair(c.log.records().at(0).second, c.log.notices());
    };
    auto [q, notices] = one({{"QTH", "東京都千代田区"}, {"Code", "1001"}});
    EXPECT_EQ(q.his_qth, "Chiyoda");
    EXPECT_EQ(q.code, "1001");
    EXPECT_EQ(notices[2], (Issue{1, "日本語所在地はRMKSへ保持。確認済み所在地DBのローマ字を使用します。",
                                 "東京都千代田区"}));
    // The place name is in the master, but the call sign is American, so the country comes from
    // the country table and "Chiyoda" is not used.
    std::tie(q, notices) = one({{"Call", "W1AW"}, {"QTH", "東京都千代田区"}, {"Code", "1101"}});
    EXPECT_EQ(q.his_qth, "United States");
    EXPECT_EQ(notices[3],
              (Issue{1, "国名参照DBの候補を補完します。運用地を確認してください。", "United States"}));
    std::tie(q, notices) = one({{"GL", "PM95"}});
    // The locator comes first and the country is added after it, even though the QTH cell is
    // empty.
    EXPECT_EQ(q.his_qth, "PM95 Japan");
}

// A name ends at a semicolon, a comma, a closing quote, the end of the remark or a known marker
// such as eQSL. "OP:Kei 59 nice" could be a name or a memo, so it gives no name and a warning. OP:
// directly after a letter, a kanji or a colon is not a tag, and text inside HAMLOG_EXTRA or after
// <<RMKS2>> isn't searched; these give neither name nor warning.
TEST(HamlogExportFields, NameFromRemarks) {
    const std::string boundary = "OP:の名前とメモの境界が不明なためName欄は空欄です。";
    const struct {
        std::string remarks;
        std::string name;
        std::string warning;  // the beginning of the one warning, or empty for none
    } cases[] = {
        {"OP:Kei eQSL", "Kei", ""},
        {"OP:Kei;59", "Kei", ""},
        {"OP:Kei,59", "Kei", ""},
        {"memo op: Kei  BURO BURO.R", "Kei", ""},
        {"OP:\"Taro Yamada\" nice", "Taro Yamada", ""},
        {"OP:Kei 59 nice", "", boundary},
        {"memo OP:", "", boundary},
        {"OP:\"\" x", "", boundary},
        {"OP:Kei OP:Ken", "", "OP:が複数あるためName欄は空欄です。RMKSを確認してください。"},
        {"XOP:Kei", "", ""},
        {"局OP:Kei", "", ""},
        {"::OP:Kei", "", ""},
        {"memo HAMLOG_EXTRA:{\"Name\":\"OP:Kei\"}", "", ""},
        {"memo <<RMKS2>> OP:Kei", "", ""},
    };
    for (const auto& c : cases) {
        std::set<std::string> warnings;
        EXPECT_EQ(kavlo::interchange::hamlog_export_fields::name_from_remarks(c.remarks, warnings), c.name)
            << c.remarks;
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << c.remarks;
        } else {
            // ASSERT, because the next line dereferences begin(), which an empty set doesn't
            // allow. The text is compared by its beginning, so anything that follows it is left
            // open.
            ASSERT_EQ(warnings.size(), 1u) << c.remarks;
            EXPECT_TRUE(warnings.begin()->starts_with(c.warning)) << *warnings.begin();
        }
    }
}

}  // namespace
