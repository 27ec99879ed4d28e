// The main window on a real temporary data root: its frame, menus and clock, the shut-down with its
// refusals, the reload of the active tab's logs, the blacklist warning, the spot-window slots and the
// folder opener.

#include "app/main_window.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <ctime>

#include "app/app_paths.h"
#include "app/shutdown.h"
#include "app/standard_page.h"
#include "app/window_geometry.h"
#include "platform/process.h"
#include "store/logfile/kv_format.h"
#include "store/settings/preferences.h"
#include "tests/app/support/box_driver.h"
#include "tests/app/support/folder_holder.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using kavlo::app::Window;
using kavlo::test::BoxDriver;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

namespace {

// Runs the real window over a temporary data root and then checks widgets, files on disk and
// message boxes. Files the window is to find at start are written before it is built; changes by
// another program are written afterwards. A BoxDriver is set up before the call that opens a box,
// gets the wanted button through answer, and keeps title, text and buttons in seen, which goes on
// growing within a test. Time comes from window.now, which tests replace before they call tick or
// reload_logs.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A menu as one line per item: "—" for a separator, "text ▸ (a, b)" for a submenu; disabled items
// are not marked here.
QStringList items_of(QMenu* menu) {
    // Only one level of submenu is read. A menu ログ一括処理 with two entries becomes the single item
    // "ログ一括処理 ▸ (HIS QTH作成…, JCC/JCG…)", so a whole menu compares as one list.
    QStringList items;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            items << QStringLiteral("—");
        } else if (action->menu() != nullptr) {
            QStringList sub;
            for (QAction* inner : action->menu()->actions()) sub << inner->text();
            items << action->text() + QStringLiteral(" ▸ (") + sub.join(QStringLiteral(", ")) + QStringLiteral(")");
        } else {
            items << action->text();
        }
    }
    return items;
}

// Walks the menus depth first from left to right and leaves out separators and the titles of
// submenus. Each entry of the bar must have a menu, since walk uses it unchecked.
QList<QAction*> leaf_actions(QMenuBar* bar) {
    QList<QAction*> leaves;
    // A std::function, captured by reference, lets the lambda call itself; with auto its name
    // could not be used inside its own body.
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->menu() != nullptr) walk(action->menu());
            else if (!action->isSeparator()) leaves << action;
        }
    };
    for (QAction* top : bar->actions()) walk(top->menu());
    return leaves;
}

// Goes through the store's serializer, so the tests need not spell out the log format. Callers put
// the UTF-8 byte order mark at the head of the file and CRLF after each line.
std::string kv_line(const char* date, const char* time, const char* call) {
    kavlo::store::logfile::QSO qso;
    qso.date = date;
    qso.time = time;
    qso.band = "7";
    qso.mode = "CW";
    qso.call = call;
    qso.sent = "599";
    qso.received = "599";
    return kavlo::store::logfile::serialize_qso(qso);
}

using kavlo::test::FolderHolder;

// The darkest grey in a part of a picture, 0 (black) to 255: the colour of the text there.
int darkest(const QImage& image, const QRect& part) {
    // Starts at the lightest value, so an empty part gives 255. bottom() and right() of a QRect
    // are the last row and column inside it, hence the <= in both loops.
    int least = 255;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x) least = std::min(least, qGray(image.pixel(x, y)));
    }
    return least;
}

}  // namespace

// Takes the file browser's place for "file" URLs.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // The URLs in the order they were handed over; nothing is opened.
    QList<QUrl> urls;
    // QDesktopServices calls its handler by name through the meta-object, so the method has to be
    // invokable and take a QUrl.
    Q_INVOKABLE void open(const QUrl& url) { urls << url; }
};

