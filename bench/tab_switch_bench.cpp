// Switching between two standard tabs of one station with 300,000 contacts in 30 yearly files, in the
// real main window: from the click on the other tab until its page shows the station's history (the
// tab's values taken, the writers opened, the history rows rebuilt, the settings saved). Cold: the
// cache of parsed logs dropped first; warm: every file unchanged since the last switch, so nothing is
// parsed again (checked through the cache's parse count).

#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTabBar>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "app/entry/entry_context.h"
#include "app/kit/prompter.h"
#include "app/shell/main_window.h"
#include "store/refdata/bundled_sync.h"
#include "store/search/search.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Times a tab change in the main window over generated logs. Both benchmarks share one Desk, built
// on first use: it writes the yearly files and a configuration with two sessions, then opens the
// window on that folder. switch_tab flips the tab bar between its two tabs and, with the clock
// paused, reads the cache's parse count before and after, which tells a cold switch from a warm
// one. main creates the QApplication before the Desk and destroys the Desk first, since widgets
// need a living application.
constexpr int YEARS = 30;
constexpr int PER_FILE = 10'000;
constexpr int LAST_YEAR = 2026;

std::string year_file(int year, std::mt19937& rng) {
    static const char* const BANDS[] = {"1.9", "3.5", "7", "14", "21", "28", "50", "144", "430"};
    static const char* const MODES[] = {"CW", "SSB", "FM", "FT8", "RTTY"};
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string out = "\xEF\xBB\xBF";
    char buf[256];
    for (int i = 0; i < PER_FILE; ++i) {
        // The step is 489,600 / 10,000 = 48 minutes. Contact 100 falls on minute 4,800: day 3,
        // written as 01-04 08:00.
        const int minute_of_year = i * (340 * 24 * 60 / PER_FILE);
        // The day of the month wraps at 28, so it is valid in every month, but the dates do not
        // rise throughout: day 27 gives 01-28 and day 28 gives 01-01.
        const int day = minute_of_year / (24 * 60), month = std::min(day / 31 + 1, 12), dom = day % 28 + 1;
        // Contacts 7, 1007, 2007 and so on are JA1ABC, ten in each file; the others get a random
        // digit and three random letters.
        std::string call = i % 1000 == 7 ? std::string("JA1ABC") : std::string("JA") + char('0' + rng() % 10);
        if (i % 1000 != 7)
            for (int k = 0; k < 3; ++k) call += LETTERS[rng() % 26];
        const int n =
            std::snprintf(buf, sizeof buf,
                          "%04d-%02d-%02d | %02d:%02d JST | %s | %s | %s | 599 | 599 | 東京都千代田区 |  | "
                          "BURO.R | 100101 \\\\\r\n",
                          year, month, dom, minute_of_year / 60 % 24, minute_of_year % 60,
                          BANDS[rng() % std::size(BANDS)], MODES[rng() % std::size(MODES)], call.c_str());
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Answers at once with choice 0, so no dialog can halt a run that nobody is watching.
struct Quiet : kavlo::app::kit::Prompter {
    void tell(kavlo::app::kit::Tone, std::string_view, std::string_view) override {}
    std::size_t ask(const kavlo::app::kit::Question&) override { return 0; }
};

// The window holds a pointer to `prompter` and needs the shipped root while it starts, so both are
// declared before it and outlive it.
struct Desk {
    fs::path root;
    // The shipped reference data the window needs to start (the location master among them).
    kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped{KAVLO_ASSETS};
    Quiet prompter;
    std::unique_ptr<kavlo::app::shell::Window> window;
    QTabBar* bar = nullptr;

    Desk() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-tab-bench-" + std::to_string(rd()));
        fs::create_directories(root / "logbook");
        fs::create_directories(root / "config");
        // One generator runs through all the years: the files differ from each other but are the
        // same in every run.
        std::mt19937 rng(7);
        for (int y = LAST_YEAR - YEARS + 1; y <= LAST_YEAR; ++y) {
            std::ofstream(root / "logbook" / (std::to_string(y) + "_JE7QWX_.txt"), std::ios::binary)
                << year_file(y, rng);
        }
        // Exactly two sessions, the first active; switch_tab relies on there being two tabs.
        std::ofstream(root / "config" / "conf.cfg", std::ios::binary) << R"({"own": "JE7QWX",
            "workspace_sessions": [
              {"id": "a1", "type": "standard", "slot": 1, "call": "JE7QWX", "band": "7", "mode": "CW"},
              {"id": "a2", "type": "standard", "slot": 2, "call": "JE7QWX", "band": "430", "mode": "FM"}],
            "active_workspace_id": "a1"})";
        kavlo::app::shell::WindowOptions options;
        options.prompter = &prompter;
        options.first_start = false;
        // A fixed time, 03:00 UTC or noon in Japan, later than the last generated contact, so
        // results do not depend on the day of the run.
        options.clock = [] { return sys_days{2026y / 12 / 14} + hours(3); };
        window = std::make_unique<kavlo::app::shell::Window>(root, options);
        bar = window->findChild<QTabBar*>(QStringLiteral("sessionTabs"));
    }
    ~Desk() {
        // The window closes before its data folder is removed from under it.
        window.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

std::unique_ptr<Desk> the_desk;

// Built on demand because a window cannot exist before main has made the QApplication.
Desk& desk() {
    if (!the_desk) the_desk = std::make_unique<Desk>();
    return *the_desk;
}

void switch_tab(benchmark::State& state, bool cold) {
    Desk& d = desk();
    std::size_t parses = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (cold) kavlo::store::search::clear_search_cache();
        const std::size_t before = kavlo::store::search::search_cache_parses();
        state.ResumeTiming();
        // 1 - index turns 0 into 1 and 1 into 0. The index has to change each time, as QTabBar
        // signals nothing when the current tab is set again.
        d.bar->setCurrentIndex(1 - d.bar->currentIndex());
        state.PauseTiming();
        parses += kavlo::store::search::search_cache_parses() - before;
        state.ResumeTiming();
    }
    // Parses per switch: 150 parses over 5 switches give 30. The max keeps the divisor above zero.
    state.counters["parses_per_switch"] =
        static_cast<double>(parses) /
        static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    if (!cold && parses != 0) state.SkipWithError("a warm switch parsed unchanged files again");
}

void BM_TabSwitchCold(benchmark::State& state) { switch_tab(state, true); }
void BM_TabSwitchWarm(benchmark::State& state) { switch_tab(state, false); }

// UseRealTime reports wall time, so waiting for the disk or for other threads is included.
BENCHMARK(BM_TabSwitchCold)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TabSwitchWarm)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin in the QApplication constructor, so this has to come first. A
    // value set by the user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Left to static destruction, the window would outlive `app`, which ends with main.
    the_desk.reset();
    return 0;
}
