/*
 * Turns a backup ZIP into the contents of config/, logbook/ and logbook_flr/ and can finish that
 * job after a crash. An inspection pass reads the archive, hashes its members and sorts them into
 * a plan: written, skipped as bundled, or set aside. restore inspects the ZIP again, takes the
 * data locks, makes a safety ZIP, puts the planned writes and deletions in a journal on disk, and
 * only then changes files. recover reads a leftover journal and either completes the remaining
 * steps or reports an interruption. The SHA-256 digests link the plan, the journal and the files
 * on disk.
 */
#include "backup/full_restore.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>

#include "backup/digest.h"
#include "backup/full_backup.h"
#include "backup/update_package.h"
#include "contest/rules/cabrillo_template.h"
#include "contest/rules/rule_document.h"
#include "store/archive/zip.h"
#include "store/kit/diagnostics.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/kv_format.h"
#include "store/logfile/model.h"
#include "store/refdata/bundled_sync.h"
#include "store/settings/preferences.h"
#include "store/storage/backup_retention.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"

namespace kavlo::backup::full_restore {

namespace fs = std::filesystem;
namespace json_text = store::kit::json_text;
using Json = nlohmann::ordered_json;
using store::archive::CheckedZip;
using store::archive::ZipEntry;
using store::kit::path_utf8;
using store::kit::StorageError;
using store::kit::utf8_path;
using store::storage::Snapshot;

namespace {

// Written into the journal by restore and compared by recover; a journal with another format text
// is reported as interrupted and its steps are not run.
constexpr std::string_view JOURNAL_FORMAT = "Kavlo full restore journal";
constexpr std::string_view CONF = "config/conf.cfg";
constexpr std::string_view LINKED_ROOT_MESSAGE =
    "復元先のconfig/logbook/logbook_flrにシンボリックリンクは使用できません。";
constexpr std::string_view PRUNE_AFTER_WARNING = "復元後のバックアップ整理を完了できません。";

[[noreturn]] void refuse(std::string text) { throw StorageError(std::move(text)); }

// substr clamps its length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
// The size test has to come first: the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
// The slash is part of the prefix, so "logbook_old/a.txt" is not taken for a log and the bare
// folder name does not match either.
bool under_logs(std::string_view name) {
    return starts_with(name, "logbook/") || starts_with(name, "logbook_flr/");
}

const store::archive::ZipMessages& messages() { return store::archive::backup_zip_messages(); }

// A JSON value as the refusal of an unsupported format writes it (true as "True", text without quotes).
std::string value_text(const Json* value) {
    // A missing key (null pointer) and a JSON null read the same in the message.
    if (!value || value->is_null()) return "None";
    if (value->is_boolean()) return value->get<bool>() ? "True" : "False";
    if (value->is_string()) return value->get<std::string>();
    return json_text::dump(*value, json_text::COMPACT);
}

// A missing or null value becomes UNKNOWN; a value that is not text is kept in written form, so
// the number 3 gives "3". These fields are informational, so an odd type does not refuse the
// archive.
std::string text_or_unknown(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string(UNKNOWN);
    if (it->is_string()) return it->get<std::string>();
    return value_text(&*it);
}

// ---- the archive, read and checked ----------------------------------------------------------------

struct Inspected {
    RestorePlan plan;
    // Optional only because inspect fills it after the plan's path is known. restore and recover
    // go on reading member bytes through it.
    std::optional<CheckedZip> zip;
    std::map<std::string, std::size_t> index;  // file member name -> entry position
};

// Hashes the member piece by piece, so a member that needs no content check is not held in memory
// as a whole.
std::string stream_digest(const CheckedZip& zip, const ZipEntry& entry) {
    Sha256 digest;
    zip.read(entry, [&](std::string_view piece) { digest.add(piece); });
    return digest.hex();
}

// The member's bytes, which must still be those of its digest.
std::string read_checked(const Inspected& in, const std::string& name, const std::string& sha256) {
    // The name must come from the same inspection: at() throws std::out_of_range for one that was
    // not indexed.
    const ZipEntry& entry = in.zip->entries()[in.index.at(name)];
    std::string bytes = in.zip->read(entry);
    // Hashed again at the moment of use, because the earlier digest came from a separate read of
    // the ZIP; bytes that differ must not reach a target.
    if (sha256_hex(bytes) != sha256) refuse(messages().verify_failed);
    return bytes;
}

// Refuses a member that this program could not load after the restore. The kind of file follows
// from its path, and a name outside the known kinds passes unchecked. needs_check has to select
// the same names, or a member would be hashed without being validated.
void validate_content(const std::string& name, const std::string& bytes) {
    if (under_logs(name)) {
        // Log names are compared in lower case, so "logbook/A.TXT" is parsed too; the rule and
        // template names below must end in ".txt" exactly.
        if (!ends_with(store::kit::text::ascii_lower(name), ".txt")) return;
        const store::logfile::Log log = store::logfile::parse(bytes);
        // A single unreadable line stops the whole restore, before any file has been touched.
        if (!log.issues().empty()) refuse(name + " に解釈できないログ行があります。全体復元を停止しました。");
        return;
    }
    if (name == CONF) {
        Json values;
        try {
            values = json_text::parse(bytes);
        } catch (const std::invalid_argument&) {
            refuse("バックアップのconf.cfgを読み込めません。");
        }
        if (!values.is_object()) refuse("バックアップのconf.cfgが設定オブジェクトではありません。");
        try {
            // Well-formed JSON is not enough: the values themselves must pass the settings check,
            // whose text is added to the refusal.
            store::settings::validate(values);
        } catch (const std::invalid_argument& e) {
            refuse(std::string("バックアップの設定値が不正です: ") + e.what());
        }
        return;
    }
    // Copies below a history folder are not checked, so an old rule that no longer loads does not
    // block the restore.
    if (name.find("/history/") != std::string::npos || !ends_with(name, ".txt")) return;
    if (starts_with(name, "config/rules/")) {
        try {
            contest::loads(contest::decode_text(bytes));
        } catch (const std::invalid_argument& e) {
            refuse(name + " は現在のKavloで読み込めないルールです: " + e.what());
        }
    } else if (starts_with(name, "config/templates/cabrillo/")) {
        try {
            contest::cabrillo_template::loads(contest::decode_text(bytes));
        } catch (const std::invalid_argument& e) {
            refuse(name + " は現在のKavloで読み込めないテンプレートです: " + e.what());
        }
    }
}

// The names validate_content looks at.
bool needs_check(const std::string& name) {
    if (under_logs(name)) return ends_with(store::kit::text::ascii_lower(name), ".txt");
    if (name == CONF) return true;
    if (name.find("/history/") != std::string::npos || !ends_with(name, ".txt")) return false;
    return starts_with(name, "config/rules/") || starts_with(name, "config/templates/cabrillo/");
}

// Files of an archive without a manifest that are restored even when a shipped copy exists: the
// settings, the blacklist, the location overrides and the history copies. Other config files are
// compared with the shipped copy by inspect.
bool legacy_kept(std::string_view name) {
    return name == CONF || name == "config/blacklist.txt" ||
           starts_with(name, "config/db/location_overrides") ||
           name.find("/history/") != std::string_view::npos;
}

// The SHA-256 of the shipped copy of a relative path: nullopt when there is none, "" when it cannot be
// read.
std::optional<std::string> shipped_digest(std::string_view name) {
    const fs::path shipped = store::refdata::bundled_sync::source_folder(utf8_path(name));
    std::error_code error;
    // symlink_status does not follow links, so a link in the shipped folder counts as no shipped
    // copy.
    if (!fs::is_regular_file(fs::symlink_status(shipped, error))) return std::nullopt;
    try {
        const Snapshot snapshot = Snapshot::read(shipped);
        if (!snapshot.data) return std::string();
        return sha256_hex(*snapshot.data);
    } catch (const std::exception&) {
        // Still a value and not nullopt: the caller must see that a shipped copy exists, and then
        // sets the member aside rather than overwriting the current file.
        return std::string();
    }
}

// Checks the manifest against the members already hashed and fills the plan's version, creation
// time and roles. It needs in.plan.files to be complete, since both the digests and the final
// count are compared with it.
void check_manifest(Inspected& in, const std::string& manifest_bytes) {
    Json manifest;
    try {
        manifest = json_text::parse(manifest_bytes);
    } catch (const std::invalid_argument&) {
        refuse("バックアップ情報を読み込めません。");
    }
    if (!manifest.is_object() || !manifest.contains("format") ||
        manifest["format"] != full_backup::FORMAT_NAME)
        refuse("Kavlo全体バックアップ情報が不正です。");
    const auto version_it = manifest.find("format_version");
    const Json* version = version_it == manifest.end() ? nullptr : &*version_it;
    const auto number = version ? json_text::whole_number(*version) : std::nullopt;
    // Only whole numbers from 1 to FORMAT_VERSION are accepted. With FORMAT_VERSION at 1, a
    // version of 2, 0, "1.5" or none at all is refused, and value_text puts what was found in the
    // message.
    if (!number || *number < 1 || *number > full_backup::FORMAT_VERSION)
        refuse("未対応のバックアップ形式です: " + value_text(version));
    in.plan.format_version = static_cast<int>(*number);
    in.plan.source_version = text_or_unknown(manifest, "kavlo_version");
    in.plan.created_at = text_or_unknown(manifest, "created_at_jst");
    const auto entries = manifest.find("entries");
    if (entries == manifest.end() || !entries->is_array()) refuse("バックアップのファイル一覧が不正です。");

    // Pointers into in.plan.files; they stay valid because this function does not change that
    // vector.
    std::map<std::string, const Member*> members;
    for (const Member& m : in.plan.files) members[m.name] = &m;
    std::set<std::string> listed;
    std::map<std::string, std::string> roles;
    for (const Json& entry : *entries) {
        const auto field = [&](const char* key) -> const Json* {
            const auto it = entry.find(key);
            return it == entry.end() ? nullptr : &*it;
        };
        // is_object is tested first and short-circuits, so the field lookups run only on an
        // object. The plain get calls further down rely on these type checks.
        if (!entry.is_object() || !field("path") || !field("path")->is_string() || !field("role") ||
            !field("role")->is_string() || !field("sha256") || !field("sha256")->is_string())
            refuse("バックアップのファイル情報が不正です。");
        const std::string path = entry["path"].get<std::string>();
        const std::string role = entry["role"].get<std::string>();
        // An unknown role is refused, because inspect later treats anything that is not bundled as
        // a file to write.
        if (role != full_backup::ROLE_LOGBOOK && role != full_backup::ROLE_USER &&
            role != full_backup::ROLE_BUNDLED)
            refuse("バックアップのファイル情報が不正です。");
        store::archive::safe_member_name(path, messages());
        // Paths must be unique here, or the size comparison after the loop would prove nothing.
        if (!listed.insert(path).second) refuse("バックアップ情報に重複パスがあります: " + path);
        const auto member = members.find(path);
        if (member == members.end()) refuse("バックアップ情報にあるファイルがZIP内にありません: " + path);
        if (member->second->sha256 != entry["sha256"].get<std::string>())
            refuse("バックアップ情報とファイル内容が一致しません: " + path);
        roles[path] = role;
    }
    // Each listed path is unique and was found among the members, so equal sizes mean equal sets.
    // Three members with two listed paths end here: one file in the ZIP is unknown to the
    // manifest.
    if (listed.size() != members.size()) refuse("ZIP内のファイル一覧とバックアップ情報が一致しません。");
    // Stored in the order of plan.files, not of the manifest; restore compares these vectors as a
    // whole, so the order has to be stable between two inspections.
    for (const Member& m : in.plan.files) in.plan.roles.emplace_back(m.name, roles.at(m.name));
}

Inspected inspect(const fs::path& path) {
    Inspected in;
    std::error_code error;
    // Resolved so that the journal can name the same ZIP later whatever the working directory; if
    // resolving fails, the plain absolute path is used.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
    in.plan.path = error ? fs::absolute(path) : resolved;

    store::archive::ZipRules rules;
    rules.max_entries = MAX_FILES;
    rules.max_total_size = MAX_UNCOMPRESSED;
    // A member whose name is a top folder itself is refused, since the rest of the code expects
    // files below these three folders.
    rules.before_duplicates = [](const ZipEntry& entry) {
        if (entry.normalised == "config" || entry.normalised == "logbook" ||
            entry.normalised == "logbook_flr")
            refuse(messages().invalid_path);
    };
    // Looks at the first path component. For a name without a slash find returns npos and substr
    // yields the whole name, so "readme.txt" is refused just like "other/readme.txt".
    rules.after_duplicates = [](const ZipEntry& entry) {
        if (entry.normalised == full_backup::MANIFEST) return;
        const std::string_view first =
            std::string_view(entry.normalised).substr(0, entry.normalised.find('/'));
        if (first != "config" && first != "logbook" && first != "logbook_flr")
            refuse("Kavlo全体バックアップ以外のファイルが含まれています: " + entry.normalised);
    };
    in.zip.emplace(CheckedZip::open(in.plan.path, rules, messages()));

    // The manifest first: its roles, read leniently here, tell which members skip the content check.
    // Its own checks come after every member's digest is known.
    std::optional<std::string> manifest;
    const auto& entries = in.zip->entries();
    for (const ZipEntry& entry : entries) {
        if (!entry.folder && entry.normalised == full_backup::MANIFEST) manifest = in.zip->read(entry);
    }
    // The absence of the manifest alone makes an archive legacy. From here on, roles decide for a
    // current archive and comparison with the shipped files decides for a legacy one.
    in.plan.legacy = !manifest;
    // Used only to choose which members to validate. A broken manifest leaves it empty or partial
    // here and is refused later by check_manifest.
    std::map<std::string, std::string> hinted;
    if (manifest) {
        try {
            const Json m = json_text::parse(*manifest);
            if (m.is_object() && m.contains("entries") && m["entries"].is_array()) {
                for (const Json& e : m["entries"]) {
                    if (e.is_object() && e.contains("path") && e["path"].is_string() && e.contains("role") &&
                        e["role"].is_string())
                        hinted[e["path"].get<std::string>()] = e["role"].get<std::string>();
                }
            }
        } catch (const std::invalid_argument&) {
        }
    }
    // Tells whether a member's content must be valid. Bundled config files are exempt because they
    // are not restored; a member without a hint gets a default role and is checked. In a legacy
    // archive a file with a shipped copy is exempt, since it is skipped or written aside, not put
    // into use.
    const auto checked = [&](const std::string& name) {
        if (!needs_check(name)) return false;
        if (under_logs(name)) return true;
        if (!in.plan.legacy) return hinted[name] != full_backup::ROLE_BUNDLED;
        return legacy_kept(name) || !shipped_digest(name);
    };

    // One pass over the members: each digest, and the content check of those that have one. The first
    // failing check is kept and raised only after the manifest's and the whole archive's checks, so the
    // messages come in the same order as if the checks ran one after the other.
    std::exception_ptr first_invalid;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        if (entry.folder || entry.normalised == full_backup::MANIFEST) continue;
        std::string digest;
        if (checked(entry.normalised)) {
            const std::string bytes = in.zip->read(entry);
            digest = sha256_hex(bytes);
            // After the first failure the content checks stop but hashing goes on, because
            // check_manifest needs the digest of each member.
            if (!first_invalid) {
                try {
                    validate_content(entry.normalised, bytes);
                } catch (const StorageError&) {
                    first_invalid = std::current_exception();
                }
            }
        } else {
            digest = stream_digest(*in.zip, entry);
        }
        // Folder entries and the manifest were skipped above, so the plan and the index hold data
        // files only.
        in.plan.files.push_back({entry.normalised, std::move(digest), entry.size});
        in.index[entry.normalised] = i;
    }

