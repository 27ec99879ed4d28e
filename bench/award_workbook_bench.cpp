// The AJA workbook at full size: a 2,000-row master (4,000 sheet rows of 52 cells, every cell written)
// with one record on every region and band of the first 500 regions.
// Aims: xlsx_bytes within 2 times of deflating the same XML parts at level 9 alone (zlib), and
// import_workbook of the written file within 3 times of `unzip -p` of its sheet piped to
// `xmllint --stream --noout` (both measured here).

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "awards/aja.h"
#include "awards/aja_workbook.h"
#include "platform/process.h"
#include "store/archive/zip.h"

namespace {

namespace fs = std::filesystem;
namespace aja = kavlo::awards::aja;
using nlohmann::ordered_json;

constexpr int REGIONS = 2000;

struct Setup {
    fs::path root;
    std::vector<ordered_json> records;
    std::string workbook;
    fs::path file;
    std::vector<std::string> parts;  // the package's members as written
};

const Setup& setup() {
    static const Setup s = [] {
        Setup out;
        out.root = fs::temp_directory_path() / "kavlo_award_workbook_bench";
        fs::remove_all(out.root);
        fs::create_directories(out.root / "config" / "db");
        ordered_json master = {{"schema", 1}, {"rows", ordered_json::array()}};
        for (int i = 0; i < REGIONS; ++i) {
            char code[16];
            std::snprintf(code, sizeof code, "%02d%02d", i / 50 + 1, i % 50 + 1);
            master["rows"].push_back(
                {{"code", code}, {"name", "市" + std::to_string(i)}, {"prefecture", "県"}, {"kind", "city"}});
            if (i < 500) {
                for (const aja::Band& b : aja::BANDS) {
                    // A different station for each region on a band: JA1 and three letters.
                    const std::string call = std::string("JA1") + char('A' + i % 26) + char('A' + i / 26) +
                                             char('A' + (&b - aja::BANDS.data()));
                    out.records.push_back({{"unit", std::string(code) + "@" + std::string(b.key)},
                                           {"call", call},
                                           {"date", "2024-05-01"},
                                           {"mode", "CW"},
                                           {"region_type", "city"},
                                           {"aja_band", b.key},
                                           {"station_key", call + "@" + std::string(b.key)}});
                }
            }
        }
        std::ofstream(out.root / "config" / "db" / "aja_locations.json") << master.dump();
        out.workbook = aja::xlsx_bytes(out.root, out.records, {{"own", "JA1ZZZ"}}, "2026-01-02");
        out.file = out.root / "AJA-list.xlsx";
        std::ofstream(out.file, std::ios::binary) << out.workbook;
        const auto zip = kavlo::store::archive::CheckedZip::open_bytes(
            out.workbook, {}, kavlo::store::archive::backup_zip_messages());
        for (const auto& e : zip.entries()) out.parts.push_back(zip.read(e));
        return out;
    }();
    return s;
}

void BM_AjaXlsxBytes(benchmark::State& state) {
    const Setup& s = setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(aja::xlsx_bytes(s.root, s.records, {{"own", "JA1ZZZ"}}, "2026-01-02"));
    state.counters["bytes"] = static_cast<double>(s.workbook.size());
}
BENCHMARK(BM_AjaXlsxBytes)->Unit(benchmark::kMillisecond);

// Yardstick: the same XML deflated at level 9, nothing else.
void BM_DeflateSameXmlLevel9(benchmark::State& state) {
    const Setup& s = setup();
    std::vector<unsigned char> out;
    for (auto _ : state) {
        for (const std::string& part : s.parts) {
            uLongf size = compressBound(static_cast<uLong>(part.size()));
            out.resize(size);
            compress2(out.data(), &size, reinterpret_cast<const Bytef*>(part.data()),
                      static_cast<uLong>(part.size()), 9);
            benchmark::DoNotOptimize(out.data());
        }
    }
}
BENCHMARK(BM_DeflateSameXmlLevel9)->Unit(benchmark::kMillisecond);

void BM_AjaImportWorkbook(benchmark::State& state) {
    const Setup& s = setup();
    std::size_t kept = 0;
    for (auto _ : state) kept = aja::import_workbook(s.file).selected;
    state.counters["records"] = static_cast<double>(kept);
}
BENCHMARK(BM_AjaImportWorkbook)->Unit(benchmark::kMillisecond);

// Yardstick: inflating the sheet and a streaming parse of it, by Info-ZIP and libxml2.
void BM_UnzipSheetToXmllintStream(benchmark::State& state) {
    const Setup& s = setup();
    const std::string command =
        "unzip -p '" + s.file.string() + "' xl/worksheets/sheet1.xml | xmllint --stream --noout -";
    for (auto _ : state) {
        const auto r = kavlo::platform::run_process({"sh", "-c", command});
        if (r.exit_code != 0) state.SkipWithError("unzip or xmllint failed");
    }
}
BENCHMARK(BM_UnzipSheetToXmllintStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
