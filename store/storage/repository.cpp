/*
 * Opens log files as sessions, writes their changes back and keeps backups of them.
 * Repository::open pairs the snapshot of a file with its parse; append, edit and restore build new
 * bytes from these and hand them to Session::_commit, which backs up, replaces and refreshes the
 * session under the folder's lock. An edit that changes the year leaves this path for the year
 * move. Written files are remembered in the repository, so that close can back up their final
 * state and run retention. Replaceable work and the list of recovery backups are shared by the
 * whole process, each behind its own mutex.
 */
#include "store/storage/repository.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "store/kit/dates.h"
#include "store/kit/diagnostics.h"
#include "store/kit/text.h"
#include "store/storage/backup_retention.h"
#include "store/storage/year_move.h"

namespace kavlo::store::storage {
using namespace kit;
using namespace logfile;
namespace fs = std::filesystem;
using LocalMicros = std::chrono::local_time<std::chrono::microseconds>;

namespace {

// Replacements for the built-in year move and retention. Users copy the function under the mutex
// and call it after letting go, so long work never holds the mutex.
struct RepositoryWork {
    std::mutex mutex;
    YearMoveWork year_move;
    MaintainWork maintain;
};

RepositoryWork& repository_work() {
    static RepositoryWork work;
    return work;
}

// The backups the roll-forwards kept, of every data root, until a repository of that root takes them.
struct RecoveryDisplaced {
    std::mutex mutex;
    std::vector<fs::path> backups;
};

RecoveryDisplaced& recovery_displaced() {
    static RecoveryDisplaced kept;
    return kept;
}

// Eight digits, a hyphen, six digits, a hyphen and six digits: 8 + 1 + 6 + 1 + 6.
constexpr std::size_t STAMP_LENGTH = 22;
constexpr std::string_view BACKUP_END = ".bak";

// False also when the file is missing, in which case backup writes a new copy.
bool holds(const fs::path& path, std::string_view bytes) {
    std::optional<platform::File> file = platform::File::open_read(path);
    return file && file->holds(bytes);
}

// Also works for paths that do not exist yet. Folders are compared for equality in this form, so
// both sides of a comparison have to pass through here.
fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

// Backups of one log share their prefix and have stamps of fixed width, so the order of names is
// the order of age and the last one is the newest.
std::vector<fs::path> sorted_by_name(std::vector<fs::path> paths) {
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return path_utf8(a.filename()) < path_utf8(b.filename());
    });
    return paths;
}

}  // namespace

bool is_backup_name(std::string_view name, std::string_view log_name) {
    // "<log name>.<YYYYmmdd-HHMMSS-ffffff>-<8 hex>.bak" and nothing else, so that a user's own
    // "<log name>.mine.bak" or another log sharing the prefix is never taken for one of these.
    if (log_name.empty() || name.size() != log_name.size() + 1 + STAMP_LENGTH + 1 + 8 + BACKUP_END.size()) {
        return false;
    }
    if (name.substr(0, log_name.size()) != log_name || name[log_name.size()] != '.') return false;
    std::string_view rest = name.substr(log_name.size() + 1);
    const std::string_view stamp = rest.substr(0, STAMP_LENGTH);
    // The length is settled above, so these positions exist. Only the shape counts: an impossible
    // date made of digits still passes as a backup name.
    if (stamp[8] != '-' || stamp[15] != '-' || !dates::is_digits(stamp, 0, 8) ||
        !dates::is_digits(stamp, 9, 6) || !dates::is_digits(stamp, 16, 6)) {
        return false;
    }
    rest.remove_prefix(STAMP_LENGTH);
    // What is left has thirteen characters: the hyphen, eight hex digits and the ending.
    return rest[0] == '-' && dates::is_lower_hex(rest.substr(1, 8)) && rest.substr(9) == BACKUP_END;
}

// ---- Repository ---------------------------------------------------------------------------------

