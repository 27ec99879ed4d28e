#pragma once
// The push-button factory of the tool dialogs.

#include <functional>

class QPushButton;
class QString;

namespace kavlo::app {

// A push button with the caption `text`, auto-default off (Enter in a field must not press it) and
// `clicked` connected to `slot`. A dialog that wants a default button sets that on the result.
QPushButton* button(const QString& text, std::function<void()> slot);

}  // namespace kavlo::app
