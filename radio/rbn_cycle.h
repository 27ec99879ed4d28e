#pragma once
// The telnet rotation: one connection at a time over the enabled slots A to E, a fixed slot length
// (60 s) each, and never more than one dial per endpoint within the reconnection gap (300 s). The
// times before which each endpoint may not be dialled live in a RetryBook that the spot feed owns and
// shares with every rotation and the connection test, so they survive a restart of the rotation.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "radio/cluster_workers.h"
#include "radio/rbn_settings.h"

namespace kavlo::radio {

inline constexpr std::chrono::milliseconds SLOT_LENGTH{60'000};
inline constexpr std::chrono::milliseconds RECONNECT_GAP{300'000};

// Endpoint -> the monotonic time before which it may not be dialled. Safe on any thread.
class RetryBook {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Map = std::map<Endpoint, TimePoint>;

    std::optional<TimePoint> get(const Endpoint& endpoint) const;
    void set(const Endpoint& endpoint, TimePoint until);
    // Runs `body` with the map under the lock, so that a look-up and the update it leads to are one step.
    template <class Body>
    decltype(auto) locked(Body&& body) {
        std::lock_guard lock(mutex_);
        return std::forward<Body>(body)(map_);
    }

  private:
    mutable std::mutex mutex_;
    Map map_;
};

// The slot to dial now, or how long to wait before asking again.
struct SlotChoice {
    std::optional<RbnNode> slot;
    std::chrono::duration<double> wait{0};
};

class CycleSchedule {
  public:
    // `nodes`: the enabled slots in A-E order. `retries`: shared with others; none for a book of its own.
    explicit CycleSchedule(std::vector<RbnNode> nodes, std::shared_ptr<RetryBook> retries = {},
                           std::chrono::milliseconds gap = RECONNECT_GAP);
    // The first slot from `index` on whose endpoint is due at `now`: it is chosen, `index` moves past
    // it and its endpoint is blocked for the gap (before any dial, so a failed dial blocks it too).
    // None due: the shortest wait among them, at least 0.1 s; no slot at all: 60 s.
    SlotChoice next(RetryBook::TimePoint now);

    std::vector<RbnNode> nodes;
    std::shared_ptr<RetryBook> retries;
    std::size_t index = 0;
    std::chrono::milliseconds gap;
};

// Makes the connection worker of one slot (tests put a different connector or timings in).
using RbnWorkerFactory = std::function<std::shared_ptr<RbnWorker>(
    WorkerSink sink, const RbnNode& node, const std::string& call, std::chrono::milliseconds duration)>;

// Rotates over the enabled slots until stopped, running each connection inline in its own thread, so
// only one socket is ever open. The connection's spots and status lines are passed on at once.
class RbnCycleWorker : public Worker {
  public:
    RbnCycleWorker(WorkerSink sink, std::shared_ptr<const RbnData> settings,
                   std::shared_ptr<RetryBook> retries = {}, RbnWorkerFactory factory = {},
                   std::chrono::milliseconds slot_length = SLOT_LENGTH,
                   std::chrono::milliseconds gap = RECONNECT_GAP);
    void run() override;
    // Also stops the connection running now.
    void stop() override;

  private:
    WorkerSink sink_;
    std::shared_ptr<const RbnData> settings_;
    CycleSchedule schedule_;
    RbnWorkerFactory factory_;
    std::chrono::milliseconds slot_length_;
    std::mutex current_mutex_;
    std::shared_ptr<RbnWorker> current_;
};

}  // namespace kavlo::radio
