// The normal export: ADIF fields of a contact, the ADI and ADX bytes, the prepared plan and the
// output that never replaces a file.

#include "interchange/exporting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "store/kit/errors.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace exporting = kavlo::interchange::exporting;
using exporting::LogRow;
using exporting::RemarkMapping;
using kavlo::interchange::AdifFields;
using kavlo::store::kit::ExternalChange;
using kavlo::store::kit::StorageError;
using kavlo::store::logfile::QSO;
using kavlo::store::storage::Repository;
using kavlo::test::DataRoot;
using kavlo::test::failure_text;
using kavlo::test::INTERCHANGE_DATA;
using kavlo::test::slurp;

// The text expected when a qualified mode such as "FT8 JA" is exported under its base mode: it
// tells the user that APP_KAVLO_MODE holds the original wording and MODE the base one. It is
// matched whole, so a changed wording in the exporter must be changed here too.
const std::string MODE_WARNING =
    "モードの補足表記はAPP_KAVLO_MODEに保持し、標準MODEには対応する基本モードを出力します。";
// The one refusal shared by Japanese text and control characters in the tag form, pointing the
// user to ADX. The case tables below keep c_str() pointers into it, which stay valid because the
// string lives as long as the program.
const std::string ADI_TEXT =
    "ADIに日本語・制御文字は出力できません。日本語を保持する場合はADXを選んでください。";

// A valid 40 m contact at 21:05 JST, which is 12:05 UTC on the same day. Tests overwrite just the
// members they are about, so an expected failure can come from nothing else in the contact.
QSO export_contact(std::string band = "7", std::string mode = "CW", std::string his_qth = "",
                   std::string remarks = "") {
    QSO q;
    q.date = "2026-09-17";
    q.time = "21:05";
    q.band = std::move(band);
    q.mode = std::move(mode);
    q.call = "JA1ABC";
    q.sent = "599";
    q.received = "599";
    q.his_qth = std::move(his_qth);
    q.remarks = std::move(remarks);
    return q;
}

// Path and line number are the same for each row built here. They surface in the CSV refusals,
// which begin with "2026_JE7QWX_.txt:1" whichever row was at fault.
LogRow row(QSO q, std::string own = "JE7QWX") {
    return kavlo::store::search::make_row(std::move(own), q, "/x/2026_JE7QWX_.txt", 1);
}

// The value of one field, or "-" when the record has none.
std::string value(const AdifFields& fields, std::string_view name) {
    // The first field of that name wins, so a duplicated field would go unnoticed here; tests that
    // care about duplicates compare whole lists instead.
    for (const auto& [n, v] : fields) {
        if (n == name) return v;
    }
    // A field that really holds "-" looks the same as a missing one, so test contacts must not use
    // that text as a value.
    return "-";
}

// Keeps record order and duplicates, so comparing the result checks the sequence of the fields as
// well as their presence.
std::vector<std::string> names(const AdifFields& fields) {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(f.first);
    return out;
}

// 2026-09-17 21:05 JST as the local clock of the file name.
std::chrono::system_clock::time_point at(int hour, int minute, int second) {
    using namespace std::chrono;
    // The wanted wall clock reading, not yet tied to an instant. Below, the same digits are taken
    // as UTC and the zone's shift is subtracted.
    const auto local = local_days{year{2026} / 9 / 17} + hours{hour} + minutes{minute} + seconds{second};
    // The machine's own zone: find the instant whose local time is `local`.
    auto guess = sys_days{year{2026} / 9 / 17} + hours{hour} + minutes{minute} + seconds{second};
    // The shift of the machine's zone. With a zone nine hours ahead, 21:45 read as UTC shows as
    // 06:45 the next day, so the offset is 9 h and the result 12:45 UTC, which reads 21:45
    // locally. The offset is measured at the guess, so it must be the same at the instant
    // returned.
    const auto offset =
        kavlo::platform::to_local_time(guess) - time_point_cast<microseconds>(local_time<seconds>(local));
    return guess - offset;
}

