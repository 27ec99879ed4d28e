// QSO parties: the exchange read from the remarks, the party's counts and warnings, and the summary
// sheet with its log sheet.

#include "awards/party.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/interchange/interchange_test_util.h"

namespace {

namespace party = kavlo::awards::party;
using kavlo::test::failure_text;
using nlohmann::ordered_json;

TEST(PartyExchange, ReadFromTheRemarks) {
    // kind selects the party's reading rule and rst is the report already logged, which may also
    // be found at the front of the remarks.
    struct Case {
        const char* kind;
        const char* text;
        const char* rst;
        const char* exchange;
    };
    // For nyp a frequency, with or without its unit, and BURO are removed and the rest is the
    // exchange. For HAMtte the separate numbers 59 and 123 yield nothing, while the glued 59123
    // sheds its report and gives 123. The member word in kana or Latin letters becomes HMT and
    // wins over a number beside it, but XHMT is another word, so 12 is read there.
    for (const Case& c : {
             Case{"nyp", "TOKYO 7.045", "", "TOKYO"},
             Case{"nyp", "TOKYO 7045kHz BURO", "", "TOKYO"},
             Case{"hamtte_spring", "59 123", "59", ""},
             Case{"hamtte_spring", "59123", "59", "123"},
             Case{"hamtte_spring", "123 123", "59", "123"},
             Case{"hamtte_spring", "599", "599", ""},
             Case{"hamtte_spring", "ﾊﾑｯﾃ", "", "HMT"},
             Case{"hamtte_summer", "hamtte", "", "HMT"},
             Case{"hamtte_winter", "はむて 12", "", "HMT"},
             Case{"hamtte_spring", "XHMT 12", "", "12"},
             Case{"welcome", "59 25N", "", "25N"},
             Case{"welcome", "5925N", "", "25N"},
             Case{"welcome", "123N", "", ""},
             Case{"welcome", "25N 30C", "", ""},
             Case{"welcome", "25HC", "", "25HC"},
             Case{"jag_warc", "JM1", "", ""},
             Case{"jag_warc", "123m", "", "M"},
         }) {
        // For welcome, 5925N sheds the report, 123N fits no mark, and two different marks give
        // nothing rather than a pick. For jag_warc, 123m gives M, but the M inside JM1 does not
        // count.
        EXPECT_EQ(party::exchange(c.kind, c.text, c.rst), c.exchange) << c.kind << " " << c.text;
    }
    // The fourth argument is a further mark to drop from the remarks; [pty] removes [PTY], so case
    // does not matter.
    EXPECT_EQ(party::exchange("nyp", "OSAKA [PTY]", "", "[pty]"), "OSAKA");
    EXPECT_EQ(party::cleaned(" \\TOKYO 1.9MHz\\ "), "TOKYO");
    // With either part empty the other comes out bare, without a separating blank.
    EXPECT_EQ(party::report("599", ""), "599");
    EXPECT_EQ(party::report("", "25N"), "25N");
    EXPECT_FALSE(party::member("XHMT"));
}

// A contact imported from another program carries that program's fields and, once edited, an RMKS2
// section: no part of them is the other station's exchange or a membership mark.
TEST(PartyExchange, ReadsOnlyTheOperatorsRemarksOfAnImportedContact) {
    using kavlo::test::imported_remarks;
    const std::string remarks = imported_remarks("03");
    // These asserts make sure the imported text really carries the foreign fields and the RMKS2
    // section; otherwise the expectations below would pass without proving anything.
    for (const char* part : {"03 ADIF_TIME_ON:013045UTC ADIF_EXTRA:{", "<<RMKS2>> 1305M 7.045"})
        ASSERT_NE(remarks.find(part), std::string::npos) << remarks;
    // nyp takes free text, so the time field, the extra fields and the RMKS2 frequency would all
    // show up in the result if they were read.
    EXPECT_EQ(party::exchange("nyp", remarks, "599"), "03");
    EXPECT_EQ(party::exchange("hamtte_spring", imported_remarks("59123"), "59"), "123");
    EXPECT_EQ(party::exchange("welcome", imported_remarks("25N"), "59"), "25N");
    // The 1305M in the RMKS2 section has the shape that gives M in the table above, so an empty
    // result shows that the section is skipped.
    EXPECT_EQ(party::exchange("jag_warc", imported_remarks("JM1"), "599"), "");
    EXPECT_FALSE(party::member(imported_remarks("03", "HMT")));
}

// Fixes what the tests do not vary, with 599 as both reports, so rows differ only in call, date,
// band, exchanges and member mark.
ordered_json row(const char* call, const char* date, const char* band, const char* received,
                 bool member = false, const char* sent = "") {
    return {{"own", "JA1ZZZ"},       {"date", date}, {"time", "10:00"},      {"band", band},
            {"mode", "CW"},          {"call", call}, {"remarks", ""},        {"rst_sent", "599"},
            {"rst_received", "599"}, {"sent", sent}, {"received", received}, {"member", member},
            {"path", "x"},           {"line", 1}};
}

TEST(PartyStats, StationsMembersAndWarnings) {
    const party::Stats hamtte =
        party::stats("hamtte_spring", {row("JE7QWX", "2025-05-02", "2400", "123"),
                                       row("JE7QWX/1", "2025-05-02", "7", "HMT", true),
                                       row("JE7QWX", "2025-05-03", "2400", "")});
    EXPECT_EQ(hamtte.rows, 3u);
    // A unit is one station on one day: JE7QWX/1 counts as JE7QWX on 2 May, and 3 May counts anew,
    // so three rows give two.
    EXPECT_EQ(hamtte.units, 2u);
    EXPECT_EQ(hamtte.members, 1u);
    // Two rows lie on 2400, yet the same warning for the same call is listed once. The other
    // warning comes from the empty exchange in the last row.
    EXPECT_EQ(hamtte.warnings,
              (std::vector<std::string>{"JE7QWX：指定バンド外", "JE7QWX：受信交換内容を確認"}));
    const party::Stats welcome =
        party::stats("welcome", {row("JA1AAA", "2026-09-07", "7", "25W", false, "30W"),
                                 row("JA1AAA", "2026-09-07", "14", "25N", false, "30W")});
    // Both rows count although call and day are the same, unlike the HAMtte party above.
    EXPECT_EQ(welcome.units, 2u);
    // The first warning comes from 25W received against 30W sent, the second from band 14.
    EXPECT_EQ(welcome.warnings,
              (std::vector<std::string>{"JA1AAA：W同士（賞の対象外）", "JA1AAA：指定バンド外"}));
    // The empty exchange raises no warning here, as it did for HAMtte; only the band does.
    EXPECT_EQ(party::stats("jag_warc", {row("JA1AAA", "2026-07-11", "7", "")}).warnings,
              std::vector<std::string>{"JA1AAA：WARC外のバンド"});
}

// A form that passes the checks, from which the tests change one field at a time. The empty email,
// tel and licensedate show that those fields are optional.
ordered_json details(const char* version) {
    return {{"title", ""},         {"own", "JA1ZZZ"},     {"category", "A"}, {"categoryname", "電信"},
            {"name", "山田"},      {"address", "東京都"}, {"email", ""},     {"tel", ""},
            {"power", "10"},       {"opplace", "東京"},   {"comments", "①"}, {"licensedate", ""},
            {"signature", "山田"}, {"version", version},  {"oath", true}};
}

TEST(PartySheet, SummaryAndLogSheet) {
    const std::vector<ordered_json> rows = {row("JA1AAA", "2026-01-02", "7", "TOKYO"),
                                            row("JA1AAB", "2026-01-02", "21", "OSAKA"),
                                            row("JA1AAC", "2026-01-03", "7", "")};
    const std::string r10 = party::jarl_text("nyp", rows, details("R1.0"), "2026-01-10");
    // The category code is 30 although the form says A. The score lines hold contact counts per
    // band, two on 7 and one on 21, with the other figures left blank. The last row has no
    // exchange, so its received column ends after 599 without a trailing blank.
    EXPECT_EQ(
        r10,
        "<SUMMARYSHEET VERSION=R1.0>\r\n<CONTESTNAME>QSO パーティ NYP（JARL）</CONTESTNAME>\r\n"
        "<CATEGORYCODE>30</CATEGORYCODE>\r\n<CATEGORYNAME>電信</CATEGORYNAME>\r\n<CALLSIGN>JA1ZZZ</"
        "CALLSIGN>\r\n"
        "<NAME>山田</NAME>\r\n<ADDRESS>東京都</ADDRESS>\r\n<EMAIL></EMAIL>\r\n<TEL></TEL>\r\n<POWER>10</"
        "POWER>\r\n"
        "<OPPLACE>東京</OPPLACE>\r\n<COMMENTS>①</COMMENTS>\r\n<SCORE BAND=7MHz>2,,</SCORE>\r\n"
        "<SCORE BAND=21MHz>1,,</SCORE>\r\n<SCORE BAND=TOTAL>3,,</SCORE>\r\n<TOTALSCORE></TOTALSCORE>\r\n"
        "<OATH>申請内容と交信記録が事実と相違ないことを誓います。</OATH>\r\n<DATE>2026-01-10</DATE>\r\n"
        "<SIGNATURE>山田</SIGNATURE>\r\n</SUMMARYSHEET>\r\n<LOGSHEET TYPE=\"Kavlo\">\r\n"
        "DATE(JST)\tTIME\tBAND\tMODE\tCALLSIGN\tSENT\tRCVD\r\n"
        "2026-01-02\t10:00\t7\tCW\tJA1AAA\t599\t599 TOKYO\r\n"
        "2026-01-02\t10:00\t21\tCW\tJA1AAB\t599\t599 OSAKA\r\n"
        "2026-01-03\t10:00\t7\tCW\tJA1AAC\t599\t599\r\n</LOGSHEET>\r\n");
    const std::string r21 = party::jarl_text("welcome", rows, details("R2.1"), "2026-01-10");
    EXPECT_EQ(r21.find("CATEGORYNAME"), std::string::npos);
    EXPECT_EQ(r21.find("SCORE BAND"), std::string::npos);
    EXPECT_NE(r21.find("<CONTESTNAME>ニューカマー＆HAMtte ウェルカムQSOパーティ</CONTESTNAME>"),
              std::string::npos);

    // Changes a single field of a valid form, so the message returned can only stem from that
    // field.
    const auto refused = [&](const char* key, ordered_json value) {
        ordered_json info = details("R2.1");
        info[key] = std::move(value);
        return failure_text<std::invalid_argument>(
            [&] { party::jarl_text("nyp", rows, info, "2026-01-10"); });
    };
    // Tabs separate the log's columns and angle brackets enclose the tags, so such characters in a
    // field would be read as structure.
    EXPECT_EQ(refused("comments", "a\tb"), "提出欄に改行・タブ・山括弧は使えません。");
    EXPECT_EQ(refused("address", "<東京>"), "提出欄に改行・タブ・山括弧は使えません。");
    EXPECT_EQ(refused("comments", "a\x7f"), "提出欄に制御文字は使えません。");
    // The bytes c2 85 are U+0085 in UTF-8, a control character that a check of single bytes below
    // 0x20 would miss.
    EXPECT_EQ(refused("comments", "a\xc2\x85"), "提出欄に制御文字は使えません。");
    // A lone blank counts as empty for a required field.
    EXPECT_EQ(refused("address", " "), "addressを入力してください。");
    EXPECT_EQ(refused("oath", false), "内容と宣誓を確認してください。");
    EXPECT_EQ(refused("version", "R3"), "JARL形式を選択してください。");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { party::jarl_text("nyp", {}, details("R2.1")); }),
              "提出対象を選択してください。");
}

}  // namespace

