#include "app/shell/application.h"

#include <exception>

#include "app/kit/box_prompter.h"
#include "app/logic/failures.h"

namespace kavlo::app::shell {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    std::exception_ptr error;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        error = std::current_exception();
    }
    // Shown outside the handler: the message box runs an event loop of its own.
    report(error);
    return false;
}

void Application::report(const std::exception_ptr& error) noexcept {
    logic::log_failure(logic::UNEXPECTED_FAILURE_TITLE, error);
    logic::best_effort("エラーを表示できません", [&] {
        const std::string text = logic::unexpected_failure_text(error);
        kit::BoxPrompter boxes(activeWindow());
        kit::Prompter& prompter = failure_prompter_ != nullptr ? *failure_prompter_ : boxes;
        prompter.tell(kit::Tone::critical, logic::UNEXPECTED_FAILURE_TITLE, text);
    });
}

}  // namespace kavlo::app::shell
