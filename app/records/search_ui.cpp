/*
 * Runs the contact search window: criteria typed into a grid become one search of the log folder,
 * the hits fill a table model, and selected or checked hits go on to other dialogs. The
 * constructor supplies default receivers, builds the widgets and only then connects the criteria
 * to invalidate(), which empties the hit list, the table and the status base together.
 * run_search() fills them again. Selection changes, check marks and table resets all end in
 * selection_changed(), which decides what buttons are enabled. Dialogs that write a file go
 * through finish_operation(), which searches again so that the table shows the new contents.
 */
#include "app/records/search_ui.h"

#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "app/interchange/export_ui.h"
#include "app/interchange/pota_ui.h"
#include "app/interchange/sota_ui.h"
#include "app/kit/box_prompter.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/file_chooser.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "app/records/record_dialogs_ui.h"
#include "interchange/search_edit.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/storage/repository.h"

namespace kavlo::interchange {
namespace fs = std::filesystem;
namespace se = search_edit;
using app::kit::button;
using app::kit::guarded;
using app::kit::Tone;

namespace {

using app::kit::qt_text;

using app::kit::std_text;

// First entry of the station box. run_search() compares the box's text with it to learn that no
// station was chosen, so it must never equal a call sign.
constexpr std::string_view PLACEHOLDER = "選択してください";
constexpr std::string_view OPENING_STATUS =
    "検索条件を指定して検索してください。開始・終了日時は先頭だけでも指定できます。開始側は指定範囲の先頭、"
    "終了側は指定範囲の末尾として検索します（例：終了 20260917 はその日の23:59まで）。";
constexpr std::string_view INVALIDATED_STATUS = "条件を変更しました。検索してください。";
constexpr std::string_view NO_SELECTION = "一覧から交信を選ぶと詳細を表示します。";
constexpr std::string_view WRITTEN = "原本へ反映しました。";
constexpr std::string_view HAND_OFF_TIP =
    "現在一覧に表示されている交信のうち、先頭のチェックがONの交信だけを渡します。最大表示件数を超えた非表示行"
    "は対象に"
    "なりません。";
constexpr std::string_view DELETE_TIP =
    "現在一覧に表示されている交信のうち、先頭のチェックがONの交信だけを削除確認画面へ送ります。";
constexpr std::string_view SPECIAL_EXPORT_TITLE = "特殊なエクスポート";

// The criteria line edits: key, label, placeholder.
struct FilterField {
    // Serves as the widget's object name and as its key in filters_; build() and run_search() look
    // it up with the same literal, so a rename has to reach them all.
    const char* key;
    std::string_view label;
    std::string_view placeholder;
};
// The position on screen comes from the add_field() calls in build(), not from this order. A new
// entry also needs its own read in run_search() to have an effect.
constexpr FilterField FILTERS[] = {
    {"filename", "対象ログファイル", "空欄は全ログ・部分一致"},
    {"call", "相手コール", "部分一致"},
    {"band", "BAND", "空欄はすべて・完全一致"},
    {"mode", "MODE", "空欄はすべて・部分一致"},
    {"remarks", "RMKS", "部分一致"},
    {"his_qth", "HIS QTH", "部分一致"},
    {"jccjcg", "JCC/JCG", "コード・部分一致"},
    {"my_qth", "MY QTH", "部分一致"},
    {"start", "開始日時 JST", "YYYYMMDDhhmm・先頭だけでも可"},
    {"end", "終了日時 JST", "YYYYMMDDhhmm・先頭だけでも可"},
};

// The key must be one of FILTERS, because the search result is dereferenced without an end check.
const FilterField& filter_field(std::string_view key) {
    return *std::find_if(std::begin(FILTERS), std::end(FILTERS),
                         [&](const FilterField& f) { return f.key == key; });
}

// The hand-off buttons in their row order: kind, caption, the receiver's name in the warnings.
struct HandOffButton {
    HandOff kind;
    std::string_view caption;
    // Handed to se::single_owner_refusal() by way of open_hand_off(). Exporting leaves it empty
    // because open_export() does not use it.
    std::string_view name;
    const char* object;
};
// open_hand_off() looks its kind up here, so a kind it is called with needs an entry. Party and
// contest get no default receiver in the constructor; their buttons stay disabled until the opener
// supplies one.
constexpr HandOffButton HAND_OFF_BUTTONS[] = {
    {HandOff::pota, "POTAへ…", "POTA", "pota"},
    {HandOff::sota, "SOTAへ…", "SOTA", "sota"},
    {HandOff::party, "QSOパーティへ…", "QSOパーティー", "party"},
    {HandOff::contest, "コンテスト提出へ…", "コンテスト提出", "contest"},
    {HandOff::exporting, "エクスポートへ…", "", "export"},
};

QFrame* vertical_line() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

// ---- the result model ----------------------------------------------------------------------------

ResultModel::ResultModel(QObject* parent, ResultLayout layout)
    : QAbstractTableModel(parent), layout_(layout) {}

// data(), flags() and setData() address columns by number, so a change of order here must be made
// there and in the width list of build() too. Both lists have ten names, and being static they can
// be returned by reference.
const QStringList& ResultModel::columns() const {
    static const QStringList amateur = {QStringLiteral("選択"),     QStringLiteral("DATE"),
                                        QStringLiteral("TIME JST"), QStringLiteral("相手コール"),
                                        QStringLiteral("BAND"),     QStringLiteral("MODE"),
                                        QStringLiteral("RMKS"),     QStringLiteral("HisQTH"),
                                        QStringLiteral("MyQTH"),    QStringLiteral("元ログ")};
    static const QStringList free_radio = {QStringLiteral("HIS CALLSIGN"), QStringLiteral("DATE"),
                                           QStringLiteral("TIME JST"),     QStringLiteral("種類"),
                                           QStringLiteral("RSTs"),         QStringLiteral("RSTr"),
                                           QStringLiteral("HIS QTH"),      QStringLiteral("MY QTH"),
                                           QStringLiteral("RMKS"),         QStringLiteral("JCC/JCG")};
    return layout_ == ResultLayout::amateur ? amateur : free_radio;
}

// A contact is identified by its file and line, not by its table row, so check marks do not depend
// on the row position.
ResultModel::Key ResultModel::key(const Hit& hit) { return {store::kit::path_utf8(hit.path()), hit.line}; }

// Replaces rows and check marks as one step. In the amateur layout every row starts out checked;
// in the free radio layout nothing is ever checked.
void ResultModel::reset(std::vector<Hit> hits) {
    beginResetModel();
    hits_ = std::move(hits);
    // The old marks must go before the new keys are added: a leftover key could match a new hit on
    // the same line of the same file, or inflate the checked count.
    checked_.clear();
    if (layout_ == ResultLayout::amateur) {
        for (const Hit& hit : hits_) checked_.insert(key(hit));
    }
    endResetModel();
}

// Clearing first serves both directions; the free radio layout ends with no marks even when `on`
// is true.
void ResultModel::set_all(bool on) {
    checked_.clear();
    if (on && layout_ == ResultLayout::amateur) {
        for (const Hit& hit : hits_) checked_.insert(key(hit));
    }
    // One signal covers the whole check column. An empty table has no valid first or last index,
    // since rowCount() - 1 would be -1, so nothing is sent then.
    if (!hits_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

// Walks the rows rather than the key set, so the result is in table order. Hits cut off by the
// display limit are not in the model and cannot appear here.
std::vector<Hit> ResultModel::checked_hits() const {
    std::vector<Hit> out;
    for (const Hit& hit : hits_) {
        if (checked_.count(key(hit)) > 0) out.push_back(hit);
    }
    return out;
}

int ResultModel::rowCount(const QModelIndex& parent) const {
    // Cells of a flat table have no children, so a valid parent has zero rows; Qt's table views
    // ask with an invalid parent.
    return parent.isValid() ? 0 : static_cast<int>(hits_.size());
}

int ResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns().size());
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < columns().size()) {
        return columns()[section];
    }
    return {};
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    // This check also protects the direct indexing below: the column is at most 9 afterwards,
    // which fits the ten entries of FREE_CELLS.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const Hit& hit = hits_[static_cast<std::size_t>(index.row())];
    if (layout_ == ResultLayout::free_radio) {
        // The free radio layout gives text alone, with neither tooltip nor check box.
        if (role != Qt::DisplayRole) return {};
        using F = store::logfile::QsoField;
        // Column 3 is the radio type from the file name; its slot in the field table is never read.
        static constexpr F FREE_CELLS[] = {F::call,     F::date,    F::time,   F::call,    F::sent,
                                           F::received, F::his_qth, F::my_qth, F::remarks, F::code};
        if (index.column() == 3) return qt_text(hit.free_kind());
        return qt_text(hit.field(FREE_CELLS[index.column()]));
    }
    // Answered before the column is looked at, so the check column shows the contact's tooltip as
    // well.
    if (role == Qt::ToolTipRole) return app::kit::plain_tooltip(qt_text(se::detail(hit)));
    if (index.column() == 0) {
        if (role == Qt::CheckStateRole)
            return static_cast<int>(checked_.count(key(hit)) > 0 ? Qt::Checked : Qt::Unchecked);
        // The check column has no text; its cell is just the box.
        return {};
    }
    if (role != Qt::DisplayRole) return {};
    using F = store::logfile::QsoField;
    switch (index.column()) {
        case 1:
            return qt_text(hit.field(F::date));
        case 2:
            return qt_text(hit.field(F::time));
        case 3:
            return qt_text(hit.field(F::call));
        case 4:
            return qt_text(hit.field(F::band));
        case 5:
            return qt_text(hit.field(F::mode));
        case 6:
            return qt_text(hit.field(F::remarks));
        case 7:
            return qt_text(hit.field(F::his_qth));
        case 8:
            return qt_text(hit.field(F::my_qth));
        // Only column 9, the source log, gets here: 0 returned earlier and higher numbers were
        // refused at the top.
        default:
            return qt_text(store::kit::path_utf8(hit.path().filename()));
    }
}

// The checkable flag lets a click on the box reach setData(); it works together with the
// CheckStateRole answer in data(), without which no box would be drawn.
Qt::ItemFlags ResultModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0 && layout_ == ResultLayout::amateur)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

