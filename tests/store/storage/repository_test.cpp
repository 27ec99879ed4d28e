// The log repository and its sessions on a real temporary data root: bytes on disk, backups in bak/,
// refusals, and other programs (sed, printf, touch, flock, a second kavlo-tool) acting on the files.

#include "store/storage/repository.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/process.h"
#include "store/logfile/kv_format.h"
#include "store/storage/guarded_file.h"
#include "store/storage/year_move.h"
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

using kavlo::test::BOM;
using kavlo::test::TOOL;
// This is the name path_for gives for JE7QWX, an empty suffix and a date in 2026. Its year has to
// match the default date of contact(), because an append refuses a record whose year differs from
// that of the file.
const std::string LOG = "2026_JE7QWX_.txt";

// The default date lies in the year of LOG. Tests that need a refusal or a move to another year
// pass a date of their own. The four empty strings are the optional columns at the end of the
// record.
QSO contact(std::string time, std::string call, std::string date = "2026-09-09") {
    return QSO{date, time, "7", "CW", call, "599", "599", "", "", "", ""};
}

// The result has no line ending, so an expectation adds "\r\n" or "\n" itself and thereby states
// which ending the file must have.
std::string line_of(QSO q) { return q.to_kv(); }

using kavlo::test::failure_text;

// The stamp part "YYYYmmdd-HHMMSS-ffffff" of a backup name, after checking the whole shape by hand.
std::string stamp_of(const fs::path& backup, const std::string& log = LOG) {
    // Only the file name is checked, not the folder. The log's name and one dot are cut off first,
    // so the positions below count from the start of the stamp.
    const std::string name = backup.filename().string();
    const std::string rest = name.substr(log.size() + 1);
    EXPECT_EQ(name.substr(0, log.size() + 1), log + ".");
    // The stamp takes 8 + 1 + 6 + 1 + 6 = 22 characters, then come a dash, eight hex digits and
    // ".bak", which makes 35.
    EXPECT_EQ(rest.size(), 22u + 1 + 8 + 4) << name;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        // The dashes stand after the date (8), after the time (15) and between the stamp and the
        // hex part (22). Positions 23 to 30 are the hex digits, and 31 to 34 are left to the
        // ".bak" check after the loop.
        if (i == 8 || i == 15 || i == 22) {
            EXPECT_EQ(c, '-') << name;
        } else if (i < 22) {
            EXPECT_TRUE(c >= '0' && c <= '9') << name;
        } else if (i < 31) {
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << name;
        }
    }
    EXPECT_TRUE(name.ends_with(".bak")) << name;
    // In the returned text the date starts at 0, the time at 9 and the microseconds at 16. The
    // clock test cuts it at these positions.
    return rest.substr(0, 22);
}

// The contents come in the order of backups(), oldest stamp first, so back() is the newest copy
// and front() the oldest. A listed backup must still be readable, since the result of slurp is
// used without a check.
std::vector<std::string> backup_bytes_of(const Repository& r, const fs::path& log) {
    std::vector<std::string> out;
    for (const fs::path& b : r.backups(log)) out.push_back(*slurp(b));
    return out;
}

// Gives a test its own empty data root and a Repository on it. Tests that need several rounds
// build further roots inside their loops instead of using this one.
class RepositoryTest : public ::testing::Test {
  protected:
    // The work functions are set through free functions and so outlive the fixture. Tests install
    // lambdas that capture their own locals by reference, and one left installed would be called
    // in a later test with dangling references.
    void TearDown() override {
        clear_lock_work();
        set_year_move_work(nullptr);
        set_maintain_work(nullptr);
    }
    fs::path log_path(const std::string& name = LOG) const { return repo.book / name; }
    std::vector<std::string> backup_bytes(const fs::path& log) const { return backup_bytes_of(repo, log); }

    // This has to stay above repo: members are initialised in the order of declaration, and repo
    // takes its path from dir. Destruction runs the other way round, so the folder outlasts the
    // repository.
    TempDir dir;
    Repository repo{dir.path()};
};

TEST_F(RepositoryTest, FoldersOfTheDataRootAndNothingCreated) {
    EXPECT_EQ(repo.root, dir.path());
    EXPECT_EQ(repo.book, dir / "logbook");
    EXPECT_EQ(repo.free_book, dir / "logbook_flr");
    EXPECT_EQ(repo.bak, dir / "bak");
    EXPECT_EQ(repo.contest_output, dir / "output" / "contest");
    EXPECT_EQ(repo.sota_output, dir / "output" / "sota");
    EXPECT_EQ(repo.backup_keep, 30);
    // Building a Repository must leave the disk alone. This check comes before the link below is
    // made, because the link would itself be an entry of the folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    fs::create_directory_symlink(dir.path(), dir / "link");
    // The root is resolved: a path through a link and a trailing "." ends at the same folder, so
    // two spellings of one data root give equal paths.
    EXPECT_EQ(Repository(dir / "link" / ".").root, dir.path());
}

TEST_F(RepositoryTest, TwoAppendsToAMissingFileAndOneBackupOfTheFirstVersion) {
    const fs::path p = repo.path_for("JE7QWX", "", "2026-09-09");
    Session s = repo.open(p);
    // Opening a log that does not exist is no error. It gives an empty log, and the first append
    // creates the file.
    EXPECT_EQ(s.log.line_count(), 0u);
    QSO a = contact("15:15", "jf9xqb");
    QSO b = contact("15:16", "JA1AAA");
    s.append(a);
    EXPECT_EQ(a.call, "JF9XQB");           // validated in place
    EXPECT_TRUE(repo.backups(p).empty());  // nothing was replaced
    s.append(b);

    // A new file starts with the byte order mark and ends its lines in "\r\n". These bytes are
    // also what the second append replaces, hence the content of the one backup.
    const std::string first = BOM + line_of(a) + "\r\n";
    EXPECT_EQ(slurp(p), first + line_of(b) + "\r\n");
    const std::vector<fs::path> backups = repo.backups(p);
    ASSERT_EQ(backups.size(), 1u);
    stamp_of(backups[0]);
    EXPECT_EQ(slurp(backups[0]), first);
    EXPECT_EQ(names_in(repo.bak).size(), 1u);

    EXPECT_EQ(s.log.record_count(), 2u);
    // The session's snapshot must equal a new read of the file after its own write, or the next
    // append would take that write for a change by another program.
    EXPECT_EQ(s.snapshot, Snapshot::read(p));
    // Both are sets of paths, so two appends to one log leave one entry.
    EXPECT_EQ(repo.changed, std::set<fs::path>{p});
    EXPECT_EQ(repo.started, std::set<fs::path>{p});
    EXPECT_TRUE(kavlo::test::temp_files(repo.book).empty());
}

TEST_F(RepositoryTest, PathForNamesTheAnnualFile) {
    // A slash cannot stand in a file name, so the portable call JE7QWX/1 becomes JE7QWX-1. The
    // final underscore stays even when the suffix is empty.
    EXPECT_EQ(repo.path_for("JE7QWX/1", "", "2026-01-01"), repo.book / "2026_JE7QWX-1_.txt");
    // The station is trimmed and upper-cased, and a month or day of one digit is accepted. Only
    // the year of the date goes into the name.
    EXPECT_EQ(repo.path_for(" je7qwx ", "TEST202609", "2026-9-5"), repo.book / "2026_JE7QWX_TEST202609.txt");
    EXPECT_EQ(repo.path_for("JE7QWX", "移動", "2025-12-31"), repo.book / "2025_JE7QWX_移動.txt");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { repo.path_for("JE7QWX", "a?b", "2026-01-01"); }),
              "ログ付与文字にファイル名として使えない文字があります。");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { repo.path_for("JE7 QWX", "", "2026-01-01"); }),
              "自局コールサインを英数字と / で入力してください。");
    // In order: no such month, no such day, no separators, a year of two digits, a month of three
    // digits, the wrong separator, and no date at all.
    for (const char* bad :
         {"2026-13-01", "2026-02-30", "20260101", "26-01-01", "2026-001-01", "2026/01/01", ""}) {
        EXPECT_THROW(repo.path_for("JE7QWX", "", bad), std::invalid_argument) << bad;
    }
}

