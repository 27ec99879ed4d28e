// What goes into a submission and how several become one: the category export scope over real logs
// (windows, bands, modes, the UTC event, the regional narrowings) and the plan's warning about the
// rows it left out, the club-contest declaration through the plan, and the regional e-mail body set
// (items, the checks of the join, the joined CP932 text).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "contest/scoring/base_call.h"
#include "contest/submission/bundle.h"
#include "contest/submission/contest_export.h"
#include "contest/submission/submission_scope.h"
#include "store/kit/errors.h"
#include "store/kit/text.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace submission_sets_test {

namespace {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
using contest::Document;
using kavlo::test::DataRoot;
using kavlo::test::failure_text;
using kavlo::test::line;
using kavlo::test::slurp;
using kavlo::test::spit;

using Strings = std::vector<std::string>;

const fs::path DATA = fs::path(KAVLO_TEST_DATA) / "contest" / "data";

// Each call parses the file again, so a test may rewrite its rule freely without changing the rule
// of another case.
Document golden_rule() { return Document::parse(*slurp(DATA / "schema2_rule.txt")); }
Document fields_file() { return Document::parse(*slurp(DATA / "jarl_fields.json")); }

// Gives the message of the std::invalid_argument that f throws, or "<no failure>" when it returns
// normally, so one comparison can check either outcome.
std::string refusal(const std::function<void()>& f) { return failure_text<std::invalid_argument>(f); }

// The golden rule's window is 2025-01-01 05:00 to 06:00 on 7 and 14 MHz; its category SOA takes 7 and
// 14 MHz, CW and SSB (USB written SSB).
struct Logs {
    // Members are built in this order: repo opens the path of root, so root has to stay declared
    // before it.
    DataRoot root{false};
    kavlo::store::storage::Repository repo{root.path()};
    fs::path log;
    contest::Selection selection;
    contest::Draft draft;

