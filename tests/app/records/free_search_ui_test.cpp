// The free-radio search and edit windows on real temporary data roots, offscreen, their questions
// answered by a script: searches across kinds, models and periods, failed searches that keep the
// rows, the edit with the kind's band and mode, the silent year move, refused texts and stale files
// that write nothing, deletion, and the search window's own edit and re-search.

#include "app/records/free_search_ui.h"

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/records/search_ui.h"
#include "store/freeradio/free_search.h"
#include "store/kit/paths.h"
#include "store/kit/version.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/interchange/interchange_test_util.h"

namespace fs = std::filesystem;
using kavlo::interchange::FreeEditDialog;
using kavlo::interchange::FreeSearchDialog;
using kavlo::store::search::Hit;
using kavlo::store::storage::Repository;
using kavlo::test::DataRoot;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::when_open;

namespace {

// The UTF-8 byte order mark. Desk::write puts it ahead of the lines, and the byte comparisons
// expect it back after a save, even in a log whose last contact has gone.
const std::string BOM = "\xEF\xBB\xBF";
// The own callsign as the log names carry it. It goes into the file names, the search criteria and
// the station box alike, so a test that changes one of these has to change the others with it.
const std::string OWN = "さいたまXX000";

// A free-radio record line as the log holds it, CR LF included.
std::string kv(const std::string& date, const std::string& time, const std::string& band,
               const std::string& mode, const std::string& call, const std::string& remarks = "") {
    // The columns are date, time, band, mode, call, sent report, received report, his QTH, my QTH,
    // remarks and an empty last one, closed by two backslashes. Both reports are fixed at 59, so a
    // test that changes one spells its expected line out in full.
    return date + " | " + time + " JST | " + band + " | " + mode + " | " + call +
           " | 59 | 59 | 新宿 | 川越 | " + remarks + " |  \\\\\r\n";
}

// A data root with free-radio logs of two stations, and the repository on it.
struct Desk {
    DataRoot root{false};
    ScriptedPrompter prompter;
    // Empty until open_repo() has run. Declared after root, it is destroyed before it, so the
    // repository goes before the data root it was opened on.
    std::unique_ptr<Repository> repo;

    fs::path flr(const std::string& name) const { return root.path() / "logbook_flr" / name; }
    // The lines are joined as they are and must bring their own CR LF. The bytes passed on are the
    // whole log, not an addition, which lets a test call this a second time to play another
    // program rewriting the file.
    fs::path write(const std::string& name, const std::vector<std::string>& lines) const {
        std::string bytes = BOM;
        for (const std::string& l : lines) bytes += l;
        spit(flr(name), bytes);
        return flr(name);
    }
    // A log that cannot be read comes back as an empty string. An emptied log still holds the
    // mark, so comparing with BOM tells it from a missing one.
    std::string bytes(const std::string& name) const { return slurp(flr(name)).value_or(""); }

