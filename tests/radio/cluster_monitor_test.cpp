/*
 * Checks the path of a spot from received text to an alert: telnet lines and the domestic XML
 * document are parsed into Spot values, which MonitorState filters by call and region conditions
 * and passes on once per key. The parsers are fed strings and a fixture file, and one test fetches
 * that same file over HTTPS from a loopback server. PollGate runs on a clock that the test moves
 * by hand, so its waits of up to a day take no real time. Expected error texts are compared
 * exactly, except where an XML parsing error adds its own detail.
 */
#include "radio/cluster_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/kit/text.h"
#include "tests/radio/loopback.h"
#include "tests/store/support/store_test_util.h"

namespace radio = kavlo::radio;
using kavlo::test::failure_text;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Stamp, frequency and mode are fixed, so two spots made here differ only in what a test passes or
// changes afterwards.
radio::Spot spot(std::string source, std::string call, std::string code = {}) {
    radio::Spot s;
    s.source = std::move(source);
    s.stamp = "2025-01-01T00:00:00+00:00";
    s.call = std::move(call);
    s.freq = "7074.0";
    s.mode = "FT8";
    s.code = std::move(code);
    return s;
}

// ---- tokens and matching --------------------------------------------------------------------------

TEST(SpotConditions, TokensHaveTheirFixedSyntax) {
    struct Case {
        std::string token;
        radio::TokenKind kind;
        bool valid;
    };
    const auto call = radio::TokenKind::call;
    const auto code = radio::TokenKind::code;
    // A code is four digits, five digits with an optional capital letter, or six digits. A call
    // needs both a letter and a digit, in capitals, and its parts between slashes may not be
    // empty. Lower case is refused here because parse_conditions raises it first.
    const std::vector<Case> cases = {
        {"1318", code, true},     {"13001", code, true},     {"13001A", code, true},
        {"130010", code, true},   {"131", code, false},      {"1318A", code, false},
        {"13001a", code, false},  {"1300100", code, false},  {"13001AB", code, false},
        {"JA1ABC", call, true},   {"JA1ABC/1", call, true},  {"KH0/JA1ABC/P", call, true},
        {"7K4ABC", call, true},   {"ja1abc", call, false},   {"JA1ABC/", call, false},
        {"/JA1ABC", call, false}, {"JA1//ABC", call, false}, {"ABCDEF", call, false},
        {"123456", call, false},  {"JA1ABC-1", call, false}, {"", call, false},
    };
    for (const Case& c : cases) EXPECT_EQ(radio::valid_token(c.token, c.kind), c.valid) << c.token;
}

TEST(SpotConditions, FieldsAreReadAsTokensSeparatedByCommas) {
    struct Case {
        const char* typed;
        radio::TokenKind kind;
        std::vector<std::string> values;  // empty: refused
        const char* message;
    };
    // Full-width characters are folded, letters raised, blanks removed even inside a token, and
    // empty or repeated entries dropped. The ideographic comma does not separate, so that field is
    // one bad token. A single bad token refuses the whole field, and the message lists only the
    // bad ones: 1318 and ABC, not JX1XXX.
    const Case cases[] = {
        {"jx1xxx , ,jx2xxx", radio::TokenKind::call, {"JX1XXX", "JX2XXX"}, ""},
        {"ＪＸ１ＸＸＸ，JX1XXX, jx1xxx/p", radio::TokenKind::call, {"JX1XXX", "JX1XXX/P"}, ""},
        {"JX1XXX、JX2XXX",
         radio::TokenKind::call,
         {},
         "形式を確認してください：JX1XXX、JX2XXX\n区切りにはカンマを使用してください。"},
        {"JX1XXX, 1318, ABC",
         radio::TokenKind::call,
         {},
         "形式を確認してください：1318, ABC\n区切りにはカンマを使用してください。"},
        {"jx1\u3000xxx,\tjx2 xxx\u2028", radio::TokenKind::call, {"JX1XXX", "JX2XXX"}, ""},
        {"13001, 1318 ,13001a", radio::TokenKind::code, {"13001", "1318", "13001A"}, ""},
        {"130011A, 12",
         radio::TokenKind::code,
         {},
         "形式を確認してください：130011A, 12\n区切りにはカンマを使用してください。"},
    };
    // A refusal leaves got empty and a success leaves failure empty, so both comparisons hold for
    // either kind of row.
    for (const Case& c : cases) {
        std::string failure;
        std::vector<std::string> got;
        try {
            got = radio::parse_conditions(c.typed, c.kind);
        } catch (const std::invalid_argument& e) {
            failure = e.what();
        }
        EXPECT_EQ(got, c.values) << c.typed;
        EXPECT_EQ(failure, c.message) << c.typed;
    }
}

