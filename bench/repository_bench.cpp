// The main road of the store: one contact appended to a 10,000-line annual log (lock, re-check,
// backup of the old bytes, temporary file, replace, prune), with and without the forced writes to
// disk, and to an 80,000-line log whose lines end in CR alone, counting the whole reads of the log per
// append (the read-backs of what was written aside); and the discovery of the log files of a logbook
// folder of 200 files.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "store/logfile/model.h"
#include "store/storage/guarded_file.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
using kavlo::store::storage::Repository;

// A data root under the temporary folder, removed at the end.
struct Root {
    fs::path path;
    Root() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("kavlo-bench-" + std::to_string(rd()));
        fs::create_directories(path / "logbook");
    }
    ~Root() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string log_bytes(int lines, const char* ending = "\r\n") {
    std::string out = "\xEF\xBB\xBF";
    char buf[256];
    for (int i = 0; i < lines; ++i) {
        const int n = std::snprintf(
            buf, sizeof buf,
            "2026-%02d-%02d | %02d:%02d JST | 7 | CW | JA%dA%c%c | 599 | 579 | 東京都千代田区 | "
            "宮城県仙台市 | BURO.R | 100101 \\\\%s",
            i % 12 + 1, i % 28 + 1, i % 24, i % 60, i % 10, 'A' + i % 26, 'A' + i / 26 % 26, ending);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void append_one(benchmark::State& state, bool sync, int lines = 10'000, const char* ending = "\r\n") {
    Root root;
    Repository repo(root.path);
    const fs::path log = repo.book / "2026_JE7QWX_.txt";
    std::ofstream(log, std::ios::binary) << log_bytes(lines, ending);
    kavlo::store::storage::WriteSeam seam;
    seam.skip_sync = !sync;
    // Every whole read of the log itself (an open or a check against the session's bytes).
    std::size_t reads = 0;
    seam.while_reading = [&](const fs::path& p) {
        if (p.filename() == log.filename()) ++reads;
    };
    kavlo::store::storage::ScopedWriteSeam scoped(seam);
    kavlo::store::storage::Session session = repo.open(log);
    reads = 0;
    int i = 0;
    for (auto _ : state) {
        char time[8];
        std::snprintf(time, sizeof time, "%02d:%02d", i / 60 % 24, i % 60);
        ++i;
        kavlo::store::logfile::QSO qso{"2026-12-31", time, "7", "CW", "JF9XQB", "599", "599", "", "", "", ""};
        session.append(qso);
    }
    state.counters["log_bytes"] = static_cast<double>(session.snapshot.data->size());
    state.counters["log_reads_per_append"] =
        static_cast<double>(reads) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

void BM_AppendInto10000LineLog(benchmark::State& state) { append_one(state, true); }
void BM_AppendInto10000LineLogWithoutSync(benchmark::State& state) { append_one(state, false); }
void BM_AppendInto80000LineCrOnlyLogWithoutSync(benchmark::State& state) {
    append_one(state, false, 80'000, "\r");
}

struct Logbook200 {
    Root root;
    Repository repo{root.path};
    Logbook200() {
        for (int i = 0; i < 200; ++i) {
            const std::string name = std::to_string(2000 + i % 25) + "_J" + static_cast<char>('A' + i % 8) +
                                     "1QWX" + (i % 3 ? "" : "-1") + "_" + std::to_string(i / 25) + ".txt";
            std::ofstream(repo.book / name) << "";
        }
    }
};

void BM_AmateurLogFiles200(benchmark::State& state) {
    Logbook200 book;
    for (auto _ : state) benchmark::DoNotOptimize(kavlo::store::storage::amateur_log_files(book.repo));
}

void BM_FilesOfOneStation200(benchmark::State& state) {
    Logbook200 book;
    for (auto _ : state) benchmark::DoNotOptimize(book.repo.files("JA1QWX"));
}

BENCHMARK(BM_AppendInto10000LineLog)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_AppendInto10000LineLogWithoutSync)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_AppendInto80000LineCrOnlyLogWithoutSync)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AmateurLogFiles200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilesOfOneStation200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
