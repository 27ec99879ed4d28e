// kavlo-tool pota: the POTA activator files from the shell, through the same preparation and
// several-file output as the POTA dialog.

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "interchange/pota_export.h"
#include "store/kit/paths.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {

void print_saved(const std::function<std::vector<std::filesystem::path>()>& save) {
    try {
        for (const auto& path : save()) std::cout << store::kit::path_utf8(path) << "\n";
    } catch (const interchange::pota_export::PotaSaveFailure& e) {
        for (const auto& path : e.saved) std::cout << store::kit::path_utf8(path) << "\n";
        throw;
    }
}

namespace {

namespace pota = interchange::pota_export;

// Prints each file created; a refusal or failure goes to stderr with exit 1 (after a failure in the
// middle, the files already written stay and are printed).
int pota_command(const Args& args) {
    if (args.empty()) return usage_error("pota");
    std::string parks, operator_call, state;
    bool parks_given = false;
    std::vector<std::filesystem::path> logs;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (!option.starts_with("--")) {
            logs.push_back(store::kit::utf8_path(option));
            continue;
        }
        if (i + 1 == args.size()) return usage_error("pota");
        const std::string& value = args[++i];
        if (option == "--parks") {
            parks = value;
            parks_given = true;
        } else if (option == "--operator") {
            operator_call = value;
        } else if (option == "--state") {
            state = value;
        } else {
            return usage_error("pota");
        }
    }
    if (!parks_given || logs.empty()) return usage_error("pota");

    return reporting([&] {
        store::storage::Repository repo(store::kit::utf8_path(args[0]));
        // The logs name the own callsign, which is also the operating one; the operator defaults to
        // its part before "/", as in the dialog.
        const auto identity = store::storage::file_identity(logs.front());
        if (!identity) throw std::invalid_argument("自局を特定できないログ名です。");
        const std::string own = identity->station;
        if (operator_call.empty()) operator_call = own.substr(0, own.find('/'));
        const pota::PotaPlan plan =
            pota::prepare(repo, logs, own, own, operator_call, parks, "", "", "", state);
        std::filesystem::create_directories(repo.pota_output);
        print_saved([&] { return pota::save(plan, store::kit::path_utf8(repo.pota_output)); });
        for (const std::string& warning : plan.warnings) std::cerr << warning << "\n";
        return 0;
    });
}

const Registrar POTA(
    "pota",
    "pota ROOT --parks LIST [--operator CALL] [--state S] LOG...\n"
    "      writes one ADIF file per park and UTC date, {CALL}@{PARK}-{YYYYMMDD}[_NNN].adi, into\n"
    "      ROOT/output/pota (made when missing) and prints each path. CALL: the own callsign of the LOG\n"
    "      names, which must all share it (also STATION_CALLSIGN); OPERATOR defaults to its part\n"
    "      before \"/\". LIST: park references such as JA-1222, several separated by spaces or commas\n"
    "      (every contact goes into each park's file). S: MY_STATE. A refusal prints its message and\n"
    "      exits 1; a failure after some files names them on stderr, prints them, and exits 1.",
    pota_command);

}  // namespace
}  // namespace kavlo::tool
