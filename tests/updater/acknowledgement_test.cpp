// The wait for the new application's acknowledgement: only a lock that is gone or that belongs to
// another update acknowledges; a lock that cannot be read, or reads as garbage, keeps the wait going
// until its limit.

#include <gtest/gtest.h>

#include "backup/update_state.h"
#include "harness.h"
#include "updater/staged_install.h"
#include "updater/updater.h"

namespace kavlo::updater::testing {
namespace {

const std::string TOKEN = "0123456789abcdef0123456789abcdef";

TEST(Acknowledgement, OnlyAGoneOrForeignLockAcknowledges) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> lock;
        bool acknowledged;
    };
    const auto lock_with = [](const std::string& token) {
        return [token](const fs::path& root) { backup::write_lock(root, token, 0); };
    };
    for (const Case& c :
         {Case{"gone", [](const fs::path&) {}, true},
          Case{"another update's", lock_with("fedcba9876543210fedcba9876543210"), true},
          Case{"this update's", lock_with(TOKEN), false},
          Case{"garbage", [](const fs::path& r) { write_file(backup::lock_path(r), "{not json"); }, false},
          Case{"unreadable",
               [&](const fs::path& r) {
                   backup::write_lock(r, TOKEN, 0);
                   backup::inject_lock_read_failure(true);
               },
               false}}) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/kavlo-ack-XXXXXX";
        const fs::path root = fs::path(::mkdtemp(pattern)) / "Kavlo";
        fs::create_directories(root / "bak");
        c.lock(root);
        bool failed = false;
        try {
            wait_for_acknowledgement(root, TOKEN, std::chrono::milliseconds(300),
                                     std::chrono::milliseconds(20));
        } catch (const UpdateFailure& e) {
            failed = true;
            EXPECT_EQ(std::string(e.what()), "新しいKavloの起動完了を確認できませんでした。");
        }
        backup::inject_lock_read_failure(false);
        EXPECT_EQ(failed, !c.acknowledged);
        fs::remove_all(root.parent_path());
    }
}

}  // namespace
}  // namespace kavlo::updater::testing
