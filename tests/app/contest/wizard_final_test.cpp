// The whole contest wizard offscreen, from the choice of a registered rule to the saved JARL R2.1
// file: the golden file byte for byte, CR LF on every line, the remembered submitter fields, and
// nothing else written in the data root; "戻る" from page 4 and forward again scores anew.

#include <QtCore/QScopeGuard>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <filesystem>

#include "app/contest/contest_dialog.h"
#include "app/contest/review_page.h"
#include "app/contest/scoring_page.h"
#include "app/contest/submission_pane.h"
#include "app/kit/app_style.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/store_test_util.h"

namespace wizard_final_test {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
using kavlo::test::qt;
using kavlo::test::slurp;
using kavlo::test::spit;

const fs::path WIZARD_DATA =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "contest" / "data";

std::string wizard_line(const char* time, const char* band, const char* mode, const char* call,
                        const char* rst, const char* remarks) {
    return std::string("2025-01-01 | ") + time + " JST | " + band + " | " + mode + " | " + call + " | " +
           rst + " | " + rst + " |  |  | " + remarks + " |  \\\\\r\n";
}

std::vector<std::string> every_file(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) out.push_back(entry.path().lexically_relative(root).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The station's log of six contacts and the golden rule; the log's path.
fs::path golden_station(const fs::path& root) {
    const fs::path log = root / "logbook" / "2025_JE7QWX_.txt";
    spit(log, kavlo::test::BOM + wizard_line("05:00", "7", "CW", "JA1ABC", "599", "10") +
                  wizard_line("05:10", "14", "CW", "JA2BCD", "599", "11") +
                  wizard_line("05:20", "7", "USB", "JA3CDE", "59", "12") +
                  wizard_line("05:30", "14", "CW", "JA1ABC", "599", "10") +
                  wizard_line("05:40", "7", "CW", "JA1ABC", "599", "10") +
                  wizard_line("05:50", "14", "SSB", "JA4DEF", "59", "13"));
    spit(root / "config" / "rules" / "golden-test_2025.txt", *slurp(WIZARD_DATA / "jarl_rule.txt"));
    return log;
}

// Pages 1 to 3 as the user fills them, ending on page 4.
void to_the_score(contest::ContestDialog& dialog) {
    // Page 1: the registered rule and the format.
    const int entry = dialog.contest_box->findText(qt("ゴールデンテスト"), Qt::MatchContains);
    QVERIFY(entry > 0);
    dialog.contest_box->setCurrentIndex(entry);
    dialog.format->setCurrentText(qt("JARL R2.1"));
    QVERIFY(dialog.next_button->isEnabled());
    dialog.next_button->click();
    QCOMPARE(dialog.current_page(), 1);

    // Page 2: the station's log.
    QCOMPARE(dialog.log_list->count(), 1);
    dialog.log_list->item(0)->setCheckState(Qt::Checked);
    dialog.next_button->click();
    QCOMPARE(dialog.current_page(), 2);

    // Page 3: the common sent number, the candidates confirmed.
    dialog.review_page()->common_sent()->setText("05");
    dialog.review_page()->fill_sent();
    dialog.review_page()->confirm_page();
    dialog.next_button->click();
    QCOMPARE(dialog.current_page(), 3);
}

// Whether `widget` stands whole inside the visible part of the scroll area that holds it.
bool in_sight(QWidget* widget) {
    QWidget* parent = widget->parentWidget();
    while (parent != nullptr && qobject_cast<QScrollArea*>(parent) == nullptr)
        parent = parent->parentWidget();
    if (parent == nullptr) return widget->isVisible();
    QWidget* viewport = static_cast<QScrollArea*>(parent)->viewport();
    const QRect shown(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    return viewport->rect().contains(shown);
}

class WizardFinalTest : public QObject {
    Q_OBJECT
  private slots:
    void from_the_contest_choice_to_the_saved_file() {
        kavlo::test::TempDir dir;
        const fs::path log = golden_station(dir.path());
        const std::string log_bytes = *slurp(log);
        kavlo::store::storage::Repository repo(dir.path());
        const std::vector<std::string> before = every_file(dir.path());
        kavlo::test::ScriptedPrompter prompts;
        contest::ContestDialog dialog(repo, "JE7QWX", nullptr, "コンテスト", {}, &prompts);

        to_the_score(dialog);
        if (QTest::currentTestFailed()) return;

        // Page 4: the score.
        auto* result = dialog.scoring_page()->result_label();
        QTRY_VERIFY(dialog.ContestWizard::result.has_value());
        QCOMPARE(result->text(), qt("得点 8 ／ 第一マルチ 5 ／ 第二マルチ 1\n総得点 40"));
        QCOMPARE(dialog.next_button->text(), qt("確認して次へ"));
        // Back and forward again: scored anew.
        dialog.back_button->click();
        QCOMPARE(dialog.current_page(), 2);
        dialog.next_button->click();
        QCOMPARE(dialog.current_page(), 3);
        QTRY_VERIFY(dialog.ContestWizard::result.has_value());
        dialog.next_button->click();
        QCOMPARE(dialog.current_page(), 4);
        QVERIFY(!dialog.next_button->isVisible() || dialog.next_button->isHidden());

        // Page 5: the summary fields of the golden file, then prepare and save.
        contest::SubmissionPane* pane = dialog.submission_pane();
        const auto type = [&](const char* key, const char* value) {
            if (auto* line = qobject_cast<QLineEdit*>(pane->field(key))) line->setText(qt(value));
        };
        type("contest", "ゴールデンテストコンテスト");
        type("category", "SOA");
        type("name", "山田太郎");
        type("address", "宮城県仙台市青葉区");
        type("power", "50.0");
        type("signature", "山田太郎");
        type("date", "2025-1-5");
        type("email", "je7qwx@example.jp");
        type("comments", "初参加です。");
        type("licensedate", "2001-04-01");
        type("age", "45");
        qobject_cast<QCheckBox*>(pane->field("oath"))->setChecked(true);
        pane->prepare_button->click();
        QCOMPARE(pane->status_label()->text(), qt("6交信の出力内容を確認しました。"));
        pane->save_button->click();
        const fs::path saved = dir.path() / "output" / "contest" / "JE7QWX.txt";
        const std::string bytes = *slurp(saved);
        QCOMPARE(bytes, *slurp(WIZARD_DATA / "jarl_r21.txt"));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\n') QVERIFY(i > 0 && bytes[i - 1] == '\r');
        }
        QCOMPARE(*slurp(log), log_bytes);
        std::vector<std::string> expected = before;
        expected.push_back("config/contest_submit.cfg");
        expected.push_back("output/contest/JE7QWX.txt");
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> after = every_file(dir.path());
        // The rule store's own housekeeping files of config/rules are not the wizard's output.
        std::erase_if(after, [&](const std::string& f) {
            return f.starts_with("config/rules/") &&
                   std::find(before.begin(), before.end(), f) == before.end();
        });
        QCOMPARE(after, expected);
    }

    // On a low window (a netbook's 1024x600) the texts above the evidence scroll: once the score is
    // settled its total is brought into sight.
    void on_a_low_window_the_settled_total_is_in_sight() {
        kavlo::test::TempDir dir;
        golden_station(dir.path());
        kavlo::store::storage::Repository repo(dir.path());
        kavlo::test::ScriptedPrompter prompts;
        // The program's style sheet, whose paddings make the texts above the evidence taller.
        qApp->setStyleSheet(kavlo::app::kit::app_style_sheet());
        const auto plain = qScopeGuard([] { qApp->setStyleSheet({}); });
        contest::ContestDialog dialog(repo, "JE7QWX", nullptr, "コンテスト", {}, &prompts);
        dialog.resize(1024, 560);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        to_the_score(dialog);
        if (QTest::currentTestFailed()) return;
        contest::ScoringPage* page = dialog.scoring_page();
        QTRY_VERIFY(dialog.ContestWizard::result.has_value());
        QVERIFY(page->result_label()->text().contains(qt("総得点 40")));
        QTRY_VERIFY(in_sight(page->result_label()));
        QVERIFY(in_sight(page->conditions_button));
    }

    // The manual contest's name, typed on the first page, is the summary's contest name on the last;
    // a name typed there instead stays when the user goes back and forth.
    void the_manual_contest_name_is_carried_to_the_submission() {
        kavlo::test::TempDir dir;
        const fs::path log = dir.path() / "logbook" / "2025_JE7QWX_.txt";
        spit(log, kavlo::test::BOM + wizard_line("05:00", "7", "CW", "JA1ABC", "599", "10") +
                      wizard_line("05:10", "14", "CW", "JA2BCD", "599", "11"));
        kavlo::store::storage::Repository repo(dir.path());
        kavlo::test::ScriptedPrompter prompts;
        contest::ContestDialog dialog(repo, "JE7QWX", nullptr, "コンテスト", {}, &prompts);
        dialog.contest_box->setCurrentIndex(dialog.contest_box->count() - 1);
        QVERIFY(dialog.manual());
        dialog.manual_name->setText(qt("市民コンテスト"));
        dialog.manual_year->setText(QStringLiteral("2025"));
        dialog.format->setCurrentText(qt("JARL R2.1"));
        const auto to_submission = [&] {
            while (dialog.current_page() < 4) {
                const int before = dialog.current_page();
                if (before == 1 && dialog.log_list->count() > 0)
                    dialog.log_list->item(0)->setCheckState(Qt::Checked);
                if (before == 2) dialog.review_page()->confirm_page();
                if (before == 3) QTRY_VERIFY(dialog.ContestWizard::result.has_value());
                dialog.next_button->click();
                QVERIFY2(dialog.current_page() == before + 1, qPrintable(dialog.status()));
            }
        };
        to_submission();
        auto* contest_field = qobject_cast<QLineEdit*>(dialog.submission_pane()->field("contest"));
        QVERIFY(contest_field != nullptr);
        QCOMPARE(contest_field->text(), qt("市民コンテスト"));

        // Renamed on the first page: the carried name follows.
        while (dialog.current_page() > 0) dialog.back_button->click();
        dialog.manual_name->setText(qt("市民QSOコンテスト"));
        to_submission();
        contest_field = qobject_cast<QLineEdit*>(dialog.submission_pane()->field("contest"));
        QCOMPARE(contest_field->text(), qt("市民QSOコンテスト"));

        // A name the user typed on the last page is theirs.
        contest_field->setText(qt("第5回市民コンテスト"));
        dialog.back_button->click();
        to_submission();
        contest_field = qobject_cast<QLineEdit*>(dialog.submission_pane()->field("contest"));
        QCOMPARE(contest_field->text(), qt("第5回市民コンテスト"));
    }
};

}  // namespace wizard_final_test

QTEST_MAIN(wizard_final_test::WizardFinalTest)
#include "wizard_final_test.moc"
