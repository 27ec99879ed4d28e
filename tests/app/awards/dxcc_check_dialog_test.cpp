// The DXCC checker window offscreen on a data root with a small country table and logs of JE7QWX,
// JE7QWX/1 and another station: the table per band, the applied flags, the refusal to close while a
// scan runs (the scan held at its first cancellation test by a seam, so the test never races it), and
// the hand-off of a contact to the log search window.

#include "app/awards/dxcc_check_dialog.h"

#include <QtCore/QEventLoop>
#include <QtCore/QSemaphore>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTableWidget>
#include <atomic>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/records/search_ui.h"
#include "store/kit/json_text.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::awards::DxccCheckDialog;
using kavlo::test::named;
using kavlo::test::qt;
using kavlo::test::slurp;
using kavlo::test::spit;
using nlohmann::ordered_json;

namespace {

// Builds one log line whose fields are split by " | " and which ends in two backslashes and CRLF.
// Time, mode and reports are fixed, so contacts differ only in what the tests look at:
// rec("2024-01-02", "7", "TA1AA", "Turkey", "CARD.R") has 7 as its third field and CARD.R as its
// tenth.
std::string rec(const std::string& date, const std::string& band, const std::string& call,
                const std::string& qth, const std::string& remarks = "") {
    return date + " | 12:00 JST | " + band + " | CW | " + call + " | 599 | 599 | " + qth + " |  | " +
           remarks + " |  \\\\\r\n";
}

// Each test declares its Root first, so the directory is destroyed after the repository and the
// dialog that work on it.
struct Root {
    Root() {
        const fs::path book = dir.path() / "logbook";
        fs::create_directories(book);
        const std::string bom = "\xEF\xBB\xBF";
        // The remarks CARD.R here and LoTW.R in the /1 log are what make a contact count as QSL済.
        // W1AW is expected under Hawaii, which only its QTH text names, and C7A/MM has no QTH at
        // all.
        spit(book / "2024_JE7QWX_.txt", bom + rec("2024-01-02", "7", "TA1AA", "Turkey", "CARD.R") +
                                            rec("2024-01-03", "14", "W1AW", "Honolulu Hawaii BL11") +
                                            rec("2024-01-04", "7", "C7A/MM", ""));
        spit(book / "2023_JE7QWX-1_.txt", bom + rec("2023-05-05", "SAT", "J68AA", "St. Lucia") +
                                              rec("2023-05-06", "7", "W1AW", "Hawaii", "LoTW.R"));
        // The same call, band and QTH as in the /1 log, but for another station: were it counted
        // for JE7QWX, Hawaii's total would be 3 instead of 2.
        spit(book / "2024_JA1ZZZ_.txt", bom + rec("2024-01-02", "7", "W1AW", "Hawaii"));
        const fs::path db = dir.path() / "config" / "db";
        fs::create_directories(db);
        for (const char* name : {"cty.dat", "cty_meta.json", "country_history.json"})
            fs::copy_file(fs::path(KAVLO_TEST_DATA) / "awards" / "data" / "dxcc" / name, db / name);
    }
    kavlo::test::TempDir dir;
};

// Returns at once when no scan runs, because the loop ends only on scan_finished and would
// otherwise wait for a signal that need not come.
void wait_for_scan(DxccCheckDialog& dialog) {
    if (!dialog.scanning()) return;
    QEventLoop loop;
    QObject::connect(&dialog, &DxccCheckDialog::scan_finished, &loop, &QEventLoop::quit);
    loop.exec();
}

// The match is exact and case-sensitive. A failed QVERIFY2 leaves only this helper: the test is
// marked failed, but its caller carries on with the old selection.
void choose(QComboBox* box, const QString& text) {
    const int at = box->findText(text);
    QVERIFY2(at >= 0, qPrintable(text));
    box->setCurrentIndex(at);
}

// Needs an item in that column of each row, since item() gives null for a cell that was never set.
QStringList column(QTableWidget* table, int col) {
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) out << table->item(r, col)->text();
    return out;
}

QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

}  // namespace

// QtTest runs the slots one after another. Each builds its own data root, repository and dialog,
// so no flag or changed file carries over from one to the next.
class DxccCheckDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void tableBandsAndFlags();
    void closingDuringAScanStopsItFirst();
    void contactHandsOffToTheSearchWindow();
    void startAndCloseLoop();
};

