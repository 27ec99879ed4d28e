// kavlo-tool award and award-ledger: award units and the award ledger from the shell, through the same
// log selection, unit rule, counts and ledger as the award workspace.

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "awards/award_ledger.h"
#include "awards/award_registry.h"
#include "awards/award_tally.h"
#include "interchange/exporting.h"
#include "interchange/sota_export.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/refdata/countries.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace fs = std::filesystem;
namespace json_text = store::kit::json_text;
using nlohmann::ordered_json;

// A name outside the award table is an invalid value of the command line (exit 2).
void check_award(const std::string& award) {
    if (!awards::registry::find(award))
        throw std::invalid_argument(std::string(awards::registry::UNKNOWN_AWARD));
}

int award_command(const Args& args) {
    if (args.size() < 2) return usage_error("award");
    std::string start, end;
    bool qsl_only = false, tally = false;
    std::vector<fs::path> logs;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (!option.starts_with("--")) {
            logs.push_back(store::kit::utf8_path(option));
        } else if (option == "--qsl-only") {
            qsl_only = true;
        } else if (option == "--tally") {
            tally = true;
        } else if (i + 1 == args.size()) {
            return usage_error("award");
        } else if (option == "--start") {
            start = args[++i];
        } else if (option == "--end") {
            end = args[++i];
        } else {
            return usage_error("award");
        }
    }
    if (logs.empty()) return usage_error("award");
    const std::string& award = args[1];
    check_award(award);
    const std::string lower = interchange::sota_export::minute_boundary(start);
    const std::string upper = interchange::sota_export::minute_boundary(end, true);
    return reporting([&] {
        const fs::path root = store::kit::utf8_path(args[0]);
        store::storage::Repository repo(root);
        const auto selection = interchange::exporting::select_rows(repo, logs, lower, upper);
        std::optional<store::refdata::countries::Countries> countries;
        if (awards::tally::needs_countries(award)) countries.emplace(store::refdata::countries::load(root));
        const auto* table = countries ? &*countries : nullptr;
        if (tally) {
            std::cout << json_text::dump(awards::tally::tally(award, selection.second, table, qsl_only),
                                         json_text::INDENTED_NEWLINE);
            return 0;
        }
        // One line per contact as it is made: no list of records is held.
        std::string line;
        awards::tally::each_record(award, selection.second, table, qsl_only, [&](ordered_json&& record) {
            line = json_text::dump(record, json_text::COMPACT);
            line += '\n';
            std::cout << line;
        });
        return 0;
    });
}

const Registrar AWARD(
    "award",
    "award ROOT AWARD [--start P] [--end P] [--qsl-only] [--tally] LOG...\n"
    "      The award records of the logs' contacts (P: a leading part of YYYYMMDDhhmm, JST; --qsl-only:\n"
    "      confirmed contacts only), one JSON object per line with the unit rule's keys in order; a\n"
    "      contact whose rule fails gives a problem row with \"_candidate_error\": true. With --tally one\n"
    "      JSON object instead: rows, problems, distinct units and the family's figures (AJA stats,\n"
    "      special-award metrics). An award outside the award table exits 2, a refusal 1.",
    award_command);

int ledger_command(const Args& args) {
    if (args.size() < 3) return usage_error("award-ledger");
    std::string profile(awards::ledger::DEFAULT_PROFILE), owners, action, register_text;
    std::string state(awards::ledger::CERTIFIED);
    bool remaining = false, state_given = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--remaining") {
            remaining = true;
        } else if (option == "show" && action.empty()) {
            action = option;
        } else if (option == "register" && action.empty() && i + 1 < args.size()) {
            action = option;
            register_text = args[++i];
        } else if (i + 1 == args.size()) {
            return usage_error("award-ledger");
        } else if (option == "--profile") {
            profile = args[++i];
        } else if (option == "--owners") {
            owners = args[++i];
        } else if (option == "--state") {
            state = args[++i];
            state_given = true;
        } else {
            return usage_error("award-ledger");
        }
    }
    if (action.empty() || (action == "show" && (remaining || state_given)))
        return usage_error("award-ledger");
    check_award(args[1]);
    return reporting([&] {
        awards::ledger::Ledger ledger(store::kit::utf8_path(args[0]), args[1], profile, owners);
        if (action == "show") {
            std::cout << json_text::dump(ledger.data, json_text::INDENTED_NEWLINE);
        } else {
            std::cout << ledger.import_units(register_text, remaining, state) << "\n";
        }
        return 0;
    });
}

const Registrar AWARD_LEDGER(
    "award-ledger",
    "award-ledger ROOT AWARD [--profile P] [--owners O] show | register TEXT [--remaining] [--state S]\n"
    "      The ledger of AWARD for the profile P (default 特記なし) and the owners text O (default empty) "
    "in\n"
    "      ROOT/config/awards. show: prints the ledger document. register: registers the units of TEXT\n"
    "      (separated by commas, semicolons or blanks; with --remaining the units still missing, and the\n"
    "      rest of the award's list is registered) with the state S (default 認定済み), saves and prints\n"
    "      the number of units. An award outside the award table exits 2, a refusal 1.",
    ledger_command);

}  // namespace
}  // namespace kavlo::tool
