#pragma once
// The update lock bak/.kavlo-update-active.json: it exists from the moment an update is handed to the
// updater until the new application confirms its start, and it is how the application, the updater and
// a second start of the application agree on who owns the installation. Also the clean-up of the
// rollback folders that earlier updates left beside the installation.
//
// Reading never fails: every fault of the lock file reads as no lock. The lock is never held open and
// takes no folder lock; its token decides ownership.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::backup {

inline constexpr std::string_view LOCK_NAME = ".kavlo-update-active.json";
inline constexpr std::string_view LOCK_FORMAT = "Kavlo update active";
inline constexpr std::string_view ROLLBACK_PREFIX = ".KavloUpdateRollback-";
inline constexpr std::string_view KEEP_ROLLBACK_MARKER = ".KAVLO_KEEP_ROLLBACK";
inline constexpr std::chrono::seconds STAGING_GRACE{120};

using Lock = nlohmann::ordered_json;

// The resolved data root joined with bak/ and LOCK_NAME.
std::filesystem::path lock_path(const std::filesystem::path& data_root);

// The lock's JSON object; nullopt when the path is not a regular file, cannot be read, is not UTF-8
// JSON, is not an object or has another "format".
std::optional<Lock> read_lock(const std::filesystem::path& data_root);

// Removes the lock. With a token, a valid lock that carries another token stays and the result is
// false. Otherwise the file is deleted (a missing file counts as deleted): true, or false when the
// deletion failed. A file that is no valid lock is deleted even when a token is given.
bool remove_lock(const std::filesystem::path& data_root,
                 const std::optional<std::string>& token = std::nullopt);

enum class LockState { none, active, stale };

struct LockStatus {
    LockState state = LockState::none;
    std::optional<Lock> lock;
};

// "none" when there is no valid lock (a file that is none is deleted); "active" while the updater
// process the lock names lives, or while it names none yet and the lock is at most `grace` old;
// otherwise the lock is removed and the state is "stale". Deletion errors are swallowed.
LockStatus lock_status(const std::filesystem::path& data_root, std::chrono::seconds grace = STAGING_GRACE,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Unless an update is active, deletes the folders beside the installation (in the data root's parent)
// whose names begin with ROLLBACK_PREFIX, except symbolic links and folders holding
// KEEP_ROLLBACK_MARKER. Folders that cannot be deleted are skipped. Returns the folders deleted.
std::vector<std::filesystem::path> cleanup_stale_rollbacks(const std::filesystem::path& data_root);

// Seconds since the epoch of an ISO 8601 time with a UTC offset ("2026-12-13T15:55:31.123456+00:00",
// "...Z"); nullopt for any other text, including a time without offset.
std::optional<std::chrono::system_clock::time_point> parse_utc_time(std::string_view text);

}  // namespace kavlo::backup
