#include "app/entry/page_helpers.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/entry/history_list.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/window_geometry.h"

namespace kavlo::app::entry {

namespace {

// The least a field scroller is made, in text lines: a labelled field stays readable in it.
constexpr int SCROLLER_LINES = 4;

// A part scroll area for an entry form's fields: it keeps the width they need with room for its
// scroll bar, and follows their height as fields are shown or hidden.
class FieldScroller final : public kit::PartScrollArea {
  public:
    explicit FieldScroller(QWidget* fields) : PartScrollArea(fields) {
        setObjectName(QStringLiteral("fieldScroller"));
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Never more than the fields' height: the room below goes to the stretch under the buttons.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        // No stop of its own on the way through the fields.
        setFocusPolicy(Qt::NoFocus);
        // setWidget makes the fields paint the palette's plain window colour over the page's own.
        fields->setAutoFillBackground(false);
        fields->installEventFilter(this);
    }

    QSize minimumSizeHint() const override {
        const int frame = 2 * frameWidth();
        const int width = widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width();
        const int height = std::min(widget()->sizeHint().height(), SCROLLER_LINES * fontMetrics().height());
        return {width + frame, height + frame};
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A field shown or hidden changes the fields' height, and with it this area's wish.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

// A scroll area gives content whose layout has a height for its width that height, its preferred one,
// as its least; this column says it has none, so that the root follows the view. Inside, its rows
// are still laid out with their heights for the width.
class PageColumn final : public QVBoxLayout {
  public:
    using QVBoxLayout::QVBoxLayout;
    bool hasHeightForWidth() const override { return false; }
};

}  // namespace

QVBoxLayout* page_column(QWidget* root) { return new PageColumn(root); }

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

QScrollArea* field_scroller(QWidget* fields) { return new FieldScroller(fields); }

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
