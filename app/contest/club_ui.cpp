/*
 * Lets the operator search a club master by text, page through the matches and pick one. Each
 * change of the text reruns the search, which fills hits_ with indexes into master_.rows, and goes
 * back to the first page. show_page draws one slice of hits_, so a table row identifies a club
 * only together with page_. choose_current joins the two into an index again, copies that club
 * into result_value and accepts.
 */
#include "app/contest/club_ui.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"

namespace kavlo::contest {

using app::kit::qt_text;

ClubDialog::ClubDialog(const clubs::ClubMaster& master, const QString& query, QWidget* parent)
    : SafeDialog(parent), master_(master) {
    setWindowTitle(qt_text("登録クラブを検索"));
    auto* layout = new QVBoxLayout(this);

    search_ = new QLineEdit(query);
    search_->setObjectName("club_search");
    search_->setPlaceholderText(qt_text("クラブ番号・名称で検索"));
    layout->addWidget(search_);

    table_ = new QTableWidget(0, 2);
    table_->setObjectName("club_table");
    table_->setHorizontalHeaderLabels({qt_text("クラブ番号"), qt_text("クラブ名")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->setWordWrap(false);
    table_->setColumnWidth(0, 160);
    table_->setColumnWidth(1, 580);
    layout->addWidget(table_, 1);

    auto* paging = new QHBoxLayout;
    previous_ = app::kit::button(qt_text("前へ"), [this] { show_page(page_ - 1); });
    previous_->setObjectName("club_previous");
    next_ = app::kit::button(qt_text("次へ"), [this] { show_page(page_ + 1); });
    next_->setObjectName("club_next");
    count_ = app::kit::plain_label(QString());
    count_->setObjectName("club_count");
    paging->addWidget(previous_);
    paging->addWidget(count_, 1, Qt::AlignCenter);
    paging->addWidget(next_);
    layout->addLayout(paging);

    // The publication period of the master, as its files state it.
    QLabel* label = app::kit::wrapped_label(qt_text(master_.label()));
    label->setObjectName("club_master_label");
    layout->addWidget(label);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    choose_ = app::kit::button(qt_text("このクラブを選択"), [this] { choose_current(); });
    choose_->setObjectName("club_choose");
    buttons->addWidget(choose_);
    buttons->addWidget(app::kit::button(qt_text("キャンセル"), [this] { reject(); }));
    layout->addLayout(buttons);

    connect(search_, &QLineEdit::textChanged, this, [this] { run_search(); });
    connect(table_, &QTableWidget::currentCellChanged, this,
            [this](int row) { choose_->setEnabled(row >= 0); });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { choose_current(); });
    resize(900, 600);
    // Shows the first page, for the query handed in if there is one. It has to come last: drawing
    // a page uses the table, the count label and the paging and choice buttons.
    run_search();
}

QString ClubDialog::count_text() const { return count_->text(); }

// Rounds up and never falls below 1, so page 0 exists even without a match: 0 or 100 hits give 1
// page, 101 give 2.
int ClubDialog::page_count() const {
    return std::max(1, static_cast<int>((hits_.size() + PAGE_SIZE - 1) / PAGE_SIZE));
}

void ClubDialog::run_search() {
    hits_ = master_.search(app::kit::std_text(search_->text()));
    show_page(0);
}

// The clamp lets the paging buttons pass page_ - 1 or page_ + 1 unchecked. With 250 hits, page 2
// covers the indexes 200 to 249 and the table gets 50 rows.
void ClubDialog::show_page(int page) {
    page_ = std::clamp(page, 0, page_count() - 1);
    const std::size_t first = static_cast<std::size_t>(page_) * PAGE_SIZE;
    const std::size_t last = std::min(hits_.size(), first + PAGE_SIZE);
    table_->clearContents();
    table_->setRowCount(static_cast<int>(last - first));
    for (std::size_t i = first; i < last; ++i) {
        const clubs::Club& club = master_.rows[hits_[i]];
        const int row = static_cast<int>(i - first);
        table_->setItem(row, 0, new QTableWidgetItem(qt_text(club.number)));
        table_->setItem(row, 1, new QTableWidgetItem(qt_text(club.name)));
    }
    // A fresh page has no current row, so a row left from the previous page cannot be chosen by
    // accident. The button is switched off here as well, because currentCellChanged comes only
    // when the current cell really changes.
    table_->setCurrentCell(-1, -1);
    choose_->setEnabled(false);
    count_->setText(app::kit::grouped_count(static_cast<long long>(hits_.size())) + qt_text("件・") +
                    QString::number(page_ + 1) + "/" + QString::number(page_count()) +
                    qt_text("ページ（100件ずつ）"));
    previous_->setEnabled(page_ > 0);
    next_->setEnabled(page_ + 1 < page_count());
}

void ClubDialog::choose_current() {
    const int row = table_->currentRow();
    if (row < 0) return;
    // Row 7 on page 2 stands for hits_[207].
    const std::size_t index = static_cast<std::size_t>(page_) * PAGE_SIZE + static_cast<std::size_t>(row);
    if (index >= hits_.size()) return;
    result_value = master_.rows[hits_[index]];
    accept();
}

}  // namespace kavlo::contest
