// Windows implementation of platform/child_process.h.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/child_process.h"
#include "platform/elevation.h"
#include "platform/windows_support.h"

namespace kavlo::platform {
namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The job every child joins: kill-on-close, and its one handle is never closed by us, so the system
// closes it (and ends the children) when this program ends, however it ends.
HANDLE children_job() {
    // Built once, on the first call, and kept for the whole run. A null result is kept too, so a
    // failed creation is not tried again and later children start outside a job.
    static const HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return created;
    }();
    return job;
}

}  // namespace

// The source is left marked as ended, so its destructor returns at once and the process handle has
// exactly one owner.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(other.id_), handle_(other.handle_), ended_(other.ended_) {
    other.id_ = 0;
    other.handle_ = 0;
    other.ended_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended first, since overwriting handle_ would lose the only
        // handle to it. Even with a grace of 0 this can block for up to two seconds, see end().
        end(std::chrono::milliseconds{0});
        id_ = other.id_;
        handle_ = other.handle_;
        ended_ = other.ended_;
        other.id_ = 0;
        other.handle_ = 0;
        other.ended_ = true;
    }
    return *this;
}

ChildProcess::~ChildProcess() { end(std::chrono::milliseconds{0}); }

ChildProcess ChildProcess::start(const std::vector<std::string>& argv) {
    // Checked up front because argv.front() names the program further down.
    if (argv.empty())
        throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), "CreateProcess");
    // Not const: CreateProcessW may write into the command line buffer it is given, so it needs
    // storage of its own.
    std::wstring line = wide(windows_command_line(argv));
    // The TRUE makes the NUL handle inheritable; without it the child could not use it as its
    // standard handles.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "NUL");
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device;
    PROCESS_INFORMATION info{};
    const std::wstring program = wide(argv.front());
    // Suspended until it is in the job, so that nothing it starts escapes the job.
    const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    // Read before CloseHandle, which may replace the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(null_device);
    if (!ok) throw std::system_error(static_cast<int>(error), std::system_category(), argv.front());
    if (HANDLE job = children_job(); job != nullptr) AssignProcessToJobObject(job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    ChildProcess child;
    child.id_ = info.dwProcessId;
    // Ownership of the process handle passes to the child object here; wait_for or end closes it.
    // The thread handle is not needed after the resume and is already closed.
    child.handle_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    child.ended_ = false;
    return child;
}

// A wait of zero is a poll. It has a side effect: the first call that finds the process over also
// closes the handle and marks the object as ended.
bool ChildProcess::running() { return !wait_for(std::chrono::milliseconds{0}); }

// True means the child is over, and it stays true on later calls without touching the closed
// handle. Any wait result other than a time-out counts as over.
bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    if (ended_) return true;
    // Negative time-outs become 0, and the upper bound keeps a long one below INFINITE
    // (0xFFFFFFFF), which would never return. So -5 polls once, and the longest wait is about 24.8
    // days.
    const DWORD limit = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, 0x7FFFFFFF));
    if (WaitForSingleObject(handle_of(handle_), limit) == WAIT_TIMEOUT) return false;
    CloseHandle(handle_of(handle_));
    handle_ = 0;
    ended_ = true;
    return true;
}

void ChildProcess::end(std::chrono::milliseconds grace) noexcept {
    if (ended_) return;
    // A console program started without a console of its own has no polite end that reaches it, so
    // the end is TerminateProcess at once; the wait covers the system's tidying.
    TerminateProcess(handle_of(handle_), 1);
    // The grace only lengthens this wait: 0 waits up to 2000 ms, 5000 waits up to 5000 ms. If the
    // process is still not gone by then, the handle is given up so that the object always leaves
    // here as ended.
    if (!wait_for(std::max(grace, std::chrono::milliseconds{2000}))) {
        CloseHandle(handle_of(handle_));
        handle_ = 0;
        ended_ = true;
    }
}

// Tries the folders of PATH in order and returns the first regular file as an absolute path, or an
// empty string. The name is taken as given, with no extension added, so "tool" does not find
// "tool.exe".
std::string find_on_search_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty()) return {};
    const std::string folders(path);
    std::size_t start = 0;
    while (start < folders.size()) {
        // With "C:\a;D:\b" the first separator is at 4, so the next entry starts at 5; there find
        // gives npos, min turns it into the size 9, and start becomes 10, which ends the loop.
        const std::size_t semicolon = std::min(folders.find(';', start), folders.size());
        if (semicolon > start) {
            const std::filesystem::path candidate =
                std::filesystem::path(folders.substr(start, semicolon - start)) / name;
            // With an error code instead of exceptions, an entry that is missing or unreadable
            // simply counts as no match and the search goes on.
            std::error_code ignored;
            if (std::filesystem::is_regular_file(candidate, ignored)) {
                return std::filesystem::absolute(candidate, ignored).string();
            }
        }
        start = semicolon + 1;
    }
    return {};
}

}  // namespace kavlo::platform

#endif