// Accepts nothing but the check state of column 0 in the amateur layout; false tells the view that
// nothing changed.
bool ResultModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount() || index.column() != 0 || role != Qt::CheckStateRole ||
        layout_ != ResultLayout::amateur) {
        return false;
    }
    const Key k = key(hits_[static_cast<std::size_t>(index.row())]);
    // Qt::Checked is 2, so a partial state (1) counts as unchecked like 0.
    if (value.toInt() == Qt::Checked) {
        checked_.insert(k);
    } else {
        checked_.erase(k);
    }
    // The window listens to this signal to refresh its buttons and the checked count.
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

// ---- the window ------------------------------------------------------------------------------------

SearchDialog::SearchDialog(store::storage::Repository& repo, const std::string& own, QWidget* parent,
                           SearchOptions options)
    : SafeDialog(parent), repo_(repo), options_(std::move(options)) {
    // Presence of the key is tested, not of a usable function: an opener that stores an empty
    // function under a kind keeps the default out, and selection_changed() then leaves that button
    // disabled.
    if (!options_.hand_offs.count(HandOff::exporting)) {
        options_.hand_offs[HandOff::exporting] = [this](QWidget* over, const std::string& station,
                                                        const std::vector<Hit>& hits) {
            run_export_dialog(repo_, station, prompter(), over, hits, options_.clock);
        };
    }
    if (!options_.hand_offs.count(HandOff::pota)) {
        options_.hand_offs[HandOff::pota] = [this](QWidget* over, const std::string& station,
                                                   const std::vector<Hit>& hits) {
            run_pota_dialog(repo_, station, over, hits);
        };
    }
    if (!options_.hand_offs.count(HandOff::sota)) {
        options_.hand_offs[HandOff::sota] = [this](QWidget* over, const std::string& station,
                                                   const std::vector<Hit>& hits) {
            run_sota_dialog(repo_, station, over, hits);
        };
    }
    // The record dialogs of this folder unless the opener gives its own.
    const RecordDialogs own_dialogs = record_dialogs(repo_, prompter());
    RecordDialogs& dialogs = options_.dialogs;
    // Each slot is filled on its own, so an opener can replace one dialog and keep the defaults
    // for the others.
    if (!dialogs.detail) dialogs.detail = own_dialogs.detail;
    if (!dialogs.qsl) dialogs.qsl = own_dialogs.qsl;
    if (!dialogs.edit) dialogs.edit = own_dialogs.edit;
    if (!dialogs.delete_checked) dialogs.delete_checked = own_dialogs.delete_checked;
    setWindowTitle(app::kit::versioned_title("ログ検索・編集"));
    app::kit::apply_window_tint(this, "edit");

    // The station box offers the stations of the log file names.
    own_ = new QComboBox;
    own_->setObjectName(QStringLiteral("own"));
    own_->setToolTip(
        QStringLiteral("Kavloのログファイル名から抽出した自局コールです。/1・/P 等は候補名から除きます。"));
    const std::string base = store::storage::base_station_call(own);
    refill_station_box(base);
    // own_ has to exist by now because build() places it in the grid, and the two calls below use
    // widgets that build() creates.
    build();
    // No signal has fired yet, so the buttons get their first, disabled state from this direct
    // call.
    selection_changed();
    set_status(std::string(OPENING_STATUS));
    // From here on every change of the criteria empties the results.
    for (const auto& [key, edit] : filters_) {
        connect(edit, &QLineEdit::textChanged, this, guarded([this] { invalidate(); }));
    }
    connect(own_, &QComboBox::currentTextChanged, this, guarded([this] { invalidate(); }));
    connect(portable_, &QCheckBox::toggled, this, guarded([this] { invalidate(); }));
    connect(max_results_, &QLineEdit::textChanged, this, guarded([this] { invalidate(); }));
    // The caller's station and file come preselected.
    const int found = base.empty() ? -1 : own_->findText(qt_text(base));
    // Index 0 is the placeholder. A base that is missing from the list gives -1 and falls back to
    // it, as an empty base does.
    own_->setCurrentIndex(found > 0 ? found : 0);
    // Remembered apart from the field, so that run_search() can tell whether the user has since
    // typed another file name.
    target_filename_ = options_.filename;
    if (!options_.filename.empty()) filters_.at("filename")->setText(qt_text(options_.filename));
    // A search opened from a contact runs at once, after the window is shown.
    if (options_.autorun) QTimer::singleShot(0, this, guarded([this] { run_search(); }));
}

