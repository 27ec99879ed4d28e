/*
 * Runs a paged table in which the operator completes the contacts of a selection before
 * submission. The constructor derives the optional columns from the event document, builds the
 * widgets and calls draw(), which fills one page from the log rows and the draft. Typed and ticked
 * cells flow back through edited(), while band choices are written by their own combo boxes; both
 * reach the draft through values_of(). The draft therefore holds the state between pages, and the
 * table is rebuilt from it on each page change. A loading flag keeps the filling of cells from
 * being taken for edits.
 */
#include "app/contest/contest_submit_ui.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/calendar.h"
#include "contest/submission/contest_export.h"
#include "store/kit/text.h"

namespace kavlo::contest {

using app::kit::qt_text;
using app::kit::std_text;

namespace details_dialog_detail {

using store::logfile::QsoField;

// Columns 0 and 1 are read-only log data, 2 to 7 map in order to FIELDS, 8 is the check box, and
// the event-dependent columns start at 9. Headers, widths, draw() and edited() all rely on this
// order, so a column moved in one must move in the others.
constexpr int FIRST_FIELD_COLUMN = 2;
constexpr int CHECKLOG_COLUMN = 8;
constexpr int FIXED_COLUMNS = 9;
constexpr const char* FIXED_HEADERS[FIXED_COLUMNS] = {"日時 JST", "相手コール",   "送信RST",
                                                      "受信RST",  "実周波数 kHz", "TX・送信系列",
                                                      "自局GL",   "相手GL",       "チェックログ X"};
// Covers columns 0 to 7 only; the check box column keeps the table's default width.
constexpr int FIXED_WIDTHS[CHECKLOG_COLUMN] = {145, 110, 85, 85, 120, 80, 95, 95};

// Accepts null and non-objects, so lookups can be nested without checks between the steps. The
// result points into the given document and lives no longer than it does.
const Document* member_of(const Document* object, const char* name) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto it = object->find(name);
    return it == object->end() ? nullptr : &*it;
}

std::string text_of(const Document* value) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Whether any category asks for the operators of its contacts.
bool counts_operators(const Document& event) {
    const Document* categories = member_of(&event, "categories");
    if (categories == nullptr || !categories->is_array()) return false;
    for (const Document& category : *categories) {
        const Document* regional = member_of(&category, "regional");
        // The mere presence of min_operators is enough, whatever its value, whereas
        // operator_assignments has to be a boolean true. A category without "regional" passes null
        // on and matches neither.
        if (member_of(regional, "min_operators") != nullptr) return true;
        const Document* assignments = member_of(regional, "operator_assignments");
        if (assignments != nullptr && assignments->is_boolean() && assignments->get<bool>()) return true;
    }
    return false;
}

// A missing key and a value of another type, such as a tick's bool, both read as empty text.
// Callers that must tell "absent" from "empty" have to look the key up themselves, as draw() does.
std::string value_text(const DraftValues& values, std::string_view key) {
    const auto it = values.find(key);
    if (it == values.end()) return {};
    const auto* text = std::get_if<std::string>(&it->second);
    return text != nullptr ? *text : std::string();
}

bool value_true(const DraftValues& values, std::string_view key) {
    const auto it = values.find(key);
    if (it == values.end()) return false;
    const auto* flag = std::get_if<bool>(&it->second);
    return flag != nullptr && *flag;
}

// Leaves out the editable flag, which a new item has by default; the text can still be selected.
QTableWidgetItem* read_only(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QTableWidgetItem* tick(bool on) {
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    return item;
}

}  // namespace details_dialog_detail

// Works on its own draft, initialised from the given one. A null or non-object event becomes an
// empty object, so later lookups simply find nothing and the optional columns they control stay
// away.
DetailsDialog::DetailsDialog(const Selection& selection, const Draft& given, QWidget* parent,
                             const Document* event)
    : SafeDialog(parent),
      draft(given),
      selection_(selection),
      event_(event != nullptr && event->is_object() ? *event : Document::object()) {
    using namespace details_dialog_detail;
    setWindowTitle(qt_text("提出用の交信情報を補完"));

    const Document* choices = member_of(&event_, "band_choices");
    const bool band_column = choices != nullptr && choices->is_object() && !choices->empty();
    const bool tagged = text_of(member_of(member_of(&event_, "exchange"), "kind")) == "tagged_region";
    const bool operators = tagged || counts_operators(event_);
    const std::string profile = text_of(member_of(member_of(&event_, "regional"), "profile"));
    using Kind = Column::Kind;
    // The order of these pushes fixes the column numbers, and extra_ must be complete before the
    // table is created from its size. With band choices and a tagged exchange, the band is column
    // 9, the operator 10, the birth date 11 and the YL tick 12; without band choices the last
    // three move down to 9, 10 and 11.
    if (band_column) extra_.push_back({"元BAND → 提出用実バンド", "contest_band", Kind::band, 235});
    if (operators) extra_.push_back({"実際の交信担当者（コール・氏名）", "operator_name", Kind::text, 210});
    if (tagged) {
        extra_.push_back({"生年月日 YYYY-MM-DD", "operator_birthdate", Kind::text, 210});
        extra_.push_back({"YL（女性）", "operator_yl", Kind::tick, 100});
    }
    if (const profiles::Profile* record = profiles::find(profile)) {
        for (const profiles::EntryColumn& column : record->entry_columns)
            extra_.push_back({std::string(column.header), std::string(column.key),
                              column.upper ? Kind::upper : Kind::text, 250});
    }

    std::string explanation =
        "周波数は実際に運用した値（kHz）。RST・周波数・GL等の補完は元ログを変更しません。チェックログXは得点"
        "・マル"
        "チから除外し、JARL提出の行頭にXを付けます。";
    if (band_column)
        explanation +=
            " 10G等の区分不明な行は右端で実バンドを指定します。周波数・運用記録を確認し、推測で選ばないでく"
            "ださい。";
    if (operators)
        explanation +=
            tagged
                ? " Yを送った交信には実際の担当者と生年月日又はYLを入力します。Xは年度指定局と照合します。"
                : " 各交信の実際の担当者を入力します。名簿への登録だけでは実交信人数の条件を満たしません。";

    auto* layout = new QVBoxLayout(this);
    note_ = app::kit::wrapped_label(qt_text(explanation));
    layout->addWidget(note_);

    table_ = new QTableWidget(0, FIXED_COLUMNS + static_cast<int>(extra_.size()));
    table_->setObjectName("details_table");
    QStringList headers;
    for (const char* header : FIXED_HEADERS) headers << qt_text(header);
    for (const Column& column : extra_) headers << qt_text(column.header);
    table_->setHorizontalHeaderLabels(headers);
    for (int c = 0; c < CHECKLOG_COLUMN; ++c) table_->setColumnWidth(c, FIXED_WIDTHS[c]);
    for (std::size_t i = 0; i < extra_.size(); ++i)
        table_->setColumnWidth(FIXED_COLUMNS + static_cast<int>(i), extra_[i].width);
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { edited(item); });
    layout->addWidget(table_, 1);

