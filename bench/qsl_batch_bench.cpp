// The QSL receipt batch over 300,000 contacts in 30 yearly logs of one station and its /1 logs, a receipt
// list of 1,000 lines (70% matching, 10% ambiguous, 5% malformed, 20% with codes) and a location master
// of 3,000 rows. Measures prepare as a ratio to reading and parsing the same logs (aim: within 3x),
// decisions() (aim: under 0.1 s) and a commit touching 15 yearly logs: its time and the bytes it wrote
// into bak/batch_recovery against the touched logs' bytes (aim: at most 3x).
// KAVLO_QSL_BENCH_RECORDS overrides the count.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "batches/qsl_batch.h"
#include "store/search/search.h"
#include "store/storage/repository.h"

namespace {

namespace fs = std::filesystem;
namespace q = kavlo::batches::qsl;
using kavlo::store::storage::Repository;

// Generates a temporary data root with yearly logs, a location master and two receipt lists, then
// times parsing, searching, preparing, deciding and committing on it. The root is built on first
// use and shared by the whole process, as is the parse time that serves as the unit for the
// ratios. Each benchmark sets its own iteration time, which keeps set-up inside the loop out of
// the result. The commit writes to the shared root, so it is registered after the benchmarks that
// only read it.
constexpr int YEARS = 30;
constexpr int MASTER_ROWS = 3000;
constexpr int LIST_LINES = 1000;

// The count is taken before pairs are added: a paired contact counts once here but writes two log
// lines.
int record_count() {
    const char* n = std::getenv("KAVLO_QSL_BENCH_RECORDS");
    return n ? std::atoi(n) : 300'000;
}

// Gives each master row its own four-digit code: row 0 is 0101, row 46 is 4701, row 47 is 0102 and
// the last row, 2999, is 3964. The second half stays at two digits as long as there are at most 47
// * 99 rows.
std::string code_of(int row) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02d%02d", row % 47 + 1, row / 47 + 1);
    return buf;
}

struct Contact {
    int year, month, day, hour, minute;
    std::string call;
    // Index of the yearly log, 0 to YEARS - 1, by which write_list limits a list to later years.
    int file;
};

// Formats a receipt line with the minute moved by shift and no carry into the hour. That works
// because generated minutes lie between 5 and 54 and shifts between -2 and 2, so the result stays
// within 3 to 56.
std::string card(const Contact& c, int shift) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s %04d/%d/%d %d:%02d", c.call.c_str(), c.year, c.month, c.day, c.hour,
                  c.minute + shift);
    return buf;
}

