// The hand-over from a worker thread to the GUI thread: calls run in the GUI thread in the order they
// were posted, and once closed nothing waiting or posted later runs.

#include "app/kit/thread_hand_over.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtTest/QTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using kavlo::app::kit::ThreadHandOver;

class ThreadHandOverTest : public QObject {
    Q_OBJECT
  private slots:
    void calls_arrive_in_order_in_its_thread() {
        ThreadHandOver hand_over;
        std::vector<int> seen;
        bool all_in_gui_thread = true;
        QEventLoop loop;
        constexpr int calls = 500;
        std::thread worker([&] {
            for (int i = 0; i < calls; ++i) {
                hand_over.post([&, i] {
                    all_in_gui_thread = all_in_gui_thread && QThread::currentThread() == hand_over.thread();
                    seen.push_back(i);
                });
            }
            hand_over.post([&loop] { loop.quit(); });
        });
        loop.exec();
        worker.join();
        QVERIFY(all_in_gui_thread);
        QCOMPARE(seen.size(), std::size_t{calls});
        for (int i = 0; i < calls; ++i) QCOMPARE(seen[static_cast<std::size_t>(i)], i);
    }

    // An application-wide event filter (the program has one) sees the wake-up too. The GUI thread here
    // does not sleep on its event loop but takes the posted events straight from the queue, so nothing
    // the thread sanitizer sees orders its reads after the worker's writes but the hand-over itself:
    // what the filter reads of the wake-up must not be something the worker wrote.
    void an_application_filter_reads_the_wake_up() {
        struct TypeReader : QObject {
            QObject* target = nullptr;
            int seen = 0;
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (watched == target && event->type() != QEvent::None) ++seen;
                return false;
            }
        } reader;
        ThreadHandOver hand_over;
        reader.target = &hand_over;
        QCoreApplication::instance()->installEventFilter(&reader);
        int ran = 0;
        std::atomic<bool> posted{false};
        std::thread worker([&] {
            hand_over.post([&] { ++ran; });
            // Relaxed on purpose: this flag orders nothing for the sanitizer.
            posted.store(true, std::memory_order_relaxed);
        });
        while (!posted.load(std::memory_order_relaxed)) std::this_thread::yield();
        QCoreApplication::sendPostedEvents(&hand_over);
        worker.join();
        QCoreApplication::instance()->removeEventFilter(&reader);
        QCOMPARE(ran, 1);
        QCOMPARE(reader.seen, 1);
    }

    void nothing_runs_once_closed() {
        int ran = 0;
        {
            ThreadHandOver hand_over;
            hand_over.post([&] { ++ran; });  // its wake-up is queued
            hand_over.close();
            hand_over.post([&] { ++ran; });
            QCoreApplication::sendPostedEvents();
            QCOMPARE(ran, 0);
        }
        {
            ThreadHandOver hand_over;
            hand_over.post([&] { ++ran; });
        }  // gone while its wake-up still waits: the wake-up goes with it
        QCoreApplication::sendPostedEvents();
        QCOMPARE(ran, 0);
    }
};

QTEST_GUILESS_MAIN(ThreadHandOverTest)
#include "thread_hand_over_test.moc"
