// Slots connected through `guarded`: they get the signal arguments they take and nothing else (the
// private-signal tag of QThread::finished reaches a queued call as a null reference), and an exception
// they throw is reported while the program goes on.

#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QSpinBox>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/kit/unexpected_failure.h"
#include "tests/app/support/scripted_prompter.h"

using kavlo::app::kit::guarded;
using kavlo::test::ScriptedPrompter;

class GuardedTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { kavlo::app::kit::set_failure_prompter(&prompter_); }
    void cleanup() {
        kavlo::app::kit::set_failure_prompter(nullptr);
        prompter_.seen.clear();
    }

    void private_signals_reach_slots_and_their_failures_are_reported_data() {
        QTest::addColumn<int>("sender");
        QTest::newRow("QTimer::timeout") << 0;
        QTest::newRow("QThread::finished") << 1;
    }
    void private_signals_reach_slots_and_their_failures_are_reported() {
        QFETCH(int, sender);
        for (const bool fail : {false, true}) {
            int runs = 0;
            const auto slot = guarded([&runs, fail] {
                ++runs;
                if (fail) throw std::runtime_error("更新できません。");
            });
            QObject context;
            QTimer timer;
            const std::unique_ptr<QThread> thread(QThread::create([] {}));
            if (sender == 0) {
                timer.setSingleShot(true);
                QObject::connect(&timer, &QTimer::timeout, &context, slot);
                timer.start(0);
            } else {
                // Ends in its own thread: the slot runs through Qt's queued call.
                QObject::connect(thread.get(), &QThread::finished, &context, slot);
                thread->start();
            }
            QTRY_COMPARE(runs, 1);
            thread->wait();
            QCOMPARE(prompter_.seen.size(), fail ? 1 : 0);
            if (fail) QVERIFY(prompter_.seen[0].text.endsWith(QStringLiteral("\n\n更新できません。")));
            prompter_.seen.clear();
        }
    }

    void slots_take_the_leading_arguments_they_ask_for() {
        QObject named;
        QString name;
        // objectNameChanged carries the name and then the private tag.
        QObject::connect(&named, &QObject::objectNameChanged, &named,
                         guarded([&name](const QString& given) { name = given; }));
        named.setObjectName(QStringLiteral("band"));
        QCOMPARE(name, QStringLiteral("band"));

        QSpinBox box;
        int value = 0;
        int bare = 0;
        QObject::connect(&box, &QSpinBox::valueChanged, &box,
                         guarded([&value](int given) { value = given; }));
        QObject::connect(&box, &QSpinBox::valueChanged, &box, guarded([&bare] { ++bare; }));
        box.setValue(7);
        QCOMPARE(value, 7);
        QCOMPARE(bare, 1);

        // Called directly, as the kit's own callers do.
        std::function<void()> plain = guarded([&bare] { ++bare; });
        plain();
        QCOMPARE(bare, 2);
        QVERIFY(prompter_.seen.isEmpty());
    }

  private:
    ScriptedPrompter prompter_;
};

QTEST_MAIN(GuardedTest)
#include "guarded_test.moc"
