#pragma once
// The program's diagnostic log: warnings of best-effort housekeeping that must never turn the user's
// action into a failure (backup retention). One line per warning on the standard error stream.
// Nothing else is logged.

#include <string_view>

namespace kavlo::store::kit {

// Writes `text` and a line break to the diagnostic log. Never fails.
void log_warning(std::string_view text) noexcept;

}  // namespace kavlo::store::kit
