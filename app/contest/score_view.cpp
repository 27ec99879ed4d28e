/*
 * Shows scored contacts as a paged, filterable table. The view keeps its own copy of the rows with
 * a parallel list of pending flags, and a third list holds the positions that pass the filter. New
 * data or a toggled checkbox rebuilds that list and returns to the first page, while paging
 * changes only the page number. Both paths end in draw(), which creates items for the current page
 * alone, so a redraw costs no more for a long log than for a short one.
 */
#include "app/contest/score_view.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/contest/head_area.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "contest/wizard/score_page.h"

namespace kavlo::contest {

using app::kit::qt_text;

namespace {

constexpr int ROW_HEIGHT = 26;

}  // namespace

ScoreView::ScoreView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    only_open_ = new QCheckBox(qt_text("未確定の交信だけ表示"));
    only_open_->setObjectName("score_only_open");
    layout->addWidget(only_open_);

    table_ = new FiveRowTable(0, 7);
    table_->setObjectName("score_table");
    table_->setHorizontalHeaderLabels({qt_text("対象内番号"), qt_text("日時 JST / 相手コール"),
                                       qt_text("BAND / MODE"), qt_text("得点"), qt_text("第一マルチ"),
                                       qt_text("マルチ判定"), qt_text("根拠・確認状態")});
    // One width for each of the seven headers above. The loops here and in draw() run to the same
    // 7, so a new column has to be added in all of these places.
    const int widths[] = {85, 240, 115, 70, 120, 95, 330};
    for (int c = 0; c < 7; ++c) table_->setColumnWidth(c, widths[c]);
    app::kit::fit_header_titles(*table_->horizontalHeader());
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    table_->setWordWrap(false);
    table_->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    layout->addWidget(table_, 1);

    auto* paging = new QHBoxLayout;
    previous_ = app::kit::button(qt_text("前の100件"), [this] { move(-1); });
    previous_->setObjectName("score_previous");
    count_ = app::kit::plain_label(QString());
    count_->setObjectName("score_count");
    next_ = app::kit::button(qt_text("次の100件"), [this] { move(1); });
    next_->setObjectName("score_next");
    paging->addWidget(previous_);
    count_->setAlignment(Qt::AlignCenter);
    paging->addWidget(count_, 1);
    paging->addWidget(next_);
    layout->addLayout(paging);

    connect(only_open_, &QCheckBox::toggled, this, [this] { refilter(); });
    // Has to come last: it runs through refilter() and draw(), which use the checkbox, the table,
    // the count label and both buttons.
    clear();
}

void ScoreView::clear() {
    rows_.clear();
    pending_.clear();
    refilter();
}

void ScoreView::set_result(const Selection& selection, const Score& score, const Draft& draft) {
    // The shorter list sets the length, so no index runs past either one: 5 selected rows with 3
    // scored rows give 3 pairs.
    const std::size_t n = std::min(selection.rows.size(), score.rows.size());
    rows_.clear();
    rows_.reserve(n);
    pending_.assign(n, false);
    DraftIndex lookup(draft);
    for (std::size_t i = 0; i < n; ++i) {
        rows_.emplace_back(selection.rows[i], score.rows[i]);
        pending_[i] = score_page::unconfirmed(lookup.find(selection.rows[i]));
    }
    refilter();
}

// Stores positions in rows_ instead of copies, so a contact keeps its original number and its
// pending flag when the filter hides others.
void ScoreView::refilter() {
    indices_.clear();
    const bool open_only = only_open_->isChecked();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!open_only || pending_[i] || !rows_[i].second.points) indices_.push_back(i);
    }
    // The new list may be shorter than the old page's start. Staying on page 3 with 50 entries
    // would give first = 300 and last = 50 in draw(), and the unsigned difference would wrap.
    page_ = 0;
    draw();
}

void ScoreView::move(int step) {
    // Rounds up, with at least one page: 250 entries give (250 + 99) / 100 = 3, and none give 1.
    // Only the sign of step counts, and a move past either end just redraws.
    const std::size_t pages = std::max<std::size_t>(1, (indices_.size() + PAGE_SIZE - 1) / PAGE_SIZE);
    if (step < 0 && page_ > 0) --page_;
    if (step > 0 && page_ + 1 < pages) ++page_;
    draw();
}

void ScoreView::draw() {
    const std::size_t pages = std::max<std::size_t>(1, (indices_.size() + PAGE_SIZE - 1) / PAGE_SIZE);
    const std::size_t first = page_ * PAGE_SIZE;
    // The last page may be short: with 250 entries, page 2 covers 200 up to 250, so the table gets
    // 50 rows.
    const std::size_t last = std::min(indices_.size(), first + PAGE_SIZE);
    table_->clearContents();
    table_->setRowCount(static_cast<int>(last - first));
    for (std::size_t at = first; at < last; ++at) {
        // Three positions are in play: at runs through the filtered list, i is the contact's place
        // in rows_, and at - first is the table row.
        const std::size_t i = indices_[at];
        const auto cells = score_page::evidence_cells(i, rows_[i].first, rows_[i].second, pending_[i]);
        const QString evidence = qt_text(cells.evidence);
        for (int c = 0; c < 7; ++c) {
            const QString cell = qt_text(cells.cells[static_cast<std::size_t>(c)]);
            auto* item = new QTableWidgetItem(cell);
            item->setToolTip(app::kit::plain_tooltip(evidence + "\n" + cell));
            table_->setItem(static_cast<int>(at - first), c, item);
        }
    }
    count_->setText(
        qt_text(score_page::evidence_count_text(page_, PAGE_SIZE, indices_.size(), rows_.size())));
    previous_->setEnabled(page_ > 0);
    next_->setEnabled(page_ + 1 < pages);
    table_->scrollToTop();
}

}  // namespace kavlo::contest
