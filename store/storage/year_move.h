#pragma once
// The move of a contact into the annual log file of another year. The two file replacements cannot be
// one atomic step, so the move writes a journal with the complete before and after images of both
// files first and then applies it; a journal left pending by a stop in between is finished the next
// time anyone takes that log folder's lock. Recovery writes a file only while it still holds one of
// its two images and writes nothing for a journal it cannot read.
//
// Journals: bak/year_moves (logbook) and bak/year_moves_flr (logbook_flr), named
// "{32 hex}.pending.json" until applied and "{32 hex}.done.json" afterwards; one compact JSON line
// {"schema": 1, "files": [target, source]}, each entry {"name", "before", "after"} with the images
// in standard Base64 ("before" null for a target the move creates).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::store::logfile {
struct QSO;
}  // namespace kavlo::store::logfile

namespace kavlo::store::storage {

class Session;

namespace year_move {

inline constexpr std::string_view JOURNAL_FOLDER = "year_moves";
inline constexpr std::string_view FREE_JOURNAL_FOLDER = "year_moves_flr";
inline constexpr std::string_view PENDING_END = ".pending.json";
inline constexpr std::string_view DONE_END = ".done.json";

inline constexpr std::string_view UNREADABLE_MESSAGE =
    "年変更の回復記録を読み込めません。原本を変更せず確認してください: ";
inline constexpr std::string_view CONTRADICTED_MESSAGE =
    "年変更の途中で原本が外部変更されています。回復記録と原本を確認してください: ";
inline constexpr std::string_view INTERRUPTED_MESSAGE =
    "年変更は途中状態です。再保存せず「ログを再読込」で回復してください。";
inline constexpr std::string_view BAD_FOLDER_MESSAGE = "年変更できないログ保存先です。";
inline constexpr std::string_view BAD_NAME_MESSAGE = "年変更できないログファイル名です。";
inline constexpr std::string_view LINKED_FOLDER_MESSAGE = "回復記録フォルダーがリンクです。";
inline constexpr std::string_view LINKED_RECOVERY_FOLDER_MESSAGE = "年変更の回復記録フォルダーがリンクです。";
inline constexpr std::string_view DONE_TAKEN_MESSAGE = "回復済み記録と名前が重複しています。";

// Moves the contact on `line` (from 1) of the session's file, replaced by `qso`, to the end of the
// annual file of the record's year in the same folder, and returns that file's path. Session::edit
// calls it when the record's year differs from the file's. Afterwards the session holds the source
// file's new state and both paths are in the repository's `changed`. InputError for an invalid
// record; StorageError with INTERRUPTED_MESSAGE, the journal's path and the cause when applying
// failed (the journal then stays pending for the next lock).
std::filesystem::path move(Session& session, int line, logfile::QSO& qso, bool allow_nonstandard_rst = false);

// Finishes every pending journal of the log folder in name order and returns the completed journals'
// paths (their done names). The caller holds the folder's operation_lock; entering that lock on
// logbook or logbook_flr runs it first. The first journal that fails stops the run with its failure:
// StorageError UNREADABLE_MESSAGE and the journal's path for a journal that does not read in full
// (nothing written), ExternalChange CONTRADICTED_MESSAGE, the journal's path, a line break and the
// file's path for a file in neither of its images (nothing written). A backup kept of an outside
// change that a replace displaced is handed to note_recovery_displaced (repository.h).
std::vector<std::filesystem::path> recover_locked(const std::filesystem::path& log_folder);

// Forces a folder's new names and renames to disk (nothing to do on Windows).
void sync_directory(const std::filesystem::path& folder);

// The journal folder of a log folder ("logbook" or "logbook_flr"); std::invalid_argument otherwise.
std::filesystem::path folder(const std::filesystem::path& log_folder);

// True when `name` is the name of a log file of that log folder, the only files a journal may name:
// an amateur log name for logbook, a free-radio log name for logbook_flr, in both cases with no
// character that file names forbid and no final blank or full stop before ".txt".
bool is_log_file_name(const std::filesystem::path& log_folder, std::string_view name);

// Standard Base64 with "=" fill; absent stays absent.
std::optional<std::string> encoded(std::optional<std::string_view> bytes);
// Strict standard Base64: characters outside the alphabet, missing or misplaced fill and non-zero
// spare bits fail with std::invalid_argument. Absent stays absent.
std::optional<std::string> decoded(const std::optional<std::string>& text);

// 32 lower-case hexadecimal digits of a random UUID: the id of a new journal.
std::string new_journal_id();

// Shared with the batch journal. The "*.pending.json" files of a journal folder in name order (UTF-8
// byte order).
std::vector<std::filesystem::path> pending_journals(const std::filesystem::path& journal_folder);
// Renames "{id}.pending.json" to "{id}.done.json" beside it, never over an existing name
// (StorageError `taken_message`), and returns the done path.
std::filesystem::path mark_done(const std::filesystem::path& pending, std::string_view taken_message);

}  // namespace year_move
}  // namespace kavlo::store::storage
