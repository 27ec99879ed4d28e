/*
 * Checks how buttons made by the kit's factories behave in a real dialog: what a click runs, which
 * button Return reaches, and how a checked one looks. The tests build small dialogs, show them and
 * send mouse and key events, then compare counters raised by the slots. Keys reach a field or
 * button only in an active window, so the key tests wait for activation before they set the focus.
 * The last test also needs the input guard and runs its dialogs both shown and through
 * `exec_dialog`.
 */
#include "app/kit/dialog_buttons.h"

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QKeySequence>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/kit/app_style.h"
#include "app/kit/input_guard.h"
#include "tests/app/support/widget_support.h"

class DialogButtonsTest : public QObject {
    Q_OBJECT
  private slots:
    void click_runs_the_slot_but_enter_in_a_field_does_not() {
        QDialog dialog;
        int clicks = 0;
        auto* layout = new QVBoxLayout(&dialog);
        auto* field = new QLineEdit;
        QPushButton* save = kavlo::app::kit::button(QStringLiteral("保存"), [&clicks] { ++clicks; });
        layout->addWidget(field);
        layout->addWidget(save);
        kavlo::test::show_and_settle(dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

        QCOMPARE(save->text(), QStringLiteral("保存"));
        // Qt makes push buttons in a dialog auto-default unless told otherwise, and Return in a
        // field would then press one of them. The factory has to turn this off, which the key
        // press below confirms.
        QVERIFY(!save->autoDefault());
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(clicks, 1);

        // Enter in a field of a dialog must not press a button the operator did not choose.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(clicks, 1);
        // Return must not close the dialog either, as the operator is still typing.
        QVERIFY(dialog.isVisible());
    }

    void factories_without_a_slot_make_plain_or_primary_buttons() {
        // A button whose action comes later (or never, in this build): it still clicks, runs nothing,
        // and never becomes the default of its dialog.
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* field = new QLineEdit;
        // An empty slot is allowed: the factory must still return a working button and not call
        // the empty function on a click.
        QPushButton* later = kavlo::app::kit::button(QStringLiteral("所在地"), {});
        QPushButton* primary = kavlo::app::kit::primary_button(QStringLiteral("記録"), {});
        int primary_clicks = 0;
        QPushButton* counted =
            kavlo::app::kit::primary_button(QStringLiteral("SET"), [&] { ++primary_clicks; });
        // The casts give the list one common element type. Without them the loop can't deduce it
        // from QLineEdit and QPushButton pointers.
        for (QWidget* widget : {static_cast<QWidget*>(field), static_cast<QWidget*>(later),
                                static_cast<QWidget*>(primary), static_cast<QWidget*>(counted)}) {
            layout->addWidget(widget);
        }
        kavlo::test::show_and_settle(dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

        // This button has no slot that could count, so the spy watches its signal to show that the
        // click still arrives.
        QSignalSpy clicked(later, &QPushButton::clicked);
        QTest::mouseClick(later, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(dialog.isVisible());
        // The style's role of the main action buttons; the plain factory gives no role.
        QCOMPARE(primary->objectName(), QStringLiteral("primary"));
        QCOMPARE(later->objectName(), QString());
        QTest::mouseClick(counted, Qt::LeftButton);
        QCOMPARE(primary_clicks, 1);

        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        // Both counts still stand at the 1 from the mouse clicks, so Return pressed neither the
        // plain nor the primary button.
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(primary_clicks, 1);
        for (QPushButton* made : {later, primary, counted})
            QVERIFY(!made->autoDefault() && !made->isDefault());
    }

    // A checkable button (the band site's bands) shows whether it is checked under the application's
    // style sheet.
    void a_checked_button_looks_checked() {
        QWidget window;
        window.setStyleSheet(kavlo::app::kit::app_style_sheet());
        auto* layout = new QVBoxLayout(&window);
        QPushButton* on = kavlo::app::kit::button(QStringLiteral("14"), {});
        QPushButton* off = kavlo::app::kit::button(QStringLiteral("14"), {});
        for (QPushButton* band : {on, off}) {
            band->setCheckable(true);
            // Same caption, same size and no focus frame: the checked state is then the only thing
            // that can make the two pictures differ.
            band->setFixedSize(70, 30);
            band->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(band);
        }
        on->setChecked(true);
        kavlo::test::show_and_settle(window);
        // Compares the drawn pixels, because `isChecked` would be true even if the style sheet
        // gave a checked button no look of its own.
        QVERIFY(on->grab().toImage() != off->grab().toImage());
    }

    // Return in a field presses the dialog's one default button; a focused button takes Return, Enter
    // and Space itself, whatever made it, in a dialog shown or run by exec_dialog.
    void a_focused_button_takes_return_and_space_data() {
        QTest::addColumn<QString>("kind");  // the factory of the focused button
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("exec");
        // Four kinds of button, three keys and two ways of running the dialog make 24 rows.
        for (const char* kind : {"button", "primary", "plain", "box"}) {
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
                for (const bool exec : {false, true}) {
                    QTest::newRow(
                        qPrintable(QStringLiteral("%1 %2 %3")
                                       .arg(QString::fromLatin1(kind), QKeySequence(key).toString(),
                                            exec ? QStringLiteral("exec") : QStringLiteral("show"))))
                        << QString::fromLatin1(kind) << int(key) << exec;
                }
            }
        }
    }
    void a_focused_button_takes_return_and_space() {
        QFETCH(QString, kind);
        QFETCH(int, key);
        QFETCH(bool, exec);
        // Runs again for each data row in the same application, so installing the guard has to
        // bear repetition.
        kavlo::app::kit::install_input_guard();
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* field = new QLineEdit;
        int defaults = 0, presses = 0;
        // The rival of the focused button: Return belongs to it while the field has the focus, and
        // must not reach it once another button has.
        QPushButton* fallback = kavlo::app::kit::default_button(QStringLiteral("保存"), [&] { ++defaults; });
        QPushButton* focused = nullptr;
        const auto count = [&] { ++presses; };
        if (kind == "button") focused = kavlo::app::kit::button(QStringLiteral("所在地"), count);
        if (kind == "primary") focused = kavlo::app::kit::primary_button(QStringLiteral("記録"), count);
        if (kind == "plain") {
            focused = new QPushButton(QStringLiteral("閉じる"));
            QObject::connect(focused, &QPushButton::clicked, count);
        }
        layout->addWidget(field);
        layout->addWidget(fallback);
        if (kind == "box") {
            // The button box creates its OK button itself, so the test only fetches and connects
            // it. The box goes into the layout, not the button.
            auto* box = new QDialogButtonBox(QDialogButtonBox::Ok);
            focused = box->button(QDialogButtonBox::Ok);
            QObject::connect(focused, &QPushButton::clicked, count);
            layout->addWidget(box);
        } else {
            layout->addWidget(focused);
        }
        // Two presses in sequence. Return in the field raises `defaults` to 1, then the key on the
        // focused button raises `presses` to 1. `defaults` must still be 1 after that, or the key
        // went to the default button as well.
        const auto press = [&] {
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // Activation may come a little later, above all inside `exec_dialog`, so this keeps
            // handling events until the dialog is the active window or the time runs out.
            QTRY_VERIFY(QApplication::activeWindow() == &dialog);
            QVERIFY(fallback->isDefault());
            field->setFocus();
            kavlo::test::press_key(dialog, Qt::Key_Return);
            QCOMPARE(defaults, 1);
            focused->setFocus();
            kavlo::test::press_key(dialog, static_cast<Qt::Key>(key));
            QCOMPARE(presses, 1);
            QCOMPARE(defaults, 1);
        };
        if (exec) {
            // Queued first because `exec_dialog` blocks. A failed check leaves only `press`, so
            // `reject` still runs and ends the loop.
            QTimer::singleShot(0, &dialog, [&] {
                press();
                dialog.reject();
            });
            kavlo::app::kit::exec_dialog(dialog);
        } else {
            kavlo::test::show_and_settle(dialog);
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            press();
        }
    }
};

QTEST_MAIN(DialogButtonsTest)
#include "dialog_buttons_test.moc"
