// The contest wizard offscreen, pages 1 to 3, on a small data root: three contest rules and the QSO
// party's (from the contest fixtures: the regional rule with its numbered region exchange, the same
// rule as a UTC event with one format, the schema-1 rule), a 2025 log of JE7QWX with 25 contacts in
// the regional window plus one outside it and one on 10 MHz, and a log of JE7QWX/1; the scripted
// prompter answers the questions.

#include "app/contest/contest_dialog.h"

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/contest/activity_filters.h"
#include "app/contest/review_page.h"
#include "contest/rules/rule_document.h"
#include "contest/wizard/wizard_rules.h"
#include "store/search/search.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/interchange/interchange_test_util.h"

namespace fs = std::filesystem;
using kavlo::contest::ContestDialog;
using kavlo::contest::Document;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

// KAVLO_TEST_DATA has to be defined by the build as the test data folder; the rule fixtures are
// read from contest/data below it.
const fs::path CONTEST_DATA = fs::path(KAVLO_TEST_DATA) / "contest" / "data";

// Reads and parses one fixture into a fresh Document that the caller may edit. The result of slurp
// is dereferenced unchecked, so name must be an existing file under CONTEST_DATA.
Document fixture_rule(const char* name) { return kavlo::contest::loads(*slurp(CONTEST_DATA / name)); }

// Writes four rule files and two logs into its own data root. The tests hard-code counts, row
// positions and texts that come from these contacts, so adding or reordering one shifts
// expectations further down.
struct WizardRoot {
    WizardRoot() {
        const fs::path rules = root.path() / "config" / "rules";
        Document regional = fixture_rule("regional_rule.txt");
        spit(rules / "regional-golden_2025.txt", kavlo::contest::dumps(regional));
        // The copy keeps everything that is not overwritten below, so both rules share their
        // categories and number exchange and differ in identity, time zone, window and submission
        // settings.
        Document utc = regional;
        utc["id"] = "utc-sprint";
        utc["name"] = "UTCスプリント";
        utc["year"] = 2026;
        // The hiragana reading that the katakana search in frame_and_contest_list has to match;
        // the name itself contains neither script's spelling of "UTC".
        utc["sort_name"] = "ゆーてぃーしーすぷりんと";
        utc["event"]["timezone"] = "UTC";
        // The outer braces are the array and the next pair its single window object. 21:00 UTC is
        // 06:00 JST on the following day, which gives the period checked in
        // formats_period_and_conditions.
        utc["event"]["windows"] = Document::array(
            {{{"start", "2026-06-06 21:00"}, {"end", "2026-06-07 21:00"}, {"bands", Document::array()}}});
        // A single entry, so that the dialog has nothing to choose and locks its format box.
        utc["event"]["submission"]["formats"] = Document::array({"JARL R2.1"});
        utc["event"]["submission"]["zone"] = "UTC";
        spit(rules / "utc-sprint_2026.txt", kavlo::contest::dumps(utc));
        spit(rules / "golden-test_2025.txt", *slurp(CONTEST_DATA / "jarl_rule.txt"));
        // Same content as golden-test_2025.txt apart from id and name, so a difference in how the
        // list treats the two cannot come from the rest of the rule.
        Document party = fixture_rule("jarl_rule.txt");
        party["id"] = "qso_party";
        party["name"] = "QSOパーティ";
        spit(rules / "qso_party_2025.txt", kavlo::contest::dumps(party));

        // The first four contacts give the four review states in table rows 0 to 3: one valid
        // number beside a 599, no number, only numbers outside the rule, and two valid numbers.
        // The next two must not be loaded: 08:00 lies after the window's end at 06:59, and 10 MHz
        // is a WARC band.
        std::vector<std::string> lines = {
            kavlo::test::line("2025-01-01", "05:00", "7", "CW", "JA1AAA", "0101 599"),
            kavlo::test::line("2025-01-01", "05:01", "7", "CW", "JA1BBB", ""),
            kavlo::test::line("2025-01-01", "05:02", "14", "SSB", "JA1CCC", "599 4401"),
            kavlo::test::line("2025-01-01", "05:03", "7", "CW", "JA1DDD", "0102 0103"),
            kavlo::test::line("2025-01-01", "08:00", "7", "CW", "JA1OUT", "0101"),
            kavlo::test::line("2025-01-01", "05:04", "10", "CW", "JA1WRC", "0101"),
        };
        // Twenty-one plain contacts from 06:10 to 06:30, all inside the window. With the four
        // above they make 25, enough for three review pages of 10, 10 and 5.
        for (int i = 0; i < 21; ++i) {
            const std::string minute = (i + 10 < 10 ? "0" : "") + std::to_string(i + 10);
            lines.push_back(kavlo::test::line("2025-01-01", "06:" + minute, "7", "CW",
                                              "JA2X" + std::to_string(i), "0201"));
        }
        // The path is kept so that a test can change the log on disk after the dialog has loaded
        // it.
        log = root.write_log("2025_JE7QWX_.txt", lines);
        // A second own call, JE7QWX/1, whose one contact would pass the regional window and band
        // filter. It shows up as an extra hit in search_hits.
        root.write_log("2025_JE7QWX-1_.txt",
                       {kavlo::test::line("2025-01-01", "05:30", "7", "CW", "JA3ZZZ", "0101")});
    }
    kavlo::test::DataRoot root{false};
    fs::path log;
};

