#pragma once
// The log repository: the data root's folders, the names of the annual log files, the per-log backups in
// bak/, and Session, one opened log file whose every write goes through one guarded commit (the
// folder's lock, the snapshot re-check, a backup of the bytes being replaced, the atomic replace, the
// session taking the bytes it wrote, and pruning).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "store/logfile/kv_format.h"
#include "store/logfile/model.h"
#include "store/storage/guarded_file.h"

namespace kavlo::store::storage {

class Session;

inline constexpr int DEFAULT_BACKUP_KEEP = 30;
inline constexpr std::string_view BACKUP_MISMATCH_MESSAGE =
    "バックアップ照合に失敗しました。原本は変更しません。";
inline constexpr std::string_view EMPTY_BACKUP_MESSAGE =
    "バックアップが空です。空でないログを空のバックアップで復元することはできません。";

class Repository {
  public:
    // `root` is the data root; it is made absolute with links resolved. No folder is created here.
    explicit Repository(const std::filesystem::path& root);

    const std::filesystem::path root;
    const std::filesystem::path book;       // root/logbook: amateur logs
    const std::filesystem::path free_book;  // root/logbook_flr: free-radio logs
    const std::filesystem::path bak;        // root/bak: per-log backups, journals, reports
    const std::filesystem::path output;
    const std::filesystem::path contest_output;
    const std::filesystem::path export_output;
    const std::filesystem::path pota_output;
    const std::filesystem::path sota_output;

    // Log paths written during this run, links resolved. Every writer of log files records each path
    // it wrote with record_write; close backs up the files of `changed` once more. Touched only on the
    // GUI thread.
    std::set<std::filesystem::path> started;
    std::set<std::filesystem::path> changed;
    // Backups of each log kept by prune; the main window sets it from the settings.
    int backup_keep = DEFAULT_BACKUP_KEEP;
    // The clock of backup stamps (a seam for tests).
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };

    // book/"YYYY_CALL_SUFFIX.txt" for a date text "YYYY-M-D" (month and day of one or two digits).
    // std::invalid_argument for an unusable callsign or suffix (validate_station) or a date that is not one.
    std::filesystem::path path_for(std::string_view call, std::string_view suffix,
                                   std::string_view date) const;
    // Every year and suffix of one station's logs, sorted; not its portable forms.
    std::vector<std::filesystem::path> files(std::string_view call) const;
    // Opens a log directly in book or free_book. A missing file opens as an empty log that the first
    // append creates. With `for_restore`, bytes that are not UTF-8 give an empty log with one issue.
    // Touches no state of the repository (worker threads open logs too).
    Session open(const std::filesystem::path& path, bool for_restore = false);
    // The file open() reads for `path` (made absolute, links resolved); StorageError as open() when it
    // does not lie directly in book or free_book. For readers that parse a log without a session.
    std::filesystem::path log_file(const std::filesystem::path& path) const;

    // Records that a log file was written: its path (made absolute, links resolved) joins `started`
    // and `changed`. The one way every writer of log files does so.
    void record_write(const std::filesystem::path& path);

    // Writes one backup of `data` for the log at `path` and returns its path; nothing (and nullopt)
    // when `data` is absent. Returns the newest backup instead when it already holds exactly `data`.
    // The copy is complete and verified before it gets its backup name, so a backup name never holds
    // less than the whole copy, even after a crash.
    std::optional<std::filesystem::path> backup(const std::filesystem::path& path,
                                                std::optional<std::string_view> data) const;
    // The log's backups in bak (regular files named exactly as backup writes them), sorted by name,
    // which is their time order.
    std::vector<std::filesystem::path> backups(const std::filesystem::path& path) const;
    // Deletes all but the newest backup_keep of the log's backups (by modification time, ties by
    // name). A backup with a "{name}.keep" companion is neither counted nor deleted; nothing is
    // deleted while a journal is pending or when bak is reached through a link.
    void prune(const std::filesystem::path& path) const;
    // Takes and releases the lock of book, then of free_book: finishes pending journals and runs
    // retention.
    void recover() const;
    // The backups that the roll-forward of a pending journal in this data root kept of another
    // program's change it displaced (note_recovery_displaced), since the last call, in the order they
    // were kept; each is given once. Any thread.
    std::vector<std::filesystem::path> take_recovery_displaced() const;
    // The final backups of every changed log and the retention run at exit; returns error texts. A
    // storage failure ends it with that failure.
    std::vector<std::string> close();
};

