#include "app/kit/thread_hand_over.h"

#include <exception>
#include <utility>

#include "app/kit/unexpected_failure.h"

namespace kavlo::app::kit {

ThreadHandOver::ThreadHandOver() = default;

ThreadHandOver::~ThreadHandOver() {
    // Before the wake-up still queued goes with this object: it was posted under the lock.
    close();
}

void ThreadHandOver::post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    calls_.push_back(std::move(call));
    if (wake_pending_) return;
    wake_pending_ = true;
    // By the slot's name: Qt alone makes, reads and destroys the queued call, and the slot reads
    // nothing of it.
    QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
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
