/*
 * Shows the wizard's contacts page by page and lets the user fill in, correct and approve the
 * exchange numbers before scoring. draw() rebuilds the table from wizard_.review_rows and
 * wizard_.draft; a change in a cell comes back through itemChanged to edited(), which writes it
 * into the draft. The bulk operations work on the draft directly and then redraw. The shared flag
 * wizard_.loading tells edited() that the program, not the user, is changing cells. navigate()
 * keeps the next button disabled while contacts are pending, and advance() checks again before it
 * narrows the selection to the contacts to be submitted.
 */
#include "app/contest/review_page.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>

#include "app/contest/contest_area_ui.h"
#include "app/contest/head_area.h"
#include "app/contest/wizard_page.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/logic/failures.h"
#include "contest/profiles/international_profiles.h"
#include "contest/wizard/wizard_rules.h"
#include "store/kit/text.h"
#include "store/storage/repository.h"

namespace kavlo::contest {

using app::kit::qt_text;
using app::kit::std_text;

namespace review_page_detail {

// The table's columns: header, the draft value it edits (empty: read-only).
struct ReviewColumn {
    const char* header;
    // This is the key in the draft: draw() reads the cell through it and edited() stores the typed
    // text under it.
    const char* value;
};
// The order is shared by hand with the cells array in draw() and the COLUMN_ constants below. A
// column moved here has to move in both places, or texts end up under the wrong key.
constexpr ReviewColumn REVIEW_COLUMNS[] = {
    {"日時 JST", ""},     {"相手コール", ""},        {"BAND / MODE", ""},   {"RMKS", ""},
    {"送信番号", "sent"}, {"受信番号", "received"},  {"地域", "area"},      {"プリフィックス", "prefix"},
    {"確認状態", ""},     {"国・地域名", "country"}, {"大陸", "continent"}, {"提出対象", ""}};
// Covers the first nine of the twelve columns; the constructor loops over this array's own size,
// so the country, continent and submission columns get no width from it.
constexpr int REVIEW_WIDTHS[] = {145, 95, 100, 170, 85, 85, 70, 85, 125};
// Zero-based positions in REVIEW_COLUMNS. COLUMN_INCLUDED is also the number of text columns
// before it, which draw() uses as its loop limit.
constexpr int COLUMN_RECEIVED = 5, COLUMN_AREA = 6, COLUMN_STATUS = 8, COLUMN_INCLUDED = 11;

}  // namespace review_page_detail

ReviewPage::ReviewPage(ContestWizard& wizard) : WizardPage(wizard) {
    auto* page_layout = new QVBoxLayout(this);
    // The heading above and the status line below set the page apart: its height goes to the table.
    const QMargins margins = page_layout->contentsMargins();
    page_layout->setContentsMargins(margins.left(), 0, margins.right(), 0);
    // The notes and rows above the table scroll on a low window, so that the table keeps five rows and
    // the buttons below it stay in sight.
    auto* head = new QWidget;
    auto* layout = new QVBoxLayout(head);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* note = app::kit::wrapped_label(
        qt_text("同じ送信ナンバーを全交信で使うコンテストは、ここへ入力して一括設定します。\n"
                "交信ごとに送信ナンバーが変わる場合は、下の「送信番号」を個別に確認・修正してください。"));
    note->setStyleSheet("color:#44515a;");
    layout->addWidget(note);

    // The arrows lead the row they point to, which spares a low window a line.
    auto* sent_row = new QHBoxLayout;
    sent_row->addWidget(app::kit::plain_label(qt_text("↓↓↓")));
    sent_row->addWidget(app::kit::plain_label(qt_text("自局のコンテストナンバー（共通送信番号）")));
    common_sent_ = new QLineEdit;
    common_sent_->setObjectName("review_common_sent");
    common_sent_->setPlaceholderText(qt_text("例：09009 / PM95 / 001A"));
    sent_row->addWidget(common_sent_, 1);
    sent_row->addWidget(app::kit::button(qt_text("空欄の送信番号へ一括設定"), [this] { fill_sent(); }));
    layout->addLayout(sent_row);

    auto* extract_row = new QHBoxLayout;
    extract_row->addWidget(
        app::kit::button(qt_text("受信ナンバー候補をRMKSから再抽出"), [this] { extract(); }));
    extract_row->addWidget(app::kit::button(qt_text("RMKSを受信ナンバーとして全て入れる"),
                                            [this] { fill_received_from_rmks(); }));
    extract_row->addStretch(1);
    layout->addLayout(extract_row);

    auto* boxed = app::kit::wrapped_label(
        qt_text("受信ナンバーは規約に合う候補を自動抽出済みです。一覧は10件ずつ切り替えて確認できます。\n"
                "自動抽出された候補をまとめて承認する場合は、右下の「全件を確認済みにする」を押してください。"
                "候補なし・複数候"
                "補・規約外候補は個別修正が必要です。地域・マルチ抽出元は規約から自動補完します。元ログは変更"
                "しません。"));
    boxed->setStyleSheet("background:#fff2cf;border:1px solid #ddc77f;color:#4c4226;padding:6px;");
    layout->addWidget(boxed);
    page_layout->addWidget(new HeadArea(head));
    // From here on the name means the page's own layout, so the table, paging row and hint buttons
    // stay outside the scrolling head.
    layout = page_layout;

    // Starts without rows; draw() sets as many as the current page holds.
    table_ = new FiveRowTable(0, static_cast<int>(std::size(review_page_detail::REVIEW_COLUMNS)));
    table_->setObjectName("review_table");
    QStringList headers;
    for (const review_page_detail::ReviewColumn& column : review_page_detail::REVIEW_COLUMNS)
        headers << qt_text(column.header);
    table_->setHorizontalHeaderLabels(headers);
    for (int i = 0; i < static_cast<int>(std::size(review_page_detail::REVIEW_WIDTHS)); ++i)
        table_->setColumnWidth(i, review_page_detail::REVIEW_WIDTHS[i]);
    app::kit::fit_header_titles(*table_->horizontalHeader());
    table_->verticalHeader()->setDefaultSectionSize(26);
    // A small window scrolls the rows inside the table while the buttons below stay in view.
    table_->setMaximumHeight(320);
    // The signal also fires for changes made by the program. That is why draw() and edited() raise
    // wizard_.loading around their own writes.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { edited(item); });
    layout->addWidget(table_, 1);

    auto* paging = new QHBoxLayout;
    previous_ = app::kit::button(qt_text("前の10件"), [this] { move_page(-1); });
    page_label_ = app::kit::plain_label({});
    page_label_->setObjectName("review_page_label");
    next_ = app::kit::button(qt_text("次の10件"), [this] { move_page(1); });
    paging->addWidget(previous_);
    paging->addWidget(page_label_);
    paging->addWidget(next_);
    paging->addStretch(1);
    paging->addWidget(app::kit::button(qt_text("提出対象を全選択"), [this] { select_review(true); }));
    paging->addWidget(app::kit::button(qt_text("提出対象を全解除"), [this] { select_review(false); }));
    layout->addLayout(paging);

    auto* hints = new QHBoxLayout;
    QPushButton* area =
        app::kit::button(qt_text("JCC/JCGから県コードを補助入力…"), [this] { open_hints(true); });
    area->setObjectName("review_area_hints");
    hints->addWidget(area);
    QPushButton* country =
        app::kit::button(qt_text("国・地域／大陸の候補を参照…"), [this] { open_hints(false); });
    country->setObjectName("review_country_hints");
    hints->addWidget(country);
    hints->addStretch(1);
    layout->addLayout(hints);
    layout->addStretch(0);

    // The frame puts it into its bottom row; until then it belongs to the page.
    confirm_ = app::kit::button(qt_text("全件を確認済みにする"), [this] { confirm_page(); });
    confirm_->setParent(this);
    confirm_->setObjectName("review_confirm");
}

std::vector<QPushButton*> ReviewPage::bottom_buttons() { return {confirm_}; }

std::size_t ReviewPage::pending_review_count() const {
    // The qualification is needed: inside the class the plain name finds this member, not the free
    // function.
    return contest::pending_review_count(wizard_.review_rows, wizard_.draft);
}

// A result computed from the earlier draft no longer fits after an edit, so it is dropped before
// the wizard renews its navigation state.
void ReviewPage::changed() {
    wizard_.drop_result();
    wizard_.navigate();
}

// Proposes received numbers from the remarks into the draft, over the rows of the selection.
// Without a selection it does nothing.
void ReviewPage::extract(bool automatic) {
    if (!wizard_.selection) return;
    std::optional<Document> rule;
    // Without a readable rule every candidate counts.
    (void)app::logic::failure_of([&] {
        if (auto chosen = wizard_.read_chosen_rule()) rule = std::move(chosen->rule);
    });
    // Only a scope that was not built from search hits hands its remarks text on to the
    // extraction; with no scope, or one made from hits, the filter stays empty.
    const std::string filter = wizard_.loaded_scope && !wizard_.loaded_scope->from_hits
                                   ? wizard_.loaded_scope->remarks
                                   : std::string();
    extract_received(rule ? &*rule : nullptr, wizard_.selection->rows, wizard_.draft, filter);
    if (!automatic) draw();
    wizard_.drop_result();
}

// Both dialogs are handled through the CountryDialog base, so running them and applying their
// proposals is the same code for areas and for countries.
void ReviewPage::open_hints(bool area) {
    if (!wizard_.selection) return;
    // Reference data that cannot be read opens no dialog: the reader's text goes to the status line.
    std::unique_ptr<CountryDialog> dialog;
    // The dialogs are constructed inside failure_of() because their constructors can fail on
    // reference data. The return in the area branch leaves only this lambda, not open_hints().
    if (auto failure = app::logic::failure_of([&] {
            if (area) {
                dialog = std::make_unique<AreaDialog>(wizard_.repo.root, *wizard_.selection, this);
                return;
            }
            // The profile decides whether the country identifier is proposed too; a rule that cannot
            // be read proposes names and continents only.
            std::string profile;
            (void)app::logic::failure_of([&] {
                if (const auto chosen = wizard_.read_chosen_rule())
                    profile = international_profiles::profile_key(chosen->rule);
            });
            dialog = std::make_unique<CountryDialog>(wizard_.repo.root, *wizard_.selection, this, profile);
        })) {
        wizard_.set_status(qt_text(failure->message));
        return;
    }
    // Anything but acceptance returns before the draft is touched, so a cancelled dialog changes
    // nothing and keeps the computed result.
    if (app::kit::exec_dialog(*dialog) != QDialog::Accepted) return;
    dialog->apply_to(wizard_.draft);
    draw();
    changed();
}

void ReviewPage::fill_sent() {
    if (!wizard_.selection) return;
    fill_common_sent(wizard_.selection->rows, wizard_.draft, std_text(common_sent_->text()));
    draw();
    wizard_.drop_result();
}

// Copies the remarks of the review rows into their received numbers after a confirmation. Unlike
// extract(), it runs over wizard_.review_rows and looks for no candidates.
void ReviewPage::fill_received_from_rmks() {
    if (!wizard_.selection) return;
    const std::string count =
        std_text(app::kit::grouped_count(static_cast<long long>(wizard_.review_rows.size())));
    if (!app::kit::ask_yes_no(wizard_.prompter(), "RMKSを受信ナンバーとして一括設定",
                              "対象 " + count +
                                  "交信の受信ナンバーを、各QSOのRMKS内容でそのまま上書きします。\n\n"
                                  "規約に合う値かどうかを自動抽出せずに設定する自己責任機能です。\n"
                                  "元のKavloログのRMKSは変更しません。\n\n実行しますか？",
                              false))
        return;
    // Stays empty when the rule cannot be read; the copying then runs with a null rule instead of
    // being given up.
    std::optional<Document> rule;
    (void)app::logic::failure_of([&] {
        if (auto chosen = wizard_.read_chosen_rule()) rule = std::move(chosen->rule);
    });
    received_from_remarks(rule ? &*rule : nullptr, wizard_.review_rows, wizard_.draft);
    draw();
    changed();
}

// Acts on all review rows, not just the ten on screen: with 25 contacts and the first page shown,
// all 25 are handed to confirm_proposed(). What still needs a correction afterwards shows up in
// the pending count.
void ReviewPage::confirm_page() {
    confirm_proposed(wizard_.review_rows, wizard_.draft);
    draw();
    changed();
}

// Sets or clears the submission mark on every page at once. The draft stores the opposite of the
// check box, so selecting all writes excluded = false.
void ReviewPage::select_review(bool on) {
    for (const store::search::LogRow& row : wizard_.review_rows) wizard_.draft.values(row)["excluded"] = !on;
    draw();
    changed();
}

void ReviewPage::move_page(int step) {
    // std::clamp requires that the lower bound does not exceed the upper one, so this relies on
    // review_page_count() returning at least 1, for an empty list too.
    const int last = static_cast<int>(review_page_count(wizard_.review_rows.size())) - 1;
    wizard_.page = std::clamp(wizard_.page + step, 0, last);
    draw();
}

// Rebuilds the visible page from the draft. Cell texts not yet stored in the draft would be lost
// here, which is why edited() writes each change at once.
void ReviewPage::draw() {
    // Filling the cells below emits itemChanged; without the flag edited() would take each new
    // cell for user input and mark received numbers as typed.
    wizard_.loading = true;
    table_->setRowCount(0);
    const std::size_t total = wizard_.review_rows.size();
    const int last = static_cast<int>(review_page_count(total)) - 1;
    // The list may have become shorter since the page was chosen, so the stored number is brought
    // back into range before rows are computed from it.
    wizard_.page = std::clamp(wizard_.page, 0, last);
    // With 23 contacts and ten to a page, page 2 starts at 20 and ends at min(23, 30) = 23, so the
    // table gets three rows.
    const std::size_t first = static_cast<std::size_t>(wizard_.page) * REVIEW_PAGE_SIZE;
    const std::size_t end = std::min(total, first + REVIEW_PAGE_SIZE);
    table_->setRowCount(static_cast<int>(end - first));
    for (std::size_t i = first; i < end; ++i) {
        const store::search::LogRow& row = wizard_.review_rows[i];
        const store::logfile::QSO contact = row.qso();
        // Looked up through a const draft, so that drawing only reads it.
        const DraftValues* values = std::as_const(wizard_.draft).find(row);
        // One text for each column before the check box, in the order of REVIEW_COLUMNS.
        const std::string cells[] = {contact.date + " " + contact.time,   contact.call,
                                     contact.band + " / " + contact.mode, contact.remarks,
                                     draft_text(values, "sent"),          draft_text(values, "received"),
                                     draft_text(values, "area"),          draft_text(values, "prefix"),
                                     draft_text(values, "status"),        draft_text(values, "country"),
                                     draft_text(values, "continent")};
        const int r = static_cast<int>(i - first);
        for (int c = 0; c < review_page_detail::COLUMN_INCLUDED; ++c) {
            auto* item = new QTableWidgetItem(qt_text(cells[c]));
            item->setToolTip(app::kit::plain_tooltip(qt_text(cells[c])));
            if (*review_page_detail::REVIEW_COLUMNS[c].value == '\0')
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            table_->setItem(r, c, item);
        }
        auto* included = new QTableWidgetItem;
        // The cell can be ticked but not typed into; a double click would otherwise open a text
        // editor beside the check box.
        included->setFlags((included->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        included->setCheckState(draft_excluded(values) ? Qt::Unchecked : Qt::Checked);
        table_->setItem(r, review_page_detail::COLUMN_INCLUDED, included);
    }
    page_label_->setText(qt_text(review_page_label(static_cast<std::size_t>(wizard_.page), total)));
    previous_->setEnabled(wizard_.page > 0);
    next_->setEnabled(wizard_.page < last);
    wizard_.loading = false;
}

// Carries a single cell change into the draft. Changes made by the program, recognised by
// wizard_.loading, are ignored.
void ReviewPage::edited(QTableWidgetItem* item) {
    if (wizard_.loading || !item) return;
    const int column = item->column();
    // Turns the table row into a position in the whole list: row 3 on page 2 is 2 * 10 + 3 = 23.
    const std::size_t index =
        static_cast<std::size_t>(wizard_.page) * REVIEW_PAGE_SIZE + static_cast<std::size_t>(item->row());
    if (index >= wizard_.review_rows.size()) return;
    const store::search::LogRow& row = wizard_.review_rows[index];
    DraftValues& values = wizard_.draft.values(row);
    if (column == review_page_detail::COLUMN_INCLUDED) {
        values["excluded"] = item->checkState() != Qt::Checked;
        changed();
        return;
    }
    const char* name = review_page_detail::REVIEW_COLUMNS[column].value;
    if (*name == '\0') return;
    // Only the stored value is trimmed; the cell keeps the text as typed until the next draw().
    values[name] = std::string(store::kit::text::trim(std_text(item->text())));
    if (column == review_page_detail::COLUMN_RECEIVED) {
        (void)app::logic::failure_of([&] {
            // Fields that the rule derives from the received number are renewed with it. If the
            // rule cannot be read, the typed number is kept and the derived fields stay as they
            // were.
            if (auto chosen = wizard_.read_chosen_rule()) sync_rule_exchange_fields(&chosen->rule, values);
        });
        // Set whether or not the rule could be read: a number entered by hand counts as typed,
        // whatever status an earlier proposal had.
        values["status"] = std::string(STATUS_TYPED);
        // The two cells are updated in place rather than through draw(). Their setText() would
        // otherwise re-enter edited() and store the area and status as user edits.
        wizard_.loading = true;
        for (const auto& [c, value] : {std::pair{review_page_detail::COLUMN_AREA, "area"},
                                       std::pair{review_page_detail::COLUMN_STATUS, "status"}}) {
            const QString t = qt_text(draft_text(&values, value));
            table_->item(item->row(), c)->setText(t);
            table_->item(item->row(), c)->setToolTip(app::kit::plain_tooltip(t));
        }
        wizard_.loading = false;
    }
    changed();
}

// Next is open only with a non-empty selection and no pending contact. The status line tells how
// many are left.
void ReviewPage::navigate() {
    const std::size_t pending = pending_review_count();
    wizard_.next_button->setEnabled(wizard_.selection && !wizard_.selection->rows.empty() && pending == 0);
    if (pending > 0) {
        wizard_.set_status(
            qt_text("未確認の交信が ") + app::kit::grouped_count(static_cast<long long>(pending)) +
            qt_text("件あります。「全件を確認済みにする」で自動候補を一括確認できます。候補なし・複数"
                    "候補・規約外候補は個別に修正してください。"));
    } else if (wizard_.status().startsWith(qt_text("未確認の交信が "))) {
        // Only this page's own message, recognised by its opening words, is cleared; a status set
        // by something else stays.
        wizard_.set_status({});
    }
}

// Checks the pending count again independently of the button, and reports a refusal by throwing
// std::invalid_argument with a text meant for the user.
bool ReviewPage::advance() {
    const std::size_t pending = pending_review_count();
    if (pending > 0) {
        throw std::invalid_argument("未確認の交信が " +
                                    std_text(app::kit::grouped_count(static_cast<long long>(pending))) +
                                    "件あります。「全件を確認済みにする」で自動候補を確認するか、候補なし・複"
                                    "数候補・規約外候補を個別に修正"
                                    "してから次へ進んでください。");
    }
    std::vector<store::search::LogRow> kept;
    for (const store::search::LogRow& row : wizard_.review_rows) {
        if (!draft_excluded(std::as_const(wizard_.draft).find(row))) kept.push_back(row);
    }
    if (kept.empty()) throw std::invalid_argument("提出対象を1件以上選択してください。");
    // Replaced only after both checks have passed, so a refusal leaves the selection whole.
    // wizard_.review_rows keeps the excluded contacts.
    wizard_.selection->rows = std::move(kept);
    wizard_.schedule();
    return true;
}

}  // namespace kavlo::contest
