// The helpers of long scoring runs: the hand-over of a finished run's state to the freeing thread.

#include "contest/scoring/blocks_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

// Its own namespace: the test programs are also compiled a few files together.
namespace blocks_ahead_test {

namespace {

namespace contest = kavlo::contest;

// Tells when it is freed and on which thread; waits for `go` first when given one.
struct Watched {
    std::promise<std::thread::id> freed;
    std::shared_future<void> go;
    std::atomic<bool>* done = nullptr;
    ~Watched() {
        if (go.valid()) go.wait();
        if (done != nullptr) done->store(true);
        freed.set_value(std::this_thread::get_id());
    }
};

TEST(HelperDisposal, FreesOnAnotherThreadAndOneHandOverAtATime) {
    // The first is freed on the helper, and its freeing is held until the second hand-over has begun.
    std::promise<void> release;
    std::atomic<bool> first_done{false};
    auto first = std::make_unique<Watched>();
    std::future<std::thread::id> first_freed = first->freed.get_future();
    first->go = release.get_future().share();
    first->done = &first_done;
    contest::dispose_on_helper(std::move(first));

    auto second = std::make_unique<Watched>();
    std::future<std::thread::id> second_freed = second->freed.get_future();
    std::future<bool> first_done_on_return = std::async(std::launch::async, [&] {
        contest::dispose_on_helper(std::move(second));
        return first_done.load();
    });
    release.set_value();
    // The second hand-over returns only once the first is freed: never two runs' state pending.
    EXPECT_TRUE(first_done_on_return.get());
    EXPECT_NE(first_freed.get(), std::this_thread::get_id());
    EXPECT_NE(second_freed.get(), std::this_thread::get_id());

    contest::dispose_on_helper(std::unique_ptr<Watched>());  // nothing to free: no effect
}

}  // namespace

}  // namespace blocks_ahead_test
