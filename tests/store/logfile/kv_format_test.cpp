#include "store/logfile/kv_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "store/kit/errors.h"

namespace kavlo::store::logfile {
using namespace kit;
namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KAVLO_TEST_DATA) + "/store/data/kv/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string BOM = "\xEF\xBB\xBF";
const std::string LINE_A =
    "2026-09-09 | 15:15 JST | 7 | CW | JE7QWX | 599 | 599 |  |  | BURO.R | 100101 \\\\";
const std::string LINE_B = "2026-09-10 | 08:00 JST | 430 | FM | JF9XQB | 59 | 59 |  |  |  |  \\\\";

TEST(KvParse, MixedFixtureGivesRecordsNoticesAndIssues) {
    const std::string bytes = fixture("mixed.txt");
    const Log log = parse(bytes);
    EXPECT_TRUE(log.bom());
    EXPECT_EQ(log.newline(), "\r\n");
    ASSERT_EQ(log.line_count(), 14u);

    const std::vector<Issue> notices = {
        {1, "見出し行（交信には数えません）",
         "DATE | TIME | BAND | MODE | HIS CALLSIGN | RSTs | RSTr | HIS QTH | MY QTH | RMKS | JCCJCG"},
        {2, "年・運用の区切り。自局の自動振り分けは行いません。", "--2026 移動運用"},
    };
    EXPECT_EQ(log.notices(), notices);

    ASSERT_EQ(log.issues().size(), 6u);
    const std::vector<std::pair<int, std::string>> issues = {
        {5, "行末のバックスラッシュ2文字がありません。"},
        {7, "12項目あります（10または11項目が必要）。"},
        {8, "TIMEはhh:mm JST形式が必要です。"},
        {9, ""},  // an impossible date: the wording is ours, checked below
        {11, "行末のバックスラッシュ2文字がありません。"},
        {12, "4項目あります（10または11項目が必要）。"},
    };
    for (std::size_t i = 0; i < issues.size(); ++i) {
        EXPECT_EQ(log.issues()[i].line, issues[i].first);
        if (!issues[i].second.empty()) {
            EXPECT_EQ(log.issues()[i].reason, issues[i].second);
        }
    }
    EXPECT_NE(log.issues()[3].reason.find("2026-02-30"), std::string::npos);
    EXPECT_EQ(log.issues()[0].raw, "--2026移動");
    // The line holding U+2028 is cut there; the issue's raw text is trimmed of the boundary.
    EXPECT_EQ(log.issues()[4].raw, "2026-09-14 | 11:00 JST | 7 | SSB | JA1CCC | 59 | 59 | 大阪");
    EXPECT_EQ(log.ending(10), "\u2028");

    const auto records = log.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].first, 3);
    EXPECT_EQ(records[0].second,
              (QSO{"2026-09-09", "15:15", "7", "CW", "JE7QWX", "599", "599", "", "", "BURO.R", "100101"}));
    // The older 10-column form gets an empty code; entry rules are not applied when reading.
    EXPECT_EQ(records[1].first, 4);
    EXPECT_EQ(records[1].second, (QSO{"2026-09-10", "08:00", "430", "FM", "jf9xqb", "5NN", "59", "仙台市",
                                      "千葉市", "memo", ""}));
    EXPECT_EQ(records[2].second.his_qth, "東京都");  // the trailing U+3000 is trimmed
    EXPECT_EQ(records[3].first, 14);
    EXPECT_EQ(records[3].second.code, "1001");
    EXPECT_EQ(log.raw(13).back(), '\\');  // last line without an ending

    // The raw lines give back the file byte for byte.
    std::string joined = BOM;
    for (std::size_t i = 0; i < log.line_count(); ++i) joined += log.raw(i);
    EXPECT_EQ(joined, bytes);
}

TEST(KvParse, NewlineAndEmptyText) {
    struct Case {
        std::string bytes;
        std::string newline;
        std::size_t lines;
    };
    const std::vector<Case> cases = {
        {"", "\r\n", 0},
        {BOM, "\r\n", 0},
        {LINE_A + "\n" + LINE_B + "\n", "\n", 2},
        {LINE_A + "\r" + LINE_B + "\r\n", "\r", 2},
        {LINE_A + "\r" + LINE_B + "\r" + LINE_A + "\r", "\r", 3},
        {LINE_A + "\u2028" + LINE_B + "\u2028" + LINE_A, "\r\n", 3},
        {LINE_A + "\r\n" + LINE_B + "\n", "\r\n", 2},
        {LINE_A, "\r\n", 1},
        {"\n\n", "\n", 2},
    };
    for (const Case& c : cases) {
        const Log log = parse(c.bytes);
        EXPECT_EQ(log.newline(), c.newline) << c.bytes;
        EXPECT_EQ(log.line_count(), c.lines) << c.bytes;
        EXPECT_TRUE(log.issues().empty());
    }
    EXPECT_FALSE(parse("").bom());
}