// One contact exercises as many translations as possible, with the full field list compared first;
// the later contacts cover the mode warning and the confirmation markers in the remarks.
TEST(AdifFields, TranslatesOneContact) {
    exporting::Warnings warnings;
    QSO q = export_contact("24000", "USB", "pm95ab", "LoTW.R eQSL memo <<RMKS2>> 7.010");
    // Times are JST and ADIF wants UTC, nine hours less: 08:59 on 1 January 2026 becomes 23:59 on
    // 31 December 2025, so day, month and year all change.
    q.date = "2026-01-01";
    q.time = "08:59";
    // An empty report yields no field at all rather than an empty one: the list below has RST_RCVD
    // with nothing for the sent report before it.
    q.sent = "";
    q.my_qth = "Sendai";
    q.code = "100101";
    const AdifFields f = exporting::adif_fields("JE7QWX/P", q, warnings);
    // Exact comparison, so an extra, missing or moved field fails. SUBMODE, the confirmation
    // fields and GRIDSQUARE come after COMMENT, not beside the fields they relate to.
    EXPECT_EQ(names(f),
              (std::vector<std::string>{"QSO_DATE", "TIME_ON", "CALL", "STATION_CALLSIGN", "BAND", "MODE",
                                        "RST_RCVD", "QTH", "APP_KAVLO_MY_QTH", "APP_KAVLO_JCCJCG",
                                        "APP_KAVLO_MODE", "APP_KAVLO_BAND", "COMMENT", "SUBMODE",
                                        "LOTW_QSL_SENT", "LOTW_QSL_RCVD", "EQSL_QSL_SENT", "GRIDSQUARE"}));
    EXPECT_EQ(value(f, "QSO_DATE"), "20251231");
    EXPECT_EQ(value(f, "TIME_ON"), "235900");
    EXPECT_EQ(value(f, "STATION_CALLSIGN"), "JE7QWX/P");
    // The band is kept in two ways: BAND gets the ADIF wavelength name, while APP_KAVLO_BAND is
    // present in the list above for the log's own text.
    EXPECT_EQ(value(f, "BAND"), "1.25cm");
    // USB is not a mode of its own in ADIF but a submode of SSB, so one log value fills two
    // fields, and this split gives no warning.
    EXPECT_EQ(value(f, "MODE"), "SSB");
    EXPECT_EQ(value(f, "SUBMODE"), "USB");
    // Without a mapping the remarks go out whole: recognised markers are not cut out and the
    // <<RMKS2>> separator stays in the text.
    EXPECT_EQ(value(f, "COMMENT"), "LoTW.R eQSL memo <<RMKS2>> 7.010");
    EXPECT_EQ(value(f, "QTH"), "pm95ab");
    // The locator is put in capitals for GRIDSQUARE alone; QTH keeps the operator's lower case.
    EXPECT_EQ(value(f, "GRIDSQUARE"), "PM95AB");
    EXPECT_TRUE(warnings.empty());

    // A qualified mode is mapped to its base mode with the warning; eQSL.R sets both eQSL fields.
    const AdifFields ft8 =
        exporting::adif_fields("JE7QWX", export_contact("7", "FT8 JA", "", "eQSL.R"), warnings);
    EXPECT_EQ(value(ft8, "MODE"), "FT8");
    EXPECT_EQ(value(ft8, "APP_KAVLO_MODE"), "FT8 JA");
    // The qualifier "JA" is not an ADIF submode, so it survives in APP_KAVLO_MODE and nowhere
    // else.
    EXPECT_EQ(value(ft8, "SUBMODE"), "-");
    EXPECT_EQ(value(ft8, "EQSL_QSL_SENT"), "Y");
    EXPECT_EQ(value(ft8, "EQSL_QSL_RCVD"), "Y");
    // The same warnings object has been passed to both calls, so this also shows that the first
    // contact added nothing.
    EXPECT_EQ(warnings, exporting::Warnings{MODE_WARNING});
    // LoTW sent only, and markers outside RMKS1, set nothing.
    const AdifFields lotw =
        exporting::adif_fields("JE7QWX", export_contact("7", "CW", "", "LoTW x <<RMKS2>> LoTW.R"), warnings);
    // A bare "LoTW" sets neither field, whereas a bare "eQSL" did set EQSL_QSL_SENT in the first
    // contact. The "LoTW.R" here stands after the separator and so does not count either.
    EXPECT_EQ(value(lotw, "LOTW_QSL_SENT"), "-");
    EXPECT_EQ(value(lotw, "LOTW_QSL_RCVD"), "-");
}

// A locator has 4, 6 or 8 characters: two letters A to R, two digits, then optionally two letters
// A to X and two more digits. "rr99xx" is the top of both letter ranges, "SM95" and "PM95AY" lie
// one letter beyond them, and the other refused texts have a wrong length, order or character
// width.
TEST(AdifFields, GridOnlyForARealLocator) {
    const struct {
        const char* qth;
        const char* grid;
    } cases[] = {
        {"PM95", "PM95"},     {"pm95ab", "PM95AB"}, {"PM95AB12", "PM95AB12"},
        {"rr99xx", "RR99XX"}, {"PM9512", "-"},      {"PM95AB1", "-"},
        {"SM95", "-"},        {"PM95AY", "-"},      {"PM95 Tokyo", "-"},
        {"Tokyo", "-"},       {"ＰＭ９５", "-"},    {"PM95AB12CD", "-"},
    };
    // A text that is no locator is not an error: the contact is still exported, merely without
    // GRIDSQUARE.
    for (const auto& c : cases) {
        exporting::Warnings warnings;
        const AdifFields f = exporting::adif_fields("JE7QWX", export_contact("7", "CW", c.qth), warnings);
        EXPECT_EQ(value(f, "GRIDSQUARE"), c.grid) << c.qth;
        EXPECT_EQ(value(f, "QTH"), c.qth) << c.qth;  // the text itself is always kept
    }
}

// Refusals throw instead of dropping the field, because a contact without a usable band, mode or
// date would be wrong in the receiving log. Band texts are looked up as written, so "7.0" is not
// taken for "7".
TEST(AdifFields, ContactsWithoutAdifFormAreRefused) {
    const struct {
        QSO q;
        const char* message;
    } cases[] = {
        {export_contact("5"), "ADIFのバンド対応が未定義です: 5"},
        {export_contact("70"), "ADIFのバンド対応が未定義です: 70"},
        {export_contact("7.0"), "ADIFのバンド対応が未定義です: 7.0"},
        {export_contact("7", "FT4/FT8"), "ADIFのMODE対応が未定義です: FT4/FT8（原本は変更しません）"},
        {export_contact("7", "RTTY45"), "ADIFのMODE対応が未定義です: RTTY45（原本は変更しません）"},
        {[] {
             // 08:59 JST on 1 January 1930 is 23:59 UTC on 31 December 1929. The year limit
             // applies to the converted date, so a log date that itself reads 1930 can be refused.
             QSO q = export_contact();
             q.date = "1930-01-01";
             q.time = "08:59";
             return q;
         }(),
         "ADIFで扱えない年です。"},
        {[] {
             // The lowest date the four-digit form can start from: taking nine hours off 08:00
             // leads into the year before year 1, which must give the ordinary refusal and not a
             // malformed date.
             QSO q = export_contact();
             q.date = "0001-01-01";
             q.time = "08:00";
             return q;
         }(),
         "ADIFで扱えない年です。"},
    };
    for (const auto& c : cases) {
        exporting::Warnings warnings;
        EXPECT_EQ(
            failure_text<std::invalid_argument>([&] { exporting::adif_fields("JE7QWX", c.q, warnings); }),
            c.message);
    }
    // The other side of the limit, one minute later: 09:00 JST is exactly 00:00 UTC on 1 January
    // 1930, the first accepted minute.
    QSO first = export_contact();
    first.date = "1930-01-01";
    first.time = "09:00";
    exporting::Warnings warnings;
    EXPECT_EQ(value(exporting::adif_fields("JE7QWX", first, warnings), "QSO_DATE"), "19300101");
}

