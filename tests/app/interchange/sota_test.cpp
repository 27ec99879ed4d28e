// The SOTA dialog as the operator meets it: loading one own callsign's contacts, what drops them and
// what keeps them, writing the files, refusals in the status line, the search hand-off, and the paged
// summit table with its ticks, bulk fill and checks.

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/interchange/sota_ui.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_folders.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/interchange/interchange_test_util.h"

namespace fs = std::filesystem;
using kavlo::interchange::SotaDialog;
using kavlo::interchange::SummitDialog;
using kavlo::store::storage::Repository;
using kavlo::test::DataRoot;
using kavlo::test::line;
using kavlo::test::qt;
namespace sota = kavlo::interchange::sota_export;

namespace {

// Matches the visible caption exactly and returns the first child button that bears it. A caption
// that isn't there ends the whole test program through qFatal, so callers can use the pointer
// without a null check.
QPushButton* push(QWidget* in, const QString& text) {
    for (QPushButton* b : in->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    qFatal("no button %s", qPrintable(text));
}

// Looks a child up by type and object name together, so a widget of the right name but another
// type also ends the run here. The names used throughout these tests are therefore part of what
// the dialogs must keep.
template <class T>
T* find(QWidget* in, const char* name) {
    T* widget = in->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no widget %s", name);
    return widget;
}

// `n` contacts of JE7QWX on 2026-09-17 from 08:50 JST, one a minute.
std::vector<std::string> contacts(int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) {
        // Counts in minutes of the day: i = 0 gives 530, written 08:50, and i = 10 gives 540,
        // written 09:00. The longest list used here, 250 contacts, ends at 779, which is 12:59, so
        // one list stays within a single day.
        const int minute = 8 * 60 + 50 + i;
        char time[6];
        std::snprintf(time, sizeof time, "%02d:%02d", minute / 60 % 24, minute % 60);
        // The last letter of the call repeats after 26 contacts, so contacts 0 and 26 are both
        // JA1AA and differ only in their time.
        lines.push_back(
            line("2026-09-17", time, "7", "CW", "JA1A" + std::string(1, static_cast<char>('A' + i % 26))));
    }
    return lines;
}

// A data root with two logs, a repository over it and the dialog under test. The order of the
// members matters: they are initialised from top to bottom, so the logs are on disk before the
// repository is built, and destroyed from the bottom up, so the dialog goes before the repository
// it was given.
struct Desk {
    DataRoot root{false};
    fs::path plain = root.write_log("2026_JE7QWX_.txt", contacts(3));
    fs::path portable =
        root.write_log("2026_JE7QWX-P_.txt", {line("2026-09-17", "21:05", "430", "FM", "JR7AAA")});
    Repository repo{root.path()};
    std::unique_ptr<SotaDialog> dialog;

    // Without hits the dialog starts with nothing loaded and lets the operator pick logs. With
    // hits it takes those contacts instead.
    explicit Desk(std::vector<kavlo::store::search::Hit> hits = {}) {
        dialog = std::make_unique<SotaDialog>(repo, "JE7QWX", nullptr, std::move(hits));
    }
    // The label is looked up anew on each call, so a test reads the present text and not one kept
    // from an earlier step.
    QString status() const { return find<QLabel>(dialog.get(), "status")->text(); }
    QString count() const { return find<QLabel>(dialog.get(), "count")->text(); }
    QPushButton* write_button() const { return push(dialog.get(), QStringLiteral("CSVを出力")); }
    QPushButton* summit_button() const { return push(dialog.get(), QStringLiteral("相手の山頂番号を設定…")); }
    void tick_all() const { push(dialog.get(), QStringLiteral("全て選択"))->click(); }
    void set(const char* name, const QString& text) const {
        find<QLineEdit>(dialog.get(), name)->setText(text);
    }
    // Index 0 is the activator, who enters an own summit, and 1 the chaser, for whom that field is
    // disabled.
    void kind(int index) const { find<QComboBox>(dialog.get(), "kind")->setCurrentIndex(index); }
    fs::path out() const { return root.path() / "output" / "sota"; }
};

// Runs `edit_summits` while `act` works on the summit dialog it opens, once that is shown.
void in_summit_dialog(SotaDialog& dialog, const std::function<void(SummitDialog&)>& act) {
    bool seen = false;
    // The timer has to run before `edit_summits` is called, because that call returns only once
    // the summit dialog has closed. The polling happens inside its event loop.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* summits = dialog.findChild<SummitDialog*>();
        // The dialog can exist a moment before it is shown, and `act` needs it visible, so such a
        // tick is passed over and the next one looks again.
        if (summits == nullptr || !summits->isVisible() || seen) return;
        seen = true;
        // Stopped before `act` runs, so that events handled during `act` can't start it a second
        // time.
        poll.stop();
        act(*summits);
        // An `act` that leaves the dialog open, as after a refused entry, would otherwise keep
        // `edit_summits` from returning and hang the test. Rejecting also stands for the operator
        // who gives up.
        if (summits->isVisible()) summits->reject();
    });
    poll.start();
    dialog.edit_summits();
    // Fails the test when no summit dialog came up. Without it the checks inside `act` would be
    // skipped and nobody would notice.
    QVERIFY(seen);
}

