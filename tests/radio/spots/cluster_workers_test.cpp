/*
 * Runs the cluster workers on real threads: the bounded dial, a telnet session from login to its
 * end, the domestic poller, the texts for failures and the ownership of a worker by its thread.
 * Dials that must hang go through HangingConnector, sessions talk to a ClusterNode on the loopback
 * address, and a SinkRecorder gathers batches and status lines. The number of pending dials is
 * shared by the whole process, so the tests with hanging dials wait for it to return to zero;
 * otherwise their leftovers would take places from later dials.
 */
#include "radio/cluster_workers.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/http_client.h"
#include "radio/rbn_settings.h"
#include "tests/radio/spots/cluster_node.h"
#include "tests/store/support/store_test_util.h"

namespace radio = kavlo::radio;
using kavlo::test::ClusterNode;
using kavlo::test::SinkRecorder;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The same text answers two refusals: all places for pending dials are taken, or this endpoint's
// earlier dial has not ended.
const std::string NOT_FINISHED = "前の名前解決・接続処理が終了していません";

// A connector that stands for a name look-up hanging until the test lets it go. With `honours_abandon`
// it gives up as soon as its caller does (as a connect does); without, it hangs regardless (as a look-up).
struct HangingConnector {
    struct Latch {
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        int entered = 0;
    };
    // Shared and captured by value, because a dial can still be inside the connector after
    // bounded_connect has given up on it.
    std::shared_ptr<Latch> latch = std::make_shared<Latch>();
    bool honours_abandon = true;

    radio::Connector connector() const {
        // The flag is copied here, so honours_abandon has to be set before connector() is called.
        return [latch = latch, honours = honours_abandon](
                   const std::string&, int, std::chrono::milliseconds,
                   const std::atomic<bool>& abandon) -> kavlo::platform::TcpStream {
            // Setting abandon notifies nobody, so the loop below wakes every 10 ms to look at it;
            // a release wakes it at once.
            std::unique_lock lock(latch->mutex);
            ++latch->entered;
            latch->cv.notify_all();
            while (!latch->released && !(honours && abandon.load())) latch->cv.wait_for(lock, 10ms);
            // No stream is ever returned, so this text is how a test recognizes a dial that came
            // through to the connector and ended there.
            throw kavlo::platform::NetworkError("OSError", "released");
        };
    }
    void release() const {
        std::lock_guard lock(latch->mutex);
        // Stays set, so any later dial through the same latch ends at once instead of hanging.
        latch->released = true;
        latch->cv.notify_all();
    }
};

// Runs f and returns its failure as "Type: message". The fixed text for no exception makes a
// missing failure show up as an unequal string.
template <class F>
std::string source_failure(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return radio::failure_text(e);
    }
    return "<no failure>";
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    // The condition is tested before the time, so one that already holds succeeds even with no
    // time left. Polling is used because these conditions have nothing that could notify.
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// ---- bounded_connect --------------------------------------------------------------------------------

TEST(BoundedConnect, AtMostEightPendingDialsAndNeverTwoToOneEndpoint) {
    HangingConnector hanging;
    radio::StopEvent stop;
    std::vector<std::thread> dials;
    // Sized before the threads start, so each writes its own element without a lock and the vector
    // never moves. The elements are read only after the joins.
    std::vector<std::string> outcomes(8);
    for (int i = 0; i < 8; ++i) {
        dials.emplace_back([&, i] {
            outcomes[static_cast<std::size_t>(i)] = source_failure([&] {
                // Eight different ports, so that each dial counts as an endpoint of its own and
                // none is refused as a repeat.
                radio::bounded_connect({"node.example", 7000 + i}, stop, 60s, hanging.connector());
            });
        });
    }
    // All eight must be counted before the ninth is tried, or it could still get a place and hang
    // for its 60 seconds.
    ASSERT_TRUE(wait_until([] { return radio::pending_dial_count() == 8; }));
    // This endpoint has no dial of its own, so the refusal can only come from the limit on the
    // total.
    EXPECT_EQ(source_failure([&] {
                  radio::bounded_connect({"other.example", 23}, stop, 60s, hanging.connector());
              }),
              "TimeoutError: " + NOT_FINISHED);
    // Must end all eight callers with the stop text, long before their 60 seconds are over.
    stop.set();
    for (std::thread& t : dials) t.join();
    for (const std::string& outcome : outcomes) EXPECT_EQ(outcome, "TimeoutError: 接続を停止しました");
    // The connectors saw the abandonment, so the endpoints are free again soon after.
    EXPECT_TRUE(wait_until([] { return radio::pending_dial_count() == 0; }));
}

