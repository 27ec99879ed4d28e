// Windows implementation of platform/files.h.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/files.h"
#include "platform/windows_support.h"

namespace kavlo::platform {
namespace {

// Carries out the same file, rename, flush and lock operations with Win32 handles. A File owns the
// handle that open_read or create_new obtained, while stamp_of, status_of and sync_files open a
// handle for one question or flush and close it before they return or throw. Links, renames and
// removal return the last error in the system category, which the classifying functions below test
// for, and other failures are thrown. Folder flushes and the memory hints do nothing here, and the
// writer lock is a named mutex that does not involve the folder.
std::error_code last_error() noexcept { return {static_cast<int>(GetLastError()), std::system_category()}; }

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Lets other programs read, write, rename and delete a file while it is open here. Without
// FILE_SHARE_DELETE, renaming or removing an open file would be refused with a sharing violation.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileStamp stamp_of_handle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) fail("GetFileInformationByHandle");
    FileStamp s;
    s.device = info.dwVolumeSerialNumber;
    // The system reports 64-bit values as two 32-bit halves. The high half must be widened before
    // the shift: high 1 and low 5 make 4294967301.
    s.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    const std::uint64_t ticks = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                info.ftLastWriteTime.dwLowDateTime;
    s.mtime_ns = static_cast<std::int64_t>(ticks) * 100;
    s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return s;
}

// Windows tells a missing file from a missing folder on the way to it; both mean that nothing
// exists at the path.
bool not_found(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

// Leaves handle_ unchanged and drops the result of CloseHandle; close() is the way to learn of a
// failure.
void File::close_handle() noexcept {
    if (handle_ != INVALID) CloseHandle(handle_of(handle_));
}

File::~File() { close_handle(); }

void File::fail_io() const { fail(path_.string()); }

std::optional<File> File::open_read(const std::filesystem::path& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS, CreateFileW refuses to open a folder, so a folder under
    // the name ends in the throw below.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (not_found(GetLastError())) return std::nullopt;
        fail(path.string());
    }
    // Ownership passes to the File before the type check, so the throw below still closes the
    // handle.
    File file(reinterpret_cast<std::intptr_t>(h), path);
    // A pipe or device under a file's name is never read: it could block or never end.
    if (GetFileType(h) != FILE_TYPE_DISK)
        fail(path.string() + " (not a regular file)", ERROR_INVALID_PARAMETER);
    return file;
}

File File::create_new(const std::filesystem::path& path) {
    // CREATE_NEW tests for the name and creates the file in one step, and fails if the name is
    // taken. The handle can only write, so the reading methods fail on it.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) fail(path.string());
    return File(reinterpret_cast<std::intptr_t>(h), path);
}

FileStamp File::stamp() const { return stamp_of_handle(handle_of(handle_)); }

void prefault(void*, std::size_t) noexcept {}
void prefer_large_pages(void*, std::size_t) noexcept {}

std::string File::read_all() {
    std::string out;
    read_all_into(out);
    return out;
}

void File::Mapping::release(std::string_view) const noexcept {}

File::Mapping File::map_all() {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_of(handle_), &size)) fail_io();
    // CreateFileMappingW refuses an empty file, so that case goes on to the copy below, as does a
    // mapping or view that fails.
    if (size.QuadPart > 0) {
        // A maximum size of zero means the present size of the file, and the zero length given to
        // MapViewOfFile maps all of it.
        HANDLE mapping = CreateFileMappingW(handle_of(handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping) {
            const void* at = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            CloseHandle(mapping);  // the view keeps the mapping alive
            if (at) {
                // UnmapViewOfFile needs only the start address, so this deleter carries no size.
                // The view also survives the closing of the file handle.
                return {
                    std::string_view(static_cast<const char*>(at), static_cast<std::size_t>(size.QuadPart)),
                    std::shared_ptr<const void>(at, [](const void* p) { UnmapViewOfFile(p); }), true};
            }
        }
    }
    auto copy = std::make_shared<std::string>(read_all());
    // The view points into the string owned by the shared pointer. Only the pointer is moved in
    // the next line, so the bytes keep their address, and `mapped` stays false.
    const std::string_view bytes = *copy;
    return {bytes, std::move(copy)};
}

std::size_t File::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
    // A positioned read moves the file pointer on Windows; keep it where it was.
    LARGE_INTEGER zero{}, here{};
    // Moving by zero bytes changes nothing and reports the current position. Until it is restored
    // at the end, the pointer of this File is displaced, so another read or write on the same File
    // must not run at the same time.
    if (!SetFilePointerEx(handle_of(handle_), zero, &here, FILE_CURRENT)) fail_io();
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        // OVERLAPPED takes the offset in two 32-bit halves: 5 GiB (5368709120) becomes high 1 and
        // low 1073741824.
        const std::uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // ReadFile counts in 32 bits, so one round asks for at most 1 GiB; a request of 2.5 GiB
        // takes at least three rounds.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(handle_of(handle_), buffer + done, want, &n, &at)) {
            // A positioned read that starts at or past the end fails with this code instead of
            // succeeding with zero bytes, so it is an ordinary end and not an error.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            fail_io();
        }
        if (n == 0) break;
        done += n;
    }
    if (!SetFilePointerEx(handle_of(handle_), here, nullptr, FILE_BEGIN)) fail_io();
    return done;
}

