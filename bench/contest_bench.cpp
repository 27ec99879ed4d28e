// Contest work over a contest log and over a whole station. A contest log is the first two or four
// yearly logs of the station (20,000 or 40,000 contacts: a very large single-station contest log holds
// 10,000 to 20,000): scoring it (working entries + score, on the calling thread) under a schema-1 rule
// and under a schema-2 rule with a profile at most 15 times reading and parsing the same logs
// (BM_ContestLogReadAndParse, in the same run), and twice the contacts at most 2.2 times the time. Each
// reports its processor time (cpu_ms, every thread of the process) beside the wall time.
// The whole station: 300,000 contacts in 30 yearly files (generated as the export benchmark does), and
// 500 rules in the rule folder. Yardsticks: reading and parsing the same logs, and reading and loading
// the same rule files. The submission benchmarks (plan + JARL R2.1, Cabrillo or zLog CSV + save) with a
// peak memory within 3 times the file's size plus the working entries; the validation of 1,000
// categories of 1,000-entry lists at most 2.2 times that of 500; 1,000 categories of 10,000 sent codes
// at most 2.2 times 500; the rule store's construction + files() at most 2 times reading and loading the
// rules. The award judgement (one widened re-scoring) is reported against one scoring run of its rule.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "bench/station_logbook.h"
#include "contest/rules/cabrillo_template.h"
#include "contest/rules/event_section.h"
#include "contest/rules/rule_document.h"
#include "contest/rules/rule_store.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/timing.h"
#include "contest/scoring/working_entries.h"
#include "contest/submission/award_judging.h"
#include "contest/submission/contest_export.h"
#include "platform/process.h"
#include "store/kit/paths.h"
#include "store/search/search.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
using kavlo::store::storage::Repository;

using kavlo_bench::reset_peak;
using kavlo_bench::Station;
using kavlo_bench::status_kb;

// Runs `work` inside the timed loop and raises `peak` to the resident memory it adds at its highest.
// The allocator may keep what earlier runs freed, so later runs grow into memory already held: the peak
// is taken once, untimed, on a run that starts with the kept memory handed back; `tidy` undoes what that
// run left behind.
template <class Work, class Tidy = void (*)()>
void with_peak(
    benchmark::State& state, std::size_t& peak, Work&& work, Tidy tidy = [] {}) {
    if (peak == 0) {
        state.PauseTiming();
        kavlo::platform::release_free_memory();
        const std::size_t before = status_kb("VmRSS");
        reset_peak();
        work();
        const std::size_t highest = status_kb("VmHWM");
        peak = highest > before ? highest - before : 1;
        tidy();
        state.ResumeTiming();
    }
    work();
}

// Ends a timed run: what it gave (`result`, reset) is freed untimed, so that the next run does not pay
// for the last one's memory. A user's run keeps its result.
template <class Result>
void untimed_free(benchmark::State& state, Result& result) {
    state.PauseTiming();
    result.reset();
    state.ResumeTiming();
}

const Station& station() {
    static const Station s("kavlo-contest-bench-");
    return s;
}

// Opens (reads and parses) every log, as the contest tools do first; the number of contacts read.
std::size_t open_all(Repository& repo, const std::vector<fs::path>& logs) {
    std::size_t records = 0;
    for (const fs::path& log : logs) {
        const auto session = repo.open(log);
        records += session.log.record_count();
        benchmark::DoNotOptimize(session);
    }
    return records;
}

void BM_ReadAndParseThirtyYears(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    std::size_t records = 0;
    for (auto _ : state) {
        records = open_all(repo, s.logs);
    }
    state.counters["contacts"] = static_cast<double>(records);
    state.counters["log_MB"] = static_cast<double>(s.bytes) / 1e6;
}
BENCHMARK(BM_ReadAndParseThirtyYears)->Unit(benchmark::kMillisecond);

