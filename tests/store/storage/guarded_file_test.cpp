// Guarded file access against the real file system and real processes: snapshots, the folder lock
// (held by util-linux flock, by a crashed process, by ourselves) and every failure path of the replace.

#include "store/storage/guarded_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "store/storage/summed_pieces.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::storage {
using namespace kit;
namespace {

namespace fs = std::filesystem;
using kavlo::platform::run_process;
using kavlo::test::Child;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::temp_files;
using kavlo::test::TempDir;
using std::chrono::milliseconds;

using kavlo::test::failure_text;

void set_mtime_back(const fs::path& p) {
    fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1));
}

TEST(Snapshot, ReadsBytesAndIdentityOrAbsence) {
    TempDir dir;
    const Snapshot missing = Snapshot::read(dir / "none.txt");
    EXPECT_FALSE(missing.data);
    EXPECT_FALSE(missing.stamp);
    EXPECT_EQ(missing, Snapshot{});

    spit(dir / "a.txt", "abc\r\n");
    const Snapshot a = Snapshot::read(dir / "a.txt");
    ASSERT_TRUE(a.data && a.stamp);
    EXPECT_EQ(*a.data, "abc\r\n");
    EXPECT_EQ(a.stamp->size, 5u);
    EXPECT_EQ(Snapshot::read(dir / "a.txt"), a);  // the same read twice

    spit(dir / "empty.txt", "");
    EXPECT_EQ(Snapshot::read(dir / "empty.txt").data, std::optional<std::string>(""));

    set_mtime_back(dir / "a.txt");
    const Snapshot touched = Snapshot::read(dir / "a.txt");
    EXPECT_EQ(touched.data, a.data);
    EXPECT_NE(touched, a);  // another identity: not the same read

    fs::create_directory(dir / "folder");
    EXPECT_THROW(Snapshot::read(dir / "folder"), std::system_error);
}

// What the search cache reads with: nothing when the file is still what it knows, the file when its
// bytes changed even though its identity did not (a rewrite within one tick of the clock).
TEST(Snapshot, ReadUnlessComparesIdentityAndBytes) {
    TempDir dir;
    const fs::path p = dir / "log.txt";
    spit(p, "line\r\n");
    const Snapshot known = Snapshot::read(p);
    EXPECT_EQ(Snapshot::read_unless(p, known), std::nullopt);
    const auto time = fs::last_write_time(p);
    spit(p, "linE\r\n");
    fs::last_write_time(p, time);
    ASSERT_EQ(Snapshot::read(p).stamp, known.stamp);
    EXPECT_EQ(Snapshot::read_unless(p, known), Snapshot::read(p));
    fs::remove(p);
    EXPECT_EQ(Snapshot::read_unless(p, known), Snapshot{});
    EXPECT_EQ(Snapshot::read_unless(p, Snapshot{}), std::nullopt);
}

TEST(Snapshot, CheckComparesOnlyTheBytes) {
    TempDir dir;
    const fs::path p = dir / "log.txt";
    struct Case {
        const char* what;
        std::optional<std::string> before;          // file at read time
        std::function<void(const fs::path&)> then;  // what happens afterwards
        bool passes;
    };
    const std::vector<Case> cases = {
        {"same bytes rewritten with a new time", "line\r\n",
         [](const fs::path& f) {
             spit(f, "line\r\n");
             set_mtime_back(f);
         },
         true},
        {"replaced by another file with the same bytes", "line\r\n",
         [](const fs::path& f) {
             spit(f.string() + ".new", "line\r\n");
             fs::rename(f.string() + ".new", f);
         },
         true},
        {"one byte changed", "line\r\n", [](const fs::path& f) { spit(f, "linE\r\n"); }, false},
        {"deleted", "line\r\n", [](const fs::path& f) { fs::remove(f); }, false},
        {"emptied", "line\r\n", [](const fs::path& f) { spit(f, ""); }, false},
        {"created where none was", std::nullopt, [](const fs::path& f) { spit(f, ""); }, false},
        {"still missing", std::nullopt, [](const fs::path&) {}, true},
    };
    for (const Case& c : cases) {
        fs::remove(p);
        if (c.before) spit(p, *c.before);
        const Snapshot s = Snapshot::read(p);
        c.then(p);
        if (c.passes) {
            EXPECT_NO_THROW(s.check(p)) << c.what;
        } else {
            EXPECT_EQ(failure_text<ExternalChange>([&] { s.check(p); }), CHANGED_MESSAGE) << c.what;
        }
    }
}

