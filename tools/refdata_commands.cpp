// kavlo-tool country and location: the reference-data look-ups of a data root from the shell.

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "store/refdata/countries.h"
#include "store/storage/guarded_file.h"
#include "store/kit/json_text.h"
#include "store/refdata/locations.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

using nlohmann::ordered_json;

// country ROOT CALL [DATE]: the looked-up row as JSON, or null.
int country_command(const Args& args) {
    if (args.size() < 2 || args.size() > 3) return usage_error("country");
    const store::refdata::countries::Countries table = store::refdata::countries::load(store::kit::utf8_path(args[0]));
    std::optional<std::string_view> when;
    if (args.size() == 3) when = args[2];
    const auto row = table.lookup(args[1], when);
    const ordered_json out = row ? store::refdata::countries::to_json(*row) : ordered_json(nullptr);
    std::cout << store::kit::json_text::dump(out, store::kit::json_text::INDENTED_NEWLINE);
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

const Registrar COUNTRY("country", "country ROOT CALL [DATE]", country_command);
const Registrar LOCATION("location", "location ROOT QUERY", location_command);

}  // namespace
}  // namespace kavlo::tool
