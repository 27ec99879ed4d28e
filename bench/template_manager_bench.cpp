// The Cabrillo template manager over a folder of 300 templates (many years of a full contest calendar):
// its list is rebuilt from the folder on every keystroke of the search line. Aim: a refresh under
// 100 ms.

#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "app/contest/template_dialogs.h"
#include "app/kit/prompter.h"
#include "contest/rules/cabrillo_template.h"

namespace {

namespace fs = std::filesystem;

// Times the template dialog's response to a changed search text. The first run of the benchmark
// fills a temporary folder with one file per contest and year and opens the dialog on it; each
// iteration then sets the next of three search texts, and a final count checks that the list is
// whole. main makes the QApplication before any of this and destroys the dialog before it.
constexpr int CONTESTS = 30;
constexpr int YEARS = 10;

// Answers nothing: the manager asks no question while it lists.
class SilentPrompter final : public kavlo::app::kit::Prompter {
  public:
    void tell(kavlo::app::kit::Tone, std::string_view, std::string_view) override {}
    // Takes the question's own escape choice, so a dialog never waits for input.
    std::size_t ask(const kavlo::app::kit::Question& question) override { return question.escape_choice; }
};

struct TemplateDesk {
    fs::path root;
    SilentPrompter prompter;
    std::unique_ptr<kavlo::contest::TemplatesDialog> dialog;

    TemplateDesk() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-template-manager-bench-" + std::to_string(rd()));
        const fs::path folder = root / "config" / "templates" / "cabrillo";
        fs::create_directories(folder);
        for (int c = 0; c < CONTESTS; ++c) {
            for (int year = 2017; year < 2017 + YEARS; ++year) {
                // Each file starts from the default template and differs in its id, name, contest
                // and year; contest 3 of 2019 becomes contest-3_2019.txt.
                auto t = kavlo::contest::cabrillo_template::default_template();
                t["id"] = "contest-" + std::to_string(c);
                t["name"] = "コンテスト" + std::to_string(c);
                t["contest"] = "JA-TEST-" + std::to_string(c);
                t["year"] = year;
                std::ofstream(folder / ("contest-" + std::to_string(c) + "_" + std::to_string(year) + ".txt"),
                              std::ios::binary)
                    << kavlo::contest::cabrillo_template::dumps(t);
            }
        }
        // Opened only after all the files are written, so the first listing can already find them.
        dialog = std::make_unique<kavlo::contest::TemplatesDialog>(root, prompter);
    }
    ~TemplateDesk() {
        // The dialog goes before the folder it works on.
        dialog.reset();
        std::error_code error;
        fs::remove_all(root, error);
    }
};

std::unique_ptr<TemplateDesk> the_template_desk;

void BM_TemplateManagerRefresh(benchmark::State& state) {
    if (!the_template_desk) the_template_desk = std::make_unique<TemplateDesk>();
    QLineEdit* search = the_template_desk->dialog->search_field();
    // Neighbouring texts differ, which matters because QLineEdit emits textChanged only for a real
    // change. The empty text comes last in the cycle.
    const QString keys[] = {QStringLiteral("j"), QStringLiteral("ja-test-1"), QString()};
    int i = 0;
    for (auto _ : state) search->setText(keys[i++ % 3]);
    // Holds only if the last search text was the empty one: with 30 iterations the last index is
    // 29, and 29 % 3 = 2. An iteration count that is no multiple of 3 would leave a filter on.
    if (the_template_desk->dialog->list()->count() != CONTESTS * YEARS)
        state.SkipWithError("list incomplete");
}
BENCHMARK(BM_TemplateManagerRefresh)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Has to precede the QApplication, which reads it on construction.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Destroys the dialog while `app` still exists.
    the_template_desk.reset();
    return 0;
}
