#pragma once
// The file-system services the storage layer needs beyond std::filesystem: identity stamps taken from an
// open descriptor and from a name, exclusive creation with a forced write to disk, hard links,
// renames that never replace, atomic exchanges, folder flushes and the per-folder writer lock.
// platform/ is the only folder that includes an operating-system header: every other folder reaches the
// system through portable headers like this one (POSIX and Windows implementations beside them).
// Failures of the operating system are std::system_error naming the file; operations whose failure
// callers must classify return a std::error_code instead.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/handle_owner.h"

namespace kavlo::platform {

// A file's identity as the system reports it: device, file number (inode), modification time in
// nanoseconds and size in bytes.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// One open file descriptor, closed when the object goes.
class File : public HandleOwner<File> {
  public:
    File() = default;
    File(File&& other) noexcept = default;
    File& operator=(File&& other) noexcept = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens a regular file for reading; nullopt when nothing exists at the path. The open never waits
    // (a FIFO under the name would block it forever), and anything but a regular file is refused
    // with std::system_error, as are other failures.
    static std::optional<File> open_read(const std::filesystem::path& path);
    // Creates a new file for writing; fails (errc::file_exists) when the name is taken.
    static File create_new(const std::filesystem::path& path);

    FileStamp stamp() const;
    // Reads from the current position to the end.
    std::string read_all();
    // The same into `out`, replacing what it held and reusing its memory: readers of many files in a
    // row keep one buffer instead of faulting in a fresh one for each.
    void read_all_into(std::string& out);
    // The whole file mapped read-only, without a copy: pages come from the system's cache as they are
    // read. `bytes` stays valid while `owner` lives. Where the system cannot map the file it is read
    // into memory instead. On POSIX a truncation of the file by another program while it is mapped
    // makes a later access fatal: only for a short-lived reader of a file the user names (the command
    // line tool), never for the logbook's own files.
    struct Mapping {
        std::string_view bytes;
        std::shared_ptr<const void> owner;
        bool mapped = false;  // the file's own pages, not a copy
        // Gives back the pages that lie wholly inside `part`, a part of `bytes` that nothing reads any
        // more: they leave the process's resident memory and come again from the system's cache if
        // read after all. Nothing for a copy, or where the system cannot; safe from any thread.
        void release(std::string_view part) const noexcept;
    };
    Mapping map_all();
    // True when the whole file, from its start, holds exactly `bytes`. Compares piece by piece
    // without keeping a copy and stops at the first difference; the position is at the start after.
    bool holds(std::string_view bytes);
    // Reads at most `size` bytes from the current position into `buffer`; 0 at the end.
    std::size_t read_some(char* buffer, std::size_t size);
    // Reads up to `size` bytes at `offset` without moving the position; fewer only at the end.
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size);
    void write_all(std::string_view data);
    // Forces the file's data to disk.
    void sync();
    // Closes and reports a failure of the close itself (a late write error).
    void close();
    bool is_open() const { return handle_ != INVALID; }

  private:
    friend class HandleOwner<File>;
    File(std::intptr_t handle, std::filesystem::path path) : HandleOwner(handle), path_(std::move(path)) {}
    void close_handle() noexcept;       // without a report
    [[noreturn]] void fail_io() const;  // the last operating-system failure, naming the file
    std::filesystem::path path_;        // for messages
};

// Asks the system to back the fresh memory [data, data + size) of a large buffer at once, before it is
// first written: one call instead of a fault for each page. Nothing in the memory changes; small
// buffers, and systems that cannot, are left alone.
void prefault(void* data, std::size_t size) noexcept;

// Asks the system to back the fresh memory [data, data + size) of a buffer of many megabytes with
// large pages where it can (Linux's transparent huge pages): a fault of two megabytes each time in
// place of one for every 4 KiB page, for a buffer written once from start to end. Nothing in the
// memory changes; small buffers, and systems that cannot, are left alone.
void prefer_large_pages(void* data, std::size_t size) noexcept;

// The identity of whatever the name leads to (links followed); nullopt when nothing is there.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// The identity with the time of the last change of the file's data or attributes, which no program can
// set back (unlike the modification time), in nanoseconds on the clock of file_clock_now_ns.
struct FileStatus {
    FileStamp stamp;
    std::int64_t change_ns = 0;
};
std::optional<FileStatus> status_of(const std::filesystem::path& path);
// The present instant on the clock of the file times, in nanoseconds.
std::int64_t file_clock_now_ns();

// A new name for an existing file; fails when `to` exists (errc::file_exists).
std::error_code hard_link(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
// True for the failures of hard_link that mean the file system cannot make links at all.
bool links_unsupported(const std::error_code& error) noexcept;
// Atomic rename that fails (errc::file_exists) instead of replacing an existing `to`.
std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) noexcept;
// Atomic rename over an existing `to`.
std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
// Test seam of the two renames above: while set, a rename for which it answers an error fails with that
// error without touching anything (a file another program holds open, which no permission of root can
// imitate). An empty function removes it.
using RenameFault =
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
void inject_rename_fault(RenameFault fault);
std::error_code injected_rename_fault(const std::filesystem::path& from,
                                      const std::filesystem::path& to) noexcept;
// Atomically swaps the two names, so that `a` afterwards names what `b` named at that instant; both
// must exist. exchange_unsupported tells the failures that mean the system cannot do it at all.
std::error_code exchange(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;
bool exchange_unsupported(const std::error_code& error) noexcept;
// True for the brief refusals a scanner or indexer causes while it holds a file (permission denied;
// on Windows also the sharing violation).
bool is_transient_replace_error(const std::error_code& error) noexcept;
// Removes a file name; a missing name is no failure.
std::error_code remove_file(const std::filesystem::path& path) noexcept;

// Forces a folder's entries (new names, renames) to disk. Nothing to do on Windows.
void sync_directory(const std::filesystem::path& folder);

// Forces the bytes of several closed files to disk together, which costs far less than one File::sync
// each: on Linux one flush of each file system they lie on, elsewhere each file in turn.
void sync_files(const std::vector<std::filesystem::path>& files);

// The cooperative writer lock of one folder: an exclusive, non-blocking lock on a read-only descriptor
// of the folder itself (never inherited by child processes), or on Windows a named mutex. It never
// waits. Dies with the process that holds it.
enum class LockResult { acquired, busy, no_mutex };

class DirectoryLock : public HandleOwner<DirectoryLock> {
  public:
    DirectoryLock() = default;
    DirectoryLock(DirectoryLock&& other) noexcept = default;
    DirectoryLock& operator=(DirectoryLock&& other) noexcept = default;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock();

    // `mutex_name` is the Windows mutex name; elsewhere the folder itself is locked. Failures other
    // than a busy lock (or a mutex that cannot be made) throw std::system_error.
    LockResult try_lock(const std::filesystem::path& folder, std::string_view mutex_name);
    bool held() const { return handle_ != INVALID; }
    void release() noexcept;

  private:
    friend class HandleOwner<DirectoryLock>;
    void close_handle() noexcept { release(); }
};

// The computer's local wall-clock time of an instant.
std::chrono::local_time<std::chrono::microseconds> to_local_time(std::chrono::system_clock::time_point t);

// Creates a new folder in `parent` whose name is `prefix` followed by random characters, readable and
// writable by the owner alone (mode 0700 on POSIX; on Windows the user's temporary folder is private
// already). Returns its path; std::system_error on failure.
std::filesystem::path make_private_folder(const std::filesystem::path& parent, std::string_view prefix);

// The running program's executable, absolute.
std::filesystem::path executable_path();

}  // namespace kavlo::platform
