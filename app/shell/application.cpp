#include "app/shell/application.h"

#include <exception>

#include "app/kit/unexpected_failure.h"

namespace kavlo::app::shell {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    std::exception_ptr error;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        error = std::current_exception();
    }
    // Reported outside the handler: the message box runs an event loop of its own.
    kit::report_unexpected(error);
    return false;
}

}  // namespace kavlo::app::shell
