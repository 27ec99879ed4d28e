// kavlo-tool country and location: the reference-data look-ups of a data root from the shell.

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "store/kit/json_text.h"
#include "store/refdata/countries.h"
#include "store/refdata/locations.h"
#include "store/storage/guarded_file.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

using nlohmann::ordered_json;

ordered_json looked_up(const store::refdata::countries::Countries& table, std::string_view call,
                       std::optional<std::string_view> when) {
    const auto row = table.lookup(call, when);
    return row ? store::refdata::countries::to_json(*row) : ordered_json(nullptr);
}

// country ROOT --batch [DATE]: one callsign per line of standard input, one compact JSON line (the row or
// null) per callsign, all against one loaded table. Output is flushed whenever the input read so far is
// used up, so a program can also feed it one line at a time.
int country_batch(const store::refdata::countries::Countries& table, std::optional<std::string_view> when) {
    std::string call;
    while (std::getline(std::cin, call)) {
        if (!call.empty() && call.back() == '\r') call.pop_back();
        std::cout << store::kit::json_text::dump(looked_up(table, call, when), store::kit::json_text::COMPACT)
                  << '\n';
        if (std::cin.rdbuf()->in_avail() <= 0) std::cout.flush();
    }
    return 0;
}

// country ROOT CALL [DATE]: the looked-up row as JSON, or null.
int country_command(const Args& args) {
    if (args.size() < 2 || args.size() > 3) return usage_error("country");
    const bool batch = args[1] == "--batch";
    const store::refdata::countries::Countries table =
        store::refdata::countries::load(store::kit::utf8_path(args[0]));
    std::optional<std::string_view> when;
    if (args.size() == 3) when = args[2];
    if (batch) return country_batch(table, when);
    std::cout << store::kit::json_text::dump(looked_up(table, args[1], when),
                                             store::kit::json_text::INDENTED_NEWLINE);
    return 0;
}

// location ROOT QUERY: the master rows (overrides merged) that match the query, in master order.
int location_command(const Args& args) {
    if (args.size() != 2) return usage_error("location");
    const ordered_json data = store::refdata::locations::load(store::kit::utf8_path(args[0]));
    ordered_json out = ordered_json::array();
    for (auto& row : store::refdata::locations::find(data, args[1])) out.push_back(std::move(row));
    std::cout << store::kit::json_text::dump(out, store::kit::json_text::INDENTED_NEWLINE);
    return 0;
}

const Registrar COUNTRY("country",
                        "country ROOT CALL [DATE] | country ROOT --batch [DATE] < [one callsign per line]",
                        country_command);
const Registrar LOCATION("location", "location ROOT QUERY", location_command);

}  // namespace
}  // namespace kavlo::tool
