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

// The row as to_json(row) dumps it compactly, written straight: a batch writes one for every callsign.
void append_row(std::string& out, const store::refdata::countries::CountryRow& row) {
    using store::kit::json_text::append_quoted;
    out += "{\"country\": ";
    append_quoted(out, row.country);
    out += ", \"continent\": ";
    append_quoted(out, row.continent);
    out += ", \"entity_prefix\": ";
    append_quoted(out, row.entity_prefix);
    out += ", \"cq\": ";
    out += std::to_string(row.cq);
    out += ", \"itu\": ";
    out += std::to_string(row.itu);
    out += ", \"matched\": ";
    append_quoted(out, row.matched);
    out += '}';
}

// country ROOT --batch [DATE]: one callsign per line of standard input, one compact JSON line (the row or
// null) per callsign, all against one loaded table. The answers go out in large writes, but always
// before a read that may wait for more input, so a program can also feed it one line at a time.
int country_batch(const store::refdata::countries::Countries& table, std::optional<std::string_view> when) {
    std::streambuf* in = std::cin.rdbuf();
    std::string call, out;
    const auto write = [&](bool flush) {
        std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
        out.clear();
        if (flush) std::cout.flush();
    };
    for (;;) {
        call.clear();
        bool line = false;
        for (;;) {
            if (!out.empty() && in->in_avail() <= 0) write(true);  // the next read may wait
            const int c = in->sbumpc();
            if (c == std::char_traits<char>::eof()) break;
            line = true;
            if (c == '\n') break;
            call.push_back(static_cast<char>(c));
        }
        if (!line) break;
        if (!call.empty() && call.back() == '\r') call.pop_back();
        const auto row = table.lookup(call, when);
        if (row) {
            append_row(out, *row);
        } else {
            out += "null";
        }
        out += '\n';
        if (out.size() >= 65536) write(false);
    }
    write(true);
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
