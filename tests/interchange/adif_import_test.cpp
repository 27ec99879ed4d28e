// The ADIF readers (tag form and XML form) and the record conversion.

#include "interchange/adif_import.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "interchange/exporting.h"
#include "store/kit/errors.h"
#include "store/logfile/remarks_sections.h"
#include "store/refdata/countries.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace adif_import = kavlo::interchange::adif_import;
using kavlo::store::kit::InvalidLog;
using kavlo::store::logfile::Issue;
using kavlo::store::logfile::QSO;
using kavlo::test::INTERCHANGE_DATA;
using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string OWN = "JE7QWX";

std::string tag(const std::string& name, const std::string& value) {
    return "<" + name + ":" + std::to_string(value.size()) + ">" + value;
}

// One record in the tag form, fields in order, closed by EOR.
std::string record(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) out += tag(name, value);
    return out + "<EOR>\n";
}

// The call and TIME_ON of the i-th generated contact (every seventh five seconds past its minute).
std::pair<std::string, std::string> numbered_call_and_time(int i) {
    char call[32], time[32];
    std::snprintf(call, sizeof call, "JA%dA%c%c", i % 10, 'A' + i / 26 % 26, 'A' + i % 26);
    std::snprintf(time, sizeof time, "%02d%02d%02d", i / 60 % 24, i % 60, i % 7 == 0 ? 5 : 0);
    return {call, time};
}

// A plain record with the given fields replacing or adding to the defaults.
std::string contact(const Fields& changes = {}) {
    Fields fields = {
        {"QSO_DATE", "20260105"}, {"TIME_ON", "1230"}, {"CALL", "JA1ABC"}, {"BAND", "40m"}, {"MODE", "CW"}};
    for (const auto& [name, value] : changes) {
        auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
        if (it != fields.end()) {
            it->second = value;
        } else {
            fields.emplace_back(name, value);
        }
    }
    std::erase_if(fields, [](const auto& f) { return f.second == "<absent>"; });
    const bool ascii = std::all_of(fields.begin(), fields.end(), [](const auto& f) {
        return std::all_of(f.second.begin(), f.second.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    });
    if (ascii) return record(fields);
    // The tag form holds ASCII only: the same record as ADX.
    std::string out = "<ADX><RECORDS><RECORD>";
    for (const auto& [name, value] : fields) out += "<" + name + ">" + value + "</" + name + ">";
    return out + "</RECORD></RECORDS></ADX>";
}

bool is_adx(const std::string& text) { return text.starts_with("<ADX>"); }

std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const InvalidLog& e) {
        return e.what();
    }
    return "(accepted)";
}

std::vector<std::string> reasons(const std::vector<Issue>& list, int line) {
    std::vector<std::string> out;
    for (const Issue& i : list) {
        if (i.line == line) out.push_back(i.reason);
    }
    return out;
}

adif_import::Conversion convert(const std::string& text, const std::string& form = "adi",
                                bool override = false,
                                const kavlo::store::refdata::countries::Countries* countries = nullptr,
                                const nlohmann::ordered_json* locations = nullptr) {
    return adif_import::convert(text, form, OWN, override, countries, locations);
}

// The QSO of the only record, failing the test when it became an issue.
QSO only(const adif_import::Conversion& c) {
    const auto records = c.log.records();
    if (records.size() != 1) {
        ADD_FAILURE() << (c.log.issues().empty() ? "no record" : c.log.issues().front().reason);
        return QSO{};
    }
    return records.front().second;
}

std::string issue_of(const std::string& text) {
    const auto c = convert(text, is_adx(text) ? "adx" : "adi");
    return c.log.issues().empty() ? "(converted)" : c.log.issues().front().reason;
}

// ---- the tag form ----------------------------------------------------------------------------------

TEST(ReadAdi, RefusesBrokenStructureWithTheFirstFault) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"\xEF\xBB\xBF" + record({{"CALL", "A"}}), "(accepted)"},
        {"<CALL:1>\xFF<EOR>", "ADIをUTF-8/ASCIIとして読めません。"},
        {"<CALL:3>日<EOR>", "この版のADI入力はASCIIのみです。日本語はADXを使用してください。"},
        {"<EOR:0>", "ADIF区切りタグに長さが指定されています。"},
        {"<EOH:1>x<EOR>", "ADIF区切りタグに長さが指定されています。"},
        {"<CALL:1>A<EOR> x <CALL:1>B<EOR>", "ADIFの項目間に不明な文字があります。"},
        {"<EOH><CALL:1>A<EOR>\r\n x", "ADIFの末尾に不明な文字があります。"},
        {"<1CALL:1>A<EOR>", "ADIFタグが壊れています。"},
        {"<CALL:>A<EOR>", "ADIFタグが壊れています。"},
        {"<CALL:1:>A<EOR>", "ADIFタグが壊れています。"},
        {"<CALL:1:SS>A<EOR>", "ADIFタグが壊れています。"},
        {"<CALL 1>A<EOR>", "ADIFタグが壊れています。"},
        {"<CALL:1>A<EOR", "ADIFタグが壊れています。"},
        {"<CALL:1>A<EOR><EOH>", "EOHの位置が不正です。"},
        {"<EOH><EOH><CALL:1>A<EOR>", "EOHの位置が不正です。"},
        {"<CALL>A<EOR>", "ADIFフィールドの長さがありません。"},
        {"<CALL:5>AB", "ADIFフィールドが途中で切れています。"},
        // A length far beyond the text, or beyond any integer: nothing is taken, nothing overflows.
        {"<CALL:99999999999999999999999999999999>AB<EOR>", "ADIFフィールドが途中で切れています。"},
        {"<CALL:18446744073709551617>AB<EOR>", "ADIFフィールドが途中で切れています。"},
        {"<CALL:1>A<call:1>B<EOR>", "同じADIF項目が重複しています: CALL"},
        {"<CALL:1>A<EOR><CALL:1>B", "最後の交信にEORがありません。"},
        {"<CALL:1>A", "最後の交信にEORがありません。"},
        {"header text only", "ADIFに交信レコードがありません。"},
        {"<ADIF_VER:5>3.1.4<EOH>\r\n", "ADIFに交信レコードがありません。"},
        {"", "ADIFに交信レコードがありません。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal([&] { adif_import::read_adi(c.text); }), c.message) << c.text;
    }
}

