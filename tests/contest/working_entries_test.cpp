// Working entries, exchange candidates, the contest's log selection (with the joint selection of a
// base callsign and its /8 logs) and the strict base callsign.

#include "contest/scoring/working_entries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "contest/scoring/base_call.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace contest = kavlo::contest;
using contest::Key;
using contest::ValueView;
using kavlo::test::DataRoot;
using kavlo::test::failure_text;
using kavlo::test::line;

using Strings = std::vector<std::string>;

TEST(Candidates, FreeStandingRunsOfTheFirstRemarksSection) {
    const struct {
        const char* remarks;
        const char* filter;
        Strings expected;
    } cases[] = {
        {"599 10M", "", {"599", "10M"}},
        {"５９９　１０ｍ", "", {"599", "10M"}},  // full-width forms read as ASCII
        {"BURO.R 12", "", {"12"}},
        {"buro 12 lotw.r", "", {"12"}},
        {"12-34", "", {}},
        {"1/2", "", {}},
        {"東京10", "", {}},
        {"ab12cd 12 AB12CD 7", "", {"AB12CD", "12", "7"}},
        {"JCC 1001 jcc1001", "jcc", {"1001"}},  // the filter goes in any case, before the runs are sought
        {"JCC1001", "JCC", {"1001"}},
        {"R5 (x) 12", "(x)", {"R5", "12"}},  // a filter is literal text, never a pattern
        {"a.b 1.2 +3 4:5 6_", ".*", {}},
        {"599 11 <<RMKS2>> 599 22", "", {"599", "11"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contest::candidates(c.remarks, c.filter), c.expected) << c.remarks << " / " << c.filter;
    }
    // An imported contact: no number of the other program's fields or of RMKS2 is proposed.
    EXPECT_EQ(contest::candidates(kavlo::test::imported_remarks("599 11")), (Strings{"599", "11"}));
}

TEST(BaseCall, OneQualifyingPartOrAFailure) {
    for (const auto& [call, base] : std::vector<std::pair<std::string, std::string>>{
             {"JE7QWX/1", "JE7QWX"},
             {"KH6/JE7QWX", "JE7QWX"},
             {"JD1/JE7QWX", "JE7QWX"},
             {" je7qwx/p ", "JE7QWX"},
             {"JE7QWX/QRP", "JE7QWX"},
             {"8J1A", "8J1A"},
         }) {
        EXPECT_EQ(contest::base_call(call), base) << call;
    }
    for (const std::string call : {"JE7QWX/JF9XQA", "", "JA1ABCDE", "JE7QWX1", "7J1"}) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { contest::base_call(call); }),
                  "同一局判定の基本コールを一意に確認できません。")
            << call;
    }
}

