// The deletion of searched contacts from several logs as one recoverable batch, on a real temporary
// data root (the search fixture): bytes on disk, backups, the journal, and every refusal before a
// write.

#include "store/search/batch_delete.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "store/kit/errors.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/store/search/search_fixture.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::search {
using namespace kit;
using namespace logfile;
using namespace storage;
namespace {

namespace fs = std::filesystem;
using kavlo::test::failure_text;
using kavlo::test::slurp;
using kavlo::test::spit;
using namespace test_fixture;

// The file's bytes without the given lines (from 1), each removed with its ending.
std::string without_lines(const std::string& bytes, std::set<int> lines) {
    std::string out;
    std::size_t from = 0;
    for (int n = 1; from < bytes.size(); ++n) {
        std::size_t end = bytes.find('\n', from);
        end = end == std::string::npos ? bytes.size() : end + 1;
        if (!lines.count(n)) out += bytes.substr(from, end - from);
        from = end;
    }
    return out;
}

std::vector<std::string> journals(const Root& root, const std::string& end) {
    return test::names_in(root.repo.bak / "batch_recovery", "", end);
}

struct Deletion {
    Root root;
    const std::vector<std::string> names = {"2026_JE7QWX_.txt", "2026_JE7QWX-1_.txt", "2028_JE7QWX_.txt"};
    std::map<std::string, std::string> before;
    Results found;
    Deletion() {
        for (const std::string& n : names) before[n] = *slurp(root.log(n));
        Criteria c = station();
        c.call = "qwx";
        c.start = "2026";
        found = search(root.repo, c);  // 2028:2, 2028:1, -1:2, _:4, -1:1, _:5
    }
    std::vector<Hit> pick(std::initializer_list<std::size_t> at) const {
        std::vector<Hit> out;
        for (std::size_t i : at) out.push_back(found.hits.at(i));
        return out;
    }
    void expect_untouched() const {
        for (const std::string& n : names) EXPECT_EQ(slurp(root.log(n)), before.at(n)) << n;
        EXPECT_TRUE(journals(root, ".json").empty());
    }
};

TEST(DeleteHits, RemovesTheLinesOfSeveralFilesAsOneBatch) {
    Deletion d;
    Criteria again = station();
    again.filename = "2028";
    const Hit twin = search(d.root.repo, again).hits.at(1);  // 2028:1 from a session of its own
    // 2028:1 comes from another search's session, which agrees with the first's; _:4 comes twice.
    std::vector<Hit> hits = d.pick({0, 2, 3, 5, 3});
    hits.push_back(twin);
    EXPECT_EQ(delete_hits(d.root.repo, hits), 5u);

    EXPECT_EQ(*slurp(d.root.log("2026_JE7QWX_.txt")), without_lines(d.before["2026_JE7QWX_.txt"], {4, 5}));
    EXPECT_EQ(*slurp(d.root.log("2026_JE7QWX-1_.txt")), without_lines(d.before["2026_JE7QWX-1_.txt"], {2}));
    EXPECT_EQ(*slurp(d.root.log("2028_JE7QWX_.txt")), BOM);
    for (const std::string& n : d.names) {
        const std::vector<fs::path> backups = d.root.repo.backups(d.root.log(n));
        ASSERT_EQ(backups.size(), 1u) << n;
        EXPECT_EQ(slurp(backups[0]), d.before[n]);
        EXPECT_TRUE(d.root.repo.changed.count(d.root.log(n))) << n;
    }
    EXPECT_TRUE(journals(d.root, ".pending.json").empty());
    const std::vector<std::string> done = journals(d.root, ".done.json");
    ASSERT_EQ(done.size(), 1u);
    const auto journal = nlohmann::json::parse(*slurp(d.root.repo.bak / "batch_recovery" / done[0]));
    EXPECT_EQ(journal["kind"], "delete");
    EXPECT_EQ(journal["outputs"].size(), 0u);
    ASSERT_EQ(journal["logs"].size(), 3u);
    EXPECT_EQ(journal["logs"][0]["path"], path_utf8(d.root.log("2026_JE7QWX-1_.txt")));  // path text order
    EXPECT_EQ(journal["logs"][2]["path"], path_utf8(d.root.log("2028_JE7QWX_.txt")));
}

TEST(DeleteHits, ChangesNothingUnlessEveryCheckPasses) {
    {
        Deletion d;
        EXPECT_EQ(failure_text<StorageError>([&] { delete_hits(d.root.repo, {}); }),
                  "削除する交信が選択されていません。");
        Criteria c = station();
        c.call = "JA2QWX";
        std::vector<Hit> hits = d.pick({0});
        hits.push_back(search(d.root.repo, c).hits.at(0));  // from the log with an uninterpretable line
        EXPECT_EQ(failure_text<StorageError>([&] { delete_hits(d.root.repo, hits); }),
                  "要確認行を含むログがあります。原本を確認・修正してから再検索してください。");
        Hit moved = d.found.hits.at(2);
        moved.line = 1;
        EXPECT_EQ(failure_text<ExternalChange>([&] {
                      delete_hits(d.root.repo, {d.found.hits.at(0), moved});
                  }),
                  LINE_CHANGED_MESSAGE);
        d.expect_untouched();
        EXPECT_FALSE(fs::exists(d.root.repo.bak));

        // Another program appended to one of the files.
        spit(d.root.log("2028_JE7QWX_.txt"), d.before["2028_JE7QWX_.txt"] + "\r\n");
        d.before["2028_JE7QWX_.txt"] += "\r\n";
        EXPECT_EQ(failure_text<ExternalChange>([&] {
                      delete_hits(d.root.repo, d.pick({0, 3}));
                  }),
                  CHANGED_MESSAGE);
        d.expect_untouched();
        EXPECT_FALSE(fs::exists(d.root.repo.bak));
    }
    {
        // A write through one search's hit: its other hits are stale, and a second search's hits of the
        // same file no longer agree with the first search's session.
        Deletion d;
        Criteria c = station();
        c.filename = "2026_JE7QWX_";
        const Results other = search(d.root.repo, c);
        QSO q = d.found.hits.at(3).qso();
        q.remarks = "edited";
        d.found.hits.at(3).apply(q);
        d.before["2026_JE7QWX_.txt"] = *slurp(d.root.log("2026_JE7QWX_.txt"));
        EXPECT_EQ(failure_text<ExternalChange>([&] { delete_hits(d.root.repo, d.pick({5})); }),
                  SEARCH_STALE_MESSAGE);
        EXPECT_EQ(failure_text<ExternalChange>([&] {
                      delete_hits(d.root.repo, {d.found.hits.at(5), other.hits.at(0)});
                  }),
                  "同じログの検索状態が一致しません。再検索してください。");
        d.expect_untouched();
    }
}

TEST(DeleteHits, FinishesFromTheJournalWhenAReplaceFails) {
    Deletion d;
    int renames = 0;
    WriteSeam seam;
    seam.rename_error = [&](int) {
        return ++renames == 2 ? std::make_error_code(std::errc::io_error) : std::error_code();
    };
    {
        ScopedWriteSeam scoped(seam);
        EXPECT_EQ(delete_hits(d.root.repo, d.pick({0, 2, 3})), 3u);
    }
    EXPECT_EQ(*slurp(d.root.log("2026_JE7QWX_.txt")), without_lines(d.before["2026_JE7QWX_.txt"], {4}));
    EXPECT_EQ(*slurp(d.root.log("2026_JE7QWX-1_.txt")), without_lines(d.before["2026_JE7QWX-1_.txt"], {2}));
    EXPECT_EQ(*slurp(d.root.log("2028_JE7QWX_.txt")), without_lines(d.before["2028_JE7QWX_.txt"], {2}));
    EXPECT_EQ(journals(d.root, ".done.json").size(), 1u);
    EXPECT_TRUE(journals(d.root, ".pending.json").empty());
    for (const std::string& n : d.names) EXPECT_TRUE(d.root.repo.changed.count(d.root.log(n))) << n;
}

TEST(DeleteHits, LeavesThePendingJournalForTheNextLockWhenRecoveryFailsToo) {
    Deletion d;
    int renames = 0;
    WriteSeam seam;
    seam.rename_error = [&](int) {
        return ++renames >= 2 ? std::make_error_code(std::errc::io_error) : std::error_code();
    };
    {
        ScopedWriteSeam scoped(seam);
        const std::string message = failure_text<StorageError>([&] {
            delete_hits(d.root.repo, d.pick({0, 2, 3}));
        });
        EXPECT_TRUE(message.starts_with(
            "一括削除を完了できませんでした。回復記録を保全してログを再読み込みしてください。\n"))
            << message;
    }
    EXPECT_EQ(journals(d.root, ".pending.json").size(), 1u);
    EXPECT_EQ(*slurp(d.root.log("2026_JE7QWX-1_.txt")), without_lines(d.before["2026_JE7QWX-1_.txt"], {2}));
    EXPECT_EQ(*slurp(d.root.log("2026_JE7QWX_.txt")), d.before["2026_JE7QWX_.txt"]);

    d.root.repo.recover();
    EXPECT_TRUE(journals(d.root, ".pending.json").empty());
    EXPECT_EQ(*slurp(d.root.log("2026_JE7QWX_.txt")), without_lines(d.before["2026_JE7QWX_.txt"], {4}));
    EXPECT_EQ(*slurp(d.root.log("2028_JE7QWX_.txt")), without_lines(d.before["2028_JE7QWX_.txt"], {2}));
}

// The files can change between the plan (every hit checked) and the lock: the batch checks each file
// again under the lock, before it writes anything at all, not even a backup.
TEST(DeleteHits, AFileChangedBetweenThePlanAndTheLockStopsItBeforeAnyBackup) {
    Deletion d;
    const fs::path changed = d.root.log("2028_JE7QWX_.txt");
    // Entry work of the lock runs after the plan and before the batch's own work: the pause point.
    add_lock_entry_work(30,
                        [&](const fs::path&) { spit(changed, d.before["2028_JE7QWX_.txt"] + "note\r\n"); });
    const std::string message = failure_text<ExternalChange>([&] {
        delete_hits(d.root.repo, d.pick({0, 2, 3}));
    });
    clear_lock_work();
    EXPECT_EQ(message, CHANGED_MESSAGE);
    d.before["2028_JE7QWX_.txt"] += "note\r\n";
    d.expect_untouched();
    EXPECT_FALSE(fs::exists(d.root.repo.bak));
    EXPECT_TRUE(d.root.repo.changed.empty());
}

}  // namespace
}  // namespace kavlo::store::search
