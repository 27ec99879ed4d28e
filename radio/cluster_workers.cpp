/*
 * Runs the two spot sources on background threads: a poller of the domestic document and a telnet
 * client for cluster nodes, each handing filtered spots and Japanese status lines to its sink. A
 * worker's run() loops until its stop event is set, and WorkerThread carries it and announces its
 * end. The poller asks a shared gate before each fetch and reports the outcome back to it. The
 * telnet client dials through a helper thread that the caller can give up on, logs in when
 * prompted, then cuts the byte stream into lines and delivers the parsed spots in batches.
 * Failures cross these layers as typed exceptions and become a log text or a user sentence at the
 * end.
 */
#include "radio/cluster_workers.h"

#include <algorithm>
#include <set>

#include "net/http_client.h"
#include "store/kit/diagnostics.h"
#include "store/kit/text.h"

namespace kavlo::radio {

using namespace std::chrono;
using Clock = steady_clock;
using platform::TcpStream;

// ---- StopEvent and failures -------------------------------------------------------------------------

void StopEvent::set() {
    {
        // Stored under the mutex although the flag is atomic: otherwise the store and the notify
        // could fall between a waiter's check of the flag and its going to sleep, and that waiter
        // would sleep out its whole timeout.
        std::lock_guard lock(mutex_);
        set_.store(true);
    }
    cv_.notify_all();
}

// True as soon as the event is set, at once if it already was; false when the timeout passes
// first. The predicate absorbs spurious wake-ups.
bool StopEvent::wait_for(nanoseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return set_.load(); });
}

// The log form, "kind: message". Failures that carry a kind of their own keep it; a
// std::invalid_argument, which is what the spot parsers throw, becomes "ValueError", and anything
// else keeps "Error".
std::string failure_text(const std::exception& failure) {
    std::string kind = "Error";
    if (const auto* source = dynamic_cast<const SourceFailure*>(&failure)) {
        kind = source->kind;
    } else if (const auto* network = dynamic_cast<const platform::NetworkError*>(&failure)) {
        kind = network->kind;
    } else if (dynamic_cast<const std::invalid_argument*>(&failure) != nullptr) {
        kind = "ValueError";
    }
    return kind + ": " + failure.what();
}

namespace {

// Turns a failure kind into a sentence for the user. An empty host is replaced by a general word
// for the peer, and an unlisted kind falls through to the general sentence at the end, so the
// result is never empty.
std::string network_reason(std::string_view kind, std::string_view host) {
    const std::string where(host.empty() ? std::string_view("接続先") : host);
    if (kind == "NameResolutionError")
        return where + " の名前を解決できません（ホスト名とネットワーク接続を確認してください）";
    if (kind == "ConnectionRefusedError")
        return where + " に接続を拒否されました（ポート番号を確認してください）";
    if (kind == "TimeoutError") return where + " から応答がありません（タイムアウト）";
    if (kind == "ConnectionResetError") return where + " との接続が切断されました";
    if (kind == "SSLError")
        return where + " との暗号化通信を確立できません（証明書・日時を確認してください）";
    return where + " と通信できません";
}

// The host of "URL: scheme://host[:port]/…", the second line of an internet failure.
std::string url_host(std::string_view message) {
    const std::size_t line = message.find("\nURL: ");
    if (line == std::string_view::npos) return {};
    std::string_view url = message.substr(line + 6);
    url = url.substr(0, url.find('\n'));
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    // The path goes before the search for "@", so that an "@" in a path or query is not taken for
    // the end of the user part.
    url = url.substr(0, url.find_first_of("/?#"));
    if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    // An address in brackets has colons of its own, and cutting at the first one would destroy it.
    if (!url.starts_with('[')) url = url.substr(0, url.find(':'));
    return std::string(url);
}

}  // namespace

