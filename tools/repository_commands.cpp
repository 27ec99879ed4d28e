// kavlo-tool append, edit, delete, backups and restore: the log repository from the shell.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "store/kit/dates.h"
#include "store/logfile/model.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace fs = std::filesystem;

// A bare file name lies in the given folder of the data root; anything else is a path as given.
fs::path in_folder(const fs::path& root, const char* folder, const std::string& arg) {
    const fs::path p = store::kit::utf8_path(arg);
    return p.has_parent_path() ? p : root / folder / p;
}

// A write that replaced another program's change made after its last check has kept that change as a
// backup: say where, so that it is not lost unseen.
void report_displaced(const store::storage::Session& session) {
    for (const fs::path& kept : session.displaced) {
        std::cerr << "保存の直前に他のプログラムが加えた変更をバックアップしました: "
                  << store::kit::path_utf8(kept) << '\n';
    }
}

// The session opens before any record is written, so that whatever changes the file after the open
// (the first record's, or a printed path's) meets the guarded write.
int append_command(const Args& args) {
    if (args.size() != 3 && !(args.size() == 4 && args[3] == "--allow-nonstandard-rst")) {
        return usage_error("append");
    }
    const bool allow = args.size() == 4;
    std::string line;
    if (!std::getline(std::cin, line)) return 0;
    store::logfile::QSO first = qso_from_json(line);
    store::logfile::QSO probe = first;
    probe.validate(allow);

    store::storage::Repository repo(store::kit::utf8_path(args[0]));
    store::storage::Session session = repo.open(repo.path_for(args[1], args[2], probe.date));
    for (;;) {
        store::logfile::QSO qso = qso_from_json(line);
        session.append(qso, allow);
        report_displaced(session);
        std::cout << store::kit::path_utf8(session.path) << std::endl;
        do {
            if (!std::getline(std::cin, line)) return 0;
        } while (line.empty());
    }
}

int edit_or_delete(const Args& args, bool remove) {
    const char* name = remove ? "delete" : "edit";
    const std::optional<int> line = args.size() == 3 ? store::kit::dates::to_int(args[2]) : std::nullopt;
    if (!line) return usage_error(name);
    store::storage::Repository repo(store::kit::utf8_path(args[0]));
    store::storage::Session session = repo.open(in_folder(repo.root, "logbook", args[1]));
    std::optional<fs::path> moved;
    if (remove) {
        moved = session.edit(*line, nullptr);
    } else {
        store::logfile::QSO qso = qso_from_json(read_stdin());
        // As the search window does: contest logs keep the report tolerance they were entered with.
        moved = session.edit(*line, &qso, store::storage::is_contest_log_file(session.path));
    }
    report_displaced(session);
    if (moved) std::cout << store::kit::path_utf8(*moved) << '\n';
    return 0;
}

int edit_command(const Args& args) { return edit_or_delete(args, false); }
int delete_command(const Args& args) { return edit_or_delete(args, true); }

int backups_command(const Args& args) {
    if (args.size() != 2) return usage_error("backups");
    store::storage::Repository repo(store::kit::utf8_path(args[0]));
    for (const fs::path& b : repo.backups(in_folder(repo.root, "logbook", args[1]))) {
        std::cout << store::kit::path_utf8(b) << '\n';
    }
    return 0;
}

int restore_command(const Args& args) {
    if (args.size() != 3) return usage_error("restore");
    store::storage::Repository repo(store::kit::utf8_path(args[0]));
    store::storage::Session session = repo.open(in_folder(repo.root, "logbook", args[1]), true);
    session.restore(in_folder(repo.root, "bak", args[2]));
    return 0;
}

const Registrar APPEND("append",
                       "append ROOT CALL SUFFIX [--allow-nonstandard-rst] < [one JSON array of the eleven "
                       "fields per line]",
                       append_command);
const Registrar EDIT("edit", "edit ROOT LOGFILE LINE < [eleven fields as JSON]", edit_command);
const Registrar DELETE("delete", "delete ROOT LOGFILE LINE", delete_command);
const Registrar BACKUPS("backups", "backups ROOT LOGFILE", backups_command);
const Registrar RESTORE("restore", "restore ROOT LOGFILE BACKUP", restore_command);

}  // namespace
}  // namespace kavlo::tool
