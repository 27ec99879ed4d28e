// kavlo-tool merge: the log merge from the shell, through the same check and execution as the merge
// dialog.

#include <iostream>
#include <string>

#include "interchange/log_merge.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace log_merge = interchange::log_merge;

int merge_command(const Args& args) {
    if (args.size() != 3 && !(args.size() == 4 && args[3] == "--execute")) return usage_error("merge");
    // A refusal (StorageError, system error) reaches main, which prints it and exits 1; an invalid
    // value exits 2 there.
    store::storage::Repository repo(store::kit::utf8_path(args[0]));
    const log_merge::MergePlan plan =
        log_merge::check(repo, store::kit::utf8_path(args[1]), store::kit::utf8_path(args[2]));
    for (const std::string& line : log_merge::check_report(plan)) std::cout << line << "\n";
    if (args.size() == 4) {
        std::cout.flush();
        const log_merge::MergeResult result = log_merge::execute(repo, plan);
        std::cout << "\n";
        for (const std::string& line : log_merge::merge_report(result)) std::cout << line << "\n";
    }
    return 0;
}

const Registrar MERGE("merge",
                      "merge ROOT TARGET SOURCE [--execute]\n"
                      "      checks the merge of the log SOURCE into the log TARGET (both directly in "
                      "ROOT/logbook) and prints\n"
                      "      the report with its warnings; with --execute also backs both up into "
                      "ROOT/bak/logbook_bak,\n"
                      "      writes the merged TARGET, deletes SOURCE and prints the paths. A refusal "
                      "prints its message\n"
                      "      and exits 1.",
                      merge_command);

}  // namespace
}  // namespace kavlo::tool
