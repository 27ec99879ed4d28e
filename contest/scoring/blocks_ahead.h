#pragma once
// Numbered blocks of work that helper threads do ahead of a reader who takes them in block order: the
// event preparation's rows and the multiplier sets' row values. The reader does a block itself when no
// helper has started it yet, and while a helper finishes the block it needs it does later ones, so that
// on a busy machine it never idles while helpers wait for a processor; a run of one block uses no
// thread at all. Also the backing of their large row
// vectors with memory in parts side by side, and the freeing of a finished run's working state on a
// helper thread.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace kavlo::contest {

// Backs a large fresh allocation with memory in parts side by side (the system zeroes each page as it
// gives it): this thread does the first part, up to `helpers` threads the others. A hint, like
// platform::prefault: parts a thread could not be started for are left to come as they are touched.
inline void prefault_side_by_side(void* data, std::size_t size, std::size_t helpers) {
    constexpr std::size_t PART_AT_LEAST = std::size_t{8} << 20;
    const std::size_t parts = std::max<std::size_t>(1, std::min(helpers + 1, size / PART_AT_LEAST));
    const std::size_t part = size / parts;
    char* const bytes = static_cast<char*>(data);
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < parts; ++k) {
        const std::size_t from = k * part, to = k + 1 == parts ? size : from + part;
        try {
            threads.emplace_back([=] { platform::prefault(bytes + from, to - from); });
        } catch (const std::system_error&) {
            break;
        }
    }
    platform::prefault(bytes, part);
    for (std::thread& t : threads) t.join();
}

