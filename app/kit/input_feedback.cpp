#include "app/kit/input_feedback.h"

#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextEdit>

#include "store/kit/errors.h"

namespace kavlo::app::kit {

namespace {

// Space kept between a field scrolled into view and the edge of the area.
constexpr int FIELD_MARGIN = 6;

void select_text(QWidget* widget) {
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (QLineEdit* editor = combo->lineEdit()) editor->selectAll();
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->selectAll();
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
        spin->selectAll();
    } else if (auto* text = qobject_cast<QTextEdit*>(widget)) {
        text->selectAll();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        plain->selectAll();
    }
}

}  // namespace

void focus_error(const store::kit::InputError& error, const std::map<std::string, QWidget*>& fields) {
    focus_field(error.field, fields);
}

void focus_field(const std::string& field, const std::map<std::string, QWidget*>& fields) {
    if (field.empty()) return;
    const auto it = fields.find(field);
    if (it == fields.end() || !it->second) return;
    QWidget* widget = it->second;

    widget->setFocus(Qt::OtherFocusReason);
    select_text(widget);
    scroll_into_view(widget);
}

void scroll_into_view(QWidget* widget) {
    // Innermost first, so that every outer area scrolls to where the inner one put the field.
    for (QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(ancestor);
        if (area == nullptr || area->widget() == nullptr || !area->widget()->isAncestorOf(widget)) continue;
        area->ensureWidgetVisible(widget);
        // Qt is content with the text cursor in view; the field's whole height, frame included, is
        // shown as well where it fits.
        const QRect field(widget->mapTo(area->widget(), QPoint(0, 0)), widget->size());
        if (field.height() + 2 * FIELD_MARGIN <= area->viewport()->height()) {
            area->ensureVisible(area->horizontalScrollBar()->value() + area->viewport()->width() / 2,
                                field.center().y(), 0, field.height() / 2 + FIELD_MARGIN);
        }
    }
}

}  // namespace kavlo::app::kit
