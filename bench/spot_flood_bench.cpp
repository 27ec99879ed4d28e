// A fast node against the whole program path: a node on 127.0.0.1 sends 40,000 spots a second for a
// whole 60 s slot to the program's own spot feed and rotation (a real telnet connection of slot A),
// with the band site (eight panels: four bands, four FT bands) and the target-alert window (watching
// JA1ABC, which the node spots every 997th line) both receiving. Aims: memory growth under 100 MB, no
// pause of the GUI thread over 250 ms (a 10 ms heartbeat timer), and both windows closed with every
// worker ended within 1 s.
//
// Reports: rss_growth_mb (peak resident memory over that before the start), max_stall_ms (the longest
// heartbeat gap less its interval), longest_event_ms (the longest single event the GUI thread handled:
// the program's own share of a pause on a loaded machine), close_ms, sent (lines the node wrote), shown
// (spots delivered to the windows), dropped (spots the hand-over dropped), redraws (of the band site),
// alert_rows, cpu_share (the process's CPU time over the flood's wall time: below 1, the machine
// could not give the GUI thread a core of its own).
// KAVLO_FLOOD_SECONDS shortens the flood for a quick look.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "app/radio/alert_audio_ui.h"
#include "app/radio/band_site_ui.h"
#include "app/radio/cluster_monitor_ui.h"
#include "radio/rbn_settings.h"
#include "radio/spot_feed.h"
#include "store/storage/repository.h"
#include "tests/store/support/child_process.h"

namespace {

namespace fs = std::filesystem;
namespace radio = kavlo::radio;
using namespace std::chrono;
using Json = nlohmann::ordered_json;

constexpr int RATE = 40'000;

// Times every event the GUI thread handles from its event loop, so that a pause of the program's own
// making (one long handler) is told from one of a loaded machine's (the thread not scheduled).
class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0 || !timing) return QApplication::notify(receiver, event);
        ++depth_;
        const auto began = steady_clock::now();
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        longest_ms = std::max(longest_ms, duration<double, std::milli>(steady_clock::now() - began).count());
        return result;
    }
    bool timing = false;
    double longest_ms = 0;

  private:
    int depth_ = 0;
};

TimedApplication& application() { return *static_cast<TimedApplication*>(QCoreApplication::instance()); }
constexpr int HEARTBEAT_MS = 10;

struct Root {
    Root() {
        path = fs::temp_directory_path() / ("kavlo-bench-flood-" + std::to_string(std::random_device{}()));
        fs::create_directories(path / "config");
    }
    ~Root() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Resident memory of this process in bytes.
double resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    }
    return 0;
}

double flood_seconds() {
    const char* text = std::getenv("KAVLO_FLOOD_SECONDS");
    return text != nullptr ? std::atof(text) : 60.0;
}

// Runs the event loop, as the program does, until `done` holds (asked every 20 ms) or `limit` passes;
// false then.
bool spin_until(const std::function<bool()>& done, milliseconds limit) {
    QEventLoop loop;
    bool met = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) {
            met = true;
            loop.quit();
        }
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return met;
}

// Progress on standard error, with the seconds since the start.
void progress(const char* what) {
    static const auto began = steady_clock::now();
    std::fprintf(stderr, "%8.3f s  %s\n", duration<double>(steady_clock::now() - began).count(), what);
}

