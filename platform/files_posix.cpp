// POSIX implementation of platform/files.h.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/files.h"
#include "platform/posix_support.h"

namespace kavlo::platform {
namespace {

// Carries out file, rename, flush and lock operations with POSIX descriptors and path calls. A
// File gets its descriptor from open_read or create_new, and its methods then work on that open
// file, whatever happens to its name. Failures of File methods and flushes are thrown, while
// links, renames, exchange and removal return an error code built from errno, which has to be read
// straight after the failing call. For the same reason errno is copied before a cleanup close.
// Both renames ask for an injected fault before they touch the file system.
std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

// Joins the seconds and nanoseconds of the modification time into one count: 5 s and 20 ns become
// 5,000,000,020. stamp, stamp_of and status_of share this conversion, so their results compare
// equal for an unchanged file.
FileStamp to_stamp(const struct stat& st) {
    FileStamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.size = static_cast<std::uint64_t>(st.st_size);
    return s;
}

}  // namespace

// Leaves handle_ as it was, so a caller whose object lives on must reset it. close() sets INVALID
// itself, which is why the destructor then finds nothing to close.
void File::close_handle() noexcept {
    if (handle_ != INVALID) ::close(fd_of(handle_));
}

File::~File() { close_handle(); }

void File::fail_io() const { fail(path_.string()); }

std::optional<File> File::open_read(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Only ENOENT counts as absence. A path that runs through something other than a folder
        // (ENOTDIR), or one without permission, throws instead.
        if (errno == ENOENT) return std::nullopt;
        fail(path.string());
    }
    // The File owns the descriptor from here on, so each check below may throw and the descriptor
    // is still closed.
    File file(fd, path);
    struct stat st;
    if (::fstat(fd, &st) != 0) file.fail_io();
    // A FIFO, device or socket under a file's name is never read: it could block or never end.
    if (S_ISDIR(st.st_mode)) fail(path.string(), EISDIR);
    if (!S_ISREG(st.st_mode)) fail(path.string() + " (not a regular file)", EINVAL);
    return file;
}

// O_EXCL makes the test for the name and the creation one step, so of two programs racing for a
// name one gets errc::file_exists; a symbolic link under the name counts as taken too. The mode
// 0666 is narrowed by the process's umask. The descriptor is write-only, so the reading methods
// fail on it.
File File::create_new(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(path.string());
    return File(fd, path);
}

FileStamp File::stamp() const {
    struct stat st;
    if (::fstat(fd_of(handle_), &st) != 0) fail_io();
    return to_stamp(st);
}

