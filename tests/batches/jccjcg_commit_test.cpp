// The guarded commit on real files: exactly the chosen fields change, one backup per log, the journal,
// pruning by backup_keep; every refusal before the lock leaves the data root as it was; a failed
// replace is rolled forward; the tool killed at every step and at random moments leaves each log
// before or after, and recovery completes it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batches/jccjcg_batch.h"
#include "store/kit/errors.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/batches/jccjcg_batch_test.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace b = kavlo::batches;
using kavlo::store::kit::ExternalChange;
using kavlo::store::kit::StorageError;
using kavlo::store::storage::Repository;
using kavlo::store::storage::ScopedWriteSeam;
using kavlo::store::storage::WriteSeam;
using kavlo::test::Child;
using kavlo::test::names_in;
using kavlo::test::qso_line;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::tree;

using kavlo::test::BOM;
// Checks that a batch save over several log files is all or nothing in the end, even when it fails
// or is killed part-way. Each test starts from three logs with known before and after images,
// collects candidates from them, wraps these as selections and commits them, then compares files,
// backups and journals. A journal is pending while logs are being replaced and becomes done when
// all are finished; a pending one lets recovery complete the rest. Failures come from a hook in
// the file writer or from killing the tool's process. Candidates belong to the bytes they were
// read from, so a log changed afterwards has to be collected again.
const std::string JCCJCG_HEADER =
    "DATE | TIME | BAND | MODE | HIS CALLSIGN | RSTs | RSTr | HIS QTH | MY QTH | RMKS\r\n";
using kavlo::test::TOOL;

// Three logs of one station, each with a contact of mode D (HIS QTH names a town, the code is blank)
// among others; the 2025 log's target has only ten columns and LF endings, the 2026 one none at the end.
class Commit : public ::testing::Test {
  protected:
    // One contact per log can be completed: JA1AAB gets 1101, JA1AAD 2101 and JA1AAF 1202. JA1AAA
    // already has its code, "Somewhere" is no place in the master, and JA1AAE has no place at all,
    // so these lines must come through unchanged.
    Commit() {
        before = {
            BOM + JCCJCG_HEADER +
                qso_line("2024-05-01", "10:00", "JA1AAA", "Chiyoda-ku Tokyo Japan", "", "100101") +
                qso_line("2024-05-01", "10:01", "JA1AAB", "  Yokohama-shi Kanagawa Japan ", "BURO", "") +
                qso_line("2024-05-01", "10:02", "JA1AAC", "Somewhere", "", ""),
            "2025-05-01 | 10:00 JST | 7 | CW | JA1AAD | 599 | 599 | Gifu-shi Gifu Japan | Sendai |  \\\\\n" +
                qso_line("2025-05-01", "10:01", "JA1AAE", "", "", "", "\n"),
            BOM + qso_line("2026-05-01", "10:00", "JA1AAF", "Ko-shi Chiba Japan", "", "", ""),
        };
        // Built by hand and not from the code under test. In the 2025 log the empty remark stays
        // as an empty field and the code is added behind it as an eleventh column.
        after = {
            BOM + JCCJCG_HEADER +
                qso_line("2024-05-01", "10:00", "JA1AAA", "Chiyoda-ku Tokyo Japan", "", "100101") +
                qso_line("2024-05-01", "10:01", "JA1AAB", "  Yokohama-shi Kanagawa Japan ", "BURO", "1101") +
                qso_line("2024-05-01", "10:02", "JA1AAC", "Somewhere", "", ""),
            "2025-05-01 | 10:00 JST | 7 | CW | JA1AAD | 599 | 599 | Gifu-shi Gifu Japan | Sendai |  | 2101 "
            "\\\\\n" +
                qso_line("2025-05-01", "10:01", "JA1AAE", "", "", "", "\n"),
            BOM + qso_line("2026-05-01", "10:00", "JA1AAF", "Ko-shi Chiba Japan", "", "1202", ""),
        };
        for (std::size_t i = 0; i < before.size(); ++i) logs.push_back(root.write(NAMES[i], before[i]));
    }
    std::vector<b::Candidate> collected(std::string_view mode = b::MODE_QTH_TO_CODE) {
        return b::collect(repo, logs, "JA1XYZ", mode);
    }
    // The selections hold pointers into the given vector, so it must stay alive and must not grow
    // until the commit has returned. Passing a temporary here would leave them dangling.
    static std::vector<b::Selection> all(const std::vector<b::Candidate>& found,
                                         const std::string& choice = "") {
        std::vector<b::Selection> out;
        for (const auto& c : found) out.push_back({&c, choice});
        return out;
    }
    // Lists the journals by ending: ".pending.json" for a batch still to be finished and
    // ".done.json" for a completed one.
    std::vector<std::string> journals(const std::string& end) const {
        return names_in(repo.bak / "batch_recovery", "", end);
    }
    void expect_after() const {
        for (std::size_t i = 0; i < logs.size(); ++i) EXPECT_EQ(slurp(logs[i]), after[i]) << logs[i];
    }
    static constexpr const char* NAMES[] = {"2024_JA1XYZ_.txt", "2025_JA1XYZ_.txt", "2026_JA1XYZ_.txt"};
    // The root comes before the repository because members are built in declaration order and the
    // repository is made from the root's path.
    kavlo::test::BatchRoot root;
    Repository repo{root.path()};
    std::vector<std::string> before, after;
    std::vector<fs::path> logs;
};