    // Writes the lines as a log in its own data root, selects it back through the repository and
    // fills in a draft for each selected row, so a test starts with contacts that already have
    // their exchange values.
    explicit Logs(const Strings& lines, const std::string& own = "JE7QWX",
                  const std::string& name = "2025_JE7QWX_.txt") {
        log = root.write_log(name, lines);
        selection = contest::select_logs(repo, {log}, own);
        for (std::size_t i = 0; i < selection.rows.size(); ++i) {
            // The draft is keyed by the row's own key, not by its position, so the values still
            // find their contact after a scope has dropped other rows.
            auto& values = draft[contest::key(selection.rows[i])];
            values["sent"] = std::string("0101");
            // The received numbers cycle through 1001, 1002 and 1003: row 0 gets 1001, row 2 gets
            // 1003 and row 3 gets 1001 again.
            values["received"] = std::string("100") + std::to_string(i % 3 + 1);
            values["status"] = std::string("確認済み");
        }
    }
    // Keeps the order and the repeats, so comparing the result also catches a reordered row or a
    // lost duplicate.
    Strings calls(const contest::Selection& s) const {
        Strings out;
        for (const auto& row : s.rows) out.push_back(row.qso().call);
        return out;
    }
};

// Seven contacts, each placed on one edge of the golden rule. Tests refer to them by position (row
// 0 is JA1AAA, row 6 is JA6FFF), so a line inserted in the middle shifts the indices they use.
Logs scope_logs() {
    return Logs({line("2025-01-01", "05:00", "7", "CW", "JA1AAA"),    // the window's first minute
                 line("2025-01-01", "05:10", "14", "USB", "JA2BBB"),  // SSB through the alias
                 line("2025-01-01", "05:20", "14", "CW", "JA2BBB"),   // a duplicate stays
                 line("2025-01-01", "05:30", "21", "CW", "JA3CCC"),   // a band outside the category
                 line("2025-01-01", "05:40", "7", "FT8", "JA4DDD"),   // a mode outside the category
                 line("2025-01-01", "06:00", "7", "CW", "JA5EEE"),    // the window's end minute
                 line("2025-06-01", "08:59", "7", "CW", "JA6FFF")});  // 2025-05-31 23:59 UTC
}

TEST(SubmissionScope, KeepsTheEnteredCategorysContacts) {
    Logs logs = scope_logs();
    const Document soa = {{"category", "SOA"}};
    const Strings every = {"JA1AAA", "JA2BBB", "JA2BBB", "JA3CCC", "JA4DDD", "JA5EEE", "JA6FFF"};
    // Each case alters a fresh rule, then lists the callsigns that must remain. A check log and a
    // category the rule does not have both leave the selection whole. The advisory calendar lifts
    // only the time test: JA5EEE and JA6FFF come back, while 21 MHz and FT8 stay out.
    struct Case {
        const char* what;
        std::function<void(Document&)> change;
        Document context;
        Strings kept;
    } cases[] = {
        {"no row_scope", [](Document&) {}, soa, every},
        {"row_scope all", [](Document& r) { r["event"]["submission"]["row_scope"] = "all"; }, soa, every},
        {"category", [](Document&) {}, soa, {"JA1AAA", "JA2BBB", "JA2BBB"}},
        {"whole check log", [](Document&) {}, {{"category", "SOA"}, {"submission_mode", "checklog"}}, every},
        {"unknown category", [](Document&) {}, {{"category", "MOA"}}, every},
        {"advisory calendar",
         [](Document&) {},
         {{"category", "SOA"}, {"calendar_advisory", true}},
         {"JA1AAA", "JA2BBB", "JA2BBB", "JA5EEE", "JA6FFF"}},
        {"band modes",
         [](Document& r) {
             // Narrows 14 MHz to CW, although the category itself takes SSB: the USB contact of
             // 05:10 goes and the CW one of 05:20 stays, which leaves a single JA2BBB.
             r["event"]["band_modes"] = {{"7", {"CW"}}, {"14", {"CW"}}};
         },
         soa,
         {"JA1AAA", "JA2BBB"}},
        {"scoring window",
         [](Document& r) {
             // The category's own window is narrower than the event's and its end is exclusive
             // too: 05:10 is inside, 05:20 is already outside.
             r["event"]["categories"][0]["scoring_windows"] = {
                 {{"start", "2025-01-01 05:00"}, {"end", "2025-01-01 05:20"}}};
         },
         soa,
         {"JA1AAA", "JA2BBB"}},
        {"UTC event",
         [](Document& r) {
             // The log's times are nine hours ahead of UTC, so 2025-06-01 08:59 is tested as
             // 2025-05-31 23:59 and falls in the window's last minute, on the previous day. Read
             // without the conversion it would be missed.
             r["event"]["timezone"] = "UTC";
             r["event"]["windows"] = {
                 {{"start", "2025-05-31 23:00"}, {"end", "2025-06-01 00:00"}, {"bands", {"7"}}}};
         },
         soa,
         {"JA6FFF"}},
        {"toyama_emergency: every window band and mode",
         [](Document& r) {
             r["id"] = "toyama_emergency";
             // The third band is what admits JA3CCC on 21 MHz; the window's times still exclude
             // JA5EEE at 06:00 and JA6FFF in June.
             r["event"]["windows"][0]["bands"] = {"7", "14", "21"};
             // The category is cut down to 7 MHz CW to prove that it does not count under this
             // rule id: contacts on 14 and 21 MHz and in FT8 are kept all the same.
             r["event"]["categories"][0]["bands"] = {"7"};
             r["event"]["categories"][0]["modes"] = {"CW"};
         },
         soa,
         {"JA1AAA", "JA2BBB", "JA2BBB", "JA3CCC", "JA4DDD"}},
    };
    for (const Case& c : cases) {
        Document rule = golden_rule();
        // Set before the case's own change, so that "row_scope all" can overwrite it. The
        // exception is found by the case's text, so renaming that case would switch the scope on
        // for it.
        if (std::string(c.what) != "no row_scope") rule["event"]["submission"]["row_scope"] = "category";
        c.change(rule);
        const contest::Selection kept =
            contest::submission_scope::select(logs.selection, rule, logs.draft, &c.context);
        EXPECT_EQ(logs.calls(kept), c.kept) << c.what;
        // Narrowing takes out rows only: the sessions must stay equal to the original ones even
        // where a single contact is left.
        EXPECT_EQ(kept.sessions, logs.selection.sessions) << c.what;
    }
}

// A Cabrillo log holds the contest's contacts: inside a window, on a band of that window and of any
// category, in a mode of any category; the contest's other bands stay for a single-band entrant.
TEST(SubmissionScope, TheContestsContactsWhateverTheCategory) {
    Logs logs = scope_logs();
    const Strings contest_rows = {"JA1AAA", "JA2BBB", "JA2BBB"};
    const auto single_bands = [](Document& r) {
        // A copy, not a reference: the first category is narrowed below and must not change this
        // one, and push_back may move the array's elements.
        Document seven = r["event"]["categories"][0];
        seven["id"] = "SO7";
        seven["bands"] = {"7"};
        seven["modes"] = {"CW"};
        // SOA now takes 14 MHz alone and SO7 takes 7 MHz CW alone. An SO7 entrant still keeps both
        // JA2BBB contacts on 14 MHz, the USB one included, because bands and modes are gathered
        // from all categories.
        r["event"]["categories"][0]["bands"] = {"14"};
        r["event"]["categories"].push_back(seven);
    };
    // A band needs both a window and a category: adding 21 MHz to the window alone does not bring
    // in JA3CCC. The mode "*" admits FT8. Unlike the category scope, a check log is still cut to
    // the contest's contacts, here without any category in its context.
    struct Case {
        const char* what;
        std::function<void(Document&)> change;
        Document context;
        Strings kept;
    } cases[] = {
        {"an all-band entry", [](Document&) {}, {{"category", "SOA"}}, contest_rows},
        {"a single-band entry keeps the other contest band",
         single_bands,
         {{"category", "SO7"}},
         contest_rows},
        {"a window band no category enters",
         [](Document& r) { r["event"]["windows"][0]["bands"].push_back("21"); },
         {{"category", "SOA"}},
         contest_rows},
        {"a category of every mode",
         [](Document& r) { r["event"]["categories"][0]["modes"] = {"*"}; },
         {{"category", "SOA"}},
         {"JA1AAA", "JA2BBB", "JA2BBB", "JA4DDD"}},
        {"whole check log", [](Document&) {}, {{"submission_mode", "checklog"}}, contest_rows},
        {"advisory calendar",
         [](Document&) {},
         {{"category", "SOA"}, {"calendar_advisory", true}},
         {"JA1AAA", "JA2BBB", "JA2BBB", "JA5EEE", "JA6FFF"}},
    };
    for (const Case& c : cases) {
        Document rule = golden_rule();
        c.change(rule);
        const std::optional<contest::Selection> kept =
            contest::submission_scope::contest_rows(logs.selection, rule, logs.draft, &c.context);
        // Fatal, because the lines below dereference the result; an empty optional means that the
        // selection needs no narrowing.
        ASSERT_TRUE(kept.has_value()) << c.what;
        EXPECT_EQ(logs.calls(*kept), c.kept) << c.what;
        EXPECT_EQ(kept->sessions, logs.selection.sessions) << c.what;
    }
    // A rule without event categories leaves the selection as it is.
    EXPECT_FALSE(contest::submission_scope::contest_rows(logs.selection, contest::default_rule(), logs.draft,
                                                         nullptr));
}

TEST(SubmissionScope, ShizuokaKeepsDomesticContacts) {
    Logs logs = scope_logs();
    // Only rows 0 (W) and 4 (BY) are foreign. Row 2 shows that the case of "ja" does not matter,
    // row 3 that JD1-Ogasawara counts as domestic, and the rows with no country entered are kept
    // as domestic.
    logs.draft[contest::key(logs.selection.rows[0])]["country"] = std::string("W");
    logs.draft[contest::key(logs.selection.rows[2])]["country"] = std::string("ja");
    logs.draft[contest::key(logs.selection.rows[3])]["country"] = std::string("JD1-Ogasawara");
    logs.draft[contest::key(logs.selection.rows[4])]["country"] = std::string("BY");
    Document rule = golden_rule();
    rule["id"] = "shizuoka";
    const contest::Selection kept =
        contest::submission_scope::select(logs.selection, rule, logs.draft, nullptr);
    // The test sets no row_scope, so only the country narrows the rows: the 21 MHz contact and the
    // two outside the window remain.
    EXPECT_EQ(logs.calls(kept), (Strings{"JA2BBB", "JA2BBB", "JA3CCC", "JA5EEE", "JA6FFF"}));
}

TEST(SubmissionScope, ThePlanCountsTheRowsItLeftOut) {
    Logs logs = scope_logs();
    Document rule = golden_rule();
    rule["event"]["submission"]["row_scope"] = "category";
    const Document context = {{"category", "SOA"}, {"power", 50}, {"flags", Document::object()}};
    const contest::ContestPlan plan =
        contest::plan(logs.selection, rule, logs.draft, "JARL R2.1", fields_file(), nullptr, {}, &context);
    EXPECT_EQ(plan.qsos, 3u);
    // The whole list is compared, so this must be the only warning; its count is the seven
    // selected contacts less the three kept.
    EXPECT_EQ(plan.warnings, (Strings{"提出部門の日時・バンド・モードに属さない4行を提出用表示から除外しまし"
                                      "た。元ログは変更していません。"}));
    // The stored log is only read.
    EXPECT_EQ(contest::select_logs(logs.repo, {logs.log}, "JE7QWX").rows.size(), 7u);
}

TEST(ClubDeclaration, ReachesTheJarlSummaryThroughThePlan) {
    Logs logs({line("2025-01-01", "05:00", "7", "CW", "JA1AAA")});
    Document rule = golden_rule();
    rule["event"]["entrant"] = {{"station_types", {"individual", "club"}}, {"guest_policy", "allowed"}};
    rule["event"]["submission"]["club_entry"] = {{"prefix", "13-"}, {"station_types", {"club"}}};
    // Proves the rule valid before the copy is spoilt, so the refusal that follows can only come
    // from the prefix. Fatal, since the rest of the test builds on this rule.
    ASSERT_EQ(refusal([&] { contest::validate(rule); }), "<no failure>");
    Document bad = rule;
    bad["event"]["submission"]["club_entry"]["prefix"] = "1-";
    EXPECT_EQ(refusal([&] { contest::validate(bad); }), "クラブ番号の接頭辞が不正です。");

    const Document context = {
        {"category", "SOA"}, {"power", 50}, {"flags", Document::object()}, {"station_type", "club"}};
    Document fields = fields_file();
    // The number begins with the rule's prefix "13-", and the context's station type is one that
    // club_entry lists.
    fields["clubnumber"] = "13-01-07";
    fields["clubname"] = "東京テストクラブ";
    // The plan's data is CP932 while the literals here are UTF-8, so the text is decoded before it
    // is searched.
    const std::string text = *kavlo::store::kit::text::cp932_to_utf8(
        contest::plan(logs.selection, rule, logs.draft, "JARL R2.1", fields, nullptr, {}, &context).data);
    EXPECT_NE(text.find("<COMMENTS>初参加です。 登録クラブ対抗: 13-01-07 東京テストクラブ</COMMENTS>"),
              std::string::npos)
        << text;
}

// ---- the e-mail body set ------------------------------------------------------------------------

// The rule "hiroshima_was": single-band categories on 7 and 14 MHz, a second 7 MHz one and an
// all-band one.
Document hiroshima() {
    Document rule = golden_rule();
    rule["id"] = "hiroshima_was";
    Document& categories = rule["event"]["categories"];
    // A copy taken before the array is emptied: categories refers into the rule, so the first
    // category would be gone after the next statement.
    const Document base = categories[0];
    categories = Document::array();
    // Document{"7"} is a JSON array of one string, the form the bands field has, not a plain
    // string.
    for (const auto& [id, bands, group] :
         {std::tuple{"7S", Document{"7"}, "single"}, std::tuple{"14S", Document{"14"}, "single"},
          std::tuple{"7T", Document{"7"}, "single"}, std::tuple{"AB", Document{"7", "14"}, ""}}) {
        Document c = base;
        c["id"] = id;
        c["bands"] = bands;
        // The all-band category gets no entry group at all, rather than an empty one.
        if (std::string(group).size()) c["regional"] = {{"entry_group", group}};
        categories.push_back(c);
    }
    return rule;
}

// Two logs of one operator in separate data roots, one signed JE7QWX/4 and the other JE7QWX, so
// that a set can join entries whose callsigns differ only in the portable suffix.
struct BodySet {
    Logs logs{
        {line("2025-01-01", "05:00", "7", "CW", "JA1AAA"), line("2025-01-01", "05:10", "14", "CW", "JA2BBB")},
        "JE7QWX/4",
        "2025_JE7QWX-4_.txt"};
    Logs home{{line("2025-01-01", "05:20", "14", "CW", "JA3CCC")}};
    Document rule = hiroshima();