// A network failure is worded from its kind alone. An internet failure gives its first line,
// followed by the reason of a nested transport error if there is one, else by the host in brackets
// if one is known. Other failures show their own message. An empty `host` lets the host be read
// from the message.
std::string failure_for_user(const std::exception& failure, std::string_view host) {
    if (const auto* network = dynamic_cast<const platform::NetworkError*>(&failure))
        return network_reason(network->kind, host);
    if (const auto* internet = dynamic_cast<const net::InternetError*>(&failure)) {
        const std::string_view message = internet->what();
        const std::string first(message.substr(0, message.find('\n')));
        const std::string where = host.empty() ? url_host(message) : std::string(host);
        try {
            // Does nothing when no cause is nested. A cause of another type is swallowed below,
            // and the text without a reason is used.
            std::rethrow_if_nested(*internet);
        } catch (const net::TransportError& cause) {
            return first + "：" + network_reason(cause.name, where);
        } catch (...) {
        }
        return where.empty() ? first : first + "（" + where + "）";
    }
    return failure.what();
}

// ---- bounded_connect ----------------------------------------------------------------------------------

namespace {

// The endpoints being dialled anywhere in the process. Never destroyed: dial threads may outlive
// everything else.
struct PendingDials {
    // Guards `endpoints`. It is not held together with a Dial's mutex, so the two have no locking
    // order to keep.
    std::mutex mutex;
    std::set<Endpoint> endpoints;
};

PendingDials& pending_dials() {
    static PendingDials& pending = *new PendingDials;
    return pending;
}

// A dial's failure, copied out of its thread: the caller throws a fresh exception of the same type, so
// that no exception object is ever shared between the two threads.
struct DialFailure {
    enum class Type { network, source, value, other } type = Type::other;
    std::string kind;
    std::string text;

    // Keeps the type, the kind and the text, which is what failure_text and failure_for_user look
    // at, so the failure raised again by the caller is worded like the first one.
    static DialFailure of(const std::exception& failure) {
        if (const auto* source = dynamic_cast<const SourceFailure*>(&failure))
            return {Type::source, source->kind, source->what()};
        if (const auto* network = dynamic_cast<const platform::NetworkError*>(&failure))
            return {Type::network, network->kind, network->what()};
        if (dynamic_cast<const std::invalid_argument*>(&failure) != nullptr)
            return {Type::value, {}, failure.what()};
        return {Type::other, {}, failure.what()};
    }

    [[noreturn]] void raise() const {
        switch (type) {
            case Type::source:
                throw SourceFailure(kind, text);
            case Type::network:
                throw platform::NetworkError(kind, text);
            case Type::value:
                throw std::invalid_argument(text);
            case Type::other:
                // Leaves the switch for the throw below it, so the function does not return for
                // any type.
                break;
        }
        throw std::runtime_error(text);
    }
};

// One dial, shared by its thread and its caller.
struct Dial {
    // Guards the fields below except `abandon`, which is atomic because the connector reads it in
    // the middle of a dial, without the lock.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    // Set by a caller that has given up. The thread tests it under the same mutex before storing
    // its socket, so a late connection dies with the thread's local variable and does not linger
    // here.
    bool abandoned = false;
    std::optional<TcpStream> socket;
    std::optional<DialFailure> failure;
    std::atomic<bool> abandon{false};
};

TcpStream default_connect(const std::string& host, int port, milliseconds timeout,
                          const std::atomic<bool>& abandon) {
    return TcpStream::connect(host, port, timeout, abandon);
}

}  // namespace

// Counts the endpoints still reserved, including those whose callers have already given up.
std::size_t pending_dial_count() {
    PendingDials& pending = pending_dials();
    std::lock_guard lock(pending.mutex);
    return pending.endpoints.size();
}

