// The batch intent journal on a real temporary data root: the journal's bytes as Python reads them,
// rows that create must refuse, a batch killed between its replaces, outside edits and damaged
// journals that block logbook, the order of the recoveries on lock entry, and kavlo-tool recover.

#include "store/storage/batch_recovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "platform/process.h"
#include "store/logfile/kv_format.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "store/storage/year_move.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::storage {
using namespace kit;
using namespace logfile;
namespace {

namespace fs = std::filesystem;
using batch_recovery::Intent;
using batch_recovery::Target;
using kavlo::platform::run_process;
using kavlo::test::Child;
using kavlo::test::names_in;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

using kavlo::test::TOOL;
const std::string DATA = std::string(KAVLO_TEST_DATA) + "/store/data/journal/";
using kavlo::test::BOM;
const std::string A26 = "2026-09-09 | 15:15 JST | 7 | CW | JF9XQB | 599 | 599 |  |  |  |  \\\\";
const std::string B26 = "2026-09-09 | 15:16 JST | 7 | CW | JA1AAA | 599 | 599 |  |  |  |  \\\\";
const std::string C26 = "2026-09-10 | 08:00 JST | 7 | CW | JA2BBB | 599 | 599 |  |  |  |  \\\\";
const std::string RECOVERY_LOG = "2026_JE7QWX_.txt";
const std::string OLD = BOM + A26 + "\r\n";
const std::string NEW = BOM + A26 + "\r\n" + B26 + "\r\n";
const std::string FIXTURE_ID = "0123456789abcdef0123456789abcdef";

using kavlo::test::failure_text;

using kavlo::test::tree;

std::string with_replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class BatchRecoveryTest : public ::testing::Test {
  protected:
    void TearDown() override { clear_lock_work(); }
    fs::path journals() const { return repo.bak / "batch_recovery"; }

    TempDir dir;
    Repository repo{dir.path()};
};

TEST_F(BatchRecoveryTest, CreateAllowAndFinishKeepOneCompactLineInTheKeyOrders) {
    const fs::path existing = repo.book / RECOVERY_LOG;
    const fs::path created = repo.book / "2026_JE7QWX_移動.txt";
    const fs::path report = repo.bak / "import-20260909-151500-0a1b2c3d.json";
    spit(existing, OLD);
    operation_lock(repo.book, [&] {
        Intent intent = batch_recovery::create(
            repo, "import",
            {{existing, Snapshot::read(existing), NEW}, {created, Snapshot::read(created), OLD}},
            {{report, R"({"status": "saved"})"}});
        ASSERT_EQ(intent.path.parent_path(), journals());
        ASSERT_EQ(intent.snapshot, Snapshot::read(intent.path));
        intent.allow({{report, R"({"status": "attempting"})"}});
        intent.allow({{report, R"({"status": "attempting"})"}});  // once only

        const auto py =
            run_process({"python3", "-c", R"(
import base64, hashlib, json, sys
text = open(sys.argv[1], encoding="utf-8").read()
d = json.loads(text)
print(list(d), [list(r) for r in d["logs"]], [list(r) for r in d["outputs"]])
print(json.dumps(d, ensure_ascii=False) == text, "\n" not in text, "移動" in text)
print(d["schema"], d["kind"], d["logs"][0]["path"] == sys.argv[2], d["logs"][1]["path"] == sys.argv[3])
sha = lambda b: hashlib.sha256(b).hexdigest()
print(d["logs"][0]["before"] == sha(open(sys.argv[2], "rb").read()), d["logs"][1]["before"])
print(base64.b64decode(d["logs"][0]["after"]) == sys.argv[4].encode(), base64.b64decode(d["logs"][1]["after"]) == open(sys.argv[2], "rb").read())
o = d["outputs"][0]
print(o["path"] == sys.argv[5], o["allowed"][0], o["allowed"][1:] == [sha(b'{"status": "saved"}'), sha(b'{"status": "attempting"}')])
print(base64.b64decode(o["after"]))
)",
                         intent.path.string(), existing.string(), created.string(), NEW, report.string()});
        EXPECT_EQ(py.out,
                  "['schema', 'kind', 'logs', 'outputs'] [['path', 'before', 'after'], ['path', 'before', "
                  "'after']] [['path', 'allowed', 'after']]\n"
                  "True True True\n"
                  "1 import True True\n"
                  "True None\n"
                  "True True\n"
                  "True None True\n"
                  "b'{\"status\": \"saved\"}'\n")
            << py.err;

        replace_bytes(existing, NEW, Snapshot::read(existing));
        replace_bytes(created, OLD, Snapshot{});
        replace_bytes(report, R"({"status": "saved"})", Snapshot{});
        const fs::path pending = intent.path;
        intent.finish();
        EXPECT_FALSE(fs::exists(pending));
        EXPECT_EQ(names_in(journals()),
                  std::vector<std::string>{pending.filename().string().substr(0, 32) + ".done.json"});
    });
}