TEST_F(Commit, OnlyTheChosenFieldsChangeWithOneBackupEachAndAJournal) {
    const auto found = collected();
    ASSERT_EQ(found.size(), 3u);
    // The same contact twice counts once.
    auto selections = all(found);
    // Four selections name three contacts, and the count must be 3.
    selections.push_back(selections.front());
    const b::Committed done = b::commit(repo, selections);
    EXPECT_EQ(done.count, 3u);
    EXPECT_EQ(done.files, 3u);
    expect_after();
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const auto backups = repo.backups(logs[i]);
        ASSERT_EQ(backups.size(), 1u);
        // The single backup holds the bytes from before the batch, so a user can return to them.
        // The log's canonical path is also entered in the repository's set of changed files.
        EXPECT_EQ(slurp(backups[0]), before[i]);
        EXPECT_TRUE(repo.changed.count(fs::canonical(logs[i])));
    }
    EXPECT_TRUE(journals(".pending.json").empty());
    const auto done_journals = journals(".done.json");
    ASSERT_EQ(done_journals.size(), 1u);
    const auto journal = nlohmann::json::parse(*slurp(repo.bak / "batch_recovery" / done_journals[0]));
    EXPECT_EQ(journal["kind"], "jccjcg");
    EXPECT_EQ(journal["logs"].size(), 3u);
}

// A mix: the unchanged proposal counts but writes nothing to its log.
TEST_F(Commit, UnchangedProposalsCountButAreNotWritten) {
    // Gives the 2026 contact a code and no place, the reverse of the fixture, so that the
    // code-to-place mode has something to fill in.
    spit(logs[2], BOM + qso_line("2026-05-01", "10:00", "JA1AAF", "", "", "1202", ""));
    const auto found = b::collect(repo, logs, "JA1XYZ", b::MODE_CODE_TO_QTH, "", "", true);
    ASSERT_EQ(found.size(), 2u);  // 2024 line 2 already matches; 2026 line 1 gains its QTH
    const auto done = b::commit(repo, all(found));
    // Two contacts count, but one file is written. The 2024 log gets no backup either, so a
    // proposal equal to the contact leaves no trace on disk.
    EXPECT_EQ(done.count, 2u);
    EXPECT_EQ(done.files, 1u);
    EXPECT_EQ(slurp(logs[0]), before[0]);
    EXPECT_EQ(slurp(logs[2]),
              BOM + qso_line("2026-05-01", "10:00", "JA1AAF", "Ko-shi Chiba Japan", "", "1202", ""));
    EXPECT_TRUE(repo.backups(logs[0]).empty());
}

