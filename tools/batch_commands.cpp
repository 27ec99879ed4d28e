// kavlo-tool batch jccjcg: the JCC/JCG maintenance batch from the shell: the candidates of one mode as
// JSON, or with --commit the commit of all of them.

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "batches/his_qth_batch.h"
#include "batches/jccjcg_batch.h"
#include "batches/licence_lookup.h"
#include "batches/qsl_batch.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/refdata/locations.h"
#include "store/search/time_range.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

// --hold-after N: stops after the N-th replaced log (0: once the journal exists), prints "held N" and
// waits for standard input to close: the crash tests kill it there.
batches::ReplacedHook holding(const std::optional<std::size_t>& hold_after) {
    // Captures by value, since the returned hook outlives this call and the argument may be a
    // temporary, as in qsl_command. Without the option the hook does nothing. With 2 it lets the
    // calls for 0 and 1 pass and holds on the call for 2; once standard input closes it returns
    // and the commit goes on.
    return [hold_after](std::size_t replaced) {
        if (!hold_after || replaced != *hold_after) return;
        // The flush matters: without it "held N" could stay in the buffer while the process waits,
        // and a test watching the output would not know that the moment to kill it has come.
        std::cout << "held " << replaced << std::endl;
        (void)read_stdin();
    };
}

// Reads the whole of value as an unsigned decimal number. "12" gives 12; "12x" stops before the
// end, "-1" and "" hold no number that can be read, and a number too large for size_t sets ec, so
// these four are refused with a line on stderr.
std::optional<std::size_t> count_value(const std::string& option, const std::string& value) {
    std::size_t n = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || ptr != value.data() + value.size() || value.empty()) {
        std::cerr << option << ": " << value << "\n";
        return std::nullopt;
    }
    return n;
}

// The arguments of one batch command after its name: flags, options that take one value (a repeated
// option keeps each value in order), counts (options whose value is a whole number) and the
// positional arguments.
struct Options {
    std::set<std::string> flags;
    // A list of pairs instead of a map, because --pick may be repeated and its order is kept.
    // value() reads it from the back, all() from the front.
    std::vector<std::pair<std::string, std::string>> values;
    // A repeated count overwrites the one before, so the last given wins, as with value().
    std::map<std::string, std::size_t> counts;
    std::vector<std::string> positional;

    bool has(const std::string& flag) const { return flags.contains(flag); }
    // The last value given, or `fallback`.
    std::string value(std::string_view option, std::string fallback = {}) const {
        // Searches backwards so that a later option overrides an earlier one: with --start A
        // --start B the result is B. An option given with an empty value returns that empty text,
        // not the fallback.
        for (auto it = values.rbegin(); it != values.rend(); ++it)
            if (it->first == option) return it->second;
        return fallback;
    }
    std::vector<std::string> all(std::string_view option) const {
        std::vector<std::string> out;
        for (const auto& [name, v] : values)
            if (name == option) out.push_back(v);
        return out;
    }
    // Keeps "not given" apart from 0, which is a valid count: --hold-after 0 holds once the
    // journal exists, while a missing --hold-after does not hold at all.
    std::optional<std::size_t> count(const std::string& option) const {
        const auto it = counts.find(option);
        return it == counts.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }
};

// Reads args[1...] into `out`; the exit code of a usage fault (64) or of a count that is no whole number
// (2, with the option and value on stderr), or nothing.
std::optional<int> parse_options(const Args& args, std::initializer_list<std::string_view> flags,
                                 std::initializer_list<std::string_view> valued,
                                 std::initializer_list<std::string_view> counted, Options& out) {
    const auto among = [](std::initializer_list<std::string_view> names, const std::string& a) {
        return std::find(names.begin(), names.end(), a) != names.end();
    };
    // Starts at 1 because args[0] is the batch name that batch_command chose by. Options and
    // positional arguments may be mixed in any order; only the order among the positional ones
    // counts.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (among(flags, a)) {
            out.flags.insert(a);
        } else if (among(valued, a) || among(counted, a)) {
            if (i + 1 >= args.size()) return usage_error("batch");
            // Takes the next argument as it stands and moves i past it, so a value that begins
            // with -- is not read as an option.
            const std::string& value = args[++i];
            if (among(counted, a)) {
                // count_value has already written the option and the value to stderr, so only the
                // exit code is left to return.
                const auto n = count_value(a, value);
                if (!n) return 2;
                out.counts[a] = *n;
            } else {
                out.values.emplace_back(a, value);
            }
        } else if (a.starts_with("--")) {
            // Reached only by names in none of the three lists. A word with a single dash falls
            // through to the positional arguments.
            return usage_error("batch");
        } else {
            out.positional.push_back(a);
        }
    }
    return std::nullopt;
}

