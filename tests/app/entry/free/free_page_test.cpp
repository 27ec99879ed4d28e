// The free-radio entry page in the main window on a real temporary data root, with the window's clock
// fixed and its messages recorded by a script: the hiragana notice, SET with the year's log made, the
// record into logbook_flr with the kind's band and mode, the history across kinds, and a station whose
// box no longer shows what would be recorded (or whose log could not be made) left unset.

#include "app/entry/free/free_page.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <nlohmann/json.hpp>

#include "app/kit/path_label.h"
#include "app/records/free_search_ui.h"
#include "app/shell/main_window.h"
#include "store/refdata/bundled_sync.h"
#include "tests/app/support/widget_support.h"
#include "tests/app/support/window_desk.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using kavlo::app::entry::FreePage;
using kavlo::test::jst;
using kavlo::test::qt;
using kavlo::test::spit;
using kavlo::test::when_open;
using Json = nlohmann::ordered_json;

namespace {

// A file's bytes; empty when it does not exist.
std::string read(const fs::path& path) { return kavlo::test::slurp(path).value_or(std::string()); }

const std::string BOM = "\xEF\xBB\xBF";
const QString NOTICE = QStringLiteral("Kavloでは平仮名を使います。OK");

std::string line(const char* date, const char* time, const char* call, const char* band, const char* mode,
                 const char* remarks = "") {
    return std::string(date) + " | " + time + " JST | " + band + " | " + mode + " | " + call +
           " | 59 | 59 |  |  | " + remarks + " |  \\\\\r\n";
}

struct Desk : kavlo::test::WindowDesk {
    FreePage* page = nullptr;

    explicit Desk(const std::string& call = {}, const std::string& kind = "DCR",
                  const std::function<void(const fs::path&)>& seed = {})
        : WindowDesk(jst(2026, 5, 3, 9, 41)) {
        const Json tab = {{"id", "f1"},       {"type", "free"},    {"slot", 1},  {"call", call},
                          {"my_qth", "川越"}, {"free_type", kind}, {"model", ""}};
        const Json settings = {{"workspace_sessions", Json::array({tab})}, {"active_workspace_id", "f1"}};
        write_settings(settings.dump());
        if (seed) seed(root.path());
        open();
        page = window->findChild<FreePage*>();
        QVERIFY(page != nullptr);
    }

    template <class T = QWidget>
    T* named(const char* name) const {
        return kavlo::test::named<T>(*page, name);
    }
    QLineEdit* field(const char* name) const { return named<QLineEdit>(name); }
    QComboBox* type() const { return named<QComboBox>("type"); }
    bool entry_enabled() const { return named<QGroupBox>("entryGroup")->isEnabled(); }

    void set_station(const QString& call, const QString& kind = QStringLiteral("DCR")) {
        field("own")->setText(call);
        type()->setCurrentText(kind);
        page->set_station();
    }
    void start(const QString& call) {
        field("call")->setText(call);
        page->start_qso();
    }
    fs::path log(const std::string& name) const { return root / "logbook_flr" / name; }
    QStringList column(int index) const {
        QStringList cells;
        auto* table = named<QTableWidget>("history");
        for (int r = 0; r < table->rowCount(); ++r) cells << table->item(r, index)->text();
        return cells;
    }
    int notices() const {
        int n = 0;
        for (const auto& prompt : prompter.seen) n += prompt.text == NOTICE ? 1 : 0;
        return n;
    }
};

}  // namespace

class FreePageTest : public QObject {
    Q_OBJECT
    // The window reads the shipped reference data (location master, countries).
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped_;

  private slots:
    void initTestCase() { shipped_ = kavlo::test::shipped_reference_data(); }

