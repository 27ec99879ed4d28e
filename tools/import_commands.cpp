// kavlo-tool import-read: what the import readers make of one ADIF, ADX or HAMLOG CSV file, as the
// import preview would see it, without any log or data root being touched.

#include <charconv>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "interchange/adif_import.h"
#include "interchange/hamlog_import.h"
#include "interchange/importing.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/refdata/countries.h"
#include "store/refdata/locations.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string lower_extension(const std::string& path) {
    return store::kit::text::ascii_lower(store::kit::path_utf8(store::kit::utf8_path(path).extension()));
}

ordered_json pairs(const std::vector<store::logfile::Issue>& list, const std::vector<int>& lines) {
    ordered_json out = ordered_json::array();
    for (const auto& i : list) {
        const int line =
            i.line > 0 && static_cast<std::size_t>(i.line) <= lines.size() ? lines[i.line - 1] : i.line;
        out.push_back(ordered_json::array({line, i.reason}));
    }
    return out;
}

// Prints {"format", "records", "issues", "notices"} for the file. Lines are record numbers for ADIF and
// the physical line on which a row ends for CSV.
int import_read(const Args& args) {
    if (args.empty()) return usage_error("import-read");
    std::string file, own, encoding = "cp932", timezone, root;
    bool override_station = false;
    int century = 2000;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--override-station") {
            override_station = true;
            continue;
        }
        if (!a.starts_with("--")) {
            if (!file.empty()) return usage_error("import-read");
            file = a;
            continue;
        }
        if (i + 1 == args.size()) return usage_error("import-read");
        const std::string& value = args[++i];
        if (a == "--own") {
            own = value;
        } else if (a == "--encoding") {
            encoding = value;
        } else if (a == "--timezone") {
            timezone = value;
        } else if (a == "--century") {
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), century);
            if (ec != std::errc() || ptr != value.data() + value.size()) return usage_error("import-read");
        } else if (a == "--root") {
            root = value;
        } else {
            return usage_error("import-read");
        }
    }
    if (file.empty()) return usage_error("import-read");

    const std::string ext = lower_extension(file);
    const std::string format = ext == ".adi" || ext == ".adif" ? "adi"
                               : ext == ".adx"                 ? "adx"
                               : ext == ".csv"                 ? "csv"
                                                               : "";
    // A file refused whole (StorageError, system error) reaches main, which prints it and exits 1; an
    // unusable CSV choice exits 2 there.
    if (format.empty())
        throw store::kit::StorageError("ADI、ADIF、ADX、HAMLOG CSVのファイルを指定してください。");
    // Location assist: both reference tables of the data root.
    std::optional<store::refdata::countries::Countries> countries;
    std::optional<ordered_json> locations;
    if (!root.empty()) {
        countries.emplace(store::refdata::countries::load(store::kit::utf8_path(root)));
        locations.emplace(store::refdata::locations::load(store::kit::utf8_path(root)));
    }
    const auto* c = countries ? &*countries : nullptr;
    const auto* l = locations ? &*locations : nullptr;
    std::string bytes = read_file(file);

    store::logfile::Log log;
    std::vector<int> lines;
    if (format == "csv") {
        auto converted = interchange::hamlog_import::convert(bytes, encoding, timezone, century, l, c);
        log = std::move(converted.log);
        for (const auto& r : converted.metadata["records"]) lines.push_back(r["line_end"].get<int>());
    } else {
        auto converted =
            interchange::adif_import::convert(std::move(bytes), format, own, override_station, c, l);
        log = std::move(converted.log);
        for (std::size_t i = 0; i < converted.records.size(); ++i) lines.push_back(static_cast<int>(i) + 1);
    }

    ordered_json out = {{"format", format}};
    ordered_json records = ordered_json::array();
    for (const auto& [number, qso] : log.records()) {
        ordered_json values = ordered_json::array();
        for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f) values.push_back(qso[f]);
        records.push_back(
            ordered_json::array({lines[static_cast<std::size_t>(number) - 1], std::move(values)}));
    }
    out["records"] = std::move(records);
    out["issues"] = pairs(log.issues(), lines);
    out["notices"] = pairs(log.notices(), lines);
    std::cout << store::kit::json_text::dump(out, store::kit::json_text::COMPACT) << "\n";
    return 0;
}

