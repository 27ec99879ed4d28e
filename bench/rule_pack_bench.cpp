// Rule packs, the rule catalog and the category facets at their largest. A pack of 500 rules (each a
// schema-2 rule of twenty categories, about 8 KB): preview and install each within 3 times the
// yardstick of reading the ZIP and loading its rules; the catalog regenerated over the same 500 rules
// in the folder within 2 times reading and loading them; facets and compatibility of 1,000 categories
// within the time to validate that rule.

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/rules/rule_pack.h"
#include "contest/rules/rule_store.h"
#include "contest/wizard/category_filters.h"
#include "store/archive/zip.h"
#include "store/kit/paths.h"
#include "store/storage/digest.h"
#include "store/storage/guarded_file.h"

namespace {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
using nlohmann::ordered_json;

constexpr int RULES = 500;

// A schema-2 rule of `categories` categories with a name and facets to find in each.
contest::Document pack_rule(const std::string& id, std::size_t categories) {
    contest::Document rule = contest::default_rule();
    rule["id"] = id;
    rule["year"] = 2026;
    rule["name"] = "ベンチ大会 " + id;
    rule["schema"] = 2;
    rule["multi1"]["kind"] = "off";
    rule["scoring"] = {{"eligible", {{"all", ordered_json::array()}}},
                       {"multipliers", ordered_json::array({{{"id", "jcc"},
                                                             {"source", "exchange"},
                                                             {"kind", "digits"},
                                                             {"start", 0},
                                                             {"length", 2},
                                                             {"per_band", true},
                                                             {"when", {{"all", ordered_json::array()}}}}})},
                       {"bonus", 0}};
    static const char* NAMES[] = {"県内シングルオペ電信", "県外マルチオペ電話", "SO QRP オールバンド",
                                  "MO デジタル", "DX RTTY"};
    static const ordered_json MODES[] = {{"CW"}, {"SSB", "FM"}, {"CW", "SSB"}, {"FT8", "FT4"}, {"RTTY"}};
    ordered_json cats = ordered_json::array();
    for (std::size_t c = 0; c < categories; ++c) {
        cats.push_back({{"id", "C" + std::to_string(c)},
                        {"name", std::string(NAMES[c % 5]) + " " + std::to_string(c)},
                        {"bands", c % 3 == 0 ? ordered_json{"7"} : ordered_json{"7", "14", "21", "28", "50"}},
                        {"modes", MODES[c % 5]},
                        {"max_power", c % 4 == 0 ? ordered_json(5) : ordered_json(100)},
                        {"min_bands", 0},
                        {"max_bands", 5},
                        {"min_calls", 0},
                        {"required_flags", ordered_json::array()}});
    }
    rule["event"] = {
        {"timezone", "JST"},
        {"windows",
         {{{"start", "2026-06-01 09:00"}, {"end", "2026-06-01 21:00"}, {"bands", ordered_json::array()}}}},
        {"categories", std::move(cats)},
        {"required_flags", ordered_json::array()},
        {"duplicate_fields", {"call", "band"}},
        {"prefer", "first"},
        {"special", "none"}};
    return rule;
}

struct Bench {
    fs::path dir;
    fs::path zip;
    std::vector<std::string> texts;

