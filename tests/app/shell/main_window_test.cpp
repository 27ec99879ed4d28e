// The main window on a real temporary data root, its questions answered by a script and its clock
// fixed: the frame with the page of the active tab, menus and clock, the shut-down with its refusals,
// the reload of the active tab's logs, the spot windows and the folder opener.

#include "app/shell/main_window.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabWidget>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>

#include "app/awards/info_viewer.h"
#include "app/batches/jccjcg_batch_ui.h"
#include "app/batches/qsl_ui.h"
#include "app/contest/contest_dialog.h"
#include "app/contest/rules_dialog.h"
#include "app/dialogs/blacklist_ui.h"
#include "app/dialogs/help_ui.h"
#include "app/entry/standard/standard_page.h"
#include "app/interchange/export_ui.h"
#include "app/interchange/import_ui.h"
#include "app/interchange/pota_ui.h"
#include "app/kit/open_folder.h"
#include "app/kit/window_geometry.h"
#include "app/kit/window_tint.h"
#include "app/logic/main_window_settings.h"
#include "app/logic/shutdown.h"
#include "app/radio/band_site_ui.h"
#include "app/radio/cluster_monitor_ui.h"
#include "app/records/search_ui.h"
#include "app/settings/settings_dialog.h"
#include "platform/process.h"
#include "radio/cluster_workers.h"
#include "radio/rbn_settings.h"
#include "radio/spot_feed.h"
#include "store/logfile/kv_format.h"
#include "store/refdata/bundled_sync.h"
#include "store/settings/preferences.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/app/support/folder_holder.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/app/support/window_desk.h"
#include "tests/radio/answering_port.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::app::entry::StandardPage;
using namespace std::chrono;
using kavlo::app::shell::Window;
using kavlo::app::shell::WindowOptions;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

namespace {

// The length is passed explicitly because a string_view need not end in a NUL; the store's and the
// logic's message constants go through here to be compared with what the prompter was shown.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// 2026-05-03 09:41 JST.
const system_clock::time_point MORNING = kavlo::test::jst(2026, 5, 3, 9, 41);

// The widget of the window's visible page with the object name.
template <class T>
T* on_page(Window& window, const char* name) {
    // Searches below the page in view, not the whole window, because several pages use the same
    // object names: "own", for example, exists on the standard page and on the free-radio page.
    // The first stacked widget found in the window has to be the one that holds the pages. The
    // result is null when the page has no such widget, and the helpers below use it unchecked, so
    // they need a page that has the field.
    return window.findChild<QStackedWidget*>()->currentWidget()->findChild<T*>(QString::fromLatin1(name));
}

// Finds a button by its exact label. isVisibleTo() asks whether the button would be visible if the
// window were, so this also works before the window is shown, while buttons on the pages behind
// the current one are passed over. Gives null when nothing matches; set_station() and
// record_a_contact() click the result unchecked.
QPushButton* page_button(Window& window, const QString& label) {
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == label && button->isVisibleTo(&window)) return button;
    }
    return nullptr;
}

// SETs the station on the standard page.
void set_station(Window& window, const char* call) {
    // The click does its work before it returns, the reload of the station's logs included, so a
    // caller can check the status line or the prompter right afterwards.
    on_page<QLineEdit>(window, "own")->setText(QString::fromLatin1(call));
    page_button(window, QStringLiteral("SET"))->click();
}

// Records a contact through the standard page, as the operator does: a log written during the run.
void record_a_contact(Window& window) {
    // Needs settings with "confirm_record" off, as in QUIET, so that the record is not held up by
    // a confirmation. With the clock at MORNING the contact goes to logbook/2026_JE7QWX_.txt, the
    // name the backup checks further down look for.
    set_station(window, "JE7QWX");
    on_page<QLineEdit>(window, "call")->setText(QStringLiteral("JA1ABC"));
    page_button(window, QStringLiteral("RETURN"))->click();
    page_button(window, QStringLiteral("REC / RETURN\u3000記録"))->click();
}

// What the workers of a close did, noted from their threads.
struct WorkerLog {
    // Guards `events`, which the worker threads append to while the test's thread reads it.
    std::mutex mutex;
    std::condition_variable changed;
    QStringList events;

    // Appends under the lock and wakes the waiters after letting it go, so that a woken thread
    // does not run straight into a mutex that is still held.
    void add(const QString& event) {
        {
            std::lock_guard lock(mutex);
            events << event;
        }
        changed.notify_all();
    }
    // Hands out a copy taken under the lock, so the caller can go through it while workers still
    // add events.
    QStringList seen() {
        std::lock_guard lock(mutex);
        return events;
    }
    // Waits until every one of `events` was noted (at most a minute, so that a fault fails instead of
    // hanging); false when one never came.
    bool wait_for(const QStringList& wanted) {
        // The condition is tested before the first wait, so events noted earlier count too. The
        // mutex is free while waiting, otherwise add() could not bring the awaited events in. The
        // order in which they arrive does not matter, just that all of them are there.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [&] {
            return std::all_of(wanted.begin(), wanted.end(),
                               [&](const QString& e) { return events.contains(e); });
        });
    }
};

// A spot worker that runs until it is stopped and notes the request and its end.
class NotingWorker : public kavlo::radio::Worker {
  public:
    // The name becomes the first word of the events: "local" gives "local asked" and "local
    // ended", the strings that NotingPort::close() and the closing test look for.
    NotingWorker(std::shared_ptr<WorkerLog> log, QString name)
        : log_(std::move(log)), name_(std::move(name)) {}
    void run() override {
        // The hour is far longer than the test lasts, so in practice the wait ends through stop().
        // The end is noted as the last act of the thread, which is why finding it in the log right
        // after a close shows that the close waited for this worker.
        stop_.wait_for(std::chrono::hours(1));
        log_->add(name_ + QStringLiteral(" ended"));
    }
    void stop() override {
        // Notes the first request alone, since a close may ask the same worker more than once. The
        // note comes before Worker::stop() wakes run(), so "asked" stands before "ended" in the
        // log.
        if (!stopping()) log_->add(name_ + QStringLiteral(" asked"));
        Worker::stop();
    }

  private:
    std::shared_ptr<WorkerLog> log_;
    QString name_;
};

// The radio's port: answers the polls, and is closed by the stopping worker only once both spot
// workers were asked to stop, so that the radio's end is noted after the requests when the close asks
// every worker before it waits for any.
class NotingPort final : public kavlo::radio::SerialPort {
  public:
    // Forwards the work to an AnsweringPort, so the radio is polled as usual and the window gets a
    // frequency to show; what differs is close(), which takes part in the ordering check, and
    // discard_input(), which does nothing.
    explicit NotingPort(std::shared_ptr<WorkerLog> log) : log_(std::move(log)) {}
    void configure(const kavlo::radio::PortSettings& settings) override { inner_.configure(settings); }
    bool set_dtr(bool on) override { return inner_.set_dtr(on); }
    bool set_rts(bool on) override { return inner_.set_rts(on); }
    void open() override { inner_.open(); }
    std::size_t bytes_waiting() override { return inner_.bytes_waiting(); }
    std::string read(std::size_t max) override { return inner_.read(max); }
    void write(std::string_view data) override { inner_.write(data); }
    void discard_input() override {}
    void close() noexcept override {
        // Holds up the radio's shutdown until both spot workers were asked. If the window waited
        // for the radio before asking them, neither request could arrive, the wait would run out
        // after its minute and the log would say "radio closed alone", which the closing test
        // rejects. With the requests sent first, it returns at once.
        const bool asked = log_->wait_for({QStringLiteral("local asked"), QStringLiteral("rbn asked")});
        log_->add(asked ? QStringLiteral("radio closed") : QStringLiteral("radio closed alone"));
    }

  private:
    std::shared_ptr<WorkerLog> log_;
    kavlo::test::AnsweringPort inner_;
};

// Settings without the record confirmation and the country lookup, which these tests do not need.
const std::string QUIET = R"({"confirm_record": false, "location_assist": false})";

// A menu as one line per item: "—" for a separator, "text ▸ (a, b)" for a submenu; disabled items
// are not marked here.
QStringList items_of(QMenu* menu) {
    // Goes one level deep: a submenu's own items are joined by their text. The batch submenu of
    // the log menu, for example, becomes "ログ一括処理 ▸ (HIS QTH作成…, JCC/JCG…)". The expected lists in
    // menus_data() are written in this form.
    QStringList items;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            items << QStringLiteral("—");
        } else if (action->menu() != nullptr) {
            QStringList sub;
            for (QAction* inner : action->menu()->actions()) sub << inner->text();
            items << action->text() + QStringLiteral(" ▸ (") + sub.join(QStringLiteral(", ")) +
                         QStringLiteral(")");
        } else {
            items << action->text();
        }
    }
    return items;
}

// Collects the items that can be triggered, in the order the menus show them and at any depth;
// separators and the titles of submenus are left out. only_built_launchers_are_enabled() relies on
// that order.
QList<QAction*> leaf_actions(QMenuBar* bar) {
    QList<QAction*> leaves;
    // A std::function, because the lambda has to call itself through a name it captures by
    // reference.
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->menu() != nullptr)
                walk(action->menu());
            else if (!action->isSeparator())
                leaves << action;
        }
    };
    // Takes for granted that each entry of the bar carries a menu; a bare action there would hand
    // walk() a null pointer.
    for (QAction* top : bar->actions()) walk(top->menu());
    return leaves;
}

// Builds one contact line with the program's own serializer, so the test logs follow its format
// without spelling it out. Band, mode and reports are fixed because the tests care about date,
// time and call. There is no line end: callers add "\r\n", and put the byte-order mark before the
// first line of a file.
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
    // Starts at the lightest value, so an empty part gives 255. The part has to lie inside the
    // picture.
    int least = 255;
    // bottom() and right() of a QRect are the last row and column inside it, hence <= in both
    // loops.
    for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x) least = std::min(least, qGray(image.pixel(x, y)));
    }
    return least;
}

