/*
 * Scans the logs of one own station on a background task and shows which DXCC entities were
 * worked, confirmed and applied for. A press of the show button runs start(), the worker
 * aggregates, and scan_ended() passes the result to show_result(), which fills the band list and
 * calls draw(). A band change or a saved tick only redraws from the kept result, without a new
 * scan. Table row r belongs to shown_[r], a pointer into result_, so the two must be replaced or
 * cleared together. From a row the user reaches a contact list and from there a log search.
 */
#include "app/awards/dxcc_check_dialog.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/kit/box_prompter.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "app/records/search_ui.h"
#include "awards/award_check.h"
#include "interchange/search_edit.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::awards {
namespace {

using app::kit::qt_text;
using app::kit::std_text;

// Award key passed both when a tick is saved and when it is looked up; the two calls must use the
// same text for a tick to be found again.
constexpr std::string_view AWARD = "DXCC";
constexpr std::string_view DXCC_START_STATUS =
    "自局を選んで「表示」を押してください。/1・/P等の自局ログもまとめて集計します。";
constexpr std::string_view STOPPING = "集計を停止しています。完了後に閉じてください。";
// Only a status text: the table keeps the old counts until the user starts another scan.
constexpr std::string_view LOGS_CHANGED = "ログが変更されました。「表示」で再集計してください。";
constexpr std::string_view SAVE_FAILED = "保存できません";
// The gaps around each "／" are ideographic spaces.
constexpr std::string_view EMPTY_SUMMARY =
    "交信済エンティティ数（未QSLを含む）：—\u3000／\u3000QSL済エンティティ数：—\u3000／\u3000申請済エンティテ"
    "ィ数：—";

// The order must match the case numbers in DxccContactModel::data(), and the number of entries
// must match columnCount().
constexpr const char* CONTACT_HEADERS[] = {"DATE",    "TIME JST", "相手コール", "BAND", "MODE",
                                           "HIS QTH", "状態",     "元ログ",     "行"};

// The entity's name cell: the display name, the deleted mark, and the names it bore on its contact
// dates when they are not just the display name.
QString entity_label(const dxcc::Entity& e) {
    std::string text = e.name;
    if (e.deleted) text += "（削除済）";
    // The suffix is left out when the only recorded name is the display name, or when there is
    // none. Otherwise the whole set is listed, the display name included: name "A" with names {A,
    // B} gives "A ／記録年代名：A, B".
    if (!(e.names.size() == 1 && *e.names.begin() == e.name) && !e.names.empty()) {
        text += " ／記録年代名：";
        bool first = true;
        for (const std::string& n : e.names) {  // a std::set: sorted
            if (!first) text += ", ";
            text += n;
            first = false;
        }
    }
    return qt_text(text);
}

}  // namespace

// ---- the contact lists --------------------------------------------------------------------------

DxccContactModel::DxccContactModel(DxccResult result, std::vector<Row> rows, QObject* parent)
    : QAbstractTableModel(parent), result_(std::move(result)), rows_(std::move(rows)) {}

// A valid parent asks for the children of a cell. A table has none, so the answer is 0 there and
// the row count only for the root.
int DxccContactModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int DxccContactModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 9; }

QVariant DxccContactModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // The row holds a pointer to a hit inside the scan result. The model keeps its own share of
    // that result, so the pointer stays good even after the window has dropped or replaced its
    // result.
    const Row& r = row(index.row());
    // Answered before the column is looked at, so each cell of a row shows the same detail text of
    // the whole contact.
    if (role == Qt::ToolTipRole)
        return app::kit::plain_tooltip(qt_text(interchange::search_edit::detail_text(r.hit->search_hit())));
    if (role != Qt::DisplayRole) return {};
    using F = store::logfile::QsoField;
    auto field = [&](F f) { return qt_text(r.hit->field(static_cast<std::size_t>(f))); };
    switch (index.column()) {
        case 0:
            return field(F::date);
        case 1:
            return field(F::time);
        case 2:
            return field(F::call);
        case 3:
            return field(F::band);
        case 4:
            return field(F::mode);
        case 5:
            return field(F::his_qth);
        case 6:
            return qt_text(r.state);
        // Only the file name is shown, without its directory.
        case 7:
            return qt_text(store::kit::path_utf8(r.hit->path().filename()));
        case 8:
            return r.hit->line();
        default:
            return {};
    }
}

