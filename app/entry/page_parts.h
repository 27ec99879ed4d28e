#pragma once
// Small pieces every entry page builds with: UTF-8 between the store and Qt, the fields named by their
// keys, and the values a tab keeps.

#include <QtCore/QString>
#include <string>
#include <string_view>

#include "store/settings/session_state.h"

class QLineEdit;

namespace kavlo::app::entry {

inline QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string utf8(const QString& text) { return text.toStdString(); }

// A line edit found by its key, with an optional placeholder.
QLineEdit* line_edit(const char* name, const char* placeholder = nullptr);

// A text of the tab, or `fallback` when the tab has none.
std::string tab_text(const store::settings::Workspace& tab, const char* key, std::string_view fallback = {});

}  // namespace kavlo::app::entry
