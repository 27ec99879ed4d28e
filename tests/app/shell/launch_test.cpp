// The start of the program: the self-check of the real executable without any display, a fresh data
// root from start to close, start failures that leave the files alone, the restart request, the wait
// for an update in progress and its acknowledgement, and the rollback clean-up.

#include "app/shell/launch.h"

#include <unistd.h>

#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/kit/app_style.h"
#include "app/kit/input_guard.h"
#include "app/logic/jst_clock.h"
#include "app/logic/startup.h"
#include "app/radio/radio_box_ui.h"
#include "app/shell/main_window.h"
#include "app/shell/update_wait.h"
#include "backup/update_state.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "store/refdata/bundled_sync.h"
#include "store/settings/preferences.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/window_desk.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kavlo::app::shell::Window;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

namespace {

const std::string TOKEN = "0123456789abcdef0123456789abcdef";

// Runs `action` once on the main window as soon as it is shown.
void when_shown(std::function<void(Window&)> action) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action = std::move(action)] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<Window*>(widget);
            if (window == nullptr || !window->isVisible()) continue;
            poll->stop();
            poll->deleteLater();
            action(*window);
            return;
        }
    });
    poll->start();
}

// Runs `action` once on the update-wait dialog as soon as it is shown.
void when_waiting(std::function<void(kavlo::app::shell::UpdateWaitDialog&)> action) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action = std::move(action)] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<kavlo::app::shell::UpdateWaitDialog*>(widget);
            if (dialog == nullptr || !dialog->isVisible()) continue;
            poll->stop();
            poll->deleteLater();
            action(*dialog);
            return;
        }
    });
    poll->start();
}

fs::path lock_file(const fs::path& root) { return root / "bak" / ".kavlo-update-active.json"; }
fs::path lock_file(const TempDir& root) { return lock_file(root.path()); }

// A fresh lock whose updater is this very process, so it stays active while the test wants.
void write_active_lock(const fs::path& root) {
    spit(lock_file(root), "{\n  \"format\": \"Kavlo update active\",\n  \"token\": \"" + TOKEN +
                              "\",\n  \"updater_pid\": " + std::to_string(::getpid()) +
                              ",\n  \"created_utc\": \"" + kavlo::backup::utc_now_text() + "\"\n}");
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

}  // namespace

class LaunchTest : public QObject {
    Q_OBJECT
    // The program's shipped reference data (the location master among them), which the window needs
    // to start.
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped_;

  private slots:
    void initTestCase() { shipped_ = kavlo::test::shipped_reference_data(); }
    void self_check_needs_no_display_and_builds_nothing() {
        // A copy of the program in a folder of its own, which is then its data root.
        TempDir install;
        fs::copy_file(KAVLO_EXE, install / "kavlo");
        const auto result =
            kavlo::platform::run_process({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                          "QT_QPA_PLATFORM", (install / "kavlo").string(), "--reset-window",
                                          "--update-self-check", "--update-launch-token", TOKEN},
                                         {}, std::chrono::seconds(30), install.path().string());
        QVERIFY(!result.timed_out);
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(kavlo::test::names_in(install.path()), std::vector<std::string>{"kavlo"});
    }

    void fresh_data_root_from_start_to_close() {
        TempDir root;
        const std::string month_before =
            kavlo::app::logic::jst_date(std::chrono::system_clock::now()).substr(0, 7);
        when_shown([](Window& window) {
            // The monthly reminder queued at the show runs first, as it would before any click.
            QCoreApplication::sendPostedEvents();
            window.close();
        });
        QCOMPARE(kavlo::app::shell::run_application({}, root.path()), 0);
        QVERIFY(fs::is_directory(root / "logbook"));
        QVERIFY(fs::is_directory(root / "logbook_flr"));
        const std::string bytes = *slurp(root / "config" / "conf.cfg");
        const Json saved = Json::parse(bytes);
        std::vector<std::string> expected;
        for (const auto& d : kavlo::store::settings::DEFAULTS) expected.emplace_back(d.key);
        for (const char* key :
             {"version", "own", "suffix", "band", "mode", "my_qth", "workspace_sessions",
              "active_workspace_id", "recent_workspace_sessions", "window_geometry", "monthly_notice"}) {
            expected.emplace_back(key);
        }
        QCOMPARE(keys_of(saved), expected);
        // Without logs the reminder marks the month done without asking.
        const std::string month_after =
            kavlo::app::logic::jst_date(std::chrono::system_clock::now()).substr(0, 7);
        const std::string notice = saved["monthly_notice"].get<std::string>();
        QVERIFY(notice == month_before || notice == month_after);
        QCOMPARE(saved["version"].get<std::string>(), std::string("1.22"));
        QCOMPARE(saved["workspace_sessions"].size(), std::size_t{1});
        QCOMPARE(saved["workspace_sessions"][0]["type"].get<std::string>(), std::string("standard"));
        QCOMPARE(saved["active_workspace_id"].dump(), saved["workspace_sessions"][0]["id"].dump());
        QCOMPARE(keys_of(saved["window_geometry"]),
                 (std::vector<std::string>{"x", "y", "width", "height", "maximized", "screen_width",
                                           "screen_height"}));
        QVERIFY(saved["window_geometry"]["width"].get<int>() >= 640);
        // The byte form: two-space indentation, Japanese unescaped, no final newline, no BOM.
        QVERIFY(bytes.starts_with("{\n  \"alert_volume\": 50,\n  \"alert_sound\": \"standard\",\n"));
        QVERIFY(bytes.ends_with("\n}"));
        QCOMPARE(bytes, kavlo::store::storage::settings_bytes(saved));

        // A second start reads it back and keeps it when nothing changed but the geometry.
        when_shown([](Window& window) { window.close(); });
        QCOMPARE(kavlo::app::shell::run_application({}, root.path()), 0);
        QCOMPARE(keys_of(Json::parse(*slurp(root / "config" / "conf.cfg"))), expected);
    }