TEST(KvParse, LineRules) {
    struct Case {
        std::string line;
        std::string reason;  // empty: a record
    };
    const std::string tail = " | 7 | SSB | JA1AAA | 59 | 59 |  |  |  |  \\\\";
    const std::vector<Case> cases = {
        {"2026-09-09 | 15:15 JST" + tail, ""},
        {"2026-09-09 | 15:15 jst" + tail, "TIMEはhh:mm JST形式が必要です。"},
        {"2026-09-09 | 5:15 JST" + tail, "TIMEはhh:mm JST形式が必要です。"},
        {"2026/09/09 | 15:15 JST" + tail, "DATEはYYYY-MM-DD形式が必要です。"},
        {"２０２６-09-09 | 15:15 JST" + tail, "DATEはYYYY-MM-DD形式が必要です。"},
        {"2026-09-09 | 24:00 JST" + tail, "*"},
        {"2026-13-01 | 10:00 JST" + tail, "*"},
        {"2028-02-29 | 10:00 JST" + tail, ""},
        {"2100-02-29 | 10:00 JST" + tail, "*"},
        {"0000-01-01 | 10:00 JST" + tail, "*"},
        {"2026-09-09 | 15:15 JST |  | SSB | JA1AAA | 59 | 59 |  |  |  |  \\\\",
         "BAND、MODE、相手コールが空欄です。"},
        {"2026-09-09 | 15:15 JST | 7 | SSB | JA1AAA | 5\t9 | 59 |  |  |  |  \\\\",
         "項目内にタブまたはNULがあります。"},
        {std::string("2026-09-09 | 15:15 JST | 7 | SSB | JA1AAA | 5") + '\0' + "9 | 59 |  |  |  |  \\\\",
         "項目内にタブまたはNULがあります。"},
        // A header line that ends in two backslashes stays a notice.
        {"DATE | TIME | BAND \\\\", "notice"},
        {"---1999", "notice"},
        {"--2026\u3000移動", "notice"},
        {"-2026 移動", "行末のバックスラッシュ2文字がありません。"},
        {"2026-09-09 | 15:15 JST | 7 | SSB | JA1AAA | 59 | 59 |  |  |  |  \\",
         "行末のバックスラッシュ2文字がありません。"},
        {"a | b \\\\", "2項目あります（10または11項目が必要）。"},
        {"  2026-09-09 | 15:15 JST" + tail + "\u3000 ", ""},
        {"2026-09-09 | 15:15 JST | 7 | SSB | JA1AAA | 59 | 59 |  |  |  |  |\\\\",
         "12項目あります（10または11項目が必要）。"},
    };
    for (const Case& c : cases) {
        const Log log = parse(c.line + "\r\n");
        ASSERT_EQ(log.line_count(), 1u) << c.line;
        if (c.reason.empty()) {
            EXPECT_TRUE(log.has_qso(0)) << c.line;
            EXPECT_TRUE(log.issues().empty()) << c.line;
        } else if (c.reason == "notice") {
            EXPECT_EQ(log.notices().size(), 1u) << c.line;
            EXPECT_TRUE(log.issues().empty()) << c.line;
        } else {
            ASSERT_EQ(log.issues().size(), 1u) << c.line;
            EXPECT_FALSE(log.has_qso(0));
            if (c.reason != "*") {
                EXPECT_EQ(log.issues()[0].reason, c.reason) << c.line;
            }
        }
    }
}

TEST(KvParse, EveryRareBoundaryEndsALine) {
    for (const std::string_view boundary :
         {"\v", "\f", "\x1c", "\x1d", "\x1e", "\u0085", "\u2028", "\u2029"}) {
        const Log log = parse(LINE_A + std::string(boundary) + LINE_B);
        ASSERT_EQ(log.line_count(), 2u) << boundary;
        EXPECT_EQ(log.record_count(), 2u);
        EXPECT_EQ(log.ending(0), boundary);
    }
    // U+001F is white space but no boundary.
    EXPECT_EQ(parse(LINE_A + "\x1f" + LINE_B).line_count(), 1u);
}