QVariant DxccContactModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Sections count from 0, so the first contact is numbered 1.
    if (orientation == Qt::Vertical) return section + 1;
    // Expects a section from 0 to 8, the range that columnCount() gives the view.
    return qt_text(CONTACT_HEADERS[section]);
}

// ---- the window ---------------------------------------------------------------------------------

DxccCheckDialog::DxccCheckDialog(store::storage::Repository& repo, QWidget* parent,
                                 app::kit::Prompter* prompter)
    : SafeDialog(parent), repo_(repo), prompter_(prompter), applications_(repo.root) {
    // Without a prompter from the caller the window makes and owns one. The rest of the code uses
    // prompter_ in both cases; a prompter passed in must outlive the window.
    if (!prompter_) {
        own_prompter_ = std::make_unique<app::kit::BoxPrompter>(this);
        prompter_ = own_prompter_.get();
    }
    setWindowTitle(app::kit::versioned_title("DXCCチェック"));
    resize(1080, 740);
    app::kit::apply_window_tint(this, "edit");

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("対象自局コール"), this));
    own_ = new QComboBox(this);
    own_->setObjectName("own");
    // The placeholder carries empty data, which start() takes as "no station chosen" and refuses
    // to scan.
    own_->addItem(QStringLiteral("選択してください"), QString());
    for (const std::string& call : store::storage::amateur_station_calls(repo_))
        own_->addItem(qt_text(call), qt_text(call));
    top->addWidget(own_);
    show_ = app::kit::button(QStringLiteral("表示"), [this] { start(); });
    show_->setObjectName("show");
    top->addWidget(show_);
    band_ = new QComboBox(this);
    band_->setObjectName("band");
    // The data "*" stands for all bands. draw() and open_list() test for it, and it is also the
    // band under which an all-band tick is saved.
    band_->addItem(QStringLiteral("全バンド"), QStringLiteral("*"));
    top->addWidget(band_);
    top->addStretch(1);
    layout->addLayout(top);

    auto* note = new QLabel(QStringLiteral("チェックはアワード申請済を表します（QSL請求済ではありません）。全"
                                           "バンド・各バンドは独立して保存します。"),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);
    summary_ = app::kit::plain_label(qt_text(EMPTY_SUMMARY), this);
    summary_->setObjectName("summary");
    layout->addWidget(summary_);
    status_ = app::kit::plain_label(qt_text(DXCC_START_STATUS), this);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    layout->addWidget(status_);

    table_ = new QTableWidget(0, 6, this);
    table_->setObjectName("entities");
    table_->setHorizontalHeaderLabels({QStringLiteral("DXCC名"), QStringLiteral("申請済"),
                                       QStringLiteral("未QSL交信数"), QStringLiteral("QSL済交信数"),
                                       QStringLiteral("計"), QStringLiteral("操作")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->setVisible(false);
    layout->addWidget(table_, 1);

    auto* bottom = new QHBoxLayout;
    // -1 is no table row; open_list() takes a negative number as the request for the unresolved
    // contacts.
    unresolved_ = app::kit::button(QStringLiteral("要確認の交信"), [this] { open_list(-1); });
    unresolved_->setObjectName("unresolved");
    unresolved_->setEnabled(false);
    bottom->addWidget(unresolved_);
    bottom->addStretch(1);
    auto* close = app::kit::button(QStringLiteral("閉じる"), [this] { reject(); });
    close->setObjectName("close");
    bottom->addWidget(close);
    layout->addLayout(bottom);

    // Connected only after the widgets exist and the lists are filled. The first item added to an
    // empty combo box changes its index and emits this signal, and the handler touches the table,
    // the summary and the button. Another station makes the old result meaningless, so it is
    // cleared.
    connect(own_, &QComboBox::currentIndexChanged, this, app::kit::guarded([this] { clear_result(); }));
    connect(band_, &QComboBox::currentIndexChanged, this, app::kit::guarded([this] { draw(); }));
    // itemChanged also fires for changes made by code, so draw() and the undo in toggled() block
    // the table's signals while they write cells.
    connect(table_, &QTableWidget::itemChanged, this,
            app::kit::guarded([this](QTableWidgetItem* item) { toggled(item); }));
}

// A window torn down by its parent stops and waits for its scan (the task does so when it goes), and
// the scan's end is dropped.
DxccCheckDialog::~DxccCheckDialog() = default;

void DxccCheckDialog::set_status(const QString& text) { status_->setText(text); }

// Reads the item's data, not its label: the all-bands entry gives "*" and not its Japanese
// caption.
std::string DxccCheckDialog::band() const { return std_text(band_->currentData().toString()); }

// shown_ points into result_, so both go together. The band list is left as it was; with no
// result, draw() returns at once, and the next successful scan rebuilds the list.
void DxccCheckDialog::clear_result() {
    result_.reset();
    shown_.clear();
    table_->setRowCount(0);
    unresolved_->setEnabled(false);
    summary_->setText(qt_text(EMPTY_SUMMARY));
}

void DxccCheckDialog::start() {
    // A second start during a scan, or one without a chosen station, does nothing.
    if (scan_.running() || own_->currentData().toString().isEmpty()) return;
    clear_result();
    set_status(QStringLiteral("集計中…"));
    status_->setToolTip({});
    show_->setEnabled(false);
    own_->setEnabled(false);
    band_->setEnabled(false);
    // Ticks are looked up and saved under this copy, so they belong to the station that was
    // counted. The station box stays disabled during the scan, and a later change in it clears the
    // result.
    scanned_own_ = std_text(own_->currentData().toString());
    // The result is written by the worker and read here only in the scan's end, after the worker has
    // been joined.
    auto result = std::make_shared<DxccResult>();
    // The first function runs on the worker, the second receives the scan's end. The worker gets
    // copies of the station and the probe and shares the result holder, so it touches no member of
    // the window except the repository behind repo_.
    scan_.start(
        [&repo = repo_, own = scanned_own_, probe = probe_, result](const app::kit::TaskControl& control) {
            *result = std::make_shared<const dxcc::Result>(dxcc::aggregate(repo, own, [&] {
                // The aggregation calls this function to learn whether to stop; the optional probe
                // runs first on each call.
                if (probe) probe();
                return control.stop_requested();
            }));
        },
        [this, result](std::exception_ptr failure) { scan_ended(*result, failure); });
}

void DxccCheckDialog::scan_ended(const DxccResult& result, std::exception_ptr failure) {
    // The controls come back first, so that a result that cannot be shown leaves the window usable.
    show_->setEnabled(true);
    own_->setEnabled(true);
    band_->setEnabled(true);
    if (failure) {
        try {
            // The message inside an exception_ptr can only be reached by rethrowing it. The table
            // stays empty in this case, since start() cleared it.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            set_status(qt_text(e.what()));
        }
    } else {
        show_result(result);
    }
    // Sent last on both paths, so a listener finds the controls enabled and the status already
    // set.
    emit scan_finished();
}

void DxccCheckDialog::show_result(const DxccResult& result) {
    result_ = result;
    if (const auto failure = app::logic::failure_of([&] { entries_ = applications_.entries(); })) {
        // Without the saved applications the ticks would look unset. With the result dropped,
        // draw(), toggled() and open_list() return early, and the table stays as empty as start()
        // left it.
        result_.reset();
        set_status(qt_text(failure->message));
        return;
    }
    // The bands of the placed contacts: BAND_ORDER first, then the others by text.
    std::vector<bool> used(result_->bands.size(), false);
    // A hit stores its band as an index into result_->bands. With bands {A, B, C} and hits on
    // indices 0 and 2, used becomes {true, false, true} and only A and C are offered.
    for (const dxcc::Entity& e : result_->entities) {
        for (const dxcc::Hit& h : e.hits) used[h.band()] = true;
    }
    std::vector<std::string> bands;
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (used[i]) bands.push_back(result_->bands[i]);
    }
    // Bands with an equal position are ordered by their text, character by character, so among
    // those "1200" comes before "430".
    std::sort(bands.begin(), bands.end(), [](const std::string& a, const std::string& b) {
        const std::size_t pa = check::band_position(a), pb = check::band_position(b);
        return pa != pb ? pa < pb : a < b;
    });
    {
        // Clearing and refilling the box would emit index changes and run draw() on a half-built
        // list. The signals are held back for this block, and draw() is called once after it.
        const QSignalBlocker quiet(band_);
        band_->clear();
        band_->addItem(QStringLiteral("全バンド"), QStringLiteral("*"));
        for (const std::string& b : bands) band_->addItem(qt_text(b), qt_text(b));
        // A new scan always returns to all bands; the band chosen before is not kept.
        band_->setCurrentIndex(0);
    }
    draw();
}

