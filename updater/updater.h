#pragma once
// KavloUpdater's program flow: the session handed over by the application, the wait for the
// application's end, the package inspected and classified again, the staged installation, the start of
// the new application and its acknowledgement. It links no Qt and nothing the installation ships, since
// it runs from a temporary copy while the program folders are exchanged.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/update_signature.h"

namespace kavlo::updater {

inline constexpr std::string_view TITLE = "Kavlo Updater";
inline constexpr std::string_view FAILURE_TITLE = "Kavlo Updater - 更新失敗";
inline constexpr std::string_view FAILURE_LINES =
    "Kavloのプログラム更新を完了できませんでした。\n利用者データは更新対象にしていません。";
inline constexpr std::string_view USAGE_TEXT =
    "このプログラムはKavloから自動的に起動される更新用プログラムです。\n\n直接実行することはできません。\n"
    "Kavloの「バージョンアップ」機能から実行してください。";
inline constexpr int EXIT_INSTALLED = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// The clock of the wait for the acknowledgement; empty functions are the steady clock and a real sleep
// (the program's). The test build can give one that its sleeps move on instead of real time.
struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The updater's waits; the defaults are the program's.
struct Limits {
    std::chrono::milliseconds application_exit{std::chrono::seconds(120)};
    std::chrono::milliseconds self_check{std::chrono::seconds(45)};
    std::chrono::milliseconds completion_box{std::chrono::seconds(10)};
    std::chrono::milliseconds acknowledgement{std::chrono::seconds(45)};
    std::chrono::milliseconds poll{100};
    WaitClock clock;
};

// What perform hands to the rest of the run.
struct Performed {
    std::string version;
    std::filesystem::path target;
    std::string token;
    std::string mode;
};

// Waits for the new application to acknowledge its start: every `poll` the lock is read, and only a
// lock that is gone or that carries another update's token acknowledges (one that cannot be read proves
// nothing). After `limit` the lock is removed with `token` and UpdateFailure "新しいKavloの起動完了を確認
// できませんでした。" is raised.
void wait_for_acknowledgement(const std::filesystem::path& target, const std::string& token,
                              std::chrono::milliseconds limit, std::chrono::milliseconds poll,
                              const WaitClock& clock = {});

// Shows a message: a box on Windows, the line "{title}: {text}" elsewhere.
void _message(std::string_view title, std::string_view text, bool error);

class Updater {
  public:
    explicit Updater(Limits limits = {}, backup::TrustedKeys keys = backup::built_in_update_keys(),
                     bool packaged = true);

    // The whole run from the command line (without the program name); returns the exit code.
    int run(const std::vector<std::string>& args);

    // Installs the update of the session; UpdateFailure (or the package's StorageError) on failure.
    Performed perform(const std::filesystem::path& session_path, const std::string& token);

  private:
    void wait_for_application(std::int64_t pid) const;

    Limits limits_;
    backup::TrustedKeys keys_;
    bool packaged_;
};

}  // namespace kavlo::updater
