// The DXCC checker window over a station with 300,000 contacts in 30 yearly files that name every
// entity of the shipped country table (about 320) on twelve bands: a band change redraws the table,
// whose rows keep their cells and buttons. Aim: a redraw under a tenth of the window's scan (from
// "表示" to the drawn table), both measured here.

#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtCore/QEventLoop>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/awards/dxcc_check_dialog.h"
#include "store/refdata/countries.h"
#include "store/search/search.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
using kavlo::awards::DxccCheckDialog;

// Builds a station on disk and drives the real dialog by finding its widgets by object name. One
// Desk, made on first use and shared by both benchmarks, owns the files, the repository and the
// dialog. The band-change benchmark scans first, which fills the table it then redraws and gives
// the time it is compared with. Both report seconds they measured themselves, so building the
// station is never counted.
constexpr int YEARS = 30;
constexpr int PER_FILE = 10'000;
const char* const BANDS[] = {"1.9", "3.5", "7", "10", "14", "18", "21", "24", "28", "50", "144", "430"};

struct Desk {
    fs::path root;
    std::unique_ptr<kavlo::store::storage::Repository> repo;
    std::unique_ptr<DxccCheckDialog> dialog;

    Desk() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-dxcc-window-bench-" + std::to_string(rd()));
        fs::create_directories(root / "logbook");
        fs::create_directories(root / "config" / "db");
        for (const char* name : {"cty.dat", "cty_meta.json", "country_history.json"})
            fs::copy_file(fs::path(KAVLO_ASSETS) / "config" / "db" / name, root / "config" / "db" / name);
        // Every entity's name as the HIS QTH of its contacts.
        std::map<std::string, std::string> names;
        // Many prefixes belong to one entity; emplace keeps the first row's name, leaving one name
        // per entity. The map's sorted order also makes the seeded draws below independent of the
        // order of the table.
        for (const auto& [key, row] : kavlo::store::refdata::countries::load(root).prefixes)
            names.emplace(row.entity_prefix, row.country);
        std::vector<std::string> qths;
        for (const auto& [ident, name] : names) qths.push_back(name);
        std::mt19937 rng(11);
        // The 300,000 contacts fall on about 320 x 12 = 3,840 pairs of entity and band, some 78
        // each, so practically every cell has contacts, a third of them with CARD.R.
        for (int year = 1997; year < 1997 + YEARS; ++year) {
            std::string data = "\xEF\xBB\xBF";
            char line[256];
            for (int i = 0; i < PER_FILE; ++i) {
                // Days stop at 28, so each date exists in every month. Without the country name a
                // line takes at most 75 bytes, which leaves 180 for the name in the buffer; n is
                // the length needed, so a longer line would make append read past it.
                const int n =
                    std::snprintf(line, sizeof line,
                                  "%04d-%02d-%02d | 12:00 JST | %s | CW | W1AW | 599 | 599 | %s |  | %s |  "
                                  "\\\\\r\n",
                                  year, i % 12 + 1, i % 28 + 1, BANDS[rng() % 12],
                                  qths[rng() % qths.size()].c_str(), rng() % 3 ? "" : "CARD.R");
                data.append(line, static_cast<std::size_t>(n));
            }
            std::ofstream(root / "logbook" / (std::to_string(year) + "_JE7QWX_.txt"), std::ios::binary)
                << data;
        }
        repo = std::make_unique<kavlo::store::storage::Repository>(root);
        dialog = std::make_unique<DxccCheckDialog>(*repo);
        dialog->show();
        auto* own = dialog->findChild<QComboBox*>("own");
        own->setCurrentIndex(own->findText("JE7QWX"));
    }
    ~Desk() {
        // The dialog works on the repository and its files, so it goes first.
        dialog.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // "表示" to the drawn table, each file read anew.
    double scan() {
        kavlo::store::search::clear_search_cache();
        QEventLoop loop;
        // Connected before the click so that the signal cannot be missed. It has to arrive after
        // click() returns, because a quit() before exec() is lost and the wait would not end. The
        // connection dies with the local loop, so repeated scans do not pile up.
        QObject::connect(dialog.get(), &DxccCheckDialog::scan_finished, &loop, &QEventLoop::quit);
        const auto start = std::chrono::steady_clock::now();
        dialog->findChild<QPushButton*>("show")->click();
        loop.exec();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

std::unique_ptr<Desk> the_desk;
Desk& desk() {
    if (!the_desk) the_desk = std::make_unique<Desk>();
    return *the_desk;
}

void BM_DxccWindowScan(benchmark::State& state) {
    Desk& d = desk();
    for (auto _ : state) state.SetIterationTime(d.scan());
    state.counters["entities"] = d.dialog->findChild<QTableWidget*>("entities")->rowCount();
}
BENCHMARK(BM_DxccWindowScan)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One band after another, then all bands again: each change redraws the table.
void BM_DxccWindowBandChange(benchmark::State& state) {
    Desk& d = desk();
    double scan = 1e9;
    // The best of three is the scan least disturbed by other load.
    for (int i = 0; i < 3; ++i) scan = std::min(scan, d.scan());
    auto* band = d.dialog->findChild<QComboBox*>("band");
    // Setting the index a box already has emits no change and would redraw nothing, so the round
    // starts one past the first entry.
    int next = 1;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        band->setCurrentIndex(next);
        // Runs the pending layout and paint events inside the measured time; without it only the
        // work done directly in the change handler would count.
        QApplication::processEvents();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        next = (next + 1) % band->count();
    }
    // Mean change over best scan: 26 changes in 2.6 s against a scan of 2 s give 0.1 / 2 = 0.05.
    state.counters["per_scan"] = total / static_cast<double>(state.iterations()) / scan;  // aim < 0.1
    state.counters["bands"] = band->count();
}
BENCHMARK(BM_DxccWindowBandChange)->UseManualTime()->Iterations(26)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Widgets must be destroyed while the QApplication still exists; left to static destruction,
    // the dialog would outlive it.
    the_desk.reset();
    return 0;
}
