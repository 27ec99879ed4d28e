/*
 * Lets the user manage Cabrillo output templates: a list dialog finds and opens them, and an
 * editor dialog changes one as form fields, tables or raw JSON. A template is one JSON document.
 * It is spread over the widgets, gathered again from them, checked and only then handed to the
 * store. The JSON text box is a second view of the same document; while it holds unapplied typing,
 * saving and refilling it are refused. The file path and snapshot received on reading or saving
 * travel with the document, so the next save can hand them back to the store.
 */
#include "app/contest/template_dialogs.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "app/contest/rule_form.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/logic/failures.h"
#include "contest/rules/authoring.h"
#include "contest/rules/cabrillo_template.h"
#include "contest/rules/rule_management.h"
#include "contest/rules/template_store.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"

namespace kavlo::contest {

namespace fs = std::filesystem;
namespace ct = cabrillo_template;
using app::kit::qt_text;
using app::kit::std_text;

namespace template_forms {

constexpr std::array<std::string_view, 2> VERSIONS = {"3.0", "2.0"};
constexpr std::array<std::string_view, 3> ENCODINGS = {"ascii", "utf-8", "cp932"};
// FREQUENCIES holds the values written to the template and FREQUENCY_LABELS the texts shown for
// them. The two are paired by position, so an entry added or moved in one needs the same change in
// the other.
constexpr std::array<std::string_view, 2> FREQUENCIES = {"band", "actual"};
constexpr std::array<std::string_view, 2> FREQUENCY_LABELS = {"バンド識別値を使用可",
                                                              "HF実周波数を必須（VHF以上はバンド）"};
// Paired by position with ALIGN_LABELS, as the frequency lists are: "right" belongs to 右寄せ.
constexpr std::array<std::string_view, 2> ALIGNS = {"left", "right"};
constexpr std::array<std::string_view, 2> ALIGN_LABELS = {"左寄せ", "右寄せ"};
// The version tags a version change puts in front marked as required.
const std::set<std::string, std::less<>> REQUIRED_CATEGORY_TAGS = {
    "CATEGORY", "CATEGORY-OPERATOR", "CATEGORY-BAND", "CATEGORY-MODE", "CATEGORY-POWER"};

std::string trimmed(const QString& text) {
    const std::string whole = std_text(text);
    return std::string(store::kit::text::trim(whole));
}

// A cell that never received an item has a null item in Qt; it reads as empty text here, so
// callers need no check of their own.
QString cell_text(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item == nullptr ? QString() : item->text();
}

// The item has no owner until it is passed to setItem(), which gives it to the table.
QTableWidgetItem* text_cell(const std::string& text) { return new QTableWidgetItem(qt_text(text)); }

// The choices of a header cell: split at ",", each piece trimmed, empty pieces dropped.
Document choices_of(const QString& text) {
    // The text "LOW, ,HIGH" gives ["LOW", "HIGH"], and empty text gives an empty array rather than
    // null.
    Document out = Document::array();
    for (const QString& piece : text.split(u',')) {
        std::string value = trimmed(piece);
        if (!value.empty()) out.push_back(std::move(value));
    }
    return out;
}

// Turns a choices array back into the text that choices_of() splits. A value that is not an array
// gives empty text, and entries that are not strings are skipped.
QString joined_choices(const Document& choices) {
    QStringList pieces;
    if (choices.is_array())
        for (const Document& choice : choices)
            if (choice.is_string()) pieces << qt_text(choice.get<std::string>());
    return pieces.join(u',');
}

// A missing member, or one of another type, reads as empty text. This lets the form and the list
// show an incomplete document instead of throwing halfway through.
std::string text_member(const Document& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Only JSON integers count: 3 is taken, while 3.5, "3" or a missing member gives the fallback.
int int_member(const Document& object, std::string_view key, int fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// Whole-row, single selection matches remove() and move(), which act on the table's one current
// row.
void setup_table(QTableWidget* table, const QStringList& labels) {
    table->setColumnCount(static_cast<int>(labels.size()));
    table->setHorizontalHeaderLabels(labels);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
}

}  // namespace template_forms

// ---- editor -------------------------------------------------------------------------------------

TemplateEditor::TemplateEditor(TemplateStore& store, app::kit::Prompter& prompter,
                               std::optional<Document> tmpl, std::optional<fs::path> path,
                               std::optional<store::storage::Snapshot> snapshot, QWidget* parent)
    : SafeDialog(parent),
      store_(store),
      prompter_(prompter),
      value_(tmpl ? std::move(*tmpl) : ct::default_template()),
      baseline_(value_),
      path_(std::move(path)),
      snapshot_(std::move(snapshot)) {
    // value_ is the document being edited, either the one passed in or the default template, and
    // baseline_ is the state dirty() compares against. An absent path and snapshot mean that the
    // document has no file yet.
    setWindowTitle(qt_text("Cabrillo出力テンプレート編集"));
    auto* layout = new QVBoxLayout(this);
    QLabel* note = app::kit::wrapped_label(
        qt_text("規約は毎年改定される可能性があります。参照年と主催者指定の列構成を確認してください。"));
    note->setStyleSheet("color: #b32020;");
    layout->addWidget(note);

    auto* tabs = new QTabWidget;
    tabs->setObjectName("template_tabs");
    tabs->addTab(build_basic_tab(), qt_text("基本"));
    headers_ = new QTableWidget(0, 4);
    headers_->setObjectName("template_headers");
    template_forms::setup_table(
        headers_, {qt_text("タグ"), qt_text("必須"), qt_text("初期値"), qt_text("候補（カンマ区切り）")});
    // Room for the longest Cabrillo tag and its cell's margins.
    headers_->setColumnWidth(
        0, headers_->fontMetrics().horizontalAdvance(QStringLiteral("CATEGORY-TRANSMITTER")) + 24);
    // headers_ is assigned before this call, as columns_ and modes_ are before theirs, because the
    // tab's buttons look the table up again through table() when they are clicked.
    tabs->addTab(build_table_tab(Table::headers, headers_, nullptr), qt_text("ヘッダー定義"));
    columns_ = new QTableWidget(0, 5);
    columns_->setObjectName("template_columns");
    template_forms::setup_table(columns_, {qt_text("項目"), qt_text("幅"), qt_text("寄せ"),
                                           qt_text("部分番号"), qt_text("固定文字")});
    // Room for the longest source label in its drop-down.
    columns_->setColumnWidth(0, 150);
    columns_->setColumnWidth(2, 110);
    app::kit::fit_header_titles(*columns_->horizontalHeader());
    tabs->addTab(
        build_table_tab(
            Table::columns, columns_,
            app::kit::wrapped_label(qt_text(
                "列間は半角スペース1個。幅超過はエラー。部分番号0＝全文、1以降＝空白区切りの何番目か。"))),
        qt_text("QSO列"));
    modes_ = new QTableWidget(0, 2);
    modes_->setObjectName("template_modes");
    template_forms::setup_table(modes_, {qt_text("元MODE"), qt_text("出力MODE（2文字）")});
    tabs->addTab(build_table_tab(Table::modes, modes_, nullptr), qt_text("MODE対応"));

    auto* json_tab = new QWidget;
    auto* json_layout = new QVBoxLayout(json_tab);
    json_ = new QPlainTextEdit;
    json_->setObjectName("template_json");
    json_->setLineWrapMode(QPlainTextEdit::NoWrap);
    json_layout->addWidget(json_, 1);
    auto* json_buttons = new QHBoxLayout;
    // These two buttons are the only way between the form and the JSON text. Neither side follows
    // the other while the user types, so each transfer is an explicit step that can fail and
    // report why.
    QPushButton* to_json_button = app::kit::button(qt_text("画面の値をJSONへ"), [this] { to_json(); });
    to_json_button->setObjectName("template_to_json");
    QPushButton* from_json_button =
        app::kit::button(qt_text("JSONを検証して画面へ反映"), [this] { from_json(); });
    from_json_button->setObjectName("template_from_json");
    json_buttons->addWidget(to_json_button);
    json_buttons->addWidget(from_json_button);
    json_buttons->addStretch(1);
    json_layout->addLayout(json_buttons);
    tabs->addTab(json_tab, qt_text("JSON"));
    layout->addWidget(tabs, 1);

    status_ = app::kit::wrapped_label(QString());
    status_->setObjectName("template_status");
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* save_button = app::kit::button(qt_text("保存"), [this] { save(false); });
    save_button->setObjectName("template_save");
    QPushButton* save_as_button = app::kit::button(qt_text("別名保存"), [this] { save(true); });
    save_as_button->setObjectName("template_save_as");
    QPushButton* close_button = app::kit::button(qt_text("閉じる"), [this] { reject(); });
    close_button->setObjectName("template_close");
    buttons->addWidget(save_button);
    buttons->addWidget(save_as_button);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    resize(1040, 690);
    // Has to come last: populate() writes to the fields, the three tables and the JSON box, so all
    // of them must exist by now.
    populate();
}

TemplateEditor::~TemplateEditor() = default;

QWidget* TemplateEditor::build_basic_tab() {
    auto* tab = new QWidget;
    auto* form = new QFormLayout(tab);
    // Adds one labelled text row and returns its field. The object name is set here so that a
    // field can be found by name from outside.
    const auto line = [&](const char* name, const char* label) {
        auto* field = new QLineEdit;
        field->setObjectName(name);
        form->addRow(qt_text(label), field);
        return field;
    };
    id_ = line("template_id", "識別子");
    name_ = line("template_name", "名称");
    url_ = line("template_url", "参照URL");
    contest_ = line("template_contest", "CONTEST初期値");
    rule_id_ = line("template_rule_id", "関連する採点ルールID（任意）");
    year_ = spin(2026);
    year_->setObjectName("template_year");
    // A spin box clamps what it is given, so the range has to stand before populate() sets the
    // year. A template with the year 1800 is shown, and later collected, as 1900.
    year_->setRange(1900, 9999);
    form->addRow(qt_text("参照年"), year_);
    version_ = combo(template_forms::VERSIONS);
    version_->setObjectName("template_version");
    form->addRow(qt_text("Cabrillo版"), version_);
    // Picking another version in the box above leaves the header rows as they are. They are
    // exchanged only through this button, because that discards what was typed in them.
    QPushButton* swap =
        app::kit::button(qt_text("選択版の標準ヘッダー欄へ変更"), [this] { change_version_headers(); });
    swap->setObjectName("template_version_headers");
    form->addRow(QString(), swap);
    encoding_ = combo(template_forms::ENCODINGS);
    encoding_->setObjectName("template_encoding");
    form->addRow(qt_text("文字コード（主催者の指定）"), encoding_);
    frequency_ = combo(template_forms::FREQUENCY_LABELS);
    frequency_->setObjectName("template_frequency");
    form->addRow(qt_text("周波数"), frequency_);
    return tab;
}

// Wraps a table with its row buttons and an optional note below it; a null note is left out.
// Adding the widgets to the layout makes them children of the tab, which then deletes them.
QWidget* TemplateEditor::build_table_tab(Table which, QTableWidget* table, QWidget* note) {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(table, 1);
    if (note != nullptr) layout->addWidget(note);
    auto* buttons = new QHBoxLayout;
    // The buttons capture which table is meant, not a pointer to it, so add, remove and move share
    // one implementation for the three tables.
    buttons->addWidget(app::kit::button(qt_text("追加"), [this, which] { add_row(which); }));
    buttons->addWidget(app::kit::button(qt_text("削除"), [this, which] { remove(which); }));
    buttons->addWidget(app::kit::button(qt_text("上へ"), [this, which] { move(which, -1); }));
    buttons->addWidget(app::kit::button(qt_text("下へ"), [this, which] { move(which, +1); }));
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return tab;
}

QTableWidget* TemplateEditor::table(Table which) const {
    switch (which) {
        case Table::headers:
            return headers_;
        case Table::columns:
            return columns_;
        // Leaves the switch for the return below it, so the function returns a table on every
        // path.
        case Table::modes:
            break;
    }
    return modes_;
}

QString TemplateEditor::status_text() const { return status_->text(); }

void TemplateEditor::show_status(const std::string& text) { status_->setText(qt_text(text)); }

// Appends one row at the end, filled from `row`, or with starting values if it is null, as when
// the add button is pressed. Callers that refill a table must empty it first. The cell layout has
// to agree with rows(), which reads the same columns back.
void TemplateEditor::add_row(Table which, const Document* row) {
    QTableWidget* t = table(which);
    const int r = t->rowCount();
    t->insertRow(r);
    const Document empty = Document::object();
    const Document& entry = row != nullptr ? *row : empty;
    switch (which) {
        case Table::headers: {
            t->setItem(r, 0, template_forms::text_cell(template_forms::text_member(entry, "tag")));
            auto* required = new QTableWidgetItem;
            // Without the editable flag the cell can be ticked but not typed into, which suits a
            // column that rows() reads only as a check state.
            required->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            const auto it = entry.find("required");
            // Only a JSON true ticks the box; a missing member or the text "true" leaves it clear.
            required->setCheckState(it != entry.end() && it->is_boolean() && it->get<bool>() ? Qt::Checked
                                                                                             : Qt::Unchecked);
            t->setItem(r, 1, required);
            t->setItem(r, 2, template_forms::text_cell(template_forms::text_member(entry, "default")));
            const auto choices = entry.find("choices");
            t->setItem(r, 3,
                       new QTableWidgetItem(
                           choices == entry.end() ? QString() : template_forms::joined_choices(*choices)));
            break;
        }
        case Table::columns: {
            // A new column starts as a left-aligned literal of width 3 with part 0. A row from a
            // document passes its own source and alignment instead, even when they are missing and
            // so read as empty text.
            QComboBox* source = combo(SOURCE_LABELS);
            select_value(source, ct::SOURCES,
                         row != nullptr ? template_forms::text_member(entry, "source") : "literal");
            // rows() uses the widgets in cells 0 to 3 without a null check, so every column row
            // must be given all four of them. The table owns them and deletes them with the row.
            t->setCellWidget(r, 0, source);
            QSpinBox* width = spin(template_forms::int_member(entry, "width", 3));
            // Raises or lowers a stored width that is out of range: a width of 0 becomes 1 here
            // and is collected as 1.
            width->setRange(1, 100);
            t->setCellWidget(r, 1, width);
            QComboBox* align = combo(template_forms::ALIGN_LABELS);
            select_value(align, template_forms::ALIGNS,
                         row != nullptr ? template_forms::text_member(entry, "align") : "left");
            t->setCellWidget(r, 2, align);
            QSpinBox* part = spin(template_forms::int_member(entry, "part", 0));
            // 0 stands for the whole text and 1 upward for the nth piece between blanks, as the
            // note under the table tells the user.
            part->setRange(0, 20);
            t->setCellWidget(r, 3, part);
            t->setItem(r, 4, template_forms::text_cell(template_forms::text_member(entry, "literal")));
            break;
        }
        case Table::modes:
            t->setItem(r, 0, template_forms::text_cell(template_forms::text_member(entry, "mode")));
            t->setItem(r, 1, template_forms::text_cell(template_forms::text_member(entry, "cabrillo")));
            break;
    }
}

// Reads a table back into an array of objects, in row order and in the shape add_row() accepts.
// move() depends on this round trip, so a member added to one of the two must be added to the
// other, or moving a row would drop it.
Document TemplateEditor::rows(Table which) const {
    const QTableWidget* t = table(which);
    Document out = Document::array();
    for (int r = 0; r < t->rowCount(); ++r) {
        switch (which) {
            case Table::headers: {
                const QTableWidgetItem* required = t->item(r, 1);
                // Tags and choices are trimmed, but the default value is kept exactly as typed,
                // outer blanks included. The literal of a QSO column is treated the same way
                // below.
                out.push_back({{"tag", template_forms::trimmed(template_forms::cell_text(t, r, 0))},
                               {"required", required != nullptr && required->checkState() == Qt::Checked},
                               {"default", std_text(template_forms::cell_text(t, r, 2))},
                               {"choices", template_forms::choices_of(template_forms::cell_text(t, r, 3))}});
                break;
            }
            case Table::columns:
                out.push_back(
                    {{"source", selected_value(qobject_cast<QComboBox*>(t->cellWidget(r, 0)), ct::SOURCES)},
                     {"width", qobject_cast<QSpinBox*>(t->cellWidget(r, 1))->value()},
                     {"align",
                      selected_value(qobject_cast<QComboBox*>(t->cellWidget(r, 2)), template_forms::ALIGNS)},
                     {"part", qobject_cast<QSpinBox*>(t->cellWidget(r, 3))->value()},
                     {"literal", std_text(template_forms::cell_text(t, r, 4))}});
                break;
            case Table::modes:
                out.push_back({{"mode", template_forms::trimmed(template_forms::cell_text(t, r, 0))},
                               {"cabrillo", template_forms::trimmed(template_forms::cell_text(t, r, 1))}});
                break;
        }
    }
    return out;
}

void TemplateEditor::remove(Table which) {
    QTableWidget* t = table(which);
    // currentRow() is -1 when no cell is current, for example in an empty table, and then nothing
    // is removed.
    const int r = t->currentRow();
    if (r >= 0) t->removeRow(r);
}

// Moves the current row by `step`, -1 for up and +1 for down. Some cells hold widgets rather than
// items, so the rows are read into a document, two entries are swapped there and the table is
// built anew.
void TemplateEditor::move(Table which, int step) {
    QTableWidget* t = table(which);
    const int r = t->currentRow();
    const int other = r + step;
    // Row 0 moved up gives -1, and the last row moved down gives rowCount(); both stop here, as
    // does having no current row.
    if (r < 0 || other < 0 || other >= t->rowCount()) return;
    Document entries = rows(which);
    std::swap(entries[static_cast<std::size_t>(r)], entries[static_cast<std::size_t>(other)]);
    t->setRowCount(0);
    for (const Document& entry : entries) add_row(which, &entry);
    // Keeps the moved entry current, so pressing the button again moves the same entry on: from
    // row 2 to 1, then to 0.
    t->setCurrentCell(other, 0);
    t->selectRow(other);
}

// Shows value_ in every widget and replaces whatever the user had typed there. Edits that should
// survive must therefore be in value_ before the call, as save() and from_json() arrange.
void TemplateEditor::populate() {
    id_->setText(qt_text(template_forms::text_member(value_, "id")));
    name_->setText(qt_text(template_forms::text_member(value_, "name")));
    url_->setText(qt_text(template_forms::text_member(value_, "url")));
    contest_->setText(qt_text(template_forms::text_member(value_, "contest")));
    rule_id_->setText(qt_text(template_forms::text_member(value_, "rule_id")));
    year_->setValue(template_forms::int_member(value_, "year", 2026));
    select_value(version_, template_forms::VERSIONS, template_forms::text_member(value_, "version"));
    select_value(encoding_, template_forms::ENCODINGS, template_forms::text_member(value_, "encoding"));
    select_value(frequency_, template_forms::FREQUENCIES, template_forms::text_member(value_, "frequency"));
    // Each table is emptied before it is filled because add_row() only appends; without this a
    // second call would show every entry twice.
    headers_->setRowCount(0);
    if (const auto it = value_.find("headers"); it != value_.end() && it->is_array())
        for (const Document& entry : *it) add_row(Table::headers, &entry);
    columns_->setRowCount(0);
    if (const auto it = value_.find("columns"); it != value_.end() && it->is_array())
        for (const Document& entry : *it) add_row(Table::columns, &entry);
    modes_->setRowCount(0);
    // In the document the modes are one object, {mode: output}, while the table works with a row
    // object for each pair. collect() turns the rows back into the single object.
    if (const auto it = value_.find("modes"); it != value_.end() && it->is_object()) {
        for (const auto& [mode, cabrillo] : it->items()) {
            // An output value that is not a string is shown as an empty cell.
            const Document entry = {{"mode", mode},
                                    {"cabrillo", cabrillo.is_string() ? cabrillo : Document("")}};
            add_row(Table::modes, &entry);
        }
    }
    json_->setPlainText(qt_text(ct::dumps(value_)));
    // The modified flag means that the user has typed JSON which the form does not show yet. The
    // text was just generated from value_, so the flag has to be clear, or save() and to_json()
    // would refuse to run.
    json_->document()->setModified(false);
}

// Builds a document from the form and throws if it is not acceptable; value_ stays untouched.
// Callers run it inside failure_of(), where a failure becomes a status text, or in dirty() counts
// as a change.
Document TemplateEditor::collect() const {
    // Starting from value_ instead of an empty object keeps members that have no field in the
    // form.
    Document out = value_;
    out["id"] = template_forms::trimmed(id_->text());
    out["name"] = template_forms::trimmed(name_->text());
    out["url"] = template_forms::trimmed(url_->text());
    out["contest"] = template_forms::trimmed(contest_->text());
    out["rule_id"] = template_forms::trimmed(rule_id_->text());
    out["year"] = year_->value();
    out["version"] = selected_value(version_, template_forms::VERSIONS);
    out["encoding"] = selected_value(encoding_, template_forms::ENCODINGS);
    out["frequency"] = selected_value(frequency_, template_forms::FREQUENCIES);
    out["headers"] = rows(Table::headers);
    out["columns"] = rows(Table::columns);
    Document modes = Document::object();
    for (const Document& row : rows(Table::modes)) {
        const std::string mode = row["mode"].get<std::string>();
        // An object can hold a key once, so a second row with the same mode would silently replace
        // the first. Two rows with the mode left blank count as duplicates too, since both have
        // the key "".
        if (modes.contains(mode)) throw std::invalid_argument("元MODEが重複しています。");
        modes[mode] = row["cabrillo"];
    }
    out["modes"] = std::move(modes);
    ct::validate(out);
    return out;
}

// Replaces the category headers of both versions by the standard set of the chosen one and leaves
// other headers alone. Only the table changes; value_ follows when the form is next collected.
void TemplateEditor::change_version_headers() {
    if (!app::kit::ask_yes_no(
            prompter_, "ヘッダーを変更",
            "版固有の部門ヘッダーを入れ替えます。入力済みの該当ヘッダーは破棄されます。続けますか？", false))
        return;
    // Tests against both version lists, because the table may hold tags of the version being left
    // as well as of the one being chosen.
    const auto version_tag = [](std::string_view tag) {
        return std::find(ct::V3.begin(), ct::V3.end(), tag) != ct::V3.end() ||
               std::find(ct::V2.begin(), ct::V2.end(), tag) != ct::V2.end();
    };
    Document kept = Document::array();
    for (const Document& row : rows(Table::headers))
        if (!version_tag(row["tag"].get<std::string>())) kept.push_back(row);
    Document entries = Document::array();
    // Appends a fresh row for a tag: its standard values as choices, an empty default, and the
    // required tick if the tag is in REQUIRED_CATEGORY_TAGS. That set compares with std::less<>,
    // so a string_view can be looked up without making a string.
    const auto put = [&](std::string_view tag) {
        Document choices = Document::array();
        for (const std::string_view value : ct::standard_values(tag)) choices.push_back(std::string(value));
        entries.push_back({{"tag", std::string(tag)},
                           {"required", template_forms::REQUIRED_CATEGORY_TAGS.count(tag) > 0},
                           {"default", ""},
                           {"choices", std::move(choices)}});
    };
    if (selected_value(version_, template_forms::VERSIONS) == "3.0") {
        for (const std::string_view tag : ct::V3) put(tag);
    } else {
        for (const std::string_view tag : ct::V2) put(tag);
    }
    // Headers that belong to neither version follow the standard ones, in the order they had among
    // themselves.
    for (Document& row : kept) entries.push_back(std::move(row));
    headers_->setRowCount(0);
    for (const Document& entry : entries) add_row(Table::headers, &entry);
}

void TemplateEditor::to_json() {
    // Going on would overwrite JSON the user has typed but not applied, so it has to be applied
    // first.
    if (json_->document()->isModified()) {
        show_status("先にJSONの変更を画面へ反映してください。");
        return;
    }
    // collect() fills a local first, so value_ and the JSON text stay as they were when it fails.
    Document collected;
    if (const auto failure = app::logic::failure_of([&] { collected = collect(); })) {
        show_status(failure->message);
        return;
    }
    value_ = std::move(collected);
    json_->setPlainText(qt_text(ct::dumps(value_)));
    json_->document()->setModified(false);
    show_status("");
}

// Takes the JSON text into the form. If loading fails, value_, the form and the typed text stay as
// they are, so the user can correct the text and try again.
void TemplateEditor::from_json() {
    Document loaded;
    if (const auto failure =
            app::logic::failure_of([&] { loaded = ct::loads(std_text(json_->toPlainText())); })) {
        show_status(failure->message);
        return;
    }
    value_ = std::move(loaded);
    // Edits made in the form since the last transfer are replaced by the JSON content. The text is
    // also written anew from value_, which clears its modified flag and so allows saving again.
    populate();
    show_status("JSONを検証して反映しました。");
}

void TemplateEditor::save(bool as_new) {
    // The form does not contain pending JSON edits, so saving now would write a document without
    // them.
    if (json_->document()->isModified()) {
        show_status("JSONの変更を画面へ反映してください。");
        return;
    }
    Document collected;
    std::pair<fs::path, store::storage::Snapshot> written;
    if (const auto failure = app::logic::failure_of([&] {
            collected = collect();
            // Saving as new passes neither path nor snapshot. Otherwise both go along as they came
            // from the last read or save, and for a template that has no file yet they are empty.
            written = as_new ? store_.save(collected) : store_.save(collected, path_, snapshot_);
        })) {
        show_status(failure->message);
        return;
    }
    // From here on the editor belongs to the file just written, also after saving under another
    // name: the next plain save goes to that file with its new snapshot.
    path_ = written.first;
    saved_path = written.first;
    snapshot_ = std::move(written.second);
    value_ = collected;
    // Makes the saved state the one dirty() compares with, so closing right after a save asks
    // nothing.
    baseline_ = std::move(collected);
    // Shows the document as it was stored, for example with the blanks around a name trimmed, and
    // brings the JSON text up to date.
    populate();
    show_status("保存しました: " + store::kit::path_utf8(*path_));
}

// Pending JSON counts as a change without a comparison. So does a form that cannot be collected,
// because there is no document to compare, and the user is then asked rather than losing input.
bool TemplateEditor::dirty() const {
    if (json_->document()->isModified()) return true;
    Document collected;
    if (app::logic::failure_of([&] { collected = collect(); })) return true;
    return !authoring::same_value(collected, baseline_);
}

void TemplateEditor::reject() {
    // The question appears only if something changed; answering no keeps the editor open with its
    // contents.
    if (dirty() &&
        !app::kit::ask_yes_no(prompter_, "変更を破棄", "未保存の変更を破棄して閉じますか？", false))
        return;
    SafeDialog::reject();
}

// ---- manager ------------------------------------------------------------------------------------

TemplatesDialog::TemplatesDialog(const fs::path& data_root, app::kit::Prompter& prompter, QWidget* parent)
    : SafeDialog(parent), store_(std::make_unique<TemplateStore>(data_root)), prompter_(prompter) {
    setWindowTitle(qt_text("Cabrillo出力テンプレート管理・編集"));
    auto* layout = new QVBoxLayout(this);
    search_ = new QLineEdit;
    search_->setObjectName("templates_search");
    search_->setPlaceholderText(qt_text("名称・CONTEST・参照年で検索"));
    layout->addWidget(search_);
    list_ = new QListWidget;
    list_->setObjectName("templates_list");
    layout->addWidget(list_, 1);
    status_ = app::kit::wrapped_label(QString());
    status_->setObjectName("templates_status");
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    const auto add = [&](const char* name, const char* text, std::function<void()> slot) {
        QPushButton* b = app::kit::button(qt_text(text), std::move(slot));
        b->setObjectName(name);
        buttons->addWidget(b);
    };
    add("templates_new", "新規作成", [this] { new_template(); });
    add("templates_edit", "編集", [this] { edit(); });
    add("templates_copy", "複製", [this] { copy(); });
    add("templates_refresh", "再読込", [this] { refresh(); });
    buttons->addStretch(1);
    add("templates_close", "閉じる", [this] { reject(); });
    layout->addLayout(buttons);

    // Every change of the search text runs a full refresh, so the folder is read again and the
    // selection is dropped with each keystroke.
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { edit(); });
    resize(900, 590);
    // Needs the search field, the list and the status label, so it follows their creation.
    refresh();
}

TemplatesDialog::~TemplatesDialog() = default;

QString TemplatesDialog::status_text() const { return status_->text(); }

// Rebuilds the list from the files and filters it by the search text, ignoring case. An empty
// search text is contained in every entry and so shows them all.
void TemplatesDialog::refresh() {
    list_->clear();
    const QString needle = search_->text().toCaseFolded();
    QStringList failures;
    // One pass over the folder gives the order and every document (a pending pack journal, which a
    // template folder never has, is finished first).
    if (const auto failure = app::logic::failure_of([&] {
            store_->recover_pack();
            store_->each_listed_locked([&](const fs::path& path, const Document* tmpl,
                                           const store::storage::Snapshot*, const std::string& error) {
                const QString file = qt_text(store::kit::path_utf8(path));
                // A null template means this file could not be used; its name and error are noted
                // and the pass goes on with the next file. Such failures are reported whatever the
                // search text is.
                if (tmpl == nullptr) {
                    failures << qt_text(store::kit::path_utf8(path.filename()) + ": " + error);
                    return;
                }
                // The search runs over this whole line, such as "Name / CONTEST / 2026年版 /
                // Cabrillo 3.0", so a year or a version number finds entries too. A missing year
                // appears as 0.
                const std::string text = template_forms::text_member(*tmpl, "name") + " / " +
                                         template_forms::text_member(*tmpl, "contest") + " / " +
                                         std::to_string(template_forms::int_member(*tmpl, "year", 0)) +
                                         "年版 / Cabrillo " + template_forms::text_member(*tmpl, "version");
                const QString entry = qt_text(text);
                if (!entry.toCaseFolded().contains(needle)) return;
                auto* item = new QListWidgetItem(entry);
                // The path is kept with the entry as UTF-8 text; open() converts it back to find
                // the file, so the visible text can change freely.
                item->setData(Qt::UserRole, file);
                item->setToolTip(app::kit::plain_tooltip(file));
                list_->addItem(item);
            });
        })) {
        // If the pass itself breaks off, its message joins those of single files, and entries
        // added before that stay in the list.
        failures << qt_text(failure->message);
    }
    // With no current row, open() returns without doing anything until the user picks an entry.
    list_->setCurrentRow(-1);
    status_->setText(
        failures.isEmpty()
            ? qt_text(
                  "新規テンプレートの列配置は編集開始用です。主催者指定の書式と照合して保存してください。")
            : failures.join(u'\n'));
}

void TemplatesDialog::new_template() {
    {
        // The inner block destroys the editor before the list is read again. The refresh runs
        // whether or not something was saved.
        TemplateEditor editor(*store_, prompter_, std::nullopt, std::nullopt, std::nullopt, this);
        app::kit::exec_dialog(editor);
    }
    refresh();
}

void TemplatesDialog::open(bool copy) {
    const QListWidgetItem* item = list_->currentItem();
    if (item == nullptr) return;
    const fs::path path = store::kit::utf8_path(std_text(item->data(Qt::UserRole).toString()));
    std::pair<Document, store::storage::Snapshot> read;
    // The document is read from disk now, not taken from the listing, so the editor starts with
    // the present content and the snapshot that belongs to it. On failure the reason is shown and
    // no editor opens.
    if (const auto failure = app::logic::failure_of([&] { read = store_->read(path); })) {
        status_->setText(qt_text(failure->message));
        return;
    }
    {
        std::optional<fs::path> editor_path = path;
        std::optional<store::storage::Snapshot> editor_snapshot = std::move(read.second);
        Document tmpl = std::move(read.first);
        // A copy gets neither path nor snapshot, so the editor holds it as a template without a
        // file and a plain save is not directed at the original.
        if (copy) {
            tmpl = management::copy_of(tmpl);
            editor_path.reset();
            editor_snapshot.reset();
        }
        TemplateEditor editor(*store_, prompter_, std::move(tmpl), std::move(editor_path),
                              std::move(editor_snapshot), this);
        app::kit::exec_dialog(editor);
    }
    refresh();
}

// Returns false only if the dialog could not be built, after telling the user why. True means that
// it was shown and closed, not that a template was changed.
bool run_templates_dialog(const fs::path& data_root, app::kit::Prompter& prompter, QWidget* parent) {
    std::unique_ptr<TemplatesDialog> dialog;
    // Construction creates the store as well, so a failure there is caught here; problems with
    // listing the files are handled in refresh() and appear inside the dialog.
    if (const auto failure = app::logic::failure_of(
            [&] { dialog = std::make_unique<TemplatesDialog>(data_root, prompter, parent); })) {
        prompter.tell(app::kit::Tone::warning, "Cabrillo出力テンプレート管理・編集", failure->message);
        return false;
    }
    app::kit::exec_dialog(*dialog);
    return true;
}

}  // namespace kavlo::contest