// Each test makes its own data root and, where it needs one, the window after it. Locals go in
// reverse order, so the window is destroyed while its folder still exists.
class MainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    // Looks at the window as it is built, without showing it. The object names matter because the
    // style sheet selects by them, as in QLabel#status.
    void frame() {
        TempDir root;
        Window window(root.path());
        QCOMPARE(window.windowTitle(), QStringLiteral("Kavlo Ver1.22"));
        QCOMPARE(window.menuBar()->cornerWidget(Qt::TopRightCorner), window.clock);
        QCOMPARE(window.clock->objectName(), QStringLiteral("clock"));
        // Measured in the label's own font. The width must be more than a full clock text, so the
        // time fits without the label growing.
        QVERIFY(window.clock->minimumWidth() >
                window.clock->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00 JST")));
        QCOMPARE(window.timer->interval(), 1000);
        QVERIFY(window.timer->isActive());
        auto* accent = window.findChild<QWidget*>(QStringLiteral("menuAccent"));
        QVERIFY(accent != nullptr);
        // The window has not been shown, so the strip may not have its final height yet; a maximum
        // height of 3 is accepted as well.
        QCOMPARE(accent->height() == 3 || accent->maximumHeight() == 3, true);
        QVERIFY(window.styleSheet().contains(QStringLiteral("QLabel#status { background: #fff2cf;")));
        QCOMPARE(window.page_stack->count(), 4);
        // Each page sits inside a scroll area, so the stack returns the scroll area and the page
        // itself is reached through its widget().
        for (int i = 0; i < 4; ++i) {
            auto* scroll = qobject_cast<QScrollArea*>(window.page_stack->widget(i));
            QVERIFY(scroll != nullptr && scroll->widgetResizable());
            QCOMPARE(scroll->widget()->objectName(), QStringLiteral("mainRoot"));
        }
        // A fresh data root: one standard tab, the standard page with its status line in view.
        QCOMPARE(window.workspace_sessions.size(), std::size_t{1});
        QCOMPARE(window._visible_status(), window.status);
        QCOMPARE(window.status->objectName(), QStringLiteral("status"));
        QCOMPARE(window.status->text(),
                 QStringLiteral("記録はTXTへ保存します。所在地の未確認表記は候補を確認して選択してください。"));
        // Both log folders exist once the window is built, while the settings file is written only
        // on closing.
        QVERIFY(fs::is_directory(root / "logbook"));
        QVERIFY(fs::is_directory(root / "logbook_flr"));
        QVERIFY2(!fs::exists(root / "config" / "conf.cfg"), "building writes no settings");
    }

    // Compares drawn pixels, because a style sheet can draw enabled and disabled items alike
    // although their flags are right. The window must be active, or no button could have the
    // keyboard focus.
    void disabled_items_and_focused_buttons_look_so() {
        TempDir root;
        Window window(root.path());
        kavlo::test::show_and_settle(window);
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // A menu with items of both kinds: the disabled ones are drawn grey, not in the text colour.
        QMenu* menu = nullptr;
        QAction* on = nullptr;
        QAction* off = nullptr;
        for (QAction* top : window.menuBar()->actions()) {
            // Cleared for each menu, so the two items found belong to the same menu and can be
            // read from one picture.
            on = off = nullptr;
            for (QAction* action : top->menu()->actions()) {
                if (action->isSeparator() || action->menu() != nullptr) continue;
                (action->isEnabled() ? on : off) = action;
            }
            if (on != nullptr && off != nullptr) {
                menu = top->menu();
                break;
            }
        }
        QVERIFY(menu != nullptr);
        // popup returns at once, unlike exec, which would block until the menu is closed. settle
        // comes before the picture is taken.
        menu->popup(window.mapToGlobal(QPoint(10, 10)));
        kavlo::test::settle();
        const QImage picture = menu->grab().toImage();
        menu->hide();
        // actionGeometry is in the coordinates of the menu, as is the grabbed picture, which
        // remains usable after the menu is hidden.
        const int enabled = darkest(picture, menu->actionGeometry(on));
        const int disabled = darkest(picture, menu->actionGeometry(off));
        // A higher value is lighter. If the enabled text reaches 0, the darkest pixel of the
        // disabled item has to be above 60.
        QVERIFY2(disabled > enabled + 60, qPrintable(QStringLiteral("%1 vs %2").arg(disabled).arg(enabled)));

        // A primary button shows that it has the keyboard focus.
        QPushButton* set = window.standard_page->set_button;
        QCOMPARE(set->objectName(), QStringLiteral("primary"));
        // Taken before the button gets the focus, as the reference for the second picture.
        const QImage plain = set->grab().toImage();
        // The reason is given as Tab because a style may show the focus only when it came from the
        // keyboard.
        set->setFocus(Qt::TabFocusReason);
        kavlo::test::settle();
        // Without this check a button that never got the focus would look like a style that does
        // not show it.
        QVERIFY(set->hasFocus());
        QVERIFY2(set->grab().toImage() != plain, "the focused primary button looks the same");
    }

    // The row names 1 to 9 are more than labels: the test reads them back as the position of the
    // menu, so they must follow the order of the bar. The items are written in the form that
    // items_of produces.
    void menus_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("items");
        // The menu bar, left to right.
        QTest::newRow("1") << "ファイル"
                           << QStringList{"本体の場所を開く", "ログを再読込", "—", "ログファイルの場所を開く",
                                          "出力ファイルの場所を開く", "レポートの場所を開く", "—", "Kavlo再起動",
                                          "Kavlo終了"};
        QTest::newRow("2") << "ログ"
                           << QStringList{"ログ検索・編集", "ログ一括処理 ▸ (HIS QTH作成…, JCC/JCG…)",
                                          "ログファイル統合"};
        QTest::newRow("3") << "入出力"
                           << QStringList{"インポート", "エクスポート",
                                          "特殊なエクスポート ▸ (POTA提出用ADIFファイル, SOTA提出用CSVファイル)"};
        QTest::newRow("4") << "提出ログファイル作成"
                           << QStringList{"コンテスト ▸ (コンテスト提出ログ作成…, コンテストルール表示…, "
                                          "コンテストルール管理・編集…, Cabrillo出力テンプレート管理・編集…)",
                                          "アワード ▸ (アワード申請用ログ作成…, アワード条件表示…, "
                                          "JCC/JCG交信チェック…, DXCCチェック…)",
                                          "QSOパーティ ▸ (QSOパーティ提出ログ作成…, QSOパーティルール表示…)"};
        QTest::newRow("5") << "ツール"
                           << QStringList{"QSL受領一括処理", "総務省DB参照", "ターゲットアラート", "バンドサイト"};
        QTest::newRow("6") << "バックアップ"
                           << QStringList{"今すぐバックアップ", "全体バックアップから復元", "ログバックアップから復元",
                                          "バックアップ保存先を開く"};
        QTest::newRow("7") << "設定" << QStringList{"設定", "無線機設定", "ブラックリスト管理"};
        QTest::newRow("8") << "フリラ" << QStringList{"フリラタブを呼び出す…", "フリラログ検索・編集"};
        QTest::newRow("9") << "ヘルプ"
                           << QStringList{"使い方", "Kavloフォーマットについて", "起動コマンドフラグについて",
                                          "Kavloをバージョンアップ", "Kavloの更新履歴", "Kavloについて"};
    }
    void menus() {
        QFETCH(QString, title);
        QFETCH(QStringList, items);
        TempDir root;
        Window window(root.path());
        const QList<QAction*> tops = window.menuBar()->actions();
        // Comes before the access by index, so a bar with fewer menus ends the test here and not
        // with a read past the end.
        QCOMPARE(tops.size(), 9);
        // The row name is one-based: "3" gives index 2, the third menu.
        const int index = QString::fromLatin1(QTest::currentDataTag()).toInt() - 1;
        QCOMPARE(tops[index]->text(), title);
        QCOMPARE(items_of(tops[index]->menu()), items);
    }

    // The whole list is compared, in the order leaf_actions walks the bar. Enabling or disabling a
    // launcher therefore means changing this list as well.
    void only_built_launchers_are_enabled() {
        TempDir root;
        Window window(root.path());
        QStringList enabled;
        for (QAction* action : leaf_actions(window.menuBar())) {
            if (action->isEnabled()) enabled << action->text();
        }
        QCOMPARE(enabled, (QStringList{"本体の場所を開く", "ログを再読込", "ログファイルの場所を開く",
                                       "出力ファイルの場所を開く", "レポートの場所を開く", "Kavlo再起動", "Kavlo終了",
                                       "バックアップ保存先を開く"}));
    }

    // The saved rectangle is the same in all rows; only the maximized state and the reset flag
    // differ.
    void saved_geometry_on_first_show_data() {
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("saved rectangle") << QByteArray(R"({"x":10,"y":20,"width":700,"height":500,"maximized":false})")
                                         << false << false;
        QTest::newRow("saved maximized") << QByteArray(R"({"x":10,"y":20,"width":700,"height":500,"maximized":true})")
                                         << false << true;
        QTest::newRow("reset ignores it") << QByteArray(R"({"x":10,"y":20,"width":700,"height":500,"maximized":true})")
                                          << true << false;
    }
    void saved_geometry_on_first_show() {
        QFETCH(QByteArray, saved);
        QFETCH(bool, reset);
        QFETCH(bool, maximized);
        TempDir root;
        // Written before the window is built, so the window finds the geometry when it loads its
        // settings.
        spit(root / "config" / "conf.cfg", "{\"window_geometry\": " + saved.toStdString() + "}");
        Window window(root.path(), reset);
        kavlo::test::show_and_settle(window);
        // The window system may apply the maximized state with a delay, so the value is polled.
        QTRY_COMPARE(window.isMaximized(), maximized);
        const QRect area = kavlo::app::areas(&window).front();
        // After a reset the window must have the rectangle that fitted gives for an empty object,
        // as if nothing had been saved. Otherwise it is the saved one: 700 by 500 at 10, 20.
        const QRect expected = reset ? kavlo::app::fitted(nlohmann::ordered_json::object(), {area})
                                     : QRect(10, 20, 700, 500);
        // For a maximized window geometry() is the enlarged rectangle. normalGeometry() is the one
        // it returns to, and that is where the saved values have to be.
        QCOMPARE(window.isMaximized() ? window.normalGeometry() : window.geometry(), expected);
    }

    void clock_shows_japan_time_in_new_york() {
        const QByteArray saved = qgetenv("TZ");
        qputenv("TZ", "America/New_York");
        tzset();
        TempDir root;
        Window window(root.path());
        // 06:59:07 UTC is 01:59:07 in New York, 53 seconds before summer time starts there. Japan
        // is nine hours ahead of UTC, which gives 15:59:07 whatever the local zone does.
        window.now = [] { return sys_days{2026y / 3 / 8} + hours(6) + minutes(59) + seconds(7); };
        // Called directly, so the test does not have to wait for the timer.
        window.tick();
        QCOMPARE(window.clock->text(), QStringLiteral("2026-03-08 15:59:07 JST"));
        // The real clock as well: the text equals Japan time taken just before or just after.
        window.now = [] { return system_clock::now(); };
        // Works out Japan time without the code under test. Adding nine hours to UTC is enough, as
        // Japan has no summer time.
        const auto jst = [] {
            return QDateTime::currentDateTimeUtc().addSecs(9 * 3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                   QStringLiteral(" JST");
        };
        // The second may change while tick runs, so the time is taken on both sides and either
        // value is accepted.
        const QString before = jst();
        window.tick();
        const QString after = jst();
        QVERIFY2(window.clock->text() == before || window.clock->text() == after, qPrintable(window.clock->text()));
        if (saved.isNull()) qunsetenv("TZ"); else qputenv("TZ", saved);
        tzset();
    }

    // A settings file that changed after the window was built must not be overwritten. The first
    // close is refused and keeps the window, the second gives up the window's settings, and the
    // other program's text stays unchanged in both cases.
    void close_after_another_program_changed_the_settings() {
        TempDir root;
        Window window(root.path());
        kavlo::test::show_and_settle(window);
        // A log written during the run, so the exit backups have work to do.
        const fs::path log = root / "logbook" / "2026_JE7QWX_.txt";
        spit(log, "\xEF\xBB\xBF" + kv_line("2026-05-03", "09:41", "JA1ABC") + "\r\n");
        // The test wrote this log itself, so the repository does not know of it. Adding its path
        // to changed makes it due for an exit backup; canonical needs the file to exist, so this
        // comes after the writing.
        window.repo->changed.insert(fs::canonical(log));
        const std::string other = "{\n  \"alert_volume\": 80\n}";
        spit(root / "config" / "conf.cfg", other);

        BoxDriver driver;
        // Has to be set before close(), which returns only after the box has been answered.
        driver.answer(QStringLiteral("終了しない"));
        // close() returns false when the window refuses the close event.
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("終了前の保存"));
        QCOMPARE(driver.seen[0].text, q(kavlo::store::storage::SETTINGS_CHANGED_MESSAGE));
        QVERIFY(driver.seen[0].buttons.contains(QStringLiteral("終了しない")));
        QVERIFY(driver.seen[0].buttons.contains(QStringLiteral("設定を保存せずに終了")));
        QCOMPARE(slurp(root / "config" / "conf.cfg"), other);

        driver.answer(QStringLiteral("設定を保存せずに終了"));
        QVERIFY(window.close());
        // seen still holds the first box, so 2 means one box for each attempt.
        QCOMPARE(driver.seen.size(), 2);
        QCOMPARE(slurp(root / "config" / "conf.cfg"), other);
        // The exit backup of the log was written all the same.
        QCOMPARE(kavlo::test::names_in(root / "bak", "2026_JE7QWX_.txt.", ".bak").size(), std::size_t{1});
    }

    void close_refused_while_the_log_folder_is_locked() {
        TempDir root;
        Window window(root.path());
        kavlo::test::show_and_settle(window);
        const fs::path log = root / "logbook" / "2026_JE7QWX_.txt";
        spit(log, "\xEF\xBB\xBF" + kv_line("2026-05-03", "09:41", "JA1ABC") + "\r\n");
        window.repo->changed.insert(fs::canonical(log));
        FolderHolder holder(root / "logbook", root / "held");
        // The file "held" shows that the holder has the folder. Closing earlier could get there
        // before the lock and succeed.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(root / "held"), 10000);

        BoxDriver driver;
        QVERIFY(!window.close());
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("終了前の保存"));
        QCOMPARE(driver.seen[0].text, q(kavlo::store::storage::BUSY_MESSAGE));
        QCOMPARE(driver.seen[0].buttons, QStringList{QStringLiteral("OK")});  // only the settings may be skipped
        // The backup comes before the settings in the shut-down, so its failure also means that no
        // settings file was written.
        QVERIFY(!fs::exists(root / "config" / "conf.cfg"));

        // A restart asked for meanwhile is refused the same way and forgotten.
        window.restart_kavlo();
        // If the request outlived the refusal, the next ordinary close would end in a restart.
        QVERIFY(!window._restart_requested);
        QVERIFY(window.isVisible());

        // The folder is free again, so the same window can now close, and this time the settings
        // are written.
        holder.release();
        QVERIFY(window.close());
        QVERIFY(fs::exists(root / "config" / "conf.cfg"));
        QVERIFY(!window._restart_requested);
    }

    // Here changed holds a log that would be backed up on an ordinary exit, and the settings would
    // be saved.
    void closing_after_a_restore_or_update_writes_nothing() {
        TempDir root;
        Window window(root.path());
        kavlo::test::show_and_settle(window);
        const fs::path log = root / "logbook" / "2026_JE7QWX_.txt";
        spit(log, "\xEF\xBB\xBF" + kv_line("2026-05-03", "09:41", "JA1ABC") + "\r\n");
        window.repo->changed.insert(fs::canonical(log));
        // With this flag the close skips backups and settings alike, so nothing the window still
        // holds is put over the files on disk.
        window._full_restore_exit = true;
        QVERIFY(window.close());
        QVERIFY(!fs::exists(root / "config" / "conf.cfg"));
        QVERIFY(kavlo::test::names_in(root / "bak", "2026_JE7QWX_.txt.", ".bak").empty());
    }

    // The station is JE7QWX without a suffix. Two files belong to that call, with two contacts and
    // one contact, which makes the 3 in the status text; the one line that is no contact makes the
    // 1.
    void reload_counts_contacts_and_unreadable_lines() {
        TempDir root;
        spit(root / "logbook" / "2025_JE7QWX_.txt",
             "\xEF\xBB\xBF" + kv_line("2025-12-30", "10:00", "JA1AAA") + "\r\nこれは交信ではありません\r\n" +
                 kv_line("2025-12-31", "23:59", "JA1BBB") + "\r\n");
        // The suffix P differs from that of the station set below, yet this contact is counted:
        // the files are chosen by call.
        spit(root / "logbook" / "2026_JE7QWX_P.txt", "\xEF\xBB\xBF" + kv_line("2026-01-01", "00:01", "JA1CCC") + "\r\n");
        // The log of another call, which must add neither a session nor a row.
        spit(root / "logbook" / "2026_JA1ZZZ_.txt", "\xEF\xBB\xBF" + kv_line("2026-01-01", "00:02", "JA1DDD") + "\r\n");
        Window window(root.path());
        // Today's log, which the reload opens as a writer too, is then one of the two files.
        window.now = [] { return sys_days{2025y / 12 / 31} + hours(3); };

        BoxDriver driver;
        window.reload_logs();
        QVERIFY2(driver.seen.isEmpty(), "no station SET: nothing to reload");

        // Sets the station directly, as a pair of call and empty suffix, without going through the
        // page.
        window.station = std::make_pair(std::string("JE7QWX"), std::string());
        window.reload_logs();
        QCOMPARE(window.status->text(), QStringLiteral("3交信を読み込みました。要確認行 1件。"));
        // sessions counts the files, rows the contacts in them.
        QCOMPARE(window.sessions.size(), std::size_t{2});
        QCOMPARE(window.rows.size(), std::size_t{3});
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("ログの確認"));
        QCOMPARE(driver.seen[0].text,
                 QStringLiteral("解釈できない行のあるファイルは保存できません。「全件表示」で行番号と理由を確認できます。"));

        // A file that is no text: the reload fails with the store's message and the writers stay.
        spit(root / "logbook" / "2027_JE7QWX_.txt", "\xFF\xFE\x00\x00");
        window.reload_logs();
        QCOMPARE(driver.seen.size(), 2);
        QCOMPARE(driver.seen[1].title, QStringLiteral("読み込み"));
        // Still the two writers from before, although a third file with this call now lies in the
        // folder: a failed reload does not replace them halfway.
        QCOMPARE(window.sessions.size(), std::size_t{2});
    }

    // Only the latest signature is remembered. Repeating the same check stays quiet, while a check
    // of another call in between, even one without a match, makes the warning appear again.
    void blacklist_warns_once_per_signature() {
        TempDir root;
        const fs::path file = root / "config" / "blacklist.json";
        // The entry names JA1ABC only; with portable set to true it also matches JA1ABC/P.
        spit(file, R"({"version": 1, "entries": [{"call": "JA1ABC", "memo": "要注意", "portable": true}]})");
        Window window(root.path());
        BoxDriver driver;
        window.warn_blacklist("JA1ABC/P");
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("ブラックリストの警告"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("JA1ABC/P はブラックリストに一致しました。\n\nJA1ABC: 要注意\n\n"
                                                     "OKで閉じて、そのまま操作を続けられます。"));
        window.warn_blacklist("JA1ABC/P");
        window.warn_blacklist("JA1XYZ");
        QCOMPARE(driver.seen.size(), 1);  // same signature, then no match
        window.warn_blacklist("JA1ABC/P");
        QCOMPARE(driver.seen.size(), 2);  // another check in between renews the warning

        // The file is read afresh: an edited memo is a new signature.
        spit(file, R"({"version": 1, "entries": [{"call": "JA1ABC", "memo": "再確認", "portable": true}]})");
        window.warn_blacklist("JA1ABC/P");
        QCOMPARE(driver.seen.size(), 3);

        // A JSON array in place of the object with entries cannot be read as a blacklist. The
        // failure gets a box of its own.
        spit(file, "[]");
        // Kept for the comparison at the end: a failed reading is no check, so it must leave the
        // acknowledged signature as it was.
        const auto ack = window.blacklist_ack;
        window.warn_blacklist("JA1ABC/P");
        QCOMPARE(driver.seen.size(), 4);
        QCOMPARE(driver.seen[3].title, QStringLiteral("ブラックリスト確認"));
        QVERIFY(driver.seen[3].text.endsWith(QStringLiteral("\n今回は照合できません。交信記録は継続できます。")));
        QVERIFY(window.blacklist_ack == ack);
    }

    // Each slot holds at most one window. show calls the factory only when none is open and
    // otherwise returns the one it has, so made counts the windows really built.
    void spot_windows_one_of_each_kind() {
        // Notes in saved whether settings_error was clear at the moment of closing, that is,
        // whether the window would have saved its own settings.
        struct Probe : kavlo::app::SpotWindow {
            bool saved = false;
            void closeEvent(QCloseEvent* event) override {
                closing = true;
                saved = !settings_error;
                kavlo::app::SpotWindow::closeEvent(event);
                // done emits finished, where the connection below reads saved while the window
                // still exists.
                done(0);
            }
        };
        TempDir root;
        Window window(root.path());
        int made = 0;
        const auto make = [&] {
            ++made;
            return new Probe;
        };
        auto* first = window._target_alert_dialog.show(make);
        QCOMPARE(window._target_alert_dialog.show(make), first);
        QCOMPARE(made, 1);
        QVERIFY(first->isVisible());
        // Becomes null when the window is deleted. That can happen after close() has returned, so
        // the next check polls for it.
        QPointer<kavlo::app::SpotWindow> gone = first;
        first->close();
        QTRY_VERIFY(gone.isNull());
        QVERIFY(window._target_alert_dialog.window() == nullptr);

        // The other slot builds a window of its own, which raises the count to 2. The cast is
        // valid because make returns nothing but a Probe.
        auto* second = static_cast<Probe*>(window._band_site_dialog.show(make));
        QCOMPARE(made, 2);
        // Starts as true, so the test also fails if finished is never emitted.
        bool saved = true;
        QObject::connect(second, &QDialog::finished, [&saved, second] { saved = second->saved; });
        // The argument false means closing without saving: settings_error has to be set by the
        // time closeEvent runs.
        window._close_spot_tools(false);
        QVERIFY2(!saved, "closed without saving its own settings");
    }

    void open_folder_creates_and_hands_over_or_warns() {
        TempDir root;
        UrlCatcher catcher;
        // Takes over file URLs for the whole process, so no file browser starts. The handler is
        // unset again before catcher goes out of scope.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        // Neither reports nor 2026 exists yet, so both levels have to be created.
        QVERIFY(kavlo::app::open_folder(nullptr, root / "reports" / "2026"));
        QVERIFY(fs::is_directory(root / "reports" / "2026"));
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls[0].toLocalFile(), QString::fromStdString((root / "reports" / "2026").string()));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        // A plain file where the parent folder should be makes the creation fail for any user,
        // which missing access rights would not do for root.
        spit(root / "plain-file", "x");
        BoxDriver driver;
        QVERIFY(!kavlo::app::open_folder(nullptr, root / "plain-file" / "sub"));
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("フォルダーを開けません"));
        // Only the beginning and the end are compared, since the reason between them depends on
        // the system.
        QVERIFY(driver.seen[0].text.startsWith(QStringLiteral("場所: ") + QString::fromStdString((root / "plain-file" / "sub").string()) + "\n\n"));
        QVERIFY(driver.seen[0].text.endsWith(QStringLiteral("\n\n保存先の存在とアクセス権を確認してください。")));
    }
};

// Starts a QApplication, which widgets need. The moc file included after it covers both Q_OBJECT
// classes above, UrlCatcher and the test itself.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
