#pragma once
// Running a program with administrator rights: on Windows through the "runas" verb (one UAC prompt per
// run, waited for with a time-out); elsewhere there is no such thing, and tests use the runner that
// starts the program directly without elevation.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kavlo::platform {

struct ElevatedRequest {
    // An absolute path; an elevated program is never looked up on the search path.
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path working_folder;  // empty: the caller's
    std::chrono::seconds timeout{120};
};

struct ElevatedResult {
    enum class Outcome {
        finished,     // exit_code holds the program's exit code
        declined,     // the user declined the prompt
        failed,       // it could not be started; error_code holds the system's error number
        timed_out,    // ended with exit code 124 after the time-out
        unavailable,  // this system has no elevation
    };
    Outcome outcome = Outcome::unavailable;
    int exit_code = 0;
    int error_code = 0;
};

class Elevator {
  public:
    virtual ~Elevator() = default;
    virtual ElevatedResult run(const ElevatedRequest& request) = 0;
};

// The system's elevation: ShellExecuteExW with "runas" on Windows; elsewhere every run is `unavailable`.
std::unique_ptr<Elevator> system_elevator();
// Starts the program directly, without elevation (tests, and the fake tools on Linux).
std::unique_ptr<Elevator> unelevated_runner();

// The arguments joined into one Windows command line, each quoted as the C runtime's parser reads it
// back (backslashes doubled only before a quote).
std::string windows_command_line(const std::vector<std::string>& arguments);

// True on Windows.
bool is_windows() noexcept;
// The Windows system folder (C:\Windows\System32), asked of the system; empty elsewhere.
std::filesystem::path system_folder();

}  // namespace kavlo::platform
