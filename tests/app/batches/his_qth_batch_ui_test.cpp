// The HIS QTH batch dialog offscreen on a real data root, with a fake service, the scripted prompter
// and a clock of the test's own for the pause between batches: the run and its refusals, the pause
// counted down, the resume question, one choice per contact, the code completion toggle, the save, and
// a close during a batch.

#include "app/batches/his_qth_batch_ui.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <condition_variable>
#include <mutex>

#include "store/kit/version.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/batches/jccjcg_batch_test.h"
#include "tests/batches/licence_test.h"

namespace b = kavlo::batches;
using kavlo::store::storage::Repository;
using kavlo::test::answer;
using kavlo::test::qso_line;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::station;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

const std::string LOG = "2024_JA1XYZ_.txt";

// Two logs of different stations, with the dialog opened for the first. The lookup doubles as a
// gate: it counts each query, reports its arrival and waits while "open" is false, which lets a
// test act in the middle of a query.
struct Fixture {
    explicit Fixture(const std::string& lines) {
        root.write(LOG, lines);
        root.write("2024_JA2ZZZ_.txt", qso_line("2024-01-01", "09:00", "JA1AAA", "", "", ""));
        b::HisQthSetup setup;
        // No wait between the queries of one batch. The pause between batches is another matter
        // and follows the clock below.
        setup.interval = 0ms;
        // The dialog reads the time from the fixture, so a test passes the pause by adding to
        // "now" instead of sleeping.
        setup.now = [this] { return now; };
        setup.lookup = [this](std::string_view call) -> ordered_json {
            {
                // The lookup does not run on the test's thread, so the counter and the gate are
                // used under the mutex. The inner block ends before the answer is built, so the
                // lock is not held longer than needed.
                std::unique_lock lock(mutex);
                ++asked;
                arrived.notify_all();
                released.wait(lock, [this] { return open; });
            }
            // One call has two stations, the older licence first; any other call gets a single
            // station under its own name.
            if (call == "JA1TWO")
                return answer({station("JA1TWO", "横浜市西区", "令和2年4月1日"),
                               station("JA1TWO", "甲市中央", "令和5年4月1日")});
            return answer({station(std::string(call), "千代田区")});
        };
        dialog = std::make_unique<b::HisQthBatchDialog>(repo, prompter, "JA1XYZ", nullptr, setup);
    }
    template <class W>
    W* find(const char* name) const {
        W* w = dialog->findChild<W*>(QString::fromLatin1(name));
        // A wrong name stops the run with the name in the message, rather than failing later on a
        // null pointer.
        if (w == nullptr) qFatal("no widget %s", name);
        return w;
    }
    QString status() const { return find<QLabel>("status")->text(); }
    QPushButton* run() const { return find<QPushButton>("run"); }
    QTableWidget* table() const { return find<QTableWidget>("rows"); }
    void tick_log() { find<QListWidget>("logs")->item(0)->setCheckState(Qt::Checked); }
    // "取得・確認", answering the resume question, then waiting for the batch's end.
    void batch(const QString& resume = QStringLiteral("No")) {
        // The spy has to be in place before the click, or an early end of the batch would be
        // missed.
        QSignalSpy ended(dialog.get(), &b::HisQthBatchDialog::batch_finished);
        prompter.answer(resume);
        run()->click();
        QVERIFY(dialog->running());
        // wait() returns only for a new signal, so one that was already recorded must be looked
        // for first. Twenty seconds is the limit, not the usual duration.
        if (ended.isEmpty()) QVERIFY(ended.wait(20000));
    }
    void tick(int row, bool on) { table()->item(row, 0)->setCheckState(on ? Qt::Checked : Qt::Unchecked); }
    bool ticked(int row) const { return table()->item(row, 0)->checkState() == Qt::Checked; }
    bool enabled(int row) const { return table()->item(row, 0)->flags() & Qt::ItemIsEnabled; }

    kavlo::test::BatchRoot root;
    Repository repo{root.path()};
    ScriptedPrompter prompter;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    // Guards "asked" and "open" while a batch is running.
    std::mutex mutex;
    std::condition_variable arrived, released;
    int asked = 0;
    bool open = true;
    std::unique_ptr<b::HisQthBatchDialog> dialog;
};

}  // namespace

class HisQthBatchDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void runs_pauses_and_resumes() {
        Fixture f(qso_line("2024-05-01", "12:33", "JA1AAA", "", "", "") +
                  qso_line("2024-05-01", "12:34", "JA1AAB", "Japan", "", "") +
                  qso_line("2024-05-01", "12:35", "JA1AAC", "Tokyo", "", ""));
        QCOMPARE(f.dialog->windowTitle(), QStringLiteral("Kavlo Ver") + qt(kavlo::store::kit::VERSION) +
                                              QStringLiteral(" — HIS QTH作成"));
        QCOMPARE(f.find<QListWidget>("logs")->count(), 1);
        QCOMPARE(f.table()->horizontalHeaderItem(8)->text(), QStringLiteral("結果"));
        // Eleven digits, one too few. No log is ticked yet either, but the message is about the
        // start, so that is checked first.
        f.find<QLineEdit>("start")->setText(QStringLiteral("20240501123"));
        f.run()->click();
        QCOMPARE(
            f.status(),
            QStringLiteral("開始日時はYYYYMMDDHHiiの半角数字12桁で指定してください。空欄なら先頭からです。"));
        f.find<QLineEdit>("start")->clear();
        f.run()->click();
        QCOMPARE(f.status(), QStringLiteral("対象ログを選択してください。"));

        f.tick_log();
        f.batch(QStringLiteral("Yes"));
        // An empty place and a bare "Japan" are looked up; "Tokyo" is not, so the third contact
        // costs no query.
        QCOMPARE(f.asked, 2);
        QCOMPARE(f.table()->rowCount(), 2);
        QCOMPARE(f.status(), QStringLiteral("確認 2交信／候補 2行／補完可能 2交信。"));
        QCOMPARE(f.table()->item(0, 4)->text(), QStringLiteral("Chiyoda-ku Tokyo Japan"));
        QCOMPARE(f.table()->item(0, 5)->text(), QStringLiteral("100101"));
        // The resume question defaults to No; Yes writes the last contact's minute.
        QCOMPARE(f.prompter.seen.last().title, QStringLiteral("次回の開始日時"));
        QCOMPARE(f.prompter.seen.last().default_button, QStringLiteral("No"));
        // 12:34 is the minute of the second contact, the last one looked up, not of the third at
        // 12:35.
        QCOMPARE(f.find<QLineEdit>("start")->text(), QStringLiteral("202405011234"));
        QVERIFY(f.find<QPushButton>("save")->isEnabled());

        // The pause, counted down by the clock; a press meanwhile does nothing.
        QCOMPARE(f.run()->text(), QStringLiteral("取得・確認（あと30秒）"));
        QVERIFY(!f.run()->isEnabled());
        // Called directly, since the disabled button would swallow a click: run() has to refuse by
        // itself during the pause.
        f.dialog->run();
        QVERIFY(!f.dialog->running());
        // 30 - 10.5 leaves 19.5 seconds, shown as 20, so the count is rounded up and does not
        // reach zero early.
        f.now += 10500ms;
        f.dialog->update_cooldown();
        QCOMPARE(f.run()->text(), QStringLiteral("取得・確認（あと20秒）"));
        // 30.5 seconds have passed in all, which is past the pause, so the button works again.
        f.now += 20s;
        f.dialog->update_cooldown();
        QCOMPARE(f.run()->text(), QStringLiteral("取得・確認"));
        QVERIFY(f.run()->isEnabled());

        // Code completion off shows the contacts' own codes without a new query.
        f.find<QCheckBox>("include_code")->setChecked(false);
        // The contact had no code of its own, so the cell becomes empty.
        QCOMPARE(f.table()->item(0, 5)->text(), QString());
        QCOMPARE(f.asked, 2);