    Bench() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("kavlo-pack-bench-" + std::to_string(rd()));
        fs::create_directories(dir);
        ordered_json entries = ordered_json::array();
        kavlo::store::archive::ZipWriter writer(std::time(nullptr), 6);
        for (int i = 0; i < RULES; ++i) {
            const std::string id = "r" + std::to_string(i);
            texts.push_back(contest::dumps(pack_rule(id, 20)));
            entries.push_back({{"id", id},
                               {"year", 2026},
                               {"file", "rules/" + id + "_2026.txt"},
                               {"sha256", kavlo::store::storage::digest::sha256_hex(texts.back())},
                               {"revision", 1},
                               {"minimum_version", "1.01"}});
        }
        writer.add("manifest.json",
                   ordered_json{{"schema", 1}, {"pack_id", "bench"}, {"rules", entries}}.dump());
        for (int i = 0; i < RULES; ++i) writer.add("rules/r" + std::to_string(i) + "_2026.txt", texts[i]);
        zip = dir / "pack.zip";
        kavlo::store::storage::write_new_file(zip, writer.finish());
    }
    ~Bench() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // A data root whose rule folder holds the pack's rules already.
    fs::path installed_root() {
        const fs::path root = dir / "installed";
        if (!fs::exists(root)) {
            contest::RuleStore store(root);
            contest::rule_pack::install(store, contest::rule_pack::preview(store, zip));
        }
        return root;
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

// Yardstick: the archive opened and checked, every member read, every rule loaded.
void BM_ReadZipAndLoadRules(benchmark::State& state) {
    Bench& b = bench();
    kavlo::store::archive::ZipRules rules;
    for (auto _ : state) {
        const auto zip = kavlo::store::archive::CheckedZip::open(
            b.zip, rules, kavlo::store::archive::backup_zip_messages());
        for (const auto& entry : zip.entries()) {
            const std::string bytes = zip.read(entry);
            if (entry.name != "manifest.json")
                benchmark::DoNotOptimize(contest::loads(contest::decode_text(bytes)));
        }
    }
}
BENCHMARK(BM_ReadZipAndLoadRules)->Unit(benchmark::kMillisecond);

// The plan against an empty folder, and against a folder already holding every rule (each compared).
void BM_Preview(benchmark::State& state) {
    Bench& b = bench();
    const fs::path root = state.range(0) ? b.installed_root() : b.dir / "empty";
    contest::RuleStore store(root);
    for (auto _ : state) benchmark::DoNotOptimize(contest::rule_pack::preview(store, b.zip).items.size());
}
BENCHMARK(BM_Preview)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Install of the whole pack into an empty folder after its preview (not timed): every file written,
// synced and read back, the history folder, the journal and the catalog. The system's file syncs
// dominate the wall time; the CPU time shows the program's own work.
void BM_Install(benchmark::State& state) {
    Bench& b = bench();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path root = b.dir / ("install" + std::to_string(round++));
        contest::RuleStore store(root);
        const auto plan = contest::rule_pack::preview(store, b.zip);
        state.ResumeTiming();
        benchmark::DoNotOptimize(contest::rule_pack::install(store, plan));
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Install)->Unit(benchmark::kMillisecond)->Iterations(3);

// Yardstick of the catalog: every rule file of the folder read and loaded.
void BM_ReadAndLoadFolder(benchmark::State& state) {
    const fs::path folder = bench().installed_root() / "config" / "rules";
    for (auto _ : state) {
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().extension() != ".txt") continue;
            const auto snapshot = kavlo::store::storage::Snapshot::read(e.path());
            benchmark::DoNotOptimize(contest::loads(contest::decode_text(*snapshot.data)));
        }
    }
}
BENCHMARK(BM_ReadAndLoadFolder)->Unit(benchmark::kMillisecond);

// The catalog regenerated over the same folder (its block unchanged: nothing is written).
void BM_SyncCatalog(benchmark::State& state) {
    contest::RuleStore store(bench().installed_root());
    for (auto _ : state) store.sync_catalog();
}
BENCHMARK(BM_SyncCatalog)->Unit(benchmark::kMillisecond);

// Yardstick of the facets: validating a rule of 1,000 categories.
void BM_ValidateThousandCategories(benchmark::State& state) {
    const contest::Document rule = pack_rule("big", 1000);
    for (auto _ : state) benchmark::DoNotOptimize(contest::validate(rule));
}
BENCHMARK(BM_ValidateThousandCategories)->Unit(benchmark::kMillisecond);

void BM_FacetsAndCompatibility(benchmark::State& state) {
    const contest::Document rule = pack_rule("big", 1000);
    const contest::Document& categories = rule["event"]["categories"];
    for (auto _ : state) {
        const auto entries = contest::classify_categories(categories);
        std::size_t compatible = 0;
        for (const auto& entry : entries)
            compatible += contest::category_compatible(*entry.source, "individual", "10");
        benchmark::DoNotOptimize(compatible);
    }
}
BENCHMARK(BM_FacetsAndCompatibility)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