    // Prepares one entry as the program would: plans the JARL text for a category, then wraps it
    // as an item. The category goes into both the context and the fields, which have to agree;
    // declared lists all categories the station enters, including those whose text is in another
    // item.
    contest::bundle::SetItem item(Logs& from, const std::string& category, const Strings& declared,
                                  const std::string& own) {
        const Document context = {{"category", category},
                                  {"power", 50},
                                  {"flags", Document::object()},
                                  {"entry_categories", declared}};
        Document fields = fields_file();
        fields["category"] = category;
        fields["callsign"] = own;
        fields["opplace"] = "広島県広島市";
        return contest::bundle::item(
            rule, &context, own,
            contest::plan(from.selection, rule, from.draft, "JARL R2.1", fields, nullptr, {}, &context));
    }
};

TEST(BodySet, JoinsOneOrTwoSingleBandEntries) {
    BodySet s;
    // One category, the only one declared: its text and CR LF.
    const contest::bundle::SetItem alone = s.item(s.logs, "7S", {"7S"}, "JE7QWX/4");
    const contest::ContestPlan one = contest::bundle::combine({alone});
    // Drops however many line ends the plan's text closes with, so the expected body does not
    // depend on that number.
    std::string body = alone.plan.data;
    while (body.ends_with("\r\n")) body.resize(body.size() - 2);
    EXPECT_EQ(one.data, body + "\r\n");
    EXPECT_EQ(one.filename, "JE7QWX_WAS_set.txt");
    EXPECT_EQ(one.encoding, "cp932");
    EXPECT_EQ(one.warnings.back(), contest::bundle::PASTE_WARNING);

    // 7 and 14 MHz single-band entries of JE7QWX/4 and JE7QWX join with one empty line between.
    const contest::bundle::SetItem seven = s.item(s.logs, "7S", {"7S", "14S"}, "JE7QWX/4");
    // The declared categories are given in the opposite order to the first item's; the join
    // accepts them, so they are compared without regard to order.
    const contest::bundle::SetItem fourteen = s.item(s.home, "14S", {"14S", "7S"}, "JE7QWX");
    const contest::ContestPlan two = contest::bundle::combine({seven, fourteen});
    std::string first = seven.plan.data, second = fourteen.plan.data;
    while (first.ends_with("\r\n")) first.resize(first.size() - 2);
    while (second.ends_with("\r\n")) second.resize(second.size() - 2);
    // The texts follow the order of the items: the first CR LF ends the last line of the first
    // text, the second makes the empty line.
    EXPECT_EQ(two.data, first + "\r\n\r\n" + second + "\r\n");
    // JE7QWX/4 and JE7QWX share one base call, which gives the file its name; the slash never
    // reaches it.
    EXPECT_EQ(two.filename, "JE7QWX_WAS_set.txt");
    EXPECT_EQ(two.qsos, seven.plan.qsos + fourteen.plan.qsos);
    EXPECT_EQ(two.sessions.size(), 2u);
    const std::optional<std::string> decoded = kavlo::store::kit::text::cp932_to_utf8(two.data);
    // The joined bytes must decode as a whole, so the cut at the line ends has not broken a
    // two-byte character.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_NE(decoded->find("JE7QWX/4"), std::string::npos);

    // The joined plan is saved like any other.
    const fs::path saved = contest::save(two, s.logs.root.path());
    EXPECT_EQ(saved.filename(), "JE7QWX_WAS_set.txt");
    EXPECT_EQ(*slurp(saved), two.data);
}

TEST(BodySet, RefusesSetsThatCannotBeOneBody) {
    BodySet s;
    // These two declare the same pair of categories and have the same base call and year, so their
    // shared band is the only objection left.
    const auto seven = s.item(s.logs, "7S", {"7S", "7T"}, "JE7QWX/4");
    const auto other_seven = s.item(s.home, "7T", {"7S", "7T"}, "JE7QWX");
    const auto single = s.item(s.logs, "7S", {"7S", "AB"}, "JE7QWX/4");
    const auto all_band = s.item(s.home, "AB", {"7S", "AB"}, "JE7QWX");
    // This item and the next form a pair that joins; the copies below each spoil one property of
    // it.
    const auto declared_two = s.item(s.logs, "7S", {"7S", "14S"}, "JE7QWX/4");
    const auto fourteen = s.item(s.home, "14S", {"7S", "14S"}, "JE7QWX");
    auto later = fourteen;
    later.year = 2026;
    auto stranger = fourteen;
    // Only the item's callsign is replaced; its plan was prepared for JE7QWX, so the refusal comes
    // from comparing the items and not from their text.
    stranger.own = "JA1ZZZ";
    // The order of the checks shows here. Three items are refused for their number although two of
    // them share 7 MHz, and the same category twice is a mismatch with the declared 7S and 14S
    // before it is an overlap.
    struct Case {
        const char* what;
        std::vector<contest::bundle::SetItem> items;
        std::string_view message;
    } cases[] = {
        {"empty", {}, contest::bundle::COUNT_MESSAGE},
        {"three", {seven, fourteen, other_seven}, contest::bundle::COUNT_MESSAGE},
        {"both on 7 MHz", {seven, other_seven}, contest::bundle::OVERLAP_MESSAGE},
        {"single and all-band", {single, all_band}, contest::bundle::OVERLAP_MESSAGE},
        {"two declared, one added", {declared_two}, contest::bundle::MISMATCH_MESSAGE},
        {"the same category twice", {declared_two, declared_two}, contest::bundle::MISMATCH_MESSAGE},
        {"another year", {declared_two, later}, contest::bundle::MISMATCH_MESSAGE},
        {"another station", {declared_two, stranger}, contest::bundle::MISMATCH_MESSAGE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal([&] { contest::bundle::combine(c.items); }), c.message) << c.what;

    // Only JARL texts of the rule "hiroshima_was" make items; the own callsign needs one base call.
    contest::ContestPlan zlog = seven.plan;
    // Only the encoding differs from a plan that was accepted above, so the encoding alone is
    // enough for the refusal.
    zlog.encoding = "utf-8-sig";
    const Document context = {{"category", "7S"}};
    EXPECT_EQ(refusal([&] { contest::bundle::item(s.rule, &context, "JE7QWX", zlog); }),
              contest::bundle::JARL_ONLY_MESSAGE);
    // The plan is the accepted one; what refuses it is the golden rule's id, which hiroshima()
    // would have replaced.
    EXPECT_EQ(refusal([&] { contest::bundle::item(golden_rule(), &context, "JE7QWX", seven.plan); }),
              contest::bundle::JARL_ONLY_MESSAGE);
    // Both sides of the slash are full callsigns, so no single base call can be picked, whereas
    // the "/4" of JE7QWX/4 leaves no doubt.
    EXPECT_EQ(refusal([&] { contest::bundle::item(s.rule, &context, "JA1ABC/JE7QWX", seven.plan); }),
              contest::BASE_CALL_MESSAGE);

    // A log changed after its item was prepared stops the join; nothing is joined.
    spit(s.home.log, *slurp(s.home.log) + " ");
    // The same two items would have joined before the extra space was written, so the changed file
    // is the cause. This stays last because the home log no longer matches the items prepared from
    // it.
    EXPECT_THROW(contest::bundle::combine({declared_two, fourteen}), kavlo::store::kit::ExternalChange);
}

}  // namespace
}  // namespace submission_sets_test
