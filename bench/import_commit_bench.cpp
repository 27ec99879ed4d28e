// The import of a 300,000-record ADI file into an empty logbook: 10,000 contacts in each of 30 yearly
// logs. Measures the preparation and the commit (iteration time), the peak memory of the whole import
// and of the commit alone above what the process held before, and the bytes the commit wrote (write
// calls of the process, Linux /proc/self/io) beside what it leaves: the logs, the report, its metadata
// companion and the journal. Then the same through kavlo-tool as a user's script runs it, `import ROOT
// FILE --own CALL --commit` and the preview `import ROOT FILE --own CALL`, each into an empty data root:
// the time and the whole process's resident high-water mark as GNU time reports it. Aims: commit within
// 10 s, bytes written at most 3 times the logs and the source together, peak memory at most 3 times the
// source. KAVLO_IMPORT_BENCH_RECORDS overrides the count; KAVLO_IMPORT_BENCH_SOURCE names an ADI file to
// import instead of the generated one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/timed_tool_run.h"
#include "interchange/importing.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
namespace importing = kavlo::interchange::importing;

int record_count() {
    const char* n = std::getenv("KAVLO_IMPORT_BENCH_RECORDS");
    return n ? std::atoi(n) : 300'000;
}

void field(std::string& out, const char* name, const std::string& value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<%s:%zu>", name, value.size());
    out += buf;
    out += value;
}

// Records as logging programs write them, spread evenly over the years 1997 to 2026.
std::string adi(int records) {
    std::mt19937 rng(29);
    static const char* const BANDS[] = {"80m", "40m", "20m", "15m", "10m", "6m", "2m", "70cm"};
    static const char* const MODES[] = {"CW", "SSB", "FT8", "FM", "RTTY"};
    static const char* const COMMENTS[] = {"", "TNX QSO", "BURO", "nice signal, 73", "LoTW.R"};
    std::string out = "Kavlo import commit benchmark\r\n<EOH>\r\n";
    out.reserve(static_cast<std::size_t>(records) * 260);
    char buf[32];
    const int per_year = (records + 29) / 30;
    for (int i = 0; i < records; ++i) {
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", 1997 + i / per_year, static_cast<int>(rng() % 12 + 1),
                      static_cast<int>(rng() % 28 + 1));
        field(out, "QSO_DATE", buf);
        std::snprintf(buf, sizeof buf, "%02d%02d", static_cast<int>(rng() % 14),
                      static_cast<int>(rng() % 60));
        field(out, "TIME_ON", buf);
        std::snprintf(buf, sizeof buf, "J%c%d%c%c%c", "AEFGHIJKLMNOPQRS"[rng() % 16],
                      static_cast<int>(rng() % 10), static_cast<char>('A' + rng() % 26),
                      static_cast<char>('A' + rng() % 26), static_cast<char>('A' + rng() % 26));
        field(out, "CALL", buf);
        field(out, "STATION_CALLSIGN", "JE7QWX");
        field(out, "BAND", BANDS[rng() % 8]);
        const char* mode = MODES[rng() % 5];
        field(out, "MODE", mode);
        field(out, "RST_SENT", "599");
        field(out, "RST_RCVD", "579");
        field(out, "QTH", rng() % 2 ? "Sendai" : "Chiyoda-ku, Tokyo");
        if (const char* comment = COMMENTS[rng() % 5]; *comment) field(out, "COMMENT", comment);
        field(out, "QSL_SENT", rng() % 2 ? "Y" : "N");
        out += "<EOR>\r\n";
    }
    return out;
}

std::size_t status_bytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

std::size_t written_bytes() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::size_t value = 0;
    while (in >> key >> value) {
        if (key == "wchar:") return value;
    }
    return 0;
}

std::size_t folder_bytes(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
    std::size_t total = 0;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(suffix)) total += fs::file_size(e.path());
    }
    return total;
}

