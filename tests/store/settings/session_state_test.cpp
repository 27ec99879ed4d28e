// Workspace tabs: new tabs, titles, slots, contest colours, the saved form and the restore of a
// damaged saved state.

#include "store/settings/session_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/process.h"
#include "store/kit/json_text.h"
#include "store/settings/preferences.h"
#include "store/storage/guarded_file.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace store = kavlo::store;
using nlohmann::ordered_json;

const std::string SESSION_DATA = std::string(KAVLO_TEST_DATA) + "/store/data/preferences/";
using kavlo::test::TOOL;

// Uses the store's parser and not the library's, so that big integers in the test texts are read
// as the program reads them.
ordered_json json(const std::string& text) { return store::kit::json_text::parse(text); }

// A saved tab as read, and a tab in its saved form.
store::settings::Workspace tab(const std::string& text) {
    // The optional is dereferenced without a check, so the text must be an object with a known
    // type. Texts with an unknown type have to call read_workspace directly, as the kind table
    // test does.
    return *store::settings::read_workspace(json(text));
}
ordered_json saved(const store::settings::Workspace& t) { return store::settings::saved_form(t); }

ordered_json fixture(const std::string& name) {
    std::ifstream in(SESSION_DATA + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return json(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// Noon is chosen so that the day, month and year stay the same whether the time is read as JST or
// as UTC, where it is 03:00 of the same day.
store::logfile::DateTime jst(std::chrono::year_month_day day) {
    using namespace std::chrono;
    return store::logfile::DateTime{local_time<microseconds>(local_days(day)) + hours(12),
                                    store::logfile::JST_OFFSET};
}

// A new id is a random UUID written as 32 lowercase hex digits without hyphens, and the digit at
// index 12 is its version, 4. The made-up ids in the tests, such as 32 times "a", fail that last
// check and cannot be mistaken for new ones. The length is tested first, which keeps the index in
// range.
bool is_new_id(const ordered_json& id) {
    const std::string s = id.get<std::string>();
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos && s[12] == '4';
}

// ordered_json iterates in insertion order, so comparing this list checks the order of the keys as
// well as their presence.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Holds the rules a restored state must meet whatever was saved: at least one tab, an active index
// within the list, unique ids, unique slots within a kind, and no kind above its limit.
void expect_valid(const store::settings::RestoredWorkspaces& r) {
    // A failed ASSERT returns from this helper only. The calling test runs on.
    ASSERT_FALSE(r.sessions.empty());
    EXPECT_LT(r.active, r.sessions.size());
    EXPECT_LE(r.recent.size(), store::settings::RECENT_LIMIT);
    std::set<std::string> ids;
    // Slots are paired with the kind, because a standard tab and an easy tab may both hold slot 1.
    // Contest tabs stay out of the set, as they have no slot.
    std::set<std::pair<std::string, int>> slots;
    for (const store::settings::Workspace& s : r.sessions) {
        ASSERT_TRUE(s.id) << saved(s).dump();
        EXPECT_TRUE(ids.insert(*s.id).second) << saved(s).dump();
        if (s.kind != store::settings::TabKind::contest) {
            ASSERT_TRUE(s.slot) << saved(s).dump();
            EXPECT_TRUE(slots.insert({std::string(type_text(s.kind)), *s.slot}).second) << saved(s).dump();
        }
    }
    for (const store::settings::TabKindRow& row : store::settings::TAB_KINDS) {
        EXPECT_LE(store::settings::count(r.sessions, row.kind), row.limit) << row.type;
    }
}

TEST(SessionState, NewTabsTakeTheirValuesFromTheSettings) {
    // The values are untidy on purpose. The callsign has blanks and lowercase letters, the mode is
    // in full-width letters, and rmks2_visible is the number 1 instead of true. A new tab has to
    // turn them into "JE7QWX", "SSB" and true.
    const ordered_json settings = json(R"({"own": " je7qwx ", "suffix": "P", "band": "", "mode": "ｓｓｂ",
        "my_qth": "仙台市", "standard_limited": true, "rmks2_visible": 1})");
    const ordered_json standard = saved(store::settings::standard_session(2, settings));
    EXPECT_TRUE(is_new_id(standard["id"]));
    EXPECT_EQ(keys_of(standard), (std::vector<std::string>{"id", "type", "slot", "call", "suffix", "band",
                                                           "mode", "my_qth", "limited", "rmks2_visible"}));
    ordered_json expected =
        json(R"({"id": "", "type": "standard", "slot": 2, "call": "JE7QWX", "suffix": "P", "band": "430",
        "mode": "SSB", "my_qth": "仙台市", "limited": true, "rmks2_visible": true})");
    // The id is random, so its form is checked above and its value is copied into the expected
    // tab. The other fields can then be compared in one go.
    expected["id"] = standard["id"];
    EXPECT_EQ(standard, expected);

    // The same settings give an easy tab fewer values: limited is taken over, but the suffix "P"
    // and rmks2_visible are not.
    const ordered_json easy = saved(store::settings::easy_session(1, settings));
    EXPECT_EQ(easy["type"], "easy");
    EXPECT_EQ(easy["suffix"], "");
    EXPECT_EQ(easy["rmks2_visible"], false);
    EXPECT_EQ(easy["limited"], true);
    EXPECT_NE(easy["id"], standard["id"]);

    // With no settings passed, the built-in values apply: band 430, mode FM and not limited.
    const ordered_json plain = saved(store::settings::standard_session(1));
    EXPECT_EQ(plain["call"], "");
    EXPECT_EQ(plain["band"], "430");
    EXPECT_EQ(plain["mode"], "FM");
    EXPECT_EQ(plain["limited"], false);

    // A free tab has neither band, mode nor limited. Its callsign may be Japanese text, and DCR is
    // the type when the caller names none.
    const ordered_json free = saved(store::settings::free_session(3, "さいたまXX000"));
    EXPECT_EQ(keys_of(free),
              (std::vector<std::string>{"id", "type", "slot", "call", "my_qth", "free_type", "model"}));
    EXPECT_EQ(free["free_type"], "DCR");
    EXPECT_EQ(free["model"], "");

    // A contest tab has no slot, and its starting values differ from those of a standard tab: band
    // 7, SSB and limited. The name and the month are cleaned first, so " aadx " becomes AADX and
    // full-width digits become ASCII ones.
    const ordered_json contest = saved(store::settings::contest_session(" aadx ", "２０２６０９", "jf9xqa"));
    EXPECT_EQ(keys_of(contest),
              (std::vector<std::string>{"id", "type", "call", "band", "mode", "my_qth", "limited",
                                        "contest_name", "event_ym", "own_exchange"}));
    EXPECT_EQ(contest["contest_name"], "AADX");
    EXPECT_EQ(contest["event_ym"], "202609");
    EXPECT_EQ(contest["call"], "JF9XQA");
    EXPECT_EQ(contest["band"], "7");
    EXPECT_EQ(contest["mode"], "SSB");
    EXPECT_EQ(contest["limited"], true);
    EXPECT_EQ(contest["own_exchange"], "");
    // Cleaning removes outer blanks only. A blank inside the name is refused, and so is month 00,
    // even though the value has six digits.
    EXPECT_THROW(store::settings::contest_session("AA DX", "202609"), std::invalid_argument);
    EXPECT_THROW(store::settings::contest_session("AADX", "202600"), std::invalid_argument);
}

TEST(SessionState, ContestNamesAndMonths) {
    const std::string name_msg = "コンテスト英名は英数字だけで入力してください。";
    const std::string ym_msg = "対象年月はYYYYMM（例: 202609）で入力してください。";
    const std::string month_msg = "対象年月の月は01～12で入力してください。";
    // Folds a result and an error into one string so that a single table column can hold either. A
    // clean name or month has only letters and digits, so the leading "!" cannot be part of a
    // result.
    const auto message = [](auto&& f) -> std::string {
        try {
            return f();
        } catch (const std::invalid_argument& e) {
            return std::string("!") + e.what();
        }
    };
    struct Case {
        const char* value;
        std::string name;  // result or "!" + message
        std::string ym;
    };
    // Both functions get the same value, which shows where they part. "202600" is a fine name but
    // has a month out of range. "20269" is a fine name too, but has five digits, so it gets the
    // message about the format and not the one about the month. The "Ä" shows that letters have to
    // be ASCII.
    const Case cases[] = {
        {"aadx", "AADX", "!" + ym_msg},
        {"２０２６０９", "202609", "202609"},
        {" 202612 ", "202612", "202612"},
        {"202600", "202600", "!" + month_msg},
        {"202613", "202613", "!" + month_msg},
        {"20269", "20269", "!" + ym_msg},
        {"2026-09", "!" + name_msg, "!" + ym_msg},
        {"AA DX", "!" + name_msg, "!" + ym_msg},
        {"", "!" + name_msg, "!" + ym_msg},
        {"ÄDX", "!" + name_msg, "!" + ym_msg},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message([&] { return store::settings::clean_contest_name(c.value); }), c.name) << c.value;
        EXPECT_EQ(message([&] { return store::settings::clean_event_ym(c.value); }), c.ym) << c.value;
    }
    EXPECT_EQ(store::settings::contest_suffix("AADX", "202609"), "AADX202609");
    // The month is checked again when the suffix is put together, so a value that skipped
    // clean_event_ym is still refused.
    EXPECT_EQ(message([] { return store::settings::contest_suffix("AADX", "202613"); }), "!" + month_msg);
}