// Runs `pass(part, from, to)` over [0, count) in parts side by side, each with its own default-made
// Part: this thread does the first, up to two helper threads the others (a short run is one part,
// done here). Returns the parts in order; a part's error is raised once every part is done.
template <typename Part, typename Pass>
std::vector<Part> in_parts_side_by_side(std::size_t count, Pass&& pass) {
    constexpr std::size_t PART_AT_LEAST = 16384, MOST_HELPERS = 2;
    const std::size_t wanted = std::clamp<std::size_t>(count / PART_AT_LEAST, 1, MOST_HELPERS + 1);
    std::vector<Part> parts(wanted);
    std::vector<std::exception_ptr> errors(wanted);
    const std::size_t size = count / wanted;
    const auto run = [&](std::size_t k) {
        try {
            pass(parts[k], k * size, k + 1 == wanted ? count : (k + 1) * size);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::size_t started = 1;
    for (; started < wanted; ++started) {
        try {
            threads.emplace_back(run, started);
        } catch (const std::system_error&) {
            break;
        }
    }
    run(0);
    for (std::size_t k = started; k < wanted; ++k) run(k);  // parts no thread could be started for
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
    return parts;
}

// The machine's processors as the helper threads' counts go by: 1 at least (also where it is unknown).
inline std::size_t processors() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

// What a finished run leaves behind (its rows, tables and texts) is freed on one helper thread of the
// program instead of by the caller: `dispose_on_helper(std::move(owner))` hands it over, and nothing
// the caller can still see changes (what the caller keeps, such as a result sharing texts with the
// rows, holds its own counts). At most one hand-over is pending: the next waits until it is freed, so
// memory stays bounded. Where no thread can be started, the caller frees it itself. The program's end
// waits until the last hand-over is freed.
class Disposable {
  public:
    virtual ~Disposable() = default;
};
void dispose_on_helper(std::unique_ptr<Disposable> owner);
template <typename T>
void dispose_on_helper(std::unique_ptr<T> owner) {
    struct Held final : Disposable {
        explicit Held(std::unique_ptr<T> v) : value(std::move(v)) {}
        std::unique_ptr<T> value;
    };
    if (owner) dispose_on_helper(std::unique_ptr<Disposable>(std::make_unique<Held>(std::move(owner))));
}

// `fill(state, block, slot)` does block `block` into the caller's slot `slot` (block % window); each
// helper and the reader have a State of their own (default-constructed, kept from block to block).
// Helpers run at most a window of blocks ahead of the block being read, so a slot is only refilled
// once the reader has moved past it. A block's error is raised by `take` when its turn comes.
// With `reader_releases`, a slot is refilled only once `release_before` has said that the blocks
// before a later one are done with (a second reader after the first may still read a slot the first
// has taken). `cancel` stops the helpers and makes a `take` waiting or to come throw `Cancelled`.
// Destroying the object stops the helpers after the block each is doing.
template <typename State, typename Fill>
class BlocksAhead {
  public:
    struct Cancelled {};

    BlocksAhead(std::size_t count, std::size_t window, std::size_t most_threads, Fill fill,
                bool reader_releases = false)
        : count_(count),
          window_(window),
          reader_releases_(reader_releases),
          fill_(std::move(fill)),
          done_(window, NONE),
          errors_(window) {
        if (count_ <= 1) return;
        try {
            helpers_.reserve(most_threads);
            for (std::size_t t = 0; t < most_threads && t + 1 < count_; ++t)
                helpers_.emplace_back([this] { help(); });
        } catch (const std::system_error&) {
            // fewer helpers; the reader does the rest
        } catch (...) {
            stop();
            throw;
        }
    }
    ~BlocksAhead() { stop(); }
    BlocksAhead(const BlocksAhead&) = delete;
    BlocksAhead& operator=(const BlocksAhead&) = delete;

    // Block `block` done (blocks are taken in order, each once); returns its slot.
    std::size_t take(std::size_t block) {
        const std::size_t slot = block % window_;
        std::unique_lock lock(mutex_);
        if (!reader_releases_) {
            // The block read before is done with: its slot may take a later block.
            reading_ = block;
            room_.notify_all();
        } else {
            // The block's slot may still hold one not released.
            room_.wait(lock, [&] { return stop_ || block < reading_ + window_; });
        }
        if (stop_) throw Cancelled{};
        if (next_ == block) {
            // No helper has started it: the reader does it.
            ++next_;
            lock.unlock();
            fill_(own_, block, slot);
            return slot;
        }
        // A helper has it: meanwhile the reader does later blocks no helper has started.
        while (done_[slot] != block) {
            if (stop_) throw Cancelled{};
            if (next_ < count_ && next_ < reading_ + window_) {
                const std::size_t later = next_++;
                lock.unlock();
                std::exception_ptr error;
                try {
                    fill_(own_, later, later % window_);
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                errors_[later % window_] = error;
                done_[later % window_] = later;
                continue;
            }
            filled_.wait(lock);
        }
        if (errors_[slot]) std::rethrow_exception(std::exchange(errors_[slot], nullptr));
        return slot;
    }

    // With `reader_releases`: the blocks before `block` are done with.
    void release_before(std::size_t block) {
        {
            std::lock_guard lock(mutex_);
            reading_ = std::max(reading_, block);
        }
        room_.notify_all();
    }

    // Stops the helpers after the block each is doing, and every `take` from now on (from any thread).
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        filled_.notify_all();
    }

  private:
    static constexpr std::size_t NONE = ~std::size_t{0};

    void stop() {
        cancel();
        for (std::thread& t : helpers_) t.join();
        helpers_.clear();
    }

    void help() {
        State state;
        for (;;) {
            std::size_t block = 0;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return stop_ || next_ >= count_ || next_ < reading_ + window_; });
                if (stop_ || next_ >= count_) return;
                block = next_++;
            }
            std::exception_ptr error;
            try {
                fill_(state, block, block % window_);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                errors_[block % window_] = error;
                done_[block % window_] = block;
            }
            filled_.notify_all();
        }
    }

    std::size_t count_, window_;
    bool reader_releases_;
    Fill fill_;
    State own_;
    std::vector<std::size_t> done_;  // by slot: the block it holds done
    std::vector<std::exception_ptr> errors_;
    std::size_t next_ = 0, reading_ = 0;  // the next block to start, the block being read
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable filled_, room_;
    std::vector<std::thread> helpers_;
};

}  // namespace kavlo::contest
