// The end of a run: from the main window's close to the end of what main waits for (the window
// destroyed, the spot feed gone), with the radio manager polling a transceiver (a port that answers at
// once), the spot feed running its domestic worker and its telnet rotation, and both spot windows open.
// The spot workers stand in for the real ones and end as soon as they are asked; what is measured is
// the close itself: the requests, the joins, the exit backups and the settings.
//
// close_to_process_end: the whole end of a program as the user meets it, from the main window's close
// (or the OK of the last message before it) to the end of the process (what is done once per process on
// the way out included): each iteration runs this program again as a child that starts the application
// on a copy of a station's data root (30 yearly logs, 300,000 contacts) and then, by the argument:
//   0 start: closes the window once it is shown;
//   1 every window: opens every window and dialog of the menus, one after the other, closes each modal
//     one at once (the spot windows stay open) and then closes the main window;
//   2 full restore: as 1, then saves a full backup, restores it from the menu, and the OK of the
//     restore's report ends the program, as it does for the user.
// Wall time: the close (the OK) to the parent's wait returning; processor time (exit_cpu_ms): what the
// child used from then to its end.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/kit/file_chooser.h"
#include "app/kit/input_guard.h"
#include "app/kit/prompter.h"
#include "app/radio/band_site_ui.h"
#include "app/radio/cluster_monitor_ui.h"
#include "app/shell/launch.h"
#include "app/shell/main_window.h"
#include "bench/station_logbook.h"
#include "radio/cluster_workers.h"
#include "radio/rbn_settings.h"
#include "radio/spot_feed.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/repository.h"
#include "tests/radio/answering_port.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class IdleWorker : public kavlo::radio::Worker {
  public:
    void run() override { stop_.wait_for(hours(1)); }
};

struct Quiet : kavlo::app::kit::Prompter {
    void tell(kavlo::app::kit::Tone, std::string_view, std::string_view) override {}
    std::size_t ask(const kavlo::app::kit::Question&) override { return 0; }
};

void trigger(QMenuBar* bar, const QString& text) {
    for (QMenu* menu : bar->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                action->trigger();
                return;
            }
        }
    }
}

void close_to_end(benchmark::State& state) {
    const kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped{KAVLO_ASSETS};
    Quiet prompter;
    for (auto _ : state) {
        const fs::path root =
            fs::temp_directory_path() / ("kavlo-close-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "config");
        std::ofstream(root / "config" / "conf.cfg", std::ios::binary)
            << R"({"own": "JE7QWX", "confirm_record": false, "location_assist": false, "radio_enabled": true,
                  "radio_model": "IC-7300", "radio_port": "ttyS0", "radio_baud": 9600})";
        std::ofstream(root / "config" / "rbn.json", std::ios::binary)
            << kavlo::radio::rbn_bytes(kavlo::radio::RbnData{"JE7QWX", kavlo::radio::DEFAULT_NODES});
        auto repo = std::make_unique<kavlo::store::storage::Repository>(root);
        kavlo::radio::SpotFeed::Options options;
        options.make_local = [](kavlo::radio::WorkerSink) { return std::make_shared<IdleWorker>(); };
        options.make_rotation = [](kavlo::radio::WorkerSink, std::shared_ptr<const kavlo::radio::RbnData>,
                                   std::shared_ptr<kavlo::radio::RetryBook>) {
            return std::make_shared<IdleWorker>();
        };
        auto feed =
            std::make_unique<kavlo::radio::SpotFeed>(&kavlo::radio::get_settings(*repo), nullptr, options);
        kavlo::app::shell::WindowOptions window_options;
        window_options.prompter = &prompter;
        window_options.first_start = false;
        window_options.radio_serial = kavlo::test::answering_backend();
        window_options.spot_feed = feed.get();
        auto window = std::make_unique<kavlo::app::shell::Window>(root, window_options);
        window->show();
        auto* frequency = window->findChild<QLabel*>(QStringLiteral("radioFrequency"));
        const auto give_up = steady_clock::now() + seconds(10);
        while (frequency->text() != QStringLiteral("7.074MHz") && steady_clock::now() < give_up)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        trigger(window->menuBar(), QStringLiteral("ターゲットアラート"));
        trigger(window->menuBar(), QStringLiteral("バンドサイト"));
        auto* alerts = window->findChild<kavlo::radio::ClusterMonitorDialog*>();
        auto* site = window->findChild<kavlo::radio::BandSiteDialog*>();
        alerts->calls->field->setText(QStringLiteral("JA1ABC"));
        alerts->apply_condition(alerts->calls);
        alerts->rbn->setChecked(false);
        alerts->start();
        site->local->setChecked(false);
        site->rbn->setChecked(true);
        site->start();
        if (!feed->has_active(kavlo::radio::KIND_LOCAL) || !feed->has_active(kavlo::radio::KIND_RBN)) {
            state.SkipWithError("the spot workers did not start");
            break;
        }

        const auto begin = steady_clock::now();
        window->close();
        window.reset();
        feed.reset();
        const auto end = steady_clock::now();
        state.SetIterationTime(duration<double>(end - begin).count());

        repo.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
}
BENCHMARK(close_to_end)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

const char* const CHILD_FLAG = "--close-once";