// Appends pieces of up to 64 KiB until a read succeeds with zero bytes, which is how a read
// without OVERLAPPED reports the end. The size is not asked beforehand, so a file that grows
// meanwhile is read to its new end. After a throw, `out` holds the pieces read so far.
void File::read_all_into(std::string& out) {
    out.clear();
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(handle_of(handle_), buffer, sizeof buffer, &n, nullptr)) fail_io();
        if (n == 0) break;
        out.append(buffer, n);
    }
}

bool File::holds(std::string_view bytes) {
    if (stamp().size != bytes.size()) return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_of(handle_), start, nullptr, FILE_BEGIN)) fail_io();
    char buffer[65536];
    std::size_t offset = 0;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(handle_of(handle_), buffer, sizeof buffer, &n, nullptr)) fail_io();
        // The order of the tests matters: the length test keeps memcmp inside `bytes` when the
        // file has grown since its size was taken. A read of zero bytes also ends the loop, and
        // counts as equal only if the offset has reached the full size.
        if (n == 0 || offset + n > bytes.size() || std::memcmp(buffer, bytes.data() + offset, n) != 0) {
            if (!SetFilePointerEx(handle_of(handle_), start, nullptr, FILE_BEGIN)) fail_io();
            return n == 0 && offset == bytes.size();
        }
        offset += n;
    }
}

std::size_t File::read_some(char* buffer, std::size_t size) {
    // Caps one read at 1 GiB because the count is 32 bits wide. A larger request simply returns
    // fewer bytes, and callers continue from there.
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!ReadFile(handle_of(handle_), buffer, chunk, &n, nullptr)) fail_io();
    return n;
}

void File::write_all(std::string_view data) {
    while (!data.empty()) {
        // The same 32-bit limit applies to writing: 2.5 GiB goes out as 1, 1 and 0.5 GiB if each
        // call accepts its whole chunk. Empty data makes no call at all.
        const DWORD chunk = data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
        DWORD n = 0;
        if (!WriteFile(handle_of(handle_), data.data(), chunk, &n, nullptr)) fail_io();
        data.remove_prefix(n);
    }
}

void File::sync() {
    // FlushFileBuffers needs a handle with write access, so this works on a File from create_new
    // but fails on one from open_read.
    if (!FlushFileBuffers(handle_of(handle_))) fail_io();
}

void File::close() {
    if (handle_ == INVALID) return;
    HANDLE h = handle_of(handle_);
    // Cleared before the close, so that a reported failure does not lead the destructor to close
    // the handle a second time.
    handle_ = INVALID;
    if (!CloseHandle(h)) fail_io();
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    HANDLE h =
        CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (not_found(GetLastError())) return std::nullopt;
        fail(path.string());
    }
    FileStamp s;
    // No object owns this handle, so it has to be closed by hand before the exception goes on.
    try {
        s = stamp_of_handle(h);
    } catch (...) {
        CloseHandle(h);
        throw;
    }
    CloseHandle(h);
    return s;
}

std::optional<FileStatus> status_of(const std::filesystem::path& path) {
    HANDLE h =
        CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (not_found(GetLastError())) return std::nullopt;
        fail(path.string());
    }
    FileStatus s;
    // Both queries use one handle, so they concern the same file even if the name is given to
    // another file between them.
    try {
        s.stamp = stamp_of_handle(h);
        FILE_BASIC_INFO basic{};
        if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
            fail("GetFileInformationByHandleEx");
        s.change_ns = static_cast<std::int64_t>(basic.ChangeTime.QuadPart) * 100;
    } catch (...) {
        CloseHandle(h);
        throw;
    }
    CloseHandle(h);
    return s;
}

std::int64_t file_clock_now_ns() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                     now.dwLowDateTime) *
           100;
}

std::error_code hard_link(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    // CreateHardLinkW takes the new name first, the reverse of this function's order.
    if (!CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return last_error();
    return {};
}

bool links_unsupported(const std::error_code& error) noexcept {
    // Error numbers mean something only within their category, so a code from the generic category
    // with the same number is not mistaken for one of these.
    return error.category() == std::system_category() &&
           (error.value() == ERROR_INVALID_FUNCTION || error.value() == ERROR_NOT_SUPPORTED);
}

std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) noexcept {
    if (const std::error_code fault = injected_rename_fault(from, to)) return fault;
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the call fail.
    // MOVEFILE_COPY_ALLOWED is absent too, so a move to another volume fails instead of turning
    // into a copy. MOVEFILE_WRITE_THROUGH delays the return until the move has reached the disk.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return last_error();
    return {};
}