// No mapping and a default mapping differ: with none, the text stays whole in COMMENT, marker
// included; with a default one, the part before the marker goes to COMMENT and the part after it
// to APP_KAVLO_RMKS2. Parts sent to the same field are joined with " / ", and the choice "出力しない"
// leaves its part out.
TEST(AdifFields, RemarksGoWhereTheMappingSays) {
    const std::string both = "first <<RMKS2>> second";
    const struct {
        std::string remarks;
        std::optional<RemarkMapping> mapping;
        std::vector<std::pair<std::string, std::string>> fields;
    } cases[] = {
        {both, std::nullopt, {{"COMMENT", both}}},
        {"only", RemarkMapping{}, {{"COMMENT", "only"}}},
        {both, RemarkMapping{}, {{"COMMENT", "first"}, {"APP_KAVLO_RMKS2", "second"}}},
        {both, RemarkMapping{"COMMENT", "COMMENT", {}}, {{"COMMENT", "first / second"}}},
        {both,
         RemarkMapping{"APP_KAVLO_RMKS2", "QSLMSG", {}},
         {{"APP_KAVLO_RMKS2", "first"}, {"QSLMSG", "second"}}},
        {both, RemarkMapping{"出力しない", "APP_KAVLO_RMKS1", {}}, {{"APP_KAVLO_RMKS1", "second"}}},
        {"  <<RMKS2>>  x ", RemarkMapping{"COMMENT", "COMMENT", {}}, {{"COMMENT", "x"}}},
    };
    for (const auto& c : cases) {
        exporting::Warnings warnings;
        const AdifFields f =
            exporting::adif_fields("JE7QWX", export_contact("7", "CW", "", c.remarks), warnings, c.mapping);
        // Collects the remark fields in record order and skips the rest, so a part written twice
        // or in the wrong order still fails the comparison below. A new remark destination must be
        // added to this filter, or its field would go unseen.
        AdifFields remarks;
        for (const auto& field : f) {
            if (field.first == "COMMENT" || field.first == "QSLMSG" ||
                field.first.starts_with("APP_KAVLO_RMKS")) {
                remarks.push_back(field);
            }
        }
        // In the last case the first part is empty: the result is "x", with the blanks trimmed and
        // no leading " / ".
        EXPECT_EQ(remarks, c.fields) << c.remarks;
    }
    exporting::Warnings warnings;
    // The contact has no remarks, yet the unknown destination is refused: the mapping is checked
    // whether or not there is text to place.
    EXPECT_EQ(
        failure_text<std::invalid_argument>([&] {
            exporting::adif_fields("JE7QWX", export_contact(), warnings, RemarkMapping{"NOTES", {}, {}});
        }),
        "RMKSの出力先を選択してください: NOTES");
}

// The number in a tag is the length of its value, as in CALL:6 for JA1ABC, and a reader uses it to
// find the next tag. Lines end in CR LF whatever the platform.
TEST(Adif, TagFormBytes) {
    const auto [data, warnings] =
        exporting::adif({row(export_contact("7", "FT8 JA")), row(export_contact("14", "FT8"))}, false);
    EXPECT_TRUE(
        data.starts_with("Kavlo export\r\n<ADIF_VER:5>3.1.7<PROGRAMID:5>KAVLO<PROGRAMVERSION:4>1.00<EOH>\r\n"
                         "<QSO_DATE:8>20260917<TIME_ON:6>120500<CALL:6>JA1ABC<STATION_CALLSIGN:6>JE7QWX<BAND:"
                         "3>40m<MODE:3>FT8"));
    // With empty remarks there is no COMMENT, so the field with the log's own band text closes the
    // record.
    EXPECT_TRUE(data.ends_with("<APP_KAVLO_BAND:2>14<EOR>\r\n"));
    EXPECT_EQ(warnings, std::vector<std::string>{MODE_WARNING});  // once for the whole file
}

// The two forms differ in what they can hold: the tag form takes plain ASCII, while ADX takes
// Japanese where the field has an international variant or is one of the program's own. QSLMSG has
// neither here, so Japanese sent there is refused.
TEST(Adif, CharacterRefusalsOfBothForms) {
    // Shortens the table below; the first argument is the destination of the text before
    // <<RMKS2>>, the second that of the text after it.
    const auto mapped = [](const char* rmks1, const char* rmks2) { return RemarkMapping{rmks1, rmks2, {}}; };
    const struct {
        std::vector<LogRow> rows;
        bool adx;
        std::optional<RemarkMapping> mapping;
        const char* message;
    } cases[] = {
        {{row(export_contact("7", "CW", "東京都"))}, false, std::nullopt, ADI_TEXT.c_str()},
        {{row(export_contact("7", "CW", "", "a\tb"))}, false, std::nullopt, ADI_TEXT.c_str()},
        {{row(export_contact("7", "CW", "", "x\x7f"))}, false, std::nullopt, ADI_TEXT.c_str()},
        {{row(export_contact("7", "CW", "", "<<RMKS2>> 日本語"))},
         true,
         mapped("COMMENT", "QSLMSG"),
         "QSLMSGはASCII文字が必要です。"},
        {{row(export_contact("7", "CW", "", "a\x01"))},
         true,
         std::nullopt,
         "出力できない制御文字があります。"},
        {{row(export_contact("7", "CW", "", "a\xEF\xBF\xBE"))},
         true,
         std::nullopt,
         "出力できない制御文字があります。"},
        // Field by field in record order; within one field the control test comes first.
        {{row(export_contact("7", "CW", "", "<<RMKS2>> 日本\x02")), row(export_contact("7", "CW", "\x03"))},
         true,
         mapped("COMMENT", "QSLMSG"),
         "出力できない制御文字があります。"},
        // Every row is translated first: a band without ADIF form beats an earlier character problem.
        {{row(export_contact("7", "CW", "東京都")), row(export_contact("5"))},
         false,
         std::nullopt,
         "ADIFのバンド対応が未定義です: 5"},
    };
    // The whole text is compared, since several refusals share the exception type and the message
    // alone shows which check came first.
    for (const auto& c : cases) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { exporting::adif(c.rows, c.adx, c.mapping); }),
                  c.message)
            << c.message;
    }
    // ADX keeps Japanese in QTH_INTL, COMMENT_INTL and the APP fields.
    QSO q = export_contact("7", "CW", "東京都 <tag>", "ありがとう & <<RMKS2>> 二");
    q.my_qth = "宮城県";
    // The remarks are split here: the part before the marker goes to a program field and the part
    // after it to COMMENT, so one record shows both ways of storing Japanese.
    const std::string adx = exporting::adif({row(q)}, true, mapped("APP_KAVLO_RMKS1", "COMMENT")).first;
    EXPECT_NE(adx.find("      <QTH_INTL>東京都 &lt;tag&gt;</QTH_INTL>\n"), std::string::npos) << adx;
    // A program field loses its APP_KAVLO_ prefix in ADX: the program name moves to PROGRAMID and
    // the rest to FIELDNAME. TYPE "I" marks the value as international text.
    EXPECT_NE(adx.find("      <APP PROGRAMID=\"KAVLO\" FIELDNAME=\"MY_QTH\" TYPE=\"I\">宮城県</APP>\n"),
              std::string::npos);
    EXPECT_NE(
        adx.find("      <APP PROGRAMID=\"KAVLO\" FIELDNAME=\"RMKS1\" TYPE=\"I\">ありがとう &amp;</APP>\n"),
        std::string::npos);
    EXPECT_NE(adx.find("      <COMMENT_INTL>二</COMMENT_INTL>\n"), std::string::npos);
}

