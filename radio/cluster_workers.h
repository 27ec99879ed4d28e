#pragma once
// The background workers that bring spots in: LocalWorker polls the domestic XML feed through the
// process-wide poll gate; RbnWorker holds one telnet connection to a DX-cluster or RBN node for a
// bounded time (telnet refusals, login, the node software's set-up commands, "DX de" lines in
// batches); bounded_connect dials with a hard total deadline in a thread of its own, so that a hanging
// name look-up never blocks a worker or the shutdown.
//
// Workers never touch widgets or files; they report through a WorkerSink called on their own thread.
// A worker's state is shared between its thread and its owners, so a thread that outlives the caller
// who gave up on it (a dial, a stalled fetch) never touches freed memory, and stop() cuts every wait
// short: the telnet socket is shut down, a pending dial is abandoned, a pending HTTP request aborted.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tcp_stream.h"
#include "radio/cluster_monitor.h"

namespace kavlo::radio {

// A flag that waiting threads can sleep on; set once, never cleared. Safe on any thread.
class StopEvent {
  public:
    void set();
    bool is_set() const { return set_.load(); }
    // Waits at most `timeout`; true when the event is set.
    bool wait_for(std::chrono::nanoseconds timeout) const;

  private:
    std::atomic<bool> set_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
};

// A failure of a spot source: `kind` is a short, stable name ("TimeoutError", "ConnectionError",
// "ValueError", ...), shown with the text as "{kind}: {text}".
class SourceFailure : public std::runtime_error {
  public:
    SourceFailure(std::string kind, const std::string& text)
        : std::runtime_error(text), kind(std::move(kind)) {}
    std::string kind;
};

// "{kind}: {text}" of any failure a worker meets: the detail kept by the connection test and the
// diagnostic log.
std::string failure_text(const std::exception& failure);

// What the windows' status lines show of a failure with `host`: Japanese only. The operating
// system's and libcurl's own texts are English, so a network failure is told by its kind; a failure
// of ours already carries a Japanese text.
std::string failure_for_user(const std::exception& failure, std::string_view host);

// ---- dialling -----------------------------------------------------------------------------------

using Endpoint = std::pair<std::string, int>;  // (host, port)
// Opens a TCP connection within `timeout`; may give up early once `abandon` is set.
using Connector = std::function<platform::TcpStream(
    const std::string& host, int port, std::chrono::milliseconds timeout, const std::atomic<bool>& abandon)>;

inline constexpr std::size_t MAX_PENDING_DIALS = 8;
inline constexpr std::chrono::milliseconds DIAL_TIMEOUT{15'000};

// Dials `address` in a thread of its own ("Kavlo-RBN-connect") and waits for it in 50 ms steps. At
// most MAX_PENDING_DIALS dials are pending in the process and never two to one endpoint: a further
// one fails at once. An endpoint stays pending until its dial thread really ends, even after the
// caller gave up. SourceFailure "TimeoutError" when refused, stopped or past `timeout` in total; the
// connector's own failure otherwise. `connector`: none for platform::TcpStream::connect.
platform::TcpStream bounded_connect(const Endpoint& address, const StopEvent& stop,
                                    std::chrono::milliseconds timeout = DIAL_TIMEOUT,
                                    const Connector& connector = {});
// The number of dials pending in the process.
std::size_t pending_dial_count();

// ---- workers ------------------------------------------------------------------------------------

// Spots a worker lets through, in order; an empty filter lets everything through.
using SpotFilter = std::function<std::vector<Spot>(const std::vector<Spot>&)>;

// Where a worker reports, called on the worker's thread. `spots`: the spots and the notify flag
// (false: show them without sound). `status`: a progress or failure line for the user (several lines
// allowed). Either may be empty.
struct WorkerSink {
    std::function<void(std::vector<Spot> spots, bool notify)> spots;
    std::function<void(const std::string& text)> status;
};

class Worker {
  public:
    virtual ~Worker() = default;
    // Does the work in the calling thread and returns when it is over or stopped.
    virtual void run() = 0;
    // Asks the worker to end soon. Safe on any thread, at any time, more than once.
    virtual void stop() { stop_.set(); }
    bool stopping() const { return stop_.is_set(); }

  protected:
    StopEvent stop_;
};

// The thread that runs one worker. The worker is shared with the thread, so the thread may outlive
// this object: destroying it stops the worker, joins the thread when it has ended and otherwise
// leaves it to end by itself.
class WorkerThread {
  public:
    // Starts the thread at once; `finished` runs on it after the worker's run returned.
    WorkerThread(std::shared_ptr<Worker> worker, std::function<void()> finished = {},
                 const char* name = "Kavlo-spots");
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void stop() { worker_->stop(); }
    // Waits at most `timeout` for the thread's end; true when it has ended.
    bool wait(std::chrono::milliseconds timeout);
    bool finished() const;
    Worker& worker() const { return *worker_; }

  private:
    struct Done;
    std::shared_ptr<Worker> worker_;
    std::shared_ptr<Done> done_;
    std::thread thread_;
};

// Fetches and parses the domestic document; gives up soon after `cancel` is set.
using LocalFetch = std::function<std::vector<Spot>(const std::atomic<bool>& cancel)>;

// Polls the domestic feed until stopped, through the poll gate. The first successful batch of a
// worker is delivered without sound.
class LocalWorker : public Worker {
  public:
    // `gate`: none for POLL_GATE; `fetch`: none for fetch_local of LOCAL_URL.
    explicit LocalWorker(WorkerSink sink, SpotFilter filter = {}, std::shared_ptr<PollGate> gate = {},
                         LocalFetch fetch = {});
    void run() override;
    // Also aborts a request in progress.
    void stop() override;

  private:
    WorkerSink sink_;
    SpotFilter filter_;
    std::shared_ptr<PollGate> gate_;
    LocalFetch fetch_;
    std::atomic<bool> cancel_{false};
};

// The waits of one telnet connection; tests shorten them.
struct RbnTimings {
    std::chrono::milliseconds dial = DIAL_TIMEOUT;
    std::chrono::milliseconds login{30'000};
    std::chrono::milliseconds receive{500};
    std::chrono::milliseconds batch{1'000};
};

inline constexpr std::size_t RBN_RECEIVE_BYTES = 8192;
inline constexpr std::size_t RBN_MAX_LINE = 65'536;
inline constexpr std::size_t RBN_BATCH_SPOTS = 100;
inline constexpr std::string_view NO_RECONNECT_SENTENCE =
    "自動連続再接続はしません。接続先を確認し、5分以上空けて再開してください。";

// One telnet connection from dial to close, run inline by its user (the rotation or a connection
// test); it never reconnects. Results are read after run returns.
class RbnWorker : public Worker {
  public:
    // `duration`: none for no limit. `connector`: none for platform::TcpStream::connect.
    RbnWorker(WorkerSink sink, std::string host, int port, std::string call,
              std::vector<std::string> commands = {},
              std::optional<std::chrono::milliseconds> duration = std::nullopt, Connector connector = {},
              SpotFilter filter = {});
    void run() override;
    // Also shuts the socket down in both directions, so that a waiting receive returns at once.
    void stop() override;

    RbnTimings timings;

    // The TCP connection was made.
    bool connected() const { return connected_.load(); }
    // The login line was sent.
    bool logged_in() const { return logged_in_.load(); }
    // Empty, or "{kind}: {text}" of the failure that ended the connection.
    std::string failure() const;

  private:
    void receive_loop(std::chrono::steady_clock::time_point began);
    void emit_status(const std::string& text) const;

    WorkerSink sink_;
    std::string host_;
    int port_;
    std::string call_;
    std::vector<std::string> commands_;
    std::optional<std::chrono::milliseconds> duration_;
    Connector connector_;
    SpotFilter filter_;

    std::atomic<bool> connected_{false};
    std::atomic<bool> logged_in_{false};
    mutable std::mutex mutex_;  // guards socket_ (not its use by run) and failure_
    std::optional<platform::TcpStream> socket_;
    std::string failure_;
};

}  // namespace kavlo::radio
