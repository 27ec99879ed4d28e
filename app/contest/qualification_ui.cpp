/*
 * Edits the qualification details and per-band powers of an entry, showing only the rows the
 * chosen category's rules ask for. The constructor loads the saved context into the fields,
 * set_category then fits the form and rebuilds the power table, and values() collects the result.
 * Band powers live in two places: the table's spin boxes and remembered_, which outlasts each
 * rebuild. remember_powers() carries the first into the second, so it has to run before the table
 * is cleared and before the powers are handed out.
 */
#include "app/contest/qualification_ui.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <nlohmann/json.hpp>

#include "app/kit/plain_text.h"
#include "contest/conditions/qualification.h"
#include "contest/wizard/condition_panes.h"
#include "store/kit/text.h"

namespace kavlo::contest {

using app::kit::qt_text;
using app::kit::std_text;

namespace {

// Treats a JSON null like a missing key; the pointer is into `object` and lasts only as long as
// that does.
const Document* qualification_member(const Document& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Anything but a string yields an empty text, so a number stored under a text key shows as a blank
// field.
std::string qualification_text(const Document& context, const char* key) {
    const Document* value = qualification_member(context, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// NFKC, then trimmed: how a typed date reaches the context.
std::string qualification_normalised(const QString& text) {
    // Normalising first turns full-width digits into ASCII, "２０２０-０１-０２" into "2020-01-02", and a
    // full-width space into a plain one before the trim.
    return std::string(store::kit::text::trim(store::kit::text::nfkc(std_text(text))));
}

}  // namespace

QualificationPane::QualificationPane(const Document& context, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    note_ = app::kit::wrapped_label({});
    note_->setObjectName("qualification_note");
    layout->addWidget(note_);

    form_ = new QFormLayout;
    age_ = new QSpinBox;
    age_->setObjectName("qualification_age");
    // The minimum, -1, stands for "not entered", since a spin box shows its special text at its
    // minimum; 0 therefore stays a real age.
    age_->setRange(-1, 150);
    age_->setSuffix(qt_text(" 歳"));
    age_->setSpecialValueText(qt_text("未入力"));
    const Document* age = qualification_member(context, "age");
    // A missing or non-integer age becomes -1, and the range set above clamps the rest, so 200
    // would show as 150.
    age_->setValue(age != nullptr && age->is_number_integer() ? static_cast<int>(age->get<std::int64_t>())
                                                              : -1);
    form_->addRow(qt_text("実運用者の運用時年齢"), age_);

    license_ = new QLineEdit(qt_text(qualification_text(context, "licensedate")));
    license_->setObjectName("qualification_license");
    license_->setPlaceholderText(qt_text("YYYY-MM-DD（最初の局免許年月日）"));
    form_->addRow(qt_text("最初の局免許年月日"), license_);

    operators_ = new QPlainTextEdit;
    operators_->setObjectName("qualification_operators");
    operators_->setMaximumHeight(90);
    operators_->setPlaceholderText(qt_text("コール又は氏名 / 年齢\nJF9XQA / 18\n山田花子 / 17"));
    QString lines;
    if (const Document* list = qualification_member(context, "operators");
        list != nullptr && list->is_array())
        for (const Document& op : *list) {
            // Entries that are not objects are skipped; one without an age still gets its line,
            // ending after the slash, so that the name is not lost.
            if (!op.is_object()) continue;
            const Document* op_age = qualification_member(op, "age");
            if (!lines.isEmpty()) lines += '\n';
            lines +=
                qt_text(qualification_text(op, "name") + " / " + (op_age != nullptr ? op_age->dump() : ""));
        }
    operators_->setPlainText(lines);
    form_->addRow(qt_text("全運用者と運用時年齢"), operators_);

    basis_ = new QComboBox;
    basis_->setObjectName("qualification_basis");
    basis_->addItem(qt_text("選択してください"), QString());
    basis_->addItem(qt_text("YL（女性）"), QStringLiteral("yl"));
    basis_->addItem(qt_text("規約年齢未満"), QStringLiteral("young"));
    // findData gives -1 for a code not in the list, which falls back to the first entry, the
    // prompt to choose.
    const int basis = basis_->findData(qt_text(qualification_text(context, "qualification_basis")));
    basis_->setCurrentIndex(basis >= 0 ? basis : 0);
    form_->addRow(qt_text("YL／若年の参加資格"), basis_);

    birthdate_ = new QLineEdit(qt_text(qualification_text(context, "birthdate")));
    birthdate_->setObjectName("qualification_birthdate");
    birthdate_->setPlaceholderText(qt_text("YYYY-MM-DD（若年資格で参加する場合）"));
    form_->addRow(qt_text("実運用者の生年月日"), birthdate_);
    layout->addLayout(form_);

    powers_ = new QTableWidget(0, 3);
    powers_->setObjectName("qualification_powers");
    powers_->setHorizontalHeaderLabels(
        {qt_text("バンド MHz"), qt_text("規約上限 W"), qt_text("実運用の最大 W")});
    powers_->verticalHeader()->setVisible(false);
    powers_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(powers_, 1);
    powers_note_ = app::kit::wrapped_label(
        qt_text("全体の最大電力が各バンドの上限以下なら、バンド別入力は省略できます。\n"
                "HF10W／50MHz20Wのように上限が違い、全体では10Wを超えた場合に入力します。"));
    layout->addWidget(powers_note_);

    // Loaded before any category with band limits is set, because set_category fills the new spin
    // boxes from remembered_.
    if (const Document* saved = qualification_member(context, "power_by_band");
        saved != nullptr && saved->is_object())
        remembered_ = *saved;
    set_category(nullptr);
}

// Merges the table into remembered_ by band. A value of 0 removes the band, while bands not in the
// table stay untouched: after a move from a category with 7 and 50 to one with 7 alone, the entry
// for 50 is still there. Relies on each row having a band item in column 0 and a QDoubleSpinBox in
// column 2, as set_category builds them.
void QualificationPane::remember_powers() {
    for (int row = 0; row < powers_->rowCount(); ++row) {
        const std::string band = std_text(powers_->item(row, 0)->text());
        const double value = static_cast<QDoubleSpinBox*>(powers_->cellWidget(row, 2))->value();
        if (value > 0)
            remembered_[band] = value;
        else
            remembered_.erase(band);
    }
}

void QualificationPane::set_category(const Document* category) {
    // Has to come before setRowCount(0) below, which destroys the spin boxes and the values typed
    // in them.
    remember_powers();
    category_ = category != nullptr ? *category : Document::object();
    const Document* q = qualification_member(category_, "qualification");
    // Stands in for a missing or malformed rule so that `has` can always dereference q; it must
    // live as long as q is used.
    const Document empty = Document::object();
    if (q == nullptr || !q->is_object()) q = &empty;
    const auto has = [q](const char* key) { return qualification_member(*q, key) != nullptr; };

    form_->setRowVisible(age_, has("min_age") || has("max_age"));
    form_->setRowVisible(license_, has("license_since"));
    form_->setRowVisible(operators_, has("operators_max_age"));
    form_->setRowVisible(basis_, has("yl_or_younger_than"));
    form_->setRowVisible(birthdate_, has("yl_or_younger_than"));
    if (has("license_since")) {
        const std::string label = condition_panes::license_label(&category_);
        if (auto* shown = qobject_cast<QLabel*>(form_->labelForField(license_)))
            shown->setText(qt_text(label));
        license_->setPlaceholderText(qt_text("YYYY-MM-DD（" + label + "）"));
    }
    note_->setText(qt_text(condition_panes::qualification_note(&category_)));

    // The rows are rebuilt from nothing on each call, even for an unchanged category; typed powers
    // return through remembered_.
    powers_->setRowCount(0);
    const Document* caps = qualification_member(category_, "power_by_band");
    const bool capped = caps != nullptr && caps->is_object() && !caps->empty();
    if (capped) {
        for (const auto& [band, cap] : caps->items()) {
            const int row = powers_->rowCount();
            powers_->insertRow(row);
            auto* band_item = new QTableWidgetItem(qt_text(band));
            // The band text is the key remember_powers() reads back, so the user must not be able
            // to change it.
            band_item->setFlags(band_item->flags() & ~Qt::ItemIsEditable);
            auto* cap_item =
                new QTableWidgetItem(qt_text(cap.is_string() ? cap.get<std::string>() : cap.dump()));
            cap_item->setFlags(cap_item->flags() & ~Qt::ItemIsEditable);
            powers_->setItem(row, 0, band_item);
            powers_->setItem(row, 1, cap_item);
            auto* spin = new QDoubleSpinBox;
            // Range and decimals are set before the value because setValue clamps and rounds to
            // them: with the defaults of 99.99 and two decimals, 100 would become 99.99. The
            // minimum 0 shows as "not entered", matching remember_powers(), which drops it.
            spin->setRange(0, 100000);
            spin->setDecimals(3);
            spin->setSpecialValueText(qt_text("未入力"));
            const Document* kept = qualification_member(remembered_, band.c_str());
            spin->setValue(kept != nullptr && kept->is_number() ? kept->get<double>() : 0.0);
            powers_->setCellWidget(row, 2, spin);
        }
    }
    powers_->setVisible(capped);
    powers_note_->setVisible(capped);
}

// Writes only the keys the current category's rule asks for, so text left in hidden rows does not
// reach the result. The exception is power_by_band, which is written for every category and may
// hold bands of earlier ones. Not const, since it updates remembered_.
Document QualificationPane::values() {
    const Document* q = qualification_member(category_, "qualification");
    const Document empty = Document::object();
    if (q == nullptr || !q->is_object()) q = &empty;
    const auto has = [q](const char* key) { return qualification_member(*q, key) != nullptr; };
    Document out = Document::object();
    if (has("yl_or_younger_than")) {
        out["qualification_basis"] = std_text(basis_->currentData().toString());
        out["birthdate"] = qualification_normalised(birthdate_->text());
    }
    // An age left blank is passed on as -1, not omitted.
    if (has("min_age") || has("max_age")) out["age"] = age_->value();
    if (has("license_since")) out["licensedate"] = qualification_normalised(license_->text());
    if (has("operators_max_age"))
        out["operators"] = qualification::operators(std_text(operators_->toPlainText()));
    // Edits made since the last set_category exist only in the spin boxes, so they are merged
    // before the copy: 20 typed for band 50 gives power_by_band {"50": 20.0}.
    remember_powers();
    out["power_by_band"] = remembered_;
    return out;
}

}  // namespace kavlo::contest
