#pragma once
// The program's diagnostic log: warnings of best-effort housekeeping that must never turn the user's
// action into a failure (backup retention). One line per warning on the standard error stream.
// Nothing else is logged.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace kavlo::store::kit {

// Writes `text` and a line break to the diagnostic log. Never fails.
void log_warning(std::string_view text) noexcept;

// The text of any exception: what() of a standard exception, else a fixed note.
std::string exception_text(const std::exception_ptr& error);

// Writes "{what}: {text of the exception}" to the diagnostic log. Never fails.
void log_failure(std::string_view what, const std::exception_ptr& error) noexcept;

// Runs housekeeping whose failure must not become the user's: any exception is logged with `what` in
// front. True when the step succeeded.
template <class Step>
bool best_effort(std::string_view what, Step&& step) noexcept {
    try {
        std::forward<Step>(step)();
        return true;
    } catch (...) {
        log_failure(what, std::current_exception());
        return false;
    }
}

}  // namespace kavlo::store::kit
