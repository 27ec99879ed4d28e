/*
 * Keeps the whole path apart from the shortened text on screen: each resize elides again from the
 * stored copy, so a widened label regains characters.
 */
#include "app/kit/path_label.h"

#include <QtGui/QClipboard>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QMenu>
#include <algorithm>

#include "app/kit/plain_text.h"

namespace kavlo::app::kit {

QString path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size()));
}

PathLabel::PathLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // The layout ignores the width hint, so a long path cannot widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &PathLabel::menu);
    setText(text);
}

void PathLabel::setText(const QString& text) {
    full_text_ = text;
    setToolTip(plain_tooltip(text));
    refresh();
}

// Zero width lets the layout shrink the label below its text; the height stays QLabel's.
QSize PathLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

void PathLabel::refresh() {
    const int width = std::max(0, contentsRect().width());
    // The qualified call matters: PathLabel::setText would overwrite full_text_ with the shortened
    // text and call refresh again without end.
    QLabel::setText(QFontMetrics(font()).elidedText(full_text_, Qt::ElideMiddle, width));
}

void PathLabel::menu(const QPoint& position) {
    // A popup rather than exec(): no nested event loop while the menu is open.
    auto* popup = new QMenu(this);
    // popup() returns at once, so the menu deletes itself on closing; otherwise each would stay
    // until the label goes.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = popup->addAction(QStringLiteral("全文をコピー"));
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(full_text_); });
    popup->popup(mapToGlobal(position));
}

void PathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

}  // namespace kavlo::app::kit
