// The normal export of a whole station: 300,000 contacts in 30 yearly files, written by this program
// into a temporary data root. Reading and parsing the same logs is the yardstick: each export
// (selection, then each row translated and checked as its bytes stream into the non-overwriting write,
// as kavlo-tool exports) should take at most three times as long (the counter per_read_and_parse: the
// export's time over reading and parsing's best time of this run), and its peak memory should stay within
// three times the size of the file it writes. Peak memory is the process's resident high-water mark, reset
// before each run (Linux). The logs are read through the cache of parsed logs, selected once before the timed
// runs; the Cold variant empties the cache before each run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/station_logbook.h"
#include "interchange/exporting.h"
#include "interchange/pota_export.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
namespace exporting = kavlo::interchange::exporting;
namespace pota_export = kavlo::interchange::pota_export;
using kavlo::store::storage::Repository;

using kavlo_bench::reset_peak;
using kavlo_bench::Station;
using kavlo_bench::status_kb;

const Station& station() {
    static const Station s("kavlo-export-bench-");
    return s;
}

// The time of one read and parse of the 30 files in this run, for the ratio of each export.
double read_and_parse_seconds = 0;

void BM_ReadAndParseThirtyYears(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    std::size_t records = 0;
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        records = 0;
        for (const fs::path& log : s.logs) {
            const auto session = repo.open(log);
            records += session.log.record_count();
            benchmark::DoNotOptimize(session);
        }
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    read_and_parse_seconds = best;
    state.counters["contacts"] = static_cast<double>(records);
    state.counters["log_MB"] = static_cast<double>(s.bytes) / 1e6;
}
BENCHMARK(BM_ReadAndParseThirtyYears)->Unit(benchmark::kMillisecond);

// The parts of the export on their own: the selection, and the ADI and ADX bytes of its rows (ADX in
// the processor time of the whole process, as its translation runs on helper threads).
void BM_SelectRows(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    (void)exporting::select_rows(repo, s.logs);
    for (auto _ : state) benchmark::DoNotOptimize(exporting::select_rows(repo, s.logs));
}
BENCHMARK(BM_SelectRows)->Unit(benchmark::kMillisecond);

void BM_AdiBytes(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    const auto selected = exporting::select_rows(repo, s.logs);
    for (auto _ : state)
        benchmark::DoNotOptimize(exporting::adif(selected.second, false, exporting::RemarkMapping{}));
}
BENCHMARK(BM_AdiBytes)->Unit(benchmark::kMillisecond);

void BM_AdxBytes(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    const auto selected = exporting::select_rows(repo, s.logs);
    for (auto _ : state)
        benchmark::DoNotOptimize(exporting::adif(selected.second, true, exporting::RemarkMapping{}));
}
BENCHMARK(BM_AdxBytes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_HamlogCsvBytes(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    const auto selected = exporting::select_rows(repo, s.logs);
    for (auto _ : state)
        benchmark::DoNotOptimize(exporting::hamlog(selected.second, exporting::RemarkMapping{}));
}
BENCHMARK(BM_HamlogCsvBytes)->Unit(benchmark::kMillisecond);

// How an export is driven: in one pass as kavlo-tool writes (each row translated once, checked as its
// bytes go into the file), or as the export dialog does, checked at the preview and written at the
// save.
enum class ExportPath { one_pass, preview_then_save };

// `cold`: every log read and parsed afresh (the cache of parsed logs emptied before each run, untimed);
// otherwise the logs were selected once before, as the dialog selects them again for each export.
void export_station(benchmark::State& state, const char* format, bool cold = false,
                    ExportPath path = ExportPath::one_pass) {
    const Station& s = station();
    Repository repo(s.root);
    // The forced writes to disk measure the disk, not the export.
    const kavlo::store::storage::ScopedWriteSeam seam({.skip_sync = true});
    if (!cold) (void)exporting::select_rows(repo, s.logs);
    std::size_t output = 0, peak = 0, rows = 0;
    double best = 1e9;
    for (auto _ : state) {
        state.PauseTiming();
        if (cold) kavlo::store::search::clear_search_cache();
        const std::size_t before = status_kb("VmRSS");
        reset_peak();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::optional<exporting::ExportPlan> plan;
        fs::path written;
        if (path == ExportPath::one_pass) {
            exporting::SavedExport saved = exporting::prepare_and_save(
                repo, s.logs, format, s.root / "output", {}, {}, std::nullopt, exporting::RemarkMapping{});
            plan = std::move(saved.plan);
            written = std::move(saved.path);
        } else {
            plan = exporting::prepare(repo, s.logs, format, {}, {}, std::nullopt, exporting::RemarkMapping{},
                                      true);
            written = exporting::save(*plan, s.root / "output");
        }
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        output = fs::file_size(written);
        rows = plan->rows.size();
        const std::size_t high = status_kb("VmHWM");
        peak = std::max(peak, high > before ? high - before : 0);
        plan.reset();  // the dialog drops the plan after the file is written, not while the user waits
        fs::remove(written);
        state.ResumeTiming();
    }
    state.counters["contacts"] = static_cast<double>(rows);
    state.counters["output_MB"] = static_cast<double>(output) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_output"] = output ? static_cast<double>(peak) / static_cast<double>(output) : 0;
    // The aim: at most three times reading and parsing the same logs, measured first in this run.
    if (read_and_parse_seconds > 0) state.counters["per_read_and_parse"] = best / read_and_parse_seconds;
}

void BM_ExportAdi(benchmark::State& state) { export_station(state, "adi"); }
BENCHMARK(BM_ExportAdi)->Unit(benchmark::kMillisecond);

void BM_ExportAdiCold(benchmark::State& state) { export_station(state, "adi", true); }
BENCHMARK(BM_ExportAdiCold)->Unit(benchmark::kMillisecond);

void BM_ExportAdx(benchmark::State& state) { export_station(state, "adx"); }
BENCHMARK(BM_ExportAdx)->Unit(benchmark::kMillisecond);

void BM_ExportHamlogCsv(benchmark::State& state) { export_station(state, "csv"); }
BENCHMARK(BM_ExportHamlogCsv)->Unit(benchmark::kMillisecond);

// The export dialog's way: the rows translated and checked at the preview, again as they are written.
void BM_ExportAdiPreviewThenSave(benchmark::State& state) {
    export_station(state, "adi", false, ExportPath::preview_then_save);
}
BENCHMARK(BM_ExportAdiPreviewThenSave)->Unit(benchmark::kMillisecond);

// The POTA files of the whole station as a 2-fer: every contact translated once and copied into the
// file of each park and UTC date (about 22,000 files, prepared in memory, not written).
void BM_PotaTwoParks(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    auto [sessions, rows] = exporting::select_rows(repo, s.logs);
    std::size_t files = 0;
    for (auto _ : state) {
        const auto plan =
            pota_export::prepare_selected(sessions, rows, "JE7QWX", "JE7QWX/P", "JE7QWX", "JA-1222 JA-1234");
        files = plan.files.size();
        benchmark::DoNotOptimize(plan);
    }
    state.counters["contacts"] = static_cast<double>(rows.size());
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_PotaTwoParks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
