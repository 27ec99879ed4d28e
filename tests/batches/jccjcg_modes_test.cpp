// collect over real logs: the five modes on one fixture log, the period rule and the 2000-newest cut,
// the station filter and the refusals.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batches/jccjcg_batch.h"
#include "store/kit/errors.h"
#include "tests/batches/jccjcg_batch_test.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace b = kavlo::batches;
using kavlo::store::storage::Repository;
using kavlo::test::qso_line;

using kavlo::test::BOM;

// One log whose lines each show a rule (line n holds the contact at 09:0n).
class Modes : public ::testing::Test {
  protected:
    Modes() {
        const std::vector<std::vector<std::string>> rows = {
            {"JA1AAA", "", "", "100101"},
            {"JA1AAB", "japan", "", "01001"},
            {"JA1AAC", "Chiyoda-ku Tokyo Japan", "", "100101"},
            {"JA1AAD", "Yokohama-shi Kanagawa Japan", "1202", ""},
            {"JA1AAE", "", "JCC 1202 BURO.R", ""},
            {"JA1AAF", "Japan", "21", "1202"},
            {"JA1AAG", "Ko machi Ina gun Hokkaido Japan", "", "01002"},
            {"W1AW", "", "1202", "100101"},
            {"JA1AAH", "府中市", "", ""},
        };
        std::string bytes = BOM;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            bytes += qso_line("2026-03-01", "09:0" + std::to_string(i + 1), r[0], r[1], r[2], r[3]);
        }
        bytes += qso_line("2026-03-01", "09:10", "JA1AAI", "Ko machi Ina gun Hokkaido Japan", "", "01001");
        log = root.write("2026_JA1XYZ_.txt", bytes);
    }
    std::vector<b::Candidate> run(std::string_view mode, bool force = false) {
        return b::collect(repo, {log}, "JA1XYZ", mode, "", "", force);
    }
    // line -> (HIS QTH, code) of the proposal; "=" marks a proposal equal to the contact.
    static std::map<int, std::string> proposals(const std::vector<b::Candidate>& found,
                                                std::string_view choice = {}) {
        std::map<int, std::string> out;
        for (const auto& c : found) {
            const auto p = c.proposal(choice);
            out[c.line] = !p ? "none" : *p == c.qso ? "=" : p->his_qth + " / " + p->code;
        }
        return out;
    }
    kavlo::test::BatchRoot root;
    Repository repo{root.path()};
    fs::path log;
};

TEST_F(Modes, EachModeSelectsAndProposesByItsRule) {
    struct Case {
        std::string_view mode;
        bool force;
        std::map<int, std::string> expected;
    };
    const std::vector<Case> cases = {
        {b::MODE_CODE_TO_QTH,
         false,
         {{1, "Chiyoda-ku Tokyo Japan / 100101"},
          {2, "Inagun Hokkaido Japan / 01001"},
          {6, "Ko-shi Chiba Japan / 1202"}}},
        // Forced, a filled HIS QTH is overwritten too, and one that already matches is still listed.
        {b::MODE_CODE_TO_QTH,
         true,
         {{1, "Chiyoda-ku Tokyo Japan / 100101"},
          {2, "Inagun Hokkaido Japan / 01001"},
          {3, "="},
          {6, "Ko-shi Chiba Japan / 1202"},
          {7, "Kitagun Hokkaido Japan / 01002"},
          {10, "Inagun Hokkaido Japan / 01001"}}},
        // Line 4 holds a code in RMKS1 but a filled HIS QTH: only force takes it, then both fields change.
        {b::MODE_RMKS_TO_BOTH, false, {{5, "Ko-shi Chiba Japan / 1202"}}},
        {b::MODE_RMKS_TO_BOTH, true, {{4, "Ko-shi Chiba Japan / 1202"}, {5, "Ko-shi Chiba Japan / 1202"}}},
        // Force changes nothing in C, and the code stays.
        {b::MODE_RMKS_TO_PREF, false, {{5, "Chiba Japan / "}, {6, "Gifu Japan / 1202"}}},
        {b::MODE_RMKS_TO_PREF, true, {{5, "Chiba Japan / "}, {6, "Gifu Japan / 1202"}}},
        // Line 9's name is shared by two rows: no code is guessed for it.
        {b::MODE_QTH_TO_CODE, false, {{4, "Yokohama-shi Kanagawa Japan / 1101"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.force ? " forced" : ""));
        const auto found = run(c.mode, c.force);
        EXPECT_EQ(proposals(found), c.expected);
        for (const auto& candidate : found) EXPECT_NE(candidate.qso.call, "W1AW");
    }
}

// "Japan" with a code that resolves, and a town of one county recorded with another county's bare JCG;
// a town with its own county's JCG is consistent.
TEST_F(Modes, MismatchOffersOnlyTheSidesThatResolve) {
    const auto found = run(b::MODE_MISMATCH);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].line, 2);
    EXPECT_FALSE(found[0].can_adopt_his_qth());
    EXPECT_TRUE(found[0].can_adopt_jccjcg());
    EXPECT_EQ(found[1].line, 6);
    EXPECT_EQ(found[2].line, 7);
    EXPECT_TRUE(found[2].can_adopt_his_qth());
    EXPECT_TRUE(found[2].can_adopt_jccjcg());
    EXPECT_EQ(proposals(found, b::CHOICE_HIS_QTH),
              (std::map<int, std::string>{
                  {2, "none"}, {6, "none"}, {7, "Ko machi Ina gun Hokkaido Japan / 01001A"}}));
    EXPECT_EQ(proposals(found, b::CHOICE_JCCJCG),
              (std::map<int, std::string>{{2, "Inagun Hokkaido Japan / 01001"},
                                          {6, "Ko-shi Chiba Japan / 1202"},
                                          {7, "Kitagun Hokkaido Japan / 01002"}}));
    EXPECT_EQ(proposals(found), (std::map<int, std::string>{{2, "none"}, {6, "none"}, {7, "none"}}));
}

