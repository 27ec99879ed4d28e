/*
 * Drives the spot feed from both ends: some tests hand spots straight to receive() and look at the
 * signals and snapshot(), others let workers dial a loopback node or fetch from a loopback server.
 * What workers report reaches the feed through this thread's event loop, so those tests pump
 * events between cause and check. A connected Window records what the feed emits, but whether
 * spots are emitted at all, and which workers run, depends on the subscriptions. A worker stops in
 * two steps, retiring first and gone later, and several tests rest on that gap.
 */
#include "radio/spot_feed.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <nlohmann/json.hpp>
#include <thread>

#include "radio/cluster_workers.h"
#include "radio/rbn_cycle.h"
#include "radio/rbn_settings.h"
#include "store/storage/repository.h"
#include "tests/radio/loopback.h"
#include "tests/radio/spots/cluster_node.h"
#include "tests/store/support/store_test_util.h"

namespace radio = kavlo::radio;
using Json = nlohmann::ordered_json;
using kavlo::store::storage::Repository;
using kavlo::test::ClusterNode;
using kavlo::test::failure_text;
using kavlo::test::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The condition is tested before the deadline, so one that already holds returns true without
// processing an event. processEvents returns at once when nothing is queued, hence the 2 ms sleep,
// which keeps the loop from spinning. A timeout gives false, so callers that need the condition
// wrap the call in ASSERT_TRUE.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The frequency stays text, so a test can feed two spellings of one value, or one that is no
// number.
radio::Spot telnet(std::string call, std::string freq, std::string mode, std::string stamp) {
    radio::Spot s;
    s.source = "RBN";
    s.call = std::move(call);
    s.freq = std::move(freq);
    s.mode = std::move(mode);
    s.stamp = std::move(stamp);
    return s;
}

// Frequency and stamp are fixed, so only the ident and the call tell two of these spots apart.
radio::Spot domestic(std::string ident, std::string call) {
    radio::Spot s;
    s.source = "国内";
    s.ident = std::move(ident);
    s.call = std::move(call);
    s.freq = "7074";
    s.stamp = "2025-06-01T12:00:00+00:00";
    return s;
}

// What a window would see.
struct Window {
    // The owner is the context object of the three connections, so they end with it, and it is
    // also the key the tests subscribe and unsubscribe with. Connecting is not subscribing: the
    // constructor leaves the feed without a client.
    explicit Window(radio::SpotFeed& feed) {
        QObject::connect(&feed, &radio::SpotFeed::delivered, &owner,
                         [this](const std::vector<radio::Spot>& spots, bool notify) {
                             for (const radio::Spot& s : spots) delivered.push_back(s.call + "@" + s.freq);
                             // One entry for each signal, not for each spot, so the length of this
                             // list counts deliveries.
                             notifies.push_back(notify);
                         });
        QObject::connect(&feed, &radio::SpotFeed::updated, &owner,
                         [this](const std::vector<radio::Spot>& spots) {
                             for (const radio::Spot& s : spots) updated.push_back(s.call + "@" + s.freq);
                         });
        QObject::connect(&feed, &radio::SpotFeed::message, &owner,
                         [this](const std::string& text) { messages.push_back(text); });
    }
    // Hands over the deliveries since the last call and leaves the list empty. The other lists
    // keep growing for the whole test.
    std::vector<std::string> take() { return std::exchange(delivered, {}); }
    QObject owner;
    std::vector<std::string> delivered;
    std::vector<std::string> updated;
    std::vector<bool> notifies;
    std::vector<std::string> messages;
};

// A feed whose monotonic clock the test sets, with one subscriber that wants nothing.
struct DedupeFeed {
    // Members are built in the order of their declaration: now has its value before the feed can
    // ask the clock, and the feed exists before the window connects to it.
    DedupeFeed() : feed(nullptr, nullptr, options()), window(feed) {
        // Wanting neither source starts no worker and needs no settings, which are null here, yet
        // it counts as a subscriber, without which receive() would only fill the cache.
        feed.subscribe(&window.owner, false, false);
    }
    radio::SpotFeed::Options options() {
        radio::SpotFeed::Options o;
        // The lambda reads now at each call, so raising the field moves the feed's time. It holds
        // this, so the object must stay where it was built.
        o.clock = [this] { return Clock::time_point(std::chrono::seconds(now)); };
        return o;
    }
    long now = 1000;
    radio::SpotFeed feed;
    Window window;
};

