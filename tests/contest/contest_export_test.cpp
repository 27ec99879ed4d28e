// The submission: text rules, the scoring gate, the JARL electronic log, the plan's file names and
// checks, the no-overwrite save and the remembered submitter fields.

#include "contest/submission/contest_export.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "contest/rules/cabrillo_template.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
using contest::Document;
using kavlo::store::kit::ExternalChange;
using kavlo::store::kit::StorageError;
using kavlo::test::DataRoot;
using kavlo::test::failure_text;
using kavlo::test::line;
using kavlo::test::slurp;
using kavlo::test::spit;

using Strings = std::vector<std::string>;

// Gives the message of the std::invalid_argument that f throws, or the text "<no failure>" when f
// returns normally, so a table can mix refusals with inputs that must pass.
std::string value_failure(const std::function<void()>& f) { return failure_text<std::invalid_argument>(f); }

// The decoded lines of a JARL file (CR LF split off).
Strings lines_of(const std::string& cp932) {
    // The comparison strings in this file are UTF-8, so the CP932 bytes are decoded before they
    // are split.
    const std::string text = *kavlo::store::kit::text::cp932_to_utf8(cp932);
    Strings out;
    std::size_t start = 0;
    // The loop relies on CR LF after each line, the last one included. Stopping once start reaches
    // the size means that the final CR LF adds no empty string to the result.
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// The log sheet's lines after the header.
Strings log_lines(const std::string& cp932) {
    // The tag of the log sheet must be present, because the search result is advanced without a
    // check against the end.
    Strings all = lines_of(cp932);
    const auto header = std::find(all.begin(), all.end(), "<LOGSHEET TYPE=\"Kavlo\">") + 1;
    // header points at the column titles, the line after the tag, so the contacts begin one
    // further. The last line of the file closes the sheet and is dropped. Contacts therefore sit
    // at index 0 upwards, in the order the writer put them.
    return Strings(header + 1, all.end() - 1);
}

// A fresh copy of the default rule with two settings changed. The id selects the contest-specific
// behaviour of the writer and the plan; per_band decides whether the same received number counts
// again as a multiplier on another band.
Document rule_with(const std::string& id, bool per_band = true) {
    Document rule = contest::default_rule();
    rule["id"] = id;
    rule["multi1"]["per_band"] = per_band;
    return rule;
}

// A complete set of submitter fields that the JARL writer accepts; tests change or erase one key
// to provoke one refusal. The date is given without padding on purpose of the rules for it:
// 2025-1-5 is accepted and comes out as 2025年01月05日.
Document jarl_fields() {
    return {{"contest", "テストコンテスト"},
            {"category", "SOA"},
            {"name", "山田太郎"},
            {"address", "宮城県仙台市"},
            {"power", "50"},
            {"signature", "山田太郎"},
            {"date", "2025-1-5"},
            {"oath", true}};
}

// A station's contacts with their received numbers (the sent number "05" throughout).
struct Fixture {
    // Members are initialised in the order they are declared, so root must stay above repo, which
    // takes its path. Both live as long as the selection and draft made from them.
    DataRoot root{false};
    kavlo::store::storage::Repository repo{root.path()};
    contest::Selection selection;
    contest::Draft draft;

    // The log is written to disk and read back through select_logs, so the rows carry a real path.
    // received is matched by position to selection.rows, not to lines, so callers list the
    // contacts in the order the selection returns them and give one number for each.
    Fixture(const Strings& lines, const Strings& received, const std::string& log = "2025_JE7QWX_.txt",
            const std::string& own = "JE7QWX") {
        const fs::path path = root.write_log(log, lines);
        selection = contest::select_logs(repo, {path}, own);
        for (std::size_t i = 0; i < selection.rows.size(); ++i) {
            // The draft is keyed by the row's key and not by its position, so a test that changes
            // one contact looks up its key from the selection.
            auto& values = draft[contest::key(selection.rows[i])];
            values["sent"] = std::string("05");
            values["received"] = received[i];
        }
    }
    // Runs the gate first and hands its score to the writer. A refusal seen through this helper
    // may thus come from either step; tests that need an altered score call contest::jarl
    // directly.
    std::string jarl(const Document& rule, const Document& fields, std::string_view version = "R2.1",
                     const std::vector<std::string>& tx = {}) {
        const contest::Score score = contest::check(selection, rule, draft).second;
        return contest::jarl(selection, rule, draft, score, fields, version, tx);
    }
};

// Two bands, a duplicate, a USB contact.
Fixture six() {
    // The expected scores in this file follow from these rows. The fifth repeats the first one's
    // call on 7 MHz and earns 0, while the fourth has the same call on 14 MHz and counts. That
    // makes 5 points; per band the multipliers are 10 and 12 on 7 MHz and 11, 10 and 13 on 14 MHz,
    // so the total is 5 x 5 = 25.
    return Fixture(
        {line("2025-01-01", "05:00", "7", "CW", "JA1ABC"), line("2025-01-01", "05:10", "14", "CW", "JA2BCD"),
         line("2025-01-01", "05:20", "7", "USB", "JA3CDE"), line("2025-01-01", "05:30", "14", "CW", "JA1ABC"),
         line("2025-01-01", "05:40", "7", "CW", "JA1ABC"),
         line("2025-01-01", "05:50", "14", "SSB", "JA4DEF")},
        {"10", "11", "12", "10", "10", "13"});
}

TEST(TextRules, CleanTokenNumericIntegerEncoded) {
    // Trailing zeros go only after a decimal point: 2.50 becomes 2.5 and 10.0 becomes 10, but 100
    // keeps both of its zeros. A JSON number is accepted as well as a text.
    EXPECT_EQ(contest::numeric(Document("2.50")), "2.5");
    EXPECT_EQ(contest::numeric(Document("10.0")), "10");
    EXPECT_EQ(contest::numeric(Document("100")), "100");
    EXPECT_EQ(contest::numeric(Document(0.5)), "0.5");
    // Leading zeros are dropped, so 007 is written as 7.
    EXPECT_EQ(contest::integer(Document("007"), "年齢"), "7");
    // Each row pairs a call with the exact message shown to the user. A value that is a number but
    // negative or fractional gets a different message from a text that is no number at all, and
    // the label passed as second argument opens the message.
    const struct {
        std::function<void()> call;
        std::string message;
    } failures[] = {
        {[] { contest::integer(Document("-1"), "年齢"); }, "年齢は0以上の整数である必要があります。"},
        {[] { contest::integer(Document("1.5"), "年齢"); }, "年齢は0以上の整数である必要があります。"},
        {[] { contest::integer(Document("abc"), "年齢"); }, "年齢は整数である必要があります。"},
        {[] { contest::token(Document("59 9"), "送信RST"); }, "送信RSTの途中に空白は入れられません。"},
        {[] { contest::token(Document("５９９ "), "送信RST"); }, "<no failure>"},  // NFKC and trimmed
        {[] { contest::token(Document("１２３あ"), "番号"); }, "番号は半角英数字・記号で入力してください。"},
        {[] { contest::clean(Document("a<b"), "氏名"); }, "氏名には改行・制御文字・<・>を使用できません。"},
        {[] { contest::clean(Document("a\tb"), "氏名"); }, "氏名には改行・制御文字・<・>を使用できません。"},
        {[] { contest::clean(Document(" "), "氏名", true); }, "氏名を入力してください。"},
        {[] { contest::clean(Document(5), "氏名"); }, "氏名は文字列で指定してください。"},
        {[] { contest::encoded("café ☃ é", "cp932"); },
         "選択した文字コードで出力できない文字があります: 'é', '☃'"},
    };
    // The last row shows how unencodable characters are reported together: é occurs twice in the
    // input but is named once, next to the snowman.
    for (const auto& f : failures) EXPECT_EQ(value_failure(f.call), f.message);
    EXPECT_EQ(contest::token(Document("５９９ "), "送信RST"), "599");
    // The two characters take two bytes each in CP932, and encoded adds the closing CR LF that the
    // input lacks.
    EXPECT_EQ(contest::encoded("日本", "cp932"), "\x93\xfa\x96\x7b\r\n");
}

TEST(Gate, RefusesWhatCannotBeSubmitted) {
    Fixture f = six();
    const Document rule = rule_with("test");
    // Every pending review status refuses the plan at its row.
    for (const std::string status : {"候補・要確認", "候補なし", "複数候補: 10 / 11", "規約外候補: 99"}) {
        // Each status is set on a new copy of the draft, so one pending row is the sole reason for
        // the refusal.
        contest::Draft draft = f.draft;
        // Index 2 is the third contact; messages count rows from 1.
        draft[contest::key(f.selection.rows[2])]["status"] = status;
        EXPECT_EQ(value_failure([&] { contest::check(f.selection, rule, draft); }),
                  "3行目の抽出候補を確認してください。")
            << status;
        // The plan passes through the same gate, so a pending candidate stops the file with the
        // same text as the check.
        EXPECT_EQ(value_failure([&] { contest::plan(f.selection, rule, draft, "JARL R2.1", jarl_fields()); }),
                  "3行目の抽出候補を確認してください。");
    }
    contest::Draft confirmed = f.draft;
    // A status is not refused for merely being present: the confirmed one lets the check through,
    // and the first part of its result is the station's own callsign.
    confirmed[contest::key(f.selection.rows[2])]["status"] = std::string("確認済み");
    EXPECT_EQ(contest::check(f.selection, rule, confirmed).first, "JE7QWX");

    // Scoring problems: the first five of them.
    contest::Draft missing;
    // With an empty draft all six rows lack the exchange that the multiplier is taken from. The
    // message lists five of them, so the sixth row does not appear.
    const std::string open = value_failure([&] { contest::check(f.selection, rule, missing); });
    EXPECT_EQ(open,
              "採点が未確定です。\n1行目: マルチ抽出元が空欄です: exchange\n2行目: マルチ抽出元が空欄です: "
              "exchange\n"
              "3行目: マルチ抽出元が空欄です: exchange\n4行目: マルチ抽出元が空欄です: exchange\n"
              "5行目: マルチ抽出元が空欄です: exchange");
    // Sessions without rows are refused before anything is scored, even though the draft still
    // holds values.
    contest::Selection none{f.selection.sessions, {}};
    EXPECT_EQ(value_failure([&] { contest::check(none, rule, f.draft); }), "対象交信がありません。");
}

// The gate scores the entries of a large selection block by block while they are still being made:
// its score is the one the finished entries give, row by row. Early rows hold texts that need folding
// whose upper-case twins come only blocks later (the call of a duplicate, a multiplier seen before);
// rows that fail are reported in row order; the plan writes the file of the finished entries' score.
TEST(Gate, LargeSelectionScoredAsTheWholeEntries) {
    // Pads to two digits so that dates and times keep the fixed width of a log line.
    const auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    Strings lines, received;
    // One contact a minute: 1440 fill a day, so row 19999 falls on day 1 + 13 = 14 and the date
    // stays within January. The digit repeats every 10 rows and the suffix every 13001, which have
    // no common factor, so no call made here repeats within 20000 rows. Duplicates come only from
    // the rows changed below.
    for (int i = 0; i < 20000; ++i) {
        lines.push_back(line("2025-01-" + two(1 + i / 1440), two(i / 60 % 24) + ":" + two(i % 60),
                             i % 4 ? "7" : "14", i % 3 ? "CW" : "SSB",
                             "JA" + std::to_string(i % 10) + "C" + std::to_string(i % 13001)));
        // The numbers run from 100 to 399 and repeat, so most rows bring a multiplier that was
        // already counted.
        received.push_back(std::to_string(100 + i % 300));
    }
    // Replaces the call and puts the row on 7 MHz CW but keeps its time, so the order of the rows
    // does not change.
    const auto at = [&](int i, const std::string& call) {
        lines[static_cast<std::size_t>(i)] =
            line("2025-01-" + two(1 + i / 1440), two(i / 60 % 24) + ":" + two(i % 60), "7", "CW", call);
    };
    // The lower-case call comes first and its upper-case twin about 15000 rows later, on the same
    // band. The second is a duplicate only if both are compared in folded form.
    at(5, "ja9zzz");
    at(15001, "JA9ZZZ");
    // The same trap for a multiplier: spaces and lower case early, the plain form far behind. Rows
    // 6 and 16001 both fall on 7 MHz, so the later one must be judged as already counted under
    // per-band multipliers.
    received[6] = " r55 ";
    received[16001] = "R55";
    Document rule = rule_with("test");
    // The condition gives 2 points to an exchange that starts with an upper-case R. Row 6 earns
    // them only after its text has been trimmed and folded, which ties the points to the same
    // folding as the multiplier.
    rule["conditions"] = Document::array(
        {{{"when", {{"field", "exchange"}, {"op", "starts"}, {"value", "R"}}}, {"points", 2}}});

    // Compares two scores row by row, then their sums. An ASSERT inside the lambda leaves the
    // lambda and not the test, so after a first difference the remaining rows are skipped but the
    // checks after the call still run.
    const auto same_rows = [](const contest::Score& gate, const contest::Score& whole) {
        ASSERT_EQ(gate.rows.size(), whole.rows.size());
        for (std::size_t i = 0; i < whole.rows.size(); ++i) {
            const contest::ScoreRow &g = gate.rows[i], &w = whole.rows[i];
            ASSERT_EQ(g.points, w.points) << i;
            ASSERT_EQ(g.reason, w.reason) << i;
            // An absent value is compared as "-", so a multiplier missing on one side alone shows
            // as a difference unless the other side holds that very text.
            ASSERT_EQ(g.multi.value_or("-"), w.multi.value_or("-")) << i;
            ASSERT_EQ(g.multiplier_judgement.value_or("-"), w.multiplier_judgement.value_or("-")) << i;
        }
        EXPECT_EQ(gate.points, whole.points);
        EXPECT_EQ(gate.multi1, whole.multi1);
        EXPECT_EQ(gate.total, whole.total);
        EXPECT_EQ(gate.problems, whole.problems);
    };
    {
        Fixture f(lines, received);
        ASSERT_EQ(f.selection.rows.size(), 20000u);
        // The reference: all entries are finished first and then scored in one go, without the
        // gate.
        const contest::Score whole = contest::score(rule, contest::entries(f.selection, f.draft));
        ASSERT_TRUE(whole.total);
        // These three checks make sure that the reference itself shows the duplicate, the folded
        // condition and the repeated multiplier; otherwise two equally wrong scores would agree.
        EXPECT_EQ(whole.rows[15001].reason, "重複");
        EXPECT_EQ(whole.rows[6].points, contest::Decimal(2));
        EXPECT_EQ(*whole.rows[16001].multiplier_judgement, "既出");
        same_rows(contest::check(f.selection, rule, f.draft).second, whole);
        // Equality of the whole file also covers the columns and the summary, not just the numbers
        // in the score.
        EXPECT_EQ(contest::plan(f.selection, rule, f.draft, "JARL R2.1", jarl_fields()).data,
                  contest::jarl(f.selection, rule, f.draft, whole, jarl_fields(), "R2.1"));
    }
    // The two empty numbers lie almost 12000 rows apart, so their problems arise in distant parts
    // of the selection but must still be listed with row 4 ahead of row 12001.
    received[3] = received[12000] = "";
    Fixture f(lines, received);
    const contest::Score whole = contest::score(rule, contest::entries(f.selection, f.draft));
    EXPECT_EQ(whole.problems, (Strings{"4行目: マルチ抽出元が空欄です: exchange",
                                       "12001行目: マルチ抽出元が空欄です: exchange"}));
    // The gate's message is its heading followed by the problems, one to a line. Both check and
    // plan must give exactly this text.
    const std::string refused = "採点が未確定です。\n" + whole.problems[0] + "\n" + whole.problems[1];
    EXPECT_EQ(value_failure([&] { contest::check(f.selection, rule, f.draft); }), refused);
    EXPECT_EQ(value_failure([&] { contest::plan(f.selection, rule, f.draft, "JARL R2.1", jarl_fields()); }),
              refused);
}

TEST(Gate, OneOwnCallsignExceptTheJointContest) {
    DataRoot root(false);
    // The two logs belong to the same station at home and portable. The hyphen in the second file
    // name stands for the slash of the callsign, which comes back as /8 in the last column below.
    const fs::path a = root.write_log("2025_JE7QWX_.txt", {line("2025-01-01", "05:00", "7", "CW", "JA1ABC")});
    const fs::path b =
        root.write_log("2025_JE7QWX-8_.txt", {line("2025-01-01", "06:00", "7", "CW", "JA2ABC")});
    kavlo::store::storage::Repository repo(root.path());
    const contest::Selection joint = contest::select_logs(repo, {a, b}, "JE7QWX", {}, {}, {}, true);
    contest::Draft draft;
    // The sent number is left out here: the check passes without it, and it is filled in below
    // before the file is written.
    for (const auto& row : joint.rows) draft[contest::key(row)]["received"] = std::string("10");
    // The same selection and draft are used for both rules, so the id alone decides whether two
    // own callsigns may share one file.
    EXPECT_EQ(value_failure([&] { contest::check(joint, rule_with("test"), draft); }),
              "複数の自局運用を混在して出力できません。");
    EXPECT_EQ(contest::check(joint, rule_with("iburi_hidaka"), draft).first, "JE7QWX");
    // The MYCALL column carries each row's own station.
    const contest::Score score = contest::check(joint, rule_with("iburi_hidaka"), draft).second;
    draft[contest::key(joint.rows[0])]["sent"] = std::string("05");
    draft[contest::key(joint.rows[1])]["sent"] = std::string("05");
    const std::string file =
        contest::jarl(joint, rule_with("iburi_hidaka"), draft, score, jarl_fields(), "R2.1");
    const Strings all = lines_of(file);
    EXPECT_EQ(*(std::find(all.begin(), all.end(), "<LOGSHEET TYPE=\"Kavlo\">") + 1),
              "DATE (JST) TIME BAND MODE CALLSIGN SENTNo RCVDNo Mlt Pts MYCALL");
    // Both contacts are on 7 MHz with the number 10. The second brings no new multiplier and shows
    // "-", but it is another station and keeps its point.
    EXPECT_EQ(log_lines(file), (Strings{"2025-01-01 05:00 7 CW JA1ABC 599 05 599 10 10 1 JE7QWX",
                                        "2025-01-01 06:00 7 CW JA2ABC 599 05 599 10 - 1 JE7QWX/8"}));
}

TEST(Jarl, LogSheetTimesOrderAndMultipliers) {
    Fixture f = six();
    Document fields = jarl_fields();
    // Time order, JST; the multiplier 10 shows on each band once under per-band multipliers, and never
    // again on the duplicate; the USB contact stays USB without a power exchange or transmitters.
    EXPECT_EQ(log_lines(f.jarl(rule_with("test"), fields)),
              (Strings{"2025-01-01 05:00 7 CW JA1ABC 599 05 599 10 10 1",
                       "2025-01-01 05:10 14 CW JA2BCD 599 05 599 11 11 1",
                       "2025-01-01 05:20 7 USB JA3CDE 599 05 599 12 12 1",
                       "2025-01-01 05:30 14 CW JA1ABC 599 05 599 10 10 1",
                       "2025-01-01 05:40 7 CW JA1ABC 599 05 599 10 - 0",
                       "2025-01-01 05:50 14 SSB JA4DEF 599 05 599 13 13 1"}));
    // UTC, sorted by band (by MHz), multipliers counted once over all bands.
    fields["zone"] = "UTC";
    // Band order replaces plain time order: the three 7 MHz contacts come first, each band sorted
    // by time within itself.
    fields["sort_band_time"] = true;
    const std::string file = f.jarl(rule_with("test", false), fields);
    // UTC is nine hours behind JST, so 05:00 on 1 January turns into 20:00 on 31 December and the
    // date changes with it. With multipliers counted over all bands, the 14 MHz contact at 20:30
    // shows "-" for its 10, already counted on 7 MHz, yet still has its point.
    EXPECT_EQ(log_lines(file), (Strings{"2024-12-31 20:00 7 CW JA1ABC 599 05 599 10 10 1",
                                        "2024-12-31 20:20 7 USB JA3CDE 599 05 599 12 12 1",
                                        "2024-12-31 20:40 7 CW JA1ABC 599 05 599 10 - 0",
                                        "2024-12-31 20:10 14 CW JA2BCD 599 05 599 11 11 1",
                                        "2024-12-31 20:30 14 CW JA1ABC 599 05 599 10 - 1",
                                        "2024-12-31 20:50 14 SSB JA4DEF 599 05 599 13 13 1"}));
    EXPECT_NE(std::find(lines_of(file).begin(), lines_of(file).end(),
                        "DATE (UTC) TIME BAND MODE CALLSIGN SENTNo RCVDNo Mlt Pts"),
              lines_of(file).end());
    // A multiplier of several values shows them joined by "/", once per band like a single value, and
    // a different joined multiplier shows on its own.
    {
        // The values are set by hand on a finished score. The writer then prints them in place of
        // the received number: the third contact shows "-" since the first already gave 100/13 on
        // 7 MHz, and the last one shows 100/14.
        contest::Score score = contest::check(f.selection, rule_with("test"), f.draft).second;
        for (std::size_t i = 0; i < score.rows.size(); ++i)
            score.rows[i].multiplier_values = Strings{"100", i == 5 ? "14" : "13"};
        EXPECT_EQ(
            log_lines(contest::jarl(f.selection, rule_with("test"), f.draft, score, jarl_fields(), "R2.1")),
            (Strings{"2025-01-01 05:00 7 CW JA1ABC 599 05 599 10 100/13 1",
                     "2025-01-01 05:10 14 CW JA2BCD 599 05 599 11 100/13 1",
                     "2025-01-01 05:20 7 USB JA3CDE 599 05 599 12 - 1",
                     "2025-01-01 05:30 14 CW JA1ABC 599 05 599 10 - 1",
                     "2025-01-01 05:40 7 CW JA1ABC 599 05 599 10 - 0",
                     "2025-01-01 05:50 14 SSB JA4DEF 599 05 599 13 100/14 1"}));
    }
    // Transmitter identifiers: USB is written SSB and every row names its transmitter.
    for (const auto& row : f.selection.rows) f.draft[contest::key(row)]["tx"] = std::string("1");
    // The last argument lists the identifiers a row may use. Passing it adds the transmitter as a
    // final column, after the points.
    const Strings tx = log_lines(f.jarl(rule_with("test"), jarl_fields(), "R2.1", {"1", "2"}));
    EXPECT_EQ(tx[2], "2025-01-01 05:20 7 SSB JA3CDE 599 05 599 12 12 1 1");
    // The fifth contact is the duplicate with 0 points. Its identifier is not in the list, and the
    // file is refused all the same, because a row that scores nothing is still printed with its
    // transmitter.
    f.draft[contest::key(f.selection.rows[4])]["tx"] = std::string("3");
    EXPECT_EQ(value_failure([&] {
                  f.jarl(rule_with("test"), jarl_fields(), "R2.1", {"1", "2"});
              }),
              "5行目の送信波系列を確認してください。対象外・重複行も系列を省略できません。");
}

TEST(Jarl, HeaderAndColumnsByRule) {
    const struct {
        // Each case states the column titles and the first contact for one rule id. miyazaki and
        // kcj join report and number, so 599 and 05 become 59905, and qso_party separates the
        // columns by tabs instead of spaces.
        std::string id;
        std::string header;
        std::string first;
    } cases[] = {
        {"test", "DATE (JST) TIME BAND MODE CALLSIGN SENTNo RCVDNo Mlt Pts",
         "2025-01-01 05:00 7 CW JA1ABC 599 05 599 10 10 1"},
        {"miyazaki", "DATE (JST) TIME BAND MODE CALLSIGN SENTNo RCVNo MULTI PTS",
         "2025-01-01 05:00 7 CW JA1ABC 59905 59910 10 1"},
        {"kcj", "DATE (JST) TIME BAND MODE CALLSIGN SENTNo RCVDNo Mlt Pts",
         "2025-01-01 05:00 7 CW JA1ABC 59905 59910 10 1"},
        {"qso_party", "DATE (JST) TIME BAND MODE CALLSIGN SENTNo RCVDNo Mlt Pts",
         "2025-01-01\t05:00\t7\tCW\tJA1ABC\t599\t05\t599\t10\t10\t1"},
    };
    for (const auto& c : cases) {
        // A new fixture for each id keeps the cases independent of each other.
        Fixture f = six();
        const Strings all = lines_of(f.jarl(rule_with(c.id), jarl_fields()));
        const auto header = std::find(all.begin(), all.end(), "<LOGSHEET TYPE=\"Kavlo\">") + 1;
        EXPECT_EQ(*header, c.header) << c.id;
        EXPECT_EQ(*(header + 1), c.first) << c.id;
    }
    // qso_party takes names with spaces in the number columns.
    Fixture f = six();
    // The tabs are what makes this possible: the space inside the name does not split the column.
    f.draft[contest::key(f.selection.rows[0])]["sent"] = std::string("Taro Yamada");
    EXPECT_EQ(log_lines(f.jarl(rule_with("qso_party"), jarl_fields()))[0],
              "2025-01-01\t05:00\t7\tCW\tJA1ABC\t599\tTaro Yamada\t599\t10\t10\t1");
    // A name beyond ASCII goes in as CP932, the lines around it unchanged; one that CP932 cannot hold
    // refuses the file, naming the character.
    f.draft[contest::key(f.selection.rows[1])]["sent"] = std::string("山田");
    // The second contact holds the name; the third is compared as well to show that the text after
    // it is intact.
    const Strings named = log_lines(f.jarl(rule_with("qso_party"), jarl_fields()));
    EXPECT_EQ(named[1], "2025-01-01\t05:10\t14\tCW\tJA2BCD\t599\t山田\t599\t11\t11\t1");
    EXPECT_EQ(named[2], "2025-01-01\t05:20\t7\tUSB\tJA3CDE\t599\t05\t599\t12\t12\t1");
    f.draft[contest::key(f.selection.rows[1])]["sent"] = std::string("café");
    EXPECT_EQ(value_failure([&] { f.jarl(rule_with("qso_party"), jarl_fields()); }),
              "選択した文字コードで出力できない文字があります: 'é'");
}

// The event settings the writer reads, on a schema-1 score with one row outside the category.
TEST(Jarl, EventSettingsOfTheLogSheet) {
    Fixture f = six();
    // The score is made under the plain rule and then changed, so the event settings below affect
    // the writing alone and do not alter any points.
    contest::Score score = contest::check(f.selection, rule_with("test"), f.draft).second;
    // This reason puts the second contact outside the category; with outside_category_checklog
    // set, its line gets the X mark. The first contact gets the same mark by another way, the flag
    // in the draft.
    score.rows[1].reason = "参加部門のバンド・モード対象外";
    f.draft[contest::key(f.selection.rows[0])]["checklog"] = true;
    Document rule = rule_with("test");
    // The event settings below are given together with schema 2.
    rule["schema"] = 2;
    // Each setting leaves its own trace in the file: the window puts 14 MHz ahead of 7 MHz,
    // band_time sorts by time within a band, and the label turns 7 into 7MHz while 14, which has
    // none, stays as it is.
    rule["event"] = {{"windows", {{{"bands", {"14"}}}}},
                     {"exchange", {{"kind", "jarl_region_power"}}},
                     {"regional", {{"outside_category_checklog", true}}},
                     {"submission", {{"order", "band_time"}, {"band_labels", {{"7", "7MHz"}}}}}};
    // Window bands first; check-log lines marked; USB written SSB under the power exchange.
    const std::string file = contest::jarl(f.selection, rule, f.draft, score, jarl_fields(), "R1.0");
    EXPECT_EQ(log_lines(file), (Strings{"X 2025-01-01 05:10 14 CW JA2BCD 599 05 599 11 11 1",
                                        "2025-01-01 05:30 14 CW JA1ABC 599 05 599 10 10 1",
                                        "2025-01-01 05:50 14 SSB JA4DEF 599 05 599 13 13 1",
                                        "X 2025-01-01 05:00 7MHz CW JA1ABC 599 05 599 10 10 1",
                                        "2025-01-01 05:20 7MHz SSB JA3CDE 599 05 599 12 12 1",
                                        "2025-01-01 05:40 7MHz CW JA1ABC 599 05 599 10 - 0"}));
    const Strings all = lines_of(file);
    // The values are contacts, points and multipliers. The out-of-category row is left out of the
    // 14 MHz line, giving 2,2,2, whereas the flagged one still counts on 7 MHz. The total adds up
    // the contacts, 2 + 3 = 5, but takes points and multipliers from the score, which still says 5
    // and 5.
    EXPECT_EQ(Strings(all.begin() + 5, all.begin() + 8),
              (Strings{"<SCORE BAND=14MHz>2,2,2</SCORE>", "<SCORE BAND=7MHz>3,2,2</SCORE>",
                       "<SCORE BAND=TOTAL>5,5,5</SCORE>"}));
    // A whole check log, and the rule "shizuoka", mark no line.
    Document checklog = jarl_fields();
    checklog["category"] = "CHECKLOG";
    // Both files come from the same marked draft and score; the first differs in the category of
    // the submission, the second in the id of the rule.
    for (const Strings& lines :
         {log_lines(contest::jarl(f.selection, rule, f.draft, score, checklog, "R2.1")),
          log_lines(contest::jarl(
              f.selection,
              [&] {
                  // The changed rule is a copy, so the id set here does not leak into the other
                  // file.
                  Document s = rule;
                  s["id"] = "shizuoka";
                  return s;
              }(),
              f.draft, score, jarl_fields(), "R2.1"))}) {
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.starts_with("X "); }));
    }
}