TEST(Entries, RowsJoinedWithTheDraftInKeyOrder) {
    DataRoot root(false);
    const auto log = root.write_log("2026_JE7QWX_.txt", {line("2026-06-01", "10:00", "7", "CW", "JA1ABC"),
                                                         line("2026-06-01", "10:05", "14", "SSB", "JA2XYZ")});
    kavlo::store::storage::Repository repo(root.path());
    const contest::Selection selection = contest::select_logs(repo, {log}, "je7qwx");
    ASSERT_EQ(selection.rows.size(), 2u);
    const std::string path = kavlo::store::kit::path_utf8(selection.rows[1].path());
    contest::Draft draft;
    draft[{path, selection.rows[1].line()}] = {{"received", std::string("599 12")},
                                               {"sent", std::string("599 07")},
                                               {"area", std::string("")},
                                               {"country", std::string("JA")},
                                               {"checklog", true},
                                               {"tx", std::string("")},
                                               {"call", std::string("JA9ZZZ")},  // the row's own
                                               {"exchange", std::string("99")},  // "received" gives it
                                               {"frequency", std::string("14010")}};
    const contest::Entries entries = contest::entries(selection, draft);
    ASSERT_EQ(entries.size(), 2u);

    // No draft: the log's reports, empty exchange and sent, flags false, optional keys absent.
    const contest::Entry first = entries.at(0);
    EXPECT_EQ(contest::KEY_NAMES.size(), 29u);
    EXPECT_EQ(std::get<std::string>(*first[static_cast<int>(Key::own)]), "JE7QWX");
    EXPECT_EQ(std::get<std::string>(*first[static_cast<int>(Key::rst_sent)]), "599");
    EXPECT_EQ(std::get<std::string>(*first[static_cast<int>(Key::exchange)]), "");
    EXPECT_EQ(std::get<std::string>(*first[static_cast<int>(Key::sent)]), "");
    EXPECT_EQ(std::get<bool>(*first[static_cast<int>(Key::operator_yl)]), false);
    EXPECT_EQ(std::get<std::string>(*first[static_cast<int>(Key::date)]), "2026-06-01");
    EXPECT_EQ(std::get<std::string>(*first[static_cast<int>(Key::call)]), "JA1ABC");
    for (Key absent :
         {Key::my_grid, Key::his_grid, Key::tx, Key::area, Key::prefix, Key::country, Key::continent}) {
        EXPECT_FALSE(first[static_cast<int>(absent)]) << contest::KEY_NAMES[static_cast<int>(absent)];
    }
    // With a draft: received becomes the exchange, an empty area stays absent, an empty tx is kept.
    EXPECT_EQ(entries.get(1, Key::exchange).text, "599 12");
    EXPECT_EQ(entries.get(1, Key::sent).text, "599 07");
    EXPECT_FALSE(entries.get(1, Key::area).present());
    EXPECT_EQ(entries.get(1, Key::country).text, "JA");
    EXPECT_EQ(entries.get(1, Key::checklog).kind, ValueView::Kind::flag);
    EXPECT_TRUE(entries.get(1, Key::checklog).flag);
    EXPECT_EQ(entries.get(1, Key::tx).kind, ValueView::Kind::text);
    EXPECT_EQ(entries.get(1, Key::band).text, "14");
    EXPECT_EQ(entries.get(1, Key::call).text, "JA2XYZ");
    // An entry written and read back is the same entry; a copy keeps its own table of texts.
    std::optional<contest::Entries> built;
    built.emplace();
    built->push_back(entries.at(1));
    contest::Entries copy = *built;
    built.reset();
    copy.push_back(entries.at(1));
    EXPECT_EQ(copy.at(0), entries.at(1));
    EXPECT_EQ(copy.at(1), entries.at(1));
}

// Every distinct text has one id, whether it comes from a log (more bands and modes than the small
// table of short texts holds, modes longer than it keys) or from the draft; a copy keeps its draft
// texts after the original is gone.
TEST(Entries, OneIdPerDistinctText) {
    DataRoot root(false);
    std::vector<std::string> lines;
    const std::vector<std::string> modes = {"CW", "DIGITALVOICE", "FT8"};
    for (int i = 0; i < 90; ++i) {
        const std::string minute = (i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
        lines.push_back(line("2026-06-0" + std::to_string(1 + i / 60), "10:" + minute, std::to_string(i % 45),
                             modes[static_cast<std::size_t>(i) % 3], "JA" + std::to_string(i % 7) + "AB"));
    }
    const auto log = root.write_log("2026_JE7QWX_.txt", lines);
    kavlo::store::storage::Repository repo(root.path());
    const contest::Selection selection = contest::select_logs(repo, {log}, "JE7QWX");
    ASSERT_EQ(selection.rows.size(), 90u);
    contest::Draft draft;
    for (std::size_t i = 0; i < selection.rows.size(); ++i) {
        draft[{selection.rows[i].path_text(), selection.rows[i].line()}]["received"] =
            "r" + selection.rows[i].qso().band;
    }
    std::optional<contest::Entries> original(contest::entries(selection, draft));
    const contest::Entries copy = *original;
    original.reset();
    std::map<std::string, std::uint32_t> ids;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        const auto qso = selection.rows[i].qso();
        for (const auto& [key, text] :
             {std::pair{Key::call, qso.call}, std::pair{Key::band, qso.band}, std::pair{Key::mode, qso.mode},
              std::pair{Key::exchange, "r" + qso.band}}) {
            EXPECT_EQ(copy.get(i, key).text, text) << i;
            const std::uint32_t id = copy.value_id(i, key);
            EXPECT_EQ(copy.id_text(id), text);
            EXPECT_EQ(ids.emplace(text, id).first->second, id) << text;
            EXPECT_EQ(copy.text_id(text), id) << text;
        }
    }
    EXPECT_EQ(ids.size(), 7u + 45u + 3u + 45u);
    EXPECT_EQ(copy.text_id("JA9AB"), std::nullopt);
    EXPECT_EQ(copy.value_id(0, Key::date), contest::Entries::ROW_ID);
    EXPECT_EQ(copy.value_id(0, Key::checklog), contest::Entries::FALSE_ID);
    EXPECT_EQ(copy.value_id(0, Key::area), contest::Entries::ABSENT_ID);
    // Plain: what trimming and upper-casing leave as it is, known without reading the text again.
    contest::Entries pushed;
    for (const char* call : {"JA1ABC", " JA1ABC", "ja1abc", "JA1ABC\t", "ＪＡ１", "J A/1", ""}) {
        contest::Entry entry;
        entry[static_cast<int>(Key::call)] = contest::Value(std::string(call));
        pushed.push_back(entry);
    }
    std::vector<bool> plain;
    for (std::size_t i = 0; i < pushed.size(); ++i)
        plain.push_back(pushed.plain(pushed.value_id(i, Key::call)));
    EXPECT_EQ(plain, (std::vector<bool>{true, false, false, false, false, true, false}));
}

