// kavlo-tool batch jccjcg: the JCC/JCG maintenance batch from the shell: the candidates of one mode as
// JSON, or with --commit the commit of all of them.

#include <charconv>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batches/his_qth_batch.h"
#include "batches/jccjcg_batch.h"
#include "batches/licence_lookup.h"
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
    return [hold_after](std::size_t replaced) {
        if (!hold_after || replaced != *hold_after) return;
        std::cout << "held " << replaced << std::endl;
        (void)read_stdin();
    };
}

std::optional<std::size_t> count_value(const std::string& option, const std::string& value) {
    std::size_t n = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || ptr != value.data() + value.size() || value.empty()) {
        std::cerr << option << ": " << value << "\n";
        return std::nullopt;
    }
    return n;
}

// ROOT --mode M [--own CALL] [--start P] [--end P] [--force] [--choose SIDE] LOG... [--commit]
// [--hold-after N]. --hold-after N stops after the N-th replaced log (0: once the journal exists),
// prints "held N" and waits for standard input to close: the crash tests kill it there.
int jccjcg_command(const Args& args) {
    std::string root, mode, own, start, end, choose;
    std::vector<std::filesystem::path> logs;
    bool force = false, commit = false;
    std::optional<std::size_t> hold_after;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--force") {
            force = true;
        } else if (a == "--commit") {
            commit = true;
        } else if (a == "--mode" || a == "--own" || a == "--start" || a == "--end" || a == "--choose" ||
                   a == "--hold-after") {
            if (i + 1 >= args.size()) return usage_error("batch");
            const std::string& value = args[++i];
            if (a == "--mode") mode = value;
            if (a == "--own") own = value;
            if (a == "--start") start = value;
            if (a == "--end") end = value;
            if (a == "--choose") choose = value;
            if (a == "--hold-after") {
                std::size_t n = 0;
                const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
                if (ec != std::errc() || ptr != value.data() + value.size()) {
                    std::cerr << "--hold-after: " << value << "\n";
                    return 2;
                }
                hold_after = n;
            }
        } else if (a.starts_with("--")) {
            return usage_error("batch");
        } else if (root.empty()) {
            root = a;
        } else {
            logs.push_back(store::kit::utf8_path(a));
        }
    }
    if (root.empty() || mode.empty() || logs.empty()) return usage_error("batch");
    if (batches::mode_label(mode).empty()) {
        std::cerr << batches::BAD_MODE_MESSAGE << "\n";
        return 2;
    }
    if (!choose.empty() && choose != batches::CHOICE_HIS_QTH && choose != batches::CHOICE_JCCJCG) {
        std::cerr << "--choose: " << choose << "\n";
        return 2;
    }
    // A period that is no prefix, or a start after the end, is an invalid value (exit 2 from main);
    // the batch's refusals are exit 1.
    const auto from = store::search::boundary_datetime(start);
    const auto to = store::search::boundary_datetime(end, true);
    if (from && to && from->local > to->local)
        throw std::invalid_argument(std::string(batches::PERIOD_ORDER_MESSAGE));
    store::storage::Repository repo(store::kit::utf8_path(root));
    std::vector<batches::Candidate> found;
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
        std::vector<batches::Selection> selections;
        for (const batches::Candidate& c : found) {
            // In mode E the side named; rows that cannot adopt it are left out.
            if (mode == batches::MODE_MISMATCH && !c.proposal(choose)) continue;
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
    std::string root, own, start, api = std::string(batches::API), ca;
    std::vector<std::filesystem::path> logs;
    bool include_code = true, commit = false;
    std::size_t limit = batches::his_qth::DEFAULT_LIMIT;
    std::optional<std::size_t> hold_after;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--no-code") {
            include_code = false;
        } else if (a == "--commit") {
            commit = true;
        } else if (a == "--own" || a == "--limit" || a == "--start" || a == "--api" || a == "--ca" ||
                   a == "--hold-after") {
            if (i + 1 >= args.size()) return usage_error("batch");
            const std::string& value = args[++i];
            if (a == "--own") own = value;
            if (a == "--start") start = value;
            if (a == "--api") api = value;
            if (a == "--ca") ca = value;
            if (a == "--limit" || a == "--hold-after") {
                const auto n = count_value(a, value);
                if (!n) return 2;
                if (a == "--limit") {
                    limit = *n;
                } else {
                    hold_after = *n;
                }
            }
        } else if (a.starts_with("--")) {
            return usage_error("batch");
        } else if (root.empty()) {
            root = a;
        } else {
            logs.push_back(store::kit::utf8_path(a));
        }
    }
    if (root.empty() || own.empty() || logs.empty()) return usage_error("batch");
    // A bad limit or start is an invalid value (exit 2 from main); the batch's refusals are exit 1.
    if (limit < 1 || limit > batches::his_qth::MAX_LIMIT)
        throw std::invalid_argument(std::string(batches::his_qth::LIMIT_MESSAGE));
    (void)batches::his_qth::validate_start(start);
    store::storage::Repository repo(store::kit::utf8_path(root));
    const batches::LicenceService service = batches::licence_service(api, ca);
    batches::his_qth::BatchOptions options;
    options.limit = limit;
    options.include_code = include_code;
    options.start_at = start;
    options.lookup = [&service](std::string_view call) { return batches::request_location(call, service); };
    std::vector<batches::his_qth::Candidate> rows;
    std::string status;
    if (const int refused = reporting([&] {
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
        if (row.after) out["proposal"] = {{"his_qth", row.after->his_qth}, {"code", row.after->code}};
        listed.push_back(std::move(out));
    }
    const nlohmann::ordered_json found = {{"rows", std::move(listed)}, {"status", status}};
    std::cout << store::kit::json_text::dump(found, store::kit::json_text::COMPACT) << std::endl;
    if (!commit) return 0;
    return reporting([&] {
        const batches::Committed done = batches::his_qth::commit(repo, rows, holding(hold_after));
        nlohmann::ordered_json out = {{"contacts", done.count}, {"files", done.files}};
        std::cout << store::kit::json_text::dump(out, store::kit::json_text::COMPACT) << "\n";
        return 0;
    });
}

// ROOT CALL [--api URL] [--ca FILE]
int licence_command(const Args& args) {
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
    const std::string upper = store::kit::text::ascii_upper(store::kit::text::trim(call));
    if (upper.find('/') != std::string::npos || !batches::domestic_call(upper)) {
        std::cerr << batches::NOT_DOMESTIC_MESSAGE << "\n";
        return 2;
    }
    const batches::LicenceService service = batches::licence_service(api, ca);
    nlohmann::ordered_json out = {{"url", batches::location_url(upper, service.api)}, {"answer", nullptr}};
    int exit = 0;
    const auto failed = [&](const std::string& message) {
        out["error"] = message;
        exit = 1;
    };
    try {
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

int batch_command(const Args& args) {
    if (args.empty()) return usage_error("batch");
    if (args[0] == "jccjcg") return jccjcg_command(args);
    if (args[0] == "his-qth") return his_qth_command(args);
    return usage_error("batch");
}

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
    "      trusted. Exit codes and --hold-after as batch jccjcg.",
    batch_command);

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
