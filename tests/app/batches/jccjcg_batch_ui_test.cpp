// The JCC/JCG batch dialog offscreen, on a real data root, with the scripted prompter: page 1's mode
// and force rules and refusals, page 2's table (ticks, mode E's exclusive sides), page 3's summary and
// confirmation, and the commit's outcome.

#include "app/batches/jccjcg_batch_ui.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTableView>

#include "store/kit/paths.h"
#include "store/kit/version.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/batches/jccjcg_batch_test.h"

namespace fs = std::filesystem;
namespace b = kavlo::batches;
using kavlo::store::storage::Repository;
using kavlo::test::qso_line;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

// The UTF-8 byte order mark, put once at the head of each log the fixture writes.
const std::string BOM = "\xEF\xBB\xBF";
// The station's call is part of the file name, and the fixture opens the dialog for that same
// call.
const std::string LOG = "2026_JA1XYZ_.txt";

// Two stations with one log each, and the dialog opened for JA1XYZ, so the JA2ZZZ log shows
// whether the list is filtered. The logs are written before the dialog is built, because its list
// is expected to be filled from the start. The dialog is the last member and so is destroyed
// first, while the repository and prompter it was given still exist.
struct Fixture {
    // `lines`: the contacts of the station's one log.
    explicit Fixture(const std::string& lines) {
        root.write(LOG, BOM + lines);
        root.write("2026_JA2ZZZ_.txt", BOM + qso_line("2026-01-01", "09:00", "JA1AAA", "", "", "100101"));
        dialog = std::make_unique<b::JccJcgBatchDialog>(repo, prompter, "JA1XYZ");
    }
    template <class W>
    W* find(const char* name) const {
        W* w = dialog->findChild<W*>(QString::fromLatin1(name));
        // Ends the run on a misspelt or renamed widget, so no caller has to check for null.
        if (w == nullptr) qFatal("no widget %s", name);
        return w;
    }
    QString status() const { return find<QLabel>("status")->text(); }
    QListWidget* logs() const { return find<QListWidget>("logs"); }
    void tick_log() { logs()->item(0)->setCheckState(Qt::Checked); }
    // The mode constants double as the object names of the radio buttons. The copy into a
    // std::string supplies the terminating null that a string_view does not promise; it lives
    // until the whole statement is done.
    void choose(std::string_view mode) { find<QRadioButton>(std::string(mode).c_str())->setChecked(true); }
    // "次へ" on page 1, waiting for the worker.
    void collect() {
        QSignalSpy ended(dialog.get(), &b::JccJcgBatchDialog::collect_ended);
        find<QPushButton>("next")->click();
        // The signal may already have come during the click, for instance with a refusal. wait()
        // counts only new emissions, so calling it then would run into the timeout.
        if (ended.isEmpty()) QVERIFY(ended.wait(20000));
    }
    QAbstractItemModel* model() const { return find<QTableView>("candidates")->model(); }
    void set(int row, int column, bool on) {
        // Writes to the model directly, past the view and its item flags. The result of setData()
        // is dropped, so a test that expects a refusal has to read the cell back with checked().
        model()->setData(model()->index(row, column), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    bool checked(int row, int column) const {
        // A cell without a check state gives an invalid variant, which toInt() turns into 0, the
        // value of Qt::Unchecked.
        return model()->index(row, column).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    }

    kavlo::test::BatchRoot root;
    Repository repo{root.path()};
    ScriptedPrompter prompter;
    std::unique_ptr<b::JccJcgBatchDialog> dialog;
};

// Contacts one minute apart from 00:00, so that each has its own time: i = 125 gives 02:05. Up to
// 1440 of them fit into the one date. Each has a code but no HIS QTH, which makes it a candidate
// for the default mode, code to QTH.
std::string many(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d", i / 60, i % 60);
        out += qso_line("2026-02-01", time, "JA1AAA", "", "", "100101");
    }
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test, and each builds its own fixture, so no choice, tick or
// written log carries over to the next.
class JccJcgBatchDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void page_one_rules() {
        Fixture f(many(1));
        QCOMPARE(f.dialog->windowTitle(), QStringLiteral("Kavlo Ver") + qt(kavlo::store::kit::VERSION) +
                                              QStringLiteral(" — ログ一括処理 JCC/JCG"));
        QCOMPARE(f.dialog->size(), QSize(1220, 760));
        QCOMPARE(f.find<QLabel>("heading")->text(), QStringLiteral("1 / 3\u3000対象ログ・期間・処理方法"));
        // Only the chosen station's logs are listed, unticked.
        QCOMPARE(f.logs()->count(), 1);
        QCOMPARE(f.logs()->item(0)->text(), qt(LOG));
        QCOMPARE(f.logs()->item(0)->checkState(), Qt::Unchecked);
        // The other tests rely on this default when they call collect() without choosing a mode.
        QVERIFY(f.find<QRadioButton>("code_to_qth")->isChecked());
        // The dialog is never shown here, so isVisible() would be false for every widget.
        // isVisibleTo() tells whether the button would appear if the dialog were shown.
        QVERIFY(!f.find<QPushButton>("back")->isVisibleTo(f.dialog.get()));
        QVERIFY(!f.find<QPushButton>("run")->isVisibleTo(f.dialog.get()));

        // Force belongs to A and B: leaving them unticks and disables it, and coming back keeps it off.
        auto* force = f.find<QCheckBox>("force");
        force->setChecked(true);
        f.choose(b::MODE_RMKS_TO_PREF);
        QVERIFY(!force->isChecked());
        QVERIFY(!force->isEnabled());
        f.choose(b::MODE_CODE_TO_QTH);
        QVERIFY(force->isEnabled());
        QVERIFY(!force->isChecked());

        // No log ticked.
        f.find<QPushButton>("next")->click();
        QCOMPARE(f.status(), QStringLiteral("対象ログを1つ以上選択してください。"));
        QCOMPARE(f.dialog->page(), 0);
        // A period the wrong way round, then no candidate.
        f.tick_log();
        // A bare year is accepted as a bound; 2027 to 2026 is refused only for its order.
        f.find<QLineEdit>("start")->setText(QStringLiteral("2027"));
        f.find<QLineEdit>("end")->setText(QStringLiteral("2026"));
        f.collect();
        QCOMPARE(f.status(), QStringLiteral("開始日時は終了日時以前にしてください。"));
        f.find<QLineEdit>("start")->clear();
        f.find<QLineEdit>("end")->clear();
        // The contact already has its code and no HIS QTH to derive one from, so this mode finds
        // nothing to change.
        f.choose(b::MODE_QTH_TO_CODE);
        f.collect();
        QCOMPARE(f.status(), QStringLiteral("指定条件で修正候補となるQSOはありません。"));
        QCOMPARE(f.dialog->page(), 0);
        // Changing the station rebuilds the list.
        f.find<QComboBox>("station")->setCurrentText(QStringLiteral("JA2ZZZ"));
        QCOMPARE(f.logs()->count(), 1);
        // Either station has exactly one log, so it is the file name and not the count that proves
        // the rebuild.
        QCOMPARE(f.logs()->item(0)->text(), QStringLiteral("2026_JA2ZZZ_.txt"));
    }

    // Without location rows no mode can find a candidate: the status names the list and its place
    // instead of "no candidates".
    void an_empty_location_list_is_said_instead_of_no_candidates() {
        Fixture f(many(1));
        // The list is emptied after the dialog has been built, so the message appears only if the
        // rows are read later than that.
        spit(f.root.db() / "locations.json", R"({"version": 1, "rows": []})");
        f.tick_log();
        f.collect();
        // The folder is expected as an absolute, normalised path, so a relative data root would
        // still be named in full.
        QCOMPARE(f.status(), qt("JCC/JCG所在地リストがありません（Kavloには同梱していません）。JCC/"
                                "JCGコードと所在地を照合できな"
                                "いため、修正候補は探せません。locations.json を " +
                                kavlo::store::kit::path_utf8(
                                    (fs::absolute(f.root.path()) / "config" / "db").lexically_normal()) +
                                " に置いてください。"));
        QCOMPARE(f.dialog->page(), 0);
    }

    // The message, with its file and folder, shows whole in the window as it opens on a full-HD screen
    // and on a small one, beside the buttons that stay in view.
    void the_missing_list_message_shows_whole_data() {
        // Qt Test pairs this with the slot of the same name without "_data" and runs that slot
        // once per row. The first size is the one the dialog opens with; the second is a little
        // smaller than the screen it is named after.
        QTest::addColumn<QSize>("size");
        QTest::newRow("full HD") << QSize(1220, 760);
        QTest::newRow("1024x600") << QSize(1000, 540);
    }
    void the_missing_list_message_shows_whole() {
        QFETCH(QSize, size);
        Fixture f(many(1));
        spit(f.root.db() / "locations.json", R"({"version": 1, "rows": []})");
        // Label heights are real only after a layout pass, hence the settling after the showing,
        // after the resize and again after the message has been set.
        kavlo::test::show_and_settle(*f.dialog);
        f.dialog->resize(size);
        kavlo::test::settle();
        f.tick_log();
        f.collect();
        kavlo::test::settle();
        auto* status = f.find<QLabel>("status");
        QVERIFY(status->text().contains(QStringLiteral("locations.json を ")));
        // heightForWidth() is the height the wrapped text needs at the label's present width; a
        // lower label would cut off its last lines.
        QVERIFY2(status->height() >= status->heightForWidth(status->width()),
                 qPrintable(QStringLiteral("%1 of %2 px")
                                .arg(status->height())
                                .arg(status->heightForWidth(status->width()))));
        // The check above compares the label with its text, this one the label with the window: a
        // label tall enough could still be clipped by its parents.
        QCOMPARE(status->visibleRegion().boundingRect().size(), status->size());
    }

    void mismatch_needs_a_side_per_row() {
        // The first contact has a usable code but a HIS QTH without a place, so only its code side
        // can be adopted. The second has two readable sides that disagree, so either can be.
        Fixture f(qso_line("2026-03-01", "09:01", "JA1AAB", "japan", "", "01001") +
                  qso_line("2026-03-01", "09:02", "JA1AAG", "Ko machi Ina gun Hokkaido Japan", "", "01002"));
        f.tick_log();
        f.choose(b::MODE_MISMATCH);
        f.collect();
        QCOMPARE(f.dialog->page(), 1);
        QCOMPARE(f.find<QLabel>("heading")->text(), QStringLiteral("2 / 3\u3000対象QSO確認"));
        QCOMPARE(f.find<QLabel>("table_note")->text(),
                 QStringLiteral(
                     "2件の候補です。実行するQSOだけ「対象」をONにしてください。 不一致修正では各対象行で、"
                     "どちらの情報を正しいものとして採用するか1つ選択してください。"));
        QAbstractItemModel* m = f.model();
        // Column 0 is the row's own tick, 1 and 2 are the two sides, and the contact's data starts
        // at 3. The indexes used below depend on this order.
        QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("HIS QTH採用"));
        QCOMPARE(m->headerData(3, Qt::Horizontal).toString(), QStringLiteral("DATE"));
        // Rows start ticked but with no side chosen, so the user must decide before going on.
        QVERIFY(f.checked(0, 0) && f.checked(1, 0));
        QVERIFY(!f.checked(0, 1) && !f.checked(0, 2));
        // Row 1's HIS QTH ("japan") names no place: that side cannot be chosen.
        QVERIFY(!(m->flags(m->index(0, 1)) & Qt::ItemIsEnabled));
        // setData() is called without regard to the item flags, so the model itself has to refuse
        // the disabled side.
        f.set(0, 1, true);
        QVERIFY(!f.checked(0, 1));

        // Row 0 now has its side and row 1 has none. The message counts from 1, so model row 1 is
        // reported as 2行目.
        f.set(0, 2, true);
        f.find<QPushButton>("next")->click();
        QCOMPARE(f.status(),
                 QStringLiteral("2行目の対象QSOで「HIS QTH採用」または「JCC/JCG採用」を選択してください。"));
        QCOMPARE(f.dialog->page(), 1);
        // A click on a side's cell chooses it, as on a radio button.
        f.dialog->show();
        auto* table = f.find<QTableView>("candidates");
        // visualRect() is in viewport coordinates, so the click goes to the viewport and not to
        // the table. The dialog was shown first so that the cells have a place on screen.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(m->index(1, 2)).center());
        QVERIFY(f.checked(1, 2));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(m->index(1, 1)).center());
        QVERIFY(f.checked(1, 1) && !f.checked(1, 2));
        // The disabled side ignores a click just as it refused setData(). Row 0 keeps its code
        // side, which the summary below depends on.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(m->index(0, 1)).center());
        QVERIFY(!f.checked(0, 1));
        f.dialog->hide();
        // The pair is exclusive.
        f.set(1, 1, true);
        f.set(1, 2, true);
        QVERIFY(!f.checked(1, 1) && f.checked(1, 2));
        // Row 1 is left on the HIS QTH side on purpose: the code change expected in the summary
        // comes from it.
        f.set(1, 1, true);
        QVERIFY(f.checked(1, 1) && !f.checked(1, 2));
        // Unticking every row.
        f.set(0, 0, false);
        f.set(1, 0, false);
        f.find<QPushButton>("next")->click();
        QCOMPARE(f.status(), QStringLiteral("実行するQSOを1件以上選択してください。"));
        // Ticked again without choosing sides anew, and the page still moves on: unticking a row
        // keeps its side.
        f.set(0, 0, true);
        f.set(1, 0, true);
        f.find<QPushButton>("next")->click();
        QCOMPARE(f.dialog->page(), 2);
        // Moving on clears the refusal shown before.
        QCOMPARE(f.status(), QString());
        const QStringList summary = f.dialog->summary_text().split(QLatin1Char('\n'));
        QCOMPARE(summary[0], QStringLiteral("処理: [E] JCC/JCGとHIS QTHの不一致を修正"));
        QCOMPARE(summary[1], QStringLiteral("対象QSO: 2件"));
        // Row 0 adopts the code, so 01001 replaces "japan" with its place name. Row 1 adopts HIS
        // QTH, so the place in Ina gun replaces code 01002 with 01001A. Each row changes only the
        // side that was not adopted.
        QVERIFY(summary.contains(
            QStringLiteral("  2026-03-01 09:01 JA1AAB  HIS QTH: japan → Inagun Hokkaido Japan")));
        QVERIFY(summary.contains(QStringLiteral("  2026-03-01 09:02 JA1AAG  JCC/JCG: 01002 → 01001A")));
    }

    void summary_lists_two_hundred_changes() {
        Fixture f(many(250));
        f.tick_log();
        f.find<QLineEdit>("start")->setText(QStringLiteral("2026"));
        f.collect();
        QCOMPARE(f.dialog->page(), 1);
        f.find<QPushButton>("next")->click();
        QCOMPARE(f.dialog->page(), 2);
        QCOMPARE(f.find<QLabel>("heading")->text(), QStringLiteral("3 / 3\u3000実行確認"));
        const QStringList lines = f.find<QPlainTextEdit>("summary")->toPlainText().split(QLatin1Char('\n'));
        // Two spaces and the date mark a line for one change, so the "…ほか" line is not counted. Of
        // 250 changes 200 are listed, and that line stands for the other 50.
        QCOMPARE(lines.filter(QStringLiteral("  2026-02-01 ")).size(), 200);
        QVERIFY(lines.contains(QStringLiteral("  …ほか 50件")));
        QVERIFY(lines.contains(QStringLiteral("強制上書き: OFF")));
        // Only the start was filled in; the empty end reads as no limit.
        QVERIFY(lines.contains(QStringLiteral("期間: 2026 ～ 制限なし")));
        // The totals cover all 250 changes, not just the 200 listed. Filling HIS QTH from the code
        // leaves the codes alone, hence the 0 below.
        QVERIFY(lines.contains(QStringLiteral("HIS QTH変更: 250件")));
        QVERIFY(lines.contains(QStringLiteral("JCC/JCG変更: 0件")));
        QVERIFY(lines.contains(QStringLiteral("  ") + qt(LOG)));
        QCOMPARE(lines.last(), QStringLiteral("実行直前に対象ログのバックアップを作成します。"));
        // "実行" waits for the confirmation, and "戻る" keeps the choices.
        auto* run = f.find<QPushButton>("run");
        QVERIFY(run->isVisibleTo(f.dialog.get()));
        QVERIFY(!run->isEnabled());
        f.find<QCheckBox>("confirmed")->setChecked(true);
        QVERIFY(run->isEnabled());
        f.find<QPushButton>("back")->click();
        QCOMPARE(f.dialog->page(), 1);
        QVERIFY(!run->isVisibleTo(f.dialog.get()));
        f.find<QPushButton>("next")->click();
        // Coming back to page 3 drops the confirmation, since the choices on page 2 could have
        // changed meanwhile; the run needs a new tick.
        QVERIFY(!f.find<QCheckBox>("confirmed")->isChecked());
        QVERIFY(!run->isEnabled());
    }

    void a_log_changed_before_the_run_writes_nothing() {
        Fixture f(many(2));
        f.tick_log();
        f.collect();
        f.find<QPushButton>("next")->click();
        f.find<QCheckBox>("confirmed")->setChecked(true);
        const fs::path log = f.root.log(LOG);
        // The contact is added after the candidates were collected, so the plan on page 3 no
        // longer fits the file.
        spit(log, *slurp(log) + qso_line("2026-03-01", "10:00", "JA1BBB", "", "", ""));
        // Read after the addition, so the comparison at the end shows that the run itself left the
        // file alone.
        const auto before = slurp(log);
        f.find<QPushButton>("run")->click();
        QCOMPARE(f.status(), QStringLiteral("ファイルの内容が変更されています。再度読み込んでください。"));
        QVERIFY(!f.dialog->saved());
        QCOMPARE(f.dialog->page(), 2);
        // The refusal goes to the status line only; no message box is raised, and the dialog stays
        // on page 3.
        QVERIFY(f.prompter.seen.isEmpty());
        QCOMPARE(slurp(log), before);
    }

    void a_run_saves_and_says_so() {
        Fixture f(many(2));
        // A successful run closes the dialog by accepting it, exactly once.
        QSignalSpy accepted(f.dialog.get(), &QDialog::accepted);
        f.tick_log();
        f.collect();
        f.find<QPushButton>("next")->click();
        f.find<QCheckBox>("confirmed")->setChecked(true);
        f.find<QPushButton>("run")->click();
        QVERIFY(f.dialog->saved());
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(f.prompter.seen.size(), 1);
        QCOMPARE(f.prompter.seen[0].title, QStringLiteral("ログ一括処理 JCC/JCG"));
        QCOMPARE(f.prompter.seen[0].text,
                 QStringLiteral("2交信を更新しました。\n対象ログ: "
                                "1ファイル\n更新前のログはバックアップに保存されています。"));
        // The contacts held only code 100101; the place name in the file shows that the change
        // reached the disk and not just the dialog.
        QVERIFY(slurp(f.root.log(LOG))->find("Chiyoda-ku Tokyo Japan") != std::string::npos);
    }

    // Closing while the worker reads ends it and keeps nothing of its result.
    void closing_while_collecting_discards_the_run() {
        Fixture f(many(1));
        f.tick_log();
        // Clicked directly and not through collect(), which would wait for the worker to end. Here
        // the close has to follow at once.
        f.find<QPushButton>("next")->click();
        f.dialog->reject();
        // No event loop turns between reject() and this check, so reject() must have ended the
        // collection before it returned.
        QVERIFY(!f.dialog->collecting());
        QCOMPARE(f.dialog->page(), 0);
        QVERIFY(!f.dialog->saved());
    }
};

// Supplies main() with an application object. The generated .moc is included below it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(JccJcgBatchDialogTest)
#include "jccjcg_batch_ui_test.moc"
