// The updater killed outright (SIGKILL injected by strace before one system call that changes the disk)
// at every such call of a run, one run per call (a file written in many blocks is cut only at its first
// and its last): the user data never changes, the old program is in place or complete in a rollback
// folder whose journal says "swapping", the application's clean-up removes none of it, and the next run
// of the same hand-off first puts the old program back, then installs.

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "backup/update_state.h"
#include "harness.h"
#include "platform/process.h"
#include "tests/store/support/child_process.h"

namespace kavlo::updater::testing {
namespace {

const std::vector<std::string> MUTATING = {"write",  "pwrite64", "rename", "renameat", "renameat2",
                                           "unlink", "unlinkat", "rmdir",  "mkdir",    "mkdirat"};

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

// True while the process sleeps between two looks at the tool it waits for.
bool sleeping(long pid) {
    const std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
    const long number = std::strtol(call.c_str(), nullptr, 10);
    return !call.empty() && call.rfind("running", 0) != 0 &&
           (number == SYS_nanosleep || number == SYS_clock_nanosleep);
}

// Attaches strace to the waiting updater and returns once the trace is in place. The updater is taken
// only once it sleeps in its wait for the tool: what it does before (a sanitizer build's type checks
// write to a pipe while the program starts) would otherwise fall before or after the attachment by
// chance, and the calls of one kind would not number the same in every run.
void attach(long pid, const std::vector<std::string>& args, const fs::path& log) {
    // Once seen asleep it is inside the wait; a second look could find it awake between two polls.
    bool asleep = false;
    for (int i = 0; i < 30000 && !(asleep = sleeping(pid)); ++i) ::usleep(1000);
    ASSERT_TRUE(asleep) << "the updater does not wait for the tool";
    std::vector<std::string> argv = {"strace", "-q", "-p", std::to_string(pid), "-o", log.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::start_detached(argv, "/");
    // Polled: the tracer's attachment shows only in the tracee's status.
    for (int i = 0; i < 30000; ++i) {
        std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("TracerPid:", 0) == 0 && std::stol(line.substr(10)) != 0) return;
        ::usleep(1000);
    }
    FAIL() << "strace did not attach";
}

// The old program's files, root by root, each complete either in place or in the rollback folder.
bool old_roots_complete(const Installation& inst, const Digests& old_program, const fs::path& rollback) {
    std::map<std::string, Digests> roots;
    for (const auto& [path, digest] : old_program) {
        const std::string top = path.substr(0, path.find('/'));
        roots[top][path == top ? std::string() : path.substr(top.size() + 1)] = digest;
    }
    for (const auto& [top, files] : roots) {
        const auto of = [&](const fs::path& place) {
            Digests d;
            if (fs::is_regular_file(place)) return Digests{{"", tree_digest(place.parent_path())[top]}};
            d[""] = fs::is_directory(place) ? "dir" : "";
            for (const auto& [p, h] : tree_digest(place)) d[p] = h;
            return d;
        };
        if (of(inst.root / top) != files && (rollback.empty() || of(rollback / top) != files)) return false;
    }
    return true;
}

// The points are shared out over a few test cases so that they run side by side.
constexpr int SHARDS = 4;

class UpdaterKilled : public ::testing::TestWithParam<int> {
  protected:
    // The updater runs under ptrace here, where LeakSanitizer cannot work and fails the exit of a
    // sanitizer build: the kill sweep's settings turn it off for every program a run starts.
    kavlo::test::KilledChildSanitizers sanitizers_;
};

TEST_P(UpdaterKilled, LeavesARecoverableStateAtEveryPoint) {
    // A trace of one whole run numbers the calls of each kind; a point is one call of it. A file written
    // in many blocks is cut after its first block and before its last, not at every block between:
    // those leave the same half-written staged file.
    std::map<std::string, int> counts;
    std::vector<std::pair<std::string, int>> kill_points;
    {
        Installation inst;
        const fs::path log = inst.parent / "trace.log";
        const UpdateRun run = inst.launch(inst.package("1.23"), "upgrade",
                                          {[&](long pid) {
                                               attach(pid, {"-e", "trace=" + joined(MUTATING)}, log);
                                           },
                                           nullptr});
        ASSERT_EQ(run.updater_exit, 0) << run.err;
        std::vector<std::string> calls;  // each call's name and first argument, in order
        std::istringstream lines(read_file(log));
        for (std::string line; std::getline(lines, line);) {
            const std::string name = line.substr(0, line.find('('));
            if (std::find(MUTATING.begin(), MUTATING.end(), name) != MUTATING.end())
                calls.push_back(line.substr(0, line.find(',')));
        }
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::string name = calls[i].substr(0, calls[i].find('('));
            const int when = ++counts[name];
            const bool inside_a_run = name == "write" && i > 0 && i + 1 < calls.size() &&
                                      calls[i - 1] == calls[i] && calls[i + 1] == calls[i];
            if (!inside_a_run) kill_points.emplace_back(name, when);
        }
        ASSERT_GT(counts["renameat2"] + counts["rename"], 0);
    }
    int points = 0;
    int killed_runs = 0;
    std::string survived;
    int index = 0;
    for (const auto& [name, when] : kill_points) {
        if (index++ % SHARDS != GetParam()) continue;
        SCOPED_TRACE(name + " #" + std::to_string(when));
        ++points;
        Installation inst;
        const Digests old_program = inst.program();
        const Digests user = inst.user_data();
        const fs::path zip = inst.package("1.23");
        const UpdateRun run =
            inst.launch(zip, "upgrade",
                        {[&](long pid) {
                             attach(pid,
                                    {"-e", "trace=" + name, "-e",
                                     "inject=" + name + ":signal=KILL:when=" + std::to_string(when)},
                                    "/dev/null");
                         },
                         nullptr});
        EXPECT_EQ(inst.user_data(), user);
        const bool killed = run.updater_signal == SIGKILL;
        killed_runs += killed ? 1 : 0;
        if (!killed) survived += " " + name + " #" + std::to_string(when);
        const auto rollbacks = inst.beside(".KavloUpdateRollback-");
        ASSERT_LE(rollbacks.size(), 1u);
        const fs::path rollback = rollbacks.empty() ? fs::path() : rollbacks[0];
        const auto journal = rollback.empty() ? std::nullopt : backup::read_journal(rollback);
        const Digests expected_new = inst.new_program();
        const Digests installed = inst.installed_program();
        const bool old_in_place = inst.program() == old_program;
        const bool swapping = journal && journal->state == backup::JOURNAL_SWAPPING &&
                              old_roots_complete(inst, old_program, rollback);
        const bool new_in_place = installed == expected_new;
        EXPECT_TRUE(old_in_place || swapping || new_in_place) << "killed: " << killed;

        // The application's clean-up removes none of it (the lock, stale now, is put back after).
        const std::string lock = read_file(backup::lock_path(inst.root));
        const Digests before_status = tree_digest(inst.parent, {"tmp", "run.out", "run.err"});
        const auto status = platform::run_process({KAVLO_TOOL_PATH, "update-status", inst.root.string()});
        EXPECT_EQ(status.exit_code, 0);
        if (!lock.empty()) write_file(backup::lock_path(inst.root), lock);
        // (A folder whose journal says "installed" is the clean-up's to delete: the new program is in
        // place.)
        if (!new_in_place) {
            EXPECT_EQ(tree_digest(inst.parent, {"tmp", "run.out", "run.err"}), before_status);
        }

        // The same hand-off once more: the interrupted swap is settled first, then the update installs.
        const bool resumable = !lock.empty() && fs::exists(run.session);
        if (resumable) {
            const UpdateRun again =
                inst.run_updater(run.session.parent_path() / "KavloUpdater.exe",
                                 {"--session", run.session.string(), "--token", run.token});
            EXPECT_EQ(again.updater_exit, 0) << again.err;
            EXPECT_TRUE(inst.beside(".KavloUpdateRollback-").empty());
            EXPECT_TRUE(inst.beside(".KavloUpdateStage-").empty());
        }
        EXPECT_EQ(inst.installed_program(), expected_new) << "resumable: " << resumable;
        EXPECT_EQ(inst.user_data(), user);
        if (HasFailure()) return;
    }
    // Each point is a call the whole run makes, so each run is killed there.
    EXPECT_EQ(killed_runs, points) << "not killed at" << survived;
    EXPECT_GT(points, 10);
    std::cout << points << " points of " << index << ", " << killed_runs << " killed\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, UpdaterKilled, ::testing::Range(0, SHARDS));

// The swap only renames: every staged file and every staged folder is forced to disk before the first
// root of the installation moves, so that a power cut after the swap finds no empty or partial file.
TEST(UpdaterStaging, EveryStagedFileAndFolderIsForcedBeforeTheSwap) {
    const kavlo::test::KilledChildSanitizers sanitizers;
    Installation inst;
    const fs::path log = inst.parent / "trace.log";
    const UpdateRun run = inst.launch(
        inst.package("1.23"), "upgrade",
        {[&](long pid) {
             attach(pid,
                    {"-s", "4096", "-e", "trace=openat,mkdir,mkdirat,fsync,close,rename,renameat,renameat2"},
                    log);
         },
         nullptr});
    ASSERT_EQ(run.updater_exit, 0) << run.err;

    // The first quoted text of a call, and the number it returned.
    const auto quoted = [](const std::string& line) {
        const std::size_t from = line.find('"'), to = line.find('"', from + 1);
        return from == std::string::npos ? std::string() : line.substr(from + 1, to - from - 1);
    };
    const auto returned = [](const std::string& line) {
        const std::size_t at = line.rfind(" = ");
        return at == std::string::npos ? -1L : std::strtol(line.c_str() + at + 3, nullptr, 10);
    };
    // A path of the staged program tree: "{stage folder}/Kavlo" and below.
    const auto staged = [](const std::string& path) {
        const std::size_t stage = path.find("/.KavloUpdateStage-");
        if (stage == std::string::npos) return false;
        const std::size_t slash = path.find('/', stage + 1);
        if (slash == std::string::npos) return false;
        const std::string rest = path.substr(slash);
        return rest == "/Kavlo" || rest.starts_with("/Kavlo/");
    };
    std::map<long, std::string> open;
    std::set<std::string> files, folders, forced;
    bool swapped = false;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line) && !swapped;) {
        const std::string name = line.substr(0, line.find('('));
        const std::string path = quoted(line);
        if (name == "openat" && returned(line) >= 0) {
            open[returned(line)] = path;
            if (staged(path) && line.find("O_CREAT") != std::string::npos) files.insert(path);
        } else if ((name == "mkdir" || name == "mkdirat") && staged(path)) {
            folders.insert(path);
        } else if (name == "fsync") {
            forced.insert(open[std::strtol(line.c_str() + 6, nullptr, 10)]);
        } else if (name == "close") {
            open.erase(std::strtol(line.c_str() + 6, nullptr, 10));
        } else if (name.starts_with("rename") && path.starts_with(inst.root.string() + "/")) {
            swapped = true;
        }
    }
    ASSERT_TRUE(swapped) << read_file(log);
    ASSERT_GT(files.size(), 2u);
    for (const std::set<std::string>* made : {&files, &folders})
        for (const std::string& path : *made) EXPECT_TRUE(forced.count(path)) << path;
}

}  // namespace
}  // namespace kavlo::updater::testing
