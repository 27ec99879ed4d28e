#pragma once
// The full restore: a full-backup ZIP (with its manifest, or an older one without) checked whole, then
// written back into config/, logbook/ and logbook_flr/. Nothing is written unless the archive, every
// listed digest and every file's content pass. The running version's shipped defaults are never
// replaced by a backup's: manifest entries of role "bundled" are skipped, and an older archive's file
// that differs from the shipped copy is put aside in config/restored_legacy/{stamp}/.
//
// The three writer locks are held from the safety ZIP through the last write. Before the first write
// the restore is journalled in bak/full-restore-safety/, so that a restore cut short (the process
// killed, the power lost) is finished from the unchanged source ZIP at the next start, or, where it
// cannot be, announced with the safety ZIP to restore from.
//
// Members are never all held in memory: the plan keeps names and digests, and each member is read
// again from the checked archive, and checked against its digest, when it is written.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::backup::full_restore {

inline constexpr std::uint64_t MAX_FILES = 20000;
inline constexpr std::uint64_t MAX_UNCOMPRESSED = 2147483648ull;
inline constexpr std::string_view UNKNOWN = "不明";
inline constexpr std::string_view JOURNAL_NAME = "full-restore-journal.json";
inline constexpr std::string_view FAILED_KEEP_TEXT = "Restore failed; preserve recovery ZIP.";
inline constexpr std::string_view SAFETY_PREFIX = "復元直前の安全バックアップ: ";
inline constexpr std::string_view NO_SAFETY_TEXT = "復元前の利用者データなし";
inline constexpr std::string_view CHANGED_AFTER_CHECK_MESSAGE =
    "確認後にバックアップZIPが変更されました。選び直してください。";
inline constexpr std::string_view INTERRUPTED_MESSAGE =
    "全体復元が中断されています。復元直前の安全バックアップから全体復元してください: ";

// One file member: its normalised name, the SHA-256 of its bytes and its size.
struct Member {
    std::string name;
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const Member&) const = default;
};

struct RestorePlan {
    std::filesystem::path path;
    std::string source_version;
    std::string created_at;
    int format_version = 0;
    bool legacy = false;
    std::vector<Member> files;                               // archive order, the manifest left out
    std::vector<std::pair<std::string, std::string>> roles;  // name, manifest role; empty when legacy
    std::vector<std::string> active;
    std::vector<std::string> skipped_bundled;
    std::vector<std::string> legacy_conflicts;
    std::vector<std::string> logbook_files;
};

// Checks the ZIP at `path` completely and classifies its files; writes nothing. StorageError with the
// text to show for every fault.
RestorePlan inspect_backup(const store::storage::Repository& repo, const std::filesystem::path& path);

// Writes the plan's archive into the data root and returns the result map ("safety_backup",
// "restored", "kept_current_defaults", "legacy_conflicts", "legacy_conflict_folder", "source_version",
// "legacy"). StorageError; a failure after the safety ZIP names it.
nlohmann::ordered_json restore(store::storage::Repository& repo, const RestorePlan& plan);
nlohmann::ordered_json restore(store::storage::Repository& repo, const std::filesystem::path& path);

// The journal of a restore under way, in bak/full-restore-safety/.
std::filesystem::path journal_path(const std::filesystem::path& root);

// What the start-up's recovery did: nothing to do, a cut-short restore finished, or one it could not
// finish (nothing changed; `message` is the warning to show, naming the safety ZIP).
struct Recovery {
    enum class Outcome { none, finished, interrupted };
    Outcome outcome = Outcome::none;
    std::string message;
};
// Finishes a journalled restore from its unchanged source ZIP, under the three locks. Never throws for
// a fault of the journal, the ZIP or the targets: those give `interrupted`. A busy lock passes through.
Recovery recover(const std::filesystem::path& root);

}  // namespace kavlo::backup::full_restore
