// kavlo-tool as a user's script calls it, side by side in one run with the yardsticks of its hot paths,
// on the benchmarks' logbook of 300,000 contacts in 30 yearly files (bench/kv_logbook.h):
//   parse --count of the 30 files  against `cat` of the same files and a plain Python reader
//                                  (bench/kv_reader.py); aims: >= 20x the Python reader, within 10x of cat
//   search ROOT CALL --text ja1a   cold against the Python reference search (bench/kv_reader.py), warm
//                                  through --repeat; aims: cold >= 20x the reference, warm <= 20 ms
//   export ROOT adi|adx|csv        against parse --count of the same files; aim: at most 3x (ADI of a
//                                  second logbook of the same shape in ASCII, as ADI carries nothing else)
//                                  and against dd of as many bytes forced to disk, the disk's own floor
//   contest-score ROOT RULE        of the first yearly file (10,000 contacts, each with its numbers in
//                                  the draft) under a schema-1 rule and under a schema-2 rule with an
//                                  event over that year and a category chosen, against parse --count
//                                  of the same file; aim: at most 3x
// Each figure is the best of a few runs of a fresh process, in wall time and in processor time (the
// steadier figure on a shared machine; a search's threads add up in it); the ratios are the counters
// of the last entry.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/kv_logbook.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace kavlo_bench;

constexpr int RUNS = 5;