// Compares the whole text, the trailing "…" included, which keeps "設定" apart from "無線機設定". Gives
// null when no item matches; the tests trigger the result directly, so a renamed item has to be
// renamed here as well.
QAction* menu_action(Window& window, const QString& text) {
    for (QAction* action : leaf_actions(window.menuBar())) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

}  // namespace

// Takes the file browser's place for "file" URLs.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Collected in call order, so a test can compare them with the order in which it triggered the
    // menu items.
    QList<QUrl> urls;
    // Has to be invokable: QDesktopServices finds the handler by its name, "open", through the
    // meta-object, with a QUrl as its argument.
    Q_INVOKABLE void open(const QUrl& url) { urls << url; }
};

// Tests of the main window, run by Qt Test slot by slot, with a "_data" slot supplying the rows
// for the slot of the same name. They work on temporary data roots, so no state passes from one to
// the next except the shipped reference data and what a test puts back itself. Most build the
// window through a WindowDesk, which brings the scripted prompter and the fixed clock; a few build
// a bare Window on a TempDir. Menu items that open a modal dialog are driven by a timer queued
// before the trigger, which checks the dialog and closes it from inside its event loop.
class MainWindowTest : public QObject {
    Q_OBJECT
    // The program's shipped reference data (the location master among them), which the window needs
    // to start.
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped_;

  private slots:
    // Runs once before the tests. Kept in a member rather than a local, because the shipped root
    // applies for as long as the object lives and each window needs it while it is built.
    void initTestCase() { shipped_ = kavlo::test::shipped_reference_data(); }
    void frame() {
        kavlo::test::WindowDesk desk(MORNING);
        QList<QWidget*> captioned;
        // Put in place before the window exists, so that a caption coloured during the build or
        // the first show is caught as well.
        const auto previous = kavlo::app::kit::set_caption_painter(
            [&captioned](QWidget* window, std::uint32_t caption, std::uint32_t text) {
                // Notes just the calls with this pair of colours, so the list below holds the
                // windows that were given the main window's caption.
                if (caption == kavlo::app::kit::colorref("#6fa37d") &&
                    text == kavlo::app::kit::colorref("#1f2a24")) {
                    captioned << window;
                }
            });
        desk.open();
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        // Put back before the first check: a failing check returns from the slot, and a painter
        // left behind would write into a list that no longer exists.
        kavlo::app::kit::set_caption_painter(previous);
        QCOMPARE(window.windowTitle(), QStringLiteral("Kavlo Ver1.22"));
        // The main window's own caption colours, once it has a native window.
        QCOMPARE(captioned, QList<QWidget*>{&window});
        // The clock at the right of the menu bar, wide enough for its widest text.
        auto* clock = window.findChild<QLabel*>(QStringLiteral("clock"));
        QCOMPARE(window.menuBar()->cornerWidget(Qt::TopRightCorner), clock);
        // The desk's clock stands at MORNING, a full minute, so the seconds are 00 and the text
        // cannot change between the show and this check.
        QCOMPARE(clock->text(), QStringLiteral("2026-05-03 09:41:00 JST"));
        // Measured with the label's own font. A clock sized for its current text alone could be
        // cut off or shift the menu bar when wider digits come up.
        QVERIFY(clock->width() >=
                clock->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00 JST")));
        // A fresh data root: one standard tab, the standard page with its status line in view, drawn in
        // the application style (primary buttons white on blue, status lines on pale yellow).
        auto* status = on_page<QLabel>(window, "status");
        QVERIFY(status != nullptr && status->isVisible());
        QCOMPARE(
            status->text(),
            QStringLiteral("記録はTXTへ保存します。所在地の未確認表記は候補を確認して選択してください。"));
        // A point next to the corner, where the background shows and no letter is drawn.
        QCOMPARE(status->grab().toImage().pixelColor(2, 2), QColor("#fff2cf"));
        QPushButton* set = page_button(window, QStringLiteral("SET"));
        // The middle of the width but just below the upper edge, so that the fill of the button is
        // sampled and not its label.
        QCOMPARE(set->grab().toImage().pixelColor(set->width() / 2, 3), QColor("#2469b0"));
        QVERIFY(fs::is_directory(desk.root / "logbook"));
        QVERIFY(fs::is_directory(desk.root / "logbook_flr"));
        QVERIFY2(!fs::exists(desk.root / "config" / "conf.cfg"), "building writes no settings");
        QVERIFY(desk.prompter.seen.isEmpty());
    }

    void disabled_items_and_focused_buttons_look_so() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.open();
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        // A widget has the keyboard focus only in an active window, so the focus check at the end
        // of this test depends on this.
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // A menu with items of both kinds: the disabled ones are drawn grey, not in the text colour.
        // Every top menu's own items may be built by now, so one of two enabled items is disabled here.
        QMenu* menu = nullptr;
        QAction* on = nullptr;
        QAction* off = nullptr;
        for (QAction* top : window.menuBar()->actions()) {
            // Cleared for each top menu, so that both items come from the same one; they are
            // compared in a single picture of it.
            on = off = nullptr;
            for (QAction* action : top->menu()->actions()) {
                // Separators, submenus and items that are already disabled do not qualify. The
                // first item that does becomes `on`, and each later one replaces `off`: with A, B
                // and C enabled, `on` is A and `off` is C.
                if (action->isSeparator() || action->menu() != nullptr || !action->isEnabled()) continue;
                (on == nullptr ? on : off) = action;
            }
            if (on != nullptr && off != nullptr) {
                menu = top->menu();
                break;
            }
        }
        QVERIFY(menu != nullptr);
        // Disabled before the menu is drawn and enabled again once the picture is taken, as the
        // action belongs to the window and not to this check.
        off->setEnabled(false);
        // popup() returns at once, unlike exec(), so the test itself can let the menu settle and
        // take its picture.
        menu->popup(window.mapToGlobal(QPoint(10, 10)));
        kavlo::test::settle();
        const QImage picture = menu->grab().toImage();
        menu->hide();
        off->setEnabled(true);
        // The darkest point of an item's rectangle stands for its text colour, because the letters
        // are darker than the background. The margin of 60 keeps edge smoothing from passing for
        // grey: if the enabled text reaches 30, the disabled one has to stay at 91 or lighter.
        const int enabled = darkest(picture, menu->actionGeometry(on));
        const int disabled = darkest(picture, menu->actionGeometry(off));
        QVERIFY2(disabled > enabled + 60, qPrintable(QStringLiteral("%1 vs %2").arg(disabled).arg(enabled)));

        // A primary button shows that it has the keyboard focus.
        QPushButton* set = page_button(window, QStringLiteral("SET"));
        QCOMPARE(set->objectName(), QStringLiteral("primary"));
        // Taken before the button is given the focus; the comparison below needs one picture of
        // each state.
        const QImage plain = set->grab().toImage();
        // Given with the reason of the Tab key, since a style may draw its focus mark for keyboard
        // focus alone.
        set->setFocus(Qt::TabFocusReason);
        kavlo::test::settle();
        QVERIFY(set->hasFocus());
        QVERIFY2(set->grab().toImage() != plain, "the focused primary button looks the same");
    }

    void the_active_tab_chooses_the_page_data() {
        QTest::addColumn<QByteArray>("tab");
        QTest::addColumn<QString>("name");   // the object name of the page in view
        QTest::addColumn<QString>("shown");  // the text of a placeholder page, "" for an entry page
        // The rows for entry pages leave `shown` empty, which the test reads as "this page records
        // contacts". Each tab has the id "s", the one the settings name as active.
        QTest::newRow("standard") << QByteArray(R"({"id": "s", "type": "standard", "slot": 1})")
                                  << QStringLiteral("standardPage") << QString();
        QTest::newRow("EASY") << QByteArray(R"({"id": "s", "type": "easy", "slot": 1})")
                              << QStringLiteral("easyPage") << QString();
        QTest::newRow("free radio") << QByteArray(R"({"id": "s", "type": "free", "slot": 1})")
                                    << QStringLiteral("freePage") << QString();
        // A contest tab carries its contest and the month of the event in place of a slot number.
        QTest::newRow("contest")
            << QByteArray(R"({"id": "s", "type": "contest", "contest_name": "ACAG", "event_ym": "202610"})")
            << QStringLiteral("contestPage") << QString();
    }
    void the_active_tab_chooses_the_page() {
        QFETCH(QByteArray, tab);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        kavlo::test::WindowDesk desk(MORNING);
        // Written before the window is built, as the tabs come from the settings it reads then.
        // The row's tab is the only one in the file, so the page in view can come from nothing
        // else.
        spit(desk.root / "config" / "conf.cfg",
             R"({"workspace_sessions": [)" + tab.toStdString() + R"(], "active_workspace_id": "s"})");
        desk.open();
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        // The page in view scrolls its content, and only the entry pages record.
        QWidget* page = window.findChild<QStackedWidget*>()->currentWidget();
        QVERIFY(page->isVisible());
        QCOMPARE(page->objectName(), name);
        // One comparison for both kinds of row: a call field has to exist exactly when the row
        // expects no placeholder text.
        QCOMPARE(page->findChild<QLineEdit*>(QStringLiteral("call")) != nullptr, shown.isEmpty());
        if (!shown.isEmpty()) {
            QStringList texts;
            for (QLabel* label : page->findChildren<QLabel*>()) texts << label->text();
            QVERIFY2(texts.contains(shown), qPrintable(texts.join(" | ")));
        }
    }

