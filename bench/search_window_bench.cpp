// The search-and-edit window over a station with 300,000 contacts in 30 yearly files: a search by
// the own callsign with no filters, limit 1000, from the search button to the table drawn with its
// first rows. Cold: nothing parsed yet; after one change: the newest file got one more contact since
// the last search (the other 29 are unchanged); warm: nothing changed.

#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "app/records/search_ui.h"
#include "store/logfile/kv_format.h"
#include "store/search/search.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;

// Desk writes the yearly files and opens the window on them, and its search() is the step the
// three benchmarks time. They differ in what happens to the parse cache beforehand: cleared, one
// file out of date, or left filled. One Desk, built at the first desk() call, serves them in turn,
// so contacts appended by one benchmark stay for those after it. main drops it while the
// QApplication still lives, as widgets must not outlive it.
constexpr int YEARS = 30;
constexpr int PER_FILE = 10'000;
constexpr int LAST_YEAR = 2026;

const char* const BANDS[] = {"1.9", "3.5", "7",  "10",  "14",  "18",  "21",
                             "24",  "28",  "50", "144", "430", "1200"};
const char* const MODES[] = {"CW", "SSB", "FM", "FT8", "FT4", "RTTY", "AM"};
const char* const PLACES[] = {"東京都千代田区", "宮城県仙台市", "北海道札幌市", "Chiba", "Osaka", "", ""};
const char* const REMARKS[] = {"", "", "BURO.R", "QSL via BURO", "1way.R", "ＪＡＲＬ", "eQSL.R LoTW.R"};

std::string call_of(std::mt19937& rng) {
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const char* const PREFIXES[] = {"JA", "JE", "JF", "JG", "JH", "JI", "JJ", "JK", "JL", "7K", "8J"};
    std::string c = PREFIXES[rng() % std::size(PREFIXES)];
    c += static_cast<char>('0' + rng() % 10);
    for (int i = 0; i < 3; ++i) c += LETTERS[rng() % 26];
    return c;
}

// i sets the date and time, rng picks the other varying fields. Integer division gives 52 minutes
// per contact, so i = 9,999 is minute 519,948: day 361, written as 12-26 01:48. The modulo 28
// keeps each date valid, February included, but dates do not rise steadily with i: day 27 gives
// 01-28, day 28 gives 01-01.
std::string contact(int year, int i, std::mt19937& rng) {
    char buf[512];
    const int minute_of_year = i * (365 * 24 * 60 / PER_FILE);
    const int day = minute_of_year / (24 * 60), month = day / 31 + 1, dom = day % 28 + 1;
    // snprintf returns the full length even if it cuts the text, so a line must stay under 512
    // bytes for n to be usable. The string from call_of lives until the call ends, which keeps its
    // c_str() valid.
    const int n = std::snprintf(
        buf, sizeof buf,
        "%04d-%02d-%02d | %02d:%02d JST | %s | %s | %s | 599 | 599 | %s | %s | %s | %s \\\\\r\n", year,
        month > 12 ? 12 : month, dom, minute_of_year / 60 % 24, minute_of_year % 60,
        BANDS[rng() % std::size(BANDS)], MODES[rng() % std::size(MODES)], call_of(rng).c_str(),
        PLACES[rng() % std::size(PLACES)], PLACES[rng() % std::size(PLACES)],
        REMARKS[rng() % std::size(REMARKS)], rng() % 3 ? "100101" : "");
    return std::string(buf, static_cast<std::size_t>(n));
}

// The data root and the window on it, made once.
struct Desk {
    fs::path root;
    std::unique_ptr<kavlo::store::storage::Repository> repo;
    std::unique_ptr<kavlo::interchange::SearchDialog> dialog;
    // The fixed seed gives the same contacts on each run of a build; appended contacts continue
    // the sequence.
    std::mt19937 rng{7};

    Desk() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-search-window-bench-" + std::to_string(rd()));
        fs::create_directories(root / "logbook");
        for (int y = LAST_YEAR - YEARS + 1; y <= LAST_YEAR; ++y) {
            std::string data(kavlo::store::logfile::UTF8_BOM);
            for (int i = 0; i < PER_FILE; ++i) data += contact(y, i, rng);
            std::ofstream(file(y), std::ios::binary) << data;
        }
        repo = std::make_unique<kavlo::store::storage::Repository>(root);
        dialog = std::make_unique<kavlo::interchange::SearchDialog>(*repo, "JE7QWX");
        // Showing the window and handling its pending events here keeps that work out of the first
        // timed search.
        dialog->show();
        QApplication::processEvents();
    }
    ~Desk() {
        // The dialog was built on *repo, so it goes before the repository and the files.
        dialog.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path file(int year) const { return root / "logbook" / (std::to_string(year) + "_JE7QWX_.txt"); }

    // Search and draw, as the button does it; false when the table is not full.
    bool search() {
        dialog->findChild<QPushButton*>(QStringLiteral("search"))->click();
        auto* table = dialog->findChild<QTableView*>(QStringLiteral("results"));
        // repaint() draws at once, where update() would only queue a paint event and leave the
        // drawing outside the measured time.
        table->viewport()->repaint();
        return dialog->model()->rowCount() == 1000;
    }
};

std::unique_ptr<Desk> the_desk;

Desk& desk() {
    if (!the_desk) the_desk = std::make_unique<Desk>();
    return *the_desk;
}

void BM_SearchByOwnCallCold(benchmark::State& state) {
    Desk& d = desk();
    for (auto _ : state) {
        state.PauseTiming();
        // Drops the search cache only; the window, the repository and the system's own file cache
        // stay as they are.
        kavlo::store::search::clear_search_cache();
        state.ResumeTiming();
        if (!d.search()) state.SkipWithError("the table is not full");
    }
}

void BM_SearchByOwnCallAfterOneFileChanged(benchmark::State& state) {
    Desk& d = desk();
    // Fills the cache untimed, so that the first iteration finds just the appended file changed.
    d.search();
    int added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The temporary stream closes at the semicolon, so the contact is in the file before the
        // search starts.
        std::ofstream(d.file(LAST_YEAR), std::ios::binary | std::ios::app)
            << contact(LAST_YEAR, added++, d.rng);
        const std::size_t parses = kavlo::store::search::search_cache_parses();
        state.ResumeTiming();
        if (!d.search()) state.SkipWithError("the table is not full");
        state.PauseTiming();
        // Exactly one more parse proves the case: none would mean the change went unnoticed, more
        // that unchanged files were parsed again.
        if (kavlo::store::search::search_cache_parses() != parses + 1)
            state.SkipWithError("not one file parsed");
        state.ResumeTiming();
    }
}

void BM_SearchByOwnCallWarm(benchmark::State& state) {
    Desk& d = desk();
    // Fills the cache even when a benchmark filter runs this case alone.
    d.search();
    for (auto _ : state) {
        if (!d.search()) state.SkipWithError("the table is not full");
    }
}

// Wall time is what the user waits for; the main thread's processor time would leave out waits and
// work on other threads.
BENCHMARK(BM_SearchByOwnCallCold)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SearchByOwnCallAfterOneFileChanged)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK(BM_SearchByOwnCallWarm)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Qt and the benchmark library have taken their own options out of argv by now; anything left
    // ends the run before the files are written.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    the_desk.reset();
    return 0;
}
