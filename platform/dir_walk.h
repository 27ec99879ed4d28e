#pragma once
// Folders walked without following links, for code that deletes files it did not write a moment ago
// (backup retention). A Folder is an open handle of one folder that was checked not to be a link when
// it was opened; its children are opened, examined and removed relative to that handle, so a link
// swapped in for a folder after the check cannot lead a deletion somewhere else.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/handle_owner.h"

namespace kavlo::platform {

enum class EntryKind { missing, regular, folder, link, other };

// One name in a folder as the folder itself holds it (a link is reported as a link, never followed).
struct Entry {
    std::string name;  // UTF-8
    EntryKind kind = EntryKind::missing;
    std::int64_t mtime_ns = 0;
};

class Folder : public HandleOwner<Folder> {
  public:
    Folder() = default;
    Folder(Folder&& other) noexcept = default;
    Folder& operator=(Folder&& other) noexcept = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // Opens `path` as a folder; nullopt when nothing is there, it is not a folder, or its last
    // component is a link. Folders above the last component are taken as the system resolves them.
    // Other failures (no permission) throw std::system_error.
    static std::optional<Folder> open(const std::filesystem::path& path);

    // Opens the direct sub-folder `name` relative to this handle, with the same refusals as open.
    std::optional<Folder> open_child(const std::string& name) const;
    // The direct entries (without "." and ".."), each examined without following links; names that
    // vanish while the folder is read are left out.
    std::vector<Entry> entries() const;
    // One name examined without following a link; kind `missing` when nothing is there.
    Entry entry(const std::string& name) const;
    // Removes the file or link `name` of this folder (never what a link leads to); a name that is
    // already gone is no failure.
    std::error_code remove_file(const std::string& name) const noexcept;
    // Removes the empty sub-folder `name`; a folder that is not empty fails (errc::directory_not_empty).
    std::error_code remove_folder(const std::string& name) const noexcept;

    // The path the folder was reached by, for messages.
    const std::filesystem::path& path() const { return path_; }

  private:
    friend class HandleOwner<Folder>;
    Folder(std::intptr_t handle, std::filesystem::path path) : HandleOwner(handle), path_(std::move(path)) {}
    void close_handle() noexcept;
    std::filesystem::path path_;
};

}  // namespace kavlo::platform
