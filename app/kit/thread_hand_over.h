#pragma once
// What a worker thread hands to the GUI thread (its result, its failure, its progress, its end), as
// calls that run in the GUI thread in the order they were posted. Each call is queued under our own
// lock, and the GUI thread is woken by an event that the GUI thread itself made beforehand and that the
// worker only posts, under that lock; the GUI thread takes each call under the same lock. So whatever a
// call carries is handed over by a lock the thread sanitizer sees (Qt's own queues and locks are
// invisible to it where Qt is not built with it), and the wake-up holds nothing the worker wrote: an
// event filter of the GUI thread that looks at every event reads only the GUI thread's own writes.
//
// The object lives in the GUI thread (the thread that makes it), and the calls run while it exists.
// Its owner makes it outlive anything a waiting call uses, or closes it first (its destructor does);
// later posts are dropped. A worker posts only while the object exists: it is joined before the
// object goes.

#include <QtCore/QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace kavlo::app::kit {

class ThreadHandOver : public QObject {
    Q_OBJECT
  public:
    ThreadHandOver();
    ~ThreadHandOver() override;

    // Any thread: `call` runs later in this object's thread, after every call posted before it
    // (dropped once closed).
    void post(std::function<void()> call);
    // This object's thread: drops the calls that wait and every later one.
    void close();

  protected:
    bool event(QEvent* event) override;

  private:
    // Runs the waiting calls one at a time, each taken under the lock, so that a call that turns the
    // event loop (a message box) keeps the later ones behind it.
    void deliver();

    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    // The next wake-up, made in this object's thread; held whenever no wake-up is pending.
    QEvent* next_wake_ = nullptr;
    bool wake_pending_ = false;
    bool closed_ = false;
};

}  // namespace kavlo::app::kit
