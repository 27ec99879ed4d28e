// Child programs owned by this process: started with the null device for their streams, ended
// politely or by force, reaped, and ended when their owner goes away.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "tests/store/support/child_process.h"

namespace {

using kavlo::platform::ChildProcess;
using namespace std::chrono_literals;

bool exists(std::int64_t pid) {
    // A reaped child is gone; an unreaped one would still answer here as a zombie.
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

TEST(ChildProcess, EndsPolitelyOrByForceAndIsAlwaysReaped) {
    struct Case {
        const char* name;
        const char* script;
    };
    // A shell that dies on SIGTERM, and one that ignores it and must be killed after the grace.
    for (const Case& c : {Case{"polite", "exec sleep 30"}, Case{"stubborn", "trap '' TERM; exec sleep 30"}}) {
        SCOPED_TRACE(c.name);
        ChildProcess child = ChildProcess::start({"/bin/sh", "-c", c.script});
        EXPECT_TRUE(child.running());
        EXPECT_FALSE(child.wait_for(50ms));
        const auto pid = child.id();
        child.end(200ms);
        EXPECT_FALSE(child.running());
        EXPECT_FALSE(exists(pid));
    }
}

TEST(ChildProcess, ExitedChildrenAndOwnersThatGoAway) {
    ChildProcess quick = ChildProcess::start({"/bin/sh", "-c", "exit 3"});
    EXPECT_TRUE(quick.wait_for(10s));
    EXPECT_FALSE(quick.running());
    quick.end(1s);  // harmless once ended

    std::int64_t pid = 0;
    {
        ChildProcess owned = ChildProcess::start({"/bin/sleep", "30"});
        pid = owned.id();
        ChildProcess moved = std::move(owned);
        EXPECT_FALSE(owned.valid());
        EXPECT_TRUE(moved.running());
    }
    EXPECT_FALSE(exists(pid));

    // No search of the program search path, and a clear failure for what cannot run.
    EXPECT_THROW(ChildProcess::start({"sleep", "1"}), std::system_error);
    EXPECT_THROW(ChildProcess::start({"/nonexistent/rigctld"}), std::system_error);
    EXPECT_THROW(ChildProcess::start({}), std::system_error);
}

// Alive, and not merely a zombie waiting for a reaper that may not exist in a container.
bool alive(std::int64_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
           line[close + 2] != 'X';
}

// A program killed outright (kill -9, no destructor runs) takes its child along: the next start of
// the program would otherwise find the serial port held by the orphan.
TEST(ChildProcess, DiesWithAProgramKilledOutright) {
    kavlo::test::Child program = kavlo::test::Child::fork([](int notify) {
        ChildProcess child = ChildProcess::start({"/bin/sleep", "300"});
        const std::string line = std::to_string(child.id()) + "\n";
        if (::write(notify, line.data(), line.size()) < 0) return;
        for (;;) ::pause();
    });
    const std::optional<std::string> line = program.read_line(20s);
    ASSERT_TRUE(line);
    const std::int64_t child = std::stoll(*line);
    ASSERT_TRUE(alive(child));
    // The program alone, not its process group, which would take the child along anyway.
    ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
    program.wait();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (alive(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(child));
    if (alive(child)) ::kill(static_cast<pid_t>(child), SIGKILL);
}

}  // namespace
