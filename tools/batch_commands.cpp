// kavlo-tool batch jccjcg: the JCC/JCG maintenance batch from the shell: the candidates of one mode as
// JSON, or with --commit the commit of all of them.

#include <charconv>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batches/jccjcg_batch.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/search/time_range.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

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
        const auto hold = [&](std::size_t replaced) {
            if (!hold_after || replaced != *hold_after) return;
            std::cout << "held " << replaced << std::endl;
            (void)read_stdin();
        };
        const batches::Committed done = batches::commit(repo, selections, hold);
        nlohmann::ordered_json out = {{"contacts", done.count}, {"files", done.files}};
        std::cout << store::kit::json_text::dump(out, store::kit::json_text::COMPACT) << "\n";
        return 0;
    });
}

int batch_command(const Args& args) {
    if (args.empty()) return usage_error("batch");
    if (args[0] == "jccjcg") return jccjcg_command(args);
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
    "      tests). Refusals on stderr, exit 1; an invalid period or value exit 2.",
    batch_command);

}  // namespace
}  // namespace kavlo::tool
