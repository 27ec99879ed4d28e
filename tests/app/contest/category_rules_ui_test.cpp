// The category rules dialog offscreen: the drop-down of categories, the enabling rules, timing written
// per method (an hourly limit forces "block" and writes max_changes only), both checks off removing
// `timing`, a faulty series line holding the drop-down on its category, the partner condition, and
// "キャンセル" after editing several categories leaving the event unchanged.

#include "app/contest/category_rules_ui.h"

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>
#include <nlohmann/json.hpp>

#include "app/contest/condition_dialog.h"
#include "contest/rules/event_section.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"

using kavlo::contest::CategoryRulesDialog;
using kavlo::contest::Document;
using kavlo::test::named;
using kavlo::test::qt;

namespace {

// A category with the fields both fixtures share, for 7 and 14 MHz CW. Timing and the partner
// condition are left out, so a caller adds just what its case needs.
Document category_of(const std::string& id, const std::string& name) {
    return {{"id", id},         {"name", name},         {"bands", {"7", "14"}},
            {"modes", {"CW"}},  {"max_power", nullptr}, {"min_bands", 0},
            {"max_bands", 100}, {"min_calls", 0},       {"required_flags", Document::array()}};
}

// Two categories: "A" with a stay limit on series 1 and 2, "B" without timing or partner condition.
Document two_categories() {
    // Only the band change limit is set, not the operating time, so the dialog opens with one
    // check on and the other off.
    Document a = category_of("A", "電信部門");
    a["timing"] = {
        {"band_change",
         {{"kind", "stay"}, {"min_minutes", 15}, {"tx_ids", {"1", "2"}}, {"on_violation", "exclude"}}}};
    // Each call builds a new event, so a test can compare with a second call as the untouched
    // original, whatever its dialog has changed.
    return {{"timezone", "JST"},
            {"windows",
             {{{"start", "2026-03-05 09:00"}, {"end", "2026-03-05 21:00"}, {"bands", Document::array()}}}},
            {"categories", {a, category_of("B", "電話部門")}},
            {"required_flags", Document::array()},
            {"duplicate_fields", {"call", "band"}},
            {"prefer", "first"},
            {"special", "none"}};
}

// Finds the dialog's inputs by object name, so renaming a widget there breaks these tests. The
// pointers belong to the dialog and must not be used after it is gone.
struct Form {
    explicit Form(CategoryRulesDialog& d)
        : category(named<QComboBox>(d, "category_choice")),
          operating(named<QCheckBox>(d, "category_operating")),
          max_minutes(named<QSpinBox>(d, "category_max_minutes")),
          min_off(named<QSpinBox>(d, "category_min_off")),
          band_change(named<QCheckBox>(d, "category_band_change")),
          method(named<QComboBox>(d, "category_method")),
          limit(named<QSpinBox>(d, "category_limit")),
          tx_ids(named<QLineEdit>(d, "category_tx_ids")),
          violation(named<QComboBox>(d, "category_violation")) {}
    QComboBox* category;
    QCheckBox* operating;
    QSpinBox* max_minutes;
    QSpinBox* min_off;
    QCheckBox* band_change;
    QComboBox* method;
    QSpinBox* limit;
    QLineEdit* tx_ids;
    QComboBox* violation;
};

}  // namespace

class CategoryRulesDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void the_first_category_is_shown_with_its_timing() {
        kavlo::contest::validate_event(two_categories());
        CategoryRulesDialog dialog(two_categories());
        Form f(dialog);
        QCOMPARE(dialog.windowTitle(), qt("部門別の交信相手条件・時間制限"));
        QCOMPARE(f.category->count(), 2);
        QCOMPARE(f.category->itemText(0), qt("電信部門 [A]"));
        QCOMPARE(dialog.eligible_text(), qt("全件"));
        QVERIFY(!f.operating->isChecked());
        QVERIFY(!f.max_minutes->isEnabled());
        // The fixture has no operating time, so 2160 and 60 are the dialog's own starting values,
        // shown in disabled fields until the box is ticked.
        QCOMPARE(f.max_minutes->value(), 2160);
        QCOMPARE(f.min_off->value(), 60);
        QVERIFY(f.band_change->isChecked());
        QCOMPARE(f.limit->value(), 15);
        // The array ["1","2"] of the event is shown as one line joined with commas.
        QCOMPARE(f.tx_ids->text(), qt("1,2"));
        QCOMPARE(f.violation->currentText(), qt("該当交信を0点・マルチ対象外"));
        QVERIFY(f.violation->isEnabled());
        // Untouched: "反映" hands the event back as it came.
        dialog.apply();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Comparing the dumps also checks the order of the keys, and a failure prints both events.
        QCOMPARE(qt(dialog.value.dump()), qt(two_categories().dump()));
    }

    void hourly_forces_block_and_writes_max_changes() {
        CategoryRulesDialog dialog(two_categories());
        Form f(dialog);
        // Index 1 is the hourly limit and index 0 the minimum stay; the spin box f.limit serves
        // both methods.
        f.method->setCurrentIndex(1);
        QCOMPARE(f.violation->currentText(), qt("確認が済むまで出力を停止"));
        QVERIFY(!f.violation->isEnabled());
        QCOMPARE(f.limit->minimum(), 0);
        // Zero is a valid hourly limit, no change at all, while a stay must be at least one
        // minute.
        f.limit->setValue(0);
        f.operating->setChecked(true);
        QVERIFY(f.max_minutes->isEnabled());
        f.max_minutes->setValue(600);
        dialog.apply();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Only the fields of the chosen method are written: min_minutes is gone, max_changes is
        // there. The series ids carry over, "exclude" has become "block", and 60 comes from the
        // starting value the test never touched.
        QCOMPARE(
            qt(dialog.value["categories"][0]["timing"].dump()),
            qt(R"({"operating":{"max_minutes":600,"min_off_minutes":60},)"
               R"("band_change":{"kind":"hourly","max_changes":0,"tx_ids":["1","2"],"on_violation":"block"}})"));
        // Back to stay: the limit cannot go below 1.
        CategoryRulesDialog again(two_categories());
        Form g(again);
        // Zero is entered while the hourly method allows it. Going back to the stay raises the
        // minimum to 1, and the spin box lifts its value from 0 to 1 with it.
        g.method->setCurrentIndex(1);
        g.limit->setValue(0);
        g.method->setCurrentIndex(0);
        QCOMPARE(g.limit->minimum(), 1);
        QCOMPARE(g.limit->value(), 1);
    }

    void both_checks_off_remove_timing() {
        CategoryRulesDialog dialog(two_categories());
        Form f(dialog);
        // The operating check is off from the start, so this leaves neither limit. The whole
        // timing key must then go, not stay behind as an empty object.
        f.band_change->setChecked(false);
        QVERIFY(!f.method->isEnabled());
        QVERIFY(!f.tx_ids->isEnabled());
        QVERIFY(!f.violation->isEnabled());
        dialog.apply();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.value["categories"][0].contains("timing"));
        // The untouched category keeps its shape: no eligible, no timing.
        QCOMPARE(qt(dialog.value["categories"][1].dump()), qt(two_categories()["categories"][1].dump()));
    }

    void a_faulty_series_line_holds_the_category() {
        // In order: a repeated id, an empty item, a blank inside an id, one id of 17 characters,
        // and a list of 17 ids.
        const char* const faulty[] = {"1,1", "1,,2", "1 2", "12345678901234567",
                                      "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"};
        for (const char* line : faulty) {
            CategoryRulesDialog dialog(two_categories());
            Form f(dialog);
            f.tx_ids->setText(qt(line));
            f.category->setCurrentIndex(1);
            // The change of category is undone: the faulty line could not be stored, so the
            // drop-down and current() both stay on the category it belongs to. The line itself is
            // the message, to tell which case failed.
            QVERIFY2(f.category->currentIndex() == 0, line);
            QCOMPARE(dialog.current(), 0);
            QCOMPARE(dialog.status_text(), qt("送信系列IDが不正です。空配列は全系列共通です。"));
            // Accepting is held back by the same check as switching, so a faulty line cannot reach
            // the result by either way.
            dialog.apply();
            QVERIFY2(dialog.result() != int(QDialog::Accepted), line);
            // Fixed, the change goes through and the status line is cleared.
            f.tx_ids->setText(qt("  "));
            f.category->setCurrentIndex(1);
            QCOMPARE(dialog.current(), 1);
            QCOMPARE(dialog.status_text(), QString());
            // A line of blanks only is valid and becomes an empty array, which stands for all
            // series.
            QCOMPARE(qt(dialog.value["categories"][0]["timing"]["band_change"]["tx_ids"].dump()), qt("[]"));
        }
    }

    void the_partner_condition_and_cancel() {
        const Document event = two_categories();
        CategoryRulesDialog dialog(event);
        Form f(dialog);
        // An empty AND group chosen is written as that group and reads "全件".
        f.category->setCurrentIndex(1);
        // The handler has to be set before edit_eligible(), because that call opens the condition
        // dialog and returns only once it is closed.
        kavlo::test::when_open<kavlo::contest::ConditionDialog>(
            [](kavlo::contest::ConditionDialog& condition) {
                // Sets the result and accepts directly, so the condition dialog's own controls
                // play no part in this test.
                condition.result_value = {{"all", Document::array()}};
                condition.accept();
            });
        dialog.edit_eligible();
        QCOMPARE(dialog.eligible_text(), qt("全件"));
        f.operating->setChecked(true);
        // Leaving category B is what writes its edits into dialog.value, so the checks below look
        // at it only after this switch.
        f.category->setCurrentIndex(0);
        QCOMPARE(qt(dialog.value["categories"][1]["eligible"].dump()), qt(R"({"all":[]})"));
        QVERIFY(dialog.value["categories"][1].contains("timing"));
        // A condition with members shows its text; the first category never had one.
        QVERIFY(!dialog.value["categories"][0].contains("eligible"));
        kavlo::test::when_open<kavlo::contest::ConditionDialog>(
            [](kavlo::contest::ConditionDialog& condition) {
                // A group with one member. The dialog shows it as a phrase in brackets, not as
                // "全件", which stands for a condition without members.
                condition.result_value = {{"any", {{{"field", "mode"}, {"op", "eq"}, {"value", "CW"}}}}};
                condition.accept();
            });
        dialog.edit_eligible();
        QCOMPARE(dialog.eligible_text(), qt("（モード 等しい CW）"));
        f.band_change->setChecked(false);
        // Cancelled: the opener's event is as it was, whatever the copy holds.
        dialog.reject();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // The constructor was given this event, yet the edits of both categories went into
        // dialog.value only.
        QCOMPARE(qt(event.dump()), qt(two_categories().dump()));
    }
};

QTEST_MAIN(CategoryRulesDialogTest)
#include "category_rules_ui_test.moc"
