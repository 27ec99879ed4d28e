// The search-and-edit window on real temporary data roots, offscreen, its messages answered by a
// script: the display limit and the counts, rows from logs with issues, invalidation, the hand-offs
// of the checked rows, writes through the record dialogs and the choice of a log file.

#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <cstdio>

#include "app/interchange/export_ui.h"
#include "app/kit/file_chooser.h"
#include "app/records/search_ui.h"
#include "interchange/search_edit.h"
#include "store/kit/version.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/interchange/interchange_test_util.h"

namespace fs = std::filesystem;
namespace se = kavlo::interchange::search_edit;
using kavlo::interchange::HandOff;
using kavlo::interchange::SearchDialog;
using kavlo::interchange::SearchOptions;
using kavlo::store::search::Hit;
using kavlo::store::storage::Repository;
using kavlo::test::DataRoot;
using kavlo::test::line;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;

namespace {

// `count` contacts with JA1ABC, one a minute from 2026-01-01 00:00.
std::vector<std::string> contacts(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        char date[16];
        char time[8];
        // Minute i falls on day 1 + i / 1440, so the month holds for counts up to 44,640. For i =
        // 1499 this gives 2026-01-02 and the time 00:59, the newest contact of a 1,500-contact
        // log.
        std::snprintf(date, sizeof date, "2026-01-%02d", 1 + i / (24 * 60));
        std::snprintf(time, sizeof time, "%02d:%02d", i / 60 % 24, i % 60);
        lines.push_back(line(date, time));
    }
    return lines;
}

// A window on a data root with a scripted prompter; its widgets by object name.
struct Window {
    // The order of the members matters: they are destroyed from the last to the first, so the
    // dialog goes before the prompter and the repository it refers to, and the data root goes
    // last.
    DataRoot root{false};
    std::unique_ptr<Repository> repo;
    ScriptedPrompter prompter;
    std::unique_ptr<SearchDialog> dialog;

    // Tests write their logs into the root first and then call this, because the repository and
    // the dialog are created here. Until then `dialog` is null and none of the accessors below may
    // be used.
    void open(const std::string& own = "JE7QWX", SearchOptions options = {}) {
        repo = std::make_unique<Repository>(root.path());
        // Set on the options before they are moved into the dialog, so a test cannot open a window
        // without the scripted prompter, even when it passes its own options.
        options.prompter = &prompter;
        dialog = std::make_unique<SearchDialog>(*repo, own, nullptr, std::move(options));
    }
    template <class T = QWidget>
    T* get(const char* name) const {
        // The lookup matches both the object name and the type, so a widget of the right name but
        // another class is also not found. Aborting then gives the missing name instead of a null
        // dereference in some later line.
        T* found = dialog->findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr) qFatal("no widget %s", name);
        return found;
    }
    QString status() const { return get<QLabel>("status")->text(); }
    QString detail() const { return get<QPlainTextEdit>("detail")->toPlainText(); }
    int rows() const { return dialog->model()->rowCount(); }
    // Goes through the button, so the click has no effect while the button is disabled, as for a
    // user.
    void search() { get<QPushButton>("search")->click(); }
    // Selecting a row is separate from checking it: the selection drives the detail text and the
    // edit and QSL buttons, the check marks drive the deletion and the hand-offs.
    void select(int row) const { get<QTableView>("results")->selectRow(row); }
    void uncheck(int row) const {
        // Column 0 holds the check mark. Going through setData with the check-state role is the
        // way a view toggles a checkable cell, so the counts and buttons have to follow from the
        // model's change.
        dialog->model()->setData(dialog->model()->index(row, 0), Qt::Unchecked, Qt::CheckStateRole);
    }
};