// The user keeps 60 backups of each log: a batch never trims them to fewer.
TEST_F(Commit, PruningKeepsTheUsersBackupKeep) {
    spit(root.path() / "config" / "conf.cfg", R"({"backup_keep": 60})");
    repo.backup_keep = 60;
    // The 59 old backups are dated one minute apart from 24 hours ago, so the last is still about
    // 23 hours old. The clock lambda copies the time, which gives each backup its own date and
    // keeps the new one last in order.
    auto at = std::chrono::system_clock::now() - std::chrono::hours(24);
    for (int i = 0; i < 59; ++i) {
        repo.clock = [at] { return at; };
        repo.backup(logs[2], "old " + std::to_string(i));
        at += std::chrono::minutes(1);
    }
    repo.clock = [] { return std::chrono::system_clock::now(); };
    ASSERT_EQ(repo.backups(logs[2]).size(), 59u);
    const auto found = collected();
    b::commit(repo, all(found));
    const auto kept = repo.backups(logs[2]);
    // The commit adds its own backup to the 59, which reaches the keep of 60 exactly, and none may
    // be removed. The newest entry is the image from before this batch.
    ASSERT_EQ(kept.size(), 60u);
    EXPECT_EQ(slurp(kept.back()), before[2]);
}

// Each refusal comes before the lock: the data root stays byte for byte as it was.
TEST_F(Commit, RefusalsWriteNothing) {
    // Runs the body and compares the whole data root before and after it, so a leftover temporary
    // file, backup or journal would be noticed as well as a changed log. It returns the failure
    // text, or a marker that matches no expected message if nothing was thrown.
    const auto refused = [&](const std::function<void()>& body) {
        const auto was = tree(root.path());
        std::string text = "<no failure>";
        try {
            body();
        } catch (const StorageError& e) {
            text = e.what();
        }
        EXPECT_EQ(tree(root.path()), was) << text;
        return text;
    };
    EXPECT_EQ(refused([&] { b::commit(repo, {}); }), "実行する交信が選択されていません。");
    {
        const auto found = b::collect(repo, logs, "JA1XYZ", b::MODE_CODE_TO_QTH, "", "", true);
        const std::vector<b::Selection> unchanged = {{&found[0], ""}};
        // Confirms that the proposal really equals the contact. Such a proposal may accompany
        // others, but a selection made of nothing else is refused.
        ASSERT_EQ(*found[0].proposal(), found[0].qso);
        EXPECT_EQ(refused([&] { b::commit(repo, unchanged); }), "実際に変更される交信がありません。");
    }
    {
        const auto found = collected(b::MODE_MISMATCH);
        ASSERT_TRUE(found.empty());
    }
    {
        // Another program edits a log after the collection (sed -i replaces the file).
        const auto found = collected();
        // The edit touches JA1AAC, which is not selected, and keeps the file's length. The commit
        // refuses all the same, so neither an untouched target line nor an equal size is enough.
        ASSERT_EQ(std::system(("sed -i 's/JA1AAC/JA1AAX/' '" + logs[0].string() + "'").c_str()), 0);
        EXPECT_EQ(refused([&] { b::commit(repo, all(found)); }),
                  "ファイルの内容が変更されています。再度読み込んでください。");
        spit(logs[0], before[0]);
    }
    {
        // A candidate handed on to a fresh read of its log after a line was inserted above it, and one
        // whose log now holds a line that cannot be interpreted.
        auto found = collected();
        spit(logs[0], BOM + JCCJCG_HEADER + qso_line("2024-04-01", "10:00", "JA1AAZ", "", "", "") +
                          before[0].substr(BOM.size() + JCCJCG_HEADER.size()));
        // With a fresh session the candidate's read agrees with the file again, so the check for
        // changed content passes and the check of the target line itself is reached.
        auto fresh = std::make_shared<kavlo::store::storage::Session>(repo.open(logs[0]));
        found[0].session = fresh;
        // This pointer shares ownership with the session while pointing at the snapshot inside it,
        // so the snapshot cannot outlive its owner. Session and snapshot must be replaced together
        // to describe the same read.
        found[0].snapshot = std::shared_ptr<const kavlo::store::storage::Snapshot>(fresh, &fresh->snapshot);
        EXPECT_EQ(refused([&] { b::commit(repo, all(found)); }),
                  "対象行が変更されています。対象を再抽出してください。");

        spit(logs[0], before[0] + "not a contact\r\n");
        fresh = std::make_shared<kavlo::store::storage::Session>(repo.open(logs[0]));
        found[0].session = fresh;
        found[0].snapshot = std::shared_ptr<const kavlo::store::storage::Snapshot>(fresh, &fresh->snapshot);
        EXPECT_EQ(refused([&] { b::commit(repo, all(found)); }),
                  "2024_JA1XYZ_.txt に要確認行があります。一括処理できません。");
        spit(logs[0], before[0]);
    }
    {
        // The logbook lock held by another program.
        const auto found = collected();
        // flock takes the lock on the logbook directory, and cat keeps the process waiting.
        // Because of -o the child command does not inherit the lock; flock itself holds it.
        // Reading "held" first makes sure the lock is taken before the commit tries.
        Child holder = Child::spawn({"flock", "-n", "-o", repo.book.string(), "-c", "echo held; exec cat"});
        ASSERT_EQ(holder.read_line(), "held");
        EXPECT_EQ(refused([&] { b::commit(repo, all(found)); }),
                  std::string(kavlo::store::storage::BUSY_MESSAGE));
        holder.kill_group();
    }
    EXPECT_TRUE(repo.backups(logs[0]).empty());
}