    // Defaults for a legacy archive; check_manifest overwrites both when there is a manifest.
    in.plan.source_version = std::string(UNKNOWN);
    in.plan.created_at = std::string(UNKNOWN);
    if (manifest) check_manifest(in, *manifest);

    if (in.plan.files.empty()) refuse("復元できるconfig/logbook/logbook_flrファイルがありません。");
    // At least one log folder file or the settings file is required: a ZIP holding only
    // config/rules/a.txt is not accepted as a full backup.
    const bool needed = std::any_of(in.plan.files.begin(), in.plan.files.end(),
                                    [](const Member& m) { return under_logs(m.name) || m.name == CONF; });
    if (!needed) refuse("Kavlo全体バックアップとして必要な内容がありません。");
    if (first_invalid) std::rethrow_exception(first_invalid);

    // Empty for a legacy archive, where the branches below do not consult it.
    std::map<std::string, std::string> roles(in.plan.roles.begin(), in.plan.roles.end());
    for (const Member& m : in.plan.files) {
        // Log files are written whatever role the manifest gives them. They also go into
        // logbook_files, the list that protects names from deletion in restore.
        if (under_logs(m.name)) {
            in.plan.active.push_back(m.name);
            in.plan.logbook_files.push_back(m.name);
        } else if (!in.plan.legacy) {
            (roles.at(m.name) == full_backup::ROLE_BUNDLED ? in.plan.skipped_bundled : in.plan.active)
                .push_back(m.name);
        } else if (legacy_kept(m.name)) {
            // Tested before the shipped copy, so the user's settings come back even if a file of
            // that name is also shipped.
            in.plan.active.push_back(m.name);
        } else if (const auto shipped = shipped_digest(m.name)) {
            (*shipped == m.sha256 ? in.plan.skipped_bundled : in.plan.legacy_conflicts).push_back(m.name);
        } else {
            // No shipped copy exists, so the file is taken as the user's own and is restored in
            // place.
            in.plan.active.push_back(m.name);
        }
    }

