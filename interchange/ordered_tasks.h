#pragma once
// Work split into numbered tasks that helper threads run side by side while the calling thread takes
// the results in task order: import-read's conversion of the tag form's blocks and the export's
// opening and translation share it, the places where an aim fails on one thread (docs/ARCHITECTURE.md).

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kavlo::interchange::ordered_tasks {

// Runs `make(state, task)` for the tasks 0 to count - 1 on at most `most_threads` helper threads,
// each with a State of its own (default-constructed, kept from task to task), and calls
// `take(task, result)` on this thread for each result in task order. Helpers run at most a window of
// tasks ahead of `take` (`window` tasks, twice the helpers when 0), so memory stays bounded by the
// window however many tasks there are; a single task runs on this thread alone. A wider window costs
// the memory of its results and spares the helpers waiting on a task whose helper the system set
// aside for a while. An error of a task is raised here when its turn comes, so the first error in task
// order is the one raised.
template <typename State, typename Make, typename Take>
void run_in_order(std::size_t count, Make&& make, Take&& take, std::size_t most_threads = 8,
                  std::size_t window = 0) {
    using Result = decltype(make(std::declval<State&>(), std::size_t{}));
    struct Slot {
        std::optional<Result> result;
        std::exception_ptr error;
    };
    const std::size_t threads =
        std::min<std::size_t>({count, std::max(1u, std::thread::hardware_concurrency()), most_threads});
    const auto run = [&](State& state, std::size_t task, Slot& slot) {
        try {
            slot.result.emplace(make(state, task));
        } catch (...) {
            slot.error = std::current_exception();
        }
    };
    const auto alone = [&] {
        State state;
        for (std::size_t t = 0; t < count; ++t) {
            Slot slot;
            run(state, t, slot);
            if (slot.error) std::rethrow_exception(slot.error);
            take(t, *slot.result);
        }
    };
    if (threads <= 1) return alone();

    if (window == 0) window = threads * 2;
    window = std::max(window, threads);
    std::mutex mutex;
    std::condition_variable filled, room;
    std::vector<Slot> slots(window);
    std::vector<char> ready(window, 0);
    std::size_t next = 0, consumed = 0;
    bool stop = false;
    const auto work = [&] {
        State state;
        for (;;) {
            std::size_t t = 0;
            {
                std::unique_lock lock(mutex);
                room.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
                if (stop || next >= count) return;
                t = next++;
            }
            Slot slot;
            run(state, t, slot);
            {
                std::lock_guard lock(mutex);
                slots[t % window] = std::move(slot);
                ready[t % window] = 1;
            }
            filled.notify_all();
        }
    };
    std::vector<std::jthread> helpers;
    // Declared after the helpers: stops them (on a failure here) before they are joined.
    struct Stopper {
        std::mutex& mutex;
        bool& stop;
        std::condition_variable& room;
        ~Stopper() {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            room.notify_all();
        }
    } stopper{mutex, stop, room};
    for (std::size_t t = 0; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers
        }
    }
    if (helpers.empty()) return alone();
    for (std::size_t t = 0; t < count; ++t) {
        Slot slot;
        {
            std::unique_lock lock(mutex);
            filled.wait(lock, [&] { return ready[t % window] != 0; });
            slot = std::move(slots[t % window]);
            slots[t % window] = Slot();
            ready[t % window] = 0;
            consumed = t + 1;
        }
        room.notify_all();
        if (slot.error) std::rethrow_exception(slot.error);
        take(t, *slot.result);
    }
}

}  // namespace kavlo::interchange::ordered_tasks