Repository::Repository(const fs::path& root_path)
    : root(resolved(root_path)),
      book(root / "logbook"),
      free_book(root / "logbook_flr"),
      bak(root / "bak"),
      output(root / "output"),
      contest_output(output / "contest"),
      export_output(output / "export"),
      pota_output(output / "pota"),
      sota_output(output / "sota") {}

// Only builds the name, always in the amateur book, and creates nothing. A validated station
// JE7QWX/P with suffix A and date 2024-05-01 gives 2024_JE7QWX-P_A.txt.
fs::path Repository::path_for(std::string_view call, std::string_view suffix, std::string_view date) const {
    std::string station = validate_station(call, suffix);
    std::replace(station.begin(), station.end(), '/', '-');
    if (!dates::short_iso_date(date)) throw std::invalid_argument("日付はYYYY-MM-DD形式で指定してください。");
    return book /
           utf8_path(std::string(date.substr(0, 4)) + "_" + station + "_" + std::string(suffix) + ".txt");
}

std::vector<fs::path> Repository::files(std::string_view call) const {
    std::string station = validate_station(call, "");
    std::replace(station.begin(), station.end(), '/', '-');
    // Both underscores belong to the match, so a search for JE7QWX finds neither JE7QWXA nor
    // JE7QWX-P.
    const std::string middle = "_" + station + "_";
    std::vector<fs::path> out;
    std::error_code error;
    if (!fs::is_directory(book, error)) return out;
    for (const fs::directory_entry& entry : fs::directory_iterator(book)) {
        const std::string name = path_utf8(entry.path().filename());
        if (name.size() < 4 + middle.size() + 4 || !dates::is_digits(name, 0, 4) ||
            name.compare(4, middle.size(), middle) != 0 || !name.ends_with(".txt")) {
            continue;
        }
        if (entry.is_regular_file(error)) out.push_back(entry.path());
    }
    return sorted_by_name(std::move(out));
}

// Accepts only files directly in one of the two log folders. The path is resolved before the
// comparison, so a link leading elsewhere and a file in a subfolder are both refused. The file
// itself need not exist.
fs::path Repository::log_file(const fs::path& path) const {
    fs::path file = resolved(path);
    const fs::path folder = file.parent_path();
    if (file.filename().empty() || (folder != resolved(book) && folder != resolved(free_book))) {
        throw StorageError("logbook または logbook_flr 直下のファイルを指定してください。");
    }
    return file;
}

Session Repository::open(const fs::path& path, bool for_restore) {
    const fs::path file = log_file(path);
    // A missing file is no failure: the session then has an absent snapshot and an empty log, and
    // its first commit creates the file.
    Snapshot snapshot = Snapshot::read(file);
    Log log;
    if (snapshot.data) {
        try {
            log = parse(snapshot.data.shared());
        } catch (const InvalidLog& e) {
            if (!for_restore) throw;
            // The unreadable file gets an empty log whose single issue carries the parse error.
            // That issue makes append and edit refuse the session, while restore does not ask for
            // it and can still replace the file.
            log = Log({}, {Issue{0, e.what(), ""}}, {}, false, "\r\n");
        }
    }
    return Session{this, file, std::move(snapshot), std::move(log), {}};
}

// Returns the path that holds the bytes, which may be an older file, or nullopt when there was no
// file to keep.
std::optional<fs::path> Repository::backup(const fs::path& path, std::optional<std::string_view> data) const {
    if (!data) return std::nullopt;
    fs::create_directories(bak);
    const std::vector<fs::path> existing = backups(path);
    // Only the newest backup is compared, so repeated saves of the same bytes add nothing, while
    // contents going from A to B and back to A keep three files.
    if (!existing.empty() && holds(existing.back(), *data)) return existing.back();

    const std::string log_name = path_utf8(path.filename());
    // Starts from the clock and is pushed past every existing stamp. With a newest backup at
    // 120000-000005 and a clock reading 115900, the new one gets 120000-000006 and still sorts
    // last.
    LocalMicros stamp = platform::to_local_time(clock());
    for (const fs::path& b : existing) {
        const std::string name = path_utf8(b.filename());
        const std::optional<LocalMicros> taken =
            dates::backup_stamp(std::string_view(name).substr(log_name.size() + 1, STAMP_LENGTH));
        // Stamps of one log strictly increase even when the clock stands still or goes back.
        if (taken && *taken >= stamp) stamp = *taken + std::chrono::microseconds(1);
    }
    const fs::path target =
        bak / utf8_path(log_name + "." + dates::backup_stamp_text(stamp) + "-" + random_hex(8) + ".bak");
    write_new_file(target, *data, BACKUP_MISMATCH_MESSAGE);
    return target;
}

