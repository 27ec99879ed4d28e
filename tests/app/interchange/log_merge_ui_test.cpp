/*
 * Exercises the log merge dialog through its own widgets, against real files in a temporary data
 * root. Each test builds a fresh Fixture, which writes two logs and scripts the file chooser and
 * the prompter, so no native window opens. The tests then follow the operator's order: choose both
 * files, click "check" to get a plan, click "execute" to spend it. Outcomes are read back from the
 * status label and its style sheet, the result text, the enabled state of the execute button, the
 * prompts seen and the bytes on disk.
 */
#include "app/interchange/log_merge_ui.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "app/kit/file_chooser.h"
#include "store/kit/version.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::interchange::LogMergeDialog;
using kavlo::store::storage::Repository;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

// The UTF-8 byte order mark. It is kept apart from the records because a merged log must hold it
// once, at the start, not once per source file.
const std::string BOM = "\xEF\xBB\xBF";
const QString TARGET = QStringLiteral("2026_JE7QWX_.txt");
const QString SOURCE = QStringLiteral("2026_JE7QWX-1_.txt");
// Compared with the label's whole style sheet, so even a change of spacing or order in the
// dialog's style breaks the tests.
const QString RED = QStringLiteral("color: #b32020; font-weight: bold;");
const QString GREEN = QStringLiteral("color: #176b34; font-weight: bold;");

// Builds one log record ending in two backslashes and CRLF. Time and call are the only columns
// that vary, so two records with the same time and the same call differ in nothing else and count
// as one contact.
std::string rec(const std::string& time, const std::string& call) {
    return "2026-09-09 | " + time + " JST | 7 | CW | " + call + " | 599 | 599 |  |  |  |  \\\\\r\n";
}

// A data root with two logs that share one contact, a repository on it and a dialog over both.
struct Fixture {
    // Runs after all members are initialised, so the dialog already exists when the two logs are
    // written. That works because the dialog gets its paths later, through the chooser.
    Fixture() {
        spit(root.path() / "logbook" / TARGET.toStdString(), target_bytes);
        spit(root.path() / "logbook" / SOURCE.toStdString(), source_bytes);
        // The chooser hook is global and captures this, so a Fixture must stay where it was built
        // and two must not be alive at once. An empty answer list yields an empty path, which the
        // dialog takes as a cancel.
        kavlo::app::kit::set_open_file_chooser(
            [this](QWidget*, const QString& title, const QString& folder, const QString& filter) {
                asked << title + QStringLiteral("|") + folder + QStringLiteral("|") + filter;
                return answers.isEmpty() ? QString() : answers.takeFirst();
            });
    }
    // Removes the hook before the members it uses are destroyed.
    ~Fixture() { kavlo::app::kit::set_open_file_chooser({}); }

    QString log(const QString& name) const {
        return qt((root.path() / "logbook" / name.toStdString()).string());
    }
    template <class W>
    W* find(const char* name) const {
        // A misspelt or renamed widget ends the run here with its name, so callers can use the
        // pointer unchecked.
        W* w = dialog.findChild<W*>(QString::fromLatin1(name));
        if (w == nullptr) qFatal("no widget %s", name);
        return w;
    }
    QString status() const { return find<QLabel>("status")->text(); }
    QString style() const { return find<QLabel>("status")->styleSheet(); }
    QString result() const { return find<QPlainTextEdit>("result")->toPlainText(); }
    bool can_execute() const { return find<QPushButton>("execute")->isEnabled(); }
    // The answer is queued before the click because the chooser is called inside click(). Each
    // click takes one answer from the front of the list.
    void pick(const char* which, const QString& path) {
        answers << path;
        find<QPushButton>(which)->click();
    }
    void pick_both() {
        pick("target_choose", log(TARGET));
        pick("source_choose", log(SOURCE));
    }

    // The 15:17 contact is in both logs, with its call in lower case in the source, so the merge
    // must ignore case to see the duplicate. The expected counts follow: 2 in the target, 2 in the
    // source, 1 skipped, 1 added, 3 in the end.
    const std::string target_bytes = BOM + rec("15:15", "JA1AAA") + rec("15:17", "JA1CCC");
    const std::string source_bytes = BOM + rec("15:16", "JA1BBB") + rec("15:17", "ja1ccc");
    // Declaration order matters from here on: the repository is built from the root's path, and
    // the dialog from the repository and the prompter. Destruction runs in reverse, so the dialog
    // goes before what it was given.
    kavlo::test::TempDir root;
    Repository repo{root.path()};
    ScriptedPrompter prompter;
    LogMergeDialog dialog{repo, prompter};
    QStringList asked;
    QStringList answers;
};

}  // namespace

class LogMergeDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void opens_waiting_for_two_files() {
        Fixture f;
        QCOMPARE(f.dialog.windowTitle(), QStringLiteral("Kavlo ") + qt(kavlo::store::kit::VERSION) +
                                             QStringLiteral(" — ログファイル統合"));
        QCOMPARE(f.dialog.size(), QSize(860, 650));
        QVERIFY(f.dialog.isModal());
        QCOMPARE(f.dialog.findChild<QGroupBox*>()->title(), QStringLiteral("ログファイル統合"));
        QCOMPARE(f.find<QLineEdit>("target")->placeholderText(), QStringLiteral("統合後に残すログファイル"));
        QCOMPARE(f.find<QLineEdit>("source")->placeholderText(),
                 QStringLiteral("統合後に削除するログファイル"));
        QVERIFY(f.find<QLineEdit>("target")->isReadOnly() && f.find<QLineEdit>("source")->isReadOnly());
        QCOMPARE(f.find<QPlainTextEdit>("result")->placeholderText(),
                 QStringLiteral("ファイルチェック結果をここに表示します。"));
        QCOMPARE(f.status(),
                 QStringLiteral("統合先と統合元を選択し、「ファイルチェック」を実行してください。"));
        QVERIFY(!f.can_execute());

        // Nothing chosen: the check refuses in red; "統合を実行" without a plan only says so.
        f.find<QPushButton>("check")->click();
        QCOMPARE(f.status(), QStringLiteral("統合先と統合元の2ファイルを選択してください。"));
        QCOMPARE(f.style(), RED);
        // Called directly because the button is disabled at this point and click() on a disabled
        // button does nothing.
        f.dialog.run_execute();
        QCOMPARE(f.status(), QStringLiteral("先に「ファイルチェック」を実行してください。"));
        // The refusal comes before any question to the operator.
        QVERIFY(f.prompter.seen.isEmpty());
    }

    // A passed check shows its report and enables the execution; any new choice takes that back, and a
    // cancelled choice changes nothing.
    void check_then_a_new_choice_needs_a_new_check() {
        Fixture f;
        f.pick_both();
        // Each entry is title, start folder and filter joined by "|". Both choices start in the
        // log folder, the target first because pick_both() clicks in that order.
        QCOMPARE(f.asked, (QStringList{QStringLiteral("統合先ログを選択|") + qt(f.repo.book.string()) +
                                           QStringLiteral("|Kavloログ (*.txt)"),
                                       QStringLiteral("統合元ログを選択|") + qt(f.repo.book.string()) +
                                           QStringLiteral("|Kavloログ (*.txt)")}));
        QCOMPARE(f.find<QLineEdit>("source")->text(), f.log(SOURCE));
        f.find<QPushButton>("check")->click();
        // The "-1" of the source's file name is reported as the call suffix "/1". The difference
        // in suffix does not stop the merge; the year and the base call are the same.
        QCOMPARE(f.result(),
                 QStringLiteral("【ファイルチェック OK】\n年: 2026\n統合先コール系統: JE7QWX\n"
                                "統合元コール系統: JE7QWX/1\n\n統合先: 2交信\n統合元: 2交信\n"
                                "重複スキップ（統合先優先）: 1交信\n新規追加: 1交信\n統合後: 3交信\n\n"
                                "統合後はDATE・TIME順に並べ替えます。\n"
                                "実行直前に両ファイルを bak/logbook_bak へバックアップします。\n"
                                "統合先の保存・再検査に成功した後だけ統合元を削除します。"));
        QCOMPARE(f.status(), QStringLiteral("ファイルチェックOKです。「統合を実行」が使用できます。"));
        QCOMPARE(f.style(), GREEN);
        QVERIFY(f.can_execute());

        // Both queued answers were used by pick_both(), so this click gets an empty path.
        f.find<QPushButton>("source_choose")->click();  // cancelled
        QVERIFY(f.can_execute());
        QCOMPARE(f.find<QLineEdit>("source")->text(), f.log(SOURCE));

        // A link is shown resolved; choosing it forgets the plan and keeps the green style.
        fs::create_symlink(f.repo.book / SOURCE.toStdString(), f.root.path() / "alias.txt");
        // The link leads to the very source already chosen. The plan is dropped all the same, so
        // it is the act of choosing that counts, not whether the path differs.
        f.pick("source_choose", qt((f.root.path() / "alias.txt").string()));
        QCOMPARE(f.find<QLineEdit>("source")->text(), f.log(SOURCE));
        QVERIFY(!f.can_execute());
        QCOMPARE(f.status(),
                 QStringLiteral("ファイルを選び直しました。「ファイルチェック」を再実行してください。"));
        QCOMPARE(f.style(), GREEN);

        // A failed check: red, the store's message in the result area, no plan.
        f.pick("source_choose", f.log(TARGET));
        // The target is now chosen on both sides, which gives a check that is certain to fail.
        f.find<QPushButton>("check")->click();
        QCOMPARE(f.status(),
                 QStringLiteral("ファイルチェックで問題が見つかりました。統合は実行できません。"));
        QCOMPARE(f.style(), RED);
        QCOMPARE(f.result(), QStringLiteral("統合先と統合元に同じファイルは指定できません。"));
        QVERIFY(!f.can_execute());
    }

    void execute_asks_then_merges() {
        Fixture f;
        QSignalSpy changed(&f.dialog, &LogMergeDialog::logs_changed);
        f.pick_both();
        f.find<QPushButton>("check")->click();
        // Kept because the execution appends its outcome to the check's report instead of
        // replacing it; the expected text below is built on this copy.
        const QString report = f.result();

        // Anything but Yes keeps the plan and the files.
        f.prompter.answer(QStringLiteral("No"));
        // The question is asked inside click(), so its answer has to be scripted on the line
        // before.
        f.find<QPushButton>("execute")->click();
        QCOMPARE(f.prompter.seen.size(), 1);
        QCOMPARE(f.prompter.seen[0].title, QStringLiteral("ログファイル統合の最終確認"));
        QCOMPARE(
            f.prompter.seen[0].text,
            QStringLiteral("統合先: 2026_JE7QWX_.txt\n統合元: 2026_JE7QWX-1_.txt\n\n新規追加 1交信 / "
                           "重複スキップ 1交信\n統合後 3交信\n\n両方をバックアップした後、統合先を書き換え、"
                           "成功時に統合元を削除します。\n実行しますか？"));
        QCOMPARE(f.prompter.seen[0].default_button, QStringLiteral("No"));
        QVERIFY(f.can_execute());
        QVERIFY(slurp(f.repo.book / SOURCE.toStdString()) == f.source_bytes);

        f.prompter.answer(QStringLiteral("Yes"));
        // Works without a new check, which shows that the declined question did not use up the
        // plan.
        f.find<QPushButton>("execute")->click();
        QCOMPARE(changed.count(), 1);
        QVERIFY(!fs::exists(f.repo.book / SOURCE.toStdString()));
        // JA1BBB at 15:16 lands between the target's two records, so the source is sorted in, not
        // appended. The 15:17 contact keeps the target's upper-case spelling, and there is a
        // single byte order mark.
        QVERIFY(slurp(f.repo.book / TARGET.toStdString()) ==
                BOM + rec("15:15", "JA1AAA") + rec("15:16", "JA1BBB") + rec("15:17", "JA1CCC"));
        QCOMPARE(f.status(), QStringLiteral("ログファイル統合が完了しました。"));
        QCOMPARE(f.style(), GREEN);
        QVERIFY(!f.can_execute());
        // Sorted by name: the source's backup first.
        const std::vector<std::string> backups = kavlo::test::names_in(f.repo.bak / "logbook_bak");
        QCOMPARE(backups.size(), std::size_t{2});
        // In ASCII "-" (0x2D) sorts before "_" (0x5F), so the name with "JE7QWX-1" precedes the
        // one with "JE7QWX_". Hence index 1 is the target's backup and index 0 the source's.
        QCOMPARE(f.result(), report + QStringLiteral("\n\n【統合完了】\n保存先: ") + f.log(TARGET) +
                                 QStringLiteral("\n削除した統合元: ") + f.log(SOURCE) +
                                 QStringLiteral("\n統合先バックアップ: ") +
                                 qt((f.repo.bak / "logbook_bak" / backups[1]).string()) +
                                 QStringLiteral("\n統合元バックアップ: ") +
                                 qt((f.repo.bak / "logbook_bak" / backups[0]).string()));
        // The declined question, the accepted one and the closing notice.
        QCOMPARE(f.prompter.seen.size(), 3);
        QCOMPARE(f.prompter.seen[2].title, QStringLiteral("ログファイル統合"));
        QCOMPARE(f.prompter.seen[2].text,
                 QStringLiteral("ログファイル統合が完了しました。\n\n") + f.log(TARGET));

        // The fields keep their paths: a new check fails, since the source is gone.
        f.find<QPushButton>("check")->click();
        QCOMPARE(f.result(), QStringLiteral("選択したログファイルが見つかりません。"));
    }

    // A target changed by another program right before its replace is kept as a backup and named.
    void an_outside_change_during_the_merge_is_named() {
        Fixture f;
        f.pick_both();
        f.find<QPushButton>("check")->click();
        const fs::path target = f.repo.book / TARGET.toStdString();
        // A record found in neither log, so a file that ends with it can only be a copy taken
        // after the outside change.
        const std::string outside = rec("23:59", "JA9OUT");
        bool changed = false;
        // The seam holds references to the locals above and is declared after them, so it is gone
        // before they are.
        kavlo::store::storage::ScopedWriteSeam seam(
            kavlo::store::storage::WriteSeam{.rename_error = [&](int) {
                // The flag limits the change to the first call; it also proves later that the hook
                // ran. The empty error code means no error, so the rename itself goes ahead.
                if (!changed) spit(target, *slurp(target) + outside);
                changed = true;
                return std::error_code();
            }});
        f.prompter.answer(QStringLiteral("Yes"));
        f.find<QPushButton>("execute")->click();
        QVERIFY(changed);
        std::string backup;
        // Searches the whole backup tree by content, so the test does not depend on the folder or
        // name given to the copy.
        for (const auto& e : fs::recursive_directory_iterator(f.repo.bak)) {
            if (e.is_regular_file() && slurp(e.path())->ends_with(outside))
                backup = e.path().filename().string();
        }
        QVERIFY(!backup.empty());
        const QString note =
            qt("保存直前に外部で変更された内容をバックアップに残しました（確認してください）：" + backup);
        QVERIFY2(f.result().endsWith(QStringLiteral("\n") + note), qPrintable(f.result()));
        QCOMPARE(f.prompter.seen.last().text, QStringLiteral("ログファイル統合が完了しました。\n\n") +
                                                  f.log(TARGET) + QStringLiteral("\n\n") + note);
    }

    // A file changed after the check: the execution fails, the plan is used up, nothing is written.
    void a_failed_execution_needs_a_new_check() {
        Fixture f;
        QSignalSpy changed(&f.dialog, &LogMergeDialog::logs_changed);
        f.pick_both();
        f.find<QPushButton>("check")->click();
        const QString report = f.result();
        // The added record makes the source differ from what the plan was made from, while the
        // plan still looks usable in the dialog.
        spit(f.repo.book / SOURCE.toStdString(), f.source_bytes + rec("15:18", "JA1DDD"));
        f.prompter.answer(QStringLiteral("Yes"));
        f.find<QPushButton>("execute")->click();
        QCOMPARE(f.status(), QStringLiteral("統合を完了できませんでした。再チェックしてください。"));
        QCOMPARE(f.style(), RED);
        QVERIFY(f.result().startsWith(report + QStringLiteral("\n\n【実行エラー】\n")));
        // The heading with its line breaks is 10 characters long, so exceeding 12 requires at
        // least 3 characters of actual error text after it.
        QVERIFY(f.result().size() > report.size() + 12);
        QVERIFY(!f.can_execute());
        QCOMPARE(changed.count(), 0);
        QVERIFY(slurp(f.repo.book / TARGET.toStdString()) == f.target_bytes);
        // Only the confirmation was shown: the change is noticed after the operator's Yes, and no
        // closing notice follows.
        QCOMPARE(f.prompter.seen.size(), 1);
    }
};

// Supplies main() and the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(LogMergeDialogTest)
#include "log_merge_ui_test.moc"