// Rebuilds the counts, the rows and the status from result_ and entries_ for the chosen band. It
// does not read the logs, so it can run after each band change and tick.
void DxccCheckDialog::draw() {
    if (!result_) return;
    const std::string chosen = band();
    // The chosen band's index in the result's band table; none when no hit has it.
    std::optional<std::uint16_t> wanted;
    if (chosen != "*") {
        const auto it = std::find(result_->bands.begin(), result_->bands.end(), chosen);
        // The name is turned into an index once, so the loop below compares numbers and not
        // strings. For a band missing from the table the largest 16-bit value matches no hit,
        // which gives an empty table and not an unfiltered one.
        wanted = it == result_->bands.end() ? std::numeric_limits<std::uint16_t>::max()
                                            : static_cast<std::uint16_t>(it - result_->bands.begin());
    }
    struct Line {
        const dxcc::Entity* entity;
        std::size_t total = 0, confirmed = 0;
    };
    std::vector<Line> lines;
    std::size_t qsos = 0, worked = 0, confirmed = 0, applied = 0, deleted = 0, cfm_deleted = 0;
    for (const dxcc::Entity& e : result_->entities) {
        Line line{&e};
        for (const dxcc::Hit& h : e.hits) {
            // With five hits on the chosen band, two of them confirmed, total becomes 5 and
            // confirmed 2. The row then shows 3 unconfirmed, 2 confirmed and 5 in all, and the
            // entity adds one to both worked and confirmed.
            if (wanted && h.band() != *wanted) continue;
            ++line.total;
            if (h.confirmed()) ++line.confirmed;
        }
        // An entity without a contact on this band gets no row and enters no count, so a tick
        // saved for it is not part of the applied number either.
        if (line.total == 0) continue;
        qsos += line.total;
        ++worked;
        if (line.confirmed) ++confirmed;
        if (applications_.checked(scanned_own_, AWARD, e.ident, chosen, &entries_)) ++applied;
        // Deleted entities stay in the main counts and are counted again here. If 3 of the worked
        // entities are deleted and 2 of those are confirmed, the summary ends with "（うち削除済：3／2）".
        if (e.deleted) {
            ++deleted;
            if (line.confirmed) ++cfm_deleted;
        }
        lines.push_back(line);
    }
    auto n = [](std::size_t v) { return std::to_string(v); };
    summary_->setText(qt_text("交信済エンティティ数（未QSLを含む）：" + n(worked) +
                              "\u3000／\u3000QSL済エンティティ数：" + n(confirmed) +
                              "\u3000／\u3000申請済エンティティ数：" + n(applied) + "\u3000（うち削除済：" +
                              n(deleted) + "／" + n(cfm_deleted) + "）"));

    // Setting texts and check states emits itemChanged. Unblocked, toggled() would take the drawn
    // ticks for user input, save them and call draw() again. The block lasts until this function
    // returns.
    const QSignalBlocker quiet(table_);
    table_->setUpdatesEnabled(false);
    // The rows that stay keep their cells and their "Open" button (which lists the row's entity,
    // whichever that is now): making and dropping a widget per row on every band change would cost
    // more than the counting.
    const int kept = table_->rowCount();
    // kept must be read before this call. Growing from 10 to 12 rows leaves kept at 10, so only
    // rows 10 and 11 get a new button; shrinking drops the surplus rows with their cells and
    // buttons.
    table_->setRowCount(static_cast<int>(lines.size()));
    shown_.clear();
    auto cell = [this](int r, int c) {
        QTableWidgetItem* item = table_->item(r, c);
        if (!item) {
            item = new QTableWidgetItem;
            table_->setItem(r, c, item);
        }
        return item;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int r = static_cast<int>(i);
        const dxcc::Entity& e = *lines[i].entity;
        // Pushed in row order, so index r here is table row r; toggled() and open_list() rely on
        // that.
        shown_.push_back(&e);
        cell(r, 0)->setText(entity_label(e));
        QTableWidgetItem* tick = cell(r, 1);
        // Left without the editable and selectable flags, so the cell can only be ticked.
        tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        tick->setCheckState(applications_.checked(scanned_own_, AWARD, e.ident, chosen, &entries_)
                                ? Qt::Checked
                                : Qt::Unchecked);
        cell(r, 2)->setText(QString::number(lines[i].total - lines[i].confirmed));
        cell(r, 3)->setText(QString::number(lines[i].confirmed));
        cell(r, 4)->setText(QString::number(lines[i].total));
        if (r >= kept) {
            // The button remembers its row number and not an entity, which is why it can stay when
            // another band puts a different entity in the row.
            auto* open = app::kit::button(QStringLiteral("Open"), [this, r] { open_list(r); });
            open->setObjectName(QStringLiteral("open_%1").arg(r));
            table_->setCellWidget(r, 5, open);
        }
    }
    table_->resizeColumnsToContents();
    // Set after the columns were fitted to their contents, so the name column takes up the
    // remaining width.
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->setUpdatesEnabled(true);

    // The contact count follows the chosen band, while the file, unresolved and problem counts
    // cover the whole scan.
    set_status(app::kit::grouped_count(result_->files) + QStringLiteral("ファイル・") +
               app::kit::grouped_count(qsos) + QStringLiteral("交信。要確認 ") +
               app::kit::grouped_count(result_->unresolved.size()) + QStringLiteral("件／読込問題 ") +
               app::kit::grouped_count(result_->problems.size()) +
               QStringLiteral("件。QSL済はKavloの受領記録による参考集計です。"));
    QStringList tips;
    // The tooltip lists at most the first 100 problems to stay readable; the status line above
    // still gives the full number.
    for (std::size_t i = 0; i < result_->problems.size() && i < 100; ++i)
        tips << qt_text(result_->problems[i]);
    status_->setToolTip(app::kit::plain_tooltip(tips.join('\n')));
    unresolved_->setEnabled(!result_->unresolved.empty());
}