double processor_seconds() {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

enum class Use { start = 0, every_window = 1, full_restore = 2 };

// The moment of the close (steady clock, shared by the processes of the machine) and the processor time
// used until then, for the parent.
void report_close(const fs::path& report) {
    std::ofstream(report) << duration<double>(steady_clock::now().time_since_epoch()).count() << ' '
                          << processor_seconds() << '\n';
}

// The program's questions answered with their first choice (the restore's "Yes"); the report of the
// restore is the last message before the program ends: its OK is the moment measured.
struct Answers : kavlo::app::kit::Prompter {
    fs::path report;
    void tell(kavlo::app::kit::Tone, std::string_view title, std::string_view) override {
        if (title == "全体バックアップから復元") report_close(report);
    }
    std::size_t ask(const kavlo::app::kit::Question&) override { return 0; }
};

// Menu items that open no window of the program: the desktop's file browser, the restart and the end.
bool opens_a_window(const QString& item) {
    static const QStringList OTHERS{"本体の場所を開く",
                                    "ログファイルの場所を開く",
                                    "出力ファイルの場所を開く",
                                    "レポートの場所を開く",
                                    "バックアップ保存先を開く",
                                    "Kavlo再起動",
                                    "Kavlo終了"};
    return !OTHERS.contains(item);
}

// Every item of the menus that opens a window, in menu order; each modal dialog is closed (rejected, as
// Escape does) as soon as it is shown, the modeless spot windows stay open. The file choosers are
// answered by the seams, with a cancel.
void open_every_window(kavlo::app::shell::Window& window) {
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [] {
        // The program's own dialogs run through exec_dialog, which shows them without Qt's modality.
        if (QDialog* dialog = kavlo::app::kit::innermost_dialog()) dialog->reject();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(top);
            if (dialog != nullptr && dialog->isVisible() && dialog->isModal()) dialog->reject();
        }
    });
    closer.start();
    for (QMenu* menu : window.menuBar()->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->menu() == nullptr && !action->isSeparator() && action->isEnabled() &&
                opens_a_window(action->text()))
                action->trigger();
        }
    }
}

// The child: the program's own start on `root`, used as `use` says, then closed.
int close_once(const fs::path& root, const fs::path& report, Use use) {
    const kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped{KAVLO_ASSETS};
    kavlo::app::shell::configure_application(*qApp);
    Answers answers;
    answers.report = report;
    const fs::path backup = root.parent_path() / (root.filename().string() + "-backup.zip");
    QString chosen;  // what the file choosers answer; empty: cancelled
    kavlo::app::kit::set_save_file_chooser(
        [&](QWidget*, const QString&, const QString&, const QString&) { return chosen; });
    kavlo::app::kit::set_open_file_chooser(
        [&](QWidget*, const QString&, const QString&, const QString&) { return chosen; });
    kavlo::app::kit::set_folder_chooser([](QWidget*, const QString&, const QString&) { return QString(); });
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<kavlo::app::shell::Window*>(top);
            if (window == nullptr || !window->isVisible()) continue;
            timer->stop();
            if (use != Use::start) open_every_window(*window);
            if (use == Use::full_restore) {
                chosen = QString::fromStdString(backup.string());
                if (!window->full_backup()) std::_Exit(3);
                window->open_full_restore();  // ends the program after the report's OK
                return;
            }
            report_close(report);
            window->close();
            return;
        }
    });
    timer->start();
    const int code = kavlo::app::shell::run_application({}, root, &answers);
    std::error_code ignored;
    fs::remove(backup, ignored);
    return code;
}

void close_to_process_end(benchmark::State& state) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        state.SkipWithError("cannot find this program");
        return;
    }
    self[length] = '\0';
    const std::string use = std::to_string(state.range(0));
    const kavlo_bench::Station station("kavlo-exit-station-");
    double processor = 0;
    for (auto _ : state) {
        const fs::path root =
            fs::temp_directory_path() / ("kavlo-exit-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "config");
        fs::copy(station.root / "logbook", root / "logbook", fs::copy_options::recursive);
        std::ofstream(root / "config" / "conf.cfg", std::ios::binary)
            << R"({"own": "JE7QWX", "confirm_record": false, "location_assist": false, "monthly_backup": false})";
        const fs::path report = root.parent_path() / (root.filename().string() + "-close.txt");
        const pid_t child = fork();
        if (child == 0) {
            execl(self, self, CHILD_FLAG, root.c_str(), report.c_str(), use.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage used{};
        wait4(child, &status, 0, &used);
        const double ended = duration<double>(steady_clock::now().time_since_epoch()).count();
        double closed = 0, processor_at_close = 0;
        std::ifstream(report) >> closed >> processor_at_close;
        std::error_code ignored;
        fs::remove(report, ignored);
        fs::remove_all(root, ignored);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || closed <= 0) {
            state.SkipWithError("the program did not start and close");
            break;
        }
        state.SetIterationTime(ended - closed);
        processor += static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                     static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6 -
                     processor_at_close;
    }
    state.counters["exit_cpu_ms"] = benchmark::Counter(processor * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(close_to_process_end)
    ->ArgName("use")
    ->Arg(static_cast<int>(Use::start))
    ->Arg(static_cast<int>(Use::every_window))
    ->Arg(static_cast<int>(Use::full_restore))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless a platform is named (QT_QPA_PLATFORM=xcb measures the exit on a real X server).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && std::string(argv[1]) == CHILD_FLAG) {
        QApplication app(argc, argv);
        return close_once(argv[2], argv[3], static_cast<Use>(std::stoi(argv[4])));
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
