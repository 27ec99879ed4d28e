// kavlo-tool search: the log search from the shell.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "store/kit/json_text.h"
#include "store/logfile/model.h"
#include "store/search/search.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

using nlohmann::ordered_json;

// Prints one JSON line per hit (path, line, the eleven fields), newest first, then one per problem.
// With --repeat N the same search runs N times in one process (the first cold, the others through the
// cache of parsed logs) and each run's time goes to standard error; the hits are those of the last run.
int search_command(const Args& args) {
    // ROOT and CALL are taken by position, so both must be present before the options are read
    // from index 2 on.
    if (args.size() < 2) return usage_error("search");
    store::search::Criteria criteria;
    criteria.own = args[1];
    int repeat = 1;
    // Every option but --portable takes the argument after it as its value, which moves the index
    // a second time. An option standing last without its value is a usage error, and so is an
    // unknown one.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--portable") {
            criteria.portable = true;
            continue;
        }
        if (i + 1 == args.size()) return usage_error("search");
        const std::string& value = args[++i];
        if (option == "--from") {
            criteria.start = value;
        } else if (option == "--to") {
            criteria.end = value;
        } else if (option == "--band") {
            criteria.band = value;
        } else if (option == "--mode") {
            criteria.mode = value;
        } else if (option == "--text") {
            criteria.call = value;
        } else if (option == "--repeat") {
            // The whole value has to be a number of at least 1: "3" passes, "3x" stops short of
            // the end, "0" falls to the last check, and a number too large for int comes back as
            // an error code.
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), repeat);
            if (error != std::errc() || end != value.data() + value.size() || repeat < 1)
                return usage_error("search");
        } else {
            return usage_error("search");
        }
    }
    store::storage::Repository repo(store::kit::utf8_path(args[0]));
    store::search::Results results;
    for (int run = 1; run <= repeat; ++run) {
        // The parse counter keeps growing across runs, so it is read before and after each one;
        // the difference is what this run had to parse itself.
        const std::size_t parsed_before = store::search::search_cache_parses();
        const auto start = std::chrono::steady_clock::now();
        results = store::search::search(repo, criteria);
        // A steady clock is used, since a change of the system time during a run would falsify the
        // duration.
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (repeat > 1) {
            std::fprintf(stderr, "run %d: %.1f ms, %zu hits, %zu files, %zu parsed\n", run, took.count(),
                         results.hits.size(), results.files,
                         store::search::search_cache_parses() - parsed_before);
        }
    }
    for (const store::search::Hit& hit : results.hits) {
        ordered_json row;
        row["path"] = store::kit::path_utf8(hit.path());
        row["line"] = hit.line;
        // The index serves both as a position in QSO_FIELDS and, cast, as a QsoField, so names and
        // enum values must stay in the same order. Otherwise values would be printed under the
        // wrong names.
        for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f)
            row[std::string(store::logfile::QSO_FIELDS[f])] =
                std::string(hit.field(static_cast<store::logfile::QsoField>(f)));
        std::cout << store::kit::json_text::dump(row, store::kit::json_text::COMPACT) << '\n';
    }
    // Problems are part of the output, told from hits by their single "problem" key; they do not
    // change the exit code.
    for (const std::string& problem : results.problems) {
        std::cout << store::kit::json_text::dump(ordered_json{{"problem", problem}},
                                                 store::kit::json_text::COMPACT)
                  << '\n';
    }
    return 0;
}

// The constructor of this namespace-level object registers the command, so no call elsewhere in
// this file is needed.
const Registrar SEARCH("search",
                       "search ROOT CALL [--portable] [--from PREFIX] [--to PREFIX] [--band B] [--mode M] "
                       "[--text T] [--repeat N]  (CALL: own station; T: part of the other station's call; N: "
                       "runs in one process, each timed on standard error)",
                       search_command);

}  // namespace
}  // namespace kavlo::tool
