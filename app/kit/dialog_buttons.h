#pragma once
// The push-button factories of the tool dialogs and the entry pages.

#include <functional>

class QPushButton;
class QString;

namespace kavlo::app::kit {

// A push button with the caption `text`, auto-default off (Enter in a field must not press it) and
// `clicked` connected to `slot` (guarded: an exception it lets escape is reported, see
// unexpected_failure.h). A dialog that wants a default button sets that on the result.
QPushButton* button(const QString& text, std::function<void()> slot);

// The same with the object name "primary", which the application style draws white on blue: the main
// action buttons of the entry pages and the frame.
QPushButton* primary_button(const QString& text, std::function<void()> slot);

}  // namespace kavlo::app::kit