// Skips the first positional argument, which is ROOT: for ROOT a.txt b.txt it returns a.txt and
// b.txt in that order. With ROOT alone, or nothing, the list is empty, which both callers answer
// with a usage error.
std::vector<std::filesystem::path> log_paths(const Options& options) {
    std::vector<std::filesystem::path> logs;
    for (std::size_t i = 1; i < options.positional.size(); ++i)
        logs.push_back(store::kit::utf8_path(options.positional[i]));
    return logs;
}

// ROOT --mode M [--own CALL] [--start P] [--end P] [--force] [--choose SIDE] LOG... [--commit]
// [--hold-after N]. --hold-after N stops after the N-th replaced log (0: once the journal exists),
// prints "held N" and waits for standard input to close: the crash tests kill it there.
int jccjcg_command(const Args& args) {
    // Arguments are checked in full before the repository is opened: missing parts first, then the
    // mode, the side and the period. A new option must be added both to the lists passed to
    // parse_options and to the help text at BATCH.
    Options options;
    if (const auto exit =
            parse_options(args, {"--force", "--commit"}, {"--mode", "--own", "--start", "--end", "--choose"},
                          {"--hold-after"}, options))
        return *exit;
    const std::string root = options.positional.empty() ? std::string() : options.positional.front();
    const std::string mode = options.value("--mode"), own = options.value("--own");
    const std::string start = options.value("--start"), end = options.value("--end");
    const std::string choose = options.value("--choose");
    const std::vector<std::filesystem::path> logs = log_paths(options);
    const bool force = options.has("--force"), commit = options.has("--commit");
    const std::optional<std::size_t> hold_after = options.count("--hold-after");
    if (root.empty() || mode.empty() || logs.empty()) return usage_error("batch");
    // An empty label is how an unknown mode shows itself, so the list of modes is kept in the
    // batch code and not repeated here.
    if (batches::mode_label(mode).empty()) {
        std::cerr << batches::BAD_MODE_MESSAGE << "\n";
        return 2;
    }
    // An empty side is let through, because only mode E needs one; a side that is given must be
    // one of the two constants in whatever mode.
    if (!choose.empty() && choose != batches::CHOICE_HIS_QTH && choose != batches::CHOICE_JCCJCG) {
        std::cerr << "--choose: " << choose << "\n";
        return 2;
    }
    // A period that is no prefix, or a start after the end, is an invalid value (exit 2 from main);
    // the batch's refusals are exit 1.
    const auto from = store::search::boundary_datetime(start);
    const auto to = store::search::boundary_datetime(end, true);
    // Compared only when both bounds are there, so a period may be open on either side. Equal
    // bounds pass. The exception is thrown outside reporting on purpose, so that it reaches main
    // and becomes exit 2.
    if (from && to && from->local > to->local)
        throw std::invalid_argument(std::string(batches::PERIOD_ORDER_MESSAGE));
    store::storage::Repository repo(store::kit::utf8_path(root));
    std::vector<batches::Candidate> found;
    // The lambda fills found, which lives outside it, and reports success with 0. Any other result
    // of reporting is the exit code and ends the command before found is used.
    if (const int refused = reporting([&] {
            found = batches::collect(repo, logs, own, mode, start, end, force);
            return 0;
        });
        refused != 0)
        return refused;
    if (!commit) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const batches::Candidate& c : found) {
            // May be empty, for instance when the row cannot adopt the chosen side. The row is
            // still listed and counted, with proposal left null.
            const auto proposal = c.proposal(choose);
            nlohmann::ordered_json row = {{"path", store::kit::path_utf8(c.path)},
                                          {"line", c.line},
                                          {"date", c.qso.date},
                                          {"time", c.qso.time},
                                          {"call", c.qso.call},
                                          {"his_qth", c.qso.his_qth},
                                          {"code", c.qso.code},
                                          {"proposal", nullptr}};
            if (proposal) row["proposal"] = {{"his_qth", proposal->his_qth}, {"code", proposal->code}};
            rows.push_back(std::move(row));
        }
        out["candidates"] = std::move(rows);
        out["count"] = found.size();
        std::cout << store::kit::json_text::dump(out, store::kit::json_text::COMPACT) << "\n";
        return 0;
    }
    return reporting([&] {
        // Each selection holds a pointer into found, not a copy. found must therefore stay alive
        // and unchanged until the commit has returned; adding to it or sorting it in between would
        // break the pointers.
        std::vector<batches::Selection> selections;
        for (const batches::Candidate& c : found) {
            // In mode E the side named; rows that cannot adopt it are left out.
            if (mode == batches::MODE_MISMATCH && !c.proposal(choose)) continue;
            // In the other modes candidates arrive here without a look at their proposal, since
            // the test above applies to the mismatch mode alone.
            selections.push_back({&c, choose});
        }
        const batches::Committed done = batches::commit(repo, selections, holding(hold_after));
        nlohmann::ordered_json out = {{"contacts", done.count}, {"files", done.files}};
        std::cout << store::kit::json_text::dump(out, store::kit::json_text::COMPACT) << "\n";
        return 0;
    });
}

