// The export dialog as the operator meets it: the source page and its checks, the RMKS targets per
// format, the preview with its summary, the question before a plan with warnings is written, the plan
// dropped by every change, and the hand-off of ticked search hits.

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/interchange/export_ui.h"
#include "app/kit/file_chooser.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/interchange/interchange_test_util.h"

namespace fs = std::filesystem;
using kavlo::interchange::ExportDialog;
using kavlo::store::storage::Repository;
using kavlo::test::DataRoot;
using kavlo::test::line;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;

namespace {

// The whole text of the summary box once a change has dropped the plan. The tests compare it in
// full, so any part of an old summary left standing fails them.
const QString INVALIDATED =
    QStringLiteral("条件または出力項目を変更しました。［次へ］で内容を再確認してください。");

// A data root with two logs of JE7QWX (one portable) and one of another station, and the dialog on it.
struct Desk {
    // Members are built in the order declared and the later ones need the earlier: the root, the
    // logs written into it, the repository over it, and last the dialog, made in the constructor.
    // Destruction runs the other way, so the dialog goes before the prompter and the repository it
    // was given. Keep this order when a member is added.
    DataRoot root{false};
    // The dates and times matter to the tests: an end of 20260917 leaves one of these two
    // contacts, and the first shares its 21:05 with the only contact of the portable log, which
    // makes a tie in the preview.
    fs::path plain = root.write_log("2026_JE7QWX_.txt", {line("2026-09-17", "21:05", "7", "CW", "JA1ABC"),
                                                         line("2026-09-18", "08:00", "14", "CW", "JA2XYZ")});
    // In path order this file comes before the plain one, since "-" sorts before "_". So the
    // portable log is row 0 of the list and the plain log row 1, and the tests that tick by index
    // rely on it.
    fs::path portable =
        root.write_log("2026_JE7QWX-P_.txt", {line("2026-09-17", "21:05", "430", "FM", "JR7AAA")});
    fs::path other = root.write_log("2026_JA1ZZZ_.txt", {line("2026-01-01", "10:00")});
    Repository repo{root.path()};
    ScriptedPrompter prompter;
    // A fixed clock, midnight UTC on 20 September 2026, later than every contact in the logs. The
    // dialog reads it through the lambda passed in open(), so the results do not depend on the day
    // the tests run.
    std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 9 / 20};
    std::unique_ptr<ExportDialog> dialog;

    QStringList asked;  // title|folder of every folder dialog
    // Taken from the front, one for each folder dialog. With none left the chooser returns an
    // empty string, which stands for a cancelled dialog.
    QStringList answers;

    // The chooser is replaced before the dialog is built, so the folder button gets a scripted
    // answer. The lambda holds this pointer: the destructor has to take it out again before the
    // members go, and copying is deleted because the chooser would still point to the first Desk.
    explicit Desk(std::vector<kavlo::store::search::Hit> hits = {}) {
        kavlo::app::kit::set_folder_chooser([this](QWidget*, const QString& title, const QString& folder) {
            asked << title + QStringLiteral("|") + folder;
            return answers.isEmpty() ? QString() : answers.takeFirst();
        });
        open(std::move(hits));
    }
    ~Desk() { kavlo::app::kit::set_folder_chooser({}); }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    // Puts a new dialog in the place of the current one. The old one is deleted by the assignment,
    // so widget pointers taken from it are dead after this call. The station is given as je7qwx/p,
    // and the source page is expected to turn that into JE7QWX.
    void open(std::vector<kavlo::store::search::Hit> hits = {}) {
        dialog = std::make_unique<ExportDialog>(repo, "je7qwx/p", prompter, nullptr, std::move(hits),
                                                [this] { return now; });
    }

