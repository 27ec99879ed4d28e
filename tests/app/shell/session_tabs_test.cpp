// The workspace tab row of the main window on a real temporary data root: adding, closing, moving,
// switching and reopening tabs with their limits, the recent list, the tab bar's own painting and
// close rules, the add dialogs, the recall of a free-radio logbook, the first-start question, and the
// page values each tab keeps across switches and restarts.

#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/entry/standard/standard_page.h"
#include "app/shell/main_window.h"
#include "store/refdata/bundled_sync.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/app/support/window_desk.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using Json = nlohmann::ordered_json;
using kavlo::app::entry::StandardPage;
using kavlo::app::shell::Window;
using kavlo::app::shell::WindowOptions;
using kavlo::test::Prompt;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

// 2026-05-03 09:41 JST.
const system_clock::time_point MORNING = kavlo::test::jst(2026, 5, 3, 9, 41);

// Compared in full, line break included, by each test that meets the limit. It holds UTF-8 bytes,
// so the comparisons go through QString::fromUtf8.
const char* const STANDARD_LIMIT = "標準タブの上限に達しています。\n最大5個までです。";

// The window on its data root at MORNING.
struct Desk : kavlo::test::WindowDesk {
    // The fixed clock is what the dated expectations rest on: the proposed contest month 202605
    // and the new free-radio logs whose names begin with 2026_.
    Desk() : WindowDesk(MORNING) {}

    // Settings of a station without the record confirmation and the location lookup.
    void settings(Json values) const {
        // Both switches are written over whatever the test passed in. The values come as a copy,
        // so the caller's object stays as it was.
        values["confirm_record"] = false;
        values["location_assist"] = false;
        write_settings(values.dump());
    }
    // The window, opened anew; `first_start` asks the first-start questions.
    Window& open(bool first_start = false) {
        // A second call on the same desk plays a restart on the same data root. The tests that do
        // this keep the first reference in an inner block, so that it cannot be used by mistake
        // after the reopening.
        WindowDesk::open([first_start](WindowOptions& options) { options.first_start = first_start; });
        return *window;
    }
    // Reads the file anew on each call, so a check sees what the window really wrote. The file
    // must exist, since the optional is dereferenced directly. Json is the ordered kind, so the
    // keys keep their order in the file.
    Json saved() const { return Json::parse(*slurp(root / "config" / "conf.cfg")); }
};

// Looked up by object name; the result is null if no child of the window bears it.
QTabBar* bar_of(Window& window) { return window.findChild<QTabBar*>(QStringLiteral("sessionTabs")); }

// The standard tabs share one page that is refilled on each switch: tests hold this pointer across
// switches and read the values of whichever standard tab is current.
StandardPage* page_of(Window& window) { return window.findChild<StandardPage*>(); }

// The texts from left to right as the bar shows them, so a moved tab shows up as a changed order.
QStringList titles(Window& window) {
    QStringList texts;
    QTabBar* bar = bar_of(window);
    for (int i = 0; i < bar->count(); ++i) texts << bar->tabText(i);
    return texts;
}

// The call and slot of every saved tab, in order.
QStringList saved_tabs(const Json& settings) {
    // Gives "JA1AA5@5" for a tab with slot 5 and "JE7QWX@-" for a contest tab, which has no slot.
    // The settings must hold workspace_sessions, because indexing a const Json does not create a
    // missing key.
    QStringList tabs;
    for (const Json& tab : settings["workspace_sessions"]) {
        tabs << QString::fromStdString(tab.value("call", std::string()) + "@" +
                                       (tab.contains("slot") ? tab["slot"].dump() : std::string("-")));
    }
    return tabs;
}

// Picks an item of the "＋タブ" menu (or of its recent sub-menu) the way a click does.
void choose_add(Window& window, const QString& text) {
    // Other buttons may carry the object name "primary" too, so the text decides which one is
    // clicked.
    for (QPushButton* button : window.findChildren<QPushButton*>(QStringLiteral("primary"))) {
        if (button->text() == QStringLiteral("＋タブ")) button->click();
    }
    // The click must leave the menu open without blocking, because the rest of this function walks
    // through it. A failed check here returns from this helper only; the calling test runs on but
    // is still marked as failed.
    auto* menu = window.findChild<QMenu*>(QStringLiteral("addTabMenu"));
    QVERIFY(menu->isVisible());
    QAction* found = nullptr;
    for (QAction* action : menu->actions()) {
        // The search goes one sub-menu deep and does not stop at a hit, so the last item with this
        // text wins. Entries of the recent list are found by their tab title, such as "[A]JA1A21".
        if (action->text() == text) found = action;
        if (action->menu() != nullptr) {
            for (QAction* inner : action->menu()->actions())
                if (inner->text() == text) found = inner;
        }
    }
    // The popup is closed before the action runs, as with a real click, so that a dialog started
    // by the action does not compete with an open menu for input.
    menu->hide();
    QVERIFY2(found != nullptr, qPrintable(text));
    // Triggering a disabled action does nothing in Qt; without this check the failure would only
    // show later as a missing tab.
    QVERIFY(found->isEnabled());
    // Runs the action before returning. For an item that opens a modal dialog, the call lasts
    // until that dialog is finished, so a ModalScript must exist beforehand.
    found->trigger();
    kavlo::test::settle();
}

