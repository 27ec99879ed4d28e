// The HAMLOG CSV export: the 15 columns, the derived QSL column (the Name rule, shared with the import,
// is tested there), the remarks targets, the CP932 bytes with their width limits, and the fixed
// warnings.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "interchange/exporting.h"
#include "interchange/hamlog_export_fields.h"
#include "store/kit/csv.h"
#include "store/kit/text.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace exporting = kavlo::interchange::exporting;
namespace fields = kavlo::interchange::hamlog_export_fields;
namespace csv = kavlo::store::kit::csv;
namespace text = kavlo::store::kit::text;
using exporting::LogRow;
using exporting::RemarkMapping;
using kavlo::store::logfile::QSO;
using kavlo::test::failure_text;

// Expected when a cell is wider than the column HAMLOG starts with but still within its maximum. A
// QTH of 28 letters passes silently, 29 letters bring this warning, and a cell above the maximum
// stops the export with an exception instead.
const std::string WIDTH_WARNING =
    "HAMLOGの初期項目幅を超えるデータがあります。読み込み前に「データ項目の幅変更」で拡張が必要です。";
// The frequency column carries the QSO's band string as it stands, so "7" comes out as "7" even
// when the remarks mention 7.010.
const std::string BAND_WARNING =
    "HAMLOGの周波数欄には原本のBAND値を出力します。実際の交信周波数ではありません。";
// Expected when Remarks2 carries the own station, which includes an export without any mapping.
// Its counterpart below belongs to a mapping whose third member is false.
const std::string IDENTITY_WARNING =
    "QSL欄は判別できる紙カード情報、Name欄は明確なOP:を反映します。電子QSLとRMKS原文はRemarks1、"
    "自局とMY QTHはRemarks2に保持します。DX等のフラグは空欄です。";
const std::string NO_IDENTITY_WARNING =
    "QSL欄は判別できる紙カード情報、Name欄は明確なOP:を反映します。MYCALL/MYQTHのRemarks2出力は無効です。"
    "DX等のフラグは空欄です。";
// Sorts ahead of the others because it begins with "C", before the "H" of the width and band texts
// and the "Q" of the identity texts. The exact list comparison further down depends on that order.
const std::string DRAFT_WARNING =
    "CSVは互換性確認用の暫定実装です。15列のマッピングと文字コードはHAMLOG実機での再読込検証が未完了です。";
// Goes with a QSL value that has a blank first position: sent by BURO and received by Direct gives
// " **" and this text.
const std::string ROUTES_WARNING =
    "紙カードの送受領経路が異なるためHAMLOGの経由先は空白です。詳細はRMKSに保持します。";

// A contact that exports without a width warning while the defaults stand, so a test that changes
// one field can attribute the outcome to that field.
QSO hamlog_contact(std::string remarks = "", std::string his_qth = "", std::string my_qth = "Sendai") {
    QSO q;
    q.date = "2026-09-17";
    q.time = "21:05";
    q.band = "7";
    q.mode = "CW";
    q.call = "JA1ABC";
    q.sent = "599";
    q.received = "579";
    q.his_qth = std::move(his_qth);
    q.my_qth = std::move(my_qth);
    q.remarks = std::move(remarks);
    q.code = "100101";
    return q;
}

// The path and line become the prefix of a refusal: only the file name is shown, so the default
// gives "2026_JE7QWX-P_.txt:3". The call sign JE7QWX/P turns up in Remarks2 as MYCALL.
LogRow hamlog_row(QSO q, int line = 3) {
    return kavlo::store::search::make_row("JE7QWX/P", q, "/x/2026_JE7QWX-P_.txt", line);
}

// The cells of the one row the export of `q` writes, decoded.
std::vector<std::string> cells_of(const QSO& q, const std::optional<RemarkMapping>& mapping = std::nullopt,
                                  std::vector<std::string>* warnings = nullptr) {
    auto [data, found] = exporting::hamlog({hamlog_row(q)}, mapping);
    if (warnings) *warnings = found;
    const auto rows = csv::read(*text::cp932_to_utf8(data));
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns
    // void. An export without rows therefore reports the failure here and returns an empty vector.
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? std::vector<std::string>{} : rows.front().cells;
}