// Records what a hand-off receives.
struct Received {
    int calls = 0;
    std::string own;
    std::vector<Hit> hits;
    // The returned function captures `this`, so the object must stay at its address for as long as
    // the window may call the hand-off. The hits are copied, which lets a test examine them after
    // the call has returned.
    kavlo::interchange::HandOffTarget target() {
        return [this](QWidget*, const std::string& o, const std::vector<Hit>& h) {
            ++calls;
            own = o;
            hits = h;
        };
    }
};

}  // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// rows for the slot of the same name. Every test builds its own windows and data roots, so the
// tests do not depend on the order they run in.
class SearchDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void opening_state() {
        Window w;
        w.root.write_log("2026_JE7QWX_.txt", contacts(2));
        w.root.write_log("2026_JA1ZZZ_.txt", contacts(1));
        // Lower case and the /p suffix are both dropped when the station is chosen: "je7qwx/p" has
        // to select the entry JE7QWX.
        w.open("je7qwx/p");
        QCOMPARE(w.dialog->windowTitle(), QStringLiteral("Kavlo Ver") + qt(kavlo::store::kit::VERSION) +
                                              QStringLiteral(" — ログ検索・編集"));
        QCOMPARE(w.dialog->size(), QSize(1180, 740));
        QCOMPARE(w.get<QComboBox>("own")->currentText(), QStringLiteral("JE7QWX"));
        QCOMPARE(w.get<QComboBox>("own")->count(), 3);
        QVERIFY(w.get<QCheckBox>("portable")->isChecked());
        QCOMPARE(w.get<QLineEdit>("max_results")->text(), QStringLiteral("1000"));
        // Choosing the station counts as a change of the criteria.
        QCOMPARE(w.status(), QStringLiteral("条件を変更しました。検索してください。"));
        QCOMPARE(w.detail(), QStringLiteral("一覧から交信を選ぶと詳細を表示します。"));
        // Before the first search there is neither a checked nor a selected row, so no operation
        // has anything to work on and all of these must be disabled.
        for (const char* name : {"check_all", "uncheck_all", "qsl", "edit", "delete", "pota", "sota", "party",
                                 "contest", "export"}) {
            QVERIFY2(!w.get<QPushButton>(name)->isEnabled(), name);
        }
        QCOMPARE(w.dialog->model()->columns(), (QStringList{"選択", "DATE", "TIME JST", "相手コール", "BAND",
                                                            "MODE", "RMKS", "HisQTH", "MyQTH", "元ログ"}));