TEST_F(RepositoryTest, FilesListsEveryYearAndSuffixOfOneStationOnly) {
    // Near misses for JE7QWX: the file of JE7QWX/1, a longer call that shares the prefix, a name
    // without the second underscore, a year of two digits, an upper-case extension and an
    // unrelated file.
    for (const char* name :
         {"2026_JE7QWX_.txt", "2025_JE7QWX_TEST202509.txt", "2026_JE7QWX-1_.txt", "2026_JE7QWXX_.txt",
          "2026_JE7QWX.txt", "26_JE7QWX_.txt", "2026_JE7QWX_.TXT", "notes.txt"}) {
        spit(repo.book / name, "");
    }
    // The name of this folder fits the pattern, so it shows that the list takes files and leaves
    // out directories.
    fs::create_directories(repo.book / "2024_JE7QWX_dir.txt");
    // The station may be given in lower case. The result is in name order, so 2025 comes before
    // 2026, although the files were created the other way round.
    EXPECT_EQ(repo.files("je7qwx"), (std::vector<fs::path>{repo.book / "2025_JE7QWX_TEST202509.txt",
                                                           repo.book / "2026_JE7QWX_.txt"}));
    EXPECT_EQ(repo.files("JE7QWX/1"), std::vector<fs::path>{repo.book / "2026_JE7QWX-1_.txt"});
    EXPECT_THROW(repo.files("?"), std::invalid_argument);
    // A data root without a logbook folder gives an empty list and no exception, as a new
    // installation has no log yet.
    EXPECT_TRUE(Repository(dir / "elsewhere").files("JE7QWX").empty());
}

TEST_F(RepositoryTest, OpenAcceptsOnlyFilesDirectlyInTheLogFolders) {
    // Two of the refused paths exist as files, so their refusal comes from where they lie and not
    // from their absence.
    spit(dir / "bak" / LOG, "");
    spit(repo.book / "sub" / LOG, "");
    // The list covers the data root, bak/, a subfolder of logbook/, the folder logbook/ itself,
    // its parent and an output folder.
    for (const fs::path& p : {dir / LOG, repo.bak / LOG, repo.book / "sub" / LOG, repo.book, repo.book / "..",
                              dir / "output" / LOG}) {
        EXPECT_EQ(failure_text<StorageError>([&] { repo.open(p); }),
                  "logbook または logbook_flr 直下のファイルを指定してください。")
            << p;
    }
    // The second log folder is accepted as well, and the file need not exist.
    EXPECT_NO_THROW(repo.open(repo.free_book / "2026_JE7QWX_CB.txt"));
    // A relative or roundabout path is made absolute first.
    EXPECT_EQ(repo.open(repo.book / "sub" / ".." / LOG).path, log_path());
}

TEST_F(RepositoryTest, BytesThatAreNotUtf8OpenOnlyForRestore) {
    const std::string bad = BOM + "2026-09-09 | \xff\xfe\r\n";
    // The bytes ff and fe cannot occur in UTF-8, so the file fails to decode although its
    // beginning is well formed.
    spit(log_path(), bad);
    EXPECT_EQ(failure_text<InvalidLog>([&] { repo.open(log_path()); }), NOT_UTF8_MESSAGE);

    // The second argument lets the session open in spite of the undecodable bytes, so that a
    // backup can be put back over them.
    Session s = repo.open(log_path(), true);
    ASSERT_EQ(s.log.issues().size(), 1u);
    // The one issue carries line number 0 and no text: it stands for the whole file and not for a
    // line of it.
    EXPECT_EQ(s.log.issues()[0], (Issue{0, std::string(NOT_UTF8_MESSAGE), ""}));
    EXPECT_EQ(s.log.line_count(), 0u);
    // The file does begin with a byte order mark, yet the log reports none. None of the bytes were
    // parsed, so the log has the values of an empty one.
    EXPECT_FALSE(s.log.bom());
    EXPECT_EQ(s.log.newline(), "\r\n");
    QSO q = contact("10:00", "JA1AAA");
    // The whole-file issue blocks an append just as an unreadable line does. Otherwise the new
    // line would be written to a log whose contents the session does not hold.
    EXPECT_EQ(failure_text<InvalidLog>([&] { s.append(q); }),
              "解釈できない行があります。確認・修正してから再度読み込んでください。");
    EXPECT_EQ(slurp(log_path()), bad);
}

TEST_F(RepositoryTest, RefusedAppendsWriteNothing) {
    Session s = repo.open(log_path());
    // The date is valid in itself and is refused only because the file is the one for 2026.
    QSO other_year = contact("10:00", "JA1AAA", "2025-12-31");
    EXPECT_EQ(failure_text<StorageError>([&] { s.append(other_year); }),
              "QSOの年と保存先の年が一致しません。");
    QSO no_call = contact("10:00", "");
    try {
        s.append(no_call);
        ADD_FAILURE() << "no InputError";
    } catch (const InputError& e) {
        // The error names the field at fault, so a caller can point to the right input.
        EXPECT_EQ(e.field, "call");
    }
    // Both refusals come before the first write: there is no log, no backup folder and no entry in
    // changed, which close() would act on.
    EXPECT_FALSE(fs::exists(log_path()));
    EXPECT_FALSE(fs::exists(repo.bak));
    EXPECT_TRUE(repo.changed.empty());
}

TEST_F(RepositoryTest, EditReplacesOrDeletesOneLineAndKeepsEveryOtherByte) {
    const std::string r1 =
        "2026-09-09 | 15:15 JST | 7 | CW | JF9XQB | 599 | 599 |  |  |  \\\\";  // 10 columns
    // A lower-case call and the report 5NN raise no issue when read from a file, as the edits
    // below go through. The same report typed as new input is refused, as the tool test further
    // down shows.
    const std::string r2 = "2026-09-09 | 15:16 JST | 7 | CW | ja1aaa | 5NN | 599 |  |  |  |  \\\\";
    const std::string r3 = "2026-09-09   |15:17 JST| 7 | CW | JA2BBB | 599 | 599 |  |  |  |  \\\\";
    const std::string head = "DATE | TIME | BAND\n";
    // The lines are numbered from 1 with the header and the blank line included: header 1, r1 2,
    // blank 3, r2 4, r3 5.
    spit(log_path(), head + r1 + "\n\n" + r2 + "\n" + r3);  // no final newline
    Session s = repo.open(log_path());

    // A null record deletes the line. The result is empty because the contact was not moved to
    // another file.
    EXPECT_EQ(s.edit(4, nullptr), std::nullopt);
    EXPECT_EQ(slurp(log_path()), head + r1 + "\n\n" + r3);
    EXPECT_EQ(s.log.line_count(), 4u);

    QSO changed = contact("15:17", "JA2BBB");
    changed.remarks = "BURO";
    s.edit(4, &changed);
    // The replaced line was the last one and had no ending, and the edit does not add one.
    EXPECT_EQ(slurp(log_path()), head + r1 + "\n\n" + line_of(changed));

    s.edit(2, nullptr);
    // Only r1 and its line ending go. The blank line that followed it is a line of its own and
    // stays.
    EXPECT_EQ(slurp(log_path()), head + "\n" + line_of(changed));
    EXPECT_EQ(backup_bytes(log_path()).size(), 3u);  // every replaced version
}

TEST_F(RepositoryTest, EditRefusesLinesWithoutAContact) {
    const QSO q = contact("15:15", "JF9XQB");
    spit(log_path(), BOM + "DATE | TIME |\r\n\r\n" + line_of(q) + "\r\n--2026 移動\r\n");
    Session s = repo.open(log_path());
    const std::string before = *slurp(log_path());
    // Besides the three lines without a contact, the values include 0 and -1 below the first line
    // and 5 beyond the last. They all get the same answer, so a line number is checked before it
    // is used.
    for (int line : {0, 1, 2, 4, 5, -1}) {
        EXPECT_EQ(failure_text<StorageError>([&] { s.edit(line, nullptr); }), "交信行を選択してください。")
            << line;
    }
    EXPECT_EQ(slurp(log_path()), before);
}