TEST(BoundedConnect, AHangingLookUpTimesOutAndKeepsItsEndpointUntilItEnds) {
    HangingConnector hanging;
    // The caller gives up after 300 ms, but the dial behind it stays pending, as a blocked look-up
    // would.
    hanging.honours_abandon = false;
    radio::StopEvent stop;
    const auto started = Clock::now();
    // The message gives the limit in seconds, 300 ms as 0.3.
    EXPECT_EQ(source_failure([&] {
                  radio::bounded_connect({"slow.example", 7000}, stop, 300ms, hanging.connector());
              }),
              "TimeoutError: 名前解決・接続の合計0.3秒タイムアウト");
    EXPECT_GE(Clock::now() - started, 300ms);
    // The first dial still holds the endpoint, so this one is refused with the other text and not
    // with a second timeout.
    EXPECT_EQ(source_failure([&] {
                  radio::bounded_connect({"slow.example", 7000}, stop, 300ms, hanging.connector());
              }),
              "TimeoutError: " + NOT_FINISHED);
    hanging.release();
    ASSERT_TRUE(wait_until([] { return radio::pending_dial_count() == 0; }));
    // The endpoint is free again: the dial reaches the connector, whose latch is now open, and
    // brings back the connector's own error.
    EXPECT_EQ(source_failure([&] {
                  radio::bounded_connect({"slow.example", 7000}, stop, 300ms, hanging.connector());
              }),
              "OSError: released");
}

TEST(BoundedConnect, TheDefaultConnectorReachesANodeAndReportsARefusal) {
    ClusterNode node;
    radio::StopEvent stop;
    kavlo::platform::TcpStream socket = radio::bounded_connect({"127.0.0.1", node.port()}, stop);
    EXPECT_TRUE(socket.is_open());
    EXPECT_TRUE(node.wait_for_verb("OPEN"));
    socket.close();
    EXPECT_TRUE(node.wait_for_verb("CLOSED"));

    // The node is destroyed as the lambda returns, which leaves a port number that was in use a
    // moment ago and now has no listener.
    const int closed_port = [&] {
        ClusterNode gone;
        return gone.port();
    }();
    // Only the type and its colon, 23 characters, are compared; the rest of the text comes from
    // the system.
    EXPECT_EQ(source_failure([&] {
                  radio::bounded_connect({"127.0.0.1", closed_port}, stop);
              }).substr(0, 23),
              "ConnectionRefusedError:");
}

// ---- one telnet connection -------------------------------------------------------------------------

struct Connection {
    std::shared_ptr<radio::RbnWorker> worker;
    std::unique_ptr<radio::WorkerThread> thread;
};

Connection connect(SinkRecorder& recorder, const ClusterNode& node, std::vector<std::string> commands = {},
                   std::optional<std::chrono::milliseconds> duration = std::nullopt,
                   std::chrono::milliseconds login = 30s, std::chrono::milliseconds receive = 500ms) {
    auto worker = std::make_shared<radio::RbnWorker>(recorder.sink(), "127.0.0.1", node.port(), "JA1TST",
                                                     std::move(commands), duration);
    // Set before the WorkerThread is made, because from then on run may read them on the other
    // thread.
    worker->timings.login = login;
    worker->timings.receive = receive;
    // The worker is shared, so a test can still ask for its failure and flags after the thread has
    // ended.
    return {worker, std::make_unique<radio::WorkerThread>(worker)};
}

TEST(RbnWorker, RefusesOptionsLogsInAndSendsTheProfileCommands) {
    // Three telnet options open the connection: DO 1, WILL 3 and WONT 5. The first is to be
    // answered with WONT 1, the second with DONT 3, which are the six bytes expected before the
    // call sign.
    ClusterNode node(1, "fffd01fffb03fffc05");
    SinkRecorder recorder;
    // A receive wait far longer than the waits below: only the stop's shutdown can end it in time.
    Connection c = connect(recorder, node, radio::profile_commands("CC Cluster"), std::nullopt, 30s, 120s);
    const std::string expected = std::string("\xff\xfc\x01\xff\xfe\x03", 6) +
                                 "JA1TST\r\nset/skimmer\r\nset/cw\r\nset/rtty\r\nset/ft4\r\nset/ft8\r\n";
    ASSERT_TRUE(node.wait_received(1, expected.size()));
    ASSERT_TRUE(recorder.wait_status("RBN：受信中"));
    // The expected length has already arrived, so this extra time is there to catch bytes sent too
    // many.
    node.listen(300ms);
    EXPECT_EQ(node.received(1), expected) << "WONT gets no answer and nothing else is sent";
    EXPECT_TRUE(c.worker->connected());
    EXPECT_TRUE(c.worker->logged_in());
    EXPECT_EQ(recorder.statuses(),
              (std::vector<std::string>{"RBN：接続中…", "RBN：接続成功", "RBN：受信中"}));

    // Stopping shuts the socket down at once, long before the receive wait would end.
    c.thread->stop();
    ASSERT_TRUE(node.wait_for_verb("CLOSED", 60s));
    EXPECT_TRUE(c.thread->wait(60s));
    EXPECT_EQ(recorder.statuses().size(), 3u) << "no failure line for a stop";
}