TEST(SessionState, Titles) {
    EXPECT_EQ(store::settings::standard_title("", "P"), "[A]標準");
    // The callsign is trimmed and put into half-width capitals, while the suffix is only trimmed.
    // A suffix of blanks drops the hyphen as well.
    EXPECT_EQ(store::settings::standard_title("je7qwx", " P "), "[A]JE7QWX-P");
    EXPECT_EQ(store::settings::standard_title("ｊｅ７ｑｗｘ", "  "), "[A]JE7QWX");
    EXPECT_EQ(store::settings::easy_title(" ", "P"), "EASYタブ");
    EXPECT_EQ(store::settings::easy_title("je7qwx", "P"), "[E]JE7QWX");
    EXPECT_EQ(store::settings::free_title("", "DCR"), "フリラタブ");
    // Free callsigns are trimmed but otherwise left alone. Case and width are part of the name the
    // user chose, so "xx" stays lowercase and "ＡＢ" further down stays full-width.
    EXPECT_EQ(store::settings::free_title(" さいたまXX000 ", "DCR"), "[F]さいたまXX000 DCR");
    EXPECT_EQ(store::settings::free_title("さいたまxx000", ""), "[F]さいたまxx000");

    EXPECT_EQ(store::settings::session_title(
                  tab(R"({"type": "standard", "slot": 4, "call": "jf9xqa", "suffix": "x"})")),
              "[A]JF9XQA-x");
    // The saved tab carries a suffix, but the title of an easy tab leaves it out, just as
    // easy_title does with its second argument.
    EXPECT_EQ(store::settings::session_title(tab(R"({"type": "easy", "call": "jf9xqa", "suffix": "x"})")),
              "[E]JF9XQA");
    EXPECT_EQ(store::settings::session_title(tab(R"({"type": "free", "call": "ＡＢ", "free_type": "CB"})")),
              "[F]ＡＢ CB");
    EXPECT_EQ(store::settings::session_title(tab(R"({"type": "contest", "contest_name": "AADX"})")), "AADX");
    EXPECT_EQ(store::settings::session_title(tab(R"({"type": "contest", "contest_name": ""})")), "CONTEST");
}

