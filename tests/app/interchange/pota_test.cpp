// The POTA dialog as the operator meets it: the own callsigns and their logs, writing every file at
// once, the refusals in the status line, a failure after some files, the button kept disabled until
// something changes, the folder opened through the desktop, and the hand-off of ticked search hits.

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <functional>
#include <memory>
#include <vector>

#include "app/interchange/pota_ui.h"
#include "store/kit/paths.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_folders.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/interchange/interchange_test_util.h"

namespace fs = std::filesystem;
using kavlo::interchange::PotaDialog;
using kavlo::store::storage::Repository;
using kavlo::test::DataRoot;
using kavlo::test::line;
using kavlo::test::qt;

namespace {

// Logs of JE7QWX (one portable), of another station and one whose name breaks the callsign rule.
struct Desk {
    // Must stay the first member: the initialisers below write their logs through it, and all logs
    // are on disk before the repository and the dialog are built.
    DataRoot root{false};
    // The two contacts share a Japanese date but not a UTC date: 08:30 JST on the 17th is 23:30
    // UTC on the 16th, and 09:10 JST is 00:10 UTC on the 17th. The output files are named by UTC
    // date, so these two end up in different files. Only the first carries the remark "POTA".
    fs::path plain =
        root.write_log("2026_JE7QWX_.txt", {line("2026-09-17", "08:30", "7", "CW", "JA1ABC", "POTA"),
                                            line("2026-09-17", "09:10", "14", "CW", "JA2XYZ")});
    fs::path older = root.write_log("2025_JE7QWX_.txt", {line("2025-05-05", "10:00", "7", "CW", "JA3AAA")});
    fs::path portable =
        root.write_log("2026_JE7QWX-P_.txt", {line("2026-09-17", "21:05", "430", "FM", "JR7AAA")});
    fs::path other = root.write_log("2026_JA1ZZZ_.txt", {line("2026-01-01", "10:00")});
    fs::path broken = root.write_log("2026_JE7QWX-_.txt", {line("2026-01-01", "10:00")});
    Repository repo{root.path()};
    std::unique_ptr<PotaDialog> dialog;

    explicit Desk(std::vector<kavlo::store::search::Hit> hits = {}) { open(std::move(hits)); }
    // Replaces the dialog, which destroys the old one, so widget pointers taken from find() or
    // push() before this call must not be used after it. Without hits the dialog works from the
    // logs; with hits it uses just those contacts. The callsign is given in lower case on purpose,
    // to show where the dialog normalises it and where it keeps it as typed.
    void open(std::vector<kavlo::store::search::Hit> hits = {}) {
        dialog = std::make_unique<PotaDialog>(repo, "je7qwx/p", nullptr, std::move(hits));
    }

    template <class T>
    T* find(const char* name) const {
        // Ends the run on an unknown name, so the result is not checked by callers.
        T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) qFatal("no widget %s", name);
        return widget;
    }
    // Finds a button by its visible text, so a changed caption must be changed in the tests too.
    // qFatal() does not return, which is why no return follows it.
    QPushButton* push(const QString& text) const {
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == text) return b;
        }
        qFatal("no button %s", qPrintable(text));
    }
    QPushButton* write_button() const { return push(QStringLiteral("POTA用ADIFを出力")); }
    QString status() const { return find<QLabel>("status")->text(); }
    QListWidget* calls() const { return find<QListWidget>("calls"); }
    QListWidget* logs() const { return find<QListWidget>("logs"); }
    QStringList texts(QListWidget* list) const {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }
    // Lists every own callsign and chooses one.
    void choose(const QString& call) const {
        set("search", QString());
        // The exact match matters because "JE7QWX" is also the beginning of "JE7QWX/" and
        // "JE7QWX/P".
        const QList<QListWidgetItem*> found = calls()->findItems(call, Qt::MatchExactly);
        if (found.isEmpty()) qFatal("no callsign %s", qPrintable(call));
        calls()->setCurrentItem(found.front());
    }
    // setText() emits textChanged but not textEdited, so a field whose handler listened to the
    // latter would not react in these tests.
    void set(const char* name, const QString& text) const { find<QLineEdit>(name)->setText(text); }
    // The folder the dialog proposes by default. Tests that set another folder still look here to
    // see that nothing was written.
    fs::path out() const { return root.path() / "output" / "pota"; }
    std::vector<std::string> written() const { return kavlo::test::names_in(out()); }
};

