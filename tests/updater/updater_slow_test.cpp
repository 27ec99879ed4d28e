// The updater with the real application as the new kavlo.exe. Labelled `slow`: the application is
// built and started whole.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <sstream>

#include "backup/update_state.h"
#include "harness.h"

namespace kavlo::updater::testing {
namespace {

#ifdef KAVLO_REAL_KAVLO
// The real application passes its self-check and acknowledges its start by removing the lock once its
// main window is built; it is ended by its pid afterwards.
TEST(UpdaterSlow, TheRealApplicationChecksItselfAndAcknowledges) {
    // The application the updater starts builds its main window without a display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Installation inst;
    fs::copy_file(KAVLO_REAL_KAVLO, inst.new_tree() / "kavlo.exe", fs::copy_options::overwrite_existing);
    fs::copy(fs::path(KAVLO_REAL_KAVLO).parent_path() / "_internal", inst.new_tree() / "_internal",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const auto end_application = [&] {
        // What the updater started and left running is this process's child now.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::istringstream stat(read_file(entry.path() / "stat"));
            std::string ignored, state;
            long ppid = 0;
            stat >> ignored >> ignored >> state >> ppid;
            if (ppid == ::getpid() && read_file(entry.path() / "comm").rfind("kavlo", 0) == 0)
                ::kill(std::stoi(pid), SIGKILL);
        }
    };
    const UpdateRun run = inst.launch(inst.package("1.23"), "upgrade", {nullptr, end_application});
    EXPECT_EQ(run.updater_exit, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(backup::lock_path(inst.root)));
}
#endif

}  // namespace
}  // namespace kavlo::updater::testing
