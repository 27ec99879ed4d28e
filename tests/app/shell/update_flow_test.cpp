// The main window's update command on a packaged data root: packages signed with a key made for the
// test, the window's questions answered by the script, a stand-in updater in exec/.

#include <QtTest/QTest>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "app/kit/file_chooser.h"
#include "app/shell/main_window.h"
#include "backup/update_signature.h"
#include "backup/update_state.h"
#include "store/archive/zip.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/batch_recovery.h"
#include "tests/app/support/widget_support.h"
#include "tests/app/support/window_desk.h"

namespace fs = std::filesystem;
using kavlo::test::qt;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

const auto MORNING = kavlo::test::jst(2026, 5, 3, 9, 41);
const std::string TITLE = "Kavloのバージョンアップ";

const std::map<std::string, std::string> INSTALLED = {{"kavlo.exe", "program 1.22"},
                                                      {"_internal/data.bin", "data"},
                                                      {"meta/BUILD_INFO.json", "{}"},
                                                      {"docs/README.txt", "docs"}};

// Lists each file with the digest of its bytes, so a manifest matches only the map it was built
// from. install() writes it as the installed state, package() as the signed description of a new
// one; both must add the updater to the map before calling this.
std::string manifest(const std::string& version, const std::map<std::string, std::string>& files) {
    nlohmann::ordered_json m;
    m["format"] = "Kavlo versionup package";
    m["format_version"] = 1;
    m["product"] = "Kavlo";
    m["version"] = version;
    m["managed_roots"] = {"kavlo.exe", "exec", "_internal", "meta", "docs"};
    // Set as an object up front, so that an empty map still gives {} and not null.
    m["files"] = nlohmann::ordered_json::object();
    for (const auto& [name, bytes] : files)
        m["files"][name] = *kavlo::store::storage::batch_recovery::digest(std::string_view(bytes));
    return m.dump(2);
}

// A package of `version` holding `files` (and the stand-in updater), signed with `key`.
fs::path package(const fs::path& where, const std::string& version, std::map<std::string, std::string> files,
                 const kavlo::backup::KeyPair& key) {
    // The map is taken by value, so the caller's stays as it was. The entry has to go in before
    // the loop and the manifest call, or the updater would be missing from the archive or from the
    // list of digests.
    files["exec/KavloUpdater.exe"] = "#!/bin/sh\nexit 0\n";
    kavlo::store::archive::ZipWriter writer(std::time(nullptr));
    // Archive names carry a leading folder that the manifest's names lack: "docs/README.txt" in
    // the manifest is "Kavlo/docs/README.txt" in the ZIP.
    for (const auto& [name, bytes] : files) writer.add("Kavlo/" + name, bytes);
    const std::string text = manifest(version, files);
    writer.add("Kavlo/meta/versionup.json", text);
    // The signature covers the exact text stored one line above. Dumping the manifest a second
    // time for either use would risk signing other bytes than those packed.
    writer.add("Kavlo/meta/versionup.json.sig", kavlo::backup::sign_message(text, key.private_pem));
    spit(where, writer.finish());
    return where;
}

class UpdateFlowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped_;
    // Made once in initTestCase() and shared by the tests: its private half signs packages, its
    // public half goes into the window's update_keys. A test that leaves out the latter does not
    // have the window trust this key.
    kavlo::backup::KeyPair key_;
    kavlo::test::TempDir packages_;

    // A desk whose data root is an installation of version 1.22 with the stand-in updater.
    void install(kavlo::test::WindowDesk& desk, bool packaged = true) {
        std::map<std::string, std::string> files = INSTALLED;
        files["exec/KavloUpdater.exe"] = "#!/bin/sh\nexit 0\n";
        for (const auto& [name, bytes] : files) spit(desk.root / name, bytes);
        fs::permissions(desk.root / "exec/KavloUpdater.exe", fs::perms::owner_all);
        // Without this manifest the window takes the folder for a development one and offers no
        // update, which is what packaged = false is for.
        if (packaged) spit(desk.root / "meta/versionup.json", manifest("1.22", files));
    }
    // Answers the open dialog with a fixed path, so no real dialog waits for a user. The path is
    // captured by value because the function is called long after this one has returned.
    void choose(const fs::path& zip) {
        kavlo::app::kit::set_open_file_chooser(
            [zip](QWidget*, const QString&, const QString&, const QString&) { return qt(zip.string()); });
    }

  private slots:
    void initTestCase() {
        shipped_ = kavlo::test::shipped_reference_data();
        key_ = kavlo::backup::make_key_pair();
    }
    // Qt Test runs this after each test and each data row. The choosers are set through free
    // functions and would outlast the test, and one of them holds references to a test's local
    // variables.
    void cleanup() {
        kavlo::app::kit::set_open_file_chooser({});
        kavlo::app::kit::set_save_file_chooser({});
    }
    // Answers the save dialog with this path; an empty one stands for a cancelled dialog. Qt Test
    // runs only slots without parameters as tests, so this helper is not taken for one although it
    // stands among them.
    void save_to(const QString& path) {
        kavlo::app::kit::set_save_file_chooser(
            [path](QWidget*, const QString&, const QString&, const QString&) { return path; });
    }

    void a_development_folder_only_gets_the_information() {
        kavlo::test::WindowDesk desk(MORNING);
        install(desk, false);
        desk.open();
        desk.window->open_update();
        // One message in total: the command ends before it asks for a package.
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(
            desk.prompter.seen[0].text,
            qt("この機能はWindowsビルド版Kavloで使用できます。\n開発用ソース実行では更新を行いません。"));
    }

    // Each row is refused for one reason. "1.220" with unchanged files counts as the installed
    // 1.22 although the texts differ, "1.21" is older, and "1.23" would be new enough but carries
    // a foreign signature.
    void refused_packages_stop_with_their_texts_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("signed_by_test_key");
        QTest::addColumn<QString>("message");
        QTest::newRow("same")
            << "1.220" << true
            << qt("選択したZIPは現在の Kavlo Ver1.22 と同じ内容です。\n再インストールは必要ありません。");
        QTest::newRow("downgrade")
            << "1.21" << true
            << qt("Ver1.22 から Ver1.21 へ戻すことはできません。\n新しいバージョンを選択してください。");
        QTest::newRow("another key")
            << "1.23" << false << qt("更新ZIPの署名を確認できません。正式なKavlo更新ZIPを選択してください。");
    }
    void refused_packages_stop_with_their_texts() {
        QFETCH(QString, version);
        QFETCH(bool, signed_by_test_key);
        QFETCH(QString, message);
        kavlo::test::WindowDesk desk(MORNING);
        install(desk);
        // The window trusts key_ in every row; only the signing key changes. A fresh pair gives a
        // signature that is well formed but does not match.
        const auto key = signed_by_test_key ? key_ : kavlo::backup::make_key_pair();
        std::map<std::string, std::string> files = INSTALLED;
        choose(package(packages_ / "p.zip", version.toStdString(), files, key));
        desk.prompter.answer("更新ZIPを選択…");
        desk.open([&](kavlo::app::shell::WindowOptions& o) {
            o.update_keys = kavlo::backup::TrustedKeys{key_.public_pem};
        });
        desk.window->open_update();
        // The first entry is the question that offers the file choice, the second the refusal. A
        // third would mean that the update went on to its confirmation.
        QCOMPARE(desk.prompter.seen.size(), 2);
        QCOMPARE(desk.prompter.seen[0].text, qt("現在のバージョン：Kavlo Ver1.22"));
        QCOMPARE(desk.prompter.seen[0].buttons, (QStringList{qt("更新ZIPを選択…"), qt("キャンセル")}));
        QCOMPARE(desk.prompter.seen[1].title, qt(TITLE));
        QCOMPARE(desk.prompter.seen[1].text, message);
        // A refusal must leave no lock behind in the data root.
        QVERIFY(!fs::exists(kavlo::backup::lock_path(desk.root.path())));
    }

    // The package itself is acceptable, so the flow gets as far as its confirmation and the
    // backup. No full_backup option is set, so the window's own backup runs and meets the
    // cancelled save dialog.
    void no_backup_no_update() {
        kavlo::test::WindowDesk desk(MORNING);
        install(desk);
        choose(package(packages_ / "next.zip", "1.23", INSTALLED, key_));
        desk.prompter.answer("更新ZIPを選択…");
        desk.prompter.answer("今すぐバックアップ");
        save_to(QString());  // the backup's save dialog cancelled
        desk.open([&](kavlo::app::shell::WindowOptions& o) {
            o.update_keys = kavlo::backup::TrustedKeys{key_.public_pem};
        });
        desk.window->open_update();
        QCOMPARE(desk.prompter.seen.size(), 3);
        QCOMPARE(desk.prompter.seen[1].text, qt("Kavlo Ver1.22 → Ver1.23"));
        QCOMPARE(desk.prompter.seen[2].text,
                 qt("全体バックアップが作成されなかったため、バージョンアップを中止しました。"));
        QVERIFY(!fs::exists(kavlo::backup::lock_path(desk.root.path())));
    }

    // "今すぐバックアップ", which the update runs too: the save dialog proposes a name beside the data
    // root, a name without the extension gets it, the status line tells; a destination in the data's
    // own folders is refused with a warning and nothing is returned.
    void the_full_backup_writes_where_the_user_chose() {
        kavlo::test::WindowDesk desk(MORNING);
        spit(desk.root / "logbook/2026_JE7QWX_.txt", "");
        desk.open();
        QString proposed, title, filter;
        // Records what the window proposes and returns a name without an extension, so that "mine"
        // has to come back as "mine.zip".
        kavlo::app::kit::set_save_file_chooser(
            [&](QWidget*, const QString& t, const QString& path, const QString& f) {
                proposed = path;
                title = t;
                filter = f;
                return qt((packages_ / "mine").string());
            });
        const auto made = desk.window->full_backup();
        QCOMPARE(title, qt("全体バックアップの保存先（別ドライブやUSBメモリーを推奨）"));
        QCOMPARE(filter, qt("Kavloバックアップ (*.zip)"));
        QVERIFY(made.has_value());
        QCOMPARE(made->first, packages_ / "mine.zip");
        QVERIFY(fs::exists(packages_ / "mine.zip"));
        QVERIFY(proposed.startsWith(qt((desk.root.path().parent_path() / "Kavlo_backup_").string())));
        QVERIFY(proposed.endsWith(QStringLiteral(".zip")));
        QVERIFY(fs::exists(desk.root / "config/conf.cfg"));  // the settings saved first, and backed up

        // The extension is already there in capitals, so the folder is the only thing wrong with
        // this destination.
        save_to(qt((desk.root / "bak/x.ZIP").string()));
        // The folder exists before the backup runs, so the refusal cannot come from a missing
        // directory.
        fs::create_directories(desk.root / "bak");
        QVERIFY(!desk.window->full_backup().has_value());
        QCOMPARE(desk.prompter.seen.back().title, qt("バックアップ"));
        QCOMPARE(desk.prompter.seen.back().text,
                 qt("config・logbook・logbook_flr・bakの外にある保存先を選んでください。"));
        QVERIFY(!fs::exists(desk.root / "bak/x.ZIP"));
    }

    void a_reinstall_hands_over_and_closes_without_exit_saves() {
        kavlo::test::WindowDesk desk(MORNING);
        install(desk);
        std::map<std::string, std::string> repaired = INSTALLED;
        // Same version, other bytes: this difference turns the "same contents" refusal into the
        // offer to reinstall.
        repaired["kavlo.exe"] = "program 1.22, repaired";
        choose(package(packages_ / "repair.zip", "1.22", repaired, key_));
        // Answers to the three questions in the order they appear; the fourth box only informs.
        for (const char* answer : {"更新ZIPを選択…", "再インストール", "今すぐバックアップ"})
            desk.prompter.answer(answer);
        desk.open([&](kavlo::app::shell::WindowOptions& o) {
            o.update_keys = kavlo::backup::TrustedKeys{key_.public_pem};
            // Replaces the real backup and writes no file. The path and the count 3 only have to
            // turn up again in the closing message, as "(3ファイル)".
            o.full_backup = [&]() -> std::optional<std::pair<fs::path, std::size_t>> {
                return std::pair{packages_ / "Kavlo_backup.zip", std::size_t{3}};
            };
        });
        // Shown first, as otherwise the later check that the window is no longer visible would
        // hold without any closing.
        desk.show();
        desk.window->open_update();
        QCOMPARE(desk.titles(), (QStringList{qt(TITLE), qt("Kavloの修復・再インストール"),
                                             qt("Kavloのバージョンアップ確認"), qt(TITLE)}));
        QCOMPARE(desk.prompter.seen[2].text, qt("Kavlo Ver1.22 を修復・再インストール"));
        QCOMPARE(desk.prompter.seen[3].text,
                 qt("更新準備ができました。Kavloを終了します。\n\n全体バックアップ (3ファイル):\n" +
                    (packages_ / "Kavlo_backup.zip").string() +
                    "\n\nこの後KavloUpdater.exeが本体を修復・再インストールします。\n"
                    "完了画面でOKを押すか、約10秒待つとKavloが起動します。"));
        QVERIFY(!desk.window->isVisible());
        // Unlike after a refusal, the lock stays when the window has closed. It holds the process
        // number of the started updater and the token that ties it to its session.
        const auto lock = kavlo::backup::read_lock(desk.root.path());
        QVERIFY(lock.has_value());
        QVERIFY((*lock)["updater_pid"].get<std::int64_t>() > 0);
        // The session beside the updater's copy names this package and mode.
        bool found = false;
        // The launch folder's full name is not known here, so the temp directory is searched by
        // prefix. Other runs may have left such folders; only the token shared with the lock picks
        // out this one.
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
            if (!entry.path().filename().string().starts_with("KavloUpdateLaunch-")) continue;
            const auto session = slurp(entry.path() / "session.json");
            if (!session) continue;
            const auto data = nlohmann::json::parse(*session);
            if (data["token"] != (*lock)["token"]) continue;
            found = true;
            QCOMPARE(data["mode"].get<std::string>(), std::string("reinstall"));
            QCOMPARE(data["package"].get<std::string>(), (packages_ / "repair.zip").string());
            fs::remove_all(entry.path());
        }
        // Without this check the test would pass when no session matched, since the comparisons
        // stand inside the loop.
        QVERIFY(found);
        // A fresh window writes no settings; these are the ones saved before the hand-off.
        QVERIFY(fs::exists(desk.root / "config" / "conf.cfg"));
    }
};

}  // namespace

QTEST_MAIN(UpdateFlowTest)
#include "update_flow_test.moc"
