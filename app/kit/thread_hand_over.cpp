#include "app/kit/thread_hand_over.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <exception>
#include <utility>

#include "app/kit/unexpected_failure.h"

namespace kavlo::app::kit {

namespace {

QEvent::Type wake_type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

ThreadHandOver::ThreadHandOver() : next_wake_(new QEvent(wake_type())) {}

ThreadHandOver::~ThreadHandOver() {
    // A wake-up still queued goes with this object (Qt drops the events posted to it).
    close();
    delete next_wake_;
}

void ThreadHandOver::post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    calls_.push_back(std::move(call));
    if (wake_pending_) return;
    wake_pending_ = true;
    // Made by this object's thread, which alone reads and destroys it; Qt takes it from here.
    QCoreApplication::postEvent(this, std::exchange(next_wake_, nullptr));
}

bool ThreadHandOver::event(QEvent* event) {
    if (event->type() != wake_type()) return QObject::event(event);
    deliver();
    return true;
}

void ThreadHandOver::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(calls_);
    }
    // What the dropped calls hold goes outside the lock.
}

void ThreadHandOver::deliver() {
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || calls_.empty()) {
                wake_pending_ = false;
                if (next_wake_ == nullptr) next_wake_ = new QEvent(wake_type());
                return;
            }
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        // A failure no one expected is reported here rather than let into Qt's frames.
        try {
            call();
        } catch (...) {
            report_unexpected(std::current_exception());
        }
    }
}

}  // namespace kavlo::app::kit
