/*
 * Shows the blacklist in a searchable table and lets the user add, change or delete entries
 * through the store's update. The list dialog holds the store as an optional that reload builds
 * from the data root; without it the add, edit and delete buttons are off and their actions return
 * at once. Data runs from the store's entries through the filter into shown_ and from there into
 * the table, so a table row is an index into shown_. The editor dialog writes into the same store
 * by reference, and the list filters again after a successful save or deletion.
 */
#include "app/dialogs/blacklist_ui.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/path_label.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "store/kit/text.h"

namespace kavlo::app::dialogs {

namespace blacklist = store::refdata::blacklist;

namespace {

using kit::qt_text;

// Hands back the same button, so that naming can wrap the creation inside an addWidget call.
QPushButton* named(QPushButton* button, const char* name) {
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

// ---- the editor ---------------------------------------------------------------------------------

EntryDialog::EntryDialog(blacklist::Blacklist& store, std::optional<blacklist::Entry> entry, QWidget* parent)
    : kit::SafeDialog(parent), store_(store), entry_(std::move(entry)) {
    setWindowTitle(qt_text(BLACKLIST_EDITOR_TITLE));
    kit::apply_window_tint(this, "blacklist");
    auto* layout = new QVBoxLayout(this);

    auto* form = new QFormLayout;
    call_ = new QLineEdit;
    call_->setObjectName(QStringLiteral("call"));
    memo_ = new QPlainTextEdit;
    memo_->setObjectName(QStringLiteral("memo"));
    form->addRow(kit::plain_label(QStringLiteral("相手コールサイン")), call_);
    form->addRow(kit::plain_label(QStringLiteral("補足メモ")), memo_);
    layout->addLayout(form);

    portable_ = new QCheckBox(QStringLiteral("このコールの /1・/P 等も警告対象にする"));
    portable_->setObjectName(QStringLiteral("portable"));
    layout->addWidget(portable_);
    QLabel* note =
        kit::plain_label(QStringLiteral("チェックなしは完全一致。チェックありでも、別の局の部分一致や海外プリ"
                                        "フィックスを自動推定しません。"));
    note->setWordWrap(true);
    layout->addWidget(note);
    error_ = kit::plain_label(QString());
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #b00020;"));
    // Two lines are kept for a message from the start, so that one appearing never makes the dialog
    // grow a scroll bar.
    error_->setMinimumHeight(2 * error_->fontMetrics().lineSpacing() + 4);
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* save_button = named(kit::button(QStringLiteral("保存"), [this] { save(); }), "save");
    buttons->addWidget(save_button);
    buttons->addWidget(named(kit::button(QStringLiteral("キャンセル"), [this] { reject(); }), "cancel"));
    layout->addLayout(buttons);

    if (entry_) {
        call_->setText(qt_text(entry_->call));
        memo_->setPlainText(qt_text(entry_->memo));
        portable_->setChecked(entry_->portable);
    }
    resize(610, 390);
}

// Passes the fields on as typed, neither trimmed nor checked here. What update refuses comes back
// as a failure, and returning before accept keeps the input on screen to be corrected.
void EntryDialog::save() {
    const blacklist::Entry entry{call_->text().toStdString(), memo_->toPlainText().toStdString(),
                                 portable_->isChecked()};
    // The call from before the edit tells the store which entry is meant, even when the call
    // itself was changed: an entry AAA retyped as BBB is passed as BBB with the original AAA. A
    // new entry has no original.
    const std::optional<std::string> original = entry_ ? std::optional(entry_->call) : std::nullopt;
    if (const auto failure = logic::failure_of([&] { store_.update(entry, original); })) {
        error_->setText(qt_text(failure->message));
        return;
    }
    // Set only after the store took the entry. The list reads this flag once the modal run is
    // over, so a cancelled editor reports false.
    saved = true;
    accept();
}

// ---- the list -----------------------------------------------------------------------------------

BlacklistDialog::BlacklistDialog(const std::filesystem::path& root, kit::Prompter& prompter, QWidget* parent)
    : kit::SafeDialog(parent), root_(root), prompter_(prompter) {
    setWindowTitle(kit::versioned_title("ブラックリスト管理"));
    kit::apply_window_tint(this, "blacklist");
    // The editor lives on the stack for one run and is gone when the lambda returns, so its
    // reference to the store is not kept beyond the call.
    run_editor = [this](blacklist::Blacklist& store, const std::optional<blacklist::Entry>& entry) {
        EntryDialog editor(store, entry, this);
        kit::exec_dialog(editor);
        return editor.saved;
    };

    auto* layout = new QVBoxLayout(this);
    QLabel* note = kit::plain_label(qt_text(BLACKLIST_NOTE));
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* filter_row = new QHBoxLayout;
    filter_ = new QLineEdit;
    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setPlaceholderText(QStringLiteral("コールサイン・メモを検索"));
    // Connected before the table and the buttons exist. apply_filter reaches all of them through
    // fill_table, so the field must not be given a text earlier than the end of the constructor.
    connect(filter_, &QLineEdit::textChanged, this, kit::guarded([this] { apply_filter(); }));
    filter_row->addWidget(filter_, 1);
    filter_row->addWidget(named(kit::button(QStringLiteral("再読み込み"), [this] { reload(); }), "reload"));
    layout->addLayout(filter_row);

    table_ = new QTableWidget(0, 3);
    table_->setObjectName(QStringLiteral("table"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("コールサイン"), QStringLiteral("移動運用も対象"), QStringLiteral("補足メモ")});
    // Selecting whole rows, one at a time, lets selected() take the row of whichever item comes
    // first.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setColumnWidth(0, 170);
    table_->setColumnWidth(1, 160);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setVisible(false);
    connect(table_, &QTableWidget::itemSelectionChanged, this, kit::guarded([this] { update_buttons(); }));
    layout->addWidget(table_, 1);

    status_ = kit::plain_label(QString());
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    add_ = named(kit::button(QStringLiteral("新規登録"), [this] { add_entry(); }), "add");
    edit_ = named(kit::button(QStringLiteral("選択した登録を編集"), [this] { edit_entry(); }), "edit");
    delete_ = named(kit::button(QStringLiteral("選択した登録を削除"), [this] { delete_entry(); }), "delete");
    buttons->addWidget(add_);
    buttons->addWidget(edit_);
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    buttons->addWidget(named(kit::button(QStringLiteral("閉じる"), [this] { accept(); }), "close"));
    layout->addLayout(buttons);

    resize(900, 570);
    // Has to come last: reload writes to the status line, the table and the buttons, which are all
    // created above.
    reload();
}

// failure_of turns what the reading throws into a message for the status line. The filter runs on
// both paths, because after a failure it is what empties the table and switches the buttons off.
void BlacklistDialog::reload() {
    const auto failure = logic::failure_of([&] {
        store_.reset();
        store_.emplace(root_);
    });
    if (failure) {
        store_.reset();
        status_->setText(qt_text(failure->message));
    } else {
        status_->setText(QStringLiteral("保存先: ") + kit::path_text(store_->path));
    }
    apply_filter();
}

// Rebuilds shown_ by a substring search that ignores case. With nothing typed every entry is kept,
// since an empty string is found at position 0; without a store shown_ stays empty.
void BlacklistDialog::apply_filter() {
    shown_.clear();
    if (store_) {
        const std::string wanted = store::kit::text::casefold(filter_->text().toStdString());
        for (const blacklist::Entry& entry : store_->entries) {
            // One search covers both fields because they are joined by a space. A call AAA with
            // the memo Club becomes "aaa club", which is found by "club" and also by "AAA C".
            if (store::kit::text::casefold(entry.call + " " + entry.memo).find(wanted) != std::string::npos) {
                shown_.push_back(entry);
            }
        }
    }
    fill_table();
}

void BlacklistDialog::fill_table() {
    // Keeps itemSelectionChanged from running update_buttons while the table and shown_ disagree;
    // the call at the end does it once instead. The blocker silences only the widget's own
    // signals, so its model still updates the view.
    const QSignalBlocker blocker(table_);
    // A refill ends with no row selected, so edit and delete are off until the user picks a row
    // again.
    table_->clearSelection();
    table_->setRowCount(static_cast<int>(shown_.size()));
    for (std::size_t row = 0; row < shown_.size(); ++row) {
        const blacklist::Entry& entry = shown_[row];
        const QString cells[] = {qt_text(entry.call),
                                 entry.portable ? QStringLiteral("はい") : QStringLiteral("完全一致"),
                                 qt_text(entry.memo)};
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setToolTip(kit::plain_tooltip(cells[column]));
            table_->setItem(static_cast<int>(row), column, item);
        }
    }
    update_buttons();
}

// Runs on a selection change and after each fill. Adding needs only a store, while editing and
// deleting also need a row that selected() can resolve.
void BlacklistDialog::update_buttons() {
    const bool row = selected().has_value();
    add_->setEnabled(store_.has_value());
    edit_->setEnabled(store_.has_value() && row);
    delete_->setEnabled(store_.has_value() && row);
}

// Finds the entry by row number, which works because fill_table writes shown_ in order and the
// table is not sorted. Letting the user sort it would break this link. The result is a copy, so it
// stays valid when a later filter clears shown_.
std::optional<blacklist::Entry> BlacklistDialog::selected() const {
    const QList<QTableWidgetItem*> items = table_->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    const int row = items.first()->row();
    // The negative case is tested first, because the cast would turn it into a huge index.
    if (row < 0 || static_cast<std::size_t>(row) >= shown_.size()) return std::nullopt;
    return shown_[static_cast<std::size_t>(row)];
}

void BlacklistDialog::add_entry() {
    if (!store_) return;
    if (run_editor(*store_, std::nullopt)) {
        // The search text stays in force, so a new entry that does not match it is saved but not
        // listed.
        apply_filter();
        status_->setText(qt_text(BLACKLIST_SAVED));
    }
}

// The entry handed to the editor still carries the call from before the edit, which save() needs
// as the original.
void BlacklistDialog::edit_entry() {
    const std::optional<blacklist::Entry> entry = selected();
    if (!store_ || !entry) return;
    if (run_editor(*store_, entry)) {
        apply_filter();
        status_->setText(qt_text(BLACKLIST_SAVED));
    }
}

void BlacklistDialog::delete_entry() {
    const std::optional<blacklist::Entry> entry = selected();
    if (!store_ || !entry) return;
    if (!kit::ask_yes_no(prompter_, BLACKLIST_DELETE_TITLE,
                         entry->call + " をブラックリストから削除しますか？\n交信ログは削除しません。",
                         false)) {
        return;
    }
    // No new entry together with an existing call means removal. On a failure the table is left as
    // it was and only the status line changes.
    if (const auto failure = logic::failure_of([&] { store_->update(std::nullopt, entry->call); })) {
        status_->setText(qt_text(failure->message));
        return;
    }
    apply_filter();
    status_->setText(qt_text(BLACKLIST_DELETED));
}

}  // namespace kavlo::app::dialogs