// The profiles "kyoto" and "nara" count the sets' tokens per band on the R1.0 SCORE lines ("nara":
// only its "tail" set); other rules count the distinct multiplier texts.
TEST(Jarl, SetTokenCountsOfTheScoreLines) {
    Fixture f = six();
    contest::Score score = contest::check(f.selection, rule_with("test"), f.draft).second;
    // A token is a triple that begins with the name of its set and ends with its value. The two 7
    // MHz rows share the tail token C but differ in the area token, which gives three distinct
    // tokens on that band and one in the tail set; 14 MHz has the single token D.
    score.rows[0].multiplier_tokens = {{"tail", "", "C"}, {"area", "7", "1"}};
    score.rows[2].multiplier_tokens = {{"tail", "", "C"}, {"area", "7", "2"}};
    score.rows[1].multiplier_tokens = {{"tail", "", "D"}};
    // Writes the file under the given profile and keeps the two band lines, leaving out the total.
    const auto score_lines = [&](const std::string& profile) {
        Document rule = rule_with("test");
        rule["schema"] = 2;
        rule["event"] = {{"regional", {{"profile", profile}}}};
        Strings out;
        for (const std::string& l :
             lines_of(contest::jarl(f.selection, rule, f.draft, score, jarl_fields(), "R1.0"))) {
            if (l.starts_with("<SCORE BAND=7MHz>") || l.starts_with("<SCORE BAND=14MHz>")) out.push_back(l);
        }
        // Sorted as text, 14MHz comes before 7MHz, so the comparison does not depend on the order
        // the writer chose.
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(score_lines("kyoto"),
              (Strings{"<SCORE BAND=14MHz>3,3,1</SCORE>", "<SCORE BAND=7MHz>3,2,3</SCORE>"}));
    EXPECT_EQ(score_lines("nara"),
              (Strings{"<SCORE BAND=14MHz>3,3,1</SCORE>", "<SCORE BAND=7MHz>3,2,1</SCORE>"}));
    // Without one of the two profiles the tokens are ignored: 7 MHz has the texts 10 and 12, and
    // 14 MHz has 11, 10 and 13.
    EXPECT_EQ(score_lines("other"),
              (Strings{"<SCORE BAND=14MHz>3,3,3</SCORE>", "<SCORE BAND=7MHz>3,2,2</SCORE>"}));
}

TEST(Jarl, SummaryAndRefusals) {
    Fixture f = six();
    Document fields = jarl_fields();
    // Optional fields, given in forms that need tidying: the age loses its leading zeros and the
    // full-width club number becomes plain ASCII in the file.
    fields["comments"] = "テスト";
    fields["age"] = "007";
    fields["licensedate"] = "2001-4-1";
    fields["clubnumber"] = "１３－１－７";
    const Strings r2 = lines_of(f.jarl(rule_with("test"), fields, "R2.1"));
    // The lines are compared in order, since the optional ones have fixed places between the power
    // and the oath. R2.1 carries the total score and no SCORE lines.
    const Strings expected_r2 = {"<SUMMARYSHEET VERSION=R2.1>",
                                 "<CONTESTNAME>テストコンテスト</CONTESTNAME>",
                                 "<CATEGORYCODE>SOA</CATEGORYCODE>",
                                 "<CALLSIGN>JE7QWX</CALLSIGN>",
                                 "<TOTALSCORE>25</TOTALSCORE>",
                                 "<ADDRESS>宮城県仙台市</ADDRESS>",
                                 "<NAME>山田太郎</NAME>",
                                 "<POWER>50</POWER>",
                                 "<COMMENTS>テスト</COMMENTS>",
                                 "<LICENSEDATE>2001-4-1</LICENSEDATE>",
                                 "<AGE>7</AGE>",
                                 "<REGCLUBNUMBER>13-1-7</REGCLUBNUMBER>",
                                 "<OATH>" + std::string(contest::OATH) + "</OATH>",
                                 "<DATE>2025年01月05日</DATE>",
                                 "<SIGNATURE>山田太郎</SIGNATURE>",
                                 "</SUMMARYSHEET>",
                                 "<LOGSHEET TYPE=\"Kavlo\">"};
    // Only the part up to the log sheet's tag is compared; the contacts are covered by other
    // tests.
    EXPECT_EQ(Strings(r2.begin(), r2.begin() + static_cast<long>(expected_r2.size())), expected_r2);
    // R1.0 writes the category name even when it is empty, followed by the callsign and one SCORE
    // line for each band. The total counts all six contacts, the duplicate included, but 5 points.
    const Strings r1 = lines_of(f.jarl(rule_with("test"), jarl_fields(), "R1.0"));
    EXPECT_EQ(Strings(r1.begin() + 3, r1.begin() + 8),
              (Strings{"<CATEGORYNAME></CATEGORYNAME>", "<CALLSIGN>JE7QWX</CALLSIGN>",
                       "<SCORE BAND=7MHz>3,2,2</SCORE>", "<SCORE BAND=14MHz>3,3,3</SCORE>",
                       "<SCORE BAND=TOTAL>6,5,5</SCORE>"}));

    // Changes one field of an otherwise valid set and returns the refusal. A null value erases the
    // key instead of storing null, so it stands for a field that was not sent at all.
    const auto refused = [&](const std::string& key, const Document& value) {
        Document changed = jarl_fields();
        if (value.is_null()) {
            changed.erase(key);
        } else {
            changed[key] = value;
        }
        return value_failure([&] { f.jarl(rule_with("test"), changed); });
    };
    EXPECT_EQ(refused("comments", "café"), "選択した文字コードで出力できない文字があります: 'é'");
    EXPECT_EQ(refused("name", nullptr), "nameを入力してください。");
    // The oath has to be the boolean true; a text that reads "true" does not count as a checked
    // box.
    EXPECT_EQ(refused("oath", "true"), "宣誓文を確認してチェックしてください。");
    EXPECT_EQ(refused("power", "50W"), "最大電力または宣誓日が不正です。");
    // The date is checked against the calendar and not just for its form: 30 February is refused,
    // with the same message as a bad power value.
    EXPECT_EQ(refused("date", "2025-2-30"), "最大電力または宣誓日が不正です。");
    EXPECT_EQ(refused("zone", "JT"), "時刻基準を選択してください。");
    EXPECT_EQ(refused("fd", true), "FDの局種係数を段階4の第二マルチで設定してください。");
    EXPECT_EQ(refused("multiop", true), "マルチオペの運用者一覧を入力してください。");
    // A club number needs three parts, so two joined by one hyphen are not enough.
    EXPECT_EQ(refused("clubnumber", "13-1"), "登録クラブ番号は13-1-7、01A-1-1のように入力してください。");
    EXPECT_EQ(refused("sort_band_time", "yes"), "ログのバンド順設定が不正です。");
    EXPECT_EQ(refused("licensedate", "2001/4/1"), "免許年月日はYYYY-MM-DDです。");
    // A score without a total cannot be written.
    contest::Score open = contest::check(f.selection, rule_with("test"), f.draft).second;
    // The score has passed the gate and loses its total afterwards, which shows that the writer
    // makes this check on its own and does not rely on the caller.
    open.total.reset();
    EXPECT_EQ(value_failure([&] {
                  contest::jarl(f.selection, rule_with("test"), f.draft, open, jarl_fields(), "R2.1");
              }),
              contest::NO_TOTAL_MESSAGE);
}

TEST(Plan, CallsignsFileNamesAndSizeLimit) {
    Fixture f = six();
    Document fields = jarl_fields();
    // A submitted callsign replaces the one from the log. It is upper-cased, and its slash has to
    // be changed in the file name while the summary keeps it.
    fields["callsign"] = "je7qwx/3";
    const struct {
        // The slash becomes a hyphen by default and an underscore for shizuoka and all_hyogo. The
        // second-entry flag of all_hyogo puts -2 after the base call and before the portable part,
        // in the file name and in the summary alike.
        std::string id;
        bool second;
        std::string name;
        std::string call;
    } cases[] = {
        {"test", false, "JE7QWX-3.txt", "JE7QWX/3"},
        {"shizuoka", false, "JE7QWX_3.txt", "JE7QWX/3"},
        {"all_hyogo", true, "JE7QWX-2_3.txt", "JE7QWX-2/3"},
    };
    for (const auto& c : cases) {
        Document given = fields;
        if (c.second) given["_hyogo_second"] = true;
        const contest::ContestPlan p =
            contest::plan(f.selection, rule_with(c.id), f.draft, "JARL R2.1", given);
        EXPECT_EQ(p.filename, c.name) << c.id;
        // Index 3 is the callsign line of an R2.1 summary.
        EXPECT_EQ(lines_of(p.data)[3], "<CALLSIGN>" + c.call + "</CALLSIGN>") << c.id;
        EXPECT_EQ(p.encoding, "cp932");
        EXPECT_EQ(p.qsos, 6u);
        EXPECT_EQ(p.preview(), *kavlo::store::kit::text::cp932_to_utf8(p.data));
    }
    Document hyogo = jarl_fields();
    hyogo["_hyogo_second"] = true;
    // Without a portable part the suffix simply ends the name.
    EXPECT_EQ(contest::file_name(rule_with("all_hyogo"), "JE7QWX", hyogo, "txt"), "JE7QWX-2.txt");

    // Miyazaki takes 1,000,000 bytes and no more.
    Document sized = jarl_fields();
    // The size of the file without comments. A comment adds its text plus 23 bytes for the two
    // tags and the CR LF, so the text can be chosen to hit the limit exactly.
    const std::size_t base =
        contest::plan(f.selection, rule_with("miyazaki"), f.draft, "JARL R2.1", sized).data.size();
    const std::size_t tag = std::string("<COMMENTS></COMMENTS>\r\n").size();
    // One ASCII letter is one byte in CP932, so the file comes to exactly 1,000,000 bytes and is
    // accepted. One more letter below is refused.
    sized["comments"] = std::string(1'000'000 - base - tag, 'a');
    EXPECT_EQ(contest::plan(f.selection, rule_with("miyazaki"), f.draft, "JARL R2.1", sized).data.size(),
              1'000'000u);
    sized["comments"] = std::string(1'000'000 - base - tag + 1, 'a');
    EXPECT_EQ(value_failure(
                  [&] { contest::plan(f.selection, rule_with("miyazaki"), f.draft, "JARL R2.1", sized); }),
              "宮崎の提出本文は1MB以下です。");

    // Formats and requests the plan refuses.
    const struct {
        // The fields are complete for the JARL formats, so each refusal is due to the format or to
        // something that format needs in addition.
        std::string format;
        Document fields;
        std::string message;
    } refusals[] = {
        {"Cabrillo", jarl_fields(), "出力テンプレートを選択してください。"},
        {"zLog令和版CSV", jarl_fields(), "zLogの時刻基準と電力コードを指定してください。"},
        {"CSV", jarl_fields(), "未対応の提出形式です。"},
        {"所定様式PDF", jarl_fields(), "この大会の所定PDF様式は未対応です。"},
        {"Cabrillo", {{"award_requests", {"ajd"}}}, "大会内アワード申請はJARLサマリーへ記載してください。"},
    };
    // The last case has no template either, yet it gets the message about the award request: that
    // check comes before the one for the template.
    for (const auto& r : refusals) {
        EXPECT_EQ(value_failure(
                      [&] { contest::plan(f.selection, rule_with("test"), f.draft, r.format, r.fields); }),
                  r.message)
            << r.format;
    }
    // The Cabrillo and zLog files: their extension, encoding and the writer's warnings.
    const Document cabrillo_template = [] {
        // The shared default template is copied and then stripped of its headers. The encoding set
        // here is the one the plan must report for the file.
        Document t = contest::cabrillo_template::default_template();
        t["headers"] = Document::array();
        t["encoding"] = "cp932";
        return t;
    }();
    contest::Draft numbered = f.draft;
    // In this file the sent text includes the report, so each contact holds both parts and not
    // just the number.
    for (auto& contact : numbered) contact.values["sent"] = std::string("599 05");
    const contest::ContestPlan log =
        contest::plan(f.selection, rule_with("test"), numbered, "Cabrillo",
                      {{"CONTEST", "JA-TEST"}, {"callsign", "JA1ZZZ"}}, &cabrillo_template);
    EXPECT_EQ(log.filename, "JE7QWX.log");  // the writer's own callsign, not a submitted one
    EXPECT_EQ(log.encoding, "cp932");
    EXPECT_EQ(log.qsos, 6u);
    EXPECT_EQ(log.warnings,
              (Strings{"実周波数が空欄の交信は、テンプレート設定に従いバンド識別値を出力しました。"}));
    EXPECT_TRUE(log.preview().starts_with("START-OF-LOG: 3.0\r\n"));
    const Document zlog_fields = {{"zone", "JST"}, {"power_code", "H"}};
    // The log contains a USB contact, a mode this format has no exact counterpart for. The plan
    // refuses it instead of writing a similar mode.
    EXPECT_EQ(value_failure([&] {
                  contest::plan(f.selection, rule_with("test"), f.draft, "zLog令和版CSV", zlog_fields);
              }),
              "zLogに正確に対応しないMODEです: USB");
    // The same kind of log with CW contacts alone, so the mode check passes and the file itself
    // can be examined.
    Fixture cw(
        {line("2025-01-01", "05:00", "7", "CW", "JA1ABC"), line("2025-01-01", "05:10", "14", "CW", "JA2BCD")},
        {"10", "11"});
    const contest::ContestPlan csv =
        contest::plan(cw.selection, rule_with("test"), cw.draft, "zLog令和版CSV", zlog_fields);
    EXPECT_EQ(csv.filename, "JE7QWX.csv");
    EXPECT_EQ(csv.encoding, "utf-8-sig");
    EXPECT_EQ(csv.warnings.size(), 2u);
    // The bytes to be saved begin with the UTF-8 byte order mark, while the preview starts
    // directly with the first column title.
    EXPECT_TRUE(csv.data.starts_with("\xEF\xBB\xBF"));
    EXPECT_TRUE(csv.preview().starts_with("\"Date\",\"Time\""));

    contest::Draft marked = f.draft;
    // The flag must be a boolean; a text is refused for its type before its meaning matters.
    marked[contest::key(f.selection.rows[0])]["checklog"] = std::string("yes");
    EXPECT_EQ(value_failure(
                  [&] { contest::plan(f.selection, rule_with("test"), marked, "JARL R2.1", jarl_fields()); }),
              "チェックログ指定は真偽値です。");
    // A proper flag is still refused here because the rule has no event settings. Ignoring it
    // would submit a contact as normal that the user marked as a check log.
    marked[contest::key(f.selection.rows[0])]["checklog"] = true;
    EXPECT_EQ(value_failure(
                  [&] { contest::plan(f.selection, rule_with("test"), marked, "JARL R2.1", jarl_fields()); }),
              "明示チェックログの出力は大会条件付きルールのJARL形式で対応しています。");
}

TEST(Plan, EntrySetNamesStayInTheFolder) {
    Document rule = rule_with("test");
    // An entry set in the rule makes the category part of the file name. The category is free
    // text, so it must not be able to add a folder or a character that Windows forbids.
    rule["event"] = {{"regional", {{"entry_set", {{"max", 3}, {"kind", "sections"}}}}}};
    const struct {
        // Separators, reserved characters and control characters each become a hyphen. Dots and
        // spaces at the end are cut off, which turns "X. ." into X and leaves nothing of "..", so
        // that name ends in the underscore.
        std::string category;
        std::string name;
    } cases[] = {
        {"SOA", "JE7QWX_SOA.txt"},
        {"A\\B", "JE7QWX_A-B.txt"},
        {"M/S", "JE7QWX_M-S.txt"},
        {"..", "JE7QWX_.txt"},
        {"a:b*c?d\"e<f>g|h", "JE7QWX_a-b-c-d-e-f-g-h.txt"},
        {"X. .", "JE7QWX_X.txt"},
        {"A\tB", "JE7QWX_A-B.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contest::file_name(rule, "JE7QWX", {{"category", c.category}}, "txt"), c.name)
            << c.category;
    }
    // Written directly in the chosen folder.
    kavlo::test::TempDir dir;
    contest::ContestPlan p;
    // With the backslashes replaced, the dots are ordinary characters of one name and no longer
    // lead to a parent folder.
    p.filename = contest::file_name(rule, "JE7QWX", {{"category", "..\\..\\x"}}, "txt");
    p.data = "x";
    EXPECT_EQ(contest::save(p, dir.path()).parent_path(), fs::absolute(dir.path()));
    p.filename = contest::file_name(rule, "JE7QWX", {{"category", "..\\:"}}, "txt");
    EXPECT_EQ(p.filename, "JE7QWX_..--.txt");
    EXPECT_EQ(contest::save(p, dir.path()), fs::absolute(dir.path()) / "JE7QWX_..--.txt");
    // A device name is refused whatever its extension or letter case.
    for (const char* device : {"NUL.txt", "con.log", "Com1.csv", "LPT9.txt", "AUX"}) {
        // The name is set directly on the plan, past file_name, so the refusal has to come from
        // save itself.
        p.filename = device;
        EXPECT_EQ(value_failure([&] { contest::save(p, dir.path()); }), "保存するファイル名が不正です。")
            << device;
    }
    // Windows reserves COM with a single digit; COM10 is an ordinary file name and must be
    // accepted.
    p.filename = "COM10.txt";
    EXPECT_NO_THROW(contest::save(p, dir.path()));
}

TEST(Save, NewNamesOnlyInAnExistingFolder) {
    Fixture f = six();
    const fs::path out = f.root.path() / "out";
    fs::create_directories(out);
    // The plan is made once and saved several times below. Its later refusal depends on the log
    // being unchanged up to that point.
    const contest::ContestPlan p =
        contest::plan(f.selection, rule_with("test"), f.draft, "JARL R2.1", jarl_fields());
    // The plain name is taken, so the first save moves on to the suffix _001 and leaves the older
    // file as it was.
    spit(out / "JE7QWX.txt", "old");
    EXPECT_EQ(contest::save(p, out), out / "JE7QWX_001.txt");
    EXPECT_EQ(*slurp(out / "JE7QWX_001.txt"), p.data);
    EXPECT_EQ(*slurp(out / "JE7QWX.txt"), "old");

    // A name another program takes meanwhile is skipped, never overwritten.
    {
        // The hook receives the destination just before the finished file is given that name.
        // Creating the file at this moment imitates another program that wins the race after the
        // name was found free. _001 exists from the save above, _002 is lost to the hook, and the
        // plan ends up in _003.
        const kavlo::store::storage::ScopedWriteSeam seam({.before_link = [&](const fs::path& d) {
            if (d.filename() == "JE7QWX_002.txt") spit(d, "other program");
        }});
        EXPECT_EQ(contest::save(p, out), out / "JE7QWX_003.txt");
    }
    EXPECT_EQ(*slurp(out / "JE7QWX_002.txt"), "other program");

    // A missing folder is refused, not created.
    EXPECT_EQ(value_failure([&] { contest::save(p, out / "missing"); }), contest::NO_FOLDER_MESSAGE);
    EXPECT_FALSE(fs::exists(out / "missing"));

    // A log changed after the plan: nothing is written, no temporary file is left.
    spit(f.selection.rows[0].path(),
         *slurp(f.selection.rows[0].path()) + line("2025-01-02", "00:00") + " \\\\\r\n");
    // A listing taken before the attempt; comparing it afterwards shows that the refused save
    // neither added nor removed anything.
    const auto before = kavlo::test::tree(out);
    // The type of the exception is what matters here, so any message of an ExternalChange will do.
    EXPECT_NE(failure_text<ExternalChange>([&] { contest::save(p, out); }), "<no failure>");
    EXPECT_EQ(kavlo::test::tree(out), before);
    EXPECT_TRUE(kavlo::test::temp_files(out).empty());
}

TEST(Save, AllTenThousandNamesTaken) {
    kavlo::test::TempDir dir;
    // A plan filled in by hand, with a name and data but no logs behind it.
    contest::ContestPlan p;
    p.filename = "JE7QWX.txt";
    p.data = "new";
    spit(dir.path() / "JE7QWX.txt", "");
    // The plain name and the suffixes 1 to 9999 make 10,000 names, the whole range save may try.
    for (int n = 1; n <= 9999; ++n) {
        char name[32];
        // The width of three is a minimum: 1 gives _001 and 1000 gives _1000, the same pattern
        // that save uses.
        std::snprintf(name, sizeof name, "JE7QWX_%03d.txt", n);
        spit(dir.path() / name, "");
    }
    EXPECT_EQ(failure_text<StorageError>([&] { contest::save(p, dir.path()); }), contest::NO_NAME_MESSAGE);
    // The count is unchanged, so the failed save left no extra file behind.
    EXPECT_EQ(kavlo::test::names_in(dir.path()).size(), 10'000u);
    // One gap in the middle is enough: save must go past 999 taken suffixes and find it.
    fs::remove(dir.path() / "JE7QWX_1000.txt");
    EXPECT_EQ(contest::save(p, dir.path()), fs::absolute(dir.path()) / "JE7QWX_1000.txt");
}

TEST(SubmitProfiles, RemembersOneGroupAndKeepsTheRest) {
    DataRoot root(false);
    const fs::path cfg = root.path() / "config" / "contest_submit.cfg";
    // No file: no values; the first remember creates it (no final newline).
    contest::SubmitProfiles fresh(root.path());
    EXPECT_TRUE(fresh.values.empty());
    // Only the fields that belong to the group are kept. The oath is not stored, as it has to be
    // given anew each time, and fields that were not passed are written as empty texts.
    fresh.remember("jarl", {{"name", "山田"}, {"power", "50"}, {"oath", true}});
    EXPECT_EQ(
        *slurp(cfg),
        "{\n  \"jarl\": {\n    \"name\": \"山田\",\n    \"address\": \"\",\n    \"power\": \"50\",\n"
        "    \"signature\": \"\",\n    \"clubnumber\": \"\",\n    \"clubname\": \"\",\n    \"email\": \"\"\n"
        "  }\n}");

    // A file from an earlier session, with a group the program does not know and a jarl group that
    // lacks most of its fields.
    const std::string kept =
        "{\n  \"cabrillo\": {\n    \"NAME\": \"Taro\"\n  },\n  \"extra\": [1, {\"a\": null}],\n"
        "  \"jarl\": {\n    \"name\": \"山田\",\n    \"clubname\": \"仙台クラブ\"\n  }\n}";
    spit(cfg, kept);
    contest::SubmitProfiles profiles(root.path());
    // The new values are merged over the stored ones: name and address change, the club name stays
    // since it was not passed, and fields known to neither are written empty. The other groups
    // keep their content and order; only their layout is made uniform.
    profiles.remember("jarl", {{"name", "山田太郎"}, {"address", "仙台"}});
    const std::string first = *slurp(cfg);
    EXPECT_EQ(
        first,
        "{\n  \"cabrillo\": {\n    \"NAME\": \"Taro\"\n  },\n  \"extra\": [\n    1,\n    {\n      \"a\": "
        "null\n"
        "    }\n  ],\n  \"jarl\": {\n    \"name\": \"山田太郎\",\n    \"address\": \"仙台\",\n    \"power\": "
        "\"\",\n"
        "    \"signature\": \"\",\n    \"clubnumber\": \"\",\n    \"clubname\": \"仙台クラブ\",\n"
        "    \"email\": \"\"\n  }\n}");
    // The Cabrillo group keeps the address lines and the e-mail address every organiser requires.
    profiles.remember("cabrillo",
                      {{"NAME", "Taro Yamada"}, {"EMAIL", "ja1xyz@example.jp"}, {"SOAPBOX", "x"}});
    // SOAPBOX is not among the remembered fields and is dropped.
    const Document cabrillo = profiles.values.at("cabrillo");
    EXPECT_EQ(cabrillo, (Document{{"NAME", "Taro Yamada"},
                                  {"ADDRESS", ""},
                                  {"ADDRESS-CITY", ""},
                                  {"ADDRESS-STATE-PROVINCE", ""},
                                  {"ADDRESS-POSTALCODE", ""},
                                  {"ADDRESS-COUNTRY", ""},
                                  {"EMAIL", "ja1xyz@example.jp"}}));
    // A second object reads the file again, so the values were really saved and not just held in
    // memory.
    EXPECT_EQ(contest::SubmitProfiles(root.path()).values.at("cabrillo"), cabrillo);
    // A second remember of the same object is no external change.
    profiles.remember("jarl", {{"power", "100"}});
    // The object takes note of what it wrote itself, so its own previous save is not mistaken for
    // a change from outside.
    EXPECT_NE(slurp(cfg)->find("\"power\": \"100\""), std::string::npos);
    // A change by another program is: the file and the values stay.
    spit(cfg, kept);
    // A copy taken before the refused call. The new name must not remain in memory either, or it
    // would differ from what the file holds.
    const Document values = profiles.values;
    EXPECT_NE(failure_text<ExternalChange>([&] {
                  profiles.remember("jarl", {{"name", "X"}});
              }),
              "<no failure>");
    EXPECT_EQ(*slurp(cfg), kept);
    EXPECT_EQ(profiles.values, values);

    const struct {
        // The messages separate two cases: bytes that cannot be read as JSON, including a byte
        // order mark, a cut-off text and invalid UTF-8, and JSON of the wrong shape. A known group
        // must be an object of texts, an unknown one may hold anything, and an empty file counts
        // as no values.
        std::string bytes;
        std::string message;
    } bad[] = {
        {"", "<no failure>"},
        {"\xEF\xBB\xBF{}", "提出者設定を読み込めません。"},
        {"{\"jarl\": ", "提出者設定を読み込めません。"},
        {"\xff{}", "提出者設定を読み込めません。"},
        {"[]", "提出者設定が不正です。"},
        {"{\"jarl\": []}", "提出者設定が不正です。"},
        {"{\"cabrillo\": {\"NAME\": 1}}", "提出者設定が不正です。"},
        {"{\"other\": 1}", "<no failure>"},
    };
    for (const auto& b : bad) {
        spit(cfg, b.bytes);
        // Loading happens in the constructor, so a bad file is reported before any value can be
        // used or written back over it.
        EXPECT_EQ(failure_text<StorageError>([&] { contest::SubmitProfiles p(root.path()); }), b.message)
            << b.bytes;
    }
}

TEST(OfficialRequired, JarlOnly) {
    Document fields = jarl_fields();
    fields["callsign"] = "JE7QWX";
    // The writer itself accepts fields without an e-mail address; this separate check demands one.
    fields["email"] = "a@example.jp";
    EXPECT_EQ(value_failure([&] { contest::check_jarl_official_required("JARL R2.1", fields); }),
              "<no failure>");
    // R1.0 asks for more than R2.1: the same fields that just passed now lack the operator's
    // licence class.
    EXPECT_EQ(value_failure([&] { contest::check_jarl_official_required("JARL R1.0", fields); }),
              "従事者資格を入力してください。");
    fields["licenseclass"] = "第一級";
    // Once the licence class is present the check reaches the kind of power, which must be one of
    // two fixed texts.
    fields["powertype"] = "推定";
    EXPECT_EQ(value_failure([&] { contest::check_jarl_official_required("JARL R1.0", fields); }),
              "出力の記載区分は「定格出力」または「実測出力」を選択してください。");
    // The fd flag makes the power source a required field. Under R2.1 the invalid kind of power
    // set above raises no complaint.
    fields["fd"] = true;
    EXPECT_EQ(value_failure([&] { contest::check_jarl_official_required("JARL R2.1", fields); }),
              "使用電源を入力してください。");
    // The power source is still missing, but the e-mail address is reported: the checks run in a
    // fixed order and the first failure ends them.
    fields.erase("email");
    EXPECT_EQ(value_failure([&] { contest::check_jarl_official_required("JARL R2.1", fields); }),
              "メールアドレスを入力してください。");
    // Other formats are let through even without a single field.
    EXPECT_EQ(value_failure([&] { contest::check_jarl_official_required("Cabrillo", Document::object()); }),
              "<no failure>");
    fields["email"] = "a@example.jp";
    // Again the missing power source stays unmentioned, so the oath is checked ahead of it.
    fields["oath"] = false;
    EXPECT_EQ(value_failure([&] { contest::check_jarl_official_required("JARL R2.1", fields); }),
              "宣誓内容を確認してチェックしてください。");
}

}  // namespace
