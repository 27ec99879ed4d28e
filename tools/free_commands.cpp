// kavlo-tool free-append and free-search: the free-radio logs from the shell.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "store/freeradio/free_radio.h"
#include "store/freeradio/free_search.h"
#include "store/kit/json_text.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

using nlohmann::ordered_json;

// Malformed JSON is an invalid value (exit 2), as for the amateur commands.
store::logfile::FreeQSO record_from_json(const std::string& text) {
    // Parsing goes through the same reader as the amateur records; the loop below then copies by
    // index, so it relies on both record types keeping their fields in the same order.
    const store::logfile::QSO fields = qso_from_json(text);
    store::logfile::FreeQSO qso;
    for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f) qso[f] = fields[f];
    return qso;
}

// As append: the session opens for the first record's year before anything is written, and every
// further line goes to the same file.
int free_append_command(const Args& args) {
    if (args.size() != 3 && args.size() != 4) return usage_error("free-append");
    const std::string model = args.size() == 4 ? args[3] : std::string();
    std::string line;
    // Empty input ends with exit 0 before the repository is opened.
    if (!std::getline(std::cin, line)) return 0;
    // The probe exists to check the first record and supply the date for the path; it is not
    // appended itself.
    store::logfile::FreeQSO probe = record_from_json(line);
    probe.validate();

    store::storage::Repository repo(store::kit::utf8_path(args[0]));
    // The path is fixed here from the first record's date, so a later line dated in another year
    // still goes to this file.
    store::storage::Session session =
        repo.open(store::freeradio::free_path(repo, args[1], args[2], model, probe.date));
    // The first pass parses again the line the probe was made from; later passes use the line read
    // at the bottom. A bad later line leaves the loop by exception, after the earlier records have
    // been appended.
    for (;;) {
        store::logfile::FreeQSO qso = record_from_json(line);
        session.append(qso);
        // std::endl flushes, so a program feeding lines through a pipe can see each path before it
        // sends the next record.
        std::cout << store::kit::path_utf8(session.path) << std::endl;
        do {
            if (!std::getline(std::cin, line)) return 0;
        } while (line.empty());
    }
}

// One JSON line per hit (path, line, kind, model, own, the eleven fields), newest first, then one per
// problem.
int free_search_command(const Args& args) {
    if (args.size() < 2) return usage_error("free-search");
    store::freeradio::FreeCriteria criteria;
    criteria.own = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Every option takes a value, and this check keeps args[++i] in range: with ROOT CALL
        // --kind, i is 2 and the size 3, so usage is printed. A repeated option keeps its last
        // value.
        if (i + 1 == args.size()) return usage_error("free-search");
        const std::string& value = args[++i];
        if (option == "--kind") {
            criteria.kind = value;
        } else if (option == "--from") {
            criteria.start = value;
        } else if (option == "--to") {
            criteria.end = value;
        } else if (option == "--text") {
            criteria.call = value;
        } else if (option == "--remarks") {
            criteria.remarks = value;
        } else if (option == "--his-qth") {
            criteria.his_qth = value;
        } else if (option == "--my-qth") {
            criteria.my_qth = value;
        } else if (option == "--code") {
            criteria.jccjcg = value;
        } else {
            return usage_error("free-search");
        }
    }
    // Opened after the options are parsed, so a usage error never gets this far.
    store::storage::Repository repo(store::kit::utf8_path(args[0]));
    const store::freeradio::FreeResults results = store::freeradio::free_search(repo, criteria);
    for (const store::search::Hit& hit : results.hits) {
        // ordered_json keeps insertion order, so the keys are printed in the order assigned here.
        ordered_json row;
        row["path"] = store::kit::path_utf8(hit.path());
        row["line"] = hit.line;
        row["kind"] = hit.free_kind();
        row["model"] = hit.free_model();
        row["own"] = hit.own();
        for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f)
            row[std::string(store::logfile::QSO_FIELDS[f])] =
                std::string(hit.field(static_cast<store::logfile::QsoField>(f)));
        std::cout << store::kit::json_text::dump(row, store::kit::json_text::COMPACT) << '\n';
    }
    // Problem rows have the single key "problem", which tells them from hits on the same stream.
    for (const std::string& problem : results.problems) {
        std::cout << store::kit::json_text::dump(ordered_json{{"problem", problem}},
                                                 store::kit::json_text::COMPACT)
                  << '\n';
    }
    // Problems do not change the exit code; a caller has to look for their rows.
    return 0;
}

const Registrar FREE_APPEND(
    "free-append", "free-append ROOT CALL TYPE [MODEL] < [one JSON array of the eleven fields per line]",
    free_append_command);
const Registrar FREE_SEARCH(
    "free-search",
    "free-search ROOT CALL [--kind TYPE] [--from PREFIX] [--to PREFIX] [--text T] "
    "[--remarks R] [--his-qth Q] [--my-qth Q] [--code C]  (CALL: own free-radio call; "
    "T: part of the other station's call)",
    free_search_command);

}  // namespace
}  // namespace kavlo::tool