TEST(HamlogExport, FifteenQuotedColumnsInCp932) {
    // Japanese QTH, a locator, the dash, minus and not signs that CP932 has only in Microsoft's table.
    QSO first = hamlog_contact("BURO BURO.R OP:Kei eQSL <<RMKS2>> 7.010", "pm95ab", "宮城県 仙台市");
    // The three signs are the Unicode forms that the decoded row does not give back: U+301C,
    // U+2212 and U+00AC are written, U+FF5E, U+FF0D and U+FFE2 are read. The quotes around x
    // exercise the doubling inside a quoted cell.
    QSO second = hamlog_contact("", "東京都\u301C\u2212\u00AC \"x\"");
    second.time = "08:59";
    second.mode = "FT8 JA";
    second.band = "430";
    std::vector<LogRow> rows = {hamlog_row(first), hamlog_row(second, 4)};
    const auto [data, warnings] = exporting::hamlog(rows);
    EXPECT_FALSE(data.starts_with("\xEF\xBB\xBF"));
    EXPECT_TRUE(data.ends_with("\r\n"));
    // The three signs as CP932 writes them: 0x8160, 0x817C, 0x81CA; a quote in a cell doubled.
    EXPECT_NE(data.find("\x81\x60\x81\x7C\x81\xCA \"\"x\"\"\""), std::string::npos);

    // Reading the bytes back checks encoding and quoting together, as a damaged quote would shift
    // the cells or change the row count.
    const auto read = csv::read(*text::cp932_to_utf8(data));
    ASSERT_EQ(read.size(), 2u);
    // The lower-case locator in the QTH fills GL in upper case, while the QTH cell keeps its
    // spelling. BURO and BURO.R make "B**", and OP:Kei fills Name. Without a mapping the <<RMKS2>>
    // marker stays in Remarks1 as plain text.
    EXPECT_EQ(read[0].cells, (std::vector<std::string>{"JA1ABC", "2026/09/17", "21:05J", "599", "579", "7",
                                                       "CW", "100101", "PM95AB", "B**", "Kei", "pm95ab",
                                                       "BURO BURO.R OP:Kei eQSL <<RMKS2>> 7.010",
                                                       "MYCALL:JE7QWX/P MYQTH:宮城県 仙台市", ""}));
    // Decoding gives the three signs' full-width forms, as Windows and Python do.
    EXPECT_EQ(read[1].cells,
              (std::vector<std::string>{"JA1ABC", "2026/09/17", "08:59J", "599", "579", "430", "FT8 JA",
                                        "100101", "", "", "", "東京都\uFF5E\uFF0D\uFFE2 \"x\"", "",
                                        "MYCALL:JE7QWX/P MYQTH:Sendai", ""}));
    // Sorted by code point; "FT8 JA" is wider than the Mode column's initial four bytes.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{DRAFT_WARNING, WIDTH_WARNING, BAND_WARNING, IDENTITY_WARNING}));

    // Only a locator of four or six characters fills GL.
    EXPECT_EQ(cells_of(hamlog_contact("", "QM08"))[8], "QM08");
    // Cell 8 is GL. Eight characters are too many, though they begin like a locator.
    EXPECT_EQ(cells_of(hamlog_contact("", "PM95AB12"))[8], "");
    // Six characters are not enough by themselves: the last two are digits here, where PM95AB has
    // letters.
    EXPECT_EQ(cells_of(hamlog_contact("", "PM9512"))[8], "");
}

TEST(HamlogExport, StopsWithoutCuttingAndWarnsAboveTheInitialWidth) {
    // One 東 takes two bytes in CP932, so 65 of them make 130 bytes and 30 make 60. The first goes
    // past the QTH column's maximum, the second only past its initial width.
    std::string kanji130, kanji60;
    for (int i = 0; i < 65; ++i) kanji130 += "東";
    for (int i = 0; i < 30; ++i) kanji60 += "東";
    const struct {
        QSO qso;
        std::string error;  // empty: written
        // Looked at only for rows that are written, since a case with an error leaves the loop
        // body early.
        bool width_warning;
    } cases[] = {
        {hamlog_contact("", kanji130),
         "2026_JE7QWX-P_.txt:3 CSVの第12列がHAMLOG最大幅を超えます。切り捨てず停止しました。", false},
        {hamlog_contact("", kanji60), "", true},
        {hamlog_contact("", std::string(28, 'a')), "", false},
        {hamlog_contact("", std::string(29, 'a')), "", true},
        {hamlog_contact("", "\U0001F600"), "2026_JE7QWX-P_.txt:3 CP932で表現できない文字があります。", false},
        {hamlog_contact("a\tb"), "2026_JE7QWX-P_.txt:3 制御文字があります。", false},
        {hamlog_contact("OP:" + std::string(64, 'n')), "", true},
        {hamlog_contact("OP:" + std::string(65, 'n')),
         "2026_JE7QWX-P_.txt:3 CSVの第11列がHAMLOG最大幅を超えます。切り捨てず停止しました。", false},
        {hamlog_contact(std::string(254, 'r')), "", true},
        {hamlog_contact(std::string(255, 'r')),
         "2026_JE7QWX-P_.txt:3 CSVの第13列がHAMLOG最大幅を超えます。切り捨てず停止しました。", false},
    };
    for (const auto& c : cases) {
        if (!c.error.empty()) {
            // The column in a message counts from one: the 11th is cell 10 (Name), the 12th is QTH
            // and the 13th is Remarks1. Name passes with 64 letters and stops at 65; Remarks1
            // passes with 254 and stops at 255.
            EXPECT_EQ(failure_text<std::invalid_argument>([&] { exporting::hamlog({hamlog_row(c.qso)}); }),
                      c.error);
            continue;
        }
        const auto [data, warnings] = exporting::hamlog({hamlog_row(c.qso)});
        const bool warned = std::find(warnings.begin(), warnings.end(), WIDTH_WARNING) != warnings.end();
        EXPECT_EQ(warned, c.width_warning) << c.qso.his_qth << c.qso.remarks;
    }
    // The narrow report and mode columns too: a report of 13 characters stops at the 4th column.
    QSO report = hamlog_contact();
    report.sent = std::string(13, '5');
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { exporting::hamlog({hamlog_row(report)}); }),
              "2026_JE7QWX-P_.txt:3 CSVの第4列がHAMLOG最大幅を超えます。切り捨てず停止しました。");
    QSO mode = hamlog_contact();
    // Five letters against the Mode column's initial four: the row is still written, with the
    // width warning.
    mode.mode = "DSTAR";
    const std::vector<std::string> warned = exporting::hamlog({hamlog_row(mode)}).second;
    EXPECT_NE(std::find(warned.begin(), warned.end(), WIDTH_WARNING), warned.end());
}

