// The program's prompter as the user meets it: real message boxes with the texts as written (never
// read as markup), the buttons in their order with the chosen default, and closing the box taken as
// the escape answer.

#include "app/kit/box_prompter.h"

#include <QtCore/QTimer>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <functional>

#include "app/kit/input_guard.h"
#include "tests/app/support/widget_support.h"

using kavlo::app::kit::BoxPrompter;
using kavlo::app::kit::Choice;
using kavlo::app::kit::Question;
using kavlo::app::kit::Tone;

namespace {

// Runs `action` on the next message box once it is shown (the box runs its own event loop).
void on_next_box(std::function<void(QMessageBox&)> action) {
    // Allocated on the heap because this function returns before the box opens. The timer has to
    // outlive the call and removes itself once it has found a box.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action = std::move(action)] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            // Other windows are among the top-level widgets too, and a box may exist before it is
            // on screen. Button positions and key presses need a shown box, so an early tick just
            // waits for the next.
            if (box == nullptr || !box->isVisible()) continue;
            // Stopped before `action` runs, so events handled there can't trigger it twice.
            // `deleteLater` is used because the lambda running now belongs to this very timer.
            poll->stop();
            poll->deleteLater();
            action(*box);
            return;
        }
    });
    poll->start();
}

// Finds a label by the object name Qt gives it inside a message box. Anything but PlainText is
// reported as "rich", including Qt's automatic mode, which would treat a text with tags as markup.
QString label_format(QMessageBox& box, const char* name) {
    auto* label = box.findChild<QLabel*>(QString::fromLatin1(name));
    return label == nullptr                       ? QStringLiteral("none")
           : label->textFormat() == Qt::PlainText ? QStringLiteral("plain")
                                                  : QStringLiteral("rich");
}

}  // namespace