// One dialog with everything it depends on. Each instance writes a new data root, so a test may
// alter files without affecting the next one.
struct Wizard {
    explicit Wizard(std::vector<kavlo::store::search::Hit> hits = {})
        : dialog(std::make_unique<ContestDialog>(repo, "JE7QWX", nullptr, "コンテスト", std::move(hits),
                                                 &prompter)) {}

    // Returns the first entry whose text contains label, or -1. It looks only at what the box
    // lists now, so a search text in force narrows what can be found.
    int find_contest(const QString& label) const {
        for (int i = 0; i < dialog->contest_box->count(); ++i)
            if (dialog->contest_box->itemText(i).contains(label)) return i;
        return -1;
    }
    // Stops the whole run when the contest is missing: passing -1 on to setCurrentIndex would
    // merely clear the selection, and the test would fail later in a less obvious place.
    void choose(const QString& label) {
        const int index = find_contest(label);
        if (index < 0) qFatal("no contest %s", qPrintable(label));
        dialog->contest_box->setCurrentIndex(index);
    }
    // The row counts within the review page on display, not within all contacts. Columns used here
    // are 5 for the number, 6 for the area, 8 for the state and 11 for the tick that includes a
    // contact. The item must exist, as it is dereferenced directly.
    QString cell(int row, int column) const {
        return dialog->review_page()->table()->item(row, column)->text();
    }
    // Page 1 with the regional rule configured, then page 2 with the 2025 log of JE7QWX checked.
    void to_targets() {
        choose(qt("地域ゴールデン"));
        // Without a category the next button stays disabled for a contest with a rule, and the
        // click below would do nothing.
        dialog->set_event_context({{"category", "SOA"}});
        dialog->next_button->click();
        // current_page counts from 0, so 1 is the second page. A failed QCOMPARE returns from this
        // helper only; the calling test runs on.
        QCOMPARE(dialog->current_page(), 1);
        dialog->own_box->setCurrentText(QStringLiteral("JE7QWX"));
        // Matches the full file name, so the JE7QWX/1 log is never ticked here.
        for (int i = 0; i < dialog->log_list->count(); ++i)
            if (dialog->log_list->item(i)->text() == QStringLiteral("2025_JE7QWX_.txt"))
                dialog->log_list->item(i)->setCheckState(Qt::Checked);
    }

    // The order of these members matters. The repository needs the root's path, and the dialog
    // gets the repository and a pointer to the prompter; destruction runs in reverse, so the
    // dialog goes first while both still exist.
    WizardRoot data;
    kavlo::store::storage::Repository repo{data.root.path()};
    ScriptedPrompter prompter;
    std::unique_ptr<ContestDialog> dialog;
};

}  // namespace