    auto* paging = new QHBoxLayout;
    previous_ = app::kit::button(qt_text("前の100件"), [this] { move_page(-1); });
    page_label_ = app::kit::plain_label({});
    page_label_->setObjectName("details_page_label");
    next_ = app::kit::button(qt_text("次の100件"), [this] { move_page(1); });
    paging->addWidget(previous_);
    paging->addWidget(page_label_);
    paging->addWidget(next_);
    paging->addStretch(1);
    layout->addLayout(paging);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    // Edits are already in the draft by the time this is pressed, so nothing is gathered from the
    // table here.
    apply_ = app::kit::button(qt_text("反映"), [this] { accept(); });
    actions->addWidget(apply_);
    actions->addWidget(app::kit::button(qt_text("キャンセル"), [this] { reject(); }));
    layout->addLayout(actions);
    resize(1060, 650);
    // Has to come after the widgets exist, since it also sets the page label and the paging
    // buttons.
    draw();
}

// Finds the column by key, because the position of an optional column depends on the event.
// "checklog" gives 8, the second optional column gives 10, and an unknown key gives -1.
int DetailsDialog::column_of(std::string_view key) const {
    using namespace details_dialog_detail;
    for (std::size_t i = 0; i < DetailsDialog::FIELDS.size(); ++i) {
        if (DetailsDialog::FIELDS[i] == key) return FIRST_FIELD_COLUMN + static_cast<int>(i);
    }
    if (key == "checklog") return CHECKLOG_COLUMN;
    for (std::size_t i = 0; i < extra_.size(); ++i) {
        if (extra_[i].key == key) return FIXED_COLUMNS + static_cast<int>(i);
    }
    return -1;
}

