/*
 * Carries a contact from one annual log to another by recording the complete old and new bytes of
 * both files and then bringing each file to its new image. move() leaves the two logs alone until
 * a pending journal is on disk, then calls recover_all(), which recover_locked() also runs after a
 * stop, so a normal move and a repair take the same path. For each journal, recover_one() has
 * checked_entries() validate everything, replaces the files in the order listed, syncs the folder
 * and renames the journal to its done name last. recover_locked() relies on a lock its caller
 * holds, while move() takes the lock itself.
 */
#include "store/storage/year_move.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/logfile/free_record.h"
#include "store/logfile/kv_format.h"
#include "store/storage/digest.h"
#include "store/storage/guarded_file.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::store::storage::year_move {
using namespace kavlo::store::kit;
using namespace kavlo::store::logfile;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// No character that file names forbid on the system's home platform, no control character, and no
// final blank or full stop (which Windows drops silently, so that the name would lead elsewhere).
bool usable_stem(std::string_view stem) {
    static constexpr std::string_view RESERVED = "<>:\"/\\|?*";
    for (char c : stem) {
        // The cast matters for UTF-8 names: where char is signed, a byte such as 0xE5 would
        // compare as -27, fall below 0x20 and be refused as a control character.
        if (RESERVED.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20) return false;
    }
    // The empty test stands first because back() on an empty view is undefined. It also refuses a
    // name that is nothing but ".txt".
    return !stem.empty() && stem.back() != ' ' && stem.back() != '.';
}

// Looks at the name itself without following it. A missing path or a failed query gives another
// type and so counts as no link, without throwing.
bool is_link(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::symlink;
}

// A link counts as existing even when its target is gone, because symlink_status does not follow
// it. A missing name gives false, but another failure, such as a refused access, throws, so that
// "cannot tell" is not taken for "free to use".
bool exists_as_name(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("stat", path, error);
    return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

// With distinct keys, an equal size plus the presence of every key leaves no room for an extra
// one: {"schema", "extra"} has the right size for {"schema", "files"} but fails on "files".
bool has_exactly(const ordered_json& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object() || object.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(),
                       [&](std::string_view key) { return object.contains(std::string(key)); });
}

struct Entry {
    fs::path file;
    // Absent when the journal says null, meaning that the file did not exist before the move.
    std::optional<std::string> before;
    std::string after;
    // Filled in the second pass of checked_entries; recover_one later hands it to replace_bytes as
    // the state the file is expected to be in.
    Snapshot current;
};

// Checks one journal and returns its two entries with the files' current snapshots; writes nothing.
std::vector<Entry> checked_entries(const fs::path& log_folder, const fs::path& journal,
                                   const Snapshot& read) {
    const std::string path_text = path_utf8(journal);
    const auto unreadable = [&]() { return StorageError(std::string(UNREADABLE_MESSAGE) + path_text); };
    if (!read.data) throw unreadable();
    ordered_json root;
    try {
        root = json_text::parse(*read.data);
    } catch (const std::invalid_argument&) {
        throw unreadable();
    }
    if (!has_exactly(root, {"schema", "files"})) throw unreadable();
    const ordered_json& schema = root["schema"];
    const ordered_json& files = root["files"];
    // The type is tested before the value is read, since get() on a string would throw a JSON
    // exception that nothing here turns into the unreadable message. A schema of 1.0 is a float
    // and is refused too.
    if (!schema.is_number_integer() || schema.get<std::int64_t>() != 1) throw unreadable();
    if (!files.is_array() || files.size() != 2) throw unreadable();

    std::vector<Entry> entries;
    std::vector<std::string> names;
    for (const ordered_json& item : files) {
        // This has to come before the lookups: operator[] on a const JSON object requires the key
        // to exist.
        if (!has_exactly(item, {"name", "before", "after"})) throw unreadable();
        const ordered_json& name = item["name"];
        const ordered_json& before = item["before"];
        const ordered_json& after = item["after"];
        if (!name.is_string() || !(before.is_null() || before.is_string()) || !after.is_string()) {
            throw unreadable();
        }
        const std::string& name_text = name.get_ref<const std::string&>();
        // The name is joined to the log folder below, so it must be a plain log name of that
        // folder. Naming one file twice is refused as well, because the two entries would then
        // demand two different images of it.
        if (!is_log_file_name(log_folder, name_text) ||
            std::find(names.begin(), names.end(), name_text) != names.end()) {
            throw unreadable();
        }
        names.push_back(name_text);
        const fs::path file = log_folder / utf8_path(name_text);
        if (is_link(file)) throw unreadable();
        Entry entry{file, std::nullopt, {}, {}};
        try {
            if (before.is_string()) entry.before = decoded(before.get<std::string>());
            // The text is present, so decoded() returns a value or throws, and the dereference is
            // valid.
            entry.after = *decoded(after.get<std::string>());
        } catch (const std::invalid_argument&) {
            throw unreadable();
        }
        if (!parse(entry.after).issues().empty()) throw unreadable();  // InvalidLog for non-UTF-8 passes
        entries.push_back(std::move(entry));
    }
    // The files are compared only with a journal that reads in full, so that a damaged journal is
    // always reported as such.
    for (Entry& entry : entries) {
        entry.current = Snapshot::read(entry.file);
        // Optionals are compared, so a missing file matches a null "before". After a stop between
        // the two replacements the target equals its "after" and the source its "before"; both
        // pass, and the run goes on from there.
        if (entry.current.data != entry.before && entry.current.data != entry.after) {
            throw ExternalChange(std::string(CONTRADICTED_MESSAGE) + path_text + "\n" +
                                 path_utf8(entry.file));
        }
    }
    return entries;
}