// Qt Test runs each private slot as one test. The slots share no members, so they can run alone or
// in any order.
class ContestDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void frame_and_contest_list() {
        Wizard w;
        QVERIFY(w.dialog->windowTitle().startsWith(qt("コンテスト提出ログ作成 — Kavlo Ver")));
        QCOMPARE(w.dialog->findChild<QLabel*>("contest_heading")->text(), qt("1\u3000コンテスト選択"));
        QVERIFY(!w.dialog->back_button->isEnabled());
        QVERIFY(!w.dialog->next_button->isEnabled());
        // Prompt, three contests (never the QSO party), separator, manual.
        QCOMPARE(w.dialog->contest_box->count(), 6);
        QCOMPARE(w.dialog->contest_box->itemText(0), qt("コンテストを選択してください"));
        QCOMPARE(w.find_contest(qt("QSOパーティ")), -1);
        QCOMPARE(w.dialog->contest_box->itemText(5), qt("その他のコンテスト（手動）"));
        // isHidden is asked instead of isVisible because the dialog is never shown here, and a
        // widget in an unshown window always reports itself as not visible.
        QVERIFY(w.dialog->no_rules_note->isHidden());

        // Two contests match, the regional one and the golden test, which with the prompt,
        // separator and manual entry makes 5.
        w.dialog->contest_search->setText(qt("ゴールデン 2025"));
        QCOMPARE(w.dialog->contest_box->count(), 5);
        QCOMPARE(w.dialog->format_note->text(), qt("2件の候補があります。コンテストを選択してください。"));
        // All words must match: the UTC sprint is from 2026 but has no "ゴールデン", so only the three
        // fixed entries remain.
        w.dialog->contest_search->setText(qt("ゴールデン 2026"));
        QCOMPARE(w.dialog->contest_box->count(), 3);
        QVERIFY(w.dialog->format_note->text().startsWith(qt("一致するコンテストがありません。")));
        // Katakana finds the hiragana reading.
        w.dialog->contest_search->setText(qt("ユーティーシー"));
        QCOMPARE(w.dialog->contest_box->count(), 4);
        QVERIFY(w.dialog->contest_box->itemText(1).contains(qt("UTCスプリント")));
    }

    // A fresh data root has no contest rule (none ships): besides the manual entry, page 1 says in one
    // line where a rule comes from.
    void without_a_rule_the_first_page_says_how_to_get_one() {
        kavlo::test::DataRoot root{false};
        root.write_log("2025_JE7QWX_.txt",
                       {kavlo::test::line("2025-01-01", "05:00", "7", "CW", "JA1AAA", "")});
        kavlo::store::storage::Repository repo(root.path());
        ScriptedPrompter prompter;
        ContestDialog dialog(repo, "JE7QWX", nullptr, "コンテスト", {}, &prompter);
        // Only the prompt, the separator and the manual entry.
        QCOMPARE(dialog.contest_box->count(), 3);
        QVERIFY(!dialog.no_rules_note->isHidden());
        QCOMPARE(dialog.no_rules_note->text(),
                 qt("コンテストルールがありません。メニュー「提出ログファイル作成」→「コンテスト」→「コンテス"
                    "トルール管"
                    "理・編集…」でルールを作るか、ルールパックを取り込むと、ここで選べます。"));
    }

    void formats_period_and_conditions() {
        Wizard w;
        // One format: chosen and fixed; a UTC event's windows fill the JST fields 9 hours later.
        w.choose(qt("UTCスプリント"));
        QCOMPARE(w.dialog->format->count(), 1);
        QCOMPARE(w.dialog->format->currentText(), qt("JARL R2.1"));
        QVERIFY(!w.dialog->format->isEnabled());
        QVERIFY(w.dialog->format_note->text().endsWith(qt("（自動選択）")));
        // The window's start, 2026-06-06 21:00 UTC, is 06:00 JST on June 7. Its end is 06:00 JST
        // on June 8, shown as 05:59 because the field names the last minute that still counts.
        QCOMPARE(w.dialog->start_field->text(), QStringLiteral("202606070600"));
        QCOMPARE(w.dialog->end_field->text(), QStringLiteral("202606080559"));

        w.choose(qt("地域ゴールデン"));
        QCOMPARE(w.dialog->format->count(), 2);
        QVERIFY(w.dialog->format->isEnabled());
        QCOMPARE(w.dialog->start_field->text(), QStringLiteral("202501010500"));
        QCOMPARE(w.dialog->end_field->text(), QStringLiteral("202501010659"));
        // Format and period are filled in by now; only the missing entry conditions hold the step
        // back.
        QVERIFY(!w.dialog->next_button->isEnabled());
        QCOMPARE(w.dialog->condition_summary->text(),
                 qt("未設定（必須）：参加部門・運用条件を先に設定してください。"));
        QVERIFY(!w.dialog->overview_group->isHidden());
        // The summary translates the category code through the rule, so SOA appears under its
        // name, and adds the power only because it is given.
        w.dialog->set_event_context({{"category", "SOA"}, {"power", 50}});
        QCOMPARE(w.dialog->condition_summary->text(), qt("設定済み：シングルオペHF ／ 最大 50 W"));
        QVERIFY(w.dialog->next_button->isEnabled());

        w.choose(qt("その他のコンテスト（手動）"));
        QVERIFY(w.dialog->overview_group->isHidden());
        QCOMPARE(w.dialog->format->count(), 4);
        QVERIFY(!w.dialog->next_button->isEnabled());  // no name yet
        w.dialog->manual_name->setText(qt("市民コンテスト"));
        // Three digits are not accepted as a year, so the button goes off again although the name
        // is filled in.
        w.dialog->manual_year->setText(QStringLiteral("199"));
        QVERIFY(!w.dialog->next_button->isEnabled());
        w.dialog->manual_year->setText(QStringLiteral("2026"));
        QVERIFY(w.dialog->next_button->isEnabled());
    }

    void targets_and_review() {
        Wizard w;
        w.to_targets();
        QCOMPARE(w.dialog->next_button->text(), qt("対象を読み込んで次へ"));
        w.dialog->next_button->click();
        QCOMPARE(w.dialog->current_page(), 2);
        // The contact after the window and the one on 10 MHz (WARC unticked) are not loaded.
        QCOMPARE(int(w.dialog->review_rows.size()), 25);
        kavlo::contest::ReviewPage& review = *w.dialog->review_page();
        QCOMPARE(review.page_label()->text(), qt("1/3ページ・最大10件表示／全25件"));
        // Of "0101 599" only 0101 fits the rule, so it is filled in as number and area, but it
        // remains a proposal that the user must confirm.
        QCOMPARE(w.cell(0, 5), QStringLiteral("0101"));
        QCOMPARE(w.cell(0, 6), QStringLiteral("0101"));
        QCOMPARE(w.cell(0, 8), qt("候補・要確認"));
        QCOMPARE(w.cell(1, 8), qt("候補なし"));
        QCOMPARE(w.cell(2, 8), qt("規約外候補: 599, 4401"));
        QCOMPARE(w.cell(3, 8), qt("複数候補: 0102, 0103"));
        // Every contact starts as pending, even one with a single valid candidate.
        QCOMPARE(review.pending_review_count(), std::size_t(25));
        QVERIFY(!w.dialog->next_button->isEnabled());
        QVERIFY(w.dialog->status().startsWith(qt("未確認の交信が 25件あります。")));
        QVERIFY(review.confirm_button()->isVisible() || !w.dialog->isVisible());

        // Typing, excluding and confirming settle every contact.
        review.table()->item(1, 5)->setText(QStringLiteral(" 0103 "));
        QCOMPARE(w.cell(1, 8), qt("手入力"));
        QCOMPARE(w.cell(1, 6), QStringLiteral("0103"));
        review.table()->item(2, 11)->setCheckState(Qt::Unchecked);
        review.table()->item(3, 5)->setText(QStringLiteral("0102"));
        QCOMPARE(w.cell(3, 8), qt("手入力"));
        // An emptied number is typed too, and leaves the area.
        review.table()->item(0, 5)->setText(QString());
        QCOMPARE(w.cell(0, 8), qt("手入力"));
        // Clearing column 5 does not clear column 6; the area keeps its earlier value.
        QCOMPARE(w.cell(0, 6), QStringLiteral("0101"));
        review.table()->item(0, 5)->setText(QStringLiteral("0101"));
        // 25 less four: rows 0, 1 and 3 were typed and row 2 is excluded, which also takes it off
        // the pending count.
        QCOMPARE(review.pending_review_count(), std::size_t(21));
        // One call brings 21 down to 0 although a page shows at most ten contacts, so it reaches
        // those on the other pages too. States that were typed stay as they are.
        review.confirm_page();
        QCOMPARE(review.pending_review_count(), std::size_t(0));
        QCOMPARE(w.cell(4, 8), qt("確認済み"));
        QCOMPARE(w.cell(0, 8), qt("手入力"));
        QCOMPARE(w.cell(2, 8), qt("規約外候補: 599, 4401"));  // excluded: untouched
        QVERIFY(w.dialog->next_button->isEnabled());
        QCOMPARE(w.dialog->status(), QString());
        review.move_page(2);
        QCOMPARE(review.page_label()->text(), qt("3/3ページ・最大10件表示／全25件"));
        QCOMPARE(review.table()->rowCount(), 5);

        // Page 3 goes on with the included contacts only; back again restores the whole list.
        w.dialog->next_button->click();
        QCOMPARE(w.dialog->current_page(), 3);
        // 25 less the contact excluded in row 2.
        QCOMPARE(int(w.dialog->selection->rows.size()), 24);
        w.dialog->go_back();
        QCOMPARE(int(w.dialog->selection->rows.size()), 25);

        // The same scope again: nothing is read, the draft stays.
        w.dialog->go_back();
        QCOMPARE(w.dialog->current_page(), 1);
        // A copy by value, so that the later comparisons can reveal a change to the dialog's own
        // draft.
        const kavlo::contest::Draft before = w.dialog->draft;
        w.dialog->next_button->click();
        QCOMPARE(w.dialog->current_page(), 2);
        QVERIFY(w.dialog->draft == before);

        // A changed end asks first; "No" keeps selection and draft.
        w.dialog->go_back();
        w.dialog->end_field->setText(QStringLiteral("202501010605"));
        // The answer has to be queued before the click, because the question is asked and answered
        // while the click is being handled.
        w.prompter.answer(QStringLiteral("No"));
        w.dialog->next_button->click();
        QCOMPARE(w.prompter.seen.last().title, qt("対象変更"));
        QCOMPARE(w.prompter.seen.last().text,
                 qt("対象の変更により交信ナンバーと採点を初期化します。続けますか？"));
        QCOMPARE(w.dialog->current_page(), 1);
        QVERIFY(w.dialog->draft == before);
        QCOMPARE(int(w.dialog->review_rows.size()), 25);

        // Every band unticked: read, then nothing passes.
        for (auto& [label, box] : w.dialog->filters->bands) box->setChecked(false);
        w.dialog->next_button->click();
        QCOMPARE(w.dialog->status(), qt("バンド・モード条件に一致する交信がありません。"));
        QCOMPARE(w.dialog->current_page(), 1);
        // Ticks everything but the WARC bands again. Together with the end time set back below,
        // this makes the scope equal to the loaded one, so the next click gets as far as checking
        // the log files.
        for (auto& [label, box] : w.dialog->filters->bands)
            box->setChecked(label != "10" && label != "18" && label != "24");

        // The unchanged scope re-checks the logs: a log changed since the load stops the step.
        w.dialog->end_field->setText(QStringLiteral("202501010659"));
        spit(w.data.log, *slurp(w.data.log) + kavlo::test::line("2025-01-01", "06:59") + " \\\\\r\n");
        w.dialog->next_button->click();
        QCOMPARE(w.dialog->status(), qt("ファイルの内容が変更されています。再度読み込んでください。"));
        QCOMPARE(w.dialog->current_page(), 1);

        // Closing with a draft asks; "No" keeps the dialog.
        w.dialog->show();
        w.prompter.answer(QStringLiteral("No"));
        w.dialog->reject();
        QCOMPARE(w.prompter.seen.last().title, qt("作業を終了"));
        QVERIFY(w.dialog->isVisible());
        w.prompter.answer(QStringLiteral("Yes"));
        w.dialog->reject();
        QVERIFY(!w.dialog->isVisible());
    }

    void nothing_to_submit() {
        Wizard w;
        w.to_targets();
        w.dialog->next_button->click();
        kavlo::contest::ReviewPage& review = *w.dialog->review_page();
        // Excluding every contact leaves none pending, so the next button is enabled; the empty
        // selection is noticed only on the click, which stays on the page and reports it.
        review.select_review(false);
        QCOMPARE(review.pending_review_count(), std::size_t(0));
        QVERIFY(w.dialog->next_button->isEnabled());
        w.dialog->next_button->click();
        QCOMPARE(w.dialog->status(), qt("提出対象を1件以上選択してください。"));
        QCOMPARE(w.dialog->current_page(), 2);
    }

    // On a window as low as a netbook screen leaves it, each page fits: its lists and tables shrink and
    // scroll inside themselves, so that the page's own buttons stay whole in view.
    void pages_fit_a_small_window() {
        Wizard w;
        // Shown and settled first, since visible regions mean something only for a shown window
        // with its layout done.
        kavlo::test::show_and_settle(*w.dialog);
        w.dialog->resize(1010, 560);
        kavlo::test::settle();
        // Lists the visible buttons that are partly cut off by a parent or the window edge,
        // comparing the part in view with the full size. Buttons on other pages are not visible
        // and drop out. Returning the texts makes a failure name the culprits.
        const auto hidden = [&w] {
            QStringList out;
            for (const QPushButton* b : w.dialog->findChildren<QPushButton*>())
                if (b->isVisible() && b->visibleRegion().boundingRect().size() != b->size()) out << b->text();
            return out.join(QStringLiteral(", "));
        };
        w.to_targets();
        kavlo::test::settle();
        QCOMPARE(hidden(), QString());
        w.dialog->next_button->click();
        QCOMPARE(w.dialog->current_page(), 2);
        kavlo::test::settle();
        QCOMPARE(hidden(), QString());
    }

    void search_hits() {
        // Built without Wizard because the hits must be searched from the repository before a
        // dialog can be given them.
        WizardRoot data;
        kavlo::store::storage::Repository repo(data.root.path());
        kavlo::store::search::Criteria criteria;
        criteria.own = "JE7QWX";
        // Takes in JE7QWX/1 as well, so the hits are the 27 contacts of the first log plus one,
        // the 28 in the note below.
        criteria.portable = true;
        std::vector<kavlo::store::search::Hit> hits = kavlo::store::search::search(repo, criteria).hits;
        std::vector<kavlo::store::search::Hit> one = hits;
        // Leaves the one contact with JA1AAA. The filter works on a copy, as the first dialog
        // still needs the full list.
        std::erase_if(one, [](const auto& h) { return h.own() != "JE7QWX" || h.qso().call != "JA1AAA"; });
        QCOMPARE(int(one.size()), 1);
        {
            // The block ends the first dialog and its prompter before the second dialog opens on
            // the same repository.
            ScriptedPrompter prompter;
            ContestDialog dialog(repo, "JE7QWX", nullptr, "コンテスト", hits, &prompter);
            dialog.choose_contest();
            // The manual entry is the last in the box.
            dialog.contest_box->setCurrentIndex(dialog.contest_box->count() - 1);
            dialog.manual_name->setText(qt("市民コンテスト"));
            dialog.next_button->click();
            QVERIFY(dialog.hits_note->text().startsWith(qt("【ログ検索結果を使用中】 チェック済み 28交信")));
            QVERIFY(!dialog.own_box->isEnabled());
            // With hits in use the own call cannot be picked by hand, so contacts of both JE7QWX
            // and JE7QWX/1 are refused on loading.
            dialog.next_button->click();
            QCOMPARE(dialog.status(), qt("チェック済み交信に複数の自局コールが含まれています。"));
        }
        ScriptedPrompter prompter;
        ContestDialog dialog(repo, "JE7QWX", nullptr, "コンテスト", one, &prompter);
        dialog.contest_box->setCurrentIndex(dialog.contest_box->count() - 1);
        dialog.manual_name->setText(qt("市民コンテスト"));
        dialog.next_button->click();
        // The first click leads to the targets page, this one loads the hit; no log has to be
        // ticked, and the own call comes from the hit itself.
        dialog.next_button->click();
        QCOMPARE(dialog.current_page(), 2);
        QCOMPARE(int(dialog.review_rows.size()), 1);
        QCOMPARE(dialog.loaded_scope->own, std::string("JE7QWX"));
        dialog.go_back();
        // The added contact is not among the hits, yet the step must stop: any change to the file
        // counts, not just one to the contact in use.
        spit(data.log, *slurp(data.log) + kavlo::test::line("2025-01-02", "06:59") + " \\\\\r\n");
        dialog.next_button->click();
        QCOMPARE(dialog.status(), qt("ファイルの内容が変更されています。再度読み込んでください。"));
        QCOMPARE(dialog.current_page(), 1);
    }
};

// QTEST_MAIN supplies main with an application object that widgets need. The .moc include after it
// is required because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(ContestDialogTest)
#include "contest_dialog_test.moc"
