// The contest rule manager over a rule folder of 1,000 rule files (50 contests a year over 20 years,
// each rule with an event window, a reading and an organizer, as a full contest calendar has them).
// Aims: a reload (catalog, listing, reading every file, the lists drawn) under 1 s; a keystroke of the
// filter, which searches the loaded rules only, far below that.

#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "app/contest/rules_dialog.h"
#include "app/kit/prompter.h"
#include "contest/rules/rule_document.h"

namespace {

namespace fs = std::filesystem;

// Both benchmarks drive one dialog over one temporary folder, which the first call of rule_desk()
// builds outside the timed loop. One calls the dialog's reload directly, the other sets the text
// of its filter field. main creates the QApplication before either runs and drops the desk before
// the application ends, since widgets need a living QApplication.
constexpr int RULE_YEARS = 20;
constexpr int CONTESTS = 50;

class SilentPrompter final : public kavlo::app::kit::Prompter {
  public:
    void tell(kavlo::app::kit::Tone, std::string_view, std::string_view) override {}
    // Answers at once with the question's own escape choice, so no question can hold up an
    // unattended run.
    std::size_t ask(const kavlo::app::kit::Question& question) override { return question.escape_choice; }
};

struct RuleDesk {
    fs::path root;
    SilentPrompter prompter;
    std::unique_ptr<kavlo::contest::RulesDialog> manager;

    RuleDesk() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-rule-bench-" + std::to_string(rd()));
        const fs::path rules = root / "config" / "rules";
        fs::create_directories(rules);
        for (int year = 2007; year < 2007 + RULE_YEARS; ++year) {
            for (int c = 0; c < CONTESTS; ++c) {
                kavlo::contest::Document rule = kavlo::contest::default_rule();
                rule["id"] = "contest-" + std::to_string(c);
                rule["name"] = "コンテスト" + std::to_string(c);
                rule["sort_name"] = "こんてすと" + std::to_string(c);
                // c % 7 spreads the contests over seven organizers; number 3 gets contests 3, 10,
                // 17 and so on to 45, which makes 140 of the 1,000 rules.
                rule["organizer"] = "主催クラブ" + std::to_string(c % 7);
                rule["year"] = year;
                // The stream is a temporary, closed at the end of the statement, so each file is
                // complete before the dialog is built.
                std::ofstream(rules / ("contest-" + std::to_string(c) + "_" + std::to_string(year) + ".txt"),
                              std::ios::binary)
                    << kavlo::contest::dumps(rule);
            }
        }
        manager = std::make_unique<kavlo::contest::RulesDialog>(root, prompter);
    }
    ~RuleDesk() {
        manager.reset();
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

std::unique_ptr<RuleDesk> the_rule_desk;

RuleDesk& rule_desk() {
    if (!the_rule_desk) the_rule_desk = std::make_unique<RuleDesk>();
    return *the_rule_desk;
}

void BM_RuleManagerReload(benchmark::State& state) {
    RuleDesk& desk = rule_desk();
    for (auto _ : state) desk.manager->reload_rules();
    state.counters["rules"] = static_cast<double>(RULE_YEARS * CONTESTS);
    state.counters["listed"] = desk.manager->rule_list()->count();
}
BENCHMARK(BM_RuleManagerReload)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RuleManagerFilterKeystroke(benchmark::State& state) {
    RuleDesk& desk = rule_desk();
    // Each text differs from the one before, also when the round restarts, because QLineEdit emits
    // textChanged only on a real change. The null string empties the field.
    const QString texts[] = {QStringLiteral("こ"), QStringLiteral("こんてすと1"), QStringLiteral("クラブ3"),
                             QString()};
    std::size_t i = 0;
    for (auto _ : state) desk.manager->filter_field()->setText(texts[i++ % 4]);
}
// Forty iterations are ten full rounds, so the four texts weigh the same in the mean.
BENCHMARK(BM_RuleManagerFilterKeystroke)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must precede the QApplication, which picks its platform plugin on construction.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    the_rule_desk.reset();
    return 0;
}
