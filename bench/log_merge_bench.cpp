// The log merge of two logs of one year with 150,000 contacts each (300,000 together, a third of the
// source's contacts already in the target). Parsing both files is the yardstick: the check (both
// reads, the duplicate keys, the sort, the merged bytes and their self-test) should take at most four
// times as long; the execution adds the two backups, the replace and the read-back.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "interchange/log_merge.h"
#include "store/logfile/kv_format.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
namespace log_merge = kavlo::interchange::log_merge;
using kavlo::store::storage::Repository;

constexpr int CONTACTS = 150000;

// Contacts spread over the year; every third line is the same in both files.
std::string log_bytes(bool source) {
    std::string out = "\xEF\xBB\xBF";
    char buf[256];
    for (int i = 0; i < CONTACTS; ++i) {
        const bool shared = i % 3 == 0;
        const int day_of_year = i * 365 / CONTACTS;
        const int n = std::snprintf(
            buf, sizeof buf,
            "2026-%02d-%02d | %02d:%02d JST | 7 | CW | J%c%d%s%05d | 599 | 599 |  |  |  |  \\\\\r\n",
            day_of_year / 31 + 1, day_of_year % 28 + 1, i % 24, (i * 7) % 60,
            shared ? 'A' : (source ? 'H' : 'R'), i % 10, shared ? "SH" : "XY", i);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct Pair {
    fs::path root;
    std::string target = log_bytes(false), source = log_bytes(true);
    fs::path target_path, source_path;

    Pair() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-merge-bench-" + std::to_string(rd()));
        fs::create_directories(root / "logbook");
        target_path = root / "logbook" / "2026_JE7QWX_.txt";
        source_path = root / "logbook" / "2026_JE7QWX-1_.txt";
        reset();
    }
    ~Pair() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void reset() const {
        spit(target_path, target);
        spit(source_path, source);
        std::error_code ignored;
        fs::remove_all(root / "bak", ignored);
    }
};

Pair& pair() {
    static Pair p;
    return p;
}

void BM_ParseBoth(benchmark::State& state) {
    const Pair& p = pair();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kavlo::store::logfile::parse(p.target));
        benchmark::DoNotOptimize(kavlo::store::logfile::parse(p.source));
    }
}
BENCHMARK(BM_ParseBoth)->Unit(benchmark::kMillisecond);

void BM_Check(benchmark::State& state) {
    const Pair& p = pair();
    Repository repo(p.root);
    for (auto _ : state) {
        const log_merge::MergePlan plan = log_merge::check(repo, p.target_path, p.source_path);
        benchmark::DoNotOptimize(plan.output.data());
    }
}
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond);

void BM_CheckAndExecute(benchmark::State& state) {
    const Pair& p = pair();
    Repository repo(p.root);
    for (auto _ : state) {
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
        log_merge::execute(repo, log_merge::check(repo, p.target_path, p.source_path));
    }
}
BENCHMARK(BM_CheckAndExecute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
