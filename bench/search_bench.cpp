// The log search on 300,000 contacts in 30 yearly files of one station: by a partial call and by a
// period, cold (nothing parsed yet) and warm (every file unchanged since the last search), and the
// parts the time goes to: reading the files, parsing them, case folding, and matching alone.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench/kv_logbook.h"
#include "store/kit/text.h"
#include "store/logfile/kv_format.h"
#include "store/search/search.h"
#include "store/storage/guarded_file.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
using namespace kavlo::store::kit;
using namespace kavlo::store::logfile;
using namespace kavlo::store::storage;
using namespace kavlo::store::search;

using namespace kavlo_bench;

// A data root with the 30 files, made once and removed at exit.
struct Logbook {
    fs::path root;
    std::unique_ptr<Repository> repo;
    std::size_t bytes = 0;
    Logbook() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-search-bench-" + std::to_string(rd()));
        fs::create_directories(root / "logbook");
        std::mt19937 rng(7);
        for (int y = 0; y < YEARS; ++y) {
            const std::string data = year_file(1997 + y, rng);
            bytes += data.size();
            std::ofstream(root / "logbook" / (std::to_string(1997 + y) + "_JE7QWX_.txt"), std::ios::binary)
                << data;
        }
        repo = std::make_unique<Repository>(root);
    }
    ~Logbook() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Logbook& book() {
    static Logbook b;
    return b;
}

Criteria partial_call() {
    Criteria c;
    c.own = "JE7QWX";
    c.portable = true;
    c.call = "ja1a";
    return c;
}

Criteria period() {
    Criteria c;
    c.own = "JE7QWX";
    c.portable = true;
    c.start = "202006";
    c.end = "202008";
    return c;
}

Criteria japanese_qth() {
    Criteria c;
    c.own = "JE7QWX";
    c.portable = true;
    c.his_qth = "仙台";
    return c;
}

void run(benchmark::State& state, const Criteria& criteria, bool cold) {
    Logbook& b = book();
    std::size_t hits = 0;
    if (!cold) search(*b.repo, criteria);
    for (auto _ : state) {
        if (cold) clear_search_cache();
        const Results r = search(*b.repo, criteria);
        hits = r.hits.size();
        benchmark::DoNotOptimize(r.hits.data());
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.bytes));
}

void BM_SearchPartialCallCold(benchmark::State& s) { run(s, partial_call(), true); }
void BM_SearchPartialCallWarm(benchmark::State& s) { run(s, partial_call(), false); }
void BM_SearchPeriodCold(benchmark::State& s) { run(s, period(), true); }
void BM_SearchPeriodWarm(benchmark::State& s) { run(s, period(), false); }
void BM_SearchJapaneseQthWarm(benchmark::State& s) { run(s, japanese_qth(), false); }

// Where the time goes.
void BM_PartReadFiles(benchmark::State& state) {
    Logbook& b = book();
    for (auto _ : state) {
        for (const fs::path& p : amateur_log_files(*b.repo))
            benchmark::DoNotOptimize(Snapshot::read(p).data->size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.bytes));
}

void BM_PartParseFiles(benchmark::State& state) {
    Logbook& b = book();
    std::vector<std::string> data;
    for (const fs::path& p : amateur_log_files(*b.repo)) data.push_back(*Snapshot::read(p).data);
    for (auto _ : state) {
        for (const std::string& d : data) benchmark::DoNotOptimize(parse(d).record_count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.bytes));
}

// Folding every call field afresh, as each search would without the folded columns kept with the parse.
void BM_PartFoldEveryCall(benchmark::State& state) {
    Logbook& b = book();
    std::vector<Log> logs;
    for (const fs::path& p : amateur_log_files(*b.repo)) logs.push_back(parse(*Snapshot::read(p).data));
    for (auto _ : state) {
        std::size_t found = 0;
        for (const Log& log : logs) {
            for (std::size_t i = 0; i < log.line_count(); ++i) {
                if (log.has_qso(i))
                    found += text::casefold(log.field(i, 4)).find("ja1a") != std::string::npos;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

// Copying the parses into sessions, as a warm search does for every file with hits (a session's
// writes must never touch the parse other readers share).
void BM_PartCopyParses(benchmark::State& state) {
    Logbook& b = book();
    std::vector<Log> logs;
    for (const fs::path& p : amateur_log_files(*b.repo)) logs.push_back(parse(*Snapshot::read(p).data));
    for (auto _ : state) {
        for (const Log& log : logs) {
            Log copy(log);
            benchmark::DoNotOptimize(copy.line_count());
        }
    }
}

// The history refresh of the entry pages: every file of the station opened afresh, warm.
void BM_HistoryOpenWarm(benchmark::State& state) {
    Logbook& b = book();
    for (const fs::path& p : b.repo->files("JE7QWX")) cached_open(*b.repo, p);
    for (auto _ : state) {
        for (const fs::path& p : b.repo->files("JE7QWX"))
            benchmark::DoNotOptimize(cached_open(*b.repo, p).log.line_count());
    }
}

void BM_HistoryOpenUncached(benchmark::State& state) {
    Logbook& b = book();
    for (auto _ : state) {
        for (const fs::path& p : b.repo->files("JE7QWX"))
            benchmark::DoNotOptimize(b.repo->open(p).log.line_count());
    }
}

BENCHMARK(BM_SearchPartialCallCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPartialCallWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPeriodCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPeriodWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchJapaneseQthWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartReadFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartParseFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartFoldEveryCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartCopyParses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryOpenWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryOpenUncached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
