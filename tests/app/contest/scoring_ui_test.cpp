// The schema-2 scoring editor and the extraction editor offscreen: the rows from the section, the
// refusals of "反映" with the multiplier sets' own texts, an accepted section that validates (the bonus
// a real), a condition from the condition dialog; reordering, editing and cancelling extraction rules.

#include "app/contest/scoring_ui.h"

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <nlohmann/json.hpp>

#include "app/contest/condition_dialog.h"
#include "contest/scoring/multiplier_sets.h"
#include "store/kit/json_text.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"

using kavlo::contest::Document;
using kavlo::contest::ExtractionDialog;
using kavlo::contest::ScoringDialog;
using kavlo::test::qt;

namespace {

// Going through the store's own parser keeps the key order of the text, which the comparisons of
// dumped strings rely on.
Document scoring_json(const char* text) { return kavlo::store::kit::json_text::parse(text); }

// The two sets differ in source, kind, length, band flag and condition, so a value read from the
// wrong row shows up. The bonus is written as an integer so that its change to a real can be seen,
// and the id "multi2" is the one add() proposes for a second row.
const char* const TWO_SETS = R"({
  "eligible": {"all": []},
  "multipliers": [
    {"id": "multi1", "source": "area", "kind": "slice", "start": 1, "length": 3, "per_band": false,
     "when": {"all": [{"field": "band", "op": "eq", "value": "7"}]}},
    {"id": "multi2", "source": "exchange", "kind": "whole", "start": 0, "length": 2, "per_band": true,
     "when": {"all": []}}
  ],
  "bonus": 0
})";

// Column 0 holds the identifier as a line edit, not as a table item, so it has to be fetched as a
// cell widget.
QLineEdit* id_field(ScoringDialog& d, int row) {
    return qobject_cast<QLineEdit*>(d.table()->cellWidget(row, 0));
}
// Serves the tables of both editors: column 3 is the start and column 4 the length. A cell with
// another kind of widget gives null.
QSpinBox* spin_at(QTableWidget* t, int row, int column) {
    return qobject_cast<QSpinBox*>(t->cellWidget(row, column));
}
// In both editors column 1 is the source and column 2 the kind.
QComboBox* combo_at(QTableWidget* t, int row, int column) {
    return qobject_cast<QComboBox*>(t->cellWidget(row, column));
}

}  // namespace