// Dials on a detached thread and waits for it at most about `timeout`, name resolution included,
// or until `stop` is set. On giving up it throws while the thread finishes alone, and the endpoint
// stays reserved until then. An empty `connector` means the default one.
TcpStream bounded_connect(const Endpoint& address, const StopEvent& stop, milliseconds timeout,
                          const Connector& connector) {
    const Clock::time_point started = Clock::now();
    PendingDials& pending = pending_dials();
    {
        std::lock_guard lock(pending.mutex);
        // Refuses a second dial to an endpoint whose earlier one is still running, and caps the
        // total. Without this, repeated attempts against a resolver that hangs would pile up
        // threads.
        if (pending.endpoints.contains(address) || pending.endpoints.size() >= MAX_PENDING_DIALS)
            throw SourceFailure("TimeoutError", "前の名前解決・接続処理が終了していません");
        pending.endpoints.insert(address);
    }
    auto dial = std::make_shared<Dial>();
    Connector connect = connector ? connector : Connector(default_connect);
    try {
        // The thread may outlive this call, so it owns copies of the address and the connector and
        // a share of the Dial. `pending` can be a reference because that object is never
        // destroyed.
        std::thread([dial, connect = std::move(connect), address, timeout, &pending] {
            platform::set_current_thread_name("Kavlo-RBN-connect");
            try {
                TcpStream socket = connect(address.first, address.second, timeout, dial->abandon);
                std::lock_guard lock(dial->mutex);
                if (!dial->abandoned) dial->socket = std::move(socket);
            } catch (const std::exception& failure) {
                // Copied before the lock is taken, and while the exception still exists.
                DialFailure copied = DialFailure::of(failure);
                std::lock_guard lock(dial->mutex);
                dial->failure = std::move(copied);
            } catch (...) {
                std::lock_guard lock(dial->mutex);
                dial->failure = DialFailure{DialFailure::Type::other, {}, "unknown failure"};
            }
            {
                // The reservation goes before `done` is set, so a caller that sees the dial end
                // can dial the same endpoint again at once without being refused.
                std::lock_guard lock(pending.mutex);
                pending.endpoints.erase(address);
            }
            {
                std::lock_guard lock(dial->mutex);
                dial->done = true;
            }
            dial->cv.notify_all();
        }).detach();
    } catch (...) {
        // No thread could be started, so nobody else would remove the reservation, and the
        // endpoint would be refused from then on.
        std::lock_guard lock(pending.mutex);
        pending.endpoints.erase(address);
        throw;
    }

    std::unique_lock lock(dial->mutex);
    while (!dial->done) {
        // A finished dial is tested first by the loop condition, so a result that is already there
        // wins over an expired timeout.
        if (stop.is_set() || Clock::now() - started >= timeout) {
            dial->abandoned = true;
            dial->abandon.store(true);
            dial->socket.reset();
            if (stop.is_set()) throw SourceFailure("TimeoutError", "接続を停止しました");
            throw SourceFailure("TimeoutError",
                                "名前解決・接続の合計" + net::seconds_text(timeout) + "秒タイムアウト");
        }
        // The stop event has a condition variable of its own and cannot wake this wait. The 50 ms
        // slice bounds how late a stop or the timeout is noticed; a finished dial wakes it
        // earlier.
        dial->cv.wait_for(lock, milliseconds(50));
    }
    // The dial ended, but a stop came too: the connection is dropped so that the caller does not
    // start work on it.
    if (stop.is_set()) {
        dial->socket.reset();
        throw SourceFailure("TimeoutError", "接続を停止しました");
    }
    if (dial->failure) dial->failure->raise();
    // A dial that is done, not abandoned and without a failure has stored its socket, so the
    // dereference holds.
    return std::move(*dial->socket);
}

// ---- WorkerThread -------------------------------------------------------------------------------------

