/*
 * Takes the user to the field that an input error names: it gets the keyboard focus, its text is
 * selected, and the scroll areas around it move until it shows. An error with an empty field name,
 * a name the map lacks, or a null widget changes nothing.
 */
#include "app/input_feedback.h"

#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTextEdit>

#include "store/kit/errors.h"

namespace kavlo::app {

namespace {

void select_text(QWidget* widget) {
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // A combo box that is not editable has no line editor, so it takes the focus without a
        // selection.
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
    if (error.field.empty()) return;
    const auto it = fields.find(error.field);
    if (it == fields.end() || !it->second) return;
    QWidget* widget = it->second;

    widget->setFocus(Qt::OtherFocusReason);
    // With the text selected, the next key typed replaces the refused entry.
    select_text(widget);
    // Innermost first, so that every outer area scrolls to where the inner one put the field.
    for (QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(ancestor)) area->ensureWidgetVisible(widget);
    }
}

}  // namespace kavlo::app
