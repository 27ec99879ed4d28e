// The extended regional profiles' per-run cost: scoring 20,000 contacts of a schema-2 event with 0,
// 1,000 and 10,000 check-log prefixes (none of them the own callsign's). Aim: the prefixes add a cost
// linear in their number (read once per run), never per contact and prefix.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"

namespace {

namespace contest = kavlo::contest;
using contest::Document;

// Builds a contest rule, 20,000 artificial contacts and a matching context once per run, then
// times only the repeated scoring of them. The prefix count enters through the rule alone, so the
// contacts are the same for all three arguments and a difference in time comes from the check-log
// list. The contacts fit the rule's one window and one category by their dates, bands and mode,
// and the context names that category.
Document profiles_bench_rule(int prefixes) {
    Document r = contest::default_rule();
    r["schema"] = 2;
    r["multi1"]["kind"] = "off";
    Document set = {{"id", "area"},
                    {"source", "exchange"},
                    {"kind", "whole"},
                    {"start", 0},
                    {"length", 1},
                    {"per_band", false},
                    {"when", {{"all", Document::array()}}}};
    r["scoring"] = {{"eligible", {{"all", Document::array()}}}, {"multipliers", {set}}, {"bonus", 0}};
    Document category = {{"id", "A"},       {"name", "A"},          {"bands", {"7", "14"}},
                         {"modes", {"CW"}}, {"max_power", nullptr}, {"min_bands", 0},
                         {"max_bands", 10}, {"min_calls", 0},       {"required_flags", Document::array()}};
    Document event = {
        {"timezone", "JST"},
        {"windows",
         {{{"start", "2026-03-01 00:00"}, {"end", "2026-04-01 00:00"}, {"bands", Document::array()}}}},
        {"categories", {category}},
        {"required_flags", Document::array()},
        {"duplicate_fields", {"call", "band"}},
        {"prefer", "first"},
        {"special", "none"}};
    // With 0 prefixes the event has no "regional" key, which gives the baseline. The generated
    // prefixes run from "Q0" upwards, while the calls below begin with "JA" and the own call with
    // "JE", so none of them matches.
    if (prefixes > 0) {
        Document list = Document::array();
        for (int i = 0; i < prefixes; ++i) list.push_back("Q" + std::to_string(i));
        event["regional"] = {{"checklog_prefixes", list}};
    }
    r["event"] = event;
    return contest::validate(r);
}

// Contacts are one minute apart: i = 19999 falls on day 14 at 21:19. The call repeats every 3380
// contacts and on the same band, so i = 0 and i = 3380 are both JA0AAA on 14. By the rule's
// duplicate fields, call and band, later rounds are therefore duplicates.
contest::Entries profiles_bench_entries(int count) {
    contest::Entries entries;
    for (int i = 0; i < count; ++i) {
        contest::Entry e;
        const auto put = [&](contest::Key k, std::string v) {
            e[static_cast<std::size_t>(k)] = contest::Value(std::move(v));
        };
        const int minute = i % 1440;
        put(contest::Key::date,
            "2026-03-" + std::string(i / 1440 % 28 < 9 ? "0" : "") + std::to_string(i / 1440 % 28 + 1));
        put(contest::Key::time, (minute / 60 < 10 ? "0" : "") + std::to_string(minute / 60) + ":" +
                                    (minute % 60 < 10 ? "0" : "") + std::to_string(minute % 60));
        put(contest::Key::call, "JA" + std::to_string(i % 10) + "A" + std::string(1, char('A' + i % 26)) +
                                    std::string(1, char('A' + i / 26 % 26)));
        put(contest::Key::band, i % 2 ? "7" : "14");
        put(contest::Key::mode, "CW");
        put(contest::Key::exchange, std::to_string(i % 47 + 1));
        put(contest::Key::own, "JE7QWX");
        entries.push_back(e);
    }
    return entries;
}

void BM_ScoreWithChecklogPrefixes(benchmark::State& state) {
    const Document rule = profiles_bench_rule(static_cast<int>(state.range(0)));
    const contest::Entries entries = profiles_bench_entries(20000);
    const Document context = {{"category", "A"}, {"power", 50}, {"flags", Document::object()}};
    for (auto _ : state) {
        const contest::Score s = contest::score(rule, entries, &context);
        // A score that reports problems is marked as an error, so its time does not pass for a
        // valid result.
        if (!s.problems.empty()) state.SkipWithError(s.problems.front().c_str());
        benchmark::DoNotOptimize(s);
    }
}
// Subtract the Arg(0) time before comparing: with linear cost, the extra time at 10,000 is about
// ten times that at 1,000.
BENCHMARK(BM_ScoreWithChecklogPrefixes)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