SearchDialog::~SearchDialog() = default;

// The opener's prompter is borrowed and takes precedence. Otherwise one is created on the first
// call and kept in a member, so the reference given to the record dialogs stays valid as long as
// the window lives.
app::kit::Prompter& SearchDialog::prompter() {
    if (options_.prompter != nullptr) return *options_.prompter;
    if (!own_prompter_) own_prompter_ = std::make_unique<app::kit::BoxPrompter>(this);
    return *own_prompter_;
}

// Returns null for an unknown key, whereas filters_.at() inside this class throws.
QLineEdit* SearchDialog::filter(const std::string& key) const {
    const auto it = filters_.find(key);
    return it == filters_.end() ? nullptr : it->second;
}

// Leaves the box on the placeholder; the caller has to select the station again.
void SearchDialog::refill_station_box(const std::string& preferred) {
    // clear() and addItem() change the current text, which would otherwise trigger invalidate() in
    // the middle of a search. The block ends with this function, so a caller that reselects
    // silently needs its own.
    const QSignalBlocker blocker(own_);
    own_->clear();
    own_->addItem(qt_text(PLACEHOLDER));
    for (const std::string& call : store::search::station_call_candidates(repo_, preferred)) {
        own_->addItem(qt_text(call));
    }
}

void SearchDialog::build() {
    auto* root = new QVBoxLayout(this);

    // The criteria grid.
    const auto label = [](std::string_view text) { return app::kit::plain_label(qt_text(text)); };
    // The edits are created before the grid because add_field() takes them from filters_. Each
    // must be placed below: the layout gives it its parent, and one left out would be neither
    // shown nor owned.
    for (const FilterField& field : FILTERS) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(field.key));
        edit->setPlaceholderText(qt_text(field.placeholder));
        app::kit::fit_placeholder(*edit);
        connect(edit, &QLineEdit::returnPressed, this, guarded([this] { run_search(); }));
        filters_[field.key] = edit;
    }
    // A field takes the label's column plus `span` columns for the edit. With column 2 and span 4,
    // "filename" has its label in 2 and its edit in 3 to 6, which leaves 7 for the browse button.
    const auto add_field = [&](QGridLayout* grid, const char* key, int row, int column, int span = 1) {
        grid->addWidget(label(filter_field(key).label), row, column);
        grid->addWidget(filters_.at(key), row, column + 1, 1, span);
    };
    auto* grid = new QGridLayout;
    grid->addWidget(label("対象自局"), 0, 0);
    grid->addWidget(own_, 0, 1);
    add_field(grid, "filename", 0, 2, 4);
    QPushButton* browse = button(QStringLiteral("参照…"), [this] { browse_log_file(); });
    browse->setObjectName(QStringLiteral("browse"));
    grid->addWidget(browse, 0, 7);
    add_field(grid, "call", 1, 0);
    add_field(grid, "band", 1, 2);
    add_field(grid, "mode", 1, 5, 2);
    add_field(grid, "remarks", 2, 0, 7);
    add_field(grid, "his_qth", 3, 0);
    add_field(grid, "jccjcg", 3, 2);
    QFrame* divider = vertical_line();
    divider->setToolTip(QStringLiteral("左側は相手局情報、右側は自局情報です。"));
    grid->addWidget(divider, 3, 4);
    add_field(grid, "my_qth", 3, 5, 2);
    add_field(grid, "start", 4, 0);
    add_field(grid, "end", 4, 2);
    // These columns hold only edits or parts of them, so extra width goes to the input and not to
    // the labels.
    for (int column : {1, 3, 6}) grid->setColumnStretch(column, 1);
    root->addLayout(grid);

    // The actions.
    auto* actions = new QHBoxLayout;
    portable_ = new QCheckBox(QStringLiteral("指定自局の /1・/P 等の運用も含める"));
    portable_->setObjectName(QStringLiteral("portable"));
    portable_->setChecked(true);
    actions->addWidget(portable_);
    // model_ is created further down; the lambda reads the member when clicked, not now.
    check_all_ = button(QStringLiteral("表示一覧を全選択"), [this] { model_->set_all(true); });
    check_all_->setObjectName(QStringLiteral("check_all"));
    uncheck_all_ = button(QStringLiteral("全解除"), [this] { model_->set_all(false); });
    uncheck_all_->setObjectName(QStringLiteral("uncheck_all"));
    actions->addWidget(check_all_);
    actions->addWidget(uncheck_all_);
    actions->addStretch(1);
    actions->addWidget(label("最大表示件数"));
    max_results_ = new QLineEdit(QStringLiteral("1000"));
    max_results_->setObjectName(QStringLiteral("max_results"));
    max_results_->setMaximumWidth(90);
    max_results_->setToolTip(
        QStringLiteral("検索結果一覧に表示する最大件数です。1以上の数字を入力してください。"));
    connect(max_results_, &QLineEdit::returnPressed, this, guarded([this] { run_search(); }));
    actions->addWidget(max_results_);
    QPushButton* search = button(QStringLiteral("検索 / 再読み込み"), [this] { run_search(); });
    search->setObjectName(QStringLiteral("search"));
    actions->addWidget(search);
    root->addLayout(actions);

    // The status line.
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    // Failure messages are shown here too; plain format keeps Qt from treating characters such as
    // < in them as markup.
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    root->addWidget(status_);

    // The results and the selected contact.
    auto* splitter = new QSplitter(Qt::Horizontal);
    model_ = new ResultModel(this);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("results"));
    table_->setModel(model_);
    // selected() relies on selectedRows(), which reports only rows selected in full, so a click on
    // one cell has to select its whole row.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // This stops text editing in cells; the check boxes still respond, because the delegate
    // handles their clicks separately.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // One width per column in the amateur order, from 55 for the check box to 190 for the source
    // log.
    const int widths[] = {55, 105, 80, 120, 60, 70, 170, 180, 180, 190};
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column) {
        table_->setColumnWidth(column, widths[column]);
    }
    splitter->addWidget(table_);
    auto* side = new QWidget;
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setContentsMargins(0, 0, 0, 0);
    detail_ = new QPlainTextEdit;
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setReadOnly(true);
    side_layout->addWidget(detail_, 1);
    auto* record_buttons = new QHBoxLayout;
    qsl_button_ = button(QStringLiteral("QSL処理…"), [this] { qsl_selected(); });
    qsl_button_->setObjectName(QStringLiteral("qsl"));
    edit_button_ = button(QStringLiteral("交信を編集…"), [this] { edit_selected(); });
    edit_button_->setObjectName(QStringLiteral("edit"));
    record_buttons->addWidget(qsl_button_, 1);
    record_buttons->addWidget(edit_button_, 1);
    side_layout->addLayout(record_buttons);
    splitter->addWidget(side);
    splitter->setSizes({750, 400});
    root->addWidget(splitter, 1);
    // setModel() gives the view its selection model, so this connection must come after it. A
    // model reset clears the selection without this signal, which is why code that calls reset()
    // calls selection_changed() itself.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            guarded([this] { selection_changed(); }));
    // In this model the signal means that check marks changed; it updates the bottom buttons and
    // the count in the status line.
    connect(model_, &QAbstractItemModel::dataChanged, this, guarded([this] { selection_changed(); }));
    connect(table_, &QTableView::doubleClicked, this, guarded([this] { show_detail(); }));

    // The problems of the last search.
    problems_ = new QPlainTextEdit;
    problems_->setObjectName(QStringLiteral("problems"));
    problems_->setReadOnly(true);
    problems_->setMaximumHeight(95);
    problems_->hide();
    root->addWidget(problems_);

    // The operations on the checked rows.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(label("チェック済みを →"));
    delete_button_ = button(QStringLiteral("削除…"), [this] { delete_checked(); });
    delete_button_->setObjectName(QStringLiteral("delete"));
    delete_button_->setToolTip(qt_text(DELETE_TIP));
    bottom->addWidget(delete_button_);
    for (const HandOffButton& entry : HAND_OFF_BUTTONS) {
        const HandOff kind = entry.kind;
        QPushButton* hand_off = button(qt_text(entry.caption), [this, kind] {
            // Exporting has its own path because it takes the station from the box and skips the
            // single-owner check that the other receivers go through.
            if (kind == HandOff::exporting) {
                open_export();
            } else {
                open_hand_off(kind);
            }
        });
        hand_off->setObjectName(QString::fromLatin1(entry.object));
        hand_off->setToolTip(qt_text(HAND_OFF_TIP));
        // Kept by kind so that selection_changed() can match each button with its receiver.
        hand_off_buttons_[kind] = hand_off;
        bottom->addWidget(hand_off);
    }
    bottom->addStretch(1);
    bottom->addWidget(vertical_line());
    QPushButton* close = button(QStringLiteral("閉じる"), [this] { reject(); });
    close->setObjectName(QStringLiteral("close"));
    bottom->addWidget(close);
    root->addLayout(bottom);

    resize(1180, 740);
}

