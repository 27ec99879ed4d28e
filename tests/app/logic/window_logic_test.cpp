// The window-free logic of the application shell: the JST clock text, the command line, the settings
// the window writes, the order and failures of the shut-down, the blacklist warning and the current
// log target.

#include <unistd.h>

#include <QtTest/QTest>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "app/logic/blacklist_warning.h"
#include "app/logic/current_log.h"
#include "app/logic/jst_clock.h"
#include "app/logic/main_window_settings.h"
#include "app/logic/shutdown.h"
#include "app/logic/startup.h"
#include "store/kit/errors.h"
#include "store/settings/session_state.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/store/support/store_test_util.h"

using namespace std::chrono;
using Json = nlohmann::ordered_json;
namespace app = kavlo::app::logic;
namespace store = kavlo::store;

namespace {

// Feeds literal input to the shell's logic functions and compares what comes back, mostly as text,
// under a Qt Test main that starts no GUI. Two tests are table driven: the slot ending in _data
// fills rows, and the slot with the same base name runs once per row and fetches the values by
// column name. JSON is parsed into an insertion-ordered type, so the order of keys can be checked
// as well as their values. The slots share no member data; those that touch the disk work in a
// temporary folder, and the clock test puts the process-wide TZ back at its end.
Json json(const char* text) { return Json::parse(text); }

// A saved tab as the window holds it.
store::settings::Workspace tab(const char* text) { return *store::settings::read_workspace(json(text)); }

// JSON values are compared through their text (QCOMPARE cannot take nlohmann's convertible types).
QString dumped(const Json& value) { return QString::fromStdString(value.dump()); }

}  // namespace

// Qt Test runs the private slots as tests in the order of declaration, apart from those ending in
// _data, which only supply rows. No slot depends on what another left behind.
class WindowLogicTest : public QObject {
    Q_OBJECT
  private slots:
    // Sets the zone of the whole process to places on both sides of Japan and expects one and the
    // same text, so a formatter that used local time would fail in at least one of them.
    void clock_is_japan_time_in_any_zone() {
        const char* zones[] = {"America/New_York", "Asia/Tokyo", "UTC", "Pacific/Kiritimati"};
        // 2026-12-31 15:00:05 UTC is New Year's midnight in Japan.
        const auto instant = sys_days{2026y / 12 / 31} + hours(15) + seconds(5);
        // qgetenv returns a null array for an unset variable and an empty, non-null one for a
        // variable set to nothing. The restore below needs that difference to unset TZ instead of
        // setting it empty.
        const QByteArray saved = qgetenv("TZ");
        for (const char* zone : zones) {
            // tzset must follow the change of TZ: it makes the C library take over the new zone at
            // once for its local-time conversions.
            qputenv("TZ", zone);
            tzset();
            QCOMPARE(QString::fromStdString(app::clock_text(instant)),
                     QStringLiteral("2027-01-01 00:00:05 JST"));
            // Six seconds back crosses midnight: 00:00:05 becomes 23:59:59, and day, month and
            // year must all step back with it.
            QCOMPARE(QString::fromStdString(app::clock_text(instant - seconds(6))),
                     QStringLiteral("2026-12-31 23:59:59 JST"));
        }
        if (saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved);
        // Takes over the restored zone, so the slots that run later see the same local time as
        // before this one.
        tzset();
        // The template has to be exactly as long as a real text, which is 23 bytes for 2027-01-01
        // 00:00:05 JST.
        QCOMPARE(app::clock_text(instant).size(), app::CLOCK_TEMPLATE.size());
    }

    // The token is the word after the first --update-launch-token. A name without a value and a
    // value without the name both give an empty string, not an error.
    void launch_token_and_flags() {
        using Args = std::vector<std::string>;
        QCOMPARE(app::update_launch_token(Args{"--update-launch-token", "abc", "--reset-window"}),
                 std::string("abc"));
        // With the option given twice the first value, t1, wins. The unrelated word x in front of
        // it is passed over.
        QCOMPARE(
            app::update_launch_token(Args{"x", "--update-launch-token", "t1", "--update-launch-token", "t2"}),
            std::string("t1"));
        // The option is the last word here, so there is no following word to read as its value.
        QCOMPARE(app::update_launch_token(Args{"--reset-window", "--update-launch-token"}), std::string());
        QCOMPARE(app::update_launch_token(Args{"abc"}), std::string());
        QVERIFY(app::has_flag(Args{"foo", "--reset-window"}, app::RESET_WINDOW_FLAG));
        // A flag matches only as a whole word; the form with =1 is not taken for it.
        QVERIFY(!app::has_flag(Args{"--reset-window=1"}, app::RESET_WINDOW_FLAG));
        const char* argv[] = {"--reset-window", "--update-self-check"};
        // The first element of argv is dropped whatever it holds. Here it is a flag itself, which
        // must not turn up among the arguments.
        QCOMPARE(app::arguments(2, argv), Args{"--update-self-check"});
    }