// ROOT --own CALL [--limit N] [--start YYYYMMDDHHMM] [--no-code] [--api URL] [--ca FILE] LOG...
// [--commit] [--hold-after N]
int his_qth_command(const Args& args) {
    // The path is: check the arguments, look the calls up, print the rows, then commit if asked.
    // Unlike jccjcg, the listing is printed with --commit as well, so a committing run writes two
    // JSON lines.
    Options given;
    if (const auto exit =
            parse_options(args, {"--no-code", "--commit"}, {"--own", "--start", "--api", "--ca"},
                          {"--limit", "--hold-after"}, given))
        return *exit;
    const std::string root = given.positional.empty() ? std::string() : given.positional.front();
    const std::string own = given.value("--own"), start = given.value("--start");
    const std::string api = given.value("--api", std::string(batches::API)), ca = given.value("--ca");
    const std::vector<std::filesystem::path> logs = log_paths(given);
    const bool include_code = !given.has("--no-code"), commit = given.has("--commit");
    // value_or applies only when --limit is missing. An explicit 0 is kept and then refused by the
    // range check below.
    const std::size_t limit = given.count("--limit").value_or(batches::his_qth::DEFAULT_LIMIT);
    const std::optional<std::size_t> hold_after = given.count("--hold-after");
    if (root.empty() || own.empty() || logs.empty()) return usage_error("batch");
    // A bad limit or start is an invalid value (exit 2 from main); the batch's refusals are exit 1.
    if (limit < 1 || limit > batches::his_qth::MAX_LIMIT)
        throw std::invalid_argument(std::string(batches::his_qth::LIMIT_MESSAGE));
    (void)batches::his_qth::validate_start(start);
    store::storage::Repository repo(store::kit::utf8_path(root));
    // Must be declared before options and outlive the look-up, because options.lookup refers to it
    // and does not copy it.
    const batches::LicenceService service = batches::licence_service(api, ca);
    batches::his_qth::BatchOptions options;
    options.limit = limit;
    options.include_code = include_code;
    options.start_at = start;
    // The batch gets the look-up as a function, so --api and --ca take effect here without
    // lookup_batch having to know about them.
    options.lookup = [&service](std::string_view call) { return batches::request_location(call, service); };
    std::vector<batches::his_qth::Candidate> rows;
    std::string status;
    if (const int refused = reporting([&] {
            // std::tie assigns both halves of the result to the variables outside the lambda,
            // since the rows are needed again for the commit and the status for the listing.
            std::tie(rows, status) = batches::his_qth::lookup_batch(repo, logs, own, options);
            return 0;
        });
        refused != 0)
        return refused;
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
        nlohmann::ordered_json out = {{"path", store::kit::path_utf8(row.path)},
                                      {"line", row.line},
                                      {"call", row.qso.call},
                                      {"proposal", nullptr},
                                      {"note", row.note},
                                      {"selected", row.selected},
                                      {"license_start", row.license_start},
                                      {"license_end", row.license_end}};
        // proposal was put in as null when the object was made. Assigning to it now keeps its
        // place in the output, as ordered_json keeps the order of insertion.
        if (row.after) out["proposal"] = {{"his_qth", row.after->his_qth}, {"code", row.after->code}};
        listed.push_back(std::move(out));
    }
    const nlohmann::ordered_json found = {{"rows", std::move(listed)}, {"status", status}};
    // Flushed so that the rows are out before the commit begins, which may stop in the hold hook
    // or be killed there.
    std::cout << store::kit::json_text::dump(found, store::kit::json_text::COMPACT) << std::endl;
    if (!commit) return 0;
    return reporting([&] {
        // Gets the same rows that were printed, with their selected marks. Nothing is filtered
        // here, in contrast to jccjcg_command, which builds its own selection.
        const batches::Committed done = batches::his_qth::commit(repo, rows, holding(hold_after));
        nlohmann::ordered_json out = {{"contacts", done.count}, {"files", done.files}};
        std::cout << store::kit::json_text::dump(out, store::kit::json_text::COMPACT) << "\n";
        return 0;
    });
}

