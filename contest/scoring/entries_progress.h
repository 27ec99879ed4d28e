#pragma once
// Working entries read while they are built: the building thread says after each block how many rows
// are numbered and how many ids they use, and at the end whether the whole was built; a reader on
// another thread waits for the rows it needs and reads nothing past them. The entries' tables are
// reserved for every id they can reach before the first block is said, so that nothing a reader
// holds moves while the rest is built.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kavlo::contest {

class EntriesProgress {
  public:
    // Rows 0 to rows - 1 are numbered, with ids below `ids`.
    void publish(std::size_t rows, std::size_t ids) {
        {
            const std::lock_guard lock(mutex_);
            rows_ = rows;
            ids_ = ids;
        }
        changed_.notify_all();
    }
    // The building ended: every row numbered (`complete`), or given up on a failure.
    void end(bool complete) {
        {
            const std::lock_guard lock(mutex_);
            if (end_ != BUILDING) return;
            end_ = complete ? COMPLETE : ABANDONED;
        }
        changed_.notify_all();
    }
    struct Numbered {
        std::size_t rows = 0, ids = 0;
    };
    // Waits until row `row` is numbered; the rows numbered then and their ids, or no rows when the
    // building was given up before it.
    Numbered wait_row(std::size_t row) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return rows_ > row || end_ != BUILDING; });
        return rows_ > row ? Numbered{rows_, ids_} : Numbered{};
    }
    // Waits until the building ends; whether every row was numbered.
    bool wait_end() const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return end_ != BUILDING; });
        return end_ == COMPLETE;
    }

  private:
    enum End { BUILDING, COMPLETE, ABANDONED };
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t rows_ = 0, ids_ = 0;
    End end_ = BUILDING;
};

}  // namespace kavlo::contest
