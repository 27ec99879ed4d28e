// The texts of one contact, finding an edited contact again, and the limit, count and hand-off texts
// of the search window.

#include "interchange/search_edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace se = kavlo::interchange::search_edit;
using kavlo::store::kit::path_utf8;
using kavlo::store::kit::StorageError;
using kavlo::store::logfile::QSO;
using kavlo::store::search::Criteria;
using kavlo::store::search::Hit;
using kavlo::store::storage::Repository;
using kavlo::test::DataRoot;
using kavlo::test::failure_text;
using kavlo::test::line;

// With portable set, the own call JE7QWX also brings hits from the logs of JE7QWX/P, which the
// hand-off test depends on. An empty call leaves the worked station open.
std::vector<Hit> found(Repository& repo, const std::string& call = {}) {
    Criteria criteria;
    criteria.own = "JE7QWX";
    criteria.portable = true;
    criteria.call = call;
    return kavlo::store::search::search(repo, criteria).hits;
}

TEST(SearchEditTexts, DetailListsTheFieldsByCaption) {
    DataRoot root(false);
    // The eleven columns are filled with different values, so that a caption paired with the wrong
    // column shows up in the texts.
    root.write_log(
        "2026_JE7QWX_.txt",
        {"2026-05-03 | 09:41 JST | 7 | FT8 QRP | JA1ABC | -05 | -12 | 東京都 | 宮城県 | BURO | 100101"});
    Repository repo(root.path());
    const std::vector<Hit> hits = found(repo);
    ASSERT_EQ(hits.size(), 1u);
    const std::string path = path_utf8(hits[0].path());
    // The short text gives the mode as the log has it, "FT8 QRP" on one line, and ends without a
    // line end.
    EXPECT_EQ(se::detail(hits[0]), "自局: JE7QWX\n原本: " + path +
                                       "\n原本行: 1\n\nDATE: 2026-05-03\nTIME（JST）: 09:41\nBAND: 7\n"
                                       "MODE: FT8 QRP\n相手コールサイン: JA1ABC\nRSTs（送信）: -05\n"
                                       "RSTr（受信）: -12\nHIS QTH: 東京都\nMY QTH: 宮城県\nRMKS: BURO\n"
                                       "JCC / JCG: 100101");
    // The long text splits the mode into MODE and Sub Mode, puts JCC / JCG before MY QTH, and adds
    // the QSL lines and the raw line with its closing backslashes. BURO alone is listed as a QSL
    // record but does not count as a receipt, hence なし.
    EXPECT_EQ(
        se::detail_text(hits[0]),
        "自局コール: JE7QWX\n元ログファイル: 2026_JE7QWX_.txt\n元ログPATH: " + path +
            "\n原本行: 1\n\nDATE: 2026-05-03\nTIME: 09:41 JST\nBAND: 7\nMODE: FT8\nSub Mode: QRP\n"
            "相手コールサイン: JA1ABC\nRSTs（送信）: -05\nRSTr（受信）: -12\nHIS QTH: 東京都\n"
            "JCC / JCG: 100101\nMY QTH: 宮城県\nRMKS: BURO\n\nQSL受領判定: なし\nQSL関連記録: BURO\n\n"
            "原本行内容:\n2026-05-03 | 09:41 JST | 7 | FT8 QRP | JA1ABC | -05 | -12 | 東京都 | 宮城県 | "
            "BURO | 100101 \\\\");
}

