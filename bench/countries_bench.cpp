// The country-prefix table: load of the shipped country file (digest, parse, history) once per window,
// and 100,000 callsign look-ups. The same 100,000 calls are also looked up by pyhamtools' country-file
// look-up in the same run, so that the counters show both and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/refdata/countries.h"
#include "store/storage/guarded_file.h"

namespace fs = std::filesystem;
namespace countries = kavlo::store::refdata::countries;

namespace {

const fs::path SOURCE = fs::path(__FILE__).parent_path().parent_path();
const fs::path SHIPPED = SOURCE / "assets" / "config" / "db";
constexpr std::size_t LOOKUPS = 100000;

// A data root holding a copy of the shipped reference data, removed at exit.
struct DataRoot {
    DataRoot() {
        path = fs::temp_directory_path() / ("kavlo-countries-bench-" + kavlo::store::storage::random_hex(12));
        fs::create_directories(path / "config" / "db");
        for (const char* name : {"cty.dat", "cty_meta.json", "country_history.json"}) {
            fs::copy_file(SHIPPED / name, path / "config" / "db" / name,
                          fs::copy_options::overwrite_existing);
        }
    }
    ~DataRoot() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

const DataRoot& data_root() {
    static const DataRoot root;
    return root;
}

// Calls as a log holds them: prefixes of the file with a digit and a suffix, Japanese calls with and
// without portable suffixes, exact calls, some prefix forms and some maritime mobiles.
std::vector<std::string> make_calls(const countries::Countries& table) {
    std::vector<std::string> prefixes, exact;
    for (const auto& [key, row] : table.prefixes) prefixes.push_back(key);
    for (const auto& [key, row] : table.exact) exact.push_back(key);
    std::sort(prefixes.begin(), prefixes.end());
    std::sort(exact.begin(), exact.end());
    std::uint64_t state = 7;
    auto pick = [&](std::size_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((state >> 33) % n);
    };
    auto letters = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + pick(26)));
        return s;
    };
    static const char* JA[] = {"JA", "JE", "JF", "JG", "JH", "JI", "JJ", "JK", "JL",
                               "JM", "JN", "JO", "JP", "JQ", "JR", "7K", "7N", "8J"};
    static const char* SUFFIX[] = {"", "", "", "", "/P", "/QRP", "/1", "/MM", "/M"};
    std::vector<std::string> calls;
    while (calls.size() < LOOKUPS) {
        const std::size_t kind = pick(10);
        std::string call;
        if (kind < 5) {
            call = std::string(JA[pick(18)]) + static_cast<char>('0' + pick(10)) + letters(2 + pick(2));
        } else if (kind < 8) {
            call = prefixes[pick(prefixes.size())];
            if (call.find_first_of("0123456789") == std::string::npos)
                call.push_back(static_cast<char>('0' + pick(10)));
            call += letters(1 + pick(3));
        } else if (kind < 9) {
            call = exact[pick(exact.size())];
        } else {
            call = prefixes[pick(prefixes.size())] + "/JE7QWX";
        }
        calls.push_back(call + SUFFIX[pick(9)]);
    }
    return calls;
}

const std::vector<std::string>& calls() {
    static const std::vector<std::string> list = make_calls(countries::load(data_root().path));
    return list;
}

struct Reference {
    bool available = false;
    double load_seconds = 0;
    double lookup_seconds = 0;
};

// pyhamtools on the same file and the same calls (its country file converted to the plist form it
// reads); not available without the converter or Debian's python3-pyhamtools.
const Reference& pyhamtools() {
    static const Reference reference = [] {
        Reference r;
        const fs::path converter = SOURCE.parent_path() / "shared" / "tools" / "cty_dat_to_plist.py";
        const fs::path script = SOURCE / "tests" / "store" / "data" / "refdata" / "pyhamtools_lookup.py";
        if (!fs::exists(converter) || !fs::exists("/usr/bin/python3")) return r;
        const fs::path work = data_root().path / "pyhamtools";
        fs::create_directories(work);
        {
            std::ofstream out(work / "calls.txt");
            for (const std::string& call : calls()) out << call << "\n";
        }
        const auto result = kavlo::platform::run_process(
            {"/usr/bin/python3", script.string(), converter.string(), (SHIPPED / "cty.dat").string(),
             (work / "calls.txt").string(), (work / "plist").string(), "--bench"},
            {}, std::chrono::minutes(5));
        std::istringstream fields(result.out);
        if (result.exit_code == 0 && (fields >> r.load_seconds >> r.lookup_seconds)) r.available = true;
        if (!r.available) std::cerr << "pyhamtools not measured: " << result.err << "\n";
        return r;
    }();
    return reference;
}

void BM_Load(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(countries::load(data_root().path));
    const Reference& py = pyhamtools();
    if (py.available) state.counters["pyhamtools_load_ms"] = py.load_seconds * 1e3;
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Lookup100k(benchmark::State& state) {
    const countries::Countries table = countries::load(data_root().path);
    const std::vector<std::string>& list = calls();
    std::size_t found = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& call : list) found += table.lookup(call).has_value();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double ours_us = seconds * 1e6 / (static_cast<double>(state.iterations()) * LOOKUPS);
    state.counters["us_per_lookup"] = ours_us;
    state.counters["resolved"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    const Reference& py = pyhamtools();
    if (py.available) {
        const double py_us = py.lookup_seconds * 1e6 / LOOKUPS;
        state.counters["pyhamtools_us_per_lookup"] = py_us;
        state.counters["speedup"] = py_us / ours_us;
    }
}
BENCHMARK(BM_Lookup100k)->Unit(benchmark::kMillisecond);

// `kavlo-tool country ROOT --batch` as a script calls it, on the same 100,000 calls: the time of a look-up
// with its JSON line is the batch's best time less that of an empty batch (start-up and load), per call.
// KAVLO_BENCH_TOOL names another build of the tool to measure (an earlier head).
void BM_ToolBatch100k(benchmark::State& state) {
    const std::string tool = std::getenv("KAVLO_BENCH_TOOL") ? std::getenv("KAVLO_BENCH_TOOL") : KAVLO_TOOL;
    // The calls come from a file and the answers go to /dev/null: a pipe both ways would stall once
    // both pipes are full.
    const fs::path calls_file = data_root().path / "calls.txt";
    {
        std::ofstream out(calls_file);
        for (const std::string& call : calls()) out << call << "\n";
    }
    const auto best = [&](const std::string& from) {
        double seconds = 1e9;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto r = kavlo::platform::run_process(
                {"sh", "-c", "\"$0\" country \"$1\" --batch < \"$2\" > /dev/null", tool,
                 data_root().path.string(), from},
                {}, std::chrono::minutes(2));
            if (r.exit_code != 0) return -1.0;
            seconds = std::min(
                seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return seconds;
    };
    double per_call_us = 0;
    for (auto _ : state) {
        const double full = best(calls_file.string()), empty = best("/dev/null");
        if (full < 0 || empty < 0) {
            state.SkipWithError("kavlo-tool country failed");
            return;
        }
        per_call_us = (full - empty) * 1e6 / LOOKUPS;
        state.SetIterationTime(full);
    }
    state.counters["us_per_lookup"] = per_call_us;
    const Reference& py = pyhamtools();
    if (py.available) {
        const double py_us = py.lookup_seconds * 1e6 / LOOKUPS;
        state.counters["pyhamtools_us_per_lookup"] = py_us;
        state.counters["speedup"] = py_us / per_call_us;  // aim >= 10
    }
}
BENCHMARK(BM_ToolBatch100k)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
