#pragma once
// The one failure path of the application. The store fails with exceptions whose text is the complete
// Japanese sentence the user reads: StorageError and its kin, value errors (InputError among them) and
// the operating system's file errors. A user action runs its step through failure_of and shows the
// text unchanged; anything else is a fault of the program and passes on, to the one place that logs and
// shows it. Housekeeping that must never fail the user's action runs through best_effort and leaves its
// failure in the diagnostic log.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "store/kit/diagnostics.h"

namespace kavlo::app::logic {

struct Failure {
    std::string message;  // the text shown to the user, as the failure gave it
    std::string field;    // the record field an InputError names; empty for the other kinds
};

// The failure of `error` when it is of a user-facing kind (StorageError and its subclasses,
// std::invalid_argument with InputError, std::system_error with std::filesystem::filesystem_error);
// nothing for every other exception.
std::optional<Failure> user_failure(const std::exception_ptr& error);

// Runs `step`: nothing when it succeeded, its failure when it threw a user-facing kind. Any other
// exception passes unchanged.
template <class Step>
[[nodiscard]] std::optional<Failure> failure_of(Step&& step) {
    try {
        std::forward<Step>(step)();
        return std::nullopt;
    } catch (...) {
        if (std::optional<Failure> failure = user_failure(std::current_exception())) return failure;
        throw;
    }
}

// Housekeeping and its log are the store kit's, so that the store's own housekeeping reports the same way.
using store::kit::best_effort;
using store::kit::exception_text;
using store::kit::log_failure;

// An exception no handler expected, as the user is told and the log records it.
inline constexpr std::string_view UNEXPECTED_FAILURE_TITLE = "予期しないエラー";
std::string unexpected_failure_text(const std::exception_ptr& error);

}  // namespace kavlo::app::logic
