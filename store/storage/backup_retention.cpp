#include "store/storage/backup_retention.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/dir_walk.h"
#include "store/kit/dates.h"
#include "store/kit/diagnostics.h"
#include "store/kit/json_text.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "store/storage/settings_file.h"

namespace kavlo::store::storage::backup_retention {
using namespace kavlo::store::kit;
using namespace kavlo::store::logfile;
namespace fs = std::filesystem;
using platform::Entry;
using platform::EntryKind;
using platform::Folder;

namespace {

// The folders of bak/ whose pending journals freeze every pruning in bak/.
constexpr std::string_view JOURNAL_FOLDERS[] = {"batch_recovery", "year_moves", "year_moves_flr"};
constexpr std::string_view PENDING_END = ".pending.json";

// ---- name shapes --------------------------------------------------------------------------------

using dates::is_digits;
using dates::is_lower_hex;

// The group a name belongs to, or nullopt when the name is not one the folder's writer makes.
using Grouper = std::function<std::optional<std::string>(std::string_view name)>;

const std::string ONE_GROUP;

// 32 hex ".done.json"
std::optional<std::string> done_journal(std::string_view name) {
    if (name.size() == 42 && is_lower_hex(name.substr(0, 32)) && name.substr(32) == ".done.json")
        return ONE_GROUP;
    return std::nullopt;
}

// "import-" 8 digits "-" 6 digits "-" 8 hex ".json"
std::optional<std::string> import_report(std::string_view name) {
    if (name.size() == 36 && name.starts_with("import-") && is_digits(name.substr(7, 8)) && name[15] == '-' &&
        is_digits(name.substr(16, 6)) && name[22] == '-' && is_lower_hex(name.substr(23, 8)) &&
        name.substr(31) == ".json") {
        return ONE_GROUP;
    }
    return std::nullopt;
}

// "<name>_" 20 digits ".txt", grouped by <name>
std::optional<std::string> history_copy(std::string_view name) {
    constexpr std::size_t TAIL = 1 + 20 + 4;
    if (name.size() <= TAIL || !name.ends_with(".txt")) return std::nullopt;
    const std::size_t stem = name.size() - TAIL;
    if (name[stem] != '_' || !is_digits(name.substr(stem + 1, 20))) return std::nullopt;
    return std::string(name.substr(0, stem));
}

// "location_overrides_" 20 digits ".json"
std::optional<std::string> override_copy(std::string_view name) {
    constexpr std::string_view LEAD = "location_overrides_";
    if (name.size() == LEAD.size() + 25 && name.starts_with(LEAD) &&
        is_digits(name.substr(LEAD.size(), 20)) && name.ends_with(".json")) {
        return ONE_GROUP;
    }
    return std::nullopt;
}

// 16 hex "." 20 digits ".bak", grouped by the 16 hex
std::optional<std::string> award_backup(std::string_view name) {
    if (name.size() == 41 && is_lower_hex(name.substr(0, 16)) && name[16] == '.' &&
        is_digits(name.substr(17, 20)) && name.substr(37) == ".bak") {
        return std::string(name.substr(0, 16));
    }
    return std::nullopt;
}

// "Kavlo_before_full_restore_" or "Kavlo_before_update_", 8 digits "-" 6 digits "_" 8 hex ".zip"
std::optional<std::string> safety_zip(std::string_view name) {
    for (std::string_view lead :
         {std::string_view("Kavlo_before_full_restore_"), std::string_view("Kavlo_before_update_")}) {
        if (!name.starts_with(lead)) continue;
        const std::string_view rest = name.substr(lead.size());
        if (rest.size() == 28 && is_digits(rest.substr(0, 8)) && rest[8] == '-' &&
            is_digits(rest.substr(9, 6)) && rest[15] == '_' && is_lower_hex(rest.substr(16, 8)) &&
            rest.substr(24) == ".zip") {
            return ONE_GROUP;
        }
    }
    return std::nullopt;
}

bool stamp_folder_name(std::string_view name) { return name.size() == 20 && is_digits(name); }

bool pack_folder_name(std::string_view name) {
    return name.size() == 37 && name.starts_with("pack-") && is_lower_hex(name.substr(5));
}

// ---- safe folders -------------------------------------------------------------------------------

// Absolute and lexically normal, without a trailing separator; links are not resolved.
fs::path plain(const fs::path& path) {
    fs::path p = fs::absolute(path).lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

enum class Place { missing, folder, unsafe };

struct Walk {
    Place place = Place::unsafe;
    std::optional<Folder> folder;
};

// Opens `folder` from the data root down, one component at a time, never following a link. Missing:
// some component does not exist; unsafe: outside the root, or a component (the root included) is a
// link or not a folder.
Walk walk(const fs::path& root, const fs::path& folder) {
    const fs::path from = plain(root);
    const fs::path rel = plain(folder).lexically_relative(from);
    if (rel.empty()) return {};
    Walk w;
    w.folder = Folder::open(from);
    if (!w.folder) {
        std::error_code error;
        const fs::file_status st = fs::symlink_status(from, error);
        w.place = st.type() == fs::file_type::not_found ? Place::missing : Place::unsafe;
        return w;
    }
    for (const fs::path& part : rel) {
        const std::string name = path_utf8(part);
        if (name == "." || name.empty()) continue;
        if (name == "..") return {};
        const Entry e = w.folder->entry(name);
        if (e.kind == EntryKind::missing) return {Place::missing, std::nullopt};
        if (e.kind != EntryKind::folder) return {};
        w.folder = w.folder->open_child(name);
        if (!w.folder) return {};  // replaced by something else since it was examined
    }
    w.place = Place::folder;
    return w;
}

// bak/ of the data root, opened safely, or nullopt when it may not be pruned: not safe, not a folder,
// a journal folder that is not safe, or a pending journal in any of them.
std::optional<Folder> open_unfrozen_bak(const fs::path& root) {
    Walk w = walk(root, plain(root) / "bak");
    if (w.place != Place::folder) return std::nullopt;
    for (std::string_view journal_folder : JOURNAL_FOLDERS) {
        const std::string name(journal_folder);
        const Entry e = w.folder->entry(name);
        if (e.kind == EntryKind::missing) continue;
        if (e.kind != EntryKind::folder) return std::nullopt;
        const std::optional<Folder> journals = w.folder->open_child(name);
        if (!journals) return std::nullopt;
        for (const Entry& j : journals->entries()) {
            if (j.name.ends_with(PENDING_END)) return std::nullopt;
        }
    }
    return std::move(w.folder);
}

// ---- trimming -----------------------------------------------------------------------------------

struct Candidate {
    const Folder* folder;
    std::string name;
    std::string order;  // breaks ties of the modification time
    std::int64_t mtime_ns;
};

void check_keep(int keep) {
    if (keep < 1) throw std::invalid_argument(std::string(KEEP_TOO_SMALL_MESSAGE));
}

bool exempt(const Folder& folder, const std::string& name) {
    return folder.entry(name + ".keep").kind != EntryKind::missing;
}

// The one trimming of a group: exempt files neither count nor go; of the others all but the newest
// `keep` by modification time (ties by name) are deleted, each examined once more right before.
void trim(std::vector<Candidate> group, int keep) {
    check_keep(keep);
    const std::size_t kept = static_cast<std::size_t>(keep);
    if (group.size() <= kept) return;  // nothing to delete, whatever is exempt
    std::erase_if(group, [](const Candidate& c) { return exempt(*c.folder, c.name); });
    if (group.size() <= kept) return;
    std::sort(group.begin(), group.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.mtime_ns, a.order) < std::tie(b.mtime_ns, b.order);
    });
    for (std::size_t i = 0; i + kept < group.size(); ++i) {
        const Candidate& c = group[i];
        if (c.folder->entry(c.name).kind != EntryKind::regular || exempt(*c.folder, c.name)) continue;
        if (const std::error_code error = c.folder->remove_file(c.name)) {
            throw std::system_error(error, path_utf8(c.folder->path() / utf8_path(c.name)));
        }
    }
}

// The regular files of one folder (as listed in `entries`) whose names the grouper knows, each group
// trimmed.
void trim_listed(const Folder& folder, const std::vector<Entry>& entries, const Grouper& group_of, int keep) {
    check_keep(keep);
    std::map<std::string, std::vector<Candidate>> groups;
    for (const Entry& e : entries) {
        if (e.kind != EntryKind::regular) continue;
        std::optional<std::string> group = group_of(e.name);
        if (group) groups[*group].push_back({&folder, e.name, e.name, e.mtime_ns});
    }
    for (auto& [group, members] : groups) trim(std::move(members), keep);
}

void trim_folder(const Folder& folder, const Grouper& group_of, int keep) {
    trim_listed(folder, folder.entries(), group_of, keep);
}

// The sub-folders of `parent` with the given name shape hold copies of files: the ".txt" and ".json"
// files are grouped by file name across all those sub-folders and trimmed; then the emptied
// sub-folders go.
void trim_copy_folders(const Folder& parent, bool (*folder_name)(std::string_view), int keep) {
    check_keep(keep);
    std::vector<std::pair<std::string, Folder>> folders;
    for (const Entry& e : parent.entries()) {
        if (e.kind != EntryKind::folder || !folder_name(e.name)) continue;
        std::optional<Folder> sub = parent.open_child(e.name);
        if (sub) folders.emplace_back(e.name, std::move(*sub));
    }
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::map<std::string, std::vector<Candidate>> groups;
    for (const auto& [sub_name, sub] : folders) {
        for (Entry& e : sub.entries()) {
            if (e.kind != EntryKind::regular || !(e.name.ends_with(".txt") || e.name.ends_with(".json"))) {
                continue;
            }
            std::string order = sub_name + "/" + e.name;
            groups[e.name].push_back({&sub, e.name, std::move(order), e.mtime_ns});
        }
    }
    for (auto& [name, members] : groups) trim(std::move(members), keep);

    for (const auto& [sub_name, sub] : folders) {
        if (!sub.entries().empty()) continue;
        const std::error_code error = parent.remove_folder(sub_name);
        if (error && error != std::errc::directory_not_empty &&
            error != std::errc::no_such_file_or_directory) {
            throw std::system_error(error, path_utf8(sub.path()));
        }
    }
}

std::string utf8_name(const fs::path& path) { return path_utf8(path.filename()); }

// The temporary files of guarded writes left in bak/ and the folders of bak/ that writers use.
void remove_bak_temp_files(const fs::path& root) {
    const fs::path bak = plain(root) / "bak";
    std::vector<fs::path> folders = {bak, bak / "logbook_bak", bak / "full-restore-safety"};
    for (std::string_view journal_folder : JOURNAL_FOLDERS)
        folders.push_back(bak / std::string(journal_folder));
    for (const fs::path& folder : folders) {
        const Walk w = walk(root, folder);
        if (w.place != Place::folder) continue;
        for (const Entry& e : w.folder->entries()) {
            if (e.kind != EntryKind::regular || !is_temp_name(e.name)) continue;
            if (const std::error_code error = w.folder->remove_file(e.name)) {
                throw std::system_error(error, path_utf8(folder / utf8_path(e.name)));
            }
        }
    }
}

}  // namespace