    if (in.plan.legacy) {
        // An older archive names its version only in its settings.
        const auto conf = in.index.find(std::string(CONF));
        if (conf != in.index.end()) {
            try {
                const Json values = json_text::parse(in.zip->read(entries[conf->second]));
                const auto version = values.is_object() ? values.find("version") : values.end();
                if (version != values.end() && version->is_string() && !version->get<std::string>().empty())
                    in.plan.source_version = version->get<std::string>();
                else if (version != values.end() && version->is_number())
                    in.plan.source_version = value_text(&*version);
            } catch (const std::invalid_argument&) {
            }
        }
    }
    return in;
}

// Turns file system errors into a StorageError with the archive's "unreadable" text, so callers
// see one kind of failure for a bad ZIP. A StorageError already carries its own message and passes
// unchanged.
Inspected inspect_reporting(const fs::path& path) {
    try {
        return inspect(path);
    } catch (const StorageError&) {
        throw;
    } catch (const std::system_error& e) {
        refuse(messages().unreadable + e.what());
    }
}

// ---- targets ----------------------------------------------------------------------------------------

// The target of a member name; a link on the way or at the end is refused.
fs::path checked_target(const fs::path& root, std::string_view name) {
    // Walks the path one component at a time, so a linked folder in the middle is found as well as
    // a linked file at the end. A component that does not exist yet is no link and passes. The
    // name must not be empty, since the last component is taken below.
    fs::path target = root;
    const fs::path relative = utf8_path(name);
    auto last = std::prev(relative.end());
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        target /= *it;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        if (!fs::is_symlink(status)) continue;
        if (it == last) refuse("復元先がシンボリックリンクです: " + path_utf8(target));
        refuse("復元先にシンボリックリンクがあります: " + path_utf8(target));
    }
    return target;
}