// Applies one journal and returns its done path. It can be repeated after a stop at any step,
// since a file already in its new image is not written again and the journal keeps its pending
// name until the end.
fs::path recover_one(const fs::path& log_folder, const fs::path& journal, std::vector<fs::path>& displaced) {
    if (is_link(journal)) throw StorageError(std::string(UNREADABLE_MESSAGE) + path_utf8(journal));
    const Snapshot read = Snapshot::read(journal);
    const std::vector<Entry> entries = checked_entries(log_folder, journal, read);
    for (const Entry& entry : entries) {
        // A journal edited while it is applied stops the run between two files, each in one image.
        read.check(journal);
        // The file still holds its old image, or does not exist yet, and has to be replaced.
        if (entry.current.data != entry.after) {
            const Replaced replaced = replace_bytes(entry.file, entry.after, entry.current);
            if (replaced.displaced) {
                // The log folder's parent is the repository root, from which folder() derives the
                // bak folder too.
                if (auto kept = keep_displaced(Repository(log_folder.parent_path()), entry.file, replaced)) {
                    displaced.push_back(std::move(*kept));
                }
            }
        } else {
            // Nothing to write, but the file is compared once more with the snapshot, because time
            // has passed since checked_entries read it.
            entry.current.check(entry.file);
        }
    }
    // The new log files must be on disk before the journal loses its pending name. The other way
    // round, a power cut could keep the done name and lose a replacement, and no later run would
    // repeat it.
    sync_directory(log_folder);
    read.check(journal);
    const fs::path done = mark_done(journal, DONE_TAKEN_MESSAGE);
    sync_directory(journal.parent_path());
    return done;
}

// Builds one element of "files" with exactly the three keys that checked_entries demands; a
// further key here would make every new journal unreadable to recovery.
ordered_json journal_entry(const fs::path& file, std::optional<std::string_view> before,
                           const std::string& after) {
    ordered_json entry = ordered_json::object();
    entry["name"] = path_utf8(file.filename());
    const std::optional<std::string> before_text = encoded(before);
    entry["before"] = before_text ? ordered_json(*before_text) : ordered_json(nullptr);
    entry["after"] = *encoded(after);
    return entry;
}

}  // namespace

// ---- names and folders ----------------------------------------------------------------------------

fs::path folder(const fs::path& log_folder) {
    // The journal folder is chosen by the last path component alone and lies in "bak" beside the
    // log folder, so each of the two log folders has its own journals.
    const fs::path name = log_folder.filename();
    const fs::path bak = log_folder.parent_path() / "bak";
    if (name == AMATEUR_DIRNAME) return bak / JOURNAL_FOLDER;
    if (name == FREE_RADIO_DIRNAME) return bak / FREE_JOURNAL_FOLDER;
    throw std::invalid_argument("no year-move journal folder for " + path_utf8(log_folder));
}

bool is_log_file_name(const fs::path& log_folder, std::string_view name) {
    constexpr std::string_view EXTENSION = ".txt";
    // The tests run left to right: the extension must be known to be there before its length is
    // taken off, otherwise a name shorter than four bytes would make the subtraction wrap.
    if (!text::valid_utf8(name) || !name.ends_with(EXTENSION) ||
        !usable_stem(name.substr(0, name.size() - EXTENSION.size()))) {
        return false;
    }
    const fs::path folder_name = log_folder.filename();
    if (folder_name == AMATEUR_DIRNAME) return file_identity(utf8_path(name)).has_value();
    if (folder_name == FREE_RADIO_DIRNAME) return free_file_identity(utf8_path(name)).has_value();
    return false;
}