// Records the URLs the dialog hands to the desktop instead of opening them.
class UrlSink : public QObject {
    Q_OBJECT
  public:
    // Qt finds the handler by its name, so "take" has to remain a slot with a single QUrl
    // parameter. The registration holds for the whole process until the destructor removes it.
    UrlSink() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "take"); }
    ~UrlSink() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
  public slots:
    void take(const QUrl& url) { urls << url; }
};

}  // namespace

// Each slot works on its own Desk, so files and numbering from one test do not reach another. The
// usual path is to choose a callsign, tick its logs, fill in parks and operating callsign, then
// write and compare the status line with the files in the output folder.
class PotaDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void the_source_offers_each_own_callsign_and_its_logs() {
        Desk desk;
        // Takes what follows the dash, so the part before it can change without breaking the test.
        QCOMPARE(desk.dialog->windowTitle().section(QStringLiteral(" — "), 1),
                 QStringLiteral("POTA提出用ADIFファイル"));
        // isHidden() is used because the dialog is not shown here: isVisible() would be false for
        // every child, hidden on purpose or not.
        QVERIFY(desk.find<QLabel>("sourceNote")->isHidden());
        QVERIFY(fs::is_directory(desk.out()));
        QCOMPARE(desk.find<QLineEdit>("folder")->text(), qt(kavlo::store::kit::path_utf8(desk.out())));
        QCOMPARE(desk.find<QLineEdit>("folder")->toolTip(), desk.find<QLineEdit>("folder")->text());
        // The search text as given; the given station chosen, its logs (not the portable ones) listed.
        QCOMPARE(desk.find<QLineEdit>("search")->text(), QStringLiteral("je7qwx/p"));
        QCOMPARE(desk.texts(desk.calls()), QStringList{"JE7QWX/P"});
        QCOMPARE(desk.texts(desk.logs()), QStringList{"2026_JE7QWX-P_.txt"});
        QCOMPARE(desk.find<QLineEdit>("operating")->text(), QStringLiteral("JE7QWX/P"));
        // The operator is the given callsign without its portable suffix and in the case it was
        // given, whereas the operating callsign comes from the chosen list entry.
        QCOMPARE(desk.find<QLineEdit>("operator")->text(), QStringLiteral("je7qwx"));

        // Full-width lower-case letters find the ASCII upper-case callsigns, so the search ignores
        // both width and case.
        desk.set("search", QStringLiteral("ｊｅ７"));
        QCOMPARE(desk.texts(desk.calls()), (QStringList{"JE7QWX", "JE7QWX/", "JE7QWX/P"}));
        desk.set("search", QString());
        // Five logs give four entries because the 2025 and 2026 logs of JE7QWX share one.
        QCOMPARE(desk.texts(desk.calls()), (QStringList{"JA1ZZZ", "JE7QWX", "JE7QWX/", "JE7QWX/P"}));
        // Choosing a callsign overwrites the operating callsign typed before.
        desk.set("operating", QStringLiteral("JE7QWX/1"));
        desk.choose(QStringLiteral("JE7QWX"));
        QCOMPARE(desk.find<QLineEdit>("operating")->text(), QStringLiteral("JE7QWX"));
        // The logs are listed in name order, so item 0 is the 2025 log and item 1 the 2026 one.
        // Other tests rely on these positions.
        QCOMPARE(desk.texts(desk.logs()), (QStringList{"2025_JE7QWX_.txt", "2026_JE7QWX_.txt"}));
        // The item shows the bare file name and carries the full path as its user data.
        QCOMPARE(desk.logs()->item(1)->data(Qt::UserRole).toString(),
                 qt(kavlo::store::kit::path_utf8(desk.plain)));
        // Choosing a callsign ticks nothing; the operator has to select the logs.
        QCOMPARE(desk.logs()->item(1)->checkState(), Qt::Unchecked);
        // A callsign that breaks the station rule can be chosen but has no logs.
        desk.choose(QStringLiteral("JE7QWX/"));
        QCOMPARE(desk.logs()->count(), 0);