// A long export is made in blocks of rows side by side: the file is still the rows' records in row
// order, the warnings are those of every row, and of several refusals the first in row order wins,
// a contact without ADIF form before any character problem.
TEST(Export, ManyBlocksKeepRowOrderAndTheFirstRefusal) {
    // Must stay large enough for the rows to be split into several blocks, since with a single
    // block the order between blocks would not be tested.
    constexpr std::size_t ROWS = 20000;  // a few blocks
    const auto contact = [](std::size_t i) {
        // Row 0 is 14 and SSB, row 1 is 7 and CW, and the call carries the index. Neighbours
        // differ and the calls are unique, so swapped, lost or repeated rows change the bytes.
        QSO q = export_contact(i % 3 ? "7" : "14", i % 5 ? "CW" : "SSB");
        q.call = "JA" + std::to_string(i);
        return q;
    };
    std::vector<LogRow> rows;
    for (std::size_t i = 0; i < ROWS; ++i) rows.push_back(row(contact(i)));
    // Works on a copy, so rows stays valid throughout and each case differs from it just at the
    // given indexes.
    const auto with = [&](std::vector<std::pair<std::size_t, QSO>> changed) {
        std::vector<LogRow> out = rows;
        for (auto& [at, q] : changed) out[at] = row(std::move(q));
        return out;
    };
    for (const bool adx : {false, true}) {
        SCOPED_TRACE(adx ? "adx" : "adi");
        // The whole file is the header, each row's record as a file of its own gives it, the end.
        const std::string head = exporting::adif({}, adx).first;
        const std::string tail = adx ? "  </RECORDS>\n</ADX>" : "";
        std::string expected = head.substr(0, head.size() - tail.size());
        for (std::size_t i = 0; i < ROWS; ++i) {
            // A one-row file is header, record, closing part. The record therefore starts at
            // head.size() - tail.size() and is one.size() - head.size() bytes long, because head
            // already counts both the header and the closing part.
            const std::string one = exporting::adif({rows[i]}, adx).first;
            expected += one.substr(head.size() - tail.size(), one.size() - head.size());
        }
        expected += tail;
        // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both files of 20000
        // records.
        EXPECT_TRUE(exporting::adif(rows, adx).first == expected);
        EXPECT_TRUE(exporting::adif(rows, adx).second.empty());
        // A warning of the last row alone.
        EXPECT_EQ(exporting::adif(with({{ROWS - 1, export_contact("7", "FT8 JA")}}), adx).second,
                  std::vector<std::string>{MODE_WARNING});
    }
    // Japanese is refused in the tag form but allowed in QTH of an ADX file, while the control
    // character is refused in both. The same pair of rows thus gives different messages in the
    // last two cases.
    QSO japanese = contact(10);
    japanese.his_qth = "東京都";
    QSO control = contact(9000);
    control.remarks = "a\x01";
    // The bad rows lie far apart so that they can fall into different blocks, where the later one
    // may be found first. The first case puts a character problem at row 10 before an unmapped
    // band at 17000, and the band still wins; the second has two unmapped bands, and the earlier
    // row's is named.
    const struct {
        std::vector<LogRow> rows;
        bool adx;
        const char* message;
    } cases[] = {
        {with({{10, japanese}, {17000, export_contact("5")}}), false, "ADIFのバンド対応が未定義です: 5"},
        {with({{9000, export_contact("5")}, {17000, export_contact("6")}}), true,
         "ADIFのバンド対応が未定義です: 5"},
        {with({{17000, japanese}}), false, ADI_TEXT.c_str()},
        {with({{9000, control}, {17000, japanese}}), false, ADI_TEXT.c_str()},
        {with({{9000, control}, {17000, japanese}}), true, "出力できない制御文字があります。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { exporting::adif(c.rows, c.adx); }), c.message)
            << c.message;
    }
    // The HAMLOG CSV alike: its rows in order, and the first refused row's error.
    std::string csv;
    // Works by plain joining because the CSV has no header or closing line: a file of one row is
    // just that row's line.
    for (const LogRow& r : rows) csv += exporting::hamlog({r}).first;
    EXPECT_TRUE(exporting::hamlog(rows).first == csv);
    // This character has no CP932 form and would be refused by itself, but the control character
    // at row 9000 comes earlier and decides the message.
    QSO emoji = contact(17000);
    emoji.remarks = "\U0001F600";
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  exporting::hamlog(with({{9000, control}, {17000, emoji}}));
              }),
              "2026_JE7QWX_.txt:1 制御文字があります。");
}