// A call to the prompter returns only when its box is closed. Each test therefore registers what
// the user will do with `on_next_box` first, then makes the call, and checks afterwards.
class BoxPrompterTest : public QObject {
    Q_OBJECT
  private slots:
    void a_message_has_one_ok_and_plain_text() {
        QWidget parent;
        BoxPrompter prompter(&parent);
        QString title, text, format;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        // The values are only collected here and compared after `tell` has returned. A failing
        // QCOMPARE leaves the function it stands in, so inside this lambda it would skip the click
        // on OK and the box would stay open.
        on_next_box([&](QMessageBox& box) {
            title = box.windowTitle();
            text = box.text();
            format = label_format(box, "qt_msgbox_label");
            icon = box.icon();
            buttons = static_cast<int>(box.buttons().size());
            box.button(QMessageBox::Ok)->click();
        });
        prompter.tell(Tone::critical, "Kavloを起動できません", "場所: <b>C:/Kavlo</b>");
        QCOMPARE(title, QStringLiteral("Kavloを起動できません"));
        // The tags must come back as typed characters. A path or file name shown to the user may
        // contain such signs and mustn't change the look of the text.
        QCOMPARE(text, QStringLiteral("場所: <b>C:/Kavlo</b>"));
        QCOMPARE(format, QStringLiteral("plain"));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, 1);
    }

    void yes_no_takes_the_default_and_closing_is_no_data() {
        QTest::addColumn<bool>("default_yes");
        QTest::addColumn<QString>("action");  // "return", "escape" or "yes"
        QTest::addColumn<bool>("answer");
        QTest::newRow("Return on default Yes") << true << "return" << true;
        QTest::newRow("Return on default No") << false << "return" << false;
        // The default is Yes here and the answer still No: closing the box doesn't follow the
        // default. The last row is the reverse, where a click on Yes wins over a default of No.
        QTest::newRow("Escape with default Yes") << true << "escape" << false;
        QTest::newRow("Yes clicked") << false << "yes" << true;
    }
    void yes_no_takes_the_default_and_closing_is_no() {
        QFETCH(bool, default_yes);
        QFETCH(QString, action);
        QFETCH(bool, answer);
        BoxPrompter prompter;
        on_next_box([&](QMessageBox& box) {
            QCOMPARE(box.icon(), QMessageBox::Question);
            if (action == "yes") {
                box.button(QMessageBox::Yes)->click();
            } else {
                // The key goes to the box and not to a button, so the box itself has to find the
                // default button for Return and the escape button for Escape.
                QTest::keyClick(&box, action == "return" ? Qt::Key_Return : Qt::Key_Escape);
            }
        });
        QCOMPARE(kavlo::app::kit::ask_yes_no(prompter, "記録確認", "記録しますか？", default_yes), answer);
    }

    void own_choices_keep_their_order_default_and_informative_text() {
        BoxPrompter prompter;
        Question question;
        question.tone = Tone::warning;
        question.title = "終了前の保存";
        question.text = "設定ファイルが<i>変更</i>されています。";
        question.informative = "ログの<b>終了時バックアップ</b>は済んでいます。";
        // `ask` answers with the position in this list. The `false` on the second and third choice
        // turns auto-default off, and the first leaves it at its preset value, which gives the
        // true, false, false checked below.
        question.choices = {{"いいえ", Choice::Role::action},
                            {"現時刻で記録", Choice::Role::action, false},
                            {"はい", Choice::Role::action, false}};
        question.default_choice = 0;
        question.escape_choice = 0;
        QStringList shown;
        QString default_text, informative_format, text_format;
        QList<bool> auto_defaults;
        on_next_box([&](QMessageBox& box) {
            QList<QAbstractButton*> buttons = box.buttons();
            // Left to right as laid out.
            std::sort(buttons.begin(), buttons.end(),
                      [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
            for (QAbstractButton* button : buttons) {
                shown << button->text();
                auto_defaults << static_cast<QPushButton*>(button)->autoDefault();
            }
            default_text = box.defaultButton()->text();
            text_format = label_format(box, "qt_msgbox_label");
            informative_format = label_format(box, "qt_msgbox_informativelabel");
            // After sorting this is the second button from the left, so the answer must be 1. It
            // is neither the default nor the escape choice, both of which are 0.
            buttons[1]->click();
        });
        QCOMPARE(prompter.ask(question), std::size_t{1});
        QCOMPARE(shown, (QStringList{"いいえ", "現時刻で記録", "はい"}));
        QCOMPARE(auto_defaults, (QList<bool>{true, false, false}));
        QCOMPARE(default_text, QStringLiteral("いいえ"));
        QCOMPARE(text_format, QStringLiteral("plain"));
        QCOMPARE(informative_format, QStringLiteral("plain"));

        // Closed without a choice: the escape answer.
        question.choices = {{"終了しない", Choice::Role::reject},
                            {"設定を保存せずに終了", Choice::Role::destructive}};
        // `question` is used again with new choices, and its default and escape choice are still
        // 0. Closing the box must therefore answer 0, the choice not to quit.
        on_next_box([](QMessageBox& box) { box.close(); });
        QCOMPARE(prompter.ask(question), std::size_t{0});

        // A cancelling or destructive choice keeps its place too: "キャンセル" stays left of "登録".
        question.choices = {{"キャンセル", Choice::Role::reject},
                            {"現時刻で登録", Choice::Role::action},
                            {"入力された時刻で登録", Choice::Role::action}};
        // Still holds the three captions of the first box, and the new ones would be added behind
        // them.
        shown.clear();
        on_next_box([&](QMessageBox& box) {
            QList<QAbstractButton*> buttons = box.buttons();
            std::sort(buttons.begin(), buttons.end(),
                      [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
            for (QAbstractButton* button : buttons) shown << button->text();
            QTest::keyClick(&box, Qt::Key_Escape);
        });
        QCOMPARE(prompter.ask(question), std::size_t{0});
        // QMessageBox normally arranges buttons by role in the manner of the platform, so a reject
        // button could move to another place. The order of the list has to win.
        QCOMPARE(shown, (QStringList{"キャンセル", "現時刻で登録", "入力された時刻で登録"}));
    }

    // A warning raised from a dialog that is modal to its window (shown with open(), or run by
    // exec_dialog) goes over that dialog, takes the user's key or click, and leaves the dialog usable.
    void a_warning_from_a_modal_dialog_takes_keys_and_clicks_data() {
        QTest::addColumn<bool>("opened");  // open(); otherwise exec_dialog
        QTest::addColumn<QString>("action");
        // Two ways of showing the dialog times three ways of answering make six rows, with names
        // such as "open, return".
        for (const bool opened : {true, false}) {
            for (const char* action : {"return", "escape", "click"}) {
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(opened ? "open" : "exec", action)))
                    << opened << QString::fromLatin1(action);
            }
        }
    }
    void a_warning_from_a_modal_dialog_takes_keys_and_clicks() {
        QFETCH(bool, opened);
        QFETCH(QString, action);
        QWidget window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The prompter knows only the window, not the dialog. It has to find the open dialog by
        // itself, as the check of `box_parent` at the end demands: a box over the window alone
        // would be blocked by the dialog.
        BoxPrompter prompter(&window);  // the window's prompter, as every dialog of it is given
        QDialog dialog(&window);
        auto* field = new QLineEdit(&dialog);
        (new QVBoxLayout(&dialog))->addWidget(field);
        bool answered = false;
        QWidget* box_parent = nullptr;
        on_next_box([&](QMessageBox& box) {
            box_parent = box.parentWidget();
            answered = kavlo::test::answer_box_as_user(box, action);
        });
        QString typed;
        const auto warn_then_type = [&] {
            // Returns only after the box has been answered, so everything below it happens with
            // the box gone.
            prompter.tell(Tone::warning, "初回起動", "自局コールサインを英数字と / で入力してください。");
            // The dialog takes keys again.
            field->setFocus();
            // Sent to the dialog's native window and not straight to the field, so it arrives only
            // if the dialog accepts input again and the field has the focus. Without Shift the key
            // types a small j.
            QTest::keyClick(dialog.windowHandle(), Qt::Key_J);
            typed = field->text();
            // Ends the loop of `exec_dialog` in the rows that use it. Without this the call below
            // wouldn't return.
            dialog.accept();
        };
        if (opened) {
            // `open` returns at once, so the warning can be raised from here once the dialog is on
            // screen.
            dialog.open();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            warn_then_type();
        } else {
            // `exec_dialog` blocks until the dialog is closed, so the warning is queued beforehand
            // and raised from inside its event loop.
            QTimer::singleShot(0, &dialog, warn_then_type);
            kavlo::app::kit::exec_dialog(dialog);
        }
        QVERIFY(answered);
        QCOMPARE(box_parent, &dialog);
        QCOMPARE(typed, QStringLiteral("j"));
    }
};

QTEST_MAIN(BoxPrompterTest)
#include "box_prompter_test.moc"
