#pragma once
// Handing an update over from the running application to the updater: the installation brought into
// the current layout, the updater copied to a fresh private temporary folder (so that the update may
// replace exec/KavloUpdater.exe itself), a one-time session file, the update lock with a fresh token,
// the copy started, and its process id recorded in the lock. The application then closes; the updater
// waits for that.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::backup {

inline constexpr std::string_view SESSION_FORMAT = "Kavlo update session";
inline constexpr int SESSION_FORMAT_VERSION = 1;
inline constexpr std::string_view SESSION_NAME = "session.json";
inline constexpr std::string_view LAUNCH_FOLDER_PREFIX = "KavloUpdateLaunch-";
inline constexpr std::string_view UPDATER_NAME = "KavloUpdater.exe";

// Documents older layouts kept at the top of the installation, and metadata that belongs in meta/.
const std::vector<std::string>& retired_root_docs();
const std::vector<std::string>& metadata_files();

// Moves a top-level KavloUpdater.exe (the oldest layout) into exec/ in one rename, replacing a copy
// there. Returns exec/KavloUpdater.exe whether or not it exists. StorageError "KavloUpdater.exe を exec
// フォルダーへ整理できません。" with the error on the next line.
std::filesystem::path ensure_updater_layout(const std::filesystem::path& data_root);

// ensure_updater_layout, then meta/ and docs/ created, top-level metadata files moved into meta/, and,
// only when one was moved, the retired top-level documents deleted. StorageError "Kavloの配布フォルダー
// をVer1.043形式へ整理できません。" with the error on the next line.
std::filesystem::path ensure_distribution_layout(const std::filesystem::path& data_root);

// Where the temporary folder goes and a look at the moment right after the updater started; tests set
// them, the program takes the defaults.
struct LaunchOptions {
    std::filesystem::path temp_parent;            // empty: the system's temporary folder
    std::function<void()> after_updater_started;  // runs between the start and the recording of its id
};

// Starts the updater for the package at `package` and returns the session file's path. `mode` must be
// "upgrade" or "reinstall" (StorageError "更新モードが不正です。" before anything is touched). A failure
// after the temporary folder exists ends a started updater, removes the lock with this token and the
// temporary folder, and passes on.
std::filesystem::path launch_update(const std::filesystem::path& data_root,
                                    const std::filesystem::path& package, std::string_view current_version,
                                    std::string_view mode = "upgrade", const LaunchOptions& options = {});

}  // namespace kavlo::backup
