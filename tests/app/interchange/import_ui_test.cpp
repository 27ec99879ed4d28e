/*
 * Drives the import dialog through its own widgets, on real files in a temporary data root. A test
 * puts a path in the field, presses the preview button and reads the status line, the preview text
 * and the state of the commit button. The commit acts on the plan of the last preview: a changed
 * condition drops it, and so does a commit, whether it succeeds or meets a busy lock. Answers to
 * questions are queued before the click that raises them. Hooks in the storage layer let two tests
 * act in the middle of a write.
 */
#include "app/interchange/import_ui.h"

#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/kit/file_chooser.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

using kavlo::interchange::ImportDialog;
using kavlo::test::qt;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

namespace fs = std::filesystem;

// The minute counts from 10:00, so 1 gives 10:01, 299 gives 14:59 and 599 gives 19:59. Different
// numbers give different times, and the same number gives the same contact, which is how the tests
// make duplicates. Above 839 the hour would pass 23.
std::string kv_line(int minute, const std::string& remarks = "") {
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d", 10 + minute / 60, minute % 60);
    return "2026-03-01 | " + std::string(time) + " JST | 7 | CW | JA1ABC | 599 | 599 |  |  | " + remarks +
           " |  \\\\\r\n";
}

// A data root without location assist and a dialog on it.
struct Fixture {
    // The data root is the first member, so it exists when repo takes its path. The setting and
    // the book folder are written here in the body, before the dialog is made, so that it finds
    // both in place.
    Fixture() : repo(dir.path()) {
        spit(dir.path() / "config" / "conf.cfg", R"({"location_assist": false})");
        fs::create_directories(repo.book);
        dialog = std::make_unique<ImportDialog>(repo, prompter, QStringLiteral("JE7QWX"));
    }
    // Sources go into a folder of their own beside the book, so a file to be imported is not taken
    // for one of the logs.
    fs::path source(const std::string& name, const std::string& bytes) {
        spit(dir.path() / "in" / name, bytes);
        return dir.path() / "in" / name;
    }
    // Returns null when the name or type does not match, and the callers do not check, so a
    // renamed widget crashes the test.
    template <class T>
    T* find(const char* name) {
        return dialog->findChild<T*>(QString::fromLatin1(name));
    }
    // The path has to be set first, as the preview reads the file named in the field. Setting it
    // also works out the format and, for another path, clears the conversions tick.
    void preview_of(const fs::path& file) {
        find<QLineEdit>("path")->setText(QString::fromStdString(file.string()));
        QTest::mouseClick(find<QPushButton>("preview"), Qt::LeftButton);
    }
    QString status() { return find<QLabel>("status")->text(); }
    QString text() { return find<QPlainTextEdit>("preview_text")->toPlainText(); }

    // Declared first and therefore destroyed last: the dialog, the prompter and the repository are
    // gone before the folder they worked in.
    kavlo::test::TempDir dir;
    kavlo::store::storage::Repository repo;
    kavlo::test::ScriptedPrompter prompter;
    std::unique_ptr<ImportDialog> dialog;
};

}  // namespace

