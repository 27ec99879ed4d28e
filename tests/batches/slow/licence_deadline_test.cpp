// The licence query at its real deadline: a service that answers after 20 seconds is given up after
// 15, and the batch stops there. Labelled `slow` (it waits the deadline out).

#include <gtest/gtest.h>

#include <string>

#include "batches/licence_lookup.h"
#include "tests/batches/licence_test.h"

namespace {

namespace b = kavlo::batches;
using kavlo::test::answer;

TEST(LicenceDeadline, AQueryEndsAfterFifteenSeconds) {
    kavlo::test::LicenceServer server;
    server.cases({{"JA1SLO", {{"delay", 20}, {"json", answer({})}}}});
    try {
        (void)b::request_location("JA1SLO", server.service());
        ADD_FAILURE() << "no failure";
    } catch (const b::StopLookup& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("総務省API 照会全体の制限時間超過（15秒）\n経過: 15."))
            << e.what();
    }
    b::cancel_pending_transfers();
}

}  // namespace
