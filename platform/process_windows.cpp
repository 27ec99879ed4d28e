// Windows implementation of platform/process.h.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/elevation.h"
#include "platform/process.h"
#include "platform/windows_support.h"

namespace kavlo::platform {
namespace {

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset(HANDLE h = nullptr) noexcept {
        if (h_ != nullptr) CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

  private:
    HANDLE h_ = nullptr;
};

// An anonymous pipe whose one end goes to the child (inheritable) and whose other end stays here.
struct Pipe {
    Handle read, write;
    explicit Pipe(bool child_reads) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        if (!CreatePipe(&r, &w, &inherit, 65536)) fail("CreatePipe");
        read.reset(r);
        write.reset(w);
        if (!SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0)) fail("SetHandleInformation");
    }
};

bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A name without a folder is looked up in the folders of PATH only (never the current folder, which the
// system's own search would try first), with ".exe" added when it has no extension.
std::wstring program_path(const std::string& name) {
    const std::wstring program = wide(name);
    if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
    const bool bare = program.find(L'.') == std::wstring::npos;
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring folders(size, L'\0');
    folders.resize(GetEnvironmentVariableW(L"PATH", folders.data(), size));
    std::size_t start = 0;
    while (start < folders.size()) {
        const std::size_t semicolon = std::min(folders.find(L';', start), folders.size());
        std::wstring folder = folders.substr(start, semicolon - start);
        start = semicolon + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (folder.empty()) continue;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        if (is_file(folder + program)) return folder + program;
        if (bare && is_file(folder + program + L".exe")) return folder + program + L".exe";
    }
    fail(name, ERROR_FILE_NOT_FOUND);
}

// Everything waiting in the pipe, without blocking; the handle is closed once the pipe has ended (the
// last writer gone and nothing left). True when something was read.
bool drain(Handle& pipe, std::string& into) {
    if (!pipe) return false;
    DWORD available = 0;
    if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
        pipe.reset();
        return false;
    }
    if (available == 0) return false;
    char buffer[65536];
    DWORD got = 0;
    if (!ReadFile(pipe.get(), buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) {
        pipe.reset();
        return false;
    }
    into.append(buffer, got);
    return got > 0;
}

// As much of the input as the pipe takes now (the pipe is in non-blocking mode); the handle is closed
// when all is written or the child has closed its end. True when something was written.
bool feed(Handle& pipe, const std::string& input, std::size_t& written) {
    if (!pipe) return false;
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 4096));
    if (!WriteFile(pipe.get(), input.data() + written, chunk, &put, nullptr)) {
        pipe.reset();
        return false;
    }
    written += put;
    if (written == input.size()) pipe.reset();
    return put > 0;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          std::chrono::milliseconds timeout, const std::string& working_directory) {
    if (argv.empty()) fail("run_process", ERROR_INVALID_PARAMETER);
    const std::wstring program = program_path(argv.front());
    std::wstring line = wide(windows_command_line(argv));
    const std::wstring folder = wide(working_directory);
    Pipe in(true), out(false), err(false);

    // Only these three handles reach the child: a run on another thread must not pass our pipe ends to
    // its child, whose life would then hold our pipes open.
    HANDLE inherited[3] = {in.read.get(), out.write.get(), err.write.get()};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_storage(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) fail("InitializeProcThreadAttributeList");
    struct ListEnd {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListEnd() { DeleteProcThreadAttributeList(list); }
    } list_end{list};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        fail("UpdateProcThreadAttribute");
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.read.get();
    startup.StartupInfo.hStdOutput = out.write.get();
    startup.StartupInfo.hStdError = err.write.get();
    startup.lpAttributeList = list;

    // The child starts suspended and joins a job first, so that the time-out ends whatever it has
    // started as well (those hold the pipes open too).
    Handle job(CreateJobObjectW(nullptr, nullptr));
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info)) {
        fail(argv.front());
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
    ResumeThread(thread.get());
    thread.reset();
    in.read.reset();
    out.write.reset();
    err.write.reset();

    ProcessResult result;
    std::size_t written = 0;
    if (input.empty()) {
        in.write.reset();
    } else {
        DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        SetNamedPipeHandleState(in.write.get(), &mode, nullptr, nullptr);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto end_everything = [&] {
        if (job) TerminateJobObject(job.get(), 124);
        TerminateProcess(process.get(), 124);
        result.timed_out = true;
    };
    // Anonymous pipes have no waitable reads, so the pipes are looked at every 10 ms while nothing moves.
    while (out.read || err.read) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            end_everything();
            break;
        }
        bool moved = drain(out.read, result.out);
        moved = drain(err.read, result.err) || moved;
        moved = feed(in.write, input, written) || moved;
        if (!moved) Sleep(static_cast<DWORD>(std::min<long long>(left.count(), 10)));
    }
    in.write.reset();
    if (!result.timed_out) {
        // Both pipes have ended; a child that closed them but runs on still has the time that is left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const DWORD wait = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 0x7FFFFFFF));
        if (WaitForSingleObject(process.get(), wait) == WAIT_TIMEOUT) end_everything();
    }
    if (result.timed_out) {
        WaitForSingleObject(process.get(), 5000);
        return result;  // killed: exit code -1, as on POSIX
    }
    DWORD code = 0;
    if (GetExitCodeProcess(process.get(), &code)) result.exit_code = static_cast<int>(code);
    return result;
}

std::int64_t start_detached(const std::vector<std::string>& argv, const std::string& working_directory) {
    if (argv.empty()) fail("start_detached", ERROR_INVALID_PARAMETER);
    const std::wstring program = program_path(argv.front());
    std::wstring line = wide(windows_command_line(argv));
    const std::wstring folder = wide(working_directory);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No handle of ours is inherited; a process group of its own keeps it out of our console's Ctrl+C.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                        nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        fail(argv.front());
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

std::int64_t current_process_id() noexcept { return static_cast<std::int64_t>(GetCurrentProcessId()); }

void widen_output_pipe() noexcept {}

void release_free_memory() noexcept {}

void keep_freed_memory_on_large_pages() noexcept {}

bool process_alive(std::int64_t pid) noexcept {
    if (pid <= 0 || pid > 0xFFFFFFFF) return false;
    Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    // Denied: the process exists but belongs to another user.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Windows keeps no process group to end with it: only the process itself is ended here.
void terminate_detached(std::int64_t pid) noexcept {
    if (pid <= 0 || pid > 0xFFFFFFFF) return;
    Handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process) return;
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
}

}  // namespace kavlo::platform

#endif
