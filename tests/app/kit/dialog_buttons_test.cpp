#include "app/kit/dialog_buttons.h"

#include <QtTest/QSignalSpy>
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
        QPushButton* save = kavlo::app::kit::button(QStringLiteral("保存"), [&clicks] { ++clicks; });
        layout->addWidget(field);
        layout->addWidget(save);
        kavlo::test::show_and_settle(dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

        QCOMPARE(save->text(), QStringLiteral("保存"));
        QVERIFY(!save->autoDefault());
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(clicks, 1);

        // Enter in a field of a dialog must not press a button the operator did not choose.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(clicks, 1);
        QVERIFY(dialog.isVisible());
    }

    void factories_without_a_slot_make_plain_or_primary_buttons() {
        // A button whose action comes later (or never, in this build): it still clicks, runs nothing,
        // and never becomes the default of its dialog.
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* field = new QLineEdit;
        QPushButton* later = kavlo::app::kit::button(QStringLiteral("所在地"), {});
        QPushButton* primary = kavlo::app::kit::primary_button(QStringLiteral("記録"), {});
        int primary_clicks = 0;
        QPushButton* counted =
            kavlo::app::kit::primary_button(QStringLiteral("SET"), [&] { ++primary_clicks; });
        for (QWidget* widget : {static_cast<QWidget*>(field), static_cast<QWidget*>(later),
                                static_cast<QWidget*>(primary), static_cast<QWidget*>(counted)}) {
            layout->addWidget(widget);
        }
        kavlo::test::show_and_settle(dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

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
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(primary_clicks, 1);
        for (QPushButton* made : {later, primary, counted})
            QVERIFY(!made->autoDefault() && !made->isDefault());
    }
};

QTEST_MAIN(DialogButtonsTest)
#include "dialog_buttons_test.moc"
