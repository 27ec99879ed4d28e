/*
 * Walks a folder tree depth first and deletes temporary files older than a cutoff. The entry point
 * converts the start time to nanoseconds, the unit of the entries' times, and passes it down the
 * recursion with one shared counter. Errors are handled at the level where they occur, so one bad
 * file or subfolder does not end the walk.
 */
#include "store/storage/stale_temps.h"

#include <exception>
#include <optional>
#include <string>

#include "platform/dir_walk.h"
#include "store/kit/diagnostics.h"
#include "store/kit/paths.h"
#include "store/storage/guarded_file.h"

namespace kavlo::store::storage {
using namespace kit;
namespace fs = std::filesystem;

namespace {

// The stale temporary files of `folder` and of the folders below it; `stale_before` in nanoseconds
// since the epoch of the entries' times.
void remove_stale_in(const platform::Folder& folder, std::int64_t stale_before, std::size_t& removed) {
    for (const platform::Entry& e : folder.entries()) {
        if (e.kind == platform::EntryKind::folder) {
            // Caught for each subfolder: a failure inside one gives up the rest of that subfolder
            // only, and its siblings are still visited.
            try {
                if (const std::optional<platform::Folder> child = folder.open_child(e.name))
                    remove_stale_in(*child, stale_before, removed);
            } catch (const std::exception& error) {
                log_warning(std::string("一時ファイルを確認できません: ") + error.what());
            }
            continue;
        }
        // The cutoff itself counts as new: with stale_before 1000, a time of 999 is removed and
        // 1000 stays.
        if (e.kind != platform::EntryKind::regular || !is_temp_name(e.name) || e.mtime_ns >= stale_before)
            continue;
        if (const std::error_code error = folder.remove_file(e.name)) {
            log_warning("一時ファイルを削除できません: " + path_utf8(folder.path() / utf8_path(e.name)) +
                        ": " + error.message());
        } else {
            ++removed;
        }
    }
}

}  // namespace

std::size_t remove_stale_temps(const fs::path& root, std::chrono::system_clock::time_point started) {
    const std::int64_t stale_before =
        std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
    // Declared outside the try and filled by reference, so removals made before an exception are
    // still returned.
    std::size_t removed = 0;
    try {
        if (const std::optional<platform::Folder> opened = platform::Folder::open(root))
            remove_stale_in(*opened, stale_before, removed);
    } catch (const std::exception& e) {
        log_warning(std::string("一時ファイルを確認できません: ") + e.what());
    }
    return removed;
}

}  // namespace kavlo::store::storage
