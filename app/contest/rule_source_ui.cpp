#include "app/contest/rule_source_ui.h"

#include <QtWidgets/QLabel>

#include "app/kit/plain_text.h"
#include "contest/document_access.h"
#include "store/kit/text.h"

namespace kavlo::contest {

QLabel* source_label() {
    QLabel* label = app::kit::wrapped_label(QString());
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString source_text(const Document* rule) {
    const std::string organizer = detail::text_of(detail::member(rule, "organizer"));
    return app::kit::qt_text("主催：" +
                             (store::kit::text::is_blank(organizer) ? std::string("未登録") : organizer));
}

}  // namespace kavlo::contest
