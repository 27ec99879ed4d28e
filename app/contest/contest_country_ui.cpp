/*
 * Proposes country and continent for the selected contacts and writes the ticked proposals into
 * the contest draft. It is also the paging and ticking frame for derived dialogs, which supply
 * their own has_hint, cells and apply_to. draw() rebuilds the table for the current page, while
 * the ticks live in selected_ as indexes into rows_, so they outlast a change of page. Accepting
 * the dialog does not touch the draft; that takes a separate call of apply_to.
 */
#include "app/contest/contest_country_ui.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <string>
#include <unordered_map>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "contest/profiles/profiles.h"
#include "contest/submission/contest_export.h"
#include "store/kit/text.h"

namespace kavlo::contest {

using app::kit::qt_text;

namespace country_hint_detail {

// In table order: the tick, the call, then the three columns filled by cells().
constexpr int COUNTRY_WIDTHS[5] = {55, 150, 230, 70, 270};

// A draft value as text (a flag or a missing value reads empty).
std::string draft_text(const DraftValues& values, const char* key) {
    const auto it = values.find(key);
    if (it == values.end()) return {};
    const auto* text = std::get_if<std::string>(&it->second);
    return text != nullptr ? *text : std::string();
}

// Whether a recorded value stands against the hint's: set and different, letter case aside.
bool conflicts(const std::string& recorded, const std::string& hint) {
    const std::string_view given = store::kit::text::trim(recorded);
    return !given.empty() && store::kit::text::casefold(given) != store::kit::text::casefold(hint);
}

// The entity's identifier as the contest values write it: its primary prefix, upper-cased (JA, DL, K,
// VE, JD/O).
std::string identifier(const store::refdata::countries::CountryRow& hint) {
    return store::kit::text::to_upper(hint.entity_prefix);
}

}  // namespace country_hint_detail

// For derived dialogs: loads and draws nothing. The derived constructor has to fill rows_ and its
// hints, then call build and draw in that order.
CountryDialog::CountryDialog(QWidget* parent) : SafeDialog(parent) {}

CountryDialog::CountryDialog(const std::filesystem::path& root, const Selection& selection, QWidget* parent,
                             std::string_view profile)
    : SafeDialog(parent), entity_field_(profiles::entity_field(profile)) {
    const store::refdata::countries::Countries table = store::refdata::countries::load(root);
    rows_ = selection.rows;
    hint_of_.reserve(rows_.size());
    // A row of the table is renamed and copied once however many calls lead to it.
    std::unordered_map<const store::refdata::countries::CountryRow*, int> seen;
    // hint_of_ gets one entry per contact: an index into hints_, or -1 for no proposal. Calls that
    // lead to entities A, none, A, B give 0, -1, 0, 1, with two entries in hints_.
    for (const store::search::LogRow& row : rows_) {
        const std::string_view call = row.field(store::logfile::QsoField::call);
        const store::refdata::countries::CountryRow* entity = table.find_row(call);
        if (entity == nullptr) {
            hint_of_.push_back(-1);
            continue;
        }
        auto found = seen.find(entity);
        if (found == seen.end()) {
            // Looked up with the first call that leads to this entity; later calls share that
            // result, including a missing one, kept as -1. The hints are stored in hints_ because
            // the table itself ends with the constructor.
            auto hint = table.lookup(call);
            int index = -1;
            if (hint) {
                index = static_cast<int>(hints_.size());
                hints_.push_back(std::move(*hint));
            }
            found = seen.emplace(entity, index).first;
        }
        hint_of_.push_back(found->second);
    }
    build(qt_text("国・地域と大陸の参照候補"),
          qt_text("参照版: " + table.version +
                  "。交信当時の運用地を確認してチェックしてください。\n"
                  "空欄の作業項目だけに反映します。国内の県区分・大会用プリフィックスは変更しません。"),
          {qt_text("国・地域候補"), qt_text("大陸"), qt_text("照合情報")},
          country_hint_detail::COUNTRY_WIDTHS);
    draw();
}

// Creates the widgets but fills no rows. The table has five columns, so headers must bring exactly
// three titles after the two fixed ones.
void CountryDialog::build(const QString& title, const QString& note, const QStringList& headers,
                          const int (&widths)[5]) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    QLabel* note_label = app::kit::wrapped_label(note);
    note_label->setObjectName("hint_note");
    layout->addWidget(note_label);

