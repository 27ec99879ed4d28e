#pragma once
// Temporary data roots and plain file helpers shared by the storage tests.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kavlo::test {

// The UTF-8 byte-order mark every log file begins with.
inline const std::string BOM = "\xEF\xBB\xBF";

#ifdef KAVLO_TOOL_PATH
// kavlo-tool, built beside the test programs.
inline const std::string TOOL = KAVLO_TOOL_PATH;
#endif

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("kavlo-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
        path_ = std::filesystem::canonical(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline std::optional<std::string> slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Names in a folder that start with `prefix` and end with `suffix`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder, const std::string& prefix = "",
                                         const std::string& suffix = "") {
    std::vector<std::string> out;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(suffix)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The temporary files a replace may leave behind (none may remain).
inline std::vector<std::string> temp_files(const std::filesystem::path& folder) {
    return names_in(folder, ".kavlo-", ".tmp");
}

// The message of the failure of type E that f raises, or "<no failure>".
template <class E, class F>
std::string failure_text(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no failure>";
}

// Every regular file below root (relative path -> bytes), to show that an operation wrote nothing.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            out[std::filesystem::relative(entry.path(), root).string()] = *slurp(entry.path());
    }
    return out;
}

}  // namespace kavlo::test
