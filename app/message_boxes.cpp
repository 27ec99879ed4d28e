/*
 * Shows modal one-button boxes; the three public functions differ in the icon they pass to
 * show_box(), which does the work.
 */
#include "app/message_boxes.h"

#include <QtWidgets/QMessageBox>

#include "app/input_guard.h"
#include "app/plain_text.h"

namespace kavlo::app {

namespace {

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void show_box(QMessageBox::Icon icon, QWidget* parent, std::string_view title, std::string_view text) {
    QMessageBox box(icon, qt_text(title), qt_text(text), QMessageBox::Ok, parent);
    // Done before the box is shown: by default Qt guesses whether a text is rich text, and a
    // message containing tags would be rendered as markup.
    make_plain(box);
    exec_dialog(box);
}

}  // namespace

void warning_box(QWidget* parent, std::string_view title, std::string_view text) {
    show_box(QMessageBox::Warning, parent, title, text);
}

void information_box(QWidget* parent, std::string_view title, std::string_view text) {
    show_box(QMessageBox::Information, parent, title, text);
}

void critical_box(QWidget* parent, std::string_view title, std::string_view text) {
    show_box(QMessageBox::Critical, parent, title, text);
}

}  // namespace kavlo::app