    // The tags are positions in the menu bar counted from 1, and menus() turns them back into an
    // index; a new menu in between means renumbering the rows after it. The item strings follow
    // the form of items_of().
    void menus_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("items");
        // The menu bar, left to right.
        QTest::newRow("1") << "ファイル"
                           << QStringList{"本体の場所を開く",
                                          "ログを再読込",
                                          "—",
                                          "ログファイルの場所を開く",
                                          "出力ファイルの場所を開く",
                                          "レポートの場所を開く",
                                          "—",
                                          "Kavlo再起動",
                                          "Kavlo終了"};
        QTest::newRow("2") << "ログ"
                           << QStringList{"ログ検索・編集", "ログ一括処理 ▸ (HIS QTH作成…, JCC/JCG…)",
                                          "ログファイル統合"};
        QTest::newRow("3") << "入出力"
                           << QStringList{
                                  "インポート", "エクスポート",
                                  "特殊なエクスポート ▸ (POTA提出用ADIFファイル, SOTA提出用CSVファイル)"};
        QTest::newRow("4") << "提出ログファイル作成"
                           << QStringList{
                                  "コンテスト ▸ (コンテスト提出ログ作成…, コンテストルール表示…, "
                                  "コンテストルール管理・編集…, Cabrillo出力テンプレート管理・編集…)",
                                  "アワード ▸ (アワード申請用ログ作成…, アワード条件表示…, "
                                  "JCC/JCG交信チェック…, DXCCチェック…)",
                                  "QSOパーティ ▸ (QSOパーティ提出ログ作成…, QSOパーティルール表示…)"};
        QTest::newRow("5") << "ツール"
                           << QStringList{"QSL受領一括処理", "総務省DB参照", "ターゲットアラート",
                                          "バンドサイト"};
        QTest::newRow("6") << "バックアップ"
                           << QStringList{"今すぐバックアップ", "全体バックアップから復元",
                                          "ログバックアップから復元", "バックアップ保存先を開く"};
        QTest::newRow("7") << "設定" << QStringList{"設定", "無線機設定", "ブラックリスト管理"};
        QTest::newRow("8") << "フリラ" << QStringList{"フリラタブを呼び出す…", "フリラログ検索・編集"};
        QTest::newRow("9") << "ヘルプ"
                           << QStringList{"使い方",
                                          "Kavloフォーマットについて",
                                          "起動コマンドフラグについて",
                                          "Kavloをバージョンアップ",
                                          "Kavloの更新履歴",
                                          "Kavloについて"};
    }
    void menus() {
        QFETCH(QString, title);
        QFETCH(QStringList, items);
        TempDir root;
        // Never shown: the menus are complete once the window is constructed.
        Window window(root.path());
        const QList<QAction*> tops = window.menuBar()->actions();
        // Checked before the row's index is used, so that the access cannot run past the end; it
        // also makes a tenth menu fail here until the number and the rows are brought up to date.
        QCOMPARE(tops.size(), 9);
        // Tag "3" gives index 2, the third menu from the left, "入出力".
        const int index = QString::fromLatin1(QTest::currentDataTag()).toInt() - 1;
        QCOMPARE(tops[index]->text(), title);
        QCOMPARE(items_of(tops[index]->menu()), items);
    }

    void only_built_launchers_are_enabled() {
        TempDir root;
        Window window(root.path());
        // The whole list is compared, in menu order, so an item that is added, moved, renamed or
        // disabled shows up here. The window is fresh, without a SET station, so items that need
        // one, such as the reload, count as enabled too.
        QStringList enabled;
        for (QAction* action : leaf_actions(window.menuBar())) {
            if (action->isEnabled()) enabled << action->text();
        }
        QCOMPARE(enabled, (QStringList{"本体の場所を開く",
                                       "ログを再読込",
                                       "ログファイルの場所を開く",
                                       "出力ファイルの場所を開く",
                                       "レポートの場所を開く",
                                       "Kavlo再起動",
                                       "Kavlo終了",
                                       "ログ検索・編集",
                                       "HIS QTH作成…",
                                       "JCC/JCG…",
                                       "ログファイル統合",
                                       "インポート",
                                       "エクスポート",
                                       "POTA提出用ADIFファイル",
                                       "SOTA提出用CSVファイル",
                                       "コンテスト提出ログ作成…",
                                       "コンテストルール表示…",
                                       "コンテストルール管理・編集…",
                                       "Cabrillo出力テンプレート管理・編集…",
                                       "アワード申請用ログ作成…",
                                       "アワード条件表示…",
                                       "JCC/JCG交信チェック…",
                                       "DXCCチェック…",
                                       "QSOパーティ提出ログ作成…",
                                       "QSOパーティルール表示…",
                                       "QSL受領一括処理",
                                       "総務省DB参照",
                                       "ターゲットアラート",
                                       "バンドサイト",
                                       "今すぐバックアップ",
                                       "全体バックアップから復元",
                                       "ログバックアップから復元",
                                       "バックアップ保存先を開く",
                                       "設定",
                                       "無線機設定",
                                       "ブラックリスト管理",
                                       "フリラタブを呼び出す…",
                                       "フリラログ検索・編集",
                                       "使い方",
                                       "Kavloフォーマットについて",
                                       "起動コマンドフラグについて",
                                       "Kavloをバージョンアップ",
                                       "Kavloの更新履歴",
                                       "Kavloについて"}));
    }

    // The three rule and condition viewers open modally over the window, each showing its first entry.
    void rule_viewers_open_from_the_menus() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.open();
        Window& window = *desk.window;
        // The same steps serve all three items, because each opens an InfoViewer and differs from
        // the others in its title.
        for (const char* item : {"コンテストルール表示…", "QSOパーティルール表示…", "アワード条件表示…"}) {
            QString title;
            // Queued before the trigger on purpose: trigger() runs the viewer modally and returns
            // when it is closed, so this timer fires inside the viewer's event loop. It has to
            // close the viewer, or the trigger would not come back. The dialog tests below use the
            // same pattern.
            QTimer::singleShot(0, &window, [&] {
                auto* viewer = window.findChild<kavlo::awards::InfoViewer*>();
                QVERIFY(viewer != nullptr && viewer->isVisible());
                title = viewer->windowTitle();
                viewer->findChild<QPushButton*>(QStringLiteral("close"))->click();
            });
            menu_action(window, QString::fromUtf8(item))->trigger();
            // chopped(1) drops the "…" of the menu text: "コンテストルール表示…" has to open a window whose
            // title starts with "コンテストルール表示 — Kavlo Ver". An empty title, left when the timer
            // found no viewer, fails here too.
            QVERIFY2(title.startsWith(QString::fromUtf8(item).chopped(1) + QStringLiteral(" — Kavlo Ver")),
                     qPrintable(title));
            // Once closed, the viewer is deleted and not just hidden; otherwise the next round's
            // findChild() could return the old one.
            QVERIFY(window.findChild<kavlo::awards::InfoViewer*>() == nullptr);
        }
        QVERIFY(desk.prompter.seen.isEmpty());
    }

    // "無線機設定" opens the settings on the radio tab, "設定" on the first; "保存" goes through the
    // window, which writes the file and applies the backup count and the input switches.
    void settings_menu_items_open_the_dialog() {
        kavlo::test::WindowDesk desk(MORNING);
        // Settings with values that differ from the defaults, so that the check after the save can
        // tell whether untouched entries survive it.
        desk.write_settings(QUIET);
        desk.open();
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        QString tab;
        QTimer::singleShot(0, &window, [&] {
            auto* dialog = window.findChild<kavlo::app::settings::SettingsDialog*>();
            QVERIFY(dialog != nullptr && dialog->isVisible());
            auto* tabs = dialog->findChild<QTabWidget*>();
            tab = tabs->tabText(tabs->currentIndex());
            // Leaves without saving, so the second part starts from the same settings.
            dialog->reject();
        });
        menu_action(window, QStringLiteral("無線機設定"))->trigger();
        QCOMPARE(tab, QStringLiteral("無線機設定"));

        QTimer::singleShot(0, &window, [&] {
            auto* dialog = window.findChild<kavlo::app::settings::SettingsDialog*>();
            QVERIFY(dialog != nullptr);
            auto* tabs = dialog->findChild<QTabWidget*>();
            tab = tabs->tabText(tabs->currentIndex());
            auto* keep = dialog->findChild<QComboBox*>(QStringLiteral("backupKeep"));
            // Picks the entry by the number stored with it, not by its label, so the wording of
            // the choices can change freely.
            keep->setCurrentIndex(keep->findData(60));
            dialog->findChild<QCheckBox*>(QStringLiteral("keep_band"))->setChecked(false);
            dialog->findChild<QPushButton*>(QStringLiteral("save"))->click();
        });
        menu_action(window, QStringLiteral("設定"))->trigger();
        // Opened through the plain item, the dialog starts on its first tab, although it was last
        // left on another one.
        QCOMPARE(tab, QStringLiteral("入力補助"));
        QVERIFY(window.findChild<kavlo::app::settings::SettingsDialog*>() == nullptr);
        // Read from the file and not from the window. "backup_keep" and "keep_band" have to be the
        // values set in the dialog, while "confirm_record" was not touched there and has to keep
        // the false from QUIET.
        const nlohmann::ordered_json saved =
            nlohmann::ordered_json::parse(*slurp(desk.root / "config" / "conf.cfg"));
        QCOMPARE(saved["backup_keep"].get<int>(), 60);
        QCOMPARE(saved["keep_band"].get<bool>(), false);
        QCOMPARE(saved["confirm_record"].get<bool>(), false);
        QVERIFY(desk.prompter.seen.empty());
    }

    // The export opens over the window with the SET station's logs offered first.
    void export_offers_the_set_station() {
        kavlo::test::WindowDesk desk(MORNING);
        // A log of another station, so that the export has something to offer while no station is
        // SET.
        spit(desk.root / "logbook" / "2026_JA1ZZZ_.txt",
             "\xEF\xBB\xBF" + kv_line("2026-01-01", "00:02", "JA1DDD") + "\r\n");
        desk.open();
        Window& window = *desk.window;
        QStringList first;
        // Opens the export from the menu, notes the first own call it offers and cancels. It runs
        // twice, before and after the SET, and appends to `first`, so the comparison at the end
        // sees both results in order.
        const auto look = [&] {
            QTimer::singleShot(0, [&] {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    auto* dialog = qobject_cast<kavlo::interchange::ExportDialog*>(top);
                    if (dialog == nullptr || !dialog->isVisible()) continue;
                    // The dialog is found among all top-level windows, so its parent is checked
                    // separately: it has to belong to this window to stay in front of it.
                    QCOMPARE(dialog->parentWidget(), &window);
                    first << dialog->findChild<QComboBox*>(QStringLiteral("ownCall"))->itemText(0);
                    dialog->reject();
                }
            });
            menu_action(window, QStringLiteral("エクスポート"))->trigger();
        };
        look();
        set_station(window, "JE7QWX");
        look();
        // Without a SET station the planted log's JA1ZZZ comes first; afterwards JE7QWX does,
        // ahead of the station that has the log.
        QCOMPARE(first, (QStringList{"JA1ZZZ", "JE7QWX"}));
    }

    // The contest wizard opens over the window with the own-call field's text while no station is SET,
    // and with the SET station's callsign afterwards.
    void contest_wizard_opens_with_the_own_call() {
        kavlo::test::WindowDesk desk(MORNING);
        spit(desk.root / "logbook" / "2026_JE7QWX_.txt",
             "\xEF\xBB\xBF" + kv_line("2026-01-01", "00:02", "JA1DDD") + "\r\n");
        desk.open();
        Window& window = *desk.window;
        QStringList seen;
        // Notes the search text and the chosen station as "text|station", so one string per
        // opening covers both fields.
        const auto look = [&] {
            QTimer::singleShot(0, [&] {
                auto* dialog = window.findChild<kavlo::contest::ContestDialog*>();
                QVERIFY(dialog != nullptr && dialog->isVisible());
                seen << dialog->own_search->text() + "|" + dialog->own_box->currentText();
                dialog->reject();
            });
            menu_action(window, QStringLiteral("コンテスト提出ログ作成…"))->trigger();
        };
        // Typed in lower case and without pressing SET, to show that the wizard takes the raw text
        // of the field.
        on_page<QLineEdit>(window, "own")->setText(QStringLiteral("je7qwx"));
        look();
        set_station(window, "JA1ZZZ");
        look();
        // "je7qwx" stays as typed in the search field while the box finds the station of the
        // planted log in capitals. For JA1ZZZ no log was planted, so the search field has the call
        // and the box stays empty.
        QCOMPARE(seen, (QStringList{"je7qwx|JE7QWX", "JA1ZZZ|"}));
        QVERIFY(window.findChild<kavlo::contest::ContestDialog*>() == nullptr);
    }

    // A free-radio tab's callsign is no amateur station: with that tab active and no station SET the
    // wizard starts without an own callsign instead of searching logs of it.
    void contest_wizard_skips_a_free_radio_tab_call() {
        kavlo::test::WindowDesk desk(MORNING);
        spit(desk.root / "logbook" / "2026_JE7QWX_.txt",
             "\xEF\xBB\xBF" + kv_line("2026-01-01", "00:02", "JA1DDD") + "\r\n");
        // Two tabs with the free-radio one active. The planted log belongs to JE7QWX, so an own
        // call taken from elsewhere than the active tab would have something to find.
        desk.write_settings(R"({"workspace_sessions": [{"id": "a", "type": "standard", "slot": 1},
            {"id": "f", "type": "free", "slot": 1}], "active_workspace_id": "f"})");
        desk.open();
        Window& window = *desk.window;
        QCOMPARE(window.findChild<QStackedWidget*>()->currentWidget()->objectName(),
                 QStringLiteral("freePage"));
        on_page<QLineEdit>(window, "own")->setText(QStringLiteral("TOKYOAB12"));
        // Starts with a text the wizard does not give, since the expected result is empty: a
        // wizard that did not open would otherwise pass.
        QString seen = QStringLiteral("unseen");
        QTimer::singleShot(0, [&] {
            auto* dialog = window.findChild<kavlo::contest::ContestDialog*>();
            QVERIFY(dialog != nullptr && dialog->isVisible());
            seen = dialog->own_search->text();
            dialog->reject();
        });
        menu_action(window, QStringLiteral("コンテスト提出ログ作成…"))->trigger();
        QCOMPARE(seen, QString());
    }

    // The QSL batch, like the contest wizard (and unlike the export), falls back to the own-call field's
    // text while no station is SET; it keeps the base call.
    void qsl_batch_falls_back_to_the_typed_own_call() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.open();
        Window& window = *desk.window;
        // Typed without SET and with a portable suffix: "JE7QWX/1" has to arrive as "JE7QWX".
        on_page<QLineEdit>(window, "own")->setText(QStringLiteral("JE7QWX/1"));
        QString qsl_own = QStringLiteral("unseen");
        QTimer::singleShot(0, [&] {
            auto* dialog = window.findChild<kavlo::batches::QSLDialog*>();
            QVERIFY(dialog != nullptr && dialog->isVisible());
            qsl_own = dialog->findChild<QLineEdit*>(QStringLiteral("own"))->text();
            dialog->reject();
        });
        menu_action(window, QStringLiteral("QSL受領一括処理"))->trigger();
        QCOMPARE(qsl_own, QStringLiteral("JE7QWX"));
    }

    // The search window hands its checked contacts to the contest wizard, which opens over it in search
    // hits mode.
    void search_hands_checked_contacts_to_the_contest_wizard() {
        kavlo::test::WindowDesk desk(MORNING);
        spit(desk.root / "logbook" / "2026_JE7QWX_.txt",
             "\xEF\xBB\xBF" + kv_line("2026-01-01", "00:02", "JA1DDD") + "\r\n" +
                 kv_line("2026-01-01", "00:05", "JA1EEE") + "\r\n");
        desk.open();
        Window& window = *desk.window;
        // The search starts on the SET station, so the click on "search" below finds the two
        // planted contacts without further input.
        set_station(window, "JE7QWX");
        std::size_t handed = 0;
        bool locked = false;
        // Two modal dialogs, one inside the other, so two timers: this one runs in the search
        // window's event loop, the inner one in the wizard's.
        QTimer::singleShot(0, &window, [&] {
            auto* search = window.findChild<kavlo::interchange::SearchDialog*>();
            QVERIFY(search != nullptr);
            search->findChild<QPushButton*>(QStringLiteral("search"))->click();
            // Queued before the click on "contest", which does not return until the wizard is
            // closed. The search window's own reject() therefore runs after the wizard has gone.
            QTimer::singleShot(0, &window, [&] {
                auto* wizard = window.findChild<kavlo::contest::ContestDialog*>();
                QVERIFY(wizard != nullptr && wizard->isVisible());
                // Both hits arrive although the test ticks nothing: the results of a search start
                // out checked.
                handed = wizard->imported_hits.size();
                // The hits fix the station, so its box has to be disabled, and the note about the
                // hits must not be hidden.
                locked = !wizard->own_box->isEnabled() && !wizard->hits_note->isHidden();
                wizard->reject();
            });
            search->findChild<QPushButton*>(QStringLiteral("contest"))->click();
            search->reject();
        });
        menu_action(window, QStringLiteral("ログ検索・編集"))->trigger();
        QCOMPARE(handed, std::size_t(2));
        QVERIFY(locked);
    }

    void blacklist_manager_and_help_open_from_the_menu() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.write_settings(QUIET);
        // The memo looks like markup, to show that the warning and the list give it as plain text.
        // Both checks below expect the characters as they stand in the file.
        spit(desk.root / "config" / "blacklist.json",
             R"({"version": 1, "entries": [{"call": "JA1ABC", "memo": "<img src=x>", "portable": false}]})");
        desk.open();
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        auto* page = window.findChild<StandardPage*>();
        page->findChild<QLineEdit*>(QStringLiteral("own"))->setText(QStringLiteral("JE7QWX"));
        // The page's own methods are called here in place of clicks. A station has to be set
        // before a contact is started, and the start is the first moment at which the call is
        // checked against the list.
        page->set_station();
        page->findChild<QLineEdit*>(QStringLiteral("call"))->setText(QStringLiteral("JA1ABC"));
        page->start_qso();
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].text,
                 QStringLiteral("JA1ABC はブラックリストに一致しました。\n\nJA1ABC: "
                                "<img src=x>\n\nOKで閉じて、そのまま操作を続けられます。"));

        // The manager, run modally over the window, lists the entry; closing it forgets the
        // acknowledgement, so the record's check warns again.
        QStringList listed;
        // The title and the texts are collected inside the dialog's event loop and compared after
        // it has closed, when the dialog no longer exists; that is why they are copied into
        // `listed`.
        QTimer::singleShot(0, &window, [&] {
            auto* dialog = window.findChild<kavlo::app::dialogs::BlacklistDialog*>();
            QVERIFY(dialog != nullptr && dialog->isVisible());
            for (const auto& entry : dialog->shown())
                listed << QString::fromStdString(entry.call + " " + entry.memo);
            dialog->findChild<QPushButton*>(QStringLiteral("close"))->click();
        });
        menu_action(window, QStringLiteral("ブラックリスト管理"))->trigger();
        QCOMPARE(listed, QStringList{"JA1ABC <img src=x>"});
        QVERIFY(window.findChild<kavlo::app::dialogs::BlacklistDialog*>() == nullptr);
        page->record();
        // QUIET turns the record confirmation off, so the second message can be nothing but the
        // warning.
        QCOMPARE(desk.prompter.seen.size(), 2);
        QCOMPARE(desk.prompter.seen[1].title, QStringLiteral("ブラックリストの警告"));

        // "Kavloについて" opens the about page, never a text view.
        bool about = false;
        QTimer::singleShot(0, &window, [&] {
            auto* dialog = window.findChild<kavlo::app::dialogs::HelpDialog*>();
            QVERIFY(dialog != nullptr);
            // Two signs together: the scroll area of the about page is there and the text view is
            // not.
            about = dialog->findChild<QScrollArea*>(QStringLiteral("about")) != nullptr &&
                    dialog->findChild<QPlainTextEdit*>() == nullptr;
            dialog->findChild<QPushButton*>(QStringLiteral("close"))->click();
        });
        menu_action(window, QStringLiteral("Kavloについて"))->trigger();
        QVERIFY(about);
    }

    // The rule manager builds its rule store, which seeds the shipped rules under the folder's lock:
    // a busy folder is reported and nothing opens; the window goes on, and the next try opens it.
    void the_rule_manager_reports_a_store_it_cannot_build() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.open();
        Window& window = *desk.window;
        // The check below counts from here, so it holds whatever was asked before.
        const std::size_t before = desk.prompter.seen.size();
        {
            // Holds the lock of the rules folder for this block alone. It has to be let go before
            // the second try, which needs the same lock.
            kavlo::store::storage::OperationLock held(desk.root.path() / "config" / "rules");
            // No timer is queued here: the failed build opens no dialog, so the trigger returns by
            // itself.
            menu_action(window, QStringLiteral("コンテストルール管理・編集…"))->trigger();
        }
        QCOMPARE(desk.prompter.seen.size(), before + 1);
        QCOMPARE(desk.prompter.seen.back().title, QStringLiteral("コンテストルール管理・編集"));
        QCOMPARE(desk.prompter.seen.back().text,
                 QString::fromUtf8(kavlo::store::storage::BUSY_MESSAGE.data(),
                                   kavlo::store::storage::BUSY_MESSAGE.size()));
        bool opened = false;
        QTimer::singleShot(0, &window, [&] {
            // The manager may be absent if the second try fails as well, so it is closed only if
            // it was found; `opened` then stays false and the check reports it.
            auto* manager = window.findChild<kavlo::contest::RulesDialog*>();
            opened = manager != nullptr && manager->isVisible();
            if (manager != nullptr) manager->reject();
        });
        menu_action(window, QStringLiteral("コンテストルール管理・編集…"))->trigger();
        QVERIFY(opened);
    }

    // The import opens over the window proposing the SET station.
    void import_proposes_the_set_station() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.open();
        Window& window = *desk.window;
        // SET before the dialog opens, since the proposal is read from the dialog as it stands
        // right after opening.
        set_station(window, "JE7QWX");
        QString proposed;
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<kavlo::interchange::ImportDialog*>(top);
                if (dialog == nullptr || !dialog->isVisible()) continue;
                QCOMPARE(dialog->parentWidget(), &window);
                proposed = dialog->findChild<QLineEdit*>(QStringLiteral("own"))->text();
                dialog->reject();
            }
        });
        menu_action(window, QStringLiteral("インポート"))->trigger();
        QCOMPARE(proposed, QStringLiteral("JE7QWX"));
    }

    // The JCC/JCG batch opens over the window on the SET station's base call.
    void jccjcg_batch_takes_the_set_station() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.open();
        Window& window = *desk.window;
        // Set with a portable suffix: "JE7QWX/P" has to turn up in the dialog as "JE7QWX". The
        // same holds for the POTA dialog in the next test.
        set_station(window, "JE7QWX/P");
        QString station;
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<kavlo::batches::JccJcgBatchDialog*>(top);
                if (dialog == nullptr || !dialog->isVisible()) continue;
                QCOMPARE(dialog->parentWidget(), &window);
                // The text in view, not just an entry of the list: the station has to be the one
                // already chosen.
                station = dialog->findChild<QComboBox*>(QStringLiteral("station"))->currentText();
                dialog->reject();
            }
        });
        menu_action(window, QStringLiteral("JCC/JCG…"))->trigger();
        QCOMPARE(station, QStringLiteral("JE7QWX"));
    }

    // The POTA dialog opens over the window with the SET station as operator.
    void pota_takes_the_set_station() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.open();
        Window& window = *desk.window;
        set_station(window, "JE7QWX/P");
        QString operator_call;
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<kavlo::interchange::PotaDialog*>(top);
                if (dialog == nullptr || !dialog->isVisible()) continue;
                QCOMPARE(dialog->parentWidget(), &window);
                // Read from the operator field as it is filled at the opening; the test types
                // nothing into the dialog.
                operator_call = dialog->findChild<QLineEdit*>(QStringLiteral("operator"))->text();
                dialog->reject();
            }
        });
        menu_action(window, QStringLiteral("POTA提出用ADIFファイル"))->trigger();
        QCOMPARE(operator_call, QStringLiteral("JE7QWX"));
    }

    // Three cases over the same rectangle of 700 by 500 at (10, 20): restored as it is, restored
    // maximized, and ignored. The last row has the saved state maximized as well, so a reset that
    // kept any of it would show.
    void saved_geometry_on_first_show_data() {
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("saved rectangle")
            << QByteArray(R"({"x":10,"y":20,"width":700,"height":500,"maximized":false})") << false << false;
        QTest::newRow("saved maximized")
            << QByteArray(R"({"x":10,"y":20,"width":700,"height":500,"maximized":true})") << false << true;
        QTest::newRow("reset ignores it")
            << QByteArray(R"({"x":10,"y":20,"width":700,"height":500,"maximized":true})") << true << false;
    }
    void saved_geometry_on_first_show() {
        QFETCH(QByteArray, saved);
        QFETCH(bool, reset);
        QFETCH(bool, maximized);
        TempDir root;
        spit(root / "config" / "conf.cfg", "{\"window_geometry\": " + saved.toStdString() + "}");
        // Built without a desk, because the settings and the reset flag have to be in place before
        // the window exists.
        WindowOptions options;
        options.first_start = false;
        options.reset_window = reset;
        Window window(root.path(), options);
        kavlo::test::show_and_settle(window);
        // Retried, because the change to maximized is carried out by the window system and may
        // arrive after the show.
        QTRY_COMPARE(window.isMaximized(), maximized);
        const QRect area = kavlo::app::kit::areas(&window).front();
        // With the reset the window has to stand where it would with nothing saved, so the
        // expected rectangle is computed by the program's own function from an empty object.
        const QRect expected = reset ? kavlo::app::kit::fitted(nlohmann::ordered_json::object(), {area})
                                     : QRect(10, 20, 700, 500);
        // A maximized window fills the screen; what has to match the saved rectangle is the normal
        // geometry, the one it goes back to.
        QCOMPARE(window.isMaximized() ? window.normalGeometry() : window.geometry(), expected);
    }

    void clock_shows_japan_time_in_new_york() {
        // Kept so that the zone can be put back at the end; the setting belongs to the whole
        // process and the later tests share it.
        const QByteArray saved = qgetenv("TZ");
        qputenv("TZ", "America/New_York");
        // Makes the C library read the new value; changing the variable alone need not reach a
        // zone that was already loaded.
        tzset();
        TempDir root;
        // 06:59:07 UTC, which is 15:59:07 in Japan and 01:59:07 in New York, less than a minute
        // before the clocks there go forward. A clock that went through local time could be off by
        // an hour around this moment.
        std::optional<system_clock::time_point> fixed =
            sys_days{2026y / 3 / 8} + hours(6) + minutes(59) + seconds(7);
        WindowOptions options;
        options.first_start = false;
        // Reads `fixed` anew at each call, so the test can move the time on or, by emptying it,
        // switch to the real clock. The variable is declared before the window and so outlives it.
        options.clock = [&fixed] { return fixed ? *fixed : system_clock::now(); };
        Window window(root.path(), options);
        auto* clock = window.findChild<QLabel*>(QStringLiteral("clock"));
        QCOMPARE(clock->text(), QStringLiteral("2026-03-08 15:59:07 JST"));
        // The clock follows the time on its own.
        *fixed += seconds(5);
        // Nothing calls tick() here: the window's own timer has to bring the new text, from 07 to
        // 12 seconds, within the retry time.
        QTRY_COMPARE(clock->text(), QStringLiteral("2026-03-08 15:59:12 JST"));
        // The real clock as well: the text equals Japan time taken just before or just after.
        fixed.reset();
        // Computed apart from the program's code: UTC plus 9 hours, 32400 seconds, which is enough
        // because Japan has no summer time.
        const auto jst = [] {
            return QDateTime::currentDateTimeUtc().addSecs(9 * 3600).toString(
                       QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                   QStringLiteral(" JST");
        };
        // The second may turn over while tick() runs, so the expected text is taken on both sides
        // of it and either one will do.
        const QString before = jst();
        window.tick();
        const QString after = jst();
        QVERIFY2(clock->text() == before || clock->text() == after, qPrintable(clock->text()));
        // A null value means that the variable was not set at all, which is not the same as an
        // empty one, so it is removed and not written back.
        if (saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved);
        tzset();
    }

    void an_unreadable_virtual_pair_state_warns_in_the_radio_tooltip_and_stays() {
        TempDir root;
        // Well-formed JSON, but with a word as the pair's id, which the program reports as a state
        // it cannot interpret.
        const std::string state = "{\"persistent\": true, \"pair_id\": \"seven\"}";
        spit(root / "config" / "kavlo_virtual_com.json", state);
        Window window(root.path());
        // Retried, since the warning may be put into the tooltip after the constructor has
        // returned.
        QTRY_COMPARE(
            window.findChild<QLabel*>(QStringLiteral("radioFrequency"))->toolTip(),
            QStringLiteral("Kavloの常設仮想COMを確認できません。設定 → 無線機設定で確認してください。\n"
                           "Kavloの仮想COM状態ファイルを解釈できません。削除して作り直してください。"));
        // The file is compared byte for byte: the message leaves deleting it to the user, so the
        // program may neither repair nor replace it.
        QCOMPARE(slurp(root / "config" / "kavlo_virtual_com.json"), std::optional<std::string>(state));
    }

    void close_after_another_program_changed_the_settings() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.write_settings(QUIET);
        desk.open();
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        // A log written during the run, so the exit backups have work to do.
        record_a_contact(window);
        QVERIFY(fs::exists(desk.root / "logbook" / "2026_JE7QWX_.txt"));
        const std::string other = "{\n  \"alert_volume\": 80\n}";
        // Changes the file behind the window's back. The window has read and written the settings
        // before, so at the close it finds a file that is not the one it knows.
        spit(desk.root / "config" / "conf.cfg", other);

        // Forgets what was asked up to now, so the counts below start with the close.
        desk.prompter.seen.clear();
        // Answers are queued beforehand, because the question is asked and answered inside
        // close().
        desk.prompter.answer(QStringLiteral("終了しない"));
        // close() gives false when the window turned the request down.
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("終了前の保存"));
        QCOMPARE(desk.prompter.seen[0].text, q(kavlo::store::storage::SETTINGS_CHANGED_MESSAGE));
        QCOMPARE(desk.prompter.seen[0].informative, q(kavlo::app::logic::CLOSE_WITHOUT_SETTINGS_NOTE));
        QCOMPARE(desk.prompter.seen[0].buttons, (QStringList{"終了しない", "設定を保存せずに終了"}));
        QCOMPARE(desk.prompter.seen[0].default_button, QStringLiteral("終了しない"));
        // Neither the attempt to save nor the refusal may touch the other program's file.
        QCOMPARE(slurp(desk.root / "config" / "conf.cfg"), other);

        desk.prompter.answer(QStringLiteral("設定を保存せずに終了"));
        QVERIFY(window.close());
        // Two questions in all: the first answer is not remembered, so the second close asks
        // again.
        QCOMPARE(desk.prompter.seen.size(), 2);
        QCOMPARE(slurp(desk.root / "config" / "conf.cfg"), other);
        // The exit backup of the log was written all the same.
        QCOMPARE(kavlo::test::names_in(desk.root / "bak", "2026_JE7QWX_.txt.", ".bak").size(),
                 std::size_t{1});
    }

    // The change message sends the user to the settings dialog, which asks first: "No" keeps the
    // window's settings and saving writes them over the other program's file; "Yes" takes the file in
    // and the dialog shows and saves it. A change made while the dialog is open is never overwritten.
    void the_settings_dialog_asks_before_it_saves_over_a_changed_file() {
        // An answer to the question and the volume the file has to hold after the save: 50 is the
        // window's own value, as QUIET sets none, and 80 is what the other program wrote.
        struct Case {
            QString answer;
            int saved_volume;
        };
        for (const Case& k : {Case{QStringLiteral("No"), 50}, Case{QStringLiteral("Yes"), 80}}) {
            kavlo::test::WindowDesk desk(MORNING);
            desk.write_settings(QUIET);
            desk.open();
            Window& window = *desk.window;
            kavlo::test::show_and_settle(window);
            spit(desk.root / "config" / "conf.cfg", "{\n  \"alert_volume\": 80\n}");
            // Closing is how the window comes to notice the change, and refusing to exit keeps it
            // open for the settings dialog.
            desk.prompter.answer(QStringLiteral("終了しない"));
            QVERIFY(!window.close());
            QCOMPARE(desk.prompter.seen.size(), 1);
            QCOMPARE(desk.prompter.seen[0].text, q(kavlo::store::storage::SETTINGS_CHANGED_MESSAGE));

            // Starts with a text the error line does not give, because the expected result is
            // empty and a dialog that did not come up would otherwise pass.
            QString error = QStringLiteral("not run");
            QTimer::singleShot(0, &window, [&] {
                auto* dialog = window.findChild<kavlo::app::settings::SettingsDialog*>();
                QVERIFY(dialog != nullptr);
                dialog->findChild<QPushButton*>(QStringLiteral("save"))->click();
                // Read after the click although a successful save closes the dialog: the object
                // lives until the menu's trigger has returned.
                error = dialog->findChild<QLabel*>(QStringLiteral("errorLine"))->text();
                // A save that succeeded has closed the dialog already; one that failed leaves it
                // open, and the trigger would then not return.
                if (dialog->isVisible()) dialog->reject();
            });
            // The question comes before the dialog opens, so its answer has to be queued before
            // the trigger.
            desk.prompter.answer(k.answer);
            menu_action(window, QStringLiteral("設定"))->trigger();
            QCOMPARE(desk.prompter.seen.size(), 2);
            QCOMPARE(desk.prompter.seen[1].title, q(kavlo::app::logic::SETTINGS_CHANGED_TITLE));
            QCOMPARE(desk.prompter.seen[1].default_button, QStringLiteral("Yes"));
            QCOMPARE(error, QString());
            const nlohmann::ordered_json saved =
                nlohmann::ordered_json::parse(*slurp(desk.root / "config" / "conf.cfg"));
            QCOMPARE(saved["alert_volume"].get<int>(), k.saved_volume);
            // The save has brought the window and the file together again, so this close goes
            // through without a third question.
            QVERIFY(window.close());
            QCOMPARE(desk.prompter.seen.size(), 2);
        }

        // The third case: nothing has changed when the dialog opens, so it comes up without a
        // question, and the other program writes while it is open.
        kavlo::test::WindowDesk desk(MORNING);
        desk.write_settings(QUIET);
        desk.open();
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        const std::string other = "{\n  \"alert_volume\": 80\n}";
        QString error;
        QTimer::singleShot(0, &window, [&] {
            auto* dialog = window.findChild<kavlo::app::settings::SettingsDialog*>();
            QVERIFY(dialog != nullptr);
            // Written from inside the dialog's event loop, after the check that is made at the
            // opening and before the save.
            spit(desk.root / "config" / "conf.cfg", other);
            dialog->findChild<QPushButton*>(QStringLiteral("save"))->click();
            error = dialog->findChild<QLabel*>(QStringLiteral("errorLine"))->text();
            dialog->reject();
        });
        menu_action(window, QStringLiteral("設定"))->trigger();
        // The save is refused with the message in the dialog's own error line; the dialog stays
        // open and has to be rejected by the test.
        QCOMPARE(error, q(kavlo::store::storage::SETTINGS_CHANGED_MESSAGE));
        QCOMPARE(slurp(desk.root / "config" / "conf.cfg"), other);
        // The window still holds settings that do not match the file, so the exit has to ask and
        // is told to leave them unsaved.
        desk.prompter.answer(QStringLiteral("設定を保存せずに終了"));
        QVERIFY(window.close());
        QCOMPARE(slurp(desk.root / "config" / "conf.cfg"), other);
    }

    void close_refused_while_the_log_folder_is_locked() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.write_settings(QUIET);
        desk.open();
        Window& window = *desk.window;
        // Recorded before the window is shown, so the settings saved with it have no geometry yet.
        record_a_contact(window);
        kavlo::test::show_and_settle(window);
        // The reference for the refused close. That it has no geometry yet is checked next,
        // because the geometry's turning up later is the sign that the settings were saved by a
        // close.
        const std::string settings = *slurp(desk.root / "config" / "conf.cfg");
        QVERIFY(settings.find("window_geometry") == std::string::npos);
        // Takes the lock of the log folder and shows by the file "held" that it has it. The test
        // waits for that file, up to 10 seconds; a close tried earlier might still find the folder
        // free.
        FolderHolder holder(desk.root / "logbook", desk.root / "held");
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(desk.root / "held"), 10000);

        desk.prompter.seen.clear();
        QVERIFY(!window.close());
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("終了前の保存"));
        QCOMPARE(desk.prompter.seen[0].text, q(kavlo::store::storage::BUSY_MESSAGE));
        QCOMPARE(desk.prompter.seen[0].buttons,
                 QStringList{QStringLiteral("OK")});  // only the settings may be skipped
        // The settings stay as they were as well: a close that cannot finish must not leave a part
        // of its work behind.
        QCOMPARE(slurp(desk.root / "config" / "conf.cfg"), settings);

        // A restart asked for meanwhile is refused the same way and forgotten.
        window.restart_kavlo();
        QVERIFY(!window.restart_requested());
        QVERIFY(window.isVisible());

        holder.release();
        QVERIFY(window.close());
        // The geometry is in the file now, so the settings were written by the close that went
        // through, not by one of the refused ones.
        QVERIFY(slurp(desk.root / "config" / "conf.cfg")->find("window_geometry") != std::string::npos);
        QVERIFY(!window.restart_requested());
    }

    void closing_after_a_restore_or_update_writes_nothing_data() {
        QTest::addColumn<bool>("update");
        QTest::newRow("full restore") << false;
        QTest::newRow("update") << true;
    }
    void closing_after_a_restore_or_update_writes_nothing() {
        // The contact recorded below is what makes the test tell: a normal close would save the
        // geometry and back up the changed log, as the two tests above show.
        QFETCH(bool, update);
        kavlo::test::WindowDesk desk(MORNING);
        desk.write_settings(QUIET);
        desk.open();
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        record_a_contact(window);
        // Taken after the record, because recording saves the settings too; from here on the file
        // must not change.
        const std::string settings = *slurp(desk.root / "config" / "conf.cfg");
        // After a restore or an update the files on disk belong to the new state, and settings or
        // backups written from this window would bring back the old one. Both ways out report
        // success like close() does.
        QVERIFY(update ? window.close_for_update() : window.close_after_full_restore());
        QCOMPARE(slurp(desk.root / "config" / "conf.cfg"), settings);
        QVERIFY(kavlo::test::names_in(desk.root / "bak", "2026_JE7QWX_.txt.", ".bak").empty());
    }

    void reload_counts_contacts_and_unreadable_lines() {
        // 2025-12-31 12:00 JST.
        kavlo::test::WindowDesk desk(kavlo::test::jst(2025, 12, 31, 12, 0));
        // No confirmation and no country lookup, so the messages counted below come from the
        // reloads.
        desk.write_settings(QUIET);
        spit(desk.root / "logbook" / "2025_JE7QWX_.txt",
             "\xEF\xBB\xBF" + kv_line("2025-12-30", "10:00", "JA1AAA") + "\r\nこれは交信ではありません\r\n" +
                 kv_line("2025-12-31", "23:59", "JA1BBB") + "\r\n");
        spit(desk.root / "logbook" / "2026_JE7QWX_P.txt",
             "\xEF\xBB\xBF" + kv_line("2026-01-01", "00:01", "JA1CCC") + "\r\n");
        spit(desk.root / "logbook" / "2026_JA1ZZZ_.txt",
             "\xEF\xBB\xBF" + kv_line("2026-01-01", "00:02", "JA1DDD") + "\r\n");
        // Today's log, which the reload opens as a writer too, is then one of the two files.
        desk.open();
        Window& window = *desk.window;
        // Fetched once and triggered several times; the actions last as long as the window.
        QAction* reload = menu_action(window, QStringLiteral("ログを再読込"));
        auto* status = on_page<QLabel>(window, "status");
        const QString before = status->text();

        // No station is SET yet: the item can be triggered, but neither asks nor changes the
        // status line.
        reload->trigger();
        QVERIFY2(desk.prompter.seen.isEmpty(), "no station SET: nothing to reload");
        QCOMPARE(status->text(), before);

        // SET reloads; so does the menu.
        set_station(window, "JE7QWX");
        // Two contacts from the 2025 file and one from the 2026 "_P" file make 3; the Japanese
        // sentence in the 2025 file is the one line to check. JA1ZZZ's log belongs to another
        // station and does not count.
        QCOMPARE(status->text(), QStringLiteral("3交信を読み込みました。要確認行 1件。"));
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("ログの確認"));
        QCOMPARE(
            desk.prompter.seen[0].text,
            QStringLiteral(
                "解釈できない行のあるファイルは保存できません。「全件表示」で行番号と理由を確認できます。"));
        spit(desk.root / "logbook" / "2025_JE7QWX_X.txt",
             "\xEF\xBB\xBF" + kv_line("2025-02-01", "00:01", "JA1EEE") + "\r\n");
        // Emptied so that the text below has to come from this reload. The file just added brings
        // the count from 3 to 4, while the unreadable line stays at 1.
        status->clear();
        reload->trigger();
        QCOMPARE(status->text(), QStringLiteral("4交信を読み込みました。要確認行 1件。"));
        // The warning comes with each reload that meets unreadable lines, not just with the first.
        QCOMPARE(desk.prompter.seen.size(), 2);

        // A file that is no text: the reload fails with the store's message and the page stays as it was.
        spit(desk.root / "logbook" / "2027_JE7QWX_.txt", "\xFF\xFE\x00\x00");
        // The new file starts with the byte 0xFF, which cannot occur in UTF-8. A reload that fails
        // has to leave the page alone altogether: the status line checked below still has the text
        // of the last good one.
        reload->trigger();
        QCOMPARE(desk.prompter.seen.size(), 3);
        QCOMPARE(desk.prompter.seen[2].title, QStringLiteral("読み込み"));
        QCOMPARE(status->text(), QStringLiteral("4交信を読み込みました。要確認行 1件。"));
    }

    void search_window_on_the_station_and_its_current_log() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.write_settings(QUIET);
        spit(desk.root / "logbook" / "2025_JE7QWX_.txt",
             "\xEF\xBB\xBF" + kv_line("2025-12-30", "10:00", "JA1AAA") + "\r\n");
        desk.open();
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        // Disabled while there is no current log to show, and enabled once a station is set and a
        // contact recorded. The same button object is watched across the change.
        QPushButton* show_all = page_button(window, QStringLiteral("全件表示"));
        QVERIFY(!show_all->isEnabled());
        record_a_contact(window);
        QVERIFY(show_all->isEnabled());
        auto* status = on_page<QLabel>(window, "status");

        // Runs `open` and, once the window is up, `look` at it; then closes it.
        const auto with_search = [&window](
                                     const std::function<void()>& open,
                                     const std::function<void(kavlo::interchange::SearchDialog&)>& look) {
            // Set when `look` has run; without it, a window that did not open would skip the
            // checks unnoticed.
            bool seen = false;
            // Looks for the dialog and queues itself again every 10 ms until it is visible. It
            // refers to itself and to locals of this call, which holds because open() returns only
            // after the dialog has been closed.
            std::function<void()> poll = [&] {
                auto* dialog = window.findChild<kavlo::interchange::SearchDialog*>();
                if (dialog == nullptr || !dialog->isVisible()) {
                    QTimer::singleShot(10, poll);
                    return;
                }
                // Lets the work that the dialog queued while opening finish, such as the search it
                // starts by itself, before the rows are counted.
                kavlo::test::settle();
                look(*dialog);
                seen = true;
                dialog->reject();
            };
            QTimer::singleShot(0, poll);
            open();
            QVERIFY(seen);
        };
        // "全件表示": the current log only, searched at once; a write made there reloads the page.
        with_search([&] { show_all->click(); },
                    [&](kavlo::interchange::SearchDialog& dialog) {
                        QCOMPARE(dialog.station_box()->currentText(), QStringLiteral("JE7QWX"));
                        QCOMPARE(dialog.filter("filename")->text(), QStringLiteral("2026_JE7QWX_.txt"));
                        // Just the contact recorded above. The one of 2025 stands in another file
                        // and is kept out by the file name filter.
                        QCOMPARE(dialog.model()->rowCount(), 1);
                        status->clear();
                        // Sent by hand in place of a real edit. The page then reloads all logs of
                        // the station, hence 2 contacts: the planted one of 2025 and the one
                        // recorded here.
                        emit dialog.logs_changed();
                        QCOMPARE(status->text(), QStringLiteral("2交信を読み込みました。要確認行 0件。"));
                    });
        // The menu: the station preselected, every log, nothing searched yet.
        with_search([&] { menu_action(window, QStringLiteral("ログ検索・編集"))->trigger(); },
                    [&](kavlo::interchange::SearchDialog& dialog) {
                        QCOMPARE(dialog.station_box()->currentText(), QStringLiteral("JE7QWX"));
                        QCOMPARE(dialog.filter("filename")->text(), QString());
                        // Opened from the menu, the window waits for the user; after the search,
                        // without a file name, both logs are found.
                        QCOMPARE(dialog.model()->rowCount(), 0);
                        dialog.run_search();
                        QCOMPARE(dialog.model()->rowCount(), 2);
                    });
        QVERIFY(desk.prompter.seen.isEmpty());
    }

    // A close with the radio, the spot feed and both spot windows running asks every worker to stop
    // before it waits for any, and returns only when each has ended: the radio's port closed after the
    // spot workers were asked, the feed's workers joined. The same at a restore or update exit.
    void closing_stops_every_worker_then_joins_them_data() {
        QTest::addColumn<QString>("exit");
        QTest::newRow("normal") << QStringLiteral("normal");
        QTest::newRow("full restore") << QStringLiteral("restore");
        QTest::newRow("update") << QStringLiteral("update");
    }
    void closing_stops_every_worker_then_joins_them() {
        QFETCH(QString, exit);
        // Shared, because the spot workers and the radio's port each keep it while their threads
        // run.
        auto log = std::make_shared<WorkerLog>();
        kavlo::test::WindowDesk desk(MORNING);
        // The radio has to be switched on with a model and a port, or no radio worker would run;
        // the port's name is not opened for real, since the serial backend is replaced below.
        desk.write_settings(R"({"confirm_record": false, "location_assist": false, "radio_enabled": true,
                                "radio_model": "IC-7300", "radio_port": "ttyS0", "radio_baud": 9600})");
        // A login callsign, which the telnet rotation needs.
        kavlo::test::spit(desk.root / "config" / "rbn.json", kavlo::radio::rbn_bytes(kavlo::radio::RbnData{
                                                                 "JE7QWX", kavlo::radio::DEFAULT_NODES}));
        const kavlo::store::storage::Repository repo(desk.root.path());
        kavlo::radio::SpotFeed::Options feed_options;
        // Both factories of the feed are replaced, so that no worker touches the network; what is
        // tested is when the window asks them to stop and waits for them.
        feed_options.make_local = [log](kavlo::radio::WorkerSink) {
            return std::make_shared<NotingWorker>(log, QStringLiteral("local"));
        };
        feed_options.make_rotation = [log](kavlo::radio::WorkerSink,
                                           std::shared_ptr<const kavlo::radio::RbnData>,
                                           std::shared_ptr<kavlo::radio::RetryBook>) {
            return std::make_shared<NotingWorker>(log, QStringLiteral("rbn"));
        };
        kavlo::radio::SpotFeed feed(&kavlo::radio::get_settings(repo), nullptr, feed_options);
        kavlo::radio::SerialBackend serial = kavlo::test::answering_backend();
        // The rest of the answering backend stays as it is; the port it makes is exchanged for the
        // one that notes its closing.
        serial.make = [log] {
            return std::unique_ptr<kavlo::radio::SerialPort>(std::make_unique<NotingPort>(log));
        };
        // The options are filled in before the window is built, as the radio starts with it. The
        // feed is a local of this test, which can therefore ask it about its workers after the
        // close.
        desk.open([&](WindowOptions& options) {
            options.radio_serial = serial;
            options.spot_feed = &feed;
        });
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        // A frequency in view means that the port is open and answering, so the close really has a
        // running radio to stop.
        QTRY_COMPARE(window.findChild<QLabel*>(QStringLiteral("radioFrequency"))->text(),
                     QStringLiteral("7.074MHz"));

        // Both spot windows from the menu, one on the domestic spots, one on the telnet rotation.
        for (QAction* action : leaf_actions(window.menuBar())) {
            if (action->text() == QStringLiteral("ターゲットアラート") ||
                action->text() == QStringLiteral("バンドサイト"))
                action->trigger();
        }
        // Both exist as soon as their items were triggered: the spot windows are not modal, so no
        // timer is needed to reach them.
        auto* alerts = window.findChild<kavlo::radio::ClusterMonitorDialog*>();
        auto* site = window.findChild<kavlo::radio::BandSiteDialog*>();
        QVERIFY(alerts != nullptr && site != nullptr);
        // The alert window gets a call to watch before it is started. Each window then uses one
        // source, so that both kinds of worker run side by side.
        alerts->calls->field->setText(QStringLiteral("JA1ABC"));
        alerts->apply_condition(alerts->calls);
        alerts->local->setChecked(true);
        alerts->rbn->setChecked(false);
        alerts->start();
        site->local->setChecked(false);
        site->rbn->setChecked(true);
        site->start();
        // Checked before the close: if one of the workers were not running, its missing events
        // would look like a fault of the close. The status texts of both windows tell why a start
        // failed.
        QVERIFY2(feed.has_active(kavlo::radio::KIND_LOCAL) && feed.has_active(kavlo::radio::KIND_RBN),
                 qPrintable(alerts->status->text() + QStringLiteral(" / ") + site->status->text()));

        // The three ways out share the stopping of the workers and differ in what they save, so
        // the checks below are the same for all.
        QVERIFY(exit == "restore"  ? window.close_after_full_restore()
                : exit == "update" ? window.close_for_update()
                                   : window.close());
        // Taken as soon as the close has returned. A worker that was asked but not waited for
        // would most likely not have noted its end yet.
        const QStringList events = log->seen();
        for (const char* event : {"local asked", "rbn asked", "radio closed", "local ended", "rbn ended"})
            QVERIFY2(events.contains(QString::fromLatin1(event)), qPrintable(events.join(", ")));
        // This event means that the port waited its full minute for the requests, so the radio was
        // waited for before the spot workers were asked.
        QVERIFY2(!events.contains(QStringLiteral("radio closed alone")), qPrintable(events.join(", ")));
        QVERIFY(!feed.has_active(kavlo::radio::KIND_LOCAL) && !feed.has_active(kavlo::radio::KIND_RBN));
        QVERIFY(desk.prompter.seen.isEmpty());
    }

    void spot_windows_one_of_each_kind() {
        // Stands in for a spot window and notes at its closing whether it would have saved its
        // settings. `settings_error` is how it is told not to. The value is stored before done(0),
        // because the handlers of finished() read it.
        struct Probe : kavlo::app::kit::SpotWindow {
            bool saved = false;
            void closeEvent(QCloseEvent* event) override {
                closing = true;
                saved = !settings_error;
                kavlo::app::kit::SpotWindow::closeEvent(event);
                done(0);
            }
        };
        using kavlo::app::shell::SpotKind;
        kavlo::test::WindowDesk desk(MORNING);
        desk.open();
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        int made = 0;
        // Counts its calls, which shows whether the main window made a new spot window or brought
        // back the one it had.
        const auto make = [&] {
            ++made;
            return new Probe;
        };
        // The first call makes the window and shows it; the second, for the same kind, has to give
        // the same pointer and leave the count at 1.
        auto* first = window.show_spot_window(SpotKind::target_alerts, make);
        QCOMPARE(window.show_spot_window(SpotKind::target_alerts, make), first);
        QCOMPARE(made, 1);
        QVERIFY(first->isVisible());
        // Becomes null by itself when the window is deleted, so the test can see the deletion
        // without touching a dangling pointer. The check is retried, as the deletion may come
        // after close() has returned.
        QPointer<kavlo::app::kit::SpotWindow> gone = first;
        first->close();
        QTRY_VERIFY(gone.isNull());
        // A closed window is forgotten: the next show makes a new one.
        auto* again = static_cast<Probe*>(window.show_spot_window(SpotKind::target_alerts, make));
        QCOMPARE(made, 2);

        // Another kind has a place of its own, so the open alert window does not stand in its way.
        auto* second = static_cast<Probe*>(window.show_spot_window(SpotKind::band_site, make));
        QCOMPARE(made, 3);
        QVERIFY(second != again);
        // Both start as true, the opposite of what is expected, so a window that was not closed
        // fails the check as well.
        bool again_saved = true, second_saved = true;
        // Read in the handler and copied into a local, because the spot windows may already be
        // deleted when close_for_update() returns.
        QObject::connect(again, &QDialog::finished, [&again_saved, again] { again_saved = again->saved; });
        QObject::connect(second, &QDialog::finished,
                         [&second_saved, second] { second_saved = second->saved; });
        // An update takes the data over: both close without saving their own settings.
        QVERIFY(window.close_for_update());
        QVERIFY2(!again_saved && !second_saved, "closed without saving their own settings");
    }

    void spot_windows_save_at_a_normal_close() {
        // Like the probe above, but it writes through a pointer to a variable of the test, which
        // can still be read when the window itself has gone.
        struct Probe : kavlo::app::kit::SpotWindow {
            bool* saved = nullptr;
            void closeEvent(QCloseEvent* event) override {
                closing = true;
                *saved = !settings_error;
                kavlo::app::kit::SpotWindow::closeEvent(event);
            }
        };
        kavlo::test::WindowDesk desk(MORNING);
        desk.open();
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        bool saved = false;
        // The factory hands over the address before the window is shown, so it is in place for
        // whatever close comes.
        window.show_spot_window(kavlo::app::shell::SpotKind::band_site, [&saved] {
            auto* probe = new Probe;
            probe->saved = &saved;
            return probe;
        });
        // The counterpart of the update exit above: at an ordinary close the spot windows are not
        // told to hold back, so the probe has to report that it saved.
        QVERIFY(window.close());
        QVERIFY(saved);
    }

    // The tools menu opens the real spot windows, one of each; a close for a full restore closes them
    // without writing their settings files, a normal close writes them.
    void spot_tools_open_from_the_menu_and_close_with_the_window() {
        for (const bool restore : {true, false}) {
            kavlo::test::WindowDesk desk(MORNING);
            desk.open();
            Window& window = *desk.window;
            kavlo::test::show_and_settle(window);
            QAction* alerts = nullptr;
            QAction* site = nullptr;
            for (QAction* action : leaf_actions(window.menuBar())) {
                // Both items are looked up first and triggered later, so a missing one is reported
                // by the check and not by a crash.
                if (action->text() == QStringLiteral("ターゲットアラート")) alerts = action;
                if (action->text() == QStringLiteral("バンドサイト")) site = action;
            }
            QVERIFY(alerts != nullptr && site != nullptr);
            alerts->trigger();
            // Triggered twice on purpose: the second time has to bring up the band site that is
            // already open, so 2 spot windows are counted and not 3.
            site->trigger();
            site->trigger();
            QCOMPARE(window.findChildren<kavlo::app::kit::SpotWindow*>().size(), 2);
            QVERIFY(restore ? window.close_after_full_restore() : window.close());
            // Lets what the closing windows have queued run, so that a file written late would be
            // seen too.
            kavlo::test::settle();
            // One line for both rounds: after the restore exit the file must not exist, after a
            // normal close it must. The data root is new in each round, so nothing is left over
            // from the one before.
            QCOMPARE(fs::exists(desk.root / "config" / "band_site.json"), !restore);
            QCOMPARE(fs::exists(desk.root / "config" / "cluster_monitor.json"), !restore);
            QVERIFY(desk.prompter.seen.isEmpty());
        }
    }

    void open_folder_creates_and_hands_over_or_warns() {
        TempDir root;
        ScriptedPrompter prompter;
        UrlCatcher catcher;
        // From here on "file" URLs go to the catcher and no file browser is started. The handler
        // is registered for the whole application and has to be removed before the catcher goes
        // out of scope.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        // Neither "reports" nor "2026" exists yet, so this also shows that missing parent folders
        // are made.
        QVERIFY(kavlo::app::kit::open_folder(prompter, root / "reports" / "2026"));
        QVERIFY(fs::is_directory(root / "reports" / "2026"));
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls[0].toLocalFile(), QString::fromStdString((root / "reports" / "2026").string()));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QVERIFY(prompter.seen.isEmpty());

        // A plain file where a folder is needed: nothing can be created below it, whoever runs the
        // test, while a folder without write permission would not stop an administrator.
        spit(root / "plain-file", "x");
        QVERIFY(!kavlo::app::kit::open_folder(prompter, root / "plain-file" / "sub"));
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("フォルダーを開けません"));
        // The beginning with the place and the end with the advice are fixed; what stands between
        // them is not compared.
        QVERIFY(prompter.seen[0].text.startsWith(
            QStringLiteral("場所: ") + QString::fromStdString((root / "plain-file" / "sub").string()) +
            "\n\n"));
        QVERIFY(prompter.seen[0].text.endsWith(
            QStringLiteral("\n\n保存先の存在とアクセス権を確認してください。")));
    }

    void menu_opens_the_folders_of_the_data_root() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.open();
        Window& window = *desk.window;
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        // In the order of the expected list below, as the catcher keeps the order of the calls.
        // These items open no dialog, so they are triggered without a timer.
        for (const char* item : {"本体の場所を開く", "ログファイルの場所を開く", "出力ファイルの場所を開く",
                                 "レポートの場所を開く", "バックアップ保存先を開く"}) {
            menu_action(window, QString::fromUtf8(item))->trigger();
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QStringList opened;
        for (const QUrl& url : catcher.urls) opened << url.toLocalFile();
        const auto folder = [&desk](const char* name) {
            // The empty name stands for the data root itself. It is handled apart because joining
            // an empty name to a path would add a separator at its end, and the texts would no
            // longer match.
            return QString::fromStdString(name[0] ? (desk.root / name).string() : desk.root.path().string());
        };
        QCOMPARE(opened, (QStringList{folder(""), folder("logbook"), folder("output"), folder("reports"),
                                      folder("bak")}));
        QVERIFY(desk.prompter.seen.isEmpty());
    }
};

// Makes the QApplication that the widgets need and runs the slots of the test class. The classes
// with Q_OBJECT are declared in this source file, so their generated code has to be included after
// them.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
