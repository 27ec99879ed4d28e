#include "contest/blocks_ahead.h"

#include <cstdint>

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
        changed_.wait(lock, [&] { return !pending_ && !freeing_; });
        pending_ = std::move(owner);
        changed_.notify_all();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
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

PrefaultBeside::PrefaultBeside(void* data, std::size_t size) {
    // Parts of a few large pages: the caller, writing behind, rarely waits on the part being backed.
    constexpr std::size_t PART = std::size_t{4} << 20;
    if (size < 2 * PART) return;
    const auto from = reinterpret_cast<std::uintptr_t>(data), to = from + size;
    try {
        thread_ = std::thread([this, from, to] {
            // Parts end on boundaries of their size, so that no page straddles two of them.
            for (std::uintptr_t at = from; at < to && !stop_.load(std::memory_order_relaxed);) {
                const std::uintptr_t end = std::min(to, (at + PART) & ~std::uintptr_t{PART - 1});
                platform::prefault(reinterpret_cast<void*>(at), end - at);
                at = end;
            }
        });
    } catch (const std::system_error&) {
        // The pages come as they are touched.
    }
}

void PrefaultBeside::stop() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

void dispose_on_helper(std::unique_ptr<Disposable> owner) {
    static HelperDisposal disposal;
    if (owner) disposal.hand_over(std::move(owner));
}

}  // namespace kavlo::contest
