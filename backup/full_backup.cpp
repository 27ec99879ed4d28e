/*
 * Packs the regular files of the data folders into a ZIP with a manifest of digests and roles. The
 * archive is built in memory, read back and compared with the folders again before a byte reaches
 * the disk, so a failed build leaves no partial backup. User backups go to a folder outside the
 * data, safety copies into the repository's bak folder. Both run under DataLocks, which the entry
 * points take themselves, except the restore variant whose caller already holds them.
 */
#include "backup/full_backup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "backup/digest.h"
#include "platform/files.h"
#include "store/archive/zip.h"
#include "store/kit/diagnostics.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/logfile/model.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/backup_retention.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"

namespace kavlo::backup::full_backup {

namespace fs = std::filesystem;
using store::kit::path_utf8;
using store::kit::StorageError;
using store::storage::OperationLock;
using store::storage::Snapshot;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* TOP_FOLDERS[] = {"config", "logbook", "logbook_flr"};
// Tested against file names only: a folder with this prefix is still walked and its other files
// are backed up.
constexpr std::string_view SKIPPED_PREFIX = ".kavlo-";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The bytes of a shipped copy, or nullopt when it cannot be read.
std::optional<std::string> read_whole(const fs::path& path, std::uintmax_t expected_size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out(static_cast<std::size_t>(expected_size), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    // A short read and a leftover byte both count as unreadable, so a file that changed size after
    // it was measured is not compared.
    if (static_cast<std::uintmax_t>(in.gcount()) != expected_size ||
        in.peek() != std::char_traits<char>::eof())
        return std::nullopt;
    return out;
}

// Compares whole path components, so /data/bak contains itself and /data/bak/x but not /data/bak2.
// Nothing is normalised here; both paths must already be canonical.
bool is_within(const fs::path& path, const fs::path& folder) {
    const auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

// Expects the caller to hold DataLocks. With nothing to back up it returns no path and a count of
// 0, because build would throw on an empty list; the folder exists afterwards either way.
Written write_safety(const store::storage::Repository& repo, std::string_view folder_name,
                     std::string_view prefix, bool protect) {
    const fs::path folder = repo.bak / store::kit::utf8_path(folder_name);
    fs::create_directories(folder);
    if (files(repo.root).empty()) return {std::nullopt, 0};
    const Archive archive = build(repo.root);
    const fs::path path = folder / store::kit::utf8_path(std::string(prefix) + jst_stamp() + "_" +
                                                         store::storage::random_hex(8) + ".zip");
    store::storage::replace_bytes(path, archive.bytes, Snapshot{});
    // Written before the pruning below, so the marker already stands beside the ZIP when that
    // runs.
    if (protect) store::storage::replace_bytes(keep_marker(path), KEEP_TEXT, Snapshot{});
    // The new copy is already on disk here, so a system_error from pruning is logged and does not
    // turn the finished backup into a failure.
    try {
        store::storage::backup_retention::prune_safety(repo.root, folder);
    } catch (const std::system_error& e) {
        store::kit::log_warning(std::string(PRUNE_WARNING) + " " + e.what());
    }
    return {path, archive.count};
}

}  // namespace

// Gives "2024-03-05 07:08:09" when readable and "20240305-070809" otherwise, the second form being
// usable in file names. Fractions of a second are dropped.
std::string time_text(std::chrono::local_time<std::chrono::microseconds> t, bool readable) {
    // floor rounds towards the past, which keeps the time of day non-negative even before 1970.
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t - day));
    char out[48];  // room for any value the types allow, so nothing is ever cut
    if (readable) {
        std::snprintf(out, sizeof out, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                      static_cast<long>(hms.seconds().count()));
    } else {
        std::snprintf(out, sizeof out, "%04d%02u%02u-%02ld%02ld%02ld", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                      static_cast<long>(hms.seconds().count()));
    }
    return out;
}

// Two calls within one second give the same text, which is why write_safety adds random hex digits
// to the name.
std::string jst_stamp() { return time_text(store::logfile::now_jst().local, false); }

// Members are initialised in declaration order and released in reverse, so every holder takes the
// three locks in the same sequence and two holders cannot each wait for the other.
struct DataLocks::Held {
    explicit Held(const store::storage::Repository& repo)
        : book(repo.book), free_book(repo.free_book), config(repo.root / "config") {}
    OperationLock book;
    OperationLock free_book;
    OperationLock config;
};

DataLocks::DataLocks(const store::storage::Repository& repo) : held_(std::make_unique<Held>(repo)) {}
// Defined here, where Held is complete, as the owning pointer needs to delete it.
DataLocks::~DataLocks() = default;