// nullopt stands for a file without data, which keeps "absent" distinct from "present but empty":
// the empty file has a digest.
std::optional<std::string> digest_of(const Snapshot& snapshot) {
    if (!snapshot.data) return std::nullopt;
    return sha256_hex(*snapshot.data);
}

// Absence is stored as JSON null, so recover can compare a current digest with the journal's
// "before" by plain equality, missing files included.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// The regular files below the two log folders that the backup does not hold, in reverse path order.
std::vector<std::string> files_to_delete(const fs::path& root, const std::set<std::string>& kept) {
    std::vector<std::string> out;
    for (const char* top : {"logbook", "logbook_flr"}) {
        const fs::path folder = root / top;
        std::error_code error;
        // A linked or missing log folder is not walked, so files outside the data root are not
        // listed for deletion.
        if (!fs::is_directory(fs::symlink_status(folder, error))) continue;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
             ++it) {
            if (!fs::is_regular_file(it->symlink_status())) continue;
            // Names that start with ".kavlo-" are left alone even though the backup does not hold
            // them.
            if (starts_with(path_utf8(it->path().filename()), ".kavlo-")) continue;
            // Written with "/" on each platform, because the kept names come from the archive in
            // that form.
            const std::string name = (fs::path(top) / it->path().lexically_relative(folder)).generic_string();
            if (!kept.count(name)) out.push_back(name);
        }
    }
    // The comparison has its arguments swapped and works on paths, not text, so it goes component
    // by component: files of logbook_flr come before those of logbook.
    std::sort(out.begin(), out.end(),
              [](const std::string& a, const std::string& b) { return utf8_path(b) < utf8_path(a); });
    return out;
}