struct Logbook {
    fs::path root;
    std::vector<std::string> files;
    std::size_t bytes = 0;
    explicit Logbook(bool ascii = false) {
        root = fs::temp_directory_path() / ("kavlo-tool-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "logbook");
        std::mt19937 rng(7);
        for (int y = 0; y < YEARS; ++y) {
            const std::string data = year_file(1997 + y, rng, ascii);
            bytes += data.size();
            const fs::path p = root / "logbook" / (std::to_string(1997 + y) + "_JE7QWX_.txt");
            std::ofstream(p, std::ios::binary) << data;
            files.push_back(p.string());
        }
    }
    ~Logbook() {
        // KAVLO_BENCH_KEEP keeps the data root for a profile of the tool on it.
        if (std::getenv("KAVLO_BENCH_KEEP")) {
            std::fprintf(stderr, "data root kept: %s\n", root.c_str());
            return;
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Logbook& book() {
    static Logbook b;
    return b;
}

// The same logbook in ASCII, for ADI.
Logbook& ascii_book() {
    static Logbook b(true);
    return b;
}

struct Figures {
    double wall = 0;   // seconds
    double cpu = 0;    // seconds of user and system time of the program and what it waited for
    double bytes = 0;  // of the file an export wrote
};

std::map<std::string, Figures>& figures() {
    static std::map<std::string, Figures> f;
    return f;
}

double children_cpu() {
    struct rusage usage;
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The best wall and processor times of RUNS runs of a program (on a shared machine the processor time
// is the steadier figure); its last result is kept in `last`.
Figures best_of(const std::vector<std::string>& argv, kavlo::platform::ProcessResult* last = nullptr) {
    Figures best{1e9, 1e9};
    for (int i = 0; i < RUNS; ++i) {
        const double cpu = children_cpu();
        const auto start = std::chrono::steady_clock::now();
        kavlo::platform::ProcessResult r = kavlo::platform::run_process(argv, {}, std::chrono::minutes(5));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (r.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
        best.wall = std::min(best.wall, took.count());
        best.cpu = std::min(best.cpu, children_cpu() - cpu);
        if (last) *last = std::move(r);
    }
    return best;
}

void timed(benchmark::State& state, const std::string& name, const std::vector<std::string>& argv) {
    Figures best;
    kavlo::platform::ProcessResult last;
    try {
        for (auto _ : state) {
            best = best_of(argv, &last);
            state.SetIterationTime(best.wall);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    figures()[name] = best;
    state.counters["cpu_ms"] = best.cpu * 1e3;
    state.counters["lines_out"] = static_cast<double>(std::count(last.out.begin(), last.out.end(), '\n'));
    state.counters["MB"] = static_cast<double>(book().bytes) / 1e6;
}

std::vector<std::string> with_files(std::vector<std::string> argv, const Logbook& of = book()) {
    for (const std::string& f : of.files) argv.push_back(f);
    return argv;
}

// The program measured: this build's, or another named by KAVLO_BENCH_TOOL (a build of an earlier
// head, for figures before and after a change in one run).
const std::string TOOL = std::getenv("KAVLO_BENCH_TOOL") ? std::getenv("KAVLO_BENCH_TOOL") : KAVLO_TOOL;

const std::string SCRIPT = std::string(KAVLO_BENCH_DIR) + "/kv_reader.py";

void BM_Cat(benchmark::State& s) {
    std::string command = "cat";
    for (const std::string& f : book().files) command += " '" + f + "'";
    timed(s, "cat", {"sh", "-c", command + " >/dev/null"});
}
void BM_PythonCount(benchmark::State& s) {
    timed(s, "python_count", with_files({"/usr/bin/python3", SCRIPT, "count"}));
}
void BM_ToolParseCount(benchmark::State& s) {
    timed(s, "tool_parse", with_files({TOOL, "parse", "--count"}));
}
void BM_ToolParseCountAscii(benchmark::State& s) {
    timed(s, "tool_parse_ascii", with_files({TOOL, "parse", "--count"}, ascii_book()));
}
void BM_PythonSearch(benchmark::State& s) {
    timed(s, "python_search", {"/usr/bin/python3", SCRIPT, "search", book().root.string(), "JE7QWX", "ja1a"});
}
void BM_ToolSearchCold(benchmark::State& s) {
    timed(s, "tool_search", {TOOL, "search", book().root.string(), "JE7QWX", "--text", "ja1a"});
}

// export ROOT FORMAT of the 30 files into a folder of the data root, each written file removed after
// its run (ADI from the ASCII logbook: the other holds Japanese, which only ADX and the CSV can carry).
// Aim: at most three times `parse --count` of the same files.
void tool_export(benchmark::State& state, const std::string& name, const char* format,
                 const Logbook& of = book()) {
    const fs::path out = of.root / "output";
    fs::create_directories(out);
    const std::vector<std::string> argv =
        with_files({TOOL, "export", of.root.string(), format, "--out", out.string()}, of);
    Figures best{1e9, 1e9};
    for (auto _ : state) {
        for (int i = 0; i < RUNS; ++i) {
            const double cpu = children_cpu();
            const auto start = std::chrono::steady_clock::now();
            const kavlo::platform::ProcessResult r =
                kavlo::platform::run_process(argv, {}, std::chrono::minutes(5));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            const double used = children_cpu() - cpu;
            if (r.exit_code != 0) {
                state.SkipWithError(("export failed: " + r.err).c_str());
                return;
            }
            std::error_code ignored;
            const fs::path written(r.out.substr(0, r.out.find('\n')));
            best.bytes = static_cast<double>(fs::file_size(written, ignored));
            fs::remove(written, ignored);
            best.wall = std::min(best.wall, took.count());
            best.cpu = std::min(best.cpu, used);
        }
        state.SetIterationTime(best.wall);
    }
    figures()[name] = best;
    state.counters["cpu_ms"] = best.cpu * 1e3;
    state.counters["MB_out"] = best.bytes / 1e6;
}

// The disk's own floor under an export: as many bytes as it wrote, written by dd and forced to disk
// (conv=fsync) in the same folder. An export forces its file to disk before it names it, so it can
// be no faster than this.
void disk_floor(benchmark::State& state, const std::string& name, const std::string& of_export,
                const Logbook& in) {
    const double bytes = figures().count(of_export) ? figures()[of_export].bytes : 0;
    if (bytes <= 0) {
        state.SkipWithError(("no figure of " + of_export).c_str());
        return;
    }
    const fs::path target = in.root / "output" / "disk-floor";
    const std::string blocks = std::to_string(static_cast<long long>(bytes / 65536) + 1);
    const std::string command =
        "dd if=/dev/zero of='" + target.string() + "' bs=64k count=" + blocks + " conv=fsync 2>/dev/null";
    Figures best;
    try {
        for (auto _ : state) {
            best = best_of({"sh", "-c", command});
            state.SetIterationTime(best.wall);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    std::error_code ignored;
    fs::remove(target, ignored);
    figures()[name] = best;
}
void BM_ToolExportAdi(benchmark::State& s) { tool_export(s, "tool_export_adi", "adi", ascii_book()); }
void BM_ToolExportAdx(benchmark::State& s) { tool_export(s, "tool_export_adx", "adx"); }
void BM_ToolExportCsv(benchmark::State& s) { tool_export(s, "tool_export_csv", "csv"); }
void BM_DiskFloorAdi(benchmark::State& s) { disk_floor(s, "disk_adi", "tool_export_adi", ascii_book()); }
void BM_DiskFloorAdx(benchmark::State& s) { disk_floor(s, "disk_adx", "tool_export_adx", book()); }
void BM_DiskFloorCsv(benchmark::State& s) { disk_floor(s, "disk_csv", "tool_export_csv", book()); }

// --repeat 6: the first run cold, the others warm; the best warm run as the program itself times it.
void BM_ToolSearchWarm(benchmark::State& s) {
    double best = 1e9;
    for (auto _ : s) {
        kavlo::platform::ProcessResult r;
        try {
            best_of({TOOL, "search", book().root.string(), "JE7QWX", "--text", "ja1a", "--repeat", "6"}, &r);
        } catch (const std::exception& e) {
            s.SkipWithError(e.what());
            return;
        }
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            int run = 0;
            double ms = 0;
            if (std::sscanf(line.c_str(), "run %d: %lf ms", &run, &ms) == 2 && run > 1)
                best = std::min(best, ms);
        }
        s.SetIterationTime(best / 1000);
    }
    figures()["tool_search_warm"] = Figures{best / 1000, 0};
}

// The contest rules and entry conditions of contest-score: points by mode, the received number's first
// two characters a multiplier per band.
const char* const RULE_ONE = R"({"schema": 1, "id": "bench", "name": "ベンチマーク", "year": 1997, "url": "",
 "points": {"phone": 1, "cw": 2, "digital": 1}, "conditions": [],
 "duplicate": {"enabled": true, "by_mode": false},
 "multi1": {"kind": "whole", "start": 0, "length": 2, "per_band": true},
 "multi2": {"kind": "off", "value": 1, "condition": {"all": []}}, "formula": "total"})";
const char* const RULE_TWO = R"({"schema": 2, "id": "bench", "name": "ベンチマーク", "year": 1997, "url": "",
 "points": {"phone": 1, "cw": 2, "digital": 1}, "conditions": [],
 "duplicate": {"enabled": true, "by_mode": false},
 "multi1": {"kind": "off", "start": 0, "length": 2, "per_band": true},
 "multi2": {"kind": "off", "value": 1, "condition": {"all": []}}, "formula": "total",
 "scoring": {"eligible": {"all": []}, "multipliers": [{"id": "no", "source": "exchange", "kind": "slice",
  "start": 0, "length": 2, "per_band": true, "when": {"all": []}}], "bonus": 0},
 "event": {"timezone": "JST",
  "windows": [{"start": "1997-01-01 00:00", "end": "1998-01-01 00:00", "bands": []}],
  "categories": [{"id": "C0", "name": "電信電話部門",
   "bands": ["1.9", "3.5", "7", "10", "14", "18", "21", "24", "28", "50", "144", "430", "1200"],
   "modes": ["CW", "SSB", "FM", "FT8", "FT4", "RTTY", "AM"], "max_power": null, "min_bands": 0,
   "max_bands": 100000, "min_calls": 0, "required_flags": []}],
  "required_flags": [], "duplicate_fields": ["call", "band"], "prefer": "first", "special": "none"}})";
const char* const CONTEXT = R"({"category": "C0", "power": 50, "flags": {}})";

// The draft of every contact of the first yearly file: sent "05", received numbers 10 to 46.
std::string draft_text() {
    std::string out = "[";
    for (int line = 1; line <= PER_FILE; ++line) {
        out += line > 1 ? ",\n" : "\n";
        out += R"({"log": ")" + book().files.front() + R"(", "line": )" + std::to_string(line) +
               R"(, "values": {"sent": "05", "received": ")" + std::to_string(10 + line % 37) + R"("}})";
    }
    return out + "\n]\n";
}

std::string data_file(const char* name, const std::string& text) {
    const fs::path p = book().root / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
}

void BM_ToolParseCountYear(benchmark::State& s) {
    timed(s, "tool_parse_year", {TOOL, "parse", "--count", book().files.front()});
}
void BM_ToolContestScore(benchmark::State& s) {
    const bool two = s.range(0) == 2;
    std::vector<std::string> argv = {
        TOOL,
        "contest-score",
        book().root.string(),
        data_file(two ? "rule_two.json" : "rule_one.json", two ? RULE_TWO : RULE_ONE),
        "--own",
        "JE7QWX",
        "--draft",
        data_file("draft.json", draft_text())};
    if (two) {
        argv.push_back("--context");
        argv.push_back(data_file("context.json", CONTEXT));
    }
    argv.push_back(book().files.front());
    timed(s, two ? "tool_contest_score_two" : "tool_contest_score_one", argv);
}

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(0);
    auto& f = figures();
    const auto ratio = [&](const char* a, const char* b, double Figures::*of) {
        return f.count(a) && f.count(b) ? f[a].*of / (f[b].*of) : 0;
    };
    // Aims: parse >= 20x the Python reader and within 10x of cat; cold search >= 20x the reference;
    // warm search <= 20 ms.
    state.counters["parse_x_python_cpu"] = ratio("python_count", "tool_parse", &Figures::cpu);
    state.counters["parse_x_python_wall"] = ratio("python_count", "tool_parse", &Figures::wall);
    state.counters["parse_per_cat_cpu"] = ratio("tool_parse", "cat", &Figures::cpu);
    state.counters["parse_per_cat_wall"] = ratio("tool_parse", "cat", &Figures::wall);
    state.counters["search_x_python_cpu"] = ratio("python_search", "tool_search", &Figures::cpu);
    state.counters["search_x_python_wall"] = ratio("python_search", "tool_search", &Figures::wall);
    state.counters["export_adi_per_parse_cpu"] = ratio("tool_export_adi", "tool_parse_ascii", &Figures::cpu);
    state.counters["export_adi_per_parse_wall"] =
        ratio("tool_export_adi", "tool_parse_ascii", &Figures::wall);
    state.counters["export_adx_per_parse_cpu"] = ratio("tool_export_adx", "tool_parse", &Figures::cpu);
    state.counters["export_adx_per_parse_wall"] = ratio("tool_export_adx", "tool_parse", &Figures::wall);
    state.counters["export_csv_per_parse_cpu"] = ratio("tool_export_csv", "tool_parse", &Figures::cpu);
    state.counters["export_csv_per_parse_wall"] = ratio("tool_export_csv", "tool_parse", &Figures::wall);
    // The disk's floor under each export, in the same terms: where it is near or above 3x, the forced
    // write alone leaves the export no room.
    state.counters["disk_adi_per_parse_wall"] = ratio("disk_adi", "tool_parse_ascii", &Figures::wall);
    state.counters["disk_adx_per_parse_wall"] = ratio("disk_adx", "tool_parse", &Figures::wall);
    state.counters["disk_csv_per_parse_wall"] = ratio("disk_csv", "tool_parse", &Figures::wall);
    // contest-score of 10,000 contacts: at most 3x parse --count of the same file.
    for (const char* rule : {"one", "two"}) {
        const std::string name = std::string("tool_contest_score_") + rule;
        state.counters["score_" + std::string(rule) + "_per_parse_cpu"] =
            ratio(name.c_str(), "tool_parse_year", &Figures::cpu);
        state.counters["score_" + std::string(rule) + "_per_parse_wall"] =
            ratio(name.c_str(), "tool_parse_year", &Figures::wall);
    }
    state.counters["warm_ms"] = f.count("tool_search_warm") ? f["tool_search_warm"].wall * 1000 : 0;
}

BENCHMARK(BM_Cat)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonCount)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolParseCount)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonSearch)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolSearchCold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolSearchWarm)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolParseCountAscii)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolExportAdi)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolExportAdx)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolExportCsv)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskFloorAdi)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskFloorAdx)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskFloorCsv)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolParseCountYear)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolContestScore)->Arg(1)->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratios)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
