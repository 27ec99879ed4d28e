#pragma once
// What the rigctld link's tests need around the child programs: executable wrapper scripts in a
// temporary folder, the fake rigctld's log, the rigctld children of this test process and the TCP
// addresses a process listens on (as `ss -ltnp` shows them).

#include <filesystem>
#include <string>
#include <vector>

#include "store/storage/settings_file.h"

namespace kavlo::test {

// Writes an executable script.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body);

// A wrapper that runs the compiled fake rigctld (helpers/fake_rigctld.cpp) with these behaviour
// options, logging to `log`.
std::filesystem::path fake_rigctld(const std::filesystem::path& folder, const std::string& name,
                                   const std::string& options, const std::filesystem::path& log);

// The fake's log: the argument lists it was started with, and the number of requests it answered.
struct FakeLog {
    std::vector<std::vector<std::string>> starts;
    int served = 0;
    int holding = 0;  // the request a fake started with --hold waits before
};
FakeLog read_fake_log(const std::filesystem::path& log);

// Process ids of this process's children whose command line mentions rigctld.
std::vector<int> rigctld_children();
// The command line of a process, one argument each.
std::vector<std::string> command_line(int pid);
// The local addresses ("127.0.0.1:4532") of the TCP sockets the process listens on.
std::vector<std::string> listening_addresses(int pid);

// Settings of an enabled Hamlib radio reached through `rigctld`.
store::storage::Settings hamlib_settings(const std::string& rigctld, const std::string& model,
                                         const std::string& port, store::storage::Settings baud);

}  // namespace kavlo::test