        // Unsaved rows: a new run asks first; No keeps them.
        f.prompter.answer(QStringLiteral("No"));
        f.run()->click();
        QVERIFY(!f.dialog->running());
        QCOMPARE(f.prompter.seen.last().text, QStringLiteral("未保存の取得結果を破棄して再取得しますか？"));
        QCOMPARE(f.table()->rowCount(), 2);
    }

    void one_choice_per_contact_and_the_save() {
        Fixture f(qso_line("2024-05-01", "10:00", "JA1TWO", "", "", ""));
        f.tick_log();
        f.batch();
        // One contact, two rows: each station found is a candidate. With more than one, none is
        // ticked in advance, so there is nothing to save until the user chooses.
        QCOMPARE(f.table()->rowCount(), 2);
        QVERIFY(!f.ticked(0) && !f.ticked(1));
        QVERIFY(!f.find<QPushButton>("save")->isEnabled());
        // The rows go by licence date, newest first, the reverse of the answer: row 0 is the
        // station of Reiwa 5 (2023), row 1 that of Reiwa 2 (2020).
        QVERIFY(f.table()->item(0, 8)->text().startsWith(QStringLiteral("最新候補（免許日付順）／")));
        f.tick(0, true);
        QVERIFY(f.ticked(0));
        // A tick locks the other candidates of the contact, so two places can never be chosen for
        // it. Taking the tick away frees them again.
        QVERIFY(!f.enabled(1));
        f.tick(0, false);
        QVERIFY(f.enabled(1));
        // Picks the older station on purpose: the save must write the user's choice, not the
        // newest candidate.
        f.tick(1, true);
        QVERIFY(!f.enabled(0));

        f.prompter.answer(QStringLiteral("Yes"));
        f.find<QPushButton>("save")->click();
        QCOMPARE(f.prompter.seen.last().text,
                 QStringLiteral("1件を補完します。更新前のバックアップを保存します。実行しますか？"));
        QVERIFY(f.dialog->saved());
        QCOMPARE(f.table()->rowCount(), 0);
        QCOMPARE(f.status(),
                 QStringLiteral("1交信／1ファイルを保存しました。時間を空けて次の取得を実行できます。"));
        // The whole log is compared. The place and its code, 1101, are filled in from row 1, and
        // the rest of the line is unchanged.
        QCOMPARE(*slurp(f.root.log(LOG)),
                 qso_line("2024-05-01", "10:00", "JA1TWO", "Yokohama-shi Kanagawa Japan", "", "1101"));
        QVERIFY(f.dialog->isEnabled());
    }

    void closing_during_a_batch_only_asks_it_to_stop() {
        Fixture f(qso_line("2024-05-01", "10:00", "JA1AAA", "", "", "") +
                  qso_line("2024-05-01", "10:01", "JA1AAB", "", "", ""));
        f.tick_log();
        // Shut before the batch starts, so the first query is sure to stop at the gate. No other
        // thread uses the flag yet.
        f.open = false;
        f.dialog->show();
        QSignalSpy ended(f.dialog.get(), &b::HisQthBatchDialog::batch_finished);
        f.run()->click();
        {
            std::unique_lock lock(f.mutex);
            // Waits until the first query is under way, so the close request meets a batch that is
            // truly busy.
            f.arrived.wait(lock, [&] { return f.asked == 1; });
        }
        f.dialog->reject();
        // The running query cannot be cut off; the dialog notes the wish to stop and stays open
        // until the query returns.
        QCOMPARE(f.status(), QStringLiteral("中止待ちです（通信待ちは最大15秒）。"));
        QVERIFY(f.dialog->isVisible());
        QVERIFY(f.dialog->running());
        {
            // Changed under the mutex: otherwise the lookup could test the flag, miss the
            // notification and then sleep for good.
            std::lock_guard lock(f.mutex);
            f.open = true;
        }
        f.released.notify_all();
        f.prompter.answer(QStringLiteral("No"));
        QVERIFY(ended.wait(20000));
        // The cancel was seen before the second contact.
        QCOMPARE(f.asked, 1);
        // The result of the first contact is kept after the stop and can still be saved.
        QVERIFY(f.status().endsWith(QStringLiteral("中止しました。取得済み結果だけ保存できます。")));
        // Rows with proposals: closing asks.
        f.prompter.answer(QStringLiteral("No"));
        // With the batch over, reject() no longer means stop but close, and the unsaved row calls
        // for a question. No keeps the dialog open, Yes drops the row.
        f.dialog->reject();
        QVERIFY(f.dialog->isVisible());
        QCOMPARE(f.prompter.seen.last().text, QStringLiteral("変更内容を保存せず閉じますか？"));
        f.prompter.answer(QStringLiteral("Yes"));
        f.dialog->reject();
        QVERIFY(!f.dialog->isVisible());
    }
};

QTEST_MAIN(HisQthBatchDialogTest)
#include "his_qth_batch_ui_test.moc"
