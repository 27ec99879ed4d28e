// The standard entry page in the main window on a real temporary data root, with the window's clock
// fixed and its questions answered by a script: SET, the Return walk through the fields, the record
// into the annual log, the one save policy with files changed, deleted and locked by others, the
// record-time check, the history list and the callsign filter. Widgets are found by their object names.

#include "app/entry/standard/standard_page.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTableWidget>

#include "app/dialogs/location_suggest.h"
#include "app/dialogs/location_ui.h"
#include "app/kit/input_feedback.h"
#include "app/kit/input_guard.h"
#include "app/kit/path_label.h"
#include "app/logic/save_policy.h"
#include "app/records/record_dialogs_ui.h"
#include "app/shell/main_window.h"
#include "platform/process.h"
#include "store/logfile/kv_format.h"
#include "store/refdata/bundled_sync.h"
#include "store/refdata/countries.h"
#include "store/storage/batch_recovery.h"
#include "store/storage/guarded_file.h"
#include "tests/app/support/box_driver.h"
#include "tests/app/support/folder_holder.h"
#include "tests/app/support/widget_support.h"
#include "tests/app/support/window_desk.h"
#include "tests/radio/answering_port.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using kavlo::app::entry::StandardPage;
using kavlo::app::shell::Window;
using kavlo::test::BoxDriver;
using kavlo::test::jst;
using kavlo::test::press_key;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;
using kavlo::test::type_keys;

namespace {

// The three bytes of the UTF-8 byte order mark. The expected log contents begin with it once, at
// the very start of the file, so a record appended to an existing log must not write it again.
const std::string BOM = "\xEF\xBB\xBF";

// The summary label of JA1ABC up to its count ("{n}件" follows).
const QString JA1ABC_SUMMARY = QStringLiteral(
    "<span style=\"color:#185f38; background-color:#dff0e4; font-weight:600;\">&nbsp;JA1ABC&nbsp;</span> "
    "*\u3000過去交信 ");

// One log line with its CR LF; the page's defaults are band 430, FM and reports 59.
std::string line(const char* date, const char* time, const char* call, const char* remarks = "",
                 const char* band = "430", const char* mode = "FM", const char* report = "59") {
    // The columns are date, time, band, mode, call, sent and received report, two empty place
    // columns, remarks and one more empty column, then two backslashes and CR LF. The one report
    // fills both report columns: line("2026-05-03", "09:41", "JA1ABC") holds "430 | FM | JA1ABC |
    // 59 | 59". The text is put together by hand and not by the program's own formatter, so a
    // change of the file format shows up as a failed comparison.
    return std::string(date) + " | " + time + " JST | " + band + " | " + mode + " | " + call + " | " +
           report + " | " + report + " |  |  | " + remarks + " |  \\\\\r\n";
}

// Band 7, CW and 599 differ from the form's defaults in every column that has one, so such a line
// can be told from a contact recorded with an untouched form even when date, time and call agree.
std::string cw_line(const char* date, const char* time, const char* call, const char* remarks = "") {
    return line(date, time, call, remarks, "7", "CW", "599");
}

using kavlo::test::FolderHolder;

// The page's widgets, found by their object names.
struct PageWidgets {
    // The page must be fully built when this runs, because the member initialisers below look up
    // every widget at once. The struct owns nothing: its pointers are good only as long as the
    // page lives.
    explicit PageWidgets(StandardPage* page) : page_(page) {}

    // Asks the page for a value by key, which is not always the text of one widget: for "mode" the
    // page joins mode and sub-mode, so it gives "FT8 DX" while the sub-mode box alone shows "DX".
    QString text(std::string_view key) const { return page_->text(key); }

    // The helper has to be called by its qualified name, since a plain named inside this struct
    // would find the member template itself.
    template <class T = QWidget>
    T* named(const char* name) const {
        return kavlo::test::named<T>(*page_, name);
    }
    // The main buttons are looked up by their label and not by an object name of their own, so a
    // label reworded in the page has to be changed in the initialisers below as well.
    QPushButton* primary(const QString& label) const { return kavlo::test::primary_button(*page_, label); }

    // Has to stay the first data member. Members are initialised in the order of their
    // declaration, and the initialisers below call named() and primary(), which read page_; placed
    // further down, it would be read before it is set.
    StandardPage* page_;
    QLineEdit* own = named<QLineEdit>("own");
    QLineEdit* suffix = named<QLineEdit>("suffix");
    QPushButton* set_button = primary(QStringLiteral("SET"));
    kavlo::app::kit::PathLabel* path = named<kavlo::app::kit::PathLabel>("path");
    QGroupBox* entry_group = named<QGroupBox>("entryGroup");
    QLineEdit* call = named<QLineEdit>("call");
    QLineEdit* date = named<QLineEdit>("date");
    QLineEdit* time = named<QLineEdit>("time");
    QComboBox* band = named<QComboBox>("band");
    QComboBox* mode = named<QComboBox>("mode");
    QCheckBox* sub_check = named<QCheckBox>("subCheck");
    QComboBox* sub_mode = named<QComboBox>("sub_mode");
    QLineEdit* sent = named<QLineEdit>("sent");
    QLineEdit* received = named<QLineEdit>("received");
    QLineEdit* his_qth = named<QLineEdit>("his_qth");
    QLineEdit* code = named<QLineEdit>("code");
    QLineEdit* my_qth = named<QLineEdit>("my_qth");
    QLineEdit* remarks = named<QLineEdit>("remarks");
    QCheckBox* rmks2_check = named<QCheckBox>("rmks2Check");
    QLineEdit* rmks2 = named<QLineEdit>("rmks2");
    QCheckBox* location_assist = named<QCheckBox>("locationAssist");
    QPushButton* his_location = named<QPushButton>("hisLocation");
    QPushButton* my_location = named<QPushButton>("myLocation");
    QCheckBox* keep_band = named<QCheckBox>("keepBand");
    QCheckBox* keep_mode = named<QCheckBox>("keepMode");
    QCheckBox* auto_rst = named<QCheckBox>("autoRst");
    QPushButton* return_button = primary(QStringLiteral("RETURN"));
    // The label contains an ideographic space (U+3000) between RETURN and 記録, written as an escape
    // because it is hard to tell from a normal space on the screen.
    QPushButton* record_button = primary(QStringLiteral("REC / RETURN\u3000記録"));
    QCheckBox* limited = named<QCheckBox>("limited");
    QLabel* summary = named<QLabel>("summary");
    QTableWidget* history = named<QTableWidget>("history");
    QLabel* overflow = named<QLabel>("overflow");
    QLabel* status = named<QLabel>("status");
};

using Detail = std::function<bool(const kavlo::store::search::Hit&)>;

// Where the window's questions go: the script, or (for the tests of what the operator meets in the
// real message boxes) the boxes themselves.
enum class Boxes { scripted, real };

// One operator's desk: a data root with the given settings, the window with its clock fixed and its
// questions answered by `prompter`.
struct Desk : kavlo::test::WindowDesk {
    // A plain pointer into the window, as are the widgets in ui. When a test opens the window a
    // second time on the same desk, both have to be fetched again, because they still point into
    // the window before it.
    StandardPage* page = nullptr;
    std::unique_ptr<PageWidgets> ui;

    // The defaults turn off the record confirmation and the location help, so a test that uses
    // them sees only the prompts it provokes itself. A test of either feature passes its own
    // settings.
    explicit Desk(const std::string& settings = R"({"confirm_record": false, "location_assist": false})",
                  Detail detail = {}, Boxes boxes = Boxes::scripted,
                  std::optional<kavlo::radio::SerialBackend> radio = std::nullopt)
        : WindowDesk(jst(2026, 5, 3, 9, 41)) {
        // The settings are on disk before open(), because the window reads them while it starts.
        // The callback moves from the constructor's parameters and refers to them, so it is good
        // for this one call; a later desk.open() passes no callback.
        write_settings(settings);
        open([&](kavlo::app::shell::WindowOptions& options) {
            options.radio_serial = std::move(radio);
            // Without a prompter the window shows its real message boxes. The script then records
            // nothing, so tests with Boxes::real have to watch and close the boxes themselves,
            // with a BoxDriver or a timer set beforehand.
            if (boxes == Boxes::real) options.prompter = nullptr;
            options.history_detail = std::move(detail);
        });
        page = window->findChild<StandardPage*>();
        ui = std::make_unique<PageWidgets>(page);
    }

    // setText puts the call in as given, without any key events, so it is the click on SET that
    // has to check and convert it. An empty suffix is the usual case.
    void set_station(const QString& call, const QString& suffix = {}) {
        ui->own->setText(call);
        ui->suffix->setText(suffix);
        ui->set_button->click();
    }

    // Types the call as a person does and presses Return in the call field.
    void start(const QString& call) {
        // Key clicks insert at the cursor, so a call left over from the contact before would be
        // joined with the new one if the field were not emptied first. Going through real keys
        // also means that the field's own filter sees each character.
        ui->call->clear();
        QTest::keyClicks(ui->call, call);
        QTest::keyClick(ui->call, Qt::Key_Return);
    }

    // A log is named by year, callsign and suffix, with "/" in the call written as "-": JE7QWX/1
    // with suffix 移動 gives "2026_JE7QWX-1_移動.txt". With an empty suffix the last underscore stays,
    // as in "2026_JE7QWX_.txt".
    fs::path log(const std::string& name) const { return root / "logbook" / name; }

    // Reads one column from top to bottom, in the order the operator sees. The columns compared by
    // the tests include 0 for the call, 1 for date and time, and 7 for the QSL mark. Each visible
    // row must have an item in that column, since the pointer is used unchecked.
    QStringList history_column(int column) const {
        QStringList cells;
        for (int r = 0; r < ui->history->rowCount(); ++r) cells << ui->history->item(r, column)->text();
        return cells;
    }
};

// The widget has the focus of its window (which a closing message box hands back on its own time).
bool has_focus(QWidget* widget) {
    // Asks the window for its focus widget and not the application, so the answer does not depend
    // on the window being the active one at that moment. For an editable combo box either the box
    // or its inner line edit counts.
    QWidget* focused = widget->window()->focusWidget();
    if (focused == widget) return true;
    auto* combo = qobject_cast<QComboBox*>(widget);
    return combo != nullptr && focused == combo->lineEdit();
}

// Types text the way an input method delivers it: one key event per character, with its text.
void type_text(QWidget* widget, const QString& text) {
    // QTest::keyClicks passes characters on as Latin-1, which cannot carry a full-width letter
    // such as ｊ, so the events are built by hand with an unknown key and the character as text.
    // One event pair is sent per UTF-16 unit; a character outside the basic plane would arrive in
    // two halves.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Compares whole files, because a test cannot know the name of a backup in advance. The number of
// names returned shows whether a version was kept once, twice or not at all.
std::vector<std::string> backups_holding(const fs::path& bak, const std::string& bytes) {
    std::vector<std::string> found;
    for (const std::string& name : kavlo::test::names_in(bak, "", ".bak")) {
        if (slurp(bak / name) == bytes) found.push_back(name);
    }
    return found;
}

// The settings of an operator whose station, band and mode were saved by an earlier run.
std::string saved_station(const char* band, const char* mode) {
    // The JSON is joined as plain text without escaping, so band and mode must not contain quotes
    // or backslashes. The values stand at the top level, with no saved tabs; the window makes its
    // tab from them at the start, with the station already SET.
    return std::string(R"({"confirm_record": false, "location_assist": false, "own": "JE7QWX", "band": ")") +
           band + R"(", "mode": ")" + mode + R"("})";
}