TEST(SessionState, CountsAndFreeSlots) {
    using store::settings::TabKind;
    // The five standard tabs hold only two usable slots, 1 and 3. The text "2", the negative -2
    // and the fraction form 2.0 do not occupy slot 2, though these tabs still count towards the
    // limit of their kind.
    const store::settings::Workspaces tabs = {
        tab(R"({"type": "standard", "slot": 1})"),
        tab(R"({"type": "standard", "slot": 3})"),
        tab(R"({"type": "standard", "slot": "2"})"),  // a slot that is no whole number is none
        tab(R"({"type": "standard", "slot": -2})"),
        tab(R"({"type": "standard", "slot": 2.0})"),
        tab(R"({"type": "easy", "slot": 1})"),
        tab(R"({"type": "easy", "slot": 2})"),
        tab(R"({"type": "free", "slot": 2})"),
        tab(R"({"type": "contest"})"),
        tab(R"({"type": "contest"})"),
    };
    EXPECT_EQ(store::settings::count(tabs, TabKind::standard), 5);
    EXPECT_EQ(store::settings::count(tabs, TabKind::contest), 2);
    EXPECT_EQ(store::settings::count(tabs, TabKind::easy), 2);
    EXPECT_EQ(store::settings::count(tabs, TabKind::free), 1);
    // The limit is about the number of tabs, not about free slots. Five standard tabs are full
    // here although next_slot still finds slot 2, so a caller that opens a tab needs both answers.
    EXPECT_FALSE(store::settings::below_limit(tabs, TabKind::standard));
    EXPECT_FALSE(store::settings::below_limit(tabs, TabKind::easy));
    EXPECT_TRUE(store::settings::below_limit(tabs, TabKind::free));
    // Slots count from 1 and the lowest gap wins: 1 and 3 are taken, so 2 comes next. For easy
    // tabs 1 and 2 are taken and the kind has no third, which gives nullopt.
    EXPECT_EQ(store::settings::next_slot(tabs, TabKind::standard), 2);
    EXPECT_EQ(store::settings::next_slot(tabs, TabKind::easy), std::nullopt);
    EXPECT_EQ(store::settings::next_slot(tabs, TabKind::free), 1);
    EXPECT_EQ(store::settings::next_slot(tabs, TabKind::contest), std::nullopt);  // contest tabs have none
    EXPECT_EQ(store::settings::next_slot({}, TabKind::standard), 1);
}

