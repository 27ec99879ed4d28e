// POSIX implementation of platform/update_support.h.
#ifndef _WIN32

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/update_support.h"

namespace kavlo::platform {

void show_message(std::string_view title, std::string_view text, bool error) noexcept {
    std::FILE* stream = error ? stderr : stdout;
    const std::string line = std::string(title) + ": " + std::string(text) + "\n";
    // The line goes out in one call, so messages of other threads cannot land in the middle of it.
    // The flush makes it appear at once even when the output is a pipe or a file.
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

void show_timed_message(std::string_view title, std::string_view text, std::chrono::milliseconds) noexcept {
    show_message(title, text, false);
}

ExitWait wait_for_exit(std::int64_t pid, std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Probed before the clock is read, so a limit of 0 still recognises a process that has
        // ended. With a limit of 1000 ms and a poll of 300 ms, the probes come at about 0, 300,
        // 600, 900 and 1200 ms.
        if (!process_alive(pid)) return ExitWait::ended;
        if (std::chrono::steady_clock::now() >= deadline) return ExitWait::timed_out;
        std::this_thread::sleep_for(poll);
    }
}

bool delete_at_reboot(const std::filesystem::path&) noexcept { return false; }

void set_executable(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    // Shifting the read bits right by two turns them into the execute bits of the same classes:
    // 0640 gives 0440, then 0110, and the file ends as 0750.
    const mode_t readable = st.st_mode & 0444;
    if (::chmod(path.c_str(), (st.st_mode & 07777) | (readable >> 2)) != 0)
        throw std::system_error(errno, std::generic_category(), path.string());
}

}  // namespace kavlo::platform

#endif  // !_WIN32
