/*
 * Edits one contest rule through form tabs and a JSON tab that share the working copy rule_.
 * populate() spreads rule_ over the widgets, and collect() reads them back into a validated copy
 * without touching rule_. Most larger operations follow one path: collect, change the copy,
 * validate, replace rule_, populate; a failure on the way leaves rule_ as it was. Text typed into
 * the JSON tab blocks saving and the scoring and category dialogs until from_json() has taken it
 * in. baseline_ holds the state last opened or saved, and dirty() compares against it before the
 * dialog closes.
 */
#include "app/contest/rule_editor.h"

#include <QtGui/QTextDocument>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/contest/condition_dialog.h"
#include "app/contest/rule_form.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/logic/failures.h"
#include "contest/rules/authoring.h"
#include "contest/rules/document_access.h"
#include "contest/rules/rule_management.h"
#include "contest/rules/rule_store.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"

namespace kavlo::contest {

namespace fs = std::filesystem;

namespace {

using app::kit::qt_text;
using app::kit::std_text;

// Each KINDS array is paired by position with its LABELS array: the box shows the label, the
// document stores the kind. Insert, remove or reorder entries in both together.
constexpr std::array<std::string_view, 5> EDITOR_MULTI1_KINDS = {"off", "whole", "digits", "slice",
                                                                 "registered"};
constexpr std::array<std::string_view, 5> EDITOR_MULTI1_LABELS = {
    "使用しない", "ナンバー全体", "単一の数字群", "位置と文字数", "登録した抽出ルール"};
constexpr std::array<std::string_view, 4> EDITOR_MULTI2_KINDS = {"off", "fixed", "bands", "qsos"};
constexpr std::array<std::string_view, 4> EDITOR_MULTI2_LABELS = {
    "使用しない", "固定値", "条件一致の有効交信バンド数", "条件一致の有効交信数"};
constexpr std::array<std::string_view, 2> EDITOR_FORMULAS = {"total", "band_sum"};
constexpr std::array<std::string_view, 2> EDITOR_FORMULA_LABELS = {
    "総交信得点 × 第一マルチ × 第二マルチ", "バンドごとの（得点 × 第一マルチ）の合計 × 第二マルチ"};
// Keys of the rule's points object. The position links a key to its spin box in points_ and to its
// title in the constructor's family_labels.
constexpr std::array<std::string_view, 3> EDITOR_POINT_FAMILIES = {"phone", "cw", "digital"};

constexpr std::string_view EDITOR_JSON_FIRST = "先にJSONの変更を画面へ反映してください。";

// A source not listed here is shown by its raw name, so a rule with an unknown source can still be
// displayed.
std::string editor_source_label(std::string_view source) {
    if (source == "exchange") return "受信ナンバー";
    if (source == "area") return "地域";
    if (source == "prefix") return "プリフィックス";
    if (source == "country") return "国・地域";
    if (source == "continent") return "大陸";
    return std::string(source);
}

std::string editor_duplicate_label(std::string_view field) {
    if (field == "call") return "相手コール";
    if (field == "band") return "バンド";
    if (field == "mode") return "モード";
    if (field == "mode_group") return "モード区分";
    if (field == "exchange") return "受信ナンバー";
    return std::string(field);
}

// A string is returned without quotes, any other value as compact JSON: the number 5 gives "5".
// Display code can therefore meet a wrong type in a list without throwing.
std::string editor_text(const Document& value) {
    return value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false);
}

// Only the integer 2 counts. A missing schema, the text "2" or the floating-point 2.0 all make the
// rule be treated as the old format.
bool is_schema_two(const Document& rule) {
    const Document* schema = detail::member(&rule, "schema");
    return schema != nullptr && schema->is_number_integer() && schema->get<std::int64_t>() == 2;
}

// The JSON tab's text of a document: its canonical form, or (for a document that does not validate,
// which a correct caller never hands in) its plain indented form, so that nothing of it is lost.
QString editor_json_text(const Document& rule) {
    try {
        return qt_text(dumps(rule));
    } catch (const std::invalid_argument&) {
        // Two-space indentation, with non-ASCII characters left readable instead of escaped.
        return qt_text(rule.dump(2, ' ', false) + "\n");
    }
}

// Gives {"all": []}. nlohmann reads the braces as an object because the inner pair begins with a
// string.
Document empty_all() { return Document{{"all", Document::array()}}; }

}  // namespace