// Replaces any receiver already set for the kind, defaults included. The refresh enables or
// disables its button at once if rows are checked; an empty target disables it.
void SearchDialog::set_hand_off(HandOff kind, HandOffTarget target) {
    options_.hand_offs[kind] = std::move(target);
    selection_changed();
}

void SearchDialog::set_status(const std::string& text) { status_->setText(qt_text(text)); }

void SearchDialog::invalidate() {
    result_hits_.clear();
    // With the base empty, selection_changed() leaves the status line alone, so the counts of the
    // old search cannot come back over the message set below.
    search_status_base_.clear();
    problems_->clear();
    problems_->hide();
    // The model must be emptied before selection_changed(), which reads the selected row and the
    // check marks from it.
    model_->reset({});
    selection_changed();
    set_status(std::string(INVALIDATED_STATUS));
}

void SearchDialog::run_search() {
    // The old results go first, so a search that fails further down leaves an empty table and not
    // rows from other criteria.
    result_hits_.clear();
    model_->reset({});
    selection_changed();
    problems_->hide();

    std::size_t limit = 0;
    store::search::Results results;
    // Whatever the lambda throws, such as the missing-station error below, comes back as a value
    // whose message goes to the status line. limit and results live outside because they are
    // needed afterwards.
    const std::optional<app::logic::Failure> failure = app::logic::failure_of([&] {
        // Saved before the refill, which resets the box. The station list is rebuilt on every
        // search, so it follows the current log files.
        const QString current = own_->currentText();
        refill_station_box(current == qt_text(PLACEHOLDER) ? std::string() : std_text(current));
        {
            const QSignalBlocker blocker(own_);
            // If the old text is no longer offered, the box stays on the placeholder and the
            // station check below ends the search.
            const int again = own_->findText(current);
            if (again >= 0) own_->setCurrentIndex(again);
        }
        // Read before the log search, so an unusable limit fails without the files being searched.
        limit = se::read_limit(std_text(max_results_->text()));
        const auto text = [this](const char* key) {
            return std::string(store::kit::text::trim(std_text(filters_.at(key)->text())));
        };
        const std::string station(store::kit::text::trim(std_text(own_->currentText())));
        if (station == PLACEHOLDER) throw std::invalid_argument("対象自局を選択してください。");
        store::search::Criteria criteria;
        criteria.own = station;
        criteria.portable = portable_->isChecked();
        criteria.filename = text("filename");
        criteria.call = text("call");
        criteria.band = text("band");
        criteria.mode = text("mode");
        criteria.remarks = text("remarks");
        criteria.his_qth = text("his_qth");
        criteria.jccjcg = text("jccjcg");
        criteria.my_qth = text("my_qth");
        criteria.start = store::search::normalize_time(text("start"));
        criteria.end = store::search::normalize_time(text("end"));
        // The exact file match holds only while the field still has the opener's file name; after
        // an edit the normal partial match applies again.
        criteria.exact_filename = options_.exact_target && criteria.filename == target_filename_;
        criteria.exact_call = options_.exact_target;
        results = store::search::search(repo_, criteria);
    });
    if (failure) {
        // The counts of an earlier search no longer describe the empty table.
        search_status_base_.clear();
        set_status(failure->message);
        return;
    }
    result_hits_ = std::move(results.hits);
    // With 1500 hits and a limit of 1000, the table gets the first 1000 while the status base is
    // given all 1500. The other 500 cannot be checked, and so are never deleted or handed off.
    const std::size_t shown = std::min(limit, result_hits_.size());
    model_->reset(
        std::vector<Hit>(result_hits_.begin(), result_hits_.begin() + static_cast<std::ptrdiff_t>(shown)));
    selection_changed();
    search_status_base_ =
        se::search_status_base(result_hits_.size(), limit, results.files, results.problems.size());
    // selection_changed() above ran before the new base was set, so the line has to be written
    // again with the new counts.
    _update_search_status();
    if (!results.problems.empty()) {
        QStringList lines;
        for (const std::string& problem : results.problems) lines << qt_text(problem);
        problems_->setPlainText(lines.join(QLatin1Char('\n')));
        problems_->show();
    }
}

