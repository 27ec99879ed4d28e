#pragma once
// Backup retention: bounds the history that guarded writes leave behind (per-log backups, done
// journals, import reports, history copies of rule files, templates and shipped data, award-ledger
// backups, safety ZIPs). Only files whose whole name has one of the known shapes, in the folders that
// hold them, are ever deleted; nothing is reached through a symbolic link or outside the data root; a
// file with a "{name}.keep" companion is never deleted; and nothing in bak/ is pruned while any
// journal is pending. Within a group the newest files by modification time (ties by name) stay.
//
// Folders are opened one component at a time from the data root without following links, and files
// are deleted relative to the opened folder, so a link swapped in after a check leads nowhere.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::store::storage::backup_retention {

// The safety ZIPs before a full restore or an update keep their own count.
inline constexpr int SAFETY_KEEP = 2;
// The keep count when the settings do not name one.
inline constexpr int DEFAULT_KEEP = 30;

inline constexpr std::string_view WARNING_PREFIX = "バックアップ整理を完了できません: ";
inline constexpr std::string_view KEEP_INVALID_MESSAGE = "バックアップ保持数が不正なため整理を中止しました。";
inline constexpr std::string_view KEEP_TOO_SMALL_MESSAGE = "保持数は1以上です。";

// The retention run after a successful locked operation on `folder` (the lock's after-work). It picks
// the cleaning by the folder's place in its data root and reads the keep count from that data root's
// settings each time. Never fails: a failure is written to the diagnostic log as WARNING_PREFIX
// followed by its text.
void after_operation(const std::filesystem::path& folder) noexcept;

// Prunes everything of a data root, each folder under its own operation_lock; a step whose folder is
// not safe is skipped. Returns the texts of the steps that failed. A keep count other than 10, 30, 60
// or 100 deletes nothing and gives KEEP_INVALID_MESSAGE.
std::vector<std::string> maintain(const std::filesystem::path& root, int keep);

// Keeps the SAFETY_KEEP newest safety ZIPs of one folder under bak/. The caller holds the locks of
// logbook and logbook_flr. OS failures pass through.
void prune_safety(const std::filesystem::path& root, const std::filesystem::path& folder);

// `backup_keep` of the data root's settings, DEFAULT_KEEP when absent. std::invalid_argument
// KEEP_INVALID_MESSAGE for any value but the whole numbers 10, 30, 60 and 100; the settings file's own
// failures pass through.
int configured_keep(const std::filesystem::path& root);

// The cleaners. Each needs keep >= 1 (std::invalid_argument KEEP_TOO_SMALL_MESSAGE) and lets OS
// failures pass; a failed deletion ends the trimming of its group and the cleaner with it.
// bak/ of the log folder's data root: per-log backups, done journals, pre-merge backups, import reports
// (a report's metadata companion goes with its report, and one left without a report goes).
void clean_book(const std::filesystem::path& book, int keep);
// The history/ of config/rules, config/templates or config/templates/cabrillo; nothing while the
// folder holds an entry whose name contains "pending".
void clean_history(const std::filesystem::path& root, const std::filesystem::path& folder, int keep);
// The ledger backups of one folder directly in config/awards.
void clean_award(const std::filesystem::path& root, const std::filesystem::path& folder, int keep);
// config/db/history: the location-override history.
void clean_override_history(const std::filesystem::path& root, int keep);

// Keeps the newest `keep` backups of one log in bak/ (the repository's prune), by the same trimming
// and under the same rules as every other group.
void trim_log_backups(const std::filesystem::path& root, std::string_view log_name, int keep);

// The log name ("....txt") of a per-log backup name, nullopt for any other name.
std::optional<std::string> backup_log_name(std::string_view name);

// What the settings show of the automatic log backups: the regular files named "*.bak" directly in
// `bak`, the distinct name parts before their first ".", and the newest modification time. A missing
// folder holds none; `times_readable` turns false when a file's time cannot be read.
struct Statistics {
    std::size_t files = 0;
    std::size_t logs = 0;
    std::optional<std::chrono::system_clock::time_point> newest;
    bool times_readable = true;
};
Statistics statistics(const std::filesystem::path& bak);

}  // namespace kavlo::store::storage::backup_retention
