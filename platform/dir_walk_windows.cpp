// Windows implementation of platform/dir_walk.h. Windows has no deletion relative to a folder handle
// in its documented file API, so each step re-examines the path without following reparse points
// (links and junctions) right before it acts.
#ifdef _WIN32

#include <chrono>
#include <stdexcept>

#include "platform/dir_walk.h"

namespace kavlo::platform {
namespace fs = std::filesystem;
namespace {

// Going through u8string makes the path read the bytes as UTF-8; a plain std::string would be read
// in the system's code page and garble other names.
fs::path utf8_path(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

std::string utf8_name(const fs::path& path) {
    const std::u8string text = path.filename().u8string();
    return std::string(text.begin(), text.end());
}

// Both separators are refused because either would leave the folder. The colon is refused as well:
// "C:x" would replace the folder's path when joined to it, and "a:b" names a stream of the file a.
void check_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) {
        throw std::invalid_argument("not a name in the folder: " + name);
    }
}

// Examines the path itself, not what a link leads to. mtime_ns is written only when a time could
// be read, so callers set it to 0 beforehand.
EntryKind kind_at(const fs::path& path, std::int64_t& mtime_ns) {
    std::error_code error;
    const fs::file_status st = fs::symlink_status(path, error);
    if (error) {
        // A missing name is an answer, not a failure, whether or not an error code comes with it;
        // other errors throw.
        if (st.type() == fs::file_type::not_found) return EntryKind::missing;
        throw fs::filesystem_error("symlink_status", path, error);
    }
    EntryKind kind = EntryKind::other;
    switch (st.type()) {
        case fs::file_type::not_found:
            return EntryKind::missing;
        case fs::file_type::regular:
            kind = EntryKind::regular;
            break;
        case fs::file_type::directory:
            kind = EntryKind::folder;
            break;
        case fs::file_type::symlink:
            kind = EntryKind::link;
            break;
        default:  // junctions and other reparse points
            // Not reported as a folder, so open_at refuses a junction and a walk cannot descend
            // through it.
            return EntryKind::other;
    }
    // last_write_time follows links and would give the time of the target, so a link keeps the
    // caller's value.
    if (kind != EntryKind::link) {
        const auto t = fs::last_write_time(path, error);
        if (!error) {
            // Unix time, as the POSIX form gives it.
            const auto since_epoch = std::chrono::file_clock::to_sys(t).time_since_epoch();
            mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
        }
    }
    return kind;
}

// No system handle is opened. The result only tells that the path was a folder when examined; the
// 0 is a placeholder, and later steps go by path_.
std::optional<std::intptr_t> open_at(const fs::path& path) {
    std::int64_t ignored = 0;
    if (kind_at(path, ignored) != EntryKind::folder) return std::nullopt;
    return 0;
}

}  // namespace

// The handle names a folder by its path here and holds nothing to release.
void Folder::close_handle() noexcept {}

Folder::~Folder() = default;

std::optional<Folder> Folder::open(const fs::path& path) {
    fs::path clean = path.lexically_normal();
    // After a trailing separator the file name is empty, so "C:\backup\" is cut to "C:\backup" and
    // the check meets the folder's own name. A root such as "C:\" stays whole, as it has no name
    // to fall back on.
    if (!clean.has_filename() && clean.has_parent_path() && clean != clean.root_path()) {
        clean = clean.parent_path();
    }
    const std::optional<std::intptr_t> handle = open_at(clean);
    if (!handle) return std::nullopt;
    return Folder(*handle, clean);
}

std::optional<Folder> Folder::open_child(const std::string& name) const {
    check_name(name);
    const fs::path child = path_ / utf8_path(name);
    const std::optional<std::intptr_t> handle = open_at(child);
    if (!handle) return std::nullopt;
    return Folder(*handle, child);
}

std::vector<Entry> Folder::entries() const {
    std::vector<Entry> out;
    for (const fs::directory_entry& item : fs::directory_iterator(path_)) {
        // Each name is examined afresh instead of trusting what the listing cached, so one deleted
        // in the meantime comes back as missing and is dropped. A folder that cannot be read
        // throws from the iterator.
        Entry e = entry(utf8_name(item.path()));
        if (e.kind != EntryKind::missing) out.push_back(std::move(e));
    }
    return out;
}

Entry Folder::entry(const std::string& name) const {
    check_name(name);
    Entry e{name, EntryKind::missing, 0};
    e.kind = kind_at(path_ / utf8_path(name), e.mtime_ns);
    return e;
}

// The helpers throw, but this method is noexcept, so everything is turned into an error code: a
// filesystem_error keeps its own code, and a bad name ends as invalid_argument.
std::error_code Folder::remove_file(const std::string& name) const noexcept {
    try {
        check_name(name);
        std::int64_t ignored = 0;
        const fs::path target = path_ / utf8_path(name);
        // The folder itself is examined again because no handle pins it: if a link has taken its
        // place since open, the removal is refused.
        if (kind_at(path_, ignored) != EntryKind::folder)
            return std::make_error_code(std::errc::not_a_directory);
        // fs::remove would also delete an empty folder, so folders are turned away here. Links
        // pass, and fs::remove deletes the link, not its target.
        if (kind_at(target, ignored) == EntryKind::folder)
            return std::make_error_code(std::errc::is_a_directory);
        std::error_code error;
        // When the name is already gone, fs::remove returns false without an error, which gives
        // the promised success.
        fs::remove(target, error);
        return error;
    } catch (const std::system_error& e) {
        return e.code();
    } catch (...) {
        return std::make_error_code(std::errc::invalid_argument);
    }
}

std::error_code Folder::remove_folder(const std::string& name) const noexcept {
    try {
        check_name(name);
        std::int64_t ignored = 0;
        const fs::path target = path_ / utf8_path(name);
        // Unlike in remove_file, a missing name is a failure here, since its kind is not folder.
        if (kind_at(target, ignored) != EntryKind::folder)
            return std::make_error_code(std::errc::not_a_directory);
        std::error_code error;
        // is_empty also returns false when it fails, so the error is tested too: only a clean "not
        // empty" gives directory_not_empty, and a real error skips the removal and is returned
        // below.
        if (!fs::is_empty(target, error) && !error)
            return std::make_error_code(std::errc::directory_not_empty);
        if (!error) fs::remove(target, error);
        return error;
    } catch (const std::system_error& e) {
        return e.code();
    } catch (...) {
        return std::make_error_code(std::errc::invalid_argument);
    }
}

}  // namespace kavlo::platform

#endif  // _WIN32
