/*
 * Turns the enabled cluster slots into a rotation: RbnCycleWorker::run() asks
 * CycleSchedule::next() for a due slot, builds a connection worker for it, runs that to its end in
 * the same thread, and waits out the rest of the slot before asking again. The schedule books an
 * endpoint in the shared RetryBook at the moment it chooses it. Another thread ends the rotation
 * through stop(), which meets run() at `current_` under `current_mutex_`.
 */
#include "radio/rbn_cycle.h"

#include <algorithm>

namespace kavlo::radio {

using namespace std::chrono;
using Clock = steady_clock;

namespace {

constexpr std::string_view NEXT_CANDIDATE_SENTENCE = "この枠の終了後、次の候補へ進みます。";

std::string replaced_sentence(std::string text) {
    const std::size_t at = text.find(NO_RECONNECT_SENTENCE);
    if (at != std::string::npos) text.replace(at, NO_RECONNECT_SENTENCE.size(), NEXT_CANDIDATE_SENTENCE);
    return text;
}

std::shared_ptr<RbnWorker> default_factory(WorkerSink sink, const RbnNode& node, const std::string& call,
                                           milliseconds duration) {
    return std::make_shared<RbnWorker>(std::move(sink), node.host, node.port, call,
                                       profile_commands(node.profile), duration);
}

std::vector<RbnNode> enabled_nodes(const RbnData& settings) {
    std::vector<RbnNode> out;
    for (const RbnNode& node : settings.nodes) {
        if (node.enabled) out.push_back(node);
    }
    return out;
}

}  // namespace

std::optional<RetryBook::TimePoint> RetryBook::get(const Endpoint& endpoint) const {
    std::lock_guard lock(mutex_);
    const auto found = map_.find(endpoint);
    if (found == map_.end()) return std::nullopt;
    return found->second;
}

void RetryBook::set(const Endpoint& endpoint, TimePoint until) {
    std::lock_guard lock(mutex_);
    map_[endpoint] = until;
}

CycleSchedule::CycleSchedule(std::vector<RbnNode> nodes, std::shared_ptr<RetryBook> retries, milliseconds gap)
    : nodes(std::move(nodes)),
      retries(retries ? std::move(retries) : std::make_shared<RetryBook>()),
      gap(gap) {}

// With five slots and `index` 3 the order tried is 3, 4, 0, 1, 2; if 4 is due, the next search
// starts at 0. The search and the booking share one lock, so two rotations on the same book cannot
// both take an endpoint.
SlotChoice CycleSchedule::next(RetryBook::TimePoint now) {
    // Keeps the modulo below from dividing by zero and `shortest` from staying empty.
    if (nodes.empty()) return SlotChoice{std::nullopt, seconds(60)};
    return retries->locked([&](RetryBook::Map& map) {
        std::optional<Clock::duration> shortest;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const std::size_t at = (index + i) % nodes.size();
            const RbnNode& node = nodes[at];
            const Endpoint endpoint{node.host, node.port};
            const auto found = map.find(endpoint);
            if (found == map.end() || found->second <= now) {
                index = (at + 1) % nodes.size();
                map[endpoint] = now + gap;
                return SlotChoice{node, {}};
            }
            const Clock::duration wait = found->second - now;
            if (!shortest || wait < *shortest) shortest = wait;
        }
        return SlotChoice{std::nullopt, std::max(duration<double>(*shortest), duration<double>(0.1))};
    });
}

// `schedule_` is built from `*settings_`, so `settings_` must stay declared before it and the
// pointer must not be null.
RbnCycleWorker::RbnCycleWorker(WorkerSink sink, std::shared_ptr<const RbnData> settings,
                               std::shared_ptr<RetryBook> retries, RbnWorkerFactory factory,
                               milliseconds slot_length, milliseconds gap)
    : sink_(std::move(sink)),
      settings_(std::move(settings)),
      schedule_(enabled_nodes(*settings_), std::move(retries), gap),
      factory_(factory ? std::move(factory) : RbnWorkerFactory(default_factory)),
      slot_length_(slot_length) {}

void RbnCycleWorker::stop() {
    // Flag first, then the lock: run() stores the worker and then tests the flag under the same
    // lock, so one of the two sides stops it whatever the timing.
    Worker::stop();
    std::lock_guard lock(current_mutex_);
    if (current_) current_->stop();
}

void RbnCycleWorker::run() {
    const auto status = [this](const std::string& text) {
        if (sink_.status) sink_.status(text);
    };
    while (!stop_.is_set()) {
        const SlotChoice choice = schedule_.next(Clock::now());
        if (!choice.slot) {
            // The fraction is cut and one added: 239.4 s shows 240, 0.1 s shows 1.
            status("RBN：次の接続まで約" + std::to_string(static_cast<long long>(choice.wait.count()) + 1) +
                   "秒（各接続先の再接続間隔は5分以上）");
            // Ten seconds at most, so that the countdown in the status line is refreshed.
            stop_.wait_for(duration_cast<nanoseconds>(std::min(choice.wait, duration<double>(10))));
            continue;
        }
        const RbnNode& node = *choice.slot;
        const Clock::time_point slot_start = Clock::now();
        const std::string prefix = "RBN " + node.slot + "：";
        status(prefix + node.name + " / " + node.host + ":" + std::to_string(node.port) + "（" +
               net::seconds_text(slot_length_) + "秒枠）");

        // Handled at once in this thread: the connection runs inline here.
        WorkerSink inner;
        inner.spots = [this](std::vector<Spot> spots, bool notify) {
            if (!stop_.is_set() && sink_.spots) sink_.spots(std::move(spots), notify);
        };
        inner.status = [status, prefix](const std::string& text) {
            status(prefix + replaced_sentence(text));
        };
        std::shared_ptr<RbnWorker> worker = factory_(std::move(inner), node, settings_->own, slot_length_);
        {
            std::lock_guard lock(current_mutex_);
            current_ = worker;
            if (stop_.is_set()) worker->stop();
        }
        // Runs without the lock, or stop() would block until the connection ended.
        worker->run();
        {
            std::lock_guard lock(current_mutex_);
            current_.reset();
        }
        // A connection that fails after 5 s of a 60 s slot leaves 55 s to wait here; one that used
        // its full time leaves none.
        const Clock::duration rest = slot_length_ - (Clock::now() - slot_start);
        if (rest > Clock::duration::zero()) stop_.wait_for(rest);
    }
}

}  // namespace kavlo::radio
