#pragma once
// Paths and UTF-8: every name the system keeps is UTF-8 text, whatever the platform's own path type.

#include <filesystem>
#include <string>
#include <string_view>

namespace kavlo::store::kit {

// A path's text as UTF-8, and the path of a UTF-8 text, the same on every platform.
inline std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace kavlo::store::kit