TEST(SearchEditTexts, DetailTextModeAndQslLines) {
    // The expected text joins two parts of the long text with "|", which is not in the text
    // itself. In the first case the records are listed as BURO.R, LoTW.R although the remarks name
    // LoTW.R first, so the order does not follow the remarks.
    const struct {
        std::string mode;
        std::string remarks;
        std::string expected;  // the lines from MODE to 相手コールサイン, and the two QSL lines
    } cases[] = {
        // Markers after the RMKS2 marker do not count, neither for the records nor for the receipt.
        {"CW", "LoTW.R BURO.R <<RMKS2>> eQSL.R", "MODE: CW|QSL受領判定: あり\nQSL関連記録: BURO.R, LoTW.R"},
        {"SSB", "memo <<RMKS2>> BURO.R", "MODE: SSB|QSL受領判定: なし\nQSL関連記録: なし"},
        // A known mode name with a blank stays whole.
        {"VARA HF", "", "MODE: VARA HF|QSL受領判定: なし\nQSL関連記録: なし"},
        {"FT8 QRP", "BURO", "MODE: FT8\nSub Mode: QRP|QSL受領判定: なし\nQSL関連記録: BURO"},
        // No known name in front: the whole text is the mode.
        {"XYZ 12", "", "MODE: XYZ 12|QSL受領判定: なし\nQSL関連記録: なし"},
    };
    for (const auto& c : cases) {
        // A new data root for each case keeps the search at exactly one hit.
        DataRoot root(false);
        root.write_log("2026_JE7QWX_.txt", {line("2026-05-03", "09:41", "7", c.mode, "JA1ABC", c.remarks)});
        Repository repo(root.path());
        const std::vector<Hit> hits = found(repo);
        ASSERT_EQ(hits.size(), 1u) << c.mode;
        const std::string text = se::detail_text(hits[0]);
        const std::size_t mode = text.find("MODE: ");
        const std::size_t call = text.find("\n相手コールサイン: ");
        const std::size_t qsl = text.find("QSL受領判定: ");
        const std::size_t raw = text.find("\n\n原本行内容:");
        // Checked before the cuts below: with a missing caption the position would be npos, and
        // the substr lengths computed from it would be meaningless.
        ASSERT_TRUE(mode != std::string::npos && call != std::string::npos && qsl != std::string::npos &&
                    raw != std::string::npos);
        // The first cut ends before the line of the worked station, so it takes in a Sub Mode line
        // when there is one. The second runs from the QSL receipt up to the blank line before the
        // raw text.
        EXPECT_EQ(text.substr(mode, call - mode) + "|" + text.substr(qsl, raw - qsl), c.expected) << c.mode;
    }
}

TEST(SearchEditTexts, CountsLimitsAndStatus) {
    // Full-width digits, surrounding blanks and leading zeros are accepted, so "0010" means 10.
    for (const auto& [typed, limit] : std::vector<std::pair<std::string, std::size_t>>{
             {"1000", 1000}, {"１０", 10}, {" 7 ", 7}, {"0010", 10}, {"999999999", 999999999}}) {
        EXPECT_EQ(se::read_limit(typed), limit) << typed;
    }
    // Zero is refused in its longer form "000" too. The last value, 1 with 21 zeros, does not fit
    // into 64 bits and must get the same message, not wrap round to some other limit.
    for (const std::string typed :
         {"0", "abc", "", "  ", "-1", "1.5", "1e3", "000", "1000000000000000000000"}) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { se::read_limit(typed); }), se::LIMIT_MESSAGE)
            << typed;
    }
    // The arguments are the number found, the limit, the files searched and the lines to check.
    // With 1,500 found and a limit of 1,000, the text says that the list is cut.
    const std::string cut = se::search_status_base(1500, 1000, 30, 2);
    EXPECT_EQ(cut,
              "1,500件中 1,000件表示（最大表示件数 1,000） / "
              "対象30ファイル　要確認2件。一覧内をスクロールできます。");
    // Exactly as many hits as the limit is not a cut list, so the part about the display limit is
    // missing.
    EXPECT_EQ(se::search_status_base(1000, 1000, 1, 0),
              "1,000件 / 対象1ファイル　要確認0件。一覧内をスクロールできます。");
    EXPECT_EQ(se::search_status(cut, 1000, 999),
              cut +
                  " 下部の削除・POTA・SOTA・QSOパーティー・コンテスト提出・エクスポートは、一覧に表示中の"
                  "チェック済み 999件だけを対象にします。");
    // With no hits shown there is nothing to check, and the base text comes back without the
    // sentence about the checked ones.
    EXPECT_EQ(se::search_status("0件 / x", 0, 0), "0件 / x");
}