TEST(SessionState, TheKindTableNamesEveryKindOnce) {
    std::set<std::string_view> types;
    int total = 0;
    for (std::size_t i = 0; i < store::settings::TAB_KINDS.size(); ++i) {
        const store::settings::TabKindRow& row = store::settings::TAB_KINDS[i];
        EXPECT_EQ(static_cast<std::size_t>(row.kind), i);  // kind_row indexes the table by kind
        EXPECT_TRUE(types.insert(row.type).second);
        // The type text is what the settings file stores, so it has to lead back to the same kind.
        // A duplicate text would make two kinds indistinguishable after a restart.
        EXPECT_EQ(store::settings::tab_kind(row.type), row.kind);
        total += row.limit;
    }
    // MAX_TOTAL is kept apart from the table, so a changed limit in one row has to show up here.
    EXPECT_EQ(store::settings::MAX_TOTAL, total);
    EXPECT_EQ(store::settings::tab_kind("award"), std::nullopt);
    // An unknown kind and a missing type give the same answer, no workspace. The restore depends
    // on this to skip such entries without an exception.
    EXPECT_EQ(store::settings::read_workspace(json(R"({"type": "award"})")), std::nullopt);
    EXPECT_EQ(store::settings::read_workspace(json(R"({"call": "JE7QWX"})")), std::nullopt);
}

