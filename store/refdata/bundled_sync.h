#pragma once
// Seeding of shipped data: the program ships files the user may edit (contest rules, contest data,
// Cabrillo templates); they are copied into the matching folder of the data root, and a later version
// replaces only files that still hold exactly what the system itself installed there. A state file per
// seeded folder remembers the SHA-256 of every file the system installed under each name.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kavlo::store::refdata::bundled_sync {

// The state file in each seeded folder: {"managed": {name: sha-256 hex}, "schema": 1}, sorted keys,
// two-space indentation, non-ASCII unescaped, final newline.
inline constexpr std::string_view STATE_NAME = ".kavlo-bundled-state.json";

// Replaced local files are kept under this folder of the target, in a sub-folder named by the local
// time "YYYYmmddHHMMSS" and six digits of microseconds.
inline constexpr std::string_view HISTORY_FOLDER = "history/bundled";

// The 20 digits of a history copy's stamp: "YYYYmmddHHMMSS" and six digits of microseconds.
std::string history_stamp(std::chrono::local_time<std::chrono::microseconds> t);

// The shipped folder of a relative path such as "config/rules": below the runtime folder `_internal`
// beside the executable, or, when the program runs unpacked (no such folder), below the program's own
// folder, which is then also the data root.
std::filesystem::path source_folder(const std::filesystem::path& relative);

// The folder whose sub-folders hold the shipped files for a program in `program_folder`.
std::filesystem::path shipped_root(const std::filesystem::path& program_folder);

// Called with (file name, local bytes, shipped bytes) for a local file that the system did not
// install as it is; returns the bytes to write in its place, or nullopt to leave it.
using Migrate = std::function<std::optional<std::string>(const std::string& name, const std::string& local,
                                                         const std::string& shipped)>;

// Seeds `target` from the shipped folder `relative` with the shipped files whose names match the
// wildcard `pattern` ("*" any run of characters, "?" one character), under the target's
// operation_lock; returns the number of files written. Nothing happens (0) when the shipped folder is
// missing or is the target itself. A busy lock, an external change or an OS failure stops the run
// with that failure; files written so far stay and the state file is not written.
std::size_t sync_bundled_folder(const std::filesystem::path& target, const std::filesystem::path& relative,
                                std::string_view pattern, const Migrate& migrate = {});

// "official" when the target's file equals the shipped one, "user_modified" when a shipped file of
// that name differs, "user_defined" when either is missing or cannot be read.
std::string bundled_status(const std::filesystem::path& target, const std::filesystem::path& relative,
                           std::string_view name);

// While one exists, the shipped files of every relative path are looked for below `root` in place of
// the program's own folder. Tests install one, and so does kavlo-tool, which lives outside every
// program folder; the program itself never does.
class ScopedShippedRoot {
  public:
    explicit ScopedShippedRoot(std::filesystem::path root);
    ~ScopedShippedRoot();
    ScopedShippedRoot(const ScopedShippedRoot&) = delete;
    ScopedShippedRoot& operator=(const ScopedShippedRoot&) = delete;

  private:
    std::optional<std::filesystem::path> previous_;
};

}  // namespace kavlo::store::refdata::bundled_sync