void DxccCheckDialog::toggled(QTableWidgetItem* item) {
    // Only column 1 holds ticks; changes in other cells are ignored.
    if (!result_ || item->column() != 1) return;
    const std::size_t row = static_cast<std::size_t>(item->row());
    if (row >= shown_.size()) return;
    const bool wanted = item->checkState() == Qt::Checked;
    const auto failure = app::logic::failure_of([&] {
        // Saved under the scanned station and the chosen band, so a tick under "*" and one under a
        // single band are separate entries. entries_ is then read again because draw() takes the
        // ticks and the applied count from it.
        applications_.set(scanned_own_, AWARD, shown_[row]->ident, band(), wanted);
        entries_ = applications_.entries();
    });
    if (failure) {
        const QSignalBlocker quiet(table_);
        // Puts the tick back to its earlier state. The signals are blocked, or this change would
        // come back here as a new tick and be saved.
        item->setCheckState(wanted ? Qt::Unchecked : Qt::Checked);
        prompter_->tell(app::kit::Tone::warning, SAVE_FAILED, failure->message);
        return;
    }
    // Needed for the applied count in the summary. The row cells are reused, so the item whose
    // signal is being handled is not replaced.
    draw();
}

void DxccCheckDialog::open_list(int entity_row) {
    if (!result_) return;
    std::vector<DxccContactModel::Row> rows;
    std::string title;
    // The unresolved list ignores the chosen band; an entity's list below follows it, so it
    // matches the total in the entity's row.
    if (entity_row < 0) {
        title = "要確認";
        for (const dxcc::Unresolved& u : result_->unresolved) rows.push_back({&u.hit, std::string(u.reason)});
    } else {
        if (static_cast<std::size_t>(entity_row) >= shown_.size()) return;
        const dxcc::Entity& e = *shown_[static_cast<std::size_t>(entity_row)];
        title = e.name;
        const std::string chosen = band();
        for (const dxcc::Hit& h : e.hits) {
            // The choice is text here, so the hit's index is turned into its name for the
            // comparison.
            if (chosen != "*" && result_->bands[h.band()] != chosen) continue;
            rows.push_back({&h, h.confirmed() ? "QSL済" : "未QSL"});
        }
    }
    // Lives on the stack: exec_dialog() at the end returns only when the list is closed, so the
    // button and click handlers may refer to it.
    app::kit::SafeDialog list(this);
    list.setObjectName("contact_list");
    list.setWindowTitle(qt_text(title + " — 交信一覧"));
    list.resize(1100, 640);
    auto* layout = new QVBoxLayout(&list);
    layout->addWidget(new QLabel(
        QStringLiteral("交信をクリックすると、対象コール・ログファイルを指定したログ検索を開きます。"),
        &list));
    auto* view = new QTableView(&list);
    view->setObjectName("contacts");
    // The rows point into the scan result, so the model receives a share of it as well. The view
    // is the model's parent and deletes it.
    auto* model = new DxccContactModel(result_, std::move(rows), view);
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setAlternatingRowColors(true);
    view->resizeColumnsToContents();
    layout->addWidget(view, 1);
    // A click in any column opens the search for the contact of that row.
    connect(view, &QTableView::clicked, &list, app::kit::guarded([this, model](const QModelIndex& index) {
                if (index.isValid()) open_search(*model->row(index.row()).hit);
            }));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close = app::kit::button(QStringLiteral("閉じる"), [&list] { list.accept(); });
    bottom->addWidget(close);
    layout->addLayout(bottom);
    app::kit::exec_dialog(list);
}

