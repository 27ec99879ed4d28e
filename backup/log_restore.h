#pragma once
// Putting one log back from its automatic per-log backups in bak/: the list of those backups, newest
// first, the preview of one (where it goes, how many contacts the log holds now and would hold), and
// the restore through the log's session, which backs the replaced content up first. The restore
// dialog shows what this returns.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"

namespace kavlo::backup::log_restore {

inline constexpr std::string_view EMPTY_DETAILS = "バックアップを選ぶと復元先と交信件数を表示します。";
inline constexpr std::string_view BAD_LINES_MESSAGE = "バックアップに要確認行があります。復元できません。";
inline constexpr std::string_view MISSING_MESSAGE = "バックアップが見つかりません。";
inline constexpr std::string_view BOTH_FOLDERS_MESSAGE = "同名のログがlogbookとlogbook_flrの両方にあります。";

struct Entry {
    std::filesystem::path backup;
    std::string log_name;
    std::string shown_time;  // "YYYY-mm-dd HH:MM:SS", the computer's local time of the backup
    std::uintmax_t size = 0;
};

struct Listing {
    std::vector<Entry> entries;       // newest first across all logs
    std::vector<std::string> errors;  // sizes that could not be read
    // "{count}件のバックアップ。", with the failures when there were any.
    std::string status() const;
};

// The per-log backups directly in bak/ whose log name contains the filter (trimmed, case-folded).
Listing list(const store::storage::Repository& repo, std::string_view filter);

// Where a log name's backup goes: the folder that holds that log now (a free-radio log's backup goes
// back into logbook_flr/), logbook/ when neither does; StorageError BOTH_FOLDERS_MESSAGE when both do.
std::filesystem::path target_of(const store::storage::Repository& repo, std::string_view log_name);

// A restore ready to run: the target opened for restoring and the backup's snapshot as shown.
struct Pending {
    store::storage::Session session;
    std::filesystem::path backup;
    store::storage::Snapshot snapshot;
};

struct Preview {
    Pending pending;
    std::string details;
};

// StorageError (or an operating-system error) when the backup cannot be restored.
Preview preview(store::storage::Repository& repo, const Entry& entry);
// The details shown when the preview failed.
std::string failure_details(const store::storage::Repository& repo, const Entry& entry,
                            std::string_view error);

// Replaces the target with the backup (the session's restore: checks, backup of the replaced content).
void restore(Pending& pending);

}  // namespace kavlo::backup::log_restore
