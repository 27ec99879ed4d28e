#pragma once
// The help menu's dialogs: four plain-text topics in a read-only viewer (the operating guide, the log
// format, the command-line flags, the update history) and the about page.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/window_geometry.h"

namespace kavlo::app::dialogs {

inline constexpr std::string_view GUIDE_TOPIC = "使い方";
inline constexpr std::string_view FORMAT_TOPIC = "Kavloフォーマットについて";
inline constexpr std::string_view FLAGS_TOPIC = "起動コマンドフラグについて";
inline constexpr std::string_view HISTORY_TOPIC = "Kavloの更新履歴";
inline constexpr std::string_view ABOUT_TOPIC = "Kavloについて";
inline constexpr std::string_view HISTORY_MISSING =
    "更新履歴を読み込めません。Kavloの配布ファイルを確認してください。";
inline constexpr std::string_view HISTORY_FILE = "meta/UPDATE_HISTORY.txt";

// The update history: the first of meta/UPDATE_HISTORY.txt in the data root and in the runtime folder
// that exists and reads as UTF-8 (a BOM allowed, and removed); a copy that cannot be read or decoded is
// passed over. None when neither gives a text.
std::optional<std::string> read_update_history(const std::filesystem::path& data_root,
                                               const std::filesystem::path& runtime_folder);

// Reads the update history of the data root and the program's runtime folder once for the run; later
// calls keep the first reading, so the text shown does not change while the program runs.
void load_update_history(const std::filesystem::path& data_root);

// The plain text of a topic: the guide, the format, the flags, or the update history (read once, from
// the program's folder when load_update_history was not called, else HISTORY_MISSING). Empty for the
// about page and for an unknown topic.
std::string topic_text(std::string_view topic);

class HelpDialog : public kit::SafeDialog {
    Q_OBJECT
  public:
    // Object names: "text" (the viewer of a text topic), "about" (the about page's scroll area),
    // "close".
    explicit HelpDialog(const QString& topic, QWidget* parent = nullptr);

  private:
    void build_text(const QString& topic);
    void build_about();
};

}  // namespace kavlo::app::dialogs
