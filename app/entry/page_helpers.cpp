#include "app/entry/page_helpers.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/entry/history_list.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"

namespace kavlo::app::entry {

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

void chain_tab_order(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        if (previous != nullptr) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

void add_status_note(QLabel& status, const std::string& note) {
    if (note.empty()) return;
    const QString text = status.text();
    status.setText(text.isEmpty() ? qt_text(note) : text + QLatin1Char('\n') + qt_text(note));
}

HistoryBox history_box(QCheckBox* scope, const QStringList& headers, std::string_view prompt,
                       std::string_view overflow_text, std::string_view status_text) {
    HistoryBox box;
    box.group = new QGroupBox(QStringLiteral("LogSearch"));
    auto* column = new QVBoxLayout(box.group);
    box.summary = kit::plain_label(qt_text(prompt));
    box.summary->setObjectName(QStringLiteral("summary"));
    box.table = make_history_table(headers);
    box.table->setObjectName(QStringLiteral("history"));
    box.overflow = kit::plain_label(qt_text(overflow_text));
    box.overflow->setObjectName(QStringLiteral("overflow"));
    box.status = kit::plain_label(qt_text(status_text));
    box.status->setObjectName(QStringLiteral("status"));
    box.status->setWordWrap(true);
    if (scope != nullptr) column->addWidget(scope);
    column->addWidget(box.summary);
    column->addWidget(box.table, 1);
    column->addWidget(box.overflow);
    column->addWidget(box.status);
    return box;
}

}  // namespace kavlo::app::entry