// Builds all tabs first and fills them once at the end. Without a document it starts from
// default_rule(). baseline_ is copied from rule_, so rule_ has to be declared ahead of it in the
// class.
RuleEditor::RuleEditor(RuleStore& store, std::optional<Document> document, std::optional<fs::path> path,
                       std::optional<store::storage::Snapshot> snapshot, app::kit::Prompter& prompter,
                       QWidget* parent, RuleSubEditors sub_editors)
    : SafeDialog(parent),
      store_(store),
      prompter_(prompter),
      sub_editors_(std::move(sub_editors)),
      path_(std::move(path)),
      snapshot_(std::move(snapshot)),
      rule_(document ? std::move(*document) : default_rule()),
      baseline_(rule_) {
    // A snapshot describes a file on disk; without a path there is no file it could belong to.
    if (!path_) snapshot_.reset();
    setWindowTitle(qt_text("コンテストルール編集"));
    auto* layout = new QVBoxLayout(this);
    QLabel* warning = app::kit::wrapped_label(
        qt_text("コンテスト規約は毎年改定される可能性があります。参照年と公式規約を確認してください。"));
    warning->setStyleSheet(QStringLiteral("color: #b32020;"));
    layout->addWidget(warning);
    old_dates_ = app::kit::wrapped_label(QString());
    old_dates_->setObjectName("rule_old_dates");
    old_dates_->setStyleSheet(QStringLiteral("color: #b32020;"));
    old_dates_->setVisible(false);
    layout->addWidget(old_dates_);

    tabs_ = new QTabWidget;
    layout->addWidget(tabs_, 1);

    // 基本・通常点
    auto* basic = new QWidget;
    basic_form_ = new QFormLayout(basic);
    id_ = new QLineEdit;
    id_->setObjectName("rule_id");
    name_ = new QLineEdit;
    name_->setObjectName("rule_name");
    sort_name_ = new QLineEdit;
    sort_name_->setObjectName("rule_sort_name");
    sort_name_->setPlaceholderText(qt_text("例：しがコンテスト／ALL JA（空欄は名称順）"));
    year_ = spin();
    year_->setObjectName("rule_year");
    organizer_ = new QLineEdit;
    organizer_->setObjectName("rule_organizer");
    url_ = new QLineEdit;
    url_->setObjectName("rule_url");
    basic_form_->addRow(qt_text("識別子"), id_);
    basic_form_->addRow(qt_text("名称"), name_);
    basic_form_->addRow(qt_text("並び順用の読み"), sort_name_);
    basic_form_->addRow(qt_text("参照年"), year_);
    basic_form_->addRow(qt_text("主催"), organizer_);
    basic_form_->addRow(qt_text("参照規約URL"), url_);
    const std::array<std::string_view, 3> family_labels = {"電話", "電信", "デジタル"};
    for (std::size_t i = 0; i < 3; ++i) {
        points_[i] = spin(0.0, DECIMAL);
        points_[i]->setObjectName(QStringLiteral("rule_points_") + qt_text(EDITOR_POINT_FAMILIES[i]));
        basic_form_->addRow(qt_text(std::string(family_labels[i]) + "の通常点"), points_[i]);
    }
    duplicate_enabled_ = new QCheckBox(qt_text("重複交信を0点"));
    duplicate_enabled_->setObjectName("rule_duplicate");
    by_mode_ = new QCheckBox(qt_text("モードが異なれば重複としない"));
    by_mode_->setObjectName("rule_by_mode");
    duplicate_note_ = app::kit::wrapped_label(QString());
    duplicate_note_->setObjectName("rule_duplicate_note");
    basic_form_->addRow(duplicate_enabled_);
    basic_form_->addRow(by_mode_);
    basic_form_->addRow(duplicate_note_);
    tabs_->addTab(basic, qt_text("基本・通常点"));

    // 条件別得点
    auto* points_tab = new QWidget;
    auto* points_layout = new QVBoxLayout(points_tab);
    points_layout->addWidget(
        app::kit::wrapped_label(qt_text("上から最初に一致した条件を採用。重複0点が優先します。")));
    // Column 0 holds the condition as text, column 1 a spin box placed as a cell widget. The box
    // is the only holder of newly typed points until sync_points() or collect() reads it.
    conditions_ = new QTableWidget(0, 2);
    conditions_->setObjectName("rule_conditions");
    conditions_->setHorizontalHeaderLabels({qt_text("条件"), qt_text("得点")});
    conditions_->setSelectionBehavior(QAbstractItemView::SelectRows);
    conditions_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Blocks typing into the condition texts, which are changed through the condition dialog. The
    // spin boxes are widgets of their own and still accept input.
    conditions_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    conditions_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    conditions_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    points_layout->addWidget(conditions_, 1);
    auto* condition_buttons = new QHBoxLayout;
    condition_buttons->addWidget(
        app::kit::button(qt_text("追加"), [this] { run([this] { add_condition(); }); }));
    condition_buttons->addWidget(
        app::kit::button(qt_text("条件を編集"), [this] { run([this] { edit_condition(); }); }));
    condition_buttons->addWidget(
        app::kit::button(qt_text("削除"), [this] { run([this] { remove_condition(); }); }));
    condition_buttons->addWidget(
        app::kit::button(qt_text("上へ"), [this] { run([this] { move_condition(-1); }); }));
    condition_buttons->addWidget(
        app::kit::button(qt_text("下へ"), [this] { run([this] { move_condition(1); }); }));
    condition_buttons->addStretch(1);
    points_layout->addLayout(condition_buttons);
    tabs_->addTab(points_tab, qt_text("条件別得点"));

    // マルチ・集計
    auto* multi = new QWidget;
    multi_form_ = new QFormLayout(multi);
    schema_note_ = app::kit::wrapped_label(QString());
    schema_note_->setObjectName("rule_schema_note");
    multi_form_->addRow(schema_note_);
    multi1_kind_ = combo(EDITOR_MULTI1_LABELS);
    multi1_kind_->setObjectName("rule_multi1_kind");
    multi_form_->addRow(qt_text("第一マルチ（旧形式）"), multi1_kind_);
    extraction_button_ =
        app::kit::button(qt_text("マルチ抽出ルールを編集…"), [this] { run([this] { edit_extraction(); }); });
    extraction_button_->setObjectName("rule_extraction");
    // The form's buttons keep their own width, at the left of their rows.
    const auto left_aligned = [](QWidget* widget) {
        auto* row = new QHBoxLayout;
        row->addWidget(widget);
        row->addStretch(1);
        return row;
    };
    // The row's layout is kept as well as the button, because populate() hides the row through the
    // item that was added to the form, and that is the layout.
    extraction_row_ = left_aligned(extraction_button_);
    multi_form_->addRow(extraction_row_);
    multi1_start_ = spin();
    multi1_start_->setObjectName("rule_multi1_start");
    multi1_length_ = spin();
    multi1_length_->setObjectName("rule_multi1_length");
    multi_form_->addRow(qt_text("開始位置（0＝先頭）"), multi1_start_);
    multi_form_->addRow(qt_text("文字数"), multi1_length_);
    multi1_per_band_ = new QCheckBox(qt_text("第一マルチをバンド別に数える"));
    multi1_per_band_->setObjectName("rule_multi1_per_band");
    multi_form_->addRow(multi1_per_band_);
    multi2_kind_ = combo(EDITOR_MULTI2_LABELS);
    multi2_kind_->setObjectName("rule_multi2_kind");
    multi_form_->addRow(qt_text("第二マルチ（FD係数など）"), multi2_kind_);
    multi2_value_ = spin(0.0, DECIMAL);
    multi2_value_->setObjectName("rule_multi2_value");
    multi_form_->addRow(qt_text("固定値（0も有効）"), multi2_value_);
    second_condition_ = app::kit::wrapped_label(QString());
    second_condition_->setObjectName("rule_second_condition");
    multi_form_->addRow(second_condition_);
    multi_form_->addRow(left_aligned(
        app::kit::button(qt_text("第二マルチの条件を編集"), [this] { run([this] { edit_second(); }); })));
    formula_ = combo(EDITOR_FORMULA_LABELS);
    formula_->setObjectName("rule_formula");
    multi_form_->addRow(qt_text("集計方式"), formula_);
    scoring_button_ = app::kit::button(qt_text("実際のマルチ・採点定義を確認・編集…"),
                                       [this] { run([this] { edit_scoring(); }); });
    scoring_button_->setObjectName("rule_scoring");
    multi_form_->addRow(left_aligned(scoring_button_));
    multi_form_->addRow(
        app::kit::wrapped_label(qt_text("第二マルチの交信数・バンド数＝重複を除き、得点が0より大きい交信。\n"
                                        "未設定の地域・プリフィックスは推測せず要確認になります。")));
    tabs_->addTab(multi, qt_text("マルチ・集計"));

    // JSON直接編集
    auto* json_tab = new QWidget;
    auto* json_layout = new QVBoxLayout(json_tab);
    json_ = new QPlainTextEdit;
    json_->setObjectName("rule_json");
    json_layout->addWidget(json_, 1);
    auto* json_buttons = new QHBoxLayout;
    json_buttons->addWidget(
        app::kit::button(qt_text("画面の値をJSONへ"), [this] { run([this] { to_json(); }); }));
    json_buttons->addWidget(
        app::kit::button(qt_text("JSONを検証して画面へ反映"), [this] { run([this] { from_json(); }); }));
    json_buttons->addStretch(1);
    json_layout->addLayout(json_buttons);
    tabs_->addTab(json_tab, qt_text("JSON直接編集"));

    status_ = app::kit::wrapped_label(QString());
    status_->setObjectName("rule_status");
    layout->addWidget(status_);

    auto* bottom = new QHBoxLayout;
    category_button_ = app::kit::button(qt_text("部門別の相手条件・時間制限…"),
                                        [this] { run([this] { edit_category_rules(); }); });
    category_button_->setObjectName("rule_categories");
    bottom->addWidget(category_button_);
    bottom->addStretch(1);
    bottom->addWidget(app::kit::button(qt_text("保存"), [this] { run([this] { save(false); }); }));
    bottom->addWidget(app::kit::button(qt_text("別名保存"), [this] { run([this] { save(true); }); }));
    bottom->addWidget(app::kit::button(qt_text("閉じる"), [this] { reject(); }));
    layout->addLayout(bottom);

    // A dialog that is not part of the program cannot be opened.
    scoring_button_->setEnabled(static_cast<bool>(sub_editors_.scoring));
    extraction_button_->setEnabled(static_cast<bool>(sub_editors_.extraction));
    category_button_->setEnabled(static_cast<bool>(sub_editors_.categories));

    // Reacts to each change of the year, so the warning follows the typing. Nothing is written to
    // rule_ here.
    connect(year_, &QSpinBox::valueChanged, this, [this] { show_old_dates(); });
    // Has to come after all widgets exist, since it writes to nearly all of them. It also decides
    // again whether the extraction button is enabled, now by the rule's format too.
    populate();
    resize(1040, 710);
}