// Each slot builds its own dialogs from constant text, so no edit carries over from one test to
// the next.
class ScoringDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void the_rows_show_the_sets_and_an_untouched_apply_keeps_them() {
        const Document section = scoring_json(TWO_SETS);
        ScoringDialog dialog(section);
        QCOMPARE(dialog.windowTitle(), qt("拡張採点 — マルチ集合と最終加算"));
        QCOMPARE(dialog.table()->rowCount(), 2);
        QCOMPARE(id_field(dialog, 0)->text(), qt("multi1"));
        QCOMPARE(combo_at(dialog.table(), 0, 1)->currentText(), qt("地域"));
        QCOMPARE(combo_at(dialog.table(), 0, 2)->currentText(), qt("位置と文字数"));
        QCOMPARE(spin_at(dialog.table(), 0, 4)->value(), 3);
        QVERIFY(!qobject_cast<QCheckBox*>(dialog.table()->cellWidget(0, 5))->isChecked());
        dialog.apply();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The same section, the bonus now a real (written 0.0).
        Document expected = section;
        expected["bonus"] = 0.0;
        // The dumped texts are compared because JSON equality treats 0 and 0.0 as the same number,
        // while the texts differ. Key order is compared along with the values.
        QCOMPARE(qt(dialog.value.dump()), qt(expected.dump()));
        QVERIFY(dialog.value["bonus"].is_number_float());
        kavlo::contest::validate_scoring(dialog.value);
    }

    void apply_refuses_with_the_sets_own_texts() {
        // Each case: what is done to the two-set dialog, and the text of the multiplier sets' check.
        const QString COUNT = qt("マルチは1～16種類で指定してください。");
        const QString IDENTIFIER = qt("マルチ集合の識別子が不正または重複しています。");
        const QString LIMITS = qt("マルチの位置・文字数・バンド指定が不正です。");
        // Each change edits the dialog as a user would, through its table, add() and remove(). The
        // label names the failing case, since all of them run in one loop.
        const struct {
            const char* label;
            std::function<void(ScoringDialog&)> change;
            QString text;
        } cases[] = {
            {"no set",
             [](ScoringDialog& d) {
                 // Row 0 is selected anew in each round because the second set moves up once the
                 // first is removed.
                 for (int i = 0; i < 2; ++i) {
                     d.table()->setCurrentCell(0, 0);
                     d.remove();
                 }
             },
             COUNT},
            {"17 sets",
             [](ScoringDialog& d) {
                 // Two sets plus 15 make 17, one above the limit. The new identifiers s0 to s14
                 // are all different, so the refusal can only be about the count.
                 for (int i = 0; i < 15; ++i) {
                     d.add();
                     id_field(d, d.table()->rowCount() - 1)->setText(qt("s" + std::to_string(i)));
                 }
             },
             COUNT},
            {"a second multi2 after remove and add",
             [](ScoringDialog& d) {
                 // Removing multi1 leaves multi2 alone. The added row is then the second, is named
                 // after the row count and becomes another multi2.
                 d.table()->setCurrentCell(0, 0);
                 d.remove();
                 d.add();
             },
             IDENTIFIER},
            {"upper case", [](ScoringDialog& d) { id_field(d, 0)->setText(qt("Multi1")); }, IDENTIFIER},
            {"length 0", [](ScoringDialog& d) { spin_at(d.table(), 0, 4)->setValue(0); }, LIMITS},
            {"start 200000", [](ScoringDialog& d) { spin_at(d.table(), 0, 3)->setValue(200000); }, LIMITS},
        };
        // A refused dialog keeps its edits, so each case starts from a new one with the two valid
        // sets.
        for (const auto& c : cases) {
            ScoringDialog dialog(scoring_json(TWO_SETS));
            c.change(dialog);
            dialog.apply();
            QVERIFY2(dialog.result() != int(QDialog::Accepted), c.label);
            QCOMPARE(dialog.status_text(), c.text);
        }
        // Blanks around an identifier are not part of it.
        {
            ScoringDialog dialog(scoring_json(TWO_SETS));
            id_field(dialog, 0)->setText(qt(" zone "));
            dialog.apply();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(qt(dialog.value["multipliers"][0]["id"].get<std::string>()), qt("zone"));
        }
        // "multi" and the number of rows after the addition.
        ScoringDialog dialog(scoring_json(R"({"eligible": {"all": []}, "multipliers": [], "bonus": 0})"));
        dialog.add();
        QCOMPARE(id_field(dialog, 0)->text(), qt("multi1"));
        QCOMPARE(spin_at(dialog.table(), 0, 4)->value(), 2);
        QVERIFY(qobject_cast<QCheckBox*>(dialog.table()->cellWidget(0, 5))->isChecked());
    }

    void conditions_come_from_the_condition_dialog() {
        ScoringDialog dialog(scoring_json(TWO_SETS));
        // The extra pair of braces around the three fields makes a one-element array of
        // conditions; without it "all" would hold a bare object.
        const Document cw = {{"all", {{{"field", "mode"}, {"op", "eq"}, {"value", "CW"}}}}};
        // The handler must be in place before the click, because the condition dialog is opened
        // and answered during that click. It sets the result directly, so only the way the value
        // travels back is tested here, not the editing of conditions.
        kavlo::test::when_open<kavlo::contest::ConditionDialog>(
            [&](kavlo::contest::ConditionDialog& condition) {
                condition.result_value = cw;
                condition.accept();
            });
        // Column 6 is the condition button. The second row is used so that the check on the first
        // row's condition can show that only the clicked row changed.
        qobject_cast<QPushButton*>(dialog.table()->cellWidget(1, 6))->click();
        // Armed a second time for the next opening, this one from edit_eligible().
        kavlo::test::when_open<kavlo::contest::ConditionDialog>(
            [&](kavlo::contest::ConditionDialog& condition) {
                condition.result_value = cw;
                condition.accept();
            });
        dialog.edit_eligible();
        qobject_cast<QDoubleSpinBox*>(dialog.bonus())->setValue(2.5);
        dialog.apply();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(qt(dialog.value["multipliers"][1]["when"].dump()), qt(cw.dump()));
        QCOMPARE(qt(dialog.value["multipliers"][0]["when"].dump()),
                 qt(R"({"all":[{"field":"band","op":"eq","value":"7"}]})"));
        QCOMPARE(qt(dialog.value["eligible"].dump()), qt(cw.dump()));
        QCOMPARE(dialog.value["bonus"].get<double>(), 2.5);
    }

    void extraction_rules_reorder_edit_and_cancel() {
        // The two rules differ in each field, so a rule that lost a part while moving would be
        // noticed. The second has an empty "any", which no contact can satisfy.
        const Document list = kavlo::store::kit::json_text::parse(R"([
          {"when": {"all": [{"field": "band", "op": "eq", "value": "7"}]}, "source": "area", "kind": "whole",
           "start": 0, "length": 2},
          {"when": {"any": []}, "source": "exchange", "kind": "slice", "start": 1, "length": 3}
        ])");
        {
            ExtractionDialog dialog(list);
            QCOMPARE(dialog.windowTitle(), qt("第一マルチの抽出ルール"));
            QCOMPARE(dialog.table()->item(0, 0)->text(), qt("（バンド 等しい 7）"));
            // An empty "any" matches nothing and an empty "all" matches everything; the table must
            // word them differently, as the added rule below shows with its own text.
            QCOMPARE(dialog.table()->item(1, 0)->text(), qt("該当なし"));
            QCOMPARE(combo_at(dialog.table(), 0, 1)->currentText(), qt("国内地域（作業値）"));
            // A typed start survives the move; 200,000 is allowed here.
            spin_at(dialog.table(), 1, 3)->setValue(200000);
            // move() acts on the current row, and the selection follows the rule to its new place,
            // so repeated moves would keep carrying the same rule.
            dialog.table()->setCurrentCell(1, 0);
            dialog.move(-1);
            QCOMPARE(dialog.table()->currentRow(), 0);
            QCOMPARE(dialog.table()->item(0, 0)->text(), qt("該当なし"));
            QCOMPARE(spin_at(dialog.table(), 0, 3)->value(), 200000);
            // The length spin stops at 1.
            spin_at(dialog.table(), 0, 4)->setValue(0);
            // The spin box clamps the 0 to its minimum, so this editor has no length 0 to refuse,
            // whereas the scoring editor accepts the entry and refuses it on apply.
            QCOMPARE(spin_at(dialog.table(), 0, 4)->value(), 1);
            dialog.add();
            QCOMPARE(dialog.table()->rowCount(), 3);
            QCOMPARE(dialog.table()->item(2, 0)->text(), qt("全件"));
            // edit() also works on the current row, and after the move that is row 0, so the added
            // rule has to be selected first.
            dialog.table()->setCurrentCell(2, 0);
            kavlo::test::when_open<kavlo::contest::ConditionDialog>(
                [](kavlo::contest::ConditionDialog& condition) {
                    condition.result_value = {{"all", {{{"field", "mode"}, {"op", "eq"}, {"value", "CW"}}}}};
                    condition.accept();
                });
            dialog.edit();
            QCOMPARE(dialog.table()->item(2, 0)->text(), qt("（モード 等しい CW）"));
            dialog.apply();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.rules.size(), std::size_t(3));
            // This is the rule that began as the second: its start went from 1 to 200000 and its
            // length from 3 to the clamped 1, while condition, source and kind came along
            // unchanged.
            QCOMPARE(
                qt(dialog.rules[0].dump()),
                qt(R"({"when":{"any":[]},"source":"exchange","kind":"slice","start":200000,"length":1})"));
            // Apart from the edited condition these are the defaults of an added rule: the whole
            // exchange, start 0, length 2.
            QCOMPARE(qt(dialog.rules[2].dump()),
                     qt(R"({"when":{"all":[{"field":"mode","op":"eq","value":"CW"}]},"source":"exchange",)"
                        R"("kind":"whole","start":0,"length":2})"));
        }
        {
            // Reordered, removed, then cancelled: the caller's list is as it was.
            const Document before = list;
            ExtractionDialog dialog(list);
            dialog.table()->setCurrentCell(0, 0);
            // Moves the first rule down, so the row removed next is the one that was second in the
            // list.
            dialog.move(+1);
            dialog.table()->setCurrentCell(0, 0);
            dialog.remove();
            // Shows that the edits did reach the table before the cancel, so the unchanged list is
            // not just the result of edits that did nothing.
            QCOMPARE(dialog.table()->rowCount(), 1);
            dialog.reject();
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(qt(list.dump()), qt(before.dump()));
        }
    }
};

// The test class is defined in this source file, so the moc output has to be included at its end;
// without it the class's meta-object would be undefined at link time.
QTEST_MAIN(ScoringDialogsTest)
#include "scoring_ui_test.moc"
