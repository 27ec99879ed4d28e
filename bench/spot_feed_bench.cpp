// The telnet road of a spot on the GUI thread: 200,000 "DX de" lines (20,000 calls, 30% FT8/FT4) in
// batches of 100 through parse_rbn, the feed's repeat test and cache, and a full BandSpots with the
// eight panels the band site redraws on every delivery. Reports the time per batch (p50, p99, max).
#include <benchmark/benchmark.h>

#include <QObject>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "radio/band_site.h"
#include "radio/cluster_monitor.h"
#include "radio/spot_feed.h"

namespace radio = kavlo::radio;
using namespace std::chrono;

namespace {

// Measures the parsing, delivery and panel look-up of telnet spots as one path. The lines are
// built as text first; each batch is then parsed, given to a SpotFeed and passed by its delivered
// signal into a BandSpots store that was filled beforehand, after which the slot reads every band
// back. The loop sets both the time given to the parser and the feed's clock, one second further
// per batch, so simulated ages are the same however fast the machine is.
constexpr int LINES = 200'000;
// LINES must stay a multiple of this: the run makes LINES / BATCH = 2,000 whole batches, and a
// remainder would never be sent.
constexpr int BATCH = 100;
constexpr int CALLS = 20'000;

struct Band {
    const char* label;
    int low;  // kHz
    // In kHz. FT4 lines use it too, so FT spots lie 0.0 to 0.2 kHz above it.
    int ft8;
};
// line() picks an entry by i * 7 % 8, so that divisor must change with the number of entries. The
// label is also the key given to for_band.
constexpr Band BANDS[] = {{"3.5", 3500, 3573},  {"7", 7000, 7074},    {"10", 10100, 10136},
                          {"14", 14000, 14074}, {"18", 18068, 18100}, {"21", 21000, 21074},
                          {"28", 28000, 28074}, {"50", 50000, 50313}};

// Holds for 0 to 99 only: 7 gives "07", but 100 would start with a character past '9'.
std::string two(long v) {
    const char digits[] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    return std::string(digits, 2);
}

// Line i, sent `at` seconds into the run.
std::string line(int i, sys_seconds at) {
    const Band& band = BANDS[static_cast<std::size_t>(i * 7 % 8)];
    // 7919 shares no factor with 20,000, so 20,000 lines in a row take each call number once, in
    // scattered order. The product must fit an int: the last line gives 1,583,792,081, and i may
    // not pass 271,181.
    const int call = i * 7919 % CALLS;
    std::string callsign = call % 3 == 0 ? "JA" : "K";
    callsign += static_cast<char>('0' + call % 10);
    callsign += 'A';
    callsign += static_cast<char>('A' + call / 10 % 26);
    callsign += static_cast<char>('A' + call / 260 % 26);
    std::string freq;
    std::string comment;
    if (i % 10 < 3) {
        freq = std::to_string(band.ft8) + "." + std::to_string(i % 10);
        comment = i % 2 == 0 ? "FT8 -12 dB" : "FT4 -3 dB";
    } else {
        freq = std::to_string(band.low + 10 + i % 60) + "." + std::to_string(i % 10);
        comment = i % 5 == 0 ? "RTTY 9 dB 45 BPS CQ" : "CW 18 dB 24 WPM CQ";
    }
    const hh_mm_ss clock(at - floor<days>(at));
    return "DX de K" + std::to_string(i % 50) + "SKM-#:  " + freq + "  " + callsign + "      " + comment +
           "      " + two(clock.hours().count()) + two(clock.minutes().count()) + "Z";
}

// 4,000 FT and 4,000 other spots of calls the run never sends, so the store starts full.
std::vector<radio::Spot> filling(sys_seconds at) {
    std::vector<radio::Spot> out;
    for (int i = 0; i < 8000; ++i) {
        std::optional<radio::Spot> s =
            radio::parse_rbn("DX de W1AW-#: " + std::to_string(14000 + i % 350) + ".0 W" + std::to_string(i) +
                                 "ZZ " + (i < 4000 ? "FT8" : "CW") + " 5 dB 1200Z",
                             at);
        // One minute before the run's first line, so the filling is older than every spot that
        // follows.
        s->stamp = "2025-06-01T11:59:00+00:00";
        out.push_back(*s);
    }
    return out;
}

void BM_TelnetBatchesThroughFeedAndBandSpots(benchmark::State& state) {
    const sys_seconds start = sys_days(2025y / June / 1) + 12h;
    std::vector<std::string> lines;
    lines.reserve(LINES);
    for (int i = 0; i < LINES; ++i) lines.push_back(line(i, start + seconds(i / BATCH)));

    for (auto _ : state) {
        steady_clock::time_point feed_now{};
        radio::SpotFeed::Options options;
        // Captured by reference: setting feed_now in the loop moves the feed's time, and the
        // variable must outlive the feed.
        options.clock = [&feed_now] { return feed_now; };
        radio::SpotFeed feed(nullptr, nullptr, options);
        QObject window;
        feed.subscribe(&window, false, false);
        radio::BandSpots store;
        system_clock::time_point now = start;
        store.add(filling(start), now);
        std::size_t shown = 0;
        // The window lives on this thread, so a signal emitted inside receive() runs this slot at
        // once, within the batch's timed span.
        QObject::connect(&feed, &radio::SpotFeed::delivered, &window,
                         [&](const std::vector<radio::Spot>& spots, bool) {
                             store.add(spots, now);
                             for (const Band& band : BANDS) shown += store.for_band(band.label).size();
                         });

        std::vector<double> per_batch;
        per_batch.reserve(LINES / BATCH);
        for (int b = 0; b < LINES / BATCH; ++b) {
            now = start + seconds(b);
            feed_now = steady_clock::time_point(seconds(b));
            const auto t0 = steady_clock::now();
            std::vector<radio::Spot> spots;
            spots.reserve(BATCH);
            for (int i = b * BATCH; i < (b + 1) * BATCH; ++i) {
                if (std::optional<radio::Spot> s = radio::parse_rbn(lines[static_cast<std::size_t>(i)], now))
                    spots.push_back(std::move(*s));
            }
            feed.receive(spots, true);
            per_batch.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
        }
        benchmark::DoNotOptimize(shown);
        std::sort(per_batch.begin(), per_batch.end());
        // With 2,000 sorted times this is index 1000, and p99 is index 1980, which leaves 19
        // slower batches above it.
        state.counters["p50_ms"] = per_batch[per_batch.size() / 2];
        state.counters["p99_ms"] = per_batch[per_batch.size() * 99 / 100];
        state.counters["max_ms"] = per_batch.back();
        state.counters["store"] = static_cast<double>(store.size());
    }
}
// One iteration already holds all 2,000 batches. Its own time includes filling the store, so the
// counters carry the per-batch result.
BENCHMARK(BM_TelnetBatchesThroughFeedAndBandSpots)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