std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    if (const std::error_code fault = injected_rename_fault(from, to)) return fault;
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

// Touches neither name. The code returned is exactly the one exchange_unsupported recognises, so
// callers can tell that another way is needed.
std::error_code exchange(const std::filesystem::path&, const std::filesystem::path&) noexcept {
    return std::make_error_code(std::errc::function_not_supported);
}

bool exchange_unsupported(const std::error_code& error) noexcept {
    return error == std::errc::function_not_supported;
}

// Access denied can also be a lasting refusal, such as for a read-only target, so a caller's
// retries need a limit.
bool is_transient_replace_error(const std::error_code& error) noexcept {
    return error.category() == std::system_category() &&
           (error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION);
}

std::error_code remove_file(const std::filesystem::path& path) noexcept {
    if (!DeleteFileW(path.c_str()) && !not_found(GetLastError())) return last_error();
    return {};
}

void sync_directory(const std::filesystem::path&) {}

void sync_files(const std::vector<std::filesystem::path>& files) {
    for (const std::filesystem::path& path : files) {
        // Opened for writing although nothing is written, because the flush demands that access; a
        // read-only file therefore throws here.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) fail(path.string());
        const bool flushed = FlushFileBuffers(h) != 0;
        // Taken before CloseHandle, which may replace the last error. The value means something
        // only when the flush failed.
        const DWORD error = GetLastError();
        CloseHandle(h);
        if (!flushed) fail(path.string(), error);
    }
}

DirectoryLock::~DirectoryLock() { release(); }

LockResult DirectoryLock::try_lock(const std::filesystem::path&, std::string_view mutex_name) {
    // A thread can take the same mutex repeatedly and must then release it as often. Giving up the
    // old hold first keeps the count at one for this object, and means an earlier lock is lost
    // even if this attempt finds the mutex busy.
    release();
    // Creates the mutex or opens the one that already has this name, so programs exclude each
    // other only if they pass the same name. FALSE leaves ownership to the wait below, which works
    // alike in both cases.
    HANDLE h = CreateMutexW(nullptr, FALSE, wide(mutex_name).c_str());
    if (h == nullptr) return LockResult::no_mutex;
    const DWORD wait = WaitForSingleObject(h, 0);
    // WAIT_ABANDONED means the previous owner ended without releasing the mutex. The wait has
    // granted ownership all the same, so it counts as acquired.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        CloseHandle(h);
        return LockResult::busy;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return LockResult::acquired;
}

// ReleaseMutex works only on the thread that owns the mutex, so the lock must be released on the
// thread that took it. Closing the handle alone would not end that thread's ownership.
void DirectoryLock::release() noexcept {
    if (handle_ == INVALID) return;
    ReleaseMutex(handle_of(handle_));
    CloseHandle(handle_of(handle_));
    handle_ = INVALID;
}

std::chrono::local_time<std::chrono::microseconds> to_local_time(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto us = time_point_cast<microseconds>(t);
    const auto secs = floor<seconds>(us);
    const std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
    std::tm tm{};
    // localtime_s takes the result first and returns its error directly instead of setting the
    // last Windows error, so a code is passed to fail explicitly.
    if (localtime_s(&tm, &tt) != 0) fail("localtime_s", ERROR_INVALID_PARAMETER);
    // Years count from 1900 and months from 0: 125 and 11 mean December 2025. The microseconds cut
    // off by the rounding above are added back below, so 12.345678 s keeps its 345678.
    const local_days day{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                         static_cast<unsigned>(tm.tm_mday)};
    return std::chrono::local_time<microseconds>{day.time_since_epoch() + hours{tm.tm_hour} +
                                                 minutes{tm.tm_min} + seconds{tm.tm_sec} + (us - secs)};
}

std::filesystem::path make_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
    static constexpr wchar_t DIGITS[] = L"0123456789abcdef";
    for (int attempt = 0; attempt < 100; ++attempt) {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        // The attempt number takes part so that a new try gets a different seed even if the
        // counter has not moved; the process id sets apart programs that start at the same
        // instant.
        unsigned long long seed = static_cast<unsigned long long>(counter.QuadPart) ^
                                  (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                                  static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ull;
        std::wstring suffix;
        for (int i = 0; i < 12; ++i, seed = seed * 6364136223846793005ull + 1442695040888963407ull)
            suffix += DIGITS[(seed >> 59) & 15];
        std::filesystem::path folder =
            parent / (std::filesystem::path(std::string(prefix)).wstring() + suffix);
        // The creation itself is the test for a free name. Only a taken name leads to another of
        // the 100 attempts; a missing parent or lack of permission throws at once.
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) fail(folder.string());
    }
    fail(parent.string(), ERROR_ALREADY_EXISTS);
}

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) fail("GetModuleFileNameW");
        // When the buffer is too small, the call fills it with a cut-off path and returns the
        // buffer's size, so only a smaller result is complete. The buffer grows from 260 to 520,
        // 1040 and so on until the path fits.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace kavlo::platform

#endif  // _WIN32
