// Contest work over a whole station: 300,000 contacts in 30 yearly files (generated as the export
// benchmark does), and 500 rules in the rule folder. Yardsticks: reading and parsing the same logs, and
// reading and loading the same rule files. Aims: select_logs + entries at most 1.5 times the yardstick,
// the schema-1 score at most 1 time, the entries' peak memory at most 3 times the logs' bytes, and the
// rule store's construction + files() at most 2 times reading and loading the rules.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "contest/rule_document.h"
#include "contest/rule_store.h"
#include "contest/scoring.h"
#include "contest/working_entries.h"
#include "store/kit/paths.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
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
        root = fs::temp_directory_path() / ("kavlo-contest-bench-" + std::to_string(rd()));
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

// The wizard's loading of target logs and the working entries built before every scoring run. The
// peak memory of the entries alone (the selection already held) is compared with the logs' bytes.
void BM_SelectLogsAndEntries(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    std::size_t peak = 0, count = 0;
    for (auto _ : state) {
        const contest::Selection selection = contest::select_logs(repo, s.logs, "JE7QWX");
        state.PauseTiming();
        const std::size_t before = status_kb("VmRSS");
        reset_peak();
        state.ResumeTiming();
        const contest::Entries entries = contest::entries(selection, {});
        state.PauseTiming();
        peak = std::max(peak, status_kb("VmHWM") - before);
        count = entries.size();
        state.ResumeTiming();
    }
    state.counters["contacts"] = static_cast<double>(count);
    state.counters["entries_peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_log_bytes"] = static_cast<double>(peak) / static_cast<double>(s.bytes);
}
BENCHMARK(BM_SelectLogsAndEntries)->Unit(benchmark::kMillisecond);

// The two parts on their own.
void BM_SelectLogs(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    for (auto _ : state) benchmark::DoNotOptimize(contest::select_logs(repo, s.logs, "JE7QWX"));
}
BENCHMARK(BM_SelectLogs)->Unit(benchmark::kMillisecond);

void BM_Entries(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    const contest::Selection selection = contest::select_logs(repo, s.logs, "JE7QWX");
    for (auto _ : state) benchmark::DoNotOptimize(contest::entries(selection, {}));
}
BENCHMARK(BM_Entries)->Unit(benchmark::kMillisecond);

// A schema-1 rule that uses every stage: a condition, duplicates by mode, a per-band multiplier of the
// received number, a second multiplier over bands.
contest::Document bench_rule() {
    contest::Document rule = contest::default_rule();
    rule["conditions"] = nlohmann::ordered_json::array(
        {{{"when", {{"field", "mode"}, {"op", "in"}, {"value", "FT8 JA,FT4"}}}, {"points", 0.5}}});
    rule["duplicate"]["by_mode"] = true;
    rule["multi1"]["kind"] = "digits";
    rule["multi2"] = {{"kind", "bands"},
                      {"value", 1},
                      {"condition", {{"all", {{{"field", "length"}, {"op", "ge"}, {"value", 2}}}}}}};
    return rule;
}

void BM_ScoreSchemaOne(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    const contest::Selection selection = contest::select_logs(repo, s.logs, "JE7QWX");
    // Every contact has its received number in the draft, as after the exchange review.
    contest::Draft draft;
    for (std::size_t i = 0; i < selection.rows.size(); ++i) {
        const auto& row = selection.rows[i];
        draft[{kavlo::store::kit::path_utf8(row.path), row.line}]["received"] = std::to_string(10 + i % 37);
    }
    const contest::Entries entries = contest::entries(selection, draft);
    const contest::Document rule = bench_rule();
    std::optional<contest::Decimal> total;
    for (auto _ : state) {
        const contest::Score score = contest::score(rule, entries);
        total = score.total;
        benchmark::DoNotOptimize(score);
    }
    state.counters["contacts"] = static_cast<double>(entries.size());
    state.SetLabel(total ? "total " + total->to_string() : "no total");
}
BENCHMARK(BM_ScoreSchemaOne)->Unit(benchmark::kMillisecond);

// 500 valid rules in config/rules of a temporary root, made once.
struct RuleFolder {
    fs::path root;
    std::vector<fs::path> files;
    RuleFolder() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-contest-rules-bench-" + std::to_string(rd()));
        fs::create_directories(root / "config" / "rules");
        for (int i = 0; i < 500; ++i) {
            contest::Document rule = bench_rule();
            rule["id"] = "contest-" + std::to_string(i);
            rule["name"] = (i % 2 ? "コンテスト" : "Contest ") + std::to_string(i);
            rule["year"] = 2000 + i % 27;
            files.push_back(root / "config" / "rules" /
                            ("contest-" + std::to_string(i) + "_" + std::to_string(2000 + i % 27) + ".txt"));
            std::ofstream(files.back(), std::ios::binary) << contest::dumps(rule);
        }
    }
    ~RuleFolder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const RuleFolder& rule_folder() {
    static const RuleFolder f;
    return f;
}

void BM_ReadAndLoad500Rules(benchmark::State& state) {
    const RuleFolder& f = rule_folder();
    for (auto _ : state) {
        for (const fs::path& file : f.files) {
            const auto snapshot = kavlo::store::storage::Snapshot::read(file);
            benchmark::DoNotOptimize(contest::loads(contest::decode_text(*snapshot.data)));
        }
    }
}
BENCHMARK(BM_ReadAndLoad500Rules)->Unit(benchmark::kMillisecond);

void BM_RuleStoreFiles500(benchmark::State& state) {
    const RuleFolder& f = rule_folder();
    std::size_t listed = 0;
    for (auto _ : state) {
        contest::RuleStore store(f.root);
        listed = store.files().size();
    }
    state.counters["rules"] = static_cast<double>(listed);
}
BENCHMARK(BM_RuleStoreFiles500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