void BM_FastNodeAgainstBothWindows(benchmark::State& state) {
    const double seconds_of_flood = flood_seconds();
    for (auto _ : state) {
        Root root;
        // The node floods a little past the slot, so the slot's own end closes the connection.
        kavlo::test::Child node = kavlo::test::Child::spawn(
            {KAVLO_FLOOD_NODE, std::to_string(RATE), std::to_string(seconds_of_flood + 5)});
        const std::optional<std::string> port_line = node.read_line(seconds(10));
        if (!port_line || port_line->rfind("PORT ", 0) != 0) {
            state.SkipWithError("the node did not start");
            return;
        }
        Json nodes = Json::array();
        nodes.push_back(Json{{"host", "127.0.0.1"},
                             {"port", std::stoi(port_line->substr(5))},
                             {"profile", std::string(radio::NO_PROFILE)},
                             {"enabled", true}});
        for (int i = 1; i < 5; ++i) nodes.push_back(Json{{"host", ""}, {"port", 7000}, {"enabled", false}});
        std::ofstream(root.path / "config/rbn.json", std::ios::binary)
            << radio::rbn_bytes(radio::validate(Json{{"own", "JA1TST"}, {"nodes", nodes}}));

        progress("node started");
        kavlo::store::storage::Repository repo(root.path);
        radio::SpotWindowOptions options;
        options.sound = [] { return std::unique_ptr<radio::SoundEffect>(); };
        radio::SpotFeed& feed = radio::get_feed(repo);

        auto* band = new radio::BandSiteDialog(repo, nullptr, options);
        band->setAttribute(Qt::WA_DeleteOnClose);
        for (const char* key : {"7", "14", "21", "28", "7-FT", "14-FT", "21-FT", "28-FT"})
            band->toggle_band(key, true);
        band->local->setChecked(false);
        band->rbn->setChecked(true);
        band->resize(1600, 1000);
        band->show();
        auto* alert = new radio::ClusterMonitorDialog(repo, nullptr, options);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->sound->setChecked(false);
        alert->local->setChecked(false);
        alert->rbn->setChecked(true);
        alert->calls->field->setText(QStringLiteral("JA1ABC"));
        alert->apply_condition(alert->calls);
        alert->show();
        spin_until([] { return false; }, milliseconds(300));

        std::uint64_t shown = 0;
        QObject::connect(&feed, &radio::SpotFeed::delivered, band,
                         [&shown](const std::vector<radio::Spot>& spots, bool) { shown += spots.size(); });
        const double baseline = resident_bytes();
        double peak = baseline;
        QElapsedTimer beat;
        qint64 longest_gap = 0;
        QTimer heartbeat;
        heartbeat.setInterval(HEARTBEAT_MS);
        QObject::connect(&heartbeat, &QTimer::timeout,
                         [&] { longest_gap = std::max(longest_gap, beat.restart()); });
        QTimer sampler;
        sampler.setInterval(100);
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, resident_bytes()); });

        progress("windows shown");
        band->start();
        alert->start();
        if (!band->running || !alert->running) {
            state.SkipWithError("the windows did not start");
            return;
        }
        bool logged_in = false;
        if (!spin_until([&] { return logged_in = node.read_line(milliseconds(5)).has_value(); },
                        seconds(30))) {
            state.SkipWithError("the rotation did not log in");
            return;
        }
        progress("logged in");
        beat.start();
        application().timing = true;
        const std::clock_t cpu_began = std::clock();
        const auto wall_began = steady_clock::now();
        heartbeat.start();
        sampler.start();
        // Closed just before the slot's end, while the node still floods.
        spin_until([] { return false; }, milliseconds(static_cast<long>(seconds_of_flood * 1000) - 500));
        peak = std::max(peak, resident_bytes());
        heartbeat.stop();
        sampler.stop();
        application().timing = false;
        const double cpu_share = static_cast<double>(std::clock() - cpu_began) / CLOCKS_PER_SEC /
                                 duration<double>(steady_clock::now() - wall_began).count();
        const int alert_rows = alert->table->rowCount();
        const std::uint64_t redraws = static_cast<std::uint64_t>(band->redraws);
        const std::uint64_t dropped = feed.dropped_spots();

        progress("closing");
        QElapsedTimer closing;
        closing.start();
        alert->close();
        band->close();
        // What the application's aboutToQuit does.
        feed.shutdown();
        const double close_ms = static_cast<double>(closing.nsecsElapsed()) / 1e6;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        progress("shut down");
        double sent = 0;
        for (std::optional<std::string> line; (line = node.read_line(seconds(10)));) {
            if (line->rfind("SENT ", 0) == 0) {
                std::istringstream(line->substr(5)) >> sent;
                break;
            }
        }
        node.wait(seconds(15));

        progress("node ended");
        state.counters["rss_growth_mb"] = (peak - baseline) / 1e6;
        state.counters["max_stall_ms"] = static_cast<double>(std::max<qint64>(0, longest_gap - HEARTBEAT_MS));
        state.counters["longest_event_ms"] = application().longest_ms;
        state.counters["cpu_share"] = cpu_share;
        state.counters["close_ms"] = close_ms;
        state.counters["sent"] = sent;
        state.counters["shown"] = static_cast<double>(shown);
        state.counters["dropped"] = static_cast<double>(dropped);
        state.counters["redraws"] = static_cast<double>(redraws);
        state.counters["alert_rows"] = alert_rows;
        state.counters["still_running"] = feed.has_active(radio::KIND_RBN) ? 1 : 0;
    }
}
BENCHMARK(BM_FastNodeAgainstBothWindows)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