// The field that has the keyboard: a combo box stands for its line edit.
QWidget* focused() {
    // Unlike has_focus(), this asks the application, so the window has to be active and the result
    // is null when no widget of the program has the keyboard. Returning the combo box in place of
    // its line edit lets the result be compared with the pointers in PageWidgets.
    QWidget* widget = QApplication::focusWidget();
    if (widget != nullptr && qobject_cast<QComboBox*>(widget->parentWidget()) != nullptr) {
        return widget->parentWidget();
    }
    return widget;
}

// The darkest grey of a widget's picture, 0 (black) to 255: the colour of its text.
int darkest(QWidget* widget) {
    // Renders the widget into a picture and takes the lowest grey value. With dark text on a
    // lighter ground this is the text itself, whatever the exact shade or font. The search starts
    // at white, so an empty picture gives 255.
    const QImage image = widget->grab().toImage();
    int least = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) least = std::min(least, qGray(image.pixel(x, y)));
    }
    return least;
}

// Closes every message box still open (a test whose key went astray must not hang).
void close_boxes() {
    // Rejecting a box ends the exec() that waits for it, so the blocked test goes on and can fail
    // properly. Reject counts as declining, so nothing is confirmed on the way out.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) box->reject();
    }
}

}  // namespace

// Qt Test runs the private slots one by one; a slot whose name ends in _data fills the table of
// rows for the slot of the same name. The tests share nothing but shipped_: each builds its own
// desk with its own data root, window and clock, so they do not depend on their order.
class StandardPageTest : public QObject {
    Q_OBJECT
    // The program's shipped reference data (the location master among them), which the window needs
    // to start.
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped_;

  private slots:
    // Runs once before the first test. The returned scope is kept in a member and not in a local
    // variable, because it has to last for as long as windows are opened.
    void initTestCase() { shipped_ = kavlo::test::shipped_reference_data(); }