TEST(SpotFeed, RepeatsAreHeldBackForFiveMinutesAndExactRepeatsForGood) {
    DedupeFeed f;
    f.feed.receive({telnet("JA1ABC", "7012.5", "CW", "2025-06-01T12:00:00+00:00")}, true);
    EXPECT_EQ(f.window.take(), std::vector<std::string>{"JA1ABC@7012.5"});
    f.now += 200;
    // At 1200, 200 s after the delivery, the first spot differs from the delivered one only in
    // letter case and a trailing zero and is held back. The second has another frequency and
    // passes.
    f.feed.receive({telnet("ja1abc", "7012.50", "cw", "2025-06-01T12:03:00+00:00"),
                    telnet("JA1ABC", "7012.6", "CW", "2025-06-01T12:03:00+00:00")},
                   true);
    EXPECT_EQ(f.window.take(), std::vector<std::string>{"JA1ABC@7012.6"}) << "7012.5 and 7012.50 are one key";
    // 1000 + 200 + 101 = 1301: 301 s after the delivery but only 101 s after the held-back repeat.
    // That the spot passes shows that the five minutes run from the last delivery and are not
    // extended by repeats.
    f.now += 101;
    f.feed.receive({telnet("JA1ABC", "7012.5", "CW", "2025-06-01T12:05:00+00:00"),
                    telnet("JA1ABC", "7012.5", "CW", "2025-06-01T12:00:00+00:00")},
                   true);
    EXPECT_EQ(f.window.take(), std::vector<std::string>{"JA1ABC@7012.5"})
        << "301 s later a new stamp is delivered, the first stamp never again";
    EXPECT_TRUE(f.window.updated.empty()) << "held-back CW spots are no updates";
    EXPECT_EQ(f.window.notifies, (std::vector<bool>{true, true, true}));
}

TEST(SpotFeed, FtSpotsShareTheirBucketAndHeldBackOnesAreUpdates) {
    DedupeFeed f;
    // 14071.0 and 14074.9 fall into one bucket and 14075.0 begins the next. The second spot is
    // therefore a repeat of the first and comes out as an update, while the third is delivered as
    // new.
    f.feed.receive({telnet("JA1FT", "14071.0", "FT8", "2025-06-01T12:00:00+00:00"),
                    telnet("JA1FT", "14074.9", "FT8", "2025-06-01T12:01:00+00:00"),
                    telnet("JA1FT", "14075.0", "FT8", "2025-06-01T12:01:00+00:00")},
                   false);
    EXPECT_EQ(f.window.take(), (std::vector<std::string>{"JA1FT@14071.0", "JA1FT@14075.0"}));
    EXPECT_EQ(f.window.updated, std::vector<std::string>{"JA1FT@14074.9"});
    EXPECT_EQ(f.window.notifies, std::vector<bool>{false});
    // The cache holds the latest of each identity; an older stamp changes nothing.
    f.feed.receive({telnet("JA1FT", "14072.0", "FT8", "2025-06-01T11:00:00+00:00")}, true);
    // The 11:00 spot at 14072.0 belongs to the first bucket but is older than the 12:01 entry
    // there, so it neither replaces that entry nor moves it behind 14075.0.
    const std::vector<radio::Spot> cached = f.feed.snapshot(false, true);
    ASSERT_EQ(cached.size(), 2u);
    EXPECT_EQ(cached[0].freq, "14074.9");
    EXPECT_EQ(cached[1].freq, "14075.0");
    // An unreadable frequency is dropped.
    f.feed.receive({telnet("JA1BAD", "7o12", "CW", "2025-06-01T12:00:00+00:00")}, true);
    EXPECT_EQ(f.feed.snapshot(false, true).size(), 2u);
}

