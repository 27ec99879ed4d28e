/*
 * Lets the user edit two kinds of multiplier definitions as table rows and turns the rows back
 * into JSON. Both dialogs share the scoring_forms helpers, which read fields tolerantly so that a
 * malformed document still opens. ScoringDialog keeps its rows purely in cell widgets plus a map
 * of conditions, and builds a new section from them in apply(). ExtractionDialog treats its rules
 * list as the master copy: sync() copies the widgets into it and draw() rebuilds the table from
 * it, so sync() has to run before an action that redraws.
 */
#include "app/contest/scoring_ui.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/contest/condition_dialog.h"
#include "app/contest/rule_form.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/logic/failures.h"
#include "contest/scoring/multiplier_sets.h"
#include "store/kit/text.h"

namespace kavlo::contest {

using app::kit::qt_text;
using app::kit::std_text;

namespace scoring_forms {

// Column order of the scoring table; the header labels and the column count of 7 in the
// constructor must match it. The extraction table has its own order, condition first, and uses
// plain numbers.
enum Column { ID, SOURCE, KIND, START, LENGTH, PER_BAND, WHEN };

// The object with an empty "all" list, used wherever a set or rule carries no condition of its
// own.
Document empty_condition() { return {{"all", Document::array()}}; }

// Returns a pointer into object, so it holds just as long as that document lives and the entry is
// not replaced or erased. Null stands for a missing key and for a document that is not an object;
// a key holding JSON null still gives a pointer.
const Document* field(const Document& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing key and a value of another type both read as empty text, so the number 5 under "id"
// shows as a blank field instead of raising a type error.
std::string text_field(const Document& object, std::string_view key) {
    const Document* v = field(object, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// The fallback covers a missing key and a value that is not a number, such as the string "2".
std::int64_t whole_field(const Document& object, std::string_view key, std::int64_t fallback) {
    const Document* v = field(object, key);
    return v != nullptr && v->is_number() ? static_cast<std::int64_t>(spin_number(v)) : fallback;
}

// Runs the condition dialog on `condition`; the tree when it was accepted.
std::optional<Document> edited_condition(const Document& condition, QWidget* parent) {
    ConditionDialog dialog(condition, parent);
    // Cancelling gives nullopt, which callers take as "keep the old condition". That differs from
    // an accepted empty condition, which is stored.
    if (app::kit::exec_dialog(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.result_value;
}

// Selection is limited to one whole row because the row actions of both dialogs work on
// currentRow() alone.
void setup_rows_table(QTableWidget* table) {
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
}

}  // namespace scoring_forms

// ---- scoring editor -----------------------------------------------------------------------------

ScoringDialog::ScoringDialog(const Document& scoring, QWidget* parent) : SafeDialog(parent), value(scoring) {
    setWindowTitle(qt_text("拡張採点 — マルチ集合と最終加算"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        app::kit::wrapped_label(qt_text("対象交信について、条件に合うマルチを独立に数えて合算します。交信点が"
                                        "0でもマルチ条件に合えば加算します。"
                                        "最終加算点は第二マルチを掛けた後に加算します。")));

    auto* top = new QHBoxLayout;
    QPushButton* eligible = app::kit::button(qt_text("交信の対象条件…"), [this] { edit_eligible(); });
    eligible->setObjectName("scoring_eligible");
    top->addWidget(eligible);
    top->addSpacing(16);
    top->addWidget(app::kit::plain_label(qt_text("最終加算点")));
    // DECIMAL makes this a QDoubleSpinBox; the spin() calls without it, used in the rows, give a
    // QSpinBox, and apply() casts to that type.
    bonus_ = spin(spin_number(scoring_forms::field(value, "bonus")), DECIMAL);
    bonus_->setObjectName("scoring_bonus");
    top->addWidget(bonus_);
    top->addStretch(1);
    layout->addLayout(top);

    // Starts without rows; add_row() appends one per stored set.
    table_ = new QTableWidget(0, 7);
    table_->setObjectName("scoring_sets");
    table_->setHorizontalHeaderLabels({qt_text("識別子"), qt_text("抽出元"), qt_text("抽出方法"),
                                       qt_text("開始位置"), qt_text("文字数"), qt_text("バンド別"),
                                       qt_text("対象条件")});
    scoring_forms::setup_rows_table(table_);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Room for the longest labels in the two drop-downs.
    table_->setColumnWidth(scoring_forms::SOURCE, 150);
    table_->setColumnWidth(scoring_forms::KIND, 130);
    layout->addWidget(table_, 1);
    // A section whose multipliers are missing or not an array opens with an empty table, and
    // apply() then writes an empty array.
    if (const Document* sets = scoring_forms::field(value, "multipliers");
        sets != nullptr && sets->is_array())
        for (const Document& set : *sets) add_row(set);

    auto* row_buttons = new QHBoxLayout;
    QPushButton* add_button = app::kit::button(qt_text("マルチ追加"), [this] { add(); });
    add_button->setObjectName("scoring_add");
    QPushButton* remove_button = app::kit::button(qt_text("選択行削除"), [this] { remove(); });
    remove_button->setObjectName("scoring_remove");
    row_buttons->addWidget(add_button);
    row_buttons->addWidget(remove_button);
    row_buttons->addStretch(1);
    layout->addLayout(row_buttons);

    status_ = app::kit::wrapped_label(QString());
    status_->setObjectName("scoring_status");
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* apply_button = app::kit::button(qt_text("反映"), [this] { apply(); });
    apply_button->setObjectName("scoring_apply");
    buttons->addWidget(apply_button);
    buttons->addWidget(app::kit::button(qt_text("キャンセル"), [this] { reject(); }));
    layout->addLayout(buttons);
    resize(1150, 650);
}

QString ScoringDialog::status_text() const { return status_->text(); }

// Appends a row showing one set. It serves both stored sets and the defaults from add(), so a new
// column has to be filled here and read back in apply().
void ScoringDialog::add_row(const Document& set) {
    const int r = table_->rowCount();
    table_->insertRow(r);
    auto* id = new QLineEdit(qt_text(scoring_forms::text_field(set, "id")));
    // The table takes ownership of a cell widget, so removing the row also destroys it.
    table_->setCellWidget(r, scoring_forms::ID, id);
    QComboBox* source = combo(SOURCE_LABELS);
    select_value(source, SOURCES, scoring_forms::text_field(set, "source"));
    table_->setCellWidget(r, scoring_forms::SOURCE, source);
    // The box shows KIND_LABELS while the document holds KINDS, matched by position: "digits" is
    // entry 1 and appears as the second label. Reordering one list without the other would change
    // the meaning of stored rules.
    QComboBox* kind = combo(KIND_LABELS);
    select_value(kind, KINDS, scoring_forms::text_field(set, "kind"));
    table_->setCellWidget(r, scoring_forms::KIND, kind);
    table_->setCellWidget(r, scoring_forms::START, spin(scoring_forms::whole_field(set, "start", 0)));
    table_->setCellWidget(r, scoring_forms::LENGTH, spin(scoring_forms::whole_field(set, "length", 0)));
    auto* per_band = new QCheckBox;
    const Document* band = scoring_forms::field(set, "per_band");
    // Ticked for a real JSON true alone; the number 1 or the string "true" leaves the box clear.
    per_band->setChecked(band != nullptr && band->is_boolean() && band->get<bool>());
    table_->setCellWidget(r, scoring_forms::PER_BAND, per_band);
    // Made without an action because its handler needs the button's own pointer, which exists only
    // once the button has been made; the connection follows below.
    QPushButton* when = app::kit::button(qt_text("条件を編集…"), {});
    const Document* condition = scoring_forms::field(set, "when");
    // The condition is keyed by the button and not by the row number, since row numbers shift when
    // an earlier row is removed.
    conditions_[when] = condition != nullptr ? *condition : scoring_forms::empty_condition();
    connect(when, &QPushButton::clicked, this, [this, when] { edit_condition(when); });
    table_->setCellWidget(r, scoring_forms::WHEN, when);
}

// The suggested identifier counts the rows: with two rows present the new one is offered as
// "multi3", and the user can overwrite it.
void ScoringDialog::add() {
    const std::string id = "multi" + std::to_string(table_->rowCount() + 1);
    add_row({{"id", id},
             {"source", "exchange"},
             {"kind", "whole"},
             {"start", 0},
             {"length", 2},
             {"per_band", true},
             {"when", scoring_forms::empty_condition()}});
}

void ScoringDialog::remove() {
    // currentRow() is -1 when no row is current.
    const int r = table_->currentRow();
    if (r < 0) return;
    // The map entry goes first: the button can be looked up only while its row exists, and
    // removeRow() destroys it. Done the other way round, the map would keep a key pointing to a
    // deleted widget.
    conditions_.erase(qobject_cast<QPushButton*>(table_->cellWidget(r, scoring_forms::WHEN)));
    table_->removeRow(r);
}

// Opens the condition belonging to the row of this button. A cancelled dialog leaves the map entry
// as it was.
void ScoringDialog::edit_condition(QPushButton* button) {
    const auto it = conditions_.find(button);
    if (it == conditions_.end()) return;
    if (std::optional<Document> edited = scoring_forms::edited_condition(it->second, this))
        it->second = std::move(*edited);
}

void ScoringDialog::edit_eligible() {
    // The result goes straight into value, and apply() starts from value, so the new condition
    // becomes part of the section validated there.
    const Document* current = scoring_forms::field(value, "eligible");
    if (std::optional<Document> edited = scoring_forms::edited_condition(
            current != nullptr ? *current : scoring_forms::empty_condition(), this))
        value["eligible"] = std::move(*edited);
}

void ScoringDialog::apply() {
    // Working on a copy keeps value unchanged when validation refuses the section, and carries
    // over keys that have no widget in the table, such as "eligible".
    Document section = value;
    Document sets = Document::array();
    for (int r = 0; r < table_->rowCount(); ++r) {
        // The casts rely on add_row() having put exactly this widget type into the column;
        // changing a type there means changing it here.
        const std::string id =
            std_text(qobject_cast<QLineEdit*>(table_->cellWidget(r, scoring_forms::ID))->text());
        const auto* when = qobject_cast<const QPushButton*>(table_->cellWidget(r, scoring_forms::WHEN));
        // Every set is rebuilt from its seven columns, so a further key in a set would need a
        // column of its own. The condition comes from the map, where add_row() registered the
        // button of each row.
        sets.push_back(
            {{"id", std::string(store::kit::text::trim(id))},
             {"source", selected_value(qobject_cast<QComboBox*>(table_->cellWidget(r, scoring_forms::SOURCE)),
                                       SOURCES)},
             {"kind",
              selected_value(qobject_cast<QComboBox*>(table_->cellWidget(r, scoring_forms::KIND)), KINDS)},
             {"start", qobject_cast<QSpinBox*>(table_->cellWidget(r, scoring_forms::START))->value()},
             {"length", qobject_cast<QSpinBox*>(table_->cellWidget(r, scoring_forms::LENGTH))->value()},
             {"per_band",
              qobject_cast<QCheckBox*>(table_->cellWidget(r, scoring_forms::PER_BAND))->isChecked()},
             {"when", conditions_.at(when)}});
    }
    section["multipliers"] = std::move(sets);
    section["bonus"] = bonus_->value();
    // On refusal the dialog stays open with its rows as typed, so the user can correct them and
    // press 反映 again.
    if (const auto failure = app::logic::failure_of([&] { validate_scoring(section); })) {
        status_->setText(qt_text(failure->message));
        return;
    }
    value = std::move(section);
    accept();
}

// ---- extraction editor --------------------------------------------------------------------------

ExtractionDialog::ExtractionDialog(const Document& list, QWidget* parent)
    : SafeDialog(parent), rules(list.is_array() ? list : Document::array()) {
    // A list that is not a JSON array has been replaced by an empty one by now, so the methods
    // below can index and append.
    setWindowTitle(qt_text("第一マルチの抽出ルール"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(app::kit::wrapped_label(
        qt_text("上から最初に一致した規則を採用します。一致なし・必要情報なしは未確定。\n"
                "開始位置は0から。元の受信ナンバーは変更しません。")));
    table_ = new QTableWidget(0, 5);
    table_->setObjectName("extraction_rules");
    table_->setHorizontalHeaderLabels(
        {qt_text("条件"), qt_text("抽出元"), qt_text("方法"), qt_text("開始位置"), qt_text("文字数")});
    scoring_forms::setup_rows_table(table_);
    // The condition cell is a plain text item derived from the rule. Typing into it would change
    // nothing in rules, so editing is switched off; the cell widgets are not affected.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    layout->addWidget(table_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(app::kit::button(qt_text("追加"), [this] { add(); }));
    buttons->addWidget(app::kit::button(qt_text("条件を編集"), [this] { edit(); }));
    buttons->addWidget(app::kit::button(qt_text("削除"), [this] { remove(); }));
    buttons->addWidget(app::kit::button(qt_text("上へ"), [this] { move(-1); }));
    buttons->addWidget(app::kit::button(qt_text("下へ"), [this] { move(+1); }));
    buttons->addStretch(1);
    QPushButton* apply_button = app::kit::button(qt_text("反映"), [this] { apply(); });
    apply_button->setObjectName("extraction_apply");
    buttons->addWidget(apply_button);
    buttons->addWidget(app::kit::button(qt_text("キャンセル"), [this] { reject(); }));
    layout->addLayout(buttons);
    resize(1000, 600);
    draw();
}

// Rebuilds the table from rules, one row per rule in the same order; sync() depends on that match.
// The old widgets are destroyed with their unsaved contents, and the selection is lost.
void ExtractionDialog::draw() {
    table_->setRowCount(0);
    for (const Document& rule : rules) {
        const int r = table_->rowCount();
        table_->insertRow(r);
        const Document* when = scoring_forms::field(rule, "when");
        const QString text = qt_text(describe(when != nullptr ? *when : scoring_forms::empty_condition()));
        auto* item = new QTableWidgetItem(text);
        item->setToolTip(app::kit::plain_tooltip(text));
        table_->setItem(r, 0, item);
        QComboBox* source = combo(SOURCE_LABELS);
        select_value(source, SOURCES, scoring_forms::text_field(rule, "source"));
        table_->setCellWidget(r, 1, source);
        QComboBox* kind = combo(KIND_LABELS);
        select_value(kind, KINDS, scoring_forms::text_field(rule, "kind"));
        table_->setCellWidget(r, 2, kind);
        table_->setCellWidget(r, 3, spin(scoring_forms::whole_field(rule, "start", 0)));
        // A rule takes at least one character here. A stored length of 0 is raised to 1 by
        // setMinimum(), and the next sync() writes that 1 into the rule.
        QSpinBox* length = spin(scoring_forms::whole_field(rule, "length", 1));
        length->setMinimum(1);
        table_->setCellWidget(r, 4, length);
    }
}

// Copies the drop-downs and numbers of row r into rules[r]. The condition has no widget to read,
// so it is left as it stands in the rule.
void ExtractionDialog::sync() {
    for (int r = 0; r < table_->rowCount() && r < static_cast<int>(rules.size()); ++r) {
        Document& rule = rules[static_cast<std::size_t>(r)];
        // Assigning by key to a JSON string or number would throw, so an entry that is not an
        // object first becomes one with an empty condition.
        if (!rule.is_object()) rule = {{"when", scoring_forms::empty_condition()}};
        rule["source"] = selected_value(qobject_cast<QComboBox*>(table_->cellWidget(r, 1)), SOURCES);
        rule["kind"] = selected_value(qobject_cast<QComboBox*>(table_->cellWidget(r, 2)), KINDS);
        rule["start"] = qobject_cast<QSpinBox*>(table_->cellWidget(r, 3))->value();
        rule["length"] = qobject_cast<QSpinBox*>(table_->cellWidget(r, 4))->value();
    }
}

void ExtractionDialog::add() {
    // Saves pending edits of the other rows before draw() discards their widgets.
    sync();
    rules.push_back({{"when", scoring_forms::empty_condition()},
                     {"source", "exchange"},
                     {"kind", "whole"},
                     {"start", 0},
                     {"length", 2}});
    draw();
}

void ExtractionDialog::edit() {
    const int r = table_->currentRow();
    if (r < 0) return;
    sync();
    // The reference and the pointer taken from it stay good across the dialog because nothing here
    // adds or erases rules in the meantime.
    Document& rule = rules[static_cast<std::size_t>(r)];
    const Document* when = scoring_forms::field(rule, "when");
    if (std::optional<Document> edited = scoring_forms::edited_condition(
            when != nullptr ? *when : scoring_forms::empty_condition(), this)) {
        rule["when"] = std::move(*edited);
        draw();
        // Selects the row again after the redraw so that further actions still apply to it.
        table_->selectRow(r);
    }
}

void ExtractionDialog::remove() {
    const int r = table_->currentRow();
    if (r < 0) return;
    // Has to precede the erase: afterwards row r would stand beside the following rule and
    // overwrite it.
    sync();
    rules.erase(static_cast<std::size_t>(r));
    draw();
}

// Swaps the current rule with its neighbour, -1 for up and +1 for down. The order counts because
// the first matching rule is taken.
void ExtractionDialog::move(int step) {
    const int r = table_->currentRow();
    const int other = r + step;
    // Both ends need a test. Row 0 moved up gives other = -1, while no current row moved down
    // gives r = -1 and other = 0, which alone would look valid.
    if (r < 0 || other < 0 || other >= table_->rowCount()) return;
    sync();
    std::swap(rules[static_cast<std::size_t>(r)], rules[static_cast<std::size_t>(other)]);
    draw();
    table_->selectRow(other);
}

void ExtractionDialog::apply() {
    // The other actions have already changed rules in place, so the list is meant to be taken over
    // only after acceptance, not after a cancel.
    sync();
    accept();
}

}  // namespace kavlo::contest
