/*
 * Takes a QSO record from typed text to its stored line and back, and checks the helpers for
 * station, mode family, grid locator and Japanese time. validate and to_kv rewrite the record in
 * place, so many tests look at the fields after the call as well as at the result. The first bad
 * field ends validate with an InputError, which outcome() turns into one string that a table row
 * can hold. The time test changes the TZ setting of the whole process and puts it back at its end.
 */
#include "store/logfile/model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/logfile/kv_format.h"

namespace kavlo::store::logfile {
using namespace kit;
namespace {

// Passes validate as it stands, so a test can spoil one field and know that the outcome comes from
// that field. The values go by position: date, time, band, mode, call, sent, received, his_qth,
// my_qth, remarks, code.
QSO sample() {
    return QSO{"2026-09-09", "15:15", "7", "CW", "JE7QWX", "599", "599", "", "", "BURO.R", "100101"};
}

// The first pair belongs to modes with a plain digit report such as 59 or 599, the second to modes
// with a signed report such as -12. The field key is not part of these texts; outcome() puts it in
// front.
const std::string SENT_RST = "送信RST: Modeに合うレポートを入力してください。";
const std::string RECEIVED_RST = "受信RST: Modeに合うレポートを入力してください。";
const std::string SENT_DIGITAL = "送信RST: デジタルレポートは +00 や -12 の形式で入力してください。";
const std::string RECEIVED_DIGITAL = "受信RST: デジタルレポートは +00 や -12 の形式で入力してください。";

// Runs validate and returns "field: message", or "" when it passed.
std::string outcome(QSO& q, bool allow_nonstandard = false) {
    // The record comes in by reference, so what validate rewrote before it threw stays visible to
    // the caller. Only InputError is turned into text; another exception escapes and fails the
    // test.
    try {
        q.validate(allow_nonstandard);
        return "";
    } catch (const InputError& e) {
        return e.field + ": " + e.what();
    }
}

TEST(QsoKv, ExactLineAndNormalisation) {
    QSO q = sample();
    // In the escaped literal the line ends with a blank and two backslashes. Empty fields keep
    // their place between the bars, which is why two separators follow each other after the
    // reports.
    EXPECT_EQ(q.to_kv(), "2026-09-09 | 15:15 JST | 7 | CW | JE7QWX | 599 | 599 |  |  | BURO.R | 100101 \\\\");

    // Each typed form here has one stored form: full-width digits turn into ASCII, 915 gets its
    // leading zero and colon, and the code loses its JCC prefix and inner blanks to become 100101.
    QSO raw{"２０２６年９月９日",
            "915",
            " ４３０ ",
            "c4fm",
            "je7qwx/１",
            " ５９ ",
            "５９",
            " 仙台 ",
            "自宅",
            " memo ",
            "ＪＣＣ １００１ ０１"};
    EXPECT_EQ(
        raw.to_kv(),
        "2026-09-09 | 09:15 JST | 430 | C4FM | JE7QWX/1 | 59 | 59 |  仙台  | 自宅 |  memo  | 100101 \\\\");
    // to_kv normalised the record in place; free text is left exactly as typed.
    EXPECT_EQ(raw.date, "2026-09-09");
    // The blanks around 仙台 belong to the value. In the line above they stand next to the blanks of
    // the separator, which gives two on either side.
    EXPECT_EQ(raw.his_qth, " 仙台 ");
}

TEST(QsoKv, LineReadsBackAsTheSameRecord) {
    // The values hold what could upset a reader: a full-width blank, a backslash, a section marker
    // and empty fields.
    QSO q{
        "2026/9/9", "1515", "7", "ft8", "JE7QWX", "0", "-00", "大阪市\u3000北区", "", "ab\\c <<RMKS2>> 7.074",
        ""};
    // This call must come before the comparison below, because it rewrites q. The date typed as
    // 2026/9/9 is read back as 2026-09-09, and only the rewritten record can equal that.
    const std::string line = q.to_kv();
    const Log log = parse(line + "\r\n");
    ASSERT_TRUE(log.issues().empty());
    const auto records = log.records();
    // Stops the test here when nothing was read, since records[0] would then reach past the end.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second, q);
}

TEST(QsoValidate, FieldRulesInOrder) {
    struct Case {
        const char* what;
        QSO q;
        std::string expected;  // "field: message" or "" for a pass
    };
    // Rows with two bad fields fix the order of the checks: the date is judged before the time,
    // the call before the band, and his_qth before my_qth. A bar in the report 5|9 is named as a
    // forbidden character before the report rule can refuse it. The NUL row gives its length of 3
    // because a string built from the bare literal would stop after the a.
    const std::vector<Case> cases = {
        {"bad date first",
         {"26/9/9", "99", "", "", "", "", "", "", "", "", ""},
         "date: DATEは20260909、2026/9/9、2026年9月9日などで入力してください。"},
        {"impossible date",
         {"2026/2/29", "15:15", "7", "CW", "JA1A", "", "", "", "", "", ""},
         "date: DATEに実在する日付を入力してください。"},
        {"bad time",
         {"2026-09-09", "5", "7", "CW", "JA1A", "", "", "", "", "", ""},
         "time: TIMEは1515、915、15:15、1:1、15時15分などで入力してください。"},
        {"time out of range",
         {"2026-09-09", "24:00", "7", "CW", "JA1A", "", "", "", "", "", ""},
         "time: TIMEは00:00～23:59で入力してください。"},
        {"inner blank in call",
         {"2026-09-09", "15:15", "7", "CW", "JF9 XQB", "", "", "", "", "", ""},
         "call: 相手コールサインを入力してください。"},
        {"empty call before empty band",
         {"2026-09-09", "15:15", "", "", "", "", "", "", "", "", ""},
         "call: 相手コールサインを入力してください。"},
        {"doubled slash",
         {"2026-09-09", "15:15", "7", "CW", "JA1A//P", "", "", "", "", "", ""},
         "call: 相手コールサインを入力してください。"},
        {"trailing slash",
         {"2026-09-09", "15:15", "7", "CW", "JA1A/", "", "", "", "", "", ""},
         "call: 相手コールサインを入力してください。"},
        {"non-ASCII letter",
         {"2026-09-09", "15:15", "7", "CW", "JA1Ä", "", "", "", "", "", ""},
         "call: 相手コールサインを入力してください。"},
        {"blank band",
         {"2026-09-09", "15:15", "\u3000", "", "JA1A", "", "", "", "", "", ""},
         "band: BANDを入力してください。"},
        {"blank mode",
         {"2026-09-09", "15:15", "7", " ", "JA1A", "", "", "", "", "", ""},
         "mode: MODEを入力してください。"},
        {"full-width bar in band",
         {"2026-09-09", "15:15", "7｜", "CW", "JA1A", "", "", "", "", "", ""},
         "band: BAND内に |、改行、タブは使用できません。"},
        {"TAB in remarks",
         {"2026-09-09", "15:15", "7", "CW", "JA1A", "", "", "", "", "a\tb", ""},
         "remarks: REMARKS内に |、改行、タブは使用できません。"},
        {"first field in order",
         {"2026-09-09", "15:15", "7", "CW", "JA1A", "", "", "a|b", "c|d", "", ""},
         "his_qth: HIS_QTH内に |、改行、タブは使用できません。"},
        {"NUL in my_qth",
         {"2026-09-09", "15:15", "7", "CW", "JA1A", "", "", "", std::string("a\0b", 3), "", ""},
         "my_qth: MY_QTH内に |、改行、タブは使用できません。"},
        {"bar in code",
         {"2026-09-09", "15:15", "7", "CW", "JA1A", "", "", "", "", "", "10|01"},
         "code: CODE内に |、改行、タブは使用できません。"},
        {"bar before the report rule",
         {"2026-09-09", "15:15", "7", "CW", "JA1A", "5|9", "", "", "", "", ""},
         "sent: SENT内に |、改行、タブは使用できません。"},
        {"not UTF-8 in remarks",
         {"2026-09-09", "15:15", "7", "CW", "JA1A", "", "", "", "", "\xE3\x81", ""},
         "remarks: REMARKS内にUTF-8として読めない文字があります。"},
        {"not UTF-8 in call",
         {"2026-09-09", "15:15", "7", "CW", "JA1\xFF", "", "", "", "", "", ""},
         "call: CALL内にUTF-8として読めない文字があります。"},
    };
    // Each row is copied because validate rewrites the record it is given and the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(c.q), c.expected);
    }
}

// The log reader splits lines at all of these, so a value holding one would be saved as one line and
// read back as two; every one is refused like CR and LF.
TEST(QsoValidate, RefusesEveryLineBoundary) {
    const std::vector<std::string> boundaries = {"\n",   "\r",   "\r\n",   "\v",     "\f",    "\x1C",
                                                 "\x1D", "\x1E", "\u0085", "\u2028", "\u2029"};
    for (const std::string& b : boundaries) {
        // PrintToString writes the control characters as escapes, so a failing row can be told
        // from the others.
        SCOPED_TRACE(testing::PrintToString(b));
        QSO q = sample();
        q.remarks = "QSL via" + b + "bureau";
        EXPECT_EQ(outcome(q), "remarks: REMARKS内に |、改行、タブは使用できません。");
        QSO h = sample();
        h.his_qth = "東京" + b;  // trailing, where a reader's trim would also hide it
        EXPECT_EQ(outcome(h), "his_qth: HIS_QTH内に |、改行、タブは使用できません。");
    }
    // Other white space and control characters are no boundary and stay inside the value.
    for (const std::string ok : {"\u3000", "\x1F", "\u00A0", "\x01"}) {
        // \x1F comes directly after the refused \x1C to \x1E, so a range taken one character too
        // wide would show up here.
        QSO q = sample();
        q.remarks = "a" + ok + "b";
        EXPECT_EQ(outcome(q), "");
    }
}

// Two empty reports pass in the CW, FT8 and SSB rows, but once one is filled the empty one is
// refused as well. SSB and FM want two digits, CW and RTTY three, and the FT modes a sign with two
// digits. USB, PSK31 and JT65 belong to no family and take what they are given.
TEST(QsoValidate, ReportRules) {
    struct Case {
        std::string mode, sent, received;
        bool allow;
        std::string expected;  // "" for a pass, else "field: message"
        // Rows that expect a failure leave these two out, because the loop compares them only
        // after a pass.
        std::string sent_after = {}, received_after = {};
    };
    // The three spellings 0, 00 and -00 all become +00, and the minus sign U+2212 becomes the
    // ASCII one, so −10 is kept as -10. A single digit other than zero is not filled up: -5 is
    // refused. In CW 590 fails on its last digit and 609 on its first, while SSTV takes 595 and
    // refuses 599.
    const std::vector<Case> cases = {
        {"CW", "", "", false, "", "", ""},
        {"FT8", "", "", false, "", "", ""},
        {"SSB", "", "", false, "", "", ""},
        {"CW", "599", "579", false, "", "599", "579"},
        {"CW", "59", "599", false, "sent: " + SENT_RST},
        {"CW", "599", "5NN", false, "received: " + RECEIVED_RST},
        {"CW", "599", "", false, "received: " + RECEIVED_RST},
        {"CW", "", "599", false, "sent: " + SENT_RST},
        {"CW", "609", "599", false, "sent: " + SENT_RST},
        {"CW", "590", "599", false, "sent: " + SENT_RST},
        {"RTTY", "５９９", "599", false, "", "599", "599"},
        {"SSB", "59", "11", false, "", "59", "11"},
        {"SSB", "+00", "59", false, "sent: " + SENT_RST},
        {"SSB", "599", "59", false, "sent: " + SENT_RST},
        {"FM", "50", "59", false, "sent: " + SENT_RST},
        {"SSTV", "595", "595", false, "", "595", "595"},
        {"SSTV", "599", "595", false, "sent: " + SENT_RST},
        {"FT8", "0", "-00", false, "", "+00", "+00"},
        {"FT8", "00", "-12", false, "", "+00", "-12"},
        {"FT4", "\u221210", "+05", false, "", "-10", "+05"},
        {"FT8", "-5", "+00", false, "sent: " + SENT_DIGITAL},
        {"FT8", "+00", "59", false, "received: " + RECEIVED_DIGITAL},
        {"FT8", "+00", "", false, "received: " + RECEIVED_DIGITAL},
        {"FT8", "+000", "+00", false, "sent: " + SENT_DIGITAL},
        {"FREEDV", "0", "+09", false, "", "+00", "+09"},
        {"USB", "anything", "", false, "", "anything", ""},
        {"PSK31", "599", "1", false, "", "599", "1"},
        {"JT65", "-5", "", false, "", "-5", ""},
        {"C4FM", "5", "", false, "sent: " + SENT_RST},  // family FM by substring
        {"AMTOR", "599", "59", false, "sent: " + SENT_RST},
        {"CW", "59", "5NN", true, "", "59", "5NN"},
        {"FT8", "0", "-00", true, "", "0", "-00"},  // tolerance rewrites nothing
        {"SSB", "+00", "", true, "", "+00", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.sent + " / " + c.received + (c.allow ? " (tolerant)" : ""));
        QSO q{"2026-09-09", "15:15", "7", c.mode, "JA1A", c.sent, c.received, "", "", "", ""};
        // This call has to run before the reports are read, since it is what rewrites them.
        EXPECT_EQ(outcome(q, c.allow), c.expected);
        if (c.expected.empty()) {
            EXPECT_EQ(q.sent, c.sent_after);
            EXPECT_EQ(q.received, c.received_after);
        }
    }
}

TEST(QsoValidate, NormalisationBeforeFailureStays) {
    // Nothing is rolled back on failure. The report 599 is wrong for SSB, but that rule comes
    // after date, time, mode, call and code were rewritten, so the five checks below see the
    // stored forms.
    QSO q{"２０２６／９／９", "915", "7", "ssb", "ja1a", "599", "59", "", "", "", "jcc 1001"};
    EXPECT_EQ(outcome(q), "sent: " + SENT_RST);
    EXPECT_EQ(q.date, "2026-09-09");
    EXPECT_EQ(q.time, "09:15");
    EXPECT_EQ(q.mode, "SSB");
    EXPECT_EQ(q.call, "JA1A");
    EXPECT_EQ(q.code, "1001");

    // Here the check stops earlier: the date passes, hour 25 does not, and the mode is still as
    // typed.
    QSO t{"2026-09-09", "25:00", "7", "ssb", "ja1a", "", "", "", "", "", ""};
    EXPECT_EQ(outcome(t), "time: TIMEは00:00～23:59で入力してください。");
    EXPECT_EQ(t.mode, "ssb");  // not reached
}

TEST(QsoConfirmed, ReceivedMarkerInRmks1Only) {
    struct Case {
        std::string remarks;
        bool confirmed;
    };
    // A mark counts only as a whole word. A colon, comma or bracket may touch it, but a dot,
    // slash, hyphen or a letter of another script takes it away, so "BURO.R済" is not confirmed. A
    // sent mark such as BURO without .R does not confirm either.
    const std::vector<Case> cases = {
        {"BURO.R", true},
        {"buro.r", true},
        {"QSL:LOTW.R, thanks", true},
        {"(direct.r)", true},
        {"eQſL.R", true},  // full case folding: long s folds to s
        {"BURO", false},
        {"BURO.R.", false},
        {"x/BURO.R", false},
        {"JA-BURO.R", false},
        {"BURO.R済", false},
        {"東BURO.R", false},
        {"memo <<RMKS2>> BURO.R", false},
        {"CARD.R <<RMKS2>> 7.010", true},
        {"memo <<RMKS10>> BURO.R", true},  // not a section marker
        {"memo <<RMKS1>> BURO.R", true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remarks);
        QSO q = sample();
        // This replaces the BURO.R that sample() brings along, which would otherwise confirm each
        // row.
        q.remarks = c.remarks;
        EXPECT_EQ(q.confirmed(), c.confirmed);
    }
}

TEST(QsoRecord, IndexingAndEquality) {
    QSO q = sample();
    // The index gives a reference to the named field, so the x lands in the record itself. Looking
    // at the first and the last field afterwards shows that both ends of the order fit.
    for (std::size_t i = 0; i < QSO_FIELD_COUNT; ++i) q[i] += "x";
    EXPECT_EQ(q.date, "2026-09-09x");
    EXPECT_EQ(q.code, "100101x");
    // The count is one past the last valid index and must throw.
    EXPECT_THROW(q[QSO_FIELD_COUNT], std::out_of_range);
    EXPECT_NE(q, sample());
    // Ten values are enough to build a record; the code, the last field, is then empty.
    EXPECT_EQ((QSO{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}).code, "");
}

TEST(Jst, FixedOffsetWhateverTheMachineZone) {
    using namespace std::chrono;
    const char* saved = std::getenv("TZ");
    // The value is copied at once, because the pointer from getenv may no longer hold it after the
    // setenv calls below.
    const std::string old = saved ? saved : "";
    for (const char* zone : {"America/New_York", "UTC", "Europe/London"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        // The C library keeps the zone it has read, so a changed TZ has to be announced to it.
        tzset();
        // 2026-07-01 15:30:00.250 UTC, in northern summer, when the zones above shift.
        const sys_time<milliseconds> t = sys_days{2026y / July / 1} + 15h + 30min + 250ms;
        const DateTime jst = to_jst(t);
        // Nine hours after 15:30 is 24:30, so the day moves on to 2 July while the 250 ms stay.
        EXPECT_EQ(jst.local, local_days{2026y / July / 2} + 30min + 250ms);
        ASSERT_TRUE(jst.utc_offset.has_value());
        EXPECT_EQ(*jst.utc_offset, 9h);
        // New Year's Eve in UTC is New Year's Day in JST.
        EXPECT_EQ(to_jst(sys_days{2025y / December / 31} + 20h).local, local_days{2026y / January / 1} + 5h);
        // The clock is read on both sides of now_jst(), so its result must lie between the two
        // readings, shifted by nine hours.
        const auto before = system_clock::now();
        const DateTime now = now_jst();
        const auto after = system_clock::now();
        // The bounds are widened to whole microseconds. If before ends in 500 ns and now_jst()
        // cuts its time to microseconds, the result would lie below the exact reading although
        // nothing is wrong.
        EXPECT_GE(now.local.time_since_epoch(), floor<microseconds>(before.time_since_epoch()) + 9h);
        EXPECT_LE(now.local.time_since_epoch(), ceil<microseconds>(after.time_since_epoch()) + 9h);
    }
    if (saved) {
        setenv("TZ", old.c_str(), 1);
    } else {
        // A TZ that was never set is removed again, because an empty value is not the same as
        // none.
        unsetenv("TZ");
    }
    tzset();
}

TEST(Station, CallsignAndSuffix) {
    const std::string CALL_MSG = "自局コールサインを英数字と / で入力してください。";
    const std::string SUFFIX_MSG = "ログ付与文字にファイル名として使えない文字があります。";
    struct Case {
        // One column serves both outcomes. If a row expects a message but the call returns, the
        // callsign is compared with the message and the row fails.
        std::string call, suffix, expected;  // expected: the callsign, or the failure message
    };
    // The callsign is trimmed, brought to ASCII and put in upper case before it is judged. In the
    // suffix a blank may lead or stand inside, as in " lead" and "P 2", but a blank or a dot at
    // the end is refused.
    const std::vector<Case> cases = {
        {"jf9xqb/1", "", "JF9XQB/1"},
        {" ＪＡ１ＡＢＣ ", "移動運用", "JA1ABC"},
        {"JA1ABC", "P 2", "JA1ABC"},
        {"JA1ABC", " lead", "JA1ABC"},
        {"", "", CALL_MSG},
        {"JA1 ABC", "", CALL_MSG},
        {"/JA1ABC", "", CALL_MSG},
        {"JA1ABC//P", "", CALL_MSG},
        {"JA1-ABC", "", CALL_MSG},
        {"JA1\xFF", "", CALL_MSG},
        {"JA 1", "a?b", CALL_MSG},  // the callsign is tested first
        {"JA1ABC", "end.", SUFFIX_MSG},
        {"JA1ABC", "end ", SUFFIX_MSG},
        {"JA1ABC", "a\tb", SUFFIX_MSG},
        {"JA1ABC", std::string("a\0b", 3), SUFFIX_MSG},
        {"JA1ABC", "\xFF", SUFFIX_MSG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call + " / " + c.suffix);
        try {
            EXPECT_EQ(validate_station(c.call, c.suffix), c.expected);
        } catch (const InputError&) {
            // Handlers are tried in order. With this one first, an InputError cannot pass for the
            // plain std::invalid_argument expected below, whatever it derives from.
            ADD_FAILURE() << "an InputError instead of a plain invalid value";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.expected);
        }
    }
    // The characters are held in a std::string because a loop over the bare literal would also
    // visit its closing NUL.
    for (char reserved : std::string("<>:\"/\\|?*")) {
        EXPECT_THROW(validate_station("JA1ABC", std::string("a") + reserved + "b"), std::invalid_argument);
    }
}

// A family is found by its name anywhere in the mode, without regard to case, and the default
// report follows from the family. A mode without a family has no default.
TEST(ModeFamily, SubstringOrderAndDefaults) {
    struct Case {
        std::string mode;
        std::optional<std::string_view> family, rst;
    };
    // The order of the search matters where two names fit: SSTV-FM holds both SSTV and FM and must
    // give SSTV with 595. Without a family the result is nullopt, not an empty text.
    const std::vector<Case> cases = {
        {"SSB", "SSB", "59"},
        {"fm", "FM", "59"},
        {"AM", "AM", "59"},
        {"CW", "CW", "599"},
        {"RTTY", "RTTY", "599"},
        {"SSTV", "SSTV", "595"},
        {"FT8", "FT8", "-01"},
        {"FT4", "FT4", "-01"},
        {"ft2", "FT2", "-01"},
        {"FREEDV", "FREEDV", "+00"},
        {"C4FM", "FM", "59"},
        {"VARA FM 1200", "FM", "59"},
        {"AMTOR", "AM", "59"},
        {"CW QRP", "CW", "599"},
        {"FREEDV 700D", "FREEDV", "+00"},
        {"SSTV-FM", "SSTV", "595"},
        {"USB", std::nullopt, std::nullopt},
        {"LSB", std::nullopt, std::nullopt},
        {"PSK31", std::nullopt, std::nullopt},
        {"JT65", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(mode_family(c.mode), c.family);
        EXPECT_EQ(default_rst(c.mode), c.rst);
    }
}

TEST(PreserveGrid, KeepsALeadingLocator) {
    struct Case {
        std::string old, replacement, expected;
    };
    // A locator of four, six or eight characters is kept in its own spelling and joined to the new
    // text by one ASCII blank. It must start the old text and end at a blank, full-width included,
    // or at the end of the text, so "PM95Tokyo" is a plain name and is replaced as a whole.
    const std::vector<Case> cases = {
        {"PM95vq 東京都", "Chiba", "PM95vq Chiba"},
        {"PM95Tokyo", "Chiba", "Chiba"},
        {"PM95", "Chiba", "PM95 Chiba"},
        {"pm95VQ12\u3000旧QTH", "Chiba", "pm95VQ12 Chiba"},
        {"QM05ab1 x", "Chiba", "Chiba"},  // one digit too few for eight characters
        {"SM95 x", "Chiba", "Chiba"},     // S is outside A-R
        {"PM95yz x", "Chiba", "Chiba"},   // Y is outside A-X
        {"PM9 x", "Chiba", "Chiba"},
        {" PM95 x", "Chiba", "Chiba"},
        {"", "Chiba", "Chiba"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old);
        EXPECT_EQ(preserve_grid(c.old, c.replacement), c.expected);
    }
}

}  // namespace
}  // namespace kavlo::store::logfile
