// The standard entry page of a station with 300,000 contacts in 30 yearly files, on the entry context
// the main window gives it: from Return in the call field to the history being shown, and from record
// to the cleared form; and SET, which opens every log as a writer. The contest page likewise, from
// record to the cleared form, on a contest tab whose station has 300,000 contacts (29 everyday yearly
// files and the contest's log). Cold: the cache of parsed logs and
// the page's history rows dropped first, so every file is parsed again; warm: every file unchanged
// since the last read (only the file just written is parsed again).

#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "app/entry/contest/contest_page.h"
#include "app/entry/entry_context.h"
#include "app/entry/standard/standard_page.h"
#include "app/kit/prompter.h"
#include "store/logfile/kv_format.h"
#include "store/refdata/bundled_sync.h"
#include "store/search/search.h"
#include "store/settings/preferences.h"
#include "store/storage/repository.h"
#include "store/storage/settings_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr int YEARS = 30;
constexpr int PER_FILE = 10'000;
constexpr int LAST_YEAR = 2026;

const char* const BANDS[] = {"1.9", "3.5", "7",  "10",  "14",  "18",  "21",
                             "24",  "28",  "50", "144", "430", "1200"};
const char* const MODES[] = {"CW", "SSB", "FM", "FT8", "FT4", "RTTY", "AM"};
const char* const PLACES[] = {"東京都千代田区", "宮城県仙台市", "北海道札幌市", "Chiba", "Osaka", "", "",
                              "新潟県新潟市"};
const char* const REMARKS[] = {"", "", "BURO.R", "QSL via BURO", "1way.R", "ＪＡＲＬ", "eQSL.R LoTW.R"};

std::string call_of(std::mt19937& rng, int i) {
    // A station worked again and again, as the one looked up below.
    if (i % 1000 == 7) return i % 2000 == 7 ? "JA1ABC" : "JA1ABC/1";
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const char* const PREFIXES[] = {"JA", "JE", "JF", "JG", "JH", "JI", "JJ", "JK", "JL",
                                    "JM", "JN", "JO", "JP", "JQ", "JR", "7K", "8J"};
    std::string c = PREFIXES[rng() % std::size(PREFIXES)];
    c += static_cast<char>('0' + rng() % 10);
    for (int k = 0; k < 3; ++k) c += LETTERS[rng() % 26];
    if (rng() % 20 == 0) c += "/1";
    return c;
}

