// kavlo-tool sota: the SOTA CSV files from the shell, through the same selection, preparation and
// several-file output as the SOTA dialog.

#include <filesystem>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "interchange/pota_export.h"
#include "interchange/sota_export.h"
#include "store/kit/paths.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace sota = interchange::sota_export;

// One --other value: FILE:LINE=REF, FILE being the log's file name.
struct Other {
    // Compared with the last component of a contact's path, so a value given with folders in front
    // would match nothing.
    std::string file;
    int line = 0;
    std::string summit;
};

bool parse_other(const std::string& value, Other& out) {
    const std::size_t equals = value.find('=');
    const std::size_t colon = value.rfind(':', equals);
    if (equals == std::string::npos || colon == std::string::npos || colon == 0) return false;
    const std::string number = value.substr(colon + 1, equals - colon - 1);
    // Nine digits at most keep std::stoi within int, as 999999999 is below 2147483647; a longer
    // number would make it throw. The digit check also refuses signs and spaces.
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // The summit is passed on as written, even when empty ("a.log:3="); its form is not checked
    // here.
    out = Other{value.substr(0, colon), std::stoi(number), value.substr(equals + 1)};
    return true;
}

// Prints each file created; a refusal or failure goes to stderr with exit 1 (after a failure in the
// middle, the files already written stay and are printed).
int sota_command(const Args& args) {
    if (args.empty()) return usage_error("sota");
    std::string kind, own_summit, start, end, comment;
    std::vector<Other> others;
    std::vector<std::filesystem::path> logs;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Whatever does not begin with "--" is a LOG, wherever it stands among the options. Their
        // order is kept, because the first one decides the station.
        if (!option.starts_with("--")) {
            logs.push_back(store::kit::utf8_path(option));
            continue;
        }
        if (i + 1 == args.size()) return usage_error("sota");
        const std::string& value = args[++i];
        if (option == "--kind") {
            kind = value;
        } else if (option == "--summit") {
            own_summit = value;
        } else if (option == "--start") {
            start = value;
        } else if (option == "--end") {
            end = value;
        } else if (option == "--comment") {
            comment = value;
        } else if (option == "--other") {
            // The entry is added first and filled in place; when parsing fails the command ends,
            // so the half-filled entry is never used.
            others.emplace_back();
            if (!parse_other(value, others.back())) return usage_error("sota");
        } else {
            return usage_error("sota");
        }
    }
    if (kind.empty() || logs.empty()) return usage_error("sota");

    // Wrong usage has returned 64 by now. From here on, refusals are thrown and become exit 1 in
    // reporting().
    return reporting([&] {
        store::storage::Repository repo(store::kit::utf8_path(args[0]));
        // Only the first log's name is read for the own station; the selection then receives that
        // station together with all the logs.
        const auto identity = store::storage::file_identity(logs.front());
        if (!identity) throw std::invalid_argument("自局を特定できないログ名です。");
        const sota::Selection selection = sota::select(repo, logs, identity->station, start, end);
        // Every --other must name a selected contact: a mistyped one would otherwise vanish silently.
        sota::SummitMap summits;
        // The search goes on after a match, so two selected logs with the same file name in
        // different folders both get the summit for that line. When two --other values name one
        // contact, the later one wins.
        for (const Other& other : others) {
            bool found = false;
            for (const auto& row : selection.rows) {
                if (store::kit::path_utf8(row.path().filename()) == other.file && row.line() == other.line) {
                    summits[sota::key(row)] = other.summit;
                    found = true;
                }
            }
            if (!found)
                throw std::invalid_argument(other.file + ":" + std::to_string(other.line) +
                                            " 対象の交信が見つかりません。");
        }
        // The plan is complete before the output folder is made, so an exception up to this point
        // leaves nothing on disk.
        const sota::SotaPlan plan = sota::prepare(selection, kind, own_summit, summits, comment);
        std::filesystem::create_directories(repo.sota_output);
        print_saved([&] {
            return interchange::pota_export::save_files(plan.sessions, plan.files,
                                                        store::kit::path_utf8(repo.sota_output));
        });
        // Warnings come after the saved paths and on stderr, which keeps standard output a plain
        // list of files. If saving throws, they are not printed.
        for (const std::string& warning : plan.warnings) std::cerr << warning << "\n";
        return 0;
    });
}

const Registrar SOTA(
    "sota",
    "sota ROOT --kind activator|chaser|s2s [--summit REF] [--start PERIOD] [--end PERIOD]\n"
    "      [--other FILE:LINE=REF]... [--comment TEXT] LOG...\n"
    "      writes one SOTA CSV V2 file per UTC date, SOTA_{CALL}_{KIND}_{SUMMIT}_{YYYYMMDD}[_NNN].csv,\n"
    "      into ROOT/output/sota (made when missing) and prints each path. CALL: the own callsign of\n"
    "      the LOG names, which must all share it. REF: a summit such as JA/ST-001; --summit is the own\n"
    "      summit (required for activator and s2s, ignored for chaser). PERIOD: a leading part of\n"
    "      YYYYMMDDhhmm (JST; start from its first minute, end to its last). --other gives the other\n"
    "      station's summit of one contact, FILE being the log's file name and LINE its line number\n"
    "      (as in the messages); required for every contact of chaser and s2s, optional for\n"
    "      activator. A refusal prints its message and exits 1; a failure after some files names them\n"
    "      on stderr, prints them, and exits 1.",
    sota_command);

}  // namespace
}  // namespace kavlo::tool
