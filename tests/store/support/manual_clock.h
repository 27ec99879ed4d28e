#pragma once
// A steady clock that stands still until the test moves it, for code that takes its clock as a function
// (the radio manager's poll schedule, the licence look-up's deadline). It counts how often it is read, so
// that a test can wait until a worker has gone round its loop after a move instead of waiting on real
// time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kavlo::test {

class ManualClock {
  public:
    using Clock = std::chrono::steady_clock;

    std::function<Clock::time_point()> now_function() const {
        return [state = state_] {
            std::lock_guard lock(state->mutex);
            ++state->reads;
            state->cv.notify_all();
            return state->at;
        };
    }

    void advance(std::chrono::milliseconds step) {
        std::lock_guard lock(state_->mutex);
        state_->at += step;
    }

    // Waits until the clock has been read `reads` more times (the radio manager's CI-V loop reads it at
    // most three times a turn: schedule, answer, silence; so six reads hold one whole turn begun after
    // the last move). False after `timeout`.
    bool wait_turn(int reads = 6, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(state_->mutex);
        const std::uint64_t wanted = state_->reads + static_cast<std::uint64_t>(reads);
        return state_->cv.wait_for(lock, timeout, [&] { return state_->reads >= wanted; });
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        Clock::time_point at = Clock::time_point{} + std::chrono::hours(1);
        std::uint64_t reads = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kavlo::test