// Removes the folders below logbook/ and logbook_flr/ that the deletions emptied, deepest first; a
// folder that cannot be removed stays.
void remove_emptied_folders(const fs::path& root, const std::vector<std::string>& deleted) {
    std::set<fs::path> folders;
    for (const std::string& name : deleted) {
        fs::path folder = utf8_path(name).parent_path();
        // Stops at one component, so the top folders survive. For "logbook/a/b/x.txt" the set gets
        // logbook/a/b and logbook/a, but not logbook.
        while (std::distance(folder.begin(), folder.end()) > 1) {
            folders.insert(folder);
            folder = folder.parent_path();
        }
    }
    std::vector<fs::path> ordered(folders.begin(), folders.end());
    // Deeper folders come first: logbook/a can be empty only once logbook/a/b is gone.
    std::sort(ordered.begin(), ordered.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& folder : ordered) {
        std::error_code error;
        const fs::path path = root / folder;
        // The folder may still hold files that were kept, so it is looked at again; a link, a
        // non-empty folder or an error leaves it in place.
        if (fs::is_directory(fs::symlink_status(path, error)) && fs::is_empty(path, error) && !error)
            fs::remove(path, error);
    }
}

// Deletes only if two reads in a row agree with each other and with the snapshot taken earlier. A
// file that is missing or was edited meanwhile raises ExternalChange, so unseen work is not lost.
void delete_checked(const fs::path& path, const Snapshot& before) {
    const Snapshot first = Snapshot::read(path);
    const Snapshot second = Snapshot::read(path);
    if (!first.data || first.data != second.data || first.data != before.data)
        throw store::kit::ExternalChange(std::string(store::storage::CHANGED_MESSAGE));
    fs::remove(path);
}