struct WorkerThread::Done {
    // Held by shared_ptr on both sides, because a detached thread still sets it after the
    // WorkerThread is gone.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

WorkerThread::WorkerThread(std::shared_ptr<Worker> worker, std::function<void()> finished, const char* name)
    : worker_(std::move(worker)), done_(std::make_shared<Done>()) {
    // The thread shares ownership of the worker and captures nothing of `this`. Of `name` only the
    // pointer is copied, so the text must stay valid until the thread has named itself; a string
    // literal does.
    thread_ = std::thread([worker = worker_, done = done_, finished = std::move(finished), name] {
        platform::set_current_thread_name(name);
        try {
            worker->run();
        } catch (const std::exception& failure) {
            store::kit::log_warning(std::string("spot worker ended by a failure: ") + failure.what());
        }
        {
            std::lock_guard lock(done->mutex);
            done->done = true;
        }
        done->cv.notify_all();
        // Last, so that whoever hears of the end finds the thread ready to be joined.
        if (finished) finished();
    });
}

// Asks the worker to stop but does not wait for one that is still busy, so closing a window is not
// held up by the network. A detached worker may still be inside a sink call, and its `finished`
// callback runs later, so whatever these capture must outlive this object.
WorkerThread::~WorkerThread() {
    worker_->stop();
    if (finished()) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

// True when run() has ended within the timeout. It does not join, and the `finished` callback may
// still be to come.
bool WorkerThread::wait(milliseconds timeout) {
    std::unique_lock lock(done_->mutex);
    return done_->cv.wait_for(lock, timeout, [this] { return done_->done; });
}

bool WorkerThread::finished() const {
    std::lock_guard lock(done_->mutex);
    return done_->done;
}

// ---- LocalWorker -------------------------------------------------------------------------------------

LocalWorker::LocalWorker(WorkerSink sink, SpotFilter filter, std::shared_ptr<PollGate> gate, LocalFetch fetch)
    : sink_(std::move(sink)),
      filter_(std::move(filter)),
      gate_(gate ? std::move(gate) : std::shared_ptr<PollGate>(&POLL_GATE, [](PollGate*) {})),
      fetch_(fetch ? std::move(fetch) : LocalFetch([](const std::atomic<bool>& cancel) {
          return fetch_local(nullptr, LOCAL_URL, net::DEFAULT_TIMEOUT, &cancel);
      })) {}

void LocalWorker::stop() {
    cancel_.store(true);
    Worker::stop();
}

// Each round either claims the gate and fetches, or shows the time left and sleeps a little. Both
// paths return to the test of the stop event.
void LocalWorker::run() {
    bool first = true;
    const auto status = [this](const std::string& text) {
        if (sink_.status) sink_.status(text);
    };
    // Why the last fetch failed, until one succeeds: the waiting line that follows a failure at once
    // would otherwise hide it from a window that shows only its newest status.
    std::string last_failure;
    while (!stop_.is_set()) {
        if (!gate_->claim()) {
            const double remaining = gate_->remaining();
            // Rounded down plus one, so that the line does not promise too little: 299.4 s left
            // shows 300, and 0 shows 1.
            status("国内スポット：次回取得まで約" + std::to_string(static_cast<long long>(remaining) + 1) +
                   "秒" +
                   (last_failure.empty() ? std::string() : "（前回の取得失敗：" + last_failure + "）"));
            // At most 10 s, so the countdown is refreshed and a change made to the shared gate by
            // another worker is noticed; at least 0.1 s, so that a remainder near zero does not
            // become a busy loop.
            stop_.wait_for(duration_cast<nanoseconds>(duration<double>(std::clamp(remaining, 0.1, 10.0))));
            continue;
        }
        try {
            std::vector<Spot> spots = fetch_(cancel_);
            gate_->succeeded();
            if (stop_.is_set()) return;
            // Counted before the filter and before the vector may be moved away: the status
            // reports what the document held, not what passed.
            const std::size_t count = spots.size();
            // The second argument is false for the first successful fetch, whose spots were there
            // before the start and should make no sound. Failed fetches before it leave `first`
            // set.
            if (sink_.spots) sink_.spots(filter_ ? filter_(spots) : std::move(spots), !first);
            first = false;
            last_failure.clear();
            status("国内スポット：取得成功 " + std::to_string(count) +
                   "件／5分間隔。開始時の既存情報は通知音なし。");
        } catch (const std::exception& failure) {
            // A request aborted by stop is no failure of the feed and must not lengthen the back-off.
            if (stop_.is_set()) return;
            const auto* internet = dynamic_cast<const net::InternetError*>(&failure);
            // Only an internet failure can carry a waiting time asked for by the server. Others,
            // such as a document that does not parse, pass 0 and get the gate's own back-off.
            gate_->failed(internet != nullptr ? internet->retry_after : 0);
            store::kit::log_warning(std::string("domestic spot fetch failed: ") + failure.what());
            last_failure = failure_for_user(failure, {});
            status("国内スポット取得失敗：" + last_failure + "\n待機時間を延長します。");
        }
    }
}

// ---- RbnWorker ---------------------------------------------------------------------------------------

namespace {

// The four verbs are consecutive, so the range test from WILL to DONT below covers them all.
constexpr unsigned char IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254;

// Answers every WILL with DONT and every DO with WONT (WONT and DONT need no answer) and takes the
// three bytes out of the buffer. Option 10 is left alone.
std::string refuse_options(std::string& buffer) {
    std::string answer;
    // Needs three bytes from `at`, so a sequence cut off by the end of a read stays in the buffer
    // until the rest arrives. Bytes 255 251 1 are answered with 255 254 1, and 255 253 3 with 255
    // 252 3.
    for (std::size_t at = 0; at + 2 < buffer.size();) {
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(buffer[i]); };
        if (b(at) == IAC && b(at + 1) >= WILL && b(at + 1) <= DONT && b(at + 2) != 10) {
            if (b(at + 1) == WILL)
                answer += {static_cast<char>(IAC), static_cast<char>(DONT), buffer[at + 2]};
            if (b(at + 1) == DO) answer += {static_cast<char>(IAC), static_cast<char>(WONT), buffer[at + 2]};
            // `at` stays put, because the bytes after the sequence have moved down to it and may
            // begin another.
            buffer.erase(at, 3);
        } else {
            ++at;
        }
    }
    return answer;
}

bool is_space_byte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// "login", "call", "callsign", "user" or "username" in any letter case, optional white space, ":".
bool has_login_prompt(std::string_view buffer) {
    const std::string lower = store::kit::text::ascii_lower(buffer);
    const auto colon_after = [&](std::size_t at) {
        while (at < lower.size() && is_space_byte(lower[at])) ++at;
        return at < lower.size() && lower[at] == ':';
    };
    const std::pair<std::string_view, std::string_view> words[] = {
        {"login", ""}, {"call", "sign"}, {"user", "name"}};
    for (const auto& [word, tail] : words) {
        // Goes through all occurrences, because an earlier "login" without a colon must not hide a
        // later "login:". In "username:" the word "user" is followed by "n", so the tail "name" is
        // tried and the colon after it is found.
        for (std::size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
            const std::size_t end = at + word.size();
            if (colon_after(end)) return true;
            if (!tail.empty() && lower.compare(end, tail.size(), tail) == 0 && colon_after(end + tail.size()))
                return true;
        }
    }
    return false;
}

// ASCII with U+FFFD for every other byte.
std::string ascii_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80) {
            out += c;
        } else {
            // One replacement for each byte, so a two-byte character gives two. The text is valid
            // UTF-8 whatever encoding the node uses.
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

}  // namespace

RbnWorker::RbnWorker(WorkerSink sink, std::string host, int port, std::string call,
                     std::vector<std::string> commands, std::optional<milliseconds> duration,
                     Connector connector, SpotFilter filter)
    : sink_(std::move(sink)),
      host_(std::move(host)),
      port_(port),
      call_(std::move(call)),
      commands_(std::move(commands)),
      duration_(duration),
      connector_(std::move(connector)),
      filter_(std::move(filter)) {}

// The event is set before the shutdown, so when the shutdown makes the worker's receive fail,
// run() already sees the stop and reports no failure. The lock keeps run() from closing the socket
// meanwhile. During a dial there is no socket yet, and bounded_connect watches the event itself.
void RbnWorker::stop() {
    Worker::stop();
    std::lock_guard lock(mutex_);
    if (socket_) socket_->shutdown();
}

// Empty as long as no failure was recorded. The lock is needed because the worker's thread writes
// the text.
std::string RbnWorker::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void RbnWorker::emit_status(const std::string& text) const {
    if (sink_.status) sink_.status(text);
}

// Makes one connection and does not retry. Reaching the duration ends it without a failure.
void RbnWorker::run() {
    if (stop_.is_set()) return;
    // Taken before the dial, so the time spent connecting counts towards the duration.
    const Clock::time_point began = Clock::now();
    try {
        emit_status("RBN：接続中…");
        TcpStream socket = bounded_connect({host_, port_}, stop_, timings.dial, connector_);
        {
            std::lock_guard lock(mutex_);
            socket_ = std::move(socket);
            // A stop that came while the socket was being handed over found nothing to shut down.
            if (stop_.is_set()) socket_->shutdown();
        }
        connected_.store(true);
        emit_status("RBN：接続成功");
        receive_loop(began);
    } catch (const std::exception& failure) {
        const std::string text = failure_text(failure);
        {
            std::lock_guard lock(mutex_);
            failure_ = text;
        }
        // The failure text is kept in any case, but after a stop the broken connection was
        // intended, so it is neither logged nor shown.
        if (!stop_.is_set()) {
            store::kit::log_warning("telnet spot connection to " + host_ + " failed: " + text);
            emit_status("RBN接続失敗：" + failure_for_user(failure, host_) + "\n" +
                        std::string(NO_RECONNECT_SENTENCE));
        }
    }
    // Closed under the lock, so that stop() finds either an open socket or none.
    std::lock_guard lock(mutex_);
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
}

void RbnWorker::receive_loop(Clock::time_point began) {
    // Only this thread closes the socket, so it is used here without the lock.
    TcpStream& socket = *socket_;
    std::string buffer;
    // Starts after the connection is made, so a slow dial does not shorten the time for the
    // prompt.
    const Clock::time_point login_deadline = Clock::now() + timings.login;
    std::vector<Spot> batch;
    Clock::time_point batch_clock = Clock::now();

    while (!stop_.is_set() && (!duration_ || Clock::now() - began < *duration_)) {
        std::optional<std::string> data = socket.receive(RBN_RECEIVE_BYTES, timings.receive);
        if (data) {
            // An empty string means that the peer closed. No value at all is just a quiet
            // interval, and the loop goes on to the deadline and batch checks below.
            if (data->empty()) throw SourceFailure("ConnectionError", "接続先が切断しました");
            buffer += *data;
            // Done before the buffer is read as text, so that negotiation bytes do not end up in
            // the prompt or in a spot line.
            const std::string answer = refuse_options(buffer);
            if (!answer.empty()) socket.send_all(answer);
            // Looks at the raw buffer and not at finished lines, since a prompt usually waits for
            // input without a line end. Once logged in, the test is skipped and the call and
            // commands are not sent again.
            if (!logged_in_.load() && has_login_prompt(buffer)) {
                std::string login = call_ + "\r\n";
                for (const std::string& command : commands_) login += command + "\r\n";
                socket.send_all(login);
                logged_in_.store(true);
                emit_status("RBN：受信中");
            }
            std::vector<Spot> parsed;
            std::size_t start = 0;
            // Takes finished lines and leaves the rest for the next read: "a\nb\nc" gives "a" and
            // "b", `start` ends at 4, and "c" remains after the erase.
            for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string line = ascii_text(std::string_view(buffer).substr(start, end - start));
                if (std::optional<Spot> spot = parse_rbn(line)) parsed.push_back(std::move(*spot));
            }
            buffer.erase(0, start);
            if (!parsed.empty()) {
                if (filter_) parsed = filter_(parsed);
                batch.insert(batch.end(), std::make_move_iterator(parsed.begin()),
                             std::make_move_iterator(parsed.end()));
            }
            // Measures the unfinished line alone, as the finished ones are gone by now. It bounds
            // the memory a node that sends no line end can take.
            if (buffer.size() > RBN_MAX_LINE) throw SourceFailure("ValueError", "RBN応答の1行が長すぎます");
        }
        if (!logged_in_.load() && Clock::now() > login_deadline)
            throw SourceFailure("TimeoutError", "ログイン案内を確認できません");
        // Time runs from the previous delivery, not from the first spot waiting, so a spot after a
        // long silence goes out at once while a busy stream is grouped. A full batch does not wait
        // for the time.
        if (!batch.empty() &&
            (Clock::now() - batch_clock >= timings.batch || batch.size() >= RBN_BATCH_SPOTS)) {
            if (sink_.spots) sink_.spots(std::move(batch), true);
            // A moved-from vector has no guaranteed content, so it is emptied before it is filled
            // again.
            batch.clear();
            batch_clock = Clock::now();
        }
    }
    // Delivers what was still waiting when the duration ran out. After a stop the remainder is
    // dropped.
    if (!batch.empty() && !stop_.is_set() && sink_.spots) sink_.spots(std::move(batch), true);
}

}  // namespace kavlo::radio
