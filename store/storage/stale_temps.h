#pragma once
// The temporary files of writes that were stopped (a kill, a power loss) before any journal or folder
// lock entry knew of them, which no other recovery looks for.

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace kavlo::store::storage {

// Removes, from every folder below the data root (links never followed), the temporary files of
// replace_bytes and write_new_file (the exact names of is_temp_name, regular files only) last changed
// before `started`. A file changed since then may belong to a writer that runs now and stays, as does
// every other name. Only a program that knows no writer of its own ran before `started` (the one
// running instance, at its start) may call it. Housekeeping: failures are logged, never thrown.
// Returns the number of files removed.
std::size_t remove_stale_temps(const std::filesystem::path& root,
                               std::chrono::system_clock::time_point started);

}  // namespace kavlo::store::storage
