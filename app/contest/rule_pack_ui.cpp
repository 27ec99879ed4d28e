/*
 * Previews a rule pack against the store while the dialog is being built, lists the plan's items
 * in a table, and installs that same plan on request. A conflicting item gets a combo box, filed
 * in choices_ under its target file name. apply() turns the boxes into a list of names to replace
 * and hands it to rule_pack::install with the stored plan. One install attempt, failed or not,
 * locks the button and the boxes, so another try needs a new dialog and a new preview.
 */
#include "app/contest/rule_pack_ui.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/logic/failures.h"
#include "contest/rules/rule_pack.h"
#include "contest/rules/rule_store.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"

namespace kavlo::contest {

namespace fs = std::filesystem;
using app::kit::qt_text;

namespace rule_pack_view {

// The constructor compares item.status with this text to pick the rows that get a choice box, so
// it must stay equal to the status the preview gives a conflict.
constexpr std::string_view CONFLICT = "競合";
// Serves both as the box entry and as the text apply() looks for, which keeps the two in step.
constexpr std::string_view TAKE_PACK = "配布版に更新";

QTableWidgetItem* fixed_cell(const std::string& text) {
    auto* item = new QTableWidgetItem(qt_text(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace rule_pack_view

RulePackDialog::RulePackDialog(RuleStore& store, const fs::path& zip, app::kit::Prompter& prompter,
                               QWidget* parent)
    : SafeDialog(parent),
      store_(store),
      prompter_(prompter),
      plan_(std::make_unique<rule_pack::Preview>(rule_pack::preview(store, zip))) {
    using namespace rule_pack_view;
    setWindowTitle(qt_text("ルールパックを取り込む"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        app::kit::wrapped_label(qt_text("新規追加・更新の内容を確認してください。競合は初期状態では現在のルー"
                                        "ルを残します。旧年度は削除しません。")));

    table_ = new QTableWidget(static_cast<int>(plan_->items.size()), 6);
    table_->setObjectName("pack_table");
    table_->setHorizontalHeaderLabels({qt_text("コンテスト"), qt_text("年度"), qt_text("改訂"),
                                       qt_text("状態"), qt_text("理由"), qt_text("競合時の処理")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    for (int r = 0; r < table_->rowCount(); ++r) {
        const rule_pack::Item& item = plan_->items[static_cast<std::size_t>(r)];
        table_->setItem(r, 0, fixed_cell(store::kit::json_text::member_text(item.rule, "name")));
        // A missing year is read as a null Document; when whole_number yields nothing, the cell
        // stays blank instead of showing a made-up number.
        const auto year = store::kit::json_text::whole_number(item.rule.value("year", Document()));
        table_->setItem(r, 1, fixed_cell(year ? std::to_string(*year) : std::string()));
        table_->setItem(r, 2, fixed_cell(std::to_string(item.revision)));
        table_->setItem(r, 3, fixed_cell(item.status));
        table_->setItem(r, 4, fixed_cell(item.reason));
        if (item.status == CONFLICT) {
            auto* box = new QComboBox;
            box->addItem(qt_text("現在のものを残す"));
            box->addItem(qt_text(TAKE_PACK));
            // Index 0 keeps the stored rule, so a conflict nobody touches never enters the replace
            // list.
            box->setCurrentIndex(0);
            table_->setCellWidget(r, 5, box);
            // The table owns the box through setCellWidget; the map only borrows the pointer.
            choices_[store::kit::path_utf8(item.target.filename())] = box;
        }
    }
    QHeaderView* header = table_->horizontalHeader();
    // This call sets the mode of all columns, so the stretch for column 0 has to come after it.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(table_, 1);

    status_ = app::kit::wrapped_label(QString());
    status_->setObjectName("pack_status");
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    apply_ = app::kit::button(qt_text("追加・更新を実行"), [this] { apply(); });
    apply_->setObjectName("pack_apply");
    buttons->addWidget(apply_);
    QPushButton* close = app::kit::button(qt_text("閉じる"), [this] { reject(); });
    close->setObjectName("pack_close");
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(1060, 600);
}

// Defined here because the header only forward-declares Preview, and unique_ptr needs the complete
// type to delete it.
RulePackDialog::~RulePackDialog() = default;

QComboBox* RulePackDialog::choice(const std::string& target_name) const {
    const auto it = choices_.find(target_name);
    return it == choices_.end() ? nullptr : it->second;
}

QString RulePackDialog::status_text() const { return status_->text(); }

void RulePackDialog::apply() {
    // The disabled button doubles as the "already attempted" mark, which also stops a direct call
    // of apply().
    if (!apply_->isEnabled()) return;
    std::vector<std::string> replace;
    for (const auto& [name, box] : choices_)
        if (box->currentText() == qt_text(rule_pack_view::TAKE_PACK)) replace.push_back(name);
    // Declining leaves the button and boxes enabled, so the choices can still be changed.
    if (!app::kit::ask_yes_no(prompter_, "ルールの追加・更新",
                              "一覧の内容を反映しますか？更新前のファイルはバックアップされます。", false))
        return;
    std::size_t count = 0;
    if (const auto failure =
            app::logic::failure_of([&] { count = rule_pack::install(store_, *plan_, replace); })) {
        status_->setText(qt_text(failure->message + "\n再実行する前に画面を閉じてZIPを読み直してください。"));
    } else {
        status_->setText(
            qt_text(std::to_string(count) + "件を追加・更新しました。" + store_.catalog_warning));
    }
    // Reached after success and failure alike: the plan was made from the store as it stood before
    // the attempt.
    apply_->setEnabled(false);
    for (const auto& [name, box] : choices_) box->setEnabled(false);
}

}  // namespace kavlo::contest