std::size_t File::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // pread takes its own offset and leaves the file position alone. It may return less than
        // asked: for 100 bytes it can give 60, and the next round asks for 40 at offset + 60. Zero
        // means the end of the file, the one case in which the result is smaller than `size`.
        const ssize_t n =
            ::pread(fd_of(handle_), buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_io();
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void prefault(void* data, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t WORTH_IT = std::size_t{256} << 10;
    if (size < WORTH_IT) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down, so only pages wholly inside the buffer are named. With
    // 4096-byte pages, data at 10000 and a size of 300000 give the range 12288 to 307200. The
    // masks need a page size that is a power of two.
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    // A hint: a system that cannot leaves the pages to come as they are touched.
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

void prefer_large_pages(void* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::size_t LARGE = std::size_t{2} << 20;
    // Below 8 MiB the call does nothing. From that size on, at least three whole 2 MiB blocks fit
    // inside the buffer however it is aligned: data at 3 MiB with a size of 9 MiB gives the range
    // 4 MiB to 12 MiB.
    if (size < 4 * LARGE) return;
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + LARGE - 1) & ~(LARGE - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(LARGE - 1);
    // A hint: a system that cannot leaves the pages as they are.
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

std::string File::read_all() {
    std::string out;
    read_all_into(out);
    return out;
}

void File::read_all_into(std::string& out) {
    // Read straight into the string: size it from fstat, grow only if the file grew meanwhile.
    struct stat st;
    std::size_t size = 0;
    // The size is only a first guess: if fstat fails or reports zero, the loop below still reads
    // to the end by growing the buffer.
    if (::fstat(fd_of(handle_), &st) == 0 && st.st_size > 0) size = static_cast<std::size_t>(st.st_size);
    // Only newly reserved memory is prefaulted, and before resize, whose zero fill would otherwise
    // touch the pages one by one. A buffer that is already large enough is reused as it is.
    if (out.capacity() < size + 1) {
        out.reserve(size + 1);
        prefault(out.data(), size + 1);
    }
    // The extra byte leaves room for the read that reports the end. A 10-byte file gets 11 bytes:
    // the first read returns 10, the second has one byte of room and returns 0, and nothing has to
    // grow.
    out.resize(size + 1);
    std::size_t used = 0;
    for (;;) {
        // Reached with a full buffer only when the file holds more than fstat said. Growing here
        // also keeps the next read from asking for zero bytes, whose result of 0 would look like
        // the end. A full 11-byte buffer becomes 65558 bytes.
        if (used == out.size()) out.resize(out.size() * 2 + 65536);
        const ssize_t n = ::read(fd_of(handle_), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_io();
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    // Cuts off the zero padding behind the bytes read. After a throw this has not happened, so
    // `out` then has no meaningful contents.
    out.resize(used);
}

File::Mapping File::map_all() {
    struct stat st;
    if (::fstat(fd_of(handle_), &st) != 0) fail_io();
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file takes the copying path below, as does a file
    // the system cannot map.
    if (size > 0) {
        void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_of(handle_), 0);
        if (at != MAP_FAILED) {
            // The deleter captures the size because munmap needs the length as well as the
            // address. The mapping does not depend on the descriptor, so it outlives this File
            // until the last copy of `owner` goes.
            return {std::string_view(static_cast<const char*>(at), size),
                    std::shared_ptr<const void>(
                        at, [size](const void* p) { ::munmap(const_cast<void*>(p), size); }),
                    true};
        }
    }
    auto copy = std::make_shared<std::string>(read_all());
    // The view is taken before the pointer is moved. Moving the shared_ptr hands over ownership
    // but leaves the string where it is, so the view stays valid, even for a short string stored
    // inside the object.
    const std::string_view bytes = *copy;
    return {bytes, std::move(copy)};
}

void File::Mapping::release(std::string_view part) const noexcept {
    // A copy lies in ordinary heap memory, where MADV_DONTNEED would throw the contents away for
    // good, so it must be left out.
    if (!mapped || part.empty()) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds inward, because the pages at the edges may also hold neighbouring bytes still being
    // read. With 4096-byte pages, a part from 5000 to 20000 of the mapping gives back 8192 to
    // 16384; a part that covers no whole page gives back nothing.
    const auto from = (reinterpret_cast<std::uintptr_t>(part.data()) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(part.data()) + part.size()) & ~(page - 1);
    // The mapping is private and never written: its pages come back from the file when read again.
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

bool File::holds(std::string_view bytes) {
    // This sets the position once; the reads below use pread with their own offset, so the
    // position is still at the start on each return.
    if (::lseek(fd_of(handle_), 0, SEEK_SET) != 0) fail_io();
    struct stat st;
    if (::fstat(fd_of(handle_), &st) != 0) fail_io();
    if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
    char buffer[65536];
    std::size_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_of(handle_), buffer, sizeof buffer, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_io();
        }
        if (n == 0) return offset == bytes.size();
        const auto got = static_cast<std::size_t>(n);
        // The length test comes first, since the file may have grown after fstat and memcmp would
        // then run past the end of `bytes`. If the file shrank instead, the read returns 0 early
        // and the offset falls short of the size.
        if (offset + got > bytes.size() || std::memcmp(buffer, bytes.data() + offset, got) != 0) return false;
        offset += got;
    }
}

// Makes one successful read, so fewer bytes than asked do not mean the end; with a nonzero `size`,
// only 0 does.
std::size_t File::read_some(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_of(handle_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail_io();
    }
}

// write may accept only part of the data, so the accepted bytes are dropped from the front and the
// rest is offered again. If a later round throws, the earlier bytes are already in the file.
void File::write_all(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_of(handle_), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_io();
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void File::sync() {
    int rc;
    do {
        rc = ::fsync(fd_of(handle_));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) fail_io();
}

void File::close() {
    if (handle_ == INVALID) return;
    const int fd = fd_of(handle_);
    // Marked closed before the call, so that neither a throw nor the destructor closes the same
    // number again, which by then may belong to another file.
    handle_ = INVALID;
    // A close interrupted by a signal has still released the descriptor on Linux; never retry it.
    if (::close(fd) != 0 && errno != EINTR) fail_io();
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat st;
    // stat follows links, so a symbolic link whose target is gone also gives nullopt.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(path.string());
    }
    return to_stamp(st);
}

std::optional<FileStatus> status_of(const std::filesystem::path& path) {
    // One stat call fills both the stamp and the change time, so the two describe the same moment.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(path.string());
    }
    return FileStatus{to_stamp(st),
                      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

std::int64_t file_clock_now_ns() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::error_code hard_link(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

bool links_unsupported(const std::error_code& error) noexcept {
    // FAT and exFAT answer EPERM; some network and FUSE file systems ENOTSUP or ENOSYS.
    return error == std::errc::operation_not_permitted || error == std::errc::not_supported ||
           error == std::errc::operation_not_supported || error == std::errc::function_not_supported;
}

std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) noexcept {
    if (const std::error_code fault = injected_rename_fault(from, to)) return fault;
#if defined(__linux__)
    // The kernel checks the target and renames in one step; a separate test beforehand would let
    // another program create `to` in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return last_error();
    return {};
#else
    (void)from;
    (void)to;
    return std::make_error_code(std::errc::function_not_supported);
#endif
}

std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    if (const std::error_code fault = injected_rename_fault(from, to)) return fault;
    // When both names are already links to the same file, POSIX rename succeeds without doing
    // anything, and `from` still exists afterwards.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

std::error_code exchange(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
#if defined(__linux__)
    // Does not ask for an injected fault, unlike the two renames. Both names must lie on the same
    // file system.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return last_error();
    return {};
#else
    (void)a;
    (void)b;
    return std::make_error_code(std::errc::function_not_supported);
#endif
}

bool exchange_unsupported(const std::error_code& error) noexcept {
    // Older kernels and some file systems (network, FUSE) know no exchange.
    return error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
           error == std::errc::not_supported || error == std::errc::operation_not_supported;
}

// Both codes can also stand for a lasting refusal, so true allows another try but does not promise
// that it will succeed.
bool is_transient_replace_error(const std::error_code& error) noexcept {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

std::error_code remove_file(const std::filesystem::path& path) noexcept {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
    return {};
}

void sync_directory(const std::filesystem::path& folder) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(folder.string());
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; their rename is as durable as it gets.
    if (rc != 0 && error != EINVAL && error != ENOTSUP) fail("fsync " + folder.string(), error);
}

namespace {

int open_for_sync(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(path.string());
    return fd;
}

// Takes over the descriptor and closes it whether or not the flush worked, before it throws. With
// `whole_file_system` set, Linux flushes everything on the file system that holds the file.
void sync_descriptor(int fd, const std::filesystem::path& path, bool whole_file_system) {
    int rc;
    do {
#ifdef __linux__
        rc = whole_file_system ? ::syncfs(fd) : ::fsync(fd);
#else
        (void)whole_file_system;
        rc = ::fsync(fd);
#endif
    } while (rc != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (rc != 0) fail("fsync " + path.string(), error);
}

}  // namespace

void sync_files(const std::vector<std::filesystem::path>& files) {
#ifdef __linux__
    // One flush per file system holds every file written to it before the call.
    std::vector<dev_t> done;
    for (const std::filesystem::path& path : files) {
        const int fd = open_for_sync(path);
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            fail(path.string(), error);
        }
        // Three files on devices 1, 1 and 2 cause two flushes: the second file is only opened,
        // recognised by its device and closed. This holds because writing to all the files has
        // finished before the call.
        if (std::find(done.begin(), done.end(), st.st_dev) != done.end()) {
            ::close(fd);
            continue;
        }
        done.push_back(st.st_dev);
        sync_descriptor(fd, path, true);
    }
#else
    for (const std::filesystem::path& path : files) sync_descriptor(open_for_sync(path), path, false);
#endif
}

DirectoryLock::~DirectoryLock() { release(); }

LockResult DirectoryLock::try_lock(const std::filesystem::path& folder, std::string_view) {
    // An flock belongs to the open descriptor, so an earlier lock on the same folder would make
    // the new attempt report busy. The old lock is therefore gone even when this call returns busy
    // or throws.
    release();
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(folder.string());
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return LockResult::busy;
        fail("flock " + folder.string(), error);
    }
    // Stored only once the lock is taken, so held() is true just while the folder is locked.
    handle_ = fd;
    return LockResult::acquired;
}

void DirectoryLock::release() noexcept {
    // Closing the descriptor releases the lock.
    if (handle_ != INVALID) ::close(fd_of(handle_));
    handle_ = INVALID;
}

std::chrono::local_time<std::chrono::microseconds> to_local_time(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto us = time_point_cast<microseconds>(t);
    // Rounds down, not towards zero, so the fraction added back below is never negative: 0.25 s
    // before 1970 gives second -1 and a remainder of 750000 microseconds.
    auto secs = floor<seconds>(us);
    const std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
    std::tm tm{};
    if (::localtime_r(&tt, &tm) == nullptr) fail("localtime_r");
    // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
    const local_days day{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                         static_cast<unsigned>(tm.tm_mday)};
    return std::chrono::local_time<microseconds>{day.time_since_epoch() + hours{tm.tm_hour} +
                                                 minutes{tm.tm_min} + seconds{tm.tm_sec} + (us - secs)};
}

std::filesystem::path make_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
    // mkdtemp overwrites the six X in place and creates the folder in the same step, so the string
    // must be writable and afterwards holds the final path.
    std::string pattern = (parent / std::string(prefix)).string() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) fail(pattern);
    return pattern;
}

// Relies on Linux's /proc; where the link cannot be read, read_symlink throws
// std::filesystem::filesystem_error, which is a std::system_error.
std::filesystem::path executable_path() { return std::filesystem::read_symlink("/proc/self/exe"); }

}  // namespace kavlo::platform

#endif  // !_WIN32