void RuleEditor::show_old_dates() {
    // The year being typed counts before it is collected: a rule carried over to a new year shows at once
    // which of its dates still belong to the old one.
    Document probe = rule_;
    // Assigning by key throws on a JSON value that is neither an object nor null, so anything else
    // goes to the check unchanged.
    if (probe.is_object()) probe["year"] = year_->value();
    const std::string warning = management::old_year_warning(probe);
    old_dates_->setText(qt_text(warning));
    old_dates_->setVisible(!warning.empty());
}

// isHidden() reflects the explicit setVisible() call. isVisible() would also be false while the
// dialog itself is not yet shown, and the warning would be missed.
QString RuleEditor::old_dates_text() const { return old_dates_->isHidden() ? QString() : old_dates_->text(); }

QString RuleEditor::status_text() const { return status_->text(); }

void RuleEditor::set_status(const std::string& text) { status_->setText(qt_text(text)); }

// Relies on the text document's modified flag: typing sets it, while populate() and to_json()
// clear it after writing the text themselves.
bool RuleEditor::json_modified() const { return json_->document()->isModified(); }

// The buttons' actions go through here, so an editing method can refuse by throwing. The message
// lands in the status line and the dialog stays open.
void RuleEditor::run(const std::function<void()>& action) {
    if (const auto failure = app::logic::failure_of(action)) set_status(failure->message);
}