TEST_F(BatchRecoveryTest, FinishRefusesAChangedJournalOrATakenDoneName) {
    spit(repo.book / RECOVERY_LOG, OLD);
    operation_lock(repo.book, [&] {
        Intent intent = batch_recovery::create(
            repo, "qsl", {{repo.book / RECOVERY_LOG, Snapshot::read(repo.book / RECOVERY_LOG), NEW}});
        const std::string id = intent.path.filename().string().substr(0, 32);
        spit(journals() / (id + ".done.json"), "older");
        EXPECT_EQ(failure_text<StorageError>([&] { intent.finish(); }), batch_recovery::DONE_TAKEN_MESSAGE);
        EXPECT_TRUE(fs::exists(intent.path));
        EXPECT_EQ(slurp(journals() / (id + ".done.json")), "older");

        fs::remove(journals() / (id + ".done.json"));
        spit(intent.path, *slurp(intent.path) + " ");
        EXPECT_EQ(failure_text<ExternalChange>([&] { intent.finish(); }), CHANGED_MESSAGE);
        EXPECT_EQ(failure_text<ExternalChange>([&] { intent.allow({}); }), CHANGED_MESSAGE);
        EXPECT_TRUE(fs::exists(intent.path));
    });
}

// Logs made on demand, in pieces of every length Base64 groups can split: the streamed journal is the
// line the held images give; a later allowance replaces it whole, and a journal changed after its
// streamed write stops both the allowance and the finish.
TEST_F(BatchRecoveryTest, AJournalOfSourcedLogsIsTheLineOfHeldImagesAndIsCheckedAsWritten) {
    const fs::path existing = repo.book / RECOVERY_LOG;
    const fs::path created = repo.book / "2026_JE7QWX_移動.txt";
    const fs::path report = repo.bak / "import-20260909-151500-0a1b2c3d.json";
    spit(existing, OLD);
    const auto in_pieces = [](const std::string& bytes) {
        return [bytes](const ByteSink& sink) {
            for (std::size_t at = 0, n = 1; at < bytes.size(); at += n, n = n % 4 + 1)
                sink(std::string_view(bytes).substr(at, n));
        };
    };
    operation_lock(repo.book, [&] {
        const Snapshot before = Snapshot::read(existing), none = Snapshot::read(created);
        for (const std::string& image : {NEW, NEW + "\r\n", NEW + "\r\n\r\n"}) {  // every remainder by 3
            const Intent held =
                batch_recovery::create(repo, "import", {{existing, before, image}, {created, none, OLD}},
                                       {{report, R"({"status": "saved"})"}});
            const Intent sourced = batch_recovery::create(
                repo, "import",
                std::vector<batch_recovery::SourcedTarget>{{existing, before, in_pieces(image)},
                                                           {created, none, in_pieces(OLD)}},
                {{report, R"({"status": "saved"})"}});
            EXPECT_EQ(slurp(sourced.path), slurp(held.path));
            fs::remove(held.path);
            fs::remove(sourced.path);
        }
        Intent intent = batch_recovery::create(
            repo, "import", std::vector<batch_recovery::SourcedTarget>{{existing, before, in_pieces(NEW)}},
            {{report, R"({"status": "saved"})"}});
        intent.allow({{report, R"({"status": "interrupted"})"}});
        const std::string allowed = *slurp(intent.path);
        EXPECT_EQ(allowed, batch_recovery::journal_text([&] {
                      batch_recovery::Journal j = intent.data;
                      j.logs[0].after = batch_recovery::encode(NEW);
                      return j;
                  }()));
        EXPECT_NE(allowed.find(*batch_recovery::digest(std::string(R"({"status": "interrupted"})"))),
                  std::string::npos);

        Intent changed = batch_recovery::create(
            repo, "qsl", std::vector<batch_recovery::SourcedTarget>{{existing, before, in_pieces(NEW)}});
        spit(changed.path, *slurp(changed.path) + " ");
        EXPECT_EQ(failure_text<ExternalChange>([&] { changed.finish(); }), CHANGED_MESSAGE);
        EXPECT_EQ(failure_text<ExternalChange>([&] { changed.allow({}); }), CHANGED_MESSAGE);
        EXPECT_TRUE(fs::exists(changed.path));
        fs::remove(changed.path);
        intent.finish();
    });
}

