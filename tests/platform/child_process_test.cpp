// Child programs owned by this process: started with the null device for their streams, ended
// politely or by force, reaped, and ended when their owner goes away.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <system_error>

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

}  // namespace