TEST_F(Commit, CandidatesOfOneLogFromDifferentReadsAreRefused) {
    // Adds a second contact that can be completed to the 2024 log, because mixing two reads of one
    // log takes two candidates from the same file.
    spit(logs[0], before[0] + qso_line("2024-05-02", "10:00", "JA1AAG", "Gifu-shi Gifu Japan", "", ""));
    const auto first = collected();
    ASSERT_EQ(first[0].path, first[1].path);
    std::string text = "<no failure>";
    const auto tried = [&](const std::vector<b::Selection>& selections) {
        const auto was = tree(root.path());
        try {
            b::commit(repo, selections);
        } catch (const ExternalChange& e) {
            text = e.what();
        }
        EXPECT_EQ(tree(root.path()), was);
    };
    // A read of other bytes does not.
    spit(logs[0], *slurp(logs[0]) + qso_line("2024-05-03", "10:00", "JA1AAH", "", "", ""));
    const auto other = collected();
    // JA1AAH has no place and is no candidate, so index 1 is still JA1AAG in the newer read. Both
    // candidates name the same log, but their snapshots hold different bytes, and no single image
    // could serve both.
    tried({{&first[0], ""}, {&other[1], ""}});
    EXPECT_EQ(text, "同じログの読み込み状態が一致しません。再読込してください。");
}

// The second of three replaces fails: the journal finishes the batch at once.
TEST_F(Commit, AFailedReplaceIsRolledForwardAtOnce) {
    const auto found = collected();
    int log_temps = 0;
    WriteSeam seam;
    seam.after_temp_written = [&](const fs::path& temp) {
        // Counts temporary files in the logbook directory and ignores those written elsewhere. The
        // test is for exactly 2, so one write fails and the retry, being count 3 or later,
        // succeeds; the commit then returns as if nothing had happened.
        if (temp.parent_path() == repo.book && ++log_temps == 2)
            throw std::system_error(EIO, std::generic_category());
    };
    {
        ScopedWriteSeam scoped(seam);
        const auto done = b::commit(repo, all(found));
        EXPECT_EQ(done.files, 3u);
    }
    expect_after();
    EXPECT_TRUE(journals(".pending.json").empty());
    EXPECT_EQ(journals(".done.json").size(), 1u);
    for (const fs::path& log : logs) EXPECT_TRUE(repo.changed.count(fs::canonical(log)));
}

