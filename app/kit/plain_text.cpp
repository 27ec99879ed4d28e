#include "app/kit/plain_text.h"

#include <QtGui/QTextDocument>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>

#include "store/kit/version.h"

namespace kavlo::app::kit {

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string std_text(const QString& text) { return text.toStdString(); }

QString versioned_title(std::string_view name) {
    return QStringLiteral("Kavlo Ver") + qt_text(store::kit::VERSION) + QStringLiteral(" — ") + qt_text(name);
}

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plain_tooltip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<qt><p style=\"white-space: pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p></qt>");
}

void make_plain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    // QMessageBox gives only its main text the box's format; the informative label guesses.
    for (QLabel* label : box.findChildren<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
    }
}

}  // namespace kavlo::app::kit