// The checks of every value, at every length and at every place in it: the tag form takes the
// characters 32 to 126 only; ADX refuses control characters, escapes markup and moves non-ASCII text
// of QTH and COMMENT to their _INTL elements.
TEST(Adif, ValueChecksAtEveryLengthAndPlace) {
    const auto adi = [](const QSO& q) { return exporting::adif({row(q)}, false).first; };
    const auto adx = [](const QSO& q) { return exporting::adif({row(q)}, true).first; };
    const auto refusal = [](const QSO& q, bool as_adx) {
        return failure_text<std::invalid_argument>([&] { exporting::adif({row(q)}, as_adx); });
    };
    // Starting at length 1 and moving the special character through each position covers the first
    // byte, the last byte and whatever lies between, so a check that works on several bytes at a
    // time cannot skip the ends.
    for (std::size_t length = 1; length <= 19; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            SCOPED_TRACE(std::to_string(length) + " " + std::to_string(at));
            // Replaces a single byte by the given text, which may be longer: for length 3 and
            // place 1, "&amp;" gives "a&amp;a". The same helper can therefore build both the input
            // and its escaped form.
            const auto with = [&](std::string_view put) {
                std::string v(length, 'a');
                v.replace(at, 1, put);
                return v;
            };
            // Values just outside the allowed range are included on both sides: 0x1F below the
            // space and 0x7F above the tilde.
            for (const char* refused : {"\t", "\x1f", "\x7f", "\x80", "Ã©"}) {
                EXPECT_EQ(refusal(export_contact("7", "CW", "", with(refused)), false), ADI_TEXT);
            }
            // Space and tilde are the ends of the allowed range, 32 and 126. Being single bytes
            // they leave the length unchanged, so the tag's count equals the loop's length; a lone
            // space at length 1 also has to survive untrimmed.
            for (const char* kept : {" ", "~"}) {
                const std::string v = with(kept);
                EXPECT_NE(adi(export_contact("7", "CW", "", v))
                              .find("<COMMENT:" + std::to_string(length) + ">" + v + "<EOR>"),
                          std::string::npos);
            }
            // The last two are U+FFFE and U+FFFF, which XML 1.0 does not allow even though they
            // are not control codes. A line feed is refused as well, although XML itself would
            // permit it.
            for (const char* control : {"\x01", "\x1f", "\n", "\xEF\xBF\xBE", "\xEF\xBF\xBF"}) {
                EXPECT_EQ(refusal(export_contact("7", "CW", "", with(control)), true),
                          "出力できない制御文字があります。");
            }
            EXPECT_NE(adx(export_contact("7", "CW", "", with("&")))
                          .find("<COMMENT>" + with("&amp;") + "</COMMENT>"),
                      std::string::npos);
            EXPECT_NE(adx(export_contact("7", "CW", with("<"))).find("<QTH>" + with("&lt;") + "</QTH>"),
                      std::string::npos);
            // U+FFFD differs from the two refused characters just in its last byte and is allowed.
            // Being non-ASCII it moves the value to COMMENT_INTL, and the markup beside it must
            // still be escaped there.
            EXPECT_NE(adx(export_contact("7", "CW", "", with("\xEF\xBF\xBD>")))
                          .find("<COMMENT_INTL>" + with("\xEF\xBF\xBD&gt;") + "</COMMENT_INTL>"),
                      std::string::npos);
            // CALL has no international variant to move to, so a non-ASCII letter is refused and
            // the message names the field.
            QSO call = export_contact();
            call.call = with("\xC3\xA9");
            EXPECT_EQ(refusal(call, true), "CALLはASCII文字が必要です。");
        }
    }
}

// ADX writes every other value as it is, at any length: the bytes beside the markup characters, quotes,
// and text outside ASCII (fullwidth forms, whose UTF-8 starts EF BC, the replacement character EF BF BD)
// are neither escaped nor refused.
TEST(Adif, AdxKeepsOtherValuesByteForByte) {
    // Quotes need escaping in XML attributes but not in element text, so they must come out
    // unchanged. The wide characters lie near refused ones in their bytes, as with EF BF BD beside
    // EF BF BE.
    const std::string ascii_cycle = "=?;%'\"{}", wide[] = {"\xEF\xBC\x9E", "\xEF\xBF\xBD", "東"};
    for (std::size_t length = 1; length <= 40; ++length) {
        SCOPED_TRACE(length);
        std::string ascii;
        // Repeats the eight characters up to the length; at length 10 the text ends with the first
        // two again.
        for (std::size_t i = 0; i < length; ++i) ascii += ascii_cycle[i % ascii_cycle.size()];
        std::string mixed = ascii;
        // Puts one wide character in the middle, a different one for each of three successive
        // lengths; at length 4 it is the second, inserted at byte 2. The ASCII around it must stay
        // as it is on both sides.
        mixed.insert(length / 2, wide[length % 3]);
        QSO q = export_contact("7", "CW", ascii);
        q.my_qth = mixed;
        // One record carries both texts: the ASCII one keeps the plain QTH element, the mixed one
        // goes into a program field.
        const std::string plain = exporting::adif({row(q)}, true).first;
        EXPECT_NE(plain.find("<QTH>" + ascii + "</QTH>"), std::string::npos) << plain;
        EXPECT_NE(plain.find("FIELDNAME=\"MY_QTH\" TYPE=\"I\">" + mixed + "</APP>"), std::string::npos);
        const std::string intl = exporting::adif({row(export_contact("7", "CW", mixed))}, true).first;
        EXPECT_NE(intl.find("<QTH_INTL>" + mixed + "</QTH_INTL>"), std::string::npos) << intl;
    }
}