// Runs each step on the next dialog that opens, in order (from inside its event loop).
class ModalScript {
  public:
    // Create the script before the action that opens the dialog: the caller is then stuck in the
    // dialog's event loop, and only this timer can still act. A step belongs to one dialog object,
    // so a dialog that stays open after its step must be dealt with in that same step.
    explicit ModalScript(QList<std::function<void(QDialog&)>> steps) : steps_(std::move(steps)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QDialog* dialog = nullptr;
            // If several dialogs qualify, the last one in the list is taken. The "scripted"
            // property is unset on a new dialog and reads as false, so each dialog object uses up
            // one step at most.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* shown = qobject_cast<QDialog*>(widget);
                if (shown != nullptr && shown->isVisible() && !shown->property("scripted").toBool())
                    dialog = shown;
            }
            // Once the steps are used up, the timer goes on ticking but leaves further dialogs
            // alone.
            if (dialog == nullptr || steps_.isEmpty()) return;
            // Marked before the step runs, and the step is taken off the list before it is called,
            // so a later tick finds both already used even if the dialog is still on screen.
            dialog->setProperty("scripted", true);
            steps_.takeFirst()(*dialog);
            // A failed check inside a step must not leave the test waiting on the dialog.
            if (QTest::currentTestFailed()) dialog->reject();
        });
        timer_.start();
    }
    // True once every step has been started. A step left over means that an expected dialog did
    // not open; whether the checks inside the steps held is recorded by QTest, not here.
    bool done() const { return steps_.isEmpty(); }

  private:
    // The timeout handler captures this, so the object must stay where it is; a QTimer member
    // rules out copying. Destroying the script ends the ticking, which is why tests with several
    // scripts give each its own block.
    QTimer timer_;
    QList<std::function<void(QDialog&)>> steps_;
};