// Only a five-digit condition reaches further than itself: 13001 also takes 13001 plus one letter,
// after the spot's code is trimmed and raised. Four and six digits must match exactly, so 1318
// does not take 131801.
TEST(SpotConditions, RegionConditionsCoverTheTownsOfAGun) {
    EXPECT_TRUE(radio::region_matches("13001", "13001"));
    EXPECT_TRUE(radio::region_matches("13001", " 13001a "));
    EXPECT_FALSE(radio::region_matches("13001", "130012"));
    EXPECT_FALSE(radio::region_matches("13001", "13001AB"));
    EXPECT_TRUE(radio::region_matches("1318", "1318"));
    EXPECT_FALSE(radio::region_matches("1318", "131801"));
    EXPECT_FALSE(radio::region_matches("1318", "1318A"));
    EXPECT_TRUE(radio::region_matches("130101", "130101"));
    EXPECT_FALSE(radio::region_matches("130101", "130101A"));
}

TEST(SpotConditions, CallsMatchTheirBaseCallAndCodesOnlyDomesticSpots) {
    // A condition without a slash is compared with the part of the spot's call before the slash,
    // so JX1XXX takes JX1XXX/1 but not KH0/JX1XXX. A condition with a slash has to equal the whole
    // call.
    const std::vector<std::string> plain = {"JX1XXX"};
    EXPECT_TRUE(radio::matches(spot("国内", "JX1XXX"), plain, {}));
    EXPECT_TRUE(radio::matches(spot("RBN", "JX1XXX/1"), plain, {}));
    EXPECT_TRUE(radio::matches(spot("RBN", "JX1XXX/P"), plain, {}));
    EXPECT_FALSE(radio::matches(spot("RBN", "KH0/JX1XXX"), plain, {}));
    const std::vector<std::string> slashed = {"JX1XXX/1"};
    EXPECT_TRUE(radio::matches(spot("RBN", "JX1XXX/1"), slashed, {}));
    EXPECT_FALSE(radio::matches(spot("RBN", "JX1XXX"), slashed, {}));
    EXPECT_FALSE(radio::matches(spot("RBN", "JX1XXX/2"), slashed, {}));

    // The same code on an RBN spot does not count. With both lists empty nothing matches, so
    // having no conditions means no alerts, not alerts for all spots.
    const std::vector<std::string> gun = {"13001"};
    EXPECT_TRUE(radio::matches(spot("国内", "JA1AAA", "13001B"), {}, gun));
    EXPECT_FALSE(radio::matches(spot("RBN", "JA1AAA", "13001B"), {}, gun));
    EXPECT_FALSE(radio::matches(spot("国内", "JA1AAA", "14001"), {}, gun));
    EXPECT_FALSE(radio::matches(spot("国内", "JA1AAA", "13001B"), {}, {}));

    radio::MonitorState state;
    state.set_filters({"JX1XXX"}, {"1318"});
    // One matching condition of either kind is enough: the first spot passes by its code, the
    // third by its base call. The second has the code but comes from RBN. The result keeps the
    // order of the input.
    const std::vector<radio::Spot> found = state.matching(
        {spot("国内", "JA1AAA", "1318"), spot("RBN", "JA1BBB", "1318"), spot("RBN", "JX1XXX/3")});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].call, "JA1AAA");
    EXPECT_EQ(found[1].call, "JX1XXX/3");
}