// Oldest first, and empty when bak/ does not exist.
std::vector<fs::path> Repository::backups(const fs::path& path) const {
    const std::string log_name = path_utf8(path.filename());
    std::vector<fs::path> out;
    std::error_code error;
    if (!fs::is_directory(bak, error)) return out;
    for (const fs::directory_entry& entry : fs::directory_iterator(bak)) {
        if (!is_backup_name(path_utf8(entry.path().filename()), log_name)) continue;
        // Links are never backups: what they lead to lies outside the log's history.
        if (entry.symlink_status(error).type() == fs::file_type::regular) out.push_back(entry.path());
    }
    return sorted_by_name(std::move(out));
}

// Stored in resolved form because close compares the parent folder with a resolved one; another
// spelling would be left out there.
void Repository::record_write(const fs::path& path) {
    const fs::path written = resolved(path);
    started.insert(written);
    changed.insert(written);
}

void Repository::prune(const fs::path& path) const {
    // The same trimming as every other group of history, so both agree on what is newest.
    backup_retention::trim_log_backups(root, path_utf8(path.filename()), backup_keep);
}

// The empty bodies are enough, since entering the lock finishes what a stopped write left. The
// first lock is released before the second is taken, and a failure on the first leaves the second
// folder untouched.
void Repository::recover() const {
    operation_lock(book, [] {});
    operation_lock(free_book, [] {});
}

std::vector<fs::path> Repository::take_recovery_displaced() const {
    RecoveryDisplaced& kept = recovery_displaced();
    std::lock_guard guard(kept.mutex);
    std::vector<fs::path> out;
    std::vector<fs::path> others;
    // Backups of other data roots go back into the list for their own repository. The ones
    // returned leave it, so they are reported once.
    for (fs::path& backup : kept.backups)
        (backup.parent_path() == bak ? out : others).push_back(std::move(backup));
    kept.backups = std::move(others);
    return out;
}

// Only the note is lost when it fails: the exception is logged, so the recovery that calls this
// can go on.
void note_recovery_displaced(const fs::path& backup) noexcept {
    try {
        RecoveryDisplaced& kept = recovery_displaced();
        std::lock_guard guard(kept.mutex);
        kept.backups.push_back(backup);
    } catch (const std::exception& e) {
        log_warning(path_utf8(backup) + ": 回復時に残したバックアップを記録できません: " + e.what());
    }
}

// Returns the failures that cost only a single file or a retention step. A StorageError, such as a
// lock held elsewhere, ends the call instead and skips the retention.
std::vector<std::string> Repository::close() {
    std::vector<std::string> errors;
    for (const fs::path& folder : {book, free_book}) {
        const fs::path here = resolved(folder);
        std::vector<fs::path> paths;
        for (const fs::path& p : changed) {
            if (p.parent_path() == here) paths.push_back(p);
        }
        // A folder without writes is not locked at all, so another holder of its lock cannot make
        // the close fail.
        if (paths.empty()) continue;
        operation_lock(folder, [&] {
            for (const fs::path& p : paths) {
                try {
                    // A commit backs up what was there before it, so the last state written has no
                    // copy until now. When the file has vanished the data is absent and no backup
                    // is made.
                    backup(p, Snapshot::read(p).data);
                    prune(p);
                } catch (const StorageError&) {
                    throw;
                } catch (const std::system_error& e) {
                    errors.push_back(path_utf8(p.filename()) + ": " + e.what());
                }
            }
        });
    }
    MaintainWork maintain;
    {
        RepositoryWork& work = repository_work();
        std::lock_guard guard(work.mutex);
        maintain = work.maintain;
    }
    // Retention is called directly unless a test put other work in its place.
    std::vector<std::string> texts =
        maintain ? maintain(root, backup_keep) : backup_retention::maintain(root, backup_keep);
    for (std::string& e : texts) errors.push_back(std::move(e));
    return errors;
}