// A row that recovery would reject leaves a journal that can never finish and blocks every write to
// logbook, so create refuses it before anything is written.
TEST_F(BatchRecoveryTest, CreateRefusesRowsThatRecoveryWouldRejectAndWritesNothing) {
    const fs::path log = repo.book / RECOVERY_LOG;
    spit(log, OLD);
    fs::create_directories(repo.root / "config" / "db");
    fs::create_directory_symlink(repo.root / "config", repo.root / "settings");
    fs::create_symlink(log, repo.book / "2026_LINK_.txt");
    const Snapshot snapshot = Snapshot::read(log);
    const Snapshot missing;
    struct Case {
        const char* what;
        std::string kind;
        std::vector<Target> targets;
        batch_recovery::Outputs outputs;
        std::string message;
    };
    const auto bad = [](const fs::path& p) {
        return std::string(batch_recovery::BAD_TARGET_MESSAGE) + p.string();
    };
    const auto unreadable = [](const fs::path& p) {
        return std::string(batch_recovery::BAD_LOG_IMAGE_MESSAGE) + p.string();
    };
    const fs::path report = repo.bak / "report.json";
    const std::vector<Case> cases = {
        {"output in config",
         "import",
         {{log, snapshot, NEW}},
         {{repo.root / "config" / "report.json", "{}"}},
         bad(repo.root / "config" / "report.json")},
        {"output deeper in config",
         "import",
         {},
         {{repo.root / "config" / "db" / "x.csv", ""}},
         bad(repo.root / "config" / "db" / "x.csv")},
        {"output in config through a link",
         "import",
         {},
         {{repo.root / "settings" / "x.json", ""}},
         bad(repo.root / "settings" / "x.json")},
        {"output in logbook",
         "import",
         {},
         {{repo.book / "report.json", "{}"}},
         bad(repo.book / "report.json")},
        {"output ending in .txt",
         "import",
         {},
         {{repo.bak / "report.txt", "{}"}},
         bad(repo.bak / "report.txt")},
        {"log outside logbook",
         "import",
         {{repo.root / "other" / RECOVERY_LOG, missing, NEW}},
         {},
         bad(repo.root / "other" / RECOVERY_LOG)},
        {"log in logbook_flr",
         "import",
         {{repo.free_book / "2026_さいたまXX000_DCR.txt", missing, NEW}},
         {},
         bad(repo.free_book / "2026_さいたまXX000_DCR.txt")},
        {"log ending in .csv",
         "import",
         {{repo.book / "2026_JE7QWX_.csv", missing, NEW}},
         {},
         bad(repo.book / "2026_JE7QWX_.csv")},
        {"relative log path",
         "import",
         {{fs::path("logbook") / RECOVERY_LOG, snapshot, NEW}},
         {},
         bad(fs::path("logbook") / RECOVERY_LOG)},
        {"log path to normalise",
         "import",
         {{repo.book / ".." / "logbook" / RECOVERY_LOG, snapshot, NEW}},
         {},
         bad(repo.book / ".." / "logbook" / RECOVERY_LOG)},
        {"log that is a link",
         "import",
         {{repo.book / "2026_LINK_.txt", snapshot, NEW}},
         {},
         bad(repo.book / "2026_LINK_.txt")},
        {"log twice", "import", {{log, snapshot, NEW}, {log, snapshot, NEW}}, {}, bad(log)},
        {"output twice", "import", {}, {{report, "{}"}, {report, "{}"}}, bad(report)},
        {"new log bytes with issues",
         "delete",
         {{log, snapshot, NEW + "not a contact line\r\n"}},
         {},
         unreadable(log)},
        {"new log bytes not UTF-8", "delete", {{log, snapshot, "\xFF\r\n"}}, {}, unreadable(log)},
        {"kind merge", "merge", {{log, snapshot, NEW}}, {}, std::string(batch_recovery::BAD_KIND_MESSAGE)},
    };
    const auto before = tree(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            failure_text<StorageError>([&] { batch_recovery::create(repo, c.kind, c.targets, c.outputs); }),
            c.message);
        EXPECT_FALSE(fs::exists(repo.bak));
    }
    spit(log, NEW);
    EXPECT_EQ(failure_text<ExternalChange>([&] {
                  batch_recovery::create(repo, "import", {{log, snapshot, NEW}});
              }),
              CHANGED_MESSAGE);
    EXPECT_FALSE(fs::exists(repo.bak));
    spit(log, OLD);
    EXPECT_EQ(tree(dir.path()), before);
}