void sync_directory(const fs::path& folder) { platform::sync_directory(folder); }

// ---- Base64 and ids -------------------------------------------------------------------------------

std::optional<std::string> encoded(std::optional<std::string_view> bytes) {
    if (!bytes) return std::nullopt;
    return digest::base64(*bytes);
}

std::optional<std::string> decoded(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return digest::from_base64(*text);
}

std::string new_journal_id() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "RAND_bytes");
    }
    // The masks keep the random low bits and fix the high ones: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF in the next line.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    // Two digits per byte, high half first, so 16 bytes give 32 digits without hyphens.
    for (unsigned char c : b) {
        id += HEX[c >> 4];
        id += HEX[c & 15];
    }
    return id;
}

// ---- journal files -------------------------------------------------------------------------------

std::vector<fs::path> pending_journals(const fs::path& journal_folder) {
    std::vector<std::pair<std::string, fs::path>> found;
    // The iterator throws for a missing folder, so recover_all tests for the folder before calling
    // this.
    for (const fs::directory_entry& entry : fs::directory_iterator(journal_folder)) {
        std::string name = path_utf8(entry.path().filename());
        // Strictly longer than the ending, so a file named just ".pending.json", with no id, is
        // passed over.
        if (name.size() > PENDING_END.size() && name.ends_with(PENDING_END)) {
            found.emplace_back(std::move(name), entry.path());
        }
    }
    // Directory order is unspecified. Names are unique within a folder, so the name decides the
    // order and the path in the pair has no say.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& [name, path] : found) out.push_back(std::move(path));
    return out;
}

fs::path mark_done(const fs::path& pending, std::string_view taken_message) {
    const std::string name = path_utf8(pending.filename());
    if (!name.ends_with(PENDING_END)) throw std::invalid_argument("not a pending journal: " + name);
    const fs::path done = pending.parent_path() /
                          utf8_path(name.substr(0, name.size() - PENDING_END.size()) + std::string(DONE_END));
    if (exists_as_name(done)) throw StorageError(std::string(taken_message));
    // The check above and the rename are separate steps. A rename that itself refuses an existing
    // name closes the gap between them, hence the same message for file_exists below.
    std::error_code error = platform::rename_no_replace(pending, done);
    // Where the system has no such rename, the check above is the guard: the lock keeps our own
    // writers out, and nobody else writes journal names.
    if (error == std::errc::function_not_supported) error = platform::rename_replace(pending, done);
    if (error == std::errc::file_exists) throw StorageError(std::string(taken_message));
    if (error) throw std::system_error(error, path_utf8(pending));
    return done;
}

// ---- recovery -------------------------------------------------------------------------------------

namespace {
// Collects into a list owned by the caller, so that backups noted before a failing journal survive
// the exception. The done paths gathered so far are lost in that case.
std::vector<fs::path> recover_all(const fs::path& log_folder, std::vector<fs::path>& displaced) {
    const fs::path journals = folder(log_folder);
    if (is_link(journals)) throw StorageError(std::string(LINKED_RECOVERY_FOLDER_MESSAGE));
    if (!exists_as_name(journals)) return {};
    std::vector<fs::path> done;
    for (const fs::path& journal : pending_journals(journals))
        done.push_back(recover_one(log_folder, journal, displaced));
    return done;
}

}  // namespace

std::vector<fs::path> recover_locked(const fs::path& log_folder) {
    std::vector<fs::path> displaced;
    // Kept for the window even when a later journal fails: those backups are written.
    struct Note {
        // The destructor runs on a normal return and on an exception alike. The list is declared
        // before the note and is therefore still alive when the destructor reads it.
        std::vector<fs::path>& kept;
        ~Note() {
            for (const fs::path& backup : kept) note_recovery_displaced(backup);
        }
    } note{displaced};
    return recover_all(log_folder, displaced);
}

// ---- move -----------------------------------------------------------------------------------------