// ---- names --------------------------------------------------------------------------------------

std::optional<std::string> backup_log_name(std::string_view name) {
    constexpr std::size_t TAIL = 1 + 22 + 1 + 8 + 4;  // ".<YYYYmmdd-HHMMSS-ffffff>-<8 hex>.bak"
    if (name.size() <= TAIL + 4) return std::nullopt;
    const std::string_view log_name = name.substr(0, name.size() - TAIL);
    if (!log_name.ends_with(".txt") || !is_backup_name(name, log_name)) return std::nullopt;
    return std::string(log_name);
}

// ---- cleaners -----------------------------------------------------------------------------------

void clean_book(const fs::path& book, int keep) {
    check_keep(keep);
    const std::optional<Folder> bak = open_unfrozen_bak(plain(book).parent_path());
    if (!bak) return;
    // One listing of bak/ serves its two groups: a backup and a report never share a name.
    const std::vector<Entry> listed = bak->entries();
    trim_listed(*bak, listed, backup_log_name, keep);
    for (std::string_view journal_folder : JOURNAL_FOLDERS) {
        if (const std::optional<Folder> journals = bak->open_child(std::string(journal_folder))) {
            trim_folder(*journals, done_journal, keep);
        }
    }
    if (const std::optional<Folder> merged = bak->open_child("logbook_bak")) {
        trim_folder(*merged, backup_log_name, keep);
    }
    trim_listed(*bak, listed, import_report, keep);
    // A report's companion (its conversion metadata) goes with it; one whose report was never written
    // (a commit stopped in between) goes too.
    constexpr std::string_view COMPANION_END = ".metadata.json";
    for (const Entry& e : bak->entries()) {
        if (e.kind != EntryKind::regular || !e.name.ends_with(COMPANION_END)) continue;
        const std::string report = e.name.substr(0, e.name.size() - COMPANION_END.size()) + ".json";
        if (!import_report(report) || bak->entry(report).kind != EntryKind::missing) continue;
        if (const std::error_code error = bak->remove_file(e.name)) {
            throw std::system_error(error, path_utf8(bak->path() / utf8_path(e.name)));
        }
    }
}