// A result that isn't empty has three positions: route letter, sent mark, received mark. "BURO"
// gives "B* ", "Direct.R" gives "D *", and CARD marks a card without naming a route. Electronic
// QSL markers and text inside ADIF_EXTRA leave the column empty.
TEST(HamlogExport, QslColumnFromThePaperCardMarkers) {
    const struct {
        std::string remarks, qsl;
        bool route_warning;
    } cases[] = {
        {"BURO BURO.R", "B**", false},
        {"CARD.R", "  *", false},
        {"BURO", "B* ", false},
        {"Direct.R", "D *", false},
        {"CARD my1way", " * ", false},
        {"BURO Direct.R", " **", true},
        {"eQSL.R LoTW.R", "", false},
        {"", "", false},
        {"memo ADIF_EXTRA:{\"QSL_VIA\":\"BURO\"}", "", false},
    };
    for (const auto& c : cases) {
        // A fresh set for each case, because the function adds to the set it is given and an
        // earlier route warning would otherwise count again.
        std::set<std::string> warnings;
        EXPECT_EQ(fields::qsl_from_remarks(c.remarks, warnings), c.qsl) << c.remarks;
        EXPECT_EQ(warnings.count(ROUTES_WARNING), c.route_warning ? 1u : 0u) << c.remarks;
    }
    // Two received routes: the paper-card rule's own warning joins the set as well.
    std::set<std::string> warnings;
    // The received mark stays although the two routes leave the route letter blank.
    EXPECT_EQ(fields::qsl_from_remarks("BURO.R Direct.R", warnings), "  *");
    EXPECT_EQ(warnings.size(), 1u);
}

// The first mapping member places the text before <<RMKS2>>, the second the text after it, and the
// third decides whether the own station is written. Two parts sent to Remarks1 are joined by a
// space, and in Remarks2 the own station comes before the remark. With the first part mapped to
// COMMENT, "first" appears in neither remarks cell.
TEST(HamlogExport, RemarksTargetsAndTheOwnStation) {
    const QSO both = hamlog_contact("first <<RMKS2>> second");
    const struct {
        // No mapping and a default mapping differ: the former keeps the whole remark, marker
        // included, in Remarks1, while the latter splits it at the marker.
        std::optional<RemarkMapping> mapping;
        QSO qso;
        std::string remarks1, remarks2, warning;
    } cases[] = {
        {std::nullopt, both, "first <<RMKS2>> second", "MYCALL:JE7QWX/P MYQTH:Sendai", IDENTITY_WARNING},
        {RemarkMapping{}, both, "first", "MYCALL:JE7QWX/P MYQTH:Sendai second", IDENTITY_WARNING},
        {RemarkMapping{"Remarks1", "Remarks1", true}, both, "first second", "MYCALL:JE7QWX/P MYQTH:Sendai",
         IDENTITY_WARNING},
        {RemarkMapping{"Remarks2", "出力しない", false}, both, "", "first", NO_IDENTITY_WARNING},
        {RemarkMapping{"出力しない", "出力しない", false}, both, "", "", NO_IDENTITY_WARNING},
        {RemarkMapping{"COMMENT", "Remarks1", true}, both, "second", "MYCALL:JE7QWX/P MYQTH:Sendai",
         IDENTITY_WARNING},
        {RemarkMapping{}, hamlog_contact("only", "", ""), "only", "MYCALL:JE7QWX/P MYQTH:", IDENTITY_WARNING},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        const auto cells = cells_of(c.qso, c.mapping, &warnings);
        ASSERT_EQ(cells.size(), 15u);
        EXPECT_EQ(cells[12], c.remarks1) << c.remarks1;
        EXPECT_EQ(cells[13], c.remarks2) << c.remarks2;
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), c.warning), warnings.end()) << c.remarks1;
        // The draft text, the band text and one of the two identity texts; these short contacts
        // add no width warning.
        EXPECT_EQ(warnings.size(), 3u);
    }
}

}  // namespace
