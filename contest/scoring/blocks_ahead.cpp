/*
 * Moves the freeing of handed-over objects onto one background thread, with a slot for a single
 * object between caller and thread. `hand_over` fills the slot and `run` empties it, both under
 * `mutex_`. One condition variable serves both directions, so each change wakes every waiter.
 */
#include "contest/scoring/blocks_ahead.h"

namespace kavlo::contest {
namespace {

// The program's one freeing thread, started on the first hand-over and stopped at the program's end
// once the last hand-over is freed.
class HelperDisposal {
  public:
    ~HelperDisposal() {
        {
            std::unique_lock lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void hand_over(std::unique_ptr<Disposable> owner) {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                lock.unlock();
                owner.reset();
                return;
            }
        }
        // Waiting for `freeing_` too keeps a second object from queueing while the first is still
        // being freed.
        changed_.wait(lock, [&] { return !pending_ && !freeing_; });
        pending_ = std::move(owner);
        changed_.notify_all();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // A stop that finds an object in the slot still frees it; the thread leaves on the
            // next round.
            changed_.wait(lock, [&] { return stop_ || pending_ != nullptr; });
            if (!pending_) return;  // stopping with nothing left
            std::unique_ptr<Disposable> owner = std::move(pending_);
            freeing_ = true;
            lock.unlock();
            owner.reset();
            lock.lock();
            freeing_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<Disposable> pending_;
    bool freeing_ = false, stop_ = false;
    std::thread thread_;
};

}  // namespace

void dispose_on_helper(std::unique_ptr<Disposable> owner) {
    static HelperDisposal disposal;
    // A null owner must not reach the slot, where null means empty.
    if (owner) disposal.hand_over(std::move(owner));
}

}  // namespace kavlo::contest