// The selection's logs re-read with "FT8 JA" as FT8 (`ft8`) and USB as SSB (`usb`), as an event's mode
// alias would give them: a log-sheet column holds no blank and zLog takes no USB.
void as_working_modes(contest::Selection& selection, bool ft8, bool usb = true) {
    std::map<const kavlo::store::search::RowSource*, std::shared_ptr<const kavlo::store::search::RowSource>>
        replaced;
    for (auto& row : selection.rows) {
        auto& source = replaced[&row.source()];
        if (!source) {
            const kavlo::store::logfile::Log& log = row.source().log;
            kavlo::store::logfile::Log::Builder builder(log.bom(), log.newline());
            for (std::size_t i = 0; i < log.line_count(); ++i) {
                if (!log.has_qso(i)) {
                    builder.add(log.raw(i), nullptr);
                    continue;
                }
                kavlo::store::logfile::QSO qso = log.qso(i);
                if (ft8 && qso.mode == "FT8 JA") qso.mode = "FT8";
                if (usb && qso.mode == "USB") qso.mode = "SSB";
                builder.add(log.raw(i), &qso);
            }
            source = kavlo::store::search::row_source(row.own(), row.path(), builder.finish({}, {}));
        }
        row = kavlo::store::search::LogRow(source, static_cast<std::size_t>(row.line() - 1));
    }
}

// The processor time of the whole program so far, in milliseconds (every thread's).
double process_cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void cpu_counter(benchmark::State& state, double cpu_before) {
    state.counters["cpu_ms"] = (process_cpu() - cpu_before) / static_cast<double>(state.iterations());
}

// The wizard's loading of target logs and the working entries built before every scoring run. The
// peak memory of the entries alone (the selection already held) is compared with the logs' bytes.
// Logs are read through the cache of parsed logs: the selection is made once before the timed runs,
// as the wizard selects again on every change of its period; BM_SelectLogsAndEntriesCold gives the
// first selection of a program run.
void BM_SelectLogsAndEntries(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    (void)contest::select_logs(repo, s.logs, "JE7QWX");
    std::size_t peak = 0, count = 0;
    for (auto _ : state) {
        const contest::Selection selection = contest::select_logs(repo, s.logs, "JE7QWX");
        with_peak(state, peak, [&] { count = contest::entries(selection, {}).size(); });
    }
    state.counters["contacts"] = static_cast<double>(count);
    state.counters["entries_peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_log_bytes"] = static_cast<double>(peak) / static_cast<double>(s.bytes);
}
BENCHMARK(BM_SelectLogsAndEntries)->Unit(benchmark::kMillisecond);

// The same with every log read and parsed afresh (the cache emptied before each run, untimed).
void BM_SelectLogsAndEntriesCold(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    std::size_t count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kavlo::store::search::clear_search_cache();
        state.ResumeTiming();
        const contest::Selection selection = contest::select_logs(repo, s.logs, "JE7QWX");
        count = contest::entries(selection, {}).size();
    }
    state.counters["contacts"] = static_cast<double>(count);
}
BENCHMARK(BM_SelectLogsAndEntriesCold)->Unit(benchmark::kMillisecond);

// The two parts on their own.
void BM_SelectLogs(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    (void)contest::select_logs(repo, s.logs, "JE7QWX");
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
        draft[{row.path_text(), row.line()}]["received"] = std::to_string(10 + i % 37);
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
        as_working_modes(selection, true, false);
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
        fs::path written;
        with_peak(
            state, peak,
            [&] {
                const contest::ContestPlan plan =
                    contest::plan(in.selection, in.rule, in.draft, "JARL R2.1", in.fields);
                bytes = plan.data.size();
                qsos = plan.qsos;
                written = contest::save(plan, out);
            },
            [&] { fs::remove(written); });
        state.PauseTiming();
        fs::remove(written);
        state.ResumeTiming();
    }
    state.counters["contacts"] = static_cast<double>(qsos);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_file_bytes"] = static_cast<double>(peak) / static_cast<double>(bytes);
}
BENCHMARK(BM_PlanJarlAndSave)->Unit(benchmark::kMillisecond);