// ---- the journal ------------------------------------------------------------------------------------

void write_journal(const fs::path& root, const Json& journal) {
    const fs::path path = journal_path(root);
    fs::create_directories(path.parent_path());
    // The snapshot read here lets a journal that already exists be replaced.
    store::storage::replace_bytes(path, json_text::dump(journal, json_text::INDENTED_NEWLINE),
                                  Snapshot::read(path));
}

// Errors are ignored, and a journal that is already gone is no error.
void remove_journal(const fs::path& root) {
    std::error_code error;
    fs::remove(journal_path(root), error);
}

// Ends the protection of the safety ZIP and then prunes its folder. The data is already restored
// at this point, so a file system error in pruning is only logged.
void prune_after(const fs::path& root, const fs::path& safety) {
    std::error_code error;
    fs::remove(full_backup::keep_marker(safety), error);
    try {
        store::storage::backup_retention::prune_safety(root, safety.parent_path());
    } catch (const std::system_error& e) {
        store::kit::log_warning(std::string(PRUNE_AFTER_WARNING) + " " + e.what());
    }
}

std::string safety_text(const std::optional<fs::path>& safety) {
    return safety ? std::string(SAFETY_PREFIX) + path_utf8(*safety) : std::string(NO_SAFETY_TEXT);
}

}  // namespace

// Lies below bak/, outside the folders that a restore writes to or deletes from, so the journal
// cannot be hit by its own steps.
fs::path journal_path(const fs::path& root) {
    return root / "bak" / utf8_path(full_backup::RESTORE_SAFETY_FOLDER) / utf8_path(JOURNAL_NAME);
}

// Returns the plan only; the opened archive is dropped, which is why restore has to inspect the
// file again.
RestorePlan inspect_backup(const store::storage::Repository&, const fs::path& path) {
    return inspect_reporting(path).plan;
}

Json restore(store::storage::Repository& repo, const fs::path& path) {
    return restore(repo, inspect_backup(repo, path));
}

