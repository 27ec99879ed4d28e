// Award work over a whole station: 300,000 contacts in 30 yearly files with realistic JCC/JCG codes
// (cities, wards, counties with supplement letters), AJA and other bands, 30% confirmed, DX stations
// with their QTHs, and a 2,000-row AJA master in the data root. Yardstick: reading and parsing the
// same logs (select_rows alone). Aim: the tool's award --tally path (selection, unit rule per row,
// the family's figures) for JCC, AJA and 全日本 10000局賞 within 3 times the yardstick. The special
// awards' selection and metrics are measured at 100,000 and 300,000 records: they must grow linearly.
// The DXCC checker's scan (what kavlo-tool dxcc runs, short of printing): within 3 times the yardstick;
// a redraw for one band (the dialog's filter over every hit) under a tenth of the scan. The JCC/JCG
// checker's scan (kavlo-tool jccjcg-check): within 2 times the yardstick. Both against the cold
// yardstick (BM_SelectRowsCold), as each run of the tool reads the logs anew.
// The award workspace: its extraction for JCC and AJA within 3 times the yardstick, filling the review
// table within 2 times the extraction, a summary refresh under a tenth of the extraction.
// The checkers also as a user's script runs kavlo-tool (BM_ToolChecks): dxcc within 3 times and
// jccjcg-check within 2 times `parse --count` of the same logs, and the peak memory of dxcc within 2
// times the parsed logs' own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "awards/award_ledger.h"
#include "awards/award_tally.h"
#include "awards/commemorative.h"
#include "awards/dxcc.h"
#include "awards/jccjcg_check.h"
#include "awards/workspace.h"
#include "interchange/exporting.h"
#include "platform/process.h"
#include "store/logfile/kv_format.h"
#include "store/refdata/countries.h"
#include "store/search/search.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
using kavlo::store::storage::Repository;
using nlohmann::ordered_json;

constexpr int YEARS = 30;
constexpr int CONTACTS_PER_YEAR = 10000;