TEST_F(Commit, AFailedRollForwardKeepsTheJournalForTheNextLock) {
    const auto found = collected();
    int log_temps = 0;
    WriteSeam seam;
    seam.after_temp_written = [&](const fs::path& temp) {
        // With >= every log write from the second on fails, including the retry. The first log is
        // already replaced by then, which leaves the batch half done with its journal pending.
        if (temp.parent_path() == repo.book && ++log_temps >= 2)
            throw std::system_error(EIO, std::generic_category());
    };
    std::string message;
    {
        ScopedWriteSeam scoped(seam);
        try {
            b::commit(repo, all(found));
        } catch (const StorageError& e) {
            message = e.what();
        }
    }
    EXPECT_TRUE(message.starts_with(
        "JCC/JCG一括処理を完了できませんでした。回復記録を保全して「ログを再読込」してください。\n"))
        << message;
    // The message must be longer than the fixed text and its line break, so the cause of the
    // failure follows on the next line.
    EXPECT_GT(message.size(), std::string_view(b::UNFINISHED_MESSAGE).size() + 1);
    EXPECT_EQ(journals(".pending.json").size(), 1u);
    EXPECT_EQ(slurp(logs[0]), after[0]);
    EXPECT_EQ(slurp(logs[1]), before[1]);
    // Recovery runs in another process, which the write hook set here cannot reach. It finishes
    // the second and third logs from the journal.
    const kavlo::test::ChildResult r = Child::spawn({TOOL, "recover", root.path().string()}).wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_after();
    EXPECT_TRUE(journals(".pending.json").empty());
}

// ---- the tool, and the tool killed ----------------------------------------------------------------

class ToolCommit : public Commit {
  protected:
    // Builds the tool's command line for the same mode that collected() uses by default, so the
    // fixture's after images also hold for the tool. Extra arguments go behind the log paths.
    std::vector<std::string> command(const std::vector<std::string>& extra) const {
        std::vector<std::string> argv = {TOOL,     "batch",       "jccjcg", root.path().string(),
                                         "--mode", "qth_to_code", "--own",  "JA1XYZ"};
        for (const fs::path& log : logs) argv.push_back(log.string());
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    // Every log is its before or its after image; after recovery every log is its after image and
    // no journal is pending.
    void expect_recoverable() {
        for (std::size_t i = 0; i < logs.size(); ++i) {
            const auto now = slurp(logs[i]);
            EXPECT_TRUE(now == before[i] || now == after[i]) << logs[i];
        }
        const auto r = Child::spawn({TOOL, "recover", root.path().string()}).wait();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(journals(".pending.json").empty());
    }
    // Restores the starting state between rounds. The backup directory is removed too, because it
    // also holds the journals, and one left by an earlier round would spoil the count of pending
    // ones.
    void reset() {
        fs::remove_all(repo.bak);
        for (std::size_t i = 0; i < logs.size(); ++i) spit(logs[i], before[i]);
    }
};

TEST_F(ToolCommit, ListsAndCommits) {
    auto r = Child::spawn(command({})).wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto listed = nlohmann::json::parse(r.out);
    EXPECT_EQ(listed["count"], 3);
    EXPECT_EQ(listed["candidates"][0]["path"], fs::canonical(logs[0]).string());
    EXPECT_EQ(listed["candidates"][0]["line"], 3);
    EXPECT_EQ(listed["candidates"][0]["code"], "");
    EXPECT_EQ(listed["candidates"][0]["proposal"]["code"], "1101");
    // A run without --commit lists the proposals and leaves the log alone.
    EXPECT_EQ(slurp(logs[0]), before[0]);

    r = Child::spawn(command({"--commit"})).wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"contacts\": 3, \"files\": 3}\n");
    expect_after();

