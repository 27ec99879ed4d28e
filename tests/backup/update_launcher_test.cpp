// The hand-off to the updater, with a stand-in updater (a shell script) that records its arguments and
// working folder and then waits to be ended.

#include "backup/update_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "backup/update_state.h"
#include "platform/process.h"
#include "store/kit/errors.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::test::failure_text;
using kavlo::test::names_in;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

// Runs launch_update and ensure_distribution_layout on a temporary installation whose updater is a
// shell script. A launch copies the updater into a private folder, puts a session file beside it
// and a lock into the installation, starts the copy and then records its process id in the lock.
// The script answers through a record file, which the test waits for. The failure cases stop the
// launch at different points and check that nothing it made is left. parent has to be declared
// before root and record, which are initialised from it.
struct Installation {
    kavlo::test::TempDir parent;
    kavlo::test::TempDir temp;  // the launch folders go here
    fs::path root = parent.path() / "Kavlo";
    fs::path record = parent.path() / "standin-record.txt";

    // exec/KavloUpdater.exe as a stand-in that writes its working folder and arguments, then waits.
    void stand_in(const fs::path& where, bool executable = true) {
        // The script writes to a .part file and renames it when complete, so recorded() cannot
        // pick up a half-written record. The exec puts sleep in the place of the shell under the
        // same process id. Ending that id therefore ends the wait too; without exec the shell
        // would go and sleep would run on.
        spit(where, "#!/bin/sh\n{ pwd; printf '%s\\n' \"$0\" \"$@\"; } > '" + record.string() +
                        ".part'\nmv '" + record.string() + ".part' '" + record.string() +
                        "'\nexec sleep 300\n");
        // With executable false the file is there to be found and copied but cannot be started,
        // which makes the start itself the step that fails.
        fs::permissions(where,
                        executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }
    kavlo::backup::LaunchOptions options() const { return {temp.path(), {}}; }
    // The lines the stand-in wrote, once it has written them.
    std::vector<std::string> recorded() const {
        // 6000 tries of 10 ms give the script about 60 seconds. If no record appears, slurp has
        // nothing to return and the result is an empty list, so the caller's comparison fails
        // instead of the test hanging.
        for (int i = 0; i < 6000 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> lines;
        std::string text = slurp(record).value_or("");
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

TEST(UpdateLauncher, StartsTheUpdaterCopyWithSessionAndToken) {
    Installation install;
    install.stand_in(install.root / "exec" / "KavloUpdater.exe");
    const fs::path zip = install.parent.path() / "Kavlo_1.23.zip";
    spit(zip, "package");
    const fs::path session =
        kavlo::backup::launch_update(install.root, zip, "1.22", "upgrade", install.options());

    const fs::path folder = session.parent_path();
    EXPECT_EQ(folder.parent_path(), install.temp.path());
    EXPECT_TRUE(folder.filename().string().starts_with("KavloUpdateLaunch-"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the session and its token are the owner's alone";

    const auto data = nlohmann::ordered_json::parse(*slurp(session));
    std::vector<std::string> keys;
    // ordered_json keeps the keys in file order, so the comparison also fixes the order in which
    // the session is written. Plain nlohmann::json would sort them by name.
    for (const auto& item : data.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "format_version", "token", "created_utc", "package",
                                              "target", "current_version", "mode", "pid"}));
    EXPECT_EQ(data["format"], "Kavlo update session");
    EXPECT_EQ(data["package"], zip.string());
    EXPECT_EQ(data["target"], install.root.string());
    EXPECT_EQ(data["current_version"], "1.22");
    EXPECT_EQ(data["mode"], "upgrade");
    EXPECT_EQ(data["pid"], kavlo::platform::current_process_id());
    const std::string token = data["token"];
    EXPECT_EQ(token.size(), 32u);

    const auto lock = kavlo::backup::read_lock(install.root);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ((*lock)["token"], token);
    // The lock starts out with id 0 and gets the real id after the start, so a value other than 0
    // shows that the second write took place.
    const std::int64_t pid = (*lock)["updater_pid"];
    EXPECT_NE(pid, 0);
    EXPECT_EQ(kavlo::backup::lock_status(install.root).state, kavlo::backup::LockState::active);

    // The first line is the output of pwd, the second is $0 and the other four are the arguments.
    // They show that the updater runs as the copy in the launch folder, with that folder as its
    // working folder, and gets the same token that the session and the lock hold.
    EXPECT_EQ(install.recorded(),
              (std::vector<std::string>{folder.string(), (folder / "KavloUpdater.exe").string(), "--session",
                                        session.string(), "--token", token}));
    EXPECT_EQ(slurp(folder / "KavloUpdater.exe"), slurp(install.root / "exec" / "KavloUpdater.exe"));
    // Left alone, the script would sleep for up to 300 seconds. The waitpid check in the last test
    // also counts this child when both tests run in one process.
    kavlo::platform::terminate_detached(pid);
}

TEST(UpdateLauncher, BringsOlderLayoutsIntoTheCurrentOne) {
    Installation install;
    install.stand_in(install.root / "KavloUpdater.exe");
    // Both places hold an updater with different content. The one at the top has to win, which the
    // "#!/bin/sh" check below tells apart from "older copy".
    spit(install.root / "exec" / "KavloUpdater.exe", "older copy");
    spit(install.root / "BUILD_INFO.json", "{}");
    for (const char* doc : {"USER_GUIDE.txt", "SAVE_LOCATION.md", "WINDOWS_CHECKLIST.txt"})
        spit(install.root / doc, "d");
    const fs::path updater = kavlo::backup::ensure_distribution_layout(install.root);
    EXPECT_EQ(updater, install.root / "exec" / "KavloUpdater.exe");
    EXPECT_TRUE(slurp(updater)->starts_with("#!/bin/sh"));
    EXPECT_FALSE(fs::exists(install.root / "KavloUpdater.exe"));
    EXPECT_EQ(slurp(install.root / "meta" / "BUILD_INFO.json"), "{}");
    EXPECT_TRUE(fs::is_directory(install.root / "docs"));
    EXPECT_FALSE(fs::exists(install.root / "USER_GUIDE.txt"));

    // Already current: nothing changes, and documents stay when no metadata was at the top.
    spit(install.root / "USER_GUIDE.txt", "d");
    const auto before = kavlo::test::tree(install.root);
    kavlo::backup::ensure_distribution_layout(install.root);
    EXPECT_EQ(kavlo::test::tree(install.root), before);
}

TEST(UpdateLauncher, RefusalsAndFailuresLeaveNoLockNoFolderAndNoUpdater) {
    const std::string refused = "更新モードが不正です。";
    {
        Installation install;
        // The updater lies in the old place on purpose. A layout pass would move it into exec and
        // change the tree, so an unchanged tree shows that the mode is checked first.
        install.stand_in(install.root / "KavloUpdater.exe");
        const auto before = kavlo::test::tree(install.root);
        EXPECT_EQ(failure_text<kavlo::store::kit::StorageError>([&] {
                      kavlo::backup::launch_update(install.root, "x.zip", "1.22", "same", install.options());
                  }),
                  refused);
        EXPECT_EQ(kavlo::test::tree(install.root), before) << "refused before anything is touched";
    }
    {
        Installation install;
        fs::create_directories(install.root);
        EXPECT_EQ(failure_text<kavlo::store::kit::StorageError>([&] {
                      kavlo::backup::launch_update(install.root, "x.zip", "1.22", "reinstall",
                                                   install.options());
                  }),
                  "exec\\KavloUpdater.exe が見つかりません。Windows版Kavlo一式を確認してください。");
    }
    {
        Installation install;
        // The lock is written before the start, so a failed start has to take back both the lock
        // and the launch folder.
        install.stand_in(install.root / "exec" / "KavloUpdater.exe", false);
        EXPECT_THROW(
            kavlo::backup::launch_update(install.root, "x.zip", "1.22", "upgrade", install.options()),
            std::system_error);
        EXPECT_FALSE(fs::exists(kavlo::backup::lock_path(install.root)));
        EXPECT_TRUE(names_in(install.temp.path(), "KavloUpdateLaunch-").empty());
    }
    {
        // The lock vanishes between the start and the recording of the updater's id.
        Installation install;
        install.stand_in(install.root / "exec" / "KavloUpdater.exe");
        kavlo::backup::LaunchOptions options = install.options();
        // The hook runs while the updater is already alive. The failure that follows must end a
        // running process as well as remove files, and must not write the lock anew.
        options.after_updater_started = [&] { fs::remove(kavlo::backup::lock_path(install.root)); };
        EXPECT_EQ(failure_text<std::system_error>([&] {
                      kavlo::backup::launch_update(install.root, "x.zip", "1.22", "upgrade", options);
                  }),
                  "更新待ち情報を確認できません。");
        EXPECT_FALSE(fs::exists(kavlo::backup::lock_path(install.root)));
        EXPECT_TRUE(names_in(install.temp.path(), "KavloUpdateLaunch-").empty());
        // The stand-in was ended (and reaped) before its folder went: no child of ours is left.
        int status = 0;
        // With WNOHANG, waitpid returns 0 while a child still runs and the child's id when one has
        // ended but was not collected. The result -1 means there is no child at all.
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    }
}

}  // namespace
