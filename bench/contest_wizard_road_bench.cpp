// The contest wizard offscreen over a contest weekend of 5,000 contacts in one log: the registered
// rule chosen, the log loaded, the candidates confirmed, the score settled (stepwise, above 1,000
// contacts), the JARL R2.1 file prepared and saved. A 10 ms heartbeat timer measures how long the GUI
// thread went without a turn of its event loop; the counter "stall_ms" is the longest gap seen, the aim
// is under 100 ms, and the whole road under 3 s.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "app/contest/contest_dialog.h"
#include "app/contest/review_page.h"
#include "app/contest/submission_pane.h"
#include "app/kit/prompter.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
using kavlo::app::kit::Prompter;

// Writes one synthetic log and rule into a temporary data root, then drives the real dialog
// through its own widgets, page by page, until a contest file lies in the output folder. The pages
// run in a fixed order, since each click builds on the input set just before it. The benchmark
// function pumps the event loop itself only while it waits for the score; the heartbeat needs
// those turns to tick. WizardBenchRoot removes the tree once the dialog and the repository are
// gone.
constexpr int CONTACTS = 5'000;

// The golden rule of the contest tests: points by mode family, two-digit multipliers per band.
constexpr const char* WIZARD_BENCH_RULE = R"({
  "schema": 1,
  "id": "golden-test",
  "name": "ゴールデンテスト",
  "year": 2025,
  "url": "",
  "points": {
    "phone": 1,
    "cw": 2,
    "digital": 1
  },
  "conditions": [],
  "duplicate": {
    "enabled": true,
    "by_mode": false
  },
  "multi1": {
    "kind": "digits",
    "start": 0,
    "length": 2,
    "per_band": true
  },
  "multi2": {
    "kind": "off",
    "value": 1,
    "condition": {
      "all": []
    }
  },
  "formula": "total"
}
)";

// Answers every question with its default and tells nothing.
class QuietPrompter final : public Prompter {
  public:
    void tell(kavlo::app::kit::Tone, std::string_view, std::string_view) override {}
    // Returns at once, so no question can leave the unattended run waiting for a click.
    std::size_t ask(const kavlo::app::kit::Question& q) override { return q.default_choice; }
};

struct WizardBenchRoot {
    fs::path root;
    WizardBenchRoot() {
        root = fs::temp_directory_path() / ("kavlo-wizard-bench-" + std::to_string(std::random_device{}()));
        fs::remove_all(root);
        fs::create_directories(root / "logbook");
        fs::create_directories(root / "config" / "rules");
        std::ofstream(root / "config" / "rules" / "golden-test_2025.txt", std::ios::binary)
            << WIZARD_BENCH_RULE;
        std::mt19937 rng(7);
        std::string log = "\xEF\xBB\xBF";
        char line[256];
        for (int i = 0; i < CONTACTS; ++i) {
            // Spreads the contacts evenly over 48 hours, about 1.7 a minute, so neighbours often
            // share a minute. Contact 2500 gives minute 1440, which is 01-05 00:00; the last,
            // 4999, gives 2879, which is 01-05 23:59, so the day never passes the 5th.
            const int minute = i * (48 * 60) / CONTACTS;
            // The final number is 10 to 47, so it has the two digits the rule's multiplier takes.
            // Even contacts are on 14 and odd ones on 7, which allows at most 2 x 38 = 76
            // multipliers.
            const int n = std::snprintf(
                line, sizeof line,
                "2025-01-%02d | %02d:%02d JST | %s | CW | JA%dA%c%c | 599 | 599 |  |  | %02d |  "
                "\\\\\r\n",
                4 + minute / (24 * 60), minute / 60 % 24, minute % 60, i % 2 ? "7" : "14",
                static_cast<int>(rng() % 10), static_cast<char>('A' + rng() % 26),
                static_cast<char>('A' + rng() % 26), 10 + static_cast<int>(rng() % 38));
            log.append(line, static_cast<std::size_t>(n));
        }
        std::ofstream(root / "logbook" / "2025_JE7QWX_.txt", std::ios::binary) << log;
    }
    ~WizardBenchRoot() { fs::remove_all(root); }
};

void BM_ContestWeekendToSavedFile(benchmark::State& state) {
    // Declared before the repository, so that it is destroyed after it and the files outlast their
    // user.
    WizardBenchRoot data;
    kavlo::store::storage::Repository repo(data.root);
    QuietPrompter prompts;
    double worst_stall = 0;
    for (auto _ : state) {
        // A file left by the previous iteration would satisfy the existence check below even if
        // this one saved nothing.
        fs::remove_all(data.root / "output");
        QElapsedTimer beat;
        qint64 longest = 0;
        QTimer heartbeat;
        heartbeat.setInterval(10);
        // restart() returns the time since the last beat and starts the next one, so an idle loop
        // reads about 10 ms and a blocked one the whole block. The timer is declared after the
        // variables it captures by reference and so is destroyed before them.
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest = std::max(longest, beat.restart()); });
        beat.start();
        heartbeat.start();

        kavlo::contest::ContestDialog dialog(repo, "JE7QWX", nullptr, "コンテスト", {}, &prompts);
        dialog.contest_box->setCurrentIndex(
            dialog.contest_box->findText("ゴールデンテスト", Qt::MatchContains));
        dialog.format->setCurrentText("JARL R2.1");
        dialog.next_button->click();
        dialog.log_list->item(0)->setCheckState(Qt::Checked);
        dialog.next_button->click();
        dialog.review_page()->common_sent()->setText("05");
        dialog.review_page()->fill_sent();
        dialog.review_page()->confirm_page();
        // The score is settled in later turns of the event loop, so the loop below has to process
        // events until the result is set; the next page needs it.
        dialog.next_button->click();
        while (!dialog.ContestWizard::result) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        dialog.next_button->click();
        kavlo::contest::SubmissionPane* pane = dialog.submission_pane();
        // A key whose field is not a line edit is skipped silently; it would show only if the file
        // is then not saved.
        const auto type = [&](const char* key, const char* value) {
            if (auto* line = qobject_cast<QLineEdit*>(pane->field(key)))
                line->setText(QString::fromUtf8(value));
        };
        type("contest", "ゴールデンテストコンテスト");
        type("category", "SOA");
        type("name", "山田太郎");
        type("address", "宮城県仙台市");
        type("power", "50");
        type("signature", "山田太郎");
        type("email", "je7qwx@example.jp");
        qobject_cast<QCheckBox*>(pane->field("oath"))->setChecked(true);
        pane->prepare_button->click();
        pane->save_button->click();
        // The saved file is the proof of success. On failure the pane's own status text becomes
        // the error, and the break leaves this run out of the stall figure.
        if (!fs::exists(data.root / "output" / "contest" / "JE7QWX.txt")) {
            state.SkipWithError(pane->status_label()->text().toStdString().c_str());
            break;
        }
        heartbeat.stop();
        // The last beat may lie before prepare and save, which run without a turn of the loop
        // here, so the open gap is counted too.
        longest = std::max(longest, beat.elapsed());
        worst_stall = std::max(worst_stall, static_cast<double>(longest));
    }
    state.counters["stall_ms"] = worst_stall;
    state.counters["contacts"] = CONTACTS;
}
BENCHMARK(BM_ContestWeekendToSavedFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