// The row and check counts are read from the model each time, so toggling a box updates the line
// without a new search.
void SearchDialog::_update_search_status() {
    set_status(se::search_status(search_status_base_, static_cast<std::size_t>(model_->rowCount()),
                                 model_->checked().size()));
}

// The table allows a single selection; taking the topmost row keeps the result definite should
// several ever be reported.
std::optional<Hit> SearchDialog::selected() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    const int row =
        std::min_element(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) {
            return a.row() < b.row();
        })->row();
    if (row < 0 || row >= model_->rowCount()) return std::nullopt;
    // The hit is returned as a copy, so it survives the model reset of a later search while a
    // dialog still works with it.
    return model_->hits()[static_cast<std::size_t>(row)];
}

// Two groups are handled apart: the QSL and edit buttons follow the selected row, the bottom
// buttons follow the check marks. A selected row that is unchecked can still be edited, and
// checked rows can be deleted with none selected.
void SearchDialog::selection_changed() {
    const std::optional<Hit> hit = selected();
    const bool editable = hit && hit->editable();
    qsl_button_->setEnabled(editable && options_.dialogs.qsl);
    edit_button_->setEnabled(editable && options_.dialogs.edit);
    const bool any_checked = !model_->checked().empty();
    delete_button_->setEnabled(any_checked && options_.dialogs.delete_checked);
    for (const auto& [kind, hand_off] : hand_off_buttons_) {
        // The kind may have no entry, or an entry with an empty function; both leave the button
        // disabled.
        const auto target = options_.hand_offs.find(kind);
        hand_off->setEnabled(any_checked && target != options_.hand_offs.end() && target->second);
    }
    const bool rows = model_->rowCount() > 0;
    check_all_->setEnabled(rows);
    uncheck_all_->setEnabled(rows);
    if (!hit) {
        detail_->setPlainText(qt_text(NO_SELECTION));
    } else {
        std::string text = se::detail(*hit);
        if (!editable) {
            text += "\n\n";
            text += se::NOT_EDITABLE_NOTE;
        }
        detail_->setPlainText(qt_text(text));
    }
    // An empty base means no finished search is on display, and the opening, invalidated or
    // failure text must stay.
    if (!search_status_base_.empty()) _update_search_status();
}

