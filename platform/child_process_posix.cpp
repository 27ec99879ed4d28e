#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/child_process.h"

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
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A failed exec reports its errno through this pipe; a successful one closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::system_error(error, std::generic_category(), argv[0]);
    }
    if (pid == 0) {
        // A copy of a threaded process: only async-signal-safe calls until the exec.
        // The child dies with the thread that started it, so a killed program leaves no child behind
        // holding the serial port; the check covers a parent gone before the request was made.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
        // Descriptors this process opened without close-on-exec (sockets, ports, locks) stay here.
        ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
        ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
        ::execv(args[0], args.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw std::system_error(error, std::generic_category(), argv[0]);
    }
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