// ROOT CALL [--api URL] [--ca FILE]
int licence_command(const Args& args) {
    // Has its own parser because args[0] is already ROOT here, so the loop starts at 0, and a
    // third positional argument is an error instead of a log.
    std::string root, call, api = std::string(batches::API), ca;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--api" || a == "--ca") {
            if (i + 1 >= args.size()) return usage_error("licence");
            (a == "--api" ? api : ca) = args[++i];
        } else if (a.starts_with("--")) {
            return usage_error("licence");
        } else if (root.empty()) {
            root = a;
        } else if (call.empty()) {
            call = a;
        } else {
            return usage_error("licence");
        }
    }
    if (root.empty() || call.empty()) return usage_error("licence");
    // The callsign is normalised before it is tested and sent: " call/1 " becomes "CALL/1", which
    // the next line refuses for its slash with exit 2, before any request is made.
    const std::string upper = store::kit::text::ascii_upper(store::kit::text::trim(call));
    if (upper.find('/') != std::string::npos || !batches::domestic_call(upper)) {
        std::cerr << batches::NOT_DOMESTIC_MESSAGE << "\n";
        return 2;
    }
    const batches::LicenceService service = batches::licence_service(api, ca);
    // url and answer are set up front so that the output has both keys whatever happens
    // afterwards; then either verdict or error is added.
    nlohmann::ordered_json out = {{"url", batches::location_url(upper, service.api)}, {"answer", nullptr}};
    int exit = 0;
    // Records the failure in the JSON instead of on stderr. The object is still printed below, and
    // the exit code alone tells the shell that it failed.
    const auto failed = [&](const std::string& message) {
        out["error"] = message;
        exit = 1;
    };
    try {
        // Stored before it is interpreted. If the request fails, answer stays null; if the answer
        // arrives but yields no row, it is printed next to the error, so the two cases can be told
        // apart.
        out["answer"] = batches::request_location(upper, service);
        const auto row = batches::location_from_response(
            out["answer"], upper, store::refdata::locations::load(store::kit::utf8_path(root)));
        out["verdict"] = {{"name", row.value("name", "")},
                          {"qth", batches::_row_qth(row)},
                          {"code", row.value("source_code", "")}};
    } catch (const store::kit::StorageError& e) {
        failed(e.what());
    } catch (const std::invalid_argument& e) {
        failed(e.what());
    } catch (const std::system_error& e) {
        failed(e.what());
    }
    std::cout << store::kit::json_text::dump(out, store::kit::json_text::COMPACT) << "\n";
    return exit;
}

// One decision row as the tool prints it.
nlohmann::ordered_json decision_json(const batches::qsl::Decision& row) {
    // The nullable keys are created first and filled in below, so each row has the same keys in
    // the same order even without a matched contact or changed values.
    nlohmann::ordered_json out = {{"line", row.entry->number}, {"state", row.state},
                                  {"reason", row.reason},      {"path", nullptr},
                                  {"contact_line", nullptr},   {"remarks_after", row.after},
                                  {"his_qth_after", nullptr},  {"code_after", nullptr}};
    // A row without a hit has no log to name, so path and contact_line stay null together.
    if (row.hit) {
        out["path"] = store::kit::path_utf8(row.hit->path());
        out["contact_line"] = row.hit->line;
    }
    if (row.qso_after) {
        out["his_qth_after"] = row.qso_after->his_qth;
        out["code_after"] = row.qso_after->code;
    }
    return out;
}

