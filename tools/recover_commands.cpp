// kavlo-tool recover: finishes the pending journals of a data root, as the main window's reload does.

#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "store/storage/batch_recovery.h"
#include "store/storage/repository.h"
#include "store/storage/year_move.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> journal_folders(const store::storage::Repository& repo) {
    return {store::storage::year_move::folder(repo.book), store::storage::year_move::folder(repo.free_book),
            repo.bak / store::storage::batch_recovery::JOURNAL_FOLDER};
}

std::vector<fs::path> pending(const store::storage::Repository& repo) {
    std::vector<fs::path> out;
    for (const fs::path& folder : journal_folders(repo)) {
        std::error_code error;
        if (!fs::is_directory(folder, error) || fs::is_symlink(folder, error)) continue;
        for (fs::path& p : store::storage::year_move::pending_journals(folder)) out.push_back(std::move(p));
    }
    return out;
}

// Prints the done name of every journal that was pending before and is finished now.
void report_finished(const std::vector<fs::path>& before) {
    for (const fs::path& journal : before) {
        const std::string name = store::kit::path_utf8(journal.filename());
        const fs::path done =
            journal.parent_path() /
            store::kit::utf8_path(
                name.substr(0, name.size() - store::storage::year_move::PENDING_END.size()) +
                std::string(store::storage::year_move::DONE_END));
        std::error_code error;
        if (!fs::exists(journal, error) && fs::exists(done, error))
            std::cout << store::kit::path_utf8(done) << '\n';
    }
}

// The finished journals, and on stderr the backups the roll-forwards kept of outside changes they
// displaced, as the tool's writes report their own.
void report(const store::storage::Repository& repo, const std::vector<fs::path>& before) {
    report_finished(before);
    for (const fs::path& kept : repo.take_recovery_displaced()) {
        std::cerr << "保存の直前に他のプログラムが加えた変更をバックアップしました: "
                  << store::kit::path_utf8(kept) << '\n';
    }
}

// Takes and releases the logbook and logbook_flr locks once; their entry finishes the journals. Prints
// the finished journals (done names) and the displaced backups, then on a failure its text on stderr
// (exit 1).
int recover_command(const Args& args) {
    if (args.size() != 1) return usage_error("recover");
    const store::storage::Repository repo(store::kit::utf8_path(args[0]));
    const std::vector<fs::path> before = pending(repo);
    try {
        repo.recover();
    } catch (...) {
        report(repo, before);
        throw;
    }
    report(repo, before);
    return 0;
}

const Registrar RECOVER("recover", "recover ROOT", recover_command);

}  // namespace
}  // namespace kavlo::tool