fs::path move(Session& session, int line, QSO& qso, bool allow_nonstandard_rst) {
    qso.rules = session.rules();  // the folder's rules, as for every write of a session
    // Serialized before the lock is taken, so an invalid record fails with nothing written.
    const std::string new_line = serialize_qso(qso, allow_nonstandard_rst);
    Repository& repo = *session.repo;
    // The folder as the repository names it locks and journals; the session's path has its links
    // resolved, so it is compared in that form.
    const fs::path log_folder = session.path.parent_path();
    // Anything other than the free-radio folder falls to the book folder here; the comparison
    // below then refuses a session whose file lies in neither.
    const fs::path given = log_folder == fs::weakly_canonical(repo.free_book) ? repo.free_book : repo.book;
    const fs::path folder_name = given.filename();
    if (log_folder != fs::weakly_canonical(given) ||
        (folder_name != AMATEUR_DIRNAME && folder_name != FREE_RADIO_DIRNAME)) {
        throw StorageError(std::string(BAD_FOLDER_MESSAGE));
    }
    session._editable();
    if (line < 1 || static_cast<std::size_t>(line) > session.log.line_count() ||
        !session.log.has_qso(static_cast<std::size_t>(line - 1))) {
        throw StorageError("交信行を選択してください。");
    }
    const std::string source_name = path_utf8(session.path.filename());
    // Swaps the first four characters for the record's year and keeps the rest: a date in 2025
    // turns a source name starting with 2026 into the same name starting with 2025.
    const std::string target_name =
        qso.date.substr(0, 4) + source_name.substr(std::min<std::size_t>(4, source_name.size()));
    if (target_name == source_name) throw std::invalid_argument("年が変わらない交信は移動できません。");
    // Recovery accepts only log names of the folder; a journal naming anything else could never be
    // finished and would block the folder, so such a move is refused before anything is written.
    if (!is_log_file_name(given, source_name) || !is_log_file_name(given, target_name)) {
        throw StorageError(std::string(BAD_NAME_MESSAGE));
    }
    const fs::path target_path = log_folder / utf8_path(target_name);
    const fs::path journals = folder(given);

    session.displaced.clear();
    return operation_lock(given, [&] {
        // Entering the lock may first have finished an older journal that rewrote this very file,
        // so the session's snapshot is compared inside the lock and not before it.
        session.snapshot.check(session.path);
        Session target = repo.open(target_path);
        target._editable();
        const std::string source_after = rewritten_bytes(session.log, {{line, std::nullopt}});
        const std::string target_after = appended_bytes(target.snapshot.data, target.log.newline(), new_line);
        repo.backup(session.path, session.snapshot.data);
        repo.backup(target.path, target.snapshot.data);
        // Both files are compared again after the backups, which take time, so that the images put
        // into the journal still describe what is on disk.
        session.snapshot.check(session.path);
        target.snapshot.check(target.path);

        if (is_link(journals)) throw StorageError(std::string(LINKED_FOLDER_MESSAGE));
        if (!exists_as_name(journals)) {
            fs::create_directories(journals);
            sync_directory(journals.parent_path());
        }
        ordered_json journal = ordered_json::object();
        journal["schema"] = 1;
        // The target comes first and recovery follows this order, so a stop between the two
        // replacements leaves the contact in both files instead of in neither.
        journal["files"] =
            ordered_json::array({journal_entry(target.path, target.snapshot.data, target_after),
                                 journal_entry(session.path, session.snapshot.data, source_after)});
        const fs::path journal_path = journals / utf8_path(new_journal_id() + std::string(PENDING_END));
        // The empty snapshot has no data, which describes a file that does not exist yet. The sync
        // after it makes the journal's name durable before a log is touched.
        replace_bytes(journal_path, json_text::dump(journal, json_text::COMPACT), Snapshot{});
        sync_directory(journals);

        try {
            recover_all(given, session.displaced);
        } catch (const StorageError& e) {
            throw StorageError(std::string(INTERRUPTED_MESSAGE) + "\n" + path_utf8(journal_path) + "\n" +
                               e.what());
        } catch (const std::system_error& e) {
            throw StorageError(std::string(INTERRUPTED_MESSAGE) + "\n" + path_utf8(journal_path) + "\n" +
                               e.what());
        }

        // The move is done: whatever a read of the source shows now is the next write's question, never
        // a failure of this one. The session holds the source's new image.
        repo.record_write(session.path);
        repo.record_write(target.path);
        Snapshot fresh;
        try {
            fresh = Snapshot::read(session.path);
        } catch (const ExternalChange&) {
        } catch (const std::system_error&) {
        }
        // Also reached when the read failed, as fresh then has no data. The session gets the image
        // this move wrote, so its log and its snapshot agree whatever is on disk by now.
        if (fresh.data != source_after) fresh = Snapshot{source_after, std::nullopt};
        session.log = parse(source_after);
        session.snapshot = std::move(fresh);
        return target.path;
    });
}

}  // namespace kavlo::store::storage::year_move
