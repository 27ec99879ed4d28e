// kavlo-tool parse, kv-line and normalize: the KV format and the entry normalisers from the shell.

#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/kv_format.h"
#include "store/logfile/model.h"
#include "store/storage/log_reader.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

using nlohmann::ordered_json;

// Each issue becomes a three-element array such as [12, reason, raw text], so issues and notices
// share one row layout.
ordered_json issue_rows(const std::vector<store::logfile::Issue>& issues) {
    ordered_json rows = ordered_json::array();
    for (const store::logfile::Issue& i : issues) rows.push_back({i.line, i.reason, i.raw});
    return rows;
}

// args[0] is still --count here, so files start at index 1. Each row is printed before the next
// file is read: if the third of four is missing, two rows are already out when the exception ends
// the command with exit 1 in main.
int parse_count(const Args& args) {
    if (args.size() < 2) return usage_error("parse");
    // One buffer and one parse reused from file to file.
    store::storage::LogReader reader;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::optional<store::logfile::Log> read = reader.read(store::kit::utf8_path(args[i]));
        if (!read)
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), args[i]);
        const store::logfile::Log& log = *read;
        std::cout << args[i] << '\t' << log.record_count() << '\t' << log.issues().size() << '\t'
                  << log.notices().size() << '\n';
    }
    return 0;
}

// A first argument of --count is taken as the option, so a file of that name needs a path such as
// ./--count.
int parse_command(const Args& args) {
    if (!args.empty() && args[0] == "--count") return parse_count(args);
    if (args.size() != 1) return usage_error("parse");
    const store::logfile::Log log = store::logfile::parse(read_file(args[0]));
    ordered_json out;
    out["bom"] = log.bom();
    out["newline"] = log.newline();
    ordered_json lines = ordered_json::array();
    ordered_json records = ordered_json::array();
    for (std::size_t i = 0; i < log.line_count(); ++i) {
        lines.push_back(log.raw(i));
        // Lines without a record stay in "lines"; only "records" skips them.
        if (!log.has_qso(i)) continue;
        ordered_json fields = ordered_json::array();
        for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f) fields.push_back(log.field(i, f));
        // The index counts from 0 and the printed line number from 1, so a record at i = 4 goes
        // out as [5, [its fields]].
        records.push_back({static_cast<int>(i + 1), std::move(fields)});
    }
    out["lines"] = std::move(lines);
    out["records"] = std::move(records);
    out["issues"] = issue_rows(log.issues());
    out["notices"] = issue_rows(log.notices());
    std::cout << store::kit::json_text::dump(out, store::kit::json_text::COMPACT) << '\n';
    return 0;
}

// Options are checked before standard input is read, so a wrong one fails without waiting for
// input.
int kv_line_command(const Args& args) {
    bool allow = false;
    for (const std::string& a : args) {
        if (a != "--allow-nonstandard-rst") return usage_error("kv-line");
        allow = true;
    }
    store::logfile::QSO qso = qso_from_json(read_stdin());
    std::cout << store::logfile::serialize_qso(qso, allow) << '\n';
    return 0;
}

int normalize_command(const Args& args) {
    // Built once, on the first call. The lambdas give the normalisers one common signature; a new
    // entry also belongs in the usage text of NORMALIZE below.
    static const std::map<std::string, std::function<std::string(std::string_view)>> FUNCTIONS = {
        {"nfkc", [](std::string_view v) { return store::logfile::nfkc(v); }},
        {"machine_text", [](std::string_view v) { return store::logfile::machine_text(v); }},
        {"callsign", [](std::string_view v) { return store::logfile::callsign(v); }},
        {"amateur_callsign_entry",
         [](std::string_view v) { return store::logfile::amateur_callsign_entry(v); }},
        {"date_text", [](std::string_view v) { return store::logfile::date_text(v); }},
        {"time_text", [](std::string_view v) { return store::logfile::time_text(v); }},
        {"jccjcg_code", [](std::string_view v) { return store::logfile::jccjcg_code(v); }},
    };
    if (args.size() != 2) return usage_error("normalize");
    const auto it = FUNCTIONS.find(args[0]);
    if (it == FUNCTIONS.end()) return usage_error("normalize");
    std::cout << it->second(args[1]) << '\n';
    return 0;
}

// These objects are built before main runs and enter the commands in the registry that main
// searches. The first string must match the name given to usage_error, which otherwise prints the
// bare name instead of the usage.
const Registrar PARSE("parse", "parse FILE | parse --count FILE...", parse_command);
const Registrar KV_LINE("kv-line", "kv-line [--allow-nonstandard-rst] < [eleven fields as JSON]",
                        kv_line_command);
const Registrar NORMALIZE("normalize",
                          "normalize nfkc|machine_text|callsign|amateur_callsign_entry|date_text|"
                          "time_text|jccjcg_code VALUE",
                          normalize_command);

}  // namespace

// Checks shape and types only; what the fields contain is left to the callers, as in append's
// validate.
store::logfile::QSO qso_from_json(const std::string& text) {
    // Text that is no such array is an invalid value (exit 2), whatever the JSON reader says of it.
    try {
        const auto value = nlohmann::ordered_json::parse(text);
        // The size must be exact before the loop, because indexing a const JSON array past its end
        // is undefined.
        if (!value.is_array() || value.size() != store::logfile::QSO_FIELD_COUNT) {
            throw std::invalid_argument("expected a JSON array of the eleven field values");
        }
        store::logfile::QSO qso;
        // Each element must be a string: a number or null makes get throw a JSON type error, which
        // the catch below turns into invalid_argument.
        for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f)
            qso[f] = value[f].get<std::string>();
        return qso;
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(std::string("expected a JSON array of the eleven field values: ") +
                                    e.what());
    }
}

}  // namespace kavlo::tool
