/*
 * Holds the decisions around the program's start and end as plain functions. The flag look-ups
 * scan the list that `arguments` builds, the resource and restart paths derive from the
 * executable's location and not from the working folder, and finish_launch turns a restart request
 * into a new process and an exit code.
 */
#include "app/logic/startup.h"

#include <algorithm>
#include <ostream>

#include "app/logic/failures.h"
#include "platform/files.h"
#include "platform/process.h"
#include "store/storage/guarded_file.h"

namespace kavlo::app::logic {

std::vector<std::string> arguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // Starting at 1 skips the program's name, and an argc of 0 gives an empty list.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

std::string update_launch_token(const std::vector<std::string>& args) {
    const auto it = std::find(args.begin(), args.end(), LAUNCH_TOKEN_FLAG);
    // The test for end() must come first, since `it + 1` is undefined there.
    if (it == args.end() || it + 1 == args.end()) return {};
    return *(it + 1);
}

std::vector<std::string> restart_command() { return {store::kit::path_utf8(platform::executable_path())}; }

std::filesystem::path app_resource(std::string_view relative) {
    return platform::executable_path().parent_path() / "_internal" / store::kit::utf8_path(relative);
}

std::string start_failure_text(const std::filesystem::path& data_root, std::string_view error) {
    return "データの場所: " + store::kit::path_utf8(data_root) + "\n\n" + std::string(error) +
           "\n\n設定ファイルと保存先のアクセス権を確認してください。\n設定やログを自動初期化せず、起動を中止"
           "しました。";
}

int finish_launch(int code, const std::vector<std::string>& command, const std::filesystem::path& data_root,
                  std::ostream& errors) {
    if (code != RESTART_EXIT_CODE) return code;
    if (const auto failure =
            failure_of([&] { platform::start_detached(command, store::kit::path_utf8(data_root)); })) {
        // std::endl flushes, so the message is out before the process ends.
        errors << RESTART_FAILED_PREFIX << ' ' << failure->message << std::endl;
        return EXIT_START_FAILED;
    }
    return EXIT_NORMAL;
}

}  // namespace kavlo::app::logic
