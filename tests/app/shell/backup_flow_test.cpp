// The main window's full backup, its monthly reminder and its full restore, on a real temporary data
// root, with the window's questions answered by the script and the file dialogs by the kit's seams.

#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/kit/file_chooser.h"
#include "app/shell/main_window.h"
#include "backup/full_restore.h"
#include "store/archive/zip.h"
#include "store/kit/version.h"
#include "store/logfile/model.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/repository.h"
#include "tests/app/support/widget_support.h"
#include "tests/app/support/window_desk.h"

namespace fs = std::filesystem;
using kavlo::test::qt;
using kavlo::test::slurp;
using kavlo::test::spit;
using Json = nlohmann::ordered_json;

namespace {

// The window's clock stands at 3 May 2026, 09:41 JST, which is why the reminder's rows expect the
// month "2026-05".
const auto MORNING = kavlo::test::jst(2026, 5, 3, 9, 41);
const std::string LOG = "logbook/2026_JE7QWX_.txt";
const std::string REMINDER =
    "ログと設定の全体バックアップを、別ドライブやUSBメモリーへ保存しておきませんか？";

// Builds a whole log file with one contact: BOM, the key-value line, CRLF. Only the call sign
// varies, so comparing complete files tells which state of the logbook is on disk, for example
// JA1AAA from the backup or JA9ZZZ written after it.
std::string log_of(const std::string& call) {
    kavlo::store::logfile::QSO q{"2026-05-01", "12:00", "7", "CW", call, "599", "599", "", "", "", ""};
    return kavlo::test::BOM + q.to_kv() + "\r\n";
}

// Reads one member of a backup through the store's own checked reader. A missing member gives a
// text with its name instead of an exception, so the caller's comparison fails and shows what was
// absent.
std::string member(const fs::path& zip, const std::string& name) {
    const auto archive =
        kavlo::store::archive::CheckedZip::open(zip, {}, kavlo::store::archive::backup_zip_messages());
    for (const auto& entry : archive.entries())
        if (entry.normalised == name) return archive.read(entry);
    return "(missing " + name + ")";
}

// The one file of `folder` whose name ends in `suffix`; empty when there is not exactly one.
fs::path only_file(const fs::path& folder, const std::string& suffix) {
    fs::path found;
    int count = 0;
    // A folder that was never created counts as holding no file; directory_iterator would throw on
    // it.
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().ends_with(suffix)) ++count, found = entry.path();
    return count == 1 ? found : fs::path();
}

