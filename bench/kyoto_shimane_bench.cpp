// Two regional profiles over large inputs, scored in memory (prepare + steps + finish). Aims: a "kyoto"
// rule with 10,000 inside and 10,000 outside region codes scores 20,000 contacts in at most 2.2 times
// the time of 10,000 (each number's region found by its beginnings, never by a scan of the lists);
// "shimane" AJD over 5,000 eligible contacts completed only by the last one within 2 times scoring the
// same contacts under the same rule without the profile.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"
#include "tests/contest/support/rule_fixtures.h"

namespace {

namespace contest = kavlo::contest;
using contest::Document;
namespace rules = kavlo::test::contest_rules;

Document category(const std::string& id, const std::string& section = "") {
    Document c = rules::category(id, {"7", "14"}, {"CW"}, id);
    if (!section.empty()) c["regional"] = {{"section", section}};
    return c;
}

Document rule(Document regional, Document categories) {
    Document r = rules::base_rule(Document::array({rules::multiplier_set("area", "area")}));
    Document e = rules::base_event(Document::array({rules::window("2026-03-01 00:00", "2026-03-31 00:00")}),
                                   std::move(categories));
    e["regional"] = std::move(regional);
    r["event"] = std::move(e);
    contest::validate(r);
    return r;
}

// A distinct callsign of call area `area` for each n.
std::string call(std::size_t n, int area) {
    std::string suffix;
    for (int k = 0; k < 4; ++k) {
        suffix += static_cast<char>('A' + n % 26);
        n /= 26;
    }
    return "JA" + std::to_string(area) + suffix;
}

contest::Entries contacts(std::size_t count, const std::function<void(std::size_t, contest::Entry&)>& fill) {
    contest::Entries entries;
    for (std::size_t i = 0; i < count; ++i) {
        contest::Entry e;
        const auto set = [&](const char* key, std::string value) {
            e[static_cast<int>(*contest::key_of(key))] = contest::Value(std::move(value));
        };
        const std::size_t minute = i / 4;  // four contacts a minute, in time order
        char date[32], time[32];
        std::snprintf(date, sizeof date, "2026-03-%02zu", 2 + minute / 1440);
        std::snprintf(time, sizeof time, "%02zu:%02zu", minute / 60 % 24, minute % 60);
        set("date", date);
        set("time", time);
        set("band", i % 2 ? "14" : "7");
        set("mode", "CW");
        set("rst_sent", "599");
        set("rst_received", "599");
        set("country", "JA");
        set("own", "JE7QWX");
        fill(i, e);
        entries.push_back(e);
    }
    return entries;
}

void set_text(contest::Entry& e, const char* key, std::string value) {
    e[static_cast<int>(*contest::key_of(key))] = contest::Value(std::move(value));
}

void BM_KyotoRows(benchmark::State& state) {
    Document inside = Document::array(), outside = Document::array();
    for (int i = 0; i < 10000; ++i) {
        inside.push_back(std::to_string(100000 + i));
        outside.push_back(std::to_string(200000 + i));
    }
    const Document r =
        rule({{"profile", "kyoto"}, {"local_a", inside}, {"local_b", outside}}, {category("I1")});
    const contest::Entries entries =
        contacts(static_cast<std::size_t>(state.range(0)), [](std::size_t i, contest::Entry& e) {
            set_text(e, "call", call(i, 3));
            set_text(e, "sent", "100000AB");
            set_text(e, "exchange", std::to_string((i % 2 ? 100000 : 200000) + i * 7 % 10000) + "CD");
        });
    const Document context = {
        {"category", "I1"},
        {"power", 50},
        {"flags", Document::object()},
        {"declarations", {{"participation_age", "40"}, {"first_license_date", "対象外"}}}};
    for (auto _ : state) {
        const contest::Score s = contest::score(r, entries, &context);
        if (!s.total) state.SkipWithError("the Kyoto log did not settle");
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KyotoRows)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// 5,000 contacts of areas 1 to 9 and, last, one of area 0: the matching is tried after every contact
// and completes only at the end. Argument 1: the "shimane" AJD category; 0: the same rule without it.
void BM_ShimaneAjd(benchmark::State& state) {
    const bool profile = state.range(0) == 1;
    Document regional = {{"local_a", {"3201"}}, {"local_b", {"01", "02"}}};
    if (profile) regional["profile"] = "shimane";
    const Document r = rule(regional, {category("1D", "AJD")});
    const std::size_t count = 5000;
    const contest::Entries entries = contacts(count, [&](std::size_t i, contest::Entry& e) {
        set_text(e, "call", call(i, i + 1 == count ? 0 : static_cast<int>(1 + i % 9)));
        set_text(e, "sent", "3201");
        set_text(e, "exchange", "01");
        set_text(e, "area", "01");  // what the profile sets itself
    });
    const Document context = {{"category", "1D"},
                              {"power", 50},
                              {"flags", Document::object()},
                              {"declarations", {{"own_region", "3201"}, {"bonus", "NO"}}}};
    for (auto _ : state) {
        const contest::Score s = contest::score(r, entries, &context);
        if (!s.total || (profile && (!s.ajd_indexes || s.ajd_indexes->size() != 10))) {
            state.SkipWithError(s.problems.empty() ? "the AJD log did not complete" : s.problems[0].c_str());
            break;
        }
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_ShimaneAjd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
