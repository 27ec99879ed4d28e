#pragma once
// Running other programs: a run with captured output and a time-out, and a detached start. POSIX and
// Windows forms.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kavlo::platform {

struct ProcessResult {
    int exit_code = -1;      // the exit status, or -1 when the program was killed or did not start
    int signal = 0;          // the signal that ended it, if any
    bool timed_out = false;  // killed after the time-out
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH when it has no folder; on Windows in PATH's folders only, ".exe" added
// to a name without extension) with the given standard input, collecting standard output and error. The
// program is killed when it runs longer than `timeout` (on Windows with whatever it started). Throws
// std::system_error when it cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60),
                          const std::string& working_directory = {});

// Starts argv[0] (looked up in PATH when it has no "/") detached from this process: in a session of its
// own, in `working_directory`, inheriting standard input, output and error but no other descriptor, and
// never waited for. Returns its process id. Throws std::system_error when it cannot be started
// (including a working folder that does not exist).
std::int64_t start_detached(const std::vector<std::string>& argv, const std::string& working_directory);

// This process's id.
std::int64_t current_process_id() noexcept;

// When standard output is a pipe, asks for a larger buffer (Linux: up to 1 MiB), so that a program that
// writes much text waits less on its reader; nothing where pipes have no such setting or it is refused.
void widen_output_pipe() noexcept;

// Hands the memory the allocator keeps free (also what helper threads freed) back to the system, after
// work that allocated much and freed most of it (glibc: malloc_trim); nothing where there is no such
// call.
void release_free_memory() noexcept;

// For a short-lived tool that reads and writes files of many megabytes: the allocator keeps what the
// program frees for its next use instead of handing it back to the system at once (glibc: no mapping of
// its own for a large buffer, no trimming of the heap's top), every thread allocates from the one heap
// (glibc: a single arena; small blocks still come from each thread's own cache), and the first few
// hundred megabytes of that heap are backed by large pages where the system offers them (Linux's
// transparent huge pages). On a virtual machine the first touch of each 4 KiB page costs a fault that
// outweighs the work on it; here it is one fault for two megabytes. Called once at start, before any
// helper thread; nothing where there are no such settings.
void keep_freed_memory_on_large_pages() noexcept;

// True while a process with this id exists (also one of another user); false for ids of 0 or less.
bool process_alive(std::int64_t pid) noexcept;

// Ends a program started with start_detached together with everything it started (its session's
// process group), and reaps it when it is our child. Windows has no such group: only the program itself
// ends there. Ids of 0 or less are ignored.
void terminate_detached(std::int64_t pid) noexcept;

}  // namespace kavlo::platform
