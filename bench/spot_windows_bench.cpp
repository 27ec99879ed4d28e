// The spot windows on the GUI thread: one delivery to the target-alert window whose table already
// holds 2,000 rows (a new match inserted, the oldest row dropped, the table sorted and fitted), and
// one refresh of the band site with eight panels over a full store (4,000 FT and 4,000 other spots).

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/radio/alert_audio_ui.h"
#include "app/radio/band_site_ui.h"
#include "app/radio/cluster_monitor_ui.h"
#include "radio/cluster_workers.h"
#include "radio/spot_feed.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Times the two spot windows by calling them directly on the GUI thread, with no spots arriving
// from elsewhere. Setup provides a temporary repository and a feed whose local worker only waits,
// and each benchmark builds its window on these. The alert benchmark fills the table and then
// times single deliveries; the band site benchmark fills the store and then times refreshing and
// painting. A window is declared after its Setup, so it is destroyed while the feed and repository
// still exist.
class IdleWorker : public kavlo::radio::Worker {
  public:
    // Waits on stop_ instead of returning, so the worker stays alive for up to an hour without
    // doing any work.
    void run() override { stop_.wait_for(hours(1)); }
};

struct Root {
    Root() {
        // The random suffix keeps runs at the same time out of each other's directory.
        path = fs::temp_directory_path() / ("kavlo-bench-spots-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~Root() {
        // The error_code overload does not throw on a failed removal, which in a destructor would
        // end the program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

std::string stamp(system_clock::time_point at) {
    // Cut to whole seconds, then split into date and time of day. system_clock counts in UTC,
    // hence the fixed +00:00.
    const auto t = floor<seconds>(at);
    const auto day = floor<days>(t);
    const year_month_day date(day);
    const hh_mm_ss<seconds> time(t - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

kavlo::radio::Spot spot(int i, const std::string& call, const std::string& freq, const std::string& mode,
                        system_clock::time_point at, bool telnet_too = false) {
    kavlo::radio::Spot s;
    // With telnet_too, every third spot (i = 0, 3, 6...) is an RBN one with an empty ident; the
    // others carry an ident made from i, so a new i gives a new ident.
    s.source = telnet_too && i % 3 == 0 ? "RBN" : "国内";
    s.ident = s.source == "RBN" ? "" : "id" + std::to_string(i);
    s.call = call;
    s.freq = freq;
    s.mode = mode;
    s.code = "1318";
    s.qth = "東京都台東区";
    s.reporter = "JA1ZZZ-#";
    s.comment = "CQ 599 20 dB";
    s.stamp = stamp(at);
    return s;
}

struct Setup {
    Setup() {
        kavlo::radio::SpotFeed::Options o;
        // The sink is dropped, so this worker has no way to hand spots to the feed.
        o.make_local = [](kavlo::radio::WorkerSink) { return std::make_shared<IdleWorker>(); };
        feed = std::make_unique<kavlo::radio::SpotFeed>(&kavlo::radio::get_settings(repo), nullptr, o);
        options.feed = feed.get();
        options.sound = [] { return std::unique_ptr<kavlo::radio::SoundEffect>(); };
    }
    ~Setup() { feed->shutdown(); }
    // The member order matters: repo opens root.path and the feed takes its settings from repo.
    // Destruction runs in reverse, so the directory is removed last.
    Root root;
    kavlo::store::storage::Repository repo{root.path};
    std::unique_ptr<kavlo::radio::SpotFeed> feed;
    kavlo::radio::SpotWindowOptions options;
};

void BM_TargetAlertDelivery(benchmark::State& state) {
    Setup setup;
    kavlo::radio::ClusterMonitorDialog window(setup.repo, nullptr, setup.options);
    window.sound->setChecked(false);
    window.calls->field->setText(QStringLiteral("JA1ABC"));
    window.apply_condition(window.calls);
    window.start();
    const auto now = system_clock::now();
    std::vector<kavlo::radio::Spot> full;
    for (int i = 0; i < kavlo::radio::MAX_ALERT_ROWS; ++i)
        full.push_back(
            spot(i, "JA1ABC", std::to_string(7000 + i % 200) + ".0", "CW", now - seconds(4000 - i)));
    window.receive(full, false);
    int next = kavlo::radio::MAX_ALERT_ROWS;
    std::vector<double> times;
    for (auto _ : state) {
        // One poll's worth: a document of 100 spots, one of them new.
        std::vector<kavlo::radio::Spot> batch(full.end() - 99, full.end());
        // The rising number gives a new ident and a stamp later than every earlier one, so each
        // round brings exactly one new match, while the 99 others repeat spots from the first
        // fill.
        batch.push_back(spot(next, "JA1ABC", "7012.0", "CW", now + seconds(next)));
        ++next;
        // Started after the batch is built, so the p99 counter covers receive() alone; the
        // library's own time includes the building.
        const auto began = steady_clock::now();
        window.receive(batch, true);
        times.push_back(duration<double, std::milli>(steady_clock::now() - began).count());
    }
    std::sort(times.begin(), times.end());
    state.counters["rows"] = window.table->rowCount();
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}
// Each round pushes out one old row. 500 rounds stay well short of the 99 repeated spots at the
// end of the fill, which therefore remain repeats.
BENCHMARK(BM_TargetAlertDelivery)->Unit(benchmark::kMillisecond)->Iterations(500);

void BM_BandSiteRefresh(benchmark::State& state) {
    Setup setup;
    kavlo::radio::BandSiteDialog window(setup.repo, nullptr, setup.options);
    for (const char* key : {"7", "14", "21", "28", "7-FT", "14-FT", "21-FT", "28-FT"})
        window.toggle_band(key, true);
    window.rbn->setChecked(true);
    window.resize(1600, 1000);
    // The panels must be visible, as repaint() does nothing on a hidden widget.
    window.show();
    // The fixed seed gives the same spots on every run, so results can be compared.
    std::mt19937 rng(7);
    const auto now = system_clock::now();
    std::vector<kavlo::radio::Spot> spots;
    const int bases[] = {7000, 14000, 21000, 28000};
    for (int i = 0; i < 8000; ++i) {
        const bool ft = i % 2 == 0;
        const int base = bases[rng() % 4];
        // On the 14000 base, FT spots fall on 14074.0 to 14076.9 and the others on 14000.0 to
        // 14189.0.
        const double khz = base + (ft ? 74 + (rng() % 30) / 10.0 : rng() % 190);
        char freq[32];
        std::snprintf(freq, sizeof freq, "%.1f", khz);
        std::string call = "JA" + std::to_string(rng() % 10) + static_cast<char>('A' + rng() % 26) +
                           static_cast<char>('A' + rng() % 26) + static_cast<char>('A' + rng() % 26);
        spots.push_back(spot(i, call, freq, ft ? "FT8" : "CW", now - seconds(rng() % 1500), true));
    }
    // The store as a long delivery leaves it; both sources shown.
    window.store.add(spots);
    for (auto _ : state) {
        window.refresh();
        // repaint() paints before it returns. update() would only queue the painting, and no event
        // loop runs here to carry it out.
        for (const auto& [key, panel] : window.panels) panel->repaint();
    }
    state.counters["stored"] = static_cast<double>(window.store.size());
}
BENCHMARK(BM_BandSiteRefresh)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when constructed. The
    // application must in turn exist before a benchmark creates a widget.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