TEST_F(Modes, CandidateCarriesWhereItWasRead) {
    const auto found = run(b::MODE_QTH_TO_CODE);
    ASSERT_EQ(found.size(), 1u);
    const b::Candidate& c = found.front();
    EXPECT_EQ(c.path, fs::canonical(log));
    EXPECT_EQ(c.key(), std::make_pair(fs::canonical(log).string(), 4));
    EXPECT_EQ(c.raw, qso_line("2026-03-01", "09:04", "JA1AAD", "Yokohama-shi Kanagawa Japan", "1202", ""));
    EXPECT_EQ(c.own, "JA1XYZ");
    EXPECT_EQ(c.session->path, c.path);
    EXPECT_TRUE(*c.snapshot == c.session->snapshot);
}

TEST(ConsistentRows, SameSourceOrTownOfItsCounty) {
    using nlohmann::ordered_json;
    const auto row = [](const char* code, const char* source) {
        return ordered_json{{"code", code}, {"source_code", source}};
    };
    const ordered_json town = row("01001", "01001A"), county = row("01001", "01001"),
                       other = row("01002", "01002");
    EXPECT_TRUE(b::_consistent(&town, &county));
    EXPECT_TRUE(b::_consistent(&county, &town));
    EXPECT_TRUE(b::_consistent(&town, &town));
    EXPECT_FALSE(b::_consistent(&town, &other));
    const ordered_json sibling = row("01001", "01001B");
    EXPECT_FALSE(b::_consistent(&town, &sibling));
    EXPECT_FALSE(b::_consistent(nullptr, &county));
    EXPECT_FALSE(b::_consistent(&town, nullptr));
}

TEST(ModeTable, KeysAndLabelsInOrder) {
    EXPECT_EQ(b::MODES[0], "code_to_qth");
    EXPECT_EQ(b::MODES[4], "mismatch");
    EXPECT_EQ(b::mode_label("rmks_to_pref"),
              "[C] HIS QTHがJapanまたは空欄の場合、RMKSを参考に都道府県までを上書き");
    EXPECT_EQ(b::mode_label("other"), "");
    EXPECT_EQ(b::DEFAULT_RECENT_LIMIT, 2000u);
}

// ---- the period, the newest-2000 cut and the chosen files ------------------------------------------

class Period : public ::testing::Test {
  protected:
    // Every contact is a candidate of mode A, so the candidates are the contacts considered.
    static std::string contact(const std::string& date, const std::string& time) {
        return qso_line(date, time, "JA1AAA", "", "", "100101");
    }
    std::vector<std::string> stamps(std::string_view start, std::string_view end,
                                    std::string_view own = "JA1XYZ", std::vector<fs::path> paths = {}) {
        if (paths.empty()) paths = logs;
        std::vector<std::string> out;
        for (const auto& c : b::collect(repo, paths, own, b::MODE_CODE_TO_QTH, start, end))
            out.push_back(c.qso.date + " " + c.qso.time);
        return out;
    }
    kavlo::test::BatchRoot root;
    Repository repo{root.path()};
    std::vector<fs::path> logs;
};