TEST_F(RepositoryTest, ALogWithAnIssueRefusesEditsButCanBeRestored) {
    const QSO q = contact("15:15", "JF9XQB");
    spit(log_path(), BOM + line_of(q) + "\r\n" + "broken line\r\n");
    // Unlike bytes that are not UTF-8, an unreadable line does not keep the log from opening. It
    // only blocks the changes.
    Session s = repo.open(log_path());
    QSO edited = q;
    EXPECT_EQ(failure_text<InvalidLog>([&] { s.edit(1, &edited); }),
              "解釈できない行があります。確認・修正してから再度読み込んでください。");
    EXPECT_EQ(failure_text<InvalidLog>([&] { s._editable(); }),
              "解釈できない行があります。確認・修正してから再度読み込んでください。");

    const std::string good = BOM + line_of(q) + "\r\n";
    // The backup is written by hand with a stamp from the start of the year. The copy that
    // restore() makes gets a later stamp and so is the last in the list below.
    spit(repo.bak / (LOG + ".20260101-000000-000000-0a1b2c3d.bak"), good);
    const std::string broken = *slurp(log_path());
    s.restore(repo.bak / (LOG + ".20260101-000000-000000-0a1b2c3d.bak"));
    EXPECT_EQ(slurp(log_path()), good);
    EXPECT_TRUE(s.log.issues().empty());
    // The restore itself can be undone: the broken bytes were backed up first.
    EXPECT_EQ(backup_bytes(log_path()).back(), broken);
}

// The journal move itself is tested with its module; here only the hand-over from edit.
TEST_F(RepositoryTest, AYearChangeIsHandedToTheMoveWork) {
    const QSO q = contact("15:15", "JF9XQB");
    spit(log_path(), BOM + line_of(q) + "\r\n");
    Session s = repo.open(log_path());
    // The call is in lower case on purpose: the work function must receive it in upper case, which
    // shows that edit() validates the record before handing it over.
    QSO moved = contact("15:15", "jf9xqb", "2025-12-31");
    std::vector<std::string> seen;
    // Stands in for the move and notes what it is given: session, line number, record and the flag
    // passed as the third argument of edit(). It writes nothing, so the test sees the hand-over
    // alone.
    set_year_move_work([&](Session& session, int line, QSO& record, bool allow) {
        seen.push_back(session.path.filename().string() + " " + std::to_string(line) + " " + record.call +
                       (allow ? " allow" : ""));
        return session.repo->book / "2025_JE7QWX_.txt";
    });
    // The path from the work function becomes the result of edit(), which is how a caller learns
    // where the contact went. An edit within the year gives no path, as tested above.
    EXPECT_EQ(s.edit(1, &moved, true), repo.book / "2025_JE7QWX_.txt");
    EXPECT_EQ(seen, std::vector<std::string>{LOG + " 1 JF9XQB allow"});
}

// Another program changes the file after the session read it: nothing is overwritten, and bak/ holds
// the other program's bytes. Rewriting the same bytes (touch) is no change.
TEST_F(RepositoryTest, ChangesByOtherProgramsAreNeverOverwritten) {
    // Each case is run on a data root of its own, between two appends of one session.
    struct Case {
        const char* what;
        std::vector<std::string> command;  // {} = the file path is appended
        bool refused;
    };
    // sed -i and the cp with mv put a new file under the name, while printf and touch act on the
    // existing one. The last two cases keep the bytes and must be accepted, so neither a new
    // modification time nor a new file counts as a change.
    const std::vector<Case> cases = {
        {"sed -i", {"sed", "-i", "s/JF9XQB/JF9XQC/"}, true},
        {"printf >>", {"sh", "-c", "printf 'note\\r\\n' >> \"$0\""}, true},
        {"rm", {"rm"}, true},
        {"touch", {"touch", "-d", "2001-01-01"}, false},
        {"cp of the same bytes over it",
         {"sh", "-c", "cp \"$0\" \"$0.copy\" && mv \"$0.copy\" \"$0\""},
         false},
    };
    for (const Case& c : cases) {
        TempDir root;
        Repository r(root.path());
        const fs::path p = r.book / LOG;
        Session s = r.open(p);
        QSO first = contact("15:15", "JF9XQB");
        s.append(first);
        std::vector<std::string> argv = c.command;
        // The path is the last argument in every case. After "sh -c script" it arrives as $0,
        // which is why the scripts refer to it by that name.
        argv.push_back(p.string());
        const auto ran = run_process(argv, {}, std::chrono::seconds(10));
        ASSERT_EQ(ran.exit_code, 0) << c.what << ran.err;
        // After rm this is empty. The check below then says that the refused append did not create
        // the file again.
        const std::optional<std::string> theirs = slurp(p);

        QSO second = contact("15:16", "JA1AAA");
        if (c.refused) {
            EXPECT_EQ(failure_text<ExternalChange>([&] { s.append(second); }), CHANGED_MESSAGE) << c.what;
            EXPECT_EQ(slurp(p), theirs) << c.what;
            // A deleted log leaves no bytes to keep, so there is a backup to look for only where
            // the file still exists.
            if (theirs) {
                EXPECT_EQ(backup_bytes_of(r, p).back(), *theirs) << c.what;
            }
            EXPECT_EQ(s.log.record_count(), 1u) << c.what;  // the session is unchanged
        } else {
            EXPECT_NO_THROW(s.append(second)) << c.what;
            EXPECT_EQ(slurp(p), *theirs + line_of(second) + "\r\n") << c.what;
        }
    }
}

// An append compares the log with what the session read once, right before the replace, and reads
// only its own new line afterwards: the session then holds what a fresh open of the file gives.
TEST_F(RepositoryTest, AnAppendChecksTheLogOnceAndKeepsItsParseCurrent) {
    // An old file whose last line lacks its ending and whose lines end in LF.
    spit(log_path(), BOM + "DATE | TIME | BAND\n" + line_of(contact("15:14", "JA1AAA")));
    Session s = repo.open(log_path());
    int checks = 0;
    // Counts reads of the log itself. Backups and other files are read through the same seam and
    // are left out by the path.
    const ScopedWriteSeam seam(WriteSeam{.while_reading = [&](const fs::path& p) {
        if (p == log_path()) ++checks;
    }});
    for (const char* time : {"15:15", "15:16", "15:17"}) {
        QSO q = contact(time, "JF9XQB");
        s.append(q);
    }
    // Three appends make three reads: one check for each and no reading back after the replace.
    // The count is taken before the fresh open below, which reads the log through the same seam.
    EXPECT_EQ(checks, 3);
    const Session fresh = repo.open(log_path());
    EXPECT_EQ(s.snapshot, fresh.snapshot);
    ASSERT_EQ(s.log.line_count(), fresh.log.line_count());
    for (std::size_t i = 0; i < s.log.line_count(); ++i) {
        EXPECT_EQ(s.log.raw(i), fresh.log.raw(i));
        // The endings are compared too, because the first append gives the old last line one that
        // it did not have when the session read it.
        EXPECT_EQ(s.log.ending(i), fresh.log.ending(i));
    }
    EXPECT_EQ(s.log.records(), fresh.log.records());
    EXPECT_EQ(s.log.notices(), fresh.log.notices());
    EXPECT_EQ(s.log.newline(), "\n");
}

TEST_F(RepositoryTest, ABusyFolderFailsAtOnceAndAKilledHolderLeavesNoStaleLock) {
    Session s = repo.open(log_path());
    QSO first = contact("15:15", "JF9XQB");
    s.append(first);
    const std::string before = *slurp(log_path());
    // The flock command locks the folder itself, and -o keeps the lock from being passed on to the
    // command it runs. It prints "held" only once the lock is taken, so reading that line means
    // the folder is busy.
    Child holder = Child::spawn({"flock", "-n", "-o", repo.book.string(), "-c", "echo held; exec sleep 30"});
    ASSERT_EQ(holder.read_line(), "held");
    QSO second = contact("15:16", "JA1AAA");
    EXPECT_EQ(failure_text<StorageError>([&] { s.append(second); }), BUSY_MESSAGE);
    EXPECT_EQ(slurp(log_path()), before);
    EXPECT_EQ(s.log.record_count(), 1u);
    // The system drops such a lock when its holder dies. No lock file is left that someone would
    // have to remove.
    holder.kill_group();
    // The same session can go on after the refusal: its snapshot still equals the file, so the
    // append needs no new open.
    s.append(second);
    EXPECT_EQ(slurp(log_path()), before + line_of(second) + "\r\n");
}

