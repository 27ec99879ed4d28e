/*
 * Sorts a caught exception into those with a message for the user and those that are faults of the
 * program. unexpected_failure_text asks user_failure first and falls back to a general sentence
 * with the exception's text.
 */
#include "app/logic/failures.h"

#include <stdexcept>
#include <system_error>

#include "store/kit/diagnostics.h"
#include "store/kit/errors.h"

namespace kavlo::app::logic {

std::optional<Failure> user_failure(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        // Rethrowing lets the handlers pick by type. InputError has to come before
        // std::invalid_argument, its base, or the field name would be lost.
        std::rethrow_exception(error);
    } catch (const store::kit::StorageError& failure) {
        return Failure{failure.what(), {}};
    } catch (const store::kit::InputError& failure) {
        return Failure{failure.what(), failure.field};
    } catch (const std::invalid_argument& failure) {
        return Failure{failure.what(), {}};
    } catch (const std::system_error& failure) {
        return Failure{failure.what(), {}};
    } catch (...) {
        return std::nullopt;
    }
}

std::string unexpected_failure_text(const std::exception_ptr& error) {
    if (std::optional<Failure> failure = user_failure(error)) return failure->message;
    return "予期しないエラーのため、操作を中止しました。\n\n" + exception_text(error);
}

}  // namespace kavlo::app::logic
