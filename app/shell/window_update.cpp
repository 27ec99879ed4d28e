// The main window's update command: the chosen ZIP checked and classified, the confirmations, the
// mandatory full backup, the settings and final log backups saved, the hand-off to the updater, and the
// window closed without its exit saves so that nothing it holds overwrites the new program's state.

#include <QtCore/QDir>
#include <QtWidgets/QLabel>
#include <filesystem>
#include <string>

#include "app/entry/entry_page.h"
#include "app/kit/file_chooser.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/logic/failures.h"
#include "app/shell/main_window.h"
#include "backup/full_backup.h"
#include "backup/update_launcher.h"
#include "backup/update_package.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/storage/repository.h"

namespace kavlo::app::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TITLE = "Kavloのバージョンアップ";

// Shown by open_update before the file chooser. It promises a mandatory backup, refuses a ZIP with
// the same contents and refuses an older version, so a change to those branches of open_update
// needs a matching change here.
const std::string INTRODUCTION =
    "Kavloを新しいバージョンへ更新したり、同じバージョンを修復・再インストールできます。\n\n"
    "新しいKavloのWindows版ZIPファイルを、展開せずZIPのまま指定してください。\n"
    "通常配布されている「Kavlo_xxx_Windows_....zip」をそのまま使用できます。\n\n"
    "バージョンアップではKavlo本体と関連プログラムを更新します。\n"
    "ログ・設定などの利用者データは保持されます。\n\n"
    "更新前には「今すぐバックアップ」で全体バックアップを必ず作成します。\n"
    "問題が起きた場合は、正常な新しいKavloを用意し、\n"
    "「バックアップ → 全体バックアップから復元」で更新直前の状態へ戻せます。\n\n"
    "現在と同じバージョンでも、内容が異なる正式ZIPは修復・再インストールできます。\n"
    "現在と同じ内容のZIPは再インストールせず、古いバージョンへ戻す更新はできません。";

kit::Choice action(std::string text) { return {std::move(text), kit::Choice::Role::action}; }
kit::Choice cancel() { return {"キャンセル", kit::Choice::Role::reject}; }

// A question whose first choice goes on (the default) and whose second, like closing the box, stops.
bool go_on(kit::Prompter& prompter, kit::Tone tone, std::string_view title, std::string text,
           std::string informative, std::string proceed) {
    // The order of the choices carries the meaning: index 0 goes on and index 1 cancels. The
    // default, the escape choice and the final comparison all depend on it, so a choice added in
    // front would turn the answers around.
    kit::Question question;
    question.tone = tone;
    question.title = std::string(title);
    question.text = std::move(text);
    question.informative = std::move(informative);
    question.choices = {action(std::move(proceed)), cancel()};
    question.default_choice = 0;
    question.escape_choice = 1;
    // Any answer other than index 0 counts as stopping.
    return prompter.ask(question) == 0;
}

}  // namespace

// Asks for a target, saves the settings and writes the archive, then returns its path and the
// number of files in it. Both a cancelled dialog and a failed backup give nullopt; the failure has
// already been told to the user by then, the cancellation is silent.
std::optional<std::pair<fs::path, std::size_t>> Window::full_backup() {
    // Where the last backup went, else beside the installation, never inside it: the data root's parent.
    const std::string proposed = "Kavlo_backup_" + backup::full_backup::jst_stamp() + ".zip";
    const QString folder =
        kit::last_folder(kit::FULL_BACKUPS, kit::qt_text(store::kit::path_utf8(data_root.parent_path())));
    const QString chosen = kit::choose_save_file(
        this, kit::qt_text("全体バックアップの保存先（別ドライブやUSBメモリーを推奨）"),
        QDir(folder).filePath(kit::qt_text(proposed)), kit::qt_text("Kavloバックアップ (*.zip)"));
    if (chosen.isEmpty()) return std::nullopt;
    std::string name = chosen.toStdString();
    // The size is tested first because name.size() - 4 would wrap around for a shorter name and
    // substr would throw. The comparison ignores ASCII case, so "log.ZIP" stays as it is while
    // "log" becomes "log.zip".
    if (store::kit::text::ascii_lower(name).size() < 4 ||
        store::kit::text::ascii_lower(name).substr(name.size() - 4) != ".zip")
        name += ".zip";
    std::pair<fs::path, std::size_t> made;
    // The settings are written before the archive is made, so that the backup is taken from the
    // current ones and not from those of the last save. If saving them fails, no archive is
    // started.
    if (const auto failure = logic::failure_of([&] {
            persist_settings();
            made = backup::full_backup::create(*repo, store::kit::utf8_path(name));
        })) {
        prompter->tell(kit::Tone::warning, "バックアップ", failure->message);
        return std::nullopt;
    }
    // Remembered only after a successful backup, so a folder that could not be written to is not
    // proposed next time.
    kit::remember_folder(kit::FULL_BACKUPS, chosen);
    active_page().status_label()->setText(
        kit::qt_text(std::to_string(made.second) +
                     "ファイルをバックアップしました: " + store::kit::path_utf8(made.first)));
    return made;
}

