// The contest wizard's target-log page over the station of 300,000 contacts in 30 yearly files (no
// period, a manual contest): from "対象を読み込んで次へ" to the drawn review table, with every log read
// and parsed afresh. Yardstick: reading and parsing the same logs (Repository::open of each file).
// Aims: the page's load within 2x of the yardstick; no stall of the window over 250 ms, measured by a
// 10 ms heartbeat timer of the GUI thread (the longest gap between two beats while the load runs);
// the peak resident memory of the program is reported. Also the details and hint dialogs opened and
// paged over the same selection (aim: no stall over 250 ms).

#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/contest/contest_area_ui.h"
#include "app/contest/contest_country_ui.h"
#include "app/contest/contest_dialog.h"
#include "app/contest/contest_submit_ui.h"
#include "bench/station_logbook.h"
#include "contest/scoring/working_entries.h"
#include "contest/wizard/wizard_rules.h"
#include "store/search/search.h"
#include "store/storage/repository.h"

namespace {

using kavlo::contest::ContestDialog;
using kavlo::store::storage::Repository;

const kavlo_bench::Station& station() {
    static const kavlo_bench::Station s("kavlo-contest-wizard-bench-");
    return s;
}

// A wizard on page 2 with every log of JE7QWX checked.
std::unique_ptr<ContestDialog> wizard_on_targets(Repository& repo) {
    auto dialog = std::make_unique<ContestDialog>(repo, "JE7QWX");
    dialog->contest_box->setCurrentIndex(dialog->contest_box->count() - 1);
    dialog->manual_name->setText(QStringLiteral("Bench"));
    dialog->next_button->click();
    for (int i = 0; i < dialog->log_list->count(); ++i) dialog->log_list->item(i)->setCheckState(Qt::Checked);
    return dialog;
}

void BM_ReadAndParseYardstick(benchmark::State& state) {
    const kavlo_bench::Station& s = station();
    Repository repo(s.root);
    for (auto _ : state) {
        for (const auto& log : s.logs) benchmark::DoNotOptimize(repo.open(log));
    }
}
BENCHMARK(BM_ReadAndParseYardstick)->Unit(benchmark::kMillisecond);

// The selection the wizard's worker makes, every log read afresh: what the load adds to it is the
// band and mode filter, the proposal of received numbers and the drawing.
void BM_SelectLogsCold(benchmark::State& state) {
    const kavlo_bench::Station& s = station();
    Repository repo(s.root);
    for (auto _ : state) {
        state.PauseTiming();
        kavlo::store::search::clear_search_cache();
        state.ResumeTiming();
        benchmark::DoNotOptimize(kavlo::contest::select_logs(repo, s.logs, "JE7QWX"));
    }
}
BENCHMARK(BM_SelectLogsCold)->Unit(benchmark::kMillisecond);

// The proposal of received numbers over the whole selection (a first load: an empty draft), and the
// pending count over the proposed draft, which page 3 makes after every change.
void BM_ProposeAndCount(benchmark::State& state) {
    const kavlo_bench::Station& s = station();
    Repository repo(s.root);
    const kavlo::contest::Selection selection = kavlo::contest::select_logs(repo, s.logs, "JE7QWX");
    for (auto _ : state) {
        kavlo::contest::Draft draft;
        kavlo::contest::extract_received(nullptr, selection.rows, draft, "");
        benchmark::DoNotOptimize(kavlo::contest::pending_review_count(selection.rows, draft));
        state.PauseTiming();
        draft.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ProposeAndCount)->Unit(benchmark::kMillisecond);

void BM_PendingCount(benchmark::State& state) {
    const kavlo_bench::Station& s = station();
    Repository repo(s.root);
    const kavlo::contest::Selection selection = kavlo::contest::select_logs(repo, s.logs, "JE7QWX");
    kavlo::contest::Draft draft;
    kavlo::contest::extract_received(nullptr, selection.rows, draft, "");
    for (auto _ : state)
        benchmark::DoNotOptimize(kavlo::contest::pending_review_count(selection.rows, draft));
}
BENCHMARK(BM_PendingCount)->Unit(benchmark::kMillisecond);

void BM_WizardTargetLoad(benchmark::State& state) {
    const kavlo_bench::Station& s = station();
    Repository repo(s.root);
    qint64 longest_gap = 0;
    std::size_t rows = 0;
    kavlo_bench::reset_peak();
    for (auto _ : state) {
        state.PauseTiming();
        kavlo::store::search::clear_search_cache();
        std::unique_ptr<ContestDialog> dialog = wizard_on_targets(repo);
        QElapsedTimer beat;
        QTimer heart;
        heart.setInterval(10);
        QObject::connect(&heart, &QTimer::timeout,
                         [&] { longest_gap = std::max(longest_gap, beat.restart()); });
        state.ResumeTiming();
        beat.start();
        heart.start();
        dialog->next_button->click();
        longest_gap = std::max(longest_gap, beat.elapsed());
        heart.stop();
        state.PauseTiming();
        if (dialog->current_page() != 2) state.SkipWithError(qPrintable(dialog->status()));
        rows = dialog->review_rows.size();
        dialog->draft.clear();  // no closing question
        dialog.reset();
        state.ResumeTiming();
    }
    state.counters["contacts"] = static_cast<double>(rows);
    state.counters["longest_stall_ms"] = static_cast<double>(longest_gap);  // aim <= 250
    state.counters["peak_rss_MB"] = static_cast<double>(kavlo_bench::status_kb("VmHWM")) / 1e6;
}
BENCHMARK(BM_WizardTargetLoad)->Iterations(3)->Unit(benchmark::kMillisecond);

// The per-contact completion dialogs over the whole selection with a proposed draft: opening (the
// details dialog's deep copy of the draft, the hint dialogs' look-ups over every contact) and one page
// move each run in the GUI thread, so each iteration's time is the window's stall. Aim: <= 250 ms.
template <class Open>
void completion_dialog(benchmark::State& state, Open&& open) {
    const kavlo_bench::Station& s = station();
    // The shipped reference data in the station's data root.
    const std::filesystem::path db = s.root / "config" / "db";
    std::filesystem::create_directories(db);
    for (const char* name : {"locations.json", "cty.dat", "cty_meta.json", "country_history.json"})
        std::filesystem::copy_file(std::filesystem::path(KAVLO_ASSETS) / "config" / "db" / name, db / name,
                                   std::filesystem::copy_options::overwrite_existing);
    Repository repo(s.root);
    const kavlo::contest::Selection selection = kavlo::contest::select_logs(repo, s.logs, "JE7QWX");
    kavlo::contest::Draft draft;
    kavlo::contest::extract_received(nullptr, selection.rows, draft, "");
    for (auto _ : state) {
        try {
            open(repo, selection, draft);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    state.counters["contacts"] = static_cast<double>(selection.rows.size());
}

void BM_DetailsDialogOpenAndPage(benchmark::State& state) {
    completion_dialog(state, [](Repository&, const kavlo::contest::Selection& selection,
                                const kavlo::contest::Draft& draft) {
        kavlo::contest::DetailsDialog dialog(selection, draft);
        dialog.move_page(1);
        benchmark::DoNotOptimize(dialog.draft.size());
    });
}
BENCHMARK(BM_DetailsDialogOpenAndPage)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AreaHintsOpenAndPage(benchmark::State& state) {
    completion_dialog(state, [](Repository& repo, const kavlo::contest::Selection& selection,
                                const kavlo::contest::Draft&) {
        kavlo::contest::AreaDialog dialog(repo.root, selection);
        dialog.move_page(1);
    });
}
BENCHMARK(BM_AreaHintsOpenAndPage)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CountryHintsOpenAndPage(benchmark::State& state) {
    completion_dialog(state, [](Repository& repo, const kavlo::contest::Selection& selection,
                                const kavlo::contest::Draft&) {
        kavlo::contest::CountryDialog dialog(repo.root, selection);
        dialog.move_page(1);
    });
}
BENCHMARK(BM_CountryHintsOpenAndPage)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