    void broken_settings_stop_the_start_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty list") << QByteArray("[]")
                                    << "設定ファイルを読み込めません。元ファイルを確認してください。";
        QTest::newRow("byte-order mark")
            << QByteArray("\xEF\xBB\xBF{}") << "設定ファイルを読み込めません。元ファイルを確認してください。";
        QTest::newRow("bad value") << QByteArray("{\"alert_volume\": 101, \"radio_baud\": \"9600\"}")
                                   << "通知音量は0〜100で指定してください。";
    }
    void broken_settings_stop_the_start() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        TempDir root;
        spit(root / "config" / "conf.cfg", content.toStdString());
        write_active_lock(root.path());
        ScriptedPrompter prompter;
        const int code =
            kavlo::app::shell::run_application({"--update-launch-token", TOKEN}, root.path(), &prompter);
        QCOMPARE(code, 1);
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("Kavloを起動できません"));
        QCOMPARE(prompter.seen[0].text, QString::fromStdString(kavlo::app::logic::start_failure_text(
                                            root.path(), message.toStdString())));
        QVERIFY(prompter.seen[0].text.startsWith(QStringLiteral("データの場所: ") +
                                                 QString::fromStdString(root.path().string())));
        QCOMPARE(slurp(root / "config" / "conf.cfg"), content.toStdString());
        // No window was built, so the updater's lock was not acknowledged.
        QVERIFY(fs::exists(lock_file(root)));
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(qobject_cast<Window*>(widget) == nullptr);
    }

    // Without the shipped files (an update killed before it put _internal back) the start stops with its
    // message, and nothing of the window that failed outlives it: the radio box's timer would read the
    // manager freed with the window.
    void a_start_without_the_shipped_files_stops_and_leaves_nothing_running() {
        TempDir root, empty;
        const QWidgetList before = QApplication::topLevelWidgets();
        ScriptedPrompter prompter;
        {
            const kavlo::store::refdata::bundled_sync::ScopedShippedRoot none(empty.path());
            QCOMPARE(kavlo::app::shell::run_application({}, root.path(), &prompter), 1);
        }
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("Kavloを起動できません"));
        for (QWidget* widget : QApplication::allWidgets())
            QVERIFY(qobject_cast<kavlo::radio::RadioBox*>(widget) == nullptr);
        const QWidgetList after = QApplication::topLevelWidgets();
        QCOMPARE(QSet<QWidget*>(after.begin(), after.end()), QSet<QWidget*>(before.begin(), before.end()));
    }

    // A copy already running on this data root: the second start says so and gives way before it
    // builds anything; once the first copy has gone, a start proceeds.
    void a_second_copy_on_the_same_data_root_gives_way() {
        TempDir root;
        std::optional<kavlo::platform::SingleInstanceGuard> running(std::in_place, root.path());
        ScriptedPrompter prompter;
        QCOMPARE(kavlo::app::shell::run_application({}, root.path(), &prompter), 0);
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("Kavloは起動済み"));
        QCOMPARE(prompter.seen[0].text,
                 QStringLiteral("Kavloはすでに起動しています。\n二重起動はできません。"));
        QVERIFY(!fs::exists(root / "logbook"));
        QVERIFY(!fs::exists(root / "config" / "conf.cfg"));

        running.reset();
        when_shown([](Window& window) { window.close(); });
        QCOMPARE(kavlo::app::shell::run_application({}, root.path(), &prompter), 0);
        QCOMPARE(prompter.seen.size(), 1);
        QVERIFY(fs::exists(root / "config" / "conf.cfg"));
        // The run let its guard go.
        QVERIFY(!kavlo::platform::SingleInstanceGuard(root.path()).already_running);
    }

    // Writes killed before any journal knew of them leave temporary files in the folders the program
    // writes; the next start (and only a start that runs) removes the ones older than itself, and no
    // other file.
    void the_start_removes_the_temporary_files_stopped_writes_left() {
        TempDir root;
        TempDir outside;
        const auto now = fs::file_time_type::clock::now();
        const auto plant = [](const fs::path& path, fs::file_time_type when) {
            spit(path, "left");
            fs::last_write_time(path, when);
        };
        const std::vector<fs::path> left = {
            root / "config" / "rules" / "history" / "pack-20260101-000000" / ".kavlo-0123456789abcdef.tmp",
            root / "reports" / "qsl-20260101-000000" / ".kavlo-logbook-0123456789abcdef.tmp",
            root / "reports" / "qsl-20260101-000000" / ".kavlo-fedcba9876543210.tmp",
            root / "config" / ".kavlo-0123456789abcdef.tmp",
            root / "logbook" / ".kavlo-logbook-0123456789abcdef.tmp",
            root / "output" / "export" / ".kavlo-0123456789abcdef.tmp"};
        for (const fs::path& path : left) plant(path, now - std::chrono::hours(1));
        // Names like the program's that are not its own, a temporary file that a writer running
        // now keeps changing, and one behind a link to a folder outside the data root.
        const std::vector<fs::path> kept = {root / "reports" / ".kavlo-notes.tmp",
                                            root / "reports" / "kavlo-0123456789abcdef.tmp",
                                            root / "reports" / ".kavlo-0123456789ABCDEF.tmp",
                                            root / "reports" / ".kavlo-0123456789abcdef.tmp.keep"};
        for (const fs::path& path : kept) plant(path, now - std::chrono::hours(1));
        const fs::path running = root / "output" / "export" / ".kavlo-00000000000000aa.tmp";
        plant(running, now + std::chrono::hours(1));
        plant(outside / ".kavlo-0123456789abcdef.tmp", now - std::chrono::hours(1));
        fs::create_directory_symlink(outside.path(), root / "reports" / "linked");

        // A second copy gives way before touching anything: the files may be the running copy's.
        {
            kavlo::platform::SingleInstanceGuard first(root.path());
            ScriptedPrompter prompter;
            QCOMPARE(kavlo::app::shell::run_application({}, root.path(), &prompter), 0);
            for (const fs::path& path : left) QVERIFY2(fs::exists(path), path.c_str());
        }

        when_shown([](Window& window) { window.close(); });
        QCOMPARE(kavlo::app::shell::run_application({}, root.path()), 0);
        for (const fs::path& path : left) QVERIFY2(!fs::exists(path), path.c_str());
        for (const fs::path& path : kept) QCOMPARE(slurp(path), std::optional<std::string>("left"));
        QCOMPARE(slurp(running), std::optional<std::string>("left"));
        QCOMPARE(slurp(outside / ".kavlo-0123456789abcdef.tmp"), std::optional<std::string>("left"));
    }

    void restart_request_gives_the_restart_code() {
        TempDir root;
        when_shown([](Window& window) { window.restart_kavlo(); });
        QCOMPARE(kavlo::app::shell::run_application({"--reset-window"}, root.path()),
                 kavlo::app::logic::RESTART_EXIT_CODE);
        QVERIFY(fs::exists(root / "config" / "conf.cfg"));
        QCOMPARE(kavlo::app::logic::restart_command().size(), std::size_t{1});
    }

    void refused_restart_then_close_without_settings_ends_normally() {
        TempDir root;
        const std::string other = "{\n  \"alert_volume\": 80\n}";
        ScriptedPrompter prompter;
        prompter.answer(QStringLiteral("終了しない"));
        prompter.answer(QStringLiteral("設定を保存せずに終了"));
        when_shown([&](Window& window) {
            spit(root / "config" / "conf.cfg", other);
            window.restart_kavlo();
            QVERIFY(window.isVisible());
            window.close();
        });
        QCOMPARE(kavlo::app::shell::run_application({}, root.path(), &prompter), 0);
        QCOMPARE(prompter.seen.size(), 2);
        QCOMPARE(slurp(root / "config" / "conf.cfg"), other);
    }

    void start_ordered_by_the_updater_acknowledges_after_the_build() {
        TempDir parent;
        const fs::path root = parent / "Kavlo";
        fs::create_directories(root);
        const fs::path rollback = parent / ".KavloUpdateRollback-00000000000000000000000000000001";
        spit(rollback / "kavlo.exe", "old program");
        kavlo::backup::write_journal(
            rollback, {fs::canonical(root).string(), TOKEN, "installed", nlohmann::ordered_json::array()});
        write_active_lock(root);
        bool lock_while_shown = true;
        when_shown([&](Window& window) {
            lock_while_shown = fs::exists(lock_file(root));
            window.close();
        });
        QCOMPARE(kavlo::app::shell::run_application({"x", "--update-launch-token", TOKEN}, root), 0);
        QVERIFY(!lock_while_shown);
        QVERIFY(!fs::exists(lock_file(root)));
        QVERIFY(!fs::exists(rollback));
    }

    // An updater killed in the middle of its swap left the previous program in its rollback folder: the
    // start says so and keeps the folder; one of another installation, or a finished one, says nothing.
    void interrupted_update_is_reported_and_kept() {
        TempDir parent;
        const fs::path root = parent / "Kavlo";
        fs::create_directories(root);
        const fs::path swapping = parent / ".KavloUpdateRollback-00000000000000000000000000000002";
        const fs::path foreign = parent / ".KavloUpdateRollback-00000000000000000000000000000003";
        spit(swapping / "kavlo.exe", "old program");
        spit(foreign / "kavlo.exe", "other program");
        kavlo::backup::write_journal(
            swapping, {fs::canonical(root).string(), TOKEN, "swapping", nlohmann::ordered_json::array()});
        kavlo::backup::write_journal(
            foreign, {(parent / "Other").string(), TOKEN, "swapping", nlohmann::ordered_json::array()});
        ScriptedPrompter prompter;
        when_shown([&](Window& window) { window.close(); });
        QCOMPARE(kavlo::app::shell::run_application({}, root, &prompter), 0);
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(
            prompter.seen[0].text,
            kavlo::test::qt(
                "前回のバージョンアップが中断されています。復旧用フォルダーを削除せず確認してください: " +
                swapping.string()));
        QVERIFY(fs::exists(swapping / "kavlo.exe"));
        QVERIFY(fs::exists(foreign / "kavlo.exe"));
    }

    void manual_start_during_an_update_waits_and_gives_way_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("user_closes");
        QTest::newRow("no token") << QStringList{} << false;
        QTest::newRow("token flag last") << QStringList{"--update-launch-token"} << false;
        QTest::newRow("another token")
            << QStringList{"--update-launch-token", "ffffffffffffffffffffffffffffffff"} << false;
        QTest::newRow("user closes the dialog") << QStringList{} << true;
    }
    void manual_start_during_an_update_waits_and_gives_way() {
        QFETCH(QStringList, args);
        QFETCH(bool, user_closes);
        TempDir root;
        write_active_lock(root.path());
        QString title;
        QString text;
        bool styled = false, guarded = false;
        when_waiting([&](kavlo::app::shell::UpdateWaitDialog& dialog) {
            title = dialog.windowTitle();
            text = dialog.findChild<QLabel*>()->text();
            QCOMPARE(dialog.timer()->interval(), 200);
            // In the program's style, run by the input guard like every dialog.
            styled = dialog.styleSheet() == kavlo::app::kit::app_style_sheet();
            guarded = kavlo::app::kit::innermost_dialog() == &dialog;
            if (user_closes) {
                dialog.close();
            } else {
                fs::remove(lock_file(root));  // the update finished
            }
        });
        std::vector<std::string> arguments;
        for (const QString& arg : args) arguments.push_back(arg.toStdString());
        QCOMPARE(kavlo::app::shell::run_application(arguments, root.path()), 0);
        QCOMPARE(title, QStringLiteral("Kavlo バージョンアップ待ち"));
        QCOMPARE(text, QStringLiteral("Kavloのバージョンアップ処理が完了待ちです。\n"
                                      "更新画面から起動するか、約10秒そのままお待ちください。"));
        QVERIFY2(!fs::exists(root / "logbook"), "the main window was never built");
        QVERIFY(styled);
        QVERIFY(guarded);
        QCOMPARE(fs::exists(lock_file(root)), user_closes);
    }
};

QTEST_MAIN(LaunchTest)
#include "launch_test.moc"
