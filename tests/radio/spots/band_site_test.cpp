/*
 * Checks how spots are kept, chosen and shown: the store's limits in number and age, the lists it
 * yields for a band panel, Japan-time stamps, short frequency labels, station regions and the FT
 * cards. Times are literal stamps or are counted back from one fixed instant, NOW, which is also
 * handed to the store, so the outcome of the store tests does not depend on the day of the run.
 * The helper spot builds a record, by default one minute old and from RBN, and calls reduces a
 * list to "call@frequency" texts, so that content and order are compared in one step.
 */
#include "radio/band_site.h"

#include <gtest/gtest.h>

#include "radio/spot_display.h"

namespace radio = kavlo::radio;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// 2025-06-01 12:00:00 UTC.
const system_clock::time_point NOW = sys_days(2025y / June / 1) + 12h;

std::string stamp_at(system_clock::duration before_now) {
    // Cut to whole seconds first, so that the clock below has no fraction. With NOW at noon, 9min
    // gives 2025-06-01T11:51:00+00:00.
    const auto t = floor<seconds>(NOW - before_now);
    const auto day = floor<days>(t);
    const hh_mm_ss clock(t - day);
    char buf[40];
    const year_month_day date(day);
    // The casts are needed because chrono's own types cannot pass through a variadic call, and
    // each has to match its format letter. The text takes 25 characters and its end mark, well
    // within the 40.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld+00:00", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                  static_cast<long>(clock.seconds().count()));
    return buf;
}

radio::Spot spot(std::string call, std::string freq, std::string mode, std::string stamp = stamp_at(1min),
                 std::string source = "RBN") {
    radio::Spot s;
    s.source = std::move(source);
    s.stamp = std::move(stamp);
    s.call = std::move(call);
    s.freq = std::move(freq);
    s.mode = std::move(mode);
    return s;
}

std::vector<std::string> calls(const std::vector<radio::Spot>& spots) {
    std::vector<std::string> out;
    for (const radio::Spot& s : spots) out.push_back(s.call + "@" + s.freq);
    return out;
}

TEST(BandSpots, EachKindKeepsItsNewestFourThousand) {
    radio::BandSpots store;
    std::vector<radio::Spot> spots;
    // 4001 FT spots and 10 CW spots go in and 4010 stay, so the CW spots do not use up FT places.
    // All of them are one minute old, so it is the order of adding that makes JA1A0 the one to go.
    for (int i = 0; i < 4001; ++i) spots.push_back(spot("JA1A" + std::to_string(i), "7074.0", "FT8"));
    for (int i = 0; i < 10; ++i) spots.push_back(spot("JA2B" + std::to_string(i), "7010.0", "CW"));
    store.add(spots, NOW);
    EXPECT_EQ(store.size(), 4010u);
    EXPECT_EQ(store.ft_count(), 4000u);
    EXPECT_EQ(store.items().front().call, "JA1A1") << "the oldest FT spot went";
    EXPECT_EQ(store.items().back().call, "JA2B9");
}

TEST(BandSpots, UnusableSpotsAreNotKeptAndThirtyMinutesIsTheLimit) {
    radio::BandSpots store;
    // A frequency has to be a finite number above zero; text, 0, a negative value and inf are each
    // turned away.
    store.add({spot("JA1ABC", "abc", "CW"), spot("JA1ABC", "0", "CW"), spot("JA1ABC", "-7010", "CW"),
               spot("JA1ABC", "inf", "CW")},
              NOW);
    EXPECT_EQ(store.size(), 0u);

    // Exactly thirty minutes is kept and one second more is not. An unreadable stamp drops the
    // spot. A stamp without a zone is taken as UTC, and 20:59 at +09:00 is the same 11:59 UTC.
    store.add(
        {spot("JA1OLD", "7010", "CW", stamp_at(30min)), spot("JA1GONE", "7011", "CW", stamp_at(30min + 1s)),
         spot("JA1BAD", "7012", "CW", "yesterday"), spot("JA1UTC", "7013", "CW", "2025-06-01T11:59:00"),
         spot("JA1JST", "7014", "CW", "2025-06-01T20:59:00+09:00")},
        NOW);
    EXPECT_EQ(calls(store.items()), (std::vector<std::string>{"JA1OLD@7010", "JA1UTC@7013", "JA1JST@7014"}));
    // One second later JA1OLD is 30 minutes and 1 second old, so it goes without anything being
    // added.
    store.expire(NOW + 1s);
    EXPECT_EQ(calls(store.items()), (std::vector<std::string>{"JA1UTC@7013", "JA1JST@7014"}));
}

