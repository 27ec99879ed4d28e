// kavlo-tool dxcc and jccjcg-check: the award checkers' scans from the shell, the very scans their
// windows run, printed as JSON.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "awards/dxcc.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace json_text = store::kit::json_text;

int dxcc_command(const Args& args) {
    if (args.size() != 2) return usage_error("dxcc");
    return reporting([&] {
        store::storage::Repository repo(store::kit::utf8_path(args[0]));
        const awards::dxcc::Result result = awards::dxcc::aggregate(repo, args[1]);
        std::cout << json_text::dump(awards::dxcc::to_json(result), json_text::INDENTED_NEWLINE);
        return 0;
    });
}

const Registrar DXCC(
    "dxcc",
    "dxcc ROOT CALL\n"
    "      Counts the DXCC entities of the own station CALL (its base call; the logs of its portable and\n"
    "      area forms too) in ROOT's amateur logs and prints the result as JSON: files, qsos, worked and\n"
    "      confirmed entities, each entity with ident, name, deleted, qsos, confirmed, unconfirmed and the\n"
    "      names it bore on its contact dates, the unresolved contacts with their reasons, and the problem\n"
    "      lines of the logs. A CALL without a base call, a country table that cannot be loaded or a log\n"
    "      that cannot be opened is refused (exit 1).",
    dxcc_command);

}  // namespace
}  // namespace kavlo::tool