TEST_F(Period, WithoutAPeriodOnlyTheNewest2000CountAndAPeriodTakesAll) {
    // 2,500 contacts: 1,000 in 2024, 1,000 in 2025 and 500 in 2026, one a minute from 00:00 of 1 Jan.
    const std::vector<std::pair<std::string, int>> years = {{"2024", 1000}, {"2025", 1000}, {"2026", 500}};
    for (const auto& [year, n] : years) {
        std::string bytes;
        for (int i = 0; i < n; ++i) {
            char time[16];
            std::snprintf(time, sizeof time, "%02d:%02d", i / 60, i % 60);
            bytes += contact(year + "-01-01", time);
        }
        logs.push_back(root.write(year + "_JA1XYZ_.txt", bytes));
    }
    const auto newest = stamps("", "");
    ASSERT_EQ(newest.size(), 2000u);
    EXPECT_EQ(newest.front(), "2024-01-01 08:20");  // the 501st oldest
    EXPECT_EQ(newest.back(), "2026-01-01 08:19");
    EXPECT_TRUE(std::is_sorted(newest.begin(), newest.end()));
    const auto year = stamps("2024", "2024");
    ASSERT_EQ(year.size(), 1000u);
    EXPECT_EQ(year.front(), "2024-01-01 00:00");
    EXPECT_EQ(stamps("2024", "").size(), 2500u);
}

TEST_F(Period, BoundsNameTheWholePeriodAtEachEnd) {
    logs.push_back(
        root.write("2026_JA1XYZ_.txt", contact("2026-08-31", "23:59") + contact("2026-09-01", "00:00") +
                                           contact("2026-09-09", "23:59") + contact("2026-09-10", "00:00")));
    EXPECT_EQ(stamps("202609", "20260909"),
              (std::vector<std::string>{"2026-09-01 00:00", "2026-09-09 23:59"}));
    EXPECT_EQ(stamps(" 202609 ", "").size(), 3u);
    EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>([&] { stamps("20260910", "20260909"); }),
              "開始日時は終了日時以前にしてください。");
    EXPECT_NE(kavlo::test::failure_text<std::invalid_argument>([&] { stamps("2026x", ""); }), "<no failure>");
}

// Another station's log is skipped without a word when a station is chosen; a portable log of the
// station is its own; the order is (stamp, path text, line) across files.
TEST_F(Period, OnlyTheChosenStationsLogs) {
    logs.push_back(root.write("2026_JA1XYZ_.txt", contact("2026-01-01", "10:00")));
    logs.push_back(
        root.write("2026_JA1XYZ-1_.txt", contact("2026-01-01", "10:00") + contact("2026-01-01", "09:00")));
    logs.push_back(root.write("2026_JA2ZZZ_.txt", contact("2026-01-01", "08:00")));
    const auto found =
        b::collect(repo, {logs[0], logs[1], logs[2], logs[0]}, "ja1xyz/p", b::MODE_CODE_TO_QTH);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].path.filename(), "2026_JA1XYZ-1_.txt");
    EXPECT_EQ(found[0].own, "JA1XYZ/1");
    EXPECT_EQ(found[1].path.filename(), "2026_JA1XYZ-1_.txt");
    EXPECT_EQ(found[1].line, 1);
    EXPECT_EQ(found[2].path.filename(), "2026_JA1XYZ_.txt");
    EXPECT_EQ(stamps("", "", "").size(), 4u);
}

TEST_F(Period, Refusals) {
    logs.push_back(root.write("2026_JA1XYZ_.txt", contact("2026-01-01", "10:00")));
    const fs::path odd = root.write("notes.txt", "");
    const fs::path unclean =
        root.write("2025_JA1XYZ_.txt", contact("2025-01-01", "10:00") + "garbage line\r\n");
    const auto refused = [&](std::vector<fs::path> paths, std::string_view mode = b::MODE_CODE_TO_QTH) {
        try {
            b::collect(repo, paths, "JA1XYZ", mode);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("<no failure>");
    };
    EXPECT_EQ(refused(logs, "other"), "JCC/JCG一括処理の方法を選択してください。");
    EXPECT_EQ(refused({odd}), "自局を特定できないログ名です: notes.txt");
    EXPECT_EQ(refused({root.log("2024_JA1XYZ_.txt")}), "選択したログが見つかりません。");
    EXPECT_EQ(refused({logs[0], unclean}), "2025_JA1XYZ_.txt に要確認行があります。一括処理できません。");
    fs::remove(root.db() / "locations.json");
    kavlo::test::spit(root.db() / "locations.json", "{");
    EXPECT_TRUE(refused(logs).starts_with("所在地DBを読めません: ")) << refused(logs);
}

}  // namespace
