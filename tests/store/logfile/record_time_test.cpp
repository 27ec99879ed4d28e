#include "store/logfile/record_time.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kavlo::store::logfile {
using namespace kit;
namespace {

using namespace std::chrono;

DateTime jst_at(local_time<microseconds> t) { return DateTime{t, JST_OFFSET}; }

TEST(RecordTime, DriftAndConfirmationThreshold) {
    const local_time<microseconds> base = local_days{2026y / September / 9} + 15h + 15min;
    struct Case {
        microseconds now_offset;  // now = 2026-09-09 15:15 JST + this
        int threshold;
        double drift;
        bool confirm;
    };
    const std::vector<Case> cases = {
        {0s, 3, 0.0, false},
        {180s, 3, 180.0, true},
        {-180s, 3, 180.0, true},
        {179s, 3, 179.0, false},
        {179s + 999999us, 3, 179.999999, false},
        {-(179s + 500ms), 3, 179.5, false},
        {299s, 5, 299.0, false},
        {300s, 5, 300.0, true},
        {24h, 3, 86400.0, true},  // the date counts, not only the clock time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now_offset.count());
        const DateTime now = jst_at(base + c.now_offset);
        EXPECT_DOUBLE_EQ(drift_seconds("2026-09-09", "15:15", now), c.drift);
        EXPECT_EQ(needs_confirmation("2026-09-09", "15:15", now, c.threshold), c.confirm);
    }
    EXPECT_FALSE(needs_confirmation("2026-09-09", "15:15", jst_at(base + 179s)));
    EXPECT_TRUE(needs_confirmation("2026-09-09", "15:15", jst_at(base + 180s)));
}

TEST(RecordTime, EnteredTimeIsReadInNowsZone) {
    // A plain local "now" and an aware one with the same wall-clock value give the same drift:
    // the entered time is read in now's zone, never converted through the machine's zone.
    const local_time<microseconds> wall = local_days{2026y / January / 1} + 0h + 2min;
    const DateTime plain{wall, std::nullopt};
    const DateTime aware{wall, JST_OFFSET};
    EXPECT_DOUBLE_EQ(drift_seconds("2025-12-31", "23:59", plain), 180.0);
    EXPECT_DOUBLE_EQ(drift_seconds("2025-12-31", "23:59", aware), 180.0);
}

TEST(RecordTime, UnreadableEntryFails) {
    const DateTime now = jst_at(local_days{2026y / September / 9} + 15h);
    EXPECT_THROW(drift_seconds("2026-02-30", "15:15", now), std::invalid_argument);
    EXPECT_THROW(drift_seconds("2026-09-09", "25:00", now), std::invalid_argument);
}

}  // namespace
}  // namespace kavlo::store::logfile
