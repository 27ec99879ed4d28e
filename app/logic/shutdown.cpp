/*
 * Runs the close steps one after another and turns the first failure into a stage and a message,
 * so the settings are saved only after the repository has closed without errors.
 */
#include "app/logic/shutdown.h"

#include <utility>

#include "app/logic/failures.h"

namespace kavlo::app::logic {

std::optional<ShutdownFailure> run_shutdown(const ShutdownSteps& steps) {
    if (steps.request_stops) {
        // A failed stop request is reported under the radio stage, as ShutdownStage has no value
        // of its own for it.
        if (auto failure = failure_of(steps.request_stops))
            return ShutdownFailure{ShutdownStage::radio, failure->message};
    }
    if (steps.stop_radio) {
        if (auto failure = failure_of(steps.stop_radio))
            return ShutdownFailure{ShutdownStage::radio, failure->message};
    }
    if (steps.close_repository) {
        std::vector<std::string> errors;
        // The repository can fail by throwing or by returning texts; the lambda captures `errors`
        // by reference to carry the texts out past failure_of.
        if (auto failure = failure_of([&] { errors = steps.close_repository(); })) {
            return ShutdownFailure{ShutdownStage::repository, failure->message};
        }
        if (!errors.empty()) {
            std::string text(EXIT_BACKUP_FAILED);
            for (const std::string& error : errors) text += "\n" + error;
            return ShutdownFailure{ShutdownStage::repository, std::move(text)};
        }
    }
    if (steps.save_settings) {
        if (auto failure = failure_of(steps.save_settings)) {
            return ShutdownFailure{ShutdownStage::settings, failure->message};
        }
    }
    return std::nullopt;
}

}  // namespace kavlo::app::logic
