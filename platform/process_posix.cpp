// POSIX implementation of platform/process.h.
#ifndef _WIN32

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/files.h"
#include "platform/process.h"

extern char** environ;

namespace kavlo::platform {
namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    }
    ~Pipe() { close_both(); }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    void close_both() {
        close_end(0);
        close_end(1);
    }
};

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          std::chrono::milliseconds timeout, const std::string& working_directory) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "run_process");
    // A child that exits before reading all its input must not kill us with SIGPIPE.
    static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)sigpipe_ignored;
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    // No other descriptor of ours (an open archive, a folder lock) lives on in the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), argv[0]);
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);

    ProcessResult result;
    std::size_t written = 0;
    if (input.empty()) in.close_end(1);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
        if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;
            ::kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in.fd[1]) {
                const ssize_t w = ::write(in.fd[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 || written == input.size()) in.close_end(1);
                continue;
            }
            const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
            if (r > 0) {
                (fds[i].fd == out.fd[0] ? result.out : result.err)
                    .append(buffer, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                if (fds[i].fd == out.fd[0])
                    out.close_end(0);
                else
                    err.close_end(0);
            }
        }
    }
    in.close_end(1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::int64_t start_detached(const std::vector<std::string>& argv, const std::string& working_directory) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "start_detached");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors this process opened without close-on-exec (locks, pipes of workers) must not live
    // on in the new process.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: closing the terminal or ending this process leaves it running.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), argv[0]);
    return pid;
}

std::int64_t current_process_id() noexcept { return ::getpid(); }

void widen_output_pipe() noexcept {
#ifdef F_SETPIPE_SZ
    constexpr int WIDE = 1 << 20;
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const int now = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (now >= 0 && now < WIDE) (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, WIDE);
#endif
}

void release_free_memory() noexcept {
#ifdef __GLIBC__
    (void)::malloc_trim(0);
#endif
}

void keep_freed_memory_on_large_pages() noexcept {
#ifdef __GLIBC__
    (void)::mallopt(M_MMAP_MAX, 0);
    (void)::mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's allocator has no such settings, and would map and mark shadow for the whole stretch
    // on every start.)
    // One arena: what the helper threads allocate (the logs they read and parse) lies in the main heap
    // too, inside the stretch marked below.
    (void)::mallopt(M_ARENA_MAX, 1);
    // The heap is grown once by a stretch that is handed straight back: with no mapping of its own and
    // no trimming, later blocks are carved from it, and its marking stays. Only address space is taken
    // here; a page is backed once it is first written. Where the heap cannot grow so far, nothing is
    // marked.
    constexpr std::size_t STRETCH = std::size_t{512} << 20;
    void* stretch = std::malloc(STRETCH);
    if (stretch == nullptr) return;
    prefer_large_pages(stretch, STRETCH);
    std::free(stretch);
#endif
}

bool process_alive(std::int64_t pid) noexcept {
    if (pid <= 0 || pid > INT_MAX) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    // EPERM: the process exists but belongs to another user.
    return errno == EPERM;
}

void terminate_detached(std::int64_t pid) noexcept {
    if (pid <= 0) return;
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
    while (::waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace kavlo::platform

#endif
