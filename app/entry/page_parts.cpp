#include "app/entry/page_parts.h"

#include <QtWidgets/QLineEdit>
#include <nlohmann/json.hpp>

namespace kavlo::app::entry {

QLineEdit* line_edit(const char* name, const char* placeholder) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    if (placeholder != nullptr) edit->setPlaceholderText(QString::fromUtf8(placeholder));
    return edit;
}

std::string tab_text(const store::settings::Workspace& tab, const char* key, std::string_view fallback) {
    const auto it = tab.find(key);
    return it != tab.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

}  // namespace kavlo::app::entry