// The button is found by its role, not its label. The click is handled before this returns, so a
// refused input has already led to its warning by then.
void press_ok(QDialog& dialog) {
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// Does not return null: a missing field ends the whole test program with its name, so callers can
// chain onto the result.
QLineEdit* field(QWidget& dialog, const char* name) {
    auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
    if (edit == nullptr) qFatal("no field %s", name);
    return edit;
}

// A saved standard tab on 430 FM with no MY QTH. The order of the keys matters, since
// tabs_without_their_page_round_trip compares the saved text as a whole.
Json standard_tab(const char* id, int slot, const char* call) {
    return {{"id", id},         {"type", "standard"},    {"slot", slot}, {"call", call},
            {"suffix", ""},     {"band", "430"},         {"mode", "FM"}, {"my_qth", ""},
            {"limited", false}, {"rmks2_visible", false}};
}

// A saved contest tab. It has no slot key, as contest tabs do not count against the numbered
// standard slots, and its station is fixed to JE7QWX.
Json contest_tab(const char* id, const char* name) {
    return {{"id", id},          {"type", "contest"},    {"call", "JE7QWX"},
            {"band", "7"},       {"mode", "SSB"},        {"my_qth", ""},
            {"limited", true},   {"contest_name", name}, {"event_ym", "202609"},
            {"own_exchange", ""}};
}

// Changes one value in a copy of the tab. An existing key keeps its place in the ordered object,
// so the dumped text differs in that value alone.
Json with(Json tab, const char* key, const char* value) {
    tab[key] = value;
    return tab;
}

// The UTF-8 byte order mark. A log file without entries consists of just these three bytes, which
// is what the free-radio tests write and expect.
const std::string BOM = "\xEF\xBB\xBF";

// Searches the menus depth first and returns the first match. An item that opens a sub-menu is
// descended into and not returned itself. Each entry of the menu bar must have a menu; a text that
// is not found ends the program.
QAction* menu_action(Window& window, const QString& text) {
    // Held in a std::function because a lambda has no name of its own by which to call itself.
    std::function<QAction*(QMenu*)> walk = [&](QMenu* menu) -> QAction* {
        for (QAction* action : menu->actions()) {
            if (action->menu() != nullptr) {
                if (QAction* found = walk(action->menu())) return found;
            } else if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    };
    for (QAction* top : window.menuBar()->actions()) {
        if (QAction* found = walk(top->menu())) return found;
    }
    qFatal("no menu item %s", qPrintable(text));
}

}  // namespace

// QTest runs each private slot as a test. Each one builds its own Desk, so no settings, logs or
// prompts pass from one to the next; the reference data is all they share.
class SessionTabsTest : public QObject {
    Q_OBJECT
    // The program's shipped reference data (the location master among them), which the window needs
    // to start.
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped_;

  private slots:
    // Runs once before the tests. The member keeps the scoped data root in force until the test
    // object is destroyed.
    void initTestCase() { shipped_ = kavlo::test::shipped_reference_data(); }
    // Fills the five standard slots, is refused a sixth, reorders the tabs and then checks that
    // order, slots, stations and active tab survive a restart.
    void standard_limit_and_restart() {
        Desk desk;
        desk.settings({{"own", "JE7QWX"}});
        // Lives outside the block so that the state saved by the first window can be compared with
        // what the second one leaves.
        QStringList before;
        {
            Window& window = desk.open();
            kavlo::test::show_and_settle(window);
            // Each new tab gets its own station typed but not SET: the page's values go with the tab.
            for (int i = 2; i <= 5; ++i) {
                // The first tab holds slot 1, so i is also the slot the new tab gets: JA1AA2 lands
                // in slot 2 and JA1AA5 in slot 5. That ties each call to its slot in the checks
                // below.
                choose_add(window, QStringLiteral("標準タブを追加"));
                page_of(window)->set_text("own", QStringLiteral("JA1AA%1").arg(i));
            }
            QCOMPARE(bar_of(window)->count(), 5);
            // The sixth tab: the item is still enabled and can be chosen, but the answer is a
            // message and the count stays at five.
            choose_add(window, QStringLiteral("標準タブを追加"));
            QCOMPARE(bar_of(window)->count(), 5);
            QCOMPARE(desk.prompter.seen.size(), 1);
            QCOMPARE(desk.prompter.seen.last().title, QStringLiteral("タブ追加"));
            QCOMPARE(desk.prompter.seen.last().text, QString::fromUtf8(STANDARD_LIMIT));
            // The last tab dragged to the front, then the third made active.
            bar_of(window)->moveTab(4, 0);
            // After the move the row is JA1AA5, JE7QWX, JA1AA2, JA1AA3, JA1AA4, so index 2 is
            // JA1AA2, the tab expected on the page after the restart.
            bar_of(window)->setCurrentIndex(2);
            kavlo::test::settle();
            before = saved_tabs(desk.saved());
            // A slot belongs to its tab and is not renumbered by position: JA1AA5 comes first and
            // still has slot 5.
            QCOMPARE(before, (QStringList{"JA1AA5@5", "JE7QWX@1", "JA1AA2@2", "JA1AA3@3", "JA1AA4@4"}));
        }
        Window& again = desk.open();
        QCOMPARE(titles(again),
                 (QStringList{"[A]JA1AA5", "[A]JE7QWX", "[A]JA1AA2", "[A]JA1AA3", "[A]JA1AA4"}));
        QCOMPARE(bar_of(again)->currentIndex(), 2);
        QCOMPARE(page_of(again)->text("own"), QStringLiteral("JA1AA2"));
        // Opening the window must not alter the saved tabs by itself.
        QCOMPARE(saved_tabs(desk.saved()), before);
    }

    // Closed tabs go to a list of at most 20, newest first. A reopened tab leaves the list, unless
    // it could not be opened.
    void recent_list_and_reopen() {
        Desk desk;
        desk.settings({{"own", "JE7QWX"}});
        Window& window = desk.open();
        kavlo::test::show_and_settle(window);
        QTabBar* bar = bar_of(window);
        // One round more than the list holds. The calls are padded to two digits, JA1A01 to
        // JA1A21. Each round adds a tab at index 1 and closes it again, so slot 2 is free for the
        // next round.
        for (int i = 1; i <= 21; ++i) {
            choose_add(window, QStringLiteral("標準タブを追加"));
            page_of(window)->set_text("own", QStringLiteral("JA1A%1").arg(i, 2, 10, QLatin1Char('0')));
            qobject_cast<QAbstractButton*>(bar->tabButton(1, QTabBar::RightSide))->click();
            kavlo::test::settle();
        }
        QCOMPARE(bar->count(), 1);
        const Json recent = desk.saved()["recent_workspace_sessions"];
        // Of 21 closed tabs 20 remain: JA1A01, the oldest, has dropped out, which makes JA1A02 the
        // last entry.
        QCOMPARE(recent.size(), std::size_t{20});
        QCOMPARE(QString::fromStdString(recent.front()["call"].get<std::string>()), QStringLiteral("JA1A21"));
        QCOMPARE(QString::fromStdString(recent.back()["call"].get<std::string>()), QStringLiteral("JA1A02"));

        // JA1A21 had slot 2, which a new tab takes meanwhile: reopened, it gets the lowest free slot.
        choose_add(window, QStringLiteral("標準タブを追加"));
        choose_add(window, QStringLiteral("[A]JA1A21"));
        // The second JE7QWX is the tab just added, which took over the station of the current one.
        // It holds slot 2, so the reopened JA1A21 gets slot 3.
        QCOMPARE(titles(window), (QStringList{"[A]JE7QWX", "[A]JE7QWX", "[A]JA1A21"}));
        QCOMPARE(bar->currentIndex(), 2);
        const Json after = desk.saved();
        QCOMPARE(saved_tabs(after), (QStringList{"JE7QWX@1", "JE7QWX@2", "JA1A21@3"}));
        // The reopened entry has left the list, 20 - 1 = 19.
        QCOMPARE(after["recent_workspace_sessions"].size(), std::size_t{19});
        // The ids are compared with each other because the program makes them up; the test cannot
        // know their values.
        QVERIFY(after["active_workspace_id"] == after["workspace_sessions"][2]["id"]);

        // With all five slots taken the entry cannot come back and stays in the list.
        choose_add(window, QStringLiteral("標準タブを追加"));
        choose_add(window, QStringLiteral("標準タブを追加"));
        // A refused reopening gives the same message as a refused new tab, and the list keeps its
        // 19 entries.
        choose_add(window, QStringLiteral("[A]JA1A20"));
        QCOMPARE(bar->count(), 5);
        QCOMPARE(desk.prompter.seen.last().text, QString::fromUtf8(STANDARD_LIMIT));
        QCOMPARE(desk.saved()["recent_workspace_sessions"].size(), std::size_t{19});
    }

    // A closed free-radio tab whose logbook is open in another tab: reopening switches to that tab and
    // the entry stays in the list.
    void reopen_free_tab_already_open() {
        Desk desk;
        const Json free = {{"id", "f1"},   {"type", "free"},     {"slot", 1},  {"call", "さいたまXX000"},
                           {"my_qth", ""}, {"free_type", "DCR"}, {"model", ""}};
        // The copy differs from the open tab in its id alone, so the two can only be matched by
        // the logbook they stand for.
        Json closed = free;
        closed["id"] = "f2";
        desk.settings({{"own", "JE7QWX"},
                       {"workspace_sessions", Json::array({standard_tab("a1", 1, "JE7QWX"), free})},
                       {"active_workspace_id", "a1"},
                       {"recent_workspace_sessions", Json::array({closed})}});
        Window& window = desk.open();
        kavlo::test::show_and_settle(window);
        choose_add(window, QStringLiteral("[F]さいたまXX000 DCR"));
        QCOMPARE(bar_of(window)->count(), 2);
        QCOMPARE(bar_of(window)->currentIndex(), 1);
        const Json after = desk.saved();
        // The open tab f1 became active; f2 was not brought back under its own id.
        QCOMPARE(after["active_workspace_id"].get<std::string>(), std::string("f1"));
        QCOMPARE(after["recent_workspace_sessions"].size(), std::size_t{1});
    }

    // Settings changed by another program: the tab is added all the same and the status line says
    // that its state was not saved.
    void tab_state_not_saved_is_shown() {
        Desk desk;
        desk.settings({{"own", "JE7QWX"}});
        Window& window = desk.open();
        kavlo::test::show_and_settle(window);
        const std::string foreign = R"({"own": "JA1ZZZ"})";
        // Written after the window has read its settings, so its next save meets content it does
        // not know.
        spit(desk.root / "config" / "conf.cfg", foreign);
        choose_add(window, QStringLiteral("標準タブを追加"));
        QCOMPARE(bar_of(window)->count(), 2);
        // Only the fixed beginning is compared; the reason after the colon is left open.
        QVERIFY2(page_of(window)->status_label()->text().startsWith(
                     QStringLiteral("タブ状態の保存に失敗しました: ")),
                 qPrintable(page_of(window)->status_label()->text()));
        // The other program's settings must survive byte for byte, although the new tab goes
        // unsaved.
        QCOMPARE(*slurp(desk.root / "config" / "conf.cfg"), foreign);
    }

    // The last remaining tab cannot be closed, neither by a button nor by a middle click; with
    // more tabs both ways are open.
    void close_rules_and_middle_click() {
        Desk desk;
        desk.settings({{"own", "JE7QWX"}});
        Window& window = desk.open();
        kavlo::test::show_and_settle(window);
        QTabBar* bar = bar_of(window);
        QVERIFY(bar->tabButton(0, QTabBar::RightSide) == nullptr);
        QTest::mouseClick(bar, Qt::MiddleButton, {}, bar->tabRect(0).center());
        kavlo::test::settle();
        QCOMPARE(bar->count(), 1);

        choose_add(window, QStringLiteral("標準タブを追加"));
        choose_add(window, QStringLiteral("標準タブを追加"));
        QVERIFY(bar->tabButton(0, QTabBar::RightSide) != nullptr);
        // A middle click on a tab left of the active one closes it and keeps the active page as it is.
        page_of(window)->set_text("my_qth", QStringLiteral("仙台市"));
        // The active tab is the last of three, index 2. Closing index 0 moves it to index 1, and
        // the MY QTH typed just before shows that its page kept its values.
        QTest::mouseClick(bar, Qt::MiddleButton, {}, bar->tabRect(0).center());
        kavlo::test::settle();
        QCOMPARE(bar->count(), 2);
        QCOMPARE(bar->currentIndex(), 1);
        QCOMPARE(page_of(window)->text("my_qth"), QStringLiteral("仙台市"));
        QCOMPARE(desk.saved()["recent_workspace_sessions"].size(), std::size_t{1});
    }

    // The colour goes with the contest, not with the position. A selected tab has the stronger
    // shade, and a standard tab has a colour of its own.
    void contest_tab_keeps_colour_after_drag() {
        Desk desk;
        desk.settings(
            {{"own", "JE7QWX"},
             {"workspace_sessions", Json::array({standard_tab("a1", 1, "JE7QWX"), contest_tab("c1", "AADX"),
                                                 contest_tab("c2", "BBDX")})},
             {"active_workspace_id", "c1"}});
        Window& window = desk.open();
        kavlo::test::show_and_settle(window);
        QTabBar* bar = bar_of(window);
        QCOMPARE(titles(window), (QStringList{"[A]JE7QWX", "AADX", "BBDX"}));
        // A point of a tab's fill: inside the inset rectangle and its edge, clear of the label.
        const auto fill_of = [bar](int index) {
            // Grabbed anew on each call, since the colours change with selection and moves. Tab
            // coordinates serve directly as image pixels, which fits a device pixel ratio of 1.
            const QImage image = bar->grab().toImage();
            const QRect tab = bar->tabRect(index);
            return QColor(image.pixel(tab.left() + 5, tab.bottom() - 4)).name();
        };
        QCOMPARE(fill_of(1), QStringLiteral("#c9e1fa"));  // blue, selected
        QCOMPARE(fill_of(2), QStringLiteral("#ffe3da"));  // vermilion, light
        // Dragged with the mouse onto the place of the tab to its right.
        const QPoint from = bar->tabRect(1).center();
        // Ends a third of a tab width beyond the neighbour's centre, so the dragged tab clearly
        // passes the point where the two change places.
        const QPoint to = bar->tabRect(2).center() + QPoint(bar->tabRect(2).width() / 3, 0);
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        // The drag needs movement between press and release. Multiplying before dividing gives ten
        // even steps, the last exactly on the target: over 100 pixels they fall at 10, 20 and so
        // on up to 100.
        for (int step = 1; step <= 10; ++step) QTest::mouseMove(bar, from + (to - from) * step / 10);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
        QCOMPARE(titles(window), (QStringList{"[A]JE7QWX", "BBDX", "AADX"}));
        QCOMPARE(bar->currentIndex(), 2);
        // The drop slides the tab into its place; at rest each contest keeps its colour.
        QTRY_COMPARE(fill_of(2), QStringLiteral("#c9e1fa"));
        QTRY_COMPARE(fill_of(1), QStringLiteral("#ffe3da"));
        const Json after = desk.saved();
        // The active tab is saved by id, so the move from index 1 to 2 leaves it at c1.
        QCOMPARE(after["active_workspace_id"].get<std::string>(), std::string("c1"));
        QCOMPARE(after["workspace_sessions"][1]["contest_name"].get<std::string>(), std::string("BBDX"));
        // A selected standard tab has its own green fill.
        bar->setCurrentIndex(0);
        kavlo::test::settle();
        QCOMPARE(fill_of(0), QStringLiteral("#e3f1e6"));
    }

    // A refused entry brings the dialog back with what was typed, so that one wrong field can be
    // put right without filling in the rest again.
    void add_contest_dialog_returns_with_input() {
        Desk desk;
        desk.settings({{"own", "JE7QWX"}});
        Window& window = desk.open();
        kavlo::test::show_and_settle(window);
        QString shown_again;
        ModalScript script({[](QDialog& dialog) {
                                QCOMPARE(field(dialog, "call")->text(), QStringLiteral("JE7QWX"));
                                // The proposed month comes from the fixed clock, May 2026; the
                                // call above it comes from the current tab.
                                QCOMPARE(field(dialog, "eventYm")->text(), QStringLiteral("202605"));
                                field(dialog, "contestName")->setText(QStringLiteral("aadx"));
                                // Six digits, but month 13, so the length is right and the check
                                // of the month alone refuses it.
                                field(dialog, "eventYm")->setText(QStringLiteral("202613"));
                                press_ok(dialog);
                            },
                            [&shown_again](QDialog& dialog) {
                                // This step can only run on a new dialog object, as the first one
                                // is marked as scripted. The texts are stored here and compared
                                // after the dialogs have closed.
                                shown_again = field(dialog, "contestName")->text() + QLatin1Char('/') +
                                              field(dialog, "eventYm")->text();
                                // Full-width digits are accepted and saved as the plain 202609
                                // checked below.
                                field(dialog, "eventYm")->setText(QStringLiteral("２０２６０９"));
                                press_ok(dialog);
                            }});
        // Returns only after the second dialog has closed; both steps run inside this call.
        choose_add(window, QStringLiteral("コンテストタブを追加…"));
        QVERIFY(script.done());
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("入力確認"));
        QCOMPARE(desk.prompter.seen[0].text, QStringLiteral("対象年月の月は01～12で入力してください。"));
        QCOMPARE(shown_again, QStringLiteral("aadx/202613"));
        QCOMPARE(titles(window), (QStringList{"[A]JE7QWX", "AADX"}));
        const Json tab = desk.saved()["workspace_sessions"][1];
        QCOMPARE(QString::fromStdString(tab["event_ym"].get<std::string>()), QStringLiteral("202609"));
        // Neither step touched band or mode, so 7 and SSB are what a new contest tab starts with.
        QCOMPARE(QString::fromStdString(tab["band"].get<std::string>() + tab["mode"].get<std::string>()),
                 QStringLiteral("7SSB"));
    }

    // A new standard tab starts on 430 FM whatever the current tab uses; a new EASY tab takes the
    // current tab's values; both take its station and MY QTH.
    void new_tabs_inherit_from_the_current_tab() {
        Desk desk;
        desk.settings({{"own", "JE7QWX"}});
        Window& window = desk.open();
        kavlo::test::show_and_settle(window);
        StandardPage* page = page_of(window);
        page->set_text("band", QStringLiteral("7"));
        page->set_text("mode", QStringLiteral("CW"));
        page->set_text("my_qth", QStringLiteral("仙台市"));
        choose_add(window, QStringLiteral("EASYタブを追加"));
        // The new EASY tab starts in its own callsign, selected to be typed over.
        auto* focused = qobject_cast<QLineEdit*>(window.focusWidget());
        QVERIFY(focused != nullptr && focused->isVisible());
        QCOMPARE(focused->objectName(), QStringLiteral("own"));
        QCOMPARE(focused->selectedText(), QStringLiteral("JE7QWX"));
        // Back to the first tab, so that the standard tab is added from a tab on 7 CW and 430 FM
        // cannot have been inherited.
        bar_of(window)->setCurrentIndex(0);
        choose_add(window, QStringLiteral("標準タブを追加"));
        // The pointer fetched at the start now shows the third tab, since the standard tabs share
        // the page.
        QCOMPARE(page->text("band") + page->text("mode"), QStringLiteral("430FM"));
        QCOMPARE(page->text("own"), QStringLiteral("JE7QWX"));
        const Json tabs = desk.saved()["workspace_sessions"];
        const auto values = [&tabs](std::size_t i) {
            return QString::fromStdString(
                tabs[i]["type"].get<std::string>() + " " + tabs[i]["call"].get<std::string>() + " " +
                tabs[i]["band"].get<std::string>() + " " + tabs[i]["mode"].get<std::string>() + " " +
                tabs[i]["my_qth"].get<std::string>());
        };
        // The values typed on the first tab were saved with it although nothing was recorded, and
        // the EASY tab got the same ones.
        QCOMPARE(values(0), QStringLiteral("standard JE7QWX 7 CW 仙台市"));
        QCOMPARE(values(1), QStringLiteral("easy JE7QWX 7 CW 仙台市"));
        QCOMPARE(values(2), QStringLiteral("standard JE7QWX 430 FM 仙台市"));
    }

    // Adds a free-radio tab with its log of the year, then the same station again, then one with a
    // model name that cannot be part of a file name.
    void add_free_tab_and_the_same_station_again() {
        Desk desk;
        desk.settings({{"own", "JE7QWX"}});
        // A log of the year before, empty but for its mark. Its name alone supplies the model
        // IC-4300 that the dialog offers for this kind.
        spit(desk.root / "logbook_flr" / "2025_とうきょうAB1_特小_IC-4300.txt", BOM);
        Window& window = desk.open();
        kavlo::test::show_and_settle(window);
        const auto fill = [](const QString& call, const QString& kind, const QString& model) {
            // Captured by copy, because the step runs long after the arguments of fill are gone.
            return [=](QDialog& dialog) {
                QCOMPARE(dialog.windowTitle(), QStringLiteral("フリラタブを追加"));
                field(dialog, "call")->setText(call);
                dialog.findChild<QComboBox*>(QStringLiteral("kind"))->setCurrentText(kind);
                auto* models = dialog.findChild<QComboBox*>(QStringLiteral("model"));
                // The models of the kind's logs are offered.
                if (kind == QStringLiteral("特小")) QCOMPARE(models->itemText(0), QStringLiteral("IC-4300"));
                models->setEditText(model);
                press_ok(dialog);
            };
        };
        {
            ModalScript script(
                {fill(QStringLiteral("とうきょうab1"), QStringLiteral("特小"), QStringLiteral("IC-4300"))});
            choose_add(window, QStringLiteral("フリラタブを追加…"));
            QVERIFY(script.done());
        }
        QCOMPARE(titles(window), (QStringList{"[A]JE7QWX", "[F]とうきょうAB1 特小"}));
        // The call typed as "ab1" is saved as "AB1", and the year comes from the clock. The
        // fallback text turns a missing file into a readable mismatch instead of reading an empty
        // optional.
        QCOMPARE(slurp(desk.root / "logbook_flr" / "2026_とうきょうAB1_特小_IC-4300.txt").value_or("missing"),
                 BOM);
        // Leaves the free-radio tab, so that the return to index 1 below can only come from the
        // dialog.
        bar_of(window)->setCurrentIndex(0);
        kavlo::test::settle();
        {
            // The same station again: its open tab becomes the current one, and no second tab opens.
            ModalScript script(
                {fill(QStringLiteral("とうきょうAB1"), QStringLiteral("特小"), QStringLiteral("IC-4300"))});
            choose_add(window, QStringLiteral("フリラタブを追加…"));
            QVERIFY(script.done());
        }
        QCOMPARE(bar_of(window)->count(), 2);
        QCOMPARE(bar_of(window)->currentIndex(), 1);
        {
            // A bad model keeps the dialog open on a warning; Cancel then adds nothing.
            ModalScript script({[](QDialog& dialog) {
                field(dialog, "call")->setText(QStringLiteral("さいたまXX000"));
                dialog.findChild<QComboBox*>(QStringLiteral("model"))->setEditText(QStringLiteral("A/B"));
                press_ok(dialog);
                QVERIFY(dialog.isVisible());
                dialog.reject();
            }});
            choose_add(window, QStringLiteral("フリラタブを追加…"));
            QVERIFY(script.done());
        }
        // One prompt in the whole test: the two earlier dialogs went through without a message.
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].text,
                 QStringLiteral("機種名にファイル名として使えない文字があります。"));
        QCOMPARE(bar_of(window)->count(), 2);
    }

    // Starts without settings and takes the free-radio branch: the form grows, a kanji call is
    // refused, a katakana call is converted, and the result is one free-radio tab with its log.
    void first_start_free_radio() {
        Desk desk;
        Window& window = desk.open(true);
        kavlo::test::show_and_settle(window);
        // The dialog is a child of the window and does not block open(), so it is driven directly
        // here, without a ModalScript.
        auto* dialog = window.findChild<QDialog*>(QStringLiteral("firstStart"));
        QVERIFY(dialog != nullptr && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("初回起動"));
        QVERIFY(!dialog->findChild<QWidget*>(QStringLiteral("freeGroup"))->isVisibleTo(dialog));
        // Opened low on the screen, the taller free-radio form stays on it, about the same centre.
        const QRect screen = dialog->screen()->availableGeometry();
        // Puts the lower edge on the last row of the screen. The +1 is needed because
        // QRect::bottom() is the last row inside: with bottom 799 and height 300 the top is 500,
        // and the dialog covers rows 500 to 799.
        dialog->move(screen.center().x() - dialog->frameGeometry().width() / 2,
                     screen.bottom() + 1 - dialog->frameGeometry().height());
        kavlo::test::settle();
        const QPoint centre = dialog->frameGeometry().center();
        dialog->findChild<QPushButton*>(QStringLiteral("switch"))->click();
        QVERIFY(dialog->findChild<QWidget*>(QStringLiteral("freeGroup"))->isVisibleTo(dialog));
        kavlo::test::settle();
        QVERIFY(screen.contains(dialog->frameGeometry()));
        // Only the horizontal centre can stay, since the taller form has to move up. One pixel is
        // allowed for halving an odd width.
        QVERIFY(std::abs(dialog->frameGeometry().center().x() - centre.x()) <= 1);
        QCOMPARE(field(*dialog, "call")->placeholderText(), QStringLiteral("さいたまXX000"));
        dialog->findChild<QComboBox*>(QStringLiteral("kind"))->setCurrentText(QStringLiteral("DCR"));

        // Kanji are refused and the dialog stays.
        field(*dialog, "call")->setText(QStringLiteral("埼玉XX000"));
        press_ok(*dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("初回起動"));
        QCOMPARE(
            desk.prompter.seen[0].text,
            QStringLiteral("自局コールサインは平仮名と英数字で入力してください。漢字・カナは使用しません。"));

        // Katakana are taken as hiragana after the notice.
        field(*dialog, "call")->setText(QStringLiteral("サイタマxx000"));
        // Becomes null by itself when the dialog is destroyed, which shows that it was deleted and
        // not merely hidden.
        QPointer<QDialog> gone = dialog;
        press_ok(*dialog);
        kavlo::test::settle();
        QCOMPARE(desk.prompter.seen.size(), 2);
        QCOMPARE(desk.prompter.seen[1].tone, kavlo::app::kit::Tone::information);
        QCOMPARE(desk.prompter.seen[1].text, QStringLiteral("Kavloでは平仮名を使います。OK"));
        QVERIFY(gone.isNull());
        const fs::path log = desk.root / "logbook_flr" / "2026_さいたまXX000_DCR.txt";
        QCOMPARE(slurp(log).value_or("missing"), BOM);
        // The free-radio tab is the only one; no empty standard tab is left beside it.
        QCOMPARE(titles(window), QStringList{"[F]さいたまXX000 DCR"});
        const Json tabs = desk.saved()["workspace_sessions"];
        QCOMPARE(tabs.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(tabs[0]["call"].get<std::string>()), QStringLiteral("さいたまXX000"));
    }

    // With the program's own message boxes: a refused call is warned about over the dialog, the warning
    // takes Return, Escape and a click in turn, the dialog takes the next try each time, and the window
    // closes after the start.
    void first_start_warning_answered_by_keys_and_mouse() {
        Desk desk;
        // Desk::open hides the base method and offers only the first-start switch; here the
        // prompter must be cleared too, so that real message boxes appear.
        desk.WindowDesk::open([](WindowOptions& options) {
            options.first_start = true;
            options.prompter = nullptr;
        });
        Window& window = *desk.window;
        kavlo::test::show_and_settle(window);
        auto* dialog = window.findChild<QDialog*>(QStringLiteral("firstStart"));
        QVERIFY(dialog != nullptr && dialog->isVisible());
        QPushButton* start = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        for (const char* action : {"return", "escape", "click"}) {
            field(*dialog, "call")->clear();
            field(*dialog, "call")->setFocus();
            // Typed as key events, so focus and input must work again after each warning. A call
            // still blocked by the last box would fail the comparison on the next line.
            kavlo::test::type_keys(*dialog, QStringLiteral("ja1-abc"));
            QCOMPARE(field(*dialog, "call")->text(), QStringLiteral("ja1-abc"));
            QString warning;
            bool answered = false;
            // Registered before the click, because the click does not return until the box is
            // answered. The captured locals outlive the box, which closes within the same round.
            kavlo::test::when_open<QMessageBox>([&](QMessageBox& box) {
                warning = box.text();
                answered = kavlo::test::answer_box_as_user(box, QString::fromLatin1(action));
            });
            // Sent to the window at the button's position, so that Qt finds the widget under the
            // pointer as it does for a real mouse.
            QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              start->mapTo(dialog, start->rect().center()));
            kavlo::test::settle();
            // Checked before the text, since an unanswered or missing box would otherwise only
            // show as an empty warning.
            QVERIFY2(answered, action);
            QCOMPARE(warning, QStringLiteral("自局コールサインを英数字と / で入力してください。"));
            QVERIFY(dialog->isVisible());
        }
        field(*dialog, "call")->clear();
        field(*dialog, "call")->setFocus();
        kavlo::test::type_keys(*dialog, QStringLiteral("ja1abc"));
        // Return in the call field must start the program just as the button does; the call is
        // taken in capitals.
        kavlo::test::press_key(*dialog, Qt::Key_Return);
        QCOMPARE(titles(window), QStringList{"[A]JA1ABC"});
        QVERIFY(window.close());
    }

    // Cancelling leaves one standard tab without a station, titled 標準. At the next start a valid
    // call is taken in capitals, without a message, as the tab's and the program's own station.
    void first_start_amateur_and_cancel() {
        Desk desk;
        {
            // Cancelled: nothing changes, and the question comes again at the next start.
            Window& window = desk.open(true);
            kavlo::test::show_and_settle(window);
            window.findChild<QDialog*>(QStringLiteral("firstStart"))->reject();
            kavlo::test::settle();
            QCOMPARE(titles(window), QStringList{"[A]標準"});
        }
        // The same desk, and so the same data root: only what the cancelled start left on disk
        // carries over.
        Window& window = desk.open(true);
        kavlo::test::show_and_settle(window);
        auto* dialog = window.findChild<QDialog*>(QStringLiteral("firstStart"));
        QVERIFY(dialog != nullptr);
        field(*dialog, "call")->setText(QStringLiteral("je7qwx"));
        press_ok(*dialog);
        kavlo::test::settle();
        QVERIFY(desk.prompter.seen.isEmpty());
        QCOMPARE(titles(window), QStringList{"[A]JE7QWX"});
        QCOMPARE(page_of(window)->text("own"), QStringLiteral("JE7QWX"));
        QCOMPARE(desk.saved()["own"].get<std::string>(), std::string("JE7QWX"));
    }

    // The EASY, free-radio and contest tabs keep what was saved, through switches and a save.
    void tabs_without_their_page_round_trip() {
        Desk desk;
        // One tab of each type with values that differ from a new tab's, such as 144 and limited
        // on the EASY tab, so that a reset to defaults would show.
        const Json tabs = Json::array({standard_tab("a1", 1, "JE7QWX"),
                                       {{"id", "e1"},
                                        {"type", "easy"},
                                        {"slot", 2},
                                        {"call", "JE7QWX"},
                                        {"suffix", ""},
                                        {"band", "144"},
                                        {"mode", "FM"},
                                        {"my_qth", "仙台市"},
                                        {"limited", true},
                                        {"rmks2_visible", false}},
                                       {{"id", "f1"},
                                        {"type", "free"},
                                        {"slot", 1},
                                        {"call", "さいたまXX000"},
                                        {"my_qth", "川越"},
                                        {"free_type", "特小"},
                                        {"model", "IC-4300"}},
                                       // With its MY QTH set, so that SET proposes none.
                                       with(contest_tab("c1", "AADX"), "my_qth", "仙台市")});
        desk.settings({{"own", "JE7QWX"}, {"workspace_sessions", tabs}, {"active_workspace_id", "e1"}});
        Window& window = desk.open();
        kavlo::test::show_and_settle(window);
        QCOMPARE(titles(window), (QStringList{"[A]JE7QWX", "[E]JE7QWX", "[F]さいたまXX000 特小", "AADX"}));
        // Starts from index 1, the active tab, visits every other tab and ends on index 1 again,
        // so that the active tab also matches the start.
        for (int index : {2, 3, 0, 1}) {
            bar_of(window)->setCurrentIndex(index);
            kavlo::test::settle();
        }
        // Compared as text, so added, dropped or reordered keys count as changes just like altered
        // values.
        QCOMPARE(QString::fromStdString(desk.saved()["workspace_sessions"].dump()),
                 QString::fromStdString(tabs.dump()));
        QVERIFY(desk.prompter.seen.isEmpty());
    }

    // Each tab keeps the band, mode and MY QTH typed on its page but not recorded, across switches,
    // a recalled free-radio logbook opening a new tab, and a restart.
    void unsaved_page_values_stay_with_their_tab() {
        Desk desk;
        desk.settings({{"own", "JE7QWX"},
                       {"workspace_sessions",
                        Json::array({standard_tab("a1", 1, "JE7QWX"), standard_tab("a2", 2, "JF9XQA")})},
                       {"active_workspace_id", "a1"}});
        // Last year's log is what the recall list offers; no saved tab exists for this station.
        spit(desk.root / "logbook_flr" / "2025_さいたまXX000_DCR.txt", BOM);
        {
            Window& window = desk.open();
            kavlo::test::show_and_settle(window);
            StandardPage* page = page_of(window);
            page->set_text("band", QStringLiteral("7"));
            page->set_text("mode", QStringLiteral("CW"));
            page->set_text("my_qth", QStringLiteral("仙台市"));
            bar_of(window)->setCurrentIndex(1);
            kavlo::test::settle();
            QCOMPARE(page->text("own"), QStringLiteral("JF9XQA"));
            page->set_text("band", QStringLiteral("144"));
            page->set_text("mode", QStringLiteral("SSB"));
            page->set_text("my_qth", QStringLiteral("金沢市"));
            // The answer must be queued before the menu item runs, because the prompt is asked
            // inside trigger(). It names the entry by call, kind, model and year.
            desk.prompter.answer(QStringLiteral("さいたまXX000 ｜ DCR ｜ （機種名なし） ｜ 2025"));
            menu_action(window, QStringLiteral("フリラタブを呼び出す…"))->trigger();
            kavlo::test::settle();
            // The recall moves away from the second tab while its values are only typed, which is
            // one of the moments at which they must be kept.
            QCOMPARE(titles(window), (QStringList{"[A]JE7QWX", "[A]JF9XQA", "[F]さいたまXX000 DCR"}));
            QCOMPARE(desk.prompter.seen.last().title, QStringLiteral("フリラタブを呼び出す"));
            // The recalled tab's page SETs its station, which makes this year's (empty) log.
            QCOMPARE(*slurp(desk.root / "logbook_flr" / "2026_さいたまXX000_DCR.txt"), BOM);
        }
        Window& again = desk.open();
        // The recalled tab was the current one when the first window went away. The standard page
        // can be fetched even now, while a free-radio tab is in front.
        QCOMPARE(bar_of(again)->currentIndex(), 2);
        StandardPage* page = page_of(again);
        // Reads the page at the time of the call, so the same lambda serves both tabs after each
        // switch.
        const auto values = [page] {
            return page->text("band") + QLatin1Char('|') + page->text("mode") + QLatin1Char('|') +
                   page->text("my_qth");
        };
        // Read straight after the switch without settling: the page must already be filled when
        // setCurrentIndex returns.
        bar_of(again)->setCurrentIndex(0);
        QCOMPARE(values(), QStringLiteral("7|CW|仙台市"));
        bar_of(again)->setCurrentIndex(1);
        QCOMPARE(values(), QStringLiteral("144|SSB|金沢市"));
    }
};

// Supplies main() with a QApplication. The moc include after it is needed because a class with
// Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(SessionTabsTest)
#include "session_tabs_test.moc"