    // The text is the folder, the given reason unaltered, and a fixed closing advice, with a blank
    // line between the three parts.
    void start_failure_names_the_data_folder() {
        QCOMPARE(
            app::start_failure_text("/opt/Kavlo",
                                    "設定ファイルを読み込めません。元ファイルを確認してください。"),
            std::string(
                "データの場所: /opt/Kavlo\n\n設定ファイルを読み込めません。元ファイルを確認してください。\n\n"
                "設定ファイルと保存先のアクセス権を確認してください。\n"
                "設定やログを自動初期化せず、起動を中止しました。"));
    }

    // With RESTART_EXIT_CODE finish_launch starts the command in the given folder and returns 0,
    // or returns 1 and writes a message to the stream when the program cannot be started. The
    // other codes tried here come back unchanged with nothing written.
    void restart_starts_a_detached_copy_in_the_data_root() {
        kavlo::test::TempDir root;
        // A descriptor without close-on-exec, as a folder lock or a worker's pipe may be.
        const int leaked = ::dup(0);
        // Above 2 the number cannot be one of the standard streams, which the child has open
        // anyway and which would spoil the check for an inherited descriptor.
        QVERIFY(leaked > 2);
        std::ostringstream errors;
        // The script collects its output under a temporary name and renames it last, so once the
        // file "started" exists it is complete. $$ is the shell's own process id, so the list
        // shows the descriptors the shell was given, not those of ls.
        const std::string script =
            "pwd -P > started.tmp; ls /proc/$$/fd >> started.tmp; mv started.tmp started";
        QCOMPARE(app::finish_launch(app::RESTART_EXIT_CODE, {"/bin/sh", "-c", script}, root.path(), errors),
                 0);
        QVERIFY(errors.str().empty());
        // The child runs on its own and may write its file after finish_launch has returned, so
        // the test polls for up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(root / "started"), 10000);
        const std::string out = *kavlo::test::slurp(root / "started");
        ::close(leaked);
        // pwd -P prints the folder with symbolic links resolved, so root.path() has to be a
        // resolved path for this to match.
        QVERIFY(out.starts_with(root.path().string() + "\n"));
        // ls writes one number per line into a file. The line breaks on both sides make the search
        // match a whole number, so descriptor 3 is not found inside 13.
        QVERIFY2(out.find("\n" + std::to_string(leaked) + "\n") == std::string::npos, out.c_str());

        // An ordinary exit code is passed on: 0 stays 0 and 5 stays 5. /bin/false itself would end
        // with 1, which shows up in neither result.
        QCOMPARE(app::finish_launch(0, {"/bin/false"}, root.path(), errors), 0);
        QCOMPARE(app::finish_launch(5, {"/bin/false"}, root.path(), errors), 5);
        QVERIFY(errors.str().empty());
        QCOMPARE(app::finish_launch(app::RESTART_EXIT_CODE, {(root / "no-such-program").string()},
                                    root.path(), errors),
                 1);
        // The stream is the one used since the start of the slot. It was still empty before this
        // call, so the message has to stand at its very beginning.
        QVERIFY(errors.str().starts_with("Kavloを再起動できません: "));
    }