// Column 5 holds the summit number. `row` counts within the page on show, so on the third page row
// 48 means contact 248.
void set_cell(SummitDialog& d, int row, const QString& text) {
    find<QTableWidget>(&d, "summits")->item(row, 5)->setText(text);
}

}  // namespace

// Every slot builds its own data root, so no files or loaded contacts pass from one test to the
// next and they can run in any order. The tests work through the widgets and read the outcome from
// the status line, the count label, the summit map and the files.
class SotaDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void loading_keeps_or_drops_the_contacts() {
        Desk desk;
        // Compares only what follows the first dash, so the part of the title before it may change
        // freely.
        QCOMPARE(desk.dialog->windowTitle().section(QStringLiteral(" — "), 1),
                 QStringLiteral("SOTA提出用CSVファイル"));
        // The output folder is there as soon as the dialog has been built, before anything is
        // written.
        QVERIFY(fs::is_directory(desk.out()));
        QCOMPARE(desk.status(), QStringLiteral("対象条件を変更しました。交信を読み込んでください。"));
        // The data root holds two logs, but only the one of JE7QWX itself is offered. The portable
        // log counts as another callsign.
        QCOMPARE(find<QListWidget>(desk.dialog.get(), "logs")->count(), 1);
        QVERIFY(!desk.write_button()->isEnabled());
        QVERIFY(!desk.summit_button()->isEnabled());
        QCOMPARE(desk.count(), QStringLiteral("対象 0交信 ／ 相手山頂設定済み 0件"));

        // Nothing ticked: the selection's refusal goes to the status line.
        desk.dialog->load();
        QCOMPARE(desk.status(), QStringLiteral("出力する交信がありません。"));
        desk.tick_all();
        // The two digits after the date are the hour, and 99 is none. The refusal leaves the text
        // in the field, so the operator can correct it.
        desk.set("end", QStringLiteral("2026091799"));
        desk.dialog->load();
        QCOMPARE(desk.status(), QStringLiteral("時が正しくありません。"));
        QCOMPARE(find<QLineEdit>(desk.dialog.get(), "end")->text(), QStringLiteral("2026091799"));
        // 08:51 on the same day. The contacts are at 08:50, 08:51 and 08:52, so two remain, which
        // shows that the end minute itself is included.
        desk.set("end", QStringLiteral("202609170851"));
        desk.dialog->load();
        // A load that succeeds also clears the refusal left by the one before.
        QCOMPARE(desk.status(), QString());
        QCOMPARE(desk.count(), QStringLiteral("対象 2交信 ／ 相手山頂設定済み 0件"));
        QVERIFY(desk.write_button()->isEnabled());

