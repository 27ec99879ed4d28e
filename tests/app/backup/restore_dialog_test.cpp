// The per-log restore dialog offscreen on a real data root with the scripted prompter: the list of
// two logs' backups, the filter, the previews (a missing log, a backup with a bad line, a free-radio
// log), a restore and its undo through the backup of the replaced content, and No.

#include "app/backup/restore_dialog.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableWidget>
#include <chrono>

#include "store/logfile/model.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::backup::RestoreDialog;
using kavlo::store::storage::Repository;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

// Serves both to write logs and to state the expected bytes, so a restore is compared byte for
// byte, byte order mark and CRLF included. The contacts differ only in their call.
std::string log_of(const std::vector<std::string>& calls) {
    std::string out = kavlo::test::BOM;
    for (const std::string& call : calls) {
        kavlo::store::logfile::QSO q{"2026-09-09", "12:00", "7", "CW", call, "599", "599", "", "", "", ""};
        out += q.to_kv() + "\r\n";
    }
    return out;
}

struct Fixture {
    Fixture() {
        using namespace std::chrono;
        // Hour 3 is UTC, which is 12:00 in Japan, the time in the hand-made names below. The clock
        // is set before each backup, so the order of the list is fixed.
        const auto at = [](int minute) { return sys_days{year{2026} / 9 / 9} + hours{3} + minutes{minute}; };
        // Backups of two logs, interleaved in time: A at :01, B at :02, A at :03.
        repo.clock = [&] { return at(1); };
        // The backup gets its content as an argument; the log need not exist. B is never written
        // to the logbook here, which the preview of a missing log relies on.
        repo.backup(repo.book / A, log_of({"JA1AAA"}));
        repo.clock = [&] { return at(2); };
        repo.backup(repo.book / B, log_of({"JA2BBB"}));
        repo.clock = [&] { return at(3); };
        repo.backup(repo.book / A, log_of({"JA1AAA", "JA1AAB"}));
        // The clocks above refer to the local lambda "at", so they must be replaced before the
        // constructor returns.
        repo.clock = [] { return std::chrono::system_clock::now(); };
        // Files of bak/ that are no per-log backup.
        spit(repo.bak / "import-report.txt", "x");
        // The first name lacks the group of six digits between the time and the last part. The
        // second has the full stamp, but what stands before it is not the name of a log.
        spit(repo.bak / (A + ".20260909-120000-0123abcd.bak"), "x");
        spit(repo.bak / "notes.txt.20260909-120000-000000-0123abcd.bak", "x");
        // The present log holds a call that neither backup of A has, so the replaced content can
        // be told from both.
        spit(repo.book / A, log_of({"JA9ZZZ"}));
        // Built last, so that its first list covers the files above. A test that adds files
        // afterwards has to call load().
        dialog = std::make_unique<RestoreDialog>(repo, prompter);
    }
    QString cell(int row, int column) const { return dialog->table()->item(row, column)->text(); }

    inline static const std::string A = "2026_JE7QWX_.txt";
    inline static const std::string B = "2026_JA1ZZZ_P.txt";
    kavlo::test::TempDir dir;
    Repository repo{dir.path()};
    ScriptedPrompter prompter;
    // Declared last and so destroyed first, before the repository and the prompter it was given.
    std::unique_ptr<RestoreDialog> dialog;
};

}  // namespace

class RestoreDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void lists_the_backups_of_every_log_newest_first_and_filters_by_name() {
        Fixture f;
        QCOMPARE(f.dialog->table()->rowCount(), 3);
        QCOMPARE(f.cell(0, 0), qt(Fixture::A));
        QCOMPARE(f.cell(1, 0), qt(Fixture::B));
        QCOMPARE(f.cell(2, 0), qt(Fixture::A));
        QVERIFY(f.cell(0, 1).endsWith(QStringLiteral(":03:00")));
        // The third column is the size in bytes, here of the backup with two contacts, the newer
        // one of A.
        QCOMPARE(f.cell(0, 2), QString::number(log_of({"JA1AAA", "JA1AAB"}).size()));
        QCOMPARE(f.dialog->status_text(), qt("3件のバックアップ。"));
        QCOMPARE(f.dialog->details_text(), qt("バックアップを選ぶと復元先と交信件数を表示します。"));
        QVERIFY(!f.dialog->can_restore());
        // The filter ignores outer spaces and letter case: only the name of B contains JA1ZZZ.
        f.dialog->filter()->setText(QStringLiteral(" ja1zzz "));
        QCOMPARE(f.dialog->table()->rowCount(), 1);
        f.dialog->filter()->setText(QStringLiteral("2026"));
        QCOMPARE(f.dialog->table()->rowCount(), 3);
    }

    void a_restore_replaces_the_log_and_its_own_backup_undoes_it() {
        Fixture f;
        // The exact bytes of the log, compared after the refusal and again after the undo.
        const std::string before = *slurp(f.repo.book / Fixture::A);
        QSignalSpy changed(f.dialog.get(), &RestoreDialog::logs_changed);
        f.dialog->select_row(0);
        QVERIFY(f.dialog->details_text().contains(qt("現在のログ: 1交信\n復元後: 2交信")));
        QVERIFY(f.dialog->can_restore());

        // Answers are laid in before the call that asks, since the question is put and answered
        // inside restore_selected().
        f.prompter.answer("No");
        f.dialog->restore_selected();
        QCOMPARE(*slurp(f.repo.book / Fixture::A), before);
        QVERIFY(f.dialog->can_restore());
        QCOMPARE(f.prompter.seen.back().title, qt("ログ全体の復元確認"));
        QCOMPARE(f.prompter.seen.back().default_button, QStringLiteral("No"));

        f.prompter.answer("Yes");
        f.dialog->restore_selected();
        QCOMPARE(*slurp(f.repo.book / Fixture::A), log_of({"JA1AAA", "JA1AAB"}));
        // Just one signal so far, so the refused attempt sent none.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.dialog->status_text(),
                 qt("復元しました。置き換え前のログがあれば、バックアップ一覧から戻せます。"));
        // The newest backup now holds the replaced content; restoring it gives the earlier bytes.
        QCOMPARE(f.dialog->table()->rowCount(), 4);
        // The list was renewed by the restore itself, 3 + 1 rows, without a call of load().
        f.dialog->select_row(0);
        f.prompter.answer("Yes");
        f.dialog->restore_selected();
        QCOMPARE(*slurp(f.repo.book / Fixture::A), before);
        QCOMPARE(changed.count(), 2);
    }

    void previews_tell_a_new_log_a_bad_backup_and_where_a_free_radio_log_goes() {
        Fixture f;
        f.dialog->select_row(1);  // B does not exist
        QVERIFY(f.dialog->details_text().contains(qt("現在のログ: 存在しません（新規に復元）")));
        f.prompter.answer("Yes");
        f.dialog->restore_selected();
        // Restoring works without a present log: the file is created with the content of the
        // backup.
        QCOMPARE(*slurp(f.repo.book / Fixture::B), log_of({"JA2BBB"}));

        const std::string free = "2026_JA3CCC_DCR.txt";
        spit(f.repo.free_book / free, log_of({"JA3CCC"}));
        // The last line is no contact. One such line blocks the whole restore, although the two
        // contacts before it can be read.
        f.repo.backup(f.repo.free_book / free, log_of({"JA3CCC", "JA3CCD"}) + "not a contact\r\n");
        f.dialog->load();
        // Leaves only the backups of this log, so row 0 is one of them whatever else is listed.
        f.dialog->filter()->setText(qt(free));
        f.dialog->select_row(0);
        QVERIFY(f.dialog->details_text().endsWith(qt("バックアップに要確認行があります。復元できません。")));
        QVERIFY(!f.dialog->can_restore());

        f.repo.backup(f.repo.free_book / free, log_of({"JA3CCC", "JA3CCD"}));
        f.dialog->load();
        // The filter is still set, and the good backup is newer than the bad one, so it now takes
        // row 0.
        f.dialog->select_row(0);
        // The preview names the folder the log goes to, here the free-radio one, where the log of
        // that name lies.
        QVERIFY(f.dialog->details_text().contains(qt((f.repo.free_book / free).string())));
        // The same name in both folders: no guess.
        spit(f.repo.book / free, log_of({"JA3CCC"}));
        f.dialog->load();
        f.dialog->select_row(0);
        // A backup carries the name of its log but not the folder, so with a log of that name in
        // both, the target cannot be told and the restore is blocked.
        QVERIFY(f.dialog->details_text().endsWith(qt("同名のログがlogbookとlogbook_flrの両方にあります。")));
        QVERIFY(!f.dialog->can_restore());
    }
};

// QTEST_MAIN creates the application object that the widgets need before any slot runs.
QTEST_MAIN(RestoreDialogTest)
#include "restore_dialog_test.moc"
