// The bounded hand-over of worker reports to the spot feed: past the bound the oldest waiting spots go
// and are counted; status lines and ends always arrive, in order.
#include "radio/spot_inbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavlo::radio {
namespace {

using Type = SpotInbox::Event::Type;

std::vector<Spot> spots(int first, int count) {
    std::vector<Spot> out;
    for (int i = first; i < first + count; ++i) {
        Spot spot;
        spot.source = std::string(SOURCE_RBN);
        spot.call = "JA1" + std::to_string(i);
        out.push_back(spot);
    }
    return out;
}

TEST(SpotInbox, PastTheBoundTheOldestSpotsGoAndAreCountedStatusLinesStay) {
    int wakes = 0;
    SpotInbox inbox([&] { ++wakes; }, 10);
    inbox.post({Type::spots, 1, spots(0, 4), true, {}});
    inbox.post({Type::status, 1, {}, false, "RBN：受信中"});
    inbox.post({Type::spots, 1, spots(4, 4), false, {}});
    EXPECT_EQ(inbox.dropped(), 0u);
    // Five more: the first batch loses three of its four, the rest stay whole.
    inbox.post({Type::spots, 1, spots(8, 5), false, {}});
    EXPECT_EQ(inbox.dropped(), 3u);
    EXPECT_EQ(inbox.waiting_spots(), 10u);
    // A batch larger than the bound keeps only its newest spots; the status line and the end remain.
    inbox.post({Type::spots, 1, spots(13, 12), false, {}});
    inbox.post({Type::finished, 1, {}, false, {}});
    EXPECT_EQ(inbox.dropped(), 15u);
    EXPECT_EQ(wakes, 1) << "one wake until the next take";

    std::vector<std::string> order;
    std::vector<std::string> calls;
    for (const SpotInbox::Event& event : inbox.take()) {
        order.push_back(event.type == Type::spots    ? "spots"
                        : event.type == Type::status ? event.text
                                                     : "end");
        for (const Spot& spot : event.spots) calls.push_back(spot.call);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"RBN：受信中", "spots", "end"}));
    std::vector<std::string> newest;
    for (int i = 15; i < 25; ++i) newest.push_back("JA1" + std::to_string(i));
    EXPECT_EQ(calls, newest);
    EXPECT_EQ(inbox.waiting_spots(), 0u);

    // The count is kept across takes; a take lets the next post wake again.
    inbox.post({Type::spots, 1, spots(0, 11), false, {}});
    EXPECT_EQ(inbox.dropped(), 16u);
    EXPECT_EQ(wakes, 2);

    // Closed: nothing waits, nothing is taken in, nobody is woken.
    inbox.close();
    inbox.post({Type::status, 1, {}, false, "late"});
    EXPECT_TRUE(inbox.take().empty());
    EXPECT_EQ(wakes, 2);
}

// The GUI thread takes a slice at a time, oldest first, and is woken again while anything is left, so
// a full inbox is handed over across several turns of its event loop.
TEST(SpotInbox, ATakeOfASliceLeavesTheRestWaitingAndWakesAgain) {
    int wakes = 0;
    SpotInbox inbox([&] { ++wakes; }, 100);
    inbox.post({Type::spots, 1, spots(0, 30), false, {}});
    inbox.post({Type::status, 1, {}, false, "RBN：受信中"});
    inbox.post({Type::spots, 1, spots(30, 30), false, {}});
    inbox.post({Type::spots, 1, spots(60, 30), false, {}});
    inbox.post({Type::finished, 1, {}, false, {}});
    ASSERT_EQ(wakes, 1);

    const auto summary = [](const std::deque<SpotInbox::Event>& events) {
        std::vector<std::string> out;
        for (const SpotInbox::Event& e : events)
            out.push_back(e.type == Type::spots    ? e.spots.front().call
                          : e.type == Type::status ? e.text
                                                   : "end");
        return out;
    };
    // Up to the slice: a batch that does not fit gives its oldest spots, the rest stays first in line.
    EXPECT_EQ(summary(inbox.take(40)), (std::vector<std::string>{"JA10", "RBN：受信中", "JA130"}));
    EXPECT_EQ(inbox.waiting_spots(), 50u);
    EXPECT_EQ(wakes, 2) << "woken for the rest";
    EXPECT_EQ(summary(inbox.take(10)), std::vector<std::string>{"JA140"});
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(summary(inbox.take(25)), (std::vector<std::string>{"JA150", "JA160"}));
    EXPECT_EQ(inbox.waiting_spots(), 15u);
    EXPECT_EQ(wakes, 4);
    // The end follows the last spots.
    EXPECT_EQ(summary(inbox.take(100)), (std::vector<std::string>{"JA175", "end"}));
    EXPECT_EQ(inbox.waiting_spots(), 0u);
    EXPECT_EQ(wakes, 4) << "nothing left, no wake";
    // Emptied, the next post wakes again.
    inbox.post({Type::spots, 1, spots(90, 1), false, {}});
    EXPECT_EQ(wakes, 5);
    EXPECT_EQ(inbox.dropped(), 0u);
}

}  // namespace
}  // namespace kavlo::radio
