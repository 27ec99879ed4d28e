// The spot feed's hand-over from the telnet worker to the GUI thread at the fastest node's rate: 60 s
// of 40,000 spots a second (2,400,000 spots in batches of 100, as the worker hands them over), posted
// as fast as one thread can while the GUI side either takes every 50 ms or is stalled for the whole
// run. Reports the spots posted a second, the spots dropped at the bound and the growth of the
// process's memory (sampled every 50 ms) over its memory before the run (aim: under 100 MB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "radio/spot_inbox.h"

namespace radio = kavlo::radio;
using namespace std::chrono_literals;

namespace {

constexpr int RATE = 40'000;
constexpr int SECONDS = 60;
constexpr int BATCH = 100;

// A line of /proc/self/status ("VmRSS:") in kB.
long status_kb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) return std::stol(line.substr(key.size()));
    }
    return 0;
}

std::vector<radio::Spot> batch(int first) {
    std::vector<radio::Spot> spots;
    spots.reserve(BATCH);
    for (int i = first; i < first + BATCH; ++i) {
        radio::Spot spot;
        spot.source = "RBN";
        spot.stamp = "2026-12-15T00:00:00+00:00";
        spot.call = "JA" + std::to_string(i % 10) + "ABC" + std::to_string(i % 997);
        spot.freq = std::to_string(14000 + i % 350) + "." + std::to_string(i % 10);
        spot.mode = i % 3 == 0 ? "FT8" : "CW";
        spot.reporter = "K" + std::to_string(i % 50) + "SKM-#";
        spot.comment = "DX de K1SKM-#: 14025.0 JA1ABC CW 18 dB 24 WPM CQ 0000Z";
        spots.push_back(std::move(spot));
    }
    return spots;
}

void BM_InboxAtFortyThousandSpotsASecond(benchmark::State& state) {
    const bool stalled = state.range(0) != 0;
    const long before_kb = status_kb("VmRSS:");
    long peak_kb = before_kb;
    std::uint64_t taken = 0;
    double seconds = 0;
    radio::SpotInbox inbox([] {});
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread gui([&] {
            while (!done.load()) {
                std::this_thread::sleep_for(50ms);
                peak_kb = std::max(peak_kb, status_kb("VmRSS:"));
                if (!stalled) {
                    for (const auto& event : inbox.take()) taken += event.spots.size();
                }
            }
        });
        const auto start = std::chrono::steady_clock::now();
        for (int posted = 0; posted < RATE * SECONDS; posted += BATCH) {
            inbox.post({radio::SpotInbox::Event::Type::spots, 1, batch(posted), true, {}});
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done = true;
        gui.join();
        peak_kb = std::max(peak_kb, status_kb("VmRSS:"));
        for (const auto& event : inbox.take()) taken += event.spots.size();
    }
    state.counters["spots_per_s"] = RATE * SECONDS / seconds;
    state.counters["dropped"] = static_cast<double>(inbox.dropped());
    state.counters["taken"] = static_cast<double>(taken);
    state.counters["peak_growth_MB"] = static_cast<double>(peak_kb - before_kb) / 1024.0;
}
BENCHMARK(BM_InboxAtFortyThousandSpotsASecond)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
