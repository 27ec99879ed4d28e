#pragma once
// What the program's entry point decides without any window: the command-line flags, the exit codes,
// the start of a fresh copy after a restart request, the texts of a failed start and the files shipped
// beside the program.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::app::logic {

inline constexpr std::string_view SELF_CHECK_FLAG = "--update-self-check";
inline constexpr std::string_view LAUNCH_TOKEN_FLAG = "--update-launch-token";
inline constexpr std::string_view RESET_WINDOW_FLAG = "--reset-window";

inline constexpr int EXIT_NORMAL = 0;
inline constexpr int EXIT_START_FAILED = 1;
// launch returns it when the user asked for a restart; the entry point then starts a new copy.
inline constexpr int RESTART_EXIT_CODE = 69;

inline constexpr std::string_view START_FAILED_TITLE = "Kavloを起動できません";
inline constexpr std::string_view ALREADY_RUNNING_TITLE = "Kavloは起動済み";
inline constexpr std::string_view ALREADY_RUNNING_TEXT =
    "Kavloはすでに起動しています。\n二重起動はできません。";
inline constexpr std::string_view INTERRUPTED_UPDATE_TITLE = "Kavlo バージョンアップ";
inline constexpr std::string_view RESTART_FAILED_PREFIX = "Kavloを再起動できません:";

// The program's arguments without the program's own name.
std::vector<std::string> arguments(int argc, const char* const* argv);

// Flags are found anywhere in the list; arguments that are not flags are ignored.
bool has_flag(const std::vector<std::string>& args, std::string_view flag);

// The argument right after the first "--update-launch-token"; empty when the flag is absent or last.
std::string update_launch_token(const std::vector<std::string>& args);

// The command line of a restart: the program's own executable and no arguments, so that flags such as
// "--reset-window" apply to one run only.
std::vector<std::string> restart_command();

// The application icon inside the runtime folder (the build copies the contents of assets/ there).
inline constexpr std::string_view APP_ICON = "kavlo_icon.png";

// A file shipped with the program: `relative` inside the runtime folder "_internal" beside the
// executable. The file need not exist.
std::filesystem::path app_resource(std::string_view relative);

// The message of a start that failed while the main window was built: it names the data folder and
// says that nothing was reset.
std::string start_failure_text(const std::filesystem::path& data_root, std::string_view error);

// The process exit code for what `launch` returned. RESTART_EXIT_CODE starts `command` detached with
// the data root as working folder and gives 0, or writes why it could not to `errors` and gives 1;
// any other code passes unchanged.
int finish_launch(int code, const std::vector<std::string>& command, const std::filesystem::path& data_root,
                  std::ostream& errors);

}  // namespace kavlo::app::logic
