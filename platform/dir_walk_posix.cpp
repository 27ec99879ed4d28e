// POSIX implementation of platform/dir_walk.h: every step is relative to an open folder descriptor.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/dir_walk.h"
#include "platform/posix_support.h"

namespace kavlo::platform {
namespace {

// A child is named by one component only: anything else would walk past the checked handle.
void check_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        throw std::invalid_argument("not a name in the folder: " + name);
    }
}

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The descriptor of a folder, or -1 for the refusals (missing, not a folder, a link).
int open_folder(int at, const char* name, const std::string& what) {
    int fd;
    do {
        fd = ::openat(at, name, FOLDER_FLAGS);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    // O_NOFOLLOW on a link gives ELOOP (or ENOTDIR together with O_DIRECTORY on some systems).
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return -1;
    fail(what);
}

EntryKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::regular;
    if (S_ISDIR(mode)) return EntryKind::folder;
    if (S_ISLNK(mode)) return EntryKind::link;
    return EntryKind::other;
}

}  // namespace

void Folder::close_handle() noexcept {
    if (handle_ != INVALID) ::close(fd_of(handle_));
}

Folder::~Folder() { close_handle(); }

std::optional<Folder> Folder::open(const std::filesystem::path& path) {
    // A trailing separator would make the last component "" and let a link through.
    const std::filesystem::path clean = path.lexically_normal();
    std::filesystem::path target = clean;
    if (!clean.has_filename() && clean.has_parent_path() && clean != clean.root_path()) {
        target = clean.parent_path();
    }
    const int fd = open_folder(AT_FDCWD, target.c_str(), target.string());
    if (fd < 0) return std::nullopt;
    return Folder(fd, target);
}

std::optional<Folder> Folder::open_child(const std::string& name) const {
    check_name(name);
    const std::filesystem::path child = path_ / name;
    const int fd = open_folder(fd_of(handle_), name.c_str(), child.string());
    if (fd < 0) return std::nullopt;
    return Folder(fd, child);
}

std::vector<Entry> Folder::entries() const {
    // The stream gets a descriptor of its own; it shares the reading position with ours, so it starts
    // from the beginning explicitly.
    const int copy = ::fcntl(fd_of(handle_), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) fail("dup " + path_.string());
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        const int error = errno;
        ::close(copy);
        fail("fdopendir " + path_.string(), error);
    }
    ::rewinddir(stream);
    std::vector<Entry> out;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(stream);
        if (item == nullptr) {
            const int error = errno;
            ::closedir(stream);
            if (error != 0) fail("readdir " + path_.string(), error);
            break;
        }
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        Entry e = entry(name);
        if (e.kind != EntryKind::missing) out.push_back(std::move(e));
    }
    return out;
}

Entry Folder::entry(const std::string& name) const {
    check_name(name);
    Entry e{name, EntryKind::missing, 0};
    struct stat st;
    if (::fstatat(fd_of(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return e;
        fail((path_ / name).string());
    }
    e.kind = kind_of(st.st_mode);
    e.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return e;
}

std::error_code Folder::remove_file(const std::string& name) const noexcept {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (::unlinkat(fd_of(handle_), name.c_str(), 0) != 0 && errno != ENOENT) {
        return {errno, std::generic_category()};
    }
    return {};
}

std::error_code Folder::remove_folder(const std::string& name) const noexcept {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (::unlinkat(fd_of(handle_), name.c_str(), AT_REMOVEDIR) != 0) {
        // Linux reports a folder that is not empty as ENOTEMPTY, some systems as EEXIST.
        if (errno == EEXIST) return std::make_error_code(std::errc::directory_not_empty);
        return {errno, std::generic_category()};
    }
    return {};
}

}  // namespace kavlo::platform

#endif  // !_WIN32
