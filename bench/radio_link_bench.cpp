// The radio link: the time from configure to the first frequency with an explicit port (a socat
// pseudo-terminal pair with the fake CI-V transceiver of the tests on the other end), and the latency
// from a frequency frame becoming readable to the manager's state showing it (p50, p99, max).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "radio/civ_frames.h"
#include "radio/radio_manager.h"
#include "tests/store/support/child_process.h"

namespace radio = kavlo::radio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Measures the radio manager from both ends of its work: how long a configured port takes to
// report a connection, and how fast an incoming frame shows in the state. The first case runs over
// a real pseudo-terminal pair with child processes. The second replaces the serial port with a
// byte queue in memory, so no device or other process adds to the latency. Both drive the manager
// through configure and then poll its state until the expected value appears.
kavlo::store::storage::Settings explicit_port(const std::string& port) {
    return {{"radio_enabled", true}, {"radio_model", "IC-7300"}, {"radio_port", port}, {"radio_baud", 19200}};
}

void BM_FirstFrequencyExplicitPort(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() /
                            ("kavlo_civ_bench_" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(folder);
    const fs::path radio_end = folder / "radio";
    const fs::path program_end = folder / "program";
    // The two linked pseudo-terminals pass bytes to each other. Raw mode without echo matters
    // because the frames are binary: terminal processing could alter them or send them back to
    // their writer.
    kavlo::test::Child socat =
        kavlo::test::Child::spawn({"socat", "pty,raw,echo=0,link=" + radio_end.string(),
                                   "pty,raw,echo=0,link=" + program_end.string()});
    const auto deadline = Clock::now() + 10s;
    // socat creates the links some time after it is spawned, so both must exist before the other
    // programs are given their paths. After ten seconds the code goes on, and the READY check
    // below decides whether the run can proceed.
    while (!(fs::exists(radio_end) && fs::exists(program_end)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    kavlo::test::Child fake = kavlo::test::Child::spawn(
        {"python3", (fs::path(KAVLO_TEST_DATA) / "radio" / "data" / "fake_civ.py").string(),
         radio_end.string()});
    if (fake.read_line() != "READY") {
        state.SkipWithError("the fake transceiver did not start");
        return;
    }
    radio::RadioManager manager(folder);
    for (auto _ : state) {
        const auto start = Clock::now();
        manager.configure(explicit_port(program_end.string()));
        // The clock stops when the state says connected. Polling sleeps 1 ms between looks, so a
        // result can be late by about that much.
        while (!manager.state().connected) {
            if (Clock::now() - start > 10s) {
                state.SkipWithError(("no frequency: " + manager.state().error).c_str());
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Stopping after the time is set keeps shutdown out of the figure and makes the next
        // iteration connect anew.
        manager.stop();
    }
    fake.kill_group();
    socat.kill_group();
    fs::remove_all(folder);
}
BENCHMARK(BM_FirstFrequencyExplicitPort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Bytes handed in by the benchmark, readable by the worker's port.
struct Line {
    // Guards bytes, which the benchmark thread appends to while the manager's side takes from it.
    std::mutex mutex;
    std::string bytes;
};

// A port that only receives: it accepts every setting, discards what is written and serves its
// input from the shared Line. The benchmark holds the same Line, so it can supply input without
// access to the port object.
class InjectedPort final : public radio::SerialPort {
  public:
    explicit InjectedPort(std::shared_ptr<Line> line) : line_(std::move(line)) {}
    void configure(const radio::PortSettings&) override {}
    bool set_dtr(bool) override { return true; }
    bool set_rts(bool) override { return true; }
    void open() override {}
    std::size_t bytes_waiting() override {
        std::lock_guard lock(line_->mutex);
        return line_->bytes.size();
    }
    // Takes at most max bytes from the front and leaves the rest for the next call. On an empty
    // queue it returns an empty string at once instead of waiting.
    std::string read(std::size_t max) override {
        std::lock_guard lock(line_->mutex);
        std::string out = line_->bytes.substr(0, max);
        line_->bytes.erase(0, max);
        return out;
    }
    void write(std::string_view) override {}
    // Leaves queued bytes alone. The first frame may be appended before the port is in use, and
    // the waiting loop below has no time limit, so losing that frame would hang the benchmark.
    void discard_input() override {}
    void close() noexcept override {}

  private:
    std::shared_ptr<Line> line_;
};

// For 7001 kHz the ten digits are 0007001000. Taken in pairs from the right they give the bytes 00
// 10 00 07 00, between the five header bytes and the closing FD.
std::string broadcast(int khz) {
    // Transceive broadcast of khz * 1000 Hz: BCD digits, least significant byte first.
    std::string digits = std::to_string(static_cast<long long>(khz) * 1000);
    // Pads to exactly ten digits, so the frequency must not have more than that.
    digits.insert(0, 10 - digits.size(), '0');
    // The length is given because the header contains zero bytes; without it the string would end
    // after the two FE bytes.
    std::string frame("\xFE\xFE\x00\x94\x00", 5);
    for (std::size_t byte = 0; byte < 5; ++byte) {
        const int low = digits[9 - 2 * byte] - '0';
        const int high = digits[8 - 2 * byte] - '0';
        frame.push_back(static_cast<char>(high << 4 | low));
    }
    frame.push_back('\xFD');
    return frame;
}

void BM_FrameToStateLatency(benchmark::State& state) {
    auto line = std::make_shared<Line>();
    radio::SerialBackend backend;
    backend.name = "Injected";
    backend.list = [] { return std::vector<radio::PortInfo>{}; };
    // Captures the shared pointer by value, so every port the manager asks for reads from the same
    // queue.
    backend.make = [line] {
        return std::unique_ptr<radio::SerialPort>(std::make_unique<InjectedPort>(line));
    };
    radio::RadioManager manager("/nonexistent", backend);
    manager.configure(explicit_port("injected"));
    std::vector<double> samples;
    int khz = 7000;
    for (auto _ : state) {
        // Each frame carries a different frequency from the one before, so the wait cannot end on
        // the old state. The 300 iterations run from 7001 to 7300 without a repeat.
        khz = khz == 7300 ? 7000 : khz + 1;
        const double wanted = khz * 1000.0;
        const std::string frame = broadcast(khz);
        const auto start = Clock::now();
        {
            std::lock_guard lock(line->mutex);
            line->bytes += frame;
        }
        // Yields instead of sleeping, since a sleep would add its own length to the latency being
        // measured.
        while (manager.state().frequency_hz != wanted) {
            std::this_thread::yield();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    std::sort(samples.begin(), samples.end());
    // Takes the sample at the truncated index: of 300 sorted samples, p50 is index 149 and p99 is
    // index 296. The factor turns seconds into milliseconds.
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * (samples.size() - 1))] * 1e3;
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = samples.back() * 1e3;
}
BENCHMARK(BM_FrameToStateLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