    // Nothing left to do: no candidate is an empty selection.
    r = Child::spawn(command({"--commit"})).wait();
    // After the commit the three contacts have their codes and are no longer candidates, so the
    // same command now has an empty selection and exits with 1.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "実行する交信が選択されていません。\n");
}

TEST_F(ToolCommit, ExitCodes) {
    struct Case {
        std::vector<std::string> argv;
        int exit;
        std::string err;
    };
    // Exit 2 stands for batch arguments with a bad value, such as a start after the end or an
    // unknown mode. Exit 1 is a refusal by the batch itself, and 64 a command line that does not
    // fit, such as a missing --mode. An empty text means the error output is not compared.
    const std::vector<Case> cases = {
        {{TOOL, "batch", "jccjcg", root.path().string(), "--mode", "qth_to_code", "--start", "2026", "--end",
          "2025", logs[0].string()},
         2,
         "開始日時は終了日時以前にしてください。\n"},
        {{TOOL, "batch", "jccjcg", root.path().string(), "--mode", "nothing", logs[0].string()},
         2,
         "JCC/JCG一括処理の方法を選択してください。\n"},
        {{TOOL, "batch", "jccjcg", root.path().string(), "--mode", "qth_to_code",
          (root.path() / "logbook" / "x.txt").string()},
         1,
         "自局を特定できないログ名です: x.txt\n"},
        {{TOOL, "batch", "jccjcg", root.path().string(), "--mode", "mismatch", "--commit", logs[0].string()},
         1,
         "実行する交信が選択されていません。\n"},
        {{TOOL, "batch", "jccjcg", root.path().string(), logs[0].string()}, 64, ""},
        {{TOOL, "batch", "other"}, 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        const auto r = Child::spawn(c.argv).wait();
        EXPECT_EQ(r.exit_code, c.exit);
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST_F(ToolCommit, KilledAtEveryStepItIsCompletedByRecovery) {
    // The number is how many logs are replaced before the tool waits. At 0 the journal exists but
    // no log has changed; at 3 all logs are new but the journal is still pending. For n = 2 the
    // first two logs are after images and the third is a before image.
    for (int n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        reset();
        Child tool = Child::spawn(command({"--commit", "--hold-after", std::to_string(n)}));
        ASSERT_EQ(tool.read_line(), "held " + std::to_string(n));
        tool.kill_group();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(slurp(logs[i]), i < n ? after[i] : before[i]) << i;
        EXPECT_EQ(journals(".pending.json").size(), 1u);
        expect_recoverable();
        expect_after();
    }
}

TEST_F(ToolCommit, KilledAtRandomMomentsEveryLogIsBeforeOrAfter) {
    const auto killable = [&] {
        // Needs a name so that it lives until the spawn has returned; an unnamed temporary would
        // be destroyed at the end of its own statement.
        const kavlo::test::KilledChildSanitizers sanitizers;
        return Child::spawn(command({"--commit"}));
    };
    // The span of one whole run from its start, over which the kills are spread.
    const auto started = std::chrono::steady_clock::now();
    // This run completes and changes the logs, which is harmless because the loop resets them
    // before each kill.
    ASSERT_EQ(killable().wait().exit_code, 0);
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // The fixed seed repeats the same random sequence, but the moments still scale with the
    // measured span and so differ between machines.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<long long> moment(0, span.count());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        reset();
        Child tool = killable();
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        tool.kill_group();
        expect_recoverable();
        // A run killed before its journal existed changed nothing; any later one is now complete.
        const bool untouched = slurp(logs[0]) == before[0];
        for (std::size_t i = 0; i < logs.size(); ++i)
            EXPECT_EQ(slurp(logs[i]), untouched ? before[i] : after[i]);
    }
}

}  // namespace
