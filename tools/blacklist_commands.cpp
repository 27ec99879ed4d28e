// kavlo-tool blacklist: the callsign blacklist of a data root from the shell.

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/refdata/blacklist.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace bl = store::refdata::blacklist;
using nlohmann::ordered_json;

void print(const std::vector<bl::Entry>& entries) {
    for (const bl::Entry& e : entries) {
        const ordered_json row = {{"call", e.call}, {"memo", e.memo}, {"portable", e.portable}};
        std::cout << store::kit::json_text::dump(row, store::kit::json_text::COMPACT) << '\n';
    }
}

// blacklist ROOT: every entry in file order; match CALL: the entries that match, in list order; add and
// remove: one change of the file, nothing printed. One JSON line per entry. A refused change or file
// is a refusal: its text on stderr, exit 1.
int blacklist_command(const Args& args) {
    const bool list = args.size() == 1;
    const bool add = args.size() == 4 && args[1] == "add";
    const bool remove = args.size() == 3 && args[1] == "remove";
    const bool match = args.size() == 3 && args[1] == "match";
    if (!list && !add && !remove && !match) return usage_error("blacklist");
    // The store's value errors (a call or memo it refuses, a call listed already) are refusals like
    // its StorageErrors, not wrong use of the tool.
    return reporting([&] {
        bl::Blacklist blacklist(store::kit::utf8_path(args[0]));
        if (list) {
            print(blacklist.entries);
        } else if (match) {
            print(blacklist.matching(args[2]));
        } else if (add) {
            blacklist.update(bl::Entry{args[2], args[3]});
        } else {
            blacklist.update(std::nullopt, args[2]);
        }
        return 0;
    });
}

const Registrar BLACKLIST("blacklist", "blacklist ROOT [add CALL MEMO | remove CALL | match CALL]",
                          blacklist_command);

}  // namespace
}  // namespace kavlo::tool
