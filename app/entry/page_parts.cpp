/*
 * Reads optional values out of a saved tab and makes form fields that carry their key as object
 * name, so that a field can be found by that key.
 */
#include "app/entry/page_parts.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <nlohmann/json.hpp>

#include "app/kit/input_guard.h"

namespace kavlo::app::entry {

// A missing key and a value of another type both give the fallback, so an odd saved tab never
// throws here.
std::string tab_text(const store::settings::Workspace& tab, const char* key, std::string_view fallback) {
    const auto it = tab.find(key);
    return it != tab.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

bool tab_flag(const store::settings::Workspace& tab, const char* key, bool fallback) {
    const auto it = tab.find(key);
    return it != tab.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

QComboBox* combo_box(const char* name, std::span<const std::string_view> items) {
    QComboBox* combo = kit::editable_combo(items);
    combo->setObjectName(QString::fromLatin1(name));
    return combo;
}

QLineEdit* line_edit(const char* name, const char* placeholder) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    if (placeholder != nullptr) edit->setPlaceholderText(QString::fromUtf8(placeholder));
    return edit;
}

}  // namespace kavlo::app::entry