namespace {

TEST(PartySheet, HamtteWorkbookSheets) {
    ordered_json info = details("R2.1");
    info["title"] = "HAMtte 春";
    const auto sheets = party::hamtte_sheets(
        {row("JE7QWX", "2025-05-03", "7", "HMT", true), row("JE7QWX", "2025-05-04", "7", "123"),
         row("JA1AAA", "2025-05-04", "21", "12")},
        info, "2025-05-20");
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].name, "サマリー");
    const auto& summary = sheets[0].rows;
    EXPECT_EQ(summary[0], std::vector<std::string>{"JARD HAMtte交信パーティー サマリー"});
    EXPECT_EQ(summary[1], (std::vector<std::string>{"大会名", "HAMtte 春"}));
    EXPECT_EQ(summary[11], (std::vector<std::string>{"意見", "①"}));
    EXPECT_EQ(summary[13], (std::vector<std::string>{"バンド", "交信行数"}));
    EXPECT_EQ(summary[14], (std::vector<std::string>{"7", "2"}));
    EXPECT_EQ(summary[15], (std::vector<std::string>{"21", "1"}));
    EXPECT_EQ(summary[16], (std::vector<std::string>{"合計", "3"}));
    // JE7QWX counts on each of its two days and JA1AAA once, so the daily count is three, here
    // equal to the number of contacts.
    EXPECT_EQ(summary[17], (std::vector<std::string>{"日別同一局1回の参考局数", "3"}));
    EXPECT_EQ(summary.back(), (std::vector<std::string>{"年月日", "2025-05-20"}));
    EXPECT_EQ(sheets[1].name, "ログ");
    // One heading row and three contacts.
    EXPECT_EQ(sheets[1].rows.size(), 4u);
    EXPECT_EQ(sheets[1].rows[1],
              (std::vector<std::string>{"2025-05-03", "10:00", "7", "CW", "JE7QWX", "599", "599 HMT", "✓"}));
    // A contact without the member mark keeps its last cell, empty, so rows stay equally wide.
    EXPECT_EQ(sheets[1].rows[2].back(), "");
}

}  // namespace
