/*
 * Builds the file list with check boxes, its two tick buttons, and the small field and label
 * helpers used beside it. The list items are the only store: each holds its full path as item data
 * and its tick as check state, and ticked() reads both back. Filling the list is silent, whereas
 * the buttons and the user's own ticks are heard through the list's itemChanged signal.
 */
#include "app/interchange/log_checklist_ui.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "store/kit/paths.h"

namespace kavlo::interchange {
namespace fs = std::filesystem;

namespace {
using app::kit::qt_text;

// The list takes the room its dialog leaves; its own wish stays at five lines, so that a dialog whose
// notes and fields share the height still fits its window without scrolling.
class LogList : public QListWidget {
  public:
    // Five text lines plus both frame edges and 8 pixels: with a font height of 16 and a frame of
    // 1 that is 80 + 2 + 8 = 90. The width stays that of QListWidget.
    QSize sizeHint() const override {
        return {QListWidget::sizeHint().width(), fontMetrics().height() * 5 + 2 * frameWidth() + 8};
    }
};
}  // namespace

// Returned without a parent, so the caller must put it into a layout or otherwise own it.
QLineEdit* period_field(const char* object_name) {
    auto* field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(object_name));
    field->setPlaceholderText(qt_text(PERIOD_PLACEHOLDER));
    app::kit::fit_placeholder(*field);
    return field;
}

QLabel* note_label(std::string_view text) {
    QLabel* label = app::kit::plain_label(qt_text(text));
    label->setWordWrap(true);
    return label;
}

LogChecklist::LogChecklist(QWidget* parent, std::string_view untick_text) : QWidget(parent) {
    list_ = new LogList;
    list_->setObjectName(QStringLiteral("logs"));
    // Sets item by item and passes over items without a check box, since setting a state would
    // give them one. Signals are not blocked, so a listener hears itemChanged for each item whose
    // state really changes.
    const auto tick = [this](Qt::CheckState state) {
        for (int i = 0; i < list_->count(); ++i) {
            QListWidgetItem* item = list_->item(i);
            if (item->flags() & Qt::ItemIsUserCheckable) item->setCheckState(state);
        }
    };
    // The lambda is copied into the button's handler, so it may outlive this constructor; it
    // reaches the list through `this`.
    tick_all_ = app::kit::button(QStringLiteral("全て選択"), [tick] { tick(Qt::Checked); });
    untick_all_ = app::kit::button(qt_text(untick_text), [tick] { tick(Qt::Unchecked); });
    auto* ticks = new QHBoxLayout;
    ticks->addWidget(tick_all_);
    ticks->addWidget(untick_all_);
    ticks->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_, 1);
    layout->addLayout(ticks);
}

// Replaces the whole list, ticks included, despite its name.
void LogChecklist::add_files(const std::vector<fs::path>& files, bool checkable) {
    // Silences the list's own signals only; the view is still updated through its internal model.
    const QSignalBlocker blocker(list_);
    list_->clear();
    for (const fs::path& file : files) {
        const QString text = qt_text(store::kit::path_utf8(file));
        auto* item = new QListWidgetItem(qt_text(store::kit::path_utf8(file.filename())));
        item->setToolTip(app::kit::plain_tooltip(text));
        // The item shows just the file name, so the full path is kept here. Two files of the same
        // name in different folders stay distinct in ticked().
        item->setData(Qt::UserRole, text);
        if (checkable) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // The flag alone draws no box: Qt shows one only once a check state has been set.
            item->setCheckState(Qt::Unchecked);
        } else {
            // No check state is set here, so no box appears and ticked() returns nothing for these
            // items.
            item->setFlags(item->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsSelectable));
        }
        list_->addItem(item);
    }
}

void LogChecklist::set_files(const std::vector<fs::path>& files) { add_files(files, true); }

// Nothing in this class enables the three widgets again, so the checklist is display only from
// here on.
void LogChecklist::show_fixed(const std::vector<fs::path>& files) {
    add_files(files, false);
    for (QWidget* w :
         {static_cast<QWidget*>(list_), static_cast<QWidget*>(tick_all_), static_cast<QWidget*>(untick_all_)})
        w->setEnabled(false);
}

std::vector<fs::path> LogChecklist::ticked() const {
    std::vector<fs::path> out;
    for (int i = 0; i < list_->count(); ++i) {
        const QListWidgetItem* item = list_->item(i);
        if (item->checkState() == Qt::Checked)
            out.push_back(store::kit::utf8_path(item->data(Qt::UserRole).toString().toStdString()));
    }
    return out;
}

}  // namespace kavlo::interchange
