// Where an exception that escaped a slot or an event handler ends up: it is written to the diagnostic
// log and shown, and the program goes on; the slots of our buttons hand it over before it leaves them,
// the application object catches what escapes elsewhere.

#include "app/shell/application.h"

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <memory>
#include <stdexcept>

#include "app/kit/dialog_buttons.h"
#include "app/kit/unexpected_failure.h"
#include "store/kit/errors.h"
#include "tests/app/support/qt_test_main.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/stderr_capture.h"

using kavlo::test::ScriptedPrompter;

// Throws from a button's slot and from a timer callback, then checks both places where the failure
// must turn up: the exact text on stderr and the box recorded by the scripted prompter. Each test
// installs its own prompter with set_failure_prompter and sets null at the end, because the
// pointer refers to a local object that dies with the test.
class ApplicationTest : public QObject {
    Q_OBJECT
  private slots:
    // The timer test depends on the handler of this application class, so a run under any other
    // application object fails here, and QtTest then runs none of the tests.
    void initTestCase() {
        QVERIFY(qobject_cast<kavlo::app::shell::Application*>(QCoreApplication::instance()) != nullptr);
    }

    void an_escaped_failure_is_logged_and_shown_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("logged");
        QTest::newRow("the store's failure") << 0 << "ログを保存できません。"
                                             << "予期しないエラー: ログを保存できません。\n";
        QTest::newRow("a fault of the program")
            << 1 << "予期しないエラーのため、操作を中止しました。\n\nvector::_M_range_check"
            << "予期しないエラー: vector::_M_range_check\n";
        QTest::newRow("not a standard exception")
            << 2 << "予期しないエラーのため、操作を中止しました。\n\n不明なエラー"
            << "予期しないエラー: 不明なエラー\n";
    }
    void an_escaped_failure_is_logged_and_shown() {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        QFETCH(QString, logged);
        ScriptedPrompter prompter;
        kavlo::app::kit::set_failure_prompter(&prompter);
        std::unique_ptr<QPushButton> button(kavlo::app::kit::button(QStringLiteral("記録"), [kind] {
            // A StorageError is shown with its own text alone, while an out_of_range gets a
            // leading sentence before its what(). The thrown int has no what(), so a fixed text
            // stands in for it.
            if (kind == 0) throw kavlo::store::kit::StorageError("ログを保存できません。");
            if (kind == 1) throw std::out_of_range("vector::_M_range_check");
            throw 7;
        }));
        button->show();
        QVERIFY(QTest::qWaitForWindowExposed(button.get()));
        // Capturing starts only once the button is on screen, since the log is compared whole and
        // output from showing it would break the match.
        kavlo::test::StderrCapture log;
        QTest::mouseClick(button.get(), Qt::LeftButton);
        QCOMPARE(QString::fromStdString(log.text()), logged);
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].tone, kavlo::app::kit::Tone::critical);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("予期しないエラー"));
        QCOMPARE(prompter.seen[0].text, shown);

        // The program goes on: the next event is delivered as usual.
        bool fired = false;
        QTimer::singleShot(0, [&fired] { fired = true; });
        QTRY_VERIFY(fired);
        // The slot throws while the click is being handled, so this proves that the button still
        // came back up.
        QVERIFY(!button->isDown());
        kavlo::app::kit::set_failure_prompter(nullptr);
    }

    void what_escapes_elsewhere_is_caught_by_the_application() {
        ScriptedPrompter prompter;
        kavlo::app::kit::set_failure_prompter(&prompter);
        kavlo::test::StderrCapture log;
        // The callback runs inside the event loop that QTRY_COMPARE spins, with no kit button
        // around it, so only the application object can catch the throw.
        QTimer::singleShot(0, [] { throw std::invalid_argument("日付を正しく入力してください。"); });
        QTRY_COMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].text, QStringLiteral("日付を正しく入力してください。"));
        QCOMPARE(log.text(), std::string("予期しないエラー: 日付を正しく入力してください。\n"));
        kavlo::app::kit::set_failure_prompter(nullptr);
    }
};

static int run_application_test(int argc, char** argv) {
    // The application object has to exist before the tests run and outlive them.
    kavlo::app::shell::Application app(argc, argv);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}
KAVLO_QTEST_CUSTOM_MAIN(run_application_test)

#include "application_test.moc"