    // A missing name or a widget of another type ends the run with the name in the message, so
    // callers can use the result without a null check.
    template <class T>
    T* find(const char* name) const {
        T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) qFatal("no widget %s", name);
        return widget;
    }
    // Searches by the text shown and takes the first match. Hidden and disabled buttons are found
    // too, which lets a test ask about a button that the current page does not show.
    QPushButton* push(const QString& text) const {
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == text) return b;
        }
        qFatal("no button %s", qPrintable(text));
    }
    QString status() const { return find<QLabel>("status")->text(); }
    QString summary() const { return find<QPlainTextEdit>("summary")->toPlainText(); }
    QListWidget* logs() const { return find<QListWidget>("logs"); }
    void tick_all() const { push(QStringLiteral("全て選択"))->click(); }
    // The key is looked up in the item data, not in the text shown. For an unknown key findData
    // gives -1, which would leave the combo box with nothing selected.
    void choose_format(const char* key) const {
        QComboBox* format = find<QComboBox>("format");
        format->setCurrentIndex(format->findData(QString::fromLatin1(key)));
    }
    // From the page shown through the mapping page to a new summary.
    void preview() const {
        // On the summary page next() does nothing, so a new plan is only made by stepping back and
        // going forward again.
        if (dialog->page() == 2) dialog->back();
        while (dialog->page() < 2) {
            // A refused next() leaves the page number as it was, and without this check the loop
            // would not end. The caller learns of the refusal from page(), which is then still
            // below 2.
            const int before = dialog->page();
            dialog->next();
            if (dialog->page() == before) return;  // refused: the status says why
        }
    }
    fs::path out() const { return root.path() / "output" / "export"; }
    // Lists the default export folder only: a file sent to a chosen folder does not appear here.
    std::vector<std::string> written() const { return kavlo::test::names_in(out()); }
};

}  // namespace

// Qt Test runs the private slots one after the other as separate tests. Each builds its own Desk,
// so files, answers and the dialog start afresh; the folder chooser is the one thing set outside
// the Desk, and its destructor resets it.
class ExportDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void the_source_page_offers_the_own_logs_and_checks_them() {
        Desk desk;
        // Takes what follows the first dash, so the part of the title before it is not checked.
        QCOMPARE(desk.dialog->windowTitle().section(QStringLiteral(" — "), 1),
                 QStringLiteral("通常エクスポート"));
        QCOMPARE(desk.dialog->page(), 0);
        QCOMPARE(desk.find<QLabel>("step")->text(), QStringLiteral("1 / 3　出力対象・基本条件"));
        QVERIFY(fs::is_directory(desk.out()));
        QCOMPARE(desk.find<QLineEdit>("folder")->text(), qt(kavlo::store::kit::path_utf8(desk.out())));
        // The given station's base first, then the others; its logs, portable ones too, in path order.
        QComboBox* own = desk.find<QComboBox>("ownCall");
        QCOMPARE(own->itemText(0), QStringLiteral("JE7QWX"));
        // Three logs give two entries, because the plain and the portable log share the base
        // JE7QWX.
        QCOMPARE(own->count(), 2);
        QCOMPARE(desk.logs()->count(), 2);
        QCOMPARE(desk.logs()->item(0)->text(), QStringLiteral("2026_JE7QWX-P_.txt"));
        QCOMPARE(desk.logs()->item(1)->data(Qt::UserRole).toString(),
                 qt(kavlo::store::kit::path_utf8(desk.plain)));
        QCOMPARE(desk.logs()->item(1)->checkState(), Qt::Unchecked);
        QCOMPARE(desk.status(), QStringLiteral("2件の候補。出力するログにチェックしてください。"));
        // The line follows the ticks: it asks for a tick only while none is made.
        desk.logs()->item(1)->setCheckState(Qt::Checked);
        QCOMPARE(desk.status(),
                 QStringLiteral("2件の候補。チェックしたログ 1件を出力します。出力形式と保存先を確認"
                                "して［次へ］へ進んでください。"));
        desk.logs()->item(0)->setCheckState(Qt::Checked);
        QVERIFY(desk.status().startsWith(QStringLiteral("2件の候補。チェックしたログ 2件を出力します。")));
        // Unticking must bring back the first message, so the line has to be worked out from the
        // ticks each time they change, in both directions.
        for (int i = 0; i < 2; ++i) desk.logs()->item(i)->setCheckState(Qt::Unchecked);
        QCOMPARE(desk.status(), QStringLiteral("2件の候補。出力するログにチェックしてください。"));
        QVERIFY(desk.push(QStringLiteral("戻る"))->isHidden());
        QVERIFY(desk.push(QStringLiteral("ファイルへ出力"))->isHidden());