// ---- Session ------------------------------------------------------------------------------------

void Session::_editable() const {
    // A single unreadable line blocks append and edit of the whole log. Restore does not call
    // this, because it replaces every line.
    if (!log.issues().empty()) {
        throw InvalidLog("解釈できない行があります。確認・修正してから再度読み込んでください。");
    }
}

RecordRules Session::rules() const {
    // The folder decides, never the record: a session's path has its links resolved, so free_book is
    // compared in that form too.
    return repo != nullptr && path.parent_path() == resolved(repo->free_book) ? RecordRules::free_radio
                                                                              : RecordRules::amateur;
}

void Session::append(QSO& qso, bool allow_nonstandard_rst) {
    _editable();
    // The caller's record is changed: the folder's rules have to be in place before serialize_qso
    // applies them.
    qso.rules = rules();
    const std::string line = serialize_qso(qso, allow_nonstandard_rst);
    // Both sides are the four digits of the year. Unlike edit, append does not move the contact to
    // another file.
    if (path_utf8(path.filename()).substr(0, 4) != qso.date.substr(0, 4)) {
        throw StorageError("QSOの年と保存先の年が一致しません。");
    }
    _commit(appended_bytes(snapshot.data, log.newline(), line), true);
}

// A null qso passes the line on without replacement text. The result is a path only when the
// contact moved to another year's file, otherwise nullopt.
std::optional<fs::path> Session::edit(int line, QSO* qso, bool allow_nonstandard_rst) {
    _editable();
    // The test for numbers below 1 comes first, since zero or a negative line would turn into a
    // huge index in the casts after it.
    if (line < 1 || static_cast<std::size_t>(line) > log.line_count() ||
        !log.has_qso(static_cast<std::size_t>(line - 1))) {
        throw StorageError("交信行を選択してください。");
    }
    std::optional<std::string> replacement;
    if (qso != nullptr) {
        qso->rules = rules();
        replacement = serialize_qso(*qso, allow_nonstandard_rst);
        if (path_utf8(path.filename()).substr(0, 4) != qso->date.substr(0, 4)) {
            // The move does its own writing, so this branch returns without reaching _commit.
            YearMoveWork move;
            {
                RepositoryWork& work = repository_work();
                std::lock_guard guard(work.mutex);
                move = work.year_move;
            }
            if (!move) return year_move::move(*this, line, *qso, allow_nonstandard_rst);
            return move(*this, line, *qso, allow_nonstandard_rst);
        }
    }
    _commit(rewritten_bytes(log, {{line, replacement}}));
    return std::nullopt;
}

// The checks run from the name to the contents, and nothing is written until all have passed.
// _commit first backs up the bytes the session read, so a restore can itself be undone by another
// one.
void Session::restore(const fs::path& backup, const std::optional<Snapshot>& expected_backup) {
    const fs::path file = resolved(backup);
    if (file.parent_path() != resolved(repo->bak) ||
        !is_backup_name(path_utf8(file.filename()), path_utf8(path.filename()))) {
        throw StorageError("このログのバックアップを選択してください。");
    }
    const Snapshot read = Snapshot::read(file);
    // Compares the identity as well as the bytes, so a backup rewritten with the same contents
    // since the confirmation is refused too.
    if (expected_backup && *expected_backup != read) {
        throw ExternalChange("確認後にバックアップが変更されました。一覧を再読み込みしてください。");
    }
    if (!read.data) throw StorageError("バックアップが見つかりません。");
    // An empty file under a backup's name is no copy of a log that holds something (a copy cut short
    // by a crash of an older version looks like that).
    if (read.data->empty() && snapshot.data && !snapshot.data->empty()) {
        throw StorageError(std::string(EMPTY_BACKUP_MESSAGE));
    }
    if (!parse(*read.data).issues().empty()) {
        throw InvalidLog("復元するバックアップに解釈できない行があります。");
    }
    _commit(read.data);
}

