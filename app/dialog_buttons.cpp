/*
 * Makes a captioned push button for dialogs and ties its click to a callback.
 */
#include "app/dialog_buttons.h"

#include <QtWidgets/QPushButton>
#include <utility>

namespace kavlo::app {

QPushButton* button(const QString& text, std::function<void()> slot) {
    auto* result = new QPushButton(text);
    result->setAutoDefault(false);
    // An empty function stays unconnected, because calling one throws std::bad_function_call.
    if (slot) QObject::connect(result, &QPushButton::clicked, result, [slot = std::move(slot)] { slot(); });
    return result;
}

}  // namespace kavlo::app
