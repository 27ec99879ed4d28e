#pragma once
// The shut-down of the main window as plain steps, so that its order and its failures can be checked
// without a window: ask every worker to stop (the radio's and the spot windows'), wait for the radio,
// let the repository write its exit backups and run retention, save the settings. The first failure
// stops the sequence. The workers wind down together, while the later steps run; the caller waits for
// the others once the close goes ahead.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::app::logic {

inline constexpr std::string_view CLOSE_SAVE_TITLE = "終了前の保存";
inline constexpr std::string_view EXIT_BACKUP_FAILED = "終了時バックアップに失敗しました。";
// Offered when only the settings could not be saved, so that a settings file another program keeps
// changing (or that cannot be written at all) never makes the program impossible to end.
inline constexpr std::string_view CLOSE_WITHOUT_SETTINGS = "設定を保存せずに終了";
inline constexpr std::string_view STAY_OPEN = "終了しない";
inline constexpr std::string_view CLOSE_WITHOUT_SETTINGS_NOTE =
    "設定を保存せずに終了すると、設定ファイルは今の内容のまま残り、タブの状態やウィンドウの位置は保存されませ"
    "ん。"
    "ログの終了時バックアップは済んでいます。";

struct ShutdownSteps {
    // Each may be empty (nothing to do); each may throw the failure family of the store.
    // Asks every worker to stop and returns at once; never waits.
    std::function<void()> request_stops;
    // Waits for the radio's worker.
    std::function<void()> stop_radio;
    std::function<std::vector<std::string>()> close_repository;  // returns error texts
    std::function<void()> save_settings;
};

enum class ShutdownStage { radio, repository, settings };

struct ShutdownFailure {
    ShutdownStage stage;
    std::string message;
};

// Runs the steps in order. A StorageError, an operating-system error or a value error ends the run with
// its text; error texts of the repository end it with EXIT_BACKUP_FAILED followed by the texts, one per
// line. Nothing when every step succeeded.
std::optional<ShutdownFailure> run_shutdown(const ShutdownSteps& steps);

}  // namespace kavlo::app::logic
