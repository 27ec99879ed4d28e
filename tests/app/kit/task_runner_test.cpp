// The busy dialog of long work: the work's value comes back, its failure arrives in the caller's
// thread with its type and text unchanged after the dialog has gone, and neither Escape nor a close
// request dismisses the dialog while the work runs. A window's own task: its end comes back in the GUI
// thread once the worker has ended, with what the work wrote or threw; a stop request reaches the work,
// and a task torn down or abandoned while its work runs stops and waits for it and drops its end.

#include "app/kit/task_runner.h"

#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "store/kit/errors.h"

using kavlo::app::kit::run_task;

namespace {

QDialog* busy_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("task_progress") && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

}  // namespace

class TaskRunnerTest : public QObject {
    Q_OBJECT
  private slots:
    void values_come_back() {
        QCOMPARE(run_task(nullptr, QStringLiteral("対象ログを読み込んでいます"), [] { return 42; }), 42);
        // An empty value is a value, not a failure.
        QCOMPARE(run_task(nullptr, QStringLiteral("x"), [] { return std::optional<int>(); }),
                 std::optional<int>());
        QCOMPARE(run_task(nullptr, QStringLiteral("x"), [] { return std::string(); }), std::string());
        QVERIFY(busy_dialog() == nullptr);
    }

    void failures_keep_type_and_text() {
        const std::string text = "読み込み中にログが変更されました。再度読み込んでください。";
        bool dialog_gone = false;
        try {
            run_task(nullptr, QStringLiteral("対象ログを読み込んでいます"),
                     [&]() -> int { throw kavlo::store::kit::ExternalChange(text); });
            QFAIL("no failure");
        } catch (const kavlo::store::kit::ExternalChange& e) {
            QCOMPARE(std::string(e.what()), text);
            dialog_gone = busy_dialog() == nullptr;
        }
        QVERIFY(dialog_gone);
        QVERIFY(!kavlo::app::kit::task_running());
    }

    void escape_and_close_change_nothing() {
        std::latch release(1);
        bool seen = false, stayed = false;
        QString label;
        QTimer::singleShot(0, [&] {
            QDialog* dialog = busy_dialog();
            seen = dialog != nullptr;
            if (dialog) {
                label = dialog->findChild<QLabel*>()->text();
                QTest::keyClick(dialog, Qt::Key_Escape);
                dialog->close();
                dialog->reject();
                stayed = dialog->isVisible() &&
                         dialog->windowTitle() == QStringLiteral("提出ファイルを保存しています");
            }
            release.count_down();
        });
        const int value = run_task(nullptr, QStringLiteral("提出ファイルを保存しています"), [&] {
            release.wait();
            return 7;
        });
        QCOMPARE(value, 7);
        QVERIFY(seen);
        QVERIFY(stayed);
        QCOMPARE(label, QStringLiteral("提出ファイルを保存しています\n完了までお待ちください。"));
        QVERIFY(busy_dialog() == nullptr);
    }

    // The worker's steps reach the dialog's bar while the work runs; a step right before the end is
    // dropped with the dialog.
    void progress_reaches_the_bar() {
        std::latch shown(1);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QDialog* dialog = busy_dialog();
            auto* bar = dialog ? dialog->findChild<QProgressBar*>() : nullptr;
            if (bar && bar->maximum() == 10 && bar->value() == 3) {
                watch.stop();
                shown.count_down();
            }
        });
        watch.start(0);
        run_task(nullptr, QStringLiteral("取り込み中…"), [&](const kavlo::app::kit::TaskProgress& progress) {
            progress.step(3, 10);
            shown.wait();
            progress.step(10, 10);
        });
        QVERIFY(!watch.isActive());
        QVERIFY(busy_dialog() == nullptr);
    }

    void a_window_task_hands_its_end_back() {
        using kavlo::app::kit::TaskControl;
        kavlo::app::kit::WindowTask task(QStringLiteral("KavloTest"));
        struct End {
            bool called = false, running = true, in_gui_thread = false;
            std::exception_ptr failure;
        };
        // Runs `work` to its end and gives what `ended` saw; `meanwhile` runs while the work runs.
        const auto run = [&task](End& end, std::function<void(const TaskControl&)> work,
                                 const std::function<void()>& meanwhile = {}) {
            end = {};
            QEventLoop loop;
            task.start(std::move(work), [&](std::exception_ptr failure) {
                end = {true, task.running(), QThread::currentThread() == qApp->thread(), failure};
                loop.quit();
            });
            QVERIFY(task.running());
            QVERIFY_THROWS_EXCEPTION(std::logic_error, task.start([](const TaskControl&) {}, {}));
            if (meanwhile) meanwhile();
            loop.exec();
            QVERIFY(end.called && !end.running && end.in_gui_thread);
        };

        int written = 0;
        End end;
        run(end, [&](const TaskControl&) { written = 42; });
        QCOMPARE(written, 42);
        QVERIFY(end.called && !end.failure);

        run(end, [](const TaskControl&) { throw kavlo::store::kit::ExternalChange("変更されました"); });
        QVERIFY(end.called);
        QVERIFY_THROWS_EXCEPTION(kavlo::store::kit::ExternalChange, std::rethrow_exception(end.failure));

        // The work sees the stop request and ends.
        std::latch started(1);
        run(
            end,
            [&](const TaskControl& control) {
                started.count_down();
                while (!control.stop_requested()) QThread::yieldCurrentThread();
                written = 7;
            },
            [&] {
                started.wait();
                task.request_stop();
            });
        QVERIFY(end.called);
        QCOMPARE(written, 7);

        // Torn down while its work runs: the work is asked to stop and waited for, its end dropped.
        auto doomed = std::make_unique<kavlo::app::kit::WindowTask>(QStringLiteral("KavloTest"));
        std::latch working(1);
        std::atomic<bool> stopped{false};
        bool ended = false;
        doomed->start(
            [&](const TaskControl& control) {
                working.count_down();
                while (!control.stop_requested()) QThread::yieldCurrentThread();
                stopped = true;
            },
            [&](std::exception_ptr) { ended = true; });
        working.wait();
        doomed.reset();
        QVERIFY(stopped);
        QCoreApplication::processEvents();
        QVERIFY(!ended);

        // Abandoned while its work runs: the same, and the task runs again; the window sees whether
        // the last run was asked to stop.
        std::latch again(1);
        stopped = false;
        task.start(
            [&](const TaskControl& control) {
                again.count_down();
                while (!control.stop_requested()) QThread::yieldCurrentThread();
                stopped = true;
            },
            [&](std::exception_ptr) { ended = true; });
        again.wait();
        task.abandon();
        QVERIFY(stopped && !task.running() && task.stop_requested());
        QCoreApplication::processEvents();
        QVERIFY(!ended);
        run(end, [&](const TaskControl&) { written = 9; });
        QVERIFY(end.called && !task.stop_requested());
        QCOMPARE(written, 9);
        QCoreApplication::processEvents();
        QVERIFY(!ended);
    }
};

QTEST_MAIN(TaskRunnerTest)
#include "task_runner_test.moc"