        // The remarks text is usable only while its box is ticked.
        QVERIFY(!desk.find<QLineEdit>("remarks")->isEnabled());
        desk.find<QCheckBox>("remarksFilter")->setChecked(true);
        QVERIFY(desk.find<QLineEdit>("remarks")->isEnabled());
    }

    void writes_every_file_and_waits_for_a_change() {
        Desk desk;
        desk.choose(QStringLiteral("JE7QWX"));
        desk.push(QStringLiteral("全て選択"))->click();
        // Lower case, and a comma followed by a space, are both accepted; the file names below
        // show the parks in upper case.
        desk.set("parks", QStringLiteral("ja-1222, JA-1234"));
        desk.set("operating", QStringLiteral("JE7QWX/P"));
        desk.set("operator", QStringLiteral("JE7QWX"));
        // Leaves out the 2025 contact although its log is ticked, which brings three contacts down
        // to two.
        desk.set("start", QStringLiteral("2026"));
        desk.write_button()->click();
        QCOMPARE(desk.status(), QStringLiteral("2交信を 4ファイルへ出力しました。\n保存先: ") +
                                    qt(kavlo::store::kit::path_utf8(desk.out())) +
                                    QStringLiteral("\nJE7QWX-P@JA-1222-20260916.adi ほか"));
        // One file for each park and UTC date: 2 parks times 2 dates make 4. The slash of the
        // operating callsign becomes "-", as it cannot be part of a file name.
        QCOMPARE(desk.written(), (std::vector<std::string>{
                                     "JE7QWX-P@JA-1222-20260916.adi", "JE7QWX-P@JA-1222-20260917.adi",
                                     "JE7QWX-P@JA-1234-20260916.adi", "JE7QWX-P@JA-1234-20260917.adi"}));
        QVERIFY(!desk.write_button()->isEnabled());
        // Any change of a field or tick clears the status and allows a new write.
        desk.logs()->item(0)->setCheckState(Qt::Unchecked);
        QVERIFY(desk.write_button()->isEnabled());
        QVERIFY(desk.status().isEmpty());

        // The remarks filter: one contact, one park, a single file.
        desk.find<QCheckBox>("remarksFilter")->setChecked(true);
        // Matches the remark "POTA" regardless of case, which leaves the 08:30 contact and
        // therefore the UTC date of the 16th.
        desk.set("remarks", QStringLiteral("pota"));
        desk.set("parks", QStringLiteral("JA-1222"));
        desk.write_button()->click();
        QVERIFY2(desk.status().startsWith(QStringLiteral("1交信を 1ファイルへ出力しました。")),
                 qPrintable(desk.status()));
        // The first write already made the file without a number, so the new one gets "_001" and
        // the earlier file is kept.
        QVERIFY(desk.status().endsWith(QStringLiteral("\nJE7QWX-P@JA-1222-20260916_001.adi")));

        // The folder goes to the desktop only when it exists.
        UrlSink sink;
        desk.push(QStringLiteral("保存先フォルダーを開く"))->click();
        desk.set("folder", qt(kavlo::store::kit::path_utf8(desk.root.path() / "missing")));
        desk.push(QStringLiteral("保存先フォルダーを開く"))->click();
        // Two clicks but one URL: the click with the missing folder adds none.
        QCOMPARE(sink.urls, QList<QUrl>{QUrl::fromLocalFile(qt(kavlo::store::kit::path_utf8(desk.out())))});
    }

    // At its own size, with the status of a write, nothing needs scrolling: the write and close buttons
    // below the status stay in view.
    void every_button_is_in_view_after_a_write() {
        Desk desk;
        // The dialog must really be shown and laid out, since positions and sizes mean nothing
        // before that.
        kavlo::test::show_and_settle(*desk.dialog);
        desk.choose(QStringLiteral("JE7QWX"));
        desk.push(QStringLiteral("全て選択"))->click();
        desk.set("parks", QStringLiteral("JA-1222 JA-1234"));
        desk.write_button()->click();
        // Two line breaks make the three-line status of a successful write, the tall case this
        // test is about. A refusal would be shorter and could hide a layout problem.
        QCOMPARE(desk.status().count(QLatin1Char('\n')), 2);
        // The longer status changes the layout, which has to be processed before positions are
        // measured.
        kavlo::test::settle();
        QCOMPARE(kavlo::test::buttons_out_of_view(*desk.dialog), QStringList());
    }

    // "変更…" asks under the dialog's own title from the folder shown; a cancel keeps it, a choice
    // replaces it and its tooltip.
    void the_folder_button_asks_for_another_folder() {
        // The empty first answer stands for a cancel, the second is the folder chosen.
        kavlo::test::ScriptedFolders folders({QString(), QStringLiteral("/elsewhere/out")});
        Desk desk;
        auto* folder = desk.find<QLineEdit>("folder");
        const QString shown = folder->text();
        desk.push(QStringLiteral("変更…"))->click();
        QCOMPARE(folder->text(), shown);
        desk.push(QStringLiteral("変更…"))->click();
        // Both requests are identical because the cancel left the folder as it was, so the second
        // one starts from the same place.
        QCOMPARE(folders.asked, QStringList(2, QStringLiteral("出力先フォルダー|") + shown));
        // The test creates no such folder, and the choice is taken as it is; whether a folder
        // exists is examined at the write.
        QCOMPARE(folder->text(), QStringLiteral("/elsewhere/out"));
        QCOMPARE(folder->toolTip(), QStringLiteral("/elsewhere/out"));
    }

    void refusals_keep_the_input_and_allow_another_try() {
        Desk desk;
        desk.choose(QStringLiteral("JE7QWX"));
        desk.push(QStringLiteral("全て選択"))->click();
        desk.set("parks", QStringLiteral("JA-1222"));
        desk.find<QCheckBox>("remarksFilter")->setChecked(true);
        desk.set("remarks", QStringLiteral("  "));
        // One step of the sequence: what the operator changes, then the refusal expected at the
        // next write.
        struct Case {
            std::function<void()> change;
            QString status;
        };
        // The order matters, as the steps build on one another: each undoes the reason for the
        // previous refusal and brings in the next. The first needs no change because the remarks
        // filter is already on with a text of two blanks, which counts as empty. In the last step
        // the folder is still the missing one, so the test also fixes that having no contacts is
        // reported ahead of a folder that does not exist. An end of 2020 lies before all the logs
        // of JE7QWX.
        const std::vector<Case> cases = {
            {[] {}, QStringLiteral("RMKSの検索文字列を入力してください。")},
            {[&] {
                 desk.find<QCheckBox>("remarksFilter")->setChecked(false);
                 desk.set("parks", QStringLiteral("JA1222"));
             },
             QStringLiteral("公園番号は JA-1222 のように入力してください。複数は空白・カンマ区切りです。")},
            {[&] {
                 desk.set("parks", QStringLiteral("JA-1222"));
                 desk.set("folder", QString());
             },
             QStringLiteral("保存先フォルダーを指定してください。")},
            {[&] { desk.set("folder", qt(kavlo::store::kit::path_utf8(desk.root.path() / "missing"))); },
             QStringLiteral("存在する保存先フォルダーを指定してください。")},
            {[&] { desk.set("end", QStringLiteral("2020")); }, QStringLiteral("出力する交信がありません。")},
        };
        for (const Case& c : cases) {
            c.change();
            desk.write_button()->click();
            QCOMPARE(desk.status(), c.status);
            // A refusal writes nothing, so the button stays usable and the same input can be tried
            // again.
            QVERIFY(desk.write_button()->isEnabled());
        }
        // The blanks are still there, so the check does not trim the field itself.
        QCOMPARE(desk.find<QLineEdit>("remarks")->text(), QStringLiteral("  "));
        QVERIFY(desk.written().empty());
    }

    void a_failure_after_some_files_names_them() {
        Desk desk;
        desk.choose(QStringLiteral("JE7QWX"));
        desk.logs()->item(1)->setCheckState(Qt::Checked);
        // Five parks and one contact plan five files, enough for a stop in the middle to leave
        // some unwritten.
        desk.set("parks", QStringLiteral("JA-1001 JA-1002 JA-1003 JA-1004 JA-1005"));
        // Year to minute, compared with the time as logged: 08:30 is left out and 09:10 remains.
        // Measured in UTC, 09:10 JST would be 00:10 and fall out as well.
        desk.set("start", QStringLiteral("202609170900"));
        const std::string source = *kavlo::test::slurp(desk.plain);
        int count = 0;
        // Called after each file is put in place. On the second call it alters the source log, so
        // the check before the third file finds contents that differ from what was read. The seam
        // refers to the counter and the source text, and is declared after them for that reason.
        const kavlo::store::storage::ScopedWriteSeam seam({.after_replace = [&](const fs::path&) {
            if (++count == 2) kavlo::test::spit(desk.plain, source + "\r\n");
        }});
        desk.write_button()->click();
        QCOMPARE(desk.status(),
                 QStringLiteral("出力を停止しました。作成済み 2ファイル。\n"
                                "ファイルの内容が変更されています。再度読み込んでください。\n"
                                "作成済み: JE7QWX@JA-1001-20260917.adi, JE7QWX@JA-1002-20260917.adi"));
        // The two finished files stay; the failure does not take them back.
        QCOMPARE(desk.written(),
                 (std::vector<std::string>{"JE7QWX@JA-1001-20260917.adi", "JE7QWX@JA-1002-20260917.adi"}));
        // Unlike a refusal, a stop after some files leaves the button disabled until something is
        // changed.
        QVERIFY(!desk.write_button()->isEnabled());
    }

    void ticked_search_hits_are_used_as_they_are() {
        Desk desk;
        kavlo::store::search::Criteria criteria;
        criteria.own = "JE7QWX";
        // Brings in the contacts of JE7QWX/P as well, which the last part of this test needs for
        // its mixed set.
        criteria.portable = true;
        std::vector<kavlo::store::search::Hit> all = kavlo::store::search::search(desk.repo, criteria).hits;
        std::vector<kavlo::store::search::Hit> plain = all;
        // Leaves the two contacts of the 2026 log and the one of 2025. The full set is kept in its
        // own vector.
        std::erase_if(plain, [](const kavlo::store::search::Hit& h) { return h.own() != "JE7QWX"; });
        QCOMPARE(plain.size(), 3u);

        // Passes a copy and replaces the dialog, so the widgets are looked up again from here on.
        desk.open(plain);
        QLabel* note = desk.find<QLabel>("sourceNote");
        QVERIFY(!note->isHidden());
        QCOMPARE(note->text(),
                 QStringLiteral(
                     "【ログ検索結果を使用中】 チェック済み 3交信をそのまま使用します。\n"
                     "ログ・期間・RMKSの再指定は行いません。検索結果一覧でチェックした交信だけが対象です。"));
        QVERIFY(desk.find<QWidget>("sourcePanel")->isHidden());
        // Both callsigns come from the hits, in upper case, and not from the "je7qwx/p" the dialog
        // was given.
        QCOMPARE(desk.find<QLineEdit>("operating")->text(), QStringLiteral("JE7QWX"));
        QCOMPARE(desk.find<QLineEdit>("operator")->text(), QStringLiteral("JE7QWX"));
        QCOMPARE(desk.texts(desk.logs()), (QStringList{"2025_JE7QWX_.txt", "2026_JE7QWX_.txt"}));
        // The logs are listed for information; a tick would have no effect on contacts that are
        // already fixed.
        QVERIFY(!(desk.logs()->item(0)->flags() & Qt::ItemIsUserCheckable));
        // Checked one by one, as hiding the panel that holds them does not disable them.
        for (const char* name : {"search", "calls", "logs", "start", "end", "remarksFilter", "remarks"})
            QVERIFY2(!desk.find<QWidget>(name)->isEnabled(), name);
        desk.set("parks", QStringLiteral("JA-1222"));
        desk.write_button()->click();
        // Three contacts on three UTC dates (5 May 2025, 16 and 17 September 2026) and one park
        // give three files.
        QVERIFY2(desk.status().startsWith(QStringLiteral("3交信を 3ファイルへ出力しました。")),
                 qPrintable(desk.status()));

        // Two own callsigns: the note says so and the write is refused with the same advice.
        desk.open(all);
        Desk& mixed = desk;
        QCOMPARE(mixed.find<QLabel>("sourceNote")->text(),
                 QStringLiteral("検索結果に複数の自局コールが含まれています。POTA用はログ検索で1つの運用コー"
                                "ルに絞ってください。"));
        mixed.set("parks", QStringLiteral("JA-1222"));
        // Both callsigns are filled in by hand so that the refusal can come from the mixed hits
        // and not from an empty field. Typing one operating callsign does not settle which
        // contacts belong to it.
        mixed.set("operating", QStringLiteral("JE7QWX"));
        mixed.set("operator", QStringLiteral("JE7QWX"));
        mixed.write_button()->click();
        QCOMPARE(
            mixed.status(),
            QStringLiteral(
                "検索結果に複数の自局コールが含まれています。POTA用は1つの運用コールに絞ってください。"));
        QVERIFY(mixed.write_button()->isEnabled());
    }
};

// Runs the slots in the order they are declared, inside one application object.
QTEST_MAIN(PotaDialogTest)
#include "pota_test.moc"