TEST(SearchEditHandOff, OneOwnCallsignFromLogsWithoutIssues) {
    DataRoot root(false);
    root.write_log("2026_JE7QWX_.txt", {line("2026-05-03", "09:41", "7", "CW", "JA1ABC")});
    root.write_log("2026_JE7QWX-P_.txt", {line("2026-05-04", "10:00", "7", "CW", "JA1ABC")});
    // The contact with JA9BAD reads well. It is the second line of its log that does not.
    root.write_log("2025_JE7QWX_.txt", {line("2025-05-04", "10:00", "7", "CW", "JA9BAD"), "what is this"});
    Repository repo(root.path());
    const std::vector<Hit> abc = found(repo, "JA1ABC");
    const std::vector<Hit> bad = found(repo, "JA9BAD");
    ASSERT_EQ(abc.size(), 2u);
    ASSERT_EQ(bad.size(), 1u);
    // No value means that the hand-off may go on.
    EXPECT_EQ(se::single_owner_refusal({abc[1]}, "POTA"), std::nullopt);
    // Both hits are contacts with JA1ABC, but one is from JE7QWX and one from JE7QWX/P. The
    // portable call counts as a station of its own, and the message lists both.
    EXPECT_EQ(se::single_owner_refusal(abc, "POTA"),
              "チェック済みの検索結果に複数の自局コールが含まれています。\nPOTA用は1つの運用コールだけにチェ"
              "ックしてから"
              "進んでください。\n\nJE7QWX, JE7QWX/P");
    // One checked hit from a log with an unreadable line is enough for the refusal, although the
    // hit itself is a good contact.
    EXPECT_EQ(se::single_owner_refusal({abc[1], bad[0]}, "SOTA"), std::string(se::CHECKED_ISSUES_MESSAGE));
}