    // The rows step down the order in which the station is chosen: the first standard tab, else
    // the first EASY tab, else the stored values. In the last case only my_qth is still taken from
    // the active tab.
    void settings_from_the_window_state_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("tabs");
        QTest::addColumn<int>("active");
        QTest::addColumn<QByteArray>("expected");  // the station keys after the save
        // None of these values occurs in the tabs of the rows, so each value in a result shows
        // which source it came from.
        const QByteArray stored =
            R"({"own":"JA1OLD","suffix":"S","band":"50","mode":"AM","my_qth":"Old QTH"})";
        // The EASY tab stands first and is the active one (index 0), yet the standard tab s at
        // index 1 supplies all five keys. The second standard tab, t, is passed over.
        QTest::newRow("first standard tab wins")
            << stored
            << QByteArray(
                   R"([{"id":"e","type":"easy","slot":1,"call":"JE7EZ","band":"7","mode":"CW","my_qth":"E"},
                             {"id":"s","type":"standard","slot":1,"call":"JE7QWX","suffix":"P","band":"430","mode":"FM","my_qth":"Sendai"},
                             {"id":"t","type":"standard","slot":2,"call":"JA1ZZZ","band":"7","mode":"CW","my_qth":"X"}])")
            << 0 << QByteArray(R"({"own":"JE7QWX","suffix":"P","band":"430","mode":"FM","my_qth":"Sendai"})");
        // Tab e has no suffix, band or my_qth. They become empty strings and not the stored S, 50
        // and Old QTH: the station is taken whole from one source, never mixed.
        QTest::newRow("else the first EASY tab, missing values empty")
            << stored << QByteArray(R"([{"id":"f","type":"free","slot":1,"call":"さいたまAB123","my_qth":"F"},
                             {"id":"e","type":"easy","slot":1,"call":"JE7EZ","mode":"CW"}])")
            << 0 << QByteArray(R"({"own":"JE7EZ","suffix":"","band":"","mode":"CW","my_qth":""})");
        // The active tab is the contest tab at index 1. Its my_qth is taken over, but its call
        // JE7QWX is not: own, suffix, band and mode stay as stored.
        QTest::newRow("free and contest only: stored station, active tab's QTH")
            << stored
            << QByteArray(R"([{"id":"f","type":"free","slot":1,"call":"さいたまAB123","my_qth":"Free QTH"},
                             {"id":"c","type":"contest","contest_name":"ACAG","event_ym":"202610","call":"JE7QWX","my_qth":"Contest QTH"}])")
            << 1
            << QByteArray(R"({"own":"JA1OLD","suffix":"S","band":"50","mode":"AM","my_qth":"Contest QTH"})");
        // Unlike in the EASY row, a missing my_qth does not become empty here, because the tab is
        // not the source of the station.
        QTest::newRow("active tab without QTH keeps the stored one")
            << stored << QByteArray(R"([{"id":"f","type":"free","slot":1,"call":"さいたまAB123"}])") << 0
            << QByteArray(R"({"own":"JA1OLD","suffix":"S","band":"50","mode":"AM","my_qth":"Old QTH"})");
    }
    // Saves the row's tabs with no recent tabs, default page settings and no geometry. Only the
    // keys named in expected are compared, so a row need not list the others that a save adds.
    void settings_from_the_window_state() {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, tabs);
        QFETCH(int, active);
        QFETCH(QByteArray, expected);
        store::settings::Workspaces sessions;
        for (const Json& item : Json::parse(tabs.toStdString())) {
            // The result is dereferenced unchecked, so each tab in a row must be one that
            // read_workspace accepts.
            sessions.push_back(*store::settings::read_workspace(item));
        }
        const Json result = app::window_settings(Json::parse(stored.toStdString()), sessions,
                                                 static_cast<std::size_t>(active), {}, {}, std::nullopt);
        const Json wanted = Json::parse(expected.toStdString());
        for (const auto& [key, value] : wanted.items()) {
            QCOMPARE(dumped(result[key]), dumped(value));
        }
        // The active tab is saved by its id and not by its position: index 1 in the free and
        // contest row is saved as "c".
        QCOMPARE(dumped(result["active_workspace_id"]),
                 dumped(*sessions[static_cast<std::size_t>(active)].id));
        // Without a geometry the key is left out altogether, not written as null.
        QVERIFY(!result.contains("window_geometry"));
    }

    // Stored keys keep their place whether the program knows them or not, and keys that were
    // missing are appended after them.
    void settings_keep_unknown_keys_order_and_cut_recent() {
        const Json stored =
            Json::parse(R"({"zeta":{"nested":[1.5,"日本"]},"alert_volume":70,"band":"7","alpha":true})");
        store::settings::Workspaces tabs{
            tab(R"({"id":"a","type":"standard","slot":1,"call":"JE7QWX","suffix":"","band":"7",
                                      "mode":"CW","my_qth":"","limited":false,"rmks2_visible":false,
                                      "later":"x"})")};
        // Set after reading, so the colour exists only in memory. The tab text above has 11 keys,
        // and the saved tab must have 11 again.
        tabs[0].color_index = 3;
        store::settings::Workspaces recent;
        // All 25 tabs carry the same id, and 20 of them are saved: the save limits the number but
        // does not merge duplicates.
        for (int i = 0; i < 25; ++i)
            recent.push_back(tab(R"({"id":"r","type":"standard","slot":2,"extra":1})"));
        app::PageSettings page;
        page.keep_band = false;
        page.radio_autoset_rmks1 = true;
        const Json geometry = Json::parse(R"({"x":1,"y":2,"width":800,"height":600,"maximized":false})");
        const Json result = app::window_settings(stored, tabs, 0, recent, page, geometry);
        std::vector<std::string> keys;
        for (const auto& [key, value] : result.items()) keys.push_back(key);
        // The first four keys stand in stored order, the rest in the order in which the save adds
        // them. band stays third and does not move between suffix and mode, since assigning to an
        // existing key of an ordered object leaves it in place.
        const std::vector<std::string> expected_keys{"zeta",
                                                     "alert_volume",
                                                     "band",
                                                     "alpha",
                                                     "version",
                                                     "own",
                                                     "suffix",
                                                     "mode",
                                                     "my_qth",
                                                     "radio_autoset_rmks1",
                                                     "keep_band",
                                                     "workspace_sessions",
                                                     "active_workspace_id",
                                                     "recent_workspace_sessions",
                                                     "window_geometry"};
        QCOMPARE(keys, expected_keys);
        QCOMPARE(dumped(result["zeta"]), dumped(stored["zeta"]));
        // The dumped text keeps the JSON quotes, so a version written as the number 1.22 would
        // fail here.
        QCOMPARE(dumped(result["version"]), QStringLiteral("\"1.22\""));
        QCOMPARE(dumped(result["keep_band"]), QStringLiteral("false"));
        // The runtime colour is not saved; a key of a later version is, where it was.
        QCOMPARE(result["workspace_sessions"][0].size(), std::size_t{11});
        QVERIFY(!result["workspace_sessions"][0].contains("_tab_color_index"));
        QCOMPARE(dumped(result["workspace_sessions"][0]["later"]), QStringLiteral("\"x\""));
        QCOMPARE(result["recent_workspace_sessions"].size(), std::size_t{20});
        // A recent tab is saved as it was read: the unknown key extra stays, and no defaults are
        // added for keys it lacks.
        QCOMPARE(dumped(result["recent_workspace_sessions"][0]),
                 dumped(json(R"({"id":"r","type":"standard","slot":2,"extra":1})")));
        QCOMPARE(dumped(result["window_geometry"]), dumped(geometry));
    }

    // run_shutdown returns nothing on success, else the stage and message of the first step that
    // failed. The steps note their names in calls, which shows the order and where the run ended.
    void shutdown_runs_in_order_and_stops_at_the_first_failure() {
        std::vector<std::string> calls;
        app::ShutdownSteps steps;
        // Every worker is asked to stop before the radio's is waited for.
        steps.request_stops = [&] { calls.push_back("requests"); };
        steps.stop_radio = [&] { calls.push_back("radio"); };
        // This step reports failures by its return value, one text per file; an empty list means
        // success. The settings step below reports them by throwing.
        steps.close_repository = [&] {
            calls.push_back("repository");
            return std::vector<std::string>{};
        };
        steps.save_settings = [&] { calls.push_back("settings"); };
        QVERIFY(!app::run_shutdown(steps));
        QCOMPARE(calls, (std::vector<std::string>{"requests", "radio", "repository", "settings"}));

        calls.clear();
        steps.close_repository = [&] {
            calls.push_back("repository");
            return std::vector<std::string>{"a.txt: 容量不足", "b.txt: 書けません"};
        };
        auto failure = app::run_shutdown(steps);
        QVERIFY(failure);
        QCOMPARE(failure->stage, app::ShutdownStage::repository);
        // The returned texts follow a fixed heading, one per line and in the order given.
        QCOMPARE(failure->message,
                 std::string("終了時バックアップに失敗しました。\na.txt: 容量不足\nb.txt: 書けません"));
        // settings is absent: after a failed backup nothing is saved, so the user can still go
        // back to the running program.
        QCOMPARE(calls, (std::vector<std::string>{"requests", "radio", "repository"}));

        // Three unrelated kinds of exception: the store's own, one from the file system and a
        // standard one. Each must come back as a failure of the settings stage and not escape from
        // run_shutdown.
        const std::function<void()> failures[] = {
            [] { throw store::kit::ExternalChange("変更されています。"); },
            [] {
                throw std::filesystem::filesystem_error("disk", std::make_error_code(std::errc::io_error));
            },
            [] { throw std::invalid_argument("値が不正です。"); },
        };
        // The backup succeeds again; otherwise each run would end at the repository stage and
        // never reach save_settings.
        steps.close_repository = [] { return std::vector<std::string>{}; };
        for (const auto& fail : failures) {
            steps.save_settings = fail;
            failure = app::run_shutdown(steps);
            QVERIFY(failure);
            QCOMPARE(failure->stage, app::ShutdownStage::settings);
        }
        // save_settings still holds the last entry of the array, so the text of invalid_argument
        // is expected, with no heading in front of it.
        QCOMPARE(app::run_shutdown(steps)->message, std::string("値が不正です。"));
    }

    // Each match gets its own line of call and memo. An empty memo keeps the colon and the space,
    // as in the line for JA1ABC/P.
    void blacklist_warning_text() {
        QCOMPARE(app::blacklist_warning_text("JA1ABC", {{"JA1ABC", "迷惑"}, {"JA1ABC/P", ""}}),
                 std::string("JA1ABC はブラックリストに一致しました。\n\nJA1ABC: 迷惑\nJA1ABC/P: \n\n"
                             "OKで閉じて、そのまま操作を続けられます。"));
        QCOMPARE(app::blacklist_read_failure_text("読めません。"),
                 std::string("読めません。\n今回は照合できません。交信記録は継続できます。"));
    }

    // A file is expected only if the contest flag agrees with the kind of tab, a station is SET,
    // the own field is not blank and the date is empty or valid. A free tab has none even then.
    void current_log_target_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("contest");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("expected");  // file name, empty for none
        // An empty date falls back on today, which the test slot fixes at 2026-05-03. Year, call
        // and suffix then make 2026_JE7QWX_P.txt.
        QTest::newRow("standard, today") << "standard" << false << true << "JE7QWX"
                                         << ""
                                         << "2026_JE7QWX_P.txt";
        // The entered date goes before today, and the spaces around it are ignored, so the year is
        // 2025 and not 2026.
        QTest::newRow("EASY, entered date") << "easy" << false << true << "JE7QWX"
                                            << " 2025-12-31 "
                                            << "2025_JE7QWX_P.txt";
        QTest::newRow("no SET station") << "standard" << false << false << "JE7QWX"
                                        << ""
                                        << "";
        // Spaces alone count as blank. The SET station is not used in place of the missing call.
        QTest::newRow("blank own field") << "standard" << false << true << "  "
                                         << ""
                                         << "";
        QTest::newRow("contest flag on a standard tab") << "standard" << true << true << "JE7QWX"
                                                        << ""
                                                        << "";
        QTest::newRow("contest tab") << "contest" << true << true << "JE7QWX"
                                     << ""
                                     << "2026_JE7QWX_P.txt";
        QTest::newRow("plain flag on a contest tab") << "contest" << false << true << "JE7QWX"
                                                     << ""
                                                     << "";
        QTest::newRow("free tab") << "free" << false << true << "JE7QWX"
                                  << ""
                                  << "";
        // Month 13 makes the date invalid. Neither today nor the readable year 2026 is used
        // instead.
        QTest::newRow("bad date") << "standard" << false << true << "JE7QWX"
                                  << "2026-13-01"
                                  << "";
    }
    // Turns one row into the input. The station stays unset unless the row asks for it, and today
    // is a fixed text, so the result does not depend on the day of the run.
    void current_log_target() {
        QFETCH(QString, type);
        QFETCH(bool, contest);
        QFETCH(bool, set);
        QFETCH(QString, own);
        QFETCH(QString, date);
        QFETCH(QString, expected);
        kavlo::test::TempDir root;
        // No log is written into the folder first, so the target is a name worked out from the
        // input and not a file that was found.
        const store::storage::Repository repo(root.path());
        app::CurrentLogInput input{*store::settings::tab_kind(type.toStdString()), std::nullopt,
                                   own.toStdString(), date.toStdString(), "2026-05-03"};
        if (set) input.station = std::make_pair(std::string("JE7QWX"), std::string("P"));
        const auto target = app::current_log_target(repo, contest, input);
        // A missing target is turned into an empty string to match the empty expected column.
        QCOMPARE(target ? QString::fromStdString(target->path.filename().string()) : QString(), expected);
        if (target) QCOMPARE(target->call, std::string("JE7QWX"));
    }
};

// Starts a QCoreApplication, which needs no display. The moc file included after it holds the
// meta-object code of the Q_OBJECT class declared in this source file; the program would not link
// without it.
QTEST_GUILESS_MAIN(WindowLogicTest)
#include "window_logic_test.moc"