TEST(BandSpots, PanelsTakeTheirRangeAndOneSpotPerIdentity) {
    radio::BandSpots store;
    // The band's upper end belongs to it: 7200.0 is in, 7200.1 is out. The two FT8 spots of JE7QWX
    // count as one in spite of frequency and letter case, while the CW spots of JA1CW, 0.02 kHz
    // apart, stay two.
    store.add(
        {spot("JA1EDGE", "7200.0", "CW", stamp_at(9min)), spot("JA1OUT", "7200.1", "CW", stamp_at(9min)),
         spot("JE7QWX", "7074.2", "FT8", stamp_at(8min)), spot("JA1CW", "7010.04", "CW", stamp_at(7min)),
         spot("JA1CW", "7010.06", "CW", stamp_at(6min)), spot("je7qwx", "7074.9", "FT8", stamp_at(5min)),
         spot("W1AW", "7030", "CW", stamp_at(4min), "国内"), spot("JA1NEW", "7001", "CW", stamp_at(10min))},
        NOW);
    // Oldest first by stamp, whatever the order of adding, so JA1NEW leads. The newer je7qwx takes
    // the place of the one it replaces (8 minutes old) and therefore stands before the CW spot of
    // 7 minutes.
    EXPECT_EQ(calls(store.for_band("7")),
              (std::vector<std::string>{"JA1NEW@7001", "JA1EDGE@7200.0", "je7qwx@7074.9", "JA1CW@7010.04",
                                        "JA1CW@7010.06", "W1AW@7030"}));
    // The two flags let in domestic and RBN spots in that order; the next argument asks for FT
    // spots only, for the others only, or, left empty, for both.
    EXPECT_EQ(calls(store.for_band("7", false, true, true)), (std::vector<std::string>{"je7qwx@7074.9"}));
    EXPECT_EQ(calls(store.for_band("7", true, false)), (std::vector<std::string>{"W1AW@7030"}));
    EXPECT_EQ(calls(store.for_band("7", true, true, std::nullopt, "dx")),
              (std::vector<std::string>{"W1AW@7030"}));
    // JA1NEW, JA1EDGE and twice JA1CW: je7qwx is FT and W1AW is not a Japanese station.
    EXPECT_EQ(store.for_band("7", true, true, false, "ja").size(), 4u);
    EXPECT_TRUE(store.for_band("14").empty());
}

TEST(BandSite, StampsInJapanTimeAcrossTheDateLine) {
    // Stamps without a zone count as UTC; the year rolls over at 15:00 UTC on the last day.
    EXPECT_EQ(radio::jst_stamp(spot("A1A", "7074", "FT8", "2024-12-31T15:04:59Z"), true), "2025-01-01 00:04");
    // Nine hours on, 14:59 is 23:59 of the same day; with false the year is left out and the date
    // has slashes.
    EXPECT_EQ(radio::jst_stamp(spot("A1A", "7074", "FT8", "2024-12-31T14:59:00"), false), "12/31 23:59");
    EXPECT_EQ(radio::jst_stamp(spot("A1A", "7074", "FT8", "2024-03-01T00:30:00+09:00"), true),
              "2024-03-01 00:30");
}

TEST(BandSite, AbbreviationsOfPanelLines) {
    // Kilohertz become megahertz with three decimals, and the whole part is dropped where the
    // band's name already tells it: 7074 on 7 is .074. 145000 on 144 and 29600 on 28 differ from
    // it and stay in full.
    EXPECT_EQ(radio::abbreviation(spot("A1A", "7074", "FT8"), "7"), ".074");
    EXPECT_EQ(radio::abbreviation(spot("A1A", "3525", "CW"), "3.5"), ".525");
    EXPECT_EQ(radio::abbreviation(spot("A1A", "145000", "FM"), "144"), "145.000");
    EXPECT_EQ(radio::abbreviation(spot("A1A", "29600", "FM"), "28"), "29.600");
}

