/*
 * Lists the backups of the logs, previews the selected one and puts its log back after a
 * confirmation. load() fills entries_ and the table in the same order, show_preview() turns the
 * selected row into a prepared restore in pending_, and restore_selected() carries out exactly
 * that one. The restore button is enabled only while pending_ is set. Reloading or selecting
 * another row drops pending_ first, so a restore cannot use a preview that is no longer shown.
 */
#include "app/backup/restore_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/logic/failures.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"

namespace kavlo::backup {

using app::kit::qt_text;

RestoreDialog::RestoreDialog(store::storage::Repository& repo, app::kit::Prompter& prompter, QWidget* parent)
    : SafeDialog(parent), repo_(repo), prompter_(prompter) {
    setWindowTitle(qt_text("Kavlo " + std::string(store::kit::VERSION) + " — ログバックアップから復元"));
    auto* layout = new QVBoxLayout(this);

    auto* note = new QLabel(
        qt_text("復元すると対象ログ全体が置き換わります。置き換え前の内容もバックアップに残します。"));
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(new QLabel(qt_text("ログ名で絞り込み")));
    filter_ = new QLineEdit;
    filter_->setPlaceholderText(qt_text("年・自局コール（ファイル名の / は -）など"));
    filter_row->addWidget(filter_, 1);
    filter_row->addWidget(app::kit::button(qt_text("一覧を再読み込み"), [this] { load(); }));
    layout->addLayout(filter_row);

    auto* splitter = new QSplitter(Qt::Horizontal);
    table_ = new QTableWidget(0, 3);
    table_->setHorizontalHeaderLabels(
        {qt_text("元ログ"), qt_text("バックアップ日時（PC時刻）"), qt_text("バイト数")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->setWordWrap(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->setColumnWidth(0, 250);
    table_->setColumnWidth(1, 210);
    details_ = new QPlainTextEdit;
    details_->setReadOnly(true);
    splitter->addWidget(table_);
    splitter->addWidget(details_);
    splitter->setSizes({600, 500});
    layout->addWidget(splitter, 1);

    status_ = new QLabel;
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    restore_button_ =
        app::kit::button(qt_text("選択したバックアップから復元…"), [this] { restore_selected(); });
    buttons->addWidget(restore_button_);
    buttons->addWidget(app::kit::button(qt_text("閉じる"), [this] { reject(); }));
    layout->addLayout(buttons);

    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { show_preview(); });
    // Each change of the filter text lists the backups anew and so also drops the current preview.
    connect(filter_, &QLineEdit::textChanged, this, [this] { load(); });
    resize(1120, 660);
    load();
}

RestoreDialog::~RestoreDialog() = default;

// Clears the prepared restore and disables its button in one place, so the two cannot get out of
// step.
void RestoreDialog::drop_pending() {
    pending_.reset();
    restore_button_->setEnabled(false);
}

void RestoreDialog::load() {
    drop_pending();
    {
        // Removing a selected row would otherwise signal a selection change and run show_preview()
        // while the table is being emptied.
        const QSignalBlocker block(table_);
        table_->clearContents();
        table_->setRowCount(0);
    }
    details_->setPlainText(qt_text(log_restore::EMPTY_DETAILS));
    const log_restore::Listing listing = log_restore::list(repo_, app::kit::std_text(filter_->text()));
    entries_ = listing.entries;
    // Keeps the selection handler quiet until the function ends. Row n shows entries_[n], and
    // show_preview() relies on that, so the table must not be sorted on its own.
    const QSignalBlocker block(table_);
    table_->setRowCount(static_cast<int>(entries_.size()));
    for (int row = 0; row < static_cast<int>(entries_.size()); ++row) {
        const log_restore::Entry& e = entries_[static_cast<std::size_t>(row)];
        const QString tip = qt_text(store::kit::path_utf8(e.backup));
        const QString cells[] = {qt_text(e.log_name), qt_text(e.shown_time),
                                 qt_text(store::kit::text::grouped(static_cast<long long>(e.size)))};
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setToolTip(tip);
            table_->setItem(row, column, item);
        }
    }
    status_->setText(qt_text(listing.status()));
}

void RestoreDialog::select_row(int row) { table_->selectRow(row); }

// Runs on every selection change. The old restore is dropped before anything can return early, so
// an empty selection or a failed preview leaves the button disabled.
void RestoreDialog::show_preview() {
    drop_pending();
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty()) return;
    // Whole rows are selected, so the selected items share one row and the first is enough to find
    // the entry.
    const log_restore::Entry& entry = entries_.at(static_cast<std::size_t>(selected.front()->row()));
    std::optional<log_restore::Preview> shown;
    if (const auto failure =
            app::logic::failure_of([&] { shown.emplace(log_restore::preview(repo_, entry)); })) {
        details_->setPlainText(qt_text(log_restore::failure_details(repo_, entry, failure->message)));
        return;
    }
    details_->setPlainText(qt_text(shown->details));
    // Set only after the preview succeeded and its details are on screen; from here on the button
    // may be used.
    pending_.emplace(std::move(shown->pending));
    restore_button_->setEnabled(true);
}

void RestoreDialog::restore_selected() {
    // The function is public and can be called without the button, so it checks for a prepared
    // restore itself.
    if (!pending_) return;
    app::kit::Question question;
    question.tone = app::kit::Tone::question;
    question.title = "ログ全体の復元確認";
    question.text = "復元先: " + store::kit::path_utf8(pending_->session.path) +
                    "\n\nこのログ全体を選択したバックアップに置き換えますか？\n置き換え前の内容もバックアップ"
                    "に残します。";
    question.choices = {{"Yes", app::kit::Choice::Role::yes}, {"No", app::kit::Choice::Role::no}};
    // Index 1 is "No", so neither Enter on the default nor Escape replaces a log; only the answer
    // with index 0 goes on.
    question.default_choice = 1;
    question.escape_choice = 1;
    if (prompter_.ask(question) != 0) return;
    if (const auto failure = app::logic::failure_of([&] { log_restore::restore(*pending_); })) {
        // The prepared restore is not offered again after a failure; a row has to be previewed
        // anew first.
        drop_pending();
        status_->setText(qt_text(failure->message + " 一覧を再読み込みしてください。"));
        return;
    }
    emit logs_changed();
    // Refreshes the list and drops the restore just used. It also writes its own status text, so
    // the success message has to be set after it.
    load();
    status_->setText(qt_text("復元しました。置き換え前のログがあれば、バックアップ一覧から戻せます。"));
}

QString RestoreDialog::details_text() const { return details_->toPlainText(); }
QString RestoreDialog::status_text() const { return status_->text(); }
bool RestoreDialog::can_restore() const { return restore_button_->isEnabled(); }

}  // namespace kavlo::backup
