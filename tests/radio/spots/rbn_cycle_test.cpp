/*
 * These tests pin down how the rotation picks the next node to dial and how long it waits when
 * none is due. The CycleSchedule tests pass in made-up clock times, so they cover minutes of
 * rotation without sleeping. The RbnCycleWorker tests run the real worker on its thread against a
 * local ClusterNode, with slots and gaps cut to seconds or less. A RetryBook, which can be shared
 * between a schedule and other diallers, holds the time from which each host and port may be
 * dialled again.
 */
#include "radio/rbn_cycle.h"

#include <gtest/gtest.h>

#include "tests/radio/spots/cluster_node.h"

namespace radio = kavlo::radio;
using kavlo::test::ClusterNode;
using kavlo::test::SinkRecorder;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

radio::RbnNode slot(std::string letter, std::string host, int port, bool enabled = true) {
    return radio::RbnNode{letter, "Node " + letter, std::move(host), port, "設定なし", enabled};
}

// Turns a choice into one comparable string: the slot letter, or the wait in seconds.
// std::to_string prints six decimals, hence "wait 180.000000".
std::string chosen(radio::CycleSchedule& schedule, std::chrono::seconds at) {
    const radio::SlotChoice choice = schedule.next(Clock::time_point(at));
    return choice.slot ? choice.slot->slot : "wait " + std::to_string(choice.wait.count());
}

TEST(CycleSchedule, FiveSlotsComeRoundExactlyWhenTheFirstIsDueAgain) {
    std::vector<radio::RbnNode> nodes;
    for (int i = 0; i < 5; ++i)
        nodes.push_back(slot(std::string(1, static_cast<char>('A' + i)), "n.example", 7000 + i));
    radio::CycleSchedule schedule(nodes);
    std::vector<std::string> order;
    // Dials fall at 1000, 1060 and so on up to 1360 s. A, dialled at 1000, is due again at 1300,
    // exactly the sixth step, so a due time equal to now must count as due.
    for (int i = 0; i <= 6; ++i) order.push_back(chosen(schedule, std::chrono::seconds(1000 + 60 * i)));
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D", "E", "A", "B"}));
}

TEST(CycleSchedule, OneSlotWaitsForItsGapAndSharedEntriesCount) {
    auto retries = std::make_shared<radio::RetryBook>();
    radio::CycleSchedule schedule({slot("A", "a.example", 7000), slot("B", "b.example", 7000)}, retries);
    // A connection test dialled B a minute ago.
    retries->set({"b.example", 7000}, Clock::time_point(1000s + 240s));
    EXPECT_EQ(chosen(schedule, 1000s), "A");
    // B is free at 1240 and A at 1300, so the wait runs to the nearer one: 1240 - 1060 = 180.
    EXPECT_EQ(chosen(schedule, 1060s), "wait 180.000000");
    EXPECT_EQ(chosen(schedule, 1240s), "B");
    EXPECT_EQ(chosen(schedule, 1299s), "wait 1.000000");
    EXPECT_EQ(chosen(schedule, 1300s), "A");
    EXPECT_EQ(retries->get({"a.example", 7000}), Clock::time_point(1600s)) << "recorded when chosen";

    radio::CycleSchedule none({});
    EXPECT_EQ(chosen(none, 0s), "wait 60.000000");
    radio::CycleSchedule soon({slot("A", "a.example", 7000)}, retries);
    // The schedule is new but shares the book, where the choice at 1300 blocked A until 1600.
    EXPECT_EQ(chosen(soon, 1599s + 0s), "wait 1.000000");
    const radio::SlotChoice almost = soon.next(Clock::time_point(1600s) - 1ms);
    EXPECT_DOUBLE_EQ(almost.wait.count(), 0.1) << "never below 0.1 s";
}

// A rotation over the node's ports with short slots and gaps.
struct Rotation {
    // The tests stop the thread and wait for it before they end, as the worker reports into a
    // recorder on the test's stack.
    std::shared_ptr<radio::RbnCycleWorker> worker;
    std::unique_ptr<radio::WorkerThread> thread;
};