// Returns paths relative to the root, such as config/rules/a.json. A missing top folder is
// skipped, while a symbolic link at the top or at any depth stops the whole listing.
std::vector<fs::path> files(const fs::path& root) {
    std::vector<fs::path> out;
    for (const char* top : TOP_FOLDERS) {
        const fs::path folder = root / top;
        // symlink_status looks at the link itself; status would follow it and the test below would
        // never see one.
        const fs::file_status status = fs::symlink_status(folder);
        if (fs::is_symlink(status)) throw StorageError(std::string(LINKED_FOLDER_MESSAGE));
        if (!fs::is_directory(status)) continue;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
             ++it) {
            const fs::file_status entry = it->symlink_status();
            if (fs::is_symlink(entry)) throw StorageError(std::string(LINK_INSIDE_MESSAGE));
            if (!fs::is_regular_file(entry)) continue;
            if (starts_with(path_utf8(it->path().filename()), SKIPPED_PREFIX)) continue;
            out.push_back(fs::path(top) / it->path().lexically_relative(folder));
        }
    }
    // Directory iteration has no fixed order, and build compares two of these lists for equality.
    std::sort(out.begin(), out.end());
    return out;
}

// Logbook files are decided by path alone. Other files count as bundled when their bytes equal the
// shipped copy, and as the user's when they differ or no shipped copy can be read.
std::string role(const fs::path& root, const fs::path& relative, std::string_view bytes) {
    const std::string rel = relative.generic_string();
    if (starts_with(rel, "logbook/") || starts_with(rel, "logbook_flr/")) return std::string(ROLE_LOGBOOK);
    const fs::path shipped = store::refdata::bundled_sync::source_folder(relative);
    std::error_code error;
    // When the shipped path and the data file are the same file, equal bytes would prove nothing,
    // so that case is left to the folder test below.
    if (fs::is_regular_file(fs::symlink_status(shipped, error)) &&
        !fs::equivalent(shipped, root / relative, error)) {
        const std::uintmax_t size = fs::file_size(shipped, error);
        if (!error && size == bytes.size()) {
            const auto shipped_bytes = read_whole(shipped, size);
            if (shipped_bytes && *shipped_bytes == bytes) return std::string(ROLE_BUNDLED);
        }
    }
    error.clear();
    const fs::path shipped_root = store::refdata::bundled_sync::source_folder(fs::path());
    // With the data root being the shipped root itself there is no second copy to compare, so the
    // path decides: config/db/x is bundled, config/x.json is the user's.
    if (fs::equivalent(shipped_root, root, error) &&
        (starts_with(rel, "config/rules/") || starts_with(rel, "config/db/") ||
         starts_with(rel, "config/templates/")))
        return std::string(ROLE_BUNDLED);
    return std::string(ROLE_USER);
}

