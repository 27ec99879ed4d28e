/*
 * Builds the label for a rule's organizer and the text it shows, with a fixed wording when no
 * usable organizer exists.
 */
#include "app/contest/rule_source_ui.h"

#include <QtWidgets/QLabel>
#include <nlohmann/json.hpp>

#include "app/kit/plain_text.h"

namespace kavlo::contest {

QLabel* source_label(QWidget* parent) {
    QLabel* label = app::kit::wrapped_label(QString(), parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setOpenExternalLinks(false);
    return label;
}

QString source_text(const Document* rule) {
    std::string organizer;
    if (rule && rule->is_object()) {
        const auto it = rule->find("organizer");
        // An organizer that is not a string counts as missing, since get<std::string>() would
        // throw on it.
        if (it != rule->end() && it->is_string()) organizer = it->get<std::string>();
    }
    return app::kit::qt_text("主催：" + (organizer.empty() ? std::string("未登録") : organizer));
}

}  // namespace kavlo::contest
