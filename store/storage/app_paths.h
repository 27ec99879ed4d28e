#pragma once
// The data root: the portable installation keeps everything below the folder of the program.

#include <filesystem>
#include <optional>

namespace kavlo::store::storage {

// The override made absolute with links resolved when given (the data root the main window was started
// with); otherwise the folder that holds the running program, absolute with links resolved. No user
// profile, registry key or environment variable is consulted.
std::filesystem::path data_directory(
    const std::optional<std::filesystem::path>& override_root = std::nullopt);

}  // namespace kavlo::store::storage
