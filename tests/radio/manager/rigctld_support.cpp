/*
 * Supplies tests with executable wrappers, a parsed log of the fake program, process lookups and
 * ready-made settings. A wrapper passes the log path to the fake, and the log is later read back
 * as one JSON record per line. The process lookups read Linux's /proc as text and split it, while
 * listening sockets come from the output of the ss tool. Unreadable files give empty text, so a
 * process that has vanished yields empty results instead of an error.
 */
#include "tests/radio/manager/rigctld_support.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/process.h"

namespace kavlo::test {

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// pid and parent pid from /proc/<pid>/stat (the name in parentheses may hold spaces).
std::pair<int, int> ids_of(const std::string& stat) {
    // Searching from the end copes with a name that itself contains a parenthesis: "42 (a) b) S 7"
    // gives pid 42 and parent 7. Adding 2 skips the parenthesis and the space after it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return {0, 0};
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    return {std::atoi(stat.c_str()), parent};
}

}  // namespace

fs::path write_script(const fs::path& path, const std::string& body) {
    // The temporary stream closes at the end of this statement, so the content is complete before
    // the script is run; Linux refuses to execute a file still open for writing.
    std::ofstream(path, std::ios::binary) << body;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    return path;
}

fs::path fake_rigctld(const fs::path& folder, const std::string& name, const std::string& options,
                      const fs::path& log) {
    // With exec the fake replaces the shell and keeps its pid, so the process the caller started
    // is the fake itself. The options stay unquoted so that the shell splits them into words,
    // while "$@" passes the caller's arguments on intact.
    return write_script(folder / name, "#!/bin/sh\nexec '" + std::string(KAVLO_FAKE_RIGCTLD) + "' --log '" +
                                           log.string() + "' " + options + " -- \"$@\"\n");
}

FakeLog read_fake_log(const fs::path& log) {
    FakeLog result;
    std::istringstream lines(slurp(log));
    for (std::string line; std::getline(lines, line);) {
        // Parsing without exceptions turns a malformed line into a discarded value that contains
        // no keys, so the line is skipped. Starts accumulate over the log, whereas for the two
        // numbers the last record wins.
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.contains("args")) result.starts.push_back(record["args"].get<std::vector<std::string>>());
        if (record.contains("served")) result.served = record["served"].get<int>();
        if (record.contains("holding")) result.holding = record["holding"].get<int>();
    }
    return result;
}

std::vector<int> rigctld_children() {
    const int self = ids_of(slurp("/proc/self/stat")).first;
    std::vector<int> children;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto [pid, parent] = ids_of(slurp(entry.path() / "stat"));
        if (parent != self) continue;
        for (const std::string& argument : command_line(pid)) {
            if (argument.find("rigctld") != std::string::npos) {
                children.push_back(pid);
                // Stopping at the first match lists a pid once even if several of its arguments
                // mention the name.
                break;
            }
        }
    }
    return children;
}

std::vector<std::string> command_line(int pid) {
    std::vector<std::string> arguments;
    std::istringstream raw(slurp("/proc/" + std::to_string(pid) + "/cmdline"));
    // The kernel separates arguments with zero bytes, so arguments containing spaces stay whole.
    for (std::string argument; std::getline(raw, argument, '\0');) arguments.push_back(argument);
    return arguments;
}

std::vector<std::string> listening_addresses(int pid) {
    const platform::ProcessResult ss = platform::run_process({"ss", "-ltnpH"});
    std::vector<std::string> addresses;
    std::istringstream lines(ss.out);
    // The trailing comma keeps pid 12 from matching "pid=123,".
    const std::string owner = "pid=" + std::to_string(pid) + ",";
    for (std::string line; std::getline(lines, line);) {
        if (line.find(owner) == std::string::npos) continue;
        std::istringstream fields(line);
        // The local address is the fourth column, so the three before it are read only to be
        // passed over.
        std::string state, received, sent, local;
        fields >> state >> received >> sent >> local;
        addresses.push_back(local);
    }
    return addresses;
}

store::storage::Settings hamlib_settings(const std::string& rigctld, const std::string& model,
                                         const std::string& port, store::storage::Settings baud) {
    return {{"radio_enabled", true},        {"radio_model", "その他Hamlib対応機"}, {"radio_method", "Hamlib"},
            {"radio_hamlib_model", model},  {"radio_hamlib_path", rigctld},        {"radio_port", port},
            {"radio_baud", std::move(baud)}};
}

}  // namespace kavlo::test
