// The file layer under the guarded writes: the per-folder writer lock (within a process, across
// processes, not inherited, gone with a killed holder), creation and renames that never replace,
// exchanges, links, identity stamps, whole-file reads and comparisons, refusals of what is no regular
// file and folder flushes.

#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/process.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
using kavlo::platform::DirectoryLock;
using kavlo::platform::File;
using kavlo::platform::LockResult;
using kavlo::test::Child;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

// ---- the writer lock ----------------------------------------------------------------------------

// What another program sees: flock(1) on the same folder, without waiting (exit 1 when it is held).
int flock_exit(const fs::path& folder) {
    return kavlo::platform::run_process({"flock", "-n", folder.string(), "-c", "true"}, {},
                                        std::chrono::seconds(10))
        .exit_code;
}

TEST(DirectoryLock, ASecondHolderInTheSameProcessIsRefusedUntilRelease) {
    TempDir dir;
    DirectoryLock first;
    ASSERT_EQ(first.try_lock(dir.path(), "kavlo-test"), LockResult::acquired);
    EXPECT_TRUE(first.held());

    DirectoryLock second;
    EXPECT_EQ(second.try_lock(dir.path(), "kavlo-test"), LockResult::busy);
    EXPECT_FALSE(second.held());

    // Moving the lock keeps it held; it ends with its last owner.
    DirectoryLock moved(std::move(first));
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(second.try_lock(dir.path(), "kavlo-test"), LockResult::busy);
    moved.release();
    EXPECT_EQ(second.try_lock(dir.path(), "kavlo-test"), LockResult::acquired);

    // Another folder's lock is independent.
    fs::create_directory(dir / "other");
    DirectoryLock other;
    EXPECT_EQ(other.try_lock(dir / "other", "kavlo-test-other"), LockResult::acquired);
}

TEST(DirectoryLock, AFolderThatIsNotThereIsAFailureNotABusyLock) {
    TempDir dir;
    DirectoryLock lock;
    EXPECT_THROW(lock.try_lock(dir / "missing", "kavlo-test"), std::system_error);
    spit(dir / "file", "x");
    EXPECT_THROW(lock.try_lock(dir / "file", "kavlo-test"), std::system_error);
    EXPECT_FALSE(lock.held());
}

TEST(DirectoryLock, OtherProcessesSeeItAndItDiesWithAKilledHolder) {
    TempDir dir;
    const fs::path folder = dir.path();
    {
        DirectoryLock held;
        ASSERT_EQ(held.try_lock(folder, "kavlo-test"), LockResult::acquired);
        EXPECT_EQ(flock_exit(folder), 1);
    }
    EXPECT_EQ(flock_exit(folder), 0);

    // A process of our own holds it, then is killed without any chance to release it.
    Child holder = Child::fork([&](int notify) {
        DirectoryLock lock;
        if (lock.try_lock(folder, "kavlo-test") != LockResult::acquired) return;
        (void)!::write(notify, "held\n", 5);
        ::pause();
    });
    ASSERT_EQ(holder.read_line(), "held");
    DirectoryLock mine;
    EXPECT_EQ(mine.try_lock(folder, "kavlo-test"), LockResult::busy);
    holder.kill_group();
    EXPECT_EQ(mine.try_lock(folder, "kavlo-test"), LockResult::acquired);
}

// A program started while the lock is held (the updater, rigctld) must not keep the folder locked.
TEST(DirectoryLock, ProgramsStartedWhileItIsHeldDoNotKeepIt) {
    TempDir dir;
    std::optional<Child> child;
    {
        DirectoryLock held;
        ASSERT_EQ(held.try_lock(dir.path(), "kavlo-test"), LockResult::acquired);
        child.emplace(Child::spawn({"sh", "-c", "echo started; exec sleep 30"}));
        ASSERT_EQ(child->read_line(), "started");
    }
    EXPECT_EQ(flock_exit(dir.path()), 0);
    DirectoryLock again;
    EXPECT_EQ(again.try_lock(dir.path(), "kavlo-test"), LockResult::acquired);
    child->kill_group();
}

// ---- creation, renames and links ----------------------------------------------------------------

