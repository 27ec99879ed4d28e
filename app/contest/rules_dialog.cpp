/*
 * Loads the rule files of one store into records_, indexes them by year, and shows the chosen
 * year's rules beside those of the year before that it lacks. reload_rules() rebuilds the records
 * and the year box, then calls year_changed(), which refills both lists; typing in the filter
 * refills only the left one. List items carry positions in records_, so a rebuild must be followed
 * by a refill. The editors and the pack installer share this store, and the lists are reloaded
 * after a save or after the installer returns normally.
 */
#include "app/contest/rules_dialog.h"

#include <QtCore/QDir>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/contest/rule_editor.h"
#include "app/contest/rule_source_ui.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/file_chooser.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/logic/failures.h"
#include "contest/rules/document_access.h"
#include "contest/rules/rule_management.h"
#include "contest/rules/rule_store.h"
#include "store/kit/paths.h"

namespace kavlo::contest {

namespace fs = std::filesystem;

namespace {

using app::kit::qt_text;
using app::kit::std_text;

// The file path identifies a rule across refills; its position in records_ may change with a
// reload.
constexpr int RULES_PATH_ROLE = Qt::UserRole;
// Position in records_, read back by current_record() and good only until the next reload.
constexpr int RULES_RECORD_ROLE = Qt::UserRole + 1;

QLabel* rules_bold_label() {
    QLabel* label = app::kit::wrapped_label(QString());
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Accepts only a JSON integer: 2026 gives a year, while "2026" or 2026.0 gives none. A rule
// without a year stays in records_ but appears under no year.
std::optional<std::int64_t> rules_year_of(const Document& rule) {
    const Document* year = detail::member(&rule, "year");
    if (year == nullptr || !year->is_number_integer()) return std::nullopt;
    return year->get<std::int64_t>();
}

}  // namespace

RulesDialog::RulesDialog(const fs::path& data_root, app::kit::Prompter& prompter, QWidget* parent,
                         RuleSubEditors sub_editors)
    : SafeDialog(parent),
      store_(std::make_unique<RuleStore>(data_root)),
      prompter_(prompter),
      sub_editors_(std::move(sub_editors)) {
    setWindowTitle(qt_text("コンテストルール管理・編集"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(app::kit::plain_label(qt_text("参照年")));
    years_ = new QComboBox;
    years_->setObjectName("rules_year");
    top->addWidget(years_);
    top->addWidget(app::kit::plain_label(qt_text("文字フィルター")));
    filter_ = new QLineEdit;
    filter_->setObjectName("rules_filter");
    filter_->setPlaceholderText(qt_text("選択した年の中を、名称・読み・識別子・主催で絞り込み"));
    top->addWidget(filter_, 1);
    layout->addLayout(top);

    auto* splitter = new QSplitter(Qt::Horizontal);
    auto* left = new QWidget;
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    title_ = rules_bold_label();
    title_->setObjectName("rules_title");
    left_layout->addWidget(title_);
    rules_ = new QListWidget;
    rules_->setObjectName("rules_list");
    left_layout->addWidget(rules_, 1);
    source_ = source_label();
    source_->setObjectName("rules_source");
    left_layout->addWidget(source_);
    old_dates_ = app::kit::wrapped_label(QString());
    old_dates_->setObjectName("rules_old_dates");
    old_dates_->setStyleSheet(QStringLiteral("color: #b32020;"));
    old_dates_->setVisible(false);
    left_layout->addWidget(old_dates_);
    auto* right = new QWidget;
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    gap_title_ = rules_bold_label();
    gap_title_->setObjectName("rules_gap_title");
    right_layout->addWidget(gap_title_);
    right_layout->addWidget(
        app::kit::wrapped_label(qt_text("右側は表示専用です。同じ識別子（ID）で比較し、前年から次年度へ用意し"
                                        "忘れたルールを確認するための一覧です。")));
    gaps_ = new QListWidget;
    gaps_->setObjectName("rules_gaps");
    gaps_->setSelectionMode(QAbstractItemView::NoSelection);
    gaps_->setFocusPolicy(Qt::NoFocus);
    right_layout->addWidget(gaps_, 1);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);

    status_ = app::kit::wrapped_label(QString());
    status_->setObjectName("rules_status");
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(app::kit::button(qt_text("新規"), [this] { new_rule(); }));
    buttons->addWidget(app::kit::button(qt_text("編集"), [this] { edit(); }));
    buttons->addWidget(app::kit::button(qt_text("複製"), [this] { copy(); }));
    QPushButton* pack = app::kit::button(qt_text("ルールパックを取り込む…"), [this] { import_pack(); });
    pack->setEnabled(static_cast<bool>(sub_editors_.install_pack));
    buttons->addWidget(pack);
    buttons->addWidget(app::kit::button(qt_text("再読込"), [this] { reload_rules(); }));
    buttons->addStretch(1);
    buttons->addWidget(app::kit::button(qt_text("閉じる"), [this] { reject(); }));
    layout->addLayout(buttons);

    // Connected once the widgets exist, because the handlers read and write several of them: a
    // year change touches the filter, both lists, the titles and the status line.
    connect(years_, &QComboBox::currentIndexChanged, this, [this] { year_changed(); });
    connect(filter_, &QLineEdit::textChanged, this, [this] { apply_filter(); });
    connect(rules_, &QListWidget::currentItemChanged, this, [this] { show_source(); });
    connect(rules_, &QListWidget::itemDoubleClicked, this, [this] { edit(); });
    resize(1120, 650);
    // Comes last, since it fills the widgets created above.
    reload_rules();
}

// Defined here, where RuleStore is a complete type; the header only forward-declares it for the
// unique_ptr.
RulesDialog::~RulesDialog() = default;

QString RulesDialog::title_text() const { return title_->text(); }
QString RulesDialog::gap_title_text() const { return gap_title_->text(); }
QString RulesDialog::status_text() const { return status_->text(); }
QString RulesDialog::source_line() const { return source_->text(); }

// Reads the number stored as item data, not the displayed text. An empty box has no current data,
// so the conversion fails and no year is returned.
std::optional<std::int64_t> RulesDialog::selected_year() const {
    const QVariant data = years_->currentData();
    bool numeric = false;
    const qlonglong year = data.toLongLong(&numeric);
    if (years_->currentIndex() < 0 || !numeric) return std::nullopt;
    return static_cast<std::int64_t>(year);
}

void RulesDialog::reload_rules(std::optional<std::int64_t> preferred) {
    // Read before the box is cleared below. A given year wins over the one on show: saving a 2027
    // rule while 2026 is displayed moves the box to 2027.
    const std::optional<std::int64_t> keep = preferred ? preferred : selected_year();
    records_.clear();
    records_by_year_.clear();
    load_errors_.clear();

    // A failed sync is only noted, and loading goes on, so the rules that can be read are still
    // listed.
    if (const auto failure = app::logic::failure_of([&] { store_->sync_catalog(); }))
        load_errors_.push_back("ルールパック復旧: " + failure->message);

    std::vector<fs::path> files;
    // Opening or walking the folder may throw. A partly collected list is then dropped, so the
    // dialog shows no rules and an error instead of an unexplained fraction of them.
    if (const auto failure = app::logic::failure_of([&] {
            for (const fs::directory_entry& entry : fs::directory_iterator(store_->folder)) {
                // The comparison is case-sensitive: a file ending in ".TXT" is passed over.
                if (entry.path().extension() == ".txt") files.push_back(entry.path());
            }
        })) {
        load_errors_.push_back("ルール一覧: " + failure->message);
        files.clear();
    }
    // Directory order is unspecified. Sorting the paths gives rules with equal sort keys a
    // repeatable order, which the stable sort below preserves.
    std::sort(files.begin(), files.end());

    for (const fs::path& file : files) {
        Record record;
        // Reading and labelling share one guard, so a bad file is reported by name and skipped
        // while the others still load.
        if (const auto failure = app::logic::failure_of([&] {
                record.rule = store_->read(file).first;
                record.label = management_rule_label(record.rule, store_->display_label(record.rule, file)) +
                               " [" + detail::text_of(detail::member(&record.rule, "id")) + "]";
            })) {
            load_errors_.push_back(store::kit::path_utf8(file.filename()) + ": " + failure->message);
            continue;
        }
        record.path = file;
        records_.push_back(std::move(record));
    }
    // Pairs of key and position are sorted first, so that a key is computed once per record and
    // the records themselves move only once.
    std::vector<std::pair<RuleSortKey, std::size_t>> order;
    order.reserve(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) order.emplace_back(rule_sort_key(records_[i].rule), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Record> sorted;
    sorted.reserve(records_.size());
    // A position occurs once in the order, so no record is moved from twice.
    for (const auto& entry : order) sorted.push_back(std::move(records_[entry.second]));
    records_ = std::move(sorted);
    // The year index is built only now, since positions taken before the sort would point at other
    // records. The lists of a year inherit the sorted order.
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (const auto year = rules_year_of(records_[i].rule)) records_by_year_[*year].push_back(i);
    }

    {
        // Without this, clearing and refilling the box would emit currentIndexChanged and run
        // year_changed() on a half-filled box.
        const QSignalBlocker hold(years_);
        years_->clear();
        // The year after the newest comes first, with no rule yet: choosing it lists the newest year's
        // rules that are still to be carried over.
        if (!records_by_year_.empty()) {
            // With 2026 as the newest year, 2027 is offered on top; after 9999 no further year is
            // added.
            const std::int64_t next = records_by_year_.rbegin()->first + 1;
            if (next <= 9999) years_->addItem(QString::number(next), QVariant::fromValue<qlonglong>(next));
        }
        for (auto it = records_by_year_.rbegin(); it != records_by_year_.rend(); ++it)
            years_->addItem(QString::number(it->first), QVariant::fromValue<qlonglong>(it->first));
        // The default is the newest year that has rules, not the empty year placed above it.
        // Without any dated rule it is -1, no selection.
        int index = records_by_year_.empty()
                        ? -1
                        : years_->findData(QVariant::fromValue<qlonglong>(records_by_year_.rbegin()->first));
        // The kept year applies only if the box still offers it; when its last rule file is gone,
        // the default stands.
        if (keep) {
            const int kept = years_->findData(QVariant::fromValue<qlonglong>(*keep));
            if (kept >= 0) index = kept;
        }
        years_->setCurrentIndex(index);
    }
    // Called directly because the signals were held, and because the records may differ even when
    // the year is the same.
    year_changed();
}

// The order matters for the status line: apply_filter() still reports the old gap count, and
// refresh_previous_missing() then updates the count and writes the status again.
void RulesDialog::year_changed() {
    apply_filter();
    refresh_previous_missing();
}

// The pointers lead into records_ and die with the next reload_rules(). A year without rules, such
// as the extra one at the top of the box, gives an empty list.
std::vector<const RulesDialog::Record*> RulesDialog::year_records(std::optional<std::int64_t> year) const {
    std::vector<const Record*> list;
    if (!year) return list;
    const auto it = records_by_year_.find(*year);
    if (it == records_by_year_.end()) return list;
    list.reserve(it->second.size());
    for (const std::size_t i : it->second) list.push_back(&records_[i]);
    return list;
}

void RulesDialog::apply_filter() {
    const std::string needle = management::needle(std_text(filter_->text()));
    const std::optional<std::int64_t> year = selected_year();
    const QListWidgetItem* before = rules_->currentItem();
    // The path is copied out now, because clear() below deletes the item that holds it.
    const QString current_path = before != nullptr ? before->data(RULES_PATH_ROLE).toString() : QString();
    const std::vector<const Record*> list = year_records(year);

    rules_->setUpdatesEnabled(false);
    {
        // Keeps clear() and setCurrentItem() from triggering show_source() in the middle of the
        // refill; it is called once afterwards.
        const QSignalBlocker hold(rules_);
        rules_->clear();
        QListWidgetItem* again = nullptr;
        for (const Record* record : list) {
            if (!management::matches(record->rule, needle)) continue;
            const QString path = qt_text(store::kit::path_utf8(record->path));
            auto* item = new QListWidgetItem(qt_text(record->label), rules_);
            item->setData(RULES_PATH_ROLE, path);
            // The record pointers come from records_, so the subtraction gives the position: the
            // third record yields 2.
            item->setData(RULES_RECORD_ROLE, static_cast<qulonglong>(record - records_.data()));
            item->setToolTip(app::kit::plain_tooltip(path));
            if (!current_path.isEmpty() && path == current_path) again = item;
        }
        // Stays null when the former rule is filtered out or belongs to another year; the list
        // then has no current item and the open commands do nothing.
        rules_->setCurrentItem(again);
    }
    rules_->setUpdatesEnabled(true);
    show_source();
    // Takes the entries shown and the year's total: a filter that leaves 3 of 12 rules passes 3
    // and 12.
    title_->setText(
        year ? qt_text(management::list_title(*year, static_cast<std::size_t>(rules_->count()), list.size()))
             : qt_text("ルールがありません"));
    update_status();
}

void RulesDialog::refresh_previous_missing() {
    gaps_->clear();
    const std::optional<std::int64_t> year = selected_year();
    if (!year) {
        // Cleared so that the status line does not repeat the count of an earlier year.
        gap_count_ = 0;
        gap_title_->setText(qt_text("前年比較"));
        update_status();
        return;
    }
    // The text filter plays no part here: both years are compared in full. For 2027 with no rules
    // yet, the rules of 2026 are compared with an empty list.
    const std::vector<const Record*> previous = year_records(*year - 1);
    std::vector<const Document*> previous_rules, current_rules;
    // previous_rules runs parallel to previous, so the positions returned by missing_ids() can
    // index previous for the label and path.
    for (const Record* record : previous) previous_rules.push_back(&record->rule);
    for (const Record* record : year_records(year)) current_rules.push_back(&record->rule);
    const std::vector<std::size_t> missing = management::missing_ids(previous_rules, current_rules);
    for (const std::size_t i : missing) {
        auto* item = new QListWidgetItem(qt_text(previous[i]->label), gaps_);
        item->setToolTip(app::kit::plain_tooltip(qt_text(store::kit::path_utf8(previous[i]->path))));
    }
    gap_count_ = missing.size();
    gap_title_->setText(qt_text(management::gap_title(*year, gap_count_)));
    update_status();
}

// Counts whole years, regardless of the filter, and takes the gap count from the last comparison.
// Load errors are passed on each refresh, so they remain until a reload clears them.
void RulesDialog::update_status() {
    const std::optional<std::int64_t> year = selected_year();
    const std::size_t n = year ? year_records(year).size() : 0;
    const std::size_t m = year ? year_records(*year - 1).size() : 0;
    status_->setText(
        qt_text(management::status_text(year ? &*year : nullptr, n, m, gap_count_, load_errors_)));
}

// The range check keeps a position beyond the present records from being dereferenced. The result
// points into records_ and must not be held across a reload.
const RulesDialog::Record* RulesDialog::current_record() const {
    const QListWidgetItem* item = rules_->currentItem();
    if (item == nullptr) return nullptr;
    const qulonglong index = item->data(RULES_RECORD_ROLE).toULongLong();
    return index < records_.size() ? &records_[index] : nullptr;
}

// With no current rule, source_text() gets null and shows its fallback, and the empty warning
// hides the date label.
void RulesDialog::show_source() {
    const Record* record = current_record();
    source_->setText(source_text(record != nullptr ? &record->rule : nullptr));
    const std::string warning =
        record != nullptr ? management::old_year_warning(record->rule) : std::string();
    old_dates_->setText(qt_text(warning));
    old_dates_->setVisible(!warning.empty());
}

// isHidden() reports the label's own state; isVisible() would also be false while the dialog
// itself is not on screen.
QString RulesDialog::old_dates_text() const {
    return old_dates_->isHidden() ? QString() : old_dates_->text();
}

void RulesDialog::new_rule() {
    Document rule = default_rule();
    // Presets the year on show, so choosing the year after the newest and pressing the button
    // starts a rule for that year.
    if (const auto year = selected_year()) rule["year"] = *year;
    // No path and no snapshot are passed, as the rule belongs to no file yet.
    RuleEditor editor(*store_, std::move(rule), std::nullopt, std::nullopt, prompter_, this, sub_editors_);
    app::kit::exec_dialog(editor);
    // Reloads only after a save, and moves to the year the rule was saved with, which may differ
    // from the one on show.
    if (editor.saved_path) reload_rules(rules_year_of(editor.rule()));
}

void RulesDialog::edit() { open(false); }

void RulesDialog::copy() { open(true); }

void RulesDialog::open(bool copy) {
    const Record* record = current_record();
    if (record == nullptr) return;
    // Copied because record points into records_, which a reload replaces.
    const fs::path path = record->path;
    Document rule;
    store::storage::Snapshot snapshot;
    // The file is read again instead of using the loaded record, so the content and its snapshot
    // come from the same read and include changes made since the last load.
    if (const auto failure = app::logic::failure_of([&] { std::tie(rule, snapshot) = store_->read(path); })) {
        // This message lasts until the next update_status(), for example on a change of filter or
        // year.
        status_->setText(qt_text(failure->message));
        return;
    }
    std::optional<fs::path> opened_path = path;
    std::optional<store::storage::Snapshot> opened_snapshot = std::move(snapshot);
    // A copy gives up the path and snapshot, so the editor receives it like a new rule, without a
    // tie to the source file.
    if (copy) {
        rule = management::copy_of(rule);
        opened_path.reset();
        opened_snapshot.reset();
    }
    RuleEditor editor(*store_, std::move(rule), std::move(opened_path), std::move(opened_snapshot), prompter_,
                      this, sub_editors_);
    app::kit::exec_dialog(editor);
    if (editor.saved_path) reload_rules(rules_year_of(editor.rule()));
}

void RulesDialog::import_pack() {
    // The button is disabled in this case, but the method is public, and calling an empty
    // std::function would throw.
    if (!sub_editors_.install_pack) return;
    const QString chosen = app::kit::choose_open_file(this, qt_text("ルールパックを選択"),
                                                      QDir::currentPath(), qt_text("ルールパック (*.zip)"));
    if (chosen.isEmpty()) return;
    // A failed preview or a file error from the installer ends here as a status message, and the
    // lists stay as they are.
    if (const auto failure = app::logic::failure_of([&] {
            sub_editors_.install_pack(*store_, store::kit::utf8_path(std_text(chosen)), prompter_, this);
        })) {
        status_->setText(qt_text(failure->message));
        return;
    }
    // Done even if the operator only closed the installer, because install_pack returns nothing to
    // tell the difference.
    reload_rules(selected_year());
}

}  // namespace kavlo::contest
