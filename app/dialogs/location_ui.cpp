/*
 * Lets the operator find a place, settle the form of its QTH and return that form with the place's
 * code. Control runs in a chain: search() refills rows_ and the table, selection_changed() fills
 * the candidates for the selected row, and update_choice_state() decides whether apply() is
 * available. Table row i stands for rows_[i], so the two are replaced together. apply() ends the
 * dialog with result_value set, while forget() drops a kept form, reloads the master and starts
 * the chain again.
 */
#include "app/dialogs/location_ui.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/failures.h"
#include "store/kit/json_text.h"
#include "store/refdata/locations.h"
#include "store/refdata/reference_lists.h"

namespace kavlo::app::dialogs {

namespace fs = std::filesystem;
namespace locations = store::refdata::locations;
namespace overrides = store::refdata::location_overrides;
using nlohmann::ordered_json;

namespace {

using kit::qt_text;
using store::kit::json_text::member_text;

// The third column: how far the romanised form of the place is confirmed.
std::string confirmation(const ordered_json& row) {
    // A verified form outranks a reference one. If both verified_qth and qth_source are filled the
    // source is shown, and a verified form with no source reads 確認済み.
    if (!member_text(row, "verified_qth").empty()) {
        const std::string source = member_text(row, "qth_source");
        return source.empty() ? "確認済み" : source;
    }
    if (!member_text(row, "reference_qth").empty()) return "参照候補あり・要確認";
    return "資料要確認";
}

}  // namespace

LocationDialog::LocationDialog(const fs::path& root, kit::Prompter& prompter, const QString& query,
                               QWidget* parent, bool remember_default, overrides::Overrides::Clock clock)
    : kit::SafeDialog(parent), root_(root), prompter_(prompter), remember_default_(remember_default) {
    // The override file read here is the one the dialog writes against; the master merges a second
    // reading, so both must still be the same file for the list to show what will be changed.
    overrides_.emplace(root_, std::move(clock));
    data_ = locations::load(root_);
    overrides_->snapshot.check(overrides_->path);

    setWindowTitle(QStringLiteral("所在地を検索"));
    auto* layout = new QVBoxLayout(this);

    search_ = new QLineEdit(query);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("JCC/JCG番号・日本語地名・ローマ字候補"));
    // Connected after the query is already in the field, so the first search waits for the call at
    // the end of the constructor, when the widgets it touches exist.
    connect(search_, &QLineEdit::textChanged, this, kit::guarded([this] { search(); }));
    layout->addWidget(search_);