// The dialog returns whether it wrote anything. On false the results, check marks and selection
// are left as they were.
void SearchDialog::finish_operation(const std::function<bool()>& dialog) {
    if (!dialog()) return;
    // Sent before the new search, so listeners hear of the written file even when that search
    // fails.
    emit logs_changed();
    run_search();
    // run_search() sets the status itself, so the notice goes in front afterwards; it precedes a
    // failure message just as it does the counts.
    status_->setText(qt_text(WRITTEN) + status_->text());
}

// Unlike the QSL and edit actions, the detail view also opens for contacts that are not editable.
void SearchDialog::show_detail() {
    const std::optional<Hit> hit = selected();
    if (!hit || !options_.dialogs.detail) return;
    finish_operation([&] { return options_.dialogs.detail(this, *hit); });
}

void SearchDialog::qsl_selected() {
    const std::optional<Hit> hit = selected();
    if (!hit || !hit->editable() || !options_.dialogs.qsl) return;
    finish_operation([&] { return options_.dialogs.qsl(this, *hit); });
}

void SearchDialog::edit_selected() {
    const std::optional<Hit> hit = selected();
    if (!hit || !hit->editable() || !options_.dialogs.edit) return;
    finish_operation([&] { return options_.dialogs.edit(this, *hit); });
}

