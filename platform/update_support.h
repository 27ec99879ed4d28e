#pragma once
// What the updater needs of the system beyond files and processes: its message boxes, waiting for the
// application's process to end, deleting its own copy at the next reboot, and the executable bit of
// the program files it installs. Windows and POSIX forms; on POSIX a message is a line on the standard
// output or error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kavlo::platform {

// Windows waits on the process handle; other systems probe the process id.
#ifdef _WIN32
inline constexpr bool WAITS_ON_PROCESS_HANDLE = true;
#else
inline constexpr bool WAITS_ON_PROCESS_HANDLE = false;
#endif

// A message box without owner window (error or information icon), waiting for OK; on POSIX the line
// "{title}: {text}" on the standard error (error) or output.
void show_message(std::string_view title, std::string_view text, bool error) noexcept;

// An information box that closes itself after `limit` (Windows MessageBoxTimeoutW; the plain box of
// show_message when that function is missing). On POSIX the line of show_message; nothing waits.
void show_timed_message(std::string_view title, std::string_view text,
                        std::chrono::milliseconds limit) noexcept;

enum class ExitWait { ended, timed_out, failed };

// Waits at most `limit` for the process `pid` to end: on Windows on its handle (no handle means it has
// ended), elsewhere by probing it every `poll`. Ids of 0 or less have ended.
ExitWait wait_for_exit(std::int64_t pid, std::chrono::milliseconds limit, std::chrono::milliseconds poll);

// Windows: schedules the file for deletion at the next reboot (MoveFileExW, MOVEFILE_DELAY_UNTIL_REBOOT);
// true when scheduled. Other systems have no such thing: nothing is done and the answer is false.
bool delete_at_reboot(const std::filesystem::path& path) noexcept;

// Makes a program file executable by everyone who may read it (POSIX mode bits); nothing on Windows.
void set_executable(const std::filesystem::path& path);

}  // namespace kavlo::platform