std::string yearly_file(int year, std::mt19937& rng) {
    static const char* const BANDS[] = {"1.9", "3.5", "7",   "10",   "14",   "18",  "21", "24", "28",
                                        "50",  "144", "430", "1200", "2400", "1.8", "29", "433"};
    static const char* const MODES[] = {"CW", "SSB", "FM", "FT8", "FT4", "RTTY", "AM"};
    static const char* const DX[] = {"W1AW", "K6XX", "DL1ABC", "VK2ZZ", "BV2AA", "HL1XP", "BY1PK", "UA9ABC"};
    static const char* const DX_QTH[] = {"Newington CT", "California", "Berlin",  "Sydney",
                                         "Taipei",       "Seoul",      "Beijing", "Novosibirsk"};
    static const char* const RMKS[] = {"", "", "BURO", "thanks", "59 QSB", "FO-29", "eQSL", "PM95AB"};
    std::string out = "\xEF\xBB\xBF";
    char buf[512], call[16], code[16];
    for (int i = 0; i < CONTACTS_PER_YEAR; ++i) {
        const int day_of_year = i * 365 / CONTACTS_PER_YEAR;
        const int month = day_of_year / 31 + 1, day = day_of_year % 28 + 1;
        const bool dx = rng() % 10 == 0;
        const char* qth = "";
        code[0] = '\0';
        if (dx) {
            const std::size_t k = rng() % 8;
            std::snprintf(call, sizeof call, "%s", DX[k]);
            qth = DX_QTH[k];
        } else {
            const int pref = static_cast<int>(rng() % 47) + 1;
            std::snprintf(call, sizeof call, "J%c%d%c%c%c", "AEFGHIJKLMNOPQRS"[rng() % 16],
                          static_cast<int>(rng() % 10), 'A' + static_cast<char>(rng() % 26),
                          'A' + static_cast<char>(rng() % 26), 'A' + static_cast<char>(rng() % 26));
            switch (rng() % 4) {
                case 0:  // a city
                    std::snprintf(code, sizeof code, "%02d%02d", pref, static_cast<int>(rng() % 40) + 1);
                    break;
                case 1:  // a ward of a designated city or Tokyo
                    std::snprintf(code, sizeof code, "%s%02d", rng() % 2 ? "1001" : "0101",
                                  static_cast<int>(rng() % 20) + 1);
                    break;
                default:  // a county, sometimes with its supplement letter
                    std::snprintf(code, sizeof code, "%02d%03d%s", pref, static_cast<int>(rng() % 60) + 1,
                                  rng() % 5 ? "" : "B");
                    break;
            }
        }
        const char* mode = MODES[rng() % 7];
        const bool digital = mode[0] == 'F' && mode[1] == 'T';
        std::string remarks = RMKS[rng() % 8];
        if (rng() % 10 < 3) remarks += remarks.empty() ? "CARD.R" : " CARD.R";
        const int n = std::snprintf(
            buf, sizeof buf,
            "%04d-%02d-%02d | %02d:%02d JST | %s | %s | %s | %s | %s | %s |  | %s | %s \\\\\r\n", year, month,
            day, static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), BANDS[rng() % 17], mode, call,
            digital ? "-12" : "599", digital ? "+03" : "579", qth, remarks.c_str(), code);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

struct Station {
    fs::path root;
    std::vector<fs::path> logs;
    std::size_t bytes = 0;

    Station() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kavlo-award-bench-" + std::to_string(rd()));
        fs::create_directories(root / "logbook");
        fs::create_directories(root / "config" / "db");
        std::mt19937 rng(67);
        for (int y = 1997; y < 1997 + YEARS; ++y) {
            const std::string data = yearly_file(y, rng);
            logs.push_back(root / "logbook" / (std::to_string(y) + "_JA1ZZZ_.txt"));
            std::ofstream(logs.back(), std::ios::binary) << data;
            bytes += data.size();
        }
        // The AJA master's form with 2,000 regions.
        ordered_json rows = ordered_json::array();
        for (int i = 0; i < 2000; ++i) {
            const int pref = i % 47 + 1;
            char code[8];
            const bool gun = i % 3 == 0;
            std::snprintf(code, sizeof code, gun ? "%02d%03d" : "%02d%02d", pref, i / 47 + 1);
            rows.push_back(
                {{"code", code}, {"name", "地域"}, {"prefecture", "県"}, {"kind", gun ? "gun" : "city"}});
        }
        std::ofstream(root / "config" / "db" / "aja_locations.json")
            << ordered_json{{"schema", 1}, {"rows", rows}}.dump();
        // The location master of the JCC/JCG checker: the same regions, with some wards of their own.
        ordered_json locations = ordered_json::array();
        for (const auto& row : rows) {
            const std::string code = row["code"];
            locations.push_back(
                {{"kind", code.size() == 5 ? "JCG" : "JCC"}, {"code", code}, {"name", "地域"}});
        }
        for (int w = 1; w <= 20; ++w) {
            char code[8];
            std::snprintf(code, sizeof code, "1001%02d", w);
            locations.push_back({{"kind", "JCC"}, {"code", code}, {"name", "区"}});
        }
        std::ofstream(root / "config" / "db" / "locations.json")
            << ordered_json{{"version", 1}, {"rows", locations}}.dump();
        for (const char* name : {"cty.dat", "cty_meta.json", "country_history.json"}) {
            fs::copy_file(fs::path(KAVLO_ASSETS) / "config" / "db" / name, root / "config" / "db" / name);
        }
    }
    ~Station() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const Station& station() {
    static const Station s;
    return s;
}

void BM_SelectRows(benchmark::State& state) {
    const Station& s = station();
    std::size_t rows = 0;
    for (auto _ : state) {
        Repository repo(s.root);  // a fresh one each time, as each run of the tool reads the logs anew
        const auto selection = kavlo::interchange::exporting::select_rows(repo, s.logs);
        rows = selection.second.size();
        benchmark::DoNotOptimize(selection);
    }
    state.counters["contacts"] = static_cast<double>(rows);
    state.counters["log_MB"] = static_cast<double>(s.bytes) / 1e6;
}
BENCHMARK(BM_SelectRows)->Unit(benchmark::kMillisecond);

// The same with nothing kept from the last read: each file read and parsed anew, as the checkers' scans
// in a fresh process read them. The checkers are measured against this one.
void BM_SelectRowsCold(benchmark::State& state) {
    const Station& s = station();
    for (auto _ : state) {
        kavlo::store::search::clear_search_cache();
        Repository repo(s.root);
        const auto selection = kavlo::interchange::exporting::select_rows(repo, s.logs);
        benchmark::DoNotOptimize(selection);
    }
}
BENCHMARK(BM_SelectRowsCold)->Unit(benchmark::kMillisecond);

// What kavlo-tool award --tally does, short of printing its one line.
void tally(benchmark::State& state, const char* award) {
    const Station& s = station();
    ordered_json summary;
    for (auto _ : state) {
        Repository repo(s.root);
        const auto selection = kavlo::interchange::exporting::select_rows(repo, s.logs);
        std::optional<kavlo::store::refdata::countries::Countries> countries;
        if (kavlo::awards::tally::needs_countries(award))
            countries.emplace(kavlo::store::refdata::countries::load(s.root));
        summary = kavlo::awards::tally::tally(award, selection.second, countries ? &*countries : nullptr);
    }
    state.counters["units"] = summary["units"].get<double>();
    state.counters["problems"] = summary["problems"].get<double>();
}
void BM_TallyJcc(benchmark::State& state) { tally(state, "JCC"); }
void BM_TallyAja(benchmark::State& state) { tally(state, "AJA"); }
void BM_TallyJapan10000(benchmark::State& state) { tally(state, "全日本 10000局賞"); }
BENCHMARK(BM_TallyJcc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TallyAja)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TallyJapan10000)->Unit(benchmark::kMillisecond);