// A selection of thousands of rows over two logs is numbered in blocks of rows read side by side: every
// row's call, band and mode read back as its own, equal texts share one id across the blocks and the
// logs, distinct texts never do; more bands than the short-text table takes and long modes included.
TEST(Entries, LargeSelectionNumberedAsOne) {
    DataRoot root(false);
    const std::vector<std::string> modes = {"CW", "DIGITALVOICE", "FT8", "SSB", "OLIVIA-8/250"};
    std::vector<std::filesystem::path> logs;
    for (const int year : {2025, 2026}) {
        std::vector<std::string> lines;
        for (int i = 0; i < 4500; ++i) {
            const auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
            lines.push_back(
                line(std::to_string(year) + "-" + two(1 + i / 300 % 12) + "-" + two(1 + i / 10 % 28),
                     two(i % 24) + ":" + two(i % 60), std::to_string(i % 40),
                     modes[static_cast<std::size_t>(i) % modes.size()],
                     "JA" + std::to_string(i % 10) + "A" + std::to_string(i * 7 % 1700)));
        }
        logs.push_back(root.write_log(std::to_string(year) + "_JE7QWX_.txt", lines));
    }
    kavlo::store::storage::Repository repo(root.path());
    const contest::Selection selection = contest::select_logs(repo, logs, "JE7QWX");
    ASSERT_EQ(selection.rows.size(), 9000u);
    contest::Draft draft;
    for (std::size_t i = 0; i < selection.rows.size(); i += 7)
        draft[{selection.rows[i].path_text(), selection.rows[i].line()}]["received"] =
            "R" + std::to_string(i % 50);
    const contest::Entries entries = contest::entries(selection, draft);
    ASSERT_EQ(entries.size(), selection.rows.size());
    std::map<std::string, std::uint32_t> ids;
    std::map<std::uint32_t, std::string> texts;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto qso = selection.rows[i].qso();
        std::vector<std::pair<Key, std::string>> expected = {
            {Key::call, qso.call}, {Key::band, qso.band}, {Key::mode, qso.mode}};
        if (i % 7 == 0) expected.emplace_back(Key::exchange, "R" + std::to_string(i % 50));
        for (const auto& [key, text] : expected) {
            ASSERT_EQ(entries.get(i, key).text, text) << i;
            const std::uint32_t id = entries.value_id(i, key);
            EXPECT_EQ(entries.text_id(text), id) << text;
            EXPECT_EQ(ids.emplace(text, id).first->second, id) << text;
            EXPECT_EQ(texts.emplace(id, text).first->second, text) << id;
        }
        EXPECT_EQ(entries.get(i, Key::own).text, "JE7QWX");
    }
    EXPECT_EQ(ids.size(), 1700u + 40u + modes.size() + 50u);
    EXPECT_TRUE(entries.plain(*entries.text_id("JA0A0")));
}