// Writes rule_ into every input, and shows or hides rows according to the format. Whatever was
// typed but not collected is overwritten, so callers put the collected values into rule_ first.
void RuleEditor::populate() {
    const bool two = is_schema_two(rule_);
    if (two) {
        std::string sets;
        if (const Document* list = detail::member(detail::member(&rule_, "scoring"), "multipliers");
            list != nullptr && list->is_array()) {
            for (const Document& set : *list) {
                if (!sets.empty()) sets += " / ";
                const std::string id = detail::text_of(detail::member(&set, "id"));
                // A set with id "multi", source "exchange" and per_band true is listed as
                // multi：受信ナンバー（バンド別）. A set without an id appears as "multi" too.
                sets += (id.empty() ? std::string("multi") : id) + "：" +
                        editor_source_label(detail::text_of(detail::member(&set, "source")));
                if (detail::flag_true(detail::member(&set, "per_band"))) sets += "（バンド別）";
            }
        }
        schema_note_->setText(qt_text(
            "このルールは拡張形式2です。実際の第一マルチ相当は下の「実際のマルチ・採点定義」で管理します。\n"
            "現在のマルチ：" +
            (sets.empty() ? std::string("なし") : sets)));
        // Replaces any earlier status text. Callers with a message of their own, such as save()
        // and from_json(), therefore set it after populate().
        set_status("形式2では旧「第一マルチ」欄は使用しません。");
    } else {
        schema_note_->setText(qt_text("旧形式1：第一マルチ欄と第二マルチ欄を使用します。"));
    }
    // The old first-multiplier inputs are hidden and disabled for format 2, but they are still
    // filled below, and collect() still writes them back.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{multi1_kind_, multi1_start_, multi1_length_, multi1_per_band_}) {
        multi_form_->setRowVisible(widget, !two);
        widget->setEnabled(!two);
    }
    multi_form_->setRowVisible(extraction_row_, !two);
    extraction_button_->setEnabled(!two && static_cast<bool>(sub_editors_.extraction));
    basic_form_->setRowVisible(by_mode_, !two);
    if (two) {
        std::string fields;
        bool by_mode_group = false;
        if (const Document* list = detail::member(detail::member(&rule_, "event"), "duplicate_fields");
            list != nullptr && list->is_array()) {
            // For example, call, band and mode_group become "相手コール + バンド + モード区分", followed by the
            // sentence that contacts in different mode groups count separately.
            for (const Document& field : *list) {
                const std::string name = editor_text(field);
                if (!fields.empty()) fields += " + ";
                fields += editor_duplicate_label(name);
                by_mode_group = by_mode_group || name == "mode_group" || name == "mode";
            }
        }
        duplicate_note_->setText(
            qt_text("実際の重複判定キー：" + fields +
                    (by_mode_group ? "。モード区分が異なる交信は別交信として扱います。" : "")));
    } else {
        duplicate_note_->setText(qt_text("旧形式1では上のチェックでモード別の重複判定を指定します。"));
    }

    const auto text_at = [this](std::string_view key) {
        return qt_text(detail::text_of(detail::member(&rule_, key)));
    };
    id_->setText(text_at("id"));
    name_->setText(text_at("name"));
    sort_name_->setText(text_at("sort_name"));
    organizer_->setText(text_at("organizer"));
    url_->setText(text_at("url"));
    // Setting a different year fires valueChanged and so show_old_dates(); setting the same one
    // does not, hence the explicit call at the end.
    year_->setValue(static_cast<int>(spin_number(detail::member(&rule_, "year"))));
    const Document* points = detail::member(&rule_, "points");
    for (std::size_t i = 0; i < 3; ++i)
        points_[i]->setValue(spin_number(detail::member(points, EDITOR_POINT_FAMILIES[i])));
    const Document* duplicate = detail::member(&rule_, "duplicate");
    duplicate_enabled_->setChecked(detail::flag_true(detail::member(duplicate, "enabled")));
    by_mode_->setChecked(detail::flag_true(detail::member(duplicate, "by_mode")));
    const Document* m1 = detail::member(&rule_, "multi1");
    select_value(multi1_kind_, EDITOR_MULTI1_KINDS, detail::text_of(detail::member(m1, "kind")));
    multi1_start_->setValue(static_cast<int>(spin_number(detail::member(m1, "start"))));
    multi1_length_->setValue(static_cast<int>(spin_number(detail::member(m1, "length"))));
    multi1_per_band_->setChecked(detail::flag_true(detail::member(m1, "per_band")));
    const Document* m2 = detail::member(&rule_, "multi2");
    select_value(multi2_kind_, EDITOR_MULTI2_KINDS, detail::text_of(detail::member(m2, "kind")));
    multi2_value_->setValue(spin_number(detail::member(m2, "value")));
    select_value(formula_, EDITOR_FORMULAS, detail::text_of(detail::member(&rule_, "formula")));
    draw_conditions();
    json_->setPlainText(editor_json_text(rule_));
    // The text now equals rule_. From here on a modified document means that the user has typed
    // into it.
    json_->document()->setModified(false);
    // Needed even when the year is unchanged, because other dates in the newly loaded rule may
    // differ.
    show_old_dates();
}

