/*
 * Runs up to three exit steps in a fixed order, radio, repository, settings, and stops at the
 * first that fails, so the later ones are not run. An empty step is skipped. The caller gets the
 * failed stage with its message, or nullopt when nothing failed.
 */
#include "app/shutdown.h"

#include <stdexcept>
#include <system_error>

#include "store/kit/errors.h"

namespace kavlo::app {

namespace {

// Only these three exception types become a message; others pass through to the caller. Filesystem
// errors are covered because they derive from std::system_error.
template <class Step>
std::optional<std::string> failure_of(Step&& step) {
    try {
        step();
        return std::nullopt;
    } catch (const store::kit::StorageError& error) {
        return std::string(error.what());
    } catch (const std::system_error& error) {
        return std::string(error.what());
    } catch (const std::invalid_argument& error) {
        return std::string(error.what());
    }
}

}  // namespace

std::optional<ShutdownFailure> run_shutdown(const ShutdownSteps& steps) {
    if (steps.stop_radio) {
        if (auto message = failure_of(steps.stop_radio)) return ShutdownFailure{ShutdownStage::radio, *message};
    }
    if (steps.close_repository) {
        auto message = failure_of([&] {
            const std::vector<std::string> errors = steps.close_repository();
            if (errors.empty()) return;
            std::string text(EXIT_BACKUP_FAILED);
            for (const std::string& error : errors) text += "\n" + error;
            // Thrown only to reach the enclosing failure_of, which turns the joined list into the
            // message.
            throw store::kit::StorageError(text);
        });
        if (message) return ShutdownFailure{ShutdownStage::repository, *message};
    }
    if (steps.save_settings) {
        if (auto message = failure_of(steps.save_settings)) {
            return ShutdownFailure{ShutdownStage::settings, *message};
        }
    }
    return std::nullopt;
}

}  // namespace kavlo::app