// Ids run in the order texts first occur, row by row: the call, band and mode, then the draft's values;
// a draft text equal to a call seen before or only later, or to a band, shares that text's one id.
TEST(Entries, IdsInOrderOfFirstOccurrence) {
    DataRoot root(false);
    const auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    std::vector<std::string> lines;
    for (int i = 0; i < 12000; ++i) {
        lines.push_back(line("2025-" + two(1 + i / 1000) + "-" + two(1 + i / 40 % 25),
                             two(i / 60 % 24) + ":" + two(i % 60), std::to_string(1 + i % 29),
                             i % 3 ? "CW" : "SSB",
                             "JA" + std::to_string(i % 10) + "B" + std::to_string(i * 7 % 5000)));
    }
    const auto log = root.write_log("2025_JE7QWX_.txt", lines);
    kavlo::store::storage::Repository repo(root.path());
    const contest::Selection selection = contest::select_logs(repo, {log}, "JE7QWX");
    ASSERT_EQ(selection.rows.size(), 12000u);
    const auto call_of = [&](std::size_t i) { return std::string(selection.rows[i].qso().call); };
    contest::Draft draft;
    std::vector<std::string> received(selection.rows.size());
    for (std::size_t i = 0; i < selection.rows.size(); ++i) {
        if (i % 5 == 0) received[i] = call_of((i + 9000) % selection.rows.size());  // mostly one not seen yet
        if (i % 7 == 0) received[i] = call_of(i / 3);
        if (i % 11 == 0) received[i] = std::to_string(1 + i % 40);  // a band's text, or one of none
        if (i % 13 == 0) received[i] = "r" + call_of(i);
        if (!received[i].empty())
            draft[{selection.rows[i].path_text(), selection.rows[i].line()}]["received"] = received[i];
    }
    const contest::Entries entries = contest::entries(selection, draft);
    std::map<std::string, std::uint32_t> expected = {{"", contest::Entries::EMPTY_ID}};
    std::uint32_t next = contest::Entries::ROW_ID + 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto qso = selection.rows[i].qso();
        std::vector<std::pair<Key, std::string>> values = {
            {Key::call, qso.call}, {Key::band, qso.band}, {Key::mode, qso.mode}};
        if (!received[i].empty()) values.emplace_back(Key::exchange, received[i]);
        for (const auto& [key, text] : values) {
            const std::uint32_t id = expected.emplace(text, next).first->second;
            if (id == next) ++next;
            ASSERT_EQ(entries.value_id(i, key), id) << i << " " << text;
            ASSERT_EQ(entries.text_id(text), id) << text;
        }
    }
    EXPECT_EQ(entries.id_count(), next);
    EXPECT_EQ(entries.text_id("r"), std::nullopt);
}

// The draft: values in name order whatever names they have, a contact's values where they were while
// thousands of others are added, any line number (a stray one far beyond the log included), copies
// that stand alone, and equality whatever the order contacts were given values in.
TEST(Draft, ValuesByContactHeldFlat) {
    auto draft = std::make_unique<contest::Draft>();
    contest::DraftValues& first = draft->values("/logs/a.txt", 3);
    first["tx"] = std::string("1");
    first["zz_own_note"] = true;
    first["area"] = std::string("13");
    first["aa_own_note"] = std::string("x");
    first["tx"] = std::string("2");
    Strings names;
    for (const auto& [name, value] : first) names.emplace_back(name.text());
    EXPECT_EQ(names, (Strings{"aa_own_note", "area", "tx", "zz_own_note"}));
    EXPECT_EQ(std::get<std::string>(first.at("tx")), "2");
    EXPECT_EQ(first.erase("area"), 1u);
    EXPECT_EQ(first.erase("no_such_name"), 0u);
    EXPECT_FALSE(first.contains("area"));

    for (int line = 1; line <= 20000; ++line)
        (*draft)[{line % 2 ? "/logs/b.txt" : "/logs/c.txt", line}]["sent"] = std::to_string(line);
    for (const int line : {0, -1, 50'000'000}) (*draft)[{"/logs/a.txt", line}]["sent"] = std::to_string(line);
    EXPECT_EQ(&draft->values("/logs/a.txt", 3), &first);
    EXPECT_EQ(std::get<std::string>(first.at("tx")), "2");
    EXPECT_EQ(draft->size(), 1u + 20000u + 3u);
    for (const auto& [path, line] : std::vector<std::pair<std::string, int>>{
             {"/logs/a.txt", 0}, {"/logs/a.txt", -1}, {"/logs/a.txt", 50'000'000}, {"/logs/c.txt", 20000}}) {
        const contest::DraftValues* found = std::as_const(*draft).find(path, line);
        ASSERT_NE(found, nullptr) << path << " " << line;
        EXPECT_EQ(std::get<std::string>(found->at("sent")), std::to_string(line));
    }
    EXPECT_EQ(std::as_const(*draft).find("/logs/a.txt", 4), nullptr);
    EXPECT_EQ(std::as_const(*draft).find("/logs/b.txt", 2), nullptr);
    EXPECT_EQ(std::as_const(*draft).find("/logs/d.txt", 1), nullptr);
    EXPECT_THROW((void)draft->at({"/logs/d.txt", 1}), std::out_of_range);

    contest::Draft copy = *draft;
    copy.values("/logs/a.txt", 3)["tx"] = std::string("9");
    EXPECT_FALSE(copy == *draft);
    copy.values("/logs/a.txt", 3)["tx"] = std::string("2");
    EXPECT_TRUE(copy == *draft);
    draft.reset();
    ASSERT_NE(copy.find({"/logs/b.txt", 19999}), nullptr);
    EXPECT_EQ(std::get<std::string>(copy.find({"/logs/b.txt", 19999})->at("sent")), "19999");

    contest::Draft forward, backward;
    for (int line = 1; line <= 3; ++line) forward[{"/logs/a.txt", line}]["sent"] = std::to_string(line);
    for (int line = 3; line >= 1; --line) backward[{"/logs/a.txt", line}]["sent"] = std::to_string(line);
    EXPECT_TRUE(forward == backward);
    backward.clear();
    EXPECT_TRUE(backward.empty());
    EXPECT_EQ(std::as_const(backward).find("/logs/a.txt", 1), nullptr);
    // A draft moved from is empty and takes values again; the one moved to finds its contacts.
    backward = std::move(forward);
    EXPECT_TRUE(forward.empty());  // NOLINT(bugprone-use-after-move): a moved draft is empty
    forward[{"/logs/e.txt", 1}]["sent"] = std::string("1");
    EXPECT_EQ(forward.size(), 1u);
    ASSERT_NE(backward.find({"/logs/a.txt", 2}), nullptr);
    EXPECT_EQ(std::get<std::string>(backward.find({"/logs/a.txt", 2})->at("sent")), "2");
}

