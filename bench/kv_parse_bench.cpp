// Parsing of the yearly logs of one station: the history list re-reads every log of a station on
// every Return, so this is the hottest path of the program. 30 yearly files of 10,000 lines each.
// Also 80,000 lines with each kind of line ending: files without LF (CR only, or the rarer boundaries)
// must parse as fast as CR LF files.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "store/logfile/kv_format.h"

namespace {

// The generator is passed by reference and keeps advancing, so successive years get different
// contacts while the whole set still follows from one seed.
std::string yearly_file(int year, int lines, std::mt19937& rng) {
    static const char* const BANDS[] = {"1.9", "3.5", "7",   "10",  "14",  "21",
                                        "28",  "50",  "144", "430", "1200"};
    static const char* const MODES[] = {"CW", "SSB", "FM", "FT8", "FT4", "RTTY", "AM"};
    static const char* const QTHS[] = {"",
                                       "",
                                       "東京都千代田区",
                                       "大阪府大阪市北区",
                                       "北海道札幌市",
                                       "Sendai",
                                       "宮城県仙台市青葉区",
                                       "PM95vq 千葉県千葉市"};
    static const char* const RMKS[] = {"",
                                       "",
                                       "BURO.R",
                                       "CARD.R 59 QSB",
                                       "ありがとうございました",
                                       "LoTW.R <<RMKS2>> contest",
                                       "移動運用 hQSL.R"};
    std::string out = "\xEF\xBB\xBF";
    char buf[512];
    for (int i = 0; i < lines; ++i) {
        // Spreads the lines over days 0 to 364. With 10,000 lines, the last one gives day 364, so
        // month 12 and day 1. The day wraps at 28, which keeps it valid in February but makes
        // dates step back within a month.
        const int day_of_year = i * 365 / lines;
        const int month = day_of_year / 31 + 1, day = day_of_year % 28 + 1;
        const char* mode = MODES[rng() % 7];
        // Both letters are tested because "FM" also starts with F. FT8 and FT4 get signal reports
        // in decibels, the other modes get 599 and 579.
        const bool digital = mode[0] == 'F' && mode[1] == 'T';
        const int n = std::snprintf(
            buf, sizeof buf,
            "%04d-%02d-%02d | %02d:%02d JST | %s | %s | J%c%d%c%c%c | %s | %s | %s | %s | %s | %s \\\\\r\n",
            year, month, day, static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), BANDS[rng() % 11],
            mode, "AEFGHIJKLMNOPQRS"[rng() % 16], static_cast<int>(rng() % 10),
            'A' + static_cast<char>(rng() % 26), 'A' + static_cast<char>(rng() % 26),
            'A' + static_cast<char>(rng() % 26), digital ? "-12" : "599", digital ? "+03" : "579",
            QTHS[rng() % 8], QTHS[rng() % 8], RMKS[rng() % 7], rng() % 3 ? "100101" : "");
        // snprintf returns the length the full line needs, even if it was cut, so this append is
        // right only while each line fits the buffer. The present texts stay well below 512 bytes;
        // keep that in mind when adding longer ones.
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

const std::vector<std::string>& station_files() {
    // Built once, on the first call. Both users call it before their timing loop, so generation is
    // not measured.
    static const std::vector<std::string> files = [] {
        std::mt19937 rng(42);
        std::vector<std::string> v;
        for (int y = 1997; y < 2027; ++y) v.push_back(yearly_file(y, 10000, rng));
        return v;
    }();
    return files;
}

void BM_ParseThirtyYears(benchmark::State& state) {
    const auto& files = station_files();
    std::size_t bytes = 0, memory = 0, records = 0;
    for (auto _ : state) {
        // Reset in each iteration, so the totals describe a single pass over the 30 files; the
        // byte count is multiplied by the iterations afterwards.
        bytes = memory = records = 0;
        for (const std::string& f : files) {
            // Each log is destroyed before the next file is parsed, so freeing it is part of the
            // measured time.
            const kavlo::store::logfile::Log log = kavlo::store::logfile::parse(f);
            bytes += f.size();
            memory += log.memory_bytes();
            records += log.record_count();
            benchmark::DoNotOptimize(log);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["records"] = static_cast<double>(records);
    state.counters["memory_per_file_byte"] = static_cast<double>(memory) / static_cast<double>(bytes);
}
BENCHMARK(BM_ParseThirtyYears)->Unit(benchmark::kMillisecond);

void BM_RecordsOfOneYear(benchmark::State& state) {
    // Parsed outside the loop, so only the building of the records is timed.
    const kavlo::store::logfile::Log log = kavlo::store::logfile::parse(station_files().back());
    for (auto _ : state) benchmark::DoNotOptimize(log.records());
}
BENCHMARK(BM_RecordsOfOneYear)->Unit(benchmark::kMillisecond);

// 80,000 record lines, all ending in the same boundary.
const char* const ENDINGS[][2] = {{"CR LF", "\r\n"}, {"LF", "\n"},         {"CR", "\r"},
                                  {"VT", "\v"},      {"U+2028", "\u2028"}, {"U+0085", "\u0085"}};

void BM_ParseEightyThousandLinesEndingIn(benchmark::State& state) {
    const char* const* ending = ENDINGS[state.range(0)];
    std::mt19937 rng(42);
    // The same seed for each case, so the inputs differ only in their line boundary.
    std::string crlf = yearly_file(2026, 80000, rng);
    std::string data;
    // Enough for boundaries of up to two bytes; U+2028 takes three in UTF-8, so that case grows
    // past it.
    data.reserve(crlf.size());
    // Copies each line without its CR LF and adds the chosen boundary. The generated text ends in
    // CR LF, so no tail is lost, and the byte order mark travels with the first line.
    for (std::size_t from = 0, at; (at = crlf.find("\r\n", from)) != std::string::npos; from = at + 2) {
        data.append(crlf, from, at - from).append(ending[1]);
    }
    std::size_t records = 0;
    for (auto _ : state) {
        const kavlo::store::logfile::Log log = kavlo::store::logfile::parse(data);
        records = log.record_count();
        benchmark::DoNotOptimize(log);
    }
    state.SetLabel(ending[0]);
    state.SetBytesProcessed(static_cast<int64_t>(data.size()) * state.iterations());
    // Should be equal for all six endings; a boundary the parser did not split at would show up
    // here as a different count.
    state.counters["records"] = static_cast<double>(records);
}
// DenseRange includes both ends, so 0 to 5 matches the six rows of ENDINGS. A new row needs a
// higher upper bound, and a bound beyond the table would index outside it.
BENCHMARK(BM_ParseEightyThousandLinesEndingIn)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