    table_ = new QTableWidget(0, 5);
    table_->setObjectName("hint_table");
    table_->setHorizontalHeaderLabels(QStringList{qt_text("反映"), qt_text("相手コール")} + headers);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    for (int i = 0; i < 5; ++i) table_->setColumnWidth(i, widths[i]);
    // itemChanged does not tell a click from a change made by draw(); ticked() sorts them out with
    // loading_.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { ticked(item); });
    layout->addWidget(table_, 1);

    auto* paging = new QHBoxLayout;
    previous_ = app::kit::button(qt_text("前の100件"), [this] { move_page(-1); });
    count_ = app::kit::plain_label({});
    count_->setObjectName("hint_count");
    next_ = app::kit::button(qt_text("次の100件"), [this] { move_page(1); });
    paging->addWidget(previous_);
    paging->addWidget(count_);
    paging->addWidget(next_);
    paging->addStretch(1);
    layout->addLayout(paging);

    auto* actions = new QHBoxLayout;
    actions->addWidget(app::kit::button(qt_text("このページの候補を選択"), [this] { select_page(); }));
    actions->addWidget(app::kit::button(qt_text("選択解除"), [this] { clear_selection(); }));
    actions->addStretch(1);
    // Only closes the dialog as accepted; nothing is written to a draft here.
    apply_ = app::kit::button(qt_text("選択した候補を反映"), [this] { accept(); });
    actions->addWidget(apply_);
    actions->addWidget(app::kit::button(qt_text("キャンセル"), [this] { reject(); }));
    layout->addLayout(actions);
    resize(900, 580);
}

bool CountryDialog::has_hint(std::size_t index) const { return hint_of_[index] >= 0; }

// Gives exactly three texts, which draw() puts into columns 2 to 4 after the tick and the call.
QStringList CountryDialog::cells(std::size_t index) const {
    if (hint_of_[index] < 0)
        return {qt_text("要確認・自動判定なし"), QString(), qt_text("運用地を手入力してください")};
    const store::refdata::countries::CountryRow* hint = &hints_[static_cast<std::size_t>(hint_of_[index])];
    // With the identifier proposed too, the cell shows it before the name.
    const std::string country = entity_field_.empty()
                                    ? hint->country
                                    : country_hint_detail::identifier(*hint) + "（" + hint->country + "）";
    return {qt_text(country), qt_text(hint->continent), qt_text(hint->matched)};
}

// Rounds up with a minimum of 1: no rows or 100 rows make one page, 101 rows make two.
int CountryDialog::page_count() const {
    return std::max(1, static_cast<int>((rows_.size() + PAGE_SIZE - 1) / PAGE_SIZE));
}

void CountryDialog::draw() {
    // Filling the cells raises itemChanged too. While this flag is set, ticked() ignores the
    // signal, so drawing a page cannot alter the selection.
    loading_ = true;
    const std::size_t first = static_cast<std::size_t>(page_) * PAGE_SIZE;
    const std::size_t last = std::min(rows_.size(), first + PAGE_SIZE);
    table_->setRowCount(static_cast<int>(last - first));
    for (std::size_t i = first; i < last; ++i) {
        const int r = static_cast<int>(i - first);
        auto* tick = new QTableWidgetItem;
        if (has_hint(i)) {
            tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // The new item takes its tick from selected_, which is how ticks reappear when the
            // operator comes back to a page.
            tick->setCheckState(selected_.count(i) > 0 ? Qt::Checked : Qt::Unchecked);
        } else {
            // Without a proposal the cell has no check box and cannot be ticked.
            tick->setFlags(Qt::NoItemFlags);
        }
        table_->setItem(r, 0, tick);
        QStringList texts{qt_text(rows_[i].field(store::logfile::QsoField::call))};
        texts += cells(i);
        for (int c = 0; c < texts.size(); ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            if (cell_tooltips() && !texts[c].isEmpty()) item->setToolTip(app::kit::plain_tooltip(texts[c]));
            table_->setItem(r, c + 1, item);
        }
    }
    previous_->setEnabled(page_ > 0);
    next_->setEnabled(last < rows_.size());
    refresh_count();
    loading_ = false;
}