TEST(SpotFeed, TheCacheFillsWithoutSubscribersAndSnapshotsChooseSources) {
    radio::SpotFeed feed(nullptr);
    Window window(feed);
    feed.receive({domestic("1", "JA1AAA"), telnet("JA1ABC", "7012.5", "CW", "2025-06-01T12:00:00+00:00"),
                  domestic("2", "JA1BBB")},
                 true);
    // Receiving ident 1 again adds no second entry but moves it to the end. That is why the
    // snapshot below lists JA1AAA last: its order is that of the latest arrival, oldest first.
    feed.receive({domestic("1", "JA1AAA")}, true);
    EXPECT_TRUE(window.delivered.empty());
    const auto calls = [](const std::vector<radio::Spot>& spots) {
        std::vector<std::string> out;
        for (const radio::Spot& s : spots) out.push_back(s.call);
        return out;
    };
    EXPECT_EQ(calls(feed.snapshot(true, true)), (std::vector<std::string>{"JA1ABC", "JA1BBB", "JA1AAA"}));
    // The first flag picks the domestic spots, the second the telnet ones.
    EXPECT_EQ(calls(feed.snapshot(true, false)), (std::vector<std::string>{"JA1BBB", "JA1AAA"}));
    EXPECT_TRUE(feed.snapshot(false, false).empty());
    // Domestic spots are not held back: every poll brings the whole document again.
    feed.subscribe(&window.owner, false, false);
    feed.receive({domestic("1", "JA1AAA")}, true);
    EXPECT_EQ(window.delivered, std::vector<std::string>{"JA1AAA@7074"});
}

// A data root whose slot A points at the node.
struct TelnetRoot {
    explicit TelnetRoot(int port) {
        Json nodes = Json::array();
        nodes.push_back(Json{{"host", "127.0.0.1"}, {"port", port}, {"enabled", true}});
        // Four more entries, without a host and disabled, leave the node as the only one a
        // rotation can dial.
        for (int i = 1; i < 5; ++i) nodes.push_back(Json{{"host", ""}, {"port", 7000}, {"enabled", false}});
        document = Json{{"own", "JA1TST"}, {"nodes", nodes}};
        // The file has to be in place before the settings are built on this root. The document is
        // kept as a member so that a test can change one field and save it again.
        kavlo::test::spit(root / "config/rbn.json", radio::rbn_bytes(radio::validate(document)));
        settings = std::make_unique<radio::RbnSettings>(Repository(root.path()));
    }
    TempDir root;
    Json document;
    std::unique_ptr<radio::RbnSettings> settings;
};

// Short slots and gaps, so that a new rotation may dial the same node at once.
radio::SpotFeed::Options quick_rotation(
    std::function<std::vector<radio::Spot>(const std::atomic<bool>&)> fetch = {}) {
    radio::SpotFeed::Options o;
    o.make_rotation = [](radio::WorkerSink sink, std::shared_ptr<const radio::RbnData> data,
                         std::shared_ptr<radio::RetryBook> retries) {
        return std::make_shared<radio::RbnCycleWorker>(std::move(sink), std::move(data), std::move(retries),
                                                       radio::RbnWorkerFactory{}, 60s, 200ms);
    };
    // Without a fetch function the feed keeps its own way of making the domestic worker. With one,
    // each worker gets a new gate and so shares no polling state with an earlier worker.
    if (fetch) {
        o.make_local = [fetch](radio::WorkerSink sink) {
            auto gate = std::make_shared<radio::PollGate>();
            return std::make_shared<radio::LocalWorker>(std::move(sink), radio::SpotFilter{}, gate, fetch);
        };
    }
    return o;
}

TEST(SpotFeed, SubscribingForTelnetSpotsNeedsUsableSettings) {
    radio::SpotFeed bare(nullptr);
    QObject owner;
    // The client asks for both sources. The refusal of the telnet part leaves it unregistered
    // altogether, not subscribed to the domestic half.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { bare.subscribe(&owner, true, true); }),
              "共通RBN設定がありません。");
    EXPECT_TRUE(bare.clients().empty());

    TempDir root;
    radio::RbnSettings settings{Repository(root.path())};  // no log, so no login call
    radio::SpotFeed feed(&settings, nullptr, quick_rotation());
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { feed.subscribe(&owner, false, true); }),
              "RBN設定でログインコールを保存してください。");
    EXPECT_TRUE(feed.clients().empty());
    EXPECT_FALSE(feed.has_active(radio::KIND_RBN));
}

