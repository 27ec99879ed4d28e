#include "contest/scoring/shared_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kavlo {
namespace {

using contest::OptionalText;
using contest::SharedText;
using contest::SharedTextPool;

// Texts made in a pool read as their own texts after the pool's maker is gone, and the copies held
// by other threads keep the pool alive until the last one goes.
TEST(SharedTextPool, TextsOutliveTheMakerAndCrossThreads) {
    const std::string long_text(64, 'x');  // past any short-string room
    std::vector<SharedText> kept;
    OptionalText optional;
    {
        SharedTextPool pool(3);
        kept.push_back(pool.make("jcc:1001 / pref:13"));
        kept.push_back(pool.make(""));
        EXPECT_FALSE(pool.full());  // the empty text takes no room
        kept.push_back(pool.make(long_text));
        optional = pool.make("one");
        EXPECT_TRUE(pool.full());
        EXPECT_THROW(pool.make("two"), std::length_error);
    }
    EXPECT_EQ(kept[0], "jcc:1001 / pref:13");
    EXPECT_TRUE(kept[1].empty());
    EXPECT_EQ(kept[2], long_text);
    EXPECT_EQ(optional, "one");

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([copies = kept] {
            std::vector<SharedText> more(100, copies[0]);
            EXPECT_EQ(more.back(), "jcc:1001 / pref:13");
        });
    }
    kept.clear();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(optional, "one");
}

}  // namespace
}  // namespace kavlo