TEST(SpotConditions, KeysUseTheIdentWhenThereIsOne) {
    // With equal idents the differing call and stamp do not matter, so a domestic spot that is
    // corrected later keeps its key.
    radio::Spot a = spot("国内", "JA1AAA");
    a.ident = "42";
    radio::Spot b = spot("国内", "JA1BBB");
    b.ident = "42";
    b.stamp = "2025-01-02T00:00:00+00:00";
    EXPECT_EQ(a.key(), b.key());
    // Without an ident the key leaves out comment and reporter, so one station heard by several
    // reporters alerts once. The frequency enters as text, which makes 7074.0 and 7074.00
    // different keys.
    radio::Spot c = spot("RBN", "JA1AAA");
    radio::Spot d = c;
    d.comment = "different comment";
    d.reporter = "OTHER";
    EXPECT_EQ(c.key(), d.key());
    d.freq = "7074.00";
    EXPECT_NE(c.key(), d.key());
}

TEST(MonitorState, FreshPassesEachKeyOnceAndForgetsTheOldestBeyondTheLimit) {
    radio::MonitorState state;
    const radio::Spot first = spot("RBN", "JA1AAA");
    // The repeat is dropped within a single batch too, not just between calls.
    EXPECT_EQ(state.fresh({first, first}).size(), 1u);
    EXPECT_TRUE(state.fresh({first}).empty());

    std::vector<radio::Spot> batch;
    // Counting from 1 gives 19,999 new keys, which together with the first spot fill the memory to
    // exactly 20,000.
    for (int i = 1; i < 20'000; ++i) {
        radio::Spot s = first;
        s.ident = std::to_string(i);
        batch.push_back(s);
    }
    EXPECT_EQ(state.fresh(batch).size(), 19'999u);
    EXPECT_EQ(state.seen().size(), 20'000u);
    // Meeting a known key again must not renew its age. If it did, the next new key would push out
    // ident 1 instead of this spot, and the check below that it alerts again would fail.
    EXPECT_TRUE(state.fresh({first}).empty());

    radio::Spot newest = first;
    newest.ident = "20001";
    EXPECT_EQ(state.fresh({newest}).size(), 1u);
    EXPECT_EQ(state.seen().size(), 20'000u);
    // The 20,001st key pushed the first one out, so it alerts again; the second is still known.
    EXPECT_EQ(state.fresh({first}).size(), 1u);
    // Ident 2 is used because taking the first spot back in has just pushed out ident 1, by then
    // the oldest.
    radio::Spot second = first;
    second.ident = "2";
    EXPECT_EQ(state.fresh({second}).size(), 0u);
}

// ---- the poll gate ---------------------------------------------------------------------------------

struct FakeClock {
    steady_clock::time_point now = steady_clock::time_point{} + 1000h;
    // The function refers to this object, so the clock has to outlive the gate and stay where it
    // is.
    radio::PollGate::Clock fn() {
        return [this] { return now; };
    }
};

TEST(PollGate, SpacesPollsAndBacksOffAfterFailures) {
    FakeClock clock;
    radio::PollGate gate(clock.fn());
    // A granted claim itself starts the wait of 300 seconds, before the outcome of the poll is
    // known; the second claim at the same instant is therefore refused.
    EXPECT_TRUE(gate.claim());
    EXPECT_FALSE(gate.claim());
    EXPECT_DOUBLE_EQ(gate.remaining(), 300.0);
    clock.now += 299s;
    EXPECT_FALSE(gate.claim());
    EXPECT_DOUBLE_EQ(gate.remaining(), 1.0);
    clock.now += 1s;
    EXPECT_TRUE(gate.claim());

    // The wait doubles from 600 seconds with each failure in a row and stops growing at 4,800.
    // Moving on by 10,000 seconds exceeds the longest of these waits, so the claim is granted each
    // round.
    for (const double wait : {600.0, 1200.0, 2400.0, 4800.0, 4800.0}) {
        clock.now += 10'000s;
        ASSERT_TRUE(gate.claim());
        gate.failed();
        EXPECT_DOUBLE_EQ(gate.remaining(), wait);
    }
    clock.now += 10'000s;
    // A wait passed in replaces the shorter computed one of 4,800 seconds, but is itself limited
    // to a day: 200,000 becomes 86,400.
    gate.failed(86'400);
    EXPECT_DOUBLE_EQ(gate.remaining(), 86'400.0);
    clock.now += 100'000s;
    gate.failed(200'000);
    EXPECT_DOUBLE_EQ(gate.remaining(), 86'400.0);
    // A later failure never brings the next poll nearer.
    clock.now += 1s;
    gate.failed(-5);
    EXPECT_DOUBLE_EQ(gate.remaining(), 86'399.0);

    // Success clears the count of failures, so the failure after the next claim waits 600 seconds
    // again instead of 4,800.
    gate.succeeded();
    EXPECT_EQ(gate.failures(), 0);
    clock.now += 86'399s;
    EXPECT_DOUBLE_EQ(gate.remaining(), 0.0);
    EXPECT_TRUE(gate.claim());
    gate.failed();
    EXPECT_DOUBLE_EQ(gate.remaining(), 600.0);
}

// ---- frequencies -----------------------------------------------------------------------------------

TEST(SpotFrequency, KeepsTheDigitsGivenAndRefusesNonFrequencies) {
    // The value is rewritten without exponent, grouping commas, sign or needless leading zeros,
    // but decimals that were given stay: 14,025.10 keeps its last zero. An exponent moves the
    // point, so 1.50E+3 becomes 1500.
    const std::vector<std::pair<std::string, std::string>> good = {
        {"7,074.0", "7074.0"},     {" 7074 ", "7074"},  {"1.5e3", "1500"},
        {"1E-1", "0.1"},           {".5", "0.5"},       {"5.", "5"},
        {"007074.0", "7074.0"},    {"0.050", "0.050"},  {"+14025", "14025"},
        {"14,025.10", "14025.10"}, {"1.50E+3", "1500"}, {"12e-5", "0.00012"},
    };
    for (const auto& [in, out] : good) EXPECT_EQ(radio::frequency_text(in), out) << in;

    // Text that is no number is quoted in the message. Text that reads as a number but is zero,
    // negative or not finite gets the message without it.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {".", "周波数が不正です: ."},
        {"", "周波数が不正です: "},
        {"7074kHz", "周波数が不正です: 7074kHz"},
        {"1e", "周波数が不正です: 1e"},
        {"0", "周波数が不正です"},
        {"0.000", "周波数が不正です"},
        {"-7", "周波数が不正です"},
        {"Infinity", "周波数が不正です"},
        {"nan", "周波数が不正です"},
    };
    for (const auto& [in, message] : bad) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { radio::frequency_text(in); }), message) << in;
    }
}

// ---- telnet lines ----------------------------------------------------------------------------------

sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm) {
    return sys_days(year{y} / month{m} / day{d}) + hours(hh) + minutes(mm);
}

TEST(ParseRbn, ReadsDxDeLines) {
    struct Case {
        std::string line;
        sys_seconds now;
        std::string stamp;  // empty: no spot
        std::string call = {};
        std::string freq = {};
        std::string mode = {};
        std::string reporter = {};
    };
    const sys_seconds noon = utc(2025, 3, 10, 12, 0);
    // A line gives only hours and minutes, so the day comes from now and may be a neighbouring
    // one: 2359Z read at 00:01 is yesterday, 0001Z read at 23:59 is tomorrow, here in the next
    // year. Read at noon, both 0000Z and 2345Z stay on the same day. A mode must be a whole word,
    // so CWop and FT8x give none, and CW wins over an FT8 standing before it.
    const std::vector<Case> cases = {
        {"DX de JA1ABC-#:   7012.5  jh1xyz       CW 12 dB 22 WPM CQ      2359Z", utc(2025, 1, 2, 0, 1),
         "2025-01-01T23:59:00+00:00", "JH1XYZ", "7012.5", "CW", "JA1ABC-#"},
        {"DX de W3LPL-2-#: 14074.0 JA1AAA FT8 -12 dB CW 0001Z", utc(2025, 12, 31, 23, 59),
         "2026-01-01T00:01:00+00:00", "JA1AAA", "14074.0", "CW", "W3LPL-2-#"},
        {"DX de JH1AAA:    21074.0  JA1AAA/P     FT8 FT4 JCC1318         1130Z\r", noon,
         "2025-03-10T11:30:00+00:00", "JA1AAA/P", "21074.0", "FT8", "JH1AAA"},
        {"noise DX de K1TTT-#:  3573.0 JA1AAA  RTTY 45 BPS  0000Z", noon, "2025-03-10T00:00:00+00:00",
         "JA1AAA", "3573.0", "RTTY", "K1TTT-#"},
        {"DX de JA1ABC:  7012.5  JA1AAA  CWop FT8x 2345Z", noon, "2025-03-10T23:45:00+00:00", "JA1AAA",
         "7012.5", "", "JA1ABC"},
        {"DX de JA1ABC:  7012.5  JA1AAA  1234Z", noon, "2025-03-10T12:34:00+00:00", "JA1AAA", "7012.5", "",
         "JA1ABC"},
        {"DX de JA1ABC:  7012.5  JA1AAA 1234Z", noon, ""},
        {"DX de JA1ABC:  7012.5  JA1AAA  CW  2400Z", noon, ""},
        {"DX de JA1ABC:  7012.5  JA1AAA  CW  1260Z", noon, ""},
        {"DX de JA1ABC:  .  JA1AAA  CW  1200Z", noon, ""},
        {"DX de JA1ABC:  0  JA1AAA  CW  1200Z", noon, ""},
        {"DX de JA1ABC:  0.00  JA1AAA  CW  1200Z", noon, ""},
        {"DX de JA1ABC:  7012.5  QRZ  CW  1200Z", noon, ""},
        {"dx de JA1ABC:  7012.5  JA1AAA  CW  1200Z", noon, ""},
        {"DX de JA1ABC:  7012.5  JA1AAA  CW  1200Zulu", noon, ""},
        {"To ALL de JA1ABC: hello", noon, ""},
    };
    for (const Case& c : cases) {
        const std::optional<radio::Spot> s = radio::parse_rbn(c.line, c.now);
        // Refused rows leave the remaining fields at their empty defaults, so the loop must go on
        // before comparing them.
        if (c.stamp.empty()) {
            EXPECT_FALSE(s.has_value()) << c.line;
            continue;
        }
        // Ends the test on a missing spot, since the lines below dereference the optional.
        ASSERT_TRUE(s.has_value()) << c.line;
        EXPECT_EQ(s->source, "RBN");
        EXPECT_EQ(s->ident, "");
        EXPECT_EQ(s->stamp, c.stamp) << c.line;
        EXPECT_EQ(s->call, c.call) << c.line;
        EXPECT_EQ(s->freq, c.freq) << c.line;
        EXPECT_EQ(s->mode, c.mode) << c.line;
        EXPECT_EQ(s->reporter, c.reporter) << c.line;
    }
    // The comment is the text between call and time, without the blanks around it.
    EXPECT_EQ(radio::parse_rbn("DX de JA1ABC:  7012.5  JA1AAA  CW 12 dB  1200Z", noon)->comment, "CW 12 dB");
}

// ---- the domestic document -------------------------------------------------------------------------

std::string local_spot(const std::string& call, const std::string& zone = "+9:00",
                       const std::string& freq = "7074.0") {
    // With the default zone, 00:05 on 1 January becomes 15:05 UTC on 31 December, so a zone that
    // is ignored shows up in the date as well.
    return "<Spot><Date>2025/01/01</Date><Time>00:05</Time><TimeZone>" + zone + "</TimeZone><Freq>" + freq +
           "</Freq><Mode>FT8</Mode><SpotStation><CallSign>" + call + "</CallSign></SpotStation></Spot>";
}

std::string local_document(const std::string& spots, const std::string& declaration = "",
                           const std::string& root = "List") {
    return declaration + "<" + root + ">" + spots + "</" + root + ">";
}

// Compares field by field, so that a failure names the field that differs.
void expect_spot(const radio::Spot& s, const radio::Spot& want) {
    EXPECT_EQ(s.source, want.source);
    EXPECT_EQ(s.ident, want.ident);
    EXPECT_EQ(s.stamp, want.stamp);
    EXPECT_EQ(s.call, want.call);
    EXPECT_EQ(s.freq, want.freq);
    EXPECT_EQ(s.mode, want.mode);
    EXPECT_EQ(s.code, want.code);
    EXPECT_EQ(s.qth, want.qth);
    EXPECT_EQ(s.reporter, want.reporter);
    EXPECT_EQ(s.comment, want.comment);
}

// Shared by the direct parse and the HTTPS fetch, which must give equal results. The rows are
// filled by position and so depend on the order of Spot's members. The second keeps its fraction
// of a second, and the third has no ident.
std::vector<radio::Spot> cp932_fixture_spots() {
    return {
        {"国内", "20250101-0005-1", "2024-12-31T15:05:00+00:00", "JA1ZZZ/1", "7074.0", "FT8", "13001A",
         "東京都 髙井戸 ①丁目～", "jh1yyy", "ＣＱ 強力 59 "},
        {"国内", "20250101-0007-2", "2024-12-31T14:59:30.250000+00:00", "7K4ABC", "14025", "CW", "1318", "",
         "", ""},
        {"国内", "", "2024-12-31T19:30:00+00:00", "JR6ABC", "432.100", "SSB", "", "沖縄県 那覇市", "", ""},
    };
}

// The fixture holds characters such as 髙 and ①, which are in code page 932 but not in plain
// Shift_JIS, so a strict Shift_JIS decoder would fail on it.
TEST(ParseLocal, ReadsACp932Document) {
    const std::string raw = kavlo::test::slurp(kavlo::test::radio_data("All100_cp932.xml")).value();
    const std::vector<radio::Spot> spots = radio::parse_local(raw);
    const std::vector<radio::Spot> want = cp932_fixture_spots();
    ASSERT_EQ(spots.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) expect_spot(spots[i], want[i]);
}

TEST(ParseLocal, AcceptsUtf8WithOrWithoutAMark) {
    const std::string body = local_spot("ja1abc") + local_spot("JA2ABC", "");
    // UTF-8 is assumed without a declaration, with or without the byte order mark, and the
    // declared name may be in either kind of quotes.
    for (const std::string& doc :
         {local_document(body), "\xEF\xBB\xBF" + local_document(body),
          local_document(body, "<?xml version=\"1.0\" encoding='UTF-8'?>"),
          "\xEF\xBB\xBF" + local_document(body, "<?xml version=\"1.0\" encoding=\"utf-8-sig\"?>")}) {
        const std::vector<radio::Spot> spots = radio::parse_local(doc);
        ASSERT_EQ(spots.size(), 2u) << doc;
        EXPECT_EQ(spots[0].call, "JA1ABC");
        // An empty zone is Japan's.
        EXPECT_EQ(spots[1].stamp, "2024-12-31T15:05:00+00:00");
    }
}

TEST(ParseLocal, TakesAtMostAThousandSpots) {
    std::string body;
    for (int i = 0; i < 1000; ++i) body += local_spot("JA1AAA");
    // The 1,001st would fail the whole document if it were read.
    body += local_spot("JA1AAA", "+24:00");
    EXPECT_EQ(radio::parse_local(local_document(body)).size(), 1000u);
}

TEST(ParseLocal, RefusesWholeDocuments) {
    const std::string sjis = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>";
    // One bad spot refuses the whole document instead of being skipped. The entity check ignores
    // case and comes before the general one for a DTD. A lone 81 is the first half of a two-byte
    // character, so decoding fails at the end. The last row is one byte over the limit of
    // 2,000,000 and gets the size message, not an XML error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<!DOCTYPE List [<!ENTITY a \"b\">]>" + local_document(local_spot("JA1AAA")),
         "外部・独自エンティティを含むXMLには対応しません"},
        {"<!DOCTYPE List [<!entity a SYSTEM \"file:///etc/hostname\">]>" + local_document("<Spot>&a;</Spot>"),
         "外部・独自エンティティを含むXMLには対応しません"},
        {"<!DOCTYPE List SYSTEM \"http://127.0.0.1:1/list.dtd\">" + local_document(local_spot("JA1AAA")),
         "DTDを含むXMLには対応しません"},
        {local_document(local_spot("JA1AAA"), "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>"),
         "未対応のXML文字コード: euc-jp"},
        {local_document(local_spot("JA1AAA"), "", "Spots"), "国内スポットの応答形式がListではありません"},
        {local_document(local_spot("JA1AAA", "+24:00")), "不明なタイムゾーン: +24:00"},
        {local_document(local_spot("JA1AAA", "JST")), "不明なタイムゾーン: JST"},
        {local_document(local_spot("JA1AAA", "+09")), "不明なタイムゾーン: +09"},
        {local_document(local_spot("JA1AAA", "+9:00", "abc")), "周波数が不正です: abc"},
        {local_document(local_spot("JA1AAA", "+9:00", "0")), "周波数が不正です"},
        {local_document("<Spot><Date>2025/02/30</Date><Time>00:05</Time><Freq>7</Freq><SpotStation><CallSign>"
                        "JA1AAA</CallSign></SpotStation></Spot>"),
         "国内スポットの日時が不正です: 2025-02-30T00:05"},
        {local_document(local_spot("JA1AAA"), sjis) + "\x81",
         "国内スポットの文字をshift_jisとして読めません"},
        {local_document(local_spot("JA1AAA") + "\xFF"), "国内スポットの文字をutf-8として読めません"},
        {std::string(2'000'001, ' '), "応答が2MBを超えています"},
    };
    for (const auto& [doc, message] : cases) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { radio::parse_local(doc); }), message) << doc;
    }
    // Malformed XML, also after the thousandth spot, and undeclared entities.
    std::string late;
    // Spots beyond the thousandth are not read, but the XML there must still be well formed: the
    // unclosed Spot after 1,001 good ones refuses the document.
    for (int i = 0; i < 1001; ++i) late += local_spot("JA1AAA");
    for (const std::string& doc :
         {local_document(local_spot("JA1AAA")).substr(0, 60), local_document(late + "<Spot>"),
          local_document("<Spot>&undeclared;</Spot>")}) {
        EXPECT_TRUE(failure_text<std::invalid_argument>([&] {
                        radio::parse_local(doc);
                    }).starts_with("国内スポットのXMLを解析できません: "));
    }
}