    // CB and LCR with a model in 2026, DCR in 2025, and another station's log.
    void seed() {
        // The call とうきょうAB1 stands in the own CB log, the own LCR log and the other station's CB
        // log, so a search that mixes up kinds or stations shows a wrong row count. For OWN the
        // seed gives four contacts in three files.
        write("2026_" + OWN + "_CB.txt", {kv("2026-09-16", "20:00", "27", "AM", "とうきょうAB1"),
                                          kv("2026-09-18", "08:00", "27", "AM", "ちばCD2", "山頂")});
        write("2026_" + OWN + "_LCR_IC-R1.txt",
              {kv("2026-09-17", "21:05", "142/146", "DIGITAL", "とうきょうAB1")});
        write("2025_" + OWN + "_DCR.txt", {kv("2025-05-01", "10:00", "351", "DIGITAL", "かながわEF3")});
        write("2026_あおもりZZ9_CB.txt", {kv("2026-09-17", "12:00", "27", "AM", "とうきょうAB1")});
    }
    // Replaces the repository of an earlier call, so a reference from that call dangles
    // afterwards. As hits() and hit() come through here too, take the hits before a window gets
    // the repository, and hand a second window *repo instead of calling this again.
    Repository& open_repo() {
        repo = std::make_unique<Repository>(root.path());
        return *repo;
    }
    // Searches the store directly, without a window, so the edit tests get a Hit that matches the
    // log at this moment. An empty kind leaves the kind open.
    std::vector<Hit> hits(const std::string& kind = {}) {
        kavlo::store::freeradio::FreeCriteria criteria;
        criteria.own = OWN;
        criteria.kind = kind;
        return kavlo::store::freeradio::free_search(open_repo(), criteria).hits;
    }
    // Returns a copy of the first contact with this call. Where a call stands under two kinds, as
    // とうきょうAB1 does in the seed, the kind has to be given or the order of the results decides. A
    // call that is not found ends the whole run through qFatal, so no value is needed after the
    // loop.
    Hit hit(const std::string& call, const std::string& kind = {}) {
        for (Hit& h : hits(kind)) {
            if (h.qso().call == call) return h;
        }
        qFatal("no hit %s", call.c_str());
    }
};

// Looks the widget up by object name and type together. A renamed or missing widget ends the run
// with its name instead of a null pointer being followed, so the object names of the windows are
// part of what these tests fix.
template <class T = QWidget>
T* child(const QWidget* dialog, const char* name) {
    T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no widget %s", name);
    return widget;
}

QString status_of(const QWidget* dialog) { return child<QLabel>(dialog, "status")->text(); }

// The order counts: the tests compare the whole list, the leading placeholder entry included.
QStringList items_of(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// One column of the result table, top to bottom.
QStringList column(const FreeSearchDialog& dialog, int index) {
    // The index follows the heading order checked in opening_state: 0 is the call, 1 the date, 3
    // the kind.
    QStringList out;
    const auto* model = dialog.model();
    for (int row = 0; row < model->rowCount(); ++row) out << model->index(row, index).data().toString();
    return out;
}

int count_done_journals(const fs::path& folder) {
    int n = 0;
    // With the error code given, a folder that does not exist yields an empty walk instead of an
    // exception, so a move that never happened counts as 0.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (kavlo::store::kit::path_utf8(entry.path().filename()).ends_with(".done.json")) ++n;
    }
    return n;
}

}  // namespace