void Window::open_update() {
    const std::string version(store::kit::VERSION);
    // Only an installed program folder carries the manifest of the package it came from.
    std::error_code error;
    // The overload with an error code does not throw: a missing manifest and an unreadable one
    // both end in the message below.
    if (!fs::is_regular_file(data_root / "meta" / "versionup.json", error)) {
        prompter->tell(
            kit::Tone::information, TITLE,
            "この機能はWindowsビルド版Kavloで使用できます。\n開発用ソース実行では更新を行いません。");
        return;
    }
    if (!go_on(*prompter, kit::Tone::information, TITLE, "現在のバージョン：Kavlo Ver" + version,
               INTRODUCTION, "更新ZIPを選択…"))
        return;
    const QString chosen = kit::choose_open_file(
        this, kit::qt_text("新しいKavlo Windows版ZIPを選択"),
        kit::last_folder(kit::UPDATE_PACKAGES, kit::qt_text(store::kit::path_utf8(data_root.parent_path()))),
        kit::qt_text("Kavlo Windows版 (*.zip)"));
    if (chosen.isEmpty()) return;
    // Unlike the backup folder, this one is remembered before the package is examined, so a
    // rejected ZIP still leads the next attempt back to the same folder.
    kit::remember_folder(kit::UPDATE_PACKAGES, chosen);
    const fs::path package = store::kit::utf8_path(chosen.toStdString());

    // Declared outside the lambda because the version and the mode are needed by the questions and
    // the launch further down.
    backup::UpdateInfo info;
    std::string mode;
    // Inspection must come first, since the classification works on the info it fills in. A
    // failure in either step is told and ends the command with nothing backed up or closed.
    if (const auto failure = logic::failure_of([&] {
            info = backup::inspect_update(package, update_keys_);
            mode = backup::classify_update(info, version, data_root);
        })) {
        prompter->tell(kit::Tone::warning, TITLE, failure->message);
        return;
    }
    if (mode == backup::UPDATE_DOWNGRADE) {
        prompter->tell(kit::Tone::warning, TITLE,
                       "Ver" + version + " から Ver" + info.version +
                           " へ戻すことはできません。\n新しいバージョンを選択してください。");
        return;
    }
    if (mode == backup::UPDATE_SAME) {
        prompter->tell(kit::Tone::information, TITLE,
                       "選択したZIPは現在の Kavlo Ver" + version +
                           " と同じ内容です。\n再インストールは必要ありません。");
        return;
    }
    // Downgrade and identical contents have returned above, so every other mode goes on from here.
    // A reinstall has to pass one more question than an upgrade, and the flag also picks the
    // wording of the later messages.
    const bool reinstall = mode == backup::UPDATE_REINSTALL;
    if (reinstall && !go_on(*prompter, kit::Tone::warning, "Kavloの修復・再インストール",
                            "現在と同じ Kavlo Ver" + version + " です。",
                            "選択されたパッケージは、現在インストールされている内容と異なります。\n\n"
                            "修復・再インストールとして同じバージョンを上書きしますか？",
                            "再インストール"))
        return;
    // The last point at which the user can stop by a plain cancel here; the next step already asks
    // where the backup goes.
    if (!go_on(*prompter, kit::Tone::warning, "Kavloのバージョンアップ確認",
               reinstall ? "Kavlo Ver" + version + " を修復・再インストール"
                         : "Kavlo Ver" + version + " → Ver" + info.version,
               "更新前に全体バックアップが必要です。\n「今すぐバックアップ」を押して保存先を指定してください"
               "。\n\n"
               "バックアップが正常に作成できた場合だけ、そのまま更新を開始します。\n"
               "キャンセルした場合は更新しません。",
               "今すぐバックアップ"))
        return;

    // An unset full_backup_ counts as no backup, so the update cannot pass this point without a
    // result. The later uses of made rely on the check that follows.
    const auto made = full_backup_ ? full_backup_() : std::nullopt;
    if (!made) {
        prompter->tell(kit::Tone::information, TITLE,
                       "全体バックアップが作成されなかったため、バージョンアップを中止しました。");
        return;
    }
    // The order matters: settings, then the repository, then the updater. Each step leaves by an
    // exception when it fails, so the updater is not launched after a failed save or a failed log
    // backup.
    if (const auto failure = logic::failure_of([&] {
            persist_settings();
            // close() returns its errors as a list. They are joined into one exception, the
            // heading followed by one line per error, so that they take the same path as the other
            // failures and keep launch_update from running.
            const std::vector<std::string> errors = repo->close();
            if (!errors.empty()) {
                std::string text = "更新前のログバックアップに失敗しました。";
                for (const std::string& e : errors) text += "\n" + e;
                throw store::kit::StorageError(text);
            }
            backup::launch_update(data_root, package, version, mode);
        })) {
        prompter->tell(kit::Tone::critical, TITLE,
                       failure->message + "\n\n更新を開始していません。現在のKavloをそのまま使用できます。");
        return;
    }
    // Reached only when launch_update returned without a failure. The path and file count come
    // from the backup made above, so the user knows which archive to restore from.
    prompter->tell(kit::Tone::information, TITLE,
                   "更新準備ができました。Kavloを終了します。\n\n全体バックアップ (" +
                       std::to_string(made->second) + "ファイル):\n" + store::kit::path_utf8(made->first) +
                       "\n\n" +
                       (reinstall ? "この後KavloUpdater.exeが本体を修復・再インストールします。\n"
                                  : "この後KavloUpdater.exeが本体を更新します。\n") +
                       "完了画面でOKを押すか、約10秒待つとKavloが起動します。");
    // The other returns of this function leave the window open; only a completed hand-off closes
    // it.
    close_for_update();
}

}  // namespace kavlo::app::shell