// Each slot has its own Fixture, but the file chooser and the remembered folders live outside it.
// A test that sets a chooser puts the previous one back, because its lambda refers to local
// variables that end with the test.
class ImportDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void theKindOfThePathDecidesTheRowsShown() {
        Fixture f;
        struct Case {
            const char* path;
            QString format;
            bool sections, override_station, csv, conversions;
        };
        // The spaces and capitals in the second row show that the path is trimmed and its ending
        // compared without regard to case. An ending that is not known hides every optional row.
        const Case cases[] = {
            {"a.txt", QStringLiteral("KVログTXT"), true, false, false, false},
            {" B.ADX ", QStringLiteral("ADIF (ADX)"), false, true, false, true},
            {"c.adif", QStringLiteral("ADIF"), false, true, false, true},
            {"d.csv", QStringLiteral("HAMLOG CSV"), false, false, true, true},
            {"e.log", QStringLiteral("未判定"), false, false, false, false},
        };
        for (const Case& c : cases) {
            f.find<QLineEdit>("path")->setText(QString::fromUtf8(c.path));
            QCOMPARE(f.find<QLabel>("format")->text(), c.format);
            // The dialog is not shown in this test, so isVisible() would be false throughout.
            // isVisibleTo() tells whether the row would appear if the dialog were open.
            QCOMPARE(f.find<QCheckBox>("sections")->isVisibleTo(f.dialog.get()), c.sections);
            QCOMPARE(f.find<QCheckBox>("override")->isVisibleTo(f.dialog.get()), c.override_station);
            QCOMPARE(f.find<QComboBox>("encoding")->isVisibleTo(f.dialog.get()), c.csv);
            QCOMPARE(f.find<QComboBox>("century")->isVisibleTo(f.dialog.get()), c.csv);
            QCOMPARE(f.find<QCheckBox>("conversions")->isVisibleTo(f.dialog.get()), c.conversions);
            QCOMPARE(f.text(),
                     QStringLiteral("ファイル形式: ") + c.format +
                         QStringLiteral("\nファイルと取り込み条件を指定し、件数を確認してください。"));
        }
        QVERIFY(f.find<QLabel>("note")->text().startsWith(QStringLiteral("対応形式：KVログTXT (.txt)")));
    }

    void aChosenLongPathShowsItsBeginningAndWholeAsTheTip() {
        Fixture f;
        const QString chosen = QStringLiteral("/home/operator/") + QString(40, QLatin1Char('d')) +
                               QStringLiteral("/ログ/2026年/コンテスト/") + QString(60, QLatin1Char('f')) +
                               QStringLiteral(".adi");
        const auto previous = kavlo::app::kit::set_open_file_chooser(
            [&](QWidget*, const QString&, const QString&, const QString&) { return chosen; });
        f.dialog->show();
        for (auto* button : f.dialog->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("ファイル選択")) QTest::mouseClick(button, Qt::LeftButton);
        // Put back before the checks, since a failed check returns at once and would leave a
        // chooser that refers to the dead local chosen.
        kavlo::app::kit::set_open_file_chooser(previous);
        auto* path = f.find<QLineEdit>("path");
        QCOMPARE(path->text(), chosen);
        // Setting text in a line edit leaves the cursor at the end, and a long path would then
        // show only its last part. The cursor at 0 keeps the beginning in view.
        QCOMPARE(path->cursorPosition(), 0);
        QCOMPARE(path->toolTip(), chosen);
        QCOMPARE(f.find<QLabel>("format")->text(), QStringLiteral("ADIF"));
    }

    // Each opening of the dialog starts its chooser where the last log was taken from; a folder that is
    // gone, or none yet, leaves the start to the system.
    void theChooserReopensWhereTheLastLogCameFrom() {
        Fixture f;
        // Folders remembered from an earlier test would otherwise turn up in the first opening,
        // which is expected to have none.
        kavlo::app::kit::set_last_folders({});
        const fs::path chosen = f.source("contest.adi", "<EOH>\n");
        // One answer for each of the four openings: a file first, then three cancelled dialogs.
        // takeFirst() needs an entry, so another call to choose() needs another answer here.
        QStringList answers{qt(chosen.string()), QString(), QString(), QString()};
        QStringList folders;
        const auto previous = kavlo::app::kit::set_open_file_chooser(
            [&](QWidget*, const QString&, const QString& folder, const QString&) {
                folders << folder;
                return answers.takeFirst();
            });
        // A new dialog for every choice, gone again at the end of the call. What the next one
        // knows about the folder must therefore be kept outside the dialog.
        const auto choose = [&] {
            ImportDialog dialog(f.repo, f.prompter, QStringLiteral("JE7QWX"));
            for (auto* button : dialog.findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("ファイル選択")) button->click();
        };
        choose();
        choose();
        choose();
        // The folder is still remembered but no longer exists, so the fourth opening must pass an
        // empty start.
        fs::remove_all(chosen.parent_path());
        choose();
        kavlo::app::kit::set_open_file_chooser(previous);
        // The third entry equals the second: the cancelled dialog in between did not lose the
        // folder.
        QCOMPARE(folders, (QStringList{QString(), qt(chosen.parent_path().string()),
                                       qt(chosen.parent_path().string()), QString()}));
    }

    void anAdifImportNeedsTheConversionsTickedAfterThePreview() {
        Fixture f;
        // In ADIF the number in a tag is the length of the value after it, so a changed value
        // needs its number changed too: JA1ABC has 6 characters, 40m has 3.
        const fs::path file = f.source(
            "in.adi", "<EOH><QSO_DATE:8>20260301<TIME_ON:4>0100<CALL:6>JA1ABC<BAND:3>40m<MODE:2>CW<EOR>\n");
        QSignalSpy changed(f.dialog.get(), &ImportDialog::logs_changed);
        auto* commit = f.find<QPushButton>("commit");
        auto* conversions = f.find<QCheckBox>("conversions");
        f.preview_of(file);
        QVERIFY(!commit->isEnabled());
        QCOMPARE(f.status(), QStringLiteral("取り込みできません：\nADIF/CSVの変換内容を確認し、"
                                            "「変換内容・秒の扱いを確認した」にチェックしてください。"));
        QVERIFY(f.text().startsWith(QStringLiteral("形式: ADIF\n")));
        // This tick is a consent and not a condition, so it enables the commit on the plan already
        // made. The ticks for excluded lines and sections need a new preview.
        conversions->setChecked(true);
        QVERIFY(commit->isEnabled());
        QCOMPARE(f.status(), QStringLiteral("取り込み可能です。新規追加 1件 / 既存ログへのQSLマージ 0件。"));

        f.find<QLineEdit>("own")->setText(QStringLiteral("JE7QWY"));
        QVERIFY(!commit->isEnabled());
        QCOMPARE(
            f.status(),
            QStringLiteral("取り込み条件を変更しました。「読み込み・件数を確認」をもう一度押してください。"));
        QVERIFY(f.find<QLabel>("status")->styleSheet().contains(QStringLiteral("#9b4a00")));

        // The old call is typed in again, but the plan went with the first change, so the preview
        // is pressed once more.
        f.find<QLineEdit>("own")->setText(QStringLiteral("JE7QWX"));
        QTest::mouseClick(f.find<QPushButton>("preview"), Qt::LeftButton);
        QVERIFY(conversions->isChecked());
        f.prompter.answer(QStringLiteral("No"));
        QTest::mouseClick(commit, Qt::LeftButton);
        QCOMPARE(changed.count(), 0);
        // No leaves the disk untouched and the plan in place, which is why the next click can
        // commit without another preview.
        QVERIFY(!fs::exists(f.repo.book / "2026_JE7QWX_.txt"));
        f.prompter.answer(QStringLiteral("Yes"));
        QTest::mouseClick(commit, Qt::LeftButton);
        QCOMPARE(f.prompter.seen.back().title, QStringLiteral("インポート確認"));
        QCOMPARE(f.prompter.seen.back().default_button, QStringLiteral("No"));
        QCOMPARE(changed.count(), 1);
        // The status gives the place of the result, a path under the backup folder beginning with
        // import-. Only its beginning is compared, as the rest of the name is not fixed here.
        QVERIFY(f.status().startsWith(QStringLiteral("1ファイルを更新しました。\n結果: ") +
                                      qt((f.repo.bak / "import-").string())));
        QVERIFY(!commit->isEnabled());
        // The name of the log comes from the year of the contact and the station in the field:
        // 2026 and JE7QWX.
        QVERIFY(slurp(f.repo.book / "2026_JE7QWX_.txt")->find("JA1ABC") != std::string::npos);
    }

    // The tick says the conversions of one file were looked at: a condition changed or the same bytes
    // read again keep it; changed bytes or another path clear it.
    void theConversionsTickStaysUntilTheFileChanges() {
        Fixture f;
        const std::string record =
            "<QSO_DATE:8>20260301<TIME_ON:4>0100<CALL:6>JA1ABC<BAND:3>40m<MODE:2>CW<EOR>\n";
        const fs::path file = f.source("in.adi", "<EOH>" + record);
        auto* commit = f.find<QPushButton>("commit");
        auto* conversions = f.find<QCheckBox>("conversions");
        auto* preview = f.find<QPushButton>("preview");
        // The click further down aims at a point inside a checkbox, so the window has to be open
        // and laid out before its height means anything.
        f.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
        f.preview_of(file);
        conversions->setChecked(true);
        QVERIFY(commit->isEnabled());

        auto* exclude = f.find<QCheckBox>("exclude");  // a condition: the plan goes
        // Aims near the left edge at half height, where the box itself is drawn. The default is
        // the centre of the widget, which can fall beside the label when the row is wide.
        QTest::mouseClick(exclude, Qt::LeftButton, {}, QPoint(6, exclude->height() / 2));
        QVERIFY(exclude->isChecked());
        QVERIFY(!commit->isEnabled());
        QTest::mouseClick(preview, Qt::LeftButton);
        QVERIFY(conversions->isChecked());
        QVERIFY(commit->isEnabled());

        // The path is the same but a second contact follows the first. The tick stays until the
        // preview reads the file and finds other bytes.
        spit(file, "<EOH>" + record +
                       "<QSO_DATE:8>20260301<TIME_ON:4>0200<CALL:6>JA1ABD<BAND:3>40m<MODE:2>CW<EOR>\n");
        QTest::mouseClick(preview, Qt::LeftButton);
        QVERIFY(!conversions->isChecked());
        QVERIFY(!commit->isEnabled());
        QVERIFY(
            f.status().contains(QStringLiteral("「変換内容・秒の扱いを確認した」にチェックしてください。")));

        conversions->setChecked(true);
        QTest::mouseClick(preview, Qt::LeftButton);
        QVERIFY(conversions->isChecked());
        // The same bytes under another name. The new path alone clears the tick, before any
        // preview of it.
        const fs::path other = f.source("other.adi", "<EOH>" + record);
        f.find<QLineEdit>("path")->setText(QString::fromStdString(other.string()));
        QVERIFY(!conversions->isChecked());
    }

    // A target changed by another program right before its replace is kept as a backup and named.
    void anOutsideChangeDuringTheCommitIsNamed() {
        Fixture f;
        const fs::path target = f.repo.book / "2026_JE7QWX_.txt";
        // The log already holds the contact of 10:01 and the source brings 10:02, so the commit
        // has to replace an existing file. Without that there would be nothing to keep as a
        // backup.
        spit(target, "\xEF\xBB\xBF" + kv_line(1));
        f.preview_of(f.source("in.txt", kv_line(2)));
        const std::string outside = kv_line(30, "OUTSIDE");
        // Both are atomic because the hooks run in the worker that commits, while the test reads
        // changed in the window's thread. log_temp tells whether the last temporary file was
        // written in the book folder, that is, for the log itself.
        std::atomic<bool> log_temp = false, changed = false;
        kavlo::store::storage::ScopedWriteSeam seam(kavlo::store::storage::WriteSeam{
            .after_temp_written = [&](const fs::path& temp) { log_temp = temp.parent_path() == f.repo.book; },
            .rename_error =
                [&](int) {
                    // Strikes between the finished temporary file and the rename over the log.
                    // exchange() lets it happen once, so later renames do not add the line again.
                    if (log_temp && !changed.exchange(true)) spit(target, *slurp(target) + outside);
                    // An empty error code reports no failure, so the rename goes ahead and the
                    // outside line is replaced in the log.
                    return std::error_code();
                }});
        f.prompter.answer(QStringLiteral("Yes"));
        QTest::mouseClick(f.find<QPushButton>("commit"), Qt::LeftButton);
        QVERIFY(changed);
        std::string backup;
        for (const auto& e : fs::directory_iterator(f.repo.bak)) {
            // An ordinary backup ends with the contact of 10:01. Only the copy taken after the
            // outside change ends with the line of 10:30, and its name is the one the status must
            // give.
            if (e.is_regular_file() && slurp(e.path())->ends_with(outside))
                backup = e.path().filename().string();
        }
        QVERIFY(!backup.empty());
        QVERIFY2(f.status().startsWith(QStringLiteral("1ファイルを更新しました。")), qPrintable(f.status()));
        QVERIFY2(
            f.status().endsWith(qt(
                "\n保存直前に外部で変更された内容をバックアップに残しました（確認してください）：" + backup)),
            qPrintable(f.status()));
    }

    void aBusyLockIsShownAndEmitsNothing() {
        Fixture f;
        f.preview_of(f.source("in.txt", kv_line(1)));
        auto* commit = f.find<QPushButton>("commit");
        QVERIFY(commit->isEnabled());
        QSignalSpy changed(f.dialog.get(), &ImportDialog::logs_changed);
        {
            // The test itself holds the lock on the book while the commit tries to take it. The
            // inner block gives it back before the second click, so that click is not stopped by
            // the lock.
            kavlo::store::storage::OperationLock held(f.repo.book);
            f.prompter.answer(QStringLiteral("Yes"));
            QTest::mouseClick(commit, Qt::LeftButton);
        }
        QCOMPARE(f.status(), qt(kavlo::store::storage::BUSY_MESSAGE));
        QCOMPARE(changed.count(), 0);
        // A commit that met the lock has used up its plan as well, and the operator has to preview
        // again.
        QVERIFY(!commit->isEnabled());
        f.prompter.answer(QStringLiteral("Yes"));
        QTest::mouseClick(commit, Qt::LeftButton);  // the plan is gone: nothing is asked or written
        // One question in all, from the first click. The Yes queued for the second click is still
        // unused, so the prompter was not called again.
        QCOMPARE(f.prompter.seen.size(), 1);
        QVERIFY(!fs::exists(f.repo.book / "2026_JE7QWX_.txt"));
    }

    void sixHundredDuplicatesShowFiveHundredAndNothingNewBlocksTheCommit() {
        Fixture f;
        std::string log = "\xEF\xBB\xBF", source;
        for (int i = 0; i < 600; ++i) {
            // The same 600 contacts in both files, differing only in the remarks. The log already
            // has BURO.R, so BURO from the source adds nothing, and every contact is a duplicate
            // without a merge.
            log += kv_line(i, "BURO.R");
            source += kv_line(i, "BURO");
        }
        spit(f.repo.book / "2026_JE7QWX_.txt", log);
        f.preview_of(f.source("in.txt", source));
        const QStringList lines = f.text().split(QLatin1Char('\n'));
        // Each listed duplicate has one such line, so the count is the number shown: 500 of 600,
        // and the line for the rest names the remaining 100. The totals further down still count
        // all 600.
        QCOMPARE(lines.filter(QStringLiteral(" → 2026_JE7QWX_.txt")).size(), 500);
        QCOMPARE(lines
                     .filter(QStringLiteral("    QSL 既存/先行: BURO.R / 入力: BURO / マージ追加: なし — "
                                            "QSL追加なし（既存情報を保持）"))
                     .size(),
                 500);
        QVERIFY(lines.contains(QStringLiteral("... 残り 100件（表示は先頭500件まで）")));
        QVERIFY(lines.contains(
            QStringLiteral("重複候補の詳細（600件）— 除外される重複（QSL情報だけ安全に補完）")));
        QVERIFY(lines.contains(QStringLiteral(
            "読取: 600交信 / 追加予定: 0 / 重複候補: 600（600件を除外） / 既存QSLマージ予定: 0")));
        // With 0 contacts to add and 0 merges the plan would change nothing, so the commit is
        // refused and not run as an empty import.
        QCOMPARE(f.status(),
                 QStringLiteral(
                     "取り込みできません：\n追加予定の交信も、既存ログへ補完できるQSL情報もありません。"));
        QVERIFY(!f.find<QPushButton>("commit")->isEnabled());
    }

    void sectionLinesAndIssuesBlockUntilChosenBeforeThePreview() {
        Fixture f;
        const fs::path file = f.source("in.txt", "--2026 移動\r\nnot a contact\r\n" + kv_line(1));
        f.preview_of(file);
        QCOMPARE(f.status(), QStringLiteral("取り込みできません：\n"
                                            "要確認行があります。「要確認行を除外する」を選び、もう一度「読み"
                                            "込み・件数を確認」を押してください。\n"
                                            "運用区切りがあります。内容を確認し、「運用区切りがあっても全件を"
                                            "指定自局へ取り込む」を選んでから、"
                                            "もう一度「読み込み・件数を確認」を押してください。"));
        QVERIFY(f.text().contains(QStringLiteral("\n運用区切り：自局を自動判定しません。\n1: --2026 移動")));
        QVERIFY(f.text().contains(QStringLiteral("要確認箇所（TXTは行番号、ADIF/CSVは交信番号）\n2: ")));
        f.find<QCheckBox>("exclude")->setChecked(true);
        f.find<QCheckBox>("sections")->setChecked(true);
        // Both ticks change what the plan would contain. The plan made without them cannot be
        // used, so the button stays off until the preview has run again.
        QVERIFY(!f.find<QPushButton>("commit")->isEnabled());
        QTest::mouseClick(f.find<QPushButton>("preview"), Qt::LeftButton);
        QVERIFY(f.find<QPushButton>("commit")->isEnabled());
        f.prompter.answer(QStringLiteral("Yes"));
        QTest::mouseClick(f.find<QPushButton>("commit"), Qt::LeftButton);
        QVERIFY(f.status().startsWith(QStringLiteral("1ファイルを更新しました。")));
    }

    // The commit runs in a worker behind a progress dialog: before every write step it takes, the
    // window's event loop has run its timer again (a frozen window would never tick, and the worker
    // would wait for the tick in vain).
    void theWindowKeepsTickingWhileTheWorkerCommits() {
        Fixture f;
        std::string source;
        // Contacts from 10:00 to 14:59, every second one with BURO, so that the commit has a log
        // of some size to write. The last time is looked for at the end.
        for (int i = 0; i < 300; ++i) source += kv_line(i, i % 2 ? "BURO" : "");
        f.preview_of(f.source("in.txt", source));
        auto* commit = f.find<QPushButton>("commit");
        QVERIFY(commit->isEnabled());

        std::mutex mutex;
        std::condition_variable ticked;
        long ticks = 0;
        // An interval of 0 fires each time the event loop has dealt with its events, so the count
        // rises only while the loop runs. The timer is declared after the mutex, the condition and
        // the counter it uses, and is destroyed before them.
        QTimer heartbeat;
        heartbeat.setInterval(0);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const std::lock_guard lock(mutex);
            ++ticks;
            ticked.notify_all();
        });
        heartbeat.start();
        const QThread* window_thread = f.dialog->thread();
        std::atomic<int> steps{0}, missed{0}, in_window_thread{0};
        // Called before each write step, in the thread that does the step. Three counters keep the
        // outcome for the checks after the commit, when the test's own thread can report it.
        kavlo::store::storage::ScopedWriteSeam seam({.before_step = [&](std::string_view) {
            ++steps;
            // Waiting here in the window's thread would block the very loop that has to tick. The
            // step is counted and let through, and the check below fails on the count.
            if (QThread::currentThread() == window_thread) {
                ++in_window_thread;
                return;
            }
            std::unique_lock lock(mutex);
            // Read under the lock, which wait_for gives up only while it sleeps. A tick cannot
            // slip in unnoticed between this line and the wait, and older ticks do not count.
            const long seen = ticks;
            // Only a guard against a hang: the tick is the event waited for.
            if (!ticked.wait_for(lock, std::chrono::minutes(2), [&] { return ticks > seen; })) ++missed;
        }});
        f.prompter.answer(QStringLiteral("Yes"));
        QTest::mouseClick(commit, Qt::LeftButton);
        heartbeat.stop();
        QVERIFY(f.status().startsWith(QStringLiteral("1ファイルを更新しました。")));
        // Shows that the hook was really used. With no steps at all the two zeros below would
        // prove nothing.
        QVERIFY(steps > 5);
        QCOMPARE(in_window_thread.load(), 0);
        QCOMPARE(missed.load(), 0);
        // 14:59 is the last of the 300 contacts, so the log was written to its end.
        QVERIFY(slurp(f.repo.book / "2026_JE7QWX_.txt")->find("14:59") != std::string::npos);
    }
};

QTEST_MAIN(ImportDialogTest)
#include "import_ui_test.moc"