fs::path Session::folder() const { return rules() == RecordRules::free_radio ? repo->free_book : repo->book; }

// Replaces the file and brings the session up to date with it. When the replace is refused,
// snapshot and log keep their old values, so a later commit of the same session is refused as well
// until the file is opened again.
void Session::_commit(kit::SharedBytes data, bool appended) {
    // An external change meets a backup of the other program's bytes too; the change itself passes
    // whatever happens to that extra backup.
    const auto back_up_current = [this] {
        best_effort(path_utf8(path) + ": 他のプログラムが変更したファイルをバックアップできません",
                    [this] { repo->backup(path, Snapshot::read(path).data); });
    };
    // Cleared before the lock is tried, so after a failed commit the list does not show files from
    // an earlier one.
    displaced.clear();
    operation_lock(folder(), [&] {
        // The bytes the session read are kept first; the one check of the file against them is the
        // replace's own, right before the new bytes take its name. A file changed meanwhile is then
        // refused there, and bak/ holds both what the session read and what the other program wrote.
        repo->backup(path, snapshot.data);
        Replaced replaced;
        try {
            replaced = replace_bytes(path, *data, snapshot);
        } catch (const ExternalChange&) {
            back_up_current();
            throw;
        }
        // The write has happened: nothing below may report it as failed.
        repo->record_write(path);
        // Snapshot and log have to change together: the next commit builds its bytes from the log
        // and checks the file against the snapshot. This lets one session save several times
        // without reopening.
        snapshot = Snapshot{data, replaced.stamp};
        // Only the appended lines are read; the log's other lines are the same bytes.
        log = appended ? parse_appended(log, data.shared()) : parse(data.shared());
        if (std::optional<fs::path> kept = keep_displaced(*repo, path, replaced)) displaced.push_back(*kept);
        best_effort(path_utf8(path) + ": 古いバックアップを整理できません", [&] { repo->prune(path); });
    });
}

// Called when the write is already done, so it throws nothing. A nullopt means that nothing was
// displaced or that the backup failed and was logged.
std::optional<fs::path> keep_displaced(const Repository& repo, const fs::path& path,
                                       const Replaced& replaced) noexcept {
    if (!replaced.displaced) return std::nullopt;
    try {
        return repo.backup(path, replaced.displaced);
    } catch (const std::exception& e) {
        log_warning(path_utf8(path) +
                    ": 保存の直前に他のプログラムが加えた変更をバックアップできません: " + e.what());
    } catch (...) {
        log_warning(path_utf8(path) + ": 保存の直前に他のプログラムが加えた変更をバックアップできません。");
    }
    return std::nullopt;
}

// Call and mode are compared without regard to case; date, time and band have to match as written.
DuplicateKey duplicate_key(const QSO& qso) {
    return {qso.date, qso.time, text::to_upper(qso.call), qso.band, text::to_upper(qso.mode)};
}

// An empty function brings back the built-in move. An edit that has already copied the old work
// still runs it.
void set_year_move_work(YearMoveWork work) {
    RepositoryWork& w = repository_work();
    std::lock_guard guard(w.mutex);
    w.year_move = std::move(work);
}

// An empty function makes close call the built-in retention again.
void set_maintain_work(MaintainWork work) {
    RepositoryWork& w = repository_work();
    std::lock_guard guard(w.mutex);
    w.maintain = std::move(work);
}

}  // namespace kavlo::store::storage