// Throws on an empty list and on any change noticed while it runs. The returned count covers the
// data files, not the manifest.
Archive build(const fs::path& root) {
    const std::vector<fs::path> listed = files(root);
    if (listed.empty()) throw StorageError(std::string(NO_FILES_MESSAGE));
    std::vector<Snapshot> snapshots;
    snapshots.reserve(listed.size());
    // Everything is read once up front, so the digests in the manifest and the packed members come
    // from the same bytes.
    for (const fs::path& rel : listed) snapshots.push_back(Snapshot::read(root / rel));

    const std::time_t built_at = std::time(nullptr);
    Json entries = Json::array();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // A file gone since the listing is passed over only here; the packing loop below throws
        // for it, so no archive lacking it is returned.
        if (!snapshots[i].data) continue;
        const std::string_view bytes = *snapshots[i].data;
        Json entry = Json::object();
        entry["path"] = listed[i].generic_string();
        entry["sha256"] = sha256_hex(bytes);
        entry["role"] = role(root, listed[i], bytes);
        entry["size"] = bytes.size();
        entries.push_back(std::move(entry));
    }
    Json manifest = Json::object();
    manifest["format"] = FORMAT_NAME;
    manifest["format_version"] = FORMAT_VERSION;
    manifest["kavlo_version"] = store::kit::VERSION;
    manifest["created_at_jst"] = time_text(store::logfile::now_jst().local, true) + " JST";
    manifest["entries"] = std::move(entries);
    manifest["compatibility"] = Json::object();
    manifest["compatibility"]["newer_kavlo_should_restore_older_backup"] = true;
    manifest["compatibility"]["older_kavlo_may_not_restore_newer_backup"] = true;

    // Deflate level 6, as ZIP tools use by default: level 9 costs far more time for little.
    store::archive::ZipWriter writer(built_at, 6);
    writer.add(std::string(MANIFEST), store::kit::json_text::dump(manifest));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (!snapshots[i].data) throw StorageError(std::string(VANISHED_MESSAGE));
        // Packs a copy, since the snapshot is still needed for the final check.
        writer.add(listed[i].generic_string(), std::string(*snapshots[i].data));
    }
    Archive archive{writer.finish(), listed.size()};

    // The finished bytes read back as a ZIP: every member's CRC, and the manifest there.
    bool has_manifest = false;
    try {
        store::archive::ZipRules rules;
        // The entry and total-size limits are lifted so that a large logbook does not fail its own
        // verification.
        rules.max_entries = std::numeric_limits<std::uint64_t>::max();
        rules.max_total_size = std::numeric_limits<std::uint64_t>::max();
        const auto zip = store::archive::CheckedZip::open_bytes(archive.bytes, rules,
                                                                store::archive::backup_zip_messages());
        for (const auto& entry : zip.entries()) has_manifest = has_manifest || entry.name == MANIFEST;
    } catch (const StorageError&) {
        throw StorageError(std::string(VERIFY_FAILED_MESSAGE));
    }
    if (!has_manifest) throw StorageError(std::string(NO_MANIFEST_MESSAGE));

    // Comparing the lists catches files added or removed during the build, and the snapshot checks
    // cover the contents of those that stayed. Both come after packing, so they span the whole
    // build.
    if (files(root) != listed) throw StorageError(std::string(LIST_CHANGED_MESSAGE));
    for (std::size_t i = 0; i < listed.size(); ++i) snapshots[i].check(root / listed[i]);
    return archive;
}

// A destination ending in .zip, in any letter case, is the file to write; anything else is an
// existing folder that receives a generated name.
std::pair<fs::path, std::size_t> create(const store::storage::Repository& repo, const fs::path& destination) {
    const bool named_zip = store::kit::text::ascii_lower(path_utf8(destination.extension())) == ".zip";
    fs::path folder = named_zip ? destination.parent_path() : destination;
    // A bare "a.zip" has an empty parent path, which stands for the current folder.
    if (folder.empty()) folder = ".";
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw std::invalid_argument(std::string(BAD_DESTINATION_MESSAGE));
    // Resolves links first, so a link pointing into the data folders is caught by the test below.
    folder = fs::canonical(folder);
    for (const char* inside : {"config", "logbook", "logbook_flr", "bak"}) {
        // weakly_canonical also accepts a data folder that does not exist yet. A ZIP stored under
        // config or a logbook folder would be listed by files and packed into the next backup.
        if (is_within(folder, fs::weakly_canonical(repo.root / inside)))
            throw std::invalid_argument(std::string(INSIDE_DATA_MESSAGE));
    }
    DataLocks locks(repo);
    const Archive archive = build(repo.root);
    const fs::path target =
        named_zip ? folder / destination.filename()
                  : folder / store::kit::utf8_path(
                                 "Kavlo_backup_" +
                                 time_text(platform::to_local_time(std::chrono::system_clock::now()), false) +
                                 "_" + store::storage::random_hex(8) + ".zip");
    // The snapshot is taken after the build, right before writing, so a file already bearing the
    // chosen name is replaced as it stands now.
    store::storage::replace_bytes(target, archive.bytes, Snapshot::read(target));
    return {target, archive.count};
}

Written create_restore_safety(const store::storage::Repository& repo, bool protect) {
    DataLocks locks(repo);
    return create_restore_safety_locked(repo, protect);
}

// For a caller that already holds DataLocks; the variant above takes them and then comes here.
Written create_restore_safety_locked(const store::storage::Repository& repo, bool protect) {
    return write_safety(repo, RESTORE_SAFETY_FOLDER, "Kavlo_before_full_restore_", protect);
}

Written create_update_safety(const store::storage::Repository& repo) {
    DataLocks locks(repo);
    // Update copies get no keep marker.
    return write_safety(repo, UPDATE_SAFETY_FOLDER, "Kavlo_before_update_", false);
}

fs::path keep_marker(const fs::path& zip) {
    fs::path marker = zip;
    // Appends to the file name without a separator, so the marker lies next to the ZIP; the /
    // operator would place it beneath the ZIP's path.
    marker += std::string(KEEP_SUFFIX);
    return marker;
}

}  // namespace kavlo::backup::full_backup