// Two processes of the system saving into one folder at the same moment: the second fails at once.
TEST_F(RepositoryTest, ASecondProcessOfOurOwnFailsWhileTheFolderIsHeld) {
    // The lock is held in this process while the tool runs as another one. The 20 seconds are only
    // an upper limit, as the tool is expected to give up without waiting.
    operation_lock(repo.book, [&] {
        const auto r = run_process({TOOL, "append", dir.path().string(), "JE7QWX", ""},
                                   R"(["2026-09-09","15:15","7","CW","JF9XQB","599","599","","","",""])"
                                   "\n",
                                   std::chrono::seconds(20));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string(BUSY_MESSAGE) + "\n");
    });
    EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(RepositoryTest, AFailedReplaceLeavesFileAndSessionAsTheyWere) {
    Session s = repo.open(log_path());
    QSO first = contact("15:15", "JF9XQB");
    s.append(first);
    const Snapshot snapshot = s.snapshot;
    const std::string before = *slurp(log_path());
    // Makes the rename step report an input/output error, so the failure comes after the new bytes
    // were written to their temporary file.
    ScopedWriteSeam seam(
        WriteSeam{.rename_error = [](int) { return std::make_error_code(std::errc::io_error); }});
    QSO second = contact("15:16", "JA1AAA");
    EXPECT_THROW(s.append(second), std::system_error);
    // File, snapshot and parsed log must stay together at the old state. If the session took over
    // the new line first, it would no longer match the disk.
    EXPECT_EQ(slurp(log_path()), before);
    EXPECT_EQ(s.snapshot, snapshot);
    EXPECT_EQ(s.log.record_count(), 1u);
    EXPECT_TRUE(kavlo::test::temp_files(repo.book).empty());
}

// ---- outside programs around the replace ---------------------------------------------------------

std::string with_line(const std::string& bytes, const std::string& line) { return bytes + line + "\r\n"; }

// Another program writes into the file right after the new bytes took its name, and still writes
// while anything reads it: the write has happened and is reported as done; the session holds what it
// wrote, and the other program's lines are the next write's question.
TEST_F(RepositoryTest, AWriteThatHappenedIsDoneWhateverChangesTheFileRightAfter) {
    Session s = repo.open(log_path());
    QSO a = contact("15:15", "JF9XQB");
    s.append(a);
    const std::string first = *slurp(log_path());
    // Arms the second hook: it is set once the log has its new bytes, so reads made before the
    // replace, such as the check of the old contents, do not trigger a write.
    bool writing = false;
    ScopedWriteSeam seam(WriteSeam{.after_replace =
                                       [&](const fs::path& p) {
                                           // The hook runs for backups too. Writing into one of
                                           // them would spoil the copy that the test looks at
                                           // later.
                                           if (p != log_path()) return;  // a backup
                                           std::ofstream(p, std::ios::app | std::ios::binary) << "note\r\n";
                                           writing = true;
                                       },
                                   .while_reading =
                                       [&](const fs::path& p) {
                                           if (!writing) return;
                                           std::ofstream(p, std::ios::app | std::ios::binary) << "more\r\n";
                                           writing = false;
                                       }});
    QSO b = contact("15:16", "JA1AAA");
    EXPECT_NO_THROW(s.append(b));
    // If nothing read the file, the flag is still set. Without this line the check in the third
    // append would trigger the "more" line and change the expected bytes.
    writing = false;
    const std::string mine = with_line(first, line_of(b));
    // The file holds "note" but not "more", which also shows that the append did not read the log
    // again after the replace.
    EXPECT_EQ(slurp(log_path()), mine + "note\r\n");
    // The snapshot holds what the session wrote and not what is on disk now. That difference lets
    // the next append notice the added line.
    EXPECT_EQ(s.snapshot.data, mine);
    EXPECT_EQ(s.log.record_count(), 2u);
    EXPECT_EQ(repo.changed, std::set<fs::path>{log_path()});

    QSO c = contact("15:17", "JA2BBB");
    EXPECT_EQ(failure_text<ExternalChange>([&] { s.append(c); }), CHANGED_MESSAGE);
    EXPECT_EQ(slurp(log_path()), mine + "note\r\n");
    EXPECT_EQ(backup_bytes(log_path()).back(), mine + "note\r\n");
}

// The window between the last check and the replace cannot be closed: what another program puts into
// the file there is kept as a backup and named to the caller, never silently overwritten.
TEST_F(RepositoryTest, AChangeBetweenTheLastCheckAndTheReplaceIsKeptAsABackup) {
    // The cases differ in how the other program changes the file and in which way of replacing is
    // used, as a replace without the exchange has to find the foreign bytes by other means.
    struct Case {
        const char* what;
        bool replaced_by_another_file;  // sed -i: a new file renamed over the log; else printf >>
        bool exchange;                  // the system can exchange two names
    };
    for (const Case& c : std::vector<Case>{{"printf >>", false, true},
                                           {"printf >> without exchange", false, false},
                                           {"sed -i", true, true}}) {
        TempDir root;
        Repository r(root.path());
        const fs::path p = r.book / LOG;
        Session s = r.open(p);
        QSO a = contact("15:15", "JF9XQB");
        s.append(a);
        const std::string first = *slurp(p);
        // The other program's version is the old file plus a valid contact. Losing it would lose a
        // real record, not just a stray note.
        const std::string theirs =
            with_line(first, "2026-09-09 | 15:20 JST | 7 | CW | JA3CCC | 599 | 599 |  |  |  |  \\\\");
        bool once = true;
        // The hook serves as a point in time and not as a failure: it changes the file and then
        // returns no error, so the replace goes on.
        ScopedWriteSeam seam(WriteSeam{.rename_error =
                                           [&](int) {
                                               // Lets the change happen once. The later append must
                                               // run undisturbed to show that nothing is reported
                                               // then.
                                               if (!std::exchange(once, false)) return std::error_code();
                                               // The first way puts another file under the log's
                                               // name, the second adds bytes to the file that is
                                               // already there. Both must end in the same backup.
                                               if (c.replaced_by_another_file) {
                                                   spit(p.string() + ".sed", theirs);
                                                   fs::rename(p.string() + ".sed", p);
                                               } else {
                                                   std::ofstream(p, std::ios::app | std::ios::binary)
                                                       << theirs.substr(first.size());
                                               }
                                               return std::error_code();
                                           },
                                       .no_exchange = !c.exchange});
        QSO b = contact("15:16", "JA1AAA");
        EXPECT_NO_THROW(s.append(b)) << c.what;
        // The session's version takes the name, without the contact of the other program. That
        // contact is found only in the backup which displaced names.
        EXPECT_EQ(slurp(p), with_line(first, line_of(b))) << c.what;
        ASSERT_EQ(s.displaced.size(), 1u) << c.what;
        EXPECT_EQ(slurp(s.displaced[0]), theirs) << c.what;
        EXPECT_EQ(backup_bytes_of(r, p).back(), theirs) << c.what;
        EXPECT_EQ(kavlo::test::temp_files(r.book), std::vector<std::string>{}) << c.what;

        QSO d = contact("15:17", "JA2BBB");
        s.append(d);  // nothing changed in between: nothing displaced
        // The list describes the latest write alone. The entry from the append before must not be
        // reported a second time.
        EXPECT_TRUE(s.displaced.empty()) << c.what;
    }
}

// With logbook/ a link to a folder elsewhere, the lock's work stays in the data root as given: the
// backups and the pending journal beside the link's target are none of this data root's business.
TEST_F(RepositoryTest, ALinkedLogbookKeepsTheLockWorkInTheDataRoot) {
    const fs::path outside = dir / "elsewhere";
    const fs::path root = dir / "root";
    fs::create_directories(outside / "logbook");
    fs::create_directories(root);
    fs::create_directory_symlink(outside / "logbook", root / "logbook");
    const std::string old = BOM + line_of(contact("10:00", "JA1AAA")) + "\r\n";
    spit(outside / "logbook" / LOG, old);
    std::vector<std::string> foreign;
    // There are 35 files, more than the default of 30 that are kept. If the lock's work followed
    // the link to the neighbouring bak/, retention would remove some of them and the comparison at
    // the end would fail.
    for (int i = 0; i < 35; ++i) {
        char name[80];
        std::snprintf(name, sizeof name, "%s.20250101-0000%02d-000000-0a1b2c3d.bak", LOG.c_str(), i);
        foreign.push_back(name);
        spit(outside / "bak" / name, "v" + std::to_string(i));
    }
    // The journal has a name and contents that recovery would act on: its "before" equals the log
    // as it stands, and its "after" would create a 2025 file and leave the 2026 log with nothing
    // but the byte order mark.
    const std::string journal_name = std::string(32, 'a') + ".pending.json";
    const std::string journal =
        R"({"schema": 1, "files": [{"name": "2025_JE7QWX_.txt", "before": null, "after": ")" +
        *year_move::encoded(BOM + line_of(contact("10:00", "JA1AAA", "2025-12-31")) + "\r\n") +
        R"("}, {"name": ")" + LOG + R"(", "before": ")" + *year_move::encoded(old) + R"(", "after": ")" +
        *year_move::encoded(BOM) + R"("}]})";
    spit(outside / "bak" / "year_moves" / journal_name, journal);

    const auto r = run_process({TOOL, "append", root.string(), "JE7QWX", ""},
                               R"(["2026-09-09","15:15","7","CW","JF9XQB","599","599","","","",""])"
                               "\n",
                               std::chrono::seconds(20));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The log itself is written through the link, so the new line appears in the target folder.
    EXPECT_EQ(slurp(outside / "logbook" / LOG), old + line_of(contact("15:15", "JF9XQB")) + "\r\n");
    EXPECT_FALSE(fs::exists(outside / "logbook" / "2025_JE7QWX_.txt"));
    // The journal is still there byte for byte, and the 2025 file it describes was not created.
    EXPECT_EQ(slurp(outside / "bak" / "year_moves" / journal_name), journal);
    EXPECT_EQ(names_in(outside / "bak", "", ".bak"), foreign);
    // The backup of the replaced version lies in the bak/ of the data root the tool was given.
    EXPECT_EQ(backup_bytes_of(Repository(root), root / "logbook" / LOG), std::vector<std::string>{old});
}

