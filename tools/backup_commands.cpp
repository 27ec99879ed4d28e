// kavlo-tool backup-zip, restore-zip: the full backup and the full restore from the shell (tests of a
// crash in the middle, benchmarks, looking at an archive before restoring it).

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "backup/full_backup.h"
#include "backup/full_restore.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using store::kit::path_utf8;
using store::kit::utf8_path;

// Accepts exactly ROOT --out TARGET, with --out in second place. A swapped order or a further
// argument is a usage error, found before the repository is opened.
int backup_zip(const Args& args) {
    if (args.size() != 3 || args[1] != "--out") return usage_error("backup-zip");
    return reporting([&] {
        const store::storage::Repository repo(utf8_path(args[0]));
        // The call returns a pair: the path of the ZIP it made and the number of files. When the
        // target is a folder, the path is news to the caller, as the name is chosen inside.
        const auto [path, count] = backup::full_backup::create(repo, utf8_path(args[2]));
        std::cout << path_utf8(path) << "\n" << count << "\n";
        return 0;
    });
}

// The forms are told apart by argument count and position: two arguments are ROOT ZIP or ROOT
// --recover, three must end in --commit.
int restore_zip(const Args& args) {
    if (args.empty()) return usage_error("restore-zip");
    // Tested before the ZIP form, as both have two arguments; otherwise --recover would be taken
    // for the name of a ZIP.
    if (args.size() == 2 && args[1] == "--recover") {
        return reporting([&] {
            const auto recovery = backup::full_restore::recover(utf8_path(args[0]));
            using Outcome = backup::full_restore::Recovery::Outcome;
            // An interrupted outcome is returned, not thrown, so it is turned into an exception
            // here for reporting to handle like other failures. Only finished and none are left
            // for the line below.
            if (recovery.outcome == Outcome::interrupted) throw store::kit::StorageError(recovery.message);
            std::cout << (recovery.outcome == Outcome::finished ? "finished" : "none") << "\n";
            return 0;
        });
    }
    const bool commit = args.size() == 3 && args[2] == "--commit";
    // Catches a lone ROOT, more than three arguments, and three whose last is not --commit, so a
    // mistyped flag does not pass as a dry run.
    if (args.size() != 2 && !commit) return usage_error("restore-zip");
    return reporting([&] {
        store::storage::Repository repo(utf8_path(args[0]));
        // Both forms inspect first. With --commit the same plan goes straight to restore; without
        // it the plan's fields are only printed.
        const auto plan = backup::full_restore::inspect_backup(repo, utf8_path(args[1]));
        if (commit) {
            print_json(backup::full_restore::restore(repo, plan));
            return 0;
        }
        Json out = Json::object();
        out["source_version"] = plan.source_version;
        out["created_at"] = plan.created_at;
        out["format_version"] = plan.format_version;
        out["legacy"] = plan.legacy;
        out["active"] = plan.active;
        out["skipped_bundled"] = plan.skipped_bundled;
        out["legacy_conflicts"] = plan.legacy_conflicts;
        print_json(out);
        return 0;
    });
}

const Registrar BACKUP(
    "backup-zip",
    "backup-zip ROOT --out DIR|FILE.zip\n"
    "      Writes the full backup of ROOT's config/, logbook/ and logbook_flr/ (a new name in the folder\n"
    "      DIR, or FILE.zip) and prints its path and its number of files.",
    backup_zip);
const Registrar RESTORE_ZIP(
    "restore-zip",
    "restore-zip ROOT ZIP [--commit] | restore-zip ROOT --recover\n"
    "      Checks the full backup ZIP and prints the restore plan as JSON, writing nothing; with\n"
    "      --commit restores it into ROOT and prints the result. --recover finishes a restore cut\n"
    "      short, as the program's start does, and prints finished or none; one that cannot be\n"
    "      finished is refused (exit 1) with the safety ZIP to restore from.",
    restore_zip);

}  // namespace
}  // namespace kavlo::tool