TEST(SpotFeed, TwoWindowsShareOneConnection) {
    ClusterNode node;
    TelnetRoot root(node.port());
    radio::SpotFeed feed(root.settings.get(), nullptr, quick_rotation());
    Window first(feed), second(feed);
    feed.subscribe(&first.owner, false, true);
    feed.subscribe(&second.owner, false, true);
    ASSERT_TRUE(node.wait_for_verb("OPEN"));
    // The login is the call and a line end: JA1TST plus CR LF makes 8 bytes.
    ASSERT_TRUE(node.wait_received(1, 8));  // the login
    // The second window still wants telnet spots, so the rotation goes on and is not even marked
    // as retiring.
    feed.unsubscribe(&first.owner);
    EXPECT_TRUE(feed.has_active(radio::KIND_RBN));
    EXPECT_FALSE(feed.is_retiring(radio::KIND_RBN));
    node.command("burst 5");
    ASSERT_TRUE(pump_until([&] { return second.delivered.size() == 5; }));
    // The first window has unsubscribed but is still connected. Unsubscribing gives up the claim
    // on the worker, not the signal, so both lists hold the same five spots.
    EXPECT_EQ(first.delivered, second.delivered) << "one signal for both windows";
    EXPECT_FALSE(node.wait_for_verb("OPEN", 200ms)) << "a single connection";
    EXPECT_TRUE(std::find(second.messages.begin(), second.messages.end(), "RBN A：RBN：受信中") !=
                second.messages.end());

    feed.unsubscribe(&second.owner);
    // With the last client gone the rotation is told to stop but still counts as active. Its end
    // is taken in by the event loop, hence the pumping two lines on.
    EXPECT_TRUE(feed.is_retiring(radio::KIND_RBN));
    ASSERT_TRUE(node.wait_for_verb("CLOSED"));
    ASSERT_TRUE(pump_until([&] { return !feed.has_active(radio::KIND_RBN); }));
}

TEST(SpotFeed, ASavedSettingRestartsTheRotationOnlyAfterTheOldOneEnded) {
    ClusterNode node;
    TelnetRoot root(node.port());
    radio::SpotFeed feed(root.settings.get(), nullptr, quick_rotation());
    Window window(feed);
    feed.subscribe(&window.owner, false, true);
    ASSERT_TRUE(node.wait_received(1, 8));

    root.document["own"] = "JA1NEW";
    root.settings->save(root.document);
    // The save reaches the feed within the call: the old rotation is retiring before a single
    // event has been pumped.
    EXPECT_TRUE(feed.is_retiring(radio::KIND_RBN));
    // Pumping lets the feed learn that the old rotation has ended and start the next one.
    // Connection 2 is complete at 8 bytes, JA1NEW plus CR LF.
    ASSERT_TRUE(pump_until([&] {
        node.listen(10ms);
        return node.received(2).size() >= 8;
    }));
    EXPECT_EQ(node.received(2), "JA1NEW\r\n");
    std::vector<std::string> order;
    for (const ClusterNode::Event& e : node.events()) {
        if (e.verb == "OPEN" || e.verb == "CLOSED")
            order.push_back(e.verb + " " + std::to_string(e.connection));
    }
    // CLOSED 1 before OPEN 2 is the point of the test: the two rotations never hold a connection
    // to the node at the same time.
    EXPECT_EQ(order, (std::vector<std::string>{"OPEN 1", "CLOSED 1", "OPEN 2"}));
    feed.shutdown();
    EXPECT_TRUE(node.wait_for_verb("CLOSED"));
}