Rotation rotate(SinkRecorder& recorder, std::vector<radio::RbnNode> nodes,
                std::chrono::milliseconds slot_length, std::chrono::milliseconds gap,
                std::shared_ptr<radio::RetryBook> retries = {}) {
    auto settings = std::make_shared<radio::RbnData>();
    settings->own = "JA1TST";
    // The settings hold five nodes, so places the test leaves out are filled with disabled slots
    // that have no host.
    for (std::size_t i = 0; i < 5; ++i) {
        settings->nodes[i] =
            i < nodes.size() ? nodes[i] : slot(std::string(1, static_cast<char>('A' + i)), "", 7000, false);
    }
    auto worker = std::make_shared<radio::RbnCycleWorker>(recorder.sink(), settings, retries,
                                                          radio::RbnWorkerFactory{}, slot_length, gap);
    return {worker, std::make_unique<radio::WorkerThread>(worker)};
}

TEST(RbnCycleWorker, DialsOneSlotAtATimeAndNeverAnEndpointInsideItsGap) {
    ClusterNode node(2);
    SinkRecorder recorder;
    // With 1 s slots and a 3 s gap, A is dialled at about 0 s and B at 1 s. At 2 s neither is due,
    // so the rotation has to wait until 3 s for A.
    Rotation r =
        rotate(recorder, {slot("A", "127.0.0.1", node.port(0)), slot("B", "127.0.0.1", node.port(1))}, 1000ms,
               3000ms);
    std::vector<ClusterNode::Event> opens;
    for (int i = 0; i < 3; ++i) {
        const auto open = node.wait_for_verb("OPEN", 10s);
        ASSERT_TRUE(open) << i;
        opens.push_back(*open);
    }
    r.thread->stop();
    ASSERT_TRUE(r.thread->wait(2s));

    const auto port_of = [](const ClusterNode::Event& e) { return std::stoi(e.words.at(0)); };
    EXPECT_EQ(port_of(opens[0]), node.port(0));
    EXPECT_EQ(port_of(opens[1]), node.port(1));
    EXPECT_EQ(port_of(opens[2]), node.port(0));
    for (const ClusterNode::Event& e : node.events()) {
        if (e.verb == "OPEN") {
            EXPECT_EQ(e.words.at(1), "1") << "never two connections at once";
        }
    }
    // The 100 ms below the gap allow for jitter in when the node sees each connection.
    EXPECT_GE(opens[2].at - opens[0].at, 2900ms);

    const std::vector<std::string> statuses = recorder.statuses();
    // The slot length in the text comes from the 1000 ms passed in, while the five minutes in the
    // waiting text below are fixed wording that the shortened gap leaves alone.
    EXPECT_EQ(statuses.at(0), "RBN A：Node A / 127.0.0.1:" + std::to_string(node.port(0)) + "（1秒枠）");
    EXPECT_EQ(statuses.at(1), "RBN A：RBN：接続中…");
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const std::string& s) {
        return s.starts_with("RBN：次の接続まで約") && s.ends_with("秒（各接続先の再接続間隔は5分以上）");
    }));
}

TEST(RbnCycleWorker, AFailedConnectionReportsTheNextStepAndStillBlocksItsEndpoint) {
    ClusterNode node;
    SinkRecorder recorder;
    auto retries = std::make_shared<radio::RetryBook>();
    Rotation r = rotate(recorder, {slot("A", "127.0.0.1", node.port())}, 500ms, 60000ms, retries);
    ASSERT_TRUE(node.wait_for_verb("OPEN"));
    node.command("close");
    EXPECT_EQ(recorder.wait_status("RBN A：RBN接続失敗："),
              "RBN A：RBN接続失敗：接続先が切断しました\nこの枠の終了後、次の候補へ進みます。");
    // The gap counts from the dial, so after a 500 ms slot about 59.5 s remain, shown as 60.
    EXPECT_EQ(recorder.wait_status("RBN：次の接続まで約"),
              "RBN：次の接続まで約60秒（各接続先の再接続間隔は5分以上）");
    const auto blocked = retries->get({"127.0.0.1", node.port()});
    ASSERT_TRUE(blocked);
    EXPECT_GT(*blocked - Clock::now(), 55s);

    // Stopping during the minute's wait ends the rotation at once.
    r.thread->stop();
    // The limit of 30 s is well under the remaining wait, so passing shows that the wait was
    // interrupted and did not run out.
    ASSERT_TRUE(r.thread->wait(30s));
    EXPECT_FALSE(node.wait_for_verb("OPEN", 100ms)) << "no second dial";
}

}  // namespace
