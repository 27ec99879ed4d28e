/*
 * Edits the contact condition and the time limits of each category inside a working copy of the
 * event, `value`. The form shows one category at a time: load() fills the widgets from it, and
 * collect() checks them and writes them back. `current_` says which category the widgets belong
 * to, so collect() has to succeed before another one is loaded. apply() collects the category on
 * show, validates the whole event and only then accepts the dialog.
 */
#include "app/contest/category_rules_ui.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/contest/condition_dialog.h"
#include "app/contest/rule_form.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/logic/failures.h"
#include "contest/rules/event_section.h"
#include "contest/scoring/timing.h"
#include "store/kit/text.h"

namespace kavlo::contest {

using app::kit::qt_text;
using app::kit::std_text;

namespace category_forms {

// The stored words and their labels stand in the same order: a box is filled from the labels but
// read and set through the words, so a new entry goes at the same place in both arrays.
constexpr std::array<std::string_view, 2> METHODS = {"stay", "hourly"};
constexpr std::array<std::string_view, 2> METHOD_LABELS = {"変更後に一定時間留まる",
                                                           "正時からの毎時変更回数"};
constexpr std::array<std::string_view, 2> VIOLATIONS = {"block", "exclude"};
constexpr std::array<std::string_view, 2> VIOLATION_LABELS = {"確認が済むまで出力を停止",
                                                              "該当交信を0点・マルチ対象外"};
constexpr int TIMING_MAXIMUM = 100000;

// Gives null for a null or non-object parent as well as for a missing key, so lookups can be
// chained: without "timing", asking that null for "operating" gives null again.
const Document* member_of(const Document* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

// An empty object counts as absent, so a stored "operating": {} leaves its tick box off.
bool present_not_empty(const Document* v) { return v != nullptr && !v->is_null() && !v->empty(); }

// Only a JSON number is taken; the text "60" gives the fallback.
int whole_or(const Document* v, int fallback) {
    return v != nullptr && v->is_number() ? static_cast<int>(spin_number(v)) : fallback;
}

std::string text_or(const Document* v, std::string_view fallback) {
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

// The value is set again after the range, because a spin box cuts a value to the range in force at
// that moment.
QSpinBox* minutes_spin(int minimum, int value) {
    QSpinBox* box = spin(value);
    box->setRange(minimum, TIMING_MAXIMUM);
    box->setValue(value);
    return box;
}

// The series line: split at every "," with blanks trimmed from each piece (empty pieces stay, for the
// validation to refuse); a line of blanks only is the empty list.
Document series_ids(const QString& line) {
    Document ids = Document::array();
    const std::string whole = std_text(line);
    // Splitting an empty line would still give one empty piece, so without this return a blank
    // field would become [""] instead of []. A line such as "1, 2," gives "1", "2" and "".
    if (store::kit::text::trim(whole).empty()) return ids;
    for (const QString& piece : line.split(u',')) {
        const std::string text = std_text(piece);
        ids.push_back(std::string(store::kit::text::trim(text)));
    }
    return ids;
}

}  // namespace category_forms

CategoryRulesDialog::CategoryRulesDialog(const Document& event, QWidget* parent)
    : SafeDialog(parent), value(event) {
    setWindowTitle(qt_text("部門別の交信相手条件・時間制限"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;

    category_ = new QComboBox;
    category_->setObjectName("category_choice");
    if (const Document* categories = category_forms::member_of(&value, "categories");
        categories != nullptr && categories->is_array()) {
        // Every element gets an item, even one without a name or id, so that an index in the box
        // is also the index in the "categories" array; load() and collect() rely on this.
        for (const Document& category : *categories) {
            category_->addItem(
                qt_text(category_forms::text_or(category_forms::member_of(&category, "name"), "") + " [" +
                        category_forms::text_or(category_forms::member_of(&category, "id"), "") + "]"));
        }
    }
    form->addRow(qt_text("設定する部門"), category_);

    eligible_label_ = app::kit::wrapped_label(QString());
    eligible_label_->setObjectName("category_eligible");
    eligible_label_->setMaximumHeight(72);
    form->addRow(qt_text("交信相手条件"), eligible_label_);
    QPushButton* edit = app::kit::button(qt_text("交信相手条件を編集…"), [this] { edit_eligible(); });
    edit->setObjectName("category_edit_eligible");
    form->addRow(QString(), edit);

    operating_ = new QCheckBox(qt_text("運用時間を制限する"));
    operating_->setObjectName("category_operating");
    form->addRow(QString(), operating_);
    max_minutes_ = category_forms::minutes_spin(1, 2160);
    max_minutes_->setObjectName("category_max_minutes");
    max_minutes_->setSuffix(qt_text(" 分"));
    form->addRow(qt_text("運用時間の上限"), max_minutes_);
    min_off_ = category_forms::minutes_spin(0, 60);
    min_off_->setObjectName("category_min_off");
    min_off_->setSuffix(qt_text(" 分"));
    form->addRow(qt_text("休止として除く最低時間"), min_off_);

    band_change_ = new QCheckBox(qt_text("バンド変更を制限する"));
    band_change_->setObjectName("category_band_change");
    form->addRow(QString(), band_change_);
    kind_ = combo(category_forms::METHOD_LABELS);
    kind_->setObjectName("category_method");
    form->addRow(qt_text("制限方式"), kind_);
    limit_ = category_forms::minutes_spin(1, 10);
    limit_->setObjectName("category_limit");
    form->addRow(qt_text("最低滞在分数／毎時最大回数"), limit_);
    tx_ids_ = new QLineEdit;
    tx_ids_->setObjectName("category_tx_ids");
    tx_ids_->setPlaceholderText(qt_text("例: 1,2 ／ 全体で共通なら空欄"));
    form->addRow(qt_text("送信系列ID（カンマ区切り）"), tx_ids_);
    violation_ = combo(category_forms::VIOLATION_LABELS);
    violation_->setObjectName("category_violation");
    form->addRow(qt_text("違反候補の扱い"), violation_);
    layout->addLayout(form);

    layout->addWidget(app::kit::wrapped_label(qt_text(
        "運用時間・バンド履歴は開催時間内の対象ログ全体で確認します（種目外バンドや重複も含む）。\n"
        "実運用の区間と系列は提出作業時に入力します。同時送信や設備配置はログだけでは確認できません。\n"
        "0点処理では違反行によって適法な滞在開始時刻を進めません。適用する規約を確認してください。")));
    layout->addStretch(1);
    status_ = app::kit::wrapped_label(QString());
    status_->setObjectName("category_status");
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* apply_button = app::kit::button(qt_text("反映"), [this] { apply(); });
    apply_button->setObjectName("category_apply");
    buttons->addWidget(apply_button);
    buttons->addWidget(app::kit::button(qt_text("キャンセル"), [this] { reject(); }));
    layout->addLayout(buttons);

    // Connected only now, since filling the boxes above already moves their current index, which
    // would run these handlers before the rest of the form is ready.
    connect(operating_, &QCheckBox::toggled, this, [this] { enabled(); });
    connect(band_change_, &QCheckBox::toggled, this, [this] { enabled(); });
    connect(kind_, &QComboBox::currentIndexChanged, this, [this] { enabled(); });
    connect(category_, &QComboBox::currentIndexChanged, this, [this](int index) { change_category(index); });
    resize(820, 640);
    // The first category is loaded by hand, as its selection happened before the connection. The
    // enabled() call after it also covers an event without categories, where load() does not run.
    if (category_->count() > 0) load(0);
    enabled();
}

QString CategoryRulesDialog::status_text() const { return status_->text(); }
QString CategoryRulesDialog::eligible_text() const { return eligible_label_->text(); }

// Brings the widgets in line with the two tick boxes and the chosen method. It changes values as
// well as states, so load() calls it last, once all fields are filled.
void CategoryRulesDialog::enabled() {
    const bool operating = operating_->isChecked();
    max_minutes_->setEnabled(operating);
    min_off_->setEnabled(operating);
    const bool band = band_change_->isChecked();
    kind_->setEnabled(band);
    limit_->setEnabled(band);
    tx_ids_->setEnabled(band);
    const bool hourly = selected_value(kind_, category_forms::METHODS) == "hourly";
    // The hourly method goes with "block" only: the choice is forced here and the box stays locked
    // until the method is "stay" again.
    if (hourly) select_value(violation_, category_forms::VIOLATIONS, "block");
    violation_->setEnabled(band && !hourly);
    // Zero changes per hour is a valid limit, but a stay lasts at least 1 minute. Going from
    // hourly with 0 to "stay" therefore raises the shown value to 1.
    limit_->setMinimum(hourly ? 0 : 1);
}

// Overwrites the widgets without saving them, so edits of the previous category must have been
// collected first. `index` must be a valid place in "categories".
void CategoryRulesDialog::load(int index) {
    current_ = index;
    const Document& category = value["categories"][static_cast<std::size_t>(index)];
    const Document* eligible = category_forms::member_of(&category, "eligible");
    // A missing condition stays empty here and is only displayed as an empty "all" list, so
    // collect() does not add an "eligible" key to a category nobody edited.
    eligible_ = eligible != nullptr ? std::optional<Document>(*eligible) : std::nullopt;
    const QString text = qt_text(describe(eligible_ ? *eligible_ : Document{{"all", Document::array()}}));
    eligible_label_->setText(text);
    eligible_label_->setToolTip(app::kit::plain_tooltip(text));

    const Document* timing = category_forms::member_of(&category, "timing");
    const Document* operating = category_forms::member_of(timing, "operating");
    // Held back until the end, because a toggle or a new method would run enabled() on a
    // half-filled form, with the old category's values still in some fields.
    const QSignalBlocker hold_operating(operating_);
    const QSignalBlocker hold_band(band_change_);
    const QSignalBlocker hold_kind(kind_);
    operating_->setChecked(category_forms::present_not_empty(operating));
    max_minutes_->setValue(
        category_forms::whole_or(category_forms::member_of(operating, "max_minutes"), 2160));
    min_off_->setValue(category_forms::whole_or(category_forms::member_of(operating, "min_off_minutes"), 60));
    const Document* band = category_forms::member_of(timing, "band_change");
    band_change_->setChecked(category_forms::present_not_empty(band));
    select_value(kind_, category_forms::METHODS,
                 category_forms::text_or(category_forms::member_of(band, "kind"), "stay"));
    // The minimum first, so that a limit of 0 changes per hour is shown as it is.
    limit_->setMinimum(0);
    // The one box serves both methods: "min_minutes" is used if present, otherwise "max_changes",
    // otherwise 10. For an hourly limit of 0 the box shows 0, and enabled() keeps the minimum at
    // 0.
    const Document* limit = category_forms::member_of(band, "min_minutes");
    if (limit == nullptr) limit = category_forms::member_of(band, "max_changes");
    limit_->setValue(category_forms::whole_or(limit, 10));
    QStringList ids;
    // An id that is not text is shown as its JSON form, so the number 1 appears as 1; collect()
    // writes it back as the text "1".
    if (const Document* tx = category_forms::member_of(band, "tx_ids"); tx != nullptr && tx->is_array())
        for (const Document& id : *tx) ids << qt_text(id.is_string() ? id.get<std::string>() : id.dump());
    tx_ids_->setText(ids.join(u','));
    select_value(violation_, category_forms::VIOLATIONS,
                 category_forms::text_or(category_forms::member_of(band, "on_violation"), "block"));
    enabled();
}

// Writes the widgets into the current category. False means the timing was refused: the message is
// in the status line and the category is unchanged. True also covers the case of no category to
// write to.
bool CategoryRulesDialog::collect() {
    Document& categories = value["categories"];
    if (!categories.is_array() || current_ < 0 || current_ >= static_cast<int>(categories.size()))
        return true;
    // Built apart from the category and validated before anything is stored, so a refused entry
    // leaves no half-written category behind.
    Document timing = Document::object();
    if (operating_->isChecked())
        timing["operating"] = {{"max_minutes", max_minutes_->value()},
                               {"min_off_minutes", min_off_->value()}};
    if (band_change_->isChecked()) {
        const std::string kind = selected_value(kind_, category_forms::METHODS);
        Document band = {{"kind", kind}};
        // The key for the number follows the method: 10 is stored as "min_minutes": 10 for "stay"
        // and as "max_changes": 10 for "hourly".
        band[kind == "stay" ? "min_minutes" : "max_changes"] = limit_->value();
        band["tx_ids"] = category_forms::series_ids(tx_ids_->text());
        band["on_violation"] = selected_value(violation_, category_forms::VIOLATIONS);
        timing["band_change"] = std::move(band);
    }
    // With both limits unticked there is nothing to validate, and the "timing" key is removed
    // below rather than stored as an empty object.
    if (!timing.empty()) {
        if (const auto failure = app::logic::failure_of([&] { validate_timing(timing); })) {
            status_->setText(qt_text(failure->message));
            return false;
        }
    }
    Document& category = categories[static_cast<std::size_t>(current_)];
    if (eligible_) category["eligible"] = *eligible_;
    // The new timing replaces the stored one as a whole. The erase is limited to objects because
    // erasing by key throws on other JSON types.
    if (!timing.empty())
        category["timing"] = std::move(timing);
    else if (category.is_object())
        category.erase("timing");
    return true;
}

// Saves the category being left before the chosen one is loaded. An index of -1, which the box
// reports when nothing is selected, is ignored.
void CategoryRulesDialog::change_category(int index) {
    if (index == current_ || index < 0) return;
    if (!collect()) {
        // After a refusal the box goes back to the category whose input is still in the form, with
        // signals held so that this step does not count as another change.
        const QSignalBlocker hold(category_);
        category_->setCurrentIndex(current_);
        return;
    }
    load(index);
    // Cleared only after a successful change, so an earlier refusal does not appear to concern the
    // new category.
    status_->clear();
}

// The accepted condition is kept in `eligible_` and reaches `value` only through the next
// collect(); cancelling the inner dialog changes nothing.
void CategoryRulesDialog::edit_eligible() {
    ConditionDialog dialog(eligible_ ? *eligible_ : Document{{"all", Document::array()}}, this);
    if (app::kit::exec_dialog(dialog) != QDialog::Accepted) return;
    eligible_ = dialog.result_value;
    const QString text = qt_text(describe(*eligible_));
    eligible_label_->setText(text);
    eligible_label_->setToolTip(app::kit::plain_tooltip(text));
}

// collect() checks the timing of the category on show, then the event is validated as a whole.
// Either failure keeps the dialog open with its message. After the second one the collected input
// stays in `value`, and the next attempt writes the form over it again.
void CategoryRulesDialog::apply() {
    if (!collect()) return;
    if (const auto failure = app::logic::failure_of([&] { validate_event(value); })) {
        status_->setText(qt_text(failure->message));
        return;
    }
    accept();
}

}  // namespace kavlo::contest