// The data root and two receipt lists, written once per process.
struct Root {
    fs::path path;
    std::vector<fs::path> logs;
    fs::path list;         // cards over every year
    fs::path commit_list;  // cards of the last 15 years only
    Root() {
        path = fs::temp_directory_path() / ("kavlo-qsl-bench-" + std::to_string(std::random_device{}()));
        const fs::path db = path / "config" / "db";
        fs::create_directories(db);
        fs::create_directories(path / "logbook");
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (int i = 0; i < MASTER_ROWS; ++i)
            rows.push_back({{"kind", "JCC"},
                            {"code", code_of(i)},
                            {"source_code", code_of(i)},
                            {"name", "市" + std::to_string(i)},
                            {"verified_qth", ""},
                            {"reference_qth", "City" + std::to_string(i) + "-shi Pref" +
                                                  std::to_string(i % 47 + 1) + " Japan"}});
        std::ofstream(db / "locations.json") << nlohmann::ordered_json{{"version", 1}, {"rows", rows}}.dump();

        const int records = record_count();
        // Rounded up so that 30 logs hold all the records: 300,000 gives 10,000 each. With 100
        // records it gives 4, so the first 25 logs take everything and the last five hold only the
        // byte order mark.
        const int per_year = (records + YEARS - 1) / YEARS;
        // The fixed seed repeats the same contacts and cards from run to run, which keeps timings
        // comparable. Adding or removing a draw changes everything generated after it.
        std::mt19937 rng(63);
        std::vector<Contact> contacts;
        std::vector<std::pair<Contact, Contact>> pairs;  // two contacts of one call 2 minutes apart
        for (int y = 0; y < YEARS; ++y) {
            const int year = 1997 + y;
            // Odd years are the /1 logs of the station.
            const std::string name = std::to_string(year) + (y % 2 ? "_JA1XYZ-1_.txt" : "_JA1XYZ_.txt");
            std::string bytes = "\xEF\xBB\xBF";
            char buf[200];
            for (int i = 0; i < per_year && y * per_year + i < records; ++i) {
                Contact c{year,
                          i * 12 / per_year + 1,
                          static_cast<int>(rng() % 28 + 1),
                          static_cast<int>(rng() % 24),
                          static_cast<int>(rng() % 50 + 5),
                          std::string(1, 'J') + "AEFGHIJKLMNOPQRS"[rng() % 16] + std::to_string(rng() % 10) +
                              static_cast<char>('A' + rng() % 26) + static_cast<char>('A' + rng() % 26) +
                              static_cast<char>('A' + rng() % 26),
                          y};
                // Every 300th contact is written twice, two minutes apart. At the default count
                // that is 34 pairs per log, or 1,020 extra lines over all years.
                const bool paired = i % 300 == 0;
                for (int k = 0; k < (paired ? 2 : 1); ++k) {
                    std::snprintf(buf, sizeof buf,
                                  "%04d-%02d-%02d | %02d:%02d JST | 7 | CW | %s | 599 | 599 |  | Sendai | %s "
                                  "|  \\\\\r\n",
                                  c.year, c.month, c.day, c.hour, c.minute + 2 * k, c.call.c_str(),
                                  rng() % 3 == 0 ? "BURO" : "");
                    bytes += buf;
                }
                // Pairs are kept out of contacts, so an ordinary card is never drawn from one and
                // the ambiguous share of the lists stays under control.
                if (paired) {
                    Contact later = c;
                    later.minute += 2;
                    pairs.emplace_back(c, later);
                } else {
                    contacts.push_back(c);
                }
            }
            logs.push_back(path / "logbook" / name);
            // The temporary stream is closed at the end of the statement, so the log is complete
            // on disk before anything opens it. Binary mode keeps the CR LF endings as generated.
            std::ofstream(logs.back(), std::ios::binary) << bytes;
        }
        list = path / "cards.txt";
        commit_list = path / "cards_15.txt";
        write_list(list, contacts, pairs, rng, 0);
        // YEARS - 15 leaves the logs with index 15 to 29, the years 2012 to 2026, so a commit of
        // this list can update at most 15 logs. The generator carries on from the first list, so
        // the cards differ.
        write_list(commit_list, contacts, pairs, rng, YEARS - 15);
    }
    // Picks cards at random from the logs with index from_file or higher. Both pools need at least
    // one entry, because the choice is a remainder by the pool size. The pools hold pointers into
    // the caller's vectors, which must not change during the call.
    static void write_list(const fs::path& to, const std::vector<Contact>& contacts,
                           const std::vector<std::pair<Contact, Contact>>& pairs, std::mt19937& rng,
                           int from_file) {
        std::vector<const Contact*> pool;
        for (const Contact& c : contacts)
            if (c.file >= from_file) pool.push_back(&c);
        std::vector<const std::pair<Contact, Contact>*> pair_pool;
        for (const auto& p : pairs)
            if (p.first.file >= from_file) pair_pool.push_back(&p);
        std::string out;
        for (int i = 0; i < LIST_LINES; ++i) {
            std::string line;
            // Each block of 20 lines has 14 matching cards, 2 ambiguous, 1 malformed and 3 with a
            // fixed call and time. In 1,000 lines that makes 700, 100, 50 and 150.
            const int kind = i % 20;
            if (kind < 14) {
                // The cast comes before the subtraction because the generator's values are
                // unsigned; the shift is then -2 to 2 minutes.
                line = card(*pool[rng() % pool.size()], static_cast<int>(rng() % 5) - 2);
            } else if (kind < 16) {
                // One minute after the first contact is also one minute before the second: with
                // contacts at :10 and :12 the card says :11, so the time favours neither.
                line = card(pair_pool[rng() % pair_pool.size()]->first, 1);
            } else if (kind == 16) {
                line = "2020/1/1 JA1AAA";
            } else {
                line = "JR9ZZZ 2020/1/1 10:00";
            }
            if (i % 5 == 0) line += " " + code_of(static_cast<int>(rng() % MASTER_ROWS));
            out += line + "\r\n";
        }
        std::ofstream(to, std::ios::binary) << out;
    }
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    ~Root() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

Root& root() {
    static Root r;
    return r;
}

// Opens all logs three times and keeps the fastest round, which is least disturbed by other load.
// The result is stored in a static, so all ratios share one base however many benchmarks ask for
// it. The root is generated before the clock starts, and each round's sessions are destroyed after
// it stops.
double read_and_parse() {
    static const double fastest = [] {
        double best = 1e9;
        Repository repo(root().path);
        for (int round = 0; round < 3; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            std::vector<kavlo::store::storage::Session> sessions;
            for (const fs::path& log : root().logs) sessions.push_back(repo.open(log));
            benchmark::DoNotOptimize(sessions);
            best =
                std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        return best;
    }();
    return fastest;
}

// Reports the stored base time; the loop itself reads nothing.
void BM_ReadAndParse(benchmark::State& state) {
    const double base = read_and_parse();
    for (auto _ : state) state.SetIterationTime(base);
}

void BM_Prepare(benchmark::State& state) {
    const double base = read_and_parse();
    double seconds = 0;
    std::size_t chosen = 0;
    for (auto _ : state) {
        // A fresh repository: the search cache of an earlier run gives no head start.
        Repository repo(root().path);
        const auto t0 = std::chrono::steady_clock::now();
        const q::Plan plan = q::prepare(repo, root().list, "JA1XYZ", "JST", "BURO.R");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        chosen = 0;
        for (const auto& e : plan.entries) chosen += e.pick.has_value();
    }
    // Both counters describe the last iteration only, whereas the reported time is the average
    // over the iterations.
    state.counters["preselected"] = static_cast<double>(chosen);
    state.counters["time_per_parse"] = seconds / base;
}

// The log search that prepare runs over the same logs, for comparison: every contact as a Hit.
void BM_SearchAlone(benchmark::State& state) {
    const double base = read_and_parse();
    double seconds = 0;
    for (auto _ : state) {
        Repository repo(root().path);
        kavlo::store::search::Criteria criteria;
        criteria.own = "JA1XYZ";
        criteria.portable = true;
        const auto t0 = std::chrono::steady_clock::now();
        const auto results = kavlo::store::search::search(repo, criteria);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(results);
    }
    state.counters["time_per_parse"] = seconds / base;
}

// Preparation and the first call stay outside the loop, so the figure is the cost of asking again
// with an unchanged plan.
void BM_Decisions(benchmark::State& state) {
    Repository repo(root().path);
    const q::Plan plan = q::prepare(repo, root().list, "JA1XYZ", "JST", "BURO.R");
    (void)q::decisions(plan);  // the master's first load belongs to the plan, not to every redraw
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        rows = q::decisions(plan).size();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_Commit15Logs(benchmark::State& state) {
    std::size_t journal = 0, touched = 0, files = 0;
    for (auto _ : state) {
        // Pausing affects only the library's own timers. The reported time comes from
        // SetIterationTime below and covers the commit alone.
        state.PauseTiming();
        Repository repo(root().path);
        q::Plan plan = q::prepare(repo, root().commit_list, "JA1XYZ", "JST", "BURO.R");
        // Many cards hit the same log, so a set counts each touched file once. Only rows to be
        // updated are counted, and their sizes are added up before the commit can change them.
        std::set<fs::path> seen;
        for (const auto& row : q::decisions(plan))
            if (row.state == q::STATE_UPDATE) seen.insert(row.hit->path());
        touched = 0;
        for (const fs::path& p : seen) touched += fs::file_size(p);
        // Removes what earlier commits left, so the sum after this commit contains its files only.
        fs::remove_all(repo.bak / "batch_recovery");
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        files = q::commit(repo, plan, root().path / "reports").saved.size();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        journal = 0;
        // Looks only at the folder's direct entries, not into subfolders.
        for (const auto& e : fs::directory_iterator(repo.bak / "batch_recovery"))
            journal += fs::file_size(e.path());
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["touched_MB"] = static_cast<double>(touched) / 1e6;
    state.counters["journal_MB"] = static_cast<double>(journal) / 1e6;
    state.counters["journal_per_touched"] = static_cast<double>(journal) / static_cast<double>(touched);
}

BENCHMARK(BM_ReadAndParse)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAlone)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prepare)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decisions)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
// One iteration, because a second would prepare the same cards against logs that the first had
// already updated.
BENCHMARK(BM_Commit15Logs)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
