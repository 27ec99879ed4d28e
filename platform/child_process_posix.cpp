#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/child_process.h"

extern char** environ;

namespace kavlo::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(other.id_), handle_(other.handle_), ended_(other.ended_) {
    other.id_ = 0;
    other.ended_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        end(std::chrono::milliseconds{0});
        id_ = other.id_;
        handle_ = other.handle_;
        ended_ = other.ended_;
        other.id_ = 0;
        other.ended_ = true;
    }
    return *this;
}

ChildProcess::~ChildProcess() { end(std::chrono::milliseconds{0}); }

ChildProcess ChildProcess::start(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "ChildProcess::start");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Descriptors this process opened without close-on-exec (sockets, ports, locks) stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), argv[0]);
    ChildProcess child;
    child.id_ = pid;
    child.ended_ = false;
    return child;
}

bool ChildProcess::running() {
    if (ended_) return false;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return true;
    ended_ = true;  // ended and reaped, or no longer ours to wait for
    return false;
}

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return true;
}

void ChildProcess::end(std::chrono::milliseconds grace) noexcept {
    if (!running()) return;
    ::kill(static_cast<pid_t>(id_), SIGTERM);
    if (grace.count() > 0 && wait_for(grace)) return;
    if (!running()) return;
    ::kill(static_cast<pid_t>(id_), SIGKILL);
    while (::waitpid(static_cast<pid_t>(id_), nullptr, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
}

std::string find_on_search_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty()) return {};
    const std::string folders(path);
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t colon = std::min(folders.find(':', start), folders.size());
        // An empty entry stands for the current folder, as for the shell.
        const std::string folder = colon == start ? "." : folders.substr(start, colon - start);
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        std::error_code ignored;
        if (std::filesystem::is_regular_file(candidate, ignored) && ::access(candidate.c_str(), X_OK) == 0) {
            return std::filesystem::absolute(candidate, ignored).string();
        }
        start = colon + 1;
    }
    return {};
}

}  // namespace kavlo::platform

#endif