TEST(Files, RenameWithoutReplaceRefusesAnExistingTargetAndKeepsBothFiles) {
    TempDir dir;
    spit(dir / "new.txt", "new bytes");
    spit(dir / "log.txt", "the user's log");

    const std::error_code refused = kavlo::platform::rename_no_replace(dir / "new.txt", dir / "log.txt");
    EXPECT_EQ(refused, std::errc::file_exists);
    EXPECT_EQ(slurp(dir / "new.txt"), "new bytes");
    EXPECT_EQ(slurp(dir / "log.txt"), "the user's log");

    // A folder as the target is refused as well, and stays as it was.
    fs::create_directory(dir / "folder");
    EXPECT_TRUE(kavlo::platform::rename_no_replace(dir / "new.txt", dir / "folder"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(slurp(dir / "new.txt"), "new bytes");

    EXPECT_FALSE(kavlo::platform::rename_no_replace(dir / "new.txt", dir / "free.txt"));
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
    EXPECT_EQ(slurp(dir / "free.txt"), "new bytes");

    // A source that is gone is an error, not a silent success.
    EXPECT_EQ(kavlo::platform::rename_no_replace(dir / "new.txt", dir / "other.txt"),
              std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir / "other.txt"));
}

TEST(Files, RenameWithReplaceSwapsTheContentAtOnce) {
    TempDir dir;
    spit(dir / "next.tmp", "version 2");
    spit(dir / "log.txt", "version 1");
    const auto before = kavlo::platform::stamp_of(dir / "log.txt");
    EXPECT_FALSE(kavlo::platform::rename_replace(dir / "next.tmp", dir / "log.txt"));
    EXPECT_EQ(slurp(dir / "log.txt"), "version 2");
    EXPECT_FALSE(fs::exists(dir / "next.tmp"));
    // The name now leads to another file, which its stamp tells even at the same size.
    EXPECT_NE(kavlo::platform::stamp_of(dir / "log.txt"), before);
}

// The replace of a log uses it: afterwards the temporary name leads to the file that was replaced.
TEST(Files, ExchangeSwapsTwoNamesAtOnce) {
    TempDir dir;
    spit(dir / "next.tmp", "version 2");
    spit(dir / "log.txt", "version 1");
    const auto old = kavlo::platform::stamp_of(dir / "log.txt");
    const std::error_code error = kavlo::platform::exchange(dir / "next.tmp", dir / "log.txt");
    if (kavlo::platform::exchange_unsupported(error)) GTEST_SKIP() << "no exchange here: " << error.message();
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(slurp(dir / "log.txt"), "version 2");
    EXPECT_EQ(slurp(dir / "next.tmp"), "version 1");
    EXPECT_EQ(kavlo::platform::stamp_of(dir / "next.tmp"), old);
    EXPECT_EQ(kavlo::platform::exchange(dir / "next.tmp", dir / "missing.txt"),
              std::errc::no_such_file_or_directory);
}

TEST(Files, CreateNewAndHardLinkNeverTakeAnExistingName) {
    TempDir dir;
    spit(dir / "log.txt", "kept");
    try {
        File::create_new(dir / "log.txt");
        ADD_FAILURE() << "created over an existing file";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    EXPECT_EQ(slurp(dir / "log.txt"), "kept");

    File created = File::create_new(dir / "copy.txt");
    created.write_all("copied");
    created.sync();
    created.close();
    EXPECT_FALSE(created.is_open());
    EXPECT_EQ(slurp(dir / "copy.txt"), "copied");

    EXPECT_EQ(kavlo::platform::hard_link(dir / "copy.txt", dir / "log.txt"), std::errc::file_exists);
    EXPECT_EQ(slurp(dir / "log.txt"), "kept");
    EXPECT_FALSE(kavlo::platform::hard_link(dir / "copy.txt", dir / "link.txt"));
    EXPECT_EQ(kavlo::platform::stamp_of(dir / "link.txt"), kavlo::platform::stamp_of(dir / "copy.txt"));

    EXPECT_FALSE(kavlo::platform::remove_file(dir / "link.txt"));
    EXPECT_FALSE(kavlo::platform::remove_file(dir / "link.txt"));  // already gone: no failure
    EXPECT_EQ(slurp(dir / "copy.txt"), "copied");
}

// ---- stamps and reads ---------------------------------------------------------------------------

TEST(Files, StampsFollowTheFileNotTheName) {
    TempDir dir;
    EXPECT_EQ(kavlo::platform::stamp_of(dir / "missing"), std::nullopt);
    spit(dir / "a.txt", "12345");
    const auto by_name = kavlo::platform::stamp_of(dir / "a.txt");
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->size, 5u);
    std::optional<File> open = File::open_read(dir / "a.txt");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->stamp(), *by_name);

    // A symbolic link leads to the same file; a copy with the same bytes is another file.
    fs::create_symlink(dir / "a.txt", dir / "link");
    EXPECT_EQ(kavlo::platform::stamp_of(dir / "link"), by_name);
    fs::copy_file(dir / "a.txt", dir / "b.txt");
    EXPECT_NE(kavlo::platform::stamp_of(dir / "b.txt"), by_name);

    // Rewritten in place: still the same file, and the open descriptor sees what the name sees.
    spit(dir / "a.txt", "54321");
    const auto after = kavlo::platform::stamp_of(dir / "a.txt");
    EXPECT_EQ(after->inode, by_name->inode);
    EXPECT_EQ(open->stamp(), *after);
}

