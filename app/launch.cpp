/*
 * Carries the process from its arguments to its exit code. launch sets up Qt and passes on to
 * run_application, which waits for a pending update, takes the single-instance guard, builds the
 * window, clears up after an update and runs the event loop. The order matters: the guard is held
 * before the window opens the data folder and released only after the window is gone.
 */
#include "app/launch.h"

#include <QtCore/QLibraryInfo>
#include <QtCore/QTranslator>
#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtWidgets/QApplication>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/input_guard.h"
#include "app/main_window.h"
#include "app/message_boxes.h"
#include "app/startup.h"
#include "app/update_wait.h"
#include "backup/update_state.h"
#include "platform/single_instance.h"
#include "store/kit/diagnostics.h"
#include "store/kit/errors.h"
#include "store/storage/app_paths.h"

namespace kavlo::app {

namespace fs = std::filesystem;

void configure_application(QApplication& app) {
    app.setStyle(QStringLiteral("Fusion"));
    app.setFont(QFont(QStringLiteral("Yu Gothic UI"), 10));
    const fs::path icon = app_resource(APP_ICON);
    // The error_code overload does not throw, so an unreadable or missing icon file just leaves
    // the default icon.
    std::error_code error;
    if (fs::is_regular_file(icon, error)) {
        app.setWindowIcon(QIcon(QString::fromStdString(store::kit::path_utf8(icon))));
    }
    install_qt_translations(app);
    install_input_guard();
}

bool install_qt_translations(QApplication& app) {
    // installTranslator does not take ownership; the application as parent keeps the translator
    // alive and deletes it at the end.
    auto* translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_ja"), folder)) {
        delete translator;
        store::kit::log_warning("Qt's Japanese translation qtbase_ja is missing in " + folder.toStdString());
        // configure_application ignores this result, so without the translation the program still
        // starts, with Qt's own texts untranslated.
        return false;
    }
    QApplication::installTranslator(translator);
    return true;
}

int launch(int argc, char** argv) {
    // The flags are read before Qt takes its own options out of argv.
    const std::vector<std::string> args = arguments(argc, argv);
    // The application object must exist before run_application, which may show message boxes
    // before there is a window.
    QApplication app(argc, argv);
    configure_application(app);
    return run_application(args, store::storage::data_directory());
}

int run_application(const std::vector<std::string>& args, const fs::path& data_root) {
    // An empty token means there is no update lock to acknowledge further down.
    const auto [proceed, official_token] = wait_for_update_if_needed(data_root, update_launch_token(args));
    if (!proceed) return EXIT_NORMAL;

    // The optional lets the constructor throw inside the try block while the guard itself lives on
    // until the function ends.
    std::optional<platform::SingleInstanceGuard> guard;
    try {
        guard.emplace();
    } catch (const platform::SingleInstanceError& error) {
        critical_box(nullptr, START_FAILED_TITLE, error.what());
        return EXIT_START_FAILED;
    }
    // A second instance leaves here, before a Window is built on the same data folder.
    if (guard->already_running) {
        information_box(nullptr, ALREADY_RUNNING_TITLE, ALREADY_RUNNING_TEXT);
        return EXIT_NORMAL;
    }

    std::unique_ptr<Window> window;
    // The text is copied because the exception ends with its handler, and the box is shown after
    // it. Exception types not listed below pass on to the caller.
    std::optional<std::string> failure;
    try {
        window = std::make_unique<Window>(data_root, has_flag(args, RESET_WINDOW_FLAG));
    } catch (const store::kit::StorageError& error) {
        failure = error.what();
    } catch (const std::system_error& error) {
        failure = error.what();
    } catch (const std::invalid_argument& error) {
        failure = error.what();
    }
    if (failure) {
        critical_box(nullptr, START_FAILED_TITLE, start_failure_text(data_root, *failure));
        return EXIT_START_FAILED;
    }

    // Only a built window acknowledges the updater: a start that failed leaves the lock for the
    // updater to judge.
    if (!official_token.empty()) {
        // A failed removal does not stop the start, and neither does a failed rollback cleanup
        // below.
        try {
            backup::remove_lock(data_root, official_token);
        } catch (...) {
        }
    }
    try {
        backup::cleanup_stale_rollbacks(data_root);
    } catch (...) {
    }

    window->show();
    // The monthly full-backup reminder is queued here, to run after the first show, once the backup
    // hand-offs are part of the window.
    const int code = QApplication::exec();
    // Read before reset() destroys the window that holds the flag.
    const bool restart = window->_restart_requested;
    window.reset();
    // Released after the window's destructor has run, so a new instance, such as one started for
    // RESTART_EXIT_CODE, does not overlap with this window's teardown.
    guard->release();
    return restart ? RESTART_EXIT_CODE : code;
}

}  // namespace kavlo::app