TEST(SelectLogs, OwnStationAndTheJointSelection) {
    DataRoot root(false);
    const auto home =
        root.write_log("2026_JE7QWX_.txt", {line("2026-06-01", "10:00", "7", "CW", "JA1ABC", "599 12")});
    const auto hidaka =
        root.write_log("2026_JE7QWX-8_.txt", {line("2026-06-02", "10:00", "7", "CW", "JA2ABC")});
    const auto other =
        root.write_log("2026_JE7QWX-1_.txt", {line("2026-06-03", "10:00", "7", "CW", "JA3ABC")});
    kavlo::store::storage::Repository repo(root.path());
    const auto refused = [&](const std::vector<std::filesystem::path>& logs, const char* own, bool joint,
                             const char* remarks = "") {
        return failure_text<std::invalid_argument>(
            [&] { contest::select_logs(repo, logs, own, "", "", remarks, joint); });
    };
    EXPECT_EQ(refused({home, hidaka}, "JE7QWX", false), "出力元の自局と異なるログが含まれています。");
    EXPECT_EQ(contest::select_logs(repo, {home, hidaka}, "JE7QWX", "", "", "", true).rows.size(), 2u);
    EXPECT_EQ(contest::select_logs(repo, {home, hidaka}, "je7qwx/8", "", "", "", true).rows.size(), 2u);
    EXPECT_EQ(refused({home, other}, "JE7QWX", true), "異なる基本コール又は/8以外のログを統合できません。");
    EXPECT_EQ(refused({home}, "JE7QWX/1", true), "胆振日高の統合元は基本コール又は/8です。");
    EXPECT_EQ(refused({home}, "JE7QWX/JF9XQA", true), "同一局判定の基本コールを一意に確認できません。");
    EXPECT_EQ(refused({home}, "JA", true), "同一局判定の基本コールを一意に確認できません。");
    EXPECT_EQ(refused({home}, "JE7 QWX", true), "自局コールサインを英数字と / で入力してください。");
    // The remarks filter in any case; nothing left is a refusal of its own.
    const auto kept = contest::select_logs(repo, {home, hidaka}, "JE7QWX", "", "", "599", true);
    ASSERT_EQ(kept.rows.size(), 1u);
    EXPECT_EQ(kept.rows[0].qso().call, "JA1ABC");
    EXPECT_EQ(refused({home, hidaka}, "JE7QWX", true, "XYZ"), "条件に一致する交信がありません。");
    EXPECT_EQ(contest::FORMATS.front(), "JARL R1.0");
}

}  // namespace