    table_ = new QTableWidget(0, 3);
    table_->setObjectName(QStringLiteral("table"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("所在地"), QStringLiteral("元コード"), QStringLiteral("ローマ字確認")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setColumnWidth(0, 430);
    table_->setColumnWidth(1, 150);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setVisible(false);
    connect(table_, &QTableWidget::itemSelectionChanged, this, kit::guarded([this] { selection_changed(); }));
    layout->addWidget(table_, 1);

    info_ = kit::plain_label(QString());
    info_->setObjectName(QStringLiteral("info"));
    info_->setWordWrap(true);
    layout->addWidget(info_);

    qth_ = kit::editable_combo();
    qth_->setObjectName(QStringLiteral("qth"));
    connect(qth_, &QComboBox::editTextChanged, this, kit::guarded([this] { update_choice_state(); }));
    // Two candidates can share a form but differ in label; switching between them leaves the edit
    // text unchanged, and this signal is then what updates the tooltip.
    connect(qth_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            kit::guarded([this] { update_choice_state(); }));
    layout->addWidget(qth_);

    auto* keep_row = new QHBoxLayout;
    remember_ = new QCheckBox(QStringLiteral("この所在地の表記を次回の入力補助にも保存する"));
    remember_->setObjectName(QStringLiteral("remember"));
    remember_->setChecked(remember_default_);
    keep_row->addWidget(remember_);
    keep_row->addStretch(1);
    forget_ = kit::button(QStringLiteral("この所在地の保存した表記を解除"), [this] { forget(); });
    forget_->setObjectName(QStringLiteral("forget"));
    keep_row->addWidget(forget_);
    layout->addLayout(keep_row);

    // The later source wins: override notices, one per line, replace the standard text, and an
    // empty master replaces both with the missing-list message. The text stays visible until a row
    // is selected, because selection_changed() leaves the status alone without one.
    std::string start(LOCATION_STATUS_START);
    if (const auto notices = data_.find("override_notices");
        notices != data_.end() && notices->is_array() && !notices->empty()) {
        start.clear();
        for (const auto& notice : *notices) {
            if (!notice.is_string()) continue;
            if (!start.empty()) start += "\n";
            start += notice.get<std::string>();
        }
    }
    if (!store::refdata::locations::has_rows(data_))
        start = store::refdata::reference_lists::missing_message(
            store::refdata::reference_lists::List::locations, root_, LOCATION_SEARCH_NEEDS_LIST);
    status_ = kit::plain_label(qt_text(start));
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    apply_ = kit::button(QStringLiteral("所在地を反映"), [this] { apply(); });
    apply_->setObjectName(QStringLiteral("apply"));
    buttons->addWidget(apply_);
    QPushButton* cancel = kit::button(QStringLiteral("キャンセル"), [this] { reject(); });
    cancel->setObjectName(QStringLiteral("cancel"));
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    resize(950, 650);
    search();
}

void LocationDialog::search() {
    rows_ = locations::find(data_, search_->text().toStdString());
    {
        // clearSelection() would otherwise call selection_changed() while rows_ already holds the
        // new result and the table still shows the old one.
        const QSignalBlocker blocker(table_);
        // Qt keeps a selection by position, so without this row 2 would stay selected although it
        // now names another place.
        table_->clearSelection();
        table_->setRowCount(static_cast<int>(rows_.size()));
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const ordered_json& row = rows_[i];
            // The second column shows source_code; the info text and the result of apply() use the
            // separate member code.
            const std::string cells[] = {member_text(row, "name"),
                                         member_text(row, "kind") + " " + member_text(row, "source_code"),
                                         confirmation(row)};
            for (int column = 0; column < 3; ++column) {
                table_->setItem(static_cast<int>(i), column, new QTableWidgetItem(qt_text(cells[column])));
            }
        }
    }
    selection_changed();
}

std::optional<ordered_json> LocationDialog::selected() const {
    const QList<QTableWidgetItem*> items = table_->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    const int row = items.first()->row();
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return std::nullopt;
    return rows_[static_cast<std::size_t>(row)];
}

void LocationDialog::selection_changed() {
    const std::optional<ordered_json> row = selected();
    {
        // Clearing and filling would run update_choice_state() on half-built contents; it is
        // called once at the end instead.
        const QSignalBlocker blocker(qth_);
        qth_->clear();
        if (row) {
            for (const locations::Candidate& candidate : locations::candidates(data_, *row)) {
                qth_->addItem(qt_text(candidate.form), qt_text(candidate.label));
            }
        }
        if (qth_->count() > 0) {
            qth_->setCurrentIndex(0);
        } else {
            qth_->setEditText(QString());
        }
    }
    // Goes back to the default at each selection, so a tick made for one place does not carry over
    // to the next.
    remember_->setChecked(remember_default_);
    // Enabled for a row whose form is marked as coming from a kept override, since otherwise there
    // is nothing to drop.
    forget_->setEnabled(row && member_text(*row, "qth_source") == overrides::CONFIRMED_SOURCE);
    if (row) {
        std::string note = member_text(*row, "reference_notice");
        if (note.empty()) note = member_text(*row, "reference_source");
        if (note.empty()) note = "表記と交信当時の所在地を確認してください。";
        status_->setText(qt_text(note));
        info_->setText(
            qt_text(member_text(*row, "name") + " ／ 保存する番号: " + member_text(*row, "kind") + " " +
                    member_text(*row, "code") +
                    "\n候補をそのまま反映できます。必要ならローマ字表記を手入力で修正してください。"));
    } else {
        info_->setText(QStringLiteral("所在地を選択してください。"));
    }
    update_choice_state();
}

void LocationDialog::update_choice_state() {
    const int index = qth_->currentIndex();
    // Typing leaves currentIndex at the last chosen item, so the texts are compared too: with item
    // 0 chosen and one letter deleted, the index is still 0 but the tooltip says 手入力.
    const bool listed = index >= 0 && qth_->itemText(index) == qth_->currentText();
    qth_->setToolTip(kit::plain_tooltip(listed ? qth_->itemData(index, Qt::UserRole).toString()
                                               : QStringLiteral("手入力")));
    apply_->setEnabled(selected().has_value() && !qth_->currentText().trimmed().isEmpty());
}

void LocationDialog::apply() {
    const std::optional<ordered_json> row = selected();
    if (!row) return;
    std::string qth;
    // The value returned by overrides::qth is used from here on, not the raw text. Keeping it
    // comes before result_value is set: if either step throws, the message goes to the status line
    // and the dialog stays open without a result.
    const auto failure = logic::failure_of([&] {
        qth = overrides::qth(qth_->currentText().toStdString());
        if (remember_->isChecked()) overrides_->remember(*row, qth);
    });
    if (failure) {
        status_->setText(qt_text(failure->message));
        return;
    }
    result_value = std::make_pair(qth, member_text(*row, "code"));
    accept();
}

void LocationDialog::forget() {
    const std::optional<ordered_json> row = selected();
    if (!row) return;
    if (!kit::ask_yes_no(prompter_, "保存した表記の解除",
                         "この所在地の保存した表記を解除しますか？元ログの所在地は変更しません。", false)) {
        return;
    }
    const auto failure = logic::failure_of([&] {
        overrides_->forget(*row);
        data_ = locations::load(root_);
    });
    if (failure) {
        status_->setText(qt_text(failure->message));
        return;
    }
    // Repeats the query on the reloaded master so the confirmation column is current. It also
    // clears the selection, so the forget button goes off until a row is selected again.
    search();
    status_->setText(qt_text(LOCATION_FORGOTTEN));
}

}  // namespace kavlo::app::dialogs