// A FIFO under a log's name would block an open for reading until a writer comes: it is refused at
// once, and left as it is.
TEST_F(RepositoryTest, AFifoUnderALogsNameIsRefusedAtOnce) {
    fs::create_directories(repo.book);
    // The mode lets the owner read and write, so the refusal is due to the type of the file and
    // not to missing rights.
    ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
    // The tool runs as a child with a limited wait. An open that blocked would then show up as a
    // failure here, not as a test run that hangs.
    Child tool = Child::spawn({TOOL, "append", dir.path().string(), "JE7QWX", ""});
    tool.write(R"(["2026-09-09","15:15","7","CW","JF9XQB","599","599","","","",""])"
               "\n");
    const auto result = tool.wait(std::chrono::seconds(10));
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find(log_path().string()), std::string::npos) << result.err;
    EXPECT_EQ(fs::status(log_path()).type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(repo.bak));
}

// Killed while a backup's bytes are being written: no backup name ever holds less than the whole copy
// (a name that did would be listed, counted against the keep count and restored). What the kill left
// goes with the next retention run.
TEST_F(RepositoryTest, ABackupNameAlwaysHoldsTheWholeCopy) {
    const std::string data = BOM + line_of(contact("15:15", "JF9XQB")) + "\r\n";
    // The child is a copy of this process, so it uses the same folder through its own repo. It
    // stops with the bytes in a temporary file and the backup name not yet given.
    Child writer = Child::fork([&](int notify) {
        ScopedWriteSeam seam(WriteSeam{.after_temp_written = [&](const fs::path&) {
            (void)!::write(notify, "writing\n", 8);
            ::pause();
        }});
        repo.backup(log_path(), data);
    });
    ASSERT_EQ(writer.read_line(), "writing");
    // Looked at twice, while the writer is stopped and after it is killed: in neither state may
    // the unfinished copy be listed.
    EXPECT_TRUE(repo.backups(log_path()).empty());
    writer.kill_group();
    EXPECT_TRUE(repo.backups(log_path()).empty());
    EXPECT_EQ(kavlo::test::temp_files(repo.bak).size(), 1u);
    // No log was changed here, so close() has none to back up, yet it still clears the leftover
    // from bak/. An empty result means it had no problem to report.
    EXPECT_TRUE(repo.close().empty());
    EXPECT_TRUE(kavlo::test::temp_files(repo.bak).empty());

    const fs::path written = *repo.backup(log_path(), data);
    EXPECT_EQ(slurp(written), data);
    EXPECT_TRUE(kavlo::test::temp_files(repo.bak).empty());
}

// An empty file under a backup's name (left so by an older version) never empties a log.
TEST_F(RepositoryTest, RestoreRefusesAnEmptyBackupForALogThatIsNotEmpty) {
    const std::string current = BOM + line_of(contact("15:15", "JF9XQB")) + "\r\n";
    spit(log_path(), current);
    const fs::path empty = repo.bak / (LOG + ".20260101-000000-000000-0a1b2c3d.bak");
    spit(empty, "");
    Session s = repo.open(log_path());
    // The log's own bytes and the session's snapshot must both be as before, so the user can go on
    // or choose another backup.
    EXPECT_EQ(failure_text<StorageError>([&] { s.restore(empty); }), EMPTY_BACKUP_MESSAGE);
    EXPECT_EQ(slurp(log_path()), current);
    EXPECT_EQ(s.snapshot.data, current);

    spit(log_path(), "");  // an empty log may take an empty backup
    // A new session is needed, because the log was rewritten behind the first one.
    Session emptied = repo.open(log_path());
    EXPECT_NO_THROW(emptied.restore(empty));
}

// A replace killed after its temporary file was written leaves that file; the next entry into the
// folder's lock removes it, and only files of exactly that name shape that are no links.
TEST_F(RepositoryTest, TemporaryFilesOfAKilledReplaceGoWithTheNextLock) {
    Session s = repo.open(log_path());
    QSO a = contact("15:15", "JF9XQB");
    s.append(a);
    Child writer = Child::fork([&](int notify) {
        ScopedWriteSeam seam(WriteSeam{.after_temp_written = [&](const fs::path& temp) {
            // An append first backs up the old version, which passes through the same hook.
            // Skipping it makes the child stop at the temporary file of the log.
            if (temp.parent_path() != repo.book) return;  // the backup before it
            (void)!::write(notify, "written\n", 8);
            ::pause();
        }});
        QSO b = contact("15:16", "JA1AAA");
        s.append(b);
    });
    ASSERT_EQ(writer.read_line(), "written");
    writer.kill_group();
    const std::vector<std::string> left = kavlo::test::temp_files(repo.book);
    ASSERT_EQ(left.size(), 1u);
    // Two files that must survive: one has the prefix and the ending but no hex digits between
    // them, the other has the exact shape but is a link.
    spit(repo.book / ".kavlo-notes.tmp", "mine");
    spit(dir / "target.tmp", "mine");
    fs::create_symlink(dir / "target.tmp", repo.book / ".kavlo-0123456789abcdef.tmp");

    repo.recover();
    EXPECT_EQ(kavlo::test::temp_files(repo.book),
              (std::vector<std::string>{".kavlo-0123456789abcdef.tmp", ".kavlo-notes.tmp"}));
    // The link's target is checked as well as the link, since a clean-up that followed links would
    // touch a file outside the folder.
    EXPECT_EQ(slurp(dir / "target.tmp"), "mine");
    // The killed append had not reached the replace, so the log still holds the first contact
    // alone.
    EXPECT_EQ(slurp(log_path()), BOM + line_of(a) + "\r\n");
}