std::vector<Hit> SearchDialog::_checked_export_hits() const { return model_->checked_hits(); }

void SearchDialog::delete_checked() {
    const std::vector<Hit> hits = _checked_export_hits();
    if (hits.empty() || !options_.dialogs.delete_checked) return;
    // One contact that is not editable stops the whole batch before the delete dialog opens; the
    // others are not deleted without it.
    if (std::any_of(hits.begin(), hits.end(), [](const Hit& hit) { return !hit.editable(); })) {
        prompter().tell(Tone::warning, "チェックした交信の削除", se::CHECKED_ISSUES_MESSAGE);
        return;
    }
    finish_operation([&] { return options_.dialogs.delete_checked(this, hits); });
}

// An empty result means stop: either nothing was checked, or the user has already been told why.
// Callers show no message of their own.
std::optional<std::pair<std::string, std::vector<Hit>>> SearchDialog::_export_hits(const std::string& kind) {
    std::vector<Hit> hits = _checked_export_hits();
    if (hits.empty()) return std::nullopt;
    if (const std::optional<std::string> refusal = se::single_owner_refusal(hits, kind)) {
        prompter().tell(Tone::warning, SPECIAL_EXPORT_TITLE, *refusal);
        return std::nullopt;
    }
    // Copied before the vector is moved into the pair. With no refusal, the first contact's
    // station stands for the whole set.
    std::string own = hits.front().own();
    return std::make_pair(std::move(own), std::move(hits));
}

