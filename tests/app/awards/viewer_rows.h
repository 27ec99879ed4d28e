// The drawn rows of the rule and condition viewers, as their tests read them.

#pragma once

#include <QtCore/QString>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

namespace kavlo::test {

// The value label of the row `label` in a viewer's drawn body; nullptr when there is none.
inline QLabel* viewer_row(const QWidget& dialog, const QString& label) {
    for (QLabel* value : dialog.findChildren<QLabel*>("row_value"))
        if (value->property("row").toString() == label) return value;
    return nullptr;
}

// The text of that row, "<none>" when the body has no such row.
inline QString viewer_row_text(const QWidget& dialog, const QString& label) {
    const QLabel* value = viewer_row(dialog, label);
    return value ? value->text() : QStringLiteral("<none>");
}

}  // namespace kavlo::test