class Session {
  public:
    Repository* repo;
    std::filesystem::path path;  // absolute, links resolved
    Snapshot snapshot;           // what `log` was parsed from
    logfile::Log log;
    // Backups (in bak) of what other programs put into the file after the last check of the last
    // write, which that write displaced; empty when nothing was. The write itself succeeded; callers
    // show these paths so that the other program's change never vanishes unseen.
    std::vector<std::filesystem::path> displaced;

    // The rules of the records this file takes: free-radio for a file in the repository's free_book,
    // amateur otherwise. append and edit set them on the record they are given before validating it,
    // so an amateur record never enters a free-radio log unchecked by its rules, nor the reverse.
    logfile::RecordRules rules() const;

    // Adds the contact as the last line. The record is validated in place by rules() (InputError
    // passes); the report tolerance counts only for the amateur rules.
    void append(logfile::QSO& qso, bool allow_nonstandard_rst = false);
    // Replaces the contact on a line (from 1) with `qso`, or deletes the line when `qso` is null; the
    // record is validated as by append. Returns the other annual file's path when the contact moved
    // there because its year changed.
    std::optional<std::filesystem::path> edit(int line, logfile::QSO* qso,
                                              bool allow_nonstandard_rst = false);
    // Replaces the whole file with one of its own backups. `expected_backup` is the backup's snapshot
    // as the caller showed it; a backup changed since fails with ExternalChange. An empty backup never
    // empties a log that is not empty (StorageError EMPTY_BACKUP_MESSAGE).
    void restore(const std::filesystem::path& backup,
                 const std::optional<Snapshot>& expected_backup = std::nullopt);

    // InvalidLog when the log has lines that cannot be interpreted.
    void _editable() const;
    // The guarded write of new bytes for this file, under the folder's lock. Once the new bytes have
    // taken the file's name the write counts as done: the session then holds exactly those bytes, and
    // whatever changes the file afterwards is the next write's question. `appended`: the new bytes
    // are the session's with lines appended, so only those lines are parsed.
    void _commit(kit::SharedBytes data, bool appended = false);
    // The log folder as the repository names it (book or free_book), links not resolved: the folder
    // whose lock guards this file.
    std::filesystem::path folder() const;
};

// Keeps what a replace of the log at `path` displaced (Replaced::displaced: another program's change
// made after the last check) as a backup of that log and returns the backup's path; nullopt when
// nothing was displaced. The write it follows is done, so it never fails: a backup that cannot be
// written is reported to the diagnostic log.
std::optional<std::filesystem::path> keep_displaced(const Repository& repo, const std::filesystem::path& path,
                                                    const Replaced& replaced) noexcept;

// Records a backup that keep_displaced wrote for the roll-forward of a journal. That roll-forward
// runs at the entry into a log folder's lock, for whichever writer takes it, where no session can
// carry what it kept; the backup waits here until take_recovery_displaced of its data root gives it
// to the window. Never fails.
void note_recovery_displaced(const std::filesystem::path& backup) noexcept;

// The key by which imports and merges recognise the same contact: date, time, call upper-cased,
// band, mode upper-cased.
using DuplicateKey = std::tuple<std::string, std::string, std::string, std::string, std::string>;
DuplicateKey duplicate_key(const logfile::QSO& qso);

// True when `name` is exactly "<log_name>.<YYYYmmdd-HHMMSS-ffffff>-<8 lower hex>.bak", the shape of
// the per-log backups.
bool is_backup_name(std::string_view name, std::string_view log_name);

// Work that the repository calls:
// - the move of a contact into another annual file (Session::edit when the year changes); it returns
//   the target path and leaves the session holding the source file's new state. Built in: the journal
//   move of year_move; a test may put other work in its place, and an empty work puts it back;
// - the retention run at close (data root, keep count) -> error texts. Built in: maintain of
//   backup_retention; an empty work puts it back.
using YearMoveWork = std::function<std::filesystem::path(Session& session, int line, logfile::QSO& qso,
                                                         bool allow_nonstandard_rst)>;
using MaintainWork = std::function<std::vector<std::string>(const std::filesystem::path& root, int keep)>;
void set_year_move_work(YearMoveWork work);
void set_maintain_work(MaintainWork work);

}  // namespace kavlo::store::storage
