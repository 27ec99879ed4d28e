// The elevation layer as far as it runs here: the Windows command-line quoting, the runner without
// elevation that the tests use in its place, and the system elevation that this system lacks.
#include "platform/elevation.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kavlo::platform {
namespace {

using namespace std::chrono_literals;
using Outcome = ElevatedResult::Outcome;

TEST(Elevation, WindowsCommandLineQuotesAsTheRuntimeReadsItBack) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> cases{
        {{"remove", "3"}, "remove 3"},
        {{"-NoProfile", "-EncodedCommand", "QQAZIA=="}, "-NoProfile -EncodedCommand QQAZIA=="},
        {{"C:\\Program Files\\x", ""}, "\"C:\\Program Files\\x\" \"\""},
        {{"a\"b"}, "\"a\\\"b\""},
        {{"c:\\dir\\"}, "c:\\dir\\"},
        {{"with space\\"}, "\"with space\\\\\""},
        {{"a\\\\\"b c"}, "\"a\\\\\\\\\\\"b c\""},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.arguments), c.line);
}

TEST(Elevation, TheUnelevatedRunnerReportsExitCodesTimeOutsAndFailures) {
    const auto runner = unelevated_runner();
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    ElevatedResult done = runner->run(
        {"/bin/sh", {"-c", "test \"$PWD\" = \"$1\" && exit 7", "sh", folder.string()}, folder, 10s});
    EXPECT_EQ(done.outcome, Outcome::finished);
    EXPECT_EQ(done.exit_code, 7);

    done = runner->run({"/bin/sh", {"-c", "exec sleep 30"}, {}, 1s});
    EXPECT_EQ(done.outcome, Outcome::timed_out);
    EXPECT_EQ(done.exit_code, 124);

    done = runner->run({folder / "kavlo-no-such-program", {}, {}, 1s});
    EXPECT_EQ(done.outcome, Outcome::failed);
    EXPECT_NE(done.error_code, 0);

    EXPECT_EQ(system_elevator()->run({"/bin/true", {}, {}, 1s}).outcome, Outcome::unavailable);
    EXPECT_FALSE(is_windows());
}

}  // namespace
}  // namespace kavlo::platform
