// Contest work over a whole station: 300,000 contacts in 30 yearly files (generated as the export
// benchmark does), and 500 rules in the rule folder. Yardsticks: reading and parsing the same logs, and
// reading and loading the same rule files. Aims: select_logs + entries at most 1.5 times the yardstick,
// the schema-1 score at most 1 time, the entries' peak memory at most 3 times the logs' bytes, the
// rule store's construction + files() at most 2 times reading and loading the rules, and plan + JARL
// R2.1 + save of every contact at most 3 times the yardstick, with a peak memory within 3 times the
// file's size plus the working entries (BM_SelectLogsAndEntries gives their peak).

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

#include "bench/station_logbook.h"
#include "contest/contest_export.h"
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

using kavlo_bench::reset_peak;
using kavlo_bench::Station;
using kavlo_bench::status_kb;

const Station& station() {
    static const Station s("kavlo-contest-bench-");
    return s;
}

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

// The whole station as one submission, made once: every contact with its numbers in the draft.
struct Submission {
    contest::Selection selection;
    contest::Draft draft;
    contest::Document rule = bench_rule();
    contest::Fields fields = {{"contest", "ベンチマークコンテスト"},
                              {"category", "SOA"},
                              {"name", "山田太郎"},
                              {"address", "宮城県仙台市"},
                              {"power", "50"},
                              {"signature", "山田太郎"},
                              {"date", "2025-1-5"},
                              {"oath", true}};
    Submission() {
        Repository repo(station().root);
        selection = contest::select_logs(repo, station().logs, "JE7QWX");
        // A log-sheet column holds no blank: the station's qualified mode "FT8 JA" goes in as FT8, as an
        // event's mode alias would give it.
        for (auto& row : selection.rows) {
            if (row.qso.mode == "FT8 JA") row.qso.mode = "FT8";
        }
        for (std::size_t i = 0; i < selection.rows.size(); ++i) {
            auto& values = draft[contest::key(selection.rows[i])];
            values["sent"] = std::string("05");
            values["received"] = std::to_string(10 + i % 37);
        }
    }
};

const Submission& submission() {
    static const Submission s;
    return s;
}

// plan (its gate scores once, over every contact) writes the JARL R2.1 file, and save creates it under
// a new name; the file is removed between runs. The peak memory of plan + save is taken with the
// selection and the draft already held.
void BM_PlanJarlAndSave(benchmark::State& state) {
    const Submission& in = submission();
    const fs::path out = station().root / "output" / "contest";
    fs::create_directories(out);
    std::size_t peak = 0, bytes = 0, qsos = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = status_kb("VmRSS");
        reset_peak();
        state.ResumeTiming();
        const fs::path written = [&] {
            const contest::ContestPlan plan =
                contest::plan(in.selection, in.rule, in.draft, "JARL R2.1", in.fields);
            bytes = plan.data.size();
            qsos = plan.qsos;
            return contest::save(plan, out);
        }();
        state.PauseTiming();
        peak = std::max(peak, status_kb("VmHWM") - before);
        fs::remove(written);
        state.ResumeTiming();
    }
    state.counters["contacts"] = static_cast<double>(qsos);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_file_bytes"] = static_cast<double>(peak) / static_cast<double>(bytes);
}
BENCHMARK(BM_PlanJarlAndSave)->Unit(benchmark::kMillisecond);

// The working entries of the whole submission (every contact with draft values) and their peak memory.
void BM_SubmissionEntries(benchmark::State& state) {
    const Submission& in = submission();
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = status_kb("VmRSS");
        reset_peak();
        state.ResumeTiming();
        benchmark::DoNotOptimize(contest::entries(in.selection, in.draft));
        state.PauseTiming();
        peak = std::max(peak, status_kb("VmHWM") - before);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_SubmissionEntries)->Unit(benchmark::kMillisecond);

// Its parts: the gate (log checks, review states, entries, the one full scoring) and the writer.
void BM_SubmissionGate(benchmark::State& state) {
    const Submission& in = submission();
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = status_kb("VmRSS");
        reset_peak();
        state.ResumeTiming();
        benchmark::DoNotOptimize(contest::check(in.selection, in.rule, in.draft));
        state.PauseTiming();
        peak = std::max(peak, status_kb("VmHWM") - before);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_SubmissionGate)->Unit(benchmark::kMillisecond);

void BM_JarlWriter(benchmark::State& state) {
    const Submission& in = submission();
    const contest::Score score = contest::check(in.selection, in.rule, in.draft).second;
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = status_kb("VmRSS");
        reset_peak();
        state.ResumeTiming();
        benchmark::DoNotOptimize(contest::jarl(in.selection, in.rule, in.draft, score, in.fields, "R2.1"));
        state.PauseTiming();
        peak = std::max(peak, status_kb("VmHWM") - before);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_JarlWriter)->Unit(benchmark::kMillisecond);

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
