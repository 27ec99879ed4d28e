#pragma once
// Opening a folder of the data root in the desktop's file browser.

#include <filesystem>
#include <string_view>

namespace kavlo::app::kit {

class Prompter;

inline constexpr std::string_view OPEN_FOLDER_TITLE = "フォルダーを開けません";
inline constexpr std::string_view OPEN_FOLDER_REFUSED = "フォルダーを表示するアプリを起動できませんでした。";

// Creates the folder (made absolute) with its parents when missing and hands it to the file browser.
// On any failure, creating the folder included, a warning names the folder and the reason, and the
// result is false.
bool open_folder(Prompter& prompter, const std::filesystem::path& folder);

// The text of that warning.
std::string open_folder_failure_text(const std::filesystem::path& folder, std::string_view reason);

}  // namespace kavlo::app::kit