// The batch of the checks: three logs and a report, killed for real after its second log replace.
TEST_F(BatchRecoveryTest, ABatchKilledAfterTheSecondReplaceIsFinishedByTheNextLock) {
    const std::vector<fs::path> logs = {repo.book / "2026_JE7QWX_.txt", repo.book / "2026_JE7QWX-1_.txt",
                                        repo.book / "2026_JE7QWX_移動.txt"};
    for (const fs::path& log : logs) spit(log, OLD);
    const fs::path report = repo.bak / "qsl-report.json";
    const std::string attempting = R"({"status": "attempting"})", saved = R"({"status": "saved"})";
    Child batch = Child::fork([&](int notify) {
        Repository r(dir.path());
        operation_lock(r.book, [&] {
            std::vector<Target> targets;
            for (const fs::path& log : logs) {
                targets.push_back({log, Snapshot::read(log), NEW});
                r.backup(log, targets.back().snapshot.data);
            }
            Intent intent = batch_recovery::create(r, "qsl", targets, {{report, saved}});
            intent.allow({{report, attempting}});
            replace_bytes(report, attempting, Snapshot::read(report));
            replace_bytes(logs[0], NEW, targets[0].snapshot);
            replace_bytes(logs[1], NEW, targets[1].snapshot);
            (void)!::write(notify, "two\n", 4);
            ::pause();
        });
    });
    ASSERT_EQ(batch.read_line(), "two");
    batch.kill_group();
    EXPECT_EQ(slurp(logs[1]), NEW);
    EXPECT_EQ(slurp(logs[2]), OLD);
    EXPECT_EQ(slurp(report), attempting);
    ASSERT_EQ(names_in(journals(), "", ".pending.json").size(), 1u);
    const auto first = platform::stamp_of(logs[0]), second = platform::stamp_of(logs[1]);

    Session other = repo.open(repo.book / "2026_JA1ZZZ_.txt");
    QSO q{"2026-01-01", "09:00", "7", "CW", "JA1AAA", "599", "599", "", "", "", ""};
    other.append(q);
    for (const fs::path& log : logs) EXPECT_EQ(slurp(log), NEW) << log;
    EXPECT_EQ(platform::stamp_of(logs[0]), first);  // already new: left alone
    EXPECT_EQ(platform::stamp_of(logs[1]), second);
    EXPECT_EQ(slurp(report), saved);
    EXPECT_TRUE(names_in(journals(), "", ".pending.json").empty());
    EXPECT_EQ(names_in(journals(), "", ".done.json").size(), 1u);
}