// The selection count covers all pages, not just the one shown.
void CountryDialog::refresh_count() {
    count_->setText(qt_text(std::to_string(page_ + 1) + "/" + std::to_string(page_count()) +
                            "ページ / 選択 " + std::to_string(selected_.size()) + "件"));
}

void CountryDialog::ticked(QTableWidgetItem* item) {
    if (loading_ || item->column() != 0) return;
    // Row 4 on page 1 is contact 104.
    const std::size_t index =
        static_cast<std::size_t>(page_) * PAGE_SIZE + static_cast<std::size_t>(item->row());
    // Keeps contacts without a proposal out of selected_, whatever the signal reports.
    if (index >= rows_.size() || !has_hint(index)) return;
    if (item->checkState() == Qt::Checked)
        selected_.insert(index);
    else
        selected_.erase(index);
    refresh_count();
}

void CountryDialog::move_page(int step) {
    // A step beyond either end stays on the first or last page and merely redraws it.
    page_ = std::clamp(page_ + step, 0, page_count() - 1);
    draw();
}

// Adds this page's proposals to those ticked on other pages. Contacts without a proposal are
// passed over.
void CountryDialog::select_page() {
    const std::size_t first = static_cast<std::size_t>(page_) * PAGE_SIZE;
    for (std::size_t i = first; i < std::min(rows_.size(), first + PAGE_SIZE); ++i) {
        if (has_hint(i)) selected_.insert(i);
    }
    draw();
}

void CountryDialog::clear_selection() {
    // Drops the ticks of all pages, not only those on the page shown.
    selected_.clear();
    draw();
}

// Fills only blank values, contact by contact, and leaves what was recorded as it is written: a
// recorded "ja" is not changed to "JA".
void CountryDialog::apply_to(Draft& draft) const {
    using country_hint_detail::draft_text;
    for (std::size_t index : selected_) {
        DraftValues& values = draft[key(rows_[index])];
        if (hint_of_[index] < 0) continue;
        const store::refdata::countries::CountryRow* hint =
            &hints_[static_cast<std::size_t>(hint_of_[index])];
        const std::string identifier = country_hint_detail::identifier(*hint);
        // A profile that reads the country as the identifier gets the identifier, never the name.
        const std::string& proposed = entity_field_ == "country" ? identifier : hint->country;
        const std::string country = draft_text(values, "country");
        const std::string continent = draft_text(values, "continent");
        // A conflict in either value leaves the contact untouched. With the country blank but
        // continent "EU" recorded against a hint of "AS", the country is not filled either, so the
        // draft never mixes the two sources.
        if (country_hint_detail::conflicts(country, proposed) ||
            country_hint_detail::conflicts(continent, hint->continent))
            continue;
        if (store::kit::text::is_blank(country)) values["country"] = proposed;
        if (store::kit::text::is_blank(continent)) values["continent"] = hint->continent;
        // Written only for a profile whose entity field is "cq_entity". A different identifier
        // already recorded is no conflict here; it simply stays.
        if (entity_field_ == "cq_entity" && store::kit::text::is_blank(draft_text(values, "cq_entity")))
            values["cq_entity"] = identifier;
    }
}

}  // namespace kavlo::contest
