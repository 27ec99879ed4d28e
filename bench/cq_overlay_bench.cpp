// The CQ WW profile over a whole station: 300,000 contacts in 30 yearly files (the station of the
// contest benchmarks), each with its CQ entity, continent and exchanged zones in the draft, under a
// "cq_ww" rule whose window is the contest weekend and whose entry has the calendar advisory on (every
// contact counts). Yardstick: reading and parsing the same logs. Aims: the preparation (the first
// step, which holds it) within 2 times the yardstick, the longest later 100-row step reported, and the
// whole run with an overlay claim within 2.2 times the same run without one.
//
// The overlay's re-scoring is measured with ROOKIE (its claim passes: one full second scoring). A
// CLASSIC claim over thirty years of contacts cannot pass the operating-time check (at most 100,000
// declared minutes, every contact inside a declared period), so its run measures the check that
// refuses it; a claim that passes costs what ROOKIE's does plus that check.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "bench/station_logbook.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"
#include "contest/submission/contest_export.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
using kavlo::store::storage::Repository;
using nlohmann::ordered_json;

const kavlo_bench::Station& cq_station() {
    static const kavlo_bench::Station s("kavlo-cq-bench-");
    return s;
}

struct CqSubmission {
    contest::Selection selection;
    contest::Draft draft;
    CqSubmission() {
        Repository repo(cq_station().root);
        selection = contest::select_logs(repo, cq_station().logs, "JE7QWX");
        static const char* const ENTITIES[][2] = {{"JA", "AS"}, {"BY", "AS"}, {"DL", "EU"}, {"K", "NA"},
                                                  {"VK", "OC"}, {"PY", "SA"}, {"ZS", "AF"}, {"UA9", "AS"}};
        std::size_t i = 0;
        for (const auto& row : selection.rows) {
            const auto& e = ENTITIES[i % 8];
            const std::string_view mode = row.field(kavlo::store::logfile::QsoField::mode);
            const bool phone = mode == "SSB";
            const std::string report = phone ? "59" : "599";
            draft[contest::key(row)] = {{"sent", std::string("25")},
                                        {"received", std::to_string(i % 40 + 1)},
                                        {"cq_entity", std::string(e[0])},
                                        {"continent", std::string(e[1])},
                                        {"rst_sent", report},
                                        {"rst_received", report}};
            ++i;
        }
    }
};

const CqSubmission& cq_submission() {
    static const CqSubmission s;
    return s;
}

contest::Document cq_rule() {
    contest::Document rule = contest::default_rule();
    rule["id"] = "cq-ww-cw";
    rule["schema"] = 2;
    rule["multi1"]["kind"] = "off";
    const auto set = [](const char* id, const char* source) {
        return ordered_json{{"id", id},
                            {"source", source},
                            {"kind", "whole"},
                            {"start", 0},
                            {"length", 1},
                            {"per_band", true},
                            {"when", {{"all", ordered_json::array()}}}};
    };
    rule["scoring"] = {{"eligible", {{"all", ordered_json::array()}}},
                       {"multipliers", {set("zone", "area"), set("country", "country")}},
                       {"bonus", 0}};
    const ordered_json bands = {"1.9", "3.5", "7", "14", "21", "28"};
    rule["event"] = {
        {"timezone", "UTC"},
        {"windows", {{{"start", "2026-11-28 00:00"}, {"end", "2026-11-30 00:00"}, {"bands", bands}}}},
        {"categories",
         {{{"id", "SO_HIGH_ALL"},
           {"name", "SO_HIGH_ALL"},
           {"bands", bands},
           {"modes", {"CW", "SSB", "USB", "RTTY", "FM", "AM", "FT8", "FT4"}},
           {"max_power", nullptr},
           {"min_bands", 0},
           {"max_bands", 100},
           {"min_calls", 0},
           {"required_flags", ordered_json::array()},
           {"operator", "SO"}}}},
        {"required_flags", ordered_json::array()},
        {"duplicate_fields", {"call", "band"}},
        {"prefer", "first"},
        {"special", "none"},
        {"regional",
         {{"profile", "cq_ww"},
          {"declarations",
           {{"own_cq_entity", "own_cq_entity"},
            {"own_continent", "own_continent"},
            {"own_cq_zone", "own_cq_zone"},
            {"overlay", "overlay"},
            {"overlay_evidence", "overlay_evidence"}}}}}};
    return rule;
}

contest::Document cq_context(const std::string& overlay, const std::string& evidence) {
    return {{"category", "SO_HIGH_ALL"},
            {"power", 1000},
            {"flags", ordered_json::object()},
            {"calendar_advisory", true},
            {"declarations",
             {{"own_cq_entity", "JA"},
              {"own_continent", "AS"},
              {"own_cq_zone", "25"},
              {"overlay", overlay},
              {"overlay_evidence", evidence}}}};
}

void BM_CqReadAndParseThirtyYears(benchmark::State& state) {
    const kavlo_bench::Station& s = cq_station();
    Repository repo(s.root);
    for (auto _ : state) {
        for (const fs::path& log : s.logs) benchmark::DoNotOptimize(repo.open(log));
    }
}
BENCHMARK(BM_CqReadAndParseThirtyYears)->Unit(benchmark::kMillisecond);

// Arg 0: no overlay; 1: ROOKIE (re-scored); 2: CLASSIC over thirty years (refused by its check);
// 3: the same event without the profile (the pipeline's own share).
void BM_CqWwScoring(benchmark::State& state) {
    const CqSubmission& in = cq_submission();
    const contest::Entries entries = contest::entries(in.selection, in.draft);
    contest::Document rule = cq_rule();
    if (state.range(0) == 3) rule["event"].erase("regional");
    const contest::Document context = state.range(0) == 0 ? cq_context("NONE", "")
                                      : state.range(0) == 1
                                          ? cq_context("ROOKIE", "2024-05-01")
                                          : cq_context("CLASSIC", "2026-11-28 00:00 / 2026-11-29 00:00");
    double first_ms = 0, longest_ms = 0;
    std::size_t longest_at = 0, steps_taken = 0;
    std::optional<contest::Score> done;
    for (auto _ : state) {
        contest::ScoreSteps steps = contest::score_steps(rule, entries, &context);
        longest_ms = 0;
        bool first = true;
        steps_taken = 0;
        while (true) {
            ++steps_taken;
            const auto start = std::chrono::steady_clock::now();
            auto result = steps.step();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (first) {
                first_ms = ms;
                first = false;
            } else if (ms > longest_ms) {
                longest_ms = ms;
                longest_at = steps_taken;
            }
            if (auto* score = std::get_if<contest::Score>(&result)) {
                done = std::move(*score);
                break;
            }
        }
    }
    state.counters["contacts"] = static_cast<double>(entries.size());
    state.counters["prepare_first_step_ms"] = first_ms;
    state.counters["longest_later_step_ms"] = longest_ms;
    state.counters["longest_step_number"] = static_cast<double>(longest_at);
    state.counters["steps"] = static_cast<double>(steps_taken);
    state.counters["problems"] = static_cast<double>(done->problems.size());
    state.SetLabel((done->total ? "total " + done->total->to_string() : std::string("no total")) +
                   (done->overlay_score ? ", overlay " + done->overlay_score->to_string() : std::string()));
}
BENCHMARK(BM_CqWwScoring)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