TEST(Files, ReadAllReadsEveryByte) {
    TempDir dir;
    std::string big;
    for (int i = 0; big.size() < 3'000'000; ++i) big += std::to_string(i) + (i % 7 ? " " : "\r\n");
    big += std::string("\0\xff end", 6);
    spit(dir / "big.txt", big);
    std::optional<File> file = File::open_read(dir / "big.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->read_all(), big);
    EXPECT_EQ(file->read_all(), "");  // from the current position: nothing is left

    spit(dir / "empty.txt", "");
    EXPECT_EQ(File::open_read(dir / "empty.txt")->read_all(), "");
    EXPECT_FALSE(File::open_read(dir / "missing.txt"));

    // A file whose size the system reports as 0 but which has content.
    std::optional<File> status = File::open_read("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->read_all().find("Name:"), std::string::npos);
}

TEST(Files, MapAllSeesEveryByteWhileItsOwnerLives) {
    TempDir dir;
    std::string big;
    for (int i = 0; big.size() < 3'000'000; ++i) big += std::to_string(i) + (i % 7 ? " " : "\r\n");
    spit(dir / "big.txt", big);
    File::Mapping mapped = File::open_read(dir / "big.txt")->map_all();  // the file is closed at once
    EXPECT_EQ(mapped.bytes, big);
    // Pages given back come again from the file when read after all.
    mapped.release(mapped.bytes.substr(1000, 2'000'000));
    mapped.release(mapped.bytes);
    EXPECT_EQ(mapped.bytes, big);

    spit(dir / "empty.txt", "");
    EXPECT_EQ(File::open_read(dir / "empty.txt")->map_all().bytes, "");
    // A file whose size the system reports as 0 but which has content is read instead; releasing a
    // part of such a copy leaves it as it is.
    File::Mapping status = File::open_read("/proc/self/status")->map_all();
    const std::string copy(status.bytes);
    status.release(status.bytes);
    EXPECT_EQ(status.bytes, copy);
    EXPECT_NE(status.bytes.find("Name:"), std::string::npos);
}

TEST(Files, HoldsComparesTheWholeFileFromItsStart) {
    TempDir dir;
    std::string big(200'000, 'x');
    spit(dir / "big.txt", big);
    std::optional<File> file = File::open_read(dir / "big.txt");
    ASSERT_TRUE(file);
    (void)file->read_all();  // wherever the position stands
    EXPECT_TRUE(file->holds(big));
    EXPECT_FALSE(file->holds(big + "x"));
    EXPECT_FALSE(file->holds(big.substr(1) + "y"));
    big[150'000] = 'y';
    EXPECT_FALSE(file->holds(big));
    EXPECT_EQ(file->read_all().size(), big.size());  // back at the start afterwards
}

TEST(Files, ReadAtReadsWhereAskedAndLeavesThePosition) {
    TempDir dir;
    const std::string text = "0123456789";
    spit(dir / "t.txt", text);
    std::optional<File> file = File::open_read(dir / "t.txt");
    ASSERT_TRUE(file);
    char buffer[16] = {};
    EXPECT_EQ(file->read_at(3, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(file->read_at(8, buffer, 16), 2u);  // fewer only at the end
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(file->read_at(10, buffer, 4), 0u);
    EXPECT_EQ(file->read_all(), text);  // the position is still at the start
}

// A FIFO would block a reading open until a writer comes, a folder reads nothing: both are refused,
// naming the path.
TEST(Files, OpenReadRefusesWhatIsNoRegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    for (const fs::path& p : {dir / "fifo", dir / "folder"}) {
        try {
            (void)File::open_read(p);
            ADD_FAILURE() << "opened " << p;
        } catch (const std::system_error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(p.string())) << e.what();
        }
    }
}

TEST(Files, FolderSyncNeedsAFolder) {
    TempDir dir;
    EXPECT_NO_THROW(kavlo::platform::sync_directory(dir.path()));
    EXPECT_THROW(kavlo::platform::sync_directory(dir / "missing"), std::system_error);
    spit(dir / "file", "x");
    EXPECT_THROW(kavlo::platform::sync_directory(dir / "file"), std::system_error);
}

}  // namespace