TEST(SessionState, ASavedTabRoundTripsByteForByte) {
    // Known keys in the program's order, a key of a later version among them, a known key of another
    // type, and big numbers and nested values the program does not read.
    const std::string texts[] = {
        R"({"id": "a", "type": "standard", "slot": 1, "call": "JE7QWX", "later": {"x": [1.5, "日本"]}, "suffix": "", "band": "430", "mode": "FM", "my_qth": "", "limited": false, "rmks2_visible": false})",
        R"({"type": "contest", "id": "b", "call": 7, "big": 123456789012345678901234567890, "contest_name": "AADX", "event_ym": "bad", "zeta": null})",
        R"({"slot": "x", "type": "free", "model": "", "free_type": "CB"})",
    };
    for (const std::string& text : texts) {
        const store::settings::Workspace read = tab(text);
        // The comparison is made on text, so the workspace has to remember the order of the keys
        // it read, the keys it does not know and values of an unexpected type, such as the number
        // 7 for call.
        EXPECT_EQ(store::kit::json_text::dump(saved(read), store::kit::json_text::COMPACT), text);
        EXPECT_EQ(tab(store::kit::json_text::dump(saved(read))), read);
    }
    // A value the program sets takes the place of the one read; new values follow what was read.
    store::settings::Workspace changed = tab(texts[1]);
    // In the saved text, call was the number 7 in third place. The new text takes that same place,
    // while own_exchange was not there at all and goes to the end, after zeta.
    changed.call = "JF9XQA";
    changed.own_exchange = "59M";
    EXPECT_EQ(
        store::kit::json_text::dump(saved(changed), store::kit::json_text::COMPACT),
        R"({"type": "contest", "id": "b", "call": "JF9XQA", "big": 123456789012345678901234567890, "contest_name": "AADX", "event_ym": "bad", "zeta": null, "own_exchange": "59M"})");

    // Through the restore, as the window reads and writes the settings file: an open tab the program
    // wrote, with a key of a later version after its own, is written back as it was.
    ordered_json settings = ordered_json::object();
    // The first tab is complete and undamaged, so the restore has nothing to repair and must not
    // reorder or drop "later". The contest tab carries a slot, which its kind does not have.
    settings["workspace_sessions"] = json(R"([{"id": ")" + std::string(32, 'a') +
                                          R"(", "type": "standard", "slot": 1, "call": "JE7QWX", "suffix": "",
        "band": "430", "mode": "FM", "my_qth": "", "limited": false, "rmks2_visible": false,
        "later": {"n": 1}}, {"type": "contest", "id": "b", "contest_name": "AADX", "event_ym": "202609", "slot": 9}])");
    const store::settings::RestoredWorkspaces r = store::settings::restore(settings);
    ordered_json written = ordered_json::array();
    for (const store::settings::Workspace& t : r.sessions) written.push_back(saved(t));
    // Dumped text is compared because it also shows a changed key order or number form.
    EXPECT_EQ(store::kit::json_text::dump(written[0]),
              store::kit::json_text::dump(settings["workspace_sessions"][0]));
    EXPECT_EQ(written[0]["later"], json(R"({"n": 1})"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_FALSE(written[1].contains("slot"));  // a known key the kind does not hold is not kept
}

TEST(SessionState, ContestColoursFollowTheTabNotItsPlace) {
    store::settings::Workspaces tabs;
    for (const char* id : {"a", "b", "c"}) {
        tabs.push_back(tab(std::string(R"({"type": "contest", "contest_name": "X", "id": ")") + id + "\"}"));
    }
    // The standard tab now stands between a and b. Colours are counted over contest tabs alone, so
    // b still gets the second palette entry although it is third in the list.
    tabs.insert(tabs.begin() + 1, tab(R"({"type": "standard", "id": "s"})"));
    // The call does two things: it returns the colours by tab id and stores the chosen index in
    // the tabs themselves. The stored index is what lets a tab keep its colour on the next call.
    auto colors = store::settings::contest_colors(tabs);
    ASSERT_EQ(colors.size(), 3u);
    EXPECT_EQ(colors["a"].name, "blue");
    EXPECT_EQ(colors["b"].name, "vermilion");
    EXPECT_EQ(colors["c"], store::settings::CONTEST_PALETTE[2]);
    EXPECT_EQ(tabs[3].color_index, 2u);
    EXPECT_FALSE(tabs[1].color_index);

    // Dragged: c moves to the front and keeps its colour; a new tab takes the lowest free entry.
    std::rotate(tabs.begin(), tabs.begin() + 3, tabs.end());
    tabs.push_back(tab(R"({"type": "contest", "contest_name": "Y", "id": "d"})"));
    colors = store::settings::contest_colors(tabs);
    EXPECT_EQ(colors["c"].name, "purple");
    EXPECT_EQ(colors["a"].name, "blue");
    EXPECT_EQ(colors["d"].name, "brown");

    // Saved and restored: the index is runtime state, so the colours follow the restored order.
    ordered_json settings = ordered_json::object();
    for (const auto& t : tabs) settings["workspace_sessions"].push_back(saved(t));
    // The saved order is c, a, s, b, d, and no index comes back with it. Numbering starts afresh,
    // so c gets entry 0, a gets 1 and b gets 2.
    store::settings::Workspaces restored = store::settings::restore(settings).sessions;
    ASSERT_EQ(restored.size(), 5u);
    colors = store::settings::contest_colors(restored);
    EXPECT_EQ(colors["c"].name, "blue");
    EXPECT_EQ(colors["a"].name, "vermilion");
    EXPECT_EQ(colors["b"].name, "purple");

    // Two tabs claiming one entry, an index out of the palette, and more tabs than entries.
    store::settings::Workspaces many;
    for (int i = 0; i < 8; ++i) {
        many.push_back(tab(R"({"type": "contest", "id": "t)" + std::to_string(i) + "\"}"));
    }
    // Indexes that tabs already hold are settled before free ones are handed out. t3 keeps entry 0
    // and t5, which comes later, loses it. The free entries then go out in list order: t0 gets 1,
    // t1 gets 2, t2 gets 3, t4 gets 4 and t5 gets 5. The index 9 of t6 is not in the palette, and
    // by then nothing is left for t6 and t7.
    many[3].color_index = 0;
    many[5].color_index = 0;
    many[6].color_index = 9;
    colors = store::settings::contest_colors(many);
    EXPECT_EQ(colors.size(), store::settings::CONTEST_PALETTE.size());
    EXPECT_EQ(colors["t3"].name, "blue");
    EXPECT_EQ(colors["t0"].name, "vermilion");
    EXPECT_EQ(colors["t5"].name, "pink");
    // count is used because operator[] on the map would insert an empty entry for a missing id and
    // so hide that the tab has no colour.
    EXPECT_EQ(colors.count("t6"), 0u);
    EXPECT_EQ(colors.count("t7"), 0u);
    EXPECT_EQ(many[5].color_index, 5u);
}

