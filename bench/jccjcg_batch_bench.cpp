// The JCC/JCG batch over 300,000 contacts in 30 yearly logs of one station (a fifth with codes) and a
// location master of 3,000 rows. Measures collect in mode C over the whole range and in mode A with the
// empty period (time and peak memory above what the process held before), each as a ratio to reading
// and parsing the same logs (aim: within 3x), and a commit touching 15 logs: its time and the bytes it
// wrote into bak/batch_recovery against the touched logs' bytes (aim: at most 3x).
// KAVLO_JCCJCG_BENCH_RECORDS overrides the count.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "batches/jccjcg_batch.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
namespace b = kavlo::batches;
using kavlo::store::storage::Repository;

// The logs cover 1997 to 2026, and the benchmarks below pass those years as literal strings, so
// changing this count means changing the ranges they collect too.
constexpr int YEARS = 30;
constexpr int MASTER_ROWS = 3000;

// The count is read again only while the logs are built. Text that is not a number gives 0 through
// atoi, and each log then holds nothing but its byte order mark.
int record_count() {
    const char* n = std::getenv("KAVLO_JCCJCG_BENCH_RECORDS");
    return n ? std::atoi(n) : 300'000;
}

// Finds the line that starts with the key and a colon, such as "VmRSS:   2048 kB". stoul skips the
// blanks and stops at the unit, so 2048 becomes 2097152 bytes. A missing key or an unreadable file
// gives 0.
std::size_t status_bytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

// Gives freed memory back, resets the peak and returns the resident size it starts from.
std::size_t peak_start() {
    // Without the trim, pages freed by an earlier round would still count as resident and make the
    // next peak look smaller.
    malloc_trim(0);
    // Writing 5 makes Linux reset VmHWM to the current resident size. The temporary stream closes
    // at the end of this statement, so the reset is done before VmRSS is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_bytes("VmRSS");
}

// Each row gets its own code: row 0 gives "0101", row 46 "4701", row 47 "0102" and the last row,
// 2999, "3964". The second pair stays at two digits up to 4,653 rows.
std::string code_of(int row) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02d%02d", row % 47 + 1, row / 47 + 1);
    return buf;
}

// The prefecture number is the same as the first two digits of code_of for that row: row 50 gives
// "City50-shi Pref4 Japan" and code "0402".
std::string qth_of(int row) {
    return "City" + std::to_string(row) + "-shi Pref" + std::to_string(row % 47 + 1) + " Japan";
}

