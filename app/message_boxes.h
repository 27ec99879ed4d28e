#pragma once
// The plain message boxes of the main window and its start: one OK button, texts shown as plain text
// (a path or a file's message that happens to look like markup appears as written).

#include <string_view>

class QWidget;

namespace kavlo::app {

void warning_box(QWidget* parent, std::string_view title, std::string_view text);
void information_box(QWidget* parent, std::string_view title, std::string_view text);
void critical_box(QWidget* parent, std::string_view title, std::string_view text);

}  // namespace kavlo::app