// Starts from a copy of rule_, so keys without an input, such as event and scoring, pass through
// untouched. It throws when the result does not validate; rule_ is not changed in either case.
Document RuleEditor::collect() {
    Document doc = rule_;
    const auto line = [](const QLineEdit* field) {
        return std::string(store::kit::text::trim(std_text(field->text())));
    };
    doc["id"] = line(id_);
    doc["name"] = line(name_);
    doc["sort_name"] = line(sort_name_);
    doc["url"] = line(url_);
    doc["organizer"] = line(organizer_);
    doc["year"] = year_->value();
    for (std::size_t i = 0; i < 3; ++i)
        doc["points"][std::string(EDITOR_POINT_FAMILIES[i])] = points_[i]->value();
    doc["duplicate"]["enabled"] = duplicate_enabled_->isChecked();
    // The check box is hidden for format 2, where the duplicate fields of the event decide, so a
    // by_mode already in the document is left as it is.
    if (!is_schema_two(rule_)) doc["duplicate"]["by_mode"] = by_mode_->isChecked();

    // The first multiplier: its four inputs, and the extraction rules kept as they are. The object is
    // rewritten in place so that its keys keep their order in the file.
    Document& m1 = doc["multi1"];
    if (!m1.is_object()) m1 = Document::object();
    // Drops every key but the five known ones. erase() returns the iterator after the removed
    // entry, so the loop must not advance a second time.
    for (auto it = m1.begin(); it != m1.end();) {
        const std::string& key = it.key();
        it = key == "kind" || key == "start" || key == "length" || key == "per_band" || key == "rules"
                 ? std::next(it)
                 : m1.erase(it);
    }
    m1["kind"] = selected_value(multi1_kind_, EDITOR_MULTI1_KINDS);
    m1["start"] = multi1_start_->value();
    m1["length"] = multi1_length_->value();
    m1["per_band"] = multi1_per_band_->isChecked();

    doc["multi2"]["kind"] = selected_value(multi2_kind_, EDITOR_MULTI2_KINDS);
    doc["multi2"]["value"] = multi2_value_->value();
    doc["formula"] = selected_value(formula_, EDITOR_FORMULAS);
    Document& conditions = doc["conditions"];
    // Bounded by the table and by the list, so a row without an entry is skipped. A missing list
    // leaves no array here and the loop does not run.
    for (int row = 0; row < conditions_->rowCount() && conditions.is_array() &&
                      static_cast<std::size_t>(row) < conditions.size();
         ++row) {
        if (const auto* box = qobject_cast<QDoubleSpinBox*>(conditions_->cellWidget(row, 1)))
            conditions[static_cast<std::size_t>(row)]["points"] = box->value();
    }
    // These two keys are optional. Where rule_ has no organizer and the field is empty, the key is
    // removed again; otherwise merely opening such a rule would make it differ from baseline_. An
    // existing key stays, even when its text is now empty.
    for (const char* key : {"sort_name", "organizer"}) {
        if (doc[key].get_ref<const std::string&>().empty() && !rule_.contains(key)) doc.erase(key);
    }
    validate(doc);
    return doc;
}

