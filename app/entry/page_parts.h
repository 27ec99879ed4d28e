#pragma once
// Small pieces the amateur entry pages share: text conversion, the tab's saved values and the named
// fields of their forms.

#include <QtCore/QString>
#include <span>
#include <string>
#include <string_view>

#include "store/settings/session_state.h"

class QComboBox;
class QLineEdit;

namespace kavlo::app::entry {

inline QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string utf8(const QString& text) { return text.toStdString(); }

// A text value of the tab, or the fallback.
std::string tab_text(const store::settings::Workspace& tab, const char* key, std::string_view fallback = {});
// A flag of the tab, or the fallback.
bool tab_flag(const store::settings::Workspace& tab, const char* key, bool fallback);

// An editable combo box of a form, found by its field key.
QComboBox* combo_box(const char* name, std::span<const std::string_view> items = {});
// A line edit of a form, found by its field key.
QLineEdit* line_edit(const char* name, const char* placeholder = nullptr);

}  // namespace kavlo::app::entry
