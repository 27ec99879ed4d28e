#include "app/kit/input_guard.h"

#include <QtCore/QEventLoop>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QFocusEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QWheelEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "app/kit/input_feedback.h"
#include "app/kit/plain_text.h"

namespace kavlo::app::kit {

namespace {

const char* const GUARD_NAME = "kavloInputGuard";

// The widgets whose value the wheel steps.
bool steps_with_wheel(const QObject* object) {
    return qobject_cast<const QComboBox*>(object) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(object) != nullptr;
}

// Return, Enter, Tab and Backtab take an inline completion when the line's text is selected up to its
// end. The completion is only current when it is the text shown (up to case): after the program set
// the text, or the list's item was chosen, it still holds an old prefix and would replace the value
// with the first item of the list. Without the selection nothing is taken.
void keep_shown_text(QObject* receiver, const QKeyEvent& key) {
    switch (key.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            break;
        default:
            return;
    }
    QLineEdit* edit = qobject_cast<QLineEdit*>(receiver);
    if (auto* combo = qobject_cast<QComboBox*>(receiver)) edit = combo->lineEdit();
    if (edit == nullptr || !edit->hasSelectedText()) return;
    const QCompleter* completer = edit->completer();
    if (completer == nullptr || completer->completionMode() != QCompleter::InlineCompletion) return;
    const QString completion = completer->currentCompletion();
    if (completion.isEmpty() || completion.compare(edit->text(), Qt::CaseInsensitive) == 0) return;
    edit->deselect();
}

// Return and Enter on a focused push button of a dialog press it, as Space does. Qt presses only an
// auto-default button that way; the kit's buttons are not auto-default (Return in a field must not
// press them), and Qt would hand the key to the dialog, which presses its default button or nothing.
bool press_focused_button(QObject* receiver, const QKeyEvent& key) {
    if ((key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) || key.isAutoRepeat()) return false;
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    auto* button = qobject_cast<QPushButton*>(receiver);
    if (button == nullptr || button->autoDefault() || button->isDefault()) return false;
    if (!button->hasFocus() || !button->isEnabled() || !button->isVisible()) return false;
    if (qobject_cast<QDialog*>(button->window()) == nullptr) return false;
    button->click();
    return true;
}

// The keys that answer a dialog: a Return or Escape typed while it opens is meant for it.
bool answers(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape; }

class InputGuard : public QObject {
  public:
    explicit InputGuard(QObject* parent) : QObject(parent) { setObjectName(QString::fromLatin1(GUARD_NAME)); }

    // The dialogs run by exec_dialog, the innermost last.
    QList<QPointer<QDialog>> held;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (hold(watched, event)) return true;
        switch (event->type()) {
            case QEvent::Polish:
                // Qt gives these boxes the focus on a wheel turn over them; only a click or the
                // keyboard may.
                if (steps_with_wheel(watched)) {
                    auto* widget = static_cast<QWidget*>(watched);
                    if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
                }
                break;
            case QEvent::Wheel:
                if (steps_with_wheel(watched) && !static_cast<QWidget*>(watched)->hasFocus()) {
                    // Not taken here, the turn goes on to the parents and scrolls the page.
                    event->ignore();
                    return true;
                }
                break;
            case QEvent::KeyPress:
                if (press_focused_button(watched, *static_cast<QKeyEvent*>(event))) return true;
                keep_shown_text(watched, *static_cast<QKeyEvent*>(event));
                break;
            case QEvent::FocusIn:
                scroll_to_focus(watched, static_cast<QFocusEvent*>(event)->reason());
                break;
            default:
                break;
        }
        return false;
    }