    // The answering port plays a radio tuned to 7.074 MHz. Starting a contact then fills the band
    // and the first remarks field from that frequency, each under a switch of its own.
    void radio_autoset_fills_band_and_remarks_when_a_contact_starts() {
        Desk desk(R"({"confirm_record": false, "location_assist": false, "radio_enabled": true,
                      "radio_model": "IC-7300", "radio_port": "ttyS0", "radio_baud": 9600,
                      "radio_autoset_rmks1": true, "radio_autoset_band": true})",
                  {}, Boxes::scripted, kavlo::test::answering_backend());
        auto* frequency = desk.window->findChild<QLabel*>(QStringLiteral("radioFrequency"));
        // The frequency arrives some time after the window opens, so the test waits for the label.
        // A contact started before that would have no frequency to take over.
        QTRY_COMPARE(frequency->text(), QStringLiteral("7.074MHz"));
        desk.set_station(QStringLiteral("JE7QWX"));
        // A band that does not match the radio is set first, so the "7" found after Return can
        // only come from the radio: 7.074 MHz lies in band 7. The remarks get the frequency with
        // one blank behind it.
        kavlo::app::kit::set_combo_text(desk.ui->band, QStringLiteral("144"));
        desk.start(QStringLiteral("JA1ABC"));
        QCOMPARE(desk.ui->text("band"), QStringLiteral("7"));
        QCOMPARE(desk.ui->text("remarks"), QStringLiteral("7.074 "));
        QCOMPARE(desk.ui->text("rmks2"), QString());
        // The second start shows that the frequency is set anew and not added to what is there:
        // the remarks hold one "7.074 ", not two.
        desk.start(QStringLiteral("JA1ABC"));
        QCOMPARE(desk.ui->text("remarks"), QStringLiteral("7.074 "));

        // The switches of the box are saved with the settings.
        desk.window->findChild<QCheckBox*>(QStringLiteral("radioBand"))->setChecked(false);
        const auto saved = nlohmann::json::parse(*slurp(desk.root / "config" / "conf.cfg"));
        QVERIFY(saved["radio_autoset_band"] == false);
        QVERIFY(saved["radio_autoset_rmks1"] == true);
        // With only the band switch off, the 144 entered by hand stays while the remarks are still
        // filled, which shows that the two switches work independently.
        kavlo::app::kit::set_combo_text(desk.ui->band, QStringLiteral("144"));
        desk.start(QStringLiteral("JA1ABD"));
        QCOMPARE(desk.ui->text("band"), QStringLiteral("144"));
        QCOMPARE(desk.ui->text("remarks"), QStringLiteral("7.074 "));
    }

    // SET checks the callsign first and then the suffix. Until both pass, the entry group stays
    // disabled and the path label asks for SET; a refused SET changes neither.
    void set_station_validates_and_names_the_log() {
        Desk desk;
        ScriptedPrompter& prompter = desk.prompter;
        // Drops whatever the start of the window may have asked, so the counts below begin at
        // zero.
        prompter.seen.clear();
        QVERIFY(!desk.ui->entry_group->isEnabled());
        QCOMPARE(desk.ui->path->text(), QStringLiteral("自局コールサインをSETしてください"));

        // The blank inside the call is refused, not removed. The next call is valid and is stopped
        // by the "?" in its suffix alone, which a file name cannot carry.
        desk.set_station(QStringLiteral("JE7 QWX"));
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("自局設定"));
        QCOMPARE(prompter.seen[0].text, QStringLiteral("自局コールサインを英数字と / で入力してください。"));
        desk.set_station(QStringLiteral("je7qwx"), QStringLiteral("a?b"));
        QCOMPARE(prompter.seen.size(), 2);
        QCOMPARE(prompter.seen[1].text,
                 QStringLiteral("ログ付与文字にファイル名として使えない文字があります。"));
        QVERIFY(!desk.ui->entry_group->isEnabled());
        QCOMPARE(desk.ui->path->text(), QStringLiteral("自局コールサインをSETしてください"));

        // Lower case is accepted and shown in capitals after SET. The count of prompts stays at
        // two, so a valid SET asks nothing.
        desk.set_station(QStringLiteral("je7qwx/1"), QStringLiteral("移動"));
        QCOMPARE(prompter.seen.size(), 2);
        QCOMPARE(desk.ui->own->text(), QStringLiteral("JE7QWX/1"));
        QVERIFY(desk.ui->entry_group->isEnabled());
        QCOMPARE(desk.window->findChild<QTabBar*>(QStringLiteral("sessionTabs"))->tabText(0),
                 QStringLiteral("[A]JE7QWX/1-移動"));
        // SET, RETURN and record are the page's main actions; the location buttons are not.
        QVERIFY(desk.ui->his_location->objectName() != QStringLiteral("primary"));
        // Today's log of the station, which does not exist yet.
        QCOMPARE(desk.ui->path->text(), kavlo::app::kit::path_text(desk.log("2026_JE7QWX-1_移動.txt")));
        // SET only works out the name. The file is made by the first record, so a station that is
        // SET and never used leaves no empty log behind.
        QVERIFY(!fs::exists(desk.log("2026_JE7QWX-1_移動.txt")));
        // SET saved the settings with the station.
        const auto saved = nlohmann::json::parse(*slurp(desk.root / "config" / "conf.cfg"));
        QCOMPARE(saved["own"].get<std::string>(), std::string("JE7QWX/1"));
        QCOMPARE(saved["suffix"].get<std::string>(), std::string("移動"));

        // The path follows the date field while it is typed.
        desk.ui->date->setText(QStringLiteral("2025-01-01"));
        QCOMPARE(desk.ui->path->text(), kavlo::app::kit::path_text(desk.log("2025_JE7QWX-1_移動.txt")));
        // The text begins with a usable year but is no date, so the label shows a message and does
        // not name the 2025 log from the first four digits.
        desk.ui->date->setText(QStringLiteral("2025-13"));
        QCOMPARE(desk.ui->path->text(), QStringLiteral("日付を正しく入力してください"));
    }

    // Drives the whole form with the keyboard alone, from the call to the record. Each Return
    // finishes a field and moves on, and the last one, in the remarks, writes the contact.
    void return_walks_the_form_and_records_the_contact() {
        Desk desk;
        // The window has to be shown, because the walk below depends on where the keyboard focus
        // goes.
        desk.show();
        desk.set_station(QStringLiteral("je7qwx"));
        QVERIFY(has_focus(desk.ui->call));
        QTest::keyClicks(desk.ui->call, QStringLiteral("ja1abc"));
        QCOMPARE(desk.ui->call->text(), QStringLiteral("JA1ABC"));
        QTest::keyClick(desk.ui->call, Qt::Key_Return);
        QCOMPARE(desk.ui->date->text(), QStringLiteral("2026-05-03"));
        QCOMPARE(desk.ui->time->text(), QStringLiteral("09:41"));
        QCOMPARE(desk.ui->status->text(),
                 QStringLiteral("JA1ABC をセットしました。Enterで次の項目へ進みます。"));
        QCOMPARE(desk.ui->summary->text(), JA1ABC_SUMMARY + QStringLiteral("0件"));
        QVERIFY(has_focus(desk.ui->date));

        // date, time, band "7", mode "cw" (its reports follow), then Return through every other field.
        const auto enter = [](const QString& typed) {
            // The focused widget is looked up at each call, so the keys go wherever the last
            // Return has moved the focus. Typed text replaces what the field held: "7" over the
            // default 430 is recorded as band 7, not as 4307.
            QWidget* field = QApplication::focusWidget();
            if (!typed.isEmpty()) QTest::keyClicks(field, typed);
            QTest::keyClick(field, Qt::Key_Return);
        };
        enter({});
        QVERIFY(has_focus(desk.ui->time));
        enter({});
        QVERIFY(has_focus(desk.ui->band));
        enter(QStringLiteral("7"));
        QVERIFY(has_focus(desk.ui->mode));
        // On Return the mode is put in capitals and both reports change from the FM default 59 to
        // the CW default 599. This is why the line expected at the end is a cw_line.
        enter(QStringLiteral("cw"));
        QCOMPARE(desk.ui->mode->currentText(), QStringLiteral("CW"));
        QCOMPARE(desk.ui->sent->text(), QStringLiteral("599"));
        QCOMPARE(desk.ui->received->text(), QStringLiteral("599"));
        // The casts give the list one element type, which the loop needs because the fields could
        // be of different widget classes. The sixth Return falls in the remarks and is the one
        // that records.
        for (QWidget* next :
             {static_cast<QWidget*>(desk.ui->sent), static_cast<QWidget*>(desk.ui->received),
              static_cast<QWidget*>(desk.ui->his_qth), static_cast<QWidget*>(desk.ui->code),
              static_cast<QWidget*>(desk.ui->my_qth), static_cast<QWidget*>(desk.ui->remarks)}) {
            QVERIFY(has_focus(next));
            enter({});
        }

        // Return in RMKS (RMKS2 hidden) recorded.
        const fs::path file = desk.log("2026_JE7QWX_.txt");
        const std::string expected = BOM + cw_line("2026-05-03", "09:41", "JA1ABC");
        // The comparison covers the whole file, so it also proves that the record was written once
        // and that the new file starts with the byte order mark.
        QCOMPARE(slurp(file), std::optional<std::string>(expected));
        QCOMPARE(desk.ui->status->text(),
                 QStringLiteral("JA1ABC を保存しました：") + kavlo::app::kit::path_text(file));
        // The next contact starts from a cleared call; the rest of the form stays until Return.
        QCOMPARE(desk.ui->call->text(), QString());
        QVERIFY(has_focus(desk.ui->call));
        QCOMPARE(desk.ui->band->currentText(), QStringLiteral("7"));
        QCOMPARE(desk.ui->mode->currentText(), QStringLiteral("CW"));
        QCOMPARE(desk.ui->date->text(), QStringLiteral("2026-05-03"));
        // The history was searched before the call was cleared: the new contact heads it.
        QCOMPARE(desk.history_column(0), QStringList{QStringLiteral("JA1ABC")});
        QCOMPARE(desk.ui->summary->text(), JA1ABC_SUMMARY + QStringLiteral("1件"));
        // The settings were saved with the tab's values.
        const auto saved = nlohmann::json::parse(*slurp(desk.root / "config" / "conf.cfg"));
        QCOMPARE(saved["band"].get<std::string>(), std::string("7"));
        QCOMPARE(saved["mode"].get<std::string>(), std::string("CW"));
    }

    // With a sub-mode and the second remarks field shown, the walk has two stops more than usual:
    // Return in the mode leads to the sub-mode, and Return in RMKS leads to RMKS2.
    void return_walk_through_sub_mode_and_rmks2() {
        Desk desk;
        desk.show();
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.ui->rmks2_check->setChecked(true);
        desk.start(QStringLiteral("JA1ABC"));
        // The value is split at the blank: "FT8" goes to the mode box and "dx" to the sub-mode
        // box, whose tick is set and which becomes visible. It stays in lower case until Return
        // finishes that field.
        desk.page->set_text("mode", QStringLiteral("FT8 dx"));
        QVERIFY(desk.ui->sub_check->isChecked());
        QVERIFY(!desk.ui->sub_mode->isHidden());
        desk.ui->mode->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(has_focus(desk.ui->sub_mode));
        // Arriving by Return selects the text, so typing would replace it.
        QCOMPARE(desk.ui->sub_mode->lineEdit()->selectedText(), QStringLiteral("dx"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(desk.ui->sub_mode->currentText(), QStringLiteral("DX"));
        QVERIFY(has_focus(desk.ui->sent));
        QCOMPARE(desk.page->text("mode"), QStringLiteral("FT8 DX"));
        // The report follows the mode before the blank: FT8 starts with "-01", with or without a
        // sub-mode.
        QCOMPARE(desk.ui->sent->text(), QStringLiteral("-01"));

        desk.ui->remarks->setText(QStringLiteral("BURO"));
        desk.ui->remarks->setFocus();
        QTest::keyClick(desk.ui->remarks, Qt::Key_Return);
        QVERIFY(has_focus(desk.ui->rmks2));
        // While RMKS2 is shown, Return in RMKS must not record yet, or the second field could
        // never be filled on the walk. A missing file proves that nothing was written.
        QVERIFY(!fs::exists(desk.log("2026_JE7QWX_.txt")));
        desk.ui->rmks2->setText(QStringLiteral("メモ"));
        QTest::keyClick(desk.ui->rmks2, Qt::Key_Return);
        // Both remarks share one column of the log, joined by the marker <<RMKS2>>. That is why
        // the marker may not be typed into RMKS itself, as the test of the input errors checks.
        QCOMPARE(slurp(desk.log("2026_JE7QWX_.txt")),
                 std::optional<std::string>(BOM + "2026-05-03 | 09:41 JST | 430 | FT8 DX | JA1ABC | -01 | "
                                                  "-01 |  |  | BURO <<RMKS2>> メモ |  \\\\\r\n"));
    }

    // Each row names a field, the text put into it, and what it shows after Return. Input that can
    // be read is brought into one form; input that cannot be read stays as typed, so the operator
    // can see and correct it.
    void finished_fields_are_normalised_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("date digits") << "date"
                                     << "20260909"
                                     << "2026-09-09";
        QTest::newRow("date slashes") << "date"
                                      << "2026/9/9"
                                      << "2026-09-09";
        // 2026 is no leap year, so 29 February does not exist. The slashes stay too: the text is
        // either converted as a whole or left alone.
        QTest::newRow("date not a day stays") << "date"
                                              << "2026/2/29"
                                              << "2026/2/29";
        // Without a colon the last two digits are the minutes and the rest is the hour, which is
        // padded to two digits: "915" becomes "09:15".
        QTest::newRow("time digits") << "time"
                                     << "915"
                                     << "09:15";
        QTest::newRow("time full-width") << "time"
                                         << "０９：０５"
                                         << "09:05";
        // The hours end at 23, so "24:00" is not taken for midnight of the next day.
        QTest::newRow("time out of range stays") << "time"
                                                 << "24:00"
                                                 << "24:00";
        QTest::newRow("band full-width") << "band"
                                         << "４３０"
                                         << "430";
        QTest::newRow("mode upper") << "mode"
                                    << "ｆｔ８"
                                    << "FT8";
        QTest::newRow("code upper, kept whole") << "code"
                                                << "jcc 100101"
                                                << "JCC 100101";
        QTest::newRow("report trimmed") << "sent"
                                        << " ５９ "
                                        << "59";
        // Unlike the other fields, this one keeps its blanks and full-width letters, because it
        // holds the operator's own words.
        QTest::newRow("free text as typed") << "his_qth"
                                            << " ｐｍ９５ 仙台 "
                                            << " ｐｍ９５ 仙台 ";
    }
    void finished_fields_are_normalised() {
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        Desk desk;
        desk.set_station(QStringLiteral("JE7QWX"));
        const std::string name = key.toStdString();
        // set_text only places the text in the form. The conversion under test happens when the
        // editing of the field is finished.
        desk.page->set_text(name, typed);
        // Return finishes the field's editing.
        QWidget* target = name == "date"   ? static_cast<QWidget*>(desk.ui->date)
                          : name == "time" ? static_cast<QWidget*>(desk.ui->time)
                          : name == "band" ? static_cast<QWidget*>(desk.ui->band->lineEdit())
                          : name == "mode" ? static_cast<QWidget*>(desk.ui->mode->lineEdit())
                          : name == "code" ? static_cast<QWidget*>(desk.ui->code)
                          : name == "sent" ? static_cast<QWidget*>(desk.ui->sent)
                                           : static_cast<QWidget*>(desk.ui->his_qth);
        // For band and mode the key goes to the line edit inside the combo box, where Return ends
        // the editing. A name the choice above does not list falls through to his_qth, so a new
        // row for another field needs a branch of its own there.
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(desk.page->text(name), shown);
    }

    // Follows one contact through both answers to the question about an outside change. No writes
    // nothing and keeps asking; Yes only reloads; a further record then appends behind the foreign
    // line.
    void a_log_changed_outside_asks_before_anything_is_written() {
        Desk desk;
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        desk.page->record();
        const fs::path file = desk.log("2026_JE7QWX_.txt");
        QCOMPARE(slurp(file), std::optional<std::string>(BOM + line("2026-05-03", "09:41", "JA1ABC")));

        // Another program appends a contact of the same station.
        const std::string other = cw_line("2026-05-03", "09:45", "JA1ABC", "他のソフト");
        // The shell counts the arguments after the script from $0, so $0 is the text and $1 the
        // file. The format '%s' writes the text as it is; used as the format itself, its
        // backslashes would be interpreted.
        const auto appended =
            kavlo::platform::run_process({"sh", "-c", "printf '%s' \"$0\" >> \"$1\"", other, file.string()});
        QCOMPARE(appended.exit_code, 0);
        const std::string theirs = *slurp(file);

        desk.start(QStringLiteral("JA1XYZ"));
        desk.ui->remarks->setText(QStringLiteral("二件目"));
        ScriptedPrompter& prompter = desk.prompter;
        prompter.seen.clear();
        // Answers are queued before record(), because the question is asked and answered inside
        // that call.
        prompter.answer(QStringLiteral("No"));
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("ログが外部で変更されています"));
        QCOMPARE(prompter.seen[0].text, qt(kavlo::app::logic::EXTERNAL_CHANGE_TEXT));
        QVERIFY(prompter.seen[0].text.startsWith(
            QStringLiteral("TXTが外部で変更・追加・削除されたため、今回の交信は記録していません。\n")));
        // After No the file still holds exactly the foreign version, and the form keeps the
        // contact, so the operator can decide again without typing it a second time.
        QCOMPARE(slurp(file), std::optional<std::string>(theirs));
        QCOMPARE(desk.ui->call->text(), QStringLiteral("JA1XYZ"));
        QCOMPARE(desk.ui->remarks->text(), QStringLiteral("二件目"));
        QCOMPARE(desk.ui->status->text(), qt(kavlo::app::logic::DECLINED_STATUS));
        // Their version was kept in bak/ before anything else happened.
        QCOMPARE(backups_holding(desk.root / "bak", theirs).size(), std::size_t{1});

        // The stale writer stays: the next record asks again.
        prompter.answer(QStringLiteral("No"));
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 2);
        QCOMPARE(slurp(file), std::optional<std::string>(theirs));

        // Yes reloads: nothing is written yet, the history shows their contact.
        prompter.answer(QStringLiteral("Yes"));
        // One call of record() either reloads or writes, never both. The operator gets to see the
        // changed log before the contact goes into it.
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 3);
        QCOMPARE(slurp(file), std::optional<std::string>(theirs));
        QCOMPARE(desk.ui->status->text(), qt(kavlo::app::logic::RELOADED_STATUS));
        QCOMPARE(desk.ui->call->text(), QStringLiteral("JA1XYZ"));
        // The call is changed only to look at the history of JA1ABC, where the foreign contact of
        // 09:45 now stands above the one of 09:41. It is put back before the contact is recorded.
        desk.ui->call->setText(QStringLiteral("JA1ABC"));
        desk.page->search();
        QCOMPARE(desk.history_column(1), (QStringList{"2026-05-03 09:45", "2026-05-03 09:41"}));
        QCOMPARE(desk.history_column(5), (QStringList{"", ""}));

        // The operator records again: the contact follows theirs.
        desk.ui->call->setText(QStringLiteral("JA1XYZ"));
        // No further question comes up, because the reload made the changed file the new base. The
        // expected content is the foreign version with one line behind it, so nothing of theirs is
        // lost.
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 3);
        QCOMPARE(slurp(file),
                 std::optional<std::string>(theirs + line("2026-05-03", "09:41", "JA1XYZ", "二件目")));
    }

    // A reload can fail after the operator has agreed to it. The file is then left alone and the
    // page goes on with the state it had, which still counts as outdated.
    void a_reload_that_finds_broken_lines_keeps_the_writer() {
        Desk desk;
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        desk.page->record();
        const fs::path file = desk.log("2026_JE7QWX_.txt");
        // Keeps the recorded contact and adds a line that has none of the columns of a log line,
        // as a text editor might leave it.
        spit(file, *slurp(file) + "手で書いた行\r\n");
        const std::string broken = *slurp(file);

        desk.start(QStringLiteral("JA1XYZ"));
        ScriptedPrompter& prompter = desk.prompter;
        prompter.seen.clear();
        prompter.answer(QStringLiteral("Yes"));
        desk.page->record();
        // Two prompts come from one record(): first the question, answered Yes, then the message
        // that the reload found a line it cannot read.
        QCOMPARE(prompter.seen.size(), 2);
        QCOMPARE(prompter.seen[1].title, QStringLiteral("保存できません"));
        QCOMPARE(prompter.seen[1].text,
                 QStringLiteral("解釈できない行があります。TXTを確認・修正してから再読込してください。"
                                "入力中の交信は未記録です。"));
        QCOMPARE(slurp(file), std::optional<std::string>(broken));
        QCOMPARE(desk.ui->call->text(), QStringLiteral("JA1XYZ"));
        // The writer is still the old one: the next record asks again.
        prompter.answer(QStringLiteral("No"));
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 3);
        QCOMPARE(prompter.seen[2].title, QStringLiteral("ログが外部で変更されています"));
    }

    // A deleted log is treated like a changed one. The reload accepts that it is gone, and the
    // next record makes a new file.
    void a_deleted_log_is_created_anew_after_the_reload() {
        Desk desk;
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        desk.page->record();
        const fs::path file = desk.log("2026_JE7QWX_.txt");
        QVERIFY(fs::exists(file));
        // The page has just written this file, so its absence is noticed at the next record as an
        // outside change.
        fs::remove(file);

        desk.start(QStringLiteral("JA1XYZ"));
        ScriptedPrompter& prompter = desk.prompter;
        prompter.seen.clear();
        prompter.answer(QStringLiteral("Yes"));
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 1);
        QVERIFY2(!fs::exists(file), "no contact is written on its own after the reload");
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 1);
        // The new file holds the byte order mark and the new contact only. JA1ABC, which was in
        // the deleted file, is not written back.
        QCOMPARE(slurp(file), std::optional<std::string>(BOM + line("2026-05-03", "09:41", "JA1XYZ")));
    }

    // While something else holds the log folder, a record is refused with a message and without a
    // question. File and form stay as they were, so the same entry can be recorded later.
    void a_locked_log_folder_refuses_the_save() {
        Desk desk;
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        desk.page->record();
        const fs::path file = desk.log("2026_JE7QWX_.txt");
        const std::string before = *slurp(file);

        FolderHolder holder(desk.root / "logbook", desk.root / "held");
        // The file "held" appears once the folder is taken. Recording before that would not meet
        // the lock and the test would check nothing, so it waits for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(desk.root / "held"), 10000);
        desk.start(QStringLiteral("JA1XYZ"));
        desk.ui->remarks->setText(QStringLiteral("ロック中"));
        ScriptedPrompter& prompter = desk.prompter;
        prompter.seen.clear();
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("保存できません"));
        QCOMPARE(prompter.seen[0].text, qt(kavlo::store::storage::BUSY_MESSAGE));
        QCOMPARE(slurp(file), std::optional<std::string>(before));
        QCOMPARE(desk.ui->call->text(), QStringLiteral("JA1XYZ"));
        QCOMPARE(desk.ui->remarks->text(), QStringLiteral("ロック中"));

        // Released, the same entry records at once (no external-change question: nothing was written).
        holder.release();
        // The form was not cleared by the refused attempt, so the call and remarks are recorded
        // without being typed again.
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 1);
        QVERIFY(slurp(file)->ends_with("JA1XYZ | 59 | 59 |  |  | ロック中 |  \\\\\r\n"));
    }

    // A record that finds the log changed outside after its last check keeps those bytes as a backup
    // and says so once in the status line, with the backup's name.
    void an_outside_change_kept_as_a_backup_is_told_once() {
        Desk desk;
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        desk.page->record();
        const fs::path file = desk.log("2026_JE7QWX_.txt");
        {
            bool changed = false;
            // The callback is asked for an error at the rename that puts the new bytes in place.
            // It uses that moment, after the file was checked, to add a foreign line, and returns
            // an empty error code so that the rename goes ahead.
            kavlo::store::storage::ScopedWriteSeam seam(
                kavlo::store::storage::WriteSeam{.rename_error = [&](int) {
                    // The flag limits the change to the first rename. Later renames in this scope,
                    // such as that of the settings, would otherwise append the foreign line to the
                    // log once more, after the record.
                    if (!changed) spit(file, *slurp(file) + cw_line("2026-05-03", "09:00", "JA9OUT"));
                    changed = true;
                    return std::error_code();
                }});
            desk.start(QStringLiteral("JA1XYZ"));
            desk.page->record();
        }
        std::string backup;
        // The backup is recognised by the foreign line at its end, since its name is not known
        // beforehand.
        for (const auto& e : fs::directory_iterator(desk.root / "bak")) {
            if (slurp(e.path())->ends_with(cw_line("2026-05-03", "09:00", "JA9OUT")))
                backup = e.path().filename().string();
        }
        QVERIFY(!backup.empty());
        const QString status = desk.ui->status->text();
        QVERIFY2(status.startsWith(QStringLiteral("JA1XYZ を保存しました：")), qPrintable(status));
        QVERIFY2(status.endsWith(qt(std::string(kavlo::app::logic::DISPLACED_PREFIX) + backup)),
                 qPrintable(status));

        desk.start(QStringLiteral("JA1DEF"));
        desk.page->record();
        // The text is compared in full here, so any rest of the note about the backup would make
        // this fail. The seam is gone by now, and this record meets no outside change.
        QCOMPARE(desk.ui->status->text(),
                 QStringLiteral("JA1DEF を保存しました：") + kavlo::app::kit::path_text(file));
    }

    // An interrupted change finished from its journal at a lock entry (the start's, a reload's) that
    // finds the log changed outside after its check keeps those bytes as a backup as a save does, and
    // the status line names it once.
    void a_roll_forward_that_displaced_an_outside_change_is_told_once_data() {
        QTest::addColumn<bool>("at_start");
        QTest::newRow("reload") << false;
        QTest::newRow("start") << true;
    }
    // Leaves the journal of an unfinished import on disk, lets the program finish it, and changes
    // the log from outside at the very moment of the rename. One row does this at a start and one
    // at a reload of the running window.
    void a_roll_forward_that_displaced_an_outside_change_is_told_once() {
        QFETCH(bool, at_start);
        Desk desk;
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        desk.page->record();
        const fs::path file = desk.log("2026_JE7QWX_.txt");
        // An import that stopped after its journal, before it replaced the log.
        const std::string before = *slurp(file);
        const std::string outside = cw_line("2026-05-03", "09:00", "JA9OUT");
        namespace batch = kavlo::store::storage::batch_recovery;
        // The entry names the log, the digest of the content the import started from, and the
        // complete new content, which is that content with the JA2IMP line behind it. The digest
        // fits the file as it is now, so the change is still open and can be finished.
        batch::Journal journal{1, "import", {}, {}};
        journal.logs.push_back({file.string(), batch::digest(before),
                                batch::encode(before + cw_line("2026-05-03", "08:00", "JA2IMP"))});
        // The journal is written while the first window is still open and is picked up only when
        // the logs are next locked, by the start or the reload below.
        spit(desk.root / "bak/batch_recovery/0123456789abcdef0123456789abcdef.pending.json",
             batch::journal_text(journal));
        {
            // At the rename of the log's new bytes, which wait beside it (the start renames other
            // files too).
            const auto replacing_the_log = [&] {
                for (const auto& e : fs::directory_iterator(file.parent_path())) {
                    if (e.path().filename().string().ends_with(".tmp")) return true;
                }
                return false;
            };
            bool changed = false;
            kavlo::store::storage::ScopedWriteSeam seam(
                kavlo::store::storage::WriteSeam{.rename_error = [&](int) {
                    // Tells the rename of the log from others by the .tmp file that waits in the
                    // log folder. The flag is set only when the foreign line has really been
                    // written, and the check after the branch makes sure that this happened.
                    if (!changed && replacing_the_log()) {
                        spit(file, *slurp(file) + outside);
                        changed = true;
                    }
                    return std::error_code();
                }});
            if (at_start) {
                // A second window opens on the same data root, as after a restart. The page and
                // its widgets belong to the window, so both pointers are taken anew before the
                // status is read.
                desk.open();
                desk.page = desk.window->findChild<StandardPage*>();
                desk.ui = std::make_unique<PageWidgets>(desk.page);
            } else {
                desk.window->reload_logs();
            }
            QVERIFY(changed);
        }
        std::string backup;
        for (const auto& e : fs::directory_iterator(desk.root / "bak")) {
            // The bak folder also holds the folder of the journals, so anything that is not a
            // regular file is skipped before it is read. The backup must be exactly the old
            // content with the foreign line, without the imported one.
            if (e.is_regular_file() && *slurp(e.path()) == before + outside)
                backup = e.path().filename().string();
        }
        QVERIFY(!backup.empty());
        const QString told = qt(std::string(kavlo::app::logic::DISPLACED_PREFIX) + backup);
        QVERIFY2(desk.ui->status->text().endsWith(told), qPrintable(desk.ui->status->text()));
        // The count makes sure that the note was not added twice when the logs are loaded in more
        // than one step.
        QCOMPARE(desk.ui->status->text().count(told), 1);

        // A second reload has nothing left to finish, so the note about the backup must be gone.
        desk.window->reload_logs();
        QVERIFY2(!desk.ui->status->text().contains(told), qPrintable(desk.ui->status->text()));
    }

    // The limit is three minutes: 179 seconds still record, 180 seconds ask. The rows also show
    // which of the two questions comes up and which time ends up in the log.
    void record_time_check_data() {
        QTest::addColumn<int>("drift");  // seconds between the stamped minute and the clock at record
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("confirm_record");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("recorded");  // the time written, or empty for nothing
        QTest::newRow("2:59 records") << 179 << "" << false << QStringList{} << "09:41";
        QTest::newRow("2:59 confirms when asked to")
            << 179 << "Yes" << true << QStringList{"記録確認"} << "09:41";
        QTest::newRow("2:59 confirmation declined") << 179 << "No" << true << QStringList{"記録確認"} << "";
        // From three minutes on, the question about the time takes the place of the normal
        // confirmation: only one title is expected although confirm_record is on.
        QTest::newRow("3:00 asks, no") << 180 << "いいえ" << true << QStringList{"記録時刻確認"} << "";
        QTest::newRow("3:00 asks, yes keeps the time")
            << 180 << "はい" << true << QStringList{"記録時刻確認"} << "09:41";
        // The contact was stamped at 09:41 and the clock has moved on by 180 seconds, so recording
        // with the present time writes 09:44.
        QTest::newRow("3:00 asks, now")
            << 180 << "現時刻で記録" << true << QStringList{"記録時刻確認"} << "09:44";
        // The difference counts in both directions. This row has the confirmation turned off and
        // is still asked, so the check of the time does not depend on that setting.
        QTest::newRow("earlier entries count too")
            << -180 << "いいえ" << false << QStringList{"記録時刻確認"} << "";
    }
    void record_time_check() {
        QFETCH(int, drift);
        QFETCH(QString, answer);
        QFETCH(bool, confirm_record);
        QFETCH(QStringList, titles);
        QFETCH(QString, recorded);
        Desk desk(std::string(R"({"location_assist": false, "confirm_record": )") +
                  (confirm_record ? "true" : "false") + "}");
        desk.show();
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        // The clock moves only after Return has stamped 09:41, so the difference arises between
        // the stamp and the record.
        desk.clock += seconds(drift);

        ScriptedPrompter& prompter = desk.prompter;
        prompter.seen.clear();
        // An empty answer stands for a row in which no question is expected, so none is queued.
        if (!answer.isEmpty()) prompter.answer(answer);
        desk.page->record();
        QStringList seen;
        for (const auto& box : prompter.seen) seen << box.title;
        QCOMPARE(seen, titles);
        const fs::path file = desk.log("2026_JE7QWX_.txt");
        // A declined record leaves neither a file nor a cleared form behind.
        if (recorded.isEmpty()) {
            QVERIFY(!fs::exists(file));
            QCOMPARE(desk.ui->call->text(), QStringLiteral("JA1ABC"));
        } else {
            QVERIFY(slurp(file)->starts_with(BOM + "2026-05-03 | " + recorded.toStdString() + " JST | "));
            QCOMPARE(desk.ui->time->text(), recorded);
        }
        if (!prompter.seen.isEmpty() && prompter.seen[0].title == QStringLiteral("記録時刻確認")) {
            QCOMPARE(prompter.seen[0].text,
                     QStringLiteral("現在の時刻と3分以上ズレています。\n記録しますか？"));
            QCOMPARE(prompter.seen[0].buttons, (QStringList{"いいえ", "現時刻で記録", "はい"}));
        }
        // This answer leads the operator back to the time. Its text is selected, so a correction
        // can be typed right over it.
        if (answer == QStringLiteral("いいえ")) {
            QCOMPARE(desk.ui->status->text(),
                     QStringLiteral("現在時刻との差を確認するため記録を中止しました。"));
            QVERIFY(has_focus(desk.ui->time));
            QCOMPARE(desk.ui->time->selectedText(), QStringLiteral("09:41"));
        }
        if (answer == QStringLiteral("Yes")) {
            QCOMPARE(prompter.seen[0].text,
                     QStringLiteral("2026-05-03 09:41 JST\u3000JA1ABC\nTXTログへ記録しますか？"));
        }
    }

    // The log file is chosen by the date in the form at the moment of writing, not by the date on
    // which the contact was started or by today's date.
    void recording_now_after_midnight_goes_into_the_new_year() {
        Desk desk;
        desk.clock = jst(2026, 12, 31, 23, 57, 10);
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        QCOMPARE(desk.ui->path->text(), kavlo::app::kit::path_text(desk.log("2026_JE7QWX_.txt")));
        // The stamp reads 23:57 and the clock now stands at 00:00:30 of the next day, which is
        // three and a half minutes later and so past the limit.
        desk.clock = jst(2027, 1, 1, 0, 0, 30);
        ScriptedPrompter& prompter = desk.prompter;
        prompter.seen.clear();
        prompter.answer(QStringLiteral("現時刻で記録"));
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 1);
        // Recording with the present time replaces the date along with the time. With the time
        // alone, the contact would stand at 00:00 on 31 December, almost a day too early and in
        // the wrong year's file.
        QCOMPARE(desk.ui->date->text(), QStringLiteral("2027-01-01"));
        QCOMPARE(desk.ui->time->text(), QStringLiteral("00:00"));
        QVERIFY(!fs::exists(desk.log("2026_JE7QWX_.txt")));
        QVERIFY(slurp(desk.log("2027_JE7QWX_.txt"))->starts_with(BOM + "2027-01-01 | 00:00 JST | "));
        QCOMPARE(desk.ui->path->text(), kavlo::app::kit::path_text(desk.log("2027_JE7QWX_.txt")));

        // A contact stamped after midnight by Return goes there as well.
        desk.clock = jst(2027, 1, 1, 0, 0, 30);
        desk.start(QStringLiteral("JA1XYZ"));
        desk.page->record();
        // Stamp and clock agree, so no second question appears.
        QCOMPARE(prompter.seen.size(), 1);
        QVERIFY(slurp(desk.log("2027_JE7QWX_.txt"))->ends_with("JA1XYZ | 59 | 59 |  |  |  |  \\\\\r\n"));

        // A contact dated back into the old year, kept as entered, goes into the old year's file.
        desk.start(QStringLiteral("JA1OLD"));
        desk.ui->date->setText(QStringLiteral("2026-12-30"));
        QCOMPARE(desk.ui->path->text(), kavlo::app::kit::path_text(desk.log("2026_JE7QWX_.txt")));
        // The date is now two days before the clock, which brings up the question again. The
        // answer はい keeps the date as entered, and with it the 2026 file, which is made only now.
        prompter.answer(QStringLiteral("はい"));
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 2);
        QCOMPARE(slurp(desk.log("2026_JE7QWX_.txt")),
                 std::optional<std::string>(BOM + line("2026-12-30", "00:00", "JA1OLD")));
    }

    // Each row has exactly one wrong field, so the message and the focus can only belong to that
    // one.
    void input_errors_name_the_field_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("band");
        QTest::addColumn<QString>("rmks");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focused");
        // 59 is the FM default and does not fit CW, whose default is 599.
        QTest::newRow("report not of the mode") << "CW"
                                                << "59"
                                                << "7"
                                                << ""
                                                << "送信RST: Modeに合うレポートを入力してください。"
                                                << "sent";
        QTest::newRow("no band") << "CW"
                                 << "599"
                                 << ""
                                 << ""
                                 << "BANDを入力してください。"
                                 << "band";
        // The marker separates the two remarks inside one column. Typed by the operator, it would
        // make the log read back as if a second remark had been entered.
        QTest::newRow("reserved marker") << "CW"
                                         << "599"
                                         << "7"
                                         << "a<<RMKS2>>b"
                                         << "RMKSに予約文字列 <<RMKS2>> は使用できません。"
                                         << "remarks";
        // The bar separates the columns of a log line, so one inside the remarks would shift
        // everything behind it.
        QTest::newRow("bar in remarks") << "CW"
                                        << "599"
                                        << "7"
                                        << "a|b"
                                        << "REMARKS内に |、改行、タブは使用できません。"
                                        << "remarks";
    }
    void input_errors_name_the_field() {
        QFETCH(QString, mode);
        QFETCH(QString, sent);
        QFETCH(QString, band);
        QFETCH(QString, rmks);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        Desk desk;
        desk.show();
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        // The mode goes in before the report because the reports follow the mode; the other way
        // round, the wrong report of the row could be overwritten.
        desk.page->set_text("mode", mode);
        desk.ui->sent->setText(sent);
        desk.ui->band->setEditText(band);
        desk.ui->remarks->setText(rmks);
        ScriptedPrompter& prompter = desk.prompter;
        prompter.seen.clear();
        // The message comes before anything is written, and the call stays in the form so that
        // only the wrong field has to be corrected.
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("入力確認"));
        QCOMPARE(prompter.seen[0].text, message);
        QVERIFY(!fs::exists(desk.log("2026_JE7QWX_.txt")));
        QCOMPARE(desk.ui->call->text(), QStringLiteral("JA1ABC"));
        QWidget* expected = focused == "sent"   ? static_cast<QWidget*>(desk.ui->sent)
                            : focused == "band" ? static_cast<QWidget*>(desk.ui->band)
                                                : static_cast<QWidget*>(desk.ui->remarks);
        QVERIFY(has_focus(expected));
    }

    // Checks which contacts count as the same station, their order, the limit on visible rows, and
    // the narrower list for one suffix and year.
    void history_lists_the_station_newest_first() {
        QStringList opened;  // the files of the contacts whose detail was opened
        Desk desk(R"({"confirm_record": false, "location_assist": false})",
                  [&opened](const kavlo::store::search::Hit& hit) {
                      opened << QString::fromStdString(hit.path().filename().string());
                      return false;
                  });
        // 25 contacts of JA1ABC and its portable forms over two years and two suffixes, with look-alikes.
        std::string y2025 = BOM, y2026 = BOM, portable = BOM;
        // The matching contacts add up to 25: 12 in the 2025 file, 10 and 1 in the 2026 file, and
        // 2 in the file of suffix P. Adding 10 to the counter keeps the minutes at two digits,
        // from 10:10 to 10:21.
        for (int i = 0; i < 12; ++i) {
            y2025 += cw_line("2025-03-01", ("10:" + std::to_string(10 + i)).c_str(),
                             i % 2 ? "JA1ABC" : "ja1abc/p");
        }
        for (int i = 0; i < 10; ++i)
            y2026 += cw_line("2026-02-01", ("08:" + std::to_string(10 + i)).c_str(), "JA1ABC");
        // A longer call that begins with the same letters and a call with a prefix before the
        // slash are both different stations here, while "/p" and "/1" behind the call are not.
        y2026 += cw_line("2026-04-01", "12:00", "JA1ABCD");
        y2026 += cw_line("2026-04-01", "12:00", "W1/JA1ABC");
        // This remark is shown as QSLR in the QSL column, while the free text QSL済み of the suffix
        // P file is not recognised and shows a dash.
        y2026 += cw_line("2026-04-02", "07:00", "JA1ABC", "hQSL.R");
        for (int i = 0; i < 2; ++i) portable += cw_line("2026-04-02", "07:00", "JA1ABC/1", "QSL済み");
        spit(desk.log("2025_JE7QWX_.txt"), y2025);
        spit(desk.log("2026_JE7QWX_.txt"), y2026);
        spit(desk.log("2026_JE7QWX_P.txt"), portable);
        spit(desk.log("2026_JE7QWX-1_.txt"),
             BOM + cw_line("2026-04-03", "07:00", "JA1ABC"));  // another station
        desk.set_station(QStringLiteral("JE7QWX"));
        // All lines of the station's files are counted, the two look-alikes included: 12 + 13 + 2
        // = 27. The file of JE7QWX/1 belongs to another station and is not loaded.
        QCOMPARE(desk.ui->status->text(), QStringLiteral("27交信を読み込みました。要確認行 0件。"));

        desk.start(QStringLiteral("ja1abc/p"));
        // The list stops at 20 rows. The summary still gives all 25, and the label below names the
        // 5 that are not shown. The search for "ja1abc/p" finds every form of the call, and the
        // summary names it without the "/p".
        QCOMPARE(desk.ui->history->rowCount(), 20);
        QCOMPARE(desk.ui->summary->text(), JA1ABC_SUMMARY + QStringLiteral("25件"));
        QCOMPARE(
            desk.ui->summary->text(),
            QStringLiteral("<span style=\"color:#185f38; background-color:#dff0e4; font-weight:600;\">&nbsp;"
                           "JA1ABC&nbsp;</span> *\u3000過去交信 25件"));
        QCOMPARE(desk.ui->overflow->text(), QStringLiteral("他 5件"));
        // Newest first; equal stamps keep the file order (the 2026 file before the suffix P file).
        const QStringList when = desk.history_column(1);
        // The three contacts of 2 April come first. The fourth row is the last of the ten from
        // February, whose minutes run from 08:10 to 08:19.
        QCOMPARE(when.mid(0, 4), (QStringList{"2026-04-02 07:00", "2026-04-02 07:00", "2026-04-02 07:00",
                                              "2026-02-01 08:19"}));
        QCOMPARE(desk.history_column(0).mid(0, 3), (QStringList{"JA1ABC", "JA1ABC/1", "JA1ABC/1"}));
        QCOMPARE(desk.history_column(7).mid(0, 3), (QStringList{"QSLR", "—", "—"}));
        QCOMPARE(desk.ui->history->item(0, 4)->text(), QStringLiteral("599 / 599"));
        QCOMPARE(desk.ui->history->item(0, 2)->text(), QStringLiteral("7"));
        QCOMPARE(desk.ui->history->item(0, 3)->text(), QStringLiteral("CW"));
        QVERIFY(!desk.history_column(0).contains(QStringLiteral("JA1ABCD")));
        QVERIFY(!desk.history_column(0).contains(QStringLiteral("W1/JA1ABC")));
        // The second row came from the log of suffix P.
        desk.page->show_standard_history_detail(1);
        QCOMPARE(opened, QStringList{QStringLiteral("2026_JE7QWX_P.txt")});

        // Limited to the station's suffix and the year of the date field.
        desk.ui->limited->setChecked(true);
        // Ticking the box searches again by itself. Without a suffix and with the year 2026, the
        // 10 February contacts and the one of 2 April remain; the two of suffix P and all of 2025
        // drop out.
        QCOMPARE(desk.ui->summary->text(), JA1ABC_SUMMARY + QStringLiteral("11件"));
        QCOMPARE(desk.ui->overflow->text(), QStringLiteral("読み込んだTXTの交信を表示しています"));
        desk.ui->date->setText(QStringLiteral("2025-12-31"));
        desk.page->search();
        // With a date in 2025 the limited list holds the 12 contacts of that year's file. The year
        // is taken from the date field, not from the clock.
        QCOMPARE(desk.ui->summary->text(), JA1ABC_SUMMARY + QStringLiteral("12件"));

        // An empty call lists nothing.
        desk.ui->call->clear();
        desk.page->search();
        QCOMPARE(desk.ui->history->rowCount(), 0);
        QCOMPARE(desk.ui->summary->text(), QStringLiteral("相手コールサインを入力してRETURN"));
    }

    // The history reads the files again at each search, apart from the state kept for writing. A
    // broken line costs only itself, whereas a file that is no text empties the list without
    // stopping the record.
    void history_follows_the_disk_and_survives_unreadable_files() {
        Desk desk;
        desk.set_station(QStringLiteral("JE7QWX"));
        // Written by another program after SET: the history shows it at once.
        spit(desk.log("2024_JE7QWX_.txt"), BOM + cw_line("2024-01-01", "00:00", "JA1ABC") + "壊れた行\r\n");
        // The message of the started contact takes the status line, so the broken line goes
        // unmentioned here. The plain search that follows reports it.
        desk.start(QStringLiteral("JA1ABC"));
        QCOMPARE(desk.history_column(1), QStringList{QStringLiteral("2024-01-01 00:00")});
        QCOMPARE(desk.ui->status->text(),
                 QStringLiteral("JA1ABC をセットしました。Enterで次の項目へ進みます。"));
        desk.page->search();
        QCOMPARE(
            desk.ui->status->text(),
            QStringLiteral("ログに要確認行 "
                           "1件があります。「全件表示」で理由を確認してください。元のTXTは保持しています。"));

        // The bytes FF and FE cannot occur in UTF-8, so the file as a whole cannot be read. The
        // list then shows nothing at all, not even the contact of 2024 it could still read,
        // because a partial list would look complete.
        spit(desk.log("2023_JE7QWX_.txt"), "\xFF\xFE not text");
        desk.page->search();
        QCOMPARE(desk.ui->history->rowCount(), 0);
        QVERIFY(desk.ui->status->text().startsWith(QStringLiteral("ログを再読込できません：")));
        // The writers were not touched: today's log still records.
        ScriptedPrompter& prompter = desk.prompter;
        prompter.seen.clear();
        desk.page->record();
        QVERIFY(prompter.seen.isEmpty());
        QVERIFY(fs::exists(desk.log("2026_JE7QWX_.txt")));
    }

    // Typed characters are converted to half-width capitals, and those that cannot be part of a
    // callsign are dropped one by one, without losing the rest or moving the cursor.
    void the_call_field_filters_what_is_typed() {
        Desk desk;
        desk.set_station(QStringLiteral("JE7QWX"));
        QLineEdit* call = desk.ui->call;
        type_text(call, QStringLiteral("ｊａ１"));
        QCOMPARE(call->text(), QStringLiteral("JA1"));
        // The hyphen and the blank disappear and the three letters are kept, which leaves the
        // cursor at 6, behind the last accepted character.
        type_text(call, QStringLiteral("a-b c"));
        QCOMPARE(call->text(), QStringLiteral("JA1ABC"));
        QCOMPARE(call->cursorPosition(), 6);
        // Typed in the middle: the cursor stays after what was accepted.
        call->setCursorPosition(3);
        // One accepted character moves the cursor from 3 to 4. The hyphen after it is refused and
        // leaves text and cursor untouched; a filter that simply set the text again would send the
        // cursor to the end.
        type_text(call, QStringLiteral("ｘ"));
        QCOMPARE(call->text(), QStringLiteral("JA1XABC"));
        QCOMPARE(call->cursorPosition(), 4);
        type_text(call, QStringLiteral("-"));
        QCOMPARE(call->text(), QStringLiteral("JA1XABC"));
        QCOMPARE(call->cursorPosition(), 4);
        // Text set by the program is not filtered.
        call->setText(QStringLiteral("ja 1"));
        QCOMPARE(call->text(), QStringLiteral("ja 1"));
    }

    // Shows what Return clears for a new contact when neither band nor mode is kept, and that the
    // operator's own place is the one entry that stays.
    void starting_a_contact() {
        Desk desk(
            R"({"confirm_record": false, "location_assist": false, "keep_band": false, "keep_mode": false})");
        desk.show();
        desk.set_station(QStringLiteral("JE7QWX"));
        // Return in an empty call only focuses it.
        desk.ui->date->setFocus();
        // The key is sent to the call field although the date has the focus. With no call there is
        // nothing to stamp, so the date stays empty.
        QTest::keyClick(desk.ui->call, Qt::Key_Return);
        QCOMPARE(desk.ui->date->text(), QString());
        QVERIFY(has_focus(desk.ui->call));

        desk.ui->remarks->setText(QStringLiteral("前の交信"));
        desk.ui->rmks2_check->setChecked(true);
        desk.ui->rmks2->setText(QStringLiteral("前"));
        desk.ui->his_qth->setText(QStringLiteral("仙台"));
        desk.ui->code->setText(QStringLiteral("0401"));
        desk.ui->my_qth->setText(QStringLiteral("自宅"));
        desk.start(QStringLiteral("JA1ABC"));
        QCOMPARE(desk.ui->band->currentText(), QString());
        QCOMPARE(desk.page->text("mode"), QString());
        // The reports depend on the mode, so without a mode they are empty as well and do not keep
        // the 59 of the contact before.
        QCOMPARE(desk.ui->sent->text(), QString());
        QCOMPARE(desk.ui->received->text(), QString());
        for (QLineEdit* cleared : {desk.ui->remarks, desk.ui->rmks2, desk.ui->his_qth, desk.ui->code}) {
            QCOMPARE(cleared->text(), QString());
        }
        QCOMPARE(desk.ui->my_qth->text(), QStringLiteral("自宅"));
    }

    // The warning belongs to a call, not to a step: once shown at Return, it is not repeated at
    // the record unless the call was edited in between.
    void blacklisted_call_warns_at_the_start_only() {
        Desk desk;
        // The list is written after the window has opened and still takes effect, so it does not
        // have to exist at the start. The flag "portable" makes JA1ABC/P match the entry as well.
        spit(desk.root / "config" / "blacklist.json",
             R"({"version": 1, "entries": [{"call": "JA1ABC", "memo": "要注意", "portable": true}]})");
        desk.set_station(QStringLiteral("JE7QWX"));
        ScriptedPrompter& prompter = desk.prompter;
        prompter.seen.clear();
        desk.start(QStringLiteral("JA1ABC"));
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("ブラックリストの警告"));
        // Stamped at the Return, whatever time the warning was closed.
        QCOMPARE(desk.ui->time->text(), QStringLiteral("09:41"));
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 1);
        QVERIFY(fs::exists(desk.log("2026_JE7QWX_.txt")));

        // A new Return warns again; an edited call warns at its record.
        desk.start(QStringLiteral("JA1ABC"));
        QCOMPARE(prompter.seen.size(), 2);
        // setText changes the call without a new Return, so this call has not been warned about
        // yet and the record itself has to check it.
        desk.ui->call->setText(QStringLiteral("JA1ABC/P"));
        desk.page->record();
        QCOMPARE(prompter.seen.size(), 3);
        QVERIFY(
            prompter.seen[2].text.startsWith(QStringLiteral("JA1ABC/P はブラックリストに一致しました。")));
    }

    // The memo comes from a file and may contain markup. In a real box it has to appear letter by
    // letter and must not be rendered.
    void blacklist_memo_shows_as_typed_in_the_warning_box() {
        Desk desk(R"({"confirm_record": false, "location_assist": false})", {}, Boxes::real);
        spit(desk.root / "config" / "blacklist.json",
             R"({"version": 1, "entries": [{"call": "JA1ABC", "memo": "<img src=x>", "portable": false}]})");
        desk.set_station(QStringLiteral("JE7QWX"));
        BoxDriver boxes;
        // Starts with the wrong value, so the final check also fails if no box came up and the
        // callback never ran.
        Qt::TextFormat format = Qt::RichText;
        boxes.on_box = [&](QMessageBox& box) {
            // Qt gives the text label inside a QMessageBox this object name, and the label is the
            // only place where the format in use can be read.
            format = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->textFormat();
        };
        desk.ui->call->setText(QStringLiteral("JA1ABC"));
        desk.page->start_qso();
        QCOMPARE(boxes.seen.size(), 1);
        QVERIFY(boxes.seen[0].text.contains(QStringLiteral("JA1ABC: <img src=x>")));
        QCOMPARE(format, Qt::PlainText);
    }

    void location_buttons_write_the_chosen_place() {
        Desk desk(R"({"confirm_record": false, "location_assist": true})");
        // Replaces the location master in the data root by the small table of the test data, so
        // the first row of the dialog is known.
        spit(desk.root / "config" / "db" / "locations.json",
             *slurp(fs::path(KAVLO_TEST_DATA) / "app" / "dialogs" / "data" / "locations.json"));
        desk.set_station(QStringLiteral("JE7QWX"));
        // "所在地補助" switches both buttons and the suggestions together.
        QVERIFY(desk.ui->his_location->isEnabled() && desk.ui->my_location->isEnabled());
        QVERIFY(desk.page->location_suggestor()->enabled());
        desk.ui->location_assist->setChecked(false);
        QVERIFY(!desk.ui->his_location->isEnabled() && !desk.ui->my_location->isEnabled());
        QVERIFY(!desk.page->location_suggestor()->enabled());
        desk.ui->location_assist->setChecked(true);

        // Picks the first row the dialog lists and applies its first form; reports the query and the
        // preset of "remember" (which it clears, so nothing is kept).
        QString query;
        bool remember = false;
        // Has to be called before each click on a location button. The click blocks in the dialog
        // until it is closed, so the timer is queued first and fires inside the dialog's own event
        // loop.
        const auto pick = [&] {
            QTimer::singleShot(0, desk.page, [&] {
                auto* dialog = desk.page->findChild<kavlo::app::dialogs::LocationDialog*>();
                QVERIFY(dialog != nullptr);
                query = dialog->findChild<QLineEdit*>(QStringLiteral("search"))->text();
                dialog->findChild<QTableWidget*>(QStringLiteral("table"))->selectRow(0);
                auto* keep = dialog->findChild<QCheckBox*>(QStringLiteral("remember"));
                remember = keep->isChecked();
                // Unticked in each round, so that no choice is remembered. The check for
                // location_overrides.json further down relies on this.
                keep->setChecked(false);
                dialog->findChild<QPushButton*>(QStringLiteral("apply"))->click();
            });
        };
        ScriptedPrompter& prompter = desk.prompter;
        prompter.seen.clear();
        desk.ui->his_qth->setText(QStringLiteral("PM95 旧表記"));
        desk.ui->code->setText(QStringLiteral("100102"));
        pick();
        prompter.answer(QStringLiteral("No"));
        desk.ui->his_location->click();
        // The search starts from the code when there is one, and "remember" is off for the other
        // station's place. For the operator's own place it is the other way round: an empty query
        // and the tick set.
        QCOMPARE(query, QStringLiteral("100102"));
        QVERIFY(!remember);
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("所在地の反映"));
        QCOMPARE(prompter.seen[0].text, QStringLiteral("既存の所在地を置き換えますか？\nGLは保持します。"));
        // No is the default button, so a hasty Return does not overwrite an existing place.
        QCOMPARE(prompter.seen[0].default_button, QStringLiteral("No"));
        QCOMPARE(desk.ui->his_qth->text(), QStringLiteral("PM95 旧表記"));
        QCOMPARE(desk.ui->code->text(), QStringLiteral("100102"));

        pick();
        prompter.answer(QStringLiteral("Yes"));
        desk.ui->his_location->click();
        // The grid locator PM95 at the front survives and only the text behind it is replaced, as
        // the question has announced.
        QCOMPARE(desk.ui->his_qth->text(), QStringLiteral("PM95 Chuo-ku, Tokyo"));
        QCOMPARE(desk.ui->code->text(), QStringLiteral("100102"));

        // MY QTH: an empty query, "remember" preset on, an empty field replaced without a question,
        // and the code left alone.
        desk.ui->my_qth->clear();
        pick();
        desk.ui->my_location->click();
        QCOMPARE(query, QString());
        QVERIFY(remember);
        QCOMPARE(prompter.seen.size(), 2);
        QCOMPARE(desk.ui->my_qth->text(), QStringLiteral("Chiyoda-ku, Tokyo"));
        QCOMPARE(desk.ui->code->text(), QStringLiteral("100102"));
        QVERIFY(!fs::exists(desk.root / "config" / "db" / "location_overrides.json"));

        // A master that cannot be read: the warning, and nothing opens.
        spit(desk.root / "config" / "db" / "locations.json", R"({"version": 2, "rows": []})");
        desk.ui->his_location->click();
        QCOMPARE(prompter.seen.size(), 3);
        QCOMPARE(prompter.seen[2].title, QStringLiteral("所在地DB"));
        QCOMPARE(prompter.seen[2].text, QStringLiteral("所在地DBを読めません: 未対応の所在地DBです。"));
        QVERIFY(desk.page->findChild<kavlo::app::dialogs::LocationDialog*>() == nullptr);
    }

    void country_hint_fills_his_qth() {
        // Must stand before the desk, so that the window starts with the full shipped data, the
        // country table included. It also goes out of scope after the window.
        kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped(
            fs::path(KAVLO_TEST_DATA).parent_path() / "assets");
        Desk desk(R"({"confirm_record": false, "location_assist": true})");
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        QCOMPARE(desk.ui->his_qth->text(), QStringLiteral("Japan"));
        QCOMPARE(desk.ui->status->text(),
                 QStringLiteral(
                     "JA1ABC をセットしました。Enterで次の項目へ進みます。 国名は参照DBによる候補です。"));
        // Off: nothing is proposed.
        desk.ui->location_assist->setChecked(false);
        desk.start(QStringLiteral("JA1ABC"));
        QCOMPARE(desk.ui->his_qth->text(), QString());
    }

    // A missing country table costs the suggestion only. The contact starts, a note is added to
    // the status line, and the record works as usual.
    void country_table_missing_is_a_note() {
        // Shipped data without the country table (the location master alone, without which the window
        // does not start).
        TempDir nothing;
        spit(nothing / "config" / "db" / "locations.json", R"({"version": 1, "rows": []})");
        kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped(nothing.path());
        Desk desk(R"({"confirm_record": false, "location_assist": true})");
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        QCOMPARE(desk.ui->his_qth->text(), QString());
        // Only the beginning is compared, because the reason behind the colon depends on the
        // system and the path.
        QVERIFY(desk.ui->status->text().startsWith(QStringLiteral(
            "JA1ABC をセットしました。Enterで次の項目へ進みます。 国名補助: 国名参照DBを読み込めません: ")));
        desk.page->record();
        QVERIFY(fs::exists(desk.log("2026_JE7QWX_.txt")));
    }

    // The contact is written first and the form's values are saved afterwards. A failure of the
    // second step is added to the status line and does not touch the log.
    void settings_that_cannot_be_saved_do_not_undo_the_record() {
        Desk desk;
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        // Another program changes the settings between the save made by SET and the one made by
        // the record. The page then must not overwrite them, so the file is expected to hold
        // exactly these bytes at the end.
        spit(desk.root / "config" / "conf.cfg", R"({"alert_volume": 80})");
        desk.page->record();
        const fs::path file = desk.log("2026_JE7QWX_.txt");
        QVERIFY(fs::exists(file));
        QCOMPARE(desk.ui->status->text(),
                 QStringLiteral("JA1ABC を保存しました：") + kavlo::app::kit::path_text(file) +
                     QStringLiteral(" ／ 交信は保存済みですが、最新入力値の保存に失敗しました: ") +
                     qt(kavlo::store::storage::SETTINGS_CHANGED_MESSAGE));
        QCOMPARE(slurp(desk.root / "config" / "conf.cfg"),
                 std::optional<std::string>(R"({"alert_volume": 80})"));
    }

    // Hiding the second remarks field would drop its text, so the page asks first when there is
    // any. A refusal has to put the tick back, or box and field would disagree.
    void rmks2_hidden_only_with_consent() {
        Desk desk;
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.ui->rmks2_check->setChecked(true);
        QVERIFY(!desk.ui->rmks2->isHidden());
        // The tab state is saved at once.
        const auto shown = nlohmann::json::parse(*slurp(desk.root / "config" / "conf.cfg"));
        QCOMPARE(shown["workspace_sessions"][0]["rmks2_visible"].get<bool>(), true);
        desk.ui->rmks2->setText(QStringLiteral("メモ"));
        ScriptedPrompter& prompter = desk.prompter;
        prompter.seen.clear();
        // No answer is queued for this question, and the outcome is that of a refusal: the tick
        // returns and field and text stay.
        desk.ui->rmks2_check->setChecked(false);
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("RMKS2を非表示"));
        QCOMPARE(prompter.seen[0].text, QStringLiteral("RMKS2の入力内容を消して非表示にしますか？"));
        QVERIFY(desk.ui->rmks2_check->isChecked());
        QVERIFY(!desk.ui->rmks2->isHidden());
        QCOMPARE(desk.ui->rmks2->text(), QStringLiteral("メモ"));

        prompter.answer(QStringLiteral("Yes"));
        // Changed before the consent, so that the save caused by hiding the field also has to
        // carry this switch. keep_band was not touched and is saved as true.
        desk.ui->keep_mode->setChecked(false);
        desk.ui->rmks2_check->setChecked(false);
        QVERIFY(desk.ui->rmks2->isHidden());
        QCOMPARE(desk.ui->rmks2->text(), QString());
        // The tab state is saved at once, with the page's switches.
        const auto saved = nlohmann::json::parse(*slurp(desk.root / "config" / "conf.cfg"));
        QCOMPARE(saved["workspace_sessions"][0]["rmks2_visible"].get<bool>(), false);
        QCOMPARE(saved["keep_mode"].get<bool>(), false);
        QCOMPARE(saved["keep_band"].get<bool>(), true);

        // The settings dialog's result sets the switches anew.
        desk.window->apply_preferences({{"keep_band", false}, {"auto_rst", false}});
        QVERIFY(!desk.ui->keep_band->isChecked());
        QVERIFY(!desk.ui->auto_rst->isChecked());
        QVERIFY(!desk.ui->keep_mode->isChecked());
    }

    void a_saved_station_is_loaded_at_start() {
        // The plain WindowDesk is used because Desk opens its window in the constructor, and here
        // the log has to be on disk before the window starts.
        kavlo::test::WindowDesk desk(jst(2026, 5, 3, 9, 41));
        const fs::path& root = desk.root.path();
        spit(root / "logbook" / "2025_JE7QWX_P.txt", BOM + line("2025-01-01", "00:00", "JA1ABC"));
        desk.write_settings(
            R"({"confirm_record": false, "location_assist": false, "own": "JE7QWX", "suffix": "P", "band": "50", )"
            R"("mode": "SSB", "my_qth": "仙台市", "rmks2_visible": true})");
        desk.open([](kavlo::app::shell::WindowOptions& options) { options.prompter = nullptr; });
        StandardPage* page = desk.window->findChild<StandardPage*>();
        const PageWidgets ui(page);
        // The station of the saved tab is SET: its log of today is the path.
        QCOMPARE(ui.path->text(), kavlo::app::kit::path_text(root / "logbook" / "2026_JE7QWX_P.txt"));
        QVERIFY(ui.entry_group->isEnabled());
        QCOMPARE(ui.band->currentText(), QStringLiteral("50"));
        QCOMPARE(page->text("mode"), QStringLiteral("SSB"));
        QCOMPARE(ui.sent->text(), QStringLiteral("59"));
        QCOMPARE(ui.my_qth->text(), QStringLiteral("仙台市"));
        QVERIFY(ui.rmks2_check->isChecked());
        // The contact comes from the 2025 file of suffix P, so the start loads the earlier years
        // of the station too, although today's log is named for 2026.
        QCOMPARE(ui.status->text(), QStringLiteral("1交信を読み込みました。要確認行 0件。"));
        // The settings written above contain no saved tabs, so the word would appear in the file
        // only if the start had saved something.
        QVERIFY2(slurp(root / "config" / "conf.cfg")->find("workspace_sessions") == std::string::npos,
                 "loading a tab saves nothing");
    }

    // ---- operated from the keyboard and the wheel, after a start from saved settings ---------------

    void restored_values_survive_return_tab_and_focus_data() {
        QTest::addColumn<QString>("band");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("report");
        QTest::newRow("430 FM") << "430"
                                << "FM"
                                << "59";
        QTest::newRow("7 CW") << "7"
                              << "CW"
                              << "599";
        QTest::newRow("14 FT8 with a sub-mode") << "14"
                                                << "FT8 DX"
                                                << "-01";
        // Neither the band nor the mode is offered in the lists, so a box that goes back to a list
        // item would show a different value. The page has no report for this mode, so both reports
        // stay empty.
        QTest::newRow("not in the lists") << "1"
                                          << "MFSK"
                                          << "";
    }
    // Values restored from the settings must come through a whole contact unchanged when the
    // operator only moves through the fields. The second start checks the same for what the first
    // one saved.
    void restored_values_survive_return_tab_and_focus() {
        QFETCH(QString, band);
        QFETCH(QString, mode);
        QFETCH(QString, report);
        kavlo::test::WindowDesk desk(jst(2026, 5, 3, 9, 41));
        desk.write_settings(saved_station(band.toUtf8().constData(), mode.toUtf8().constData()));
        const fs::path file = desk.root / "logbook" / "2026_JE7QWX_.txt";
        std::string expected = BOM;
        // The data root is shared by both rounds, so the second contact is appended to the first
        // and the expected text grows by one line each time.
        for (int start = 0; start < 2; ++start) {
            // Each run is a start of the program from what the one before saved.
            desk.open();
            Window& window = *desk.window;
            const PageWidgets widgets(window.findChild<StandardPage*>());
            const PageWidgets* page = &widgets;
            desk.show();
            QVERIFY(has_focus(page->call));
            type_keys(window, QStringLiteral("ja1abc"));
            press_key(window, Qt::Key_Return);
            QVERIFY(has_focus(page->date));

            // Tab into band and mode and out again, Shift+Tab back, a click elsewhere: nothing changes.
            press_key(window, Qt::Key_Tab);
            // The first Tab goes from the date to the time, the second one to the band. Focus that
            // merely enters or leaves a combo box must not pick an item from its list.
            press_key(window, Qt::Key_Tab);
            QCOMPARE(focused(), static_cast<QWidget*>(page->band));
            press_key(window, Qt::Key_Tab);
            QCOMPARE(focused(), static_cast<QWidget*>(page->mode));
            press_key(window, Qt::Key_Tab);
            press_key(window, Qt::Key_Backtab);
            QTest::mouseClick(page->my_qth, Qt::LeftButton);
            kavlo::test::settle();
            QCOMPARE(page->band->currentText(), band);
            QCOMPARE(page->text("mode"), mode);

            // Return through every field without typing records what the form shows.
            page->date->setFocus(Qt::MouseFocusReason);
            const std::optional<std::string> before = slurp(file);
            // Stops as soon as the file changes, because one more Return would already belong to
            // the next contact. The limit of 12 is above the number of fields, so a walk that
            // never records ends in a failed comparison and not in an endless loop.
            for (int i = 0; i < 12 && slurp(file) == before; ++i) press_key(window, Qt::Key_Return);
            const QString recorded =
                QStringLiteral("2026-05-03 | 09:41 JST | %1 | %2 | JA1ABC | %3 | %3 |  |  |  |  \\\\\r\n")
                    .arg(band, mode, report);
            expected += recorded.toStdString();
            QCOMPARE(slurp(file), std::optional<std::string>(expected));
            QCOMPARE(page->band->currentText(), band);
            QCOMPARE(page->text("mode"), mode);
            window.close();
        }
    }

    // Turning the wheel over a box without the focus has to scroll the page. If the box took it, a
    // band or mode could change without the operator noticing.
    void the_wheel_scrolls_the_page_over_unfocused_boxes() {
        Desk desk(saved_station("430", "FM"));
        desk.show();
        desk.window->resize(640, 420);
        kavlo::test::settle();
        const PageWidgets* page = desk.ui.get();
        QVERIFY(has_focus(page->call));
        QScrollBar* bar = desk.page->verticalScrollBar();
        QVERIFY2(bar->maximum() > 0, "the page scrolls in a small window");
        // The fields scroll within the form too; the wheel turns whichever of the two can go on.
        auto* fields = desk.page->findChild<QScrollArea*>(QStringLiteral("fieldScroller"));
        QVERIFY(fields != nullptr && fields->isAncestorOf(page->band));
        // Adds up both scroll bars, so the check holds whether the wheel moves the form's own area
        // or the page around it.
        const auto scrolled = [&] { return bar->value() + fields->verticalScrollBar()->value(); };
        for (QComboBox* box : {page->band, page->mode}) {
            // Both bars go back to the top before each box, so there is room left to scroll down
            // when the wheel turns.
            bar->setValue(0);
            fields->verticalScrollBar()->setValue(0);
            kavlo::app::kit::scroll_into_view(box);
            const int before = scrolled();
            kavlo::test::wheel_over(*box, -1);
            QVERIFY2(scrolled() > before, qPrintable(box->currentText()));
            // The wheel must not move the keyboard either: the call keeps the focus while the page
            // scrolls.
            QVERIFY(has_focus(page->call));
        }
        QCOMPARE(page->band->currentText(), QStringLiteral("430"));
        QCOMPARE(page->text("mode"), QStringLiteral("FM"));
        QCOMPARE(page->sent->text(), QStringLiteral("59"));

        // A box the operator is in takes the wheel, one list item from the value shown.
        kavlo::app::kit::scroll_into_view(page->band);
        // The click near the left edge lands in the text and not on the arrow, so the box gets the
        // focus without opening its list. One notch up then leads from 430 to the item before it,
        // 144.
        QTest::mouseClick(page->band, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(has_focus(page->band));
        kavlo::test::wheel_over(*page->band, 1);
        QCOMPARE(page->band->currentText(), QStringLiteral("144"));
    }

    void the_return_walk_keeps_the_focused_field_in_view_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("rmks2");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("640x420") << QSize(640, 420) << false << false;
        QTest::newRow("640x420, confirmed") << QSize(640, 420) << false << true;
        QTest::newRow("1200x800 with RMKS2") << QSize(1200, 800) << true << false;
    }
    // Walks from Return in the call to the record in a real window of a given size and checks
    // before each key that the focused field can be seen.
    void the_return_walk_keeps_the_focused_field_in_view() {
        QFETCH(QSize, size);
        QFETCH(bool, rmks2);
        QFETCH(bool, confirm);
        Desk desk(R"({"location_assist": false, "own": "JE7QWX", "confirm_record": )" +
                      std::string(confirm ? "true" : "false") + "}",
                  {}, Boxes::real);
        BoxDriver driver;
        // Queued for every row, but used only when the settings ask for the confirmation; the
        // count of boxes at the end tells the two apart.
        driver.answer(QStringLiteral("Yes"));
        desk.show();
        desk.window->resize(size);
        desk.ui->rmks2_check->setChecked(rmks2);
        kavlo::test::settle();
        type_keys(*desk.window, QStringLiteral("JA1ABC"));
        press_key(*desk.window, Qt::Key_Return);
        QStringList walked;
        // The appearance of the log ends the walk. The limit of 20 steps keeps the loop from
        // running forever if the focus goes in a circle.
        while (!fs::exists(desk.log("2026_JE7QWX_.txt"))) {
            QWidget* field = focused();
            QVERIFY2(kavlo::test::in_view(*field), qPrintable(field->metaObject()->className()));
            walked << field->metaObject()->className();
            QVERIFY(walked.size() < 20);
            press_key(*desk.window, Qt::Key_Return);
        }
        // Ten fields from the date to the remarks, and an eleventh when RMKS2 is shown.
        QCOMPARE(walked.size(), rmks2 ? 11 : 10);
        QCOMPARE(driver.seen.size(), confirm ? 1 : 0);
        // The record puts the call field in view for the next contact, also when the window gets the
        // keyboard back from the confirmation.
        QTRY_VERIFY(has_focus(desk.ui->call));
        kavlo::test::settle();
        QVERIFY(kavlo::test::in_view(*desk.ui->call));
    }

    void a_fresh_start_types_into_the_own_callsign() {
        Desk desk(R"({"confirm_record": false, "location_assist": false})");
        desk.show();
        const PageWidgets* page = desk.ui.get();
        QVERIFY(has_focus(page->own));
        // Before SET the entry group is off, and it looks it: grey fields, grey labels.
        QVERIFY(!page->date->isEnabled());
        // The middle of the empty date field shows only its background, so this one pixel tells a
        // disabled field from an enabled one, which is white.
        const QRgb off =
            page->date->grab().toImage().pixel(page->date->width() / 2, page->date->height() / 2);
        QVERIFY2(off != qRgb(255, 255, 255), "a disabled field is not white");
        QLabel* date_label = nullptr;
        for (QLabel* label : page->entry_group->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("Date")) date_label = label;
        }
        QVERIFY(date_label != nullptr);
        // Measured before SET, to be compared with the same label once the group is enabled.
        const int label_off = darkest(date_label);

        type_keys(*desk.window, QStringLiteral("je7qwx"));
        // Unlike the call field, this one leaves the letters as typed; the conversion to capitals
        // waits for SET.
        QCOMPARE(page->own->text(), QStringLiteral("je7qwx"));
        QTest::mouseClick(page->set_button, Qt::LeftButton);
        kavlo::test::settle();
        QVERIFY(page->entry_group->isEnabled());
        QVERIFY(has_focus(page->call));
        QCOMPARE(page->date->grab().toImage().pixel(page->date->width() / 2, page->date->height() / 2),
                 qRgb(255, 255, 255));
        // The comparison is relative, since the exact shades depend on the style and the font
        // rendering. A gap of 60 out of 255 is more than rendering differences would explain.
        QVERIFY2(darkest(date_label) + 60 < label_off, "an enabled label is clearly darker");
    }

    void tab_walks_the_fields_before_the_switches() {
        Desk desk(saved_station("430", "FM"));
        desk.show();
        desk.ui->date->setFocus(Qt::MouseFocusReason);
        QList<QWidget*> order;
        // Notes the focus before each Tab, so the list starts with the date itself and ten rounds
        // cover the ten fields. A switch between them would take the place of a field and break
        // the comparison.
        for (int i = 0; i < 10; ++i) {
            order << focused();
            press_key(*desk.window, Qt::Key_Tab);
        }
        const PageWidgets* page = desk.ui.get();
        const QList<QWidget*> expected{page->date,   page->time,     page->band,    page->mode,
                                       page->sent,   page->received, page->his_qth, page->code,
                                       page->my_qth, page->remarks};
        QCOMPARE(order, expected);
    }

    void keys_typed_while_the_confirmation_opens_reach_it_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("Return confirms") << int(Qt::Key_Return) << true;
        QTest::newRow("Escape declines") << int(Qt::Key_Escape) << false;
    }
    // A key that still arrives at the main window while the confirmation is already open has to
    // act on the confirmation, so that Return confirms and Escape declines as the operator means
    // it.
    void keys_typed_while_the_confirmation_opens_reach_it() {
        QFETCH(int, key);
        QFETCH(bool, recorded);
        Desk desk(R"({"confirm_record": true, "location_assist": false, "own": "JE7QWX"})", {}, Boxes::real);
        desk.show();
        type_keys(*desk.window, QStringLiteral("JA1ABC"));
        press_key(*desk.window, Qt::Key_Return);
        desk.ui->remarks->setFocus(Qt::MouseFocusReason);
        // The confirmation is shown, but the system still sends the keys to the main window.
        QString title;
        // Queued before the Return below, which blocks in the message box. The timer fires inside
        // the box's event loop, notes its title and then sends the key to the main window on
        // purpose, not to the box.
        QTimer::singleShot(0, desk.window.get(), [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible())
                    title = widget->windowTitle();
            }
            press_key(*desk.window, static_cast<Qt::Key>(key));
        });
        // The safety net: if the key never reaches the box, it is closed after three seconds. The
        // limit of 2.5 seconds checked below tells such a rescue from a box closed by the key.
        QTimer::singleShot(3000, desk.window.get(), close_boxes);
        QElapsedTimer elapsed;
        elapsed.start();
        press_key(*desk.window, Qt::Key_Return);
        QCOMPARE(title, QStringLiteral("記録確認"));
        QVERIFY2(elapsed.elapsed() < 2500, "the confirmation stayed open");
        QCOMPARE(fs::exists(desk.log("2026_JE7QWX_.txt")), recorded);
        QCOMPARE(desk.ui->call->text(), recorded ? QString() : QStringLiteral("JA1ABC"));
    }

    // The list is read from the disk, but a contact is opened through the logs the page has
    // loaded. A row that exists only on the disk is therefore shown but not opened.
    void history_detail_resolves_against_the_writers() {
        int opened = 0;
        Desk desk(R"({"confirm_record": false, "location_assist": false})",
                  [&opened](const kavlo::store::search::Hit& hit) {
                      ++opened;
                      return hit.qso().call == "JA1ABC" && hit.line == 1;
                  });
        spit(desk.log("2026_JE7QWX_.txt"), BOM + line("2026-01-01", "00:00", "JA1ABC"));
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        desk.page->show_standard_history_detail(0);
        QCOMPARE(opened, 1);

        // A contact another program added since the reload shows, but cannot be opened yet.
        spit(desk.log("2026_JE7QWX_.txt"),
             BOM + line("2026-01-01", "00:00", "JA1ABC") + line("2026-02-01", "00:00", "JA1ABC"));
        desk.page->search();
        ScriptedPrompter& prompter = desk.prompter;
        prompter.seen.clear();
        // The foreign contact is newer and has taken row 0. The counter stays at 1 because the
        // page asks for a reload before the detail is called at all.
        desk.page->show_standard_history_detail(0);
        QCOMPARE(opened, 1);
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, QStringLiteral("交信詳細"));
        QCOMPARE(
            prompter.seen[0].text,
            QStringLiteral("対象の交信を現在のログから特定できませんでした。ログを再読み込みしてください。"));
        desk.page->show_standard_history_detail(7);  // outside the visible rows
        QCOMPARE(prompter.seen.size(), 1);
    }

    // No detail function is passed here, so the row goes to the window's own dialog.
    void the_window_opens_its_detail_dialog_for_a_history_row() {
        Desk desk;
        spit(desk.log("2026_JE7QWX_.txt"), BOM + line("2026-01-01", "00:00", "JA1ABC"));
        desk.set_station(QStringLiteral("JE7QWX"));
        desk.start(QStringLiteral("JA1ABC"));
        QString shown;
        // Set before the call that opens the dialog, which does not return until the dialog is
        // closed; accept() at the end is what lets the test go on.
        QTimer::singleShot(0, [&] {
            auto* detail = desk.window->findChild<kavlo::interchange::DetailDialog*>();
            // Ends the program at once. A failed check inside the lambda would only leave the
            // lambda, and the test would go on with an empty text.
            if (detail == nullptr) qFatal("no detail dialog");
            shown = detail->findChild<QPlainTextEdit*>(QStringLiteral("detail"))->toPlainText();
            detail->accept();
        });
        desk.page->show_standard_history_detail(0);
        QVERIFY(shown.contains(QStringLiteral("JA1ABC")));
    }
};

// Supplies main() with a QApplication, which widgets need. The include below it is required
// because the class with Q_OBJECT is defined in a .cpp file, so its generated code has to be
// compiled in here.
QTEST_MAIN(StandardPageTest)
#include "standard_page_test.moc"