TEST(SpotDisplay, FtModesAndBuckets) {
    EXPECT_EQ(radio::ft_mode("FT8"), "FT8");
    EXPECT_EQ(radio::ft_mode("ft4"), "FT4");
    // When a text names both modes, FT4 wins.
    EXPECT_EQ(radio::ft_mode("MFSK FT4/FT8"), "FT4");
    EXPECT_EQ(radio::ft_mode("FT-8"), std::nullopt);
    EXPECT_EQ(radio::ft_mode("JT65"), std::nullopt);
    EXPECT_EQ(radio::ft_mode("FT80"), std::nullopt);
    EXPECT_EQ(radio::ft_mode(""), std::nullopt);

    // Keys are steps of 10 kHz, rounded to the nearest with the half going up: 7074.999 gives
    // 7070, 7075.0 gives 7080.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> keys = {
        {"7074.0", 7070}, {"7075.0", 7080},   {"7074.999", 7070}, {"14074", 14070},   {"10136", 10140},
        {"50313", 50310}, {"14071.0", 14070}, {"14074.9", 14070}, {"14075.0", 14080}, {"abc", std::nullopt},
    };
    for (const auto& [text, key] : keys) EXPECT_EQ(radio::ft_frequency_key(text), key) << text;
}

TEST(SpotDisplay, StationRegions) {
    using R = radio::StationRegion;
    // A foreign prefix on either side of the slash decides the region, while /1 and /P leave the
    // home call in charge. Two slashes, /MM and text that is no call give no region.
    const std::vector<std::pair<std::string, std::optional<R>>> cases = {
        {"JE7QWX", R::ja},           {"JD1ABC", R::ja},
        {"7J1ABC", R::ja},           {"W1AW", R::dx},
        {"JE7QWX/1", R::ja},         {"JE7QWX/P", R::ja},
        {"KH6/JE7QWX", R::dx},       {"JE7QWX/KH6", R::dx},
        {"JA/K1ABC", R::ja},         {"JE7QWX/KH6/KH7", std::nullopt},
        {"JE7QWX/MM", std::nullopt}, {"ABC", std::nullopt},
        {" je7qwx ", R::ja},
    };
    for (const auto& [call, region] : cases) EXPECT_EQ(radio::station_region(call), region) << call;
    // A call without a region passes "all" but neither of the two regions, so "ja" and "dx"
    // together can show fewer spots than "all".
    EXPECT_TRUE(radio::in_region("ABC", "all"));
    EXPECT_FALSE(radio::in_region("ABC", "ja"));
    EXPECT_FALSE(radio::in_region("ABC", "dx"));
    EXPECT_TRUE(radio::in_region("W1AW", "dx"));
}

TEST(SpotDisplay, FtCardsHoldTheNewestSpotOfEachCall) {
    // 7076.0 rounds to 7080 and gets a card of its own. The CW spot and the one with an unreadable
    // frequency appear on no card.
    const std::vector<radio::Spot> spots = {
        spot("JE7QWX", "7074.2", "FT8", stamp_at(5min)), spot("JE7QWX", "7074.9", "FT8", stamp_at(2min)),
        spot("JA1BBB", "7076.0", "FT4", stamp_at(3min)), spot("JA1ZZZ", "7071.0", "FT8", stamp_at(2min)),
        spot("JA1AAA", "7073.0", "FT8", stamp_at(2min)), spot("JA1CW", "7074.0", "CW", stamp_at(1min)),
        spot("JA1BAD", "x", "FT8", stamp_at(1min)),
    };
    const std::vector<radio::FtCard> cards = radio::ft_groups(spots);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].bucket, 7070);
    EXPECT_EQ(cards[0].mode, "FT8");
    // JE7QWX is there once, with its newer 7074.9. All three rows are two minutes old, so the call
    // sets their order.
    EXPECT_EQ(calls(cards[0].rows),
              (std::vector<std::string>{"JA1AAA@7073.0", "JA1ZZZ@7071.0", "JE7QWX@7074.9"}));
    EXPECT_EQ(cards[1].bucket, 7080);
    EXPECT_EQ(cards[1].mode, "FT4");

    // Within one bucket FT4 comes before FT8.
    const std::vector<radio::FtCard> mixed =
        radio::ft_groups({spot("JA1AAA", "7074", "FT8"), spot("JA1BBB", "7074", "FT4")});
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0].mode, "FT4");
}

}  // namespace
