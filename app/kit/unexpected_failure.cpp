/*
 * Logs a failure first, then shows it through the installed prompter or, without one, a message
 * box.
 */
#include "app/kit/unexpected_failure.h"

#include <QtWidgets/QApplication>
#include <string>

#include "app/kit/box_prompter.h"
#include "app/logic/failures.h"

namespace kavlo::app::kit {

namespace {

Prompter*& failure_prompter() {
    static Prompter* prompter = nullptr;
    return prompter;
}

}  // namespace

void report_unexpected(const std::exception_ptr& error) noexcept {
    logic::log_failure(logic::UNEXPECTED_FAILURE_TITLE, error);
    // Building the text or showing it may throw, and an exception leaving this noexcept function
    // would end the program.
    logic::best_effort("エラーを表示できません", [&] {
        const std::string text = logic::unexpected_failure_text(error);
        BoxPrompter boxes(QApplication::activeWindow());
        Prompter& prompter = failure_prompter() != nullptr ? *failure_prompter() : boxes;
        prompter.tell(Tone::critical, logic::UNEXPECTED_FAILURE_TITLE, text);
    });
}

// The pointer is kept without ownership: the prompter must stay alive until another, or null,
// replaces it.
Prompter* set_failure_prompter(Prompter* prompter) {
    Prompter* previous = failure_prompter();
    failure_prompter() = prompter;
    return previous;
}

}  // namespace kavlo::app::kit
