/*
 * Checks the button that kavlo::app::button builds from a label and a slot: a mouse click runs the
 * slot once, Return typed in a field of the same dialog leaves the count alone, and a button given
 * an empty slot can still be clicked.
 */
#include "app/dialog_buttons.h"

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/app/support/widget_support.h"

class DialogButtonsTest : public QObject {
    Q_OBJECT
  private slots:
    void click_runs_the_slot_but_enter_in_a_field_does_not() {
        QDialog dialog;
        int clicks = 0;
        auto* layout = new QVBoxLayout(&dialog);
        auto* field = new QLineEdit;
        QPushButton* save = kavlo::app::button(QStringLiteral("保存"), [&clicks] { ++clicks; });
        layout->addWidget(field);
        layout->addWidget(save);
        kavlo::test::show_and_settle(dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

        QCOMPARE(save->text(), QStringLiteral("保存"));
        // QDialog hands Return to an auto-default button, and a QPushButton inside a dialog is one
        // unless told otherwise, so the key press below depends on this property.
        QVERIFY(!save->autoDefault());
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(clicks, 1);

        // Enter in a field of a dialog must not press a button the operator did not choose.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(clicks, 1);
        QVERIFY(dialog.isVisible());
    }

    void button_without_a_slot_can_be_clicked() {
        QPushButton* plain = kavlo::app::button(QStringLiteral("閉じる"), {});
        plain->click();
        delete plain;
    }
};

QTEST_MAIN(DialogButtonsTest)
#include "dialog_buttons_test.moc"