void DxccCheckDialogTest::tableBandsAndFlags() {
    Root root;
    kavlo::store::storage::Repository repo(root.dir.path());
    kavlo::test::ScriptedPrompter prompter;
    DxccCheckDialog dialog(repo, nullptr, &prompter);
    auto* own = named<QComboBox>(dialog, "own");
    // The logs of JE7QWX and JE7QWX/1 share one entry, so choosing JE7QWX scans both files.
    QCOMPARE(items(own), (QStringList{qt("選択してください"), "JA1ZZZ", "JE7QWX"}));
    dialog.start();  // nothing chosen: nothing happens
    QVERIFY(!dialog.scanning());

    choose(own, "JE7QWX");
    named<QPushButton>(dialog, "show")->click();
    wait_for_scan(dialog);
    auto* table = named<QTableWidget>(dialog, "entities");
    // Rows are in name order. The name at the time of the contact is added only where it differs
    // from the current one, so Hawaii stands alone.
    QCOMPARE(column(table, 0), (QStringList{"Hawaii", qt("Saint Lucia ／記録年代名：St. Lucia"),
                                            qt("Turkey ／記録年代名：Asiatic Turkey")}));
    // Columns 2, 3 and 4 are contacts without QSL, contacts with QSL and their sum: Hawaii 1 + 1 =
    // 2, Saint Lucia 1 + 0 = 1, Turkey 0 + 1 = 1.
    QCOMPARE(column(table, 2), (QStringList{"1", "1", "0"}));
    QCOMPARE(column(table, 3), (QStringList{"1", "0", "1"}));
    QCOMPARE(column(table, 4), (QStringList{"2", "1", "1"}));
    QCOMPARE(named<QLabel>(dialog, "summary")->text(),
             qt("交信済エンティティ数（未QSLを含む）：3\u3000／\u3000QSL済エンティティ数：2\u3000／\u3000"
                "申請済エンティティ数：0\u3000（うち削除済：0／0）"));
    // The two files hold five contacts. Four are in the table (2 + 1 + 1), and C7A/MM, which no
    // row shows, is the one left for checking.
    QCOMPARE(named<QLabel>(dialog, "status")->text(),
             qt("2ファイル・4交信。要確認 1件／読込問題 0件。QSL済はKavloの受領記録による参考集計です。"));
    QVERIFY(named<QPushButton>(dialog, "unresolved")->isEnabled());
    auto* band = named<QComboBox>(dialog, "band");
    QCOMPARE(items(band), (QStringList{qt("全バンド"), "7", "14", "SAT"}));

    // One band: only its contacts, and the status counts only those.
    choose(band, "SAT");
    QCOMPARE(column(table, 0), (QStringList{qt("Saint Lucia ／記録年代名：St. Lucia")}));
    // The file count stays at 2 although only the /1 log has a SAT contact; just the contact count
    // follows the band.
    QVERIFY(named<QLabel>(dialog, "status")->text().startsWith(qt("2ファイル・1交信。")));

    // The "7" flag and the "*" flag are separate entries.
    choose(band, "7");
    QCOMPARE(column(table, 0), (QStringList{"Hawaii", qt("Turkey ／記録年代名：Asiatic Turkey")}));
    // A row's "Open" lists the entity the row shows now, in the chosen band, whether its button was
    // kept from an earlier drawing (row 0) or made for it (row 1).
    for (const auto& [button, title] :
         {std::pair{"open_0", "Hawaii — 交信一覧"}, std::pair{"open_1", "Turkey — 交信一覧"}}) {
        // The empty title and the -1 make the comparisons fail if the list never opens. The
        // handler is set before the click because the list must open and be accepted within it.
        QString shown;
        int contacts = -1;
        kavlo::test::when_visible([](QWidget& top) { return top.objectName() == "contact_list"; },
                                  [&](QWidget& list) {
                                      shown = list.windowTitle();
                                      contacts = named<QTableView>(list, "contacts")->model()->rowCount();
                                      qobject_cast<QDialog*>(&list)->accept();
                                  });
        named<QPushButton>(dialog, button)->click();
        QCOMPARE(shown, qt(title));
        // Hawaii has two contacts over all bands but one on 7, so a list that ignored the band
        // would show 2.
        QCOMPARE(contacts, 1);
    }
    table->item(1, 1)->setCheckState(Qt::Checked);
    QVERIFY(named<QLabel>(dialog, "summary")->text().contains(qt("申請済エンティティ数：1")));
    choose(band, qt("全バンド"));
    // Turkey is row 1 on band 7 but row 2 over all bands, where its tick for 7 must not appear.
    QCOMPARE(table->item(2, 1)->checkState(), Qt::Unchecked);
    table->item(2, 1)->setCheckState(Qt::Checked);
    // The file is read right after the second tick, so a tick has to be saved at once and not when
    // the window closes.
    const ordered_json file = kavlo::store::kit::json_text::parse(
        slurp(root.dir.path() / "config" / "award_applications.json").value());
    // A key is itself a JSON array in text form: station, award, entity code and band.
    // ordered_json keeps the file's order, so the first tick comes first.
    QStringList keys;
    for (const auto& [key, value] : file["entries"].items()) keys << qt(key);
    QCOMPARE(keys, (QStringList{R"(["JE7QWX", "DXCC", "TA", "7"])", R"(["JE7QWX", "DXCC", "TA", "*"])"}));

    // A file the store cannot read: the tick goes back and the user is told.
    spit(root.dir.path() / "config" / "award_applications.json", "{\"schema\": 2, \"entries\": {}}\n");
    table->item(0, 1)->setCheckState(Qt::Checked);
    QCOMPARE(table->item(0, 1)->checkState(), Qt::Unchecked);
    // Exactly one message: taking the tick back changes the item again, and that must not start a
    // second save.
    QCOMPARE(prompter.seen.size(), 1);
    QCOMPARE(prompter.seen[0].title, qt("保存できません"));
    QCOMPARE(prompter.seen[0].text, qt("アワード申請済データを読めません: unknown format"));

    // Another station clears the result.
    choose(own, "JA1ZZZ");
    // Choosing the station is enough to empty the table; no new scan has been started.
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!named<QPushButton>(dialog, "unresolved")->isEnabled());
    QVERIFY(dialog.result() == nullptr);
}