// Rows of one day share the reading of their date; a time or a date that does not read is still
// refused, whatever the row before held.
TEST(Adif, EveryRowsDateAndTimeAreRead) {
    QSO late = export_contact();
    // "24:00" is not read as midnight of the next day. The row before has the same date and a good
    // time, so a date already read must not let the bad time through.
    late.time = "24:00";
    QSO blank = export_contact();
    // Ten NUL bytes have the length of a real date, so a check of the length alone would accept
    // them.
    blank.date = std::string(10, '\0');
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  exporting::adif({row(export_contact()), row(late)}, false);
              }),
              "交信日時を読み取れません: 2026-09-17 24:00");
    // The message is cut at the first NUL of the date.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { exporting::adif({row(blank)}, false); }),
              "交信日時を読み取れません: ");
    // The same JST date on both sides of the UTC day's change.
    QSO early = export_contact(), midnight = export_contact();
    early.time = "08:59";
    midnight.time = "09:00";
    // The three rows share their JST date, but the middle one belongs to the previous UTC day.
    // Whatever is reused between rows must therefore be the log's date, not the converted one.
    const std::string data = exporting::adif({row(export_contact()), row(early), row(midnight)}, false).first;
    EXPECT_NE(data.find("<QSO_DATE:8>20260917<TIME_ON:6>120500"), std::string::npos);
    EXPECT_NE(data.find("<QSO_DATE:8>20260916<TIME_ON:6>235900"), std::string::npos);
    EXPECT_NE(data.find("<QSO_DATE:8>20260917<TIME_ON:6>000000"), std::string::npos);
}

// The fixture logs against the reviewed bytes of both forms.
TEST(Export, FixtureFilesByteForByte) {
    DataRoot root;
    Repository repo(root.path());
    const std::vector<fs::path> ascii = {root.log("2026_JE7QWX_.txt"), root.log("2026_JE7QWX_P.txt")};
    const exporting::ExportPlan adi = exporting::prepare(repo, ascii, "adi");
    EXPECT_EQ(adi.data, *slurp(INTERCHANGE_DATA / "expected" / "ascii.adi"));
    EXPECT_EQ(adi.extension, "adi");
    EXPECT_EQ(adi.sessions.size(), 2u);
    EXPECT_EQ(adi.rows.size(), 7u);
    // The second warning says that several routes were noted for a received paper card, so
    // QSL_RCVD_VIA, which holds one, is left out and the remarks keep the details.
    EXPECT_EQ(adi.warnings,
              (std::vector<std::string>{
                  MODE_WARNING, "紙カードの受領経路が複数あるためQSL_RCVD_VIAは省略し、RMKSに保持します。"}));
    EXPECT_TRUE(adi.data.starts_with(
        "Kavlo export\r\n<ADIF_VER:5>3.1.7<PROGRAMID:5>KAVLO<PROGRAMVERSION:4>1.00<EOH>\r\n"));
    EXPECT_NE(adi.data.find("<QSO_DATE:8>20251231<TIME_ON:6>235900"), std::string::npos);
    EXPECT_NE(adi.data.find("<CALL:6>JA1ABC"), std::string::npos);

    EXPECT_EQ(exporting::prepare(repo, ascii, "adx").data,
              *slurp(INTERCHANGE_DATA / "expected" / "ascii.adx"));
    const exporting::ExportPlan japanese = exporting::prepare(repo, {root.log("2025_JE7QWX_JA.txt")}, "adx");
    EXPECT_EQ(japanese.data, *slurp(INTERCHANGE_DATA / "expected" / "japanese.adx"));
    EXPECT_TRUE(japanese.data.starts_with("<?xml version='1.0' encoding='utf-8'?>\n<ADX>\n"));
    // The ADX file ends directly after the closing tag, without a line break.
    EXPECT_TRUE(japanese.data.ends_with("</ADX>"));
    // With no format given the tag form is used, so the Japanese log is refused while preparing
    // and there is no plan that could be saved.
    EXPECT_EQ(failure_text<std::invalid_argument>(
                  [&] { exporting::prepare(repo, {root.log("2025_JE7QWX_JA.txt")}); }),
              ADI_TEXT);
}

TEST(Export, PlanRefusals) {
    DataRoot root;
    Repository repo(root.path());
    const auto [sessions, rows] = exporting::select_rows(repo, {root.log("2026_JE7QWX_P.txt")});
    // The format name is matched with its case: "ADI" is refused where "adi" is accepted.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { exporting::prepare_rows(sessions, rows, "ADI"); }),
              "未対応の出力形式です。");
    // An empty selection is an error, so the user does not end up with a file that has a header
    // and no contacts.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { exporting::prepare_rows(sessions, {}, "adx"); }),
              "出力する交信がありません。");
    // Rows chosen elsewhere (search hits) keep exactly their order.
    std::vector<LogRow> two = {row(export_contact("14")), row(export_contact("7"))};
    // Both contacts have the same date and time and are given as 14, then 7; the output must show
    // 20m before 40m rather than sorted by band.
    const exporting::ExportPlan plan = exporting::prepare_rows({}, two);
    EXPECT_LT(plan.data.find("<BAND:3>20m"), plan.data.find("<BAND:3>40m"));
}

TEST(Save, NeverReplacesAFile) {
    DataRoot root;
    Repository repo(root.path());
    const fs::path out = root.path() / "out";
    fs::create_directories(out);
    const exporting::ExportPlan plan = exporting::prepare(repo, {root.log("2026_JE7QWX_P.txt")});
    // The file name carries the time of saving, so a fixed clock makes the names predictable and
    // lets repeated saves collide on purpose.
    const exporting::Clock clock = [] { return at(21, 45, 0); };

    // Takes the name without a counter, which is tried first; the counter then starts at 001.
    kavlo::test::spit(out / "Kavlo_JE7QWX_20260917214500.adi", "old");
    const fs::path first = exporting::save(plan, out, clock);
    EXPECT_EQ(first, out / "Kavlo_JE7QWX_20260917214500_001.adi");
    EXPECT_EQ(*slurp(first), plan.data);
    EXPECT_EQ(*slurp(out / "Kavlo_JE7QWX_20260917214500.adi"), "old");
    // A dangling link holds its name as well.
    fs::create_symlink(out / "nowhere", out / "Kavlo_JE7QWX_20260917214500_002.adi");
    EXPECT_EQ(exporting::save(plan, out, clock), out / "Kavlo_JE7QWX_20260917214500_003.adi");
    EXPECT_FALSE(fs::exists(out / "nowhere"));

    // A name taken between the look and the write moves on to the next counter.
    const kavlo::store::storage::ScopedWriteSeam seam({.before_link = [&](const fs::path& destination) {
        if (destination.filename() == "Kavlo_JE7QWX_20260917214500_004.adi")
            kavlo::test::spit(destination, "other");
    }});
    EXPECT_EQ(exporting::save(plan, out, clock), out / "Kavlo_JE7QWX_20260917214500_005.adi");
    EXPECT_EQ(*slurp(out / "Kavlo_JE7QWX_20260917214500_004.adi"), "other");
    // The attempt that lost its name must not leave its temporary file behind.
    EXPECT_TRUE(kavlo::test::temp_files(out).empty());
}