TEST(SpotFeed, ShutdownAbortsAStalledDomesticFetch) {
    kavlo::test::LoopbackServer server = kavlo::test::LoopbackServer::python();
    // Static storage lets the fetch lambda use the client without capturing it and keeps it alive
    // longer than the worker thread that calls it.
    static const kavlo::net::HttpsClient client(kavlo::test::test_pki().ca.string());
    auto fetching = std::make_shared<std::atomic<int>>(0);
    const std::string url = server.url("/stall-headers");
    radio::SpotFeed feed(nullptr, nullptr, quick_rotation([fetching, url](const std::atomic<bool>& cancel) {
                             ++*fetching;
                             // The destructor counts down however the fetch ends, by return or by
                             // exception, so a count of 0 means that no fetch is still running.
                             struct Leave {
                                 std::shared_ptr<std::atomic<int>> count;
                                 ~Leave() { --*count; }
                             } leave{fetching};
                             // The 15 s allowed here are well above the 5 s checked below, so a
                             // shutdown in time must come from the cancel flag and not from the
                             // fetch giving up by itself.
                             return radio::fetch_local(&client, url, 15s, &cancel);
                         }));
    Window window(feed);
    feed.subscribe(&window.owner, true, false);
    ASSERT_TRUE(pump_until([&] { return fetching->load() == 1; }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(server.wait_for_line("STALLED"));  // the request has reached the server

    const auto started = Clock::now();
    feed.shutdown();
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_EQ(fetching->load(), 0) << "the worker's thread has ended";
    EXPECT_FALSE(feed.has_active(radio::KIND_LOCAL));
    // A failure line posted by the worker before it ended would still be queued, so the queue is
    // run before the check that there is none.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.messages.empty()) << "no failure line for a stop";

    // Nothing starts after the shutdown.
    feed.subscribe(&window.owner, true, false);
    EXPECT_FALSE(feed.has_active(radio::KIND_LOCAL));
}

TEST(SpotFeed, OneFeedPerDataRootOnTheApplication) {
    TempDir root;
    radio::SpotFeed& feed = radio::get_feed(Repository(root.path()));
    // Another Repository object on the same path finds the same feed, so the data root decides and
    // not the object passed in.
    EXPECT_EQ(&radio::get_feed(Repository(root.path())), &feed);
    EXPECT_EQ(feed.settings(), &radio::get_settings(Repository(root.path())));
    EXPECT_EQ(feed.parent(), QCoreApplication::instance());
    // Deleting a QObject takes it out of its parent's children, so the application will not delete
    // it again. The feed goes here, ahead of the temporary folder it reads from.
    delete &feed;
}

// Subscriptions, settings changes, stops and shutdowns in quick succession while both kinds of
// worker run, dial and deliver; the ThreadSanitizer build runs this (scripts/tsan).
TEST(SpotFeedThreads, StartStopAndShutdownLoops) {
    ClusterNode node;
    TelnetRoot root(node.port());
    const auto fetch = [](const std::atomic<bool>&) {
        return std::vector<radio::Spot>{domestic("1", "JA1AAA"), domestic("2", "JA1BBB")};
    };
    // Every other round the rotation dials through a look-up that hangs until it is abandoned.
    const auto hanging = [](radio::WorkerSink sink, std::shared_ptr<const radio::RbnData> data,
                            std::shared_ptr<radio::RetryBook> retries) {
        radio::RbnWorkerFactory factory = [](radio::WorkerSink s, const radio::RbnNode& n,
                                             const std::string& call, std::chrono::milliseconds duration) {
            // The dial function ignores host, port and time limit and can only leave by throwing,
            // once the abandon flag is set. Rounds using it never connect, so their stop has to
            // break off a dial in progress.
            return std::make_shared<radio::RbnWorker>(
                std::move(s), n.host, n.port, call, std::vector<std::string>{}, duration,
                [](const std::string&, int, std::chrono::milliseconds,
                   const std::atomic<bool>& abandon) -> kavlo::platform::TcpStream {
                    while (!abandon.load()) std::this_thread::sleep_for(5ms);
                    throw kavlo::platform::NetworkError("TimeoutError", "abandoned");
                });
        };
        return std::make_shared<radio::RbnCycleWorker>(std::move(sink), std::move(data), std::move(retries),
                                                       factory, 60s, 0ms);
    };
    std::size_t delivered = 0;
    for (int round = 0; round < 8; ++round) {
        radio::SpotFeed::Options options = quick_rotation(fetch);
        if (round % 2 == 1) options.make_rotation = hanging;
        auto feed = std::make_unique<radio::SpotFeed>(root.settings.get(), nullptr, options);
        Window a(*feed), b(*feed);
        feed->subscribe(&a.owner, true, true);
        pump_until([&] { return !a.delivered.empty(); }, 2s);
        node.command("burst 20");
        node.listen(30ms);
        // No events are pumped from here to the last subscribe. The telnet claim is dropped, the
        // settings change and the claim returns while the old rotation may still be ending, and
        // the domestic worker goes on for the second window.
        feed->subscribe(&b.owner, true, false);
        feed->unsubscribe(&a.owner);
        // The call alternates between rounds, so each save is a real change from the one before.
        root.document["own"] = round % 2 == 0 ? "JA1AAA" : "JA1BBB";
        root.settings->save(root.document);
        feed->subscribe(&a.owner, false, true);
        // A condition that is never met simply runs the event loop for 50 ms.
        pump_until([] { return false; }, 50ms);
        node.listen(10ms);
        delivered += a.delivered.size() + b.delivered.size();
        // Even rounds shut down first and then destroy the feed; odd ones leave the stop, with its
        // hanging dial, to the destructor.
        if (round % 2 == 0) feed->shutdown();
        feed.reset();
    }
    EXPECT_GT(delivered, 0u);
    // A dial can outlast the feed that began it, so the test waits until none is left.
    EXPECT_TRUE(pump_until([] { return radio::pending_dial_count() == 0; }, 5s));
}

}  // namespace
