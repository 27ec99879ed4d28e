#pragma once
// The fake telnet node of data/cluster_node.py as a test fixture: it listens on 127.0.0.1, logs every
// byte it receives and every connection it sees, and sends what the test tells it to. Every wait is
// bounded.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/store/support/child_process.h"

namespace kavlo::test {

class ClusterNode {
  public:
    using Clock = std::chrono::steady_clock;
    // One line of the node's log with the time the test read it.
    struct Event {
        Clock::time_point at;
        std::string verb;  // OPEN, RECV, CLOSED
        int connection = 0;
        std::vector<std::string> words;  // the rest of the line
    };

    // `iac_hex` is sent first on every connection, then `prompt` without a line end.
    explicit ClusterNode(int ports = 1, const std::string& iac_hex = "",
                         const std::string& prompt = "Please enter your call: ");

    int port(std::size_t i = 0) const { return ports_.at(i); }
    // A command of the node's standard input ("send ff", "line text", "burst 150", "long 70000",
    // "close"), acknowledged by the node before this returns.
    void command(const std::string& line);
    // Reads the log until an event meets `wanted` (events read earlier count too, each only once);
    // none after `timeout`.
    std::optional<Event> wait_for(const std::function<bool(const Event&)>& wanted,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::optional<Event> wait_for_verb(const std::string& verb,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until connection `id` has received at least `bytes` bytes in total.
    bool wait_received(int id, std::size_t bytes,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads the log for `period` (to see that nothing more happens).
    void listen(std::chrono::milliseconds period);
    // Every byte connection `id` has received so far.
    std::string received(int id) const;
    const std::vector<Event>& events() const { return events_; }

  private:
    bool read_one(Clock::time_point deadline);
    Child child_;
    std::vector<int> ports_;
    std::vector<Event> events_;
    std::vector<bool> taken_;
    std::map<int, std::string> received_;
};

}  // namespace kavlo::test

#include <condition_variable>
#include <mutex>

#include "radio/cluster_workers.h"

namespace kavlo::test {

// Collects what a worker reports, from any thread, with the time of each report. The sink shares the
// records, so a worker thread left to end by itself never writes into a finished test.
class SinkRecorder {
  public:
    using Clock = std::chrono::steady_clock;
    struct Batch {
        Clock::time_point at;
        std::vector<radio::Spot> spots;
        bool notify;
    };
    using Done =
        std::function<bool(const std::vector<std::string>& statuses, const std::vector<Batch>& batches)>;

    radio::WorkerSink sink();
    // Waits until `done` holds for what has been recorded; false after `timeout`.
    bool wait(const Done& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for a status line that starts with `prefix`; the line, or none after `timeout`.
    std::optional<std::string> wait_status(const std::string& prefix,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<std::string> statuses() const;
    std::vector<Batch> batches() const;

  private:
    struct Records {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> statuses;
        std::vector<Batch> batches;
    };
    std::shared_ptr<Records> records_ = std::make_shared<Records>();
};

}  // namespace kavlo::test