// Rebuilds the table from rule_, with new spin boxes. Points typed into the old boxes vanish with
// them, so the editing methods call sync_points() beforehand.
void RuleEditor::draw_conditions() {
    const int current = conditions_->currentRow();
    conditions_->setRowCount(0);
    if (const Document* list = detail::member(&rule_, "conditions"); list != nullptr && list->is_array()) {
        conditions_->setRowCount(static_cast<int>(list->size()));
        int row = 0;
        for (const Document& entry : *list) {
            const Document* when = detail::member(&entry, "when");
            const QString text = qt_text(when == nullptr ? std::string() : describe(*when));
            auto* item = new QTableWidgetItem(text);
            item->setToolTip(app::kit::plain_tooltip(text));
            conditions_->setItem(row, 0, item);
            conditions_->setCellWidget(row, 1, spin(spin_number(detail::member(&entry, "points")), DECIMAL));
            ++row;
        }
    }
    // The row number is restored, not the entry: after a removal the entry that moved up is
    // selected, and after removing the last one nothing is.
    if (current >= 0 && current < conditions_->rowCount()) conditions_->selectRow(current);
    const Document* second = detail::member(detail::member(&rule_, "multi2"), "condition");
    second_condition_->setText(qt_text("条件: " + (second == nullptr ? std::string() : describe(*second))));
}

// Takes the typed points into rule_ without validating, unlike collect(), so conditions can be
// edited while other fields are still incomplete.
void RuleEditor::sync_points() {
    Document* list = &rule_["conditions"];
    if (!list->is_array()) return;
    for (int row = 0; row < conditions_->rowCount() && static_cast<std::size_t>(row) < list->size(); ++row) {
        if (const auto* box = qobject_cast<QDoubleSpinBox*>(conditions_->cellWidget(row, 1)))
            (*list)[static_cast<std::size_t>(row)]["points"] = box->value();
    }
}

