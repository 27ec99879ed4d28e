// The Cabrillo log and zLog CSV writers on contacts made in memory with a score of their own: the
// frequency policy, modes, header and column rules of the Cabrillo template, and zLog's bands, modes,
// power split, reports, memo, times, flags and frequency. The files through kavlo-tool are in
// contest_tool_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "contest/rules/cabrillo_template.h"
#include "contest/submission/contest_export.h"
#include "store/kit/version.h"
#include "store/logfile/kv_format.h"
#include "store/logfile/model.h"
#include "store/search/search.h"
#include "tests/interchange/interchange_test_util.h"
#include "tests/store/support/store_test_util.h"

namespace submission_writers_test {

namespace contest = kavlo::contest;
namespace tmpl = kavlo::contest::cabrillo_template;
using contest::Document;
using contest::DraftValues;
using kavlo::store::kit::Decimal;
using kavlo::test::failure_text;
using Strings = std::vector<std::string>;

// Returns the text of the std::invalid_argument that f raises. The tests compare it with whole
// messages, so rewording a writer's refusal, even by one character, means changing the expected
// text here as well.
std::string refusal(const std::function<void()>& f) { return failure_text<std::invalid_argument>(f); }

// The tests name the fields they set, as in Contact{.values = numbers(), .sent_report = "+59"}.
// Designated initializers must follow declaration order, so moving a field here stops such rows
// from compiling.
struct Contact {
    std::string date = "2025-01-01";
    std::string time = "08:30";
    std::string band = "7";
    std::string mode = "CW";
    std::string call = "JA1ABC";
    // What the operator fills in for the contact, by name: "sent", "received", "frequency", "tx",
    // "checklog" and so on. Empty means that nothing was filled in, which the writers see as
    // missing keys and not as blank strings.
    DraftValues values = {};
    std::string remarks = "";
    std::string sent_report = "599";
};

// The contacts of JE7QWX on lines 1, 2, ... of one log, each scoring one point; a row's multiplier and
// reason may be set afterwards.
struct Contacts {
    // The three parts run in step: selection.rows[i], its entry in draft and score.rows[i] belong
    // to contacts[i]. A test that edits score.rows[i] therefore changes what is written for
    // contact i.
    contest::Selection selection;
    contest::Draft draft;
    contest::Score score;
    explicit Contacts(const std::vector<Contact>& contacts) {
        kavlo::store::logfile::Log::Builder log(false, "\r\n");
        for (const Contact& c : contacts) {
            // Filled by position, so the order must match the fields of QSO. The received report
            // is fixed at "599"; a test that needs another one puts "rst_received" into the draft
            // values.
            const kavlo::store::logfile::QSO qso{c.date,        c.time, c.band, c.mode, c.call,
                                                 c.sent_report, "599",  "",     "",     c.remarks};
            log.add({}, &qso);
        }
        const auto source =
            kavlo::store::search::row_source("JE7QWX", "/data/2025_JE7QWX_.txt", log.finish({}, {}));
        for (std::size_t i = 0; i < contacts.size(); ++i) {
            const Contact& c = contacts[i];
            selection.rows.emplace_back(source, i);
            // The key is taken from the row just appended, so the selection must grow before the
            // draft is written.
            draft[contest::key(selection.rows.back())] = c.values;
            contest::ScoreRow row;
            // The score is set by hand and not worked out by contest::check, so the writers are
            // tested apart from the scoring rules.
            row.points = Decimal(1);
            row.reason = "通常点";
            score.rows.push_back(row);
        }
        // Points and total equal the number of contacts, so one contact claims a score of 1. They
        // are set once: a test that later changes a row's points leaves the total as it was.
        score.points = Decimal(static_cast<std::int64_t>(contacts.size()));
        score.total = score.points;
    }
};

// A template with the six required columns and no header.
Document bare_template() {
    // Starts from the default template and takes parts away, so modes, encoding and the other
    // settings stay those of the default.
    Document t = tmpl::default_template();
    // With no header entries the tests need to supply CONTEST and nothing else. START-OF-LOG,
    // CREATED-BY, CALLSIGN, CONTEST and CLAIMED-SCORE do not come from this array.
    t["headers"] = Document::array();
    Document columns = Document::array();
    for (const Document& c : t["columns"]) {
        const std::string source = c["source"];
        // The reports and numbers go, because an empty value in such a column is refused, as the
        // "empty value" case of ColumnRules shows. Without them a contact with an empty draft can
        // be written.
        if (source != "rst_sent" && source != "sent" && source != "rst_received" && source != "received")
            columns.push_back(c);
    }
    t["columns"] = columns;
    return t;
}

// Enough for bare_template(), whose header list is empty. With the full default template the same
// fields would be refused for the missing headers.
const Document CONTEST_FIELDS = {{"CONTEST", "JA-DX"}};

// The lines of a written file without their CR LF.
Strings lines_of(const std::string& data) {
    // Each line, the last one too, must end in CR LF, since the next start is counted from the one
    // found. For "A\r\nB\r\n" start goes 0, 3, 6 and the loop ends at the size; empty data gives
    // no lines.
    Strings out;
    for (std::size_t start = 0; start < data.size();) {
        const std::size_t end = data.find("\r\n", start);
        out.push_back(data.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// Counts QSO and X-QSO lines together in file order, n from 0. at() throws when there are fewer
// lines, so a file without the expected contact fails the test and is not read past its end.
std::string qso_line(const contest::Written& w, std::size_t n = 0) {
    Strings qsos;
    for (const std::string& l : lines_of(w.data)) {
        if (l.starts_with("QSO: ") || l.starts_with("X-QSO: ")) qsos.push_back(l);
    }
    return qsos.at(n);
}

// Each case writes a log of one contact. The 144, 433 and 1200 bands give a fixed band name
// whatever the policy, and even with a frequency in the draft. On the lower bands "actual" demands
// the frequency, while "band" falls back to the band's own value with a warning. A frequency that
// is given is checked under "band" too, so "7010.5" and "0" are refused there.
TEST(CabrilloWriter, FrequencyPolicyAndBandMap) {
    const std::string band_warning =
        "実周波数が空欄の交信は、テンプレート設定に従いバンド識別値を出力しました。";
    const struct {
        const char* band;
        const char* frequency;  // the draft's, "" for none
        const char* policy;
        const char* rule_id;
        // A frequency field is exactly five characters, padded on the left, as in "  144" or "
        // 1.2G". Anything longer is taken as a refusal, so a new case must keep its leading
        // blanks.
        std::string expected;  // the frequency field, or the refusal
        bool warned;
    } cases[] = {
        {"144", "145010", "actual", "", "  144", false},
        {"433", "", "actual", "", "  432", false},
        {"1200", "", "band", "", " 1.2G", false},
        {"7", "007010", "actual", "", " 7010", false},
        {"14", "", "actual", "", "1行目の実周波数（kHz）を補完してください。", false},
        {"14", "", "band", "", "14000", true},
        {"1.9", "", "band", "", " 1800", true},
        {"10", "", "band", "", "Cabrilloのバンド対応がありません: 10", false},
        {"7", "7010.5", "band", "", "実周波数はkHzの正の整数です。", false},
        {"7", "0", "band", "", "実周波数はkHzの正の整数です。", false},
        {"7", "7010", "band", "jarl_world_wide_rtty", "    7", false},
    };
    for (const auto& c : cases) {
        Contact contact{.band = c.band};
        // An empty string in the table leaves the key out altogether, so these cases test a
        // missing frequency and not a blank one.
        if (*c.frequency) contact.values["frequency"] = std::string(c.frequency);
        Contacts in({contact});
        Document t = bare_template();
        t["frequency"] = c.policy;
        t["rule_id"] = c.rule_id;
        // The refusals are far longer than five bytes, so the length alone tells the two kinds of
        // expectation apart.
        if (c.expected.size() > 5) {
            EXPECT_EQ(
                refusal([&] { contest::cabrillo(in.selection, in.draft, in.score, CONTEST_FIELDS, &t); }),
                c.expected)
                << c.band << " " << c.policy;
            continue;
        }
        const contest::Written w = contest::cabrillo(in.selection, in.draft, in.score, CONTEST_FIELDS, &t);
        // The first five characters are "QSO: ", and the frequency fills the next five.
        EXPECT_EQ(qso_line(w).substr(5, 5), c.expected) << c.band << " " << c.policy;
        const bool warned = std::find(w.warnings.begin(), w.warnings.end(), band_warning) != w.warnings.end();
        EXPECT_EQ(warned, c.warned) << c.band << " " << c.policy;
        // The total is checked as well, so an unexpected extra warning fails the case. Band
        // fallback adds one and a rule id adds one: the jarl_world_wide_rtty case has no fallback
        // and expects 1, the plain "actual" cases expect 0.
        EXPECT_EQ(w.warnings.size(), (c.warned ? 1u : 0u) + (std::string(c.rule_id).empty() ? 0u : 1u));
    }
}

// Modes are matched after trimming blanks and ignoring case, so " usb " becomes PH. A mode missing
// from the template's table, such as PSK31, is refused with its line number and is not guessed.
TEST(CabrilloWriter, ModesTimesAndCheckLogLines) {
    const struct {
        const char* mode;
        // Two characters are the Cabrillo mode; anything longer is the refusal.
        std::string expected;
    } modes[] = {
        {"FT8-JT", "DG"},
        {" usb ", "PH"},
        {"FREEDV", "DG"},
        {"RTTY", "RY"},
        {"PSK31", "1行目のMODE対応がありません: PSK31"},
    };
    for (const auto& m : modes) {
        Contacts in({Contact{.mode = m.mode}});
        const Document t = bare_template();
        if (m.expected.size() > 2) {
            EXPECT_EQ(
                refusal([&] { contest::cabrillo(in.selection, in.draft, in.score, CONTEST_FIELDS, &t); }),
                m.expected);
        } else {
            const auto w = contest::cabrillo(in.selection, in.draft, in.score, CONTEST_FIELDS, &t);
            // The mode starts at 11: five characters of "QSO: ", five of frequency and one blank.
            EXPECT_EQ(qso_line(w).substr(11, 2), m.expected) << m.mode;
        }
    }
    // 2025-01-01 08:30 JST is 2024-12-31 23:30 UTC; a check-log contact's line is "X-QSO: ".
    Contacts in({Contact{.date = "2025-01-01", .time = "08:30"},
                 Contact{.date = "2025-01-01", .time = "09:05", .values = {{"checklog", true}}}});
    // The same bare template serves both contacts, so the two lines differ only in prefix, date
    // and time.
    const Document t = bare_template();
    const auto w = contest::cabrillo(in.selection, in.draft, in.score, CONTEST_FIELDS, &t);
    // Whole lines are compared, which also pins the padding: both calls are filled to 13
    // characters, the last one too, so the seven blanks at the end matter.
    EXPECT_EQ(qso_line(w, 0), "QSO:  7000 CW 2024-12-31 2330 JE7QWX        JA1ABC       ");
    // 09:05 JST less nine hours is 00:05 UTC on the same day, so the two contacts, 35 minutes
    // apart, fall in different years. The prefix is two characters longer and the rest of the line
    // moves right with it.
    EXPECT_EQ(qso_line(w, 1), "X-QSO:  7000 CW 2025-01-01 0005 JE7QWX        JA1ABC       ");
}

// Each case adds one column after the call, the last column of the bare template, so the end of
// the line shows the call, a blank and the new column. A width is a limit: "JA1ABC/123456" has 13
// characters and fits, one more is refused and not cut.
TEST(CabrilloWriter, ColumnRules) {
    // Builds a template column, left-aligned. part picks one blank-separated piece counted from 1:
    // part 2 of "599 10" is "10", and part 3 is refused as missing. The cases that leave part at 0
    // expect their value undivided.
    const auto column = [](const char* source, int width, int part = 0, const char* literal = "") {
        return Document{
            {"source", source}, {"width", width}, {"align", "left"}, {"part", part}, {"literal", literal}};
    };
    const struct {
        const char* what;
        Document extra;  // one more column
        DraftValues values;
        const char* call;
        // The rule id loosens some checks. Transmitter "5" passes under all_asian_dx_cw, where
        // otherwise 0 or 1 is demanded, and the grid "ZZ00" passes under ww-digi though its
        // letters lie outside the A to R of real grid fields.
        const char* rule_id;
        // An expectation that begins with "JA1ABC" is the line's tail, and any other is a refusal.
        // A new case must keep to this call prefix to be judged as a written line.
        std::string expected;  // the line's tail, or the refusal
    } cases[] = {
        {"exact width",
         column("sent", 3),
         {{"sent", std::string("599")}},
         "JA1ABC/123456",
         "",
         "JA1ABC/123456 599"},
        {"one more",
         column("sent", 3),
         {{"sent", std::string("599")}},
         "JA1ABC/1234567",
         "",
         "1行目 call が幅13を超えています: JA1ABC/1234567"},
        {"part",
         column("received", 3, 2),
         {{"received", std::string("599 10")}},
         "JA1ABC",
         "",
         "JA1ABC        10 "},
        {"missing part",
         column("received", 3, 3),
         {{"received", std::string("599 10")}},
         "JA1ABC",
         "",
         "1行目のナンバー部分が不足しています。"},
        {"empty value", column("received", 3), {}, "JA1ABC", "", "1行目 receivedを入力してください。"},
        {"literal", column("literal", 4, 0, "ABC"), {}, "JA1ABC", "", "JA1ABC        ABC "},
        {"tx 1", column("tx", 1), {{"tx", std::string("1")}}, "JA1ABC", "", "JA1ABC        1"},
        {"tx 2", column("tx", 1), {{"tx", std::string("2")}}, "JA1ABC", "", "送信機番号は0または1です。"},
        {"asian tx 5",
         column("tx", 1),
         {{"tx", std::string("5")}},
         "JA1ABC",
         "all_asian_dx_cw",
         "JA1ABC        5"},
        {"grid",
         column("his_grid", 6),
         {{"his_grid", std::string("pm95ab")}},
         "JA1ABC",
         "",
         "JA1ABC        pm95ab"},
        {"bad grid",
         column("my_grid", 6),
         {{"my_grid", std::string("PM9")}},
         "JA1ABC",
         "",
         "GLは4または6文字です。"},
        {"ZZ00",
         column("his_grid", 4),
         {{"his_grid", std::string("ZZ00")}},
         "JA1ABC",
         "",
         "GLは4または6文字です。"},
        {"ZZ00 ww-digi",
         column("his_grid", 4),
         {{"his_grid", std::string("ZZ00")}},
         "JA1ABC",
         "ww-digi",
         "JA1ABC        ZZ00"},
        {"non-ASCII",
         column("sent", 3),
         {{"sent", std::string("５９９")}},
         "JA1ABC",
         "",
         "JA1ABC        599"},  // NFKC makes it ASCII
        {"Japanese",
         column("sent", 3),
         {{"sent", std::string("東")}},
         "JA1ABC",
         "",
         "1行目 sentは半角英数字・記号で入力してください。"},
    };
    for (const auto& c : cases) {
        Contacts in({Contact{.call = c.call, .values = c.values}});
        Document t = bare_template();
        // Appended last, so that the text checked below ends the line.
        t["columns"].push_back(c.extra);
        t["rule_id"] = c.rule_id;
        std::string got;
        // Line and refusal go into the same string, so a case that is refused when it should be
        // written, or the reverse, fails with the actual text shown.
        try {
            got = qso_line(contest::cabrillo(in.selection, in.draft, in.score, CONTEST_FIELDS, &t));
        } catch (const std::invalid_argument& e) {
            got = e.what();
        }
        if (!c.expected.starts_with("JA1ABC")) {
            EXPECT_EQ(got, c.expected) << c.what;
        } else {
            // The blank in front makes the call start at its own column. Trailing blanks count:
            // "ABC" in a width of 4 must end the line as "ABC ".
            EXPECT_TRUE(got.ends_with(" " + c.expected)) << c.what << ": " << got;
        }
    }
}

// One set of fields that is accepted is written first and checked line by line. Each refusal then
// changes as little as it can from that set, so the message can come only from the change.
TEST(CabrilloWriter, HeadAndHeaderLines) {
    // Used only for the null template at the end; the other files are made from the contact inside
    // the rows lambda.
    Contacts in({Contact{}});
    const Document full = tmpl::default_template();
    // The address mixes CR LF and LF and holds an empty line and one of blanks. Both are dropped,
    // leaving three ADDRESS lines, while each line of SOAPBOX gets a header line of its own.
    const Document fields = {{"CONTEST", "JA-DX"},
                             {"NAME", "Taro Yamada"},
                             {"ADDRESS", "1-2-3 Aoba\r\n\r\n  \nSendai\nMiyagi"},
                             {"CATEGORY-OPERATOR", "SINGLE-OP"},
                             {"CATEGORY-BAND", "ALL"},
                             {"CATEGORY-POWER", "LOW"},
                             {"CATEGORY-MODE", "CW"},
                             {"SOAPBOX", "Thanks\nfor the contest"}};
    // Writes one contact with these fields and returns the lines. The contact has numbers filled
    // in because the full template, unlike the bare one, keeps the exchange columns.
    const auto rows = [&](const Document& t, const Document& f) {
        Contacts c(
            {Contact{.values = {{"sent", std::string("599 05")}, {"received", std::string("599 10")}}}});
        return lines_of(contest::cabrillo(c.selection, c.draft, c.score, f, &t).data);
    };
    const Strings lines = rows(full, fields);
    // Five fixed lines, four categories, one name, three address lines and two of soapbox make 15.
    // The headers follow the template's order and not that of the fields, where NAME stands before
    // the categories.
    const Strings head(lines.begin(), lines.begin() + 15);
    EXPECT_EQ(head,
              (Strings{"START-OF-LOG: 3.0", "CREATED-BY: Kavlo " + std::string(kavlo::store::kit::VERSION),
                       "CALLSIGN: JE7QWX", "CONTEST: JA-DX", "CLAIMED-SCORE: 1",
                       "CATEGORY-OPERATOR: SINGLE-OP", "CATEGORY-BAND: ALL", "CATEGORY-POWER: LOW",
                       "CATEGORY-MODE: CW", "NAME: Taro Yamada", "ADDRESS: 1-2-3 Aoba", "ADDRESS: Sendai",
                       "ADDRESS: Miyagi", "SOAPBOX: Thanks", "SOAPBOX: for the contest"}));
    // The closing line comes after the contacts, so it is looked up from the back and not by
    // number.
    EXPECT_EQ(lines.back(), "END-OF-LOG:");

    const struct {
        const char* what;
        // Changes copies of the template and the fields made for this case, so no change reaches
        // the next one.
        std::function<void(Document& t, Document& f)> edit;
        std::string message;
    } refusals[] = {
        {"seven address lines", [](Document&, Document& f) { f["ADDRESS"] = "1\n2\n\n3\n4\n5\n6\n7"; },
         "ADDRESSは6行以内です。"},
        {"multi-op", [](Document&, Document& f) { f["CATEGORY-OPERATOR"] = "MULTI-OP"; },
         "MULTI-OPには送信機区分とOPERATORSが必要です。"},
        {"missing name", [](Document&, Document& f) { f.erase("NAME"); }, "NAMEを入力してください。"},
        {"every missing header at once",
         [](Document&, Document& f) {
             // A header that is blank counts as missing just like one that is absent. Both are
             // named in a single message in the template's order, CATEGORY-BAND before NAME,
             // although NAME is removed first.
             f.erase("NAME");
             f["CATEGORY-BAND"] = " ";
         },
         "CATEGORY-BAND、NAMEを入力してください。"},
        {"name not text", [](Document&, Document& f) { f["NAME"] = 5; }, "NAMEは文字列です。"},
        {"long name", [](Document&, Document& f) { f["NAME"] = std::string(76, 'N'); },
         "NAMEは1行75文字以内です。"},
        {"long address line", [](Document&, Document& f) { f["ADDRESS"] = std::string(46, 'A'); },
         "ADDRESSは1行45文字以内です。"},
        {"outside choices", [](Document&, Document& f) { f["CATEGORY-POWER"] = "MEDIUM"; },
         "CATEGORY-POWERがテンプレートの候補にありません。"},
        {"not standard",
         [](Document& t, Document& f) {
             // Entry 2 of the default template's headers is CATEGORY-POWER. With choices the value
             // is checked against them, as in the case before; with an empty list it is checked
             // against the standard values, hence the other message for the same "MEDIUM".
             // Reordering the default headers would break this case.
             t["headers"][2]["choices"] = Document::array();
             f["CATEGORY-POWER"] = "MEDIUM";
         },
         "CATEGORY-POWERが標準値ではありません。"},
        {"Japanese in ascii", [](Document&, Document& f) { f["NAME"] = "山田"; },
         "NAMEは半角英数字・記号で入力してください。"},
        {"Japanese in cp932 is fine, not é",
         [](Document& t, Document& f) {
             // CP932 holds the Japanese name but not é, so the message names that one character
             // and leaves 山田 out.
             t["encoding"] = "cp932";
             f["NAME"] = "山田 é";
         },
         "選択した文字コードで出力できない文字があります: 'é'"},
        {"contest", [](Document&, Document& f) { f["CONTEST"] = "ja dx"; },
         "CONTESTは大文字英数字と-、32文字までです。"},
        {"no contest", [](Document&, Document& f) { f.erase("CONTEST"); }, "CONTESTを入力してください。"},
        {"invalid template", [](Document& t, Document&) { t["modes"] = Document::object(); },
         "モード対応表が空です。"},
    };
    // Template and fields are copied afresh for each case, then edited, then written; the
    // comparison covers the whole message.
    for (const auto& r : refusals) {
        Document t = full;
        Document f = fields;
        r.edit(t, f);
        EXPECT_EQ(refusal([&] { rows(t, f); }), r.message) << r.what;
    }
    // A multi-operator entry with both, the template's CONTEST as default, UTF-8 Japanese kept.
    Document t = full;
    // The template's contest fills in when the fields lack CONTEST. The "no contest" case above
    // removes the same field without this default and is refused.
    t["contest"] = "ALL-JA";
    t["encoding"] = "utf-8";
    Document f = fields;
    f.erase("CONTEST");
    // MULTI-OP on its own is refused in the table above; it needs the transmitter category and the
    // operators set below.
    f["CATEGORY-OPERATOR"] = "MULTI-OP";
    f["CATEGORY-TRANSMITTER"] = "ONE";
    f["OPERATORS"] = "JE7QWX JA1ABC";
    f["NAME"] = "山田太郎";
    const Strings multi = rows(t, f);
    // CONTEST is the fourth line, after START-OF-LOG, CREATED-BY and CALLSIGN.
    EXPECT_EQ(multi[3], "CONTEST: ALL-JA");
    EXPECT_NE(std::find(multi.begin(), multi.end(), "NAME: 山田太郎"), multi.end());
    // The template is passed by pointer, and a null one is refused with a message asking to choose
    // a template.
    EXPECT_EQ(refusal([&] { contest::cabrillo(in.selection, in.draft, in.score, fields, nullptr); }),
              "出力テンプレートを選択してください。");
}

// The steps change the same score one after another, so their order matters: a fractional total,
// then none, then none with the unscored mark, and last the template that permits it.
TEST(CabrilloWriter, ClaimedScore) {
    Contacts in({Contact{}});
    Document t = bare_template();
    in.score.total = Decimal::from_string("12.5");
    EXPECT_EQ(refusal([&] { contest::cabrillo(in.selection, in.draft, in.score, CONTEST_FIELDS, &t); }),
              "総得点は0以上の整数である必要があります。");
    // The total is optional. A missing one gets a message of its own, different from that for a
    // total that is present but not whole.
    in.score.total.reset();
    EXPECT_EQ(refusal([&] { contest::cabrillo(in.selection, in.draft, in.score, CONTEST_FIELDS, &t); }),
              "総得点は整数である必要があります。");
    // Only an unscored submission of the "ww-digi" template leaves the line out.
    in.score.unscored_submission = true;
    // The mark alone changes nothing: the template has no "ww-digi" rule id yet, so the total is
    // still demanded.
    EXPECT_EQ(refusal([&] { contest::cabrillo(in.selection, in.draft, in.score, CONTEST_FIELDS, &t); }),
              "総得点は整数である必要があります。");
    t["rule_id"] = "ww-digi";
    const Strings lines =
        lines_of(contest::cabrillo(in.selection, in.draft, in.score, CONTEST_FIELDS, &t).data);
    // Without headers CLAIMED-SCORE would be the fifth line. Left out, it lets the first contact
    // move up to index 4.
    EXPECT_EQ(lines[4].substr(0, 5), "QSO: ");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("CLAIMED"); }),
              0);
}

// ---- zLog -----------------------------------------------------------------------------------------

const Document ZLOG_FIELDS = {{"zone", "JST"}, {"power_code", "M"}};

// Hands over the score held in `in` as it stands, so edits a test makes to score.rows reach the
// file. The rule comes second here, an argument the Cabrillo writer does not take.
contest::Written zlog_of(Contacts& in, const Document& fields = ZLOG_FIELDS,
                         const Document& rule = contest::default_rule()) {
    return contest::zlog(in.selection, rule, in.draft, in.score, fields);
}

// The cells of each data row (the file's records after the header; cells hold no quote or comma).
std::vector<Strings> cells_of(const contest::Written& w) {
    std::vector<Strings> out;
    // Skips the three bytes of the UTF-8 byte order mark, which RowsFlagsAndWarnings checks
    // separately.
    const Strings lines = lines_of(w.data.substr(3));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        Strings cells;
        const std::string& l = lines[i];
        // Starts behind the opening quote and, after each cell, steps over the three characters
        // between two cells: quote, comma, quote. In "ab","c" the cells start at 1 and 6, and the
        // next start, 10, is past the end. An empty cell gives an empty string, so the column
        // numbers stay right.
        for (std::size_t start = 1; start < l.size();) {
            const std::size_t end = l.find('"', start);
            cells.push_back(l.substr(start, end - start));
            start = end + 3;
        }
        out.push_back(cells);
    }
    return out;
}