TEST(ReadAdi, ReadsValuesByLengthAndDiscardsTheHeader) {
    const std::string text =
        "Exported <PROGRAMID:4>TEST free text <ADIF_VER:5>3.1.4 more\r\n<EOH>\r\n"
        "<call:6>JA1ABC<comment:11>a<b>c<EOR>d<Name:4:s>Kei <EOR>\n"
        "<EOR>";  // an empty record is still a record
    const adif_import::Records r = adif_import::read_adi(text);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.fields(0), (Fields{{"CALL", "JA1ABC"}, {"COMMENT", "a<b>c<EOR>d"}, {"NAME", "Kei "}}));
    EXPECT_EQ(r.field_count(1), 0u);
    EXPECT_EQ(r.json(0), R"({"CALL": "JA1ABC", "COMMENT": "a<b>c<EOR>d", "NAME": "Kei "})");

    // Without EOH the fields before the first EOR belong to the first record.
    EXPECT_EQ(adif_import::read_adi("<ADIF_VER:1>3<CALL:1>A<EOR>").fields(0),
              (Fields{{"ADIF_VER", "3"}, {"CALL", "A"}}));
    // A header field may come back in the first record: it was discarded with the header.
    EXPECT_EQ(adif_import::read_adi("<CALL:1>H<EOH><CALL:1>A<EOR>").fields(0), (Fields{{"CALL", "A"}}));
}

// ---- the XML form ------------------------------------------------------------------------------------

std::string adx(const std::string& records, const std::string& head = "<?xml version=\"1.0\"?>\n") {
    return head + "<ADX><HEADER><PROGRAMID>T</PROGRAMID></HEADER><RECORDS>" + records + "</RECORDS></ADX>";
}

TEST(ReadAdx, RefusesDtdsEntitiesAndBrokenStructure) {
    const std::string one = "<RECORD><CALL>JA1ABC</CALL></RECORD>";
    const std::string dtd = "ADXのDTD・独自エンティティは使用できません。";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {adx(one), "(accepted)"},
        {"<!DOCTYPE ADX>" + adx(one), dtd},
        {"<!doctype ADX [<!entity x \"y\">]>" + adx(one), dtd},
        {"<!\r\n\tDocType ADX>" + adx(one), dtd},
        {adx(one) + "<!-- <!  ENTITY in a comment -->", dtd},
        {"<!DOCTYPE ADX SYSTEM \"http://127.0.0.1:1/adx.dtd\">" + adx(one), dtd},
        {"\xFF" + adx(one), "ADXはUTF-8で読み込んでください。"},
        {adx(one) + "<x>", "ADXのXMLが壊れています: junk after document element（2行目）"},
        {adx("<RECORD><CALL>A</RECORD>"), "ADXのXMLが壊れています: mismatched tag（2行目）"},
        {"<ADIF>" + one + "</ADIF>", "ADXルートがありません。"},
        {"<ADX><HEADER/></ADX>", "ADXのRECORDSは1つ必要です。"},
        {"<ADX><RECORDS>" + one + "</RECORDS><RECORDS/></ADX>", "ADXのRECORDSは1つ必要です。"},
        {adx("<QSO><CALL>A</CALL></QSO>"), "RECORDS内に不明な要素があります。"},
        {adx("<RECORD><CALL><B>A</B></CALL></RECORD>"), "ADX項目内の入れ子要素は扱えません。"},
        {adx("<RECORD><CALL>A</CALL><CALL>B</CALL></RECORD>"), "同じADX項目が重複しています: CALL"},
        {adx("<RECORD><APP PROGRAMID='k' FIELDNAME='m'>1</APP><APP PROGRAMID='K' "
             "FIELDNAME='M'>2</APP></RECORD>"),
         "同じADX項目が重複しています: APP_K_M"},
        {adx(""), "ADXに交信レコードがありません。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal([&] { adif_import::read_adx(c.text); }), c.message) << c.text;
    }
}

