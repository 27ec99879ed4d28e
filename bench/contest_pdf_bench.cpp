// The regional PDF form of a single-band entry of 5,000 contacts: the plan (scoring, the reference
// scoring over every band, the drawing of 2 summary pages, 100 log sheets and 114 duplicate-check
// sheets over the two blank forms rendered once) into memory, with its peak resident memory and the
// size of the PDF. Reported against the plan's own scoring of the same contacts (the yardstick).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/submission/contest_export.h"
#include "contest/submission/toyama_pdf.h"
#include "store/kit/decimal.h"
#include "store/logfile/model.h"
#include "store/refdata/bundled_sync.h"
#include "store/search/search.h"

namespace {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;

// Scans the process status text for the line that begins with the key. Linux gives these memory
// values in kB, hence the factor 1024. The result is 0 when the file cannot be read or has no such
// line.
std::size_t status_bytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon makes the whole field name match, not just a prefix of it. stoul skips the
        // padding before the digits and stops at the unit after them.
        if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One set of inputs shared by both benchmarks. Each draft item is stored under the key of its row,
// so selection and draft must be filled together.
struct Entry {
    contest::Document rule =
        contest::loads(read_all(fs::path(KAVLO_TEST_DATA) / "contest/data/toyama_rule.txt"));
    contest::Selection selection;
    contest::Draft draft;
    contest::Document context = {
        {"category", "I-50"},
        {"power", 10},
        {"declarations", {{"postcode", "930-0001"}, {"equipment", "IC-7300"}, {"antenna", "GP"}}}};
    // Only the form's plan takes these fields, while the context also goes to the yardstick's
    // scoring. The power is text here but a number in the context.
    contest::Document fields = {{"name", "山田太郎"},
                                {"address", "富山県富山市新総曲輪1-7"},
                                {"signature", "山田太郎"},
                                {"date", "2025-06-10"},
                                {"opplace", "富山市"},
                                {"oath", true},
                                {"contest", "富山県非常無線通信訓練コンテスト"},
                                {"category", "I-50"},
                                {"power", "10"}};

    // 5,000 contacts on 50 MHz within the two hours: 2,500 stations worked twice (the second a
    // duplicate), 40 multiplier locations.
    Entry() {
        for (int i = 0; i < 5000; ++i) {
            const int station = i % 2500;
            // The station number is written in base 26 as three letters: 703 gives JA9BBB and the
            // last, 2499, gives JA9DSD. No two of the 2,500 stations share a call.
            const std::string call = "JA9" + std::string(1, static_cast<char>('A' + station / 676 % 26)) +
                                     static_cast<char>('A' + station / 26 % 26) +
                                     static_cast<char>('A' + station % 26);
            // Runs from 0 to 119, so the times stay within 21:00 to 22:59 and the date never
            // changes. Contact 2500 repeats station 0 at minute 60, exactly one hour after its
            // first contact.
            const int minute = i * 120 / 5000;
            char time[6];
            std::snprintf(time, sizeof time, "%02d:%02d", 21 + minute / 60, minute % 60);
            kavlo::store::logfile::QSO qso{"2025-06-01", time, "50", "SSB", call, "59", "59", "", "", ""};
            selection.rows.push_back(
                kavlo::store::search::make_row("JE9QWX", qso, "/data/2025_JE9QWX_.txt", i + 1));
            draft[contest::key(selection.rows.back())] = {{"received", std::string("富山市 山田")},
                                                          {"sent", std::string("高岡市")},
                                                          {"area", "T" + std::to_string(i % 40)}};
        }
    }
};

// Built on the first call and kept for the whole run. Both benchmarks call it ahead of their timed
// loop, so building the contacts is not measured.
const Entry& entry() {
    static const Entry e;
    return e;
}

void BM_ScoreYardstick(benchmark::State& state) {
    const Entry& e = entry();
    for (auto _ : state) {
        // Made anew in each iteration, so the yardstick covers building the working entries as
        // well as scoring them.
        const contest::Entries working = contest::entries(e.selection, e.draft);
        benchmark::DoNotOptimize(contest::score(e.rule, working, &e.context));
    }
    state.counters["contacts"] = static_cast<double>(e.selection.rows.size());
}
BENCHMARK(BM_ScoreYardstick)->Unit(benchmark::kMillisecond);

void BM_SingleBandForm5000(benchmark::State& state) {
    const Entry& e = entry();
    const kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped(fs::path(KAVLO_ASSETS));
    std::size_t peak = 0, bytes = 0;
    std::string pages;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = status_bytes("VmRSS");
        // Writing 5 sets the peak resident size (VmHWM) back to the current one; otherwise a peak
        // from earlier work would hide this iteration's. The temporary stream closes at the end of
        // the statement, so the reset takes effect before the timer resumes.
        std::ofstream("/proc/self/clear_refs") << "5";
        state.ResumeTiming();
        const contest::ContestPlan plan =
            contest::plan(e.selection, e.rule, e.draft, "所定様式PDF", e.fields, nullptr, {}, &e.context);
        state.PauseTiming();
        // The peak is growth over the level before the plan: 200 MB before and a high mark of 350
        // MB count as 150 MB. The largest growth of all iterations is kept.
        peak = std::max(peak, status_bytes("VmHWM") - before);
        bytes = plan.data.size();
        pages = plan.warnings.empty() ? std::string() : plan.warnings.front();
        state.ResumeTiming();
    }
    state.SetLabel(pages);
    state.counters["pdf_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_SingleBandForm5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const kavlo::contest::toyama_pdf::OffscreenGui gui;
    // The form writer is set before any benchmark runs, and the GUI object above outlives them
    // all.
    kavlo::contest::set_form_writer(&kavlo::contest::toyama_pdf::render);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