// A streamed plan keeps no bytes; its save writes, straight into the file, exactly the bytes the plan
// built in memory holds, in each format, and a name taken at the last moment still moves it on.
TEST(Save, AStreamedPlanWritesTheSameBytes) {
    DataRoot root;
    Repository repo(root.path());
    const fs::path out = root.path() / "out";
    fs::create_directories(out);
    const std::vector<fs::path> ascii = {root.log("2026_JE7QWX_.txt"), root.log("2026_JE7QWX_P.txt")};
    const exporting::Clock clock = [] { return at(21, 45, 0); };
    // Each format has its own extension, so the three saves do not compete for a name although the
    // clock stands still.
    for (const char* format : {"adi", "adx", "csv"}) {
        SCOPED_TRACE(format);
        const exporting::ExportPlan whole = exporting::prepare(repo, ascii, format);
        // The final argument asks for streaming; the other arguments are those of the plain call
        // above.
        const exporting::ExportPlan streamed =
            exporting::prepare(repo, ascii, format, {}, {}, std::nullopt, std::nullopt, true);
        EXPECT_TRUE(streamed.data.empty());
        // Warnings are already complete when the streamed plan is made, so they can be shown
        // before anything is written.
        EXPECT_EQ(streamed.warnings, whole.warnings);
        EXPECT_EQ(*slurp(exporting::save(streamed, out, clock)), whole.data);
    }
    const exporting::ExportPlan streamed =
        exporting::prepare(repo, ascii, "adi", {}, {}, std::nullopt, std::nullopt, true);
    // The loop has already used the adi name without a counter, so this save tries 001, loses it
    // to the hook and ends at 002. A streamed plan must get past that without bytes in memory to
    // fall back on.
    const kavlo::store::storage::ScopedWriteSeam seam({.before_link = [&](const fs::path& destination) {
        if (destination.filename() == "Kavlo_JE7QWX_20260917214500_001.adi")
            kavlo::test::spit(destination, "other");
    }});
    EXPECT_EQ(exporting::save(streamed, out, clock), out / "Kavlo_JE7QWX_20260917214500_002.adi");
    EXPECT_EQ(*slurp(out / "Kavlo_JE7QWX_20260917214500_001.adi"), "other");
    EXPECT_TRUE(kavlo::test::temp_files(out).empty());
}

TEST(Save, NamesTheOwnStationOrMulti) {
    // The three logs belong to two own stations: JE7QWX for the first, JE7QWX-1 for the other two,
    // whose names differ just in the part after the second underscore.
    DataRoot root(false);
    const auto log = [&](const std::string& name) {
        return root.write_log(name, {kavlo::test::line("2026-09-17", "10:00")});
    };
    const fs::path plain = log("2026_JE7QWX_.txt"), portable = log("2026_JE7QWX-1_.txt"),
                   other = log("2026_JE7QWX-1_X.txt");
    Repository repo(root.path());
    // Single digits show the padding: 9:05:07 becomes 090507.
    const exporting::Clock clock = [] { return at(9, 5, 7); };
    // Two different stations cannot both be named, so "multi" takes the place of the callsign. The
    // pair below shares one station and keeps it.
    EXPECT_EQ(
        exporting::save(exporting::prepare(repo, {plain, portable}, "adx"), root.path(), clock).filename(),
        "Kavlo_multi_20260917090507.adx");
    EXPECT_EQ(exporting::save(exporting::prepare(repo, {portable, other}), root.path(), clock).filename(),
              "Kavlo_JE7QWX-1_20260917090507.adi");
}

TEST(Save, RefusesAndWritesNothing) {
    DataRoot root;
    Repository repo(root.path());
    const fs::path out = root.path() / "out";
    fs::create_directories(out);
    // A selected file without contacts in the period is still guarded.
    const exporting::ExportPlan plan = exporting::prepare(
        repo, {root.log("2026_JE7QWX_P.txt"), root.log("2025_JE7QWX_JA.txt")}, "adi", "2026");
    // A missing folder is refused rather than created, so a mistyped path does not produce a new
    // folder.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { exporting::save(plan, root.path() / "missing"); }),
              "存在する出力先フォルダーを指定してください。");
    // An empty folder text would name the process's working folder, where nobody looks for the file.
    for (const char* blank : {"", "  "}) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { exporting::save(plan, blank); }),
                  "保存先フォルダーを指定してください。");
    }
    EXPECT_EQ(
        failure_text<std::invalid_argument>([&] { exporting::save(plan, root.log("2026_JE7QWX_P.txt")); }),
        "存在する出力先フォルダーを指定してください。");
    // Two extra bytes at the end of the 2025 log, after the plan was made, are enough to refuse
    // the save, even though none of its contacts would be written.
    kavlo::test::spit(root.log("2025_JE7QWX_JA.txt"), *slurp(root.log("2025_JE7QWX_JA.txt")) + "\r\n");
    EXPECT_EQ(failure_text<ExternalChange>([&] { exporting::save(plan, out); }),
              "ファイルの内容が変更されています。再度読み込んでください。");
    EXPECT_TRUE(fs::is_empty(out));
}

