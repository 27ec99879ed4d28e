#pragma once
// Paths and UTF-8: every name the system keeps is UTF-8 text, whatever the platform's own path type.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kavlo::store::kit {

// A path's text as UTF-8, and the path of a UTF-8 text, the same on every platform.
inline std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Whether the path names a regular file, links followed; false for an empty path and on any error.
inline bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// The type of what the path names, a link not followed: not_found when nothing is there, none when it
// cannot be examined.
inline std::filesystem::file_type link_type(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type();
}

// The same, but unknown when it cannot be examined: an entry that may be there counts as present.
inline std::filesystem::file_type link_type_or_unknown(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        return std::filesystem::file_type::unknown;
    return status.type();
}

}  // namespace kavlo::store::kit