// ---- replace_bytes ----------------------------------------------------------------------------------

TEST(ReplaceBytes, CreatesNewFilesAndReplacesOldOnes) {
    TempDir dir;
    const fs::path p = dir / "sub" / "deeper" / "file.txt";
    // The identity given back is the one a read right after finds: no second read is needed.
    const Stamp created = replace_bytes(p, "one", Snapshot{}).stamp;  // creates the folders too
    EXPECT_EQ(created, Snapshot::read(p).stamp);
    EXPECT_EQ(slurp(p), "one");
    const Replaced replaced = replace_bytes(p, "two", Snapshot::read(p));
    EXPECT_EQ(slurp(p), "two");
    EXPECT_EQ(replaced.stamp, Snapshot::read(p).stamp);
    EXPECT_EQ(replaced.displaced, std::nullopt);
    replace_bytes(dir / "empty.txt", "", Snapshot{});
    EXPECT_EQ(slurp(dir / "empty.txt"), "");
    EXPECT_TRUE(temp_files(p.parent_path()).empty());
}

TEST(ReplaceBytes, RefusesToOverwriteWhatChangedSinceTheRead) {
    TempDir dir;
    const fs::path p = dir / "file.txt";
    spit(p, "old");
    const Snapshot s = Snapshot::read(p);
    spit(p, "theirs");
    EXPECT_EQ(failure_text<ExternalChange>([&] { replace_bytes(p, "mine", s); }), CHANGED_MESSAGE);
    EXPECT_EQ(slurp(p), "theirs");
    // A file that must be new but exists already.
    EXPECT_EQ(failure_text<ExternalChange>([&] { replace_bytes(p, "mine", Snapshot{}); }), CHANGED_MESSAGE);
    EXPECT_EQ(slurp(p), "theirs");
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

// Each failure path driven through the seam: the destination stays as it was, no temporary file stays.
TEST(ReplaceBytes, EveryFailureLeavesTheDestinationAndNoTemporaryFile) {
    const std::error_code DENIED = std::make_error_code(std::errc::permission_denied);
    const std::error_code IO = std::make_error_code(std::errc::io_error);
    struct Case {
        const char* what;
        bool existing;  // destination exists ("old") or must be new
        std::function<WriteSeam(const fs::path& destination, std::vector<milliseconds>& pauses)> seam;
        std::string failure;               // expected message, or "system_error"
        std::optional<std::string> after;  // destination bytes afterwards
        std::vector<milliseconds> pauses;
    };
    const std::vector<Case> cases = {
        {"temporary file differs on read-back (replace)",
         true,
         [](const fs::path&, auto&) {
             return WriteSeam{.after_temp_written = [](const fs::path& t) { spit(t, "garbage"); }};
         },
         std::string(TEMP_MISMATCH_MESSAGE),
         "old",
         {}},
        {"temporary file vanished before read-back (new)",
         false,
         [](const fs::path&, auto&) {
             return WriteSeam{.after_temp_written = [](const fs::path& t) { fs::remove(t); }};
         },
         std::string(TEMP_MISMATCH_MESSAGE),
         std::nullopt,
         {}},
        {"destination appeared between check and link",
         false,
         [](const fs::path&, auto&) {
             return WriteSeam{.before_link = [](const fs::path& d) { spit(d, "other program"); }};
         },
         std::string(APPEARED_MESSAGE),
         "other program",
         {}},
        {"rename fails for good after four pauses",
         true,
         [&](const fs::path&, auto& pauses) {
             return WriteSeam{.rename_error = [&](int) { return DENIED; },
                              .pause = [&pauses](milliseconds d) { pauses.push_back(d); }};
         },
         "system_error",
         "old",
         {milliseconds(50), milliseconds(100), milliseconds(200), milliseconds(400)}},
        {"rename fails with a lasting error: no retry",
         true,
         [&](const fs::path&, auto& pauses) {
             return WriteSeam{.rename_error = [&](int) { return IO; },
                              .pause = [&pauses](milliseconds d) { pauses.push_back(d); }};
         },
         "system_error",
         "old",
         {}},
        {"file changed by someone during a pause",
         true,
         [&](const fs::path& d, auto& pauses) {
             return WriteSeam{.rename_error = [&](int) { return DENIED; },
                              .pause =
                                  [&pauses, d](milliseconds delay) {
                                      pauses.push_back(delay);
                                      spit(d, "theirs");
                                  }};
         },
         std::string(CHANGED_MESSAGE),
         "theirs",
         {milliseconds(50)}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path p = dir / "log.txt";
        if (c.existing) spit(p, "old");
        const Snapshot s = Snapshot::read(p);
        std::vector<milliseconds> pauses;
        ScopedWriteSeam seam(c.seam(p, pauses));
        std::string got = "<no failure>";
        try {
            replace_bytes(p, "new", s);
        } catch (const StorageError& e) {
            got = e.what();
        } catch (const std::system_error&) {
            got = "system_error";
        }
        EXPECT_EQ(got, c.failure) << c.what;
        EXPECT_EQ(slurp(p), c.after) << c.what;
        EXPECT_EQ(pauses, c.pauses) << c.what;
        EXPECT_TRUE(temp_files(dir.path()).empty()) << c.what;
    }
}

// A file of many mebibytes is written and read back a slice at a time: the new file and the replaced
// one hold exactly the bytes, and a byte changed, missing or added in the written copy (across a
// slice's edge too) leaves the destination as it was and no temporary file, as with a small file.
TEST(ReplaceBytes, ALargeFileIsComparedByteForByteSliceBySlice) {
    TempDir dir;
    std::string bytes((8u << 20) + 3, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) % 251);
    const fs::path p = dir / "large.csv";
    const Stamp created = replace_bytes(p, bytes, Snapshot{}).stamp;
    EXPECT_EQ(created, Snapshot::read(p).stamp);
    EXPECT_EQ(slurp(p), bytes);
    std::string changed = bytes;
    changed[5u << 20] = static_cast<char>(changed[5u << 20] ^ 1);
    const Stamp replaced = replace_bytes(p, changed, Snapshot::read(p)).stamp;
    EXPECT_EQ(replaced, Snapshot::read(p).stamp);
    EXPECT_EQ(slurp(p), changed);
    write_new_file(dir / "copy.csv", bytes);
    EXPECT_EQ(slurp(dir / "copy.csv"), bytes);

    const struct {
        const char* what;
        void (*damage)(std::string&);
    } damages[] = {
        {"the last byte of a slice", [](std::string& b) { b[(1u << 20) - 1] = 'x'; }},
        {"a byte of the short last slice", [](std::string& b) { b[b.size() - 2] = 'x'; }},
        {"one byte missing", [](std::string& b) { b.pop_back(); }},
        {"one byte more", [](std::string& b) { b.push_back('\0'); }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        ScopedWriteSeam seam(WriteSeam{.after_temp_written = [&](const fs::path& t) {
            std::string written = *slurp(t);
            d.damage(written);
            spit(t, written);
        }});
        EXPECT_EQ(failure_text<StorageError>([&] { replace_bytes(p, bytes, Snapshot::read(p)); }),
                  TEMP_MISMATCH_MESSAGE);
        EXPECT_EQ(slurp(p), changed);
        EXPECT_EQ(failure_text<StorageError>([&] { replace_bytes(dir / "new.csv", bytes, Snapshot{}); }),
                  TEMP_MISMATCH_MESSAGE);
        EXPECT_FALSE(fs::exists(dir / "new.csv"));
    }
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

// Several files forced to disk together: all written, one force, each read back, then put in place;
// a file that fails stops the set there, the files before it done, the rest untouched.
TEST(ReplaceAll, WritesEveryFileWithOneForceAndStopsAtTheFirstFailure) {
    TempDir dir;
    const fs::path a = dir / "a.txt", b = dir / "b.txt", c = dir / "sub" / "c.txt";
    spit(a, "old a");
    const Snapshot sa = Snapshot::read(a), sb = Snapshot::read(b), sc = Snapshot::read(c);
    std::vector<std::string> steps;
    {
        ScopedWriteSeam seam(
            WriteSeam{.before_step = [&](std::string_view step) { steps.emplace_back(step); }});
        const std::vector<Replaced> done =
            replace_all({{a, "new a", sa}, {b, "new b", sb}, {c, "new c", sc}});
        ASSERT_EQ(done.size(), 3U);
        EXPECT_EQ(done[0].stamp, Snapshot::read(a).stamp);
        EXPECT_EQ(done[2].stamp, Snapshot::read(c).stamp);
    }
    EXPECT_EQ(slurp(a), "new a");
    EXPECT_EQ(slurp(b), "new b");
    EXPECT_EQ(slurp(c), "new c");
    // One force of the files and one of each of the two folders, whatever the number of files.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "sync"), 3);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "write"), 3);
    EXPECT_TRUE(temp_files(dir.path()).empty());
    EXPECT_TRUE(temp_files(dir / "sub").empty());

    // The second file changed since its read: the first is replaced, the second and third are not.
    const Snapshot ta = Snapshot::read(a), tb = Snapshot::read(b), tc = Snapshot::read(c);
    spit(b, "theirs");
    EXPECT_EQ(failure_text<ExternalChange>([&] {
                  replace_all({{a, "A", ta}, {b, "B", tb}, {c, "C", tc}});
              }),
              CHANGED_MESSAGE);
    EXPECT_EQ(slurp(a), "A");
    EXPECT_EQ(slurp(b), "theirs");
    EXPECT_EQ(slurp(c), "new c");
    EXPECT_TRUE(temp_files(dir.path()).empty());

    // A temporary file that reads back wrong stops the set before any file is put in place.
    const Snapshot ua = Snapshot::read(a), uc = Snapshot::read(c);
    {
        int written = 0;
        ScopedWriteSeam seam(WriteSeam{.after_temp_written = [&](const fs::path& t) {
            if (++written == 2) spit(t, "garbage");
        }});
        EXPECT_EQ(failure_text<StorageError>([&] {
                      replace_all({{a, "1", ua}, {c, "2", uc}});
                  }),
                  TEMP_MISMATCH_MESSAGE);
    }
    EXPECT_EQ(slurp(a), "A");
    EXPECT_EQ(slurp(c), "new c");
    EXPECT_TRUE(temp_files(dir.path()).empty());
    EXPECT_TRUE(temp_files(dir / "sub").empty());
    EXPECT_TRUE(replace_all({}).empty());
}

TEST(ReplaceBytes, TransientRefusalsAreRetriedAfterTheDesignedPauses) {
    TempDir dir;
    const fs::path p = dir / "log.txt";
    spit(p, "old");
    std::vector<milliseconds> pauses;
    std::vector<int> attempts;
    ScopedWriteSeam seam(WriteSeam{.rename_error =
                                       [&](int attempt) {
                                           attempts.push_back(attempt);
                                           return attempt <= 2
                                                      ? std::make_error_code(std::errc::permission_denied)
                                                      : std::error_code();
                                       },
                                   .pause = [&](milliseconds d) { pauses.push_back(d); }});
    replace_bytes(p, "new", Snapshot::read(p));
    EXPECT_EQ(slurp(p), "new");
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(50), milliseconds(100)}));
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

// Where the file system refuses hard links (FAT, exFAT) a new file still comes to be, and still never
// over an existing name.
TEST(ReplaceBytes, WithoutHardLinksANewFileComesByANoReplaceRename) {
    TempDir dir;
    ScopedWriteSeam seam(
        WriteSeam{.link_error = [] { return std::make_error_code(std::errc::operation_not_permitted); }});
    replace_bytes(dir / "new.txt", "data", Snapshot{});
    EXPECT_EQ(slurp(dir / "new.txt"), "data");

    ScopedWriteSeam racing(
        WriteSeam{.before_link = [](const fs::path& d) { spit(d, "first"); },
                  .link_error = [] { return std::make_error_code(std::errc::operation_not_permitted); }});
    EXPECT_EQ(failure_text<ExternalChange>([&] { replace_bytes(dir / "other.txt", "data", Snapshot{}); }),
              APPEARED_MESSAGE);
    EXPECT_EQ(slurp(dir / "other.txt"), "first");
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(WriteNewFile, NeverReplacesAnExistingNameAndNamesOnlyAVerifiedCopy) {
    TempDir dir;
    write_new_file(dir / "b.bak", "x");
    EXPECT_EQ(slurp(dir / "b.bak"), "x");
    EXPECT_THROW(write_new_file(dir / "b.bak", "y"), std::system_error);
    EXPECT_EQ(slurp(dir / "b.bak"), "x");
    {
        // Until its bytes are complete and checked the file has no name of its own.
        ScopedWriteSeam seam(WriteSeam{.after_temp_written = [&](const fs::path& t) {
            EXPECT_FALSE(fs::exists(dir / "c.bak"));
            spit(t, "garbage");
        }});
        EXPECT_EQ(failure_text<StorageError>([&] { write_new_file(dir / "c.bak", "z", "照合できません。"); }),
                  "照合できません。");
    }
    EXPECT_FALSE(fs::exists(dir / "c.bak"));
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

// A streamed file is read back whole against what was produced: pieces of every size, across the
// writer's buffer, give exactly the bytes (and their SHA-256), also when the pieces come with their
// sums; one byte changed, missing or added after the write leaves no file and no temporary one.
TEST(WriteNewFileStreamed, NamesOnlyACopyThatReadsBackIdentical) {
    TempDir dir;
    std::string bytes(3'000'001, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) % 251);
    const ByteSource produce = [&](const ByteSink& sink) {
        for (std::size_t at = 0, n = 1; at < bytes.size(); n = std::min<std::size_t>(n * 3 + 7, 1'500'000)) {
            const std::size_t take = std::min(n, bytes.size() - at);
            sink(std::string_view(bytes).substr(at, take));
            at += take;
        }
    };
    EXPECT_EQ(write_new_file_streamed(dir / "whole.bin", produce),
              "5c3ae4a22632d67a182ef955fb60d2d6f16946881485500e85899129764a2253");
    EXPECT_EQ(slurp(dir / "whole.bin"), bytes);
    create_streamed(dir / "created.bin", produce);
    EXPECT_EQ(slurp(dir / "created.bin"), bytes);
    // The same pieces handed over with their sums; a sum that is not that of its piece (bytes changed
    // after it was worked out) is a mismatch.
    const SummedSource produce_summed = [&](const SummedSink& sink) {
        produce([&](std::string_view piece) { sink(piece, piece_sum(piece)); });
    };
    create_streamed_summed(dir / "summed.bin", produce_summed);
    EXPECT_EQ(slurp(dir / "summed.bin"), bytes);
    EXPECT_EQ(failure_text<StorageError>([&] {
                  create_streamed_summed(dir / "wrong.bin", [&](const SummedSink& sink) {
                      produce([&](std::string_view piece) { sink(piece, piece_sum(piece.substr(1))); });
                  });
              }),
              TEMP_MISMATCH_MESSAGE);
    EXPECT_FALSE(fs::exists(dir / "wrong.bin"));
    // A byte behind the last piece, put there by another program while the pieces are read back.
    EXPECT_EQ(failure_text<StorageError>([&] {
                  create_streamed_summed(dir / "longer.bin", [&](const SummedSink& sink) {
                      produce_summed(sink);
                      for (const std::string& name : temp_files(dir.path()))
                          std::ofstream(dir / name, std::ios::binary | std::ios::app) << 'x';
                  });
              }),
              TEMP_MISMATCH_MESSAGE);
    EXPECT_FALSE(fs::exists(dir / "longer.bin"));

    const struct {
        const char* what;
        void (*damage)(std::string&);
    } damages[] = {
        {"first byte", [](std::string& b) { b[0] = static_cast<char>(b[0] ^ 1); }},
        {"a byte in the middle",
         [](std::string& b) { b[1'500'000] = static_cast<char>(b[1'500'000] ^ 0x80); }},
        {"a byte of the last short block", [](std::string& b) { b[b.size() - 3] = 'x'; }},
        {"the last byte", [](std::string& b) { b.back() = static_cast<char>(b.back() ^ 1); }},
        {"two neighbours swapped", [](std::string& b) { std::swap(b[8], b[16]); }},
        {"one byte missing", [](std::string& b) { b.pop_back(); }},
        {"one byte more", [](std::string& b) { b.push_back('\0'); }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        ScopedWriteSeam seam(WriteSeam{.after_temp_written = [&](const fs::path& t) {
            std::string written = *slurp(t);
            d.damage(written);
            spit(t, written);
        }});
        EXPECT_EQ(failure_text<StorageError>([&] { write_new_file_streamed(dir / "damaged.bin", produce); }),
                  TEMP_MISMATCH_MESSAGE);
        EXPECT_EQ(failure_text<StorageError>([&] { create_streamed(dir / "damaged.bin", produce); }),
                  TEMP_MISMATCH_MESSAGE);
        EXPECT_EQ(
            failure_text<StorageError>([&] { create_streamed_summed(dir / "damaged.bin", produce_summed); }),
            TEMP_MISMATCH_MESSAGE);
        EXPECT_FALSE(fs::exists(dir / "damaged.bin"));
    }
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(TempNames, OnlyTheExactShapeOfOurTemporaryFiles) {
    EXPECT_TRUE(is_temp_name(".kavlo-0123456789abcdef.tmp"));
    for (const char* other :
         {".kavlo-0123456789ABCDEF.tmp", ".kavlo-0123456789abcde.tmp", ".kavlo-notes.tmp",
          "kavlo-0123456789abcdef.tmp", ".kavlo-0123456789abcdef.tmp.keep", ".kavlo-.tmp"}) {
        EXPECT_FALSE(is_temp_name(other)) << other;
    }
}

// ---- operation_lock ---------------------------------------------------------------------------------

class OperationLockTest : public ::testing::Test {
  protected:
    void TearDown() override { clear_lock_work(); }
    TempDir dir;
};

TEST_F(OperationLockTest, CreatesTheFolderAndIsNotReentrant) {
    const fs::path folder = dir / "a" / "logbook";
    bool ran = false;
    operation_lock(folder, [&] {
        ran = true;
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(failure_text<StorageError>([&] { operation_lock(folder, [] {}); }), BUSY_MESSAGE);
        operation_lock(dir / "a" / "config", [] {});  // another folder is another lock
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(operation_lock(folder, [] { return 42; }), 42);
}

TEST_F(OperationLockTest, AnotherProcessHoldingTheFolderMakesEntryFailAtOnceUntilItIsKilled) {
    const fs::path folder = dir / "logbook";
    fs::create_directories(folder);
    // -o: flock closes its lock descriptor in the command, so flock itself is the one holder.
    Child holder = Child::spawn({"flock", "-n", "-o", folder.string(), "-c", "echo held; exec sleep 30"});
    ASSERT_EQ(holder.read_line(), "held");
    // A waiting lock would hang here until the holder's sleep ends, then run the body.
    EXPECT_EQ(
        failure_text<StorageError>([&] { operation_lock(folder, [] { ADD_FAILURE() << "body ran"; }); }),
        BUSY_MESSAGE);
    holder.kill_group();
    bool ran = false;
    operation_lock(folder, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(OperationLockTest, ProcessesOfOurOwnSeeTheLockAndItDiesWithACrashedHolder) {
    const fs::path folder = dir / "logbook";
    Child crashing = Child::fork([&](int notify) {
        operation_lock(folder, [&] {
            (void)!::write(notify, "in body\n", 8);
            ::pause();
        });
    });
    ASSERT_EQ(crashing.read_line(), "in body");
    const auto r = run_process({"flock", "-n", folder.string(), "-c", "true"}, {}, std::chrono::seconds(10));
    EXPECT_EQ(r.exit_code, 1);  // flock -n: already locked
    EXPECT_EQ(failure_text<StorageError>([&] { operation_lock(folder, [] {}); }), BUSY_MESSAGE);
    crashing.kill_group();
    EXPECT_NO_THROW(operation_lock(folder, [] {}));
}

// Child programs started while the lock is held (rigctld, the updater) must not keep it.
TEST_F(OperationLockTest, ChildProcessesDoNotInheritTheLock) {
    const fs::path folder = dir / "logbook";
    std::optional<Child> child;
    operation_lock(folder, [&] {
        child.emplace(Child::spawn({"sh", "-c", "echo started; exec sleep 30"}));
        ASSERT_EQ(child->read_line(), "started");
    });
    const auto r = run_process({"flock", "-n", folder.string(), "-c", "true"}, {}, std::chrono::seconds(10));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    child->kill_group();
}

TEST_F(OperationLockTest, EntryWorkRunsInOrderAndItsFailureStopsTheBody) {
    std::vector<std::string> calls;
    add_lock_entry_work(20, [&](const fs::path& f) { calls.push_back("batches " + f.filename().string()); });
    add_lock_entry_work(10,
                        [&](const fs::path& f) { calls.push_back("year moves " + f.filename().string()); });
    set_lock_after_work([&](const fs::path& f) {
        EXPECT_TRUE(f.is_absolute());
        calls.push_back("after " + f.filename().string());
    });
    operation_lock(dir / "logbook", [&] { calls.push_back("body"); });
    EXPECT_EQ(calls,
              (std::vector<std::string>{"year moves logbook", "batches logbook", "body", "after logbook"}));

    calls.clear();
    add_lock_entry_work(15, [](const fs::path&) { throw StorageError("回復記録が不正です。"); });
    EXPECT_EQ(failure_text<StorageError>(
                  [&] { operation_lock(dir / "logbook", [&] { calls.push_back("body"); }); }),
              "回復記録が不正です。");
    EXPECT_EQ(calls, (std::vector<std::string>{"year moves logbook"}));
    clear_lock_work();
    EXPECT_NO_THROW(operation_lock(dir / "logbook", [] {}));  // released
}

TEST_F(OperationLockTest, AfterWorkRunsOnlyAfterSuccessAndNeverFails) {
    int after = 0;
    set_lock_after_work([&](const fs::path&) {
        ++after;
        throw std::runtime_error("retention trouble");
    });
    EXPECT_NO_THROW(operation_lock(dir / "config", [] {}));
    EXPECT_EQ(after, 1);
    EXPECT_THROW(operation_lock(dir / "config", [] { throw ExternalChange("x"); }), ExternalChange);
    EXPECT_EQ(after, 1);
    EXPECT_NO_THROW(operation_lock(dir / "config", [] {}));  // released after the failure too
    EXPECT_EQ(after, 2);
}

}  // namespace
}  // namespace kavlo::store::storage