void SearchDialog::open_hand_off(HandOff kind) {
    const auto target = options_.hand_offs.find(kind);
    if (target == options_.hand_offs.end() || !target->second) return;
    const HandOffButton& entry = *std::find_if(std::begin(HAND_OFF_BUTTONS), std::end(HAND_OFF_BUTTONS),
                                               [kind](const HandOffButton& b) { return b.kind == kind; });
    const auto picked = _export_hits(std::string(entry.name));
    if (!picked) return;
    // Shown only once the checked contacts have been accepted, so a refusal is not followed by
    // instructions.
    if (kind == HandOff::party) {
        prompter().tell(Tone::information, "QSOパーティーへ",
                        "「1 対象・抽出」でパーティーを設定してください。\n\nチェックした交信は「2 "
                        "確認・選択」へ渡します。");
    }
    // The receivers only read the logs: no new search, no change to report.
    target->second(this, picked->first, picked->second);
}

void SearchDialog::open_export() {
    const auto target = options_.hand_offs.find(HandOff::exporting);
    if (target == options_.hand_offs.end() || !target->second) return;
    // Taken again at the click, so the export gets the check marks as they are now, in table
    // order.
    const std::vector<Hit> hits = _checked_export_hits();
    if (hits.empty()) return;
    if (std::any_of(hits.begin(), hits.end(), [](const Hit& hit) { return !hit.editable(); })) {
        prompter().tell(Tone::warning, "通常エクスポート", se::CHECKED_ISSUES_MESSAGE);
        return;
    }
    // The box still names the searched station, since choosing another would have emptied the
    // table through invalidate().
    target->second(this, std::string(store::kit::text::trim(std_text(own_->currentText()))), hits);
}

void SearchDialog::browse_log_file() {
    const QString file = app::kit::choose_open_file(
        this, QStringLiteral("対象ログファイルを選択"), qt_text(store::kit::path_utf8(repo_.book)),
        QStringLiteral("Kavloログ (*.txt);;すべてのファイル (*)"));
    // An empty name means the chooser was cancelled; the filter keeps its text.
    if (file.isEmpty()) return;
    const std::optional<fs::path> chosen = store::kit::utf8_path(std_text(file));
    std::optional<std::string> name;
    const std::optional<app::logic::Failure> failure =
        app::logic::failure_of([&] { name = se::log_file_choice(repo_.book, *chosen); });
    // A thrown error and a file that yields no name end in the same warning, with the error's own
    // message if there is one.
    if (failure || !name) {
        prompter().tell(Tone::warning, "対象ログファイル",
                        failure ? failure->message : se::LOG_FILE_CHOICE_MESSAGE);
        return;
    }
    // A name that differs from the field's text triggers invalidate(), so the old results
    // disappear and the user starts the new search.
    filters_.at("filename")->setText(qt_text(*name));
}

}  // namespace kavlo::interchange