// Returns nothing when the dialog is cancelled; callers then leave the rule's conditions
// unchanged.
std::optional<Document> RuleEditor::ask_condition(const Document& condition) {
    ConditionDialog dialog(condition, this);
    if (app::kit::exec_dialog(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.result_value;
}

void RuleEditor::add_condition() {
    sync_points();
    const auto when = ask_condition(empty_all());
    if (!when) return;
    Document& list = rule_["conditions"];
    if (!list.is_array()) list = Document::array();
    // A new condition starts with one point at the end of the list. Since the first match from the
    // top wins, it applies only where no earlier condition does.
    list.push_back(Document{{"when", *when}, {"points", 1.0}});
    draw_conditions();
    conditions_->selectRow(conditions_->rowCount() - 1);
}

void RuleEditor::edit_condition() {
    const int row = conditions_->currentRow();
    if (row < 0 || !rule_["conditions"].is_array()) return;
    sync_points();
    // The reference is held while the condition dialog is open, so nothing may add or remove list
    // entries in the meantime.
    Document& entry = rule_["conditions"][static_cast<std::size_t>(row)];
    const Document* when = detail::member(&entry, "when");
    // A missing condition opens as an empty one; the entry gets its "when" only once the dialog is
    // accepted.
    const auto edited = ask_condition(when == nullptr ? empty_all() : *when);
    if (!edited) return;
    entry["when"] = *edited;
    draw_conditions();
}

void RuleEditor::remove_condition() {
    const int row = conditions_->currentRow();
    if (row < 0 || !rule_["conditions"].is_array()) return;
    sync_points();
    rule_["conditions"].erase(static_cast<std::size_t>(row));
    draw_conditions();
}

// Swaps the selected entry with its neighbour. The order matters because the first matching
// condition gives the points: row 2 with step -1 changes places with row 1 and is then tried
// before it.
void RuleEditor::move_condition(int step) {
    const int row = conditions_->currentRow();
    const int other = row + step;
    // The test on row is needed beside the one on other: with nothing selected row is -1, and a
    // step of 1 would give the valid-looking row 0.
    if (row < 0 || other < 0 || other >= conditions_->rowCount() || !rule_["conditions"].is_array()) return;
    sync_points();
    std::swap(rule_["conditions"][static_cast<std::size_t>(row)],
              rule_["conditions"][static_cast<std::size_t>(other)]);
    draw_conditions();
    // draw_conditions() restores the old row number, so the selection is moved on to follow the
    // entry. Repeated clicks then keep shifting the same condition.
    conditions_->selectRow(other);
}

void RuleEditor::edit_second() {
    // The condition line is redrawn with the table, so the typed points are taken in first.
    sync_points();
    const Document* current = detail::member(detail::member(&rule_, "multi2"), "condition");
    const auto edited = ask_condition(current == nullptr ? empty_all() : *current);
    if (!edited) return;
    rule_["multi2"]["condition"] = *edited;
    draw_conditions();
}

// Opens the scoring dialog on a collected copy. A format 1 rule is first turned into a format 2
// section, but the copy replaces rule_ only after the dialog is accepted and the result validates.
void RuleEditor::edit_scoring() {
    // Unapplied JSON text would be overwritten by populate() at the end, so it has to be taken in
    // first.
    if (json_modified()) throw std::invalid_argument(std::string(EDITOR_JSON_FIRST));
    Document doc = collect();
    Document section;
    if (!is_schema_two(doc)) {
        const Document& m1 = doc["multi1"];
        // Of the old kinds only whole, digits and slice can be carried over; off has nothing to
        // convert and registered depends on separate extraction rules.
        const std::string kind = detail::text_of(detail::member(&m1, "kind"));
        if (kind == "off")
            throw std::invalid_argument(
                "拡張採点には1種類以上のマルチを指定します。先に第一マルチを設定してください。");
        if (kind == "registered")
            throw std::invalid_argument(
                "登録抽出ルールからの自動変換には未対応です。既存ルールを保存し、JSONで形式2を作成してくださ"
                "い。");
        if (!app::kit::ask_yes_no(
                prompter_, "拡張形式へ変更",
                "形式2に変更します。対象条件に合う0点交信もマルチ対象になります。続けますか？", false))
            return;
        // The first multiplier becomes a single set over the received number. A slice with start 0
        // and length 2 keeps exactly these values, and its condition is the empty one.
        Document set = Document::object();
        set["id"] = "multi";
        set["source"] = "exchange";
        set["kind"] = m1["kind"];
        set["start"] = m1["start"];
        set["length"] = m1["length"];
        set["per_band"] = m1["per_band"];
        set["when"] = empty_all();
        section = Document::object();
        section["eligible"] = empty_all();
        section["multipliers"] = Document::array({set});
        section["bonus"] = 0.0;
    } else {
        section = doc["scoring"];
    }
    const auto edited = sub_editors_.scoring(section, this);
    if (!edited) return;
    // The format changes only here, after acceptance, so cancelling the dialog leaves a format 1
    // rule in format 1.
    doc["schema"] = 2;
    // The multiplier now lives in the scoring section, so the old field is switched off.
    doc["multi1"]["kind"] = "off";
    doc["scoring"] = *edited;
    validate(doc);
    rule_ = std::move(doc);
    populate();
}

void RuleEditor::edit_extraction() {
    // Read straight from rule_, as no form input mirrors these rules. collect() carries them on
    // because it keeps the "rules" key of multi1.
    const Document* rules = detail::member(detail::member(&rule_, "multi1"), "rules");
    const auto edited = sub_editors_.extraction(rules == nullptr ? Document::array() : *rules, this);
    if (!edited) return;
    rule_["multi1"]["rules"] = *edited;
}

void RuleEditor::edit_category_rules() {
    if (json_modified()) throw std::invalid_argument(std::string(EDITOR_JSON_FIRST));
    Document doc = collect();
    // Checked before doc["event"] is used, because operator[] on a mutable document would insert a
    // null entry for a missing key.
    if (!doc.contains("event"))
        throw std::invalid_argument(
            "大会・部門定義がありません。先にJSONで開催区間と部門を設定してください。");
    const auto edited = sub_editors_.categories(doc["event"], this);
    if (!edited) return;
    doc["event"] = *edited;
    // Runs before the assignment to rule_: if the edited event does not fit the rest of the rule,
    // the exception leaves the earlier state in place.
    validate(doc);
    rule_ = std::move(doc);
    populate();
}

// Refuses while the JSON tab holds unapplied typing, which the new text would overwrite.
void RuleEditor::to_json() {
    if (json_modified())
        throw std::invalid_argument("JSONが変更されています。先に「JSONを検証して画面へ反映」してください。");
    // If the form does not validate, collect() throws here, and both rule_ and the JSON text stay
    // as they were.
    rule_ = collect();
    json_->setPlainText(editor_json_text(rule_));
    json_->document()->setModified(false);
    set_status("画面の値をJSONへ反映しました。");
}

void RuleEditor::from_json() {
    // A text that loads() rejects throws before rule_ is assigned, so the typed text remains for
    // correction. On success the JSON wins over form inputs that were not collected.
    rule_ = loads(std_text(json_->toPlainText()));
    populate();
    set_status("JSONを検証し、画面に反映しました。");
}

// Writes the collected rule, then makes it the new working copy and baseline. If collecting or
// storing throws, path, snapshot and baseline keep their old values.
void RuleEditor::save(bool as_new) {
    if (json_modified()) throw std::invalid_argument("JSONの変更を先に画面へ反映してください。");
    Document doc = collect();
    // Saving under a new name passes neither path nor snapshot, so the store is not told of the
    // file opened before. A normal save hands over both.
    auto [written, fresh] = as_new ? store_.save(doc) : store_.save(doc, path_, snapshot_);
    path_ = written;
    saved_path = written;
    // The next save has to start from the state just written, so the old snapshot is replaced
    // together with the path.
    snapshot_ = std::move(fresh);
    // Copied here and moved only on the next line; swapping the two would leave rule_ with a
    // moved-from document.
    rule_ = doc;
    baseline_ = std::move(doc);
    populate();
    // A catalog warning takes the place of the success message. It is set after populate(), which
    // writes its own status for format 2.
    set_status(store_.catalog_warning.empty() ? "保存しました: " + store::kit::path_utf8(written)
                                              : store_.catalog_warning);
}

bool RuleEditor::dirty() {
    if (json_modified()) return true;
    Document collected;
    // Input that cannot be collected has no comparable value. It counts as a change, so that
    // closing asks instead of silently dropping it.
    if (app::logic::failure_of([&] { collected = collect(); })) return true;
    return !authoring::same_value(collected, baseline_);
}

// Asks only when something would be lost. Declining returns without calling the base class, which
// keeps the dialog open; Escape arrives here as well as the close button.
void RuleEditor::reject() {
    if (dirty() &&
        !app::kit::ask_yes_no(prompter_, "変更を破棄", "未保存の変更を破棄して閉じますか？", false))
        return;
    SafeDialog::reject();
}

}  // namespace kavlo::contest