// --pick LINE:LOG:LINENO ticks the contact at line LINENO of the log LOG (its file name or path) for input
// line LINE; it must be one of the line's candidates or manual candidates.
bool apply_pick(batches::qsl::Plan& plan, const std::string& pick) {
    const std::size_t first = pick.find(':'), last = pick.rfind(':');
    if (first == std::string::npos || first == last) return false;
    const auto line = count_value("--pick", pick.substr(0, first));
    const auto number = count_value("--pick", pick.substr(last + 1));
    if (!line || !number) return false;
    // For 7:a.txt:120 the colons are at 1 and 7, so this takes 5 characters from position 2:
    // a.txt.
    const std::string log = pick.substr(first + 1, last - first - 1);
    for (batches::qsl::Entry& entry : plan.entries) {
        if (entry.number != static_cast<int>(*line)) continue;
        // Proposed candidates are searched before the manual ones, and the first match wins. If
        // two logs in different folders share a file name and a line number, only the path tells
        // them apart.
        for (const auto* list : {&entry.candidates, &entry.manual_candidates}) {
            for (const batches::qsl::Hit& hit : *list) {
                const std::string path = store::kit::path_utf8(hit.path());
                if (hit.line != static_cast<int>(*number) ||
                    (path != log && store::kit::path_utf8(hit.path().filename()) != log))
                    continue;
                // Changes the plan itself, which decisions and commit read later. Returning at
                // once also ends the loops before they go on over an entry that has just been
                // changed.
                batches::qsl::set_selected(entry, hit, true);
                return true;
            }
        }
    }
    std::cerr << "--pick: " << pick << "\n";
    return false;
}

// ROOT --list FILE --own CALL --zone JST|UTC --method METHOD [--encoding E] [--results DIR]
// [--pick LINE:LOG:LINENO]... [--commit] [--hold-after N]
int qsl_command(const Args& args) {
    // Works on one plan throughout: prepare builds it, the picks change it, decisions turns it
    // into the printed rows, and commit gets the plan and not those rows.
    Options options;
    if (const auto exit =
            parse_options(args, {"--commit"},
                          {"--list", "--own", "--zone", "--method", "--encoding", "--results", "--pick"},
                          {"--hold-after"}, options))
        return *exit;
    // ROOT must be the only positional argument. This batch takes no logs on the command line, so
    // a log path given here is a usage error.
    if (options.positional.size() != 1 || options.value("--list").empty() || options.value("--own").empty() ||
        options.value("--zone").empty() || options.value("--method").empty())
        return usage_error("batch");
    store::storage::Repository repo(store::kit::utf8_path(options.positional.front()));
    batches::qsl::Plan plan;
    if (const int refused = reporting([&] {
            plan = batches::qsl::prepare(repo, store::kit::utf8_path(options.value("--list")),
                                         options.value("--own"), options.value("--zone"),
                                         options.value("--method"), options.value("--encoding", "utf-8-sig"));
            return 0;
        });
        refused != 0)
        return refused;
    // Must come before decisions, or the printed rows would not show the picks. The first pick
    // that fails ends the command with exit 2, with nothing printed as rows and nothing committed.
    for (const std::string& pick : options.all("--pick"))
        if (!apply_pick(plan, pick)) return 2;
    std::vector<batches::qsl::Decision> rows;
    if (const int refused = reporting([&] {
            rows = batches::qsl::decisions(plan);
            return 0;
        });
        refused != 0)
        return refused;
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (const auto& row : rows) listed.push_back(decision_json(row));
    std::cout << store::kit::json_text::dump({{"rows", std::move(listed)}}, store::kit::json_text::COMPACT)
              << std::endl;
    if (!options.has("--commit")) return 0;
    // Without --results the files go to reports under ROOT. An empty value given on purpose is
    // passed on as it is.
    const std::string results = options.value("--results", store::kit::path_utf8(repo.root / "reports"));
    const auto optional_path =
        [](const std::optional<std::filesystem::path>& path) -> nlohmann::ordered_json {
        // Both arms are wrapped in the JSON type because the conditional needs one common type; a
        // missing report becomes null.
        return path ? nlohmann::ordered_json(store::kit::path_utf8(*path)) : nlohmann::ordered_json(nullptr);
    };
    return reporting([&] {
        batches::qsl::Committed done;
        // This failure is caught inside reporting because it carries paths that a plain message
        // would lose. Other exceptions pass through to reporting.
        try {
            done = batches::qsl::commit(repo, plan, store::kit::utf8_path(results),
                                        holding(options.count("--hold-after")));
        } catch (const batches::qsl::BatchFailure& failure) {
            // A stop names the files to look at besides its text.
            std::cerr << failure.what() << "\n"
                      << store::kit::path_utf8(failure.csv) << "\n"
                      << store::kit::path_utf8(failure.journal) << "\n";
            // The two reports may be missing when the batch stops, so their lines are printed only
            // if they exist; the CSV and journal lines above come in any case.
            if (failure.result_report) std::cerr << store::kit::path_utf8(*failure.result_report) << "\n";
            if (failure.unprocessed_report)
                std::cerr << store::kit::path_utf8(*failure.unprocessed_report) << "\n";
            return 1;
        }
        // The reports are not part of the commit's result; their paths are worked out from the
        // journal, and each may be absent.
        const auto [report, unprocessed] = batches::qsl::report_paths(done.journal);
        nlohmann::ordered_json saved = nlohmann::ordered_json::array();
        for (const auto& path : done.saved) saved.push_back(store::kit::path_utf8(path));
        const nlohmann::ordered_json out = {{"csv", store::kit::path_utf8(done.csv)},
                                            {"journal", store::kit::path_utf8(done.journal)},
                                            {"result_report", optional_path(report)},
                                            {"unprocessed_report", optional_path(unprocessed)},
                                            {"saved", std::move(saved)}};
        std::cout << store::kit::json_text::dump(out, store::kit::json_text::COMPACT) << "\n";
        return 0;
    });
}

