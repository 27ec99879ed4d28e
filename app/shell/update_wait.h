#pragma once
// A manual start while an update owns the installation: the start waits in a small dialog until the
// update lock is gone (or the user closes the dialog) and then ends without opening the main window.

#include <QtWidgets/QDialog>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

class QTimer;

namespace kavlo::app::shell {

inline constexpr std::string_view UPDATE_WAIT_TITLE = "Kavlo バージョンアップ待ち";
inline constexpr std::string_view UPDATE_WAIT_TEXT =
    "Kavloのバージョンアップ処理が完了待ちです。\n更新画面から起動するか、約10秒そのままお待ちください。";
inline constexpr int UPDATE_WAIT_POLL_MS = 200;

// A dialog without buttons in the program's style, run by the input guard's exec_dialog. Its timer asks
// `update_active` every 200 ms and accepts the dialog as soon as the answer is false; the user may close it.
class UpdateWaitDialog : public QDialog {
    Q_OBJECT
  public:
    explicit UpdateWaitDialog(std::function<bool()> update_active, QWidget* parent = nullptr);

    QTimer* timer() const { return timer_; }

  private:
    QTimer* timer_;
};

// Whether this start goes on, and its official token (the token of the update lock when the updater
// ordered this start, else empty). While an update is active, a start without the lock's token shows
// the wait dialog and does not go on. A lock that cannot be read counts as no update.
std::pair<bool, std::string> wait_for_update_if_needed(const std::filesystem::path& data_root,
                                                       const std::string& token);

}  // namespace kavlo::app::shell