        Window unknown;
        unknown.root.write_log("2026_JE7QWX_.txt", contacts(1));
        // Without a callsign no station gets chosen, the criteria do not count as changed, and the
        // status keeps its initial hint instead of the message checked above.
        unknown.open("");
        QCOMPARE(unknown.get<QComboBox>("own")->currentText(), QStringLiteral("選択してください"));
        QVERIFY(unknown.status().startsWith(QStringLiteral("検索条件を指定して検索してください。")));
    }

    // Opened as low as a netbook screen leaves it, the criteria and results scroll while the row of
    // operations on the checked contacts, 閉じる included, stays whole in view below them.
    void the_operations_row_stays_in_view_on_a_small_window() {
        Window w;
        w.root.write_log("2026_JE7QWX_.txt", contacts(2));
        w.open();
        w.dialog->resize(1010, 520);
        // A widget has no visible region until its window is shown and laid out, so this has to
        // come before the measurements.
        kavlo::test::show_and_settle(*w.dialog);
        for (const char* name : {"delete", "close"}) {
            const auto* button = w.get<QPushButton>(name);
            // The visible region shrinks when a parent or a scroll area clips the button. Equal
            // sizes therefore mean that no edge is cut off, not merely that some part of the
            // button can be seen.
            QVERIFY2(button->visibleRegion().boundingRect().size() == button->size() &&
                         kavlo::test::in_view(*button),
                     name);
        }
    }

    void limit_counts_and_checked_rows() {
        Window w;
        w.root.write_log("2026_JE7QWX_.txt", contacts(1500));
        Received exported;
        SearchOptions options;
        // With a target given, the export button calls it instead of opening the real export
        // dialog, which would wait for input.
        options.hand_offs[HandOff::exporting] = exported.target();
        w.open("JE7QWX", std::move(options));
        w.search();
        QVERIFY2(w.status().startsWith(
                     QStringLiteral("1,500件中 1,000件表示（最大表示件数 1,000） / 対象1ファイル")),
                 qPrintable(w.status()));
        QCOMPARE(w.rows(), 1000);
        // The limit cuts only what is shown and checked. The full result of 1,500 hits stays
        // available from the dialog, while the model holds the first 1,000.
        QCOMPARE(w.dialog->model()->checked().size(), std::size_t{1000});
        QCOMPARE(w.dialog->result_hits().size(), std::size_t{1500});
        QVERIFY(w.status().contains(QStringLiteral("チェック済み 1,000件")));
        // Newest first, nothing selected.
        QCOMPARE(w.dialog->model()->data(w.dialog->model()->index(0, 2)).toString(), QStringLiteral("00:59"));
        QVERIFY(w.get<QTableView>("results")->selectionModel()->selectedRows().isEmpty());

        w.uncheck(3);
        QVERIFY2(w.status().contains(QStringLiteral("チェック済み 999件")), qPrintable(w.status()));
        // Only the shown and checked rows are handed over.
        w.get<QPushButton>("export")->click();
        QCOMPARE(exported.calls, 1);
        QCOMPARE(exported.own, std::string("JE7QWX"));
        QCOMPARE(exported.hits.size(), std::size_t{999});
        // Row 3 is the unchecked one, so rows 0 to 2 keep their places in the hand-off and its
        // element 3 is row 4 of the table. This shows that the order of the table is kept and the
        // right row is left out.
        QCOMPARE(exported.hits.front().line, w.dialog->model()->hits().front().line);
        QCOMPARE(exported.hits[3].line, w.dialog->model()->hits()[4].line);

        w.get<QPushButton>("uncheck_all")->click();
        QVERIFY(w.status().contains(QStringLiteral("チェック済み 0件")));
        QVERIFY(!w.get<QPushButton>("export")->isEnabled());
        // Checking all reaches the 1,000 rows shown, not the 500 further hits beyond the limit.
        w.get<QPushButton>("check_all")->click();
        QVERIFY(w.status().contains(QStringLiteral("チェック済み 1,000件")));
    }

    void limit_must_be_a_positive_number_data() {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<bool>("station");
        // The expected outcome as a number: -1 stands for the message about the limit, 0 for the
        // message about the missing station, and a positive value for the count of rows shown.
        QTest::addColumn<int>("rows");
        QTest::newRow("zero") << "0" << true << -1;
        QTest::newRow("letters") << "abc" << true << -1;
        QTest::newRow("empty") << "" << true << -1;
        // Both the limit and the station are wrong here and the limit message is expected, which
        // fixes the order of the checks: first the limit, then the station.
        QTest::newRow("zero, no station") << "0" << false << -1;
        QTest::newRow("empty, no station") << "" << false << -1;
        // Digits typed with a Japanese input method are accepted like ASCII ones, so this must act
        // as a limit of 10.
        QTest::newRow("full-width ten") << "１０" << true << 10;
        QTest::newRow("no station") << "10" << false << 0;
    }
    void limit_must_be_a_positive_number() {
        QFETCH(QString, limit);
        QFETCH(bool, station);
        QFETCH(int, rows);
        Window w;
        w.root.write_log("2026_JE7QWX_.txt", contacts(30));
        w.open(station ? "JE7QWX" : "");
        w.get<QLineEdit>("max_results")->setText(limit);
        // The search is started with Return in the field instead of the button, so this also
        // covers the keyboard path.
        QTest::keyClick(w.get<QLineEdit>("max_results"), Qt::Key_Return);
        if (rows < 0) {
            QCOMPARE(w.status(), qt(se::LIMIT_MESSAGE));
        } else if (rows == 0) {
            QCOMPARE(w.status(), QStringLiteral("対象自局を選択してください。"));
        } else {
            QVERIFY2(w.status().startsWith(QStringLiteral("30件中 10件表示（最大表示件数 10）")),
                     qPrintable(w.status()));
        }
        // Turns the marker -1 into 0, since a refused search must leave the table empty.
        QCOMPARE(w.rows(), std::max(rows, 0));
    }

    void rows_of_a_log_with_issues_are_shown_but_not_editable() {
        Window w;
        // The second line cannot be read as a contact. It makes the whole file uneditable, yet the
        // two good lines around it must still be found.
        w.root.write_log("2026_JE7QWX_.txt",
                         {line("2026-03-01", "10:00"), "not a contact", line("2026-03-02", "10:00")});
        w.root.write_log("2025_JE7QWX_.txt", {line("2025-03-01", "10:00")});
        int opened = 0;
        Received pota;
        Received exported;
        SearchOptions options;
        // The comma expression counts the call and then returns false, the answer for "nothing was
        // written". A count above zero at the end means that a dialog was opened although it
        // should have been blocked.
        const auto never = [&opened](QWidget*, const Hit&) { return ++opened, false; };
        options.dialogs.edit = never;
        options.dialogs.qsl = never;
        options.dialogs.delete_checked = [&opened](QWidget*, const std::vector<Hit>&) {
            return ++opened, false;
        };
        options.hand_offs[HandOff::pota] = pota.target();
        options.hand_offs[HandOff::exporting] = exported.target();
        w.open("JE7QWX", std::move(options));
        w.search();
        // Newest first, rows 0 and 1 come from the 2026 log with the issue and row 2 from the
        // intact 2025 log. The row numbers used below rely on this.
        QCOMPARE(w.rows(), 3);
        QVERIFY(w.status().contains(QStringLiteral("対象2ファイル　要確認1件。")));
        QVERIFY(w.get<QPlainTextEdit>("problems")->isVisibleTo(w.dialog.get()));
        // The problem is reported as file name and line number, counted from 1: the unreadable
        // text is the second line written above.
        QVERIFY(w.get<QPlainTextEdit>("problems")
                    ->toPlainText()
                    .startsWith(QStringLiteral("2026_JE7QWX_.txt:2 ")));

        w.select(0);
        QVERIFY(w.detail().startsWith(QStringLiteral("自局: JE7QWX\n原本: ")));
        QVERIFY2(
            w.detail().endsWith(QStringLiteral("\n\nこのファイルに要確認行があるため編集・削除できません。")),
            qPrintable(w.detail()));
        QVERIFY(!w.get<QPushButton>("edit")->isEnabled());
        QVERIFY(!w.get<QPushButton>("qsl")->isEnabled());
        // The row of the sound log can be edited.
        w.select(2);
        QVERIFY(!w.detail().contains(QStringLiteral("要確認行")));
        QVERIFY(w.get<QPushButton>("edit")->isEnabled());
        QVERIFY(w.get<QPushButton>("qsl")->isEnabled());

        // Checked, they block the deletion and every hand-off.
        w.get<QPushButton>("delete")->click();
        // All three rows are still checked from the search. Selecting row 2 did not change that,
        // so two rows of the faulty log are among those each button would act on.
        w.get<QPushButton>("pota")->click();
        w.get<QPushButton>("export")->click();
        QCOMPARE(w.prompter.seen.size(), qsizetype{3});
        QCOMPARE(w.prompter.seen[0].title, QStringLiteral("チェックした交信の削除"));
        QCOMPARE(w.prompter.seen[1].title, QStringLiteral("特殊なエクスポート"));
        QCOMPARE(w.prompter.seen[2].title, QStringLiteral("通常エクスポート"));
        for (const auto& seen : w.prompter.seen) QCOMPARE(seen.text, qt(se::CHECKED_ISSUES_MESSAGE));
        // None of the counters can go below zero, so a sum of 0 means that each of them is 0.
        QCOMPARE(opened + pota.calls + exported.calls, 0);

        // Only the sound row checked: it goes through.
        w.uncheck(0);
        w.uncheck(1);
        w.get<QPushButton>("pota")->click();
        QCOMPARE(pota.calls, 1);
        QCOMPARE(pota.hits.size(), std::size_t{1});
    }

    void any_change_of_the_criteria_empties_the_results() {
        for (const char* name : {"call", "band", "remarks", "start", "max_results"}) {
            // A new window for each field, because the first change already empties the table and
            // a second one could no longer show its own effect.
            Window w;
            w.root.write_log("2026_JE7QWX_.txt", contacts(3));
            w.open();
            w.search();
            w.select(0);
            QCOMPARE(w.rows(), 3);
            // A single typed digit has to be enough: the rows disappear at once, without a new
            // search, so that no operation can run on results that no longer match the criteria.
            QTest::keyClick(w.get<QLineEdit>(name), Qt::Key_1);
            QCOMPARE(w.rows(), 0);
            QCOMPARE(w.detail(), QStringLiteral("一覧から交信を選ぶと詳細を表示します。"));
            QCOMPARE(w.status(), QStringLiteral("条件を変更しました。検索してください。"));
        }
        Window w;
        w.root.write_log("2026_JE7QWX_.txt", contacts(3));
        w.open();
        w.search();
        w.get<QCheckBox>("portable")->click();
        QCOMPARE(w.rows(), 0);
    }

    void period_fields_take_twelve_digit_prefixes() {
        Window w;
        // 4,320 contacts, one for each minute of 1, 2 and 3 January. The expected counts below are
        // therefore simply the minutes in each period.
        w.root.write_log("2026_JE7QWX_.txt", contacts(3 * 24 * 60));
        w.open();
        const struct {
            const char* start;
            const char* end;
            // The expected rows, or -1 where the period must be refused.
            int rows;
        } cases[] = {{"20260102", "20260102", 24 * 60},
                     {"２０２６０１０３１２", "", 12 * 60},
                     {"", "202601010009", 10},
                     {"2026010100001", "", -1},
                     {"20260103", "20260102", -1}};
        for (const auto& c : cases) {
            // The default of 1,000 would cut the full day of 1,440 rows, so the limit is raised
            // above the size of the log.
            w.get<QLineEdit>("max_results")->setText(QStringLiteral("5000"));
            w.get<QLineEdit>("start")->setText(QString::fromUtf8(c.start));
            w.get<QLineEdit>("end")->setText(QString::fromUtf8(c.end));
            w.search();
            if (c.rows < 0) {
                QCOMPARE(w.rows(), 0);
                // Too many digits (13) and a start later than the end are both answered with a
                // message that begins with the start field.
                QVERIFY2(w.status().startsWith(QStringLiteral("開始")), qPrintable(w.status()));
            } else {
                QCOMPARE(w.rows(), c.rows);
            }
        }
    }

    void single_callsign_hand_offs_and_the_export() {
        Window w;
        w.root.write_log("2026_JE7QWX_.txt", {line("2026-03-01", "10:00")});
        // The hyphen in the file name stands for the slash, which a file name cannot hold: this
        // log belongs to JE7QWX/P. Its contact is the newer one and so becomes row 0.
        w.root.write_log("2026_JE7QWX-P_.txt", {line("2026-03-02", "10:00")});
        Received party;
        Received exported;
        SearchOptions options;
        options.hand_offs[HandOff::party] = party.target();
        options.hand_offs[HandOff::exporting] = exported.target();
        w.open("JE7QWX", std::move(options));
        w.search();
        QCOMPARE(w.rows(), 2);
        // A target not given stays disabled.
        QVERIFY(!w.get<QPushButton>("contest")->isEnabled());
        QVERIFY(w.get<QPushButton>("party")->isEnabled());
        // Both callsigns are checked, so the party hand-off stops with a message that lists them
        // and its target is not called.
        w.get<QPushButton>("party")->click();
        QCOMPARE(party.calls, 0);
        QCOMPARE(w.prompter.seen.size(), qsizetype{1});
        QCOMPARE(w.prompter.seen[0].text,
                 QStringLiteral("チェック済みの検索結果に複数の自局コールが含まれています。\nQSOパーティー用"
                                "は1つの運用コールだけに"
                                "チェックしてから進んでください。\n\nJE7QWX, JE7QWX/P"));
        // The export has no such restriction. It takes both rows and is given the station chosen
        // in the window.
        w.get<QPushButton>("export")->click();
        QCOMPARE(exported.calls, 1);
        QCOMPARE(exported.own, std::string("JE7QWX"));
        QCOMPARE(exported.hits.size(), std::size_t{2});

        // One callsign: the party window is announced, then gets the station of the file.
        w.uncheck(1);
        w.get<QPushButton>("party")->click();
        QCOMPARE(w.prompter.seen.size(), qsizetype{2});
        QCOMPARE(w.prompter.seen[1].title, QStringLiteral("QSOパーティーへ"));
        QCOMPARE(party.calls, 1);
        QCOMPARE(party.own, std::string("JE7QWX/P"));
        // Hand-offs only read: the results stay.
        QCOMPARE(w.rows(), 2);
    }

    void the_export_dialog_takes_the_checked_rows() {
        Window w;
        w.root.write_log("2026_JE7QWX_.txt", contacts(3));
        w.root.write_log("2026_JE7QWX-P_.txt", contacts(2));
        // No export target is given, so the button opens the program's own export dialog.
        w.open();
        w.search();
        w.uncheck(0);
        QString note;
        // The timer has to be queued before the click, because the click returns only after the
        // export dialog is closed. It fires inside that dialog's event loop, reads the note and
        // rejects the dialog; without the rejection the test would hang.
        QTimer::singleShot(0, w.dialog.get(), [&] {
            auto* exporting = w.dialog->findChild<kavlo::interchange::ExportDialog*>();
            // A failure here leaves only the lambda. The note then stays empty and the check after
            // the click fails as well.
            QVERIFY(exporting != nullptr);
            note = exporting->findChild<QLabel*>(QStringLiteral("sourceNote"))->text();
            exporting->reject();
        });
        w.get<QPushButton>("export")->click();
        // Three and two contacts give five rows, and one was unchecked, which leaves four.
        QVERIFY2(note.startsWith(QStringLiteral("ログ検索・編集でチェックした 4交信")), qPrintable(note));
        QCOMPARE(w.rows(), 5);
    }

    void exact_target_window() {
        Window w;
        w.root.write_log("2026_JE7QWX_.txt", {line("2026-03-01", "10:00", "7", "CW", "JA1ABC"),
                                              line("2026-03-02", "10:00", "7", "CW", "JA1ABCD")});
        w.root.write_log("2026_JE7QWX_X.txt", {line("2026-03-03", "10:00", "7", "CW", "JA1ABC")});
        SearchOptions options;
        options.filename = "2026_JE7QWX_.txt";
        options.exact_target = true;
        w.open("JE7QWX", std::move(options));
        // Exact matching still ignores case: the lower-case entry finds JA1ABC but not the longer
        // JA1ABCD.
        w.get<QLineEdit>("call")->setText(QStringLiteral("ja1abc"));
        w.dialog->run_search();
        QCOMPARE(w.rows(), 1);
        // Edited, the file filter matches by part again.
        w.get<QLineEdit>("filename")->setText(QStringLiteral("2026_JE7QWX"));
        w.search();
        QCOMPARE(w.rows(), 2);
        // The exact callsign match stays on.
        w.get<QLineEdit>("call")->clear();
        w.search();
        QCOMPARE(w.rows(), 0);
    }

    void autorun_lists_the_file() {
        Window w;
        w.root.write_log("2026_JE7QWX_.txt", contacts(4));
        w.root.write_log("2025_JE7QWX_.txt", contacts(2));
        SearchOptions options;
        options.filename = "2026_JE7QWX_.txt";
        options.autorun = true;
        w.open("JE7QWX", std::move(options));
        // The automatic search does not run inside the constructor. It waits for the event loop,
        // so the table is still empty here and is filled only once the pending events have been
        // handled.
        QCOMPARE(w.rows(), 0);
        QCOMPARE(w.get<QLineEdit>("filename")->text(), QStringLiteral("2026_JE7QWX_.txt"));
        kavlo::test::settle();
        // Four rows and not six: the file name given in the options already limits this first
        // search.
        QCOMPARE(w.rows(), 4);
    }

    void writes_through_the_record_dialogs() {
        Window w;
        w.root.write_log("2026_JE7QWX_.txt", {line("2026-03-01", "10:00"), line("2026-03-02", "10:00")});
        bool save = true;
        std::vector<Hit> deleted;
        SearchOptions options;
        // Stands in for the edit dialog. It changes a copy of the record and writes it back
        // through the hit. The returned bool tells the window whether the log was written; `save`
        // is captured by reference, so the test can switch to the cancelled case later.
        options.dialogs.edit = [&save](QWidget*, const Hit& hit) {
            if (!save) return false;
            kavlo::store::logfile::QSO record = hit.qso();
            record.his_qth = "大阪府";
            hit.apply(record);
            return true;
        };
        options.dialogs.delete_checked = [&deleted](QWidget*, const std::vector<Hit>& hits) {
            deleted = hits;
            return false;
        };
        w.open("JE7QWX", std::move(options));
        // The spy needs the dialog object, which exists only after open().
        QSignalSpy changed(w.dialog.get(), &SearchDialog::logs_changed);
        w.search();
        w.select(1);
        w.get<QPushButton>("edit")->click();
        QCOMPARE(changed.count(), 1);
        QVERIFY2(w.status().startsWith(QStringLiteral("原本へ反映しました。2件 / 対象1ファイル")),
                 qPrintable(w.status()));
        // Row 1 is the older contact and column 7 is HisQTH. The new text in the table shows that
        // the rows were read again after the write.
        QCOMPARE(w.dialog->model()->data(w.dialog->model()->index(1, 7)).toString(),
                 QStringLiteral("大阪府"));
        QVERIFY(w.get<QTableView>("results")->selectionModel()->selectedRows().isEmpty());

        // From here on the dialogs report that nothing was written, so the signal count has to
        // stay at 1.
        save = false;
        w.select(0);
        w.get<QPushButton>("edit")->click();
        QCOMPARE(changed.count(), 1);
        w.uncheck(0);
        w.get<QPushButton>("delete")->click();
        // Two rows were checked again after the refresh and one was unchecked, so the deletion
        // receives exactly one hit.
        QCOMPARE(deleted.size(), std::size_t{1});
        QCOMPARE(changed.count(), 1);
    }

    void choosing_a_log_file() {
        Window w;
        w.root.write_log("2026_JE7QWX_.txt", contacts(1));
        fs::create_directories(w.root.path() / "logbook" / "old");
        kavlo::test::spit(w.root.path() / "logbook" / "old" / "2020_JE7QWX_.txt", "");
        kavlo::test::spit(w.root.path() / "2021_JE7QWX_.txt", "");
        // No value stands for a cancelled choice; the chooser below then returns an empty string.
        std::optional<fs::path> answer;
        QString started;
        // The chooser is a hook shared by the whole process, and the replacement captures local
        // variables of this test. The previous one is kept so that it can be put back.
        const auto previous = kavlo::app::kit::set_open_file_chooser(
            [&](QWidget*, const QString& title, const QString& folder, const QString&) {
                started = title + QStringLiteral("|") + folder;
                return answer ? qt(answer->string()) : QString();
            });
        // A failing QCOMPARE returns from the function at once. The guard restores the hook on
        // that path too, so later code never calls a lambda whose captured variables are gone.
        const auto restore = qScopeGuard([&] { kavlo::app::kit::set_open_file_chooser(previous); });
        w.open("JE7QWX");
        w.search();
        QCOMPARE(w.rows(), 1);
        // Cancelled: nothing changes.
        w.get<QPushButton>("browse")->click();
        QCOMPARE(started, QStringLiteral("対象ログファイルを選択|") + qt(w.repo->book.string()));
        QCOMPARE(w.rows(), 1);
        // One file lies in a subfolder of the log folder and the other beside that folder. Both
        // have a valid log name, so it is their place alone that gets them refused.
        for (const fs::path& refused :
             {w.root.path() / "logbook" / "old" / "2020_JE7QWX_.txt", w.root.path() / "2021_JE7QWX_.txt"}) {
            answer = refused;
            w.get<QPushButton>("browse")->click();
            QCOMPARE(w.prompter.seen.back().title, QStringLiteral("対象ログファイル"));
            QCOMPARE(w.prompter.seen.back().text, qt(se::LOG_FILE_CHOICE_MESSAGE));
            QCOMPARE(w.get<QLineEdit>("filename")->text(), QString());
        }
        // A refused choice leaves the file filter empty and so does not count as a change of the
        // criteria: the earlier result stays.
        QCOMPARE(w.rows(), 1);
        // The extra "." names the same folder in another spelling, so comparing the plain path
        // text would refuse this file wrongly.
        answer = w.root.path() / "logbook" / "." / "2026_JE7QWX_.txt";
        w.get<QPushButton>("browse")->click();
        QCOMPARE(w.get<QLineEdit>("filename")->text(), QStringLiteral("2026_JE7QWX_.txt"));
        // The accepted name is entered in the file filter, which is a change of the criteria and
        // empties the table until the next search.
        QCOMPARE(w.rows(), 0);
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included after it
// because a class with Q_OBJECT defined in a .cpp file needs its generated code in the same
// translation unit.
QTEST_MAIN(SearchDialogTest)
#include "search_dialog_test.moc"
