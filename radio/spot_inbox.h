#pragma once
// The hand-over of worker reports (spots, status lines, a worker's end) to the spot feed on the GUI
// thread. Bounded: a node faster than the window can take (tens of thousands of spots a second, or a
// GUI thread held up) would otherwise grow it without limit. Past the bound the oldest spots waiting
// go, and are counted, so the window can say so; status lines and ends are never dropped. Any thread
// may post; the GUI thread takes. Closed before its feed goes, a worker that outlives the feed reports
// into nothing.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "radio/cluster_monitor.h"

namespace kavlo::radio {

// About a second of the fastest node measured, a few tens of megabytes at most.
inline constexpr std::size_t INBOX_SPOTS = 50'000;
// What the GUI thread takes at one turn of its event loop: both spot windows spend about 20 us on a
// spot, so a slice is a few milliseconds of work (the paint and the redraw of a panel that may
// follow in the same turn are more) and a full inbox never holds the windows up, even on a machine
// that gives the GUI thread half a core. A worker that fell behind hands over batches of thousands.
inline constexpr std::size_t TAKE_SPOTS = 100;

class SpotInbox {
  public:
    struct Event {
        enum class Type { spots, status, finished } type;
        std::uint64_t worker = 0;
        std::vector<Spot> spots;
        bool notify = false;
        std::string text;
    };

    // `wake` asks the taker to come (a queued call); it is called once after a take, not for every post.
    explicit SpotInbox(std::function<void()> wake, std::size_t spot_limit = INBOX_SPOTS);

    void post(Event event);
    // The waiting events from the oldest on, up to `max_spots` spots (a batch of more is split: its
    // oldest spots come now, the rest at the next take); when some are left, the taker is woken again,
    // so that it comes back for them at its next turn.
    std::deque<Event> take(std::size_t max_spots = SIZE_MAX);
    // Drops what waits and refuses every later post.
    void close();

    // Spots dropped at the bound since the start.
    std::uint64_t dropped() const;
    std::size_t waiting_spots() const;

  private:
    mutable std::mutex mutex_;
    std::function<void()> wake_;
    std::size_t limit_;
    std::deque<Event> events_;
    std::size_t spots_ = 0;
    std::uint64_t dropped_ = 0;
    bool wake_pending_ = false;
    bool closed_ = false;
};

}  // namespace kavlo::radio
