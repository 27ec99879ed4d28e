/*
 * Runs child processes behind pipes, each leading its own process group, and tracks them until
 * they are reaped. spawn and fork fill in a Child; read_line and wait both collect output through
 * drain, which appends to the buffers in result_ that read_line then takes lines from. A child is
 * reaped once, by wait or kill_group, and reaped_ records it so that no later call signals a pid
 * the system may have given away again.
 */
#include "tests/store/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

extern char** environ;

namespace kavlo::test {
namespace {

// Close-on-exec keeps these ends out of programs started later; a stray copy of a write end would
// hold back end of file from its reader.
void make_pipe(int fd[2]) {
    if (::pipe2(fd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// With SIGPIPE ignored, writing to a child that has died fails with EPIPE, which Child::write
// throws, instead of ending the test process.
const bool SIGPIPE_IGNORED = (::signal(SIGPIPE, SIG_IGN), true);

constexpr const char* KILLED_CHILD_OPTIONS = "detect_leaks=0:report_globals=0";

// Keeps unset (nullopt) apart from set but empty, so that the destructor below can restore either
// state exactly.
std::optional<std::string> asan_options() {
    const char* value = std::getenv("ASAN_OPTIONS");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

const std::string& python3() {
    static const std::string found = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    return found;
}

KilledChildSanitizers::KilledChildSanitizers() : before_(asan_options()) {
    ::setenv("ASAN_OPTIONS", assignment().substr(std::string_view("ASAN_OPTIONS=").size()).c_str(), 1);
}

KilledChildSanitizers::~KilledChildSanitizers() {
    if (before_)
        ::setenv("ASAN_OPTIONS", before_->c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
}

std::string KilledChildSanitizers::assignment() {
    // Later options win: the sweep's come after any the run was given.
    const std::optional<std::string> given = asan_options();
    // With "halt_on_error=1" given, the result is
    // "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:report_globals=0"; unset or empty adds no
    // leading colon.
    return "ASAN_OPTIONS=" + (given && !given->empty() ? *given + ":" : std::string()) + KILLED_CHILD_OPTIONS;
}

Child Child::spawn(const std::vector<std::string>& argv) {
    (void)SIGPIPE_IGNORED;
    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on descriptors 0 to 2, so just these three survive the exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Child child;
    const int rc = ::posix_spawnp(&child.pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Handed over before rc is checked: on failure the throw destroys child, which closes these
    // ends, and reaped_ keeps its destructor from killing anything.
    child.in_ = in[1];
    child.out_ = out[0];
    child.err_ = err[0];
    if (rc != 0) {
        child.reaped_ = true;
        throw std::system_error(rc, std::generic_category(), "posix_spawnp " + argv[0]);
    }
    return child;
}

Child Child::fork(const std::function<void(int notify)>& body) {
    int out[2];
    make_pipe(out);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    // Parent and child both call setpgid, so the group exists whichever runs first and kill_group
    // can reach it. _exit skips the exit handlers and static destructors copied from the test
    // process; a body that throws ends with code 3.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::close(out[0]);
        int code = 0;
        try {
            body(out[1]);
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    ::setpgid(pid, pid);
    ::close(out[1]);
    Child child;
    child.pid_ = pid;
    child.out_ = out[0];
    return child;
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      in_(other.in_),
      out_(other.out_),
      err_(other.err_),
      reaped_(other.reaped_),
      result_(std::move(other.result_)) {
    // Leaves the source with nothing to kill or close when it is destroyed.
    other.pid_ = -1;
    other.in_ = other.out_ = other.err_ = -1;
    other.reaped_ = true;
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) kill_group();
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

void Child::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(in_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write to child");
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Child::close_input() { close_fd(in_); }

// Reads both streams together so that a child filling standard error can't block while standard
// output is awaited. Returns at the deadline, once both streams are closed or, without until_eof,
// after one read of standard output.
void Child::drain(std::chrono::steady_clock::time_point deadline, bool until_eof) {
    for (;;) {
        pollfd fds[2];
        nfds_t count = 0;
        if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
        if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
        if (count == 0) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        const int ready = ::poll(fds, count, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        for (nfds_t i = 0; i < count; ++i) {
            // A hang-up sets revents without POLLIN; the read then returns 0 and the descriptor is
            // closed.
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            const bool is_out = fds[i].fd == out_;
            if (n <= 0) {
                close_fd(is_out ? out_ : err_);
                continue;
            }
            (is_out ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(n));
            if (!until_eof && is_out) return;
        }
    }
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looks in the buffer first, as one read may bring several lines: "a\nb" gives "a" and
        // keeps "b". An unfinished last line stays in result_.out for wait to return.
        const std::size_t end = result_.out.find('\n');
        if (end != std::string::npos) {
            std::string line = result_.out.substr(0, end);
            result_.out.erase(0, end + 1);
            return line;
        }
        if (out_ < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        drain(deadline, false);
    }
}

void Child::kill_group() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // Recorded without looking at status; waitpid serves here to reap the child.
    result_.exit_code = -1;
    result_.signal = SIGKILL;
}

ChildResult Child::wait(std::chrono::milliseconds timeout) {
    close_input();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Output is drained before the exit is awaited, since a child blocked on a full pipe would
    // never exit.
    drain(deadline, true);
    while (!reaped_) {
        int status = 0;
        // WNOHANG keeps the deadline in force for a child that closes its output but runs on.
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_group();
            break;
        }
        // The output is closed; only the exit itself is left to come. Poll the status in short steps.
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 5);
    }
    return result_;
}

}  // namespace kavlo::test