TEST_F(BatchRecoveryTest, AnOutsideEditAfterAnInterruptionBlocksEveryWriteIntoLogbook) {
    const fs::path first = repo.book / RECOVERY_LOG, second = repo.book / "2026_JE7QWX-1_.txt";
    spit(first, OLD);
    spit(second, OLD);
    fs::path journal;
    operation_lock(repo.book, [&] {
        const Snapshot a = Snapshot::read(first), b = Snapshot::read(second);
        Intent intent = batch_recovery::create(repo, "delete", {{first, a, NEW}, {second, b, NEW}});
        replace_bytes(first, NEW, a);
        journal = intent.path;  // and the batch stops here
    });
    const auto sed = run_process({"sed", "-i", "s/JF9XQB/JF9XQC/", second.string()});
    ASSERT_EQ(sed.exit_code, 0) << sed.err;
    const auto before = tree(dir.path());
    const std::string message = std::string(batch_recovery::CONTRADICTED_MESSAGE) + "\n" + second.string() +
                                "\n回復記録: " + journal.string();
    for (const fs::path& log : {first, repo.book / "2026_JA1ZZZ_.txt"}) {
        Session s = repo.open(log);
        QSO q{"2026-01-01", "09:00", "7", "CW", "JA1AAA", "599", "599", "", "", "", ""};
        EXPECT_EQ(failure_text<ExternalChange>([&] { s.append(q); }), message);
    }
    EXPECT_EQ(tree(dir.path()), before);
    // logbook_flr has no batch journals.
    EXPECT_NO_THROW(operation_lock(repo.free_book, [] {}));
}

TEST_F(BatchRecoveryTest, JournalsOfTheWrongShapeBlockLogbookAndWriteNothing) {
    struct Case {
        const char* fixture;
        bool not_utf8 = false;
    };
    const std::vector<Case> cases = {
        {"schema_2.json"},
        {"extra_key.json"},
        {"kind_merge.json"},
        {"row_extra_key.json"},
        {"row_missing_after.json"},
        {"log_path_not_normalised.json"},
        {"log_outside_logbook.json"},
        {"log_relative.json"},
        {"output_in_config.json"},
        {"output_in_logbook.json"},
        {"output_txt.json"},
        {"duplicate_path.json"},
        {"bad_base64.json"},
        {"log_image_with_issues.json"},
        {"before_not_hex.json"},
        {"invalid_json.json"},
        {"log_image_not_utf8.json", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir root;
        Repository r(root.path());
        spit(r.book / RECOVERY_LOG, OLD);
        const fs::path journal = r.bak / "batch_recovery" / (FIXTURE_ID + ".pending.json");
        spit(journal,
             with_replaced(*slurp(DATA + "batch/malformed/" + c.fixture), "{ROOT}", root.path().string()));
        const auto before = tree(root.path());
        bool ran = false;
        EXPECT_EQ(failure_text<StorageError>([&] { operation_lock(r.book, [&] { ran = true; }); }),
                  c.not_utf8 ? std::string(NOT_UTF8_MESSAGE)
                             : std::string(batch_recovery::MALFORMED_MESSAGE) + journal.string());
        EXPECT_FALSE(ran);
        EXPECT_EQ(tree(root.path()), before);
        EXPECT_EQ(run_process({"flock", "-n", r.book.string(), "-c", "true"}).exit_code, 0);  // released
    }
}

// One entry into the logbook lock finishes the year move first: this batch journal expects the 2026
// log in the state the move leaves, so it would be refused if batches went first. It has no outputs.
TEST_F(BatchRecoveryTest, TheLockFinishesYearMovesBeforeBatches) {
    const std::string source_before = OLD + B26 + "\r\n";  // A moves to 2025
    const std::string source_after = BOM + B26 + "\r\n";
    spit(repo.book / RECOVERY_LOG, source_before);
    spit(repo.bak / "year_moves" / (FIXTURE_ID + ".pending.json"), *slurp(DATA + "year_move/pending.json"));
    batch_recovery::Journal journal{1, "jccjcg", {}, {}};
    journal.logs.push_back({(repo.book / RECOVERY_LOG).string(), batch_recovery::digest(source_after),
                            batch_recovery::encode(source_after + C26 + "\r\n")});
    spit(journals() / (FIXTURE_ID + ".pending.json"), batch_recovery::journal_text(journal));

    bool ran = false;
    operation_lock(repo.book, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(slurp(repo.book / RECOVERY_LOG), source_after + C26 + "\r\n");
    EXPECT_EQ(slurp(repo.book / "2025_JE7QWX_.txt"),
              BOM + "2025-12-31 | 15:15 JST | 7 | CW | JF9XQB | 599 | 599 |  |  |  |  \\\\\r\n");
    EXPECT_EQ(names_in(journals()), std::vector<std::string>{FIXTURE_ID + ".done.json"});
    EXPECT_EQ(names_in(repo.bak / "year_moves"), std::vector<std::string>{FIXTURE_ID + ".done.json"});
}

// A roll-forward at lock entry that replaces another program's change made after its check keeps
// that change as a backup, as every write does; with no session to carry it, the repository of the
// data root hands it out once, so that the window can name it.
TEST_F(BatchRecoveryTest, ARollForwardThatDisplacesAnOutsideChangeHandsItsBackupOutOnce) {
    struct Case {
        const char* what;
        bool year_move;
    };
    for (const Case& c : {Case{"year move", true}, Case{"batch", false}}) {
        SCOPED_TRACE(c.what);
        TempDir root;
        Repository r(root.path());
        const fs::path log = r.book / RECOVERY_LOG;
        std::string after;
        if (c.year_move) {
            spit(log, OLD + B26 + "\r\n");
            spit(r.bak / "year_moves" / (FIXTURE_ID + ".pending.json"),
                 *slurp(DATA + "year_move/pending.json"));
            after = BOM + B26 + "\r\n";
        } else {
            spit(log, OLD);
            batch_recovery::Journal journal{1, "import", {}, {}};
            journal.logs.push_back({log.string(), batch_recovery::digest(OLD), batch_recovery::encode(NEW)});
            spit(r.bak / "batch_recovery" / (FIXTURE_ID + ".pending.json"),
                 batch_recovery::journal_text(journal));
            after = NEW;
        }
        const std::string before = *slurp(log);
        const std::string theirs = before + C26 + "\r\n";
        bool once = true;
        ScopedWriteSeam seam(WriteSeam{.rename_error = [&](int) {
            if (std::exchange(once, false))
                std::ofstream(log, std::ios::app | std::ios::binary) << C26 << "\r\n";
            return std::error_code();
        }});
        Repository other_root(dir.path());
        EXPECT_TRUE(r.take_recovery_displaced().empty());

        r.recover();
        EXPECT_EQ(slurp(log), after);
        EXPECT_TRUE(other_root.take_recovery_displaced().empty());  // another data root's
        const std::vector<fs::path> kept = r.take_recovery_displaced();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].parent_path(), r.bak);
        EXPECT_EQ(slurp(kept[0]), theirs);
        EXPECT_TRUE(r.take_recovery_displaced().empty());  // given once
    }
}