void DxccCheckDialog::open_search(const dxcc::Hit& hit) {
    interchange::SearchOptions options;
    // The search is narrowed to the contact's log by file name alone, without the directory.
    options.filename = store::kit::path_utf8(hit.path().filename());
    options.exact_target = true;
    options.prompter = prompter_;
    // Normally the contact list is the innermost dialog, and the search must open above it. This
    // window is the fallback parent when there is none.
    QWidget* over = app::kit::innermost_dialog();
    interchange::SearchDialog search(repo_, hit.own(), over ? over : this, std::move(options));
    search.filter("call")->setText(
        qt_text(hit.field(static_cast<std::size_t>(store::logfile::QsoField::call))));
    // The search may change logs while the counts here stay as they were. Only the status says so;
    // the result is kept, and the user decides when to scan again.
    connect(&search, &interchange::SearchDialog::logs_changed, this,
            app::kit::guarded([this] { set_status(qt_text(LOGS_CHANGED)); }));
    // Run after the call is filled in and before the dialog is shown, so it opens with its hits.
    search.run_search();
    app::kit::exec_dialog(search);
}

// During a scan this only asks the worker to stop and keeps the window open. The end of the scan
// does not close it, so the user has to close again.
void DxccCheckDialog::reject() {
    if (scan_.running()) {
        scan_.request_stop();
        set_status(qt_text(STOPPING));
        return;
    }
    SafeDialog::reject();
}

void DxccCheckDialog::closeEvent(QCloseEvent* event) {
    if (scan_.running()) {
        scan_.request_stop();
        set_status(qt_text(STOPPING));
        // A close event counts as accepted unless it is ignored, so without this the window would
        // close while the worker is still running.
        event->ignore();
        return;
    }
    SafeDialog::closeEvent(event);
}

}  // namespace kavlo::awards