TEST(ParseLocal, ReadsFirstPathsLeadingTextAndTheWholeMessage) {
    // Each path is looked up on its own: the place name comes from the first SpotStation, while
    // the call comes from the second because the first has none. Time takes only the text before
    // its first child element, whereas the message joins all nested text and keeps its outer
    // blanks. The Spot inside Other is not a child of the root and is ignored; its date of x would
    // otherwise refuse the document.
    const std::string doc = local_document(
        "<Spot ID=\"7\"><Date> 2025/01/01 </Date><Time>00:05<x/>ignored</Time><Freq>7074</Freq>"
        "<SpotStation><QthName1>first</QthName1></SpotStation>"
        "<SpotStation><CallSign>JA1AAA</CallSign><QthName1>second</QthName1><QthID> 1318 "
        "</QthID></SpotStation>"
        "<Message> a <i>b <u>c</u></i> d </Message><Message>later</Message>"
        "<ReportStation><CallSign> JA1ZZZ-# </CallSign></ReportStation></Spot>"
        "<Other><Spot><Date>x</Date></Spot></Other>");
    const std::vector<radio::Spot> spots = radio::parse_local(doc);
    ASSERT_EQ(spots.size(), 1u);
    expect_spot(spots[0], {"国内", "7", "2024-12-31T15:05:00+00:00", "JA1AAA", "7074", "", "1318", "first",
                           "JA1ZZZ-#", " a b c d "});
}

