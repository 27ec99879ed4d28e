#pragma once
// The full backup: every file of config/, logbook/ and logbook_flr/ in one ZIP, after the manifest
// KAVLO_BACKUP_INFO.json that lists each file's path, SHA-256, role and size. The archive is built and
// verified in memory and written in one atomic step, so a failure never leaves a partial ZIP. Three
// uses: the user's own backup, the safety ZIP before a full restore, and the pre-update safety ZIP.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::backup::full_backup {

inline constexpr std::string_view MANIFEST = "KAVLO_BACKUP_INFO.json";
inline constexpr int FORMAT_VERSION = 1;
inline constexpr std::string_view FORMAT_NAME = "Kavlo full backup";
inline constexpr std::string_view ROLE_LOGBOOK = "logbook";
inline constexpr std::string_view ROLE_BUNDLED = "bundled";
inline constexpr std::string_view ROLE_USER = "user";

inline constexpr std::string_view RESTORE_SAFETY_FOLDER = "full-restore-safety";
inline constexpr std::string_view UPDATE_SAFETY_FOLDER = "update-safety";
inline constexpr std::string_view KEEP_SUFFIX = ".keep";
inline constexpr std::string_view KEEP_TEXT = "Restore in progress; preserve recovery ZIP.";

inline constexpr std::string_view NO_FILES_MESSAGE = "バックアップするファイルがありません。";
inline constexpr std::string_view BAD_DESTINATION_MESSAGE = "存在する保存先フォルダーを選択してください。";
inline constexpr std::string_view INSIDE_DATA_MESSAGE =
    "config・logbook・logbook_flr・bakの外にある保存先を選んでください。";
inline constexpr std::string_view LINKED_FOLDER_MESSAGE =
    "バックアップ対象フォルダーがシンボリックリンクです。";
inline constexpr std::string_view LINK_INSIDE_MESSAGE = "バックアップ対象にシンボリックリンクがあります。";
inline constexpr std::string_view VANISHED_MESSAGE = "バックアップ中にファイルが削除されました。";
inline constexpr std::string_view VERIFY_FAILED_MESSAGE = "バックアップZIPの検証に失敗しました。";
inline constexpr std::string_view NO_MANIFEST_MESSAGE = "バックアップ情報の作成に失敗しました。";
inline constexpr std::string_view LIST_CHANGED_MESSAGE =
    "バックアップ中にファイル構成が変わりました。再実行してください。";
inline constexpr std::string_view PRUNE_WARNING = "安全バックアップの整理を完了できません。";

// The files of the backup scope, as paths relative to `root` ("/"-separated when written), sorted
// component by component. StorageError for a linked top folder or a link below one.
std::vector<std::filesystem::path> files(const std::filesystem::path& root);

// The role of a file of the scope with these bytes.
std::string role(const std::filesystem::path& root, const std::filesystem::path& relative,
                 std::string_view bytes);

// The verified archive of the scope: its bytes and its file count. The caller holds the three locks.
struct Archive {
    std::string bytes;
    std::size_t count = 0;
};
Archive build(const std::filesystem::path& root);

using Written = std::pair<std::optional<std::filesystem::path>, std::size_t>;

// The user's backup to a ".zip" path (any case) in an existing folder, or to a new name in an existing
// folder; std::invalid_argument for a destination that is missing or inside the data.
std::pair<std::filesystem::path, std::size_t> create(const store::storage::Repository& repo,
                                                     const std::filesystem::path& destination);
// The safety ZIP before a full restore, with its keep marker when `protect`; (none, 0) when the scope
// holds no file.
Written create_restore_safety(const store::storage::Repository& repo, bool protect = false);
Written create_update_safety(const store::storage::Repository& repo);

// create_restore_safety for a caller that already holds the locks of logbook, logbook_flr and config
// (the full restore keeps them through its last write).
Written create_restore_safety_locked(const store::storage::Repository& repo, bool protect);

// The writer locks of logbook, logbook_flr and config, taken in this order for the life of the object
// (each creates its folder when missing); StorageError at once when one is busy.
class DataLocks {
  public:
    explicit DataLocks(const store::storage::Repository& repo);
    ~DataLocks();
    DataLocks(const DataLocks&) = delete;
    DataLocks& operator=(const DataLocks&) = delete;

  private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// "YYYYmmdd-HHMMSS" of a wall-clock time, or with `readable` "YYYY-mm-dd HH:MM:SS".
std::string time_text(std::chrono::local_time<std::chrono::microseconds> t, bool readable = false);
// "YYYYmmdd-HHMMSS" of the current time in JST.
std::string jst_stamp();

// The keep marker of a safety ZIP.
std::filesystem::path keep_marker(const std::filesystem::path& zip);

}  // namespace kavlo::backup::full_backup