// Rounds up, and counts an empty selection as one page so that the label and the clamp in
// move_page() stay valid. With a page size of 100, 250 rows give (250 + 99) / 100 = 3.
int DetailsDialog::page_count() const {
    return std::max(1, static_cast<int>((selection_.rows.size() + PAGE_SIZE - 1) / PAGE_SIZE));
}

// The write path into the draft. The index counts through the whole selection, not the visible
// page.
DraftValues& DetailsDialog::values_of(std::size_t index) { return draft[key(selection_.rows[index])]; }

void DetailsDialog::draw() {
    using namespace details_dialog_detail;
    // Setting items emits itemChanged. Without this flag edited() would store the values shown
    // from the log as if the operator had typed them.
    loading_ = true;
    const std::size_t first = static_cast<std::size_t>(page_) * PAGE_SIZE;
    // The last page may be short: with a page size of 100, page_ 2 of 250 rows covers 200 to 249
    // and shows 50 rows.
    const std::size_t last = std::min(selection_.rows.size(), first + PAGE_SIZE);
    // Drawing never creates a draft entry: rows without one read an empty set of values.
    static const DraftValues NONE;
    table_->clearContents();
    table_->setRowCount(static_cast<int>(last - first));
    for (std::size_t i = first; i < last; ++i) {
        const int r = static_cast<int>(i - first);
        const store::search::LogRow& row = selection_.rows[i];
        const DraftValues* found = std::as_const(draft).find(row);
        const DraftValues& d = found != nullptr ? *found : NONE;
        table_->setItem(r, 0,
                        read_only(qt_text(std::string(row.field(QsoField::date)) + " " +
                                          std::string(row.field(QsoField::time)))));
        table_->setItem(r, 1, read_only(qt_text(row.field(QsoField::call))));
        for (std::size_t f = 0; f < DetailsDialog::FIELDS.size(); ++f) {
            QString shown;
            // The key's presence decides, not its text. A report the operator has cleared is
            // stored as empty text and stays empty on the next draw, instead of falling back to
            // the log's value. Only the first two fields have such a fallback.
            if (d.find(DetailsDialog::FIELDS[f]) != d.end())
                shown = qt_text(value_text(d, DetailsDialog::FIELDS[f]));
            else if (f == 0)
                shown = qt_text(row.field(QsoField::sent));
            else if (f == 1)
                shown = qt_text(row.field(QsoField::received));
            table_->setItem(r, FIRST_FIELD_COLUMN + static_cast<int>(f), new QTableWidgetItem(shown));
        }
        table_->setItem(r, CHECKLOG_COLUMN, tick(value_true(d, "checklog")));
        for (std::size_t c = 0; c < extra_.size(); ++c) {
            const Column& column = extra_[c];
            const int col = FIXED_COLUMNS + static_cast<int>(c);
            if (column.kind == Column::Kind::tick) {
                table_->setItem(r, col, tick(value_true(d, column.key)));
            } else if (column.kind != Column::Kind::band) {
                table_->setItem(r, col, new QTableWidgetItem(qt_text(value_text(d, column.key))));
            } else {
                const std::string log_band(row.field(QsoField::band));
                const std::string band = values(event_, log_band, row.field(QsoField::mode)).first;
                const Document* targets = member_of(member_of(&event_, "band_choices"), band.c_str());
                // Without a list of choices for this band there is nothing to select, so the cell
                // shows the mapping as fixed text.
                if (targets == nullptr || !targets->is_array()) {
                    table_->setItem(r, col, read_only(qt_text(log_band + " → " + band)));
                    continue;
                }
                auto* box = new QComboBox;
                box->addItem(qt_text(log_band + " → 選択してください"), QString());
                for (const Document& target : *targets) {
                    const std::string choice = target.is_string() ? target.get<std::string>() : std::string();
                    box->addItem(qt_text(log_band + " → " + choice + " MHz"), qt_text(choice));
                }
                // findData() gives -1 for a band that is not in the list; the maximum turns that
                // into entry 0, the prompt.
                const int chosen = box->findData(qt_text(value_text(d, "contest_band")));
                box->setCurrentIndex(std::max(chosen, 0));
                // Connected only after the index is set, so restoring a choice writes nothing. The
                // captured i is the index in the whole selection. Going back to the prompt stores
                // its empty data.
                connect(box, &QComboBox::currentIndexChanged, this, [this, box, i](int) {
                    values_of(i)["contest_band"] = std_text(box->currentData().toString());
                });
                // The item under the combo box is read-only so that the cell itself cannot be
                // opened for typing.
                table_->setItem(r, col, read_only({}));
                table_->setCellWidget(r, col, box);
            }
        }
    }
    page_label_->setText(
        qt_text(std::to_string(page_ + 1) + "/" + std::to_string(page_count()) + "ページ・全" +
                std_text(app::kit::grouped_count(static_cast<long long>(selection_.rows.size()))) + "件"));
    previous_->setEnabled(page_ > 0);
    next_->setEnabled(page_ + 1 < page_count());
    // Cleared only once the page is filled; from here on, item changes count as edits.
    loading_ = false;
}

