// The QSL receipt batch's windows offscreen on a real data root with the scripted prompter: the input
// window's readiness, matching, paging and filter; the detail window's ticks, bulk buttons, close and
// back, the confirmation and the commit with its result screen; a held lock; remarks shown as typed.

#include "app/batches/qsl_ui.h"

#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextBrowser>

#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/batches/jccjcg_batch_test.h"
#include "tests/store/support/child_process.h"

namespace fs = std::filesystem;
namespace b = kavlo::batches;
namespace q = kavlo::batches::qsl;
using kavlo::store::storage::Repository;
using kavlo::test::qso_line;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

const std::string BOM = "\xEF\xBB\xBF";

// One log and one card list whose four lines cover the four outcomes: a single match one minute
// off, an empty line, a contact already marked as received, and a line that fits two contacts
// equally well. The tests address them as entries 0 to 3 in that order.
struct Fixture {
    Fixture() {
        // The second contact already has the BURO.R mark that the tests ask for. The last two, at
        // 11:00 and 11:02, lie one minute either side of the card's 11:01, so neither is the
        // nearer one.
        log = root.write("2025_JF9XQA_.txt",
                         BOM + qso_line("2025-01-01", "09:00", "JA4DDD", "", "<img src=x>", "") +
                             qso_line("2025-01-01", "10:00", "JA4DDE", "", "BURO.R", "") +
                             qso_line("2025-01-01", "11:00", "JA4DDF", "", "", "") +
                             qso_line("2025-01-01", "11:02", "JA4DDF", "", "", ""));
        list = root.path() / "cards.txt";
        spit(list, "JA4DDD 2025/1/1 9:01\r\n\r\nJA4DDE 2025/1/1 10:00\r\nJA4DDF 2025/1/1 11:01\r\n");
        // Opened with a portable call although the log is named after the base call; the dialog is
        // expected to strip the suffix.
        dialog = std::make_unique<b::QSLDialog>(repo, prompter, "JF9XQA/1");
    }
    template <class W>
    W* find(const char* name) const {
        W* w = dialog->findChild<W*>(QString::fromLatin1(name));
        if (w == nullptr) qFatal("no widget %s", name);
        return w;
    }
    // Sets what the match button waits for besides the station's own call, which the dialog fills
    // in by itself.
    void fill() {
        find<QLineEdit>("list")->setText(QString::fromStdString(list.string()));
        find<QComboBox>("zone")->setCurrentText("JST");
        find<QComboBox>("method")->setCurrentText("BURO.R");
    }
    void match() {
        QSignalSpy ended(dialog.get(), &b::QSLDialog::matched);
        find<QPushButton>("match")->click();
        // If the signal came during the click, wait() would look for a second one and time out.
        if (ended.isEmpty()) QVERIFY(ended.wait(20000));
    }
    QTableWidget* table() const { return find<QTableWidget>("table"); }
    // The plan for the same inputs as fill(), made without the dialog, for tests that open the
    // detail window directly.
    q::Plan plan() { return q::prepare(repo, list, "JF9XQA", "JST", "BURO.R"); }

    kavlo::test::BatchRoot root;
    Repository repo{root.path()};
    ScriptedPrompter prompter;
    fs::path log, list;
    std::unique_ptr<b::QSLDialog> dialog;
};

// Reads the number between a label and the next 件: "更新予定 1件" gives 1. The label must occur in the
// summary; text that is no number gives 0.
int number(const QString& summary, const QString& label) {
    const int at = summary.indexOf(label);
    return summary.mid(at + label.size()).section(QStringLiteral("件"), 0, 0).trimmed().toInt();
}

}  // namespace

class QslDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void inputs_readiness_and_matching() {
        Fixture f;
        QCOMPARE(f.find<QLineEdit>("own")->text(), QStringLiteral("JF9XQA"));
        auto* match = f.find<QPushButton>("match");
        f.find<QLineEdit>("list")->setText(QString::fromStdString(f.list.string()));
        // The inputs are filled one at a time, so the button is seen to need the list, the zone
        // and the method together.
        QVERIFY(!match->isEnabled());
        f.find<QComboBox>("zone")->setCurrentText("JST");
        QVERIFY(!match->isEnabled());
        f.find<QComboBox>("method")->setCurrentText("BURO.R");
        QVERIFY(match->isEnabled());
        f.match();
        QVERIFY(f.dialog->plan().has_value());
        // One row per line of the list; the empty line keeps its row, so row numbers match line
        // positions.
        QCOMPARE(f.table()->rowCount(), 4);
        // The empty line: a red row "書式不正" with "空行", kept by the alert filter.
        QCOMPARE(f.table()->item(1, 2)->text(), qt("書式不正"));
        QCOMPARE(f.table()->item(1, 3)->text(), qt("空行"));
        QCOMPARE(f.table()->item(1, 2)->foreground().color(), QColor(190, 0, 0));
        // Grey marks the card whose contact already carries the BURO.R mark.
        QCOMPARE(f.table()->item(2, 2)->foreground().color(), QColor(100, 100, 100));
        // Index 3 is the alert filter, which narrows the four rows to two.
        f.find<QComboBox>("filter")->setCurrentIndex(3);
        QCOMPARE(f.table()->rowCount(), 2);
        // A remark that looks like markup shows as typed in the rich detail pane.
        f.find<QComboBox>("filter")->setCurrentIndex(0);
        f.table()->selectRow(0);
        // Had the remark been taken as HTML, the tag would have become an image and be missing
        // from the plain text.
        QVERIFY(f.find<QTextBrowser>("detail")->toPlainText().contains(QStringLiteral("<img src=x>")));
        QVERIFY(f.find<QPushButton>("proceed")->isEnabled());
        // Typing after matching empties the table.
        f.find<QLineEdit>("own")->setText("JF9XQ");
        // The plan belongs to the inputs it was matched with, so an edit discards it and blocks
        // the way to the detail window until the next match.
        QVERIFY(!f.dialog->plan().has_value());
        QCOMPARE(f.table()->rowCount(), 0);
        QVERIFY(!f.find<QPushButton>("proceed")->isEnabled());
        // A failure of matching goes to the status line.
        f.find<QLineEdit>("own")->setText("JF9XQA/1");
        // The signal also comes when matching fails; otherwise this would time out. The suffix
        // stripped from the call on opening is refused when typed by hand.
        f.match();
        QCOMPARE(f.dialog->status_text(),
                 qt("対象には移動サフィックスを除いた基本コールを入力してください。"));
    }

    // On a window as small as a netbook screen leaves it, the form keeps its width beside the preview
    // and both file choosers whole in view.
    void file_choosers_in_view_on_a_small_window() {
        Fixture f;
        // Opened at that size, as the fitting to such a screen does.
        f.dialog->resize(1010, 560);
        kavlo::test::show_and_settle(*f.dialog);
        int choosers = 0;
        // The two choosers share one caption, so they are found by their text. The count after the
        // loop keeps the test from passing when no button matches.
        for (const QPushButton* b : f.dialog->findChildren<QPushButton*>()) {
            if (b->text() != QStringLiteral("選択")) continue;
            ++choosers;
            // A button clipped by its parents or the window has a visible region smaller than
            // itself.
            QVERIFY(b->visibleRegion().boundingRect().size() == b->size());
        }
        QCOMPARE(choosers, 2);
    }

    void pages_and_filter() {
        Fixture f;
        std::string many;
        // The call is in no log, so all 250 lines stay unmatched. At 100 rows a page they fill two
        // pages and leave 50 rows on the third.
        for (int i = 0; i < 250; ++i) many += "JA9ZZZ 2025/3/5 10:00\r\n";
        spit(f.list, many);
        f.fill();
        f.match();
        auto* page = f.find<QLabel>("page");
        QCOMPARE(page->text(), qt("1 / 3 ページ（100行ずつ）"));
        f.find<QPushButton>("next")->click();
        f.find<QPushButton>("next")->click();
        QCOMPARE(f.table()->rowCount(), 50);
        QVERIFY(!f.find<QPushButton>("next")->isEnabled());
        f.find<QComboBox>("filter")->setCurrentIndex(3);
        // Changing the filter returns from page 3 to page 1. There are still three pages because
        // unmatched lines all pass the alert filter.
        QCOMPARE(page->text(), qt("1 / 3 ページ（100行ずつ）"));
    }

    void detail_ticks_close_and_back() {
        Fixture f;
        // The window works on this plan itself and not on a copy: ticks show in its entries at
        // once, and they outlive the window.
        q::Plan plan = f.plan();
        {
            b::QSLDetailDialog detail(f.repo, f.prompter, plan, QString());
            const QString before = detail.summary_text();
            // Only the single match is ticked in advance; the line with two equal matches is left
            // to the user.
            QCOMPARE(number(before, qt("更新予定 ")), 1);
            QVERIFY(detail.box(0)->isChecked());
            QVERIFY(!detail.box(2)->isEnabled());  // already received: grey, cannot be ticked
            detail.box(0)->setChecked(false);
            QCOMPARE(number(detail.summary_text(), qt("更新予定 ")), 0);
            // Ticks the single match again and leaves the ambiguous line alone, so the summary
            // equals the one at the start.
            detail.tick_unique();
            QVERIFY(detail.box(0)->isChecked());
            QCOMPARE(detail.summary_text(), before);
            // Two of several, then close: the preselection comes back exactly.
            detail.box(3)->setChecked(true);
            detail.box(4)->setChecked(true);
            detail.box(0)->setChecked(false);
            QCOMPARE(q::selected_hits(plan.entries[3]).size(), 2u);
            detail.close_restoring();
        }
        QCOMPARE(q::selected_hits(plan.entries[0]).size(), 1u);
        QVERIFY(q::selected_hits(plan.entries[3]).empty());
        QCOMPARE(plan.entries[0].pick, std::optional<std::size_t>(0));
        {
            b::QSLDetailDialog detail(f.repo, f.prompter, plan, QString());
            detail.box(3)->setChecked(true);
            // Going back keeps the ticks in the plan, where close_restoring() puts the
            // preselection back.
            detail.go_back();
        }
        QCOMPARE(q::selected_hits(plan.entries[3]).size(), 1u);
    }

    void no_writes_nothing_and_yes_commits() {
        Fixture f;
        f.fill();
        f.match();
        const std::string was = *slurp(f.log);
        QSignalSpy changed(f.dialog.get(), &b::QSLDialog::logs_changed);
        QString counts;
        bool answered_no = false;
        // open_detail() blocks in the modal window's own event loop, so the steps have to be
        // queued before the call. The timer fires inside that loop, when the detail window is the
        // active modal one.
        QTimer::singleShot(0, [&] {
            auto* detail = qobject_cast<b::QSLDetailDialog*>(QApplication::activeModalWidget());
            QVERIFY(detail != nullptr);
            // The prompter must hold its answer before execute() asks for the confirmation.
            f.prompter.answer("No");
            detail->execute();
            // Kept in a flag and checked after open_detail() returns, so the steps go on to the
            // second run, which closes the windows.
            answered_no = *slurp(f.log) == was && detail->findChild<QPushButton*>("execute")->isEnabled();
            // Yes: the result screen shows the journal's counts; closing it closes the detail window.
            QTimer::singleShot(0, [&] {
                auto* result = qobject_cast<b::QSLResultDialog*>(QApplication::activeModalWidget());
                QVERIFY(result != nullptr);
                counts = result->counts_text();
                result->accept();
            });
            f.prompter.answer("Yes");
            detail->execute();
        });
        f.dialog->open_detail();
        QVERIFY(answered_no);
        // The four lines add up as 1 + 1 + 2: JA4DDD updated, JA4DDE already received, and the
        // empty and the ambiguous line left undone.
        QCOMPARE(counts, qt("入力 4件 ／ 更新 1件 ／ 既受領等スキップ 1件 ／ 未処理 2件"));
        // One signal for two runs: the refused one does not announce a change.
        QCOMPARE(changed.count(), 1);
        QVERIFY(f.dialog->status_text().startsWith(qt("1ファイルを更新しました。\n結果レポート: ")));
        // A committed plan is used up, so the table empties and the same cards cannot be entered
        // twice.
        QCOMPARE(f.table()->rowCount(), 0);
        QVERIFY(!f.find<QPushButton>("proceed")->isEnabled());
        // The mark is added after the existing remark with a space between; what was there stays.
        QVERIFY(slurp(f.log)->find("<img src=x> BURO.R") != std::string::npos);
    }

    void a_held_lock_keeps_the_plan_usable() {
        Fixture f;
        q::Plan plan = f.plan();
        b::QSLDetailDialog detail(f.repo, f.prompter, plan, qt((f.root.path() / "reports").string()));
        {
            // Another process takes the lock, as a second running program would. It prints "held"
            // only once it has the lock, and cat then waits on its input to keep it. Reading that
            // line first makes sure the lock is taken before execute() runs.
            kavlo::test::Child holder = kavlo::test::Child::spawn(
                {"flock", "-n", "-o", f.repo.book.string(), "-c", "echo held; exec cat"});
            QCOMPARE(holder.read_line(), std::optional<std::string>("held"));
            f.prompter.answer("Yes");
            detail.execute();
            QCOMPARE(detail.status_text(), qt(std::string(kavlo::store::storage::BUSY_MESSAGE)));
            // A busy lock is no commit: the plan is not marked as consumed and the button stays
            // enabled, so the user can try again with the same ticks.
            QVERIFY(!plan.consumed);
            QVERIFY(detail.findChild<QPushButton*>("execute")->isEnabled());
            // Ends flock together with the command it started, which releases the lock.
            holder.kill_group();
        }
    }
};

QTEST_MAIN(QslDialogTest)
#include "qsl_ui_test.moc"
