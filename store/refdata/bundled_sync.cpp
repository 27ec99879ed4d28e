/*
 * Brings a folder of the data root up to date with the shipped files, choosing for each name
 * whether to install, replace, migrate or leave the local file. The choice compares the bytes
 * shipped now, the bytes in the target and the digest that the state file recorded at the last
 * install. A run holds the target's lock, walks the shipped names in sorted order, copies a local
 * file to the history before overwriting it and writes the state last. The status query compares
 * the two copies alone, without lock or state. A process-wide override, guarded by a mutex, can
 * redirect where shipped files are looked for.
 */
#include "store/refdata/bundled_sync.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "store/kit/dates.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/storage/app_paths.h"
#include "store/storage/digest.h"
#include "store/storage/guarded_file.h"

namespace kavlo::store::refdata::bundled_sync {
using namespace kavlo::store::kit;
using namespace kavlo::store::storage;
namespace fs = std::filesystem;

namespace {

// Guards seam_root, which ScopedShippedRoot writes and source_folder reads.
std::mutex seam_mutex;
std::optional<fs::path> seam_root;

using storage::digest::sha256_hex;

bool is_digest(const std::string& s) { return s.size() == 64 && dates::is_lower_hex(s); }

// "*" matches any run of characters, "?" one character; everything else itself.
bool wildcard_match(std::u32string_view pattern, std::u32string_view name) {
    // Greedy matching with one point of return: after a mismatch the latest star takes one more
    // character and matching resumes behind it. With "*ab" and "aab" the star first takes nothing,
    // "a" matches, "b" fails against the second "a"; the star then takes the first "a" and the
    // rest matches.
    std::size_t p = 0, n = 0;
    std::size_t star = std::u32string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            resume = n;
        } else if (star != std::u32string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    // The name is used up here, so it matches only if nothing but stars was left in the pattern.
    return p == pattern.size();
}

using Managed = std::map<std::string, std::string>;

// The names the system installed, with the digest of what it installed. A missing, unreadable or
// malformed state counts as empty: that can only protect local files.
Managed read_state(const fs::path& path) {
    try {
        const Snapshot read = Snapshot::read(path);
        if (!read.data) return {};
        const nlohmann::ordered_json state = json_text::parse(*read.data);
        // Exactly the two known keys are accepted; a further key makes the whole state count as
        // empty.
        if (!state.is_object() || state.size() != 2 || !state.contains("managed") ||
            !state.contains("schema")) {
            return {};
        }
        const nlohmann::ordered_json& schema = state["schema"];
        if (!schema.is_number_integer() || schema.get<std::int64_t>() != 1) return {};
        const nlohmann::ordered_json& managed = state["managed"];
        if (!managed.is_object()) return {};
        Managed out;
        for (const auto& [name, digest] : managed.items()) {
            // One bad digest discards all entries, not just its own. Files equal to the shipped
            // ones are then recorded anew, and differing ones are treated as edited by the user.
            if (!digest.is_string() || !is_digest(digest.get<std::string>())) return {};
            out[name] = digest.get<std::string>();
        }
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

std::string state_bytes(const Managed& managed) {
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    state["managed"] = nlohmann::ordered_json::object();
    for (const auto& [name, digest] : managed) state["managed"][name] = digest;
    state["schema"] = 1;
    return json_text::dump(state, json_text::SORTED_NEWLINE);
}

// The shipped files of the folder whose names match, sorted; sub-folders and hidden names are left
// out (a state file or a temporary file is never seeded).
std::vector<std::string> shipped_names(const fs::path& source, std::string_view pattern) {
    const std::u32string wanted = text::to_u32(pattern);
    std::vector<std::string> out;
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        const std::string name = path_utf8(entry.path().filename());
        // The UTF-8 check has to come before to_u32 below, and it also keeps names out of the JSON
        // state that could not be written there as text.
        if (name.starts_with(".") || !entry.is_regular_file() || !text::valid_utf8(name)) continue;
        if (wildcard_match(wanted, text::to_u32(name))) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_shipped(const fs::path& path) {
    const Snapshot read = Snapshot::read(path);
    // A file that vanished after the listing stops the run here instead of being installed as
    // empty.
    if (!read.data)
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), path_utf8(path));
    return *read.data;
}

// Keeps copies of the local files a run replaces, all in one stamp folder of that run.
class History {
  public:
    explicit History(fs::path target) : folder_(std::move(target) / utf8_path(HISTORY_FOLDER)) {}

    void keep(const std::string& name, const std::string& bytes) {
        // The stamp is taken at the first kept file and reused for the later ones, so a run that
        // replaces nothing needs no stamp.
        if (!stamp_) stamp_ = platform::to_local_time(std::chrono::system_clock::now());
        // A stamp already used for this name (a clock set back) moves on by a microsecond.
        for (;;) {
            std::error_code error;
            // symlink_status does not follow links, so a dangling link under that name also counts
            // as taken.
            const fs::file_status st =
                fs::symlink_status(folder_ / history_stamp(*stamp_) / utf8_path(name), error);
            // An error ends the search too; otherwise a path that cannot be examined would keep
            // the loop running for ever.
            if (error || st.type() == fs::file_type::not_found) break;
            *stamp_ += std::chrono::microseconds(1);
        }
        replace_bytes(folder_ / history_stamp(*stamp_) / utf8_path(name), bytes, Snapshot{});
    }

  private:
    fs::path folder_;
    std::optional<std::chrono::local_time<std::chrono::microseconds>> stamp_;
};

}  // namespace

// Splits the time at midnight into a date and a time of day and prints both with fixed widths, so
// that stamps with four-digit years sort by time as text. 2024-03-05 14:07:09.000120 becomes
// "20240305140709000120".
std::string history_stamp(std::chrono::local_time<std::chrono::microseconds> t) {
    using namespace std::chrono;
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> time{t - day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02u%02d%02d%02d%06lld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<long long>(time.subseconds().count()));
    return buffer;
}

fs::path shipped_root(const fs::path& program_folder) {
    const fs::path internal = program_folder / "_internal";
    std::error_code error;
    // With the error_code overload a folder that cannot be examined counts as absent and the
    // program folder is used.
    return fs::is_directory(internal, error) ? internal : program_folder;
}

fs::path source_folder(const fs::path& relative) {
    {
        // The lock covers only the copy of the override; the file system is queried after it is
        // released.
        std::lock_guard guard(seam_mutex);
        if (seam_root) return *seam_root / relative;
    }
    return shipped_root(data_directory()) / relative;
}

std::size_t sync_bundled_folder(const fs::path& target, const fs::path& relative, std::string_view pattern,
                                const Migrate& migrate) {
    const fs::path source = source_folder(relative);
    std::error_code error;
    if (!fs::is_directory(source, error)) return 0;
    // Running unpacked, the shipped folder is the data root's own: there is nothing to seed.
    if (fs::exists(target, error) && fs::equivalent(source, target, error)) return 0;

    std::size_t written = 0;
    // State, local files and decisions are all read and acted on inside the lock, so another run
    // under the same lock cannot change them in between.
    operation_lock(target, [&] {
        const fs::path state_path = target / utf8_path(STATE_NAME);
        Managed managed = read_state(state_path);
        History history(target);
        for (const std::string& name : shipped_names(source, pattern)) {
            const std::string shipped = read_shipped(source / utf8_path(name));
            const std::string shipped_digest = sha256_hex(shipped);
            const fs::path path = target / utf8_path(name);
            const Snapshot local = Snapshot::read(path);

            // This also brings back a shipped file that the user has deleted.
            if (!local.data) {
                replace_bytes(path, shipped, local);
                managed[name] = shipped_digest;
                ++written;
                continue;
            }
            // An equal file is adopted as managed even if the system never wrote it. This also
            // repairs the record after a run that stopped before saving its state.
            if (*local.data == shipped) {
                managed[name] = shipped_digest;
                continue;
            }
            const auto installed = managed.find(name);
            // The local file still has the digest recorded at its install, so nobody has edited it
            // and the new version may replace it.
            if (installed != managed.end() && installed->second == sha256_hex(*local.data)) {
                // The copy comes first: if keeping it fails, the local file has not been touched
                // yet.
                history.keep(name, *local.data);
                replace_bytes(path, shipped, local);
                managed[name] = shipped_digest;
                ++written;
                continue;
            }
            // Edited by the user, or never installed by the system.
            const std::optional<std::string> migrated =
                migrate ? migrate(name, *local.data, shipped) : std::optional<std::string>();
            if (migrated && *migrated != *local.data) {
                history.keep(name, *local.data);
                replace_bytes(path, *migrated, local);
                ++written;
                // Only a migration that ends in the shipped bytes makes the file managed again.
                // Any other result falls through to the erase below, because it still carries the
                // user's content.
                if (*migrated == shipped) {
                    managed[name] = shipped_digest;
                    continue;
                }
            }
            // Without its entry the file is no longer replaced by later versions, even if the user
            // puts the formerly installed bytes back.
            managed.erase(name);
        }
        // Entries for names that are no longer shipped, or do not match this pattern, are carried
        // over unchanged.
        replace_bytes(state_path, state_bytes(managed), Snapshot::read(state_path));
    });
    return written;
}

// The state file is not consulted: an untouched file from an earlier version reads "user_modified"
// until a sync has replaced it.
std::string bundled_status(const fs::path& target, const fs::path& relative, std::string_view name) {
    try {
        const Snapshot local = Snapshot::read(target / utf8_path(name));
        const Snapshot shipped = Snapshot::read(source_folder(relative) / utf8_path(name));
        if (!local.data || !shipped.data) return "user_defined";
        return sha256_hex(*local.data) == sha256_hex(*shipped.data) ? "official" : "user_modified";
    } catch (const std::exception&) {
        return "user_defined";
    }
}

ScopedShippedRoot::ScopedShippedRoot(fs::path root) {
    std::lock_guard guard(seam_mutex);
    // The earlier override is remembered so that scopes can nest; they must end in reverse order
    // of creation for the right one to come back.
    previous_ = seam_root;
    seam_root = std::move(root);
}

ScopedShippedRoot::~ScopedShippedRoot() {
    std::lock_guard guard(seam_mutex);
    seam_root = previous_;
}

}  // namespace kavlo::store::refdata::bundled_sync
