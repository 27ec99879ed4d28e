/*
 * Runs the fake telnet node as a child process and records what a worker reports. The child prints
 * one line for each thing that happens; read_one turns a line into an event, adds received bytes
 * to their connection and appends to the log. The node's waits are all built on read_one, so its
 * output is read only while the constructor, a command, a wait or listen is running. SinkRecorder
 * works the other way round: worker threads push their reports into records guarded by a mutex,
 * and a condition variable wakes the test that waits.
 */
#include "tests/radio/spots/cluster_node.h"

#include <sstream>
#include <stdexcept>

#include "tests/radio/loopback.h"

namespace kavlo::test {

namespace {

std::string from_hex(const std::string& hex) {
    std::string out;
    // Testing i + 1 keeps an empty text from being read and leaves out an odd last digit. A pair
    // that does not start with a hex digit makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

ClusterNode::ClusterNode(int ports, const std::string& iac_hex, const std::string& prompt)
    : child_(Child::spawn({python3(), radio_data("cluster_node.py").string(), "--ports",
                           std::to_string(ports), "--iac", iac_hex, "--prompt", prompt})) {
    // The child prints its PORT lines before READY, and their order is the index that port()
    // takes. The twenty seconds hold for each line, not for the whole start.
    for (;;) {
        const std::optional<std::string> line = child_.read_line(std::chrono::seconds(20));
        if (!line) throw std::runtime_error("the fake cluster node did not start");
        if (*line == "READY") break;
        if (line->starts_with("PORT ")) ports_.push_back(std::stoi(line->substr(5)));
    }
}

bool ClusterNode::read_one(Clock::time_point deadline) {
    // Worked out anew for every line, so a busy node cannot stretch the caller's deadline. Less
    // than a millisecond is cut to zero and counts as over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const std::optional<std::string> line = child_.read_line(left);
    if (!line) return false;
    Event event;
    event.at = Clock::now();
    std::istringstream in(*line);
    in >> event.verb;
    // Only these three carry a connection number. For DONE the next word is the command's name and
    // has to stay among the words, where command looks for it.
    if (event.verb == "OPEN" || event.verb == "RECV" || event.verb == "CLOSED") in >> event.connection;
    for (std::string word; in >> word;) event.words.push_back(word);
    if (event.verb == "RECV" && !event.words.empty()) received_[event.connection] += from_hex(event.words[0]);
    events_.push_back(std::move(event));
    // Kept in step with events_, since wait_for uses one index for both.
    taken_.push_back(false);
    return true;
}

void ClusterNode::command(const std::string& line) {
    child_.write(line + "\n");
    // Without a blank find returns npos and the whole line is the verb, so "close" works as "burst
    // 150" does. The answer awaited for the latter is "DONE burst".
    const std::string verb = line.substr(0, line.find(' '));
    if (!wait_for(
            [&](const Event& e) { return e.verb == "DONE" && e.words.size() == 1 && e.words[0] == verb; }))
        throw std::runtime_error("the fake cluster node did not do: " + line);
}

std::optional<ClusterNode::Event> ClusterNode::wait_for(const std::function<bool(const Event&)>& wanted,
                                                        std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // Kept outside the loop, so each event is tested once per call. Events that do not match stay
    // untaken and can satisfy a later wait for something else.
    std::size_t next = 0;
    for (;;) {
        for (; next < events_.size(); ++next) {
            if (!taken_[next] && wanted(events_[next])) {
                taken_[next] = true;
                return events_[next];
            }
        }
        if (!read_one(deadline)) return std::nullopt;
    }
}

std::optional<ClusterNode::Event> ClusterNode::wait_for_verb(const std::string& verb,
                                                             std::chrono::milliseconds timeout) {
    return wait_for([&](const Event& e) { return e.verb == verb; }, timeout);
}

bool ClusterNode::wait_received(int id, std::size_t bytes, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // Looks at what has already arrived before reading, and takes no event, so a later wait for a
    // RECV still finds it.
    while (received(id).size() < bytes) {
        if (!read_one(deadline)) return false;
    }
    return true;
}

void ClusterNode::listen(std::chrono::milliseconds period) {
    // A quiet node makes read_one block until the deadline. Whatever is read here stays in the log
    // for later waits.
    const Clock::time_point deadline = Clock::now() + period;
    while (Clock::now() < deadline) read_one(deadline);
}

std::string ClusterNode::received(int id) const {
    const auto found = received_.find(id);
    return found == received_.end() ? std::string() : found->second;
}

}  // namespace kavlo::test

namespace kavlo::test {

radio::WorkerSink SinkRecorder::sink() {
    radio::WorkerSink sink;
    sink.spots = [records = records_](std::vector<radio::Spot> spots, bool notify) {
        {
            std::lock_guard lock(records->mutex);
            records->batches.push_back({Clock::now(), std::move(spots), notify});
        }
        // Notified after the lock is gone, so the woken test does not run straight into a held
        // mutex.
        records->cv.notify_all();
    };
    sink.status = [records = records_](const std::string& text) {
        {
            std::lock_guard lock(records->mutex);
            records->statuses.push_back(text);
        }
        records->cv.notify_all();
    };
    return sink;
}

bool SinkRecorder::wait(const Done& done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(records_->mutex);
    // The mutex is held while done runs, so done must use its arguments; calling statuses() or
    // batches() from it would lock the same mutex twice.
    return records_->cv.wait_for(lock, timeout, [&] { return done(records_->statuses, records_->batches); });
}

std::optional<std::string> SinkRecorder::wait_status(const std::string& prefix,
                                                     std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    wait(
        [&](const std::vector<std::string>& statuses, const std::vector<Batch>&) {
            // Searches from the first status on, so a line reported before the call counts, and a
            // second call with the same prefix returns the same line.
            for (const std::string& s : statuses) {
                if (s.starts_with(prefix)) {
                    found = s;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

std::vector<std::string> SinkRecorder::statuses() const {
    // Returns a copy made under the lock, so the test can go through it while workers keep
    // reporting.
    std::lock_guard lock(records_->mutex);
    return records_->statuses;
}

std::vector<SinkRecorder::Batch> SinkRecorder::batches() const {
    std::lock_guard lock(records_->mutex);
    return records_->batches;
}

}  // namespace kavlo::test