TEST(RbnWorker, BurstsGoOutAtAHundredAndALoneSpotWhenTheBatchTimeIsOver) {
    ClusterNode node;
    SinkRecorder recorder;
    Connection c = connect(recorder, node);
    ASSERT_TRUE(recorder.wait_status("RBN：受信中"));
    node.command("burst 150");
    ASSERT_TRUE(recorder.wait([](auto&, auto& batches) { return !batches.empty(); }));
    const SinkRecorder::Batch first = recorder.batches().front();
    // At least and not exactly a hundred, which leaves room for lines that arrive in the same
    // read.
    EXPECT_GE(first.spots.size(), 100u);
    EXPECT_TRUE(first.notify);
    EXPECT_EQ(first.spots.front().source, "RBN");
    EXPECT_EQ(first.spots.front().mode, "CW");
    // Counts over all batches, because how the remaining spots are divided depends on timing.
    ASSERT_TRUE(recorder.wait([](auto&, auto& batches) {
        std::size_t n = 0;
        for (const auto& b : batches) n += b.spots.size();
        return n == 150;
    }));

    // A lone spot is not held back for a hundred more: it goes out when the batch time is over.
    const std::size_t seen = recorder.batches().size();
    // All 150 spots are in and the batches were counted before this line is sent, so a further
    // batch can only hold this spot.
    node.command("line DX de JA1ZZZ-#: 14025.0 JA9ONE CW 20 dB 0000Z");
    ASSERT_TRUE(recorder.wait([&](auto&, auto& batches) { return batches.size() > seen; }, 60s));
    const SinkRecorder::Batch last = recorder.batches().back();
    ASSERT_EQ(last.spots.size(), 1u);
    EXPECT_EQ(last.spots[0].call, "JA9ONE");
}

TEST(RbnWorker, FailuresEndTheConnectionWithTheirReason) {
    struct Case {
        std::string command;  // sent after the login
        // The worker's failure has the type in front; the status line shows the same reason
        // without it.
        std::string failure;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"long 70000", "ValueError: RBN応答の1行が長すぎます", "RBN応答の1行が長すぎます"},
        {"close", "ConnectionError: 接続先が切断しました", "接続先が切断しました"},
    };
    for (const Case& k : cases) {
        ClusterNode node;
        SinkRecorder recorder;
        Connection c = connect(recorder, node);
        ASSERT_TRUE(recorder.wait_status("RBN：受信中")) << k.command;
        node.command(k.command);
        // Nobody calls stop here: the worker has to end by itself after the failure.
        ASSERT_TRUE(c.thread->wait(5s)) << k.command;
        EXPECT_EQ(c.worker->failure(), k.failure);
        EXPECT_EQ(recorder.statuses().back(),
                  "RBN接続失敗：" + k.shown +
                      "\n自動連続再接続はしません。接続先を確認し、5分以上空けて再開してください。");
    }
}

TEST(RbnWorker, NoLoginPromptEndsAfterTheLoginTime) {
    // An empty prompt, together with a login time of one second instead of thirty, lets the login
    // run out quickly.
    ClusterNode node(1, "", "");
    SinkRecorder recorder;
    Connection c = connect(recorder, node, {}, std::nullopt, 1s);
    ASSERT_TRUE(c.thread->wait(5s));
    EXPECT_TRUE(c.worker->connected());
    EXPECT_FALSE(c.worker->logged_in());
    EXPECT_EQ(c.worker->failure(), "TimeoutError: ログイン案内を確認できません");
    // The call sign must not go out unasked, so the node has received nothing at all.
    EXPECT_EQ(node.received(1), "");
}

TEST(RbnWorker, ADurationEndsTheConnectionWithTheLastBatch) {
    ClusterNode node;
    SinkRecorder recorder;
    Connection c = connect(recorder, node, {}, 1500ms);
    ASSERT_TRUE(recorder.wait_status("RBN：受信中"));
    // Three spots are far below a hundred, so they go out when the batch time is over or, at the
    // latest, with the end of the connection.
    node.command("burst 3");
    ASSERT_TRUE(c.thread->wait(5s));
    // Reaching the planned duration is a normal end and leaves no failure text.
    EXPECT_EQ(c.worker->failure(), "");
    std::size_t n = 0;
    for (const auto& b : recorder.batches()) n += b.spots.size();
    EXPECT_EQ(n, 3u);
    EXPECT_TRUE(node.wait_for_verb("CLOSED"));
}