void clean_history(const fs::path& root, const fs::path& folder, int keep) {
    check_keep(keep);
    const Walk w = walk(root, folder);
    if (w.place != Place::folder) return;
    // A rule pack being installed leaves a pending marker; its history is in flux until it is gone.
    for (const Entry& e : w.folder->entries()) {
        if (e.name.find("pending") != std::string::npos) return;
    }
    const std::optional<Folder> history = w.folder->open_child("history");
    if (!history) return;
    trim_folder(*history, history_copy, keep);
    if (const std::optional<Folder> bundled = history->open_child("bundled")) {
        trim_copy_folders(*bundled, stamp_folder_name, keep);
    }
    trim_copy_folders(*history, pack_folder_name, keep);
}

void clean_award(const fs::path& root, const fs::path& folder, int keep) {
    check_keep(keep);
    const Walk w = walk(root, folder);
    if (w.place == Place::folder) trim_folder(*w.folder, award_backup, keep);
}

void clean_override_history(const fs::path& root, int keep) {
    check_keep(keep);
    const Walk w = walk(root, plain(root) / "config" / "db" / "history");
    if (w.place == Place::folder) trim_folder(*w.folder, override_copy, keep);
}

void trim_log_backups(const fs::path& root, std::string_view log_name, int keep) {
    check_keep(keep);
    const std::optional<Folder> bak = open_unfrozen_bak(root);
    if (!bak) return;
    const std::string name(log_name);
    trim_folder(
        *bak,
        [&](std::string_view entry) -> std::optional<std::string> {
            if (is_backup_name(entry, name)) return ONE_GROUP;
            return std::nullopt;
        },
        keep);
}

