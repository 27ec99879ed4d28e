#pragma once
// Puts the operator right on the field a validation failure names: focused, its text selected and
// scrolled into view inside every scroll area around it.

#include <map>
#include <string>

class QWidget;

namespace kavlo::store::kit {
class InputError;
}

namespace kavlo::app::kit {

// `fields` maps the field keys of the record ("date", "band", ...) to their input widgets. An error
// that names no field, or a field the map lacks, changes nothing.
void focus_error(const store::kit::InputError& error, const std::map<std::string, QWidget*>& fields);
// The same for the field key an error named (logic::Failure::field).
void focus_field(const std::string& field, const std::map<std::string, QWidget*>& fields);

// Scrolls every scroll area around the widget so that the widget is visible, the innermost first.
void scroll_into_view(QWidget* widget);

}  // namespace kavlo::app::kit