// ---- the domestic poller ------------------------------------------------------------------------------

radio::Spot domestic(const std::string& call) {
    radio::Spot s;
    s.source = "国内";
    s.ident = call;
    s.call = call;
    s.freq = "7074";
    s.stamp = "2025-01-01T00:00:00+00:00";
    return s;
}

// A gate whose clock jumps five minutes on every reading, so that every poll is due at once.
std::shared_ptr<radio::PollGate> open_gate() {
    // Held by the clock itself, as it is used long after this function returns. The step of 301 is
    // one second more than the poll interval of 300: the readings are 301, 602 and so on.
    auto now = std::make_shared<std::atomic<long long>>(0);
    return std::make_shared<radio::PollGate>(
        [now] { return Clock::time_point(std::chrono::seconds(*now += 301)); });
}

TEST(LocalWorker, TheFirstBatchIsQuietAndLaterOnesRing) {
    SinkRecorder recorder;
    std::atomic<int> polls{0};
    auto worker = std::make_shared<radio::LocalWorker>(
        recorder.sink(),
        [](const std::vector<radio::Spot>& spots) {
            // Keeps the first of two spots, so a batch of one proves that the filter ran.
            return std::vector<radio::Spot>(spots.begin(), spots.begin() + 1);
        },
        open_gate(),
        [&](const std::atomic<bool>&) {
            ++polls;
            return std::vector<radio::Spot>{domestic("JA1AAA"), domestic("JA1BBB")};
        });
    radio::WorkerThread thread(worker);
    ASSERT_TRUE(recorder.wait([](auto&, auto& batches) { return batches.size() >= 2; }));
    // The gate is always open, so the worker would go on polling until it is told to stop.
    thread.stop();
    ASSERT_TRUE(thread.wait(2s));
    const auto batches = recorder.batches();
    EXPECT_FALSE(batches[0].notify);
    EXPECT_TRUE(batches[1].notify);
    EXPECT_EQ(batches[0].spots.size(), 1u) << "the filter applies";
    // The status counts the two spots that were fetched, before the filter, though the batch holds
    // one.
    EXPECT_EQ(recorder.statuses().front(),
              "国内スポット：取得成功 2件／5分間隔。開始時の既存情報は通知音なし。");
}

TEST(LocalWorker, WaitsForTheGateAndLengthensItAfterAFailure) {
    SinkRecorder recorder;
    auto gate = std::make_shared<radio::PollGate>();
    // Takes the first turn in the worker's place, so the worker finds the interval running and has
    // to report a wait of about 300 seconds.
    ASSERT_TRUE(gate->claim());
    auto waiting = std::make_shared<radio::LocalWorker>(
        recorder.sink(), radio::SpotFilter{}, gate,
        [](const std::atomic<bool>&) { return std::vector<radio::Spot>{}; });
    {
        radio::WorkerThread thread(waiting);
        EXPECT_EQ(recorder.wait_status("国内スポット："), "国内スポット：次回取得まで約300秒");
        // The stop cuts the five-minute wait short.
        thread.stop();
        EXPECT_TRUE(thread.wait(60s));
    }

    SinkRecorder failing_recorder;
    auto failing_gate = std::make_shared<radio::PollGate>();
    auto failing = std::make_shared<radio::LocalWorker>(
        failing_recorder.sink(), radio::SpotFilter{}, failing_gate,
        [](const std::atomic<bool>&) -> std::vector<radio::Spot> {
            // The last argument, 7200 seconds, is the wait the gate is expected to take over in
            // place of its usual interval.
            throw kavlo::net::InternetError("HTTP 503 x\nURL: u", 503, 7200);
        });
    radio::WorkerThread thread(failing);
    // The URL line of the message is folded into brackets, so the reason fits on one line.
    EXPECT_EQ(failing_recorder.wait_status("国内スポット取得失敗："),
              "国内スポット取得失敗：HTTP 503 x（u）\n待機時間を延長します。");
    // The waiting line that follows keeps the reason in view.
    const std::optional<std::string> next = failing_recorder.wait_status("国内スポット：次回取得まで");
    ASSERT_TRUE(next);
    // Only the end is compared, because the number of seconds before it depends on how fast the
    // test runs.
    EXPECT_TRUE(next->ends_with("秒（前回の取得失敗：HTTP 503 x（u））")) << *next;
    thread.stop();
    ASSERT_TRUE(thread.wait(2s));
    EXPECT_EQ(failing_gate->failures(), 1);
    // Leaves 100 of the 7200 seconds for the time the test itself takes.
    EXPECT_GT(failing_gate->remaining(), 7100.0);
}