    // Leaving a callsign field converts katakana (full- or half-width) to hiragana with one notice
    // titled by the field; hiragana and letters pass silently.
    void katakana_becomes_hiragana_with_a_notice_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("title");
        QTest::newRow("own katakana") << "own"
                                      << "サイタマxx000"
                                      << "さいたまXX000"
                                      << "自局コールサイン";
        QTest::newRow("other half-width") << "call"
                                          << "ﾄｳｷｮｳAB1"
                                          << "とうきょうAB1"
                                          << "相手コールサイン";
        QTest::newRow("hiragana lower") << "call"
                                        << "とうきょうab1"
                                        << "とうきょうAB1"
                                        << "";
    }
    void katakana_becomes_hiragana_with_a_notice() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, title);
        Desk desk;
        QLineEdit* editor = desk.field(field.toLatin1().constData());
        editor->setText(typed);
        emit editor->editingFinished();
        QCOMPARE(editor->text(), shown);
        QCOMPARE(desk.notices(), title.isEmpty() ? 0 : 1);
        if (!title.isEmpty()) QCOMPARE(desk.prompter.seen.last().title, title);
    }

    // SET makes the year's log and enables the entry; RETURN stamps the contact; the record writes one
    // line with the kind's band and mode into that log and clears the contact fields.
    void records_into_the_kinds_log_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("band");
        QTest::addColumn<QString>("mode");
        QTest::newRow("DCR") << "DCR"
                             << "351"
                             << "DIGITAL";
        QTest::newRow("ETC") << "ETC"
                             << "N/A"
                             << "N/A";
    }
    void records_into_the_kinds_log() {
        QFETCH(QString, kind);
        QFETCH(QString, band);
        QFETCH(QString, mode);
        Desk desk;
        QVERIFY(!desk.entry_enabled());
        desk.set_station(QStringLiteral("さいたまXX000"), kind);
        QVERIFY(desk.entry_enabled());
        const fs::path log = desk.log("2026_さいたまXX000_" + kind.toStdString() + ".txt");
        QCOMPARE(qt(read(log)), qt(BOM));
        QVERIFY(desk.named<kavlo::app::kit::PathLabel>("path")->text().endsWith(qt(log.filename().string())));
        QCOMPARE(desk.field("band")->text(), band);

        desk.start(QStringLiteral("とうきょうab1"));
        QCOMPARE(desk.field("date")->text(), QStringLiteral("2026-05-03"));
        QCOMPARE(desk.field("time")->text(), QStringLiteral("09:41"));
        desk.field("his_qth")->setText(QStringLiteral("新宿"));
        desk.field("remarks")->setText(QStringLiteral("メモ"));
        desk.page->record();
        QVERIFY2(desk.prompter.seen.isEmpty(), qPrintable(desk.prompter.seen.value(0).text));
        const std::string expected = BOM + "2026-05-03 | 09:41 JST | " + band.toStdString() + " | " +
                                     mode.toStdString() +
                                     " | とうきょうAB1 | 59 | 59 | 新宿 | 川越 | メモ |  \\\\\r\n";
        QCOMPARE(qt(read(log)), qt(expected));
        QVERIFY(desk.named<QLabel>("status")->text().startsWith(
            QStringLiteral("とうきょうAB1 を保存しました：")));
        for (const char* cleared : {"call", "his_qth", "remarks", "date", "time"})
            QVERIFY2(desk.field(cleared)->text().isEmpty(), cleared);
        QCOMPARE(desk.field("my_qth")->text(), QStringLiteral("川越"));
        // The history showed the station with the new contact while the call was still typed.
        QCOMPARE(desk.column(0), QStringList{"とうきょうAB1"});
    }

    // A record without RETURN fails with the record's message and writes nothing.
    void record_without_return_writes_nothing() {
        Desk desk;
        desk.set_station(QStringLiteral("さいたまXX000"));
        desk.field("call")->setText(QStringLiteral("とうきょうAB1"));
        desk.page->record();
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("保存できません"));
        QCOMPARE(qt(read(desk.log("2026_さいたまXX000_DCR.txt"))), qt(BOM));
    }

    // The history lists the other station's contacts of every kind and model of the own callsign,
    // newest first, with the kind in the third column; other own callsigns stay out.
    void history_crosses_kinds() {
        Desk desk({}, "DCR", [](const fs::path& root) {
            spit(root / "logbook_flr" / "2025_さいたまXX000_CB.txt",
                 BOM + line("2025-08-01", "10:00", "とうきょうAB1", "27", "AM", "cb"));
            spit(root / "logbook_flr" / "2026_さいたまXX000_LCR_IC-4300.txt",
                 BOM + line("2026-01-02", "11:00", "とうきょうAB12", "142/146", "DIGITAL", "lcr"));
            spit(root / "logbook_flr" / "2026_ちばYY1_DCR.txt",
                 BOM + line("2026-02-02", "11:00", "とうきょうAB1", "351", "DIGITAL", "other own"));
        });
        desk.set_station(QStringLiteral("さいたまXX000"));
        desk.start(QStringLiteral("とうきょうAB1"));
        QCOMPARE(desk.column(0), (QStringList{"とうきょうAB12", "とうきょうAB1"}));
        QCOMPARE(desk.column(1), (QStringList{"2026-01-02 11:00", "2025-08-01 10:00"}));
        QCOMPARE(desk.column(2), (QStringList{"LCR", "CB"}));
        QCOMPARE(desk.column(5), (QStringList{"lcr", "cb"}));
        QCOMPARE(desk.named<QLabel>("summary")->text(), QStringLiteral("とうきょうAB1 *\u3000過去交信 2件"));
        QCOMPARE(desk.named<QLabel>("overflow")->text(),
                 QStringLiteral("全種類のフリラログを横断しています"));
    }

    // A log that cannot be read is no "0件": the summary and the status line say the logs could not be
    // read, as the amateur pages do.
    void unreadable_logs_are_no_empty_history() {
        Desk desk({}, "DCR", [](const fs::path& root) {
            spit(root / "logbook_flr" / "2025_さいたまXX000_CB.txt", "\xFF\xFE not text");
        });
        desk.set_station(QStringLiteral("さいたまXX000"));
        desk.start(QStringLiteral("とうきょうAB1"));
        QCOMPARE(desk.named<QTableWidget>("history")->rowCount(), 0);
        const QString summary = desk.named<QLabel>("summary")->text();
        QVERIFY2(summary.startsWith(QStringLiteral("ログを再読込できません：")), qPrintable(summary));
        QVERIFY(!summary.contains(QStringLiteral("過去交信")));
        QCOMPARE(desk.named<QLabel>("status")->text(), summary);
    }

    // The history row opens the free-radio edit of that contact, and the menu the free-radio search on
    // the tab's callsign; a write made in either shows in the page's history at once.
    void history_row_and_menu_open_the_free_windows() {
        Desk desk({}, "DCR", [](const fs::path& root) {
            spit(root / "logbook_flr" / "2025_さいたまXX000_CB.txt",
                 BOM + line("2025-08-01", "10:00", "とうきょうAB1", "27", "AM", "cb"));
            spit(root / "logbook_flr" / "2026_さいたまXX000_DCR.txt",
                 BOM + line("2026-01-02", "11:00", "とうきょうAB1", "351", "DIGITAL", "dcr"));
        });
        desk.set_station(QStringLiteral("さいたまXX000"));
        desk.start(QStringLiteral("とうきょうAB1"));
        QString kind_line;
        when_open<kavlo::interchange::FreeEditDialog>([&](kavlo::interchange::FreeEditDialog& edit) {
            kind_line = edit.findChild<QLabel*>(QStringLiteral("owner"))->text();
            edit.findChild<QLineEdit*>(QStringLiteral("remarks"))->setText(QStringLiteral("cb 修正"));
            edit.save();
        });
        desk.page->show_free_history_detail(1);
        QCOMPARE(kind_line, QStringLiteral("種類: CB　機種: 　自局: さいたまXX000"));
        QCOMPARE(desk.column(5), (QStringList{"dcr", "cb 修正"}));

        QAction* menu = nullptr;
        for (QAction* action : desk.window->findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("フリラログ検索・編集")) menu = action;
        }
        QVERIFY(menu != nullptr && menu->isEnabled());
        QString station;
        when_open<kavlo::interchange::FreeSearchDialog>([&](kavlo::interchange::FreeSearchDialog& search) {
            station = search.station_box()->currentText();
            search.run_search();
            search.hits().front().apply(std::nullopt);  // the newest contact, as its edit deletes it
            search.reject();
        });
        menu->trigger();
        QCOMPARE(station, QStringLiteral("さいたまXX000"));
        QCOMPARE(desk.column(5), QStringList{"cb 修正"});
        QVERIFY(desk.prompter.seen.isEmpty());
    }

    // A kind or model changed after SET un-sets the station: nothing is recorded under the SET kind while
    // the box shows another; the next SET records into the new kind's log with its band and mode.
    void changed_kind_or_model_needs_a_new_set_data() {
        QTest::addColumn<bool>("change_model");
        QTest::newRow("kind") << false;
        QTest::newRow("model") << true;
    }
    void changed_kind_or_model_needs_a_new_set() {
        QFETCH(bool, change_model);
        Desk desk;
        desk.set_station(QStringLiteral("さいたまXX000"));
        desk.start(QStringLiteral("とうきょうAB1"));
        if (change_model) {
            desk.named<QComboBox>("model")->setEditText(QStringLiteral("IC-DRC1"));
        } else {
            desk.type()->setCurrentText(QStringLiteral("CB"));
            QCOMPARE(desk.field("band")->text(), QStringLiteral("27"));
        }
        QVERIFY(!desk.entry_enabled());
        QVERIFY(!desk.page->station().has_value());
        QCOMPARE(desk.named<kavlo::app::kit::PathLabel>("path")->text(),
                 QStringLiteral("自局コールサイン・種類をSETしてください"));
        desk.page->record();
        QCOMPARE(qt(read(desk.log("2026_さいたまXX000_DCR.txt"))), qt(BOM));

        desk.page->set_station();
        desk.start(QStringLiteral("とうきょうAB1"));
        desk.page->record();
        const std::string name =
            change_model ? "2026_さいたまXX000_DCR_IC-DRC1.txt" : "2026_さいたまXX000_CB.txt";
        const std::string kind = change_model ? "351 | DIGITAL" : "27 | AM";
        QVERIFY(read(desk.log(name)).find(" | " + kind + " | とうきょうAB1 | ") != std::string::npos);
        QCOMPARE(qt(read(desk.log("2026_さいたまXX000_DCR.txt"))), qt(BOM));
    }

    // A SET whose year log cannot be made reports it and leaves the station unset, entry disabled.
    void failed_set_leaves_the_station_unset() {
        Desk desk;
        desk.set_station(QStringLiteral("さいたまXX000"));
        QVERIFY(desk.entry_enabled());
        fs::remove_all(desk.root / "logbook_flr");
        spit(desk.root / "logbook_flr", "not a folder");
        desk.set_station(QStringLiteral("ちばYY1"));
        QCOMPARE(desk.prompter.seen.last().title, QStringLiteral("フリラログ作成"));
        QVERIFY(!desk.entry_enabled());
        QVERIFY(!desk.page->station().has_value());
    }

    // An invalid own callsign at SET is refused and the station stays as it was.
    void invalid_own_call_keeps_the_station() {
        Desk desk;
        desk.set_station(QStringLiteral("さいたまXX000"));
        desk.field("own")->setText(QStringLiteral("埼玉XX000"));
        desk.page->set_station();
        QCOMPARE(desk.prompter.seen.last().title, QStringLiteral("フリラ自局設定"));
        QVERIFY(desk.entry_enabled());
        QCOMPARE(desk.page->station()->call, std::string("さいたまXX000"));
    }

    // A saved free-radio tab with a callsign SETs itself when loaded.
    void loaded_tab_sets_itself() {
        Desk desk("さいたまXX000", "特小");
        QVERIFY(desk.entry_enabled());
        QCOMPARE(desk.field("band")->text(), QStringLiteral("422"));
        QVERIFY(fs::exists(desk.log("2026_さいたまXX000_特小.txt")));
        QCOMPARE(desk.field("sent")->text(), QStringLiteral("59"));
    }
};

QTEST_MAIN(FreePageTest)
#include "free_page_test.moc"