// QtTest runs the private slots one by one, and a slot ending in _data feeds its rows to the slot
// of the same name. Each test builds its own Desk, so no log or scripted answer reaches the next
// one. The Desk is declared before the dialogs and so outlives them. Most tests call the dialog's
// methods or click its buttons, then look at the flags, the status text and the bytes on disk.
class FreeSearchUiTest : public QObject {
    Q_OBJECT
  private slots:
    void opening_state() {
        Desk desk;
        desk.seed();
        // The page may still hold the call in katakana.
        FreeSearchDialog dialog(desk.open_repo(), desk.prompter, "サイタマxx000");
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Kavlo Ver") + qt(kavlo::store::kit::VERSION) +
                                           QStringLiteral(" — フリラログ検索・編集"));
        QCOMPARE(dialog.size(), QSize(1220, 760));
        // The list is the placeholder followed by the stations that have logs, so the other
        // station appears although the window was opened for OWN.
        QCOMPARE(items_of(dialog.station_box()), (QStringList{"選択してください", "あおもりZZ9", qt(OWN)}));
        // サイタマxx000 has to become さいたまXX000, with katakana turned into hiragana and letters into
        // capitals. Without that no entry would match and the placeholder would stay selected.
        QCOMPARE(dialog.station_box()->currentText(), qt(OWN));
        // The kinds are a fixed list: UHFCB, 特小, BLU and ETC are offered although the seed has no
        // logs of them.
        QCOMPARE(items_of(dialog.kind_box()),
                 (QStringList{"すべて", "CB", "LCR", "DCR", "UHFCB", "特小", "BLU", "ETC"}));
        QCOMPARE(
            status_of(&dialog),
            QStringLiteral("対象自局を選択して検索してください。種類「すべて」はCB/LCR/DCR等を横断します。"));
        QCOMPARE(dialog.model()->columns(), (QStringList{"HIS CALLSIGN", "DATE", "TIME JST", "種類", "RSTs",
                                                         "RSTr", "HIS QTH", "MY QTH", "RMKS", "JCC/JCG"}));
        QVERIFY(!child<QPushButton>(&dialog, "edit")->isEnabled());
        // Nothing runs without autorun; with it, once the event loop is idle.
        QCOMPARE(dialog.model()->rowCount(), 0);
        // This window takes the existing repository, because open_repo() would destroy the one the
        // first window was given.
        FreeSearchDialog autorun(*desk.repo, desk.prompter, OWN, nullptr, true);
        // Still empty straight after the constructor, as the search waits for the event loop.
        // QTRY_COMPARE below runs that loop until the four rows are there or its time is up.
        QCOMPARE(autorun.model()->rowCount(), 0);
        QTRY_COMPARE(autorun.model()->rowCount(), 4);
        // An own callsign the box does not hold leaves the choice open, and autorun then does nothing.
        FreeSearchDialog unknown(*desk.repo, desk.prompter, "ぐんまQQ1", nullptr, true);
        QCOMPARE(unknown.station_box()->currentIndex(), 0);
        // The automatic search is deferred, so the event loop has to run before the status can
        // show that it was turned down for want of a station.
        kavlo::test::settle();
        QCOMPARE(status_of(&unknown), QStringLiteral("対象自局を選択してください。"));
    }

    // The names and types of these columns must match the QFETCH lines of search(). An empty
    // start, end or call sets no limit.
    void search_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QStringList>("dates");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("status");
        // Results come newest first across all kinds and files, not file by file.
        const QStringList all_dates{"2026-09-18", "2026-09-17", "2026-09-16", "2025-05-01"};
        // The file count in the status covers the logs that were searched, not those with a hit.
        // It therefore stays at 3 in the rows below that narrow by date or call, and falls to 1
        // when one kind is chosen.
        QTest::newRow("every kind and model")
            << "すべて"
            << ""
            << ""
            << "" << all_dates << QStringList{"CB", "LCR", "CB", "DCR"} << "4件 / 対象3ファイル　要確認0件。";
        QTest::newRow("one kind") << "CB"
                                  << ""
                                  << ""
                                  << "" << QStringList{"2026-09-18", "2026-09-16"} << QStringList{"CB", "CB"}
                                  << "2件 / 対象1ファイル　要確認0件。";
        // A start without a time takes in the whole day: the contact of the 17th at 21:05 stays,
        // the one of the 16th at 20:00 drops out.
        QTest::newRow("start with dashes") << "すべて"
                                           << "2026-09-17"
                                           << ""
                                           << "" << QStringList{"2026-09-18", "2026-09-17"}
                                           << QStringList{"CB", "LCR"} << "2件 / 対象3ファイル　要確認0件。";
        // One minute before the LCR contact at 21:05. That one and the contact of the 18th drop
        // out, leaving the 16th and the one of 2025.
        QTest::newRow("end with time") << "すべて"
                                       << ""
                                       << "2026-09-17 21:04"
                                       << "" << QStringList{"2026-09-16", "2025-05-01"}
                                       << QStringList{"CB", "DCR"} << "2件 / 対象3ファイル　要確認0件。";
        // Part of a call is enough: とうきょう finds とうきょうAB1 in the LCR and the CB log. The other
        // station's contact with the same call stays out, or there would be three rows.
        QTest::newRow("other call across kinds")
            << "すべて"
            << ""
            << ""
            << "とうきょう" << QStringList{"2026-09-17", "2026-09-16"} << QStringList{"LCR", "CB"}
            << "2件 / 対象3ファイル　要確認0件。";
        // A kind without logs is an ordinary search with no result, not a failure.
        QTest::newRow("kind without logs")
            << "BLU"
            << ""
            << ""
            << "" << QStringList{} << QStringList{} << "0件 / 対象0ファイル　要確認0件。";
    }
    void search() {
        QFETCH(QString, kind);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, call);
        QFETCH(QStringList, dates);
        QFETCH(QStringList, kinds);
        QFETCH(QString, status);
        Desk desk;
        desk.seed();
        FreeSearchDialog dialog(desk.open_repo(), desk.prompter, OWN);
        dialog.kind_box()->setCurrentText(kind);
        dialog.filter("start")->setText(start);
        dialog.filter("end")->setText(end);
        dialog.filter("call")->setText(call);
        // Clicking the button instead of calling run_search() covers the connection between the
        // two as well.
        child<QPushButton>(&dialog, "search")->click();
        // Compared ahead of the rows, so that a search that was turned down shows its reason in
        // the failure.
        QCOMPARE(status_of(&dialog), status);
        QCOMPARE(column(dialog, 1), dates);
        QCOMPARE(column(dialog, 3), kinds);
        QCOMPARE(static_cast<int>(dialog.hits().size()), dates.size());
        for (const Hit& hit : dialog.hits()) {
            QCOMPARE(hit.own(), OWN);
            // The model comes from the log's name, and in the seed the LCR log alone has one.
            QCOMPARE(hit.free_model(), std::string(hit.free_kind() == "LCR" ? "IC-R1" : ""));
        }
    }

    // Every failure only says why: the rows of the last search stay.
    void failed_searches_keep_the_rows() {
        Desk desk;
        desk.seed();
        FreeSearchDialog dialog(desk.open_repo(), desk.prompter, OWN);
        // This successful search supplies the four rows that the failures below must leave
        // standing.
        dialog.run_search();
        QCOMPARE(dialog.model()->rowCount(), 4);
        struct Case {
            const char* station;
            const char* start;
            const char* end;
            const char* status;
        };
        // An empty station keeps OWN selected, and a null status means that only the beginning of
        // the message is checked.
        const Case cases[] = {
            {"選択してください", "", "", "対象自局を選択してください。"},
            {"", "2026-09-20", "2026-09-01", "開始日時は終了日時以前にしてください。"},
            {"", "2026/09", "", nullptr},  // the date-time message of the start field
        };
        for (const Case& c : cases) {
            if (*c.station != 0) dialog.station_box()->setCurrentText(QString::fromUtf8(c.station));
            dialog.filter("start")->setText(QString::fromUtf8(c.start));
            dialog.filter("end")->setText(QString::fromUtf8(c.end));
            dialog.run_search();
            if (c.status != nullptr) {
                QCOMPARE(status_of(&dialog), QString::fromUtf8(c.status));
            } else {
                QVERIFY2(status_of(&dialog).startsWith(QStringLiteral("開始")),
                         qPrintable(status_of(&dialog)));
            }
            QCOMPARE(dialog.model()->rowCount(), 4);
            // The hits behind the table have to stay along with its rows, or a row still on show
            // would have no contact behind it.
            QCOMPARE(dialog.hits().size(), std::size_t{4});
            // The first case moves the box to the placeholder. Unless it is put back, the later
            // cases would fail for the missing station and never reach their dates.
            dialog.station_box()->setCurrentText(qt(OWN));
        }
    }

    // Uninterpretable lines are counted, and their log still searched; counts get their commas.
    void counts_problems_and_groups_the_total() {
        Desk desk;
        std::vector<std::string> lines;
        // The smallest total after 1,000 that needs a comma. The times run from 00:00 to 16:40 (i
        // = 1000 gives 16 and 40), so no two contacts share a minute.
        for (int i = 0; i < 1001; ++i) {
            char time[8];
            std::snprintf(time, sizeof time, "%02d:%02d", i / 60 % 24, i % 60);
            lines.push_back(kv("2026-01-01", time, "27", "AM", "ちばCD2"));
        }
        // This line has no columns at all. It adds one to the 要確認 count and nothing to the
        // contacts, while its log still counts as searched.
        lines.push_back("手で書き足した行\r\n");
        desk.write("2026_" + OWN + "_CB.txt", lines);
        FreeSearchDialog dialog(desk.open_repo(), desk.prompter, OWN);
        dialog.run_search();
        QCOMPARE(status_of(&dialog), QStringLiteral("1,001件 / 対象1ファイル　要確認1件。"));
    }

    void edit_dialog_layout() {
        Desk desk;
        desk.seed();
        // The kind is needed here: とうきょうAB1 is in the CB log as well, and that contact has no
        // model.
        FreeEditDialog dialog(desk.hit("とうきょうAB1", "LCR"), desk.prompter);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Kavlo Ver") + qt(kavlo::store::kit::VERSION) +
                                           QStringLiteral(" — フリラ交信を編集"));
        QCOMPARE(dialog.size(), QSize(760, 650));
        QCOMPARE(dialog.kind(), std::string("LCR"));
        QCOMPARE(dialog.model(), std::string("IC-R1"));
        QCOMPARE(child<QLabel>(&dialog, "owner")->text(),
                 QStringLiteral("種類: LCR　機種: IC-R1　自局: ") + qt(OWN));
        // Band and mode are shown in a label and not in fields, because the kind decides them.
        QCOMPARE(child<QLabel>(&dialog, "radio")->text(),
                 QStringLiteral("BAND: 142/146　MODE: DIGITAL（種類から自動設定）"));
        QCOMPARE(child<QLineEdit>(&dialog, "date")->text(), QStringLiteral("2026-09-17"));
        QCOMPARE(child<QLineEdit>(&dialog, "call")->text(), QStringLiteral("とうきょうAB1"));
        QCOMPARE(child<QLineEdit>(&dialog, "my_qth")->text(), QStringLiteral("川越"));
        for (const char* name : {"save", "delete", "cancel"})
            QVERIFY(child<QPushButton>(&dialog, name)->isEnabled());
    }

    void save_takes_band_and_mode_from_the_kind() {
        Desk desk;
        // A CB log whose line was written with another radio's band and mode.
        desk.write("2026_" + OWN + "_CB.txt", {kv("2026-09-17", "21:05", "351", "DIGITAL", "ちばCD2")});
        FreeEditDialog dialog(desk.hit("ちばCD2"), desk.prompter);
        child<QLineEdit>(&dialog, "remarks")->setText(QStringLiteral("移動運用"));
        // The sent report is changed and the received one left alone, so a save that swapped the
        // two would show in the expected line.
        child<QLineEdit>(&dialog, "sent")->setText(QStringLiteral("55"));
        dialog.save();
        QVERIFY2(dialog.saved, qPrintable(status_of(&dialog)));
        QVERIFY(!dialog.deleted);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Only remarks and the sent report were typed, yet 351 becomes 27 and DIGITAL becomes AM:
        // saving a CB contact sets the band and mode of CB whatever the old line said.
        QCOMPARE(
            desk.bytes("2026_" + OWN + "_CB.txt"),
            BOM +
                "2026-09-17 | 21:05 JST | 27 | AM | ちばCD2 | 55 | 59 | 新宿 | 川越 | 移動運用 |  \\\\\r\n");
        QVERIFY(desk.prompter.seen.isEmpty());
    }

    // Return typed in a field presses the save, never the deletion; the deletion is no default.
    void return_in_a_field_saves() {
        Desk desk;
        desk.write("2026_" + OWN + "_CB.txt", {kv("2026-09-17", "21:05", "27", "AM", "ちばCD2")});
        FreeEditDialog dialog(desk.hit("ちばCD2"), desk.prompter);
        // The dialog has to be on screen here, since the key press depends on the keyboard focus
        // and on the dialog's default button.
        kavlo::test::show_and_settle(dialog);
        auto* remove = child<QPushButton>(&dialog, "delete");
        QVERIFY(!remove->isDefault() && !remove->autoDefault());
        QVERIFY(child<QPushButton>(&dialog, "save")->isDefault());
        QLineEdit* remarks = child<QLineEdit>(&dialog, "remarks");
        remarks->setFocus();
        remarks->setText(QStringLiteral("移動運用"));
        kavlo::test::press_key(dialog, Qt::Key_Return);
        // A deletion would have asked first, so an empty list shows that Return did not reach that
        // button.
        QVERIFY(desk.prompter.seen.isEmpty());
        QVERIFY2(dialog.saved && !dialog.deleted, qPrintable(status_of(&dialog)));
        QCOMPARE(desk.bytes("2026_" + OWN + "_CB.txt"),
                 BOM + kv("2026-09-17", "21:05", "27", "AM", "ちばCD2", "移動運用"));
    }

    void a_new_year_moves_the_contact_without_a_question() {
        Desk desk;
        desk.seed();
        const std::string from = "2026_" + OWN + "_LCR_IC-R1.txt";
        const std::string to = "2025_" + OWN + "_LCR_IC-R1.txt";
        // The seed has no LCR log for 2025, so this save has to create the target log as well as
        // empty the source.
        FreeEditDialog dialog(desk.hit("とうきょうAB1", "LCR"), desk.prompter);
        child<QLineEdit>(&dialog, "date")->setText(QStringLiteral("2025-12-31"));
        dialog.save();
        QVERIFY2(dialog.saved, qPrintable(status_of(&dialog)));
        // A free-radio contact changes its year without asking; the amateur edit dialog asks
        // before the same step.
        QVERIFY(desk.prompter.seen.isEmpty());
        // The old log remains as a file with nothing but its mark; it is not deleted with its last
        // contact.
        QCOMPARE(desk.bytes(from), BOM);
        QCOMPARE(desk.bytes(to), BOM + kv("2025-12-31", "21:05", "142/146", "DIGITAL", "とうきょうAB1"));
        // A completed move leaves one journal with the ending .done.json in the free-radio journal
        // folder.
        QCOMPARE(count_done_journals(desk.root.path() / "bak" / "year_moves_flr"), 1);
        // The other kinds' and stations' logs are untouched.
        QCOMPARE(desk.bytes("2025_" + OWN + "_DCR.txt"),
                 BOM + kv("2025-05-01", "10:00", "351", "DIGITAL", "かながわEF3"));
    }

    // What the free-radio rules refuse, or a log that changed or cannot be read, writes nothing and
    // leaves the fields as typed.
    void refused_saves_write_nothing_data() {
        // An empty status means that any message will do. The last column says how the log is
        // disturbed: "bad line" before the dialog opens, "outsider" after it.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("disturb");
        QTest::newRow("line separator")
            << "remarks" << QStringLiteral("山頂\u2028追記") << "REMARKS内に |、改行、タブは使用できません。"
            << "";
        QTest::newRow("next line") << "his_qth" << QStringLiteral("新宿\u0085区")
                                   << "HIS_QTH内に |、改行、タブは使用できません。"
                                   << "";
        // The bar separates the columns of a log line, so one inside a field would shift all the
        // columns after it.
        QTest::newRow("column bar") << "my_qth"
                                    << "川越|坂戸"
                                    << "MY_QTH内に |、改行、タブは使用できません。"
                                    << "";
        QTest::newRow("kanji call")
            << "call"
            << "千葉CD2"
            << "相手コールサインは平仮名と英数字で入力してください。漢字・カナは使用しません。"
            << "";
        QTest::newRow("changed since the search") << "remarks"
                                                  << "x"
                                                  << ""
                                                  << "outsider";
        QTest::newRow("log with issues") << "remarks"
                                         << "x"
                                         << ""
                                         << "bad line";
    }
    void refused_saves_write_nothing() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, status);
        QFETCH(QString, disturb);
        Desk desk;
        const std::string name = "2026_" + OWN + "_CB.txt";
        std::vector<std::string> lines{kv("2026-09-18", "08:00", "27", "AM", "ちばCD2")};
        // Added before the search, so the hit already comes from a log with an uninterpretable
        // line.
        if (disturb == "bad line") lines.push_back("手で書き足した行\r\n");
        desk.write(name, lines);
        FreeEditDialog dialog(desk.hit("ちばCD2"), desk.prompter);
        // Done after the dialog has taken its hit, so the hit describes a line that is no longer
        // in the log. Rewriting the log earlier would give a fresh hit and nothing to refuse.
        if (disturb == "outsider")
            desk.write(name, {kv("2026-09-18", "08:00", "27", "AM", "ちばCD2", "外から")});
        // Taken after the disturbance, since the outside change itself has to survive the refused
        // save.
        const std::string before = desk.bytes(name);
        child<QLineEdit>(&dialog, field.toLatin1().constData())->setText(typed);
        dialog.save();
        QVERIFY(!dialog.saved);
        if (!status.isEmpty()) {
            QCOMPARE(status_of(&dialog), status);
        } else {
            QVERIFY(!status_of(&dialog).isEmpty());
        }
        QCOMPARE(desk.bytes(name), before);
        QCOMPARE(child<QLineEdit>(&dialog, field.toLatin1().constData())->text(), typed);
        // The deletion fails the same way on a changed or unreadable log.
        if (!disturb.isEmpty()) {
            // The Yes is there so that an unanswered or declined question cannot be what stops the
            // deletion; the state of the log has to do it.
            desk.prompter.answer(QStringLiteral("Yes"));
            dialog.delete_record();
            QVERIFY(!dialog.saved && !dialog.deleted);
            QCOMPARE(desk.bytes(name), before);
        }
        QVERIFY(!fs::exists(desk.root.path() / "bak" / "year_moves_flr") ||
                count_done_journals(desk.root.path() / "bak" / "year_moves_flr") == 0);
    }

    void delete_asks_with_no_as_default() {
        Desk desk;
        desk.seed();
        const std::string name = "2026_" + OWN + "_CB.txt";
        const std::string before = desk.bytes(name);
        FreeEditDialog dialog(desk.hit("ちばCD2"), desk.prompter);
        desk.prompter.answer(QStringLiteral("No"));
        dialog.delete_record();
        QCOMPARE(desk.prompter.seen.size(), 1);
        // A reference into the list of questions, so it is read before the second deletion adds
        // another one.
        const kavlo::test::Prompt& asked = desk.prompter.seen.front();
        QCOMPARE(asked.title, QStringLiteral("交信の削除確認"));
        QCOMPARE(asked.text, QStringLiteral("2026-09-18 08:00 JST　ちばCD2\nこの交信を削除しますか？"));
        QCOMPARE(asked.buttons, (QStringList{"Yes", "No"}));
        QCOMPARE(asked.default_button, QStringLiteral("No"));
        QVERIFY(!dialog.saved);
        QCOMPARE(desk.bytes(name), before);

        // After a No the same dialog remains usable, and the hit it holds is still good for the
        // deletion.
        desk.prompter.answer(QStringLiteral("Yes"));
        dialog.delete_record();
        // A deletion sets both flags, so a caller that looks at saved alone still learns that the
        // log was written.
        QVERIFY(dialog.saved && dialog.deleted);
        QCOMPARE(desk.bytes(name), BOM + kv("2026-09-16", "20:00", "27", "AM", "とうきょうAB1"));
    }

    // The search window opens the edit of its current row and searches again with the same criteria
    // after a write; the edited contact may drop out.
    void edit_from_the_search_window() {
        Desk desk;
        desk.seed();
        std::vector<std::string> opened;
        bool write = false;
        // The function given here stands in for the edit dialog. Its return value tells the window
        // whether something was written and so whether to search again. It captures opened and
        // write by reference; both are declared ahead of the dialog and outlive it.
        FreeSearchDialog dialog(desk.open_repo(), desk.prompter, OWN, nullptr, false,
                                [&](QWidget*, const Hit& hit) {
                                    opened.push_back(hit.qso().call);
                                    // Applying an empty value removes the contact from the log,
                                    // which is why its row is gone after the next search.
                                    if (write) hit.apply(std::nullopt);
                                    return write;
                                });
        dialog.kind_box()->setCurrentText(QStringLiteral("CB"));
        kavlo::test::show_and_settle(dialog);
        dialog.run_search();
        // One row per contact, without the amateur table's check boxes.
        QStringList first;
        for (int c = 0; c < 10; ++c) first << dialog.model()->index(0, c).data().toString();
        QCOMPARE(first, (QStringList{"ちばCD2", "2026-09-18", "08:00", "CB", "59", "59", "新宿", "川越",
                                     "山頂", ""}));
        QVERIFY(!dialog.model()->flags(dialog.model()->index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
        QVERIFY(!dialog.model()->index(0, 0).data(Qt::CheckStateRole).isValid());
        QVERIFY(dialog.model()->checked().empty());
        auto* edit = child<QPushButton>(&dialog, "edit");
        QVERIFY(!edit->isEnabled());
        dialog.edit_selected();  // no current row: nothing
        QVERIFY(opened.empty());

        auto* table = child<QTableView>(&dialog, "results");
        // Rows are newest first, so row 1 of the two CB contacts is the one of the 16th, とうきょうAB1.
        table->selectRow(1);
        QVERIFY(edit->isEnabled());
        edit->click();
        QCOMPARE(opened, (std::vector<std::string>{"とうきょうAB1"}));
        QCOMPARE(dialog.model()->rowCount(), 2);  // nothing saved: no new search

        write = true;
        table->selectRow(0);
        // The signal is emitted directly in place of a mouse double click; the cell is in the time
        // column, and the whole contact is still opened.
        emit table->doubleClicked(dialog.model()->index(0, 2));
        QCOMPARE(opened.back(), std::string("ちばCD2"));
        // One row is left because the new search kept the kind CB. With the kind set back to すべて
        // the LCR and DCR contacts would show too.
        QCOMPARE(column(dialog, 0), QStringList{"とうきょうAB1"});
        QCOMPARE(dialog.kind_box()->currentText(), QStringLiteral("CB"));
        // The new search leaves no current row, so the button is off until a row is chosen again.
        QVERIFY(!edit->isEnabled());
    }

    // Without an editor given, the window's own edit dialog opens over it.
    void the_default_editor_is_the_free_edit_dialog() {
        Desk desk;
        desk.seed();
        FreeSearchDialog dialog(desk.open_repo(), desk.prompter, OWN);
        dialog.run_search();
        child<QTableView>(&dialog, "results")->selectRow(0);
        QString seen;
        // Set up before edit_selected(), because the dialog has to be read and cancelled while
        // that call is still running.
        when_open<FreeEditDialog>([&](FreeEditDialog& edit) {
            seen = child<QLineEdit>(&edit, "call")->text();
            child<QPushButton>(&edit, "cancel")->click();
        });
        dialog.edit_selected();
        QCOMPARE(seen, QStringLiteral("ちばCD2"));
        // A cancelled edit leaves all four rows in place.
        QCOMPARE(dialog.model()->rowCount(), 4);
    }
};

// Supplies main() with the application object. The include after it brings in the meta-object
// code, which a Q_OBJECT class defined in a .cpp file needs.
QTEST_MAIN(FreeSearchUiTest)
#include "free_search_ui_test.moc"