TEST(SpotFailures, StatusLinesTellNetworkFailuresInJapaneseWithTheHost) {
    // Builds a failure in two layers, the transport error inside and the message with its URL
    // outside. throw_with_nested keeps the inner one only when called inside a handler, hence the
    // two try blocks.
    const auto internet = [](const std::string& first, const std::string& name) {
        try {
            try {
                throw kavlo::net::TransportError(kavlo::net::TransportError::Kind::connection, name,
                                                 "Could not resolve host: spots.example.jp");
            } catch (...) {
                std::throw_with_nested(kavlo::net::InternetError(
                    first + "\nURL: https://user@spots.example.jp:8443/feed.xml?x=1\n" + name + ": detail"));
            }
        } catch (const kavlo::net::InternetError& failure) {
            // No host is passed, so it has to come from the URL line, without user, port and path.
            return radio::failure_for_user(failure, {});
        }
        return std::string();
    };
    EXPECT_EQ(internet("通信エラー", "NameResolutionError"),
              "通信エラー：spots.example.jp "
              "の名前を解決できません（ホスト名とネットワーク接続を確認してください）");
    // The first line of the message stays in front, so the limit of 15 seconds is still shown; the
    // name of the inner error picks the words after the host.
    EXPECT_EQ(internet("タイムアウト（15秒）", "TimeoutError"),
              "タイムアウト（15秒）：spots.example.jp から応答がありません（タイムアウト）");
    EXPECT_EQ(
        internet("通信エラー", "SSLError"),
        "通信エラー：spots.example.jp との暗号化通信を確立できません（証明書・日時を確認してください）");

    const kavlo::platform::NetworkError refused("ConnectionRefusedError", "Connection refused");
    // This error carries no URL, so the host passed in is the one named.
    EXPECT_EQ(radio::failure_for_user(refused, "telnet.example.jp"),
              "telnet.example.jp に接続を拒否されました（ポート番号を確認してください）");
    // A name without a text of its own gets the general sentence, and the English detail is not
    // shown.
    const kavlo::platform::NetworkError unknown("OSError", "Network is unreachable");
    EXPECT_EQ(radio::failure_for_user(unknown, "telnet.example.jp"), "telnet.example.jp と通信できません");
    // The worker's own failures already carry a text for the user: it is passed on as it is,
    // without type or host.
    EXPECT_EQ(
        radio::failure_for_user(radio::SourceFailure("TimeoutError", "ログイン案内を確認できません"), "h"),
        "ログイン案内を確認できません");
}

// ---- worker threads ------------------------------------------------------------------------------------

// A worker that ignores stop until released and then writes to its own members.
class StubbornWorker : public radio::Worker {
  public:
    void run() override {
        while (!released.load()) std::this_thread::sleep_for(1ms);
        // Touches a member after the owner has gone; if the thread did not hold the worker, this
        // would write into freed memory.
        trail.assign(1000, 'x');
        // Set last, so that a test which sees it knows the write to trail is over.
        finished.store(true);
    }
    std::atomic<bool> released{false};
    std::atomic<bool> finished{false};
    std::string trail;
};

TEST(WorkerThread, AThreadThatOutlivesItsOwnerKeepsItsWorker) {
    auto worker = std::make_shared<StubbornWorker>();
    // Watches without owning: a second shared_ptr here would keep the worker alive and prove
    // nothing.
    std::weak_ptr<StubbornWorker> watch = worker;
    {
        radio::WorkerThread thread(worker);
        // From here on only the thread side holds the worker.
        worker.reset();
        EXPECT_FALSE(thread.wait(50ms));
    }  // left to end by itself
    auto alive = watch.lock();
    ASSERT_TRUE(alive);
    // Nothing in this test calls stop, so the request must have come from the end of the
    // WorkerThread.
    EXPECT_TRUE(alive->stopping());
    alive->released.store(true);
    ASSERT_TRUE(wait_until([&] { return alive->finished.load(); }));
    // The test's own hold has to go too, or the watch below could never expire.
    alive.reset();
    // The thread lets go a little after finished is set, so this is polled instead of checked
    // once.
    EXPECT_TRUE(wait_until([&] { return watch.expired(); })) << "the thread let go of it";
}

}  // namespace