// The counter runs to 9999, and together with the name without a counter that makes 10000 possible
// names for one second. When they are used up the save must fail instead of looping or
// overwriting.
TEST(Save, GivesUpAfterTheLastCounter) {
    DataRoot root;
    Repository repo(root.path());
    const fs::path out = root.path() / "out";
    fs::create_directories(out);
    const exporting::ExportPlan plan = exporting::prepare(repo, {root.log("2026_JE7QWX_P.txt")});
    kavlo::test::spit(out / "Kavlo_JE7QWX_20260917214500.adi", "");
    for (int n = 1; n <= 9999; ++n) {
        char name[64];
        // Three is the least number of digits, not the greatest: 1 becomes 001, while 1000 is
        // written in full.
        std::snprintf(name, sizeof name, "Kavlo_JE7QWX_20260917214500_%03d.adi", n);
        std::ofstream(out / name).put('x');
    }
    EXPECT_EQ(failure_text<StorageError>([&] { exporting::save(plan, out, [] { return at(21, 45, 0); }); }),
              "出力ファイル名を確保できません。");
    // Still exactly the prepared files, so the failed save added nothing, not even a temporary
    // one.
    EXPECT_EQ(kavlo::test::names_in(out).size(), 10000u);
}

// The one pass of a script's export writes the bytes and warnings that preparing and then saving give.
TEST(PrepareAndSave, WritesWhatPrepareAndSaveWrite) {
    DataRoot root;
    Repository repo(root.path());
    const fs::path out = root.path() / "out";
    fs::create_directories(out);
    const std::vector<fs::path> ascii = {root.log("2026_JE7QWX_.txt"), root.log("2026_JE7QWX_P.txt")};
    const std::vector<fs::path> japanese = {root.log("2025_JE7QWX_JA.txt")};
    const exporting::Clock clock = [] { return at(21, 45, 0); };
    // The cases depend on their order: they write into the same folder at the same clock time, so
    // the second one of a format finds the plain name taken and gets _001. Moving or adding a case
    // changes the expected names.
    const struct {
        const char* format;
        const std::vector<fs::path>& logs;
        std::optional<RemarkMapping> mapping;
        const char* name;
    } cases[] = {
        {"adi", ascii, std::nullopt, "Kavlo_JE7QWX_20260917214500.adi"},
        {"adi", ascii, RemarkMapping{"QSLMSG", "COMMENT", {}}, "Kavlo_JE7QWX_20260917214500_001.adi"},
        {"adx", ascii, RemarkMapping{"APP_KAVLO_RMKS1", "COMMENT", {}}, "Kavlo_JE7QWX_20260917214500.adx"},
        {"adx", japanese, std::nullopt, "Kavlo_JE7QWX_20260917214500_001.adx"},
        {"csv", ascii, std::nullopt, "Kavlo_JE7QWX_20260917214500.csv"},
        {"csv", japanese, RemarkMapping{"Remarks2", "出力しない", false},
         "Kavlo_JE7QWX_20260917214500_001.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Prepared afresh with the same logs and mapping, it serves as the reference for the
        // single pass.
        const exporting::ExportPlan whole =
            exporting::prepare(repo, c.logs, c.format, {}, {}, std::nullopt, c.mapping);
        const exporting::SavedExport saved =
            exporting::prepare_and_save(repo, c.logs, c.format, out, {}, {}, std::nullopt, c.mapping, clock);
        EXPECT_EQ(saved.path, out / c.name);
        EXPECT_EQ(*slurp(saved.path), whole.data);
        EXPECT_EQ(saved.plan.warnings, whole.warnings);
        EXPECT_EQ(saved.plan.rows.size(), whole.rows.size());
        // The returned plan still lists rows and warnings for reporting, but the bytes exist just
        // in the file.
        EXPECT_TRUE(saved.plan.data.empty());
    }
    EXPECT_TRUE(kavlo::test::temp_files(out).empty());
}

// A row refused after much of the file was written leaves no file, not even a temporary one, and the
// refusals come in the order preparing and then saving gives them.
TEST(PrepareAndSave, ARefusedRowLeavesNothing) {
    DataRoot root(false);
    std::vector<std::string> lines(8000,
                                   kavlo::test::line("2026-09-17", "10:00", "7", "CW", "JA1ABC", "BURO"));
    // One row that fails in three ways: the Japanese stops the tag form and an ASCII field such as
    // QSLMSG, while CP932 can hold the Japanese but not the emoji, which stops the CSV.
    lines.push_back(kavlo::test::line("2026-09-17", "10:01", "7", "CW", "JA1ABC", "ありがとう \U0001F600"));
    const fs::path big = root.write_log("2026_JE7QWX_.txt", lines);
    const fs::path good = root.write_log("2026_JE7QWX_P.txt", {kavlo::test::line("2026-09-17", "10:00")});
    Repository repo(root.path());
    const fs::path out = root.path() / "out";
    fs::create_directories(out);
    // Where two things are wrong, the order counts: a refused row beats a missing folder, and an
    // unknown format beats it too. The folder is named in the message just when the contacts
    // themselves can be exported.
    const struct {
        const char* format;
        fs::path log;
        fs::path folder;
        std::optional<RemarkMapping> mapping;
        std::string message;
    } cases[] = {
        {"adi", big, out, std::nullopt, ADI_TEXT},
        {"csv", big, out, std::nullopt, "2026_JE7QWX_.txt:8001 CP932で表現できない文字があります。"},
        {"adx", big, out, RemarkMapping{"QSLMSG", {}, {}}, "QSLMSGはASCII文字が必要です。"},
        {"adi", big, root.path() / "missing", std::nullopt, ADI_TEXT},
        {"ADI", good, root.path() / "missing", std::nullopt, "未対応の出力形式です。"},
        {"adi", good, root.path() / "missing", std::nullopt, "存在する出力先フォルダーを指定してください。"},
        {"csv", good, "", std::nullopt, "保存先フォルダーを指定してください。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                      exporting::prepare_and_save(repo, {c.log}, c.format, c.folder, {}, {}, std::nullopt,
                                                  c.mapping);
                  }),
                  c.message);
        // Checked after each case, so leftovers are found at the case that made them and not
        // hidden by a later one.
        EXPECT_TRUE(fs::is_empty(out));
    }
    // Three cases named this folder; a failed export must not have created it on the way.
    EXPECT_FALSE(fs::exists(root.path() / "missing"));
}

}  // namespace