void prune_safety(const fs::path& root, const fs::path& folder) {
    // The safety ZIPs live in bak/ too, which holds still while a journal is pending.
    if (!open_unfrozen_bak(root)) return;
    const Walk w = walk(root, folder);
    if (w.place == Place::folder) trim_folder(*w.folder, safety_zip, SAFETY_KEEP);
}

// ---- keep count ---------------------------------------------------------------------------------

int configured_keep(const fs::path& root) {
    const Settings settings = load_settings(root);
    const auto found = settings.find("backup_keep");
    if (found == settings.end()) return DEFAULT_KEEP;
    const std::optional<std::int64_t> n = json_text::whole_number(*found);
    if (n && (*n == 10 || *n == 30 || *n == 60 || *n == 100)) return static_cast<int>(*n);
    throw std::invalid_argument(std::string(KEEP_INVALID_MESSAGE));
}

// ---- runs ---------------------------------------------------------------------------------------

void after_operation(const fs::path& folder) noexcept {
    try {
        const fs::path f = plain(folder);
        const fs::path up1 = f.parent_path(), up2 = up1.parent_path(), up3 = up2.parent_path();
        const std::string name = utf8_name(f), parent = utf8_name(up1), grandparent = utf8_name(up2);
        if (name == "logbook" || name == "logbook_flr") {
            clean_book(f, configured_keep(up1));
        } else if ((name == "rules" || name == "templates") && parent == "config") {
            clean_history(up2, f, configured_keep(up2));
        } else if (name == "cabrillo" && parent == "templates" && grandparent == "config") {
            clean_history(up3, f, configured_keep(up3));
        } else if (name == "db" && parent == "config") {
            clean_override_history(up2, configured_keep(up2));
        } else if (parent == "awards" && grandparent == "config") {
            clean_award(up3, f, configured_keep(up3));
        }
    } catch (const std::exception& e) {
        log_warning(std::string(WARNING_PREFIX) + e.what());
    } catch (...) {
        log_warning(std::string(WARNING_PREFIX) + "不明なエラー");
    }
}