// Runs the restore of an inspected plan. Checks that can refuse come first, then the locks, the
// safety ZIP, the snapshots, the journal, the writes and last the deletions. From the plan passed
// in, only the path is used, and the files and roles for comparison; the rest comes from the new
// inspection.
Json restore(store::storage::Repository& repo, const RestorePlan& plan) {
    const fs::path& root = repo.root;
    // Done before DataLocks, which creates these folders when they are missing.
    for (const char* top : {"logbook", "logbook_flr", "config"}) {
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(root / top, error))) refuse(std::string(LINKED_ROOT_MESSAGE));
    }
    Inspected fresh = inspect_reporting(plan.path);
    // Time may have passed since the plan was made. A ZIP with other files, digests or roles is
    // refused, so what gets restored is what was inspected.
    if (fresh.plan.files != plan.files || fresh.plan.roles != plan.roles)
        refuse(std::string(CHANGED_AFTER_CHECK_MESSAGE));
    const RestorePlan& p = fresh.plan;
    // Digest of the whole ZIP for the journal; recover continues only with a source that still has
    // it.
    const auto source_digest = file_sha256(p.path);

    // The locks are held from the safety ZIP through the last write: a change in between would be in
    // neither the safety ZIP nor any check.
    full_backup::DataLocks locks(repo);
    // The variant for callers that hold the locks, as they are taken just above. The keep marker
    // is requested so the ZIP is preserved while the restore runs.
    const auto [safety, safety_count] = full_backup::create_restore_safety_locked(repo, true);
    (void)safety_count;
    const std::string stamp = full_backup::jst_stamp();
    const std::string aside_folder = "config/restored_legacy/" + stamp;

    std::map<std::string, std::string> digests;
    for (const Member& m : p.files) digests[m.name] = m.sha256;
    struct Write {
        std::string member;
        fs::path target;
        Snapshot before;
    };
    std::vector<Write> writes;
    std::vector<std::pair<std::string, Snapshot>> deletions;
    try {
        // Conflicting legacy files go to a folder of their own and the current file stays in use:
        // config/rules/a.txt is written to config/restored_legacy/STAMP/rules/a.txt. Cutting off
        // "config/" is valid because inspect puts log files elsewhere, and no other top folder
        // passes its rules.
        for (const std::string& name : p.legacy_conflicts) {
            const std::string aside = aside_folder + "/" + name.substr(std::string_view("config/").size());
            writes.push_back({name, checked_target(root, aside), {}});
        }
        for (const std::string& name : p.active) writes.push_back({name, checked_target(root, name), {}});
        // Taken for all targets before the first write. The snapshots serve as the journal's
        // "before" digests and as the expected state when each file is replaced.
        for (Write& w : writes) w.before = Snapshot::read(w.target);
        const std::set<std::string> kept(p.logbook_files.begin(), p.logbook_files.end());
        for (const std::string& name : files_to_delete(root, kept))
            deletions.emplace_back(name, Snapshot::read(root / utf8_path(name)));

        Json journal = Json::object();
        journal["format"] = JOURNAL_FORMAT;
        journal["source"] = path_utf8(p.path);
        journal["source_sha256"] = optional_text(source_digest);
        journal["safety_backup"] = safety ? Json(path_utf8(*safety)) : Json(nullptr);
        journal["writes"] = Json::array();
        for (const Write& w : writes) {
            // The target is stored relative to the root and apart from the member name, because
            // the two differ for files set aside.
            journal["writes"].push_back({{"member", w.member},
                                         {"target", w.target.lexically_relative(root).generic_string()},
                                         {"before", optional_text(digest_of(w.before))},
                                         {"after", digests.at(w.member)}});
        }
        journal["deletions"] = Json::array();
        for (const auto& [name, before] : deletions)
            journal["deletions"].push_back({{"target", name}, {"before", optional_text(digest_of(before))}});
        // Must be on disk before the first change: a crash after this line leaves a record from
        // which recover can tell finished steps from open ones.
        write_journal(root, journal);

        for (const Write& w : writes) {
            const std::string& after = digests.at(w.member);
            if (digest_of(w.before) == after) continue;  // already these bytes
            store::storage::replace_bytes(w.target, read_checked(fresh, w.member, after), w.before);
        }
        std::vector<std::string> deleted;
        // Deletions follow the writes, so a failed write leaves surplus logs in place rather than
        // removing them.
        for (const auto& [name, before] : deletions) {
            delete_checked(root / utf8_path(name), before);
            deleted.push_back(name);
        }
        remove_emptied_folders(root, deleted);
    } catch (const std::exception& e) {
        // Only storage and file system errors are handled here. Anything else goes on unchanged
        // and leaves the journal in place, so recover can still pick up the work.
        if (!dynamic_cast<const StorageError*>(&e) && !dynamic_cast<const std::system_error*>(&e)) throw;
        // What was written stays written; the safety ZIP is kept for good, and the message names it.
        remove_journal(root);
        if (safety) {
            try {
                // The old marker is removed first because the replacement below passes an empty
                // snapshot, which describes a file that is not there. A failure here is swallowed
                // so that it does not hide the original error.
                std::error_code error;
                fs::remove(full_backup::keep_marker(*safety), error);
                store::storage::replace_bytes(full_backup::keep_marker(*safety), FAILED_KEEP_TEXT,
                                              Snapshot{});
            } catch (const std::exception&) {
            }
        }
        refuse(std::string(e.what()) + "\n" + safety_text(safety));
    }
    // The journal goes before the keep marker. In the other order a crash in between could leave a
    // journal pointing to a safety ZIP that is no longer protected.
    remove_journal(root);
    if (safety) prune_after(root, *safety);

    Json result = Json::object();
    result["safety_backup"] = safety ? Json(path_utf8(*safety)) : Json(nullptr);
    // Counts the files planned for their own place, including those skipped because they already
    // held the right bytes.
    result["restored"] = p.active.size();
    result["kept_current_defaults"] = p.skipped_bundled.size();
    result["legacy_conflicts"] = p.legacy_conflicts.size();
    result["legacy_conflict_folder"] =
        p.legacy_conflicts.empty() ? Json(nullptr) : Json(path_utf8(root / utf8_path(aside_folder)));
    result["source_version"] = p.source_version;
    result["legacy"] = p.legacy;
    return result;
}