TEST(KvParse, RefusesBytesThatAreNotUtf8) {
    for (const std::string& bad :
         {std::string("\xff"), LINE_A + "\xe3\x81", BOM + "\xc0\xaf", std::string("\xed\xa0\x80")}) {
        try {
            parse(bad);
            ADD_FAILURE() << "parsed";
        } catch (const InvalidLog& e) {
            EXPECT_STREQ(e.what(), "UTF-8として読み込めません。文字コードを確認してください。");
        }
    }
    // Cp932 text such as a HAMLOG file is not UTF-8.
    EXPECT_THROW(parse("\x93\x8c\x8b\x9e"), InvalidLog);
}

TEST(KvAppend, ByteRules) {
    struct Case {
        std::optional<std::string> existing;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, BOM + LINE_B + "\r\n"},
        {std::string(), LINE_B + "\r\n"},
        {BOM, BOM + LINE_B + "\r\n"},
        {BOM + LINE_A + "\r\n", BOM + LINE_A + "\r\n" + LINE_B + "\r\n"},
        {LINE_A + "\n", LINE_A + "\n" + LINE_B + "\n"},
        {LINE_A + "\r", LINE_A + "\r" + LINE_B + "\r"},
        // The last line lacks an ending: the file's newline comes first so the old line keeps its bytes.
        {LINE_A + "\n" + LINE_A, LINE_A + "\n" + LINE_A + "\n" + LINE_B + "\n"},
        {BOM + LINE_A, BOM + LINE_A + "\r\n" + LINE_B + "\r\n"},
    };
    for (const Case& c : cases) {
        const std::string newline = c.existing ? parse(*c.existing).newline() : "\r\n";
        EXPECT_EQ(appended_bytes(c.existing, newline, LINE_B), c.expected);
        if (c.existing) {
            // Whatever the starting bytes, the result parses to the old records plus the new one.
            const Log after = parse(c.expected);
            EXPECT_EQ(after.record_count(), parse(*c.existing).record_count() + 1);
            EXPECT_TRUE(after.issues().empty());
        }
    }
}

// Everything a reader of a Log can see, as one text: two logs that print alike are alike.
std::string observed(const Log& log) {
    std::string out = std::string(log.bom() ? "bom " : "") + "newline " + log.newline() + "\n";
    for (std::size_t i = 0; i < log.line_count(); ++i) {
        out += "[" + std::string(log.raw(i)) + "][" + std::string(log.ending(i)) + "]";
        if (log.has_qso(i)) {
            for (std::size_t f = 0; f < QSO_FIELD_COUNT; ++f)
                out += " {" + std::string(log.field(i, f)) + "}";
        }
        out += "\n";
    }
    for (const auto* list : {&log.issues(), &log.notices()}) {
        for (const Issue& i : *list) out += std::to_string(i.line) + " " + i.reason + " [" + i.raw + "]\n";
    }
    return out;
}

// The log after an append, read from the appended lines only, is the log a whole parse gives: whatever
// the old last line's ending, the newline, the byte-order mark or the header and problem lines.
TEST(KvAppend, TheAppendedLinesAloneGiveTheWholeParse) {
    const std::vector<std::string> before = {
        std::string(),
        BOM,
        LINE_A,
        BOM + LINE_A,
        LINE_A + "\r\n",
        LINE_A + "\n" + LINE_A,
        LINE_A + "\r",
        BOM + "DATE | TIME | BAND\r\n--2026\r\n" + LINE_A + "\r\n\r\n",
        LINE_A + "\xE2\x80\xA8",
        "not a record\n" + LINE_A,
        fixture("mixed.txt"),
    };
    for (const std::string& bytes : before) {
        const Log base = parse(bytes);
        std::string after = appended_bytes(bytes, base.newline(), LINE_B);
        const Log whole = parse(after);
        const Log appended = parse_appended(base, std::make_shared<const std::string>(after));
        EXPECT_EQ(observed(appended), observed(whole)) << bytes;
        // Twice in a row, as a session appends contact after contact.
        after = appended_bytes(after, appended.newline(), LINE_A);
        EXPECT_EQ(observed(parse_appended(appended, std::make_shared<const std::string>(after))),
                  observed(parse(after)))
            << bytes;
    }
    // Bytes that are not the old ones with lines after them are parsed whole.
    const Log base = parse(BOM + LINE_A + "\r\n");
    const std::string other = BOM + LINE_B + "\r\n" + LINE_A + "\r\n";
    EXPECT_EQ(observed(parse_appended(base, std::make_shared<const std::string>(other))),
              observed(parse(other)));
    EXPECT_THROW(parse_appended(base, std::make_shared<const std::string>(BOM + LINE_A + "\r\n\xff")),
                 InvalidLog);
}

