// The full backup of a data root of 30 yearly logs x 10,000 contacts plus config/, its inspection and
// its restore. Yardsticks, measured in the same run: Info-ZIP's `zip -r -q` of the same three folders
// and `unzip -tq` of the backup. Aims: create within 2x of zip (counter per_zip); inspect_backup within
// 2x of unzip -tq (counter per_unzip); the peak memory a restore adds bounded by the largest member,
// not the archive's total (counter peak_per_largest_member, with the archive's size beside it).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backup/full_backup.h"
#include "backup/full_restore.h"
#include "bench/station_logbook.h"
#include "contest/rules/rule_document.h"
#include "platform/process.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double best_of_three(const std::function<void()>& f) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

struct Fixture {
    kavlo_bench::Station station{"kavlo-backup-bench-"};
    fs::path out = station.root.parent_path() / (station.root.filename().string() + "-out");
    fs::path zip;
    std::size_t largest = 0;
    double zip_seconds = 0;
    double unzip_seconds = 0;

    Fixture() {
        fs::create_directories(out);
        std::ofstream(station.root / "config/conf.cfg") << R"({"version": "1.22", "own": "JE7QWX"})";
        fs::create_directories(station.root / "config/rules");
        std::ofstream(station.root / "config/rules/new-rule_2026.txt")
            << kavlo::contest::dumps(kavlo::contest::default_rule());
        for (const fs::path& log : station.logs) largest = std::max<std::size_t>(largest, fs::file_size(log));
        const kavlo::store::storage::Repository repo(station.root);
        zip = kavlo::backup::full_backup::create(repo, out / "reference.zip").first;
        zip_seconds = best_of_three([&] {
            fs::remove(out / "zip-r.zip");
            kavlo::platform::run_process({"sh", "-c",
                                          "cd '" + station.root.string() + "' && zip -r -q '" +
                                              (out / "zip-r.zip").string() + "' config logbook logbook_flr"},
                                         {}, std::chrono::minutes(10));
        });
        unzip_seconds = best_of_three([&] {
            kavlo::platform::run_process({"unzip", "-tq", zip.string()}, {}, std::chrono::minutes(10));
        });
    }
    ~Fixture() { fs::remove_all(out); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_create(benchmark::State& state) {
    Fixture& f = fixture();
    const kavlo::store::storage::Repository repo(f.station.root);
    double total = 0;
    for (auto _ : state) {
        fs::remove(f.out / "made.zip");
        const auto start = Clock::now();
        kavlo::backup::full_backup::create(repo, f.out / "made.zip");
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["per_zip"] = total / static_cast<double>(state.iterations()) / f.zip_seconds;
}
BENCHMARK(BM_create)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_inspect_backup(benchmark::State& state) {
    Fixture& f = fixture();
    const kavlo::store::storage::Repository repo(f.station.root);
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(kavlo::backup::full_restore::inspect_backup(repo, f.zip));
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["per_unzip"] = total / static_cast<double>(state.iterations()) / f.unzip_seconds;
}
BENCHMARK(BM_inspect_backup)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peak resident memory of `kavlo-tool restore-zip --commit` into an empty data root (so that no
// safety ZIP of the current data, built in memory as every backup is, is part of the figure), less
// that of the same program refusing a missing ZIP: what the restore's own reading and writing adds.
std::size_t peak_kb(const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"/usr/bin/time", "-f", "%M"};
    full.insert(full.end(), argv.begin(), argv.end());
    const auto r = kavlo::platform::run_process(full, {}, std::chrono::minutes(10));
    const std::string err = r.err.substr(r.err.find_last_of('\n', r.err.size() - 2) + 1);
    return std::stoul(err) * 1024;
}

void BM_restore_memory(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path root = f.out / "restored";
    const std::size_t base =
        peak_kb({KAVLO_TOOL_PATH, "restore-zip", f.out.string(), (f.out / "none.zip").string()});
    double peak = 0;
    for (auto _ : state) {
        fs::remove_all(root);
        fs::create_directories(root);
        peak = std::max(peak, static_cast<double>(peak_kb({KAVLO_TOOL_PATH, "restore-zip", root.string(),
                                                           f.zip.string(), "--commit"})) -
                                  static_cast<double>(base));
    }
    state.counters["peak_per_largest_member"] = peak / static_cast<double>(f.largest);
    state.counters["archive_per_largest_member"] =
        static_cast<double>(f.station.bytes) / static_cast<double>(f.largest);
}
BENCHMARK(BM_restore_memory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