// The sent and received numbers as draft values, the same for each contact unless a test passes
// others.
DraftValues numbers(const char* sent = "1013", const char* received = "1001") {
    return {{"sent", std::string(sent)}, {"received", std::string(received)}};
}

TEST(ZlogWriter, BandsModesReportsAndRefusals) {
    const struct {
        const char* what;
        // Reports are read as integers, so "+59" and "059" become 59 and "-0" becomes 0.
        // 2147483648 is one more than a signed 32-bit integer holds and is refused. The "5x9" case
        // shows that a report in the draft is used in place of the log's valid 599.
        Contact contact;
        // The zone must be JST or UTC, and the power comes either from power_code or, with
        // split_power, from the last letter of the sent number. Splitting "1013M" gives NrSent
        // 1013 and Power M; "M" alone and "1013" are refused, since number and letter must both be
        // there.
        Document fields;
        // The two UTC cases share one contact: 2025-02-01 00:30 JST is 15:30 UTC on 2025-01-31, so
        // the date goes back over the end of a month.
        std::string expected;  // "column=value" or the refusal
    } cases[] = {
        {"433", Contact{.band = "433", .values = numbers()}, ZLOG_FIELDS, "Band=430"},
        {"1.8", Contact{.band = "1.8", .values = numbers()}, ZLOG_FIELDS, "Band=1.9"},
        {"10.1G", Contact{.band = "10.1G", .values = numbers()}, ZLOG_FIELDS, "Band=10.1G"},
        {"10000", Contact{.band = "10000", .values = numbers()}, ZLOG_FIELDS,
         "zLogに正確に対応しないBANDです: 10000"},
        {"SSB", Contact{.mode = " SSB", .values = numbers()}, ZLOG_FIELDS, "Mode=SSB"},
        {"ssb", Contact{.mode = "ssb", .values = numbers()}, ZLOG_FIELDS,
         "zLogに正確に対応しないMODEです: ssb"},
        {"power code", Contact{.values = numbers()}, ZLOG_FIELDS, "Power=M"},
        {"split",
         Contact{.values = numbers("1013M")},
         {{"zone", "JST"}, {"split_power", true}},
         "NrSent=1013"},
        {"split power",
         Contact{.values = numbers("1013M")},
         {{"zone", "JST"}, {"split_power", true}},
         "Power=M"},
        {"split alone",
         Contact{.values = numbers("M")},
         {{"zone", "JST"}, {"split_power", true}},
         "電力コード分離には送信番号末尾のP/L/M/Hが必要です。"},
        {"split without code",
         Contact{.values = numbers("1013")},
         {{"zone", "JST"}, {"split_power", true}},
         "電力コード分離には送信番号末尾のP/L/M/Hが必要です。"},
        {"no code",
         Contact{.values = numbers()},
         {{"zone", "JST"}},
         "zLogの時刻基準と電力コードを指定してください。"},
        {"zone",
         Contact{.values = numbers()},
         {{"zone", "GMT"}, {"power_code", "M"}},
         "zLogの時刻基準と電力コードを指定してください。"},
        {"+59", Contact{.values = numbers(), .sent_report = "+59"}, ZLOG_FIELDS, "RSTSent=59"},
        {"059", Contact{.values = numbers(), .sent_report = "059"}, ZLOG_FIELDS, "RSTSent=59"},
        {"-0", Contact{.values = numbers(), .sent_report = "-0"}, ZLOG_FIELDS, "RSTSent=0"},
        {"-7", Contact{.values = numbers(), .sent_report = "-7"}, ZLOG_FIELDS, "RSTSent=-7"},
        {"2^31", Contact{.values = numbers(), .sent_report = "2147483648"}, ZLOG_FIELDS,
         "zLogのRSTは整数に変換できる必要があります。"},
        {"draft report",
         Contact{.values = {{"sent", std::string("1")},
                            {"received", std::string("2")},
                            {"rst_received", std::string("5x9")}}},
         ZLOG_FIELDS, "zLogのRSTは整数に変換できる必要があります。"},
        {"number blank", Contact{.values = numbers("10 13")}, ZLOG_FIELDS,
         "送信番号の途中に空白は入れられません。"},
        {"tx",
         Contact{.values = {{"sent", std::string("1")},
                            {"received", std::string("2")},
                            {"tx", std::string("1")}}},
         ZLOG_FIELDS, "TX=1"},
        {"tx 2",
         Contact{.values = {{"sent", std::string("1")},
                            {"received", std::string("2")},
                            {"tx", std::string("2")}}},
         ZLOG_FIELDS, "TXは0または1です。"},
        {"freq",
         Contact{.values = {{"sent", std::string("1")},
                            {"received", std::string("2")},
                            {"frequency", std::string("7.0100")}}},
         ZLOG_FIELDS, "Freq=7.0100"},
        {"freq exponent",
         Contact{.values = {{"sent", std::string("1")},
                            {"received", std::string("2")},
                            {"frequency", std::string("1.44e2")}}},
         ZLOG_FIELDS, "Freq=144"},
        {"freq zero",
         Contact{.values = {{"sent", std::string("1")},
                            {"received", std::string("2")},
                            {"frequency", std::string("0")}}},
         ZLOG_FIELDS, "周波数が不正です。"},
        {"memo", Contact{.values = numbers(), .remarks = "a\\nb"}, ZLOG_FIELDS,
         "RMKSに文字列 \\n があり、zLogが改行として切り詰めます。メモ引継ぎをOFFにしてください。"},
        {"memo off",
         Contact{.values = numbers(), .remarks = "a\\nb"},
         {{"zone", "JST"}, {"power_code", "M"}, {"memo", false}},
         "Memo="},
        {"memo control", Contact{.values = numbers(), .remarks = "a\tb"}, ZLOG_FIELDS,
         "RMKSに制御文字があります。"},
        {"utc",
         Contact{.date = "2025-02-01", .time = "00:30", .values = numbers()},
         {{"zone", "UTC"}, {"power_code", "M"}},
         "Date=2025/01/31"},
        {"utc time",
         Contact{.date = "2025-02-01", .time = "00:30", .values = numbers()},
         {{"zone", "UTC"}, {"power_code", "M"}},
         "Time=15:30:00"},
        {"jst", Contact{.date = "2025-02-01", .time = "00:30", .values = numbers()}, ZLOG_FIELDS,
         "Time=00:30:00"},
    };
    for (const auto& c : cases) {
        Contacts in({c.contact});
        std::string got;
        try {
            const auto rows = cells_of(zlog_of(in, c.fields));
            // Taken up to the "="; a refusal text has none and is kept whole. If such a case is
            // written after all, the text matches no column name and the check below reports it.
            const std::string name = c.expected.substr(0, c.expected.find('='));
            const auto column = std::find(contest::ZLOG_HEADER.begin(), contest::ZLOG_HEADER.end(), name);
            ASSERT_NE(column, contest::ZLOG_HEADER.end()) << c.what;
            // The cell is found through the column's place in ZLOG_HEADER, so these cases do not
            // depend on fixed column numbers.
            got = name + "=" + rows.at(0).at(static_cast<std::size_t>(column - contest::ZLOG_HEADER.begin()));
        } catch (const std::invalid_argument& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// Three contacts, the third repeating the first, written under different rules to show how the
// flags depend on band and score. Later blocks use contacts of their own for memo, quoting and
// long rows.
TEST(ZlogWriter, RowsFlagsAndWarnings) {
    Contacts in({Contact{.band = "7", .call = "JA1ABC", .values = numbers("1013", "1001")},
                 Contact{.band = "14", .call = "JA2BCD", .values = numbers("1013", "1001")},
                 Contact{.band = "7", .call = "JA1ABC", .values = numbers("1013", "1001")}});
    // The same multiplier on each row, so that only band and order decide which row is new.
    for (auto& row : in.score.rows) row.multi = "10";
    // The repeat is marked by hand in the score, with both the reason and the points of a
    // duplicate.
    in.score.rows[2].reason = "重複";
    in.score.rows[2].points = Decimal(0);
    // Full-width letters with blanks around them; the row below expects them as plain "JE7QWX" in
    // cell 17.
    const Document fields = {{"zone", "JST"}, {"power_code", "L"}, {"operator", " ＪＥ７ＱＷＸ "}};
    Document per_band = contest::default_rule();
    per_band["multi1"]["per_band"] = true;
    const auto w = zlog_of(in, fields, per_band);
    // The byte order mark comes first, then a header whose names are quoted like the cells.
    EXPECT_TRUE(w.data.starts_with("\xEF\xBB\xBF\"Date\",\"Time\",\"TimeZone\",\"CallSign\""));
    const auto rows = cells_of(w);
    // Stops the test before rows are read by number. Cells used below: 8 is the serial number, 12
    // the multiplier, 14 the new-multiplier flag, 16 the points, 18 the memo and 20 the duplicate
    // flag.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Strings{"2025/01/01", "08:30:00", "JST", "JA1ABC", "599", "1013",  "599",
                                "1001",       "1",        "CW",  "7",      "L",   "10",    "",
                                "True",       "False",    "1",   "JE7QWX", "",    "False", "False",
                                "0",          "0",        "0",   "0",      "0",   "",      "False",
                                "",           "False",    "0",   "False",  "",    "False"}));
    // Per band the 14 MHz contact is new again; the duplicate is flagged and new nowhere.
    EXPECT_EQ(rows[1][14], "True");
    EXPECT_EQ(rows[2][14], "False");
    EXPECT_EQ(rows[2][20], "True");
    EXPECT_EQ(rows[2][16], "0");
    // A duplicate keeps its place in the numbering, so the third row is 3.
    EXPECT_EQ(rows[2][8], "3");
    // Overall, the multiplier is new once.
    Document overall_rule = contest::default_rule();
    overall_rule["multi1"]["per_band"] = false;
    const auto overall = cells_of(zlog_of(in, fields, overall_rule));
    // The 14 MHz row loses its flag, since "10" already came on 7 MHz.
    EXPECT_EQ(overall[1][14], "False");
    EXPECT_EQ(w.warnings, (Strings{"送信番号は全文をNrSentへ出力します。zLog定義で $P "
                                   "を追加する場合は電力コード分離を選択してください。",
                                   "zLog側で対象コンテストと自局を設定し、再計算してください。第二マルチ・地"
                                   "域・QSL等の専用フラグは未設定です。"}));
    // Bands that zLog writes alike are one band for the new-multiplier flag.
    Contacts alike({Contact{.band = "1.9", .values = numbers()}, Contact{.band = "1.8", .values = numbers()},
                    Contact{.band = "3.5", .values = numbers()}});
    // 1.9 and 1.8 are both written as 1.9, so the second row is not new even per band, while 3.5
    // is.
    for (auto& row : alike.score.rows) row.multi = "10";
    const auto alike_rows = cells_of(zlog_of(alike, fields, per_band));
    EXPECT_EQ(alike_rows[0][14], "True");
    EXPECT_EQ(alike_rows[1][14], "False");
    EXPECT_EQ(alike_rows[2][14], "True");
    // A quote in a cell is doubled inside the cell's own quotes.
    Contacts quoted({Contact{.values = numbers(), .remarks = "say \"73\"\""}});
    // Searched in the raw data, since cells_of ends a cell at the first quote. The memo holds
    // three quotes, which become six, and the closing one follows.
    EXPECT_NE(zlog_of(quoted).data.find(R"(,"","say ""73""""","False",)"), std::string::npos);
    // An imported contact's memo is the operator's remarks, without another program's fields or RMKS2.
    Contacts imported({Contact{.values = numbers(), .remarks = kavlo::test::imported_remarks("say 73")}});
    EXPECT_EQ(cells_of(zlog_of(imported))[0][18], "say 73");
    // Rows far longer than the writer's estimate of a row: the file grows and keeps every cell.
    const std::string long_remarks(1'000, 'r');
    Contacts long_rows({Contact{.values = numbers(), .remarks = long_remarks},
                        Contact{.call = "JA2BCD", .values = numbers(), .remarks = long_remarks}});
    const auto long_cells = cells_of(zlog_of(long_rows));
    ASSERT_EQ(long_cells.size(), 2u);
    for (const Strings& row : long_cells) {
        // The length is checked too, so cells lost or added while the output grows are noticed.
        EXPECT_EQ(row.size(), 34u);
        EXPECT_EQ(row[18], long_remarks);
    }
    Contacts split({Contact{.values = numbers("1013H")}});
    // With the power split off the number, the advice about it falls away and one of the two
    // warnings remains.
    EXPECT_EQ(zlog_of(split, {{"zone", "UTC"}, {"split_power", true}}).warnings.size(), 1u);
    // A point that is not whole refuses the file.
    in.score.rows[1].points = Decimal::from_string("0.5");
    EXPECT_EQ(refusal([&] { zlog_of(in, fields, per_band); }), "交信得点は0以上の整数である必要があります。");
}

// A schema-2 rule's multi1 is off and never per band: a row is new when any of its set tokens is.
// jcc per band and pref overall: the second band's contact brings a new jcc token of its band.
TEST(ZlogWriter, SchemaTwoNewMultiplierFollowsTheSetTokens) {
    Contacts in({Contact{.band = "7", .values = numbers()}, Contact{.band = "14", .values = numbers()},
                 Contact{.band = "14", .call = "JA2BCD", .values = numbers()}});
    // The tokens hold the multiplier set, the band or "" for overall, and the value. The second
    // row brings jcc on 14 for the first time although pref 01 is known, so it is new; the third
    // repeats both and is not.
    const std::vector<contest::MultiplierToken> tokens[] = {
        {{"jcc", "7", "0101"}, {"pref", "", "01"}},
        {{"jcc", "14", "0101"}, {"pref", "", "01"}},
        {{"jcc", "14", "0101"}, {"pref", "", "01"}},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        in.score.rows[i].multiplier_tokens = tokens[i];
        // The text is the same on the three rows, so under schema 2 only the tokens can tell them
        // apart.
        in.score.rows[i].multi = "jcc:0101 / pref:01";
    }
    Document rule = contest::default_rule();
    rule["schema"] = 2;
    rule["multi1"]["per_band"] = false;
    const auto rows = cells_of(zlog_of(in, ZLOG_FIELDS, rule));
    EXPECT_EQ(rows[0][14], "True");
    EXPECT_EQ(rows[1][14], "True");
    EXPECT_EQ(rows[2][14], "False");
    // The multiplier cell carries the score's text as it is, not the tokens.
    EXPECT_EQ(rows[1][12], "jcc:0101 / pref:01");
    // The same tokens under schema 1 keep the schema-1 rule: one multiplier, overall.
    rule["schema"] = 1;
    // Schema 1 goes by the text and the overall setting, so the second row, new above, is now a
    // repeat.
    EXPECT_EQ(cells_of(zlog_of(in, ZLOG_FIELDS, rule))[1][14], "False");
}

// `count` contacts from 2025-01-01 00:00, each at its own minute, contact i on `band(i)`.
template <typename Band>
std::vector<Contact> minute_by_minute(std::size_t count, Band&& band) {
    std::vector<Contact> contacts(count);
    for (std::size_t i = 0; i < count; ++i) {
        char date[32], time[32];
        // A day has 1,440 minutes. Contact 19,999 is on day 1 + 13 = 14 with 1,279 minutes over,
        // which is 21:19. The month is fixed, so count must stay within 31 days, that is 44,640
        // contacts.
        std::snprintf(date, sizeof date, "2025-01-%02zu", 1 + i / 1440);
        std::snprintf(time, sizeof time, "%02zu:%02zu", i % 1440 / 60, i % 60);
        contacts[i].date = date;
        contacts[i].time = time;
        contacts[i].band = band(i);
        contacts[i].values = numbers();
    }
    return contacts;
}

// A band zLog lacks on a row of every block of a long log (more blocks than threads make them, so one
// thread makes several): each block's rows made while the plan scores stop at it, and every later
// block refuses it again; the plan refuses the first such row.
TEST(ZlogWriter, BandZlogLacksInEveryBlockOfALongLog) {
    // Rows 999, 1,999 and so on have the unknown band, 41 of them in 41,000 contacts, spread
    // evenly over the log.
    Contacts in(minute_by_minute(41'000, [](std::size_t i) { return i % 1'000 == 999 ? "10000" : "7"; }));
    EXPECT_EQ(refusal([&] {
                  contest::plan(in.selection, contest::default_rule(), in.draft, "zLog令和版CSV",
                                ZLOG_FIELDS);
              }),
              "zLogに正確に対応しないBANDです: 10000");
}

// Logs far longer than the writers' blocks of rows (20,000 contacts, each at its own minute, two bands,
// multipliers that first come late in the log): every line in its place, a multiplier shown or flagged
// new on its first line only (in the JARL log's band order), characters the encoding lacks named in
// line order, and of two refusals the one of the earlier row.
TEST(SubmissionWriters, LongLogsKeepLineOrderFirstMultipliersAndTheFirstRefusal) {
    // Must stay above 18,000, since cases below change rows up to 19,000.
    constexpr std::size_t COUNT = 20'000;
    const std::vector<Contact> contacts =
        minute_by_minute(COUNT, [](std::size_t i) { return i % 3 == 0 ? "14" : "7"; });
    // The last digit cycles through 0 to 4, and from contact 9,000 on a suffix is added that
    // changes every 3,000 contacts: contact 8,999 has "4", 9,000 has "0-3" and 12,001 has "1-4".
    // New multipliers therefore keep appearing deep in the log.
    const auto multiplier = [](std::size_t i) {
        return std::to_string(i % 5) + (i >= 9'000 ? "-" + std::to_string(i / 3'000) : "");
    };
    const auto with_score = [&](Contacts& in) {
        for (std::size_t i = 0; i < COUNT; ++i) in.score.rows[i].multi = multiplier(i);
    };

    // zLog: rows in order with their serial numbers, NewMulti1 on the first (band, multiplier); a row
    // of the second block so long that the file outgrows the writer's estimate there.
    Document per_band = contest::default_rule();
    per_band["multi1"]["per_band"] = true;
    {
        std::vector<Contact> long_row = contacts;
        // Four MiB of remarks on a single row in the middle of the log.
        long_row[10'000].remarks.assign(std::size_t{4} << 20, 'r');
        Contacts in(long_row);
        with_score(in);
        const auto rows = cells_of(zlog_of(in, ZLOG_FIELDS, per_band));
        ASSERT_EQ(rows.size(), COUNT);
        EXPECT_EQ(rows[10'000][18], long_row[10'000].remarks);
        // Works out the expected flag apart from the writer: the insertion succeeds only the first
        // time a band and multiplier come together.
        std::set<std::pair<std::string, std::string>> seen;
        for (std::size_t i = 0; i < COUNT; ++i) {
            // ASSERT stops at the first wrong row, which the index names, so one slip does not
            // give thousands of messages.
            ASSERT_EQ(rows[i][1], contacts[i].time + ":00") << i;
            ASSERT_EQ(rows[i][8], std::to_string(i + 1)) << i;
            const bool fresh = seen.emplace(contacts[i].band, multiplier(i)).second;
            ASSERT_EQ(rows[i][14], fresh ? "True" : "False") << i;
        }
    }
    {
        std::vector<Contact> refused = contacts;
        // Two different problems, a band at row 9,000 and a mode at row 18,000, so the message
        // shows which row was taken.
        refused[9'000].band = "10000";
        refused[18'000].mode = "ssb";
        Contacts in(refused);
        with_score(in);
        EXPECT_EQ(refusal([&] { zlog_of(in, ZLOG_FIELDS, per_band); }),
                  "zLogに正確に対応しないBANDです: 10000");
        // The plan makes the cells that read no score while it scores: the same refusal, and for rows
        // it takes the same file as the writer alone on the plan's own score.
        EXPECT_EQ(
            refusal([&] { contest::plan(in.selection, per_band, in.draft, "zLog令和版CSV", ZLOG_FIELDS); }),
            "zLogに正確に対応しないBANDです: 10000");
        Contacts taken(contacts);
        // check returns the score as the second part of its result. The hand-made score is not
        // used here, because plan works out its own and the files must match byte for byte.
        const contest::Score score = contest::check(taken.selection, per_band, taken.draft).second;
        EXPECT_EQ(contest::plan(taken.selection, per_band, taken.draft, "zLog令和版CSV", ZLOG_FIELDS).data,
                  contest::zlog(taken.selection, per_band, taken.draft, score, ZLOG_FIELDS).data);
        // Likewise with a row far longer than the room the plan makes for a block's cells beforehand.
        std::vector<Contact> long_row = contacts;
        long_row[10'000].remarks.assign(std::size_t{1} << 20, 'r');
        Contacts longer(long_row);
        const contest::Score longer_score = contest::check(longer.selection, per_band, longer.draft).second;
        EXPECT_EQ(contest::plan(longer.selection, per_band, longer.draft, "zLog令和版CSV", ZLOG_FIELDS).data,
                  contest::zlog(longer.selection, per_band, longer.draft, longer_score, ZLOG_FIELDS).data);
    }

    // Cabrillo: the QSO lines in row order; of two rows without their frequency, the earlier named.
    {
        std::vector<Contact> cabrillo = contacts;
        // The policy below is "actual", so a row without a frequency would be refused.
        for (Contact& c : cabrillo) c.values["frequency"] = std::string(c.band == "7" ? "7010" : "14010");
        Document t = bare_template();
        t["frequency"] = "actual";
        Contacts in(cabrillo);
        Strings stamps;  // "YYYY-MM-DD HHMM" of each QSO line, in UTC
        for (const std::string& l :
             lines_of(contest::cabrillo(in.selection, in.draft, in.score, CONTEST_FIELDS, &t).data)) {
            // The date starts at 14, after prefix, frequency and mode; ten characters of date, a
            // blank and four of time make 15.
            if (l.starts_with("QSO: ")) stamps.push_back(l.substr(14, 15));
        }
        ASSERT_EQ(stamps.size(), COUNT);
        EXPECT_EQ(stamps.front(), "2024-12-31 1500");
        // The stamps have a fixed width, so text order is time order. Sorted, with no equal
        // neighbours and the right count, they show that no line is lost, doubled or moved.
        EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
        EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end());
        cabrillo[9'000].values.erase("frequency");
        cabrillo[17'000].values.erase("frequency");
        Contacts refused(cabrillo);
        EXPECT_EQ(refusal([&] {
                      contest::cabrillo(refused.selection, refused.draft, refused.score, CONTEST_FIELDS, &t);
                  }),
                  "9001行目の実周波数（kHz）を補完してください。");
    }

    // JARL (the QSO party's names, TAB between columns), sorted by band: 7 MHz lines, then 14 MHz, each
    // band in time order; a multiplier shown on its first line of the band, "-" after.
    {
        Document rule = per_band;
        rule["id"] = "qso_party";
        const Document fields = {{"contest", "テストコンテスト"},
                                 {"category", "SOA"},
                                 {"name", "山田太郎"},
                                 {"address", "宮城県仙台市"},
                                 {"power", "50"},
                                 {"signature", "山田太郎"},
                                 {"date", "2025-1-5"},
                                 {"oath", true},
                                 {"sort_band_time", true}};
        // The expected order of the file, as indexes into contacts. The contacts are already in
        // time order, so collecting them band by band is enough.
        std::vector<std::size_t> order;
        for (const char* band : {"7", "14"}) {
            for (std::size_t i = 0; i < COUNT; ++i) {
                if (contacts[i].band == band) order.push_back(i);
            }
        }
        Contacts in(contacts);
        with_score(in);
        const std::string file = contest::jarl(in.selection, rule, in.draft, in.score, fields, "R2.1");
        const Strings lines = lines_of(file);
        // Steps over the sheet's opening tag and the line after it, to the first contact.
        const auto first = std::find(lines.begin(), lines.end(), "<LOGSHEET TYPE=\"Kavlo\">") + 2;
        // The contacts and one closing line must be all that is left, so nothing may follow them
        // unnoticed.
        ASSERT_EQ(static_cast<std::size_t>(lines.end() - first), COUNT + 1);
        std::set<std::pair<std::string, std::string>> shown;
        for (std::size_t k = 0; k < COUNT; ++k) {
            const std::size_t i = order[k];
            Strings columns;
            // Splits at each TAB; the last column is added before the loop ends, so an empty one
            // still counts towards the 11.
            for (std::size_t start = 0;;) {
                const std::size_t tab = first[k].find('\t', start);
                columns.push_back(first[k].substr(start, tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            ASSERT_EQ(columns.size(), 11u) << k;
            ASSERT_EQ(columns[0] + " " + columns[1], contacts[i].date + " " + contacts[i].time) << k;
            // Goes through the file's order, not the log's, so "first" means the first line of the
            // sorted sheet that has this band and multiplier.
            const bool fresh = shown.emplace(contacts[i].band, multiplier(i)).second;
            ASSERT_EQ(columns[9], fresh ? multiplier(i) : "-") << k;
        }
        // Characters CP932 lacks, named in line order: 'ü' (a 7 MHz line) before 'é' (7 and 14 MHz).
        std::vector<Contact> named = contacts;
        // Contact 12,000 is on 14 MHz, 17,000 and 19,000 on 7 MHz. Sorted by band the sheet meets
        // ü, then é, then é again, although é comes first in the log, and the message names each
        // character once.
        named[12'000].values["sent"] = std::string("café");
        named[17'000].values["received"] = std::string("Müller");
        named[19'000].values["sent"] = std::string("é");
        Contacts lacking(named);
        with_score(lacking);
        EXPECT_EQ(refusal([&] {
                      contest::jarl(lacking.selection, rule, lacking.draft, lacking.score, fields, "R2.1");
                  }),
                  "選択した文字コードで出力できない文字があります: 'ü', 'é'");
        // The plan makes the columns that read no score while it scores: the same refusal, and the same
        // file as the writer alone on the plan's own score.
        EXPECT_EQ(
            refusal([&] { contest::plan(lacking.selection, rule, lacking.draft, "JARL R2.1", fields); }),
            "選択した文字コードで出力できない文字があります: 'ü', 'é'");
        // The score is computed anew, since plan does not see the multipliers that with_score put
        // into `in`.
        const contest::Score score = contest::check(in.selection, rule, in.draft).second;
        EXPECT_EQ(contest::plan(in.selection, rule, in.draft, "JARL R2.1", fields).data,
                  contest::jarl(in.selection, rule, in.draft, score, fields, "R2.1"));
    }
}
}  // namespace submission_writers_test