TEST(KvRewrite, ChangesOnlyTheNamedLines) {
    const std::string bytes = fixture("mixed.txt");
    const Log log = parse(bytes);
    // Replace line 3 and remove line 10; every other line keeps its bytes.
    const std::string out = rewritten_bytes(log, {{3, LINE_B}, {10, std::nullopt}});
    std::string expected = BOM;
    for (std::size_t i = 0; i < log.line_count(); ++i) {
        if (i + 1 == 3) {
            expected += LINE_B + "\r\n";
        } else if (i + 1 != 10) {
            expected += log.raw(i);
        }
    }
    EXPECT_EQ(out, expected);
    const std::size_t head = BOM.size() + log.raw(0).size() + log.raw(1).size();
    std::size_t tail = 0;
    for (std::size_t i = 10; i < log.line_count(); ++i) tail += log.raw(i).size();
    EXPECT_EQ(out.substr(0, head), bytes.substr(0, head));
    EXPECT_EQ(out.substr(out.size() - tail), bytes.substr(bytes.size() - tail));

    // No changes: the same bytes.
    EXPECT_EQ(rewritten_bytes(log, {}), bytes);
}

TEST(KvRewrite, KeepsEndingsOfReplacedLines) {
    struct Case {
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        // A single record without an ending keeps the mark and gets no ending.
        {BOM + LINE_A, BOM + LINE_B},
        {LINE_A + "\n", LINE_B + "\n"},
        {LINE_A + "\r" + LINE_A + "\r\n", LINE_B + "\r" + LINE_A + "\r\n"},
        // A rare boundary stays, so the following line is not joined onto the new one.
        {LINE_A + "\u2028" + LINE_A, LINE_B + "\u2028" + LINE_A},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rewritten_bytes(parse(c.before), {{1, LINE_B}}), c.after);
    }
    // Removing a line takes its ending with it.
    EXPECT_EQ(rewritten_bytes(parse(LINE_A + "\r\n" + LINE_B + "\r\n"), {{1, std::nullopt}}),
              LINE_B + "\r\n");
}

// A record whose fields reach far past 64 KiB of its line's start reads the same as a short one,
// parsed, built from parts or kept by an append.
TEST(KvLog, RecordsOfAnyLength) {
    const std::string remarks(70000, 'x');
    const QSO q{"2026-09-09", "15:15", "7", "CW", "JE7QWX", "599", "599", "", "東京", remarks, "100101"};
    const std::string long_line =
        "2026-09-09 | 15:15 JST | 7 | CW | JE7QWX | 599 | 599 |  | 東京 | " + remarks + " | 100101 \\\\";
    const std::string bytes = LINE_B + "\r\n" + long_line + "\r\n" + LINE_A + "\r\n";
    const Log parsed = parse(bytes);
    const Log built({{LINE_B + "\r\n", parse(LINE_B).qso(0)},
                     {long_line + "\r\n", q},
                     {LINE_A + "\r\n", parse(LINE_A).qso(0)}},
                    {}, {}, false, "\r\n");
    const Log appended = parse_appended(
        parse(bytes), std::make_shared<const std::string>(appended_bytes(bytes, "\r\n", LINE_B)));
    for (const Log* log : {&parsed, &built, &appended}) {
        ASSERT_GE(log->record_count(), 3u);
        EXPECT_EQ(log->qso(1), q);
        EXPECT_EQ(log->field(1, 9).size(), remarks.size());
        EXPECT_EQ(log->qso(0), parse(LINE_B).qso(0));
        EXPECT_EQ(log->qso(2), parse(LINE_A).qso(0));
    }
    EXPECT_EQ(appended.qso(3), parse(LINE_B).qso(0));
}

TEST(KvLog, BuiltFromPartsBehavesLikeParsed) {
    const QSO q{"2026-09-09", "15:15", "7", "CW", "JE7QWX", "599", "599", "", "", "BURO.R", "100101"};
    const Log log({{"header\r\n", std::nullopt}, {LINE_A + "\r\n", q}, {"x", std::nullopt}},
                  {Issue{3, "bad", "x"}}, {}, true, "\r\n");
    ASSERT_EQ(log.line_count(), 3u);
    EXPECT_EQ(log.ending(0), "\r\n");
    EXPECT_EQ(log.ending(2), "");
    EXPECT_EQ(log.records(), (std::vector<std::pair<int, QSO>>{{2, q}}));
    EXPECT_EQ(rewritten_bytes(log, {{2, std::nullopt}}), BOM + "header\r\nx");
}

}  // namespace
}  // namespace kavlo::store::logfile
