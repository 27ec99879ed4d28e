// kavlo-tool export: the normal export from the shell, through the same preparation and
// non-overwriting output as the export dialog.

#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "interchange/exporting.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace exporting = interchange::exporting;

// Writes one new file and prints its path; every warning goes to stderr. A refusal prints its message
// and exits 1 without creating any file.
int export_command(const Args& args) {
    if (args.size() < 3) return usage_error("export");
    const std::string format = args[1];
    std::string start, end, out;
    std::optional<std::int64_t> latest;
    std::optional<exporting::RemarkMapping> mapping;
    std::vector<std::filesystem::path> logs;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (!option.starts_with("--")) {
            logs.push_back(store::kit::utf8_path(option));
            continue;
        }
        if (i + 1 == args.size()) return usage_error("export");
        const std::string& value = args[++i];
        if (option == "--start") {
            start = value;
        } else if (option == "--end") {
            end = value;
        } else if (option == "--latest") {
            std::int64_t n = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || ptr != value.data() + value.size()) return usage_error("export");
            latest = n;
        } else if (option == "--rmks1") {
            if (!mapping) mapping.emplace();
            mapping->rmks1 = value;
        } else if (option == "--rmks2") {
            if (!mapping) mapping.emplace();
            mapping->rmks2 = value;
        } else if (option == "--out") {
            out = value;
        } else {
            return usage_error("export");
        }
    }
    if (logs.empty()) return usage_error("export");

    return reporting([&] {
        store::storage::Repository repo(store::kit::utf8_path(args[0]));
        std::filesystem::path folder = store::kit::utf8_path(out);
        // The folders made for the default output, innermost first: a refusal takes them away again.
        std::vector<std::filesystem::path> made;
        if (out.empty()) {
            // The default folder is made as the export dialog makes it; a chosen one must exist.
            folder = repo.export_output;
            for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p);
                 p = p.parent_path())
                made.push_back(p);
            std::filesystem::create_directories(folder);
        }
        try {
            // One pass: every row checked as it is written, as a script wants its file at once.
            const exporting::SavedExport saved =
                exporting::prepare_and_save(repo, logs, format, folder, start, end, latest, mapping);
            for (const std::string& warning : saved.plan.warnings) std::cerr << warning << "\n";
            std::cout << store::kit::path_utf8(saved.path) << "\n";
        } catch (...) {
            std::error_code ignored;
            for (const std::filesystem::path& p : made) std::filesystem::remove(p, ignored);
            throw;
        }
        return 0;
    });
}

const Registrar EXPORT(
    "export",
    "export ROOT FORMAT [--start PERIOD] [--end PERIOD] [--latest N] [--rmks1 FIELD] [--rmks2 FIELD] "
    "[--out FOLDER] LOG...\n"
    "      writes the LOG files' contacts (oldest first) into a new file Kavlo_{CALL|multi}_{local "
    "time}[_NNN].FORMAT\n"
    "      of FOLDER (default ROOT/output/export, made when missing) and prints its path; warnings go to "
    "stderr.\n"
    "      FORMAT: adi (ADIF, ASCII), adx (ADIF XML, UTF-8) or csv (HAMLOG, CP932). PERIOD: a leading part "
    "of\n"
    "      YYYYMMDDhhmmss in JST (start: first second of that period, end: its last). N: only the newest N\n"
    "      contacts. FIELD: COMMENT, QSLMSG, APP_KAVLO_RMKS1, APP_KAVLO_RMKS2 or 出力しない for adi/adx "
    "(defaults\n"
    "      COMMENT and APP_KAVLO_RMKS2), Remarks1, Remarks2 or 出力しない for csv (defaults Remarks1 and "
    "Remarks2);\n"
    "      with neither option the whole remarks column goes to COMMENT or Remarks1. The csv Remarks2 starts "
    "with\n"
    "      MYCALL:/MYQTH:. A refusal prints its message, exits 1 and writes nothing.",
    export_command);

}  // namespace
}  // namespace kavlo::tool
