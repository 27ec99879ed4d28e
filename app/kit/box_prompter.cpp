#include "app/kit/box_prompter.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"

namespace kavlo::app::kit {

namespace {

QMessageBox::Icon icon_of(Tone tone) {
    switch (tone) {
        case Tone::information:
            return QMessageBox::Information;
        case Tone::warning:
            return QMessageBox::Warning;
        case Tone::critical:
            return QMessageBox::Critical;
        case Tone::question:
            break;
    }
    return QMessageBox::Question;
}

QPushButton* add_choice(QMessageBox& box, const Choice& choice) {
    switch (choice.role) {
        case Choice::Role::yes:
            return box.addButton(QMessageBox::Yes);
        case Choice::Role::no:
            return box.addButton(QMessageBox::No);
        case Choice::Role::ok:
            return box.addButton(QMessageBox::Ok);
        case Choice::Role::reject:
        case Choice::Role::destructive:
        case Choice::Role::action:
            break;
    }
    // One role for all choices with a text of their own keeps them in the given order on every platform
    // layout (a reject role would move "キャンセル" to the end); Escape and closing answer the escape
    // choice, which ask() sets.
    return box.addButton(qt_text(choice.text), QMessageBox::ActionRole);
}

// Whether `inner` is `outer` or lies inside it, across window boundaries.
bool within(const QWidget* outer, const QWidget* inner) {
    for (const QWidget* widget = inner; widget != nullptr; widget = widget->parentWidget()) {
        if (widget == outer) return true;
    }
    return false;
}

// The window a box goes over: the innermost dialog open over `parent`, else `parent`. A question asked
// from a dialog must sit on that dialog: beneath it, the dialog (modal to the window) would block the
// box while the box holds the dialog, and neither could be answered.
QWidget* box_parent(QWidget* parent) {
    QWidget* result = parent;
    for (QWidget* open : {QApplication::activeModalWidget(), static_cast<QWidget*>(innermost_dialog())}) {
        if (open == nullptr || !open->isVisible() || open == result) continue;
        if (result == nullptr || within(result->window(), open) ||
            open->windowModality() == Qt::ApplicationModal) {
            result = open;
        }
    }
    return result;
}

}  // namespace

void BoxPrompter::tell(Tone tone, std::string_view title, std::string_view text) {
    QMessageBox box(icon_of(tone), qt_text(title), qt_text(text), QMessageBox::Ok, box_parent(parent_));
    make_plain(box);
    exec_dialog(box);
}

std::size_t BoxPrompter::ask(const Question& question) {
    QMessageBox box(icon_of(question.tone), qt_text(question.title), qt_text(question.text),
                    QMessageBox::NoButton, box_parent(parent_));
    if (!question.informative.empty()) box.setInformativeText(qt_text(question.informative));
    std::vector<QPushButton*> buttons;
    for (const Choice& choice : question.choices) {
        QPushButton* button = add_choice(box, choice);
        // A button that deletes, overwrites or discards is pressed only when chosen: never auto-default.
        if (!choice.auto_default || choice.role == Choice::Role::destructive) button->setAutoDefault(false);
        buttons.push_back(button);
    }
    if (question.default_choice < buttons.size()) box.setDefaultButton(buttons[question.default_choice]);
    if (question.escape_choice < buttons.size()) box.setEscapeButton(buttons[question.escape_choice]);
    make_plain(box);
    if (question.rich_text) box.setTextFormat(Qt::RichText);
    exec_dialog(box);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) return i;
    }
    return question.escape_choice;
}

std::optional<std::size_t> BoxPrompter::choose(std::string_view title, std::string_view label,
                                               const std::vector<std::string>& items, std::size_t current) {
    QInputDialog dialog(box_parent(parent_));
    dialog.setWindowTitle(qt_text(title));
    dialog.setLabelText(qt_text(label));
    QStringList texts;
    for (const std::string& item : items) texts << qt_text(item);
    dialog.setComboBoxItems(texts);
    dialog.setComboBoxEditable(false);
    if (current < items.size()) dialog.setTextValue(texts[static_cast<qsizetype>(current)]);
    if (exec_dialog(dialog) != QDialog::Accepted) return std::nullopt;
    const qsizetype index = texts.indexOf(dialog.textValue());
    if (index < 0) return std::nullopt;
    return static_cast<std::size_t>(index);
}

}  // namespace kavlo::app::kit
