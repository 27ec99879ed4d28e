#include "app/kit/plain_text.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QTextDocument>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>
#include <algorithm>
#include <cmath>

#include "app/kit/app_style.h"
#include "store/kit/text.h"
#include "store/kit/version.h"

namespace kavlo::app::kit {

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString grouped_count(long long n) { return qt_text(store::kit::text::grouped(n)); }

std::string std_text(const QString& text) { return text.toStdString(); }

QString versioned_title(std::string_view name) {
    return QStringLiteral("Kavlo Ver") + qt_text(store::kit::VERSION) + QStringLiteral(" — ") + qt_text(name);
}

QString title_with_version(std::string_view name) {
    return qt_text(name) + QStringLiteral(" — Kavlo Ver") + qt_text(store::kit::VERSION);
}

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* wrapped_label(const QString& text, QWidget* parent) {
    QLabel* label = plain_label(text, parent);
    label->setWordWrap(true);
    return label;
}

QString plain_tooltip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<qt><p style=\"white-space: pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p></qt>");
}

int placeholder_shortfall(const QLineEdit& field) {
    if (field.placeholderText().isEmpty()) return 0;
    // Where QLineEdit draws its text: the style's contents rectangle less the text margins and the two
    // pixels it keeps on each side.
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.lineWidth =
        field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field) : 0;
    const QRect contents = field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
    const int inner = std::min(contents.width(), field.width() - 2 * FIELD_TEXT_INSET);
    const QMargins margins = field.textMargins();
    const int room = inner - margins.left() - margins.right() - 4;
    // The placeholder is elided against its fractional width, which the whole-pixel advance can round
    // below: the text needs the next pixel up and one more.
    const qreal advance = QFontMetricsF(field.font()).horizontalAdvance(field.placeholderText());
    return std::max(0, static_cast<int>(std::ceil(advance)) + 1 - room);
}

namespace {

// The room a field gets depends on its style sheet, font and layout once it is in its window, so the
// shortfall is measured on the drawn geometry whenever that changes, and the widget that owns the
// field (the field, or its combo box) is given that much more as its minimum width.
class PlaceholderFit final : public QObject {
  public:
    PlaceholderFit(QLineEdit& field, QWidget& owner) : QObject(&field), field_(field), owner_(owner) {}

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Resize:
            case QEvent::StyleChange:
            case QEvent::FontChange:
                fit();
                break;
            default:
                break;
        }
        return false;
    }

  private:
    void fit() {
        const int missing = placeholder_shortfall(field_);
        if (missing > 0) owner_.setMinimumWidth(owner_.width() + missing);
    }
    QLineEdit& field_;
    QWidget& owner_;
};

}  // namespace

void fit_placeholder(QLineEdit& field) { field.installEventFilter(new PlaceholderFit(field, field)); }

void fit_placeholder(QComboBox& box) {
    if (QLineEdit* editor = box.lineEdit()) editor->installEventFilter(new PlaceholderFit(*editor, box));
}

void fit_header_titles(QHeaderView& header) {
    for (int i = 0; i < header.count(); ++i) {
        const QHeaderView::ResizeMode mode = header.sectionResizeMode(i);
        if (mode != QHeaderView::Interactive && mode != QHeaderView::Fixed) continue;
        if (const int needed = header.sectionSizeHint(i); header.sectionSize(i) < needed)
            header.resizeSection(i, needed);
    }
}

void make_plain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    // QMessageBox gives only its main text the box's format; the informative label guesses.
    for (QLabel* label : box.findChildren<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
    }
}

}  // namespace kavlo::app::kit