TEST(SessionState, SavedFormAndRecentEntries) {
    store::settings::Workspace t = tab(R"({"id": "x", "type": "standard", "slot": 1, "call": "JF9XQA",
        "widget": {"a": 1}, "suffix": "", "limited": false})");
    // Set to show that the index stays out of the saved form and is cleared in a recent entry,
    // which has no place in the row of tabs.
    t.color_index = 1;
    EXPECT_EQ(saved(t), json(R"({"id": "x", "type": "standard", "slot": 1, "call": "JF9XQA",
        "widget": {"a": 1}, "suffix": "", "limited": false})"));  // no runtime state

    // The second argument is only a fallback. The tab has a callsign of its own, so JE7QWX is not
    // used.
    EXPECT_EQ(store::settings::recent_snapshot(t, "JE7QWX").call, "JF9XQA");
    EXPECT_FALSE(store::settings::recent_snapshot(t, "JE7QWX").color_index);
    store::settings::Workspace empty_call = t;
    // A callsign of blanks counts as missing, so the fallback is used and put into capitals.
    empty_call.call = " ";
    EXPECT_EQ(store::settings::recent_snapshot(empty_call, "je7qwx").call, "JE7QWX");
    EXPECT_EQ(store::settings::recent_snapshot(empty_call, "").call, " ");
    store::settings::Workspace no_call = t;
    // An absent call is kept apart from a blank one. If there is no fallback either, the field
    // stays absent, so the entry gains no key that was not saved.
    no_call.call.reset();
    EXPECT_FALSE(store::settings::recent_snapshot(no_call, "").call);
    EXPECT_EQ(store::settings::recent_snapshot(no_call, "je7qwx/1").call, "JE7QWX/1");

    // Reopening fills in the callsign in the same way and keeps keys the program does not know, so
    // a trip through the recent list does not strip the tab.
    const ordered_json reopened = saved(store::settings::reopen_snapshot(empty_call, "je7qwx"));
    EXPECT_EQ(reopened["call"], "JE7QWX");
    EXPECT_EQ(reopened["widget"], json(R"({"a": 1})"));
}

TEST(SessionState, RestoreWithoutSavedTabsOpensOneStandardTab) {
    // Covers three ways to have no usable tab: the key is absent, it is no array, or none of its
    // entries is an object of a known kind. They end in the same single standard tab, built from
    // the settings.
    for (const char* settings : {R"({"own": "je7qwx"})", R"({"own": "je7qwx", "workspace_sessions": "x"})",
                                 R"({"own": "je7qwx", "workspace_sessions": [1, "a", {"type": "x"}]})"}) {
        const store::settings::RestoredWorkspaces r =
            store::settings::restore(json(settings), jst(std::chrono::year(2026) / 9 / 9));
        ASSERT_EQ(r.sessions.size(), 1u) << settings;
        const ordered_json first = saved(r.sessions[0]);
        EXPECT_EQ(first["type"], "standard");
        EXPECT_EQ(first["slot"], 1);
        EXPECT_EQ(first["call"], "JE7QWX");
        EXPECT_EQ(first["band"], "430");
        EXPECT_EQ(first["mode"], "FM");
        EXPECT_EQ(r.active, 0u);
        EXPECT_TRUE(r.recent.empty());
    }
    // Even settings that are no object must not stop the start of the program.
    EXPECT_EQ(store::settings::restore(json("[]")).sessions.size(), 1u);
}

