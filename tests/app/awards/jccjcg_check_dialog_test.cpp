// The JCC/JCG award checker window offscreen on a data root with a small location master and logs of
// JE7QWX and JE7QWX/1: the station box, the folded prefecture rows, the unit rows built once, the
// applied flags per column, and the refusal to close while a scan runs (held at its start by a seam).

#include "app/awards/jccjcg_check_dialog.h"

#include <QtCore/QEventLoop>
#include <QtCore/QSemaphore>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <atomic>
#include <nlohmann/json.hpp>

#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::awards::JccJcgAwardCheckDialog;
using kavlo::test::named;
using kavlo::test::qt;
using kavlo::test::slurp;
using kavlo::test::spit;
using nlohmann::ordered_json;

namespace {

// Builds one log line of eleven fields parted by " | ", closed by two backslashes and CRLF. Time,
// mode, call and reports are fixed, so the contacts of these tests differ only in date, band, code
// and remarks. Remarks of "CARD.R" make the contact count as confirmed; left empty, it is only
// worked.
std::string rec(const std::string& date, const std::string& band, const std::string& code,
                const std::string& remarks = "") {
    return date + " | 12:00 JST | " + band + " | CW | JA1ABC | 599 | 599 |  |  | " + remarks + " | " + code +
           " \\\\\r\n";
}

// The data root of the scanning tests. The scope member takes the path of the shipped directory,
// so it has to be declared after it; members are destroyed in reverse order, which also ends the
// scope before that directory goes.
struct Root {
    Root() {
        const fs::path book = dir.path() / "logbook";
        fs::create_directories(book);
        const std::string bom = "\xEF\xBB\xBF";
        // Three contacts under the plain call: 0101 confirmed on 7, 0102 worked on 14 and 01001
        // worked on 7. The byte order mark stands once, before the first record.
        spit(book / "2024_JE7QWX_.txt", bom + rec("2024-01-01", "7", "0101", "CARD.R") +
                                            rec("2024-01-02", "14", "0102") +
                                            rec("2024-01-03", "7", "01001"));
        // The portable log adds the confirmed 0102 on 7. The slash of the call cannot stand in a
        // file name, so the name has a hyphen there.
        spit(book / "2024_JE7QWX-1_.txt", bom + rec("2024-01-04", "7", "0102", "CARD.R"));
        const fs::path db = dir.path() / "config" / "db";
        fs::create_directories(db);
        // nlohmann::json turns a braced list into an object only when each element is a pair that
        // starts with a string. The rows are objects themselves, so their list stays an array.
        // 0601 has no contact in either log; it is there to show a prefecture without any result.
        const ordered_json master = {
            {"version", 1},
            {"rows",
             {{{"kind", "JCC"}, {"code", "0101"}, {"name", "北海道札幌市"}},
              {{"kind", "JCC"}, {"code", "0102"}, {"name", "北海道函館市"}},
              {{"kind", "JCG"}, {"code", "01001"}, {"name", "北海道石狩郡当別町"}},
              {{"kind", "JCC"}, {"code", "0601"}, {"name", "宮城県仙台市"}}}},
        };
        spit(db / "locations.json", master.dump());
    }
    kavlo::test::TempDir dir;
    kavlo::test::TempDir shipped;
    kavlo::store::refdata::bundled_sync::ScopedShippedRoot scope{shipped.path()};
};

// Returns at once when no scan is running, since the signal would then never come and the loop
// would not end. There is no time limit here: a scan that never finishes holds the test.
void wait_for_scan(JccJcgAwardCheckDialog& dialog) {
    if (!dialog.scanning()) return;
    QEventLoop loop;
    QObject::connect(&dialog, &JccJcgAwardCheckDialog::scan_finished, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

// QtTest runs the private slots in the order of their declaration. Each one builds its own root,
// repository and dialog, so none depends on what another left on disk.
class JccJcgCheckDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void withoutLogsNothingToScan();
    void prefectureRowsUnitsAndFlags();
    void anEmptyLocationListIsSaidNotCountedAsZero();
    void closingDuringAScanIsRefused();
    void startAndCloseLoop();
};

void JccJcgCheckDialogTest::withoutLogsNothingToScan() {
    kavlo::test::TempDir root;
    kavlo::store::storage::Repository repo(root.path());
    kavlo::test::ScriptedPrompter prompter;
    JccJcgAwardCheckDialog dialog(repo, "JE7QWX", nullptr, &prompter);
    auto* own = named<QComboBox>(dialog, "own");
    QCOMPARE(own->currentText(), qt("ログがありません"));
    QVERIFY(!own->isEnabled());
    QVERIFY(!named<QPushButton>(dialog, "run")->isEnabled());
    // A direct call passes by the disabled button, so this shows that start() itself refuses when
    // there is no log.
    dialog.start();
    QVERIFY(!dialog.scanning());
}

void JccJcgCheckDialogTest::anEmptyLocationListIsSaidNotCountedAsZero() {
    Root root;
    // Replaces the four rows that Root wrote. This happens before the dialog exists, so the test
    // does not depend on when the list is read.
    spit(root.dir.path() / "config" / "db" / "locations.json", R"({"version": 1, "rows": []})");
    kavlo::store::storage::Repository repo(root.dir.path());
    kavlo::test::ScriptedPrompter prompter;
    JccJcgAwardCheckDialog dialog(repo, "JE7QWX", nullptr, &prompter);
    named<QPushButton>(dialog, "run")->click();
    wait_for_scan(dialog);
    // The files are still read and counted, 3 + 1 contacts, but no match count is given: a zero
    // would look like a real result. The path is made absolute and normalized on the test's side
    // to equal the one shown.
    QCOMPARE(named<QLabel>(dialog, "status")->text(),
             qt("2ファイル・4交信を読みました。JCC/JCG所在地リストがありません（Kavloには同梱していません）。"
                "JCC/JCGコードを照合できないため、一致は数えていません。locations.json を " +
                kavlo::store::kit::path_utf8(
                    (fs::absolute(root.dir.path()) / "config" / "db").lexically_normal()) +
                " に置いてください。"));
}

void JccJcgCheckDialogTest::prefectureRowsUnitsAndFlags() {
    Root root;
    kavlo::store::storage::Repository repo(root.dir.path());
    kavlo::test::ScriptedPrompter prompter;
    JccJcgAwardCheckDialog dialog(repo, "je7qwx/1", nullptr, &prompter);
    // The call was given in lower case and with /1; the box shows the plain call in capitals.
    QCOMPARE(named<QComboBox>(dialog, "own")->currentText(), "JE7QWX");
    auto* tree = named<QTreeWidget>(dialog, "tree");
    QCOMPARE(tree->columnCount(), 4);

    named<QPushButton>(dialog, "run")->click();
    wait_for_scan(dialog);
    QCOMPARE(named<QLabel>(dialog, "status")->text(),
             qt("2ファイル・4交信を確認、JCC/JCGコード一致 "
                "4交信。都道府県は折りたたみ表示で、開いた県だけ詳細を読み込みます。"));
    // The band columns come only with a scan: 4 fixed ones before it, 29 after it.
    QCOMPARE(tree->columnCount(), 4 + 25);
    QCOMPARE(tree->headerItem()->text(4), "135k");
    // The first two digits of the code give the prefecture. 06 has a row although nothing was
    // worked there, so the rows follow the location list and not the logs.
    QCOMPARE(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* hokkaido = tree->topLevelItem(0);
    // Both JCC codes are confirmed only because the portable log is counted too: 0102 in the plain
    // log has no card. The one JCG code, 01001, is worked but not confirmed, which leaves 1 for
    // CFM.
    QCOMPARE(hokkaido->text(0), qt("01.北海道\u3000全JCC-QSL済\u3000全JCG-交信済\u3000（CFM 残JCG 1）"));
    QCOMPARE(tree->topLevelItem(1)->text(0), qt("06.宮城県\u3000（CFM 残JCC 1）"));
    const int col7 = 4 + 5;  // 0.135 0.475 1.8 1.9 3.5 7
    QCOMPARE(tree->headerItem()->text(col7), "7");
    // Column 3 counts over all bands. It equals the count for 7 here because both confirmed
    // contacts, 0101 and 0102, were made on that band.
    QCOMPARE(hokkaido->text(3), qt("QSL済 2  申請済 0"));
    QCOMPARE(hokkaido->text(col7), qt("QSL済 2  申請済 0"));
    QCOMPARE(hokkaido->childCount(), 0);  // built on first opening

    hokkaido->setExpanded(true);
    QCOMPARE(hokkaido->childCount(), 3);
    // The cell widget is kept to compare its address after closing and opening again; equal texts
    // alone would not show that the row was reused.
    QWidget* cell = tree->itemWidget(hokkaido->child(0), col7);
    hokkaido->setExpanded(false);
    hokkaido->setExpanded(true);
    QCOMPARE(hokkaido->childCount(), 3);
    QCOMPARE(tree->itemWidget(hokkaido->child(0), col7), cell);  // the same rows, not built again
    QCOMPARE(hokkaido->child(0)->text(1), "0101");
    QCOMPARE(cell->findChild<QLabel*>()->text(), qt("QSL済"));

    // A tick in the "7" column: that column's applied count only, not the all-band flag.
    auto* tick7 = named<QCheckBox>(*tree, "applied_0101_7");
    tick7->setChecked(true);
    QCOMPARE(hokkaido->text(col7), qt("QSL済 2  申請済 1"));
    QCOMPARE(hokkaido->text(3), qt("QSL済 2  申請済 0"));
    // The flag boxes are named by code and band, with an asterisk for all bands.
    QVERIFY(!named<QCheckBox>(*tree, "applied_0101_*")->isChecked());
    const ordered_json file = kavlo::store::kit::json_text::parse(
        slurp(root.dir.path() / "config" / "award_applications.json").value());
    // The tick is already on disk. The key is itself a JSON array written as text: plain call,
    // kind, code and band.
    QCOMPARE(file["entries"].begin().key(), std::string(R"(["JE7QWX", "JCC", "0101", "7"])"));

    // A file the store cannot read: the tick goes back and the user is told.
    spit(root.dir.path() / "config" / "award_applications.json", "{\"schema\": 2, \"entries\": {}}\n");
    auto* all = named<QCheckBox>(*tree, "applied_01001_*");
    all->setChecked(true);
    QVERIFY(!all->isChecked());
    // The prompter has recorded since the start of the test, so a count of 1 also shows that the
    // scan and the first tick raised no message.
    QCOMPARE(prompter.seen.size(), 1);
    QCOMPARE(prompter.seen[0].title, qt("保存できません"));

    // Another scan without the portable forms.
    spit(root.dir.path() / "config" / "award_applications.json", "{\"schema\": 1, \"entries\": {}}\n");
    // The file has schema 1 again by now. Without the portable log, 1 file and its 3 contacts
    // remain of the 2 files and 4 contacts.
    named<QCheckBox>(dialog, "portable")->setChecked(false);
    named<QPushButton>(dialog, "run")->click();
    wait_for_scan(dialog);
    QVERIFY(named<QLabel>(dialog, "status")->text().startsWith(qt("1ファイル・3交信")));
}

void JccJcgCheckDialogTest::closingDuringAScanIsRefused() {
    Root root;
    kavlo::store::storage::Repository repo(root.dir.path());
    kavlo::test::ScriptedPrompter prompter;
    JccJcgAwardCheckDialog dialog(repo, "JE7QWX", nullptr, &prompter);
    kavlo::test::show_and_settle(dialog);
    // The semaphore starts at zero, so the probe blocks the scan until the release below. The
    // checks in between therefore meet a running scan and do not depend on timing.
    QSemaphore gate;
    dialog.set_scan_probe([&] { gate.acquire(); });
    dialog.start();
    QVERIFY(dialog.scanning());
    QVERIFY(!named<QPushButton>(dialog, "close")->isEnabled());
    QVERIFY(!named<QPushButton>(dialog, "run")->isEnabled());
    // Besides the disabled button there are two more ways out, reject() and close(), and each has
    // to be refused on its own.
    dialog.reject();  // Escape
    QVERIFY(dialog.isVisible());
    QCOMPARE(named<QLabel>(dialog, "status")->text(), qt("集計中です。完了してから閉じてください。"));
    dialog.close();  // the window's close box
    QVERIFY(dialog.isVisible());
    gate.release();
    wait_for_scan(dialog);
    QVERIFY(dialog.result() != nullptr);  // never interrupted: it ran to its end
    QVERIFY(named<QPushButton>(dialog, "close")->isEnabled());
    named<QPushButton>(dialog, "close")->click();
    QVERIFY(!dialog.isVisible());
}

// Scans started and windows closed in a row, one torn down while scanning: run under ThreadSanitizer.
void JccJcgCheckDialogTest::startAndCloseLoop() {
    Root root;
    kavlo::store::storage::Repository repo(root.dir.path());
    kavlo::test::ScriptedPrompter prompter;
    // The reject() comes right after the start, without a probe to hold the scan. wait_for_scan
    // copes with both cases, a scan still running and one already over, and a result must be there
    // either way.
    for (int round = 0; round < 3; ++round) {
        JccJcgAwardCheckDialog dialog(repo, "JE7QWX", nullptr, &prompter);
        dialog.start();
        dialog.reject();
        wait_for_scan(dialog);
        QVERIFY(dialog.result() != nullptr);
    }
    // On the heap, so that the test picks the moment of destruction, straight after start(). The
    // repository and the prompter are declared earlier and outlive the dialog.
    auto dialog = std::make_unique<JccJcgAwardCheckDialog>(repo, "JE7QWX", nullptr, &prompter);
    dialog->start();
    dialog.reset();
}

// The class with Q_OBJECT stands in a .cpp file, so its moc output has to be included here, after
// the class.
QTEST_MAIN(JccJcgCheckDialogTest)
#include "jccjcg_check_dialog_test.moc"
