// The licence query at its own deadline, on a clock the test moves: a service that has not answered is
// still waited for a millisecond before 15 seconds and given up at 15, and the batch stops there. (The
// service really holds its answer for an hour, so that no load on the machine lets it arrive first.)

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "batches/licence_lookup.h"
#include "tests/batches/licence_test.h"
#include "tests/store/support/manual_clock.h"

namespace {

namespace b = kavlo::batches;
using kavlo::test::answer;
using namespace std::chrono_literals;

TEST(LicenceDeadline, AQueryEndsAfterFifteenSeconds) {
    kavlo::test::LicenceServer server;
    server.cases({{"JA1SLO", {{"delay", 3600}, {"json", answer({})}}}});
    kavlo::test::ManualClock clock;
    b::LicenceService service = server.service();
    service.now = clock.now_function();
    ASSERT_EQ(service.deadline, b::LOOKUP_DEADLINE);
    std::future<std::string> query = std::async(std::launch::async, [&]() -> std::string {
        try {
            (void)b::request_location("JA1SLO", service);
        } catch (const b::StopLookup& e) {
            return e.what();
        }
        return "no failure";
    });
    // Read at the start and once waiting; then a millisecond short of the deadline it waits on.
    ASSERT_TRUE(clock.wait_turn(2));
    clock.advance(14'999ms);
    ASSERT_TRUE(clock.wait_turn(2));
    EXPECT_EQ(query.wait_for(0s), std::future_status::timeout);
    clock.advance(1ms);
    const std::string failure = query.get();
    EXPECT_TRUE(failure.starts_with("総務省API 照会全体の制限時間超過（15秒）\n経過: 15.0秒\n")) << failure;
    b::cancel_pending_transfers();
}

// A program that ends while a transfer still waits on the service (a query given up at its deadline) ends
// cleanly: the transfer is stopped and joined before OpenSSL cleans itself up at the exit, so there is no
// crash and, under the sanitizers, no leak of OpenSSL's per-thread state.
TEST(LicenceDeadlineDeathTest, TheProgramEndsCleanlyWithATransferStillWaiting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static int server_group = 0;
            kavlo::test::LicenceServer server;
            server_group = server.pid();
            // Registered before anything of the query, so it runs last: the server goes with this process.
            std::atexit([] { ::kill(-server_group, SIGKILL); });
            server.cases({{"JA1SLO", {{"delay", 3600}, {"json", answer({})}}}});
            kavlo::test::ManualClock clock;
            b::LicenceService service = server.service();
            service.now = clock.now_function();
            std::future<void> query = std::async(std::launch::async, [&] {
                try {
                    (void)b::request_location("JA1SLO", service);
                } catch (const b::StopLookup&) {
                }
            });
            // The transfer is on the server, waiting for the answer held back; the caller then gives up.
            if (!server.next_request()) std::exit(3);
            clock.advance(b::LOOKUP_DEADLINE);
            query.get();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
