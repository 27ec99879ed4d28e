/*
 * Resolves the root folder from an override or the executable's location.
 */
#include "store/storage/app_paths.h"

#include "platform/files.h"

namespace kavlo::store::storage {
namespace fs = std::filesystem;

fs::path data_directory(const std::optional<fs::path>& override_root) {
    if (override_root) return fs::weakly_canonical(fs::absolute(*override_root));
    // Links resolve before parent_path, so a linked executable yields its target's folder.
    return fs::weakly_canonical(fs::absolute(platform::executable_path())).parent_path();
}

}  // namespace kavlo::store::storage
