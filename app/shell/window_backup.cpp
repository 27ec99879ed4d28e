// The main window's full-backup reminder and its full restore: the reminder asks at most once per JST
// month (a month without logs is marked done without asking); the restore checks the chosen ZIP,
// confirms with what it will do, saves the settings for the safety ZIP, restores, and closes the window
// without its exit saves so that nothing the window still holds overwrites the restored data.

#include <QtWidgets/QWidget>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/kit/file_chooser.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/logic/failures.h"
#include "app/logic/jst_clock.h"
#include "app/shell/main_window.h"
#include "backup/full_restore.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/settings/preferences.h"
#include "store/storage/repository.h"

namespace kavlo::app::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view RESTORE_TITLE = "全体バックアップから復元";

// The logbook holds at least one log file (its own folder only, as the logs lie there).
bool holds_logs(const fs::path& book) {
    std::error_code error;
    for (fs::directory_iterator it(book, error), end; !error && it != end; it.increment(error)) {
        const std::string name = store::kit::path_utf8(it->path().filename());
        if (name.size() > 4 && store::kit::text::ascii_lower(name.substr(name.size() - 4)) == ".txt" &&
            it->is_regular_file(error))
            return true;
    }
    return false;
}

std::string count_text(const nlohmann::ordered_json& value) {
    return value.is_number() ? std::to_string(value.get<std::uint64_t>()) : std::string("0");
}

std::string text_or_empty(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

void Window::monthly_backup_notice() {
    if (!isVisible() || !store::settings::flag(settings, store::settings::Flag::monthly_backup)) return;
    const std::string month = logic::jst_date(now()).substr(0, 7);
    if (store::settings::monthly_notice(settings) == month) return;

    bool make = false;
    if (holds_logs(repo->book)) {
        kit::Question question;
        question.tone = kit::Tone::question;
        question.title = "月替わりのバックアップ";
        question.text = "ログと設定の全体バックアップを、別ドライブやUSBメモリーへ保存しておきませんか？";
        question.choices = {{"今すぐ作成", kit::Choice::Role::action},
                            {"今回は見送る", kit::Choice::Role::reject}};
        question.default_choice = 1;
        question.escape_choice = 1;
        make = prompter->ask(question) == 0;
    }
    // Whatever the answer, the month is done: the reminder never nags twice in one month.
    store::storage::Settings values = store::storage::Settings::object();
    values[std::string(store::settings::MONTHLY_NOTICE_KEY)] = month;
    if (const auto failure = logic::failure_of([&] { persist_settings(values); })) {
        prompter->tell(kit::Tone::warning, "月次案内の保存", failure->message);
        return;
    }
    if (make) full_backup_();
}

void Window::open_full_restore() {
    const QString chosen = kit::choose_open_file(
        this, kit::qt_text("全体バックアップZIPを選択"),
        kit::last_folder(kit::FULL_BACKUPS, kit::qt_text(store::kit::path_utf8(data_root.parent_path()))),
        kit::qt_text("Kavloバックアップ (*.zip)"));
    if (chosen.isEmpty()) return;
    kit::remember_folder(kit::FULL_BACKUPS, chosen);
    const fs::path archive = store::kit::utf8_path(chosen.toStdString());

    backup::full_restore::RestorePlan plan;
    if (const auto failure =
            logic::failure_of([&] { plan = backup::full_restore::inspect_backup(*repo, archive); })) {
        prompter->tell(kit::Tone::warning, RESTORE_TITLE, failure->message);
        return;
    }

    std::string text =
        "バックアップ作成Kavlo: " + plan.source_version + "\n作成日時: " + plan.created_at +
        "\nバックアップ形式: " +
        (plan.legacy ? std::string("旧形式（manifestなし）")
                     : "形式 " + std::to_string(plan.format_version)) +
        "\n復元対象: " + std::to_string(plan.active.size()) +
        "ファイル\n現行版の標準ファイルとして維持: " + std::to_string(plan.skipped_bundled.size()) +
        "ファイル";
    if (!plan.legacy_conflicts.empty()) {
        text += "\n\n旧形式のため標準ファイルと区別できない " + std::to_string(plan.legacy_conflicts.size()) +
                "件は、現行版を上書きせず別フォルダーへ保存します。";
    }
    text +=
        "\n\nログブックとユーザー設定をこのバックアップへ復元します。\n"
        "復元直前の現在状態は bak/full-restore-safety に自動保存します。\n"
        "復元後は設定を確実に読み直すためKavloを終了します。続けますか？";
    kit::Question question;
    question.tone = kit::Tone::warning;
    question.title = "全体バックアップの復元確認";
    question.text = std::move(text);
    question.choices = {{"Yes", kit::Choice::Role::yes}, {"No", kit::Choice::Role::no}};
    question.default_choice = 1;
    question.escape_choice = 1;
    if (prompter->ask(question) != 0) return;

    nlohmann::ordered_json result;
    if (const auto failure = logic::failure_of([&] {
            // The safety ZIP the restore writes first then holds this window's current settings.
            persist_settings();
            result = backup::full_restore::restore(*repo, plan);
        })) {
        prompter->tell(kit::Tone::critical, "全体バックアップの復元",
                       failure->message +
                           "\n\n復元処理を完了できませんでした。現在状態の安全バックアップが作成済みの場合は "
                           "bak/full-restore-safety を確認してください。");
        return;
    }
    // From here on the data is the archive's: whatever happens next, the window must not save over it.
    _full_restore_exit = true;

    const std::string safety = result.value("safety_backup", nlohmann::ordered_json()).is_string()
                                   ? result["safety_backup"].get<std::string>()
                                   : std::string("復元前の利用者データなし（新規状態）");
    std::string done = "全体バックアップを復元しました。\n\n復元元Kavlo: " +
                       text_or_empty(result.value("source_version", nlohmann::ordered_json())) +
                       "\n復元ファイル: " + count_text(result.value("restored", nlohmann::ordered_json())) +
                       "件\n復元直前の安全バックアップ:\n" + safety;
    const std::string aside = text_or_empty(result.value("legacy_conflict_folder", nlohmann::ordered_json()));
    if (!aside.empty()) {
        done += "\n\n旧形式ZIPの要確認ファイル " +
                count_text(result.value("legacy_conflicts", nlohmann::ordered_json())) +
                "件を保存しました:\n" + aside;
    }
    done += "\n\nKavloを終了します。再起動すると復元後の設定とログを読み込みます。";
    prompter->tell(kit::Tone::information, RESTORE_TITLE, done);
    close_after_full_restore();
}

}  // namespace kavlo::app::shell