// The Cabrillo log and the zLog CSV of the whole station. Each contact's draft adds the actual
// frequency in kHz (the station works 10 and 18 MHz, which have no Cabrillo band identifier), and the
// rule scores whole points only (both files refuse a fractional score); for zLog, whose modes do not
// include USB, USB contacts go in as SSB, as an event's mode alias would give them.
struct TextSubmission {
    contest::Selection selection;
    contest::Draft draft;
    contest::Document rule = bench_rule();
    contest::Document templ = contest::cabrillo_template::default_template();
    contest::Fields cabrillo_fields = {{"CONTEST", "JA-BENCH"},           {"NAME", "Taro Yamada"},
                                       {"ADDRESS", "1-2-3 Aoba\nSendai"}, {"CATEGORY-OPERATOR", "SINGLE-OP"},
                                       {"CATEGORY-BAND", "ALL"},          {"CATEGORY-POWER", "LOW"},
                                       {"CATEGORY-MODE", "MIXED"}};
    contest::Fields zlog_fields = {{"zone", "UTC"}, {"power_code", "M"}, {"operator", "JE7QWX"}};
    explicit TextSubmission(bool zlog) {
        const Submission& in = submission();
        rule["conditions"][0]["points"] = 2;
        selection = in.selection;
        if (zlog) {
            as_working_modes(selection, false);
        }
        static const std::map<std::string, std::string, std::less<>> KHZ = {
            {"1.9", "1910"}, {"3.5", "3510"},   {"7", "7010"},     {"10", "10110"},
            {"14", "14010"}, {"18", "18080"},   {"21", "21010"},   {"28", "28010"},
            {"50", "50100"}, {"144", "144100"}, {"430", "433000"}, {"1200", "1294000"}};
        draft = in.draft;
        for (const auto& row : selection.rows) {
            const auto khz = KHZ.find(row.field(kavlo::store::logfile::QsoField::band));
            if (khz != KHZ.end()) draft[contest::key(row)]["frequency"] = khz->second;
        }
    }
};

// plan + the writer (+ save) of one text format over every contact, against reading and parsing the
// same logs; the peak memory of plan (+ save) with the selection and the draft already held. Without
// the save, the file's bytes are made and dropped: the writing to disk is the storage's own cost.
void plan_text_and_save(benchmark::State& state, bool zlog, bool save = true) {
    static const TextSubmission cabrillo_in(false), zlog_in(true);
    const TextSubmission& in = zlog ? zlog_in : cabrillo_in;
    const fs::path out = station().root / "output" / "contest";
    fs::create_directories(out);
    std::size_t peak = 0, bytes = 0, qsos = 0;
    for (auto _ : state) {
        fs::path written;
        with_peak(
            state, peak,
            [&] {
                const contest::ContestPlan plan =
                    zlog ? contest::plan(in.selection, in.rule, in.draft, "zLog令和版CSV", in.zlog_fields)
                         : contest::plan(in.selection, in.rule, in.draft, "Cabrillo", in.cabrillo_fields,
                                         &in.templ);
                bytes = plan.data.size();
                qsos = plan.qsos;
                if (save) written = contest::save(plan, out);
            },
            [&] {
                if (save) fs::remove(written);
            });
        if (save) {
            state.PauseTiming();
            fs::remove(written);
            state.ResumeTiming();
        }
    }
    state.counters["contacts"] = static_cast<double>(qsos);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_file_bytes"] = static_cast<double>(peak) / static_cast<double>(bytes);
}

void BM_PlanCabrilloAndSave(benchmark::State& state) { plan_text_and_save(state, false); }
BENCHMARK(BM_PlanCabrilloAndSave)->Unit(benchmark::kMillisecond);

void BM_PlanZlogAndSave(benchmark::State& state) { plan_text_and_save(state, true); }
BENCHMARK(BM_PlanZlogAndSave)->Unit(benchmark::kMillisecond);

void BM_PlanCabrillo(benchmark::State& state) { plan_text_and_save(state, false, false); }
BENCHMARK(BM_PlanCabrillo)->Unit(benchmark::kMillisecond);

void BM_PlanZlog(benchmark::State& state) { plan_text_and_save(state, true, false); }
BENCHMARK(BM_PlanZlog)->Unit(benchmark::kMillisecond);

// The two writers alone, on the score the plan's gate gives.
void BM_TextWriters(benchmark::State& state) {
    static const TextSubmission cabrillo_in(false), zlog_in(true);
    const bool zlog = state.range(0) == 1;
    const TextSubmission& in = zlog ? zlog_in : cabrillo_in;
    const contest::Score score = contest::check(in.selection, in.rule, in.draft).second;
    std::size_t peak = 0;
    for (auto _ : state) {
        with_peak(state, peak, [&] {
            benchmark::DoNotOptimize(
                zlog ? contest::zlog(in.selection, in.rule, in.draft, score, in.zlog_fields)
                     : contest::cabrillo(in.selection, in.draft, score, in.cabrillo_fields, &in.templ));
        });
    }
    state.SetLabel(zlog ? "zLog" : "Cabrillo");
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_TextWriters)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The working entries of the whole submission (every contact with draft values) and their peak memory.
void BM_SubmissionEntries(benchmark::State& state) {
    const Submission& in = submission();
    std::size_t peak = 0;
    for (auto _ : state)
        with_peak(state, peak, [&] { benchmark::DoNotOptimize(contest::entries(in.selection, in.draft)); });
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_SubmissionEntries)->Unit(benchmark::kMillisecond);

