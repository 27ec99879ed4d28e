// The registered-club master of 10,000 clubs (synthetic numbers and Japanese names): one search as
// the club picker runs it on every change of its field, against the yardstick of reading the master
// once (both files read, digest checked, every row checked and prepared for the search). Aim: a
// query, even the empty one that lists every club, at most a fifth of one reading, so that typing
// in the picker stays immediate.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "contest/submission/clubs.h"
#include "store/storage/batch_recovery.h"

namespace {

namespace fs = std::filesystem;
namespace clubs = kavlo::contest::clubs;

// A data root with config/db/club_db.csv and its metadata, made once for the whole run.
struct ClubRoot {
    ClubRoot() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-club-bench-" + std::to_string(rd()));
        const fs::path db = root / "config" / "db";
        fs::create_directories(db);
        const char* towns[] = {"札幌", "仙台", "東京", "横浜", "名古屋",
                               "大阪", "広島", "福岡", "那覇", "金沢"};
        std::string csv = "number,name\r\n";
        for (int i = 0; i < 10000; ++i) {
            csv += std::to_string(i % 50 + 1) + "-" + std::to_string(i / 50 % 20 + 1) + "-" +
                   std::to_string(i / 1000 + 1) + std::to_string(i % 50) + "," + towns[i % 10] +
                   "アマチュア無線クラブ第" + std::to_string(i) + "支部\r\n";
        }
        std::ofstream(db / "club_db.csv", std::ios::binary) << csv;
        std::ofstream(db / "club_db_meta.json", std::ios::binary)
            << "{\"schema\": 1, \"valid_from\": \"2026-01-01\", \"valid_to\": \"2026-12-31\", "
               "\"checked_at\": \"2026-02-03\", \"sha256\": \""
            << *kavlo::store::storage::batch_recovery::digest(std::string_view(csv))
            << "\", \"count\": 10000}";
        master = clubs::load(root);
    }
    ~ClubRoot() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
    clubs::ClubMaster master;
};

const ClubRoot& club_root() {
    static const ClubRoot r;
    return r;
}

void BM_ClubMasterLoad(benchmark::State& state) {
    const ClubRoot& r = club_root();
    for (auto _ : state) benchmark::DoNotOptimize(clubs::load(r.root));
    state.counters["clubs"] = static_cast<double>(r.master.rows.size());
}
BENCHMARK(BM_ClubMasterLoad)->Unit(benchmark::kMillisecond);

// One query of the picker: the empty one (every club), one word, two words, a number prefix.
void BM_ClubSearch(benchmark::State& state) {
    const ClubRoot& r = club_root();
    static const char* const QUERIES[] = {"", "大阪", "13- 第9", "１２－"};
    const std::string query = QUERIES[state.range(0)];
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto found = r.master.search(query);
        hits = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.SetLabel(query.empty() ? "(empty)" : query);
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_ClubSearch)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