void DxccCheckDialogTest::closingDuringAScanStopsItFirst() {
    Root root;
    kavlo::store::storage::Repository repo(root.dir.path());
    kavlo::test::ScriptedPrompter prompter;
    DxccCheckDialog dialog(repo, nullptr, &prompter);
    kavlo::test::show_and_settle(dialog);
    QSemaphore gate;
    std::atomic<bool> first{true};
    // The probe runs on the scan's thread, hence the atomic. exchange(false) returns true only for
    // the first call, which blocks on the empty semaphore; later calls pass. It holds gate and
    // first by reference, so the scan must end before they go out of scope.
    dialog.set_scan_probe([&] {
        if (first.exchange(false)) gate.acquire();
    });
    choose(named<QComboBox>(dialog, "own"), "JE7QWX");
    dialog.start();
    QVERIFY(dialog.scanning());
    // With the scan held at the gate it cannot end by itself before the checks, so the refusal is
    // certain to be seen.
    named<QPushButton>(dialog, "close")->click();
    QVERIFY(dialog.isVisible());
    QCOMPARE(named<QLabel>(dialog, "status")->text(), qt("集計を停止しています。完了後に閉じてください。"));
    dialog.close();  // the window's close box is refused the same way
    QVERIFY(dialog.isVisible());
    // Only now can the scan go on, notice the stop requested by the closing attempts and end
    // without a result.
    gate.release();
    wait_for_scan(dialog);
    QCOMPARE(named<QLabel>(dialog, "status")->text(), qt("集計を中止しました。"));
    QCOMPARE(named<QTableWidget>(dialog, "entities")->rowCount(), 0);
    QVERIFY(dialog.result() == nullptr);
    named<QPushButton>(dialog, "close")->click();
    QVERIFY(!dialog.isVisible());
    // result() is this dialog's scan result, a pointer, and not the accepted or rejected code of
    // QDialog.
    QCOMPARE(dialog.result(), nullptr);
}

