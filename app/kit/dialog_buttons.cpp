/*
 * Creates push buttons with a common base: default_button() and primary_button() both call
 * button() for the caption, the guarded slot and auto-default off, then change what sets them
 * apart.
 */
#include "app/kit/dialog_buttons.h"

#include <QtWidgets/QPushButton>
#include <utility>

#include "app/kit/unexpected_failure.h"

namespace kavlo::app::kit {

QPushButton* button(const QString& text, std::function<void()> slot) {
    auto* result = new QPushButton(text);
    result->setAutoDefault(false);
    // An empty slot would throw when called, so the button is then left unconnected.
    if (slot) QObject::connect(result, &QPushButton::clicked, result, guarded(std::move(slot)));
    return result;
}

QPushButton* default_button(const QString& text, std::function<void()> slot) {
    QPushButton* result = button(text, std::move(slot));
    result->setAutoDefault(true);
    result->setDefault(true);
    return result;
}

QPushButton* primary_button(const QString& text, std::function<void()> slot) {
    QPushButton* result = button(text, std::move(slot));
    result->setObjectName(QStringLiteral("primary"));
    return result;
}

}  // namespace kavlo::app::kit
