#include "app/logic/failures.h"

#include <stdexcept>
#include <system_error>

#include "store/kit/diagnostics.h"
#include "store/kit/errors.h"

namespace kavlo::app::logic {

std::optional<Failure> user_failure(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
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

std::string exception_text(const std::exception_ptr& error) {
    if (!error) return "不明なエラー";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "不明なエラー";
    }
}

void log_failure(std::string_view what, const std::exception_ptr& error) noexcept {
    try {
        store::kit::log_warning(std::string(what) + ": " + exception_text(error));
    } catch (...) {
        // Out of memory while composing the line: the warning is lost, the caller goes on.
    }
}

std::string unexpected_failure_text(const std::exception_ptr& error) {
    if (std::optional<Failure> failure = user_failure(error)) return failure->message;
    return "予期しないエラーのため、操作を中止しました。\n\n" + exception_text(error);
}

}  // namespace kavlo::app::logic