// The data root, written once per process.
struct Root {
    fs::path path;
    std::vector<fs::path> logs;
    Root() {
        // The random suffix keeps two runs at the same time from sharing, and at exit deleting,
        // one directory.
        path = fs::temp_directory_path() / ("kavlo-jccjcg-bench-" + std::to_string(std::random_device{}()));
        const fs::path db = path / "config" / "db";
        fs::create_directories(db);
        fs::create_directories(path / "logbook");
        for (const char* name : {"cty.dat", "cty_meta.json", "country_history.json"})
            fs::copy_file(fs::path(KAVLO_ASSETS) / "config" / "db" / name, db / name);
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (int i = 0; i < MASTER_ROWS; ++i) {
            rows.push_back({{"kind", "JCC"},
                            {"code", code_of(i)},
                            {"source_code", code_of(i)},
                            {"name", "市" + std::to_string(i)},
                            {"verified_qth", ""},
                            {"reference_qth", qth_of(i)}});
        }
        std::ofstream(db / "locations.json") << nlohmann::ordered_json{{"version", 1}, {"rows", rows}}.dump();

        const int records = record_count();
        // Rounded up so that the yearly files can hold every record: 100 records give 4 a year,
        // the first 25 files take them all, and the inner loop's second condition leaves the last
        // five without contacts.
        const int per_year = (records + YEARS - 1) / YEARS;
        // The fixed seed gives repeated runs of one build the same logs, so their figures can be
        // compared.
        std::mt19937 rng(61);
        static const char* const REMARKS[] = {"", "BURO", "TNX QSO", "LoTW.R", "7.041"};
        for (int y = 0; y < YEARS; ++y) {
            const int year = 1997 + y;
            std::string bytes = "\xEF\xBB\xBF";
            bytes.reserve(static_cast<std::size_t>(per_year) * 110);
            char buf[160];
            for (int i = 0; i < per_year && y * per_year + i < records; ++i) {
                // The row is drawn even if the contact ends up without a code, and the QTH below
                // is drawn on its own, so a code and a master QTH on one line agree only by
                // chance.
                const int row = static_cast<int>(rng() % MASTER_ROWS);
                const bool coded = rng() % 5 == 0;
                // HIS QTH: blank, "Japan", a master QTH or a free text.
                std::string qth;
                switch (rng() % 4) {
                    case 0:
                        break;
                    case 1:
                        qth = "Japan";
                        break;
                    case 2:
                        qth = qth_of(static_cast<int>(rng() % MASTER_ROWS));
                        break;
                    default:
                        qth = "Sendai";
                        break;
                }
                // RMKS: a code for some (mode C reads its prefecture), else an ordinary remark.
                std::string remarks =
                    rng() % 6 == 0 ? code_of(static_cast<int>(rng() % MASTER_ROWS)) : REMARKS[rng() % 5];
                std::snprintf(buf, sizeof buf,
                              "%04d-%02d-%02d | %02d:%02d JST | 7 | CW | J%c%d%c%c%c | 599 | 599 | ", year,
                              i * 12 / per_year + 1, static_cast<int>(rng() % 28 + 1),
                              static_cast<int>(rng() % 24), static_cast<int>(rng() % 60),
                              "AEFGHIJKLMNOPQRS"[rng() % 16], static_cast<int>(rng() % 10),
                              static_cast<char>('A' + rng() % 26), static_cast<char>('A' + rng() % 26),
                              static_cast<char>('A' + rng() % 26));
                bytes += buf;
                bytes += qth + " | Sendai | " + remarks + " | " + (coded ? code_of(row) : "") + " \\\\\r\n";
            }
            logs.push_back(path / "logbook" / (std::to_string(year) + "_JA1XYZ_.txt"));
            // Binary mode keeps the CR LF as written, and the temporary stream closes here, so the
            // file is complete before anything reads it.
            std::ofstream(logs.back(), std::ios::binary) << bytes;
        }
    }
    // Runs at process exit, since root() holds the object in a static. The error_code overload
    // keeps a failed removal from throwing out of the destructor.
    ~Root() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

Root& root() {
    static Root r;
    return r;
}

// Reading and parsing the same logs: the yardstick.
struct Baseline {
    double seconds = 0;
    std::size_t peak = 0;
};

// The fastest of three reads, and the peak of the last.
Baseline baseline() {
    // The static initialiser runs once, so all benchmarks are compared with the same measurement
    // whatever order they run in.
    static const Baseline measured = [] {
        Baseline out;
        out.seconds = 1e9;
        // The first call of root() writes the data here, before any clock or peak is started.
        Repository repo(root().path);
        for (int round = 0; round < 3; ++round) {
            const std::size_t before = peak_start();
            const auto t0 = std::chrono::steady_clock::now();
            {
                // All parsed logs stay alive together until the block ends, so the peak covers the
                // whole station and not one file. The clock is read before they are freed.
                std::vector<kavlo::store::storage::Session> sessions;
                for (const fs::path& log : root().logs) sessions.push_back(repo.open(log));
                benchmark::DoNotOptimize(sessions);
                out.seconds =
                    std::min(out.seconds,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
            // The high-water mark survives the freeing of the sessions, so it can be read after
            // the block.
            out.peak = status_bytes("VmHWM") - before;
        }
        return out;
    }();
    return measured;
}

void BM_ReadAndParse(benchmark::State& state) {
    const Baseline base = baseline();
    // Reports the stored time instead of reading again, which is why this benchmark is registered
    // with one iteration.
    for (auto _ : state) state.SetIterationTime(base.seconds);
    state.counters["peak_MB"] = static_cast<double>(base.peak) / 1e6;
}

void collect_bench(benchmark::State& state, std::string_view mode, std::string_view start,
                   std::string_view end) {
    const Baseline base = baseline();
    std::size_t peak = 0, found = 0;
    double seconds = 0;
    for (auto _ : state) {
        // A new Repository for each iteration, so nothing held by the previous one is carried
        // over.
        Repository repo(root().path);
        const std::size_t before = peak_start();
        const auto t0 = std::chrono::steady_clock::now();
        {
            const auto candidates = b::collect(repo, root().logs, "JA1XYZ", mode, start, end);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            found = candidates.size();
        }
        peak = status_bytes("VmHWM") - before;
        state.SetIterationTime(seconds);
    }
    state.counters["candidates"] = static_cast<double>(found);
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    // The ratios and counters describe the last iteration, while the reported time averages all
    // three.
    state.counters["time_per_parse"] = seconds / base.seconds;
    state.counters["peak_per_parse"] = static_cast<double>(peak) / static_cast<double>(base.peak);
}

void BM_CollectModeCWholeRange(benchmark::State& state) {
    collect_bench(state, b::MODE_RMKS_TO_PREF, "1997", "2026");
}
void BM_CollectModeAEmptyPeriod(benchmark::State& state) {
    collect_bench(state, b::MODE_CODE_TO_QTH, "", "");
}

// Mode C over the last 15 years touches 15 logs; one contact of each is committed.
void BM_Commit15Logs(benchmark::State& state) {
    std::size_t journal = 0, touched = 0, files = 0;
    for (auto _ : state) {
        // The reported time is the one given to SetIterationTime; the pause keeps the preparation
        // out of the library's own timers.
        state.PauseTiming();
        Repository repo(root().path);
        // The candidates must outlive the selections, which hold pointers into them.
        const auto candidates = b::collect(repo, root().logs, "JA1XYZ", b::MODE_RMKS_TO_PREF, "2012", "2026");
        std::vector<b::Selection> selections;
        std::set<fs::path> seen;
        for (const auto& c : candidates) {
            // insert reports true only for the first candidate of a path, so each log contributes
            // exactly one selection.
            if (seen.insert(c.path).second) selections.push_back({&c, ""});
        }
        // Sizes are taken before the commit, which changes these files.
        touched = 0;
        for (const fs::path& p : seen) touched += fs::file_size(p);
        // Clears what an earlier commit left, so the sum below counts this commit alone.
        fs::remove_all(repo.bak / "batch_recovery");
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        files = b::commit(repo, selections).files;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        journal = 0;
        // Only direct entries are summed, and the iterator throws if the commit left no such
        // directory.
        for (const auto& e : fs::directory_iterator(repo.bak / "batch_recovery"))
            journal += fs::file_size(e.path());
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["touched_MB"] = static_cast<double>(touched) / 1e6;
    state.counters["journal_MB"] = static_cast<double>(journal) / 1e6;
    state.counters["journal_per_touched"] = static_cast<double>(journal) / static_cast<double>(touched);
}

BENCHMARK(BM_ReadAndParse)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectModeCWholeRange)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectModeAEmptyPeriod)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// One iteration, because a second would start from logs the first had already changed. It is
// registered last so that the collect benchmarks read the logs as generated.
BENCHMARK(BM_Commit15Logs)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