TEST_F(BatchRecoveryTest, ToolRecoverReportsWhatItFinishedAndFailsOnADamagedJournal) {
    spit(repo.book / RECOVERY_LOG, OLD + B26 + "\r\n");
    const fs::path year_move = repo.bak / "year_moves" / (FIXTURE_ID + ".pending.json");
    spit(year_move, *slurp(DATA + "year_move/pending.json"));
    const fs::path damaged = journals() / (FIXTURE_ID + ".pending.json");
    spit(damaged, "{");

    auto r = run_process({TOOL, "recover", dir.path().string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, (repo.bak / "year_moves" / (FIXTURE_ID + ".done.json")).string() + "\n");
    EXPECT_EQ(r.err, std::string(batch_recovery::MALFORMED_MESSAGE) + damaged.string() + "\n");
    EXPECT_TRUE(fs::exists(damaged));

    // The user sets the damaged journal aside; a batch journal that can finish takes its place.
    fs::rename(damaged, dir / "damaged.json");
    batch_recovery::Journal journal{1, "import", {}, {}};
    const std::string source_after = BOM + B26 + "\r\n";
    journal.logs.push_back({(repo.book / RECOVERY_LOG).string(), batch_recovery::digest(source_after),
                            batch_recovery::encode(source_after + C26 + "\r\n")});
    const fs::path good = journals() / "fedcba9876543210fedcba9876543210.pending.json";
    spit(good, batch_recovery::journal_text(journal));
    r = run_process({TOOL, "recover", dir.path().string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, (journals() / "fedcba9876543210fedcba9876543210.done.json").string() + "\n");
    EXPECT_EQ(slurp(repo.book / RECOVERY_LOG), source_after + C26 + "\r\n");

    r = run_process({TOOL, "recover", dir.path().string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kavlo::store::storage