void DetailsDialog::edited(QTableWidgetItem* item) {
    using namespace details_dialog_detail;
    if (loading_) return;
    // Turns the visible row into an index in the selection: with a page size of 100, row 5 of
    // page_ 2 is contact 205.
    const std::size_t index =
        static_cast<std::size_t>(page_) * PAGE_SIZE + static_cast<std::size_t>(item->row());
    if (index >= selection_.rows.size()) return;
    const int column = item->column();
    // Only the stored value is trimmed, and upper-cased below where the column asks for it; the
    // cell keeps what was typed until the next draw.
    const std::string text(store::kit::text::trim(std_text(item->text())));
    if (column == CHECKLOG_COLUMN) {
        values_of(index)["checklog"] = item->checkState() == Qt::Checked;
    } else if (column >= FIRST_FIELD_COLUMN && column < CHECKLOG_COLUMN) {
        values_of(index)[std::string(
            DetailsDialog::FIELDS[static_cast<std::size_t>(column - FIRST_FIELD_COLUMN)])] = text;
    } else if (column >= FIXED_COLUMNS) {
        const Column& extra = extra_[static_cast<std::size_t>(column - FIXED_COLUMNS)];
        switch (extra.kind) {
            case Column::Kind::band:
                // The combo box has its own handler that writes the band, so item changes in this
                // column carry nothing to store.
                break;
            case Column::Kind::tick:
                values_of(index)[extra.key] = item->checkState() == Qt::Checked;
                break;
            case Column::Kind::upper:
                values_of(index)[extra.key] = store::kit::text::to_upper(text);
                break;
            case Column::Kind::text:
                values_of(index)[extra.key] = text;
                break;
        }
    }
}

void DetailsDialog::move_page(int step) {
    // Steps past either end stay on the first or last page. The upper bound is never below 0
    // because page_count() is at least 1.
    page_ = std::clamp(page_ + step, 0, page_count() - 1);
    draw();
}

}  // namespace kavlo::contest
