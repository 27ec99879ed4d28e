#pragma once
// Merging two log files of one year and one station: the target stays and receives the source's
// contacts it does not have yet, in date and time order; the source is deleted afterwards. `check`
// reads both files and builds the complete new content of the target; `execute` writes exactly that,
// and only while neither file changed since the check. Nothing is held in between.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/storage/guarded_file.h"

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::interchange::log_merge {

inline constexpr std::string_view BACKUP_FOLDER = "logbook_bak";

// What a check found and the merged file it built. Only `check` makes one, and it never changes.
class MergePlan {
  public:
    const std::filesystem::path target;  // absolute, links resolved
    const std::filesystem::path source;
    const store::storage::Snapshot target_snapshot;
    const store::storage::Snapshot source_snapshot;
    const std::string target_year;
    const std::string target_call;  // the station of the file name ("-" read as "/"), upper-cased
    const std::string source_call;
    const std::size_t target_records;
    const std::size_t source_records;
    const std::size_t duplicate_skipped;
    const std::size_t added_records;
    const std::size_t merged_records;
    const std::string output;  // the complete bytes of the merged target
    const std::vector<std::string> warnings;

  private:
    struct Fields;
    explicit MergePlan(Fields&& fields);
    friend MergePlan check(const store::storage::Repository& repo, const std::filesystem::path& target,
                           const std::filesystem::path& source);
};

struct MergeResult {
    std::filesystem::path target;
    std::filesystem::path removed_source;
    std::filesystem::path target_backup;
    std::filesystem::path source_backup;
    std::size_t added_records = 0;
    std::size_t duplicate_skipped = 0;
    std::size_t merged_records = 0;
    // The backup of what the target held when another program changed it right before the replace.
    std::optional<std::filesystem::path> displaced;
};

// Reads and validates both files (two logs directly in the repository's logbook folder, no links, the
// same year and base station, no uninterpretable or header lines, every contact of the file's year, a
// source with contacts) and builds the plan. Reads only. StorageError (ExternalChange among them) with
// the text the user reads; operating-system failures pass through.
MergePlan check(const store::storage::Repository& repo, const std::filesystem::path& target,
                const std::filesystem::path& source);

// Writes the plan under the logbook folder's lock: both snapshots re-checked, a verified backup of each
// file in bak/logbook_bak/, the target replaced and read back, the source deleted. A failure before the
// target is replaced leaves both logs as they were; one after it leaves the merged target and the
// source, and a new check then finds every source contact a duplicate. Records the target as written.
MergeResult execute(store::storage::Repository& repo, const MergePlan& plan);

// The report of a passed check as the user reads it (counts with a comma every three digits), followed
// by the warnings when there are any.
std::vector<std::string> check_report(const MergePlan& plan);
// The report of a completed merge: the heading and the four paths.
std::vector<std::string> merge_report(const MergeResult& result);

}  // namespace kavlo::interchange::log_merge