TEST(SessionState, RestoreTurnsADamagedStateIntoAValidOne) {
    const ordered_json settings = fixture("damaged_tabs.cfg");
    // The date is passed in so that the month put in place of a bad one is known, here 202701, and
    // does not depend on the day the test runs.
    const store::settings::RestoredWorkspaces r =
        store::settings::restore(settings, jst(std::chrono::year(2027) / 1 / 15));
    expect_valid(r);

    const std::string A(32, 'a');
    struct Expect {
        std::string id;  // "" for a new id
        std::string type;
        int slot;  // 0 for contest tabs
        std::string call;
    };
    // Lists the tabs in their restored order. The standard tabs show how slots are given out: the
    // first keeps 3, the next two get 1 and 2, the fourth gets 4 because 1 to 3 are gone, and the
    // fifth fills 5, the last slot of its kind.
    const Expect open[] = {
        {A, "standard", 3, "JE7QWX"},
        {std::string(32, 'b'), "standard", 1, "JF9XQA"},  // slot 3 taken: lowest free
        {std::string(32, 'c'), "standard", 2, "JF9XQA"},  // slot "x"
        {std::string(32, 'd'), "standard", 4, "JF9XQA"},  // slot 9; a call that is no text
        {"", "standard", 5, "JF9XQA"},                    // the id of the first tab again
        {std::string(32, 'f'), "easy", 2, "JF9XQA"},
        {std::string(32, '1'), "easy", 1, "JF9XQA"},
        {std::string(32, '3'), "free", 1, "さいたまXX000"},
        {std::string(32, '6'), "contest", 0, "JF9XQA"},
        {std::string(32, '7'), "contest", 0, "JF9XQA"},
        {"000000000000000000000000000000c0", "contest", 0, "JF9XQA"},
        {"000000000000000000000000000000c1", "contest", 0, "JF9XQA"},
        {"000000000000000000000000000000c2", "contest", 0, "JF9XQA"},
        {"000000000000000000000000000000c3", "contest", 0, "JF9XQA"},
        {"", "free", 4, ""},
    };
    // Must stop the test on a mismatch, since the loop indexes both lists with the same counter.
    ASSERT_EQ(r.sessions.size(), std::size(open));
    for (std::size_t i = 0; i < std::size(open); ++i) {
        const ordered_json s = saved(r.sessions[i]);
        const Expect& e = open[i];
        if (e.id.empty()) {
            EXPECT_TRUE(is_new_id(s["id"])) << i;
        } else {
            EXPECT_EQ(s["id"], e.id) << i;
        }
        EXPECT_EQ(s["type"], e.type) << i;
        // Contest tabs have no slot key in their saved form. Since s is const, operator[] on a
        // missing key would be undefined behaviour, so the check is skipped for them.
        if (e.slot != 0) {
            EXPECT_EQ(s["slot"], e.slot) << i;
        }
        EXPECT_EQ(s["call"], e.call) << i;
    }
    // The active tab is saved as an id but returned as a position in the restored list. Position 9
    // is the contest tab whose id is 32 times "7".
    EXPECT_EQ(r.active, 9u);

    EXPECT_EQ(saved(r.sessions[0]),
              json(R"({"id": ")" + A + R"(", "type": "standard", "slot": 3, "call": "JE7QWX",
        "suffix": "", "band": "7", "mode": "CW", "my_qth": "金沢市", "limited": true, "rmks2_visible": false})"));
    EXPECT_EQ(saved(r.sessions[3])["suffix"], "P");
    EXPECT_EQ(saved(r.sessions[1])["band"], "1200");
    EXPECT_EQ(saved(r.sessions[1])["mode"], "SSB");
    EXPECT_EQ(saved(r.sessions[5])["suffix"], "");
    EXPECT_EQ(saved(r.sessions[5])["rmks2_visible"], false);
    EXPECT_EQ(saved(r.sessions[5])["limited"], true);
    EXPECT_EQ(saved(r.sessions[7])["free_type"], "DCR");
    EXPECT_EQ(saved(r.sessions[7])["model"], "IC-DPR6");
    EXPECT_EQ(saved(r.sessions[8])["contest_name"], "AADX");
    EXPECT_EQ(saved(r.sessions[8])["event_ym"], "202701");  // month 13: the year and month of now
    EXPECT_EQ(saved(r.sessions[8])["own_exchange"], "59M");
    EXPECT_EQ(saved(r.sessions[8])["limited"], true);
    EXPECT_EQ(saved(r.sessions[9])["contest_name"], "ACAG");
    EXPECT_EQ(saved(r.sessions[9])["event_ym"], "202609");
    EXPECT_EQ(saved(r.sessions[9])["band"], "1200");  // a band that is no text: the settings' band
    EXPECT_EQ(saved(r.sessions[9])["limited"], false);

    // Recent: only the first 20 entries are looked at; open ids, repeated ids, bad contest names,
    // other kinds and non-objects are dropped; slots are clamped into range.
    std::vector<std::pair<std::string, int>> recent;
    // A recent entry may lack a slot, and 0 stands for that here, as real slots start at 1.
    for (const store::settings::Workspace& e : r.recent) recent.emplace_back(*e.id, e.slot.value_or(0));
    std::vector<std::pair<std::string, int>> expected = {
        {std::string(32, '9'), 1}, {"r2", 2}, {"r3", 1}, {"r6", 0}};
    // Four entries above and the eleven from r7 to r17 make 15, the number the tool test at the
    // end expects as well.
    for (int n = 7; n <= 17; ++n) expected.emplace_back("r" + std::to_string(n), 1);
    EXPECT_EQ(recent, expected);
    EXPECT_EQ(r.recent[3].event_ym, "bad");  // recent entries are otherwise kept as saved
}