TEST(ReadAdx, StripsNamespacesAndNamesAppAndUserdefFields) {
    const auto r = adif_import::read_adx(*kavlo::test::slurp(INTERCHANGE_DATA / "import" / "records.adx"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.fields(0), (Fields{{"QSO_DATE", "20260315"},
                                   {"TIME_ON", "033000"},
                                   {"CALL", "JA3CCC"},
                                   {"BAND", "40m"},
                                   {"MODE", "SSB"},
                                   {"QTH_INTL", "大阪府大阪市"},
                                   {"COMMENT_INTL", "ありがとう & 73"},
                                   {"APP_KAVLO_MODE", "SSB DX"},
                                   {"APP_KAVLO_MY_QTH", "宮城県仙台市"},
                                   {"USERDEF_SWEATER", "XL"}}));
    // A declaration of another encoding changes nothing: the checked UTF-8 text is what is parsed.
    const auto declared = adif_import::read_adx(adx("<RECORD><QTH_INTL>大阪</QTH_INTL><EMPTY/></RECORD>",
                                                    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"));
    EXPECT_EQ(declared.fields(0), (Fields{{"QTH_INTL", "大阪"}, {"EMPTY", ""}}));
}

// ---- conversion ----------------------------------------------------------------------------------------

TEST(ConvertAdif, TheFixtureFile) {
    const auto c = convert(*kavlo::test::slurp(INTERCHANGE_DATA / "import" / "records.adi"));
    const auto records = c.log.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(c.records.size(), 4u);
    // Lower-case tags, a value holding "<" and ">", 23:59:59 UTC on 31 December.
    EXPECT_EQ(records[0].first, 1);
    EXPECT_EQ(
        records[0].second,
        (QSO{
            "2026-01-01", "08:59", "7", "CW", "JA1ABC", "599", "579", "", "",
            R"(a<b> c OP:Taro ADIF_TIME_ON:235959UTC ADIF_EXTRA:{"FREQ":"7.0740","NAME":"Taro","QSL_VIA":"BURO"})",
            ""}));
    // MFSK/FT4 gives FT4 with both in ADIF_EXTRA; the band from FREQ; the report 0 as +00.
    EXPECT_EQ(records[1].second,
              (QSO{"2026-01-02", "21:30", "14", "FT4", "JF9XQB", "+00", "-05", "Kanazawa PM95", "",
                   R"(ADIF_EXTRA:{"FREQ":"14.080","MODE":"MFSK","SUBMODE":"FT4"})", ""}));
    EXPECT_EQ(
        c.log.issues(),
        (std::vector<Issue>{{3, "BANDとFREQが一致しません: 20m / 7.074 MHz。入力ファイルを確認してください。",
                             c.records.json(2)}}));
    // The project's own fields: mode, MY QTH and code read back; the rest carried over; a pipe and a
    // line break in the log form.
    EXPECT_EQ(
        records[2].second,
        (QSO{
            "2026-01-04", "10:00", "144", "FM DX", "7K1ZZZ", "", "", "", "Sendai",
            R"(one｜two\r\nthree BURO ADIF_EXTRA:{"MODE":"FM","APP_KAVLO_BAND":"144","QSL_SENT":"Y","QSL_SENT_VIA":"B"})",
            "100101"}));

    EXPECT_EQ(reasons(c.log.notices(), 0),
              std::vector<std::string>{"ADIFはUTCからJSTへ変換します。未使用項目はRMKSへ保持します。"});
    EXPECT_EQ(reasons(c.log.notices(), 1),
              (std::vector<std::string>{"相手の名前をRMKSのOP:へ反映します。",
                                        "秒をRMKSへ保持し、DATE/TIMEはJSTの分精度にします。",
                                        "追加項目をRMKSのADIF_EXTRAに保持します。"}));
    EXPECT_EQ(reasons(c.log.notices(), 2),
              (std::vector<std::string>{"FREQからBANDへ変換します。",
                                        "デジタルモードのレポートを+00の形式へ変換します。",
                                        "追加項目をRMKSのADIF_EXTRAに保持します。"}));
    EXPECT_EQ(c.log.notices().back(),
              (Issue{4, "区切り文字・改行等をログ用の表記へ置換します。", "remarks"}));
    // Each line carries its record as JSON.
    EXPECT_EQ(c.log.raw(2), c.records.json(2));
}

TEST(ConvertAdif, RefusesRecordsItCannotConvert) {
    const struct {
        Fields changes;
        std::string reason;
    } cases[] = {
        {{{"QSO_DATE", "2026015"}}, "QSO_DATE/TIME_ONが不正です。"},
        {{{"TIME_ON", "12300"}}, "QSO_DATE/TIME_ONが不正です。"},
        {{{"TIME_ON", "<absent>"}}, "QSO_DATE/TIME_ONが不正です。"},
        {{{"QSO_DATE", "20260230"}}, "実在しない日時です: 2026-02-30 12:30:00"},
        {{{"QSO_DATE", "00001231"}}, "実在しない日時です: 0000-12-31 12:30:00"},
        {{{"TIME_ON", "2460"}}, "実在しない日時です: 2026-01-05 24:60:00"},
        {{{"QSO_DATE", "99991231"}, {"TIME_ON", "150000"}}, "JSTへの変換で日付が9999年を超えます。"},
        {{{"STATION_CALLSIGN", "JA9AAA"}}, "自局が異なります: ADIF=JA9AAA / 指定=JE7QWX"},
        {{{"OPERATOR", "ja9aaa"}}, "自局が異なります: ADIF=JA9AAA / 指定=JE7QWX"},
        {{{"CALL", "JA1 ABC"}}, "CALLがないか形式が不正です。"},
        {{{"CALL", "JA1ABC//P"}}, "CALLがないか形式が不正です。"},
        {{{"CALL", "<absent>"}}, "CALLがないか形式が不正です。"},
        {{{"FREQ", "7,074"}}, "FREQが数値ではありません。"},
        {{{"FREQ", "-Infinity"}}, "FREQが有限値ではありません。"},
        {{{"FREQ", "NaN"}}, "FREQが有限値ではありません。"},
        {{{"FREQ", "7.4"}}, "FREQからバンドを判定できません。"},
        {{{"FREQ", "7e999999999999999999999"}}, "FREQからバンドを判定できません。"},
        {{{"BAND", "11m"}}, "未対応のADIF BANDです: 11m"},
        {{{"BAND", "<absent>"}}, "BANDまたはFREQが必要です。"},
        {{{"MODE", "SSB"}, {"SUBMODE", "FT8"}}, "MODEとSUBMODEの組み合わせが一致しません: SSB / FT8"},
        {{{"MODE", "<absent>"}}, "MODE/SUBMODEがありません。"},
        {{{"COMMENT", "bell\x07"}}, "制御文字が含まれています。"},
        {{{"COMMENT", "fo\x0Crm"}}, "制御文字が含まれています。"},
    };
    for (const auto& c : cases) EXPECT_EQ(issue_of(contact(c.changes)), c.reason) << contact(c.changes);
}

// The log form looks at values a word at a time: a separator is found at every place of a word, after
// ASCII words and after words beyond ASCII, and other text beyond ASCII (an en dash shares the first
// byte of U+2028) stays as it is.
TEST(ConvertAdif, LogFormFindsSeparatorsAtEveryPlace) {
    const std::pair<std::string, std::string> separators[] = {{"|", "｜"},
                                                              {"\r", "\\r"},
                                                              {"\t", "\\t"},
                                                              {"\xC2\x85", "\\u0085"},
                                                              {"\xE2\x80\xA8", "\\u2028"},
                                                              {"\xE2\x80\xA9", "\\u2029"}};
    for (const std::string& lead : {std::string("a"), std::string("東")}) {
        for (const auto& [separator, form] : separators) {
            for (std::size_t before = 0; before < 17; ++before) {
                // Followed by more text, or the value's last bytes.
                for (const std::string& after : {std::string("tail"), std::string()}) {
                    std::string prefix;
                    while (prefix.size() < before) prefix += lead;
                    std::string value = prefix + separator + after;
                    const adif_import::LogForm result = adif_import::to_log_form(value);
                    EXPECT_TRUE(result.changed) << before;
                    EXPECT_FALSE(result.refused);
                    EXPECT_EQ(value, prefix + form + after);
                }
            }
        }
    }
    std::string dashes = "2026\xE2\x80\x93\xE2\x80\x93 東京都千代田区 \xC2\xA9";
    const std::string before = dashes;
    EXPECT_FALSE(adif_import::to_log_form(dashes).changed);
    EXPECT_EQ(dashes, before);
}

TEST(ConvertAdif, ConvertsFieldsAsTheRulesSay) {
    const struct {
        Fields changes;
        std::size_t field;  // of the QSO
        std::string value;
    } cases[] = {
        // Station: own call in another case; empty STATION_CALLSIGN hides OPERATOR.
        {{{"STATION_CALLSIGN", "je7qwx"}}, 4, "JA1ABC"},
        {{{"STATION_CALLSIGN", ""}, {"OPERATOR", "JA9AAA"}}, 9, R"(ADIF_EXTRA:{"OPERATOR":"JA9AAA"})"},
        // Exact decimal frequencies, ends included, however many digits.
        {{{"BAND", "40M"}, {"FREQ", "7.0740"}}, 2, "7"},
        {{{"BAND", "<absent>"}, {"FREQ", "7.3"}}, 2, "7"},
        {{{"BAND", "<absent>"}, {"FREQ", "7.30000000000000000000000000"}}, 2, "7"},
        {{{"BAND", "<absent>"}, {"FREQ", "0.00000000000000000000145e+23"}}, 2, "144"},
        {{{"BAND", "<absent>"}, {"FREQ", "5.3305"}}, 2, "5"},
        {{{"BAND", "1.25CM"}}, 2, "24000"},
        // Modes.
        {{{"MODE", "FOO"}, {"SUBMODE", "BAR"}}, 3, "BAR"},
        {{{"MODE", "ssb"}, {"SUBMODE", "usb"}}, 3, "usb"},
        {{{"MODE", "MFSK"}, {"SUBMODE", "FT4"}, {"RST_SENT", "+0"}, {"RST_RCVD", "-00"}}, 5, "+00"},
        {{{"MODE", "FT8"}, {"RST_RCVD", "00"}}, 6, "+00"},
        {{{"MODE", "SSB"}, {"RST_SENT", "0"}}, 5, "0"},
        // Texts.
        {{{"QTH", "Tokyo"}, {"QTH_INTL", "東京"}}, 7, "東京"},
        {{{"QTH", "Tokyo"}, {"GRIDSQUARE", "pm95"}}, 7, "Tokyo pm95"},
        {{{"QTH", "Tokyo PM95"}, {"GRIDSQUARE", "pm95"}}, 7, "Tokyo PM95"},
        {{{"MY_CITY", "Sendai"}, {"MY_GRIDSQUARE", "QM08"}}, 8, "Sendai"},
        {{{"MY_GRIDSQUARE", "QM08"}}, 8, "QM08"},
        // A marker in the file's comment is text, not a section (the additions follow it).
        {{{"COMMENT", "x <<RMKS2>> 7.010"}, {"NAME", "Kei"}},
         9,
         R"(x ＜＜RMKS2＞＞ 7.010 OP:Kei ADIF_EXTRA:{"NAME":"Kei"})"},
        {{{"COMMENT", "op : Ken"}, {"NAME", "Kei"}}, 9, R"(op : Ken ADIF_EXTRA:{"NAME":"Kei"})"},
        {{{"COMMENT", "TOP:1"}, {"NAME_INTL", "啓"}, {"NAME", "Kei"}},
         9,
         R"(TOP:1 OP:啓 ADIF_EXTRA:{"NAME_INTL":"啓","NAME":"Kei"})"},
        {{{"COMMENT", "c"}, {"COMMENT_INTL", "メモ"}}, 9, R"(メモ ADIF_EXTRA:{"COMMENT":"c"})"},
        {{{"APP_KAVLO_JCCJCG", " 100101 "}}, 10, "100101"},
        // QSL states become markers before the carried-over fields.
        {{{"LOTW_QSL_SENT", "Y"}, {"LOTW_QSL_RCVD", "Y"}, {"COMMENT", "LoTW"}},
         9,
         R"(LoTW.R ADIF_EXTRA:{"LOTW_QSL_SENT":"Y","LOTW_QSL_RCVD":"Y"})"},
        // Empty values are not carried; raw values are, untrimmed.
        {{{"X_EMPTY", ""}, {"X_PADDED", " a "}}, 9, R"(ADIF_EXTRA:{"X_PADDED":" a "})"},
        // Carried values are JSON text: quotes, backslashes and control characters escaped.
        {{{"NOTES", "say \"hi\" C:\\log\r\n\tend\x01\x1f"}},
         9,
         R"(ADIF_EXTRA:{"NOTES":"say \"hi\" C:\\log\r\n\tend\u0001\u001f"})"},
        // Year 1 is a year.
        {{{"QSO_DATE", "00010101"}, {"TIME_ON", "0000"}}, 0, "0001-01-01"},
    };
    for (const auto& c : cases) {
        const std::string text = contact(c.changes);
        const QSO q = only(convert(text, is_adx(text) ? "adx" : "adi"));
        EXPECT_EQ(q[c.field], c.value) << contact(c.changes);
    }
}

TEST(ConvertAdif, NoticesForWhatChangedOrMoved) {
    const auto override_station = convert(contact({{"STATION_CALLSIGN", "JA9AAA"}}), "adi", true);
    EXPECT_EQ(only(override_station).remarks, R"(ADIF_EXTRA:{"STATION_CALLSIGN":"JA9AAA"})");
    EXPECT_EQ(override_station.log.notices()[1],
              (Issue{1, "自局を画面指定へ変更します。元項目: STATION_CALLSIGN", "JA9AAA"}));

    const auto unknown = convert(contact({{"MODE", "FOO"}, {"SUBMODE", "BAR"}}));
    EXPECT_EQ(unknown.log.notices()[1],
              (Issue{1, "未対応のMODE/SUBMODEは原表記を保持して取り込みます。組み合わせを確認してください。",
                     "FOO / BAR"}));

    // A report changed by the digital rule is noticed, each report on its own.
    const auto digital = convert(contact({{"MODE", "FT8"}, {"RST_SENT", "0"}, {"RST_RCVD", "-00"}}));
    EXPECT_EQ(digital.log.notices()[1],
              (Issue{1, "デジタルモードのレポートを+00の形式へ変換します。", "RST_SENT: 0"}));
    EXPECT_EQ(digital.log.notices()[2],
              (Issue{1, "デジタルモードのレポートを+00の形式へ変換します。", "RST_RCVD: -00"}));

    const auto kept_op = convert(contact({{"COMMENT", "OP:Ken"}, {"NAME", "Kei"}}));
    EXPECT_EQ(
        kept_op.log.notices()[1],
        (Issue{1, "RMKSにOP:があるため保持します。入力の相手名はADIF_EXTRAで確認してください。", "Kei"}));
}

// Another program's text never opens a remarks section or imitates a carried-over block; each value
// that had to change is noticed once, naming its field.
TEST(ConvertAdif, OutsideTextCannotChangeTheStructureOfTheRemarks) {
    const auto c = convert(contact(
        {{"COMMENT", "<<RMKS2>>X ADIF_EXTRA: see card"}, {"NAME", "Ken<<RMKS3>>"}, {"MY_RIG", "<<RMKS2>>"}}));
    const QSO q = only(c);
    EXPECT_EQ(q.remarks, R"(＜＜RMKS2＞＞X ADIF_EXTRA： see card OP:Ken＜＜RMKS3＞＞ )"
                         R"(ADIF_EXTRA:{"NAME":"Ken＜＜RMKS3＞＞","MY_RIG":"＜＜RMKS2＞＞"})");
    EXPECT_FALSE(kavlo::store::logfile::remarks_sections::has_marker(q.remarks));
    std::vector<Issue> neutralised;
    for (const Issue& i : c.log.notices()) {
        if (i.reason == adif_import::NEUTRALISED_NOTICE) neutralised.push_back(i);
    }
    const std::string reason(adif_import::NEUTRALISED_NOTICE);
    EXPECT_EQ(neutralised, (std::vector<Issue>{
                               {1, reason, "COMMENT: <<RMKS2>> → ＜＜RMKS2＞＞, ADIF_EXTRA: → ADIF_EXTRA："},
                               {1, reason, "NAME: <<RMKS3>> → ＜＜RMKS3＞＞"},
                               {1, reason, "MY_RIG: <<RMKS2>> → ＜＜RMKS2＞＞"}}));

    // A file written by the export reads back its carried-over blocks once, not twice.
    const std::string block = R"(ADIF_EXTRA:{"MY_RIG":"IC-705"})";
    EXPECT_EQ(only(convert(contact({{"COMMENT", "memo " + block}, {"MY_RIG", "IC-705"}}))).remarks,
              "memo " + block);
}

TEST(ConvertAdif, EveryLineBoundaryOfTheLogReaderIsEscaped) {
    // NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR would end a KV line on reading.
    const std::string text =
        adx("<RECORD><QSO_DATE>20260105</QSO_DATE><TIME_ON>1230</TIME_ON><CALL>JA1ABC</CALL>"
            "<BAND>40m</BAND><MODE>CW</MODE><QTH_INTL>a\u2028b</QTH_INTL>"
            "<COMMENT_INTL>c\u0085d\u2029e\tf</COMMENT_INTL></RECORD>");
    const auto c = convert(text, "adx");
    const QSO q = only(c);
    EXPECT_EQ(q.his_qth, "a\\u2028b");
    EXPECT_EQ(q.remarks, "c\\u0085d\\u2029e\\tf");
    EXPECT_EQ(reasons(c.log.notices(), 1),
              (std::vector<std::string>{"区切り文字・改行等をログ用の表記へ置換します。",
                                        "区切り文字・改行等をログ用の表記へ置換します。"}));

    // The converted line, written as a KV line and read back, is one contact with the same fields.
    QSO written = q;
    const std::string line = written.date + " | " + written.time + " JST | " + written.band + " | " +
                             written.mode + " | " + written.call + " | | | " + written.his_qth + " | | " +
                             written.remarks + " |  \\\\";
    const auto log = kavlo::store::logfile::parse(line + "\r\n");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_TRUE(log.issues().empty());
    EXPECT_EQ(log.records().front().second.remarks, q.remarks);
}

TEST(ConvertAdif, LocationAssistMovesJapaneseQthsAndFillsCountries) {
    const kavlo::store::refdata::countries::Countries countries(
        "Japan: 25: 45: AS: 36.40: -138.38: -9.0: JA:\n JA,JE,JF,7K;\n"
        "United States: 05: 08: NA: 37.53: 91.67: 5.0: K:\n K,W;\n");
    const nlohmann::ordered_json locations = {{"version", 1},
                                              {"rows",
                                               {{{"kind", "JCC"},
                                                 {"code", "2501"},
                                                 {"source_code", "2501"},
                                                 {"name", "大阪府大阪市"},
                                                 {"verified_qth", "Osaka"}}}},
                                              {"spellings", nlohmann::ordered_json::object()}};
    const auto with = [&](const Fields& changes) {
        const auto c =
            convert(adx("<RECORD><QSO_DATE>20260105</QSO_DATE><TIME_ON>1230</TIME_ON><BAND>40m</BAND>"
                        "<MODE>CW</MODE>" +
                        [&] {
                            std::string out;
                            for (const auto& [n, v] : changes) out += "<" + n + ">" + v + "</" + n + ">";
                            return out;
                        }() +
                        "</RECORD>"),
                    "adx", false, &countries, &locations);
        return std::make_pair(only(c), c.log.notices());
    };

    // A domestic call by the table, the place confirmed in the master.
    auto [q, notices] = with({{"CALL", "JA3CCC"}, {"QTH_INTL", "大阪府大阪市"}});
    EXPECT_EQ(q.his_qth, "Osaka");
    EXPECT_EQ(q.remarks, "QTH:大阪府大阪市");
    EXPECT_EQ(notices[1],
              (Issue{1, "元の所在地をRMKSへ保持。確認済みのローマ字表記を使用します。", "大阪府大阪市"}));

    // Not confirmed: the QTH empties and the table's country fills it.
    std::tie(q, notices) = with({{"CALL", "JA3CCC"}, {"QTH_INTL", "奈良県"}, {"GRIDSQUARE", "PM74"}});
    EXPECT_EQ(q.his_qth, "Japan PM74");
    EXPECT_EQ(reasons(notices, 1),
              (std::vector<std::string>{
                  "元の所在地をRMKSへ保持。所在地DBで確定できないため国名・GLの補助へ進みます。",
                  "QTHが空欄のため参照DBの国名候補を補完します。交信当時の運用地を確認してください。"}));

    // A country supplied by the file decides, and fills an empty QTH.
    std::tie(q, notices) = with({{"CALL", "W1AW"}, {"QTH_INTL", "大阪府大阪市"}, {"COUNTRY", "日本"}});
    EXPECT_EQ(q.his_qth, "Osaka");
    std::tie(q, notices) = with({{"CALL", "JA3CCC"}, {"QTH_INTL", "大阪府大阪市"}, {"COUNTRY", "Korea"}});
    EXPECT_EQ(q.his_qth, "大阪府大阪市");
    std::tie(q, notices) = with({{"CALL", "W1AW"}, {"COUNTRY", "United States"}});
    EXPECT_EQ(q.his_qth, "United States");

    // Location assist off: the Japanese QTH stays and no country is filled in.
    const QSO off_adx =
        only(convert(adx("<RECORD><QSO_DATE>20260105</QSO_DATE><TIME_ON>1230</TIME_ON><CALL>JA3CCC</CALL>"
                         "<BAND>40m</BAND><MODE>CW</MODE><QTH_INTL>大阪府大阪市</QTH_INTL></RECORD>"),
                     "adx"));
    EXPECT_EQ(off_adx.his_qth, "大阪府大阪市");
}

TEST(ConvertAdif, ReadsBackTheProjectsOwnAdxExport) {
    kavlo::test::DataRoot root;
    kavlo::store::storage::Repository repo(root.path());
    const auto [sessions, rows] = kavlo::interchange::exporting::select_rows(
        repo, {root.log("2025_JE7QWX_JA.txt"), root.log("2026_JE7QWX_.txt"), root.log("2026_JE7QWX_P.txt")});
    for (const bool as_adx : {true, false}) {
        std::vector<kavlo::interchange::exporting::LogRow> exportable;
        for (const auto& row : rows) {
            if (as_adx || row.qso().his_qth.find_first_of("\x80\xff") == std::string::npos)
                exportable.push_back(row);
        }
        if (!as_adx) {
            // The tag form holds ASCII only.
            std::erase_if(exportable, [](const auto& row) {
                const QSO qso = row.qso();
                for (std::size_t f = 0; f < 11; ++f) {
                    for (char ch : qso[f]) {
                        if (static_cast<unsigned char>(ch) >= 0x80) return true;
                    }
                }
                return false;
            });
        }
        const auto [bytes, warnings] = kavlo::interchange::exporting::adif(exportable, as_adx);
        const auto back = convert(bytes, as_adx ? "adx" : "adi");
        EXPECT_TRUE(back.log.issues().empty()) << back.log.issues().front().reason;
        const auto records = back.log.records();
        ASSERT_EQ(records.size(), exportable.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const QSO original = exportable[i].qso();
            const QSO& read = records[i].second;
            EXPECT_EQ(read.mode, original.mode);
            EXPECT_EQ(read.my_qth, original.my_qth);
            EXPECT_EQ(read.code, original.code);
            EXPECT_EQ(read.date, original.date);
            EXPECT_EQ(read.time, original.time);
            EXPECT_EQ(read.call, original.call);
        }
    }
}

// A file of many records is converted in blocks side by side: the result must be what each record
// gives alone, in record order, across the blocks' boundaries (contacts, failures and notices), and the
// rendering reader and the reader over shared bytes must see the same.
TEST(ConvertAdif, ManyRecordsAsEachAlone) {
    constexpr int COUNT = 9000;
    // More frequency texts than a converter keeps bands of, some naming one number twice, one in no
    // band: each record's band is its own frequency's.
    const std::string frequencies[] = {"1.81",    "3.525",  "7.074",  "7.0740", "10.136", "14.074",
                                       "14.0740", "18.1",   "21.074", "24.915", "28.074", "50.313",
                                       "144.0",   "433.0",  "1.8",    "2.0",    "5.1",    "7.3",
                                       "29.7",    "1296.0", "2400.0", "3400.0", "5.5"};
    std::string file = "header<EOH>\n";
    std::vector<std::string> one(COUNT);
    for (int i = 0; i < COUNT; ++i) {
        const auto [call, time] = numbered_call_and_time(i);
        Fields changes = {{"CALL", call}, {"TIME_ON", time}};
        if (i % 3 == 0) {
            changes.emplace_back("BAND", "<absent>");
            changes.emplace_back("FREQ", frequencies[i / 3 % std::size(frequencies)]);
        }
        if (i % 997 == 3) changes.emplace_back("QSO_DATE", "20261332");  // a failure
        if (i % 5 == 1) changes.emplace_back("NAME", "Taro");
        if (i % 11 == 2) changes.emplace_back("LOTW_QSL_RCVD", "Y");
        one[i] = contact(changes);
        file += one[i];
    }
    const adif_import::Conversion whole = convert(file);
    ASSERT_EQ(whole.records.size(), static_cast<std::size_t>(COUNT));
    ASSERT_EQ(whole.log.line_count(), static_cast<std::size_t>(COUNT));
    std::vector<Issue> issues, notices = {whole.log.notices().front()};
    for (int i = 0; i < COUNT; ++i) {
        const adif_import::Conversion alone = convert(one[i]);
        ASSERT_EQ(whole.log.has_qso(i), alone.log.has_qso(0)) << i;
        if (alone.log.has_qso(0)) {
            EXPECT_EQ(whole.log.qso(i), alone.log.qso(0)) << i;
        }
        for (Issue issue : alone.log.issues()) {
            issue.line = i + 1;
            issue.raw = whole.records.json(i);
            issues.push_back(issue);
        }
        for (std::size_t n = 1; n < alone.log.notices().size(); ++n) {
            notices.push_back(alone.log.notices()[n]);
            notices.back().line = i + 1;
        }
    }
    EXPECT_EQ(whole.log.issues(), issues);
    EXPECT_EQ(whole.log.notices(), notices);

    const auto shared = std::make_shared<const std::string>(file);
    const adif_import::Conversion viewed = adif_import::convert(*shared, shared, "adi", OWN, false);
    EXPECT_EQ(viewed.log.records(), whole.log.records());
    EXPECT_EQ(viewed.records.json(COUNT - 1), whole.records.json(COUNT - 1));

    std::string text;
    std::vector<std::pair<int, std::string>> rendered_issues, rendered_notices;
    const auto render = [](int number, const QSO& q, std::string& out) {
        out += std::to_string(number) + " " + q.time + " " + q.call + " " + q.remarks + "\n";
    };
    const auto take = [&](adif_import::RenderedBlock& block) {
        text += block.text;
        for (const auto& i : block.issues) rendered_issues.push_back(i);
        for (const auto& [number, reason] : block.notices)
            rendered_notices.emplace_back(number, block.reasons[reason]);
    };
    EXPECT_EQ(adif_import::convert_rendered(*shared, shared, "adi", OWN, false, render, take),
              static_cast<std::size_t>(COUNT));
    std::string expected;
    for (int i = 0; i < COUNT; ++i) {
        if (whole.log.has_qso(i)) render(i + 1, whole.log.qso(i), expected);
    }
    EXPECT_EQ(text, expected);
    std::vector<std::pair<int, std::string>> expected_issues, expected_notices;
    for (const Issue& i : issues) expected_issues.emplace_back(i.line, i.reason);
    for (const Issue& n : notices) expected_notices.emplace_back(n.line, n.reason);
    EXPECT_EQ(rendered_issues, expected_issues);
    EXPECT_EQ(rendered_notices, expected_notices);
}

// What the rendering reader gives for a file: the contacts as text, the issues and the notices, or its
// refusal; and whether anything was handed on before a refusal.
struct Rendered {
    std::string text;
    std::vector<std::pair<int, std::string>> issues, notices;
    std::string refused;
    bool taken = false;
};

Rendered rendered(const std::string& file) {
    Rendered out;
    const auto render = [](int number, const QSO& q, std::string& text) {
        text += std::to_string(number) + " " + q.date + " " + q.time + " " + q.call + " " + q.remarks + "\n";
    };
    const auto take = [&](adif_import::RenderedBlock& block) {
        out.taken = true;
        out.text += block.text;
        for (const auto& i : block.issues) out.issues.push_back(i);
        for (const auto& [number, reason] : block.notices)
            out.notices.emplace_back(number, block.reasons[reason]);
    };
    const auto shared = std::make_shared<const std::string>(file);
    out.refused =
        refusal([&] { adif_import::convert_rendered(*shared, shared, "adi", OWN, false, render, take); });
    return out;
}

// The same through the reader that builds every record's fields first.
Rendered rendered_whole(const std::string& file) {
    Rendered out;
    out.refused = refusal([&] {
        const adif_import::Conversion c = convert(file);
        for (std::size_t i = 0; i < c.log.line_count(); ++i) {
            if (!c.log.has_qso(i)) continue;
            const QSO q = c.log.qso(i);
            out.text +=
                std::to_string(i + 1) + " " + q.date + " " + q.time + " " + q.call + " " + q.remarks + "\n";
        }
        for (const Issue& i : c.log.issues()) out.issues.emplace_back(i.line, i.reason);
        for (const Issue& n : c.log.notices()) out.notices.emplace_back(n.line, n.reason);
    });
    return out;
}

// A large tag-form file is checked whole, then converted in blocks side by side. Values that hold
// "<EOR>" text, lower-case tags and records longer than a block leave the result exactly the
// whole-file reader's, and a file refused for a fault anywhere, however late, gives the same refusal
// and nothing before it.
TEST(ConvertAdif, StretchesReadSideBySideGiveTheWholeFilesReading) {
    std::string file = "header text<EOH>\n";
    for (int i = 0; file.size() < (std::size_t{7} << 20); ++i) {
        const auto [call, time] = numbered_call_and_time(i);
        // Filler of every length, full of text that looks like a record's end.
        std::string filler;
        for (int k = 0; k < i % 40; ++k) filler += k % 3 == 0 ? "<EOR>" : k % 3 == 1 ? "<eor>\n" : "text ";
        Fields changes = {{"CALL", call}, {"TIME_ON", time}, {"COMMENT", "x<EOR>y " + filler}};
        if (i % 997 == 3) changes.emplace_back("QSO_DATE", "20261332");  // a failure
        if (i % 5 == 1) changes.emplace_back("NAME", "Taro");
        if (i % 11 == 2) changes.emplace_back("LOTW_QSL_RCVD", "Y");
        std::string one = contact(changes);
        if (i % 13 == 4) {
            // Lower-case tags, and a record of several hundred kilobytes now and then.
            for (const std::size_t at : {one.find("<CALL:"), one.rfind("<EOR>")}) {
                for (std::size_t k = at + 1; one[k] != ':' && one[k] != '>'; ++k)
                    one[k] = static_cast<char>(one[k] | 0x20);
            }
        }
        // Now and then a record longer than a stretch.
        if (i % 9000 == 7) one = contact({{"CALL", call}, {"NOTES", std::string(1'500'000, 'n') + "<EOR>"}});
        file += one;
    }
    const Rendered whole = rendered_whole(file);
    ASSERT_EQ(whole.refused, "(accepted)");
    const Rendered side_by_side = rendered(file);
    EXPECT_EQ(side_by_side.refused, "(accepted)");
    EXPECT_EQ(side_by_side.text, whole.text);
    EXPECT_EQ(side_by_side.issues, whole.issues);
    EXPECT_EQ(side_by_side.notices.size(), whole.notices.size());
    EXPECT_TRUE(side_by_side.notices == whole.notices);

    const std::string late = contact({{"CALL", "JA1ZZZ"}});
    for (const std::string& ending :
         {std::string("junk"), late + "<CALL:3>JA1", late.substr(0, late.size() - 6),
          late.substr(0, late.size() - 6) + "<CALL:3>JA2<EOR>", "<CALL:9>JA1" + late, std::string("<EOH>"),
          std::string("\xE3\x81\x82")}) {
        const Rendered refused = rendered(file + ending);
        EXPECT_EQ(refused.refused, rendered_whole(file + ending).refused) << ending;
        EXPECT_NE(refused.refused, "(accepted)") << ending;
        EXPECT_FALSE(refused.taken) << ending;
    }
    // Text beyond ASCII is refused as such before a structure fault, however far apart the two are.
    const std::string both = "<CALL:1>A<call:1>B<EOR>" + file + "\xE3\x81\x82";
    EXPECT_EQ(rendered(both).refused, rendered_whole(both).refused);
}

// The conversion for a caller that keeps the file's bytes holds no table of the records: what it gives
// is what the reader with the table gives (contacts, unconverted records with their JSON, notices),
// across stretches read side by side, and the records read again from the bytes are the table's.
TEST(ConvertAdif, FromTheBytesAsWithTheRecordsTable) {
    std::string large = "\xEF\xBB\xBFheader text<EOH>\n";
    for (int i = 0; large.size() < (std::size_t{3} << 20); ++i) {
        const auto [call, time] = numbered_call_and_time(i);
        Fields changes = {{"CALL", call}, {"TIME_ON", time}, {"COMMENT", i % 3 ? "x<EOR>y" : "BURO"}};
        if (i % 997 == 3) changes.emplace_back("QSO_DATE", "20261332");  // a failure
        if (i % 5 == 1) changes.emplace_back("NAME", i % 10 == 1 ? "Taro" : call);
        if (i % 11 == 2) changes.emplace_back("LOTW_QSL_RCVD", "Y");
        if (i % 13 == 4) changes.emplace_back("app_x_note", "lower-case name");
        if (i % 9000 == 7)
            changes.emplace_back("NOTES", std::string(1'200'000, 'n'));  // longer than a stretch
        large += contact(changes);
    }
    const auto file = [](const std::string& name) {
        return *kavlo::test::slurp(INTERCHANGE_DATA / "import" / name);
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"adi", large}, {"adi", file("records.adi")}, {"adx", file("records.adx")}};
    for (const auto& [form, text] : cases) {
        SCOPED_TRACE(form + " of " + std::to_string(text.size()) + " bytes");
        const auto shared = std::make_shared<const std::string>(text);
        const adif_import::Conversion table =
            adif_import::convert(*shared, shared, form, OWN, false, nullptr, nullptr, false, true);
        const adif_import::Conversion from = adif_import::convert_from_bytes(text, form, OWN, false);
        ASSERT_EQ(from.log.line_count(), table.log.line_count());
        for (std::size_t i = 0; i < table.log.line_count(); ++i) {
            ASSERT_EQ(from.log.has_qso(i), table.log.has_qso(i)) << i;
            EXPECT_EQ(from.log.raw(i), table.log.raw(i)) << i;
            if (table.log.has_qso(i)) {
                EXPECT_EQ(from.log.qso(i), table.log.qso(i)) << i;
            }
        }
        EXPECT_EQ(from.log.issues(), table.log.issues());
        EXPECT_TRUE(from.log.notices().empty());
        ASSERT_TRUE(from.notice_table && table.notice_table);
        EXPECT_EQ(from.notice_table->texts, table.notice_table->texts);
        EXPECT_TRUE(from.notice_table->notices == table.notice_table->notices);
        if (form == "adx") {
            EXPECT_EQ(from.records.size(), table.records.size());
            continue;
        }
        EXPECT_EQ(from.records.size(), 0u);
        std::size_t r = 0;
        adif_import::each_adi_record(text, [&](std::span<const adif_import::Records::Field> fields) {
            ASSERT_LT(r, table.records.size());
            ASSERT_EQ(fields.size(), table.records.field_count(r)) << r;
            for (std::size_t k = 0; k < fields.size(); ++k) {
                EXPECT_EQ(fields[k].name, table.records.field(r, k).name) << r;
                EXPECT_EQ(fields[k].value, table.records.field(r, k).value) << r;
            }
            ++r;
        });
        EXPECT_EQ(r, table.records.size());
    }
    // A file refused is refused alike.
    for (const std::string& ending :
         {std::string("junk"), contact().substr(0, 20), std::string("\xE3\x81\x82")}) {
        const std::string broken = large + ending;
        EXPECT_EQ(refusal([&] { adif_import::convert_from_bytes(broken, "adi", OWN, false); }),
                  refusal([&] { convert(broken); }));
    }
}

}  // namespace
