#include "app/shell/launch.h"

#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtCore/QTranslator>
#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <chrono>
#include <memory>
#include <optional>

#include "app/kit/box_prompter.h"
#include "app/kit/input_guard.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/failures.h"
#include "app/logic/startup.h"
#include "app/shell/application.h"
#include "app/shell/main_window.h"
#include "app/shell/update_wait.h"
#include "backup/full_restore.h"
#include "backup/update_state.h"
#include "contest/submission/toyama_pdf.h"
#include "platform/single_instance.h"
#include "store/kit/diagnostics.h"
#include "store/kit/paths.h"
#include "store/storage/app_paths.h"
#include "store/storage/stale_temps.h"

namespace kavlo::app::shell {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view FULL_RESTORE_TITLE = "全体バックアップの復元";
}  // namespace

void configure_application(QApplication& app) {
    app.setStyle(QStringLiteral("Fusion"));
    app.setFont(QFont(QStringLiteral("Yu Gothic UI"), 10));
    const fs::path icon = logic::app_resource(logic::APP_ICON);
    std::error_code error;
    if (fs::is_regular_file(icon, error)) {
        app.setWindowIcon(QIcon(QString::fromStdString(store::kit::path_utf8(icon))));
    }
    // The program speaks Japanese whatever the system's language: Qt's own texts, and what Qt writes in
    // the default locale (the type names, sizes and dates of its file dialog).
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    install_qt_translations(app);
    kit::install_input_guard();
    // The submission plan draws the regional PDF form through the writer the program registers.
    contest::set_form_writer(&contest::toyama_pdf::render);
}

bool install_qt_translations(QApplication& app) {
    auto* translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_ja"), folder)) {
        delete translator;
        store::kit::log_warning("Qt's Japanese translation qtbase_ja is missing in " + folder.toStdString());
        return false;
    }
    QApplication::installTranslator(translator);
    return true;
}

int launch(int argc, char** argv) {
    // The flags are read before Qt takes its own options out of argv.
    const std::vector<std::string> args = logic::arguments(argc, argv);
    Application app(argc, argv);
    configure_application(app);
    return run_application(args, store::storage::data_directory());
}

int run_application(const std::vector<std::string>& args, const fs::path& data_root,
                    kit::Prompter* prompter) {
    // Temporary files older than this start were left by writes that were stopped; see below.
    const auto started = std::chrono::system_clock::now();
    kit::BoxPrompter boxes;
    kit::Prompter& messages = prompter != nullptr ? *prompter : boxes;
    const auto [proceed, official_token] =
        wait_for_update_if_needed(data_root, logic::update_launch_token(args));
    if (!proceed) return logic::EXIT_NORMAL;

    std::optional<platform::SingleInstanceGuard> guard;
    try {
        guard.emplace(data_root);
    } catch (const platform::SingleInstanceError& error) {
        messages.tell(kit::Tone::critical, logic::START_FAILED_TITLE, error.what());
        return logic::EXIT_START_FAILED;
    }
    if (guard->already_running) {
        messages.tell(kit::Tone::information, logic::ALREADY_RUNNING_TITLE, logic::ALREADY_RUNNING_TEXT);
        return logic::EXIT_NORMAL;
    }

    // A full restore cut short (the process killed, the power lost) is finished before the settings are
    // read; one that cannot be finished is announced with the safety ZIP to restore from.
    if (const auto failure = logic::failure_of([&] {
            const auto recovery = backup::full_restore::recover(data_root);
            if (recovery.outcome == backup::full_restore::Recovery::Outcome::interrupted)
                messages.tell(kit::Tone::warning, FULL_RESTORE_TITLE, recovery.message);
            else if (recovery.outcome == backup::full_restore::Recovery::Outcome::finished)
                store::kit::log_warning("中断されていた全体復元を完了しました。");
        })) {
        messages.tell(kit::Tone::warning, FULL_RESTORE_TITLE, failure->message);
    }

    // A write killed before its journal or lock entry existed (a rule-pack install, a QSL run's
    // reports, a settings file) leaves its temporary file where no recovery looks; the one running
    // instance removes those that predate its start everywhere in the data root.
    store::storage::remove_stale_temps(data_root, started);

    std::unique_ptr<Window> window;
    WindowOptions options;
    options.reset_window = logic::has_flag(args, logic::RESET_WINDOW_FLAG);
    options.prompter = prompter;
    if (const auto failure =
            logic::failure_of([&] { window = std::make_unique<Window>(data_root, options); })) {
        messages.tell(kit::Tone::critical, logic::START_FAILED_TITLE,
                      logic::start_failure_text(data_root, failure->message));
        return logic::EXIT_START_FAILED;
    }

    // Only a built window acknowledges the updater: a start that failed leaves the lock for the
    // updater to judge. Neither step may stop the start; the updater judges a lock that stays.
    if (!official_token.empty()) {
        logic::best_effort("更新ロックを解除できません",
                           [&] { backup::remove_lock(data_root, official_token); });
    }
    logic::best_effort("古い更新ロールバックを削除できません",
                       [&] { backup::cleanup_stale_rollbacks(data_root); });
    // An updater killed in the middle of its swap leaves the previous program in its rollback folder,
    // which no clean-up touches: the user must know before deleting anything beside the installation.
    std::vector<fs::path> interrupted;
    logic::best_effort("中断された更新を確認できません",
                       [&] { interrupted = backup::interrupted_swaps(data_root); });
    for (const fs::path& folder : interrupted) {
        messages.tell(kit::Tone::warning, logic::INTERRUPTED_UPDATE_TITLE,
                      std::string(backup::INTERRUPTED_SWAP_TEXT) + store::kit::path_utf8(folder));
    }

    window->show();
    // After the first show, so that the reminder stands over the visible window.
    QTimer::singleShot(0, window.get(), kit::guarded([w = window.get()] { w->monthly_backup_notice(); }));
    const int code = QApplication::exec();
    const bool restart = window->restart_requested();
    window.reset();
    guard->release();
    return restart ? logic::RESTART_EXIT_CODE : code;
}

}  // namespace kavlo::app::shell