        // Each row breaks one rule only: the first has a good folder but no tick, the others have
        // a tick but a folder that is empty, blank or not there. So the message shown can be tied
        // to one check.
        const struct {
            QString folder;
            bool tick;
            QString status;
        } refusals[] = {
            {qt(kavlo::store::kit::path_utf8(desk.out())), false,
             QStringLiteral("出力するログにチェックしてください。")},
            {QString(), true, QStringLiteral("保存先フォルダーを指定してください。")},
            {QStringLiteral("   "), true, QStringLiteral("保存先フォルダーを指定してください。")},
            {qt(kavlo::store::kit::path_utf8(desk.root.path() / "missing")), true,
             QStringLiteral("存在する出力先フォルダーを指定してください。")},
        };
        for (const auto& r : refusals) {
            desk.find<QLineEdit>("folder")->setText(r.folder);
            // Row 1 was left unticked above, so row 0 alone decides whether anything is chosen.
            desk.logs()->item(0)->setCheckState(r.tick ? Qt::Checked : Qt::Unchecked);
            desk.dialog->next();
            QCOMPARE(desk.dialog->page(), 0);
            QCOMPARE(desk.status(), r.status);
        }
        // The refusal must not create the folder that was typed in.
        QVERIFY(!fs::exists(desk.root.path() / "missing"));

        // Another station rebuilds the list.
        own->setCurrentIndex(1);
        QCOMPARE(desk.logs()->count(), 1);
        QCOMPARE(desk.logs()->item(0)->text(), QStringLiteral("2026_JA1ZZZ_.txt"));