// Drives full backup, monthly reminder and full restore through the main window's own entry
// points. A test builds a desk with a fresh data root, writes logs and settings into it, opens the
// window, queues the answers and sets the file choosers, and only then calls the window.
// Afterwards it compares the recorded boxes and the files on disk, since a restore has to be right
// in both. The backup folder outlives the single test and is shared by them.
class BackupFlowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped_;
    kavlo::test::TempDir away_;  // beside no data root: where the user keeps backups

    // The chooser returns the path exactly as given, whatever name the window proposes, like a
    // user typing over it. The path is captured by value because the chooser is called after this
    // function has returned.
    void save_to(const fs::path& path) {
        kavlo::app::kit::set_save_file_chooser(
            [path](QWidget*, const QString&, const QString&, const QString&) { return qt(path.string()); });
    }
    // An empty path plays the user cancelling the dialog.
    void open_from(const QString& path) {
        kavlo::app::kit::set_open_file_chooser(
            [path](QWidget*, const QString&, const QString&, const QString&) { return path; });
    }

  private slots:
    void initTestCase() { shipped_ = kavlo::test::shipped_reference_data(); }
    // QtTest calls this after every test function and data row. The choosers are global and some
    // of them capture locals of a test by reference, so they must not survive it.
    void cleanup() {
        kavlo::app::kit::set_open_file_chooser({});
        kavlo::app::kit::set_save_file_chooser({});
    }

    void the_backup_name_gets_the_extension_only_when_missing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << "plain"
                                      << "plain.zip";
        QTest::newRow("capital extension") << "X.ZIP"
                                           << "X.ZIP";
        // The ".2" looks like an extension to a path class, so this row shows that .zip is
        // appended rather than put in its place: "v1.2.zip", not "v1.zip".
        QTest::newRow("another extension") << "v1.2"
                                           << "v1.2.zip";
    }
    void the_backup_name_gets_the_extension_only_when_missing() {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        kavlo::test::WindowDesk desk(MORNING);
        spit(desk.root / LOG, log_of("JA1AAA"));
        desk.open();
        save_to(away_ / typed.toStdString());
        const auto made = desk.window->full_backup();
        QVERIFY(made.has_value());
        // The returned path is the one really written, including an added extension; the member
        // check then opens the archive under that name.
        QCOMPARE(made->first, away_ / written.toStdString());
        QCOMPARE(member(made->first, LOG), log_of("JA1AAA"));
        fs::remove(made->first);
    }

    // At most once per JST month, whatever the answer; a month without logs is marked without asking;
    // the setting off or a hidden window asks nothing and stores nothing.
    void the_monthly_reminder_data() {
        QTest::addColumn<bool>("logs");
        QTest::addColumn<bool>("reminder_on");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("stored_before");
        QTest::addColumn<QString>("answer");  // empty: the box closed
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("stored_after");  // empty: no monthly_notice
        QTest::newRow("declined") << true << true << true << ""
                                  << "" << true << "2026-05";
        // The stored April differs from the clock's May, so the question comes up, and this is the
        // one row whose answer starts a backup.
        QTest::newRow("made") << true << true << true << "2026-04"
                              << "今すぐ作成" << true << "2026-05";
        QTest::newRow("this month done") << true << true << true << "2026-05"
                                         << "" << false << "2026-05";
        QTest::newRow("empty logbook") << false << true << true << ""
                                       << "" << false << "2026-05";
        // April stays stored here, so once the setting is turned on again the month still counts
        // as open.
        QTest::newRow("turned off") << true << false << true << "2026-04"
                                    << "" << false << "2026-04";
        QTest::newRow("not shown") << true << true << false << ""
                                   << "" << false << "";
    }
    void the_monthly_reminder() {
        QFETCH(bool, logs);
        QFETCH(bool, reminder_on);
        QFETCH(bool, shown);
        QFETCH(QString, stored_before);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(QString, stored_after);
        kavlo::test::WindowDesk desk(MORNING);
        Json settings = {{"monthly_backup", reminder_on}};
        // The key is left out entirely when the row has no earlier month, which is the state of a
        // settings file that never saw the reminder.
        if (!stored_before.isEmpty()) settings["monthly_notice"] = stored_before.toStdString();
        desk.write_settings(settings.dump());
        if (logs) spit(desk.root / LOG, log_of("JA1AAA"));
        // The answer has to be queued before the notice runs, because the prompter replies at the
        // moment the box is asked for; with nothing queued the box counts as closed.
        if (!answer.isEmpty()) desk.prompter.answer(answer);
        int backups = 0;
        desk.open([&](kavlo::app::shell::WindowOptions& o) {
            // Replaces the real backup by a counter that reports no file made. The row "made"
            // still expects "2026-05" afterwards, so the month is done even when the backup itself
            // comes to nothing.
            o.full_backup = [&]() -> std::optional<std::pair<fs::path, std::size_t>> {
                ++backups;
                return std::nullopt;
            };
        });
        if (shown) desk.show();
        desk.window->monthly_backup_notice();

        QCOMPARE(desk.prompter.seen.size(), asked ? 1 : 0);
        if (asked) {
            const auto& box = desk.prompter.seen[0];
            QCOMPARE(box.title, qt("月替わりのバックアップ"));
            QCOMPARE(box.text, qt(REMINDER));
            QCOMPARE(box.buttons, (QStringList{qt("今すぐ作成"), qt("今回は見送る")}));
            QCOMPARE(box.default_button, qt("今回は見送る"));
        }
        QCOMPARE(backups, answer.isEmpty() ? 0 : 1);
        // A missing settings file reads as an empty object and a missing key as an empty string,
        // so both match a row that expects no stored month.
        const Json saved = Json::parse(slurp(desk.root / "config/conf.cfg").value_or("{}"));
        QCOMPARE(qt(saved.value("monthly_notice", std::string())), stored_after);

        // Asked or not, the month is done: a second run in the same month asks nothing.
        desk.window->monthly_backup_notice();
        QCOMPARE(desk.prompter.seen.size(), asked ? 1 : 0);
    }

    // The month cannot be stored (another program changed the settings file): the warning, and no
    // backup although one was asked for.
    void a_month_that_cannot_be_stored_makes_no_backup() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.write_settings("{}");
        spit(desk.root / LOG, log_of("JA1AAA"));
        desk.prompter.answer(qt("今すぐ作成"));
        int backups = 0;
        desk.open([&](kavlo::app::shell::WindowOptions& o) {
            o.full_backup = [&]() -> std::optional<std::pair<fs::path, std::size_t>> {
                ++backups;
                return std::nullopt;
            };
        });
        desk.show();
        // Written after the window has loaded its settings, so the file no longer matches what the
        // window knows, and storing the month is refused.
        const std::string other = "{\n  \"alert_volume\": 80\n}";
        desk.write_settings(other);
        desk.window->monthly_backup_notice();
        QCOMPARE(desk.titles(), (QStringList{qt("月替わりのバックアップ"), qt("月次案内の保存")}));
        QVERIFY(!desk.prompter.seen[1].text.isEmpty());
        // No backup despite the answer shows the order the window keeps: the month is stored
        // first, and a failure there ends the flow.
        QCOMPARE(backups, 0);
        // The other program's file must survive byte for byte.
        QCOMPARE(slurp(desk.root / "config/conf.cfg"), other);
    }

    // The folder a full backup was saved to is where the next one is proposed and where the restore's
    // chooser starts, in this run and the next; once it is gone, both start beside the data root again.
    void the_backup_folder_is_remembered_across_runs() {
        kavlo::test::WindowDesk desk(MORNING);
        spit(desk.root / LOG, log_of("JA1AAA"));
        desk.open();
        desk.show();
        const fs::path usb = away_ / "usb";
        fs::create_directories(usb);
        save_to(usb / "first.zip");
        QVERIFY(desk.window->full_backup().has_value());
        // Closing ends the first run; the folder has to be in the settings file by then, because
        // the second window on the same root can learn it only from there.
        QVERIFY(desk.window->close());
        // Comparing the whole object also proves that no other folder was recorded.
        QVERIFY(Json::parse(*slurp(desk.root / "config/conf.cfg"))["last_folders"] ==
                (Json{{"full_backup", usb.string()}}));

        desk.open();
        QStringList folders;
        kavlo::app::kit::set_save_file_chooser(
            [&](QWidget*, const QString&, const QString& proposed, const QString&) {
                // The save chooser is handed a full proposed file name, so its folder is cut out
                // here, while the open chooser below receives the folder itself.
                folders << QFileInfo(proposed).absolutePath();
                // Returning an empty path cancels the dialog, so asking makes no backup.
                return QString();
            });
        kavlo::app::kit::set_open_file_chooser(
            [&](QWidget*, const QString&, const QString& folder, const QString&) {
                folders << folder;
                return QString();
            });
        const auto ask_both = [&] {
            QVERIFY(!desk.window->full_backup().has_value());
            desk.window->open_full_restore();
        };
        ask_both();
        fs::remove_all(usb);
        ask_both();
        const QString beside = qt(desk.root.path().parent_path().string());
        // Two rounds of two questions give four entries: save and open both at the USB folder,
        // then, after its removal, both at the parent of the data root.
        QCOMPARE(folders, (QStringList{qt(usb.string()), qt(usb.string()), beside, beside}));
    }

    // A backup made from the menu, the data changed afterwards, the backup restored from the menu: the
    // confirmation and the report say what happens, the window closes, and neither the closing nor the
    // end of the window writes its own settings over the restored ones.
    void a_full_restore_brings_the_backup_back_and_closes() {
        kavlo::test::WindowDesk desk(MORNING);
        // The value 60 marks the backed-up settings; the later change to 10 marks the state the
        // restore must replace.
        desk.write_settings(R"({"own": "JE7QWX", "backup_keep": 60})");
        spit(desk.root / LOG, log_of("JA1AAA"));
        desk.open();
        desk.show();
        const fs::path zip = away_ / "restore-me.zip";
        save_to(zip);
        QVERIFY(desk.window->full_backup().has_value());
        const std::string backed_up_settings = member(zip, "config/conf.cfg");
        QVERIFY(backed_up_settings.find("\"backup_keep\": 60") != std::string::npos);

        // Afterwards: another log, other settings (saved by the window and held by it).
        spit(desk.root / "logbook/2026_JE7QWX_P.txt", log_of("JA2BBB"));
        Json changed = Json::parse(*slurp(desk.root / "config/conf.cfg"));
        changed["backup_keep"] = 10;
        // Going through the window makes it hold the newer settings in memory as well. A late save
        // on closing would then write 10 over the restored 60 and be noticed at the end.
        desk.window->apply_preferences(changed);
        // Without a real difference here the final comparison of the settings would prove nothing.
        QVERIFY(*slurp(desk.root / "config/conf.cfg") != backed_up_settings);

        kavlo::store::storage::Repository repo(desk.root.path());
        // The test inspects the same ZIP itself to get the creation time and the file counts,
        // which vary with the run and the shipped data, for the expected texts below.
        const auto plan = kavlo::backup::full_restore::inspect_backup(repo, zip);
        QString folder, title, filter;
        kavlo::app::kit::set_open_file_chooser(
            [&](QWidget*, const QString& t, const QString& f, const QString& x) {
                title = t;
                folder = f;
                filter = x;
                return qt(zip.string());
            });
        desk.prompter.answer("Yes");
        desk.window->open_full_restore();

        QCOMPARE(title, qt("全体バックアップZIPを選択"));
        QCOMPARE(filter, qt("Kavloバックアップ (*.zip)"));
        // Where this run's backup went.
        QCOMPARE(folder, qt(away_.path().string()));
        QCOMPARE(desk.titles(),
                 (QStringList{qt("全体バックアップの復元確認"), qt("全体バックアップから復元")}));
        const auto& confirm = desk.prompter.seen[0];
        QCOMPARE(confirm.tone, kavlo::app::kit::Tone::warning);
        QCOMPARE(confirm.buttons, (QStringList{"Yes", "No"}));
        // No is the default button, so replacing the data takes a deliberate choice.
        QCOMPARE(confirm.default_button, QStringLiteral("No"));
        QCOMPARE(
            confirm.text,
            qt("バックアップ作成Kavlo: " + std::string(kavlo::store::kit::VERSION) +
               "\n作成日時: " + plan.created_at +
               "\nバックアップ形式: 形式 1\n復元対象: " + std::to_string(plan.active.size()) +
               "ファイル\n現行版の標準ファイルとして維持: " + std::to_string(plan.skipped_bundled.size()) +
               "ファイル\n\nログブックとユーザー設定をこのバックアップへ復元します。\n"
               "復元直前の現在状態は bak/full-restore-safety に自動保存します。\n"
               "復元後は設定を確実に読み直すためKavloを終了します。続けますか？"));
        // The safety ZIP's name is not known in advance, so it is found by listing; exactly one
        // must exist after one restore, and the report must quote its path.
        const fs::path safety = only_file(desk.root / "bak/full-restore-safety", ".zip");
        QVERIFY(!safety.empty());
        QCOMPARE(
            desk.prompter.seen[1].text,
            qt("全体バックアップを復元しました。\n\n復元元Kavlo: " + std::string(kavlo::store::kit::VERSION) +
               "\n復元ファイル: " + std::to_string(plan.active.size()) + "件\n復元直前の安全バックアップ:\n" +
               safety.string() + "\n\nKavloを終了します。再起動すると復元後の設定とログを読み込みます。"));
        // The safety ZIP holds the window's settings of the moment before.
        QVERIFY(member(safety, "config/conf.cfg").find("\"backup_keep\": 10") != std::string::npos);

        QVERIFY(!desk.window->isVisible());
        // The window is destroyed before the files are read, so that anything written during its
        // destruction is seen too.
        desk.window.reset();
        QCOMPARE(slurp(desk.root / "config/conf.cfg"), backed_up_settings);
        QCOMPARE(slurp(desk.root / LOG), log_of("JA1AAA"));
        // The restore brings the logbook back as a whole: a log missing from the backup is removed
        // rather than kept beside the restored one.
        QVERIFY(!fs::exists(desk.root / "logbook/2026_JE7QWX_P.txt"));
    }

    // An older archive without manifest: a changed shipped file is set aside, and both boxes say so.
    void a_legacy_restore_names_the_files_set_aside() {
        kavlo::test::WindowDesk desk(MORNING);
        desk.open();
        desk.show();
        // The archive gets the shipped file's exact bytes, so this member is recognised as a
        // standard file and the installed one is kept.
        const std::string shipped_history =
            *slurp(kavlo::store::refdata::bundled_sync::source_folder("config/db/country_history.json"));
        kavlo::store::archive::ZipWriter writer(std::time(nullptr));
        // With no manifest to ask, the version 1.05 in the confirmation comes from these settings,
        // and the creation time is reported as unknown.
        writer.add("config/conf.cfg", R"({"version": "1.05", "own": "JE7QWX"})");
        writer.add("config/db/country_history.json", shipped_history);
        // These bytes differ from the shipped file, and without a manifest nobody can tell an old
        // standard file from a user's change, so the member is set aside instead of overwriting
        // the current one.
        writer.add("config/db/cty_meta.json", "{}");
        writer.add(LOG, log_of("JA3CCC"));
        const fs::path zip = away_ / "old.zip";
        spit(zip, writer.finish());
        open_from(qt(zip.string()));
        desk.prompter.answer("Yes");
        desk.window->open_full_restore();

        QCOMPARE(desk.prompter.seen.size(), 2);
        // The four members split into the counts of this text: settings and log make the 2 to
        // restore, the unchanged history is the 1 kept, and cty_meta.json is the 1 saved
        // elsewhere.
        QCOMPARE(desk.prompter.seen[0].text,
                 qt("バックアップ作成Kavlo: 1.05\n作成日時: 不明\nバックアップ形式: 旧形式（manifestなし）\n"
                    "復元対象: 2ファイル\n現行版の標準ファイルとして維持: 1ファイル\n\n"
                    "旧形式のため標準ファイルと区別できない "
                    "1件は、現行版を上書きせず別フォルダーへ保存します。\n\n"
                    "ログブックとユーザー設定をこのバックアップへ復元します。\n"
                    "復元直前の現在状態は bak/full-restore-safety に自動保存します。\n"
                    "復元後は設定を確実に読み直すためKavloを終了します。続けますか？"));
        const fs::path safety = only_file(desk.root / "bak/full-restore-safety", ".zip");
        QVERIFY(!safety.empty());
        fs::path aside;
        // The folder's name is only known once the restore has made it, so it is taken from the
        // listing and then expected in the report.
        for (const auto& entry : fs::directory_iterator(desk.root / "config/restored_legacy"))
            aside = entry.path();
        QCOMPARE(slurp(aside / "db/cty_meta.json"), std::string("{}"));
        QCOMPARE(desk.prompter.seen[1].text,
                 qt("全体バックアップを復元しました。\n\n復元元Kavlo: 1.05\n復元ファイル: 2件\n"
                    "復元直前の安全バックアップ:\n" +
                    safety.string() + "\n\n旧形式ZIPの要確認ファイル 1件を保存しました:\n" + aside.string() +
                    "\n\nKavloを終了します。再起動すると復元後の設定とログを読み込みます。"));
        QVERIFY(!desk.window->isVisible());
    }

    // Every stop before the restore leaves the data and the window as they were; a failed restore
    // shows the component's text with the flow's sentence and the window keeps running.
    void stops_and_failures_leave_the_window_running_data() {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("chooser cancelled") << "cancelled" << QStringList{};
        QTest::newRow("not a backup") << "not a zip" << QStringList{qt("全体バックアップから復元")};
        QTest::newRow("answered No") << "no" << QStringList{qt("全体バックアップの復元確認")};
        // The confirmation still appears in this row, so the changed file stops the restore only
        // after the user has said Yes.
        QTest::newRow("settings changed outside")
            << "settings changed"
            << QStringList{qt("全体バックアップの復元確認"), qt("全体バックアップの復元")};
    }
    void stops_and_failures_leave_the_window_running() {
        QFETCH(QString, case_name);
        QFETCH(QStringList, titles);
        kavlo::test::WindowDesk desk(MORNING);
        spit(desk.root / LOG, log_of("JA1AAA"));
        desk.open();
        desk.show();
        // The row's name goes into the file name, which keeps the rows apart in the shared backup
        // folder.
        const fs::path zip = away_ / (std::string(QTest::currentDataTag()) + ".zip");
        save_to(zip);
        QVERIFY(desk.window->full_backup().has_value());
        // The log now differs from the one in the backup, so a restore that went ahead in spite of
        // the stop would bring JA1AAA back and be caught.
        spit(desk.root / LOG, log_of("JA9ZZZ"));
        // Read after the backup, so that anything the backup itself stored belongs to the expected
        // state.
        const std::string settings = *slurp(desk.root / "config/conf.cfg");

        if (case_name == "cancelled") {
            open_from(QString());
        } else if (case_name == "not a zip") {
            spit(away_ / "text.zip", "not an archive");
            open_from(qt((away_ / "text.zip").string()));
        } else {
            open_from(qt(zip.string()));
        }
        // Yes is queued even for the cancelled chooser and the broken file; their expected titles
        // contain no confirmation, so the answer must stay unused.
        desk.prompter.answer(case_name == "no" ? "No" : "Yes");
        std::string outside;
        if (case_name == "settings changed") {
            outside = "{\n  \"alert_volume\": 80\n}";
            // The change comes after the window was opened and the backup made, so the settings on
            // disk differ from those the window holds when the restore begins.
            desk.write_settings(outside);
        }
        desk.window->open_full_restore();

        QCOMPARE(desk.titles(), titles);
        QVERIFY(desk.window->isVisible());
        QCOMPARE(slurp(desk.root / LOG), log_of("JA9ZZZ"));
        // In the row with the outside change, that other content is what must remain, not the
        // settings read earlier.
        QCOMPARE(slurp(desk.root / "config/conf.cfg"), outside.empty() ? settings : outside);
        // The folder itself may have been created, but it must not hold a finished safety ZIP.
        QVERIFY(!fs::exists(desk.root / "bak/full-restore-safety") ||
                only_file(desk.root / "bak/full-restore-safety", ".zip").empty());
        if (case_name == "settings changed") {
            QCOMPARE(desk.prompter.seen[1].tone, kavlo::app::kit::Tone::critical);
            // Only the end is compared, because the text in front comes from the component that
            // failed.
            QVERIFY(desk.prompter.seen[1].text.endsWith(
                qt("\n\n復元処理を完了できませんでした。現在状態の安全バックアップが作成済みの場合は "
                   "bak/full-restore-safety を確認してください。")));
        }
        // A file that is no backup is a warning, in contrast to the critical tone of a restore
        // that failed after confirmation.
        if (case_name == "not a zip") QCOMPARE(desk.prompter.seen[0].tone, kavlo::app::kit::Tone::warning);
        fs::remove(zip);
    }
};

}  // namespace

QTEST_MAIN(BackupFlowTest)
#include "backup_flow_test.moc"
