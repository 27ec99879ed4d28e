// The move of a contact into another year's log through its journal, on a real temporary data root:
// the bytes of both files and of the journal, refusals before anything is written, a failure and a
// SIGKILL between the two replaces, and journals that recovery must refuse.

#include "store/storage/year_move.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "platform/process.h"
#include "store/logfile/kv_format.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::storage {
using namespace kit;
using namespace logfile;
namespace {

namespace fs = std::filesystem;
using kavlo::platform::run_process;
using kavlo::test::Child;
using kavlo::test::names_in;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

// Ends in a slash because fixture names are appended to it as plain strings.
const std::string YEAR_DATA = std::string(KAVLO_TEST_DATA) + "/store/data/journal/year_move/";
using kavlo::test::BOM;
// The contacts of the journal fixtures: A moves from 2026 to 2025, B stays.
const std::string YEAR_A26 = "2026-09-09 | 15:15 JST | 7 | CW | JF9XQB | 599 | 599 |  |  |  |  \\\\";
const std::string YEAR_B26 = "2026-09-09 | 15:16 JST | 7 | CW | JA1AAA | 599 | 599 |  |  |  |  \\\\";
// Differs from YEAR_A26 in the date alone, since a move between years changes nothing else in the
// row.
const std::string A25 = "2025-12-31 | 15:15 JST | 7 | CW | JF9XQB | 599 | 599 |  |  |  |  \\\\";
// The four image constants are compared byte for byte, so the byte-order mark and the CRLF endings
// are part of what is tested. They must also agree with the images stored in pending.json:
// recovery from that fixture is expected to produce exactly SOURCE_AFTER and TARGET_AFTER.
const std::string SOURCE_BEFORE = BOM + YEAR_A26 + "\r\n" + YEAR_B26 + "\r\n";
const std::string SOURCE_AFTER = BOM + YEAR_B26 + "\r\n";
const std::string TARGET_AFTER = BOM + A25 + "\r\n";
const std::string SOURCE = "2026_JE7QWX_.txt";
const std::string TARGET = "2025_JE7QWX_.txt";
// Stands in for the 32-character name a real move gives its journal; the suffix .pending.json or
// .done.json is added where it is used.
const std::string YEAR_FIXTURE_ID = "0123456789abcdef0123456789abcdef";

// Builds contact A with a chosen date. The call sign is lower case on purpose: the rows read back
// hold JF9XQB, so the write path has to bring it to upper case.
QSO a_in(const std::string& date) {
    return QSO{date, "15:15", "7", "CW", "jf9xqb", "599", "599", "", "", "", ""};
}

using kavlo::test::failure_text;

// Every file below a folder with its bytes: what "nothing was written" is compared with.
using kavlo::test::tree;

// Gives each test its own data root and repository. The state built by interrupted_state() is the
// starting point of the recovery tests, while the tests of a real move get there by running edit()
// and stopping it midway.
class YearMoveTest : public ::testing::Test {
  protected:
    // The work that runs around a lock is set through free functions, not through the repository,
    // so it would outlast the fixture. Dropping it here keeps one test's registration from running
    // in the next.
    void TearDown() override {
        clear_lock_work();
        set_year_move_work(nullptr);
    }
    fs::path journals() const { return dir / "bak" / "year_moves"; }
    // The state a stop between the two replaces leaves: target written, source not, journal pending.
    fs::path interrupted_state(const std::string& journal_fixture = "pending.json") const {
        // Contact A is now in both files: the target is written before the source, so a stop in
        // between leaves a duplicate and never a lost contact. Recovery has only the source left
        // to replace.
        spit(repo.book / SOURCE, SOURCE_BEFORE);
        spit(repo.book / TARGET, TARGET_AFTER);
        const fs::path journal = journals() / (YEAR_FIXTURE_ID + ".pending.json");
        spit(journal, *slurp(YEAR_DATA + journal_fixture));
        return journal;
    }