TEST(SessionState, RestoreKeepsAValidStateAsItIs) {
    // One tab each of three kinds, made by the program's own functions, so there is nothing to
    // repair. The restored tabs must equal them including their random ids.
    const store::settings::Workspaces tabs = {
        store::settings::standard_session(2, json(R"({"own": "JE7QWX"})")),
        store::settings::contest_session("AADX", "202609", "JE7QWX"),
        store::settings::free_session(1, "さいたまXX000", "CB", "", "川口市")};
    ordered_json settings = ordered_json::object();
    settings["workspace_sessions"] = ordered_json::array();
    for (const store::settings::Workspace& t : tabs) settings["workspace_sessions"].push_back(saved(t));
    settings["active_workspace_id"] = *tabs[1].id;
    // Its id differs from those of the open tabs. An entry that shared an id with an open tab
    // would be dropped from the recent list.
    const store::settings::Workspace recent =
        store::settings::recent_snapshot(store::settings::easy_session(2), "JF9XQA");
    settings["recent_workspace_sessions"] = ordered_json::array({saved(recent)});
    const store::settings::RestoredWorkspaces r =
        store::settings::restore(settings, jst(std::chrono::year(2026) / 9 / 9));
    EXPECT_EQ(r.sessions, tabs);
    EXPECT_EQ(r.active, 1u);
    EXPECT_EQ(r.recent, store::settings::Workspaces{recent});

    // The active tab may have been lost or dropped. The first one is then shown, which works
    // because a restore gives at least one tab.
    settings["active_workspace_id"] = "no such tab";
    EXPECT_EQ(store::settings::restore(settings).active, 0u);
}

TEST(SessionState, ToolPrintsTheRestoredTabs) {
    const fs::path root = fs::temp_directory_path() / ("kavlo-tabs-" + store::storage::random_hex(12));
    fs::create_directories(root / "config");
    fs::copy_file(SESSION_DATA + "damaged_tabs.cfg", store::storage::settings_path(root));
    const auto run = kavlo::platform::run_process({TOOL, "tabs", root.string()});
    // The folder is removed before the first assertion, because a failed ASSERT leaves the test at
    // once and would leave the folder behind.
    fs::remove_all(root);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const ordered_json out = json(run.out);
    // The counts and the active position match the direct restore of the same file. The tool uses
    // the real date, so the replaced contest month is not checked here.
    EXPECT_EQ(out["sessions"].size(), 15u);
    EXPECT_EQ(out["active"], 9);
    EXPECT_EQ(out["recent"].size(), 15u);
    EXPECT_EQ(out["sessions"][0]["call"], "JE7QWX");
}

}  // namespace