void BM_ImportCommit(benchmark::State& state) {
    const int records = record_count();
    const fs::path root =
        fs::temp_directory_path() / ("kavlo-import-commit-bench-" + std::to_string(std::random_device{}()));
    const char* given = std::getenv("KAVLO_IMPORT_BENCH_SOURCE");
    const fs::path source = given ? fs::path(given) : root / "in.adi";
    fs::create_directories(root / "logbook");
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "conf.cfg") << R"({"location_assist": false})";
    if (!given) {
        const std::string bytes = adi(records);
        std::ofstream(source, std::ios::binary) << bytes;
    }
    double prepare_s = 0;
    std::size_t written = 0, peak = 0, commit_peak = 0, targets = 0, contacts = 0;
    for (auto _ : state) {
        const std::size_t before = status_bytes("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5";
        kavlo::store::storage::Repository repo(root);
        const auto t0 = std::chrono::steady_clock::now();
        importing::ImportPlan plan = importing::prepare(repo, source.string(), "JE7QWX");
        const auto t1 = std::chrono::steady_clock::now();
        peak = status_bytes("VmHWM") - before;
        const std::size_t held = status_bytes("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::size_t w0 = written_bytes();
        importing::commit(repo, plan, false, true);
        const auto t2 = std::chrono::steady_clock::now();
        written = written_bytes() - w0;
        commit_peak = status_bytes("VmHWM") - held;
        peak = std::max(peak, status_bytes("VmHWM") - before);
        targets = plan.targets.size();
        contacts = plan.log.record_count();
        prepare_s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    const std::size_t source_bytes = fs::file_size(source);
    const std::size_t logs = folder_bytes(root / "logbook", "", ".txt");
    const std::size_t report = folder_bytes(root / "bak", "import-", ".json") -
                               folder_bytes(root / "bak", "import-", ".metadata.json");
    const std::size_t companion = folder_bytes(root / "bak", "import-", ".metadata.json");
    const std::size_t journal = folder_bytes(root / "bak" / "batch_recovery", "", ".json");
    state.counters["records"] = static_cast<double>(contacts);
    state.counters["targets"] = static_cast<double>(targets);
    state.counters["prepare_s"] = prepare_s;
    state.counters["source_MB"] = static_cast<double>(source_bytes) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_source"] = static_cast<double>(peak) / static_cast<double>(source_bytes);
    state.counters["commit_peak_MB"] = static_cast<double>(commit_peak) / 1e6;
    state.counters["commit_peak_per_source"] =
        static_cast<double>(commit_peak) / static_cast<double>(source_bytes);
    state.counters["logs_MB"] = static_cast<double>(logs) / 1e6;
    state.counters["report_KB"] = static_cast<double>(report) / 1e3;
    state.counters["companion_MB"] = static_cast<double>(companion) / 1e6;
    state.counters["journal_MB"] = static_cast<double>(journal) / 1e6;
    state.counters["written_MB"] = static_cast<double>(written) / 1e6;
    state.counters["written_per_logs_and_source"] =
        static_cast<double>(written) / static_cast<double>(logs + source_bytes);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_ImportCommit)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// kavlo-tool import into an empty data root, with `extra` after the common arguments, its output to
// /dev/null: the best time of two runs and the higher peak.
void tool_import(benchmark::State& state, const std::string& extra) {
    const fs::path folder =
        fs::temp_directory_path() / ("kavlo-import-tool-bench-" + std::to_string(std::random_device{}()));
    const char* given = std::getenv("KAVLO_IMPORT_BENCH_SOURCE");
    const fs::path source = given ? fs::path(given) : folder / "in.adi";
    fs::create_directories(folder);
    if (!given) std::ofstream(source, std::ios::binary) << adi(record_count());
    const bool timed = fs::exists("/usr/bin/time");
    double best = 1e9, best_cpu = 1e9, peak = 0;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            const fs::path root = folder / ("root" + std::to_string(i));
            fs::create_directories(root / "logbook");
            fs::create_directories(root / "config");
            std::ofstream(root / "config" / "conf.cfg") << R"({"location_assist": false})";
            const auto r = kavlo::bench::run_timed_tool(
                "'" + kavlo::bench::bench_tool(KAVLO_TOOL) + "' import '" + root.string() + "' '" +
                    source.string() + "' --own JE7QWX" + extra + " > /dev/null",
                timed);
            if (r.exit_code != 0) {
                state.SkipWithError(("kavlo-tool failed: " + r.err).c_str());
                break;
            }
            best = std::min(best, r.seconds);
            best_cpu = std::min(best_cpu, r.cpu_seconds);
            peak = std::max(peak, r.peak_bytes);
        }
        state.SetIterationTime(best);
    }
    state.counters["cpu_ms"] = best_cpu * 1e3;
    const double source_bytes = static_cast<double>(fs::file_size(source));
    state.counters["source_MB"] = source_bytes / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_per_source"] = peak / source_bytes;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
void BM_ToolImportCommit(benchmark::State& state) { tool_import(state, " --commit"); }
BENCHMARK(BM_ToolImportCommit)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_ToolImportPreview(benchmark::State& state) { tool_import(state, ""); }
BENCHMARK(BM_ToolImportPreview)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