void DxccCheckDialogTest::contactHandsOffToTheSearchWindow() {
    Root root;
    kavlo::store::storage::Repository repo(root.dir.path());
    kavlo::test::ScriptedPrompter prompter;
    DxccCheckDialog dialog(repo, nullptr, &prompter);
    kavlo::test::show_and_settle(dialog);
    choose(named<QComboBox>(dialog, "own"), "JE7QWX");
    dialog.start();
    wait_for_scan(dialog);

    QString file_filter, call_filter;
    int hits = -1;
    kavlo::test::when_visible([](QWidget& top) { return top.objectName() == "contact_list"; },
                              [&](QWidget& list) {
                                  auto* view = named<QTableView>(list, "contacts");
                                  QCOMPARE(view->model()->rowCount(), 2);
                                  QCOMPARE(view->model()->index(0, 6).data().toString(), qt("QSL済"));
                                  QCOMPARE(view->model()->index(0, 7).data().toString(),
                                           "2023_JE7QWX-1_.txt");
                                  QCOMPARE(view->model()->index(1, 6).data().toString(), qt("未QSL"));
                                  // Set before the click is emitted, because the search window
                                  // opens while that click is handled, inside the handler of the
                                  // contact list.
                                  kavlo::test::when_open<kavlo::interchange::SearchDialog>(
                                      [&](kavlo::interchange::SearchDialog& search) {
                                          file_filter = search.filter("filename")->text();
                                          call_filter = search.filter("call")->text();
                                          hits = static_cast<int>(search.result_hits().size());
                                          // Stands in for an edit made in the search window. The
                                          // checker must then ask for a new scan but keep the rows
                                          // it shows.
                                          emit search.logs_changed();
                                          search.reject();
                                      });
                                  emit view->clicked(view->model()->index(0, 2));
                                  qobject_cast<QDialog*>(&list)->accept();
                              });
    named<QPushButton>(dialog, "open_0")->click();  // Hawaii: the /1 log's contact comes first
    QCOMPARE(file_filter, "2023_JE7QWX-1_.txt");
    QCOMPARE(call_filter, "W1AW");
    // W1AW is in all three logs, so the call alone would give three hits; the file name leaves
    // one.
    QCOMPARE(hits, 1);  // the exact file and call: not the other W1AW contacts
    QCOMPARE(named<QLabel>(dialog, "status")->text(),
             qt("ログが変更されました。「表示」で再集計してください。"));
    QCOMPARE(named<QTableWidget>(dialog, "entities")->rowCount(), 3);  // the shown result stays
}

// Scans started and stopped in a row, then one run to its end: run under ThreadSanitizer too.
void DxccCheckDialogTest::startAndCloseLoop() {
    Root root;
    kavlo::store::storage::Repository repo(root.dir.path());
    kavlo::test::ScriptedPrompter prompter;
    for (int round = 0; round < 4; ++round) {
        DxccCheckDialog dialog(repo, nullptr, &prompter);
        choose(named<QComboBox>(dialog, "own"), "JE7QWX");
        dialog.start();
        // Rounds 0 and 2 ask to close straight after the start, while rounds 1 and 3 let the scan
        // finish. A refused reject() leaves the dialog open, so waiting on it is still valid.
        if (round % 2 == 0) dialog.reject();
        wait_for_scan(dialog);
        if (round % 2 == 0) {
            // Either the interruption came in time or the scan had already ended.
            const QString status = named<QLabel>(dialog, "status")->text();
            QVERIFY2(status == qt("集計を中止しました。") || dialog.result() != nullptr, qPrintable(status));
        } else {
            QVERIFY(dialog.result() != nullptr);
        }
    }
    // A window torn down while its scan runs waits for the thread.
    auto dialog = std::make_unique<DxccCheckDialog>(repo, nullptr, &prompter);
    choose(named<QComboBox>(*dialog, "own"), "JE7QWX");
    dialog->start();
    // No wait_for_scan here: the destructor itself has to end the scan, as the repository and the
    // data root go away right after.
    dialog.reset();
}

// Supplies main() with a QApplication, which widgets need. The .moc include below is required
// because a Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(DxccCheckDialogTest)
#include "dxcc_check_dialog_test.moc"
