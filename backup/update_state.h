#pragma once
// The update lock bak/.kavlo-update-active.json: it exists from the moment an update is handed to the
// updater until the new application confirms its start, and it is how the application, the updater and
// a second start of the application agree on who owns the installation. Also the clean-up of the
// rollback folders that earlier updates left beside the installation.
//
// Reading never fails: every fault of the lock file reads as no lock. The lock is never held open and
// takes no folder lock; its token decides ownership.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kavlo::backup {

inline constexpr std::string_view LOCK_NAME = ".kavlo-update-active.json";
inline constexpr std::string_view LOCK_FORMAT = "Kavlo update active";
inline constexpr std::string_view ROLLBACK_PREFIX = ".KavloUpdateRollback-";
inline constexpr std::string_view KEEP_ROLLBACK_MARKER = ".KAVLO_KEEP_ROLLBACK";
inline constexpr std::chrono::seconds STAGING_GRACE{120};
// A live updater keeps its lock active only this long after the lock was written: longer than all the
// updater's bounded waits together, so that a process id the system handed to another program after
// the updater died cannot hold every start of the application back for ever.
inline constexpr std::chrono::minutes LIVE_UPDATER_LIMIT{15};

// The journal the updater keeps in its rollback folder: which installation it belongs to and how far
// the swap of the program folders went.
inline constexpr std::string_view JOURNAL_NAME = ".kavlo-update-journal.json";
inline constexpr std::string_view JOURNAL_FORMAT = "Kavlo update rollback";
inline constexpr std::string_view JOURNAL_SWAPPING = "swapping";
inline constexpr std::string_view JOURNAL_INSTALLED = "installed";
inline constexpr std::string_view JOURNAL_UNDONE = "undone";

using Lock = nlohmann::ordered_json;

// The resolved data root joined with bak/ and LOCK_NAME.
std::filesystem::path lock_path(const std::filesystem::path& data_root);

// The lock's JSON object; nullopt when the path is not a regular file, cannot be read, is not UTF-8
// JSON, is not an object or has another "format".
std::optional<Lock> read_lock(const std::filesystem::path& data_root);

// The lock file's state as read: kept apart so that a read error is never taken for "no lock".
enum class LockRead { missing, invalid, unreadable, valid };
LockRead read_lock_file(const std::filesystem::path& data_root, std::optional<Lock>& lock);
// Test seam: while set, reading an existing lock file fails as an I/O error does.
void inject_lock_read_failure(bool on) noexcept;

// Writes the lock {"format", "token", "updater_pid", "created_utc"} (two-space indentation, the UTC
// time with microseconds and "+00:00") to a sibling ".tmp" file, forced to disk, and renames it over
// the lock in one step; creates bak/ if needed. Operating-system errors pass through. Returns the path.
std::filesystem::path write_lock(const std::filesystem::path& data_root, const std::string& token,
                                 std::int64_t updater_pid = 0);

// The failure of update_lock_pid when the lock is gone or belongs to another update; its text is the
// sentence alone.
class UpdateLockLost : public std::system_error {
  public:
    UpdateLockLost();
    const char* what() const noexcept override;
};

// Rewrites the lock with the updater's process id (and a fresh time); the lock must exist and carry
// `token`, otherwise UpdateLockLost "更新待ち情報を確認できません。".
std::filesystem::path update_lock_pid(const std::filesystem::path& data_root, const std::string& token,
                                      std::int64_t updater_pid);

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

// "none" when there is no lock, or a file read in full that is no valid lock (it is deleted); "active"
// when the file cannot be read (it stays: an I/O error in the middle of an update must not let a start
// through), while the updater process the lock names lives and the lock is at most LIVE_UPDATER_LIMIT
// old, or while it names none yet and the lock is at most `grace` old; otherwise the lock is removed
// and the state is "stale". Deletion errors are swallowed.
LockStatus lock_status(const std::filesystem::path& data_root, std::chrono::seconds grace = STAGING_GRACE,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Unless an update is active, deletes the finished rollback folders of this installation beside it (in
// the data root's parent): real folders named ROLLBACK_PREFIX and 32 lower-case hexadecimal digits,
// without KEEP_ROLLBACK_MARKER, whose journal names this installation with the state "installed" or
// "undone". Anything else may hold the only copy of a program (an interrupted swap, another
// installation's update) and stays. Folders that cannot be deleted are skipped. Returns those deleted.
std::vector<std::filesystem::path> cleanup_stale_rollbacks(const std::filesystem::path& data_root);

// The rollback folders of this installation that an updater left in the middle of its swap (journal
// state "swapping"): they may hold the only copy of the previous program. Empty while an update is
// active, since the updater at work owns its folder.
std::vector<std::filesystem::path> interrupted_swaps(const std::filesystem::path& data_root);
inline constexpr std::string_view INTERRUPTED_SWAP_TEXT =
    "前回のバージョンアップが中断されています。復旧用フォルダーを削除せず確認してください: ";

// The rollback journal. `moves` is the updater's record of the moves of the swap, in order.
struct RollbackJournal {
    std::string target;  // the resolved installation folder
    std::string token;
    std::string state;  // JOURNAL_SWAPPING, JOURNAL_INSTALLED or JOURNAL_UNDONE
    nlohmann::ordered_json moves = nlohmann::ordered_json::array();
};
// The journal of a rollback folder, or nullopt when it is missing, unreadable or malformed.
std::optional<RollbackJournal> read_journal(const std::filesystem::path& rollback_folder);
// Writes the journal atomically (a ".tmp" sibling forced to disk, renamed over it, the folder flushed).
void write_journal(const std::filesystem::path& rollback_folder, const RollbackJournal& journal);
// True for a name ROLLBACK_PREFIX followed by exactly 32 lower-case hexadecimal digits.
bool is_rollback_name(std::string_view name);
// The resolved form of a folder as the journal and the lock name it.
std::filesystem::path resolved_root(const std::filesystem::path& data_root);
// The current UTC time as the lock and the session file write it.
std::string utc_now_text();

// Seconds since the epoch of an ISO 8601 time with a UTC offset ("2026-12-13T15:55:31.123456+00:00",
// "...Z"); nullopt for any other text, including a time without offset.
std::optional<std::chrono::system_clock::time_point> parse_utc_time(std::string_view text);

}  // namespace kavlo::backup