// Finishes a restore whose journal is still there. Without a journal it returns a default Recovery
// and does nothing. When the state on disk does not fit the journal it returns interrupted and
// keeps the journal, so a later call can try again.
Recovery recover(const fs::path& data_root) {
    store::storage::Repository repo(data_root);
    const fs::path& root = repo.root;
    const fs::path path = journal_path(root);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) return {};

    Json journal;
    std::optional<fs::path> safety;
    // Captures safety by reference, so the message names the ZIP as far as it is known when the
    // lambda is called.
    const auto interrupted = [&] {
        return Recovery{
            Recovery::Outcome::interrupted,
            std::string(INTERRUPTED_MESSAGE) + (safety ? path_utf8(*safety) : std::string(NO_SAFETY_TEXT))};
    };
    try {
        const Snapshot read = Snapshot::read(path);
        journal = json_text::parse(read.data ? std::string_view(*read.data) : std::string_view());
        if (!journal.is_object() || journal.value("format", "") != JOURNAL_FORMAT) return interrupted();
        // A missing key reads as null here, and the message then says that there is no safety ZIP.
        if (journal["safety_backup"].is_string())
            safety = utf8_path(journal["safety_backup"].get<std::string>());
    } catch (const std::exception&) {
        // Without a readable journal the safety ZIP is not known; its folder is.
        safety = path.parent_path();
        return interrupted();
    }

    fs::path source;
    try {
        // A source ZIP that is gone or changed is seen before any lock is taken: nothing is touched.
        source = utf8_path(journal.at("source").get<std::string>());
        const auto source_digest = file_sha256(source);
        if (!source_digest || !journal.at("source_sha256").is_string() ||
            *source_digest != journal["source_sha256"].get<std::string>())
            return interrupted();
    } catch (const std::exception&) {
        return interrupted();
    }

    // Outside the try block: a busy lock leaves this function as a StorageError, with the journal
    // and the data unchanged.
    full_backup::DataLocks locks(repo);
    try {
        // Every target must hold its digest from before or after the restore; anything else is a change
        // no journal knows of, and nothing is touched.
        struct Pending {
            std::string member;
            fs::path target;
            Snapshot now;
            std::string after;
        };
        std::vector<Pending> pending;
        for (const Json& w : journal.at("writes")) {
            // The journal's paths go through the same link check as in restore, since folders may
            // have been replaced by links in between.
            const fs::path target = checked_target(root, w.at("target").get<std::string>());
            Snapshot now = Snapshot::read(target);
            const Json now_digest = optional_text(digest_of(now));
            const std::string after = w.at("after").get<std::string>();
            // With before A and after B: a target holding B is already done, one holding A is
            // still to be written, and one holding C ends the recovery. If before is null, a file
            // that is still absent counts as A.
            if (now_digest == Json(after)) continue;
            if (now_digest != w.at("before")) return interrupted();
            pending.push_back({w.at("member").get<std::string>(), target, std::move(now), after});
        }
        std::vector<std::pair<std::string, Snapshot>> deletions;
        for (const Json& d : journal.at("deletions")) {
            const std::string name = d.at("target").get<std::string>();
            Snapshot now = Snapshot::read(checked_target(root, name));
            // Already deleted by the interrupted run, so nothing remains to be done for it.
            if (!now.data) continue;
            if (optional_text(digest_of(now)) != d.at("before")) return interrupted();
            deletions.emplace_back(name, std::move(now));
        }

        const Inspected in = inspect_reporting(source);
        std::map<std::string, std::string> digests;
        for (const Member& m : in.plan.files) digests[m.name] = m.sha256;
        // All pending members are matched with the ZIP before the first write, so a mismatch is
        // found while the files are still untouched.
        for (const Pending& w : pending) {
            const auto it = digests.find(w.member);
            if (it == digests.end() || it->second != w.after) return interrupted();
        }
        // Uses the snapshot read in this run as the expected state, not the one from the
        // interrupted restore.
        for (const Pending& w : pending)
            store::storage::replace_bytes(w.target, read_checked(in, w.member, w.after), w.now);
        std::vector<std::string> deleted;
        for (const auto& [name, now] : deletions) {
            delete_checked(root / utf8_path(name), now);
            deleted.push_back(name);
        }
        remove_emptied_folders(root, deleted);
    } catch (const std::exception& e) {
        // Steps done so far stay done and the journal remains; the next call finds those targets
        // at their "after" digest and skips them.
        store::kit::log_warning(std::string("全体復元の再開に失敗しました: ") + e.what());
        return interrupted();
    }
    // Same order as at the end of restore: first the journal, then the protection of the safety
    // ZIP.
    remove_journal(root);
    if (safety) prune_after(root, *safety);
    return {Recovery::Outcome::finished, {}};
}

}  // namespace kavlo::backup::full_restore