    // Must stay declared before repo: members are built in this order and destroyed in reverse, so
    // the folder exists for as long as the repository does.
    TempDir dir;
    Repository repo{dir.path()};
};

// Follows a complete move from edit() to the finished journal. The source holds only contact A, so
// it ends up empty, and the target does not exist, so its before image has to be null.
TEST_F(YearMoveTest, MovingTheOnlyContactCreatesTheTargetAndLeavesOneDoneJournalLine) {
    spit(repo.book / SOURCE, BOM + YEAR_A26 + "\r\n");
    Session s = repo.open(repo.book / SOURCE);
    QSO moved = a_in("2025-12-31");
    EXPECT_EQ(s.edit(1, &moved), repo.book / TARGET);

    EXPECT_EQ(slurp(repo.book / TARGET), TARGET_AFTER);
    EXPECT_EQ(slurp(repo.book / SOURCE), BOM);  // keeps its byte-order mark
    // The session has to take over the new source image; with the old one kept, its next write
    // would look like a change by another program.
    EXPECT_EQ(s.snapshot.data, BOM);
    EXPECT_EQ(s.log.line_count(), 0u);
    EXPECT_EQ(repo.changed, (std::set<fs::path>{repo.book / SOURCE, repo.book / TARGET}));
    EXPECT_EQ(repo.backups(repo.book / SOURCE).size(), 1u);
    EXPECT_TRUE(repo.backups(repo.book / TARGET).empty());  // it did not exist

    const std::vector<std::string> done = names_in(journals());
    ASSERT_EQ(done.size(), 1u);
    // 32 characters of name plus the 11 of ".done.json" and its leading dot count: only the name's
    // length is fixed, as its value differs between moves.
    ASSERT_EQ(done[0].size(), 32 + std::string(".done.json").size());
    EXPECT_TRUE(done[0].ends_with(".done.json"));
    // Python reads it, finds the key orders and the images, and writes the same line back.
    const auto py = run_process({"python3", "-c", R"(
import base64, json, sys
text = open(sys.argv[1], encoding="utf-8").read()
d = json.loads(text)
print(list(d), [list(e) for e in d["files"]])
print([e["name"] for e in d["files"]], d["files"][0]["before"])
print(base64.b64decode(d["files"][0]["after"]) == open(sys.argv[2], "rb").read())
print(base64.b64decode(d["files"][1]["before"]) == sys.argv[3].encode(), base64.b64decode(d["files"][1]["after"]))
print(json.dumps(d, ensure_ascii=False) == text and "\n" not in text)
)",
                                 (journals() / done[0]).string(), (repo.book / TARGET).string(),
                                 BOM + YEAR_A26 + "\r\n"});
    // The script gets the journal, the target and the old source bytes as arguments. The target
    // comes first in "files" with None as its before image; the source follows, and its after
    // image is the bare byte-order mark. The last True proves that the text equals Python's own
    // json.dumps output, spacing included, and has no line break.
    EXPECT_EQ(py.out,
              "['schema', 'files'] [['name', 'before', 'after'], ['name', 'before', 'after']]\n"
              "['2025_JE7QWX_.txt', '2026_JE7QWX_.txt'] None\n"
              "True\n"
              "True b'\\xef\\xbb\\xbf'\n"
              "True\n")
        << py.err;
}