// Every temporary file under the data root, as paths relative to it.
std::vector<std::string> temps_under(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (is_temp_name(e.path().filename().string())) out.push_back(fs::relative(e.path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// bak/ serves both log folders under two locks: the entry into one lock removes what a stopped writer
// left in the journal folders, in history/ and in bak/, but never a temporary file that a writer under
// the other lock (here: another process, stopped right after writing it) may still own.
TEST_F(RepositoryTest, LockEntryCleansTheFoldersItServesAndLeavesTheOtherLocksTemporaries) {
    const std::string stale = "0123456789abcdef";
    // In the shared bak/ the temporary name includes the log folder whose lock covers the writer.
    // The year_moves folder belongs to one lock, so a plain name is enough there.
    const std::vector<fs::path> gone_with_logbook = {
        repo.bak / (".kavlo-logbook-" + stale + ".tmp"),
        repo.bak / "year_moves" / (".kavlo-" + stale + ".tmp"),
        repo.bak / "batch_recovery" / (".kavlo-logbook-" + stale + ".tmp")};
    const std::vector<fs::path> kept_for_free = {repo.bak / (".kavlo-logbook_flr-" + stale + ".tmp"),
                                                 repo.bak / "year_moves_flr" / (".kavlo-" + stale + ".tmp")};
    // This one belongs to a third lock, the one on config/db, and must outlast the entry into
    // logbook's lock.
    const fs::path db_history = dir / "config" / "db" / "history" / (".kavlo-db-" + stale + ".tmp");
    for (const fs::path& p : gone_with_logbook) spit(p, "stale");
    spit(db_history, "stale");
    spit(repo.bak / "notes.tmp", "mine");

    // The child holds the logbook_flr lock and stops with its temporary file written. It reports
    // the name of that file, which is chosen at run time.
    Child writer = Child::fork([&](int notify) {
        ScopedWriteSeam seam(WriteSeam{.after_temp_written = [&](const fs::path& temp) {
            const std::string line = temp.filename().string() + "\n";
            (void)!::write(notify, line.data(), line.size());
            ::pause();
        }});
        operation_lock(repo.free_book, [&] { write_new_file(repo.bak / "free.bak", "backup"); });
    });
    const std::optional<std::string> owned = writer.read_line();
    ASSERT_TRUE(owned);
    EXPECT_TRUE(owned->starts_with(".kavlo-logbook_flr-")) << *owned;
    // Left by an earlier writer under the other lock, which that lock's next entry removes.
    for (const fs::path& p : kept_for_free) spit(p, "stale");

    // An empty body is enough, as the cleaning is done on entry.
    operation_lock(repo.book, [] {});
    for (const fs::path& p : gone_with_logbook) EXPECT_FALSE(fs::exists(p)) << p;
    for (const fs::path& p : kept_for_free) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(repo.bak / *owned));
    EXPECT_TRUE(fs::exists(db_history));

    // The kill frees the logbook_flr lock, so the entry below can take it. The child's file has
    // then lost its owner and goes with the older leftovers.
    writer.kill_group();
    operation_lock(repo.free_book, [] {});
    operation_lock(dir / "config" / "db", [] {});
    EXPECT_EQ(temps_under(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(slurp(repo.bak / "notes.tmp"), "mine");
    // The stopped write never gave its target a name, and the cleaning must not finish it.
    EXPECT_FALSE(fs::exists(repo.bak / "free.bak"));
}

// A process killed at every step of the system that year moves and appends take (each write, forced
// write to disk, link, rename and removal of a temporary name): after the next lock's recovery no
// temporary file is left anywhere under the data root, and the log holds the state before or after.
TEST_F(RepositoryTest, KillsAtEveryWriteStepLeaveNoTemporaryFileAfterRecovery) {
    const QSO a = contact("15:15", "JF9XQB"), b = contact("15:16", "JA1AAA");
    int killed = 0;
    // In round n the child stops before its nth step. The loop has no upper limit: it ends with
    // the first round in which the child gets through the work and reports "done".
    for (int stop = 1;; ++stop) {
        SCOPED_TRACE(stop);
        // A fresh root for each round, so that what one kill leaves cannot affect the next.
        TempDir root;
        Repository r(root.path());
        spit(r.book / LOG, BOM + line_of(a) + "\r\n" + line_of(b) + "\r\n");
        Child worker = Child::fork([&](int notify) {
            int steps = 0;
            ScopedWriteSeam seam(WriteSeam{.before_step = [&](std::string_view name) {
                if (++steps != stop) return;
                const std::string line = std::string(name) + "\n";
                (void)!::write(notify, line.data(), line.size());
                ::pause();
            }});
            Session s = r.open(r.book / LOG);
            // The work covers a move that creates the 2025 log, a plain append and a move back
            // into the existing 2026 log, which is opened from the 2025 side.
            QSO moved = contact("15:15", "JF9XQB", "2025-12-31");
            (void)s.edit(1, &moved);
            QSO c = contact("15:17", "JA2BBB");
            s.append(c);
            QSO back = contact("15:15", "JF9XQB", "2026-01-02");
            Session old = r.open(r.book / "2025_JE7QWX_.txt");
            (void)old.edit(1, &back);
            (void)!::write(notify, "done\n", 5);
        });
        const std::optional<std::string> at = worker.read_line();
        ASSERT_TRUE(at);
        if (*at == "done") {
            (void)worker.wait();
            break;
        }
        worker.kill_group();
        ++killed;
        // Recovery runs in the parent, after the child and its lock are gone.
        r.recover();
        EXPECT_EQ(temps_under(root.path()), std::vector<std::string>{}) << "killed before " << *at;
        // Nothing pending is left behind either: every journal was finished.
        EXPECT_TRUE(names_in(r.bak / "year_moves", "", ".pending.json").empty());
    }
    // Without this the test could pass while checking nothing: if the seam never fired, the first
    // round would report "done" at once.
    EXPECT_GT(killed, 20);
}

// A full disk (here: the file-size limit of the process) names the file being saved.
TEST_F(RepositoryTest, AWriteFailureOfTheSystemNamesTheFile) {
    Session s = repo.open(log_path());
    QSO a = contact("15:15", "JF9XQB");
    s.append(a);
    // Room for the backup of the old bytes, not for the new ones.
    const rlim_t room = static_cast<rlim_t>(s.snapshot.data->size() + 8);
    // The limit applies to a whole process, so it is set in a child. The signal is ignored there
    // because it would otherwise end the process before the write could return an error.
    Child writer = Child::fork([&](int notify) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{room, room};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        QSO b = contact("15:16", "JA1AAA");
        std::string what = "<no failure>";
        try {
            s.append(b);
        } catch (const std::system_error& e) {
            what = e.what();
        }
        what += "\n";
        (void)!::write(notify, what.data(), what.size());
    });
    const std::optional<std::string> what = writer.read_line();
    ASSERT_TRUE(what);
    // The message begins with the log's path and not with that of the temporary file, whose name
    // would mean nothing to the user.
    EXPECT_TRUE(what->starts_with(log_path().string() + ": ")) << *what;
    EXPECT_EQ(slurp(log_path()), BOM + line_of(a) + "\r\n");
}

// After every new name (the replaced log, a new backup) its folder is forced to disk, as the journals'
// folders are: a power loss cannot take back a write reported as done.
TEST_F(RepositoryTest, FoldersAreForcedToDiskAfterEveryNewName) {
    // Tracing may be missing or forbidden, for example in a container. A trial run on a trivial
    // command decides whether the test can be made.
    if (run_process({"strace", "-o", "/dev/null", "true"}, {}, std::chrono::seconds(10)).exit_code != 0) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    const std::string record = R"(["2026-09-09","15:15","7","CW","JF9XQB","599","599","","","",""])";
    // This first append creates the log. The traced one then has an old version to replace, so it
    // also makes a backup.
    ASSERT_EQ(run_process({TOOL, "append", dir.path().string(), "JE7QWX", ""}, record + "\n").exit_code, 0);
    const fs::path trace = dir / "trace.txt";
    // The leak checker of sanitizer builds cannot run under a tracer.
    const auto r = run_process({"strace", "-f", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                                "trace=openat,fsync,rename,renameat2,link,linkat", "-o", trace.string(), TOOL,
                                "append", dir.path().string(), "JE7QWX", ""},
                               record + "\n", std::chrono::seconds(30));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> calls;
    std::istringstream lines(*slurp(trace));
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    // The call that gives `name` its new bytes, then an fsync of a descriptor opened on `folder`.
    const auto synced_after = [&](const std::string& name, const fs::path& folder) {
        // Finds the first rename or link call that mentions the name. Only calls after it count,
        // as a folder forced to disk earlier would not cover the new name.
        std::size_t i = 0;
        while (i < calls.size() && !((calls[i].find("rename") != std::string::npos ||
                                      calls[i].find("link") != std::string::npos) &&
                                     calls[i].find(name) != std::string::npos)) {
            ++i;
        }
        if (i == calls.size()) return false;
        // The text ends just before the returned descriptor, so what follows it in the line is the
        // number to look for in a later fsync call.
        const std::string open =
            "openat(AT_FDCWD, \"" + folder.string() + "\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = ";
        for (++i; i < calls.size(); ++i) {
            const std::size_t at = calls[i].find(open);
            if (at == std::string::npos) continue;
            const std::string fd = calls[i].substr(at + open.size());
            for (std::size_t j = i + 1; j < calls.size(); ++j) {
                if (calls[j].find("fsync(" + fd + ")") != std::string::npos) return true;
            }
        }
        return false;
    };
    // The log is searched with its full path and closing quote, and the backup by the log's name
    // and a dot, because its stamp is not known. The dot keeps the log's own path from matching.
    EXPECT_TRUE(synced_after("\"" + log_path().string() + "\"", repo.book)) << *slurp(trace);
    EXPECT_TRUE(synced_after(LOG + ".", repo.bak)) << *slurp(trace);
}

// ---- backups ----------------------------------------------------------------------------------------

TEST_F(RepositoryTest, BackupStampsStrictlyIncreaseWhateverTheClockDoes) {
    using namespace std::chrono;
    // A moment whose microseconds are 999999 in every time zone, so the next stamp carries into the seconds.
    const system_clock::time_point t =
        sys_days{year{2026} / 9 / 9} + hours{6} + seconds{58} + microseconds{999999};
    // The clock stands still, so the three backups below are taken at the same instant and must
    // still get different stamps.
    repo.clock = [&] { return t; };
    const fs::path p = log_path();
    std::vector<std::string> stamps;
    for (const char* data : {"a", "b", "c"}) stamps.push_back(stamp_of(*repo.backup(p, std::string(data))));
    // The first stamp ends in 58.999999 seconds. One microsecond more gives 59.000000 and the next
    // 59.000001, so the carry has to reach the seconds.
    EXPECT_EQ(stamps[0].substr(16), "999999");
    EXPECT_EQ(stamps[1].substr(16), "000000");
    // The first 13 characters are the date, the dash, the hour and the minute.
    EXPECT_EQ(stamps[1].substr(0, 13), stamps[0].substr(0, 13));  // the same minute
    EXPECT_EQ(std::stoi(stamps[1].substr(13, 2)), std::stoi(stamps[0].substr(13, 2)) + 1);
    EXPECT_EQ(stamps[2].substr(16), "000001");
    // The clock is now an hour behind the newest backup. The next stamp follows that backup and
    // not the clock, or the new copy would be listed before older ones.
    repo.clock = [&] { return t - hours{1}; };  // the clock was put back
    const std::string later = stamp_of(*repo.backup(p, std::string("d")));
    EXPECT_EQ(later.substr(0, 16) + later.substr(16), stamps[2].substr(0, 16) + "000002");
    EXPECT_EQ(backup_bytes(p), (std::vector<std::string>{"a", "b", "c", "d"}));

    // The same bytes as the newest backup: no second copy, the newest is returned.
    EXPECT_EQ(repo.backup(p, std::string("d")), repo.backups(p).back());
    EXPECT_EQ(repo.backups(p).size(), 4u);
    // No bytes means there was no file, so nothing is written. That differs from an empty string,
    // which is the content of an empty file.
    EXPECT_EQ(repo.backup(p, std::nullopt), std::nullopt);
    EXPECT_EQ(repo.backups(p).size(), 4u);
}

TEST_F(RepositoryTest, AnAppendWhoseOldBytesEqualTheNewestBackupWritesNoSecondBackup) {
    Session s = repo.open(log_path());
    QSO a = contact("15:15", "JF9XQB");
    s.append(a);
    // close() has just stored the current bytes. The next append wants to back up the same version
    // and finds it there.
    EXPECT_TRUE(repo.close().empty());  // the final backup of the changed log
    ASSERT_EQ(repo.backups(log_path()).size(), 1u);
    QSO b = contact("15:16", "JA1AAA");
    s.append(b);
    EXPECT_EQ(repo.backups(log_path()).size(), 1u);
    QSO c = contact("15:17", "JA2BBB");
    s.append(c);
    // The third append replaces a version not yet stored, so the saving above does not cost a
    // copy.
    EXPECT_EQ(backup_bytes(log_path()).back(), BOM + line_of(a) + "\r\n" + line_of(b) + "\r\n");
}

// Only names of exactly the backup shape belong to a log: a user's own "<log>.mine.bak", another log
// whose name shares the prefix, links and folders are never listed, pruned or restored.
TEST_F(RepositoryTest, BackupsPruneAndRestoreKnowOnlyTheExactBackupNamesOfTheirLog) {
    const fs::path p = log_path();
    std::vector<std::string> own;
    for (int i = 0; i < 12; ++i) {
        char name[80];
        std::snprintf(name, sizeof name, "%s.20260909-1515%02d-000000-0a1b2c3d.bak", LOG.c_str(), i);
        own.push_back(name);
        spit(repo.bak / name, "v" + std::to_string(i));
    }
    // Each name breaks the shape in one place: no stamp, a longer log name, a character in front,
    // upper-case hex digits, five digits of microseconds, something after ".bak" or an extra part
    // before the stamp.
    const std::vector<std::string> foreign = {
        LOG + ".mine.bak",
        LOG + ".bak",
        "2026_JE7QWX_X.txt.20260909-151500-000000-0a1b2c3d.bak",
        "X" + LOG + ".20260909-151500-000000-0a1b2c3d.bak",
        LOG + ".20260909-151500-000000-0A1B2C3D.bak",
        LOG + ".20260909-151500-00000-0a1b2c3d.bak",
        LOG + ".20260909-151500-000000-0a1b2c3d.bak.old",
        LOG + ".mine.20260909-151500-000000-0a1b2c3d.bak",
    };
    for (const std::string& name : foreign) spit(repo.bak / name, "foreign");
    // These two have the exact shape but are a folder and a link. Their stamps are older than the
    // real ones, so a prune that counted them would remove them first.
    fs::create_directory(repo.bak / (LOG + ".20260101-000000-000000-00000000.bak"));
    fs::create_symlink(repo.bak / own[0], repo.bak / (LOG + ".20260101-000000-000000-11111111.bak"));

    std::vector<fs::path> expected;
    for (const std::string& name : own) expected.push_back(repo.bak / name);
    EXPECT_EQ(repo.backups(p), expected);

    const auto surviving = [&] {
        std::vector<std::string> left;
        for (const std::string& name : own) {
            if (fs::exists(repo.bak / name)) left.push_back(name);
        }
        return left;
    };
    repo.backup_keep = 10;
    // Stamps end in seconds 00 to 11, so with ten to keep 00 and 01 go.
    repo.prune(p);  // 12 backups: the two oldest names go
    EXPECT_EQ(surviving(), std::vector<std::string>(own.begin() + 2, own.end()));
    // The oldest now carries a ".keep" companion: it neither counts nor goes.
    spit(repo.bak / (own[2] + ".keep"), "");
    repo.backup_keep = 8;
    repo.prune(p);
    // Ten are left, and own[2] is exempt. Nine count against a limit of eight, so own[3] goes and
    // own[4] onwards stay.
    std::vector<std::string> expected_left{own[2]};
    expected_left.insert(expected_left.end(), own.begin() + 4, own.end());
    EXPECT_EQ(surviving(), expected_left);
    for (const std::string& name : foreign) EXPECT_TRUE(fs::exists(repo.bak / name)) << name;
    EXPECT_TRUE(fs::is_directory(repo.bak / (LOG + ".20260101-000000-000000-00000000.bak")));
    EXPECT_TRUE(fs::is_symlink(repo.bak / (LOG + ".20260101-000000-000000-11111111.bak")));

    spit(p, BOM + line_of(contact("15:15", "JF9XQB")) + "\r\n");
    Session s = repo.open(p);
    spit(dir / "elsewhere" / own[5], "");
    // The last two have a correct name in the wrong folder. The one in logbook/ does not even
    // exist and gets the same message, so the place is judged before the file is looked for.
    for (const fs::path& b : {repo.bak / foreign[0], repo.bak / foreign[2], repo.bak / foreign[3],
                              dir / "elsewhere" / own[5], repo.book / own[5]}) {
        EXPECT_EQ(failure_text<StorageError>([&] { s.restore(b); }),
                  "このログのバックアップを選択してください。")
            << b;
    }
}

TEST_F(RepositoryTest, RestoreChecksTheBackupItPutsBack) {
    const QSO q = contact("15:15", "JF9XQB");
    const std::string current = BOM + line_of(q) + "\r\n";
    spit(log_path(), current);
    Session s = repo.open(log_path());
    const auto backup = [&](const std::string& stamp) {
        return repo.bak / (LOG + "." + stamp + "-0a1b2c3d.bak");
    };
    // This version has no byte order mark and ends in "\n", unlike the current log. The result
    // then shows whether the bytes are put back as they are.
    const std::string good = line_of(contact("09:00", "JA1AAA")) + "\n";
    spit(backup("20260101-000000-000000"), good);
    spit(backup("20260102-000000-000000"), "no backslashes\n");
    spit(backup("20260103-000000-000000"), "\xff\n");

    EXPECT_EQ(failure_text<StorageError>([&] { s.restore(backup("20260104-000000-000000")); }),
              "バックアップが見つかりません。");
    EXPECT_EQ(failure_text<InvalidLog>([&] { s.restore(backup("20260102-000000-000000")); }),
              "復元するバックアップに解釈できない行があります。");
    EXPECT_EQ(failure_text<InvalidLog>([&] { s.restore(backup("20260103-000000-000000")); }),
              NOT_UTF8_MESSAGE);
    // The caller may pass the state of the backup that was shown to the user. If the file differs
    // by the time of the restore, it is refused, as the user agreed to other contents.
    const Snapshot shown = Snapshot::read(backup("20260101-000000-000000"));
    spit(backup("20260101-000000-000000"), good + good);
    EXPECT_EQ(failure_text<ExternalChange>([&] { s.restore(backup("20260101-000000-000000"), shown); }),
              "確認後にバックアップが変更されました。一覧を再読み込みしてください。");
    EXPECT_EQ(slurp(log_path()), current);

    s.restore(backup("20260101-000000-000000"), Snapshot::read(backup("20260101-000000-000000")));
    EXPECT_EQ(slurp(log_path()), good + good);
    EXPECT_EQ(s.log.record_count(), 2u);
    // The replaced version was stored first, so a restore can be taken back by another one.
    EXPECT_EQ(backup_bytes(log_path()).back(), current);
}

// ---- close, recover ---------------------------------------------------------------------------------

TEST_F(RepositoryTest, CloseWithoutWrittenLogsTakesNoLogLockAndRunsMaintenance) {
    std::vector<std::string> calls;
    // Replaces the maintenance with a stub that notes its arguments and returns a message, which
    // must come back as the result of close().
    set_maintain_work([&](const fs::path& root, int keep) {
        calls.push_back(root.string() + " " + std::to_string(keep));
        return std::vector<std::string>{"整理できませんでした。"};
    });
    repo.backup_keep = 60;
    // The folder is held while close() runs and must still give its normal result: with no changed
    // log there is nothing it needs that lock for.
    operation_lock(repo.book,
                   [&] { EXPECT_EQ(repo.close(), std::vector<std::string>{"整理できませんでした。"}); });
    EXPECT_EQ(calls, std::vector<std::string>{dir.path().string() + " 60"});
}

TEST_F(RepositoryTest, CloseBacksUpEveryChangedLogOnceMore) {
    Session s = repo.open(log_path());
    QSO a = contact("15:15", "JF9XQB");
    s.append(a);
    const fs::path free_log = repo.free_book / "2026_JE7QWX_CB.txt";
    spit(free_log, "free\r\n");
    repo.changed.insert(free_log);  // as a writer outside Session records it
    // The log changes on disk after the session's write. close() stores what it finds there and
    // does not refuse, as it overwrites nothing.
    spit(log_path(), "edited elsewhere\r\n");
    EXPECT_TRUE(repo.close().empty());
    // There is just one copy, because the append created the log and had no older version to keep.
    EXPECT_EQ(backup_bytes(log_path()), std::vector<std::string>{"edited elsewhere\r\n"});
    EXPECT_EQ(backup_bytes(free_log), std::vector<std::string>{"free\r\n"});

    Child holder = Child::spawn({"flock", "-n", "-o", repo.book.string(), "-c", "echo held; exec sleep 30"});
    ASSERT_EQ(holder.read_line(), "held");
    // With changed logs close() needs the lock of their folder, so here it fails at once like an
    // append, in contrast to the test above.
    EXPECT_EQ(failure_text<StorageError>([&] { repo.close(); }), BUSY_MESSAGE);
}

TEST_F(RepositoryTest, RecoverTakesBothLogFolderLocksInOrder) {
    std::vector<std::string> calls;
    add_lock_entry_work(10, [&](const fs::path& f) { calls.push_back("enter " + f.filename().string()); });
    set_lock_after_work([&](const fs::path& f) { calls.push_back("after " + f.filename().string()); });
    repo.recover();
    // The work for the first folder is finished before the second is entered, so the two are
    // handled one after the other and not nested.
    EXPECT_EQ(calls, (std::vector<std::string>{"enter logbook", "after logbook", "enter logbook_flr",
                                               "after logbook_flr"}));
}

TEST(DuplicateKey, ComparesCallAndModeUpperCased) {
    const QSO q{"2026-09-09", "15:15", "7", "cw", "je7qwx/p", "599", "599", "x", "y", "z", "100101"};
    // The key takes date, time, call, band and mode, in an order that differs from the record's.
    // Reports, remarks and the other columns do not count, so two entries that differ only there
    // are duplicates.
    EXPECT_EQ(duplicate_key(q), DuplicateKey("2026-09-09", "15:15", "JE7QWX/P", "7", "CW"));
}

// ---- kavlo-tool ---------------------------------------------------------------------------------------

TEST_F(RepositoryTest, ToolAppendMeetsAFileChangedBetweenItsWrites) {
    // The tool reads its records line by line and keeps its session between them, so a change can
    // be placed between two writes of one run.
    Child tool = Child::spawn({TOOL, "append", dir.path().string(), "JE7QWX", ""});
    tool.write(R"(["2026-09-09","15:15","7","CW","JF9XQB","599","599","","","",""])"
               "\n");
    // The path is printed once the record is written. Waiting for it makes sure that sed works on
    // the finished file.
    ASSERT_EQ(tool.read_line(), log_path().string());
    const auto sed =
        run_process({"sed", "-i", "s/JF9XQB/JF9XQC/", log_path().string()}, {}, std::chrono::seconds(10));
    ASSERT_EQ(sed.exit_code, 0) << sed.err;
    const std::string theirs = *slurp(log_path());
    tool.write(R"(["2026-09-09","15:16","7","CW","JA1AAA","599","599","","","",""])"
               "\n");
    const auto result = tool.wait();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, std::string(CHANGED_MESSAGE) + "\n");
    EXPECT_EQ(slurp(log_path()), theirs);
    EXPECT_EQ(backup_bytes(log_path()).back(), theirs);
}

TEST_F(RepositoryTest, ToolAppendCallsMalformedJsonAnInvalidValue) {
    // The first input is cut off before its closing bracket. The second is valid JSON with the
    // right count, but holds numbers where text is expected.
    for (const std::string& input :
         {std::string("[\"2026-09-09\", \"15:15\""), std::string("[1,2,3,4,5,6,7,8,9,10,11]")}) {
        const auto r = run_process({TOOL, "append", dir.path().string(), "JE7QWX", ""}, input + "\n");
        // Code 2 stands for input that is not valid, code 1 for a request that the storage
        // refused, such as a busy folder or a changed file.
        EXPECT_EQ(r.exit_code, 2) << input << r.err;
        EXPECT_TRUE(r.err.starts_with("expected a JSON array of the eleven field values")) << r.err;
    }
    EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(RepositoryTest, ToolEditsDeletesListsAndRestores) {
    // Puts the program's path in front of the arguments and limits the run to 20 seconds.
    const auto tool = [&](std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), {TOOL});
        return run_process(args, input, std::chrono::seconds(20));
    };
    const std::string root = dir.path().string();
    auto r = tool({"append", root, "JE7QWX", ""},
                  R"(["2026-09-09","15:15","7","CW","jf9xqb","599","599","","","",""])"
                  "\n"
                  R"(["2026-09-09","15:16","7","CW","JA1AAA","599","599","","","",""])"
                  "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // One path is printed for each record, even when both go into the same file.
    EXPECT_EQ(r.out, log_path().string() + "\n" + log_path().string() + "\n");
    r = tool({"edit", root, LOG, "1"}, R"(["2026-09-09","15:15","7","CW","JF9XQB","599","579","","","",""])");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = tool({"delete", root, LOG, "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(slurp(log_path()),
              BOM + line_of(QSO{"2026-09-09", "15:15", "7", "CW", "JF9XQB", "599", "579", "", "", "", ""}) +
                  "\r\n");
    // A report must be digits here, and the message starts with the name of the field and a tab,
    // so a calling program can tell which value to correct.
    r = tool({"edit", root, LOG, "1"}, R"(["2026-09-09","15:15","7","CW","JF9XQB","5NN","579","","","",""])");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("sent\t")) << r.err;
    r = tool({"delete", root, LOG, "7"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "交信行を選択してください。\n");

    r = tool({"backups", root, LOG});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The tool must list the same backups in the same order as the repository, with one full path
    // in each line.
    std::string expected;
    for (const fs::path& b : repo.backups(log_path())) expected += b.string() + "\n";
    EXPECT_EQ(r.out, expected);
    const fs::path first = repo.backups(log_path()).front();
    // The tool takes the bare file name of a backup. The oldest one is the log as it was after the
    // first of the two appended records.
    r = tool({"restore", root, LOG, first.filename().string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(slurp(log_path()), slurp(first));
}

}  // namespace
}  // namespace kavlo::store::storage