// The whole way: an HTTPS server on the loopback address with a certificate of the test CA.
TEST(FetchLocal, FetchesAndParsesTheDocumentOverHttps) {
    // Declared before the server, so that the directory is removed only after the server object
    // has been destroyed.
    kavlo::test::TempDir www;
    std::filesystem::create_directories(www.path() / "xml");
    std::filesystem::copy_file(kavlo::test::radio_data("All100_cp932.xml"),
                               www.path() / "xml" / "All100.xml");
    const auto& pki = kavlo::test::test_pki();
    const auto server = kavlo::test::LoopbackServer::s_server(www.path(), pki.cert, pki.key);
    // The client is given the test CA, without which the server's certificate could not be
    // verified.
    const kavlo::net::HttpsClient client(pki.ca.string());

    const std::vector<radio::Spot> spots = radio::fetch_local(&client, server.url("/xml/All100.xml"), 10s);
    const std::vector<radio::Spot> want = cp932_fixture_spots();
    ASSERT_EQ(spots.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) expect_spot(spots[i], want[i]);

    // A plain HTTP address is refused as an invalid argument, which differs from a failed
    // connection.
    EXPECT_THROW(radio::fetch_local(&client, "http://127.0.0.1:1/xml/All100.xml"), std::invalid_argument);
    // Only the text of the built-in address is checked; the test does not contact it.
    EXPECT_TRUE(radio::LOCAL_URL.starts_with("https://"));
    EXPECT_TRUE(radio::LOCAL_URL.ends_with("/xml/All100.xml"));
}

}  // namespace