// An existing target keeps its bytes and newline (LF, no final line break here); the source keeps every
// other line. Free-radio logs move through their own folder's lock and journal folder.
TEST_F(YearMoveTest, MovesKeepEveryOtherByteAndUseTheirFoldersJournal) {
    // Each case pairs a log folder with the journal folder that belongs to it, so a move filed
    // under the wrong one fails the counts at the end of the loop.
    struct Case {
        std::string folder, source, target, journal_folder;
    };
    const std::vector<Case> cases = {
        {"logbook", "2026_JE7QWX-1_TEST202609.txt", "2025_JE7QWX-1_TEST202609.txt", "year_moves"},
        {"logbook_flr", "2026_さいたまXX000_DCR_IC DPR6.txt", "2025_さいたまXX000_DCR_IC DPR6.txt",
         "year_moves_flr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TempDir root;
        Repository r(root.path());
        const fs::path book = root / c.folder;
        // Two LF rows, the second without a line break, and no byte-order mark. Appending A25
        // therefore has to add the missing "\n" first, must not switch to CRLF, and must not bring
        // in a mark.
        const std::string target =
            "2025-01-02 | 10:00 JST | 7 | CW | JA2BBB | 599 | 599 |  |  |  |  \\\\\n" +
            std::string("2025-01-02 | 10:01 JST | 7 | CW | JA2CCC | 599 | 599 |  |  |  |  \\\\");
        spit(book / c.source, YEAR_A26 + "\n" + YEAR_B26 + "\n");
        spit(book / c.target, target);
        // Another program holds the other log folder: only the folder's own lock counts.
        const std::string other = c.folder == "logbook" ? "logbook_flr" : "logbook";
        // flock needs an existing path to open, and the test itself has created only the folder of
        // the current case.
        fs::create_directories(root / other);
        // With -n flock fails at once instead of waiting, and -o closes the lock's descriptor
        // before the command runs, so flock itself is the holder, not the sleep.
        Child holder =
            Child::spawn({"flock", "-n", "-o", (root / other).string(), "-c", "echo held; exec sleep 30"});
        // Waiting for this line makes sure that the foreign lock is in place before the move
        // starts; without it the move could finish first and prove nothing.
        ASSERT_EQ(holder.read_line(), "held");

        Session s = r.open(book / c.source);
        QSO moved = a_in("2025-12-31");
        EXPECT_EQ(s.edit(1, &moved, true), book / c.target);
        EXPECT_EQ(slurp(book / c.target), target + "\n" + A25 + "\n");
        EXPECT_EQ(slurp(book / c.source), YEAR_B26 + "\n");
        EXPECT_EQ(names_in(root / "bak" / c.journal_folder, "", ".done.json").size(), 1u);
        // The same folder counted without a suffix: together with the count above, it shows that
        // no pending journal or temporary file stays beside the finished one.
        EXPECT_EQ(names_in(root / "bak" / c.journal_folder).size(), 1u);
        // Ends the holder now rather than letting its sleep run out after 30 seconds.
        holder.kill_group();
    }
}

// Each case opens a session on a good source, then spoils one thing, then tries the move. The
// error text must match exactly, and the comparison of the tree before and after shows that
// neither log was written and no journal appeared.
TEST_F(YearMoveTest, RefusalsBeforeTheJournalLeaveBothFilesAndWriteNoJournal) {
    struct Case {
        const char* what;
        std::string source;
        // Runs between open() and edit(), so the session already holds its snapshot when the files
        // change. Left empty where the source name alone causes the refusal.
        std::function<void(const Repository&)> after_open;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"target with an uninterpretable line", SOURCE,
         [&](const Repository& r) { spit(r.book / TARGET, "not a contact line\r\n"); },
         "解釈できない行があります。確認・修正してから再度読み込んでください。"},
        {"source changed by another program", SOURCE,
         [](const Repository& r) {
             // The replacement has the same length, so the file size does not give the change
             // away; the move has to notice it by other means.
             const auto sed = run_process({"sed", "-i", "s/JA1AAA/JA1AAB/", (r.book / SOURCE).string()});
             ASSERT_EQ(sed.exit_code, 0);
         },
         std::string(CHANGED_MESSAGE)},
        // The lock's entry meets the link first.
        {"journal folder is a link", SOURCE,
         [](const Repository& r) {
             // The link leads to a folder inside the data root, so anything written through it
             // would show up in the tree and in the check of bak/elsewhere below.
             fs::create_directories(r.bak / "elsewhere");
             fs::create_directory_symlink(r.bak / "elsewhere", r.bak / "year_moves");
         },
         std::string(year_move::LINKED_RECOVERY_FOLDER_MESSAGE)},
        // bak/ behind a link would put the journal and the backups outside the data root.
        {"bak folder is a link", SOURCE,
         [](const Repository& r) {
             fs::create_directories(r.root / "outside");
             // The real folder has to go first, as a link cannot be created over an existing name.
             fs::remove_all(r.bak);
             fs::create_directory_symlink(r.root / "outside", r.bak);
         },
         std::string(LINKED_BAK_MESSAGE)},
        // Recovery could never finish a journal naming these, so the move is refused at once.
        {"source name with a colon", "2026_JE7QWX_a:b.txt", {}, std::string(year_move::BAD_NAME_MESSAGE)},
        {"source that is no log name", "2026notes.txt", {}, std::string(year_move::BAD_NAME_MESSAGE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        Repository r(root.path());
        spit(r.book / c.source, SOURCE_BEFORE);
        Session s = r.open(r.book / c.source);
        // Calling an empty std::function throws std::bad_function_call, so the cases without a
        // step are skipped here.
        if (c.after_open) c.after_open(r);
        // Taken after the spoiling step, so that its own changes are not counted against the move.
        const auto before = tree(root.path());
        QSO moved = a_in("2025-12-31");
        EXPECT_EQ(failure_text<StorageError>([&] { s.edit(1, &moved); }), c.message);
        for (const auto& [name, bytes] : tree(root.path())) {
            // Matches backups by the first digits of the log's year, as in bak/2026...; a journal
            // lies under bak/year_moves and does not match, so it would still be caught.
            if (name.starts_with("bak/20")) continue;  // backups of the two logs may have been taken
            // A file that was not there before is compared as "<new>", which differs from its
            // bytes and names the file in the failure.
            EXPECT_EQ(before.count(name) ? before.at(name) : "<new>", bytes) << name;
        }
        EXPECT_TRUE(names_in(root / "bak" / "elsewhere").empty());
    }
}

// A pending journal behind a linked bak/ is not finished: recovery would write where the link leads.
TEST_F(YearMoveTest, RecoveryRefusesALinkedBakFolder) {
    const fs::path journal = interrupted_state();
    // Renaming keeps the valid pending journal reachable through the link, so the refusal comes
    // from the link and not from a journal that cannot be found.
    fs::rename(dir / "bak", dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "bak");
    const auto before = tree(dir.path());
    EXPECT_EQ(failure_text<StorageError>([&] { repo.recover(); }), LINKED_BAK_MESSAGE);
    EXPECT_EQ(tree(dir.path()), before);
}

// The second replace fails: the caller is told to reload, and the next lock on the folder finishes the
// journal; a further lock finds nothing to do.
TEST_F(YearMoveTest, AFailureBetweenTheReplacesIsFinishedByTheNextLock) {
    spit(repo.book / SOURCE, SOURCE_BEFORE);
    Session s = repo.open(repo.book / SOURCE);
    QSO moved = a_in("2025-12-31");
    // Declared outside the block because the seam must be gone before the later steps: its rename
    // error would otherwise make the recovery fail as well.
    std::string text;
    {
        // The target is new (a link); the first rename is the source's.
        ScopedWriteSeam seam(
            WriteSeam{.rename_error = [](int) { return std::make_error_code(std::errc::io_error); }});
        text = failure_text<StorageError>([&] { s.edit(1, &moved); });
    }
    const std::vector<std::string> pending = names_in(journals(), "", ".pending.json");
    ASSERT_EQ(pending.size(), 1u);
    // The message has a fixed order: the notice, the path of the pending journal, then the cause.
    // The cause comes from the system, so only its presence is checked, by the length.
    const std::string head =
        std::string(year_move::INTERRUPTED_MESSAGE) + "\n" + (journals() / pending[0]).string() + "\n";
    EXPECT_TRUE(text.starts_with(head)) << text;
    EXPECT_GT(text.size(), head.size());
    // The target is complete and the source untouched, the same state that interrupted_state()
    // builds by hand.
    EXPECT_EQ(slurp(repo.book / TARGET), TARGET_AFTER);
    EXPECT_EQ(slurp(repo.book / SOURCE), SOURCE_BEFORE);

    // Any write into the folder finishes it first: here an append to a third log.
    Session other = repo.open(repo.book / "2026_JA1ZZZ_.txt");
    // A contact of 2026 fits the third log, so this is a plain append; the only move that gets
    // finished is the pending one.
    QSO q = a_in("2026-01-01");
    other.append(q);
    EXPECT_EQ(slurp(repo.book / SOURCE), SOURCE_AFTER);
    EXPECT_EQ(slurp(repo.book / TARGET), TARGET_AFTER);
    EXPECT_TRUE(names_in(journals(), "", ".pending.json").empty());
    EXPECT_EQ(names_in(journals(), "", ".done.json").size(), 1u);

    const auto finished = tree(dir.path());
    // Two ways in, the direct call and the repository's own recover(), must both leave the tree
    // byte for byte as it was. That shows a finished journal is not applied again.
    EXPECT_TRUE(operation_lock(repo.book, [&] { return year_move::recover_locked(repo.book); }).empty());
    repo.recover();
    EXPECT_EQ(tree(dir.path()), finished);
}

TEST_F(YearMoveTest, AMoveKilledBetweenTheReplacesIsFinishedByTheNextLock) {
    spit(repo.book / SOURCE, SOURCE_BEFORE);
    // The child opens its own repository and session on the same root, so the parent's objects
    // know nothing of the move and have to recover from the files alone.
    Child mover = Child::fork([&](int notify) {
        Repository r(dir.path());
        Session s = r.open(r.book / SOURCE);
        ScopedWriteSeam seam(WriteSeam{.rename_error = [&](int) {
            (void)!::write(notify, "between\n", 8);
            ::pause();
            // Only there for the return type: the child is killed while it is paused.
            return std::error_code();
        }});
        QSO moved = a_in("2025-12-31");
        s.edit(1, &moved);
    });
    // Once this line arrives the child is inside the source's rename step, with the target
    // written; killing it earlier could miss the state under test.
    ASSERT_EQ(mover.read_line(), "between");
    mover.kill_group();
    EXPECT_EQ(slurp(repo.book / TARGET), TARGET_AFTER);
    EXPECT_EQ(slurp(repo.book / SOURCE), SOURCE_BEFORE);
    ASSERT_EQ(names_in(journals(), "", ".pending.json").size(), 1u);

    // Needs the folder lock that the child held during its move. The system frees a flock when its
    // holder dies, so a killed move does not leave the folder locked.
    repo.recover();
    EXPECT_EQ(slurp(repo.book / SOURCE), SOURCE_AFTER);
    EXPECT_EQ(slurp(repo.book / TARGET), TARGET_AFTER);
    EXPECT_TRUE(names_in(journals(), "", ".pending.json").empty());
}

// Another program writes into the source right after the move and still writes while anything reads
// it: the move has happened and is reported as done; the session holds the source's new image, and
// the other program's line is the next write's question.
TEST_F(YearMoveTest, AMoveThatHappenedIsDoneWhateverChangesTheSourceRightAfter) {
    spit(repo.book / SOURCE, SOURCE_BEFORE);
    Session s = repo.open(repo.book / SOURCE);
    // Arms the reading hook. It is set once the source has been replaced and cleared by the first
    // read after that, so at most one "more" line is added, however often the source is read.
    bool writing = false;
    ScopedWriteSeam seam(WriteSeam{.after_replace =
                                       [&](const fs::path& p) {
                                           // The hook runs for other replaced files too; only the
                                           // source is to be disturbed.
                                           if (p != repo.book / SOURCE) return;
                                           spit(p, *slurp(p) + "note\r\n");
                                           writing = true;
                                       },
                                   .while_reading =
                                       [&](const fs::path& p) {
                                           if (!writing || p != repo.book / SOURCE) return;
                                           spit(p, *slurp(p) + "more\r\n");
                                           writing = false;
                                       }});
    QSO moved = a_in("2025-12-31");
    std::optional<fs::path> target;
    EXPECT_NO_THROW(target = s.edit(1, &moved));
    // The seam lives to the end of the test. If the move never read the source again the hook is
    // still armed, and would change the file during the checks below.
    writing = false;
    EXPECT_EQ(target, repo.book / TARGET);
    EXPECT_EQ(slurp(repo.book / TARGET), TARGET_AFTER);
    const std::string theirs = *slurp(repo.book / SOURCE);
    // Only the start is compared, because "more" follows only if something read the source after
    // the replace. Both outcomes are allowed.
    EXPECT_TRUE(theirs.starts_with(SOURCE_AFTER + "note\r\n")) << theirs;
    // The snapshot has to be the image the move wrote, not what is on disk now. If it took in the
    // foreign "note" line, the next write would accept that line without asking.
    EXPECT_EQ(s.snapshot.data, SOURCE_AFTER);
    EXPECT_EQ(s.log.record_count(), 1u);
    EXPECT_EQ(repo.changed, (std::set<fs::path>{repo.book / SOURCE, repo.book / TARGET}));
    EXPECT_EQ(names_in(journals(), "", ".pending.json"), std::vector<std::string>{});

    // The disk no longer matches the snapshot, so the next edit is refused, and the foreign lines
    // must survive the refusal.
    EXPECT_EQ(failure_text<ExternalChange>([&] { s.edit(1, nullptr); }), CHANGED_MESSAGE);
    EXPECT_EQ(slurp(repo.book / SOURCE), theirs);
}

TEST_F(YearMoveTest, AHandMadePendingJournalIsFinishedOnceAndThenLeftAlone) {
    const fs::path journal = interrupted_state();
    // Recovery skips a file that is already in its after image. Equal bytes could not show this,
    // since a rewrite gives the same ones; an unchanged stamp can.
    const auto target_stamp = platform::stamp_of(repo.book / TARGET);
    const std::vector<fs::path> done =
        operation_lock(repo.book, [&] { return year_move::recover_locked(repo.book); });
    // The lock's own entry already finished it; recover_locked inside finds nothing more.
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(slurp(repo.book / SOURCE), SOURCE_AFTER);
    EXPECT_EQ(platform::stamp_of(repo.book / TARGET), target_stamp);  // already in its after image
    EXPECT_FALSE(fs::exists(journal));
    // Finishing changes the journal's name and not its content.
    EXPECT_EQ(slurp(journals() / (YEAR_FIXTURE_ID + ".done.json")), slurp(YEAR_DATA + "pending.json"));

    const auto finished = tree(dir.path());
    repo.recover();
    EXPECT_EQ(tree(dir.path()), finished);

    // recover_locked itself reports what it completed.
    add_lock_entry_work(LOCK_ENTRY_YEAR_MOVES, nullptr);
    TempDir other;
    Repository r(other.path());
    // Only the source is written here, so both files are still in their before state: the target
    // is missing, which matches a null before image. Recovery has to carry out both replaces, not
    // just the second.
    spit(r.book / SOURCE, SOURCE_BEFORE);
    spit(other / "bak" / "year_moves" / (YEAR_FIXTURE_ID + ".pending.json"),
         *slurp(YEAR_DATA + "pending.json"));
    // With the entry work taken out, the lock no longer finishes the journal first, so
    // recover_locked does it and returns the journal's path under its new name.
    EXPECT_EQ(operation_lock(r.book, [&] { return year_move::recover_locked(r.book); }),
              std::vector<fs::path>{other / "bak" / "year_moves" / (YEAR_FIXTURE_ID + ".done.json")});
    EXPECT_EQ(slurp(r.book / TARGET), TARGET_AFTER);
}

// A pending journal whose file someone else changed blocks every write into that log folder, names the
// journal and the file, and changes nothing; other folders stay writable.
TEST_F(YearMoveTest, AContradictedJournalBlocksEveryWriteIntoItsFolder) {
    const fs::path journal = interrupted_state();
    // The source now matches neither its before nor its after image, so recovery cannot tell
    // whether replacing it would destroy someone's work.
    const auto sed = run_process({"sed", "-i", "s/JA1AAA/JA1AAB/", (repo.book / SOURCE).string()});
    ASSERT_EQ(sed.exit_code, 0) << sed.err;
    const auto before = tree(dir.path());
    const std::string message = std::string(year_move::CONTRADICTED_MESSAGE) + journal.string() + "\n" +
                                (repo.book / SOURCE).string();
    // One log the journal does not name and one that it does: the block covers the folder, not
    // just the two files of the move.
    for (const char* name : {"2026_JA1ZZZ_.txt", "2025_JE7QWX_.txt"}) {
        Session s = repo.open(repo.book / name);
        // Takes the year from the file name, "2025_JE7QWX_.txt" giving 2025-01-01, so that the
        // append suits the log it goes to.
        QSO q = a_in(std::string(name).substr(0, 4) + "-01-01");
        EXPECT_EQ(failure_text<ExternalChange>([&] { s.append(q); }), message);
    }
    EXPECT_EQ(failure_text<ExternalChange>([&] { repo.recover(); }), message);
    EXPECT_EQ(tree(dir.path()), before);

    // Logs of the other folder have their own lock and journal folder, so this append never meets
    // the contradicted journal.
    Session free = repo.open(repo.free_book / "2026_さいたまXX000_DCR.txt");
    QSO q = a_in("2026-01-01");
    EXPECT_NO_THROW(free.append(q));
}

// Each fixture breaks one rule of the journal format. Recovery runs on entering the lock, so a bad
// journal must stop the caller's work before it starts, not after it.
TEST_F(YearMoveTest, JournalsRecoveryCannotReadBlockTheFolderAndWriteNothing) {
    struct Case {
        const char* fixture;
        // Set for the one fixture whose decoded image is not valid UTF-8; that is reported by the
        // general encoding message, which does not name the journal.
        bool not_utf8 = false;
    };
    const std::vector<Case> cases = {
        {"schema_2.json"},
        {"three_files.json"},
        {"extra_key.json"},
        {"entry_extra_key.json"},
        {"parent_name.json"},
        {"colon_name.json"},
        {"not_a_log_name.json"},
        {"repeated_name.json"},
        {"bad_base64.json"},
        {"after_with_issues.json"},
        {"before_number.json"},
        {"invalid_json.json"},
        {"after_not_utf8.json", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir root;
        Repository r(root.path());
        spit(r.book / SOURCE, SOURCE_BEFORE);
        const fs::path journal = root / "bak" / "year_moves" / (YEAR_FIXTURE_ID + ".pending.json");
        spit(journal, *slurp(YEAR_DATA + "malformed/" + c.fixture));
        const auto before = tree(root.path());
        // Stays false only if the error is thrown on entry, before the locked body runs.
        bool ran = false;
        const std::string text =
            failure_text<StorageError>([&] { operation_lock(r.book, [&] { ran = true; }); });
        EXPECT_EQ(text, c.not_utf8 ? std::string(NOT_UTF8_MESSAGE)
                                   : std::string(year_move::UNREADABLE_MESSAGE) + journal.string());
        EXPECT_FALSE(ran);
        EXPECT_EQ(tree(root.path()), before);
        // The failed entry released the lock: another program can take it.
        EXPECT_EQ(run_process({"flock", "-n", r.book.string(), "-c", "true"}).exit_code, 0);
    }
}

TEST_F(YearMoveTest, RecoveryStopsAtALinkedFolderOrATakenDoneName) {
    {
        fs::create_directories(dir / "elsewhere");
        fs::create_directories(repo.bak);
        fs::create_directory_symlink(dir / "elsewhere", journals());
        EXPECT_EQ(failure_text<StorageError>([&] { repo.recover(); }),
                  year_move::LINKED_RECOVERY_FOLDER_MESSAGE);
        // Removes the link itself and not the folder it leads to, so that interrupted_state() can
        // put a real journal folder in its place.
        fs::remove(journals());
    }
    const fs::path journal = interrupted_state();
    // Occupies the name the finished journal would take. Recovery has to refuse rather than
    // overwrite it, and the pending journal must remain so that the move can still be completed
    // later.
    spit(journals() / (YEAR_FIXTURE_ID + ".done.json"), "older");
    EXPECT_EQ(failure_text<StorageError>([&] { repo.recover(); }), year_move::DONE_TAKEN_MESSAGE);
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_EQ(slurp(journals() / (YEAR_FIXTURE_ID + ".done.json")), "older");
}

// Checks names as text, so no fixture or real folder is needed. The parent folder decides which
// pattern counts, and each name is tried against both.
TEST(YearMoveNames, OnlyLogNamesOfTheFolder) {
    const fs::path book = "/data/logbook", free = "/data/logbook_flr";
    struct Case {
        const char* name;
        bool amateur, free_radio;
    };
    // The names are mostly near misses: forbidden characters, a dot or space just before the
    // extension, path separators, a wrong-case extension, an empty part. "2026_JE7QWX_CB.txt" is
    // good in both folders, since its last part passes as a free tag in one and as a known ending
    // in the other.
    const std::vector<Case> cases = {
        {"2026_JE7QWX_.txt", true, false},
        {"2026_JE7QWX-1_TEST202609.txt", true, false},
        {"2026_jf9xqb_a_b c.txt", true, false},
        {"2026_JE7QWX_a:b.txt", false, false},
        {"2026_JE7QWX_a?.txt", false, false},
        {"2026_JE7QWX_a..txt", false, false},
        {"2026_JE7QWX_a .txt", false, false},
        {"2026_JE7QWX_\t.txt", false, false},
        {"../2026_JE7QWX_.txt", false, false},
        {"2026_JE7QWX_.TXT", false, false},
        {"2026_JE7/QWX_.txt", false, false},
        {"2026_notes.txt", false, false},
        {"2026_さいたまXX000_DCR.txt", false, true},
        {"2026_さいたまXX000_特小_A_B.txt", false, true},
        {"2026_JE7QWX_CB.txt", true, true},
        {"2026_さいたまXX000_DCRX.txt", false, false},
        {"2026_さいたまXX000_DCR_IC:6.txt", false, false},
        {"2026__DCR.txt", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(year_move::is_log_file_name(book, c.name), c.amateur) << c.name;
        EXPECT_EQ(year_move::is_log_file_name(free, c.name), c.free_radio) << c.name;
    }
    // A good name in a folder that is neither of the two logs' is still refused.
    EXPECT_FALSE(year_move::is_log_file_name("/data/config", "2026_JE7QWX_.txt"));
    // The journal folder is derived from the log folder's parent: /data/logbook gives /data/bak,
    // and the logbook's kind picks the last part.
    EXPECT_EQ(year_move::folder(book), fs::path("/data/bak/year_moves"));
    EXPECT_EQ(year_move::folder(free), fs::path("/data/bak/year_moves_flr"));
}

TEST(YearMoveBase64, StandardAndStrict) {
    // Lengths 0 to 6 cover each padding case twice. The last pair reaches the two symbols outside
    // letters and digits: FB FF splits into 62, 63 and 60, which are "+", "/" and "8", and one "="
    // fills the group.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8="},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(year_move::encoded(bytes), text);
        EXPECT_EQ(year_move::decoded(text), bytes);
    }
    std::string all;
    // All 256 byte values, NUL included, must survive the round trip, as an image is raw bytes and
    // not text.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(year_move::decoded(year_move::encoded(all)), all);
    // An absent image stays distinct from an empty one: no value means that the file did not
    // exist, while "" is a file without content.
    EXPECT_EQ(year_move::encoded(std::nullopt), std::nullopt);
    EXPECT_EQ(year_move::decoded(std::nullopt), std::nullopt);
    // Strict decoding allows one spelling for each byte string. "Zh==" is refused because "h" is
    // 33, binary 100001, and its last four bits, which belong to no byte, are not zero. The others
    // have missing or misplaced padding, a line break, or "-" from the URL alphabet.
    for (const char* bad :
         {"Zg", "Zg=", "Zh==", "Zm9=", "Zm9v\n", "Zm9-", "=Zm9", "Zg==Zg==", "Z===", "===="}) {
        EXPECT_THROW(year_move::decoded(std::string(bad)), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace kavlo::store::storage