std::string year_file(int year, std::mt19937& rng) {
    std::string out(kavlo::store::logfile::UTF8_BOM);
    char buf[512];
    for (int i = 0; i < PER_FILE; ++i) {
        // Contacts up to the middle of December, so that the current year's file holds as many.
        const int minute_of_year = i * (340 * 24 * 60 / PER_FILE);
        const int day = minute_of_year / (24 * 60), month = day / 31 + 1, dom = day % 28 + 1;
        const int n = std::snprintf(
            buf, sizeof buf,
            "%04d-%02d-%02d | %02d:%02d JST | %s | %s | %s | 599 | 599 | %s | %s | %s | %s \\\\\r\n", year,
            month > 12 ? 12 : month, dom, minute_of_year / 60 % 24, minute_of_year % 60,
            BANDS[rng() % std::size(BANDS)], MODES[rng() % std::size(MODES)], call_of(rng, i).c_str(),
            PLACES[rng() % std::size(PLACES)], PLACES[rng() % std::size(PLACES)],
            REMARKS[rng() % std::size(REMARKS)], rng() % 3 ? "100101" : "");
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Every question is answered with its first choice (Yes); nothing is shown.
struct Yes : kavlo::app::kit::Prompter {
    void tell(kavlo::app::kit::Tone, std::string_view, std::string_view) override {}
    std::size_t ask(const kavlo::app::kit::Question&) override { return 0; }
};

// The data root and the page on it with the station SET, made once and removed at exit.
struct Desk {
    fs::path root;
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped;
    std::unique_ptr<kavlo::store::storage::Repository> repo;
    kavlo::store::storage::Settings settings;
    kavlo::store::settings::Workspace tab;
    Yes prompter;
    std::unique_ptr<kavlo::app::entry::EntryContext> context;
    std::unique_ptr<kavlo::app::entry::StandardPage> page;

    template <class T>
    T* named(const char* name) const {
        return page->findChild<T*>(QString::fromLatin1(name));
    }

    Desk() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-entry-bench-" + std::to_string(rd()));
        fs::create_directories(root / "logbook");
        fs::create_directories(root / "config");
        std::mt19937 rng(7);
        for (int y = LAST_YEAR - YEARS + 1; y <= LAST_YEAR; ++y) {
            std::ofstream(root / "logbook" / (std::to_string(y) + "_JE7QWX_.txt"), std::ios::binary)
                << year_file(y, rng);
        }
        // The operator's usual switches, without the confirmation question a person would answer.
        std::ofstream(root / "config" / "conf.cfg", std::ios::binary) << R"({"confirm_record": false})";
        // The country table the location assist reads, from the program's own assets.
        shipped = std::make_unique<kavlo::store::refdata::bundled_sync::ScopedShippedRoot>(KAVLO_ASSETS);
        repo = std::make_unique<kavlo::store::storage::Repository>(root);
        settings = kavlo::store::settings::validate(kavlo::store::storage::load_settings(root));
        tab = *kavlo::store::settings::read_workspace(
            nlohmann::ordered_json::parse(R"({"id": "bench", "type": "standard", "slot": 1})"));
        kavlo::app::entry::ShellLinks links;
        links.active_tab = [this] { return &tab; };
        // The settings are written at SET and after every record, as the window does.
        links.save_settings = [this] { kavlo::store::storage::save_settings(root, settings); };
        context = std::make_unique<kavlo::app::entry::EntryContext>(
            *repo, settings, [] { return sys_days{2026y / 12 / 14} + hours(3); },  // 12:00 JST
            prompter, std::move(links));
        page = std::make_unique<kavlo::app::entry::StandardPage>(*context, QString());
        named<QLineEdit>("own")->setText(QStringLiteral("JE7QWX"));
        page->set_station();
        if (!context->station()) std::fprintf(stderr, "the station was not SET\n");
        // The country table is loaded by the first Return of a run, once per page.
        return_on(QStringLiteral("JA1ABC"));
    }
    ~Desk() {
        page.reset();
        context.reset();
        repo.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void return_on(const QString& call) {
        named<QLineEdit>("call")->setText(call);
        page->start_qso();
    }
};

// Made on first use, and gone before the application object is.
std::unique_ptr<Desk> the_desk;

Desk& desk() {
    if (!the_desk) the_desk = std::make_unique<Desk>();
    return *the_desk;
}

// Nothing parsed is left to reuse: not the cache's, not the history rows' (the writers' own parses are
// never read by a history search).
void forget_parses(Desk& d) {
    kavlo::store::search::clear_search_cache();
    d.context->forget_rows();
}

void set_station(benchmark::State& state) {
    Desk& d = desk();
    for (auto _ : state) {
        state.PauseTiming();
        forget_parses(d);
        d.named<QLineEdit>("call")->clear();
        state.ResumeTiming();
        d.page->set_station();
    }
    if (d.context->sessions().size() != YEARS) state.SkipWithError("the writers are not the station's files");
}

void return_to_history(benchmark::State& state, bool cold) {
    Desk& d = desk();
    for (auto _ : state) {
        state.PauseTiming();
        if (cold) forget_parses(d);
        state.ResumeTiming();
        d.return_on(QStringLiteral("JA1ABC"));
        benchmark::DoNotOptimize(d.named<QTableWidget>("history")->rowCount());
    }
    if (d.named<QTableWidget>("history")->rowCount() != 20)
        state.SkipWithError("the history did not show 20 rows");
}

void record_to_cleared_form(benchmark::State& state, bool cold) {
    Desk& d = desk();
    for (auto _ : state) {
        state.PauseTiming();
        d.return_on(QStringLiteral("JA1XYZ"));
        d.named<QComboBox>("band")->setEditText(QStringLiteral("7"));
        d.page->set_text("mode", QStringLiteral("CW"));
        if (cold) forget_parses(d);
        state.ResumeTiming();
        d.page->record();
        if (!d.named<QLineEdit>("call")->text().isEmpty())
            state.SkipWithError("the record did not clear the form");
    }
}

// The contest tab's data root and page, SET on the contest, made once and removed at exit.
struct ContestDesk {
    fs::path root;
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped;
    std::unique_ptr<kavlo::store::storage::Repository> repo;
    kavlo::store::storage::Settings settings;
    kavlo::store::settings::Workspace tab;
    Yes prompter;
    std::unique_ptr<kavlo::app::entry::EntryContext> context;
    std::unique_ptr<kavlo::app::entry::ContestPage> page;

    template <class T>
    T* named(const char* name) const {
        return page->findChild<T*>(QString::fromLatin1(name));
    }

    ContestDesk() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-contest-bench-" + std::to_string(rd()));
        fs::create_directories(root / "logbook");
        fs::create_directories(root / "config");
        std::mt19937 rng(11);
        for (int y = LAST_YEAR - YEARS + 1; y < LAST_YEAR; ++y) {
            std::ofstream(root / "logbook" / (std::to_string(y) + "_JE7QWX_.txt"), std::ios::binary)
                << year_file(y, rng);
        }
        std::ofstream(root / "logbook" / (std::to_string(LAST_YEAR) + "_JE7QWX_AADX202612.txt"),
                      std::ios::binary)
            << year_file(LAST_YEAR, rng);
        std::ofstream(root / "config" / "conf.cfg", std::ios::binary) << R"({"confirm_record": false})";
        shipped = std::make_unique<kavlo::store::refdata::bundled_sync::ScopedShippedRoot>(KAVLO_ASSETS);
        repo = std::make_unique<kavlo::store::storage::Repository>(root);
        settings = kavlo::store::settings::validate(kavlo::store::storage::load_settings(root));
        tab = *kavlo::store::settings::read_workspace(nlohmann::ordered_json::parse(
            R"({"id": "bench", "type": "contest", "call": "JE7QWX", "contest_name": "AADX",
                "event_ym": "202612", "band": "7", "mode": "CW", "my_qth": "Japan", "limited": true,
                "own_exchange": "05M"})"));
        kavlo::app::entry::ShellLinks links;
        links.active_tab = [this] { return &tab; };
        links.save_settings = [this] { kavlo::store::storage::save_settings(root, settings); };
        context = std::make_unique<kavlo::app::entry::EntryContext>(
            *repo, settings, [] { return sys_days{2026y / 12 / 14} + hours(3); },  // 12:00 JST
            prompter, std::move(links));
        page = std::make_unique<kavlo::app::entry::ContestPage>(*context);
        page->load_workspace(tab, true);
        if (!context->station()) std::fprintf(stderr, "the contest station was not SET\n");
    }
    ~ContestDesk() {
        page.reset();
        context.reset();
        repo.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

std::unique_ptr<ContestDesk> the_contest_desk;

ContestDesk& contest_desk() {
    if (!the_contest_desk) the_contest_desk = std::make_unique<ContestDesk>();
    return *the_contest_desk;
}

void contest_record_to_cleared_form(benchmark::State& state, bool cold) {
    ContestDesk& d = contest_desk();
    for (auto _ : state) {
        state.PauseTiming();
        d.named<QLineEdit>("call")->setText(QStringLiteral("JA1XYZ"));
        d.page->start_qso();
        d.named<QLineEdit>("received_exchange")->setText(QStringLiteral("13M"));
        if (cold) {
            kavlo::store::search::clear_search_cache();
            d.context->forget_rows();
        }
        state.ResumeTiming();
        d.page->record();
        if (!d.named<QLineEdit>("call")->text().isEmpty())
            state.SkipWithError("the record did not clear the form");
    }
}

void BM_SetStationCold(benchmark::State& state) { set_station(state); }
void BM_ReturnToHistoryCold(benchmark::State& state) { return_to_history(state, true); }
void BM_ReturnToHistoryWarm(benchmark::State& state) { return_to_history(state, false); }
void BM_RecordToClearedFormCold(benchmark::State& state) { record_to_cleared_form(state, true); }
void BM_RecordToClearedFormWarm(benchmark::State& state) { record_to_cleared_form(state, false); }
void BM_ContestRecordToClearedFormCold(benchmark::State& state) {
    contest_record_to_cleared_form(state, true);
}
void BM_ContestRecordToClearedFormWarm(benchmark::State& state) {
    contest_record_to_cleared_form(state, false);
}

BENCHMARK(BM_SetStationCold)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReturnToHistoryCold)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ReturnToHistoryWarm)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_RecordToClearedFormCold)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_RecordToClearedFormWarm)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_ContestRecordToClearedFormCold)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ContestRecordToClearedFormWarm)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    the_desk.reset();
    the_contest_desk.reset();
    return 0;
}