// kavlo-tool import: the preview text of importing FILE into the logs of ROOT, or with --commit the
// import itself (the conversions and any section lines taken as confirmed) and the report's path.
// --hold-after N stops after the N-th replaced log, prints "held N" and waits for standard input to
// close: the crash tests kill it there.
int import_command(const Args& args) {
    std::string root, file, own;
    bool commit = false;
    std::size_t hold_after = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--commit") {
            commit = true;
        } else if ((a == "--own" || a == "--hold-after") && i + 1 < args.size()) {
            const std::string& value = args[++i];
            if (a == "--own") {
                own = value;
                continue;
            }
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), hold_after);
            if (ec != std::errc() || ptr != value.data() + value.size()) return usage_error("import");
        } else if (a.starts_with("--")) {
            return usage_error("import");
        } else if (root.empty()) {
            root = a;
        } else if (file.empty()) {
            file = a;
        } else {
            return usage_error("import");
        }
    }
    if (file.empty()) return usage_error("import");
    store::storage::Repository repo(store::kit::utf8_path(root));
    return reporting([&] {
        try {
            interchange::importing::ImportPlan plan = interchange::importing::prepare(repo, file, own);
            if (!commit) {
                std::cout << interchange::importing::preview_text(plan) << "\n";
                return 0;
            }
            const auto hold = [&](std::size_t saved) {
                if (saved != hold_after) return;
                std::cout << "held " << saved << std::endl;
                (void)read_stdin();
            };
            const auto done = interchange::importing::commit(repo, plan, true, true, hold);
            std::cout << store::kit::path_utf8(done.report) << "\n";
            return 0;
        } catch (const interchange::importing::ImportFailure& e) {
            // A failure once writing had begun also names the report of what was done.
            std::cerr << e.what() << "\n結果: " << store::kit::path_utf8(e.report) << "\n";
            return 1;
        }
    });
}

const Registrar IMPORT(
    "import",
    "import ROOT FILE [--own CALL] [--commit] [--hold-after N]\n"
    "      without --commit prints the preview of importing FILE (.txt, .adi, .adif, .adx, "
    ".csv) into\n"
    "      the logs of CALL under ROOT; with --commit imports it (conversions and section lines "
    "taken as\n"
    "      confirmed) and prints the report's path. --hold-after N stops after the N-th "
    "replaced log,\n"
    "      prints \"held N\" and waits for standard input to close (crash tests). Failures "
    "on stderr, exit 1.",
    import_command);

const Registrar IMPORT_READ(
    "import-read",
    "import-read FILE [--own CALL] [--override-station] [--encoding cp932|utf-8-sig] [--timezone JST|UTC]\n"
    "      [--century 2000|1900] [--root ROOT]\n"
    "      reads FILE as the import would (.adi/.adif: ADIF tag form, .adx: ADIF XML, .csv: HAMLOG CSV) and "
    "prints\n"
    "      one JSON object {\"format\": \"adi\"|\"adx\"|\"csv\", \"records\": [[line, [the eleven fields]], "
    "...],\n"
    "      \"issues\": [[line, reason], ...], \"notices\": [[line, reason], ...]}; a line is the record "
    "number "
    "for ADIF\n"
    "      and the physical line on which the row ends for CSV (0: the whole file). --own is the own "
    "callsign "
    "the\n"
    "      ADIF station is compared with (--override-station takes every record for it); --encoding, "
    "--timezone\n"
    "      (for times without J/U) and --century (of two-digit years) are the CSV choices; --root turns the "
    "location\n"
    "      assist on with that data root's country and location tables. A file refused whole prints the "
    "message\n"
    "      on stderr and exits 1; an unusable CSV choice exits 2.",
    import_read);

}  // namespace
}  // namespace kavlo::tool