std::vector<std::string> maintain(const fs::path& root, int keep) {
    if (keep != 10 && keep != 30 && keep != 60 && keep != 100) return {std::string(KEEP_INVALID_MESSAGE)};
    std::vector<std::string> errors;
    const fs::path r = plain(root);
    const fs::path book = r / "logbook", free_book = r / "logbook_flr", config = r / "config";

    // One step: skipped when its folder is not safe (or, with `must_exist`, missing); its failure
    // becomes one text of the list and the next step follows.
    const auto step = [&](const fs::path& folder, bool must_exist, const std::function<void()>& work) {
        try {
            const Place place = walk(r, folder).place;
            if (place == Place::unsafe || (must_exist && place == Place::missing)) return;
            operation_lock(folder, work);
        } catch (const std::exception& e) {
            errors.emplace_back(e.what());
        }
    };

    step(book, false, [&] { clean_book(book, keep); });
    step(free_book, false, [&] { clean_book(free_book, keep); });
    for (const fs::path& folder :
         {config / "rules", config / "templates", config / "templates" / "cabrillo"}) {
        step(folder, true, [&] { clean_history(r, folder, keep); });
    }
    step(config / "db", true, [&] { clean_override_history(r, keep); });

    try {
        const Walk awards = walk(r, config / "awards");
        if (awards.place == Place::folder) {
            std::vector<std::string> ledgers;
            for (const Entry& e : awards.folder->entries()) {
                if (e.kind == EntryKind::folder) ledgers.push_back(e.name);
            }
            std::sort(ledgers.begin(), ledgers.end());
            for (const std::string& name : ledgers) {
                const fs::path folder = config / "awards" / utf8_path(name);
                step(folder, true, [&] { clean_award(r, folder, keep); });
            }
        }
    } catch (const std::exception& e) {
        errors.emplace_back(e.what());
    }

    try {
        if (walk(r, book).place != Place::unsafe && walk(r, free_book).place != Place::unsafe) {
            operation_lock(book, [&] {
                operation_lock(free_book, [&] {
                    // Every writer into bak holds one of these two locks: what a stopped write left
                    // there can go now.
                    try {
                        remove_bak_temp_files(r);
                    } catch (const std::exception& e) {
                        errors.emplace_back(e.what());
                    }
                    for (const char* name : {"full-restore-safety", "update-safety"}) {
                        try {
                            prune_safety(r, r / "bak" / name);
                        } catch (const std::exception& e) {
                            errors.emplace_back(e.what());
                        }
                    }
                });
            });
        }
    } catch (const std::exception& e) {
        errors.emplace_back(e.what());
    }
    return errors;
}

Statistics statistics(const fs::path& bak) {
    Statistics result;
    std::set<std::string> logs;
    std::error_code error;
    for (fs::directory_iterator it(bak, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".bak") != 0) continue;
        std::error_code kind_error;
        if (!entry.is_regular_file(kind_error)) continue;
        ++result.files;
        logs.insert(name.substr(0, name.find('.')));
        std::error_code time_error;
        const fs::file_time_type stamp = entry.last_write_time(time_error);
        if (time_error) {
            result.times_readable = false;
            continue;
        }
        const auto time = std::chrono::file_clock::to_sys(stamp);
        if (!result.newest || time > *result.newest) result.newest = time;
    }
    result.logs = logs.size();
    return result;
}

}  // namespace kavlo::store::storage::backup_retention