        in_summit_dialog(*desk.dialog, [](SummitDialog& d) {
            // Lower case is accepted on entry, and the number counts as set once the dialog is
            // applied.
            set_cell(d, 1, QStringLiteral("ja/ng-001"));
            push(&d, QStringLiteral("設定を反映"))->click();
        });
        QCOMPARE(desk.count(), QStringLiteral("対象 2交信 ／ 相手山頂設定済み 1件"));
        // Kind, own summit and comment keep what was loaded and entered.
        desk.kind(1);
        QVERIFY(!find<QLineEdit>(desk.dialog.get(), "ownSummit")->isEnabled());
        desk.set("comment", QStringLiteral("tnx"));
        QCOMPARE(desk.count(), QStringLiteral("対象 2交信 ／ 相手山頂設定済み 1件"));
        desk.kind(0);
        QVERIFY(find<QLineEdit>(desk.dialog.get(), "ownSummit")->isEnabled());
        // A change of the period drops both.
        desk.set("remarks", QStringLiteral("x"));
        // The remarks filter belongs to the conditions that choose the contacts, so touching it
        // empties the selection, while the comment above only affects what is written.
        QCOMPARE(desk.status(), QStringLiteral("対象条件を変更しました。交信を読み込んでください。"));
        QCOMPARE(desk.count(), QStringLiteral("対象 0交信 ／ 相手山頂設定済み 0件"));
        QVERIFY(!desk.write_button()->isEnabled());
        // The map itself is emptied and not just the count shown, so entries made for the old
        // selection can't turn up in the next one.
        QVERIFY(desk.dialog->summits().empty());
    }

    // The logs are in JST and the files in UTC. 08:50 JST on 17 September is 23:50 UTC on the
    // 16th, so all three contacts go into one file dated 20260916.
    void writes_one_file_per_utc_date_or_says_why_not() {
        Desk desk;
        desk.tick_all();
        desk.dialog->load();
        // Chaser without the other summits: refused with file and line, the button enabled again.
        desk.kind(1);
        desk.write_button()->click();
        QCOMPARE(desk.status(),
                 QStringLiteral("2026_JE7QWX_.txt:1 山頂番号は JA/ST-001 のように入力してください。"));
        QVERIFY(desk.write_button()->isEnabled());

        desk.kind(0);
        // Typed in lower case, it is written as JA/ST-001. In the file name the slash becomes a
        // hyphen, since a slash there would separate folders.
        desk.set("ownSummit", QStringLiteral("ja/st-001"));
        // A comma would split the comment into two CSV fields. It is written as `a_b`, and the
        // status says so.
        desk.set("comment", QStringLiteral("a,b"));
        desk.write_button()->click();
        const QString folder = qt(kavlo::store::kit::path_utf8(desk.out()));
        QCOMPARE(desk.status(),
                 QStringLiteral("3交信を1ファイルへ出力しました。\n保存先: ") + folder +
                     QStringLiteral("\nSOTA_JE7QWX_activator_JA-ST-001_20260916.csv\n"
                                    "提出用メモのカンマを _、二重引用符を単一引用符へ置換しました。"));
        // After a successful write the button stays disabled until something is changed, so a
        // second click can't write the same thing again.
        QVERIFY(!desk.write_button()->isEnabled());
        // The whole file is compared, including the CRLF line ends. 16/09/26 has the day first,
        // and the empty field before the comment is the other station's summit, which an activator
        // may leave out.
        QCOMPARE(*kavlo::test::slurp(desk.out() / "SOTA_JE7QWX_activator_JA-ST-001_20260916.csv"),
                 std::string("V2,JE7QWX,JA/ST-001,16/09/26,2350,7MHz,CW,JA1AA,,a_b\r\n"
                             "V2,JE7QWX,JA/ST-001,16/09/26,2351,7MHz,CW,JA1AB,,a_b\r\n"
                             "V2,JE7QWX,JA/ST-001,16/09/26,2352,7MHz,CW,JA1AC,,a_b\r\n"));
        // A missing folder is refused; nothing else changes.
        desk.set("folder", QString::fromStdString((desk.root.path() / "nowhere").string()));
        // This click works only because changing the folder enabled the button again: `click()`
        // does nothing on a disabled button.
        desk.write_button()->click();
        QCOMPARE(desk.status(), QStringLiteral("存在する保存先フォルダーを指定してください。"));
        QVERIFY(desk.write_button()->isEnabled());
    }

    // At its own size, with the status of a write, nothing needs scrolling: not the load button at the
    // bottom of the source half, not the write and close buttons below the status.
    void every_button_is_in_view_after_a_write() {
        Desk desk;
        kavlo::test::show_and_settle(*desk.dialog);
        desk.tick_all();
        desk.dialog->load();
        desk.set("ownSummit", QStringLiteral("JA/ST-001"));
        desk.set("comment", QStringLiteral("a,b"));
        desk.write_button()->click();
        // Four lines: the count, the folder, the file name and the note about the comma. This
        // makes sure the view is checked with a tall status and not with a short refusal.
        QCOMPARE(desk.status().count(QLatin1Char('\n')), 3);
        kavlo::test::settle();
        QCOMPARE(kavlo::test::buttons_out_of_view(*desk.dialog), QStringList());
    }

    // "変更…" asks under the dialog's own title from the folder shown; a cancel keeps it, a choice
    // replaces it and its tooltip.
    void the_folder_button_asks_for_another_folder() {
        // The two scripted answers are used in turn: an empty path stands for a cancel, then comes
        // a real choice.
        kavlo::test::ScriptedFolders folders({QString(), QStringLiteral("/elsewhere/out")});
        Desk desk;
        auto* folder = find<QLineEdit>(desk.dialog.get(), "folder");
        const QString shown = folder->text();
        push(desk.dialog.get(), QStringLiteral("変更…"))->click();
        QCOMPARE(folder->text(), shown);
        push(desk.dialog.get(), QStringLiteral("変更…"))->click();
        // Each record is the title and the starting folder. Both requests start from the same
        // folder, so the cancel in between changed nothing.
        QCOMPARE(folders.asked, QStringList(2, QStringLiteral("出力先|") + shown));
        QCOMPARE(folder->text(), QStringLiteral("/elsewhere/out"));
        QCOMPARE(folder->toolTip(), QStringLiteral("/elsewhere/out"));
    }

    void search_hits_are_loaded_at_once() {
        Desk desk;
        kavlo::store::search::Criteria criteria;
        criteria.own = "JE7QWX";
        // Brings in the portable log too: three contacts of JE7QWX and one portable make the four
        // hits.
        criteria.portable = true;
        std::vector<kavlo::store::search::Hit> all = kavlo::store::search::search(desk.repo, criteria).hits;
        QCOMPARE(all.size(), 4u);
        std::vector<kavlo::store::search::Hit> plain = all;
        std::erase_if(plain, [](const kavlo::store::search::Hit& h) { return h.own() != "JE7QWX"; });

        Desk one(plain);
        // `isHidden` tells whether the panel itself was hidden. `isVisible` would be false in any
        // case, because this dialog is never shown.
        QVERIFY(find<QWidget>(one.dialog.get(), "sourcePanel")->isHidden());
        QCOMPARE(find<QLabel>(one.dialog.get(), "sourceNote")->text(),
                 QStringLiteral(
                     "【ログ検索結果を使用中】 チェック済み 3交信をそのまま使用します。\n"
                     "ログ・期間・RMKSの再指定は行いません。検索結果一覧でチェックした交信だけが対象です。"));
        // The contacts are ready without a call to `load`, so the summits can be set straight
        // away.
        QVERIFY(one.summit_button()->isEnabled());
        QCOMPARE(one.count(), QStringLiteral("対象 3交信 ／ 相手山頂設定済み 0件"));
        QCOMPARE(one.status(), QString());
        QVERIFY(!find<QLineEdit>(one.dialog.get(), "start")->isEnabled());

        // All four hits cover two own callsigns. One submission is for a single callsign, so the
        // dialog explains this and leaves both buttons disabled.
        Desk mixed(all);
        QCOMPARE(
            find<QLabel>(mixed.dialog.get(), "sourceNote")->text(),
            QStringLiteral("検索結果に複数の自局コールが含まれています。SOTA用はログ検索で1つの運用コールに"
                           "絞ってください。"));
        QVERIFY(!mixed.write_button()->isEnabled());
        QVERIFY(!mixed.summit_button()->isEnabled());
    }

    void summit_pages_keep_ticks_and_entries() {
        DataRoot root(false);
        const fs::path log = root.write_log("2026_JE7QWX_.txt", contacts(250));
        Repository repo(root.path());
        const sota::Selection selection = sota::select(repo, {log}, "JE7QWX");
        sota::SummitMap before;
        // Entries are stored under a key made from the contact and not under a row number, so they
        // hold whichever page is on show.
        before[sota::key(selection.rows[1])] = "JA/ST-005";
        SummitDialog d(selection, before);
        auto* table = find<QTableWidget>(&d, "summits");
        QCOMPARE(d.windowTitle(), QStringLiteral("相手の山頂番号を設定"));
        QCOMPARE(find<QLabel>(&d, "page")->text(), QStringLiteral("1 / 3（100行ずつ）"));
        QCOMPARE(find<QLabel>(&d, "status")->text(), QStringLiteral("山頂の実在・有効期間は照合しません。"));
        QCOMPARE(table->rowCount(), 100);
        QCOMPARE(table->item(1, 5)->text(), QStringLiteral("JA/ST-005"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("2026-09-17 08:50"));
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("7 / CW"));
        QVERIFY(!push(&d, QStringLiteral("前へ"))->isEnabled());

        // Ticks on page 1 and 3, an entry on page 3; both survive the trip.
        for (int row : {0, 1, 2}) table->item(row, 0)->setCheckState(Qt::Checked);
        push(&d, QStringLiteral("次へ"))->click();
        push(&d, QStringLiteral("次へ"))->click();
        QCOMPARE(find<QLabel>(&d, "page")->text(), QStringLiteral("3 / 3（100行ずつ）"));
        QCOMPARE(table->rowCount(), 50);
        QVERIFY(!push(&d, QStringLiteral("次へ"))->isEnabled());
        // Row 49 of the third page is contact 2 * 100 + 49 = 249, the last one.
        table->item(49, 0)->setCheckState(Qt::Checked);
        set_cell(d, 48, QStringLiteral("JA/ST-009"));
        d.show_page(0);
        QCOMPARE(table->item(0, 0)->checkState(), Qt::Checked);
        QCOMPARE(table->item(3, 0)->checkState(), Qt::Unchecked);

        // Bulk fill: only blank ticked rows (row 1 keeps its summit).
        find<QLineEdit>(&d, "bulk")->setText(QStringLiteral("ja/st"));
        push(&d, QStringLiteral("選択した空欄に一括設定"))->click();
        QCOMPARE(find<QLabel>(&d, "status")->text(),
                 QStringLiteral("山頂番号は JA/ST-001 のように入力してください。"));
        find<QLineEdit>(&d, "bulk")->setText(QStringLiteral("ja/st-001"));
        push(&d, QStringLiteral("選択した空欄に一括設定"))->click();
        // Contacts 0, 1, 2 and 249 are ticked and contact 1 already has a summit, which leaves
        // three. Contact 249 is among them although its page isn't on show.
        QCOMPARE(find<QLabel>(&d, "status")->text(), QStringLiteral("3件の空欄に設定しました。"));
        QCOMPARE(table->item(0, 5)->text(), QStringLiteral("JA/ST-001"));
        QCOMPARE(table->item(1, 5)->text(), QStringLiteral("JA/ST-005"));
        QCOMPARE(table->item(3, 5)->text(), QString());

        // One bad entry keeps the dialog open without a result.
        d.show();
        set_cell(d, 4, QStringLiteral("JA/ST"));
        push(&d, QStringLiteral("設定を反映"))->click();
        QVERIFY(d.isVisible());
        QVERIFY(d.result().empty());
        QCOMPARE(find<QLabel>(&d, "status")->text(),
                 QStringLiteral("山頂番号は JA/ST-001 のように入力してください。"));
        // A lone space counts as blank, which is allowed, and comes back as an empty string.
        set_cell(d, 4, QStringLiteral(" "));
        push(&d, QStringLiteral("設定を反映"))->click();
        QVERIFY(!d.isVisible());
        // The result has an entry for every contact, blank ones included. That makes 250, and it
        // also shows that contacts with the same call have different keys.
        QCOMPARE(d.result().size(), 250u);
        const auto at = [&](std::size_t i) { return d.result().at(sota::key(selection.rows[i])); };
        QCOMPARE(at(0), std::string("JA/ST-001"));
        QCOMPARE(at(1), std::string("JA/ST-005"));
        QCOMPARE(at(4), std::string());
        QCOMPARE(at(248), std::string("JA/ST-009"));
        QCOMPARE(at(249), std::string("JA/ST-001"));
    }

    void an_invalid_summit_leaves_the_main_map_alone() {
        Desk desk;
        desk.tick_all();
        desk.dialog->load();
        in_summit_dialog(*desk.dialog, [](SummitDialog& d) {
            set_cell(d, 0, QStringLiteral("JA/ST-002"));
            push(&d, QStringLiteral("設定を反映"))->click();
        });
        const sota::SummitMap kept = desk.dialog->summits();
        // Opened again, the dialog starts from the summits already applied. Its bad entry is
        // refused, the helper then rejects it, and the map must be the same as before.
        in_summit_dialog(*desk.dialog, [](SummitDialog& d) {
            QCOMPARE(find<QTableWidget>(&d, "summits")->item(0, 5)->text(), QStringLiteral("JA/ST-002"));
            set_cell(d, 2, QStringLiteral("nonsense"));
            push(&d, QStringLiteral("設定を反映"))->click();
            QVERIFY(d.isVisible());
        });
        QCOMPARE(desk.dialog->summits(), kept);
        QCOMPARE(desk.count(), QStringLiteral("対象 3交信 ／ 相手山頂設定済み 1件"));
    }
};

// Supplies `main` with a QApplication and runs the slots. The include after it is needed because a
// class with Q_OBJECT in a .cpp file has its meta-object code in the .moc file.
QTEST_MAIN(SotaDialogTest)
#include "sota_test.moc"