TEST(SearchEditLogFile, OnlyFilesDirectlyInTheLogbookWithLinksResolved) {
    DataRoot root(false);
    const fs::path book = root.path() / "logbook";
    root.write_log("2026_JE7QWX_.txt", {line("2026-05-03", "09:41")});
    fs::create_directories(book / "old");
    kavlo::test::spit(root.path() / "2025_JE7QWX_.txt", "");
    // A link in the logbook to a file elsewhere, and a link elsewhere to the logbook folder.
    fs::create_symlink(root.path() / "2025_JE7QWX_.txt", book / "2025_JE7QWX_.txt");
    fs::create_directory_symlink(book, root.path() / "shortcut");
    // A name comes back when the resolved path lies directly in the logbook, whatever way leads
    // there: "old/.." and the link to the folder both pass. A file in a subfolder, one outside,
    // and the link that leads out of the logbook give no value.
    const struct {
        fs::path chosen;
        std::optional<std::string> name;
    } cases[] = {
        {book / "2026_JE7QWX_.txt", "2026_JE7QWX_.txt"},
        {book / "old" / ".." / "2026_JE7QWX_.txt", "2026_JE7QWX_.txt"},
        {root.path() / "shortcut" / "2026_JE7QWX_.txt", "2026_JE7QWX_.txt"},
        {book / "old" / "2026_JE7QWX_.txt", std::nullopt},
        {root.path() / "2025_JE7QWX_.txt", std::nullopt},
        {book / "2025_JE7QWX_.txt", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(se::log_file_choice(book, c.chosen), c.name) << c.chosen;
}

// ---- finding the edited contact again ------------------------------------------------------------

struct Edited {
    // Must stay in front of repo, which is opened on its path when the members are initialised.
    DataRoot root{false};
    Repository repo{root.path()};
    Hit hit;

    // A log of 2026 with three contacts; the hit is the one on line 2 (JA2BBB).
    Edited() {
        root.write_log("2026_JE7QWX_.txt", {line("2026-01-01", "10:00", "7", "CW", "JA1AAA"),
                                            line("2026-01-02", "10:00", "7", "CW", "JA2BBB"),
                                            line("2026-01-03", "10:00", "7", "CW", "JA3CCC")});
        // Using at(0) makes a search without a hit throw here, instead of leaving the tests to
        // work with an empty hit.
        hit = found(repo, "JA2BBB").at(0);
    }
    // The hit still describes the file as it was before the edit. Passing it on with the new
    // record is the situation _fresh_hit is for: the old place and the new content are known, the
    // new snapshot is not.
    Hit write(QSO record) {
        hit.apply(record);
        return se::_fresh_hit(repo, hit, record);
    }
};

TEST(FreshHit, FindsTheEditedLineAndItsNewSnapshot) {
    Edited e;
    QSO record = e.hit.qso();
    record.his_qth = "大阪府";
    const Hit fresh = e.write(record);
    EXPECT_EQ(fresh.line, 2);
    EXPECT_EQ(fresh.qso(), record);
    EXPECT_EQ(fresh.own(), "JE7QWX");
    EXPECT_TRUE(fresh.editable());
    // The new hit stands for the file as written: a second edit through it succeeds.
    record.his_qth = "京都府";
    EXPECT_NO_THROW(fresh.apply(record));
}

TEST(FreshHit, ComparesTheRecordAsItReadsBack) {
    // Free text is written as typed and trimmed when read; the edit succeeded and must be found.
    Edited e;
    QSO record = e.hit.qso();
    // The blank after "memo" and the one before 大阪府 are lost when the line is read again.
    // Comparing the record exactly as typed would find nothing, although the edit was written.
    record.remarks = "memo ";
    record.his_qth = " 大阪府";
    const Hit fresh = e.write(record);
    EXPECT_EQ(fresh.line, 2);
    EXPECT_EQ(fresh.qso().remarks, "memo");
    EXPECT_EQ(fresh.qso().his_qth, "大阪府");
}

TEST(FreshHit, AfterAYearMoveTheMatchNearestTheEndOfTheOtherFile) {
    Edited e;
    QSO record = e.hit.qso();
    record.date = "2027-01-02";
    // The next year's file already holds an equal contact; the moved one is appended after it.
    e.root.write_log("2027_JE7QWX_.txt", {line("2027-01-02", "10:00", "7", "CW", "JA2BBB"),
                                          line("2027-01-05", "10:00", "7", "CW", "JA5EEE")});
    const Hit fresh = e.write(record);
    EXPECT_EQ(fresh.path().filename(), "2027_JE7QWX_.txt");
    EXPECT_EQ(fresh.line, 3);
    EXPECT_EQ(fresh.qso(), record);
}

TEST(FreshHit, LineMovedOrRecordGone) {
    Edited e;
    QSO record = e.hit.qso();
    record.band = "14";
    // Applied directly instead of through write, so that the file can be changed between the edit
    // and the search for it.
    e.hit.apply(record);
    // Another program put a line in front: the record is found where it now stands.
    std::string bytes = *kavlo::test::slurp(e.hit.path());
    // The new text goes in behind the first three bytes of the file, which stay in front, and
    // brings its own line ending. The old lines move down by one and the edited contact goes from
    // 2 to 3.
    bytes.insert(3, line("2026-01-01", "09:00", "7", "CW", "JA0ZZZ") + " \\\\\r\n");
    kavlo::test::spit(e.hit.path(), bytes);
    EXPECT_EQ(se::_fresh_hit(e.repo, e.hit, record).line, 3);
    // Band 21 is set in the record but not written, so no line matches. The search has to fail
    // here and not settle for the contact on band 14 that is otherwise the same.
    record.band = "21";
    EXPECT_EQ(failure_text<StorageError>([&] { se::_fresh_hit(e.repo, e.hit, record); }),
              se::FRESH_HIT_MESSAGE);
}

}  // namespace
