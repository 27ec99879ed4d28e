// The normal export of a whole station: 300,000 contacts in 30 yearly files, written by this program
// into a temporary data root. Reading and parsing the same logs is the yardstick: the ADI export
// (selection, translation, the file's bytes and the non-overwriting write) should take at most three
// times as long, and its peak memory should stay within three times
// the size of the file it writes. Peak memory is the process's resident high-water mark, reset before each
// run (Linux).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "interchange/exporting.h"
#include "interchange/pota_export.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
namespace exporting = kavlo::interchange::exporting;
namespace pota_export = kavlo::interchange::pota_export;
using kavlo::store::storage::Repository;

constexpr int YEARS = 30;
constexpr int CONTACTS_PER_YEAR = 10000;

std::string yearly_file(int year, std::mt19937& rng) {
    static const char* const BANDS[] = {"1.9", "3.5", "7",  "10",  "14",  "18",
                                        "21",  "28",  "50", "144", "430", "1200"};
    static const char* const MODES[] = {"CW", "SSB", "FM", "FT8", "FT4", "RTTY", "AM", "USB", "FT8 JA"};
    static const char* const QTHS[] = {"",       "",    "Chiyoda-ku, Tokyo", "Osaka", "Sapporo", "Sendai",
                                       "PM95vq", "QM07"};
    static const char* const RMKS[] = {"",
                                       "",
                                       "BURO",
                                       "BURO BURO.R",
                                       "CARD.R 59 QSB",
                                       "thanks for the QSO",
                                       "LoTW.R <<RMKS2>> 7.010",
                                       "eQSL hQSL.R",
                                       "OP:Kei ADIF_EXTRA:{\"NAME\":\"Kei\"}"};
    std::string out = "\xEF\xBB\xBF";
    char buf[512];
    for (int i = 0; i < CONTACTS_PER_YEAR; ++i) {
        const int day_of_year = i * 365 / CONTACTS_PER_YEAR;
        const int month = day_of_year / 31 + 1, day = day_of_year % 28 + 1;
        const char* mode = MODES[rng() % 9];
        const bool digital = mode[0] == 'F' && mode[1] == 'T';
        const int n = std::snprintf(
            buf, sizeof buf,
            "%04d-%02d-%02d | %02d:%02d JST | %s | %s | J%c%d%c%c%c | %s | %s | %s | %s | %s | %s \\\\\r\n",
            year, month, day, static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), BANDS[rng() % 12],
            mode, "AEFGHIJKLMNOPQRS"[rng() % 16], static_cast<int>(rng() % 10),
            'A' + static_cast<char>(rng() % 26), 'A' + static_cast<char>(rng() % 26),
            'A' + static_cast<char>(rng() % 26), digital ? "-12" : "599", digital ? "+03" : "579",
            QTHS[rng() % 8], rng() % 2 ? "Sendai" : "", RMKS[rng() % 9], rng() % 3 ? "100101" : "");
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// The data root with the 30 logs of JE7QWX, made once and removed at exit.
struct Station {
    fs::path root;
    std::vector<fs::path> logs;
    std::size_t bytes = 0;

    Station() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-export-bench-" + std::to_string(rd()));
        fs::create_directories(root / "logbook");
        fs::create_directories(root / "output");
        std::mt19937 rng(42);
        for (int y = 1997; y < 1997 + YEARS; ++y) {
            const std::string data = yearly_file(y, rng);
            logs.push_back(root / "logbook" / (std::to_string(y) + "_JE7QWX_.txt"));
            std::ofstream(logs.back(), std::ios::binary) << data;
            bytes += data.size();
        }
    }
    ~Station() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const Station& station() {
    static const Station s;
    return s;
}

// Resident memory in bytes from /proc/self/status ("VmHWM" peak, "VmRSS" now); 0 where unavailable.
std::size_t status_kb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ReadAndParseThirtyYears(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    std::size_t records = 0;
    for (auto _ : state) {
        records = 0;
        for (const fs::path& log : s.logs) {
            const auto session = repo.open(log);
            records += session.log.record_count();
            benchmark::DoNotOptimize(session);
        }
    }
    state.counters["contacts"] = static_cast<double>(records);
    state.counters["log_MB"] = static_cast<double>(s.bytes) / 1e6;
}
BENCHMARK(BM_ReadAndParseThirtyYears)->Unit(benchmark::kMillisecond);

// The parts of the export on their own: the selection, and the ADI bytes of its rows.
void BM_SelectRows(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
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

void BM_HamlogCsvBytes(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    const auto selected = exporting::select_rows(repo, s.logs);
    for (auto _ : state)
        benchmark::DoNotOptimize(exporting::hamlog(selected.second, exporting::RemarkMapping{}));
}
BENCHMARK(BM_HamlogCsvBytes)->Unit(benchmark::kMillisecond);

void export_station(benchmark::State& state, const char* format) {
    const Station& s = station();
    Repository repo(s.root);
    // The forced writes to disk measure the disk, not the export.
    const kavlo::store::storage::ScopedWriteSeam seam({.skip_sync = true});
    std::size_t output = 0, peak = 0, rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = status_kb("VmRSS");
        reset_peak();
        state.ResumeTiming();
        std::optional<exporting::ExportPlan> plan =
            exporting::prepare(repo, s.logs, format, {}, {}, std::nullopt, exporting::RemarkMapping{});
        const fs::path written = exporting::save(*plan, s.root / "output");
        state.PauseTiming();
        output = plan->data.size();
        rows = plan->rows.size();
        peak = std::max(peak, status_kb("VmHWM") - before);
        plan.reset();  // the dialog drops the plan after the file is written, not while the user waits
        fs::remove(written);
        state.ResumeTiming();
    }
    state.counters["contacts"] = static_cast<double>(rows);
    state.counters["output_MB"] = static_cast<double>(output) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_output"] = output ? static_cast<double>(peak) / static_cast<double>(output) : 0;
}

void BM_ExportAdi(benchmark::State& state) { export_station(state, "adi"); }
BENCHMARK(BM_ExportAdi)->Unit(benchmark::kMillisecond);

void BM_ExportAdx(benchmark::State& state) { export_station(state, "adx"); }
BENCHMARK(BM_ExportAdx)->Unit(benchmark::kMillisecond);

void BM_ExportHamlogCsv(benchmark::State& state) { export_station(state, "csv"); }
BENCHMARK(BM_ExportHamlogCsv)->Unit(benchmark::kMillisecond);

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
