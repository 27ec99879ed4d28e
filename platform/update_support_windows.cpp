// Windows implementation of platform/update_support.h.
#ifdef _WIN32

#include "platform/windows_support.h"
// windows.h first.
#include "platform/update_support.h"

namespace kavlo::platform {

namespace {

constexpr UINT ERROR_ICON = 16;        // MB_ICONERROR
constexpr UINT INFORMATION_ICON = 64;  // MB_ICONINFORMATION

using MessageBoxTimeout = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

}  // namespace

// Blocks until the user closes the box, which has no owner window. The strings from wide() are
// temporaries that live to the end of the full call expression, so their c_str() pointers hold for
// as long as the box is open.
void show_message(std::string_view title, std::string_view text, bool error) noexcept {
    MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(),
                MB_OK | (error ? ERROR_ICON : INFORMATION_ICON));
}

void show_timed_message(std::string_view title, std::string_view text,
                        std::chrono::milliseconds limit) noexcept {
    // GetModuleHandleW takes no reference on the module, so there is nothing to free.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    // Exported by user32 but declared in no header; reached through the generic function type.
    const FARPROC found = user32 ? GetProcAddress(user32, "MessageBoxTimeoutW") : nullptr;
    const auto timed =
        found ? reinterpret_cast<MessageBoxTimeout>(reinterpret_cast<void (*)()>(found)) : nullptr;
    if (!timed) {
        // The fallback box has no time limit: it stays until the user closes it.
        show_message(title, text, false);
        return;
    }
    timed(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | INFORMATION_ICON, 0,
          static_cast<DWORD>(limit.count()));
}

ExitWait wait_for_exit(std::int64_t pid, std::chrono::milliseconds limit, std::chrono::milliseconds) {
    // A process id is a 32-bit value, so a pid outside that range names no process. The check also
    // keeps the cast below lossless.
    if (pid <= 0 || pid > 0xFFFFFFFF) return ExitWait::ended;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return ExitWait::ended;
    // A process handle becomes signalled when the process exits, so the system wakes this wait and
    // the unnamed third duration goes unused.
    const DWORD result = WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    CloseHandle(process);
    if (result == WAIT_OBJECT_0) return ExitWait::ended;
    return result == WAIT_TIMEOUT ? ExitWait::timed_out : ExitWait::failed;
}

bool delete_at_reboot(const std::filesystem::path& path) noexcept {
    // A null target with this flag means delete at the next restart. True says that the request
    // was registered, not that the file is gone.
    return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

// Windows has no executable permission bit to set.
void set_executable(const std::filesystem::path&) {}

}  // namespace kavlo::platform

#endif  // _WIN32
