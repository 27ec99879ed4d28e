#include "app/entry_questions.h"

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "app/input_guard.h"
#include "app/plain_text.h"

namespace kavlo::app {

namespace {

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

bool ask_yes_no(QWidget* parent, std::string_view title, std::string_view text, bool default_yes) {
    QMessageBox box(QMessageBox::Question, qt_text(title), qt_text(text), QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(default_yes ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    make_plain(box);
    exec_dialog(box);
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

bool ask_external_change_reload(QWidget* parent) {
    return ask_yes_no(parent, EXTERNAL_CHANGE_TITLE, EXTERNAL_CHANGE_TEXT, true);
}

RecordTimeAnswer ask_record_time(QWidget* parent) {
    QMessageBox box(QMessageBox::Question, qt_text(RECORD_TIME_TITLE), qt_text(RECORD_TIME_TEXT),
                    QMessageBox::NoButton, parent);
    // One role for all three keeps them in this order, right of the stretch, on every platform layout.
    QPushButton* no = box.addButton(qt_text(RECORD_TIME_NO), QMessageBox::ActionRole);
    QPushButton* now = box.addButton(qt_text(RECORD_TIME_NOW), QMessageBox::ActionRole);
    QPushButton* yes = box.addButton(qt_text(RECORD_TIME_YES), QMessageBox::ActionRole);
    // A Return meant for the entry form must not record at a time the operator did not look at.
    now->setAutoDefault(false);
    yes->setAutoDefault(false);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    make_plain(box);
    exec_dialog(box);
    if (box.clickedButton() == now) return RecordTimeAnswer::now;
    if (box.clickedButton() == yes) return RecordTimeAnswer::yes;
    return RecordTimeAnswer::no;
}

}  // namespace kavlo::app