  private:
    // While a dialog of exec_dialog is open, the windows beneath it take no input: their shortcuts,
    // keys, clicks and closing are held back, and the keys that answer a dialog go to it. Input reaches
    // a window before its widgets (and before a click moves their focus), so it is held there. Windows
    // opened over the dialog are not beneath it: its own pop-ups and child windows, every pop-up (a
    // completer's list has no parent, and the system gives it the keyboard), and every modal window (a
    // file chooser, a message box), which Qt itself keeps the windows beneath from.
    bool hold(QObject* watched, QEvent* event) {
        while (!held.isEmpty() && held.last().isNull()) held.removeLast();
        if (held.isEmpty()) return false;
        auto* target = qobject_cast<QWindow*>(watched);
        QDialog* dialog = held.last();
        const QWindow* own = dialog->windowHandle();
        if (target == nullptr || own == nullptr || !beneath(*target, *own)) return false;
        switch (event->type()) {
            case QEvent::ShortcutOverride:
                // Taken as the window's own key, so that none of its shortcuts runs.
                event->accept();
                return true;
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                const auto* key = static_cast<QKeyEvent*>(event);
                // Only the topmost window answers: none while a pop-up or a modal window is open.
                if (answers(key->key()) && QApplication::activePopupWidget() == nullptr &&
                    QApplication::activeModalWidget() == nullptr) {
                    QWidget* receiver = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
                    QCoreApplication::postEvent(
                        receiver,
                        new QKeyEvent(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                                      key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                                      key->isAutoRepeat(), key->count()));
                }
                return true;
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                dialog->activateWindow();
                return true;
            case QEvent::MouseButtonRelease:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
                return true;
            case QEvent::Close:
                event->ignore();
                return true;
            default:
                return false;
        }
    }

    // Whether `target` is a window beneath the held dialog `own`, rather than one opened over it.
    static bool beneath(const QWindow& target, const QWindow& own) {
        for (const QWindow* window = &target; window != nullptr;
             window = window->transientParent() != nullptr ? window->transientParent() : window->parent()) {
            if (window == &own) return false;
            if (window->modality() != Qt::NonModal) return false;
            switch (window->type()) {
                case Qt::Popup:
                case Qt::ToolTip:
                    return false;
                default:
                    break;
            }
        }
        return true;
    }

    static void scroll_to_focus(QObject* watched, Qt::FocusReason reason) {
        // A click lands where the user already looks. A window that gets the keyboard back (after a
        // message box) shows the field its keys now go to.
        if (reason == Qt::MouseFocusReason || reason == Qt::PopupFocusReason) return;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->isWindow()) return;
        // On the next turn, when a field shown together with its focus has its place in the layout.
        QTimer::singleShot(0, widget, [widget] {
            if (widget->hasFocus()) scroll_into_view(widget);
        });
    }
};

InputGuard* guard() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return nullptr;
    auto* found = static_cast<InputGuard*>(
        app->findChild<QObject*>(QString::fromLatin1(GUARD_NAME), Qt::FindDirectChildrenOnly));
    if (found == nullptr) {
        found = new InputGuard(app);
        app->installEventFilter(found);
    }
    return found;
}

}  // namespace

void install_input_guard() { guard(); }

int exec_dialog(QDialog& dialog) {
    InputGuard* held_by = guard();
    const QPointer<QWidget> before = QApplication::activeWindow();
    dialog.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    held_by->held.append(&dialog);
    dialog.show();
    dialog.activateWindow();
    if (dialog.isVisible()) loop.exec(QEventLoop::DialogExec);
    held_by->held.removeAll(&dialog);
    // The keyboard goes back to the window that had it, as after a modal dialog.
    if (before != nullptr && before != &dialog && before->isVisible()) before->activateWindow();
    return dialog.result();
}

QDialog* innermost_dialog() {
    InputGuard* held_by = guard();
    if (held_by == nullptr) return nullptr;
    for (qsizetype i = held_by->held.size(); i-- > 0;) {
        QDialog* dialog = held_by->held[i];
        if (dialog != nullptr && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

QComboBox* editable_combo(std::span<const std::string_view> items) {
    auto* combo = new QComboBox;
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    for (std::string_view item : items) {
        combo->addItem(qt_text(item));
    }
    combo->setEditText(QString());
    return combo;
}

void set_combo_text(QComboBox* combo, const QString& text) {
    const int index =
        text.isEmpty() ? -1 : combo->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index >= 0) combo->setCurrentIndex(index);
    // Also when the index stayed: the text may have been edited away from its item.
    combo->setEditText(text);
}

}  // namespace kavlo::app::kit