// Passes args on whole, with the batch name still at index 0, which is why parse_options starts at
// 1. An unknown name gets the same usage error as an empty list.
int batch_command(const Args& args) {
    if (args.empty()) return usage_error("batch");
    if (args[0] == "jccjcg") return jccjcg_command(args);
    if (args[0] == "his-qth") return his_qth_command(args);
    if (args[0] == "qsl") return qsl_command(args);
    return usage_error("batch");
}

// Ties the word batch to batch_command and its help. The three forms share one help text, so a
// change to the options of one of them has to be made here as well as in its parse_options call.
const Registrar BATCH(
    "batch",
    "batch jccjcg ROOT --mode code_to_qth|rmks_to_both|rmks_to_pref|qth_to_code|mismatch [--own CALL]\n"
    "      [--start PERIOD] [--end PERIOD] [--force] [--choose his_qth|jccjcg] LOG... [--commit] "
    "[--hold-after N]\n"
    "      without --commit prints the candidates of the mode as one JSON object (each with its proposal, "
    "for\n"
    "      mode E the --choose side); with --commit commits them all (mode E: the rows that can adopt the\n"
    "      --choose side) and prints {\"contacts\": n, \"files\": m}. --hold-after N stops after the N-th "
    "replaced\n"
    "      log (0: once the journal exists), prints \"held N\" and waits for standard input to close (crash\n"
    "      tests). Refusals on stderr, exit 1; an invalid period or value exit 2.\n"
    "batch his-qth ROOT --own CALL [--limit N] [--start YYYYMMDDHHMM] [--no-code] [--api URL] [--ca FILE]\n"
    "      LOG... [--commit] [--hold-after N]\n"
    "      one paced run of the licence look-up: prints {\"rows\": [...], \"status\": text} (each row with "
    "its\n"
    "      proposal or null, note, selected and licence texts); with --commit then saves the selected rows "
    "and\n"
    "      prints {\"contacts\": n, \"files\": m}. --api and --ca: the service's address and the only CA\n"
    "      trusted. Exit codes and --hold-after as batch jccjcg.\n"
    "batch qsl ROOT --list FILE --own CALL --zone JST|UTC --method METHOD [--encoding E] [--results DIR]\n"
    "      [--pick LINE:LOG:LINENO]... [--commit] [--hold-after N]\n"
    "      matches the receipt list FILE against the logs and prints {\"rows\": [...]}, one decision per\n"
    "      receipt line; --pick selects a contact for a line; with --commit then writes the QSL marks and\n"
    "      prints the result files (csv, journal, reports, saved logs). Exit codes and --hold-after as\n"
    "      batch jccjcg.",
    batch_command);

// A command of its own and not a form of batch, since it asks about a single callsign and changes
// no log. ROOT is needed only to load the location data that the answer is matched against.
const Registrar LICENCE("licence",
                        "licence ROOT CALL [--api URL] [--ca FILE]\n"
                        "      asks the licence database about one Japanese callsign and prints {\"url\", "
                        "\"answer\", \"verdict\"}\n"
                        "      (verdict: name, qth, code of the master row) or, when no single row answers, "
                        "{\"url\", \"answer\",\n"
                        "      \"error\"} with exit 1; a portable or foreign callsign exit 2.",
                        licence_command);

}  // namespace
}  // namespace kavlo::tool