        // Back from the next page: the first page's own count again, and its rows stay where they
        // were whether a message shows or not.
        desk.find<QLineEdit>("folder")->setText(qt(kavlo::store::kit::path_utf8(desk.out())));
        desk.logs()->item(0)->setCheckState(Qt::Checked);
        kavlo::test::show_and_settle(*desk.dialog);
        // Maps the corner of the list into the dialog's coordinates. Its position within its own
        // parent could stay the same while the whole page moves, and that move is what has to be
        // noticed.
        const auto place = [&desk] {
            QListWidget* logs = desk.find<QListWidget>("logs");
            return QRect(logs->mapTo(desk.dialog.get(), QPoint(0, 0)), logs->size());
        };
        // Measured while the status line holds a message. It is compared again after the way to
        // the next page and back, and once more with the status line emptied.
        const QRect rows = place();
        desk.dialog->next();
        QCOMPARE(desk.dialog->page(), 1);
        desk.dialog->back();
        QCOMPARE(desk.status(),
                 QStringLiteral("1件の候補。チェックしたログ 1件を出力します。出力形式と保存先を確認"
                                "して［次へ］へ進んでください。"));
        kavlo::test::settle();
        QCOMPARE(place(), rows);
        desk.find<QLabel>("status")->clear();
        kavlo::test::settle();
        QCOMPARE(place(), rows);
    }

    // Follows a CSV plan through the question: the summary is read first, then No and Yes are
    // answered in turn on the same plan, without a second preview between them.
    void a_csv_plan_asks_before_it_is_written() {
        Desk desk;
        desk.tick_all();
        desk.choose_format("csv");
        desk.preview();
        QCOMPARE(desk.dialog->page(), 2);
        QCOMPARE(desk.find<QLabel>("step")->text(), QStringLiteral("3 / 3　確認・出力"));
        const QStringList lines = desk.summary().split(QLatin1Char('\n'));
        // The head of the summary has a fixed order: counts, folder, format, the three targets and
        // an empty line. Two ticked logs with two contacts and one give 2 logs and 3 contacts.
        QCOMPARE(lines.mid(0, 7),
                 (QStringList{"2ログ / 3交信", "保存先: " + qt(kavlo::store::kit::path_utf8(desk.out())),
                              "形式: csv", "RMKS1 → Remarks1", "RMKS2 → Remarks2", "MYCALL/MYQTH → Remarks2",
                              ""}));
        QVERIFY(desk.summary().contains(QStringLiteral("HAMLOGの周波数欄には原本のBAND値を出力します。")));
        // The heading announces the first five, but only three contacts exist, so the summary ends
        // with the heading and three lines. They are ordered by time across both logs; at 21:05 on
        // the 17th the portable log's contact comes first.
        QCOMPARE(
            lines.mid(lines.size() - 4),
            (QStringList{"先頭5件（原本JST）", "2026-09-17 21:05 JE7QWX/P → JR7AAA 430 FM",
                         "2026-09-17 21:05 JE7QWX → JA1ABC 7 CW", "2026-09-18 08:00 JE7QWX → JA2XYZ 14 CW"}));
        QPushButton* write = desk.push(QStringLiteral("ファイルへ出力"));
        QVERIFY(!write->isHidden() && write->isEnabled());

        // No (also the default) writes nothing and keeps the plan.
        desk.prompter.answer(QStringLiteral("No"));
        // The answer has to be queued before the click, because the question is asked and answered
        // while the click is being handled.
        write->click();
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("出力内容の確認"));
        QCOMPARE(desk.prompter.seen[0].text, QStringLiteral("表示された注意事項を確認して出力しますか？"));
        QCOMPARE(desk.prompter.seen[0].default_button, QStringLiteral("No"));
        QVERIFY(desk.written().empty());
        // The button stays enabled after No, so the second click below can write the same plan.
        QVERIFY(write->isEnabled());

        desk.prompter.answer(QStringLiteral("Yes"));
        write->click();
        // Two logs go into one file. Its name then says multi, where the export of a single log
        // carries the call sign.
        QCOMPARE(desk.written().size(), 1u);
        QVERIFY(QString::fromStdString(desk.written()[0]).startsWith(QStringLiteral("Kavlo_multi_")));
        QVERIFY(desk.written()[0].ends_with(".csv"));
        QCOMPARE(desk.status(),
                 "出力しました: " + qt(kavlo::store::kit::path_utf8(desk.out() / desk.written()[0])));
        // A plan can be written once. The button is off after the file is made, and a further file
        // needs a new preview.
        QVERIFY(!write->isEnabled());
    }

    // Shows first that a plan is dropped and made anew, then takes the other controls one by one,
    // and ends with a write that asks nothing and one that fails.
    void a_plan_without_warnings_is_written_at_once_and_changes_drop_plans() {
        Desk desk;
        desk.logs()->item(1)->setCheckState(Qt::Checked);  // the plain log: CW, no remarks
        desk.preview();
        QPushButton* write = desk.push(QStringLiteral("ファイルへ出力"));
        QVERIFY(write->isEnabled());

        // Back on the first page, a new end drops the plan until the next preview.
        desk.dialog->back();
        desk.dialog->back();
        QCOMPARE(desk.dialog->page(), 0);
        // Of the plain log's two contacts, those of 17 and 18 September, only the first is within
        // this end, which gives the 1 log and 1 contact expected below.
        desk.find<QLineEdit>("end")->setText(QStringLiteral("20260917"));
        QCOMPARE(desk.summary(), INVALIDATED);
        desk.dialog->next();
        QCOMPARE(desk.dialog->page(), 1);
        // Reaching the mapping page does not make a plan. Only the step from there to the summary
        // does.
        QVERIFY(!write->isEnabled());
        desk.dialog->next();
        QCOMPARE(desk.dialog->page(), 2);
        QVERIFY(desk.summary().startsWith(QStringLiteral("1ログ / 1交信\n")));

        // The other controls drop it too.
        const std::vector<std::function<void()>> changes = {
            [&] { desk.find<QCheckBox>("latestCheck")->setChecked(true); },
            [&] { desk.find<QSpinBox>("latest")->setValue(5); },
            [&] { desk.find<QLineEdit>("start")->setText(QStringLiteral("2026")); },
            [&] { desk.find<QComboBox>("rmks1")->setCurrentIndex(1); },
            [&] { desk.find<QComboBox>("rmks2")->setCurrentIndex(0); },
            [&] { desk.logs()->item(0)->setCheckState(Qt::Checked); },
            [&] { desk.choose_format("adx"); },
        };
        // The changes add up, as none is undone between rounds, so each preview has to pass with
        // all the earlier ones still set. Each entry must really alter its control: setting a
        // value already held would send no change signal and the plan would stay.
        for (const auto& change : changes) {
            desk.preview();
            desk.dialog->next();  // from the summary page: nothing
            QVERIFY(write->isEnabled());
            // One step back leads to the mapping page, yet some of the controls changed belong to
            // the first page. A plan must go whichever page is shown.
            desk.dialog->back();
            change();
            QVERIFY(!write->isEnabled());
            QCOMPARE(desk.summary(), INVALIDATED);
        }
        desk.preview();
        QCOMPARE(desk.dialog->page(), 2);

        // Back to plain ADI on the first log: written without a question.
        desk.choose_format("adi");
        // Undoes the changes that could keep the plan from being plain. The end set earlier is
        // left in place, so the plan is again the one contact of 17 September.
        desk.find<QComboBox>("rmks1")->setCurrentIndex(0);
        desk.find<QLineEdit>("start")->clear();
        desk.find<QCheckBox>("latestCheck")->setChecked(false);
        desk.logs()->item(0)->setCheckState(Qt::Unchecked);
        desk.preview();
        // The usual closing sentence is followed directly by the empty line and the heading of the
        // contacts. That there is nothing between them shows the plan has no warnings, which is
        // why no question is expected.
        QVERIFY(desk.summary().contains(
            QStringLiteral("同名ファイルがあれば連番を付けます。原本は変更しません。\n\n先頭5件")));
        write->click();
        QVERIFY(desk.prompter.seen.isEmpty());
        QCOMPARE(desk.written().size(), 1u);
        QVERIFY(desk.written()[0].starts_with("Kavlo_JE7QWX_") && desk.written()[0].ends_with(".adi"));
        QVERIFY(!write->isEnabled());

        // A folder removed after the preview fails the write in the status line.
        desk.preview();
        QVERIFY(write->isEnabled());
        // The preview accepted the folder, so only a second check at the moment of writing can
        // notice that it is gone. The message is the same one the first page gives.
        fs::remove_all(desk.out());
        write->click();
        QCOMPARE(desk.status(), QStringLiteral("存在する出力先フォルダーを指定してください。"));
    }

    void the_folder_button_chooses_where_the_file_goes() {
        Desk desk;
        desk.logs()->item(1)->setCheckState(Qt::Checked);
        desk.preview();
        QPushButton* write = desk.push(QStringLiteral("ファイルへ出力"));
        QVERIFY(write->isEnabled());
        desk.dialog->back();
        desk.dialog->back();
        QLineEdit* folder = desk.find<QLineEdit>("folder");
        const QString start = folder->text();

        // Cancelled: nothing changes, the plan stays.
        desk.push(QStringLiteral("保存先"))->click();
        // The chooser has to open at the folder now in the field, and the title is checked
        // together with it.
        QCOMPARE(desk.asked, QStringList{QStringLiteral("出力先フォルダー|") + start});
        QCOMPARE(folder->text(), start);
        // The plan was made before going back to the first page. A cancelled choice is no change,
        // so the plan must still be ready to write.
        QVERIFY(write->isEnabled());

        // A chosen folder replaces the text, drops the plan and receives the next file.
        const fs::path elsewhere = desk.root.path() / "elsewhere";
        fs::create_directory(elsewhere);
        desk.answers << qt(kavlo::store::kit::path_utf8(elsewhere));
        desk.push(QStringLiteral("保存先"))->click();
        QCOMPARE(desk.asked.size(), 2);
        QCOMPARE(folder->text(), qt(kavlo::store::kit::path_utf8(elsewhere)));
        QVERIFY(!write->isEnabled());
        QCOMPARE(desk.summary(), INVALIDATED);
        desk.preview();
        write->click();
        // The default folder stays empty, so the new file went to the chosen folder and not to
        // both.
        QVERIFY(desk.written().empty());
        QCOMPARE(kavlo::test::names_in(elsewhere).size(), 1u);
    }

    void the_targets_follow_the_format() {
        Desk desk;
        QComboBox* rmks1 = desk.find<QComboBox>("rmks1");
        QComboBox* rmks2 = desk.find<QComboBox>("rmks2");
        QCheckBox* identity = desk.find<QCheckBox>("identity");
        // Reads the combo box item by item, so that the choices and their order are both compared.
        const auto items = [](QComboBox* combo) {
            QStringList out;
            for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
            return out;
        };
        QCOMPARE(items(rmks1),
                 (QStringList{"COMMENT", "QSLMSG", "APP_KAVLO_RMKS1", "APP_KAVLO_RMKS2", "出力しない"}));
        QCOMPARE(rmks1->currentText(), QStringLiteral("COMMENT"));
        QCOMPARE(rmks2->currentText(), QStringLiteral("APP_KAVLO_RMKS2"));
        QVERIFY(identity->isHidden());

        // This choice exists for every format, unlike COMMENT or Remarks1. It is the value that
        // can outlast the change to CSV below.
        rmks1->setCurrentText(QStringLiteral("出力しない"));
        desk.choose_format("csv");
        QCOMPARE(items(rmks2), (QStringList{"Remarks1", "Remarks2", "出力しない"}));
        QCOMPARE(rmks1->currentText(), QStringLiteral("出力しない"));  // offered in both: kept
        // CSV does not offer APP_KAVLO_RMKS2, so the second target moves to Remarks2, and it
        // returns to APP_KAVLO_RMKS2 with ADI further down.
        QCOMPARE(rmks2->currentText(), QStringLiteral("Remarks2"));
        QVERIFY(!identity->isHidden());
        QVERIFY(identity->isChecked());
        QVERIFY(desk.find<QPlainTextEdit>("fixedMapping")
                    ->toPlainText()
                    .startsWith(QStringLiteral("HAMLOG 15列定義")));

        desk.choose_format("adi");
        QCOMPARE(rmks2->currentText(), QStringLiteral("APP_KAVLO_RMKS2"));
        QVERIFY(identity->isHidden());
        QVERIFY(desk.find<QPlainTextEdit>("fixedMapping")
                    ->toPlainText()
                    .endsWith(QStringLiteral("JCC/JCG → APP_KAVLO_JCCJCG")));

        // The identity switch reaches the plan.
        desk.choose_format("csv");
        identity->setChecked(false);
        desk.tick_all();
        desk.preview();
        // The line breaks on both sides make this a whole line of the summary and not a part of a
        // longer one.
        QVERIFY(desk.summary().contains(QStringLiteral("\nMYCALL/MYQTH → 出力しない\n")));
        QVERIFY(desk.summary().contains(QStringLiteral("MYCALL/MYQTHのRemarks2出力は無効です。")));
    }

    void ticked_search_hits_are_exported_as_they_are() {
        // The first dialog is not used here. The Desk is needed for its logs and repository, from
        // which the search below takes real hits.
        Desk probe;
        kavlo::store::search::Criteria criteria;
        criteria.own = "JE7QWX";
        criteria.portable = true;
        std::vector<kavlo::store::search::Hit> hits = kavlo::store::search::search(probe.repo, criteria).hits;
        // Two contacts of the plain log and one of the portable log: the criteria ask for JE7QWX
        // with portable set, and the log of JA1ZZZ stays out.
        QCOMPARE(hits.size(), 3u);
        // JA1ABC stays unticked.
        std::erase_if(hits, [](const kavlo::store::search::Hit& h) { return h.qso().call == "JA1ABC"; });

        probe.open(hits);
        Desk& desk = probe;
        QLabel* note = desk.find<QLabel>("sourceNote");
        QVERIFY(!note->isHidden());
        QCOMPARE(note->text(), QStringLiteral("ログ検索・編集でチェックした 2交信をそのまま使用します。\n"
                                              "検索結果一覧でチェック済みの交信だけが対象です。"));
        QCOMPARE(desk.status(),
                 QStringLiteral(
                     "検索結果 2交信を使用します。出力形式と保存先を確認して［次へ］へ進んでください。"));
        QCOMPARE(desk.logs()->count(), 0);
        // The hits already settle what is exported, so every control that picks logs or limits
        // them is off. A loop with the name in the message tells which one failed.
        for (const char* name : {"ownCall", "logs", "start", "end", "latestCheck", "latest"})
            QVERIFY2(!desk.find<QWidget>(name)->isEnabled(), name);
        QVERIFY(!desk.push(QStringLiteral("全て選択"))->isEnabled());

        desk.preview();
        QCOMPARE(desk.dialog->page(), 2);
        QVERIFY(desk.summary().startsWith(QStringLiteral("2ログ / 2交信\n")));
        QVERIFY(
            desk.summary().endsWith(QStringLiteral("2026-09-17 21:05 JE7QWX/P → JR7AAA 430 FM\n"
                                                   "2026-09-18 08:00 JE7QWX → JA2XYZ 14 CW")));

        // A log changed after the search: the preview passes, the write stops.
        kavlo::test::spit(desk.plain, *kavlo::test::slurp(desk.plain) + "\r\n");
        desk.preview();
        QCOMPARE(desk.dialog->page(), 2);
        desk.push(QStringLiteral("ファイルへ出力"))->click();
        QCOMPARE(desk.status(), QStringLiteral("ファイルの内容が変更されています。再度読み込んでください。"));
        QVERIFY(desk.written().empty());

        // Hits from a log with an uninterpretable line stop the preview.
        kavlo::test::spit(desk.plain, *kavlo::test::slurp(desk.plain) + "手で書いた行\r\n");
        // Searched again so that the hits belong to the file as it is now. With the old ones the
        // test could stop at the changed content and miss the line under test.
        hits = kavlo::store::search::search(desk.repo, criteria).hits;
        // Replaces the dialog, so note, taken from the former one, must not be used below.
        desk.open(hits);
        desk.preview();
        // The first page lets the hits pass. The refusal comes with the making of the plan, so the
        // dialog stays on the mapping page.
        QCOMPARE(desk.dialog->page(), 1);
        QCOMPARE(desk.status(),
                 QStringLiteral(
                     "検索結果に要確認行を含むログがあります。原本を確認・修正してから再検索してください。"));
    }
};

QTEST_MAIN(ExportDialogTest)
#include "export_test.moc"
