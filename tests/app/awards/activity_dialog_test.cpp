// The award and party workspace offscreen on the workspace's fixture data root (two yearly logs of
// JE7QWX, one of JE7QWX/1, the shipped country table, small location and AJA masters) with the scripted
// prompter and file choosers.

#include "app/awards/activity_dialog.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <nlohmann/json.hpp>

#include "app/kit/file_chooser.h"
#include "awards/aja_workbook.h"
#include "awards/award_ledger.h"
#include "store/kit/json_text.h"
#include "store/search/search.h"
#include "store/storage/repository.h"
#include "tests/app/support/qt_test_main.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/awards/workspace_root.h"

namespace fs = std::filesystem;
using kavlo::awards::ActivityDialog;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;
using nlohmann::ordered_json;

namespace {

// A complete workspace of its own for each case: data root, repository, scripted answers and the
// dialog on top. Cases drive the dialog through its widgets, found by object name or button text,
// and read the result from status(), the widgets and the files below the root.
struct Fixture {
    explicit Fixture(bool award, std::vector<kavlo::store::search::Hit> hits = {})
        : dialog(
              std::make_unique<ActivityDialog>(repo, "JE7QWX", nullptr, award, std::move(hits), &prompter)) {}
    // Ends the whole test program when the widget is missing, so callers use the result without a
    // null test and a renamed widget is reported by name.
    template <class W>
    W* find(const char* name) const {
        W* w = dialog->findChild<W*>(QString::fromLatin1(name));
        if (w == nullptr) qFatal("no widget %s", name);
        return w;
    }
    // Searches the entire dialog, including tabs that are not in front, and takes the first button
    // with exactly this text. click() works on a button that is not shown but does nothing on a
    // disabled one, in which case the status checks after it fail.
    QPushButton* button(const QString& text) const {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        qFatal("no button %s", qPrintable(text));
    }
    // Selects by the item's data, because the shown text can change: for a party it carries the
    // year, as the_period_moves_with_the_year checks.
    void choose(const QString& kind) {
        auto* combo = find<QComboBox>("kind");
        combo->setCurrentIndex(combo->findData(kind));
    }
    // Compares the whole text, so "JE7QWX" does not touch "JE7QWX/1". A call that is not in the
    // list changes nothing and raises no error.
    void tick_own(const QString& call, bool on = true) {
        auto* own = find<QListWidget>("own");
        for (int i = 0; i < own->count(); ++i)
            if (own->item(i)->text() == call) own->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    QString status() const { return dialog->status(); }
    void reopen(bool award) {
        // The old dialog is destroyed before its successor is built. Assigning straight away would
        // construct the new one while the old one still existed.
        dialog.reset();
        dialog = std::make_unique<ActivityDialog>(repo, "JE7QWX", nullptr, award,
                                                  std::vector<kavlo::store::search::Hit>{}, &prompter);
    }

    // The order of these members matters: the repository is built from the root, and the dialog is
    // given the repository and the prompter. Being last, the dialog is built after them and
    // destroyed before them.
    kavlo::test::WorkspaceRoot root;
    kavlo::store::storage::Repository repo{root.path()};
    ScriptedPrompter prompter;
    std::unique_ptr<ActivityDialog> dialog;
};

}  // namespace

// Qt Test runs the private slots as cases, one after the other. Each builds its own Fixture, so
// files do not carry over, but the file choosers are set for the whole program, and a case that
// sets one clears it again.
class ActivityDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void extraction_and_guard() {
        Fixture f(true);
        QCOMPARE(f.dialog->windowTitle(), QStringLiteral("アワード — Kavlo"));
        f.choose("JCC");
        f.button("候補を抽出して確認一覧へ")->click();
        // The count covers rows found, ticked or not; the selection is checked separately below.
        QCOMPARE(f.status(),
                 QStringLiteral("候補を 5件抽出しました。 確認・選択タブで内容を確認してください。"));
        QCOMPARE(f.find<QTabWidget>("tabs")->currentIndex(), 1);
        auto* model = f.dialog->model();
        QCOMPARE(model->rowCount(), 5);
        // Units 0102, 0101, 0101, 0103, 0104: JA1CCC's second 0101 is left unticked.
        QCOMPARE(model->index(2, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // Five rows less the unticked repeat of 0101 leave 0102, 0101, 0103 and 0104: four rows
        // and four different units, as the summary says.
        QCOMPARE(f.dialog->selected().size(), std::size_t(4));
        QVERIFY(f.find<QLabel>("summary")->text().startsWith(
            QStringLiteral("候補 5行 ／ 選択 4行 ／ 異なる単位 4")));

        // An edited unit cell counts in the selection.
        model->setData(model->index(2, 7), QStringLiteral("0199"), Qt::EditRole);
        model->setData(model->index(2, 0), Qt::Checked, Qt::CheckStateRole);
        // Index 2 of the selection is row 2 of the table only because rows 0 to 2 are all ticked
        // by now. Column 7 holds the unit.
        QVERIFY(f.dialog->selected()[2]["unit"] == "0199");

        f.find<QPushButton>("review_next")->click();
        // The table starts with unit 0102 and the preview with 0101, so the preview does not
        // follow the order of the rows.
        QVERIFY(f.find<QPlainTextEdit>("preview")->toPlainText().startsWith(QStringLiteral("0101\tJA1AAA")));

        // Another process appends to a source log: outputs and application records refuse.
        const fs::path log = f.root.log2026;
        // The addition is a well-formed log line ending in a space, two backslashes and CR LF, so
        // what follows is caused by the change itself and not by a damaged log.
        spit(log,
             *slurp(log) +
                 kavlo::test::workspace_line("2026-10-01", "10:00", "7", "CW", "JA1ZZZ", "CARD.R", "0102") +
                 " \\\\\r\n");
        f.button("プレビューを更新")->click();
        QVERIFY(f.find<QPlainTextEdit>("preview")->toPlainText().startsWith(
            QStringLiteral("プレビューを作成できません。\n")));
        QVERIFY(f.status().contains(QStringLiteral("変更")));
        // A level is entered, as in ledger_actions, where the same button does record; here the
        // ledger has to stay as it was.
        f.find<QLineEdit>("level")->setText("JCC200");
        // The two reads are compared as they come, without dereferencing, so the ledger need not
        // exist yet.
        const auto before = slurp(f.dialog->ledger().path);
        f.button("今回選択した交信を申請履歴へ記録…")->click();
        QCOMPARE(slurp(f.dialog->ledger().path), before);

        // A changed marker makes the scope stale.
        f.button("候補を抽出して確認一覧へ")->click();
        f.button("プレビューを更新")->click();
        QVERIFY(f.find<QPlainTextEdit>("preview")->toPlainText().startsWith(QStringLiteral("0101\tJA1AAA")));
        f.find<QLineEdit>("marker")->setText("CARD");
        // No log changed this time. An edited condition alone is enough to refuse the preview
        // until the candidates are extracted again.
        f.button("プレビューを更新")->click();
        QCOMPARE(f.status(), QStringLiteral("抽出条件が変わりました。候補を再抽出してください。"));
    }

    void party_refuses_two_own_calls_and_hand_off() {
        Fixture f(false);
        QCOMPARE(f.dialog->windowTitle(), QStringLiteral("QSOパーティー — Kavlo"));
        // This adds a second own call to the one already ticked, and a party accepts exactly one.
        f.tick_own("JE7QWX/1");
        f.button("候補を抽出して確認一覧へ")->click();
        QCOMPARE(f.status(), QStringLiteral("候補を抽出できません：パーティーは自局を1つ選択してください。"));
        // The box carries the window's own title.
        QCOMPARE(f.prompter.seen.last().title, QStringLiteral("QSOパーティー — Kavlo"));

        kavlo::store::search::Criteria criteria;
        criteria.own = "JE7QWX";
        // Lets the search return the contacts of JE7QWX/1 as well. That gives a mixed list for the
        // refusal at the end, from which the single-call list is filtered.
        criteria.portable = true;
        std::vector<kavlo::store::search::Hit> hits = kavlo::store::search::search(f.repo, criteria).hits;
        std::vector<kavlo::store::search::Hit> one = hits;
        std::erase_if(one, [](const auto& h) { return h.own() != "JE7QWX"; });
        Fixture handed(false, one);
        QVERIFY(handed.dialog->findChildren<QLabel*>().size() > 0);
        bool note = false;
        for (QLabel* l : handed.dialog->findChildren<QLabel*>())
            note |= l->text().startsWith(QStringLiteral("ログ検索でチェックした交信を使用中です。")) &&
                    !l->isHidden();
        QVERIFY(note);
        // Contacts handed over lead straight to the review tab, with no extraction by the test.
        QCOMPARE(handed.find<QTabWidget>("tabs")->currentIndex(), 1);
        QCOMPARE(handed.dialog->model()->rowCount(), int(one.size()));
        QVERIFY(handed.status().startsWith(QStringLiteral("ログ検索でチェックした交信を読み込みました。")));

        // The refusal happens while the dialog is being constructed, so the box is already
        // recorded when the fixture is ready.
        Fixture both(false, hits);
        QCOMPARE(both.prompter.seen.last().text,
                 QStringLiteral("候補を抽出できません：検索結果には自局を1つだけ含めてください。"));
    }

    void the_period_moves_with_the_year() {
        Fixture f(false);
        f.choose("nyp");
        auto* year = f.find<QLineEdit>("year");
        auto* start = f.find<QLineEdit>("start");
        auto* end = f.find<QLineEdit>("end");
        QCOMPARE(year->text(), QStringLiteral("2026"));
        QCOMPARE(start->text(), QStringLiteral("202601020900"));
        // Typed a key at a time: the period waits for a whole year, then moves by the difference, also
        // a period the user shortened.
        year->setFocus();
        // Selecting everything makes the first digit replace the old year. The field then passes
        // through "2", "20" and "202" before it holds a whole year.
        QTest::keyClick(year, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(year, QStringLiteral("2027"));
        // One year on from 2026, both ends move by one: 202601020900 becomes 202701020900, with
        // month, day and time kept.
        QCOMPARE(start->text(), QStringLiteral("202701020900"));
        QCOMPARE(end->text(), QStringLiteral("202701072100"));
        QCOMPARE(f.find<QComboBox>("kind")->currentText(),
                 QStringLiteral("QSO パーティ NYP（JARL）（2027）"));
        // A shorter end, with a date but no time. Going from 2027 to 2024 takes three years off
        // and keeps that form: 20270105 becomes 20240105.
        end->setText(QStringLiteral("20270105"));
        QTest::keyClick(year, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(year, QStringLiteral("2024"));
        QCOMPARE(start->text(), QStringLiteral("202401020900"));
        QCOMPARE(end->text(), QStringLiteral("20240105"));
        // Another party takes its own year and period again.
        f.choose("jag_warc");
        // The year 2024 typed for the previous party is not carried over.
        QCOMPARE(year->text(), QStringLiteral("2026"));
        QCOMPARE(start->text(), QStringLiteral("202607110600"));
        QTest::keyClick(year, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(year, QStringLiteral("2025"));
        QCOMPARE(start->text(), QStringLiteral("202507110600"));
    }

    void settings_file_is_remembered() {
        Fixture f(false);
        f.find<QLineEdit>("name")->setText(QStringLiteral("山田"));
        // Closing the dialog is what writes the settings file.
        f.dialog->reject();
        const fs::path path = f.root.path() / "config" / "party_workspace.json";
        const std::string bytes = *slurp(path);
        // The exact bytes are compared: two spaces of indentation, the keys in a fixed order and,
        // in the last check, no line break after the closing brace.
        QVERIFY(
            bytes.starts_with("{\n  \"info\": {\n    \"title\": \"QSO パーティ NYP（JARL）（2026）\",\n    "
                              "\"own\": \"JE7QWX\""));
        QVERIFY(bytes.find("\"name\": \"山田\"") != std::string::npos);
        QVERIFY(bytes.ends_with("\n  },\n  \"sent\": \"\"\n}"));

        // Valid JSON but an array where an object belongs, so the dialog must judge the shape and
        // not just whether the text parses.
        spit(path, "[1, 2]");
        f.reopen(false);
        QCOMPARE(f.status(),
                 QStringLiteral("前回の入力設定を読めません。既存ファイルは保存時に上書きしません。"));
        f.dialog->reject();
        // Closing normally writes the settings, as shown above. After a failed read it must leave
        // the file alone, or the user's unreadable settings would be lost.
        QCOMPARE(*slurp(path), std::string("[1, 2]"));
    }

    void a_close_that_keeps_failing_may_leave_unsaved() {
        Fixture f(true);
        // A folder where the settings file should be: every write fails.
        fs::create_directories(f.root.path() / "config" / "award_workspace.json" / "x");
        // The dialog has to be shown here, since the case tells a refused close from a completed
        // one by isVisible().
        f.dialog->show();
        f.dialog->reject();
        QVERIFY(f.dialog->isVisible());
        QVERIFY(f.status().startsWith(QStringLiteral("入力設定を保存できません：")));
        // The answer is queued before the close that asks for it, because reject() returns only
        // after the question has been answered.
        f.prompter.answer("No");
        f.dialog->reject();
        QVERIFY(f.dialog->isVisible());
        QCOMPARE(f.prompter.seen.last().text, QStringLiteral("入力設定を保存せずに閉じますか？"));
        // No is the default button, so pressing Enter without reading does not discard the
        // settings.
        QCOMPARE(f.prompter.seen.last().default_button, QStringLiteral("No"));
        f.prompter.answer("Yes");
        f.dialog->reject();
        QVERIFY(!f.dialog->isVisible());
    }

    void outputs_save_and_copy() {
        Fixture f(true);
        f.choose("JCC");
        f.button("候補を抽出して確認一覧へ")->click();
        const fs::path root = f.root.path();
        fs::create_directories(root / "config");
        spit(root / "config" / "conf.cfg", "{}");
        QString answer;
        // The chooser answers only when title, proposed name and filter are the expected ones.
        // Otherwise it returns an empty path, nothing is saved and the status checks below fail.
        // It captures the answer by reference, so one chooser serves both attempts.
        kavlo::app::kit::set_save_file_chooser([&](QWidget*, const QString& title, const QString& proposed,
                                                   const QString& filter) {
            if (title != QStringLiteral("保存") || !proposed.endsWith("award-list.tsv") || filter != "*.tsv")
                return QString();
            return answer;
        });
        // First a file among the program's own settings: the save must be refused and the file
        // must still hold "{}".
        answer = qt((root / "config" / "conf.cfg").string());
        f.button("ファイルに保存…")->click();
        QCOMPARE(f.status(),
                 QStringLiteral(
                     "Kavloの管理ファイルには提出ファイルを保存できません。別の保存先を選んでください。"));
        QCOMPARE(*slurp(root / "config" / "conf.cfg"), std::string("{}"));
        answer = qt((root / "award-list.tsv").string());
        f.button("ファイルに保存…")->click();
        QCOMPARE(f.status(), QStringLiteral("保存しました。元ログは変更していません。"));
        // The saved file starts with a UTF-8 byte order mark. The literal is split after it
        // because a hex escape takes every hex digit that follows, and "\xBF0101" would be read as
        // one number.
        QVERIFY(slurp(root / "award-list.tsv")
                    ->starts_with("\xEF\xBB\xBF"
                                  "0101\tJA1AAA"));
        // The chooser refers to local variables of this case, so it must be removed before they go
        // out of scope.
        kavlo::app::kit::set_save_file_chooser({});

        f.button("カードリスト6列をコピー（C6へ貼付）")->click();
        // The clipboard text begins directly with the unit, without the byte order mark of the
        // file.
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("0101\tJA1AAA")));
        QCOMPARE(f.status(),
                 QStringLiteral("6列のカードリストをコピーしました。ExcelのC6へ貼り付けできます。"));
    }

    void every_tab_keeps_close_on_a_small_screen() {
        // On the small screen of main(), each tab scrolls inside the dialog, which fits the screen.
        for (const bool award : {true, false}) {
            Fixture f(award);
            kavlo::test::show_and_settle(*f.dialog);
            const QRect screen = f.dialog->screen()->availableGeometry();
            QVERIFY(f.dialog->height() <= screen.height() && f.dialog->width() <= screen.width());
            auto* tabs = f.find<QTabWidget>("tabs");
            QPushButton* close = f.button(QStringLiteral("閉じる"));
            for (int tab = 0; tab < tabs->count(); ++tab) {
                tabs->setCurrentIndex(tab);
                // Lets the layout of the new tab take effect before the button's position is
                // measured.
                kavlo::test::settle();
                // The button may sit inside nested widgets, so its corner is translated into the
                // dialog's coordinates before the two rectangles are compared.
                const QRect at(close->mapTo(f.dialog.get(), QPoint(0, 0)), close->size());
                QVERIFY2(f.dialog->rect().contains(at) && kavlo::test::in_view(*close),
                         qPrintable(tabs->tabText(tab)));
            }
        }
    }

    // On the small screen of main(), a long tab scrolls inside itself while its own actions stay whole
    // in view below it.
    void tab_actions_stay_in_view_on_a_small_screen() {
        // The flag chooses award or party, and the number is the index of the tab holding the
        // buttons. Tab 2 is checked for a party and tab 3 for an award.
        const struct {
            bool award;
            int tab;
            QStringList buttons;
        } cases[] = {
            {false, 2, {QStringLiteral("プレビューを更新"), QStringLiteral("ファイルに保存…")}},
            {true,
             3,
             {QStringLiteral("登録済み実績を表示"), QStringLiteral("表示内容で上書き保存…"),
              QStringLiteral("戻る（提出・出力）")}},
        };
        for (const auto& c : cases) {
            Fixture f(c.award);
            kavlo::test::show_and_settle(*f.dialog);
            f.find<QTabWidget>("tabs")->setCurrentIndex(c.tab);
            kavlo::test::settle();
            for (const QString& text : c.buttons) {
                const QPushButton* button = f.button(text);
                // The visible region is what the surrounding widgets leave uncut. A button 100 by
                // 30 with its lower 10 pixels scrolled away has a region of 100 by 20, so the
                // sizes differ and the check fails.
                QVERIFY2(button->visibleRegion().boundingRect().size() == button->size() &&
                             kavlo::test::in_view(*button),
                         qPrintable(text));
            }
        }
    }

    void party_outputs_need_the_oath() {
        Fixture f(false);
        f.choose("hamtte_spring");
        // 2025 on the party's bands: JA1AAA on 7 (JA1BBB's 14 is not one of them).
        f.find<QLineEdit>("start")->clear();
        f.find<QLineEdit>("end")->setText("2025");
        f.button("候補を抽出して確認一覧へ")->click();
        QCOMPARE(f.dialog->model()->rowCount(), 1);
        // The personal fields are filled in first, so that the missing oath is the one thing left
        // to cause the refusal.
        for (const char* key : {"name", "address", "signature"})
            f.find<QLineEdit>(key)->setText(QStringLiteral("山田太郎"));
        int asked = 0;
        // Accepts whatever path is proposed and counts the calls, which lets the case prove that a
        // refused save does not even ask for a file name.
        kavlo::app::kit::set_save_file_chooser(
            [&](QWidget*, const QString&, const QString& proposed, const QString&) {
                ++asked;
                return proposed;
            });
        const QString refused = QStringLiteral("内容と宣誓を確認してください。");
        f.button("プレビューを更新")->click();
        QCOMPARE(f.status(), refused);
        // The refusal stands in the status and again in the preview, where it replaces the former
        // content.
        QCOMPARE(f.find<QPlainTextEdit>("preview")->toPlainText(),
                 QStringLiteral("プレビューを作成できません。\n") + refused);
        f.button("ファイルに保存…")->click();
        QCOMPARE(f.status(), refused);
        QCOMPARE(asked, 0);
        QVERIFY(!fs::exists(f.root.path() / "hamtte_spring.xlsx"));

        // Ticking the oath is the sole change between the refused and the successful attempt.
        f.find<QCheckBox>("oath")->setChecked(true);
        f.button("プレビューを更新")->click();
        QVERIFY2(f.find<QPlainTextEdit>("preview")->toPlainText().startsWith(
                     QStringLiteral("[\n  [\n    \"サマリー\"")),
                 qPrintable(f.find<QPlainTextEdit>("preview")->toPlainText()));
        f.button("ファイルに保存…")->click();
        QCOMPARE(asked, 1);
        QCOMPARE(f.status(), QStringLiteral("保存しました。元ログは変更していません。"));
        // An xlsx file is a ZIP archive, and those begin with the letters PK.
        QVERIFY(slurp(f.root.path() / "hamtte_spring.xlsx")->starts_with("PK"));
        kavlo::app::kit::set_save_file_chooser({});
    }

    void aja_on_one_band_still_gives_the_workbook() {
        Fixture f(true);
        f.choose("AJA");
        // 2026: JA1DDD 0103@7 and JA1EEE 0104@7 (JA1CCC's 0101 is a designated city, no AJA unit).
        f.find<QLineEdit>("start")->setText("2026");
        f.button("候補を抽出して確認一覧へ")->click();
        QCOMPARE(f.dialog->selected().size(), std::size_t(2));
        // Both units are on 7, so two selected contacts still make just one band.
        QVERIFY(f.find<QLabel>("summary")->text().contains(QStringLiteral("、1バンド）。2バンド未満です。")));
        // This is a warning and not a refusal: the preview and the workbook are still produced,
        // and the message after saving is the warning followed by the usual confirmation.
        const QString warning = QStringLiteral("AJAは2バンド以上が必要です。確認用Excelは作成できます。");
        f.find<QPushButton>("review_next")->click();
        QCOMPARE(f.status(), warning);
        QVERIFY(f.find<QPlainTextEdit>("preview")->toPlainText().startsWith(
            QStringLiteral("AJA-Listと累計記録表を作成します。\nExcelサイズ：")));
        kavlo::app::kit::set_save_file_chooser(
            [&](QWidget*, const QString&, const QString& proposed, const QString& filter) {
                return proposed.endsWith("AJA-list.xlsx") && filter == "*.xlsx" ? proposed : QString();
            });
        f.button("ファイルに保存…")->click();
        kavlo::app::kit::set_save_file_chooser({});
        QCOMPARE(f.status(), warning + QStringLiteral(" 保存しました。元ログは変更していません。"));
        QVERIFY(slurp(f.root.path() / "AJA-list.xlsx")->starts_with("PK"));
        // The copy is refused for AJA.
        f.button("カードリスト6列をコピー（C6へ貼付）")->click();
        QCOMPARE(f.status(), QStringLiteral("AJAは専用Excelへ出力してください。"));
    }

    void aja_import_asks_then_records_with_its_basis() {
        Fixture f(true);
        f.choose("AJA");
        // A filled-in workbook of ten designated cities worked as cities in 2024: ten warnings.
        kavlo::test::TempDir other;
        ordered_json master = ordered_json::array();
        std::vector<ordered_json> records;
        int n = 0;
        for (const char* code :
             {"0101", "0601", "0801", "1001", "1101", "1103", "1110", "1201", "1344", "1801"}) {
            // Gives every record its own call, JA1AAA to JA1AAJ. The eighth code, 1201, therefore
            // belongs to JA1AAH, which is where the list of warnings ends below.
            const std::string call = std::string("JA1AA") + static_cast<char>('A' + n++);
            master.push_back({{"code", code}, {"name", "x"}, {"prefecture", "x"}, {"kind", "city"}});
            records.push_back({{"unit", std::string(code) + "@7"},
                               {"region", code},
                               {"region_type", "city"},
                               {"aja_band", "7"},
                               {"call", call},
                               {"date", "2024-05-01"},
                               {"station_key", call + "@7"}});
        }
        fs::create_directories(other.path() / "config" / "db");
        spit(other.path() / "config" / "db" / "aja_locations.json",
             ordered_json{{"schema", 1}, {"rows", master}}.dump());
        const fs::path file = f.root.path() / "filled.xlsx";
        spit(file,
             kavlo::awards::aja::xlsx_bytes(other.path(), records, ordered_json::object(), "2026-01-10"));
        // Kept for the comparison at the end, which shows that the import leaves the workbook as
        // it was.
        const std::string bytes = *slurp(file);
        kavlo::app::kit::set_open_file_chooser(
            [&](QWidget*, const QString& title, const QString&, const QString& filter) {
                return title == QStringLiteral("記入済みAJA表を読む") &&
                               filter == QStringLiteral("AJA Excel (*.xls *.xlsx)")
                           ? qt(file.string())
                           : QString();
            });
        const fs::path ledger = f.dialog->ledger().path;

        f.prompter.answer("No");
        f.button("記入済みAJA表（xls/xlsx）を取り込む…")->click();
        // One box means that the file was chosen and read; if reading had failed, the status
        // printed here would tell why.
        QVERIFY2(f.prompter.seen.size() == 1, qPrintable(f.status()));
        const kavlo::test::Prompt asked = f.prompter.seen.last();
        QCOMPARE(asked.title, QStringLiteral("AJA表の取込"));
        QVERIFY2(asked.text.startsWith(
                     QStringLiteral("読取 10件 ／ 重複整理後 10ポイント\n市 10・郡 0・区 0 ／ 1バンド\n"
                                    "状態：提出済み\n\n元のExcelは変更しません。実績DBへ取り込みますか？"
                                    "\n\n確認事項：\n0101 JA1AAA：0101は1972-04-01以後、"
                                    "市ではなく区を指定してください\n")),
                 qPrintable(asked.text));
        // The first eight warnings only.
        QCOMPARE(asked.text.count(QStringLiteral("市ではなく区を指定してください")), 8);
        QVERIFY(asked.text.endsWith(
            QStringLiteral("1201 JA1AAH：1201は1992-04-01以後、市ではなく区を指定してください")));
        // Answering No leaves not even an empty ledger behind.
        QVERIFY(!fs::exists(ledger));

        f.prompter.answer("Yes");
        f.button("記入済みAJA表（xls/xlsx）を取り込む…")->click();
        kavlo::app::kit::set_open_file_chooser({});
        QCOMPARE(f.status(), QStringLiteral("AJA実績 10件を取り込みました。元のExcelは変更していません。"));
        const ordered_json stored = kavlo::store::kit::json_text::parse(*slurp(ledger));
        QCOMPARE(stored["claims"].size(), std::size_t(10));
        // The basis names the workbook by its file name, without the folder.
        QVERIFY(stored["claims"][0]["basis"] == "記入済みAJA表取込：filled.xlsx");
        QVERIFY(stored["claims"][0]["status"] == "提出済み");
        // Neither the refused import nor the accepted one wrote to the workbook.
        QCOMPARE(*slurp(file), bytes);
        QVERIFY(f.find<QPlainTextEdit>("history")->toPlainText().contains(
            QStringLiteral("記入済みAJA表取込：filled.xlsx")));
    }

    void picking_units_fills_the_list() {
        Fixture f(true);
        auto* units = f.find<QPlainTextEdit>("units");
        f.choose("ADXA");
        f.button("地域一覧から選ぶ…")->click();
        QCOMPARE(f.status(),
                 QStringLiteral("このアワードには地域一覧がありません。番号を入力してください。"));

        f.choose("JCC");
        // Text that is no unit number, so it is plain to see whether cancelling left the field
        // alone.
        units->setPlainText("keep");
        struct Pick {
            std::vector<int> ticks;
            QString button;
            QString field;
        };
        // The ticks are set in the order 3, 1, yet the field receives 0102 before 0104: the result
        // follows the list and not the order of ticking. Cancelling with the same ticks changes
        // nothing.
        for (const Pick& pick : std::vector<Pick>{
                 {{3, 1}, QStringLiteral("キャンセル"), QStringLiteral("keep")},
                 {{3, 1}, QStringLiteral("選択を入力欄へ"), QStringLiteral("0102\n0104")},
             }) {
            QStringList listed;
            // Registered before the click, because the click opens the picker and returns after it
            // has closed; the handler does its work while the picker is up.
            kavlo::test::when_visible(
                [](QWidget& w) { return w.windowTitle() == QStringLiteral("地域を選択"); },
                [&](QWidget& picker) {
                    auto* list = picker.findChild<QListWidget*>();
                    for (int i = 0; i < list->count(); ++i) {
                        listed << list->item(i)->text();
                        // An item ticked from the start adds an extra word and breaks the
                        // comparison below. In the second round this also shows that the cancelled
                        // ticks were not kept.
                        if (list->item(i)->checkState() != Qt::Unchecked) listed << "ticked";
                    }
                    for (int i : pick.ticks) list->item(i)->setCheckState(Qt::Checked);
                    for (QPushButton* b : picker.findChildren<QPushButton*>())
                        if (b->text() == pick.button) b->click();
                });
            f.button("地域一覧から選ぶ…")->click();
            QCOMPARE(listed, QStringList({"0101", "0102", "0103", "0104", "0105", "0106"}));
            QCOMPARE(units->toPlainText(), pick.field);
        }
    }

    void ledger_actions() {
        Fixture f(true);
        f.choose("JCC");
        f.find<QLineEdit>("level")->setText("JCC200");
        // Recorded without extracting candidates first, so the application is stored with a level
        // but with no contacts, and the message says that additions cannot be matched.
        f.button("今回選択した交信を申請履歴へ記録…")->click();
        QCOMPARE(f.status(),
                 QStringLiteral("既得段階を記録しました。使用地域が未登録のため追加分の照合はできません。"));
        const ordered_json stored = kavlo::store::kit::json_text::parse(*slurp(f.dialog->ledger().path));
        QCOMPARE(stored["applications"].size(), std::size_t(1));
        QVERIFY(stored["applications"][0]["records"].empty());

        auto* history = f.find<QPlainTextEdit>("history");
        QVERIFY(history->toPlainText().contains("\"applications\""));
        ordered_json edited = stored;
        // The edited text is valid JSON, but it alters the field that says whose ledger this is,
        // and such a change is refused.
        edited["owners"] = "JA1ZZZ";
        history->setPlainText(qt(kavlo::store::kit::json_text::dump(edited)));
        f.button("表示内容で上書き保存…")->click();
        QCOMPARE(f.status(), QStringLiteral("識別情報は変更できません。"));

        // A ledger changed by another process after showing: the corrected save is refused.
        f.button("登録済み実績を表示")->click();
        const fs::path file = f.dialog->ledger().path;
        ordered_json other = stored;
        other["claims"].push_back({{"unit", "0101"}, {"status", "認定済み"}, {"basis", "他"}});
        spit(file, kavlo::store::kit::json_text::dump(other, kavlo::store::kit::json_text::INDENTED_NEWLINE));
        const std::string outside = *slurp(file);
        // The text is a ledger that the dialog stored itself, so the save can be refused only
        // because the file changed in the meantime. The other process's claim must survive.
        history->setPlainText(qt(kavlo::store::kit::json_text::dump(stored)));
        f.button("表示内容で上書き保存…")->click();
        QVERIFY(f.status().contains(QStringLiteral("変更")));
        QCOMPARE(*slurp(file), outside);

        // AJA units are "region@band": a bare number is named in the confirmation.
        f.choose("AJA");
        f.find<QPlainTextEdit>("units")->setPlainText("0101, 0102@7");
        // No is enough here, as the case is about the wording of the question. 0102@7 has its band
        // and is not listed, while 0101 stands alone on its line.
        f.prompter.answer("No");
        f.button("番号一覧を実績DBへ登録…")->click();
        QVERIFY(f.prompter.seen.last().text.contains(QStringLiteral("\n単位として一致しない番号：0101\n")));
    }
};

static int run_activity_dialog_test(int argc, char** argv) {
    // A small netbook screen (1024x600) in place of the offscreen platform's default, so that every
    // case meets the dialog at the size such a user sees.
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("screens.json")));
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(R"({"screens":[{"name":"main","x":0,"y":0,"width":1024,"height":600,"logicalDpi":96,)"
               R"("logicalBaseDpi":96,"dpr":1}]})");
    // Closing writes out the buffered text; the platform plugin reads the file by its name when
    // the application starts.
    file.close();
    // Must be set before QApplication is constructed, since its constructor loads the platform
    // plugin. The part after the colon is passed to the offscreen plugin.
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(file.fileName()));
    QApplication app(argc, argv);
    ActivityDialogTest test;
    // The result is non-zero when a case failed and becomes the exit code of the program.
    return QTest::qExec(&test, argc, argv);
}
KAVLO_QTEST_CUSTOM_MAIN(run_activity_dialog_test)
#include "activity_dialog_test.moc"
