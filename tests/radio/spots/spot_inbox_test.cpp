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

}  // namespace
}  // namespace kavlo::radio