// Its parts: the gate (log checks, review states, entries, the one full scoring) and the writer.
void BM_SubmissionGate(benchmark::State& state) {
    const Submission& in = submission();
    std::size_t peak = 0;
    for (auto _ : state)
        with_peak(state, peak,
                  [&] { benchmark::DoNotOptimize(contest::check(in.selection, in.rule, in.draft)); });
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_SubmissionGate)->Unit(benchmark::kMillisecond);

void BM_JarlWriter(benchmark::State& state) {
    const Submission& in = submission();
    const contest::Score score = contest::check(in.selection, in.rule, in.draft).second;
    std::size_t peak = 0;
    for (auto _ : state) {
        with_peak(state, peak, [&] {
            benchmark::DoNotOptimize(
                contest::jarl(in.selection, in.rule, in.draft, score, in.fields, "R2.1"));
        });
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_JarlWriter)->Unit(benchmark::kMillisecond);

// A schema-2 rule with an event: two windows covering the thirty years, ten categories, two
// multiplier sets (the received number per band, its first two characters overall); the context
// chooses a category and turns the calendar advisory on.
contest::Document event_rule(std::size_t categories = 10, std::size_t list_size = 0) {
    using nlohmann::ordered_json;
    contest::Document rule = bench_rule();
    rule["schema"] = 2;
    rule["multi1"]["kind"] = "off";
    const auto set = [](const char* id, const char* kind, bool per_band) {
        return ordered_json{{"id", id},
                            {"source", "exchange"},
                            {"kind", kind},
                            {"start", 0},
                            {"length", 2},
                            {"per_band", per_band},
                            {"when", {{"all", ordered_json::array()}}}};
    };
    rule["scoring"] = {{"eligible", {{"all", ordered_json::array()}}},
                       {"multipliers", {set("jcc", "digits", true), set("pref", "slice", false)}},
                       {"bonus", 0}};
    ordered_json bands = {"1.9", "3.5", "7", "10", "14", "18", "21", "28", "50", "144", "430", "1200"};
    for (std::size_t b = 0; bands.size() < list_size; ++b) bands.push_back("b" + std::to_string(b));
    ordered_json list = ordered_json::array();
    ordered_json cats = ordered_json::array();
    for (std::size_t c = 0; c < categories; ++c) {
        cats.push_back({{"id", "C" + std::to_string(c)},
                        {"name", "部門" + std::to_string(c)},
                        {"bands", bands},
                        {"modes", {"CW", "SSB", "FM", "FT8", "FT4", "RTTY", "AM", "USB"}},
                        {"max_power", nullptr},
                        {"min_bands", 0},
                        {"max_bands", 100000},
                        {"min_calls", 0},
                        {"required_flags", ordered_json::array()},
                        {"operation_bands", bands}});
    }
    rule["event"] = {
        {"timezone", "JST"},
        {"windows",
         {{{"start", "1997-01-01 00:00"}, {"end", "2012-01-01 00:00"}, {"bands", ordered_json::array()}},
          {{"start", "2012-01-01 00:00"}, {"end", "2027-01-01 00:00"}, {"bands", ordered_json::array()}}}},
        {"categories", std::move(cats)},
        {"required_flags", ordered_json::array()},
        {"duplicate_fields", {"call", "band"}},
        {"prefer", "first"},
        {"special", "none"}};
    return rule;
}

// prepare + the set steps + finish over every contact, against reading and parsing the same logs;
// the first step (which holds the whole preparation) is reported alone.
void BM_ScoreSchemaTwoEvent(benchmark::State& state) {
    const Submission& in = submission();
    const contest::Entries entries = contest::entries(in.selection, in.draft);
    const contest::Document rule = event_rule(10, 0);
    const contest::Document context = {{"category", "C3"},
                                       {"power", 50},
                                       {"flags", nlohmann::ordered_json::object()},
                                       {"calendar_advisory", true}};
    double first_ms = 0;
    std::optional<contest::Decimal> total;
    std::size_t problems = 0;
    const double cpu_before = process_cpu();
    for (auto _ : state) {
        contest::ScoreSteps steps = contest::score_steps(rule, entries, &context);
        const auto start = std::chrono::steady_clock::now();
        std::optional<std::variant<std::size_t, contest::Score>> result(std::in_place, steps.step());
        first_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        while (!std::holds_alternative<contest::Score>(*result)) *result = steps.step();
        total = std::get<contest::Score>(*result).total;
        problems = std::get<contest::Score>(*result).problems.size();
        untimed_free(state, result);
    }
    state.counters["contacts"] = static_cast<double>(entries.size());
    state.counters["first_step_ms"] = first_ms;
    state.counters["cpu_ms"] = (process_cpu() - cpu_before) / static_cast<double>(state.iterations());
    state.counters["problems"] = static_cast<double>(problems);
    state.SetLabel(total ? "total " + total->to_string() : "no total");
}
BENCHMARK(BM_ScoreSchemaTwoEvent)->Unit(benchmark::kMillisecond);

// Validation of a rule of N categories, each with 1,000-entry band lists: linear in N.
void BM_ValidateCategories(benchmark::State& state) {
    const contest::Document rule = event_rule(static_cast<std::size_t>(state.range(0)), 1000);
    for (auto _ : state) benchmark::DoNotOptimize(contest::validate(rule));
    state.counters["categories"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ValidateCategories)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// A numbered-region league over the whole station: 10,000 five-digit codes, half of them local, every
// contact sent from a local code and received from any; two quotas; a category with a stay limit on
// band changes and an operating limit over 1,000 declared blocks covering the windows. Aim: prepare +
// steps + finish at most 2.5 times reading and parsing the same logs (BM_ReadAndParseThirtyYears).
struct RegionalSubmission {
    contest::Draft draft;
    contest::Document rule = event_rule(10, 0);
    contest::Document context;
    RegionalSubmission() {
        using nlohmann::ordered_json;
        const Submission& in = submission();
        ordered_json codes = ordered_json::array(), local = ordered_json::array();
        for (int k = 0; k < 10000; ++k) {
            codes.push_back(std::to_string(10000 + k));
            if (k < 5000) local.push_back(codes.back());
        }
        for (std::size_t i = 0; i < in.selection.rows.size(); ++i) {
            auto& values = draft[contest::key(in.selection.rows[i])];
            values["sent"] = std::to_string(10000 + i % 7);
            values["received"] = std::to_string(10000 + (i * 7919) % 10000);
        }
        ordered_json& event = rule["event"];
        event["exchange"] = {{"kind", "numbered_region"}, {"codes", codes}, {"same_sent_region", false}};
        event["regional"] = {{"local_codes", local}};
        ordered_json quota_a = ordered_json::array(), quota_b = ordered_json::array();
        for (int k = 0; k < 100; ++k) {
            quota_a.push_back(std::to_string(10000 + k));
            quota_b.push_back(std::to_string(15000 + k));
        }
        ordered_json& category = event["categories"][3];
        category["regional"] = {
            {"quotas", {{{"codes", quota_a}, {"min_calls", 5}}, {{"codes", quota_b}, {"min_calls", 5}}}}};
        category["timing"] = {{"operating", {{"max_minutes", 100000}, {"min_off_minutes", 10}}},
                              {"band_change",
                               {{"kind", "stay"},
                                {"min_minutes", 10},
                                {"tx_ids", ordered_json::array()},
                                {"on_violation", "exclude"}}}};
        // 1,000 touching blocks from 1997 to 2027.
        ordered_json blocks = ordered_json::array();
        const std::int64_t start = *contest::stamp("1997-01-01 00:00"),
                           end = *contest::stamp("2027-01-01 00:00");
        for (std::int64_t b = 0; b < 1000; ++b)
            blocks.push_back({{"start", contest::stamp_text(start + (end - start) * b / 1000)},
                              {"end", contest::stamp_text(start + (end - start) * (b + 1) / 1000)}});
        context = {{"category", "C3"},
                   {"power", 50},
                   {"flags", {{std::string(contest::HISTORY_FLAG), true}}},
                   {"operating_blocks", blocks},
                   {"calendar_advisory", true}};
    }
};

void BM_ScoreRegionalEvent(benchmark::State& state) {
    static const RegionalSubmission in;
    const contest::Entries entries = contest::entries(submission().selection, in.draft);
    std::optional<contest::Decimal> total;
    std::size_t problems = 0;
    std::string first;
    const double cpu_before = process_cpu();
    for (auto _ : state) {
        std::optional<contest::Score> s(std::in_place, contest::score(in.rule, entries, &in.context));
        total = s->total;
        problems = s->problems.size();
        first = s->problems.empty() ? std::string() : s->problems.front();
        untimed_free(state, s);
    }
    state.counters["contacts"] = static_cast<double>(entries.size());
    state.counters["cpu_ms"] = (process_cpu() - cpu_before) / static_cast<double>(state.iterations());
    state.counters["problems"] = static_cast<double>(problems);
    state.SetLabel(total ? "total " + total->to_string() : "no total; first problem: " + first);
}
BENCHMARK(BM_ScoreRegionalEvent)->Unit(benchmark::kMillisecond);

// In-contest awards over the whole station: a numbered-region exchange of 10,000 codes, twenty awards
// of twenty groups of fifty codes each, a category scoring 7 MHz only. The judgement re-scores once,
// widened to every band: reported against one scoring run of the same rule (BM_ScoreAwardEvent); no
// new hot path, so its cost is that run's plus the rule copy and the tallies.
struct AwardSubmission {
    contest::Draft draft;
    contest::Document rule = event_rule(10, 0);
    contest::Document context = {{"category", "C3"},
                                 {"power", 50},
                                 {"flags", nlohmann::ordered_json::object()},
                                 {"calendar_advisory", true}};
    AwardSubmission() {
        using nlohmann::ordered_json;
        const Submission& in = submission();
        ordered_json codes = ordered_json::array();
        for (int k = 0; k < 10000; ++k) codes.push_back(std::to_string(10000 + k));
        for (std::size_t i = 0; i < in.selection.rows.size(); ++i) {
            auto& values = draft[contest::key(in.selection.rows[i])];
            values["sent"] = "10000";
            values["received"] = std::to_string(10000 + (i * 7919) % 10000);
        }
        ordered_json& event = rule["event"];
        event["windows"][0]["bands"] = {"1.9", "3.5", "7", "14", "21", "28"};
        event["windows"][1]["bands"] = {"7", "50", "144", "430"};
        event["exchange"] = {{"kind", "numbered_region"}, {"codes", codes}, {"same_sent_region", false}};
        event["categories"][3]["bands"] = {"7"};
        event["categories"][3].erase("operation_bands");
        ordered_json awards = ordered_json::array();
        for (int a = 0; a < 20; ++a) {
            ordered_json groups = ordered_json::array();
            for (int g = 0; g < 20; ++g) {
                ordered_json group_codes = ordered_json::array();
                for (int k = 0; k < 50; ++k) group_codes.push_back(codes[(a * 400 + g * 50 + k) % 10000]);
                groups.push_back({{"codes", group_codes}, {"min_count", 10}});
            }
            awards.push_back({{"id", "award" + std::to_string(a)},
                              {"name", "賞" + std::to_string(a)},
                              {"groups", groups}});
        }
        event["awards"] = awards;
    }
};

const AwardSubmission& award_submission() {
    static const AwardSubmission in;
    return in;
}

void BM_ScoreAwardEvent(benchmark::State& state) {
    const AwardSubmission& in = award_submission();
    const contest::Entries entries = contest::entries(submission().selection, in.draft);
    std::size_t problems = 0;
    for (auto _ : state) problems = contest::score(in.rule, entries, &in.context).problems.size();
    state.counters["contacts"] = static_cast<double>(entries.size());
    state.counters["problems"] = static_cast<double>(problems);
}
BENCHMARK(BM_ScoreAwardEvent)->Unit(benchmark::kMillisecond);

void BM_AwardCandidates(benchmark::State& state) {
    const AwardSubmission& in = award_submission();
    const contest::Entries entries = contest::entries(submission().selection, in.draft);
    std::size_t eligible = 0;
    std::string first;
    for (auto _ : state) {
        const auto judged = contest::award_requests::candidates(in.rule, entries, &in.context);
        eligible = static_cast<std::size_t>(
            std::count_if(judged.begin(), judged.end(), [](const auto& c) { return c.eligible; }));
        first = judged.front().problems.empty() ? std::string() : judged.front().problems.front();
    }
    state.counters["contacts"] = static_cast<double>(entries.size());
    state.counters["eligible"] = static_cast<double>(eligible);
    state.SetLabel(first.empty() ? "judged" : "first problem: " + first);
}
BENCHMARK(BM_AwardCandidates)->Unit(benchmark::kMillisecond);

// Validation of N categories that each list all 10,000 codes of a numbered-region exchange as their
// sent codes. Aim: 1,000 categories at most 2.2 times 500.
void BM_ValidateSentCodes(benchmark::State& state) {
    contest::Document rule = event_rule(static_cast<std::size_t>(state.range(0)), 0);
    nlohmann::ordered_json codes = nlohmann::ordered_json::array();
    for (int k = 0; k < 10000; ++k) codes.push_back(std::to_string(10000 + k));
    rule["event"]["exchange"] = {{"kind", "numbered_region"}, {"codes", codes}, {"same_sent_region", false}};
    for (auto& c : rule["event"]["categories"]) c["sent_codes"] = codes;
    for (auto _ : state) benchmark::DoNotOptimize(contest::validate(rule));
    state.counters["categories"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ValidateSentCodes)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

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

// ---- one contest log of realistic size ----------------------------------------------------------

// A very large single-station contest log holds 10,000 to 20,000 contacts: the first two (or, for the
// growth, four) yearly logs of the station, 20,000 (40,000) contacts. Every contact has its numbers
// and its frequency in the draft; modes with a blank ("FT8 JA") and USB go in as FT8 and SSB, as an
// event's mode alias would give them (a log-sheet column holds no blank and zLog takes no USB), and the
// rule scores whole points (Cabrillo and zLog refuse a fractional score). Rules: the schema-1 rule
// above, and the schema-2 event rule with the "ja0_serial" profile and a category chosen.
// Aims (same run): plan + file + save at most 20 times reading and parsing the same logs
// (BM_ContestLogReadAndParse); twice the contacts at most 2.2 times the time.
struct ContestLog {
    std::vector<fs::path> logs;
    contest::Selection selection;
    contest::Draft draft;
    contest::Document rule_one = bench_rule(), rule_two = event_rule();
    contest::Document context = {
        {"category", "C3"}, {"power", 50}, {"flags", nlohmann::ordered_json::object()}};
    contest::Document templ = contest::cabrillo_template::default_template();
    explicit ContestLog(std::size_t contacts) {
        const std::size_t files = contacts / static_cast<std::size_t>(kavlo_bench::CONTACTS_PER_YEAR);
        logs.assign(station().logs.begin(), station().logs.begin() + static_cast<std::ptrdiff_t>(files));
        rule_one["conditions"][0]["points"] = 2;
        rule_two["conditions"][0]["points"] = 2;
        rule_two["event"]["regional"] = {{"profile", "ja0_serial"}};
        Repository repo(station().root);
        selection = contest::select_logs(repo, logs, "JE7QWX");
        as_working_modes(selection, true);
        static const std::map<std::string, std::string, std::less<>> KHZ = {
            {"1.9", "1910"}, {"3.5", "3510"},   {"7", "7010"},     {"10", "10110"},
            {"14", "14010"}, {"18", "18080"},   {"21", "21010"},   {"28", "28010"},
            {"50", "50100"}, {"144", "144100"}, {"430", "433000"}, {"1200", "1294000"}};
        for (std::size_t i = 0; i < selection.rows.size(); ++i) {
            const auto& row = selection.rows[i];
            auto& values = draft[contest::key(row)];
            values["sent"] = std::string("05");
            values["received"] = std::to_string(10 + i % 37);
            const auto khz = KHZ.find(row.field(kavlo::store::logfile::QsoField::band));
            if (khz != KHZ.end()) values["frequency"] = khz->second;
        }
    }
};

const ContestLog& contest_log(std::size_t contacts) {
    static const ContestLog twenty(20000), forty(40000);
    return contacts == 20000 ? twenty : forty;
}

// The yardstick: reading and parsing the contest log's files.
void BM_ContestLogReadAndParse(benchmark::State& state) {
    const ContestLog& in = contest_log(static_cast<std::size_t>(state.range(0)));
    Repository repo(station().root);
    std::size_t records = 0;
    const double cpu_before = process_cpu();
    for (auto _ : state) {
        records = open_all(repo, in.logs);
    }
    state.counters["contacts"] = static_cast<double>(records);
    state.counters["cpu_ms"] = (process_cpu() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ContestLogReadAndParse)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Scoring the contest log on the calling thread (working entries + score) under the schema-1 rule (1)
// or the schema-2 rule with its profile (2).
void BM_ContestLogScore(benchmark::State& state) {
    const ContestLog& in = contest_log(static_cast<std::size_t>(state.range(0)));
    const bool two = state.range(1) == 2;
    const contest::Document& rule = two ? in.rule_two : in.rule_one;
    const contest::Document* context = two ? &in.context : nullptr;
    std::optional<contest::Decimal> total;
    std::size_t count = 0, problems = 0;
    const double cpu_before = process_cpu();
    for (auto _ : state) {
        const contest::Entries entries = contest::entries(in.selection, in.draft);
        std::optional<contest::Score> score(std::in_place, contest::score(rule, entries, context));
        total = score->total;
        count = entries.size();
        problems = score->problems.size();
        untimed_free(state, score);
    }
    cpu_counter(state, cpu_before);
    state.counters["contacts"] = static_cast<double>(count);
    state.counters["problems"] = static_cast<double>(problems);
    state.SetLabel(std::string(two ? "schema 2, " : "schema 1, ") +
                   (total ? "total " + total->to_string() : "no total"));
}
BENCHMARK(BM_ContestLogScore)->ArgsProduct({{20000, 40000}, {1, 2}})->Unit(benchmark::kMillisecond);

// plan (its gate scores once) + the file (0: JARL R2.1, 1: Cabrillo, 2: zLog CSV) + save, under the
// schema-1 rule (1) or the schema-2 rule with its profile (2); the file is removed between runs.
void BM_ContestLogSubmission(benchmark::State& state) {
    const ContestLog& in = contest_log(static_cast<std::size_t>(state.range(0)));
    const int format = static_cast<int>(state.range(1));
    const bool two = state.range(2) == 2;
    static const contest::Fields JARL = {{"contest", "ベンチマークコンテスト"},
                                         {"category", "C3"},
                                         {"name", "山田太郎"},
                                         {"address", "宮城県仙台市"},
                                         {"power", "50"},
                                         {"signature", "山田太郎"},
                                         {"date", "2025-1-5"},
                                         {"oath", true}};
    static const contest::Fields CABRILLO = {
        {"CONTEST", "JA-BENCH"},           {"NAME", "Taro Yamada"},
        {"ADDRESS", "1-2-3 Aoba\nSendai"}, {"CATEGORY-OPERATOR", "SINGLE-OP"},
        {"CATEGORY-BAND", "ALL"},          {"CATEGORY-POWER", "LOW"},
        {"CATEGORY-MODE", "MIXED"}};
    static const contest::Fields ZLOG = {{"zone", "UTC"}, {"power_code", "M"}, {"operator", "JE7QWX"}};
    const fs::path out = station().root / "output" / "contest";
    fs::create_directories(out);
    const contest::Document& rule = two ? in.rule_two : in.rule_one;
    const contest::Document* context = two ? &in.context : nullptr;
    std::size_t bytes = 0;
    const double cpu_before = process_cpu();
    for (auto _ : state) {
        const contest::ContestPlan plan =
            format == 0 ? contest::plan(in.selection, rule, in.draft, "JARL R2.1", JARL, nullptr, {}, context)
            : format == 1
                ? contest::plan(in.selection, rule, in.draft, "Cabrillo", CABRILLO, &in.templ, {}, context)
                : contest::plan(in.selection, rule, in.draft, "zLog令和版CSV", ZLOG, nullptr, {}, context);
        bytes = plan.data.size();
        const fs::path written = contest::save(plan, out);
        state.PauseTiming();
        fs::remove(written);
        state.ResumeTiming();
    }
    state.SetLabel(std::string(format == 0   ? "JARL"
                               : format == 1 ? "Cabrillo"
                                             : "zLog") +
                   (two ? " schema 2" : " schema 1"));
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["cpu_ms"] = (process_cpu() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ContestLogSubmission)
    ->ArgsProduct({{20000, 40000}, {0, 1, 2}, {1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
