// Windows implementation of the system parts of platform/elevation.h: ShellExecuteExW with "runas".
#ifdef _WIN32

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <string>

#include "platform/elevation.h"
#include "platform/windows_support.h"

namespace kavlo::platform {

namespace {

class RunAs final : public Elevator {
  public:
    ElevatedResult run(const ElevatedRequest& request) override {
        // These strings stay in locals because info holds only raw pointers into them, which must
        // remain valid during the ShellExecuteExW call.
        const std::wstring program = request.program.wstring();
        // The program is left out of the parameters, as lpFile already names it.
        const std::wstring parameters = wide(windows_command_line(request.arguments));
        const std::wstring folder = request.working_folder.wstring();
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // Asks for the process handle back; without it there would be nothing to wait on or read
        // an exit code from. The handle is then ours to close.
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = L"runas";
        info.lpFile = program.c_str();
        info.lpParameters = parameters.c_str();
        info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
        info.nShow = SW_HIDE;
        ElevatedResult result;
        if (!ShellExecuteExW(&info)) {
            const DWORD code = GetLastError();
            result.outcome =
                code == ERROR_CANCELLED ? ElevatedResult::Outcome::declined : ElevatedResult::Outcome::failed;
            result.error_code = static_cast<int>(code);
            return result;
        }
        if (info.hProcess == nullptr) {
            // The shell handed the run to a running process; no exit code can come back.
            result.outcome = ElevatedResult::Outcome::failed;
            return result;
        }
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout);
        // The default time-out of 120 seconds arrives here as 120000 ms.
        if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(milliseconds.count())) == WAIT_TIMEOUT) {
            TerminateProcess(info.hProcess, 124);
            result.outcome = ElevatedResult::Outcome::timed_out;
            result.exit_code = 124;
        } else {
            // Starts at 1 so that, if the exit code cannot be read, the run does not pass for a
            // success.
            DWORD code = 1;
            GetExitCodeProcess(info.hProcess, &code);
            result.outcome = ElevatedResult::Outcome::finished;
            result.exit_code = static_cast<int>(code);
        }
        CloseHandle(info.hProcess);
        return result;
    }
};

}  // namespace

std::unique_ptr<Elevator> system_elevator() { return std::make_unique<RunAs>(); }

bool is_windows() noexcept { return true; }

std::filesystem::path system_folder() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT size = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    // On success the size excludes the terminating null. 0 means the call failed, and a value
    // above MAX_PATH is the space it would have needed, with no path in the buffer; both give an
    // empty path, which callers must expect.
    if (size == 0 || size > MAX_PATH) return {};
    return std::filesystem::path(std::wstring(buffer, size));
}

}  // namespace kavlo::platform

#endif
