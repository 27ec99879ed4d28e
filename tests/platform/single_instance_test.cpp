// The guard against a second copy on one data root: seen by a second guard of this process and by
// another process, gone with its holder (also a killed one), independent of another data root, and a
// failure to make it reported with the guard's own sentence.

#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
using kavlo::platform::SingleInstanceError;
using kavlo::platform::SingleInstanceGuard;
using kavlo::test::Child;
using kavlo::test::spit;
using kavlo::test::TempDir;

fs::path lock_file(const TempDir& root) { return root / std::string(SingleInstanceGuard::LOCK_FILE); }

// What another program sees: flock(1) on the guard's file, without waiting (exit 1 while it is held).
int flock_file_exit(const fs::path& file) {
    return kavlo::platform::run_process({"flock", "-n", file.string(), "-c", "true"}, {},
                                        std::chrono::seconds(10))
        .exit_code;
}

TEST(SingleInstance, OneCopyPerDataRootUntilItsGuardGoes) {
    TempDir root, other;
    std::optional<SingleInstanceGuard> first(std::in_place, root.path());
    EXPECT_FALSE(first->already_running);
    EXPECT_NE(first->handle, 0u);
    EXPECT_EQ(flock_file_exit(lock_file(root)), 1);

    const SingleInstanceGuard second(root.path());
    EXPECT_TRUE(second.already_running);
    EXPECT_EQ(second.handle, 0u);
    // A copy installed in another folder is another program.
    const SingleInstanceGuard elsewhere(other.path());
    EXPECT_FALSE(elsewhere.already_running);

    first->release();
    EXPECT_EQ(first->handle, 0u);
    EXPECT_EQ(flock_file_exit(lock_file(root)), 0);
    first.reset();
    EXPECT_FALSE(SingleInstanceGuard(root.path()).already_running);
}

TEST(SingleInstance, AnotherProcessHoldingItIsSeenAndAKilledHolderFreesIt) {
    TempDir root;
    { const SingleInstanceGuard made(root.path()); }  // the file exists from the first start on
    Child holder = Child::spawn({"flock", "-n", "-o", lock_file(root).string(), "-c", "echo held; exec cat"});
    ASSERT_EQ(holder.read_line(), std::optional<std::string>("held"));
    EXPECT_TRUE(SingleInstanceGuard(root.path()).already_running);
    holder.kill_group();
    EXPECT_FALSE(SingleInstanceGuard(root.path()).already_running);
}

TEST(SingleInstance, AGuardThatCannotBeMadeSaysSo) {
    TempDir root;
    spit(root / "bak", "a file where the folder belongs");
    try {
        const SingleInstanceGuard guard(root.path());
        ADD_FAILURE() << "no failure";
    } catch (const SingleInstanceError& error) {
        EXPECT_NE(error.code, 0u);
        EXPECT_EQ(std::string(error.what()), "[Errno " + std::to_string(error.code) + "] " +
                                                 std::string(SingleInstanceGuard::CREATE_FAILED_MESSAGE));
    }
}

}  // namespace