// The award workspace's extraction with the dialog's defaults (QSL-only and new units ticked, every
// band and mode group): aim within 3 times BM_SelectRows.
kavlo::awards::workspace::Request workspace_request(const char* award) {
    kavlo::awards::workspace::Request request;
    request.award = true;
    request.kind = award;
    request.owners = {"JA1ZZZ"};
    return request;
}

void extraction(benchmark::State& state, const char* award) {
    const Station& s = station();
    std::size_t rows = 0;
    for (auto _ : state) {
        Repository repo(s.root);
        const auto e = kavlo::awards::workspace::extract(repo, workspace_request(award));
        rows = e.rows.size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
void BM_ExtractJcc(benchmark::State& state) { extraction(state, "JCC"); }
void BM_ExtractAja(benchmark::State& state) { extraction(state, "AJA"); }
BENCHMARK(BM_ExtractJcc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractAja)->Unit(benchmark::kMillisecond);

const std::vector<ordered_json>& extracted(const char* award) {
    static std::map<std::string, std::vector<ordered_json>> cache;
    auto& rows = cache[award];
    if (rows.empty()) {
        Repository repo(station().root);
        rows = kavlo::awards::workspace::extract(repo, workspace_request(award)).rows;
    }
    return rows;
}

// Filling the review table: the rows handed to the model and the one-per-unit choice (the model makes
// no item per cell). Aim: within 2 times the extraction.
void review_fill(benchmark::State& state, const char* award) {
    const auto& rows = extracted(award);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ordered_json> copy = rows;
        state.ResumeTiming();
        kavlo::awards::workspace::Review review(true, award, std::move(copy));
        benchmark::DoNotOptimize(review.ticked());
    }
}
void BM_ReviewFillJcc(benchmark::State& state) { review_fill(state, "JCC"); }
void BM_ReviewFillAja(benchmark::State& state) { review_fill(state, "AJA"); }
BENCHMARK(BM_ReviewFillJcc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReviewFillAja)->Unit(benchmark::kMillisecond);

// The summary line a click on a cell refreshes, as the dialog does it: the ledger's used records (a
// ledger of 1,000 submitted records of the station, under a profile of its own so that the extractions
// above leave nothing out), then the line over the ticked rows. Aim: under a tenth of the extraction.
void summary_refresh(benchmark::State& state, const char* award) {
    const Station& s = station();
    const std::string profile = "bench / ";
    const auto& rows = extracted(award);
    {
        kavlo::awards::ledger::Ledger book(s.root, award, profile, "JA1ZZZ");
        if (book.data["claims"].empty()) {
            const std::vector<ordered_json> first(rows.begin(),
                                                  rows.begin() + std::min<std::size_t>(1000, rows.size()));
            book.import_records(first, kavlo::awards::ledger::SUBMITTED, "bench");
        }
    }
    kavlo::awards::workspace::Review review(true, award, rows);
    kavlo::awards::workspace::LedgerRecords ledger;
    std::size_t used = 0;
    for (auto _ : state) {
        const auto& records = ledger.used(s.root, award, profile, "JA1ZZZ");
        used = records.size();
        // A click ticks or unticks a row between two refreshes.
        review.set_used(1, !review.used(1));
        benchmark::DoNotOptimize(review.summary(records, s.root));
    }
    state.counters["ledger_records"] = static_cast<double>(used);
    state.counters["ticked"] = static_cast<double>(review.ticked());
}
void BM_SummaryJcc(benchmark::State& state) { summary_refresh(state, "JCC"); }
void BM_SummaryAja(benchmark::State& state) { summary_refresh(state, "AJA"); }
BENCHMARK(BM_SummaryJcc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummaryAja)->Unit(benchmark::kMillisecond);

// The first N records of the station for a Japan level (prefecture sets and selection).
const std::vector<ordered_json>& japan_records() {
    static const std::vector<ordered_json> records = [] {
        const Station& s = station();
        Repository repo(s.root);
        const auto selection = kavlo::interchange::exporting::select_rows(repo, s.logs);
        const auto countries = kavlo::store::refdata::countries::load(s.root);
        return kavlo::awards::tally::records("全日本 10000局賞", selection.second, &countries);
    }();
    return records;
}

void BM_SelectionIndices(benchmark::State& state) {
    const auto& all = japan_records();
    const std::vector<ordered_json> some(all.begin(), all.begin() + state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ordered_json> rows = some;
        state.ResumeTiming();
        benchmark::DoNotOptimize(kavlo::awards::special::selection_indices("全日本 10000局賞", rows));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SelectionIndices)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_Metrics(benchmark::State& state) {
    const auto& all = japan_records();
    const std::vector<ordered_json> some(all.begin(), all.begin() + state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(kavlo::awards::special::metrics("全日本 10000局賞", some));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Metrics)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

void BM_DxccScan(benchmark::State& state) {
    const Station& s = station();
    std::size_t contacts = 0;
    for (auto _ : state) {
        kavlo::store::search::clear_search_cache();  // each run of the tool reads the logs anew
        Repository repo(s.root);
        const auto result = kavlo::awards::dxcc::aggregate(repo, "JA1ZZZ");
        contacts = result.qsos;
        benchmark::DoNotOptimize(result);
    }
    state.counters["contacts"] = static_cast<double>(contacts);
}
BENCHMARK(BM_DxccScan)->Unit(benchmark::kMillisecond);

// What the DXCC window's band change walks: every hit of every entity, counted for one band.
void BM_DxccBandFilter(benchmark::State& state) {
    const Station& s = station();
    Repository repo(s.root);
    const auto result = kavlo::awards::dxcc::aggregate(repo, "JA1ZZZ");
    const auto band = std::find(result.bands.begin(), result.bands.end(), "7") - result.bands.begin();
    for (auto _ : state) {
        std::size_t shown = 0, confirmed = 0;
        for (const auto& e : result.entities) {
            for (const auto& h : e.hits) {
                if (h.band() != band) continue;
                ++shown;
                confirmed += h.confirmed();
            }
        }
        benchmark::DoNotOptimize(shown);
        benchmark::DoNotOptimize(confirmed);
    }
}
BENCHMARK(BM_DxccBandFilter)->Unit(benchmark::kMillisecond);

void BM_JccJcgScan(benchmark::State& state) {
    const Station& s = station();
    std::size_t matched = 0;
    for (auto _ : state) {
        Repository repo(s.root);
        const auto result = kavlo::awards::jccjcg::aggregate(repo, "JA1ZZZ");
        matched = result.matched;
        benchmark::DoNotOptimize(result);
    }
    state.counters["matched"] = static_cast<double>(matched);
}
BENCHMARK(BM_JccJcgScan)->Unit(benchmark::kMillisecond);

// kavlo-tool run as a script runs it, each run a fresh process with its output dropped, best of five:
// `parse --count` of the station's logs (reading and parsing them, one file's memory reused for the
// next) is the yardstick of `dxcc` and of `jccjcg-check`. The peak resident memory of `dxcc` is set against
// the memory of the parsed logs (Log::memory_bytes), whole and less that of the same command for a station
// without logs (the program and its reference tables).
void BM_ToolChecks(benchmark::State& state) {
    const Station& s = station();
    const std::string root = s.root.string();
    std::string logs;
    for (const fs::path& log : s.logs) logs += " '" + log.string() + "'";
    auto best = [](const std::string& command) {
        double seconds = 1e9;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto r = kavlo::platform::run_process({"sh", "-c", command + " > /dev/null"}, {},
                                                        std::chrono::minutes(2));
            if (r.exit_code != 0) return -1.0;
            seconds = std::min(
                seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return seconds;
    };
    auto peak_bytes = [](const std::string& command) {
        const auto r = kavlo::platform::run_process(
            {"sh", "-c", "/usr/bin/time -f %M " + command + " > /dev/null"}, {}, std::chrono::minutes(2));
        const std::string err = r.err.substr(r.err.find_last_of('\n', r.err.size() - 2) + 1);
        return r.exit_code == 0 ? std::stod(err) * 1024 : -1.0;
    };
    std::size_t parsed = 0;
    for (const fs::path& log : s.logs) {
        std::ifstream in(log, std::ios::binary);
        parsed +=
            kavlo::store::logfile::parse(std::string(std::istreambuf_iterator<char>(in), {})).memory_bytes();
    }
    // Also against the in-process yardstick of the scans (BM_SelectRowsCold), which keeps every parsed
    // log as the DXCC scan must.
    auto select_cold = [&] {
        double seconds = 1e9;
        for (int i = 0; i < 5; ++i) {
            kavlo::store::search::clear_search_cache();
            const auto start = std::chrono::steady_clock::now();
            Repository repo(s.root);
            benchmark::DoNotOptimize(kavlo::interchange::exporting::select_rows(repo, s.logs));
            seconds = std::min(
                seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return seconds;
    };
    const std::string tool = "'" KAVLO_TOOL "'";
    double parse = 0, select = 0, dxcc = 0, jccjcg = 0, peak = 0, base = 0;
    for (auto _ : state) {
        parse = best(tool + " parse --count" + logs);
        select = select_cold();
        dxcc = best(tool + " dxcc '" + root + "' JA1ZZZ");
        jccjcg = best(tool + " jccjcg-check '" + root + "' JA1ZZZ");
        peak = peak_bytes(tool + " dxcc '" + root + "' JA1ZZZ");
        base = peak_bytes(tool + " dxcc '" + root + "' JA9ZZZ");
        if (parse < 0 || dxcc < 0 || jccjcg < 0 || peak < 0 || base < 0) {
            state.SkipWithError("kavlo-tool failed");
            return;
        }
        state.SetIterationTime(dxcc);
    }
    state.counters["parse_ms"] = parse * 1e3;
    state.counters["dxcc_per_parse"] = dxcc / parse;      // aim <= 3
    state.counters["jccjcg_per_parse"] = jccjcg / parse;  // aim <= 2
    state.counters["dxcc_per_select"] = dxcc / select;
    state.counters["jccjcg_per_select"] = jccjcg / select;
    state.counters["parsed_MB"] = static_cast<double>(parsed) / 1e6;
    state.counters["dxcc_peak_per_parsed"] = peak / static_cast<double>(parsed);  // aim <= 2
    state.counters["dxcc_scan_peak_per_parsed"] = (peak - base) / static_cast<double>(parsed);
}
BENCHMARK(BM_ToolChecks)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
