/*
 * Keeps two kinds of small JSON record on disk, a lock under the data root and a journal in each
 * rollback folder, and works out from them whether an update is under way. Both are written
 * through the same temporary file and rename, so a reader meets either the old or the new whole
 * file. Reading the lock gives one of four outcomes, which lock_status turns into a state,
 * deleting a lock that no longer holds. The two scans for rollback folders ask lock_status first
 * and return nothing while it answers active; after that they judge a folder by its name, type and
 * journal.
 */
#include "backup/update_state.h"

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/files.h"
#include "platform/process.h"
#include "store/kit/dates.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"

namespace kavlo::backup {

namespace fs = std::filesystem;
using store::kit::link_type_or_unknown;

namespace {

// Atomic, so it can be switched while another thread is reading a lock.
std::atomic<bool> lock_read_fault{false};

// fs::remove reports a missing file without an error, so only the error code decides and a missing
// file counts as removed.
bool remove_path(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    return !error;
}

// An unknown type counts as present: in cleanup_stale_rollbacks a keep marker that cannot be
// examined still protects its folder.
bool exists_at(const fs::path& path) {
    const fs::file_type type = link_type_or_unknown(path);
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

// 0 stands for a missing or non-integer member as well as for the default write_lock stores before
// an updater is known. A negative number is passed on and matches neither active case in
// lock_status.
std::int64_t updater_pid(const Lock& lock) {
    const auto it = lock.find("updater_pid");
    if (it == lock.end() || !it->is_number_integer()) return 0;
    return it->get<std::int64_t>();
}

// Without a readable time a lock cannot be active in lock_status, whatever process it names.
std::optional<std::chrono::system_clock::time_point> created_at(const Lock& lock) {
    const auto created = lock.find("created_utc");
    if (created == lock.end() || !created->is_string()) return std::nullopt;
    return parse_utc_time(created->get<std::string>());
}

// A missing member and one of another type both give nullopt, which compares unequal to every
// string. Callers can therefore test presence and value with a single `!=`.
std::optional<std::string> text_of(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Writes `bytes` to "{path}.tmp", forces them to disk and renames the file over `path`.
void replace_atomically(const fs::path& path, const std::string& bytes) {
    fs::path temporary = path;
    temporary += ".tmp";
    // Clears what an interrupted earlier write may have left, so that the file is created afresh.
    platform::remove_file(temporary);
    {
        platform::File file = platform::File::create_new(temporary);
        file.write_all(bytes);
        // The content must be on disk before the rename; otherwise a power loss could leave the
        // final name on an incomplete file.
        file.sync();
        file.close();
    }
    // When the rename fails, the old file is still in place; only the temporary one is removed
    // before the error is passed on.
    if (const std::error_code error = platform::rename_replace(temporary, path)) {
        platform::remove_file(temporary);
        throw std::system_error(error, path.string());
    }
    // The rename is a change to the folder, so the folder is flushed too.
    platform::sync_directory(path.parent_path());
}

// The time is taken anew on each call, so update_lock_pid restarts the age that lock_status
// measures.
std::string lock_text(const std::string& token, std::int64_t pid) {
    Lock lock;
    lock["format"] = LOCK_FORMAT;
    lock["token"] = token;
    lock["updater_pid"] = pid;
    lock["created_utc"] = utc_now_text();
    return store::kit::json_text::dump(lock, store::kit::json_text::INDENTED);
}

}  // namespace

// The lock path and the comparison with a journal's target both depend on this one form, so both
// sides must go through here. If links cannot be resolved, the absolute path is only tidied as
// text.
fs::path resolved_root(const fs::path& data_root) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(fs::absolute(data_root), error);
    return error ? fs::absolute(data_root).lexically_normal() : result;
}

std::string utc_now_text() {
    using namespace std::chrono;
    // Cut to microseconds so that the fraction fits six digits: 42 microseconds after 15:55:31
    // gives "15:55:31.000042".
    const auto now = time_point_cast<microseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss clock{now - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lld+00:00",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
                  static_cast<long long>(clock.subseconds().count()));
    return text;
}

fs::path lock_path(const fs::path& data_root) { return resolved_root(data_root) / "bak" / LOCK_NAME; }

void inject_lock_read_failure(bool on) noexcept { lock_read_fault = on; }

// `lock` is emptied first and filled only together with LockRead::valid, so an old value cannot
// survive a failed read.
LockRead read_lock_file(const fs::path& data_root, std::optional<Lock>& lock) {
    lock.reset();
    const fs::path path = lock_path(data_root);
    const fs::file_type type = link_type_or_unknown(path);
    if (type == fs::file_type::not_found) return LockRead::missing;
    // A type that cannot be determined is not "missing": lock_status then keeps the update active
    // instead of letting a start through.
    if (type == fs::file_type::unknown || type == fs::file_type::none) return LockRead::unreadable;
    if (type != fs::file_type::regular) return LockRead::invalid;
    std::string bytes;
    try {
        // Thrown inside the try so that the injected fault takes the same path as a real read
        // error.
        if (lock_read_fault)
            throw std::system_error(std::make_error_code(std::errc::io_error), path.string());
        std::optional<platform::File> file = platform::File::open_read(path);
        // The file may have gone since its type was checked.
        if (!file) return LockRead::missing;
        bytes = file->read_all();
    } catch (const std::system_error&) {
        return LockRead::unreadable;
    }
    // Separate from the read above: here the bytes are complete, so a fault means a wrong content,
    // and lock_status may delete the file. Merging the two would delete a lock after a passing I/O
    // error.
    try {
        Lock value = store::kit::json_text::parse(bytes);
        if (!value.is_object() || text_of(value, "format") != std::string(LOCK_FORMAT))
            return LockRead::invalid;
        lock = std::move(value);
        return LockRead::valid;
    } catch (const std::exception&) {
        return LockRead::invalid;
    }
}

std::optional<Lock> read_lock(const fs::path& data_root) {
    std::optional<Lock> lock;
    read_lock_file(data_root, lock);
    return lock;
}

fs::path write_lock(const fs::path& data_root, const std::string& token, std::int64_t updater_pid) {
    const fs::path path = lock_path(data_root);
    fs::create_directories(path.parent_path());
    replace_atomically(path, lock_text(token, updater_pid));
    return path;
}

UpdateLockLost::UpdateLockLost()
    : std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                        "更新待ち情報を確認できません。") {}

// std::system_error adds the error code's own message to its text; the override returns the
// sentence without it.
const char* UpdateLockLost::what() const noexcept { return "更新待ち情報を確認できません。"; }

// read_lock folds missing, unreadable and invalid into nullopt, so each of them throws here and
// nothing is written.
fs::path update_lock_pid(const fs::path& data_root, const std::string& token, std::int64_t updater_pid) {
    const std::optional<Lock> lock = read_lock(data_root);
    if (!lock || text_of(*lock, "token") != token) throw UpdateLockLost();
    return write_lock(data_root, token, updater_pid);
}

bool remove_lock(const fs::path& data_root, const std::optional<std::string>& token) {
    const fs::path path = lock_path(data_root);
    if (token) {
        std::optional<Lock> lock;
        const LockRead read = read_lock_file(data_root, lock);
        // What cannot be read cannot be shown to be another update's: it stays.
        if (read == LockRead::unreadable) return false;
        // A valid lock without a "token" member also stays, since nullopt differs from the given
        // token.
        if (lock && text_of(*lock, "token") != *token) return false;
    }
    return remove_path(path);
}

// Asking for the state can change the disk: invalid and stale locks are deleted on the way.
// Callers that merely want to look should use read_lock_file.
LockStatus lock_status(const fs::path& data_root, std::chrono::seconds grace,
                       std::chrono::system_clock::time_point now) {
    std::optional<Lock> lock;
    switch (read_lock_file(data_root, lock)) {
        case LockRead::missing:
            return {LockState::none, std::nullopt};
        case LockRead::invalid:
            remove_path(lock_path(data_root));
            return {LockState::none, std::nullopt};
        case LockRead::unreadable:
            return {LockState::active, std::nullopt};
        case LockRead::valid:
            break;
    }
    const std::int64_t pid = updater_pid(*lock);
    const auto when = created_at(*lock);
    // With a living process, a lock 10 minutes old is active and one 16 minutes old falls through
    // to stale. The lower bound does the same for times ahead of the clock: up to 15 minutes ahead
    // is accepted, 20 is not.
    if (pid > 0 && platform::process_alive(pid) && when) {
        const auto age = now - *when;
        if (age <= LIVE_UPDATER_LIMIT &&
            age >= -std::chrono::duration_cast<std::chrono::system_clock::duration>(LIVE_UPDATER_LIMIT))
            return {LockState::active, lock};
    }
    // A time in the future keeps a lock without updater active until the grace after it.
    if (pid == 0 && when && now - *when <= grace) return {LockState::active, lock};
    // Removal by token reads the file again, so a lock that another update has written in the
    // meantime stays.
    if (const auto own = text_of(*lock, "token")) {
        remove_lock(data_root, *own);
    } else {
        remove_path(lock_path(data_root));
    }
    // The state is stale even if the deletion failed, and the lock's content is still returned.
    return {LockState::stale, lock};
}

// The prefix has 21 characters, so a matching name has 53. Checking the length first means that
// the rest is exactly the 32 digits.
bool is_rollback_name(std::string_view name) {
    if (name.size() != ROLLBACK_PREFIX.size() + 32 ||
        name.substr(0, ROLLBACK_PREFIX.size()) != ROLLBACK_PREFIX)
        return false;
    return store::kit::dates::is_lower_hex(name.substr(ROLLBACK_PREFIX.size()));
}

// Every fault ends as nullopt, and both folder scans pass over such a folder, which leaves it on
// disk.
std::optional<RollbackJournal> read_journal(const fs::path& rollback_folder) {
    try {
        const fs::path path = rollback_folder / JOURNAL_NAME;
        if (link_type_or_unknown(path) != fs::file_type::regular) return std::nullopt;
        std::optional<platform::File> file = platform::File::open_read(path);
        if (!file) return std::nullopt;
        const nlohmann::ordered_json value = store::kit::json_text::parse(file->read_all());
        if (!value.is_object() || text_of(value, "format") != std::string(JOURNAL_FORMAT))
            return std::nullopt;
        RollbackJournal journal;
        const auto target = text_of(value, "target");
        const auto token = text_of(value, "token");
        const auto state = text_of(value, "state");
        if (!target || !token || !state) return std::nullopt;
        if (*state != JOURNAL_SWAPPING && *state != JOURNAL_INSTALLED && *state != JOURNAL_UNDONE)
            return std::nullopt;
        // Only the array itself is required; its entries are not examined here.
        const auto moves = value.find("moves");
        if (moves == value.end() || !moves->is_array()) return std::nullopt;
        journal.target = *target;
        journal.token = *token;
        journal.state = *state;
        journal.moves = *moves;
        return journal;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// `state` is written as given, but must be one of the three known words or read_journal will
// refuse the whole journal.
void write_journal(const fs::path& rollback_folder, const RollbackJournal& journal) {
    nlohmann::ordered_json value;
    value["format"] = JOURNAL_FORMAT;
    value["target"] = journal.target;
    value["token"] = journal.token;
    value["state"] = journal.state;
    value["moves"] = journal.moves;
    replace_atomically(rollback_folder / JOURNAL_NAME,
                       store::kit::json_text::dump(value, store::kit::json_text::INDENTED));
}

std::vector<fs::path> cleanup_stale_rollbacks(const fs::path& data_root) {
    std::vector<fs::path> removed;
    if (lock_status(data_root).state == LockState::active) return removed;
    const fs::path root = resolved_root(data_root);
    std::error_code error;
    fs::directory_iterator it(root.parent_path(), error);
    if (error) return removed;
    // Folders are collected first and deleted after the loop, because removing entries while a
    // directory is being iterated leaves it unspecified what the iterator still visits.
    std::vector<fs::path> candidates;
    for (const fs::directory_entry& entry : it) {
        if (!is_rollback_name(entry.path().filename().string())) continue;
        if (link_type_or_unknown(entry.path()) != fs::file_type::directory) continue;
        if (exists_at(entry.path() / KEEP_ROLLBACK_MARKER)) continue;
        const std::optional<RollbackJournal> journal = read_journal(entry.path());
        if (!journal || fs::path(journal->target) != root) continue;
        // A journal in the swapping state is left for interrupted_swaps to report.
        if (journal->state != JOURNAL_INSTALLED && journal->state != JOURNAL_UNDONE) continue;
        candidates.push_back(entry.path());
    }
    for (const fs::path& folder : candidates) {
        std::error_code remove_error;
        fs::remove_all(folder, remove_error);
        if (!remove_error) removed.push_back(folder);
    }
    return removed;
}

std::vector<fs::path> interrupted_swaps(const fs::path& data_root) {
    std::vector<fs::path> found;
    if (lock_status(data_root).state == LockState::active) return found;
    const fs::path root = resolved_root(data_root);
    std::error_code error;
    // Advancing with an error code ends the loop on a failure midway, and what was found until
    // then is returned.
    for (fs::directory_iterator it(root.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        if (!is_rollback_name(it->path().filename().string())) continue;
        if (link_type_or_unknown(it->path()) != fs::file_type::directory) continue;
        const std::optional<RollbackJournal> journal = read_journal(it->path());
        // The keep marker is not consulted, so a folder that carries it is listed as well.
        if (journal && fs::path(journal->target) == root && journal->state == JOURNAL_SWAPPING)
            found.push_back(it->path());
    }
    // Directory order is unspecified; sorting gives the same list each time.
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::chrono::system_clock::time_point> parse_utc_time(std::string_view text) {
    const auto moment = store::kit::dates::iso_moment_with_offset(text);
    if (!moment) return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*moment);
}

}  // namespace kavlo::backup
