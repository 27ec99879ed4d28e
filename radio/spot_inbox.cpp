/*
 * Queues reports from worker threads and hands them to one taker in slices, oldest first. One
 * mutex guards the event queue, the running count of waiting spots and the wake flag, which change
 * together. Posting adds and trims, then wakes the taker once; taking removes a slice and wakes
 * again while events remain. After closing, posts are ignored.
 */
#include "radio/spot_inbox.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kavlo::radio {

SpotInbox::SpotInbox(std::function<void()> wake, std::size_t spot_limit)
    : wake_(std::move(wake)), limit_(spot_limit) {}

void SpotInbox::post(Event event) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (event.type == Event::Type::spots) spots_ += event.spots.size();
    events_.push_back(std::move(event));
    // Trims from the oldest batch on, stepping over events without spots. With a limit of 100, 95
    // waiting and 20 arriving, the excess is 15: an oldest batch of 10 goes whole, then the next
    // loses its first 5.
    for (auto it = events_.begin(); spots_ > limit_ && it != events_.end();) {
        if (it->type != Event::Type::spots) {
            ++it;
            continue;
        }
        const std::size_t excess = spots_ - limit_;
        if (it->spots.size() <= excess) {
            dropped_ += it->spots.size();
            spots_ -= it->spots.size();
            it = events_.erase(it);
        } else {
            it->spots.erase(it->spots.begin(), it->spots.begin() + static_cast<std::ptrdiff_t>(excess));
            dropped_ += excess;
            spots_ -= excess;
        }
    }
    // The wake call runs with the mutex held, so it may only queue the taker; calling take()
    // directly from it would lock the mutex twice.
    if (!wake_pending_ && wake_) {
        wake_pending_ = true;
        wake_();
    }
}

std::deque<SpotInbox::Event> SpotInbox::take(std::size_t max_spots) {
    std::lock_guard lock(mutex_);
    std::deque<Event> out;
    std::size_t taken = 0;
    if (spots_ <= max_spots) {
        out = std::exchange(events_, {});
        taken = spots_;
    } else {
        while (!events_.empty() && taken < max_spots) {
            Event& next = events_.front();
            const std::size_t room = max_spots - taken;
            if (next.spots.size() > room) {
                // A batch larger than what is left of the slice gives its oldest spots; the rest
                // stays first in line, with the same worker and notify flag.
                Event part{next.type, next.worker, {}, next.notify, {}};
                const auto cut = next.spots.begin() + static_cast<std::ptrdiff_t>(room);
                part.spots.assign(std::make_move_iterator(next.spots.begin()), std::make_move_iterator(cut));
                next.spots.erase(next.spots.begin(), cut);
                taken += room;
                out.push_back(std::move(part));
                break;
            }
            // A status or end event counts as zero spots, so it leaves in its place between the
            // batches and never before spots posted ahead of it.
            taken += next.spots.size();
            out.push_back(std::move(next));
            events_.pop_front();
        }
    }
    spots_ -= taken;
    wake_pending_ = !events_.empty();
    if (wake_pending_ && wake_) wake_();
    return out;
}

void SpotInbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    events_.clear();
    spots_ = 0;
}

std::uint64_t SpotInbox::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::size_t SpotInbox::waiting_spots() const {
    std::lock_guard lock(mutex_);
    return spots_;
}

}  // namespace kavlo::radio
