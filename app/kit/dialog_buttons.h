#pragma once
// The push-button factories of the tool dialogs and the entry pages.

#include <functional>

class QPushButton;
class QString;

namespace kavlo::app::kit {

// A push button with the caption `text`, auto-default off (Enter in a field must not press it) and
// `clicked` connected to `slot` (guarded: an exception it lets escape is reported, see
// unexpected_failure.h). Return on the focused button presses it (the input guard sees to that).
QPushButton* button(const QString& text, std::function<void()> slot);

// The dialog's intended default button: Return in any of its fields presses it (auto-default, set as
// the default). Never a button that deletes, overwrites or discards.
QPushButton* default_button(const QString& text, std::function<void()> slot);

// The same with the object name "primary", which the application style draws white on blue: the main
// action buttons of the entry pages and the frame.
QPushButton* primary_button(const QString& text, std::function<void()> slot);

}  // namespace kavlo::app::kit
