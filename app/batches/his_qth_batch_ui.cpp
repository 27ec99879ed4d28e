/*
 * Looks up the location of logged contacts in a worker, shows the proposals in a table for ticking
 * and writes the ticked ones to the logs. run() checks the input and starts the batch, whose end
 * fills rows_, draws it with render() and goes through finish(), where the wait before the next
 * run begins. rows_ is the state behind the table, with row i showing rows_[i]: a tick goes
 * through tick_changed() into rows_, and sync_checks() draws the boxes from there. save() commits
 * the ticked rows and then clears them.
 */
#include "app/batches/his_qth_batch_ui.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::batches {

namespace fs = std::filesystem;
namespace kit = app::kit;
namespace logic = app::logic;
using kit::qt_text;
using kit::std_text;
using SteadyClock = std::chrono::steady_clock;

namespace {

const char* const HEADERS[] = {"反映",
                               "DATE",
                               "TIME JST",
                               "相手コール",
                               "HIS QTH（変更後）",
                               "JCC/JCG（変更後）",
                               "免許開始日",
                               "免許満了・有効期間",
                               "結果",
                               "元ログ"};
// One width for each entry of HEADERS, in the same order. They are lower bounds, as the
// constructor widens a column whose title needs more room.
constexpr int WIDTHS[] = {48, 105, 80, 95, 210, 145, 115, 155, 260, 165};
// Index of "結果" in HEADERS; it has to follow if the columns are reordered.
constexpr int RESULT_COLUMN = 8;
constexpr int RESULT_MIN = 260;
const char* const TITLE = "未保存の取得結果";

// "結果" takes what the other columns leave of the viewport, at least its minimum.
class ResultColumnFitter : public QObject {
  public:
    explicit ResultColumnFitter(QTableWidget* table) : QObject(table), table_(table) {
        // Watches the viewport rather than the table, since the viewport's width is what the
        // columns share. The table is the parent and deletes the filter.
        table->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) fit();
        // Returning false lets the viewport handle the resize as usual.
        return false;
    }
    void fit() {
        // With the widths listed above the other columns take 1118, so a viewport of 1500 leaves
        // 382 for the result. A viewport of 1120 would leave 2, so the column gets its minimum of
        // 260 and the table scrolls sideways.
        int others = 0;
        for (int c = 0; c < table_->columnCount(); ++c) {
            if (c != RESULT_COLUMN) others += table_->columnWidth(c);
        }
        table_->setColumnWidth(RESULT_COLUMN, std::max(RESULT_MIN, table_->viewport()->width() - others));
    }

  private:
    QTableWidget* table_;
};

}  // namespace

// ---- the dialog ------------------------------------------------------------------------------------

HisQthBatchDialog::HisQthBatchDialog(store::storage::Repository& repo, kit::Prompter& prompter,
                                     const std::string& own, QWidget* parent, HisQthSetup setup)
    : SafeDialog(parent),
      repo_(repo),
      prompter_(prompter),
      setup_(std::move(setup)),
      worker_(new kit::WindowTask(QStringLiteral("KavloHisQthLookup"), this)) {
    setWindowTitle(QStringLiteral("Kavlo Ver") + qt_text(store::kit::VERSION) +
                   QStringLiteral(" — HIS QTH作成"));
    resize(1150, 760);
    kit::apply_window_tint(this, "edit");

    auto* note = kit::plain_label(QStringLiteral(
        "［A］日本の局のみ総務省DBから引用（要インターネット、/1・/Pなどはスキップ）\n"
        "HIS QTHがJapanのみ、または空欄の交信を対象にします。照会間隔は2秒。日時の古い順に取得し、"
        "変更内容を確認してログに反映します。"));
    note->setWordWrap(true);

    station_ = new QComboBox;
    station_->setObjectName(QStringLiteral("station"));
    for (const std::string& call : store::storage::amateur_station_calls(repo_, own))
        station_->addItem(qt_text(call));
    batch_size_ = new QComboBox;
    batch_size_->setObjectName(QStringLiteral("batch_size"));
    for (const char* n : {"10", "20", "30", "40", "50", "70", "90"})
        batch_size_->addItem(QString::fromLatin1(n));
    // The text has to be one of the items just added, because a box that is not editable ignores
    // any other.
    batch_size_->setCurrentText(QStringLiteral("20"));
    start_ = new QLineEdit;
    start_->setObjectName(QStringLiteral("start"));
    start_->setMaxLength(100);
    start_->setPlaceholderText(QStringLiteral("YYYYMMDDHHii ／ 空欄なら先頭から"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("自局コール"), station_);
    form->addRow(QStringLiteral("1回の処理件数"), batch_size_);
    form->addRow(QStringLiteral("開始日時（JST）"), start_);

    logs_ = new QListWidget;
    logs_->setObjectName(QStringLiteral("logs"));
    logs_->setMaximumHeight(150);
    auto* select_all = kit::button(QStringLiteral("ログを全て選択"), [this] {
        for (int i = 0; i < logs_->count(); ++i) logs_->item(i)->setCheckState(Qt::Checked);
    });
    select_all->setObjectName(QStringLiteral("select_all"));
    include_code_ = new QCheckBox(QStringLiteral("JCC/JCGが空欄の場合は、あわせて補完する"));
    include_code_->setObjectName(QStringLiteral("include_code"));
    include_code_->setChecked(true);

    table_ = new QTableWidget(0, static_cast<int>(std::size(HEADERS)));
    table_->setObjectName(QStringLiteral("rows"));
    QStringList headers;
    for (const char* h : HEADERS) headers << QString::fromUtf8(h);
    table_->setHorizontalHeaderLabels(headers);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setMinimumSectionSize(40);
    const QFontMetrics metrics = table_->horizontalHeader()->fontMetrics();
    for (int c = 0; c < table_->columnCount(); ++c)
        table_->setColumnWidth(c, std::max(WIDTHS[c], metrics.horizontalAdvance(headers[c]) + 22));
    new ResultColumnFitter(table_);
    connect(table_, &QTableWidget::itemChanged, this, kit::guarded([this](QTableWidgetItem* item) {
                // itemChanged is also emitted for changes made by the code. syncing_ filters those
                // out while rows are built or removed, and only column 0 carries a check box.
                if (syncing_ || item->column() != 0) return;
                tick_changed(item->row(), item->checkState() == Qt::Checked);
            }));

    status_ = new QLabel(
        QStringLiteral("対象ログを選択してください。取得済みの詳細QTHは次回の処理から除外します。"));
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);

    run_ = kit::button(QStringLiteral("取得・確認"), [this] { run(); });
    run_->setObjectName(QStringLiteral("run"));
    cancel_ = kit::button(QStringLiteral("取得を中止"), [this] { cancel(); });
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setEnabled(false);
    save_ = kit::button(QStringLiteral("チェックした結果をログに反映"), [this] { save(); });
    save_->setObjectName(QStringLiteral("save"));
    save_->setEnabled(false);
    close_ = kit::button(QStringLiteral("閉じる"), [this] { reject(); });
    close_->setObjectName(QStringLiteral("close"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(run_);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    buttons->addStretch(1);
    buttons->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addLayout(form);
    layout->addWidget(logs_);
    auto* log_row = new QHBoxLayout;
    log_row->addWidget(select_all);
    log_row->addWidget(include_code_);
    log_row->addStretch(1);
    layout->addLayout(log_row);
    layout->addWidget(table_, 1);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    cooldown_timer_ = new QTimer(this);
    // The label counts whole seconds; looking five times a second keeps each change close to its
    // moment.
    cooldown_timer_->setInterval(200);
    connect(cooldown_timer_, &QTimer::timeout, this, kit::guarded([this] { update_cooldown(); }));
    // The rows belong to logs of the station chosen before, so they are dropped along with the
    // list of logs.
    connect(station_, &QComboBox::currentTextChanged, this, kit::guarded([this] {
                fill_logs();
                clear_rows();
            }));
    connect(include_code_, &QCheckBox::toggled, this, kit::guarded([this](bool on) {
                // Adapts the rows already fetched and redraws them, without starting another
                // batch. The box is disabled while a batch runs, so rows_ is not changed by both.
                for (his_qth::Candidate& row : rows_) his_qth::apply_include_code(row, on);
                render(QString());
            }));
    // The station box was filled before its signal was connected, so the first list of logs has to
    // be made here.
    fill_logs();
}

HisQthBatchDialog::~HisQthBatchDialog() {
    // Only at the end of the program can the dialog go while a batch runs (its parent goes): the batch
    // reads the repository, so it is stopped and waited for. The transfers were cancelled before.
    worker_->abandon();
}

// Lists the logs whose station has the same base call as the chosen one, both sides being reduced
// before they are compared. Files without a recognisable identity are left out, and each log
// starts unticked.
void HisQthBatchDialog::fill_logs() {
    logs_->clear();
    const std::string base = store::storage::base_station_call(std_text(station_->currentText()));
    for (const fs::path& path : store::storage::amateur_log_files(repo_)) {
        const auto identity = store::storage::file_identity(path);
        if (!identity || store::storage::base_station_call(identity->station) != base) continue;
        auto* item = new QListWidgetItem(qt_text(store::kit::path_utf8(path.filename())), logs_);
        // The item shows only the file name; run() takes the full path from this role.
        item->setData(Qt::UserRole, qt_text(store::kit::path_utf8(path)));
        item->setToolTip(kit::plain_tooltip(qt_text(store::kit::path_utf8(path))));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

// Empties rows_ and the table together, so no table row is left without its candidate. Nothing can
// be ticked afterwards, so saving is disabled as well.
void HisQthBatchDialog::clear_rows() {
    rows_.clear();
    syncing_ = true;
    table_->setRowCount(0);
    syncing_ = false;
    save_->setEnabled(false);
}

void HisQthBatchDialog::set_status(const QString& text) { status_->setText(text); }

bool HisQthBatchDialog::any_proposal() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const auto& r) { return r.after.has_value(); });
}

bool HisQthBatchDialog::any_selected_proposal() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const auto& r) { return r.after && r.selected; });
}

// Checks everything before it changes anything: the wait, the start time, the consent to drop
// unsaved proposals and the choice of logs. Each early return therefore leaves the rows on screen
// as they were.
void HisQthBatchDialog::run() {
    if (busy_ || setup_.now() < cooldown_until_) return;
    std::string start;
    const auto failure = logic::failure_of(
        [&] { start = his_qth::validate_start(store::kit::text::trim(std_text(start_->text()))); });
    if (failure) {
        set_status(qt_text(failure->message));
        return;
    }
    // Unticked proposals count as unsaved too, since a new batch would discard them as well.
    if (any_proposal() &&
        !kit::ask_yes_no(prompter_, TITLE, "未保存の取得結果を破棄して再取得しますか？", true))
        return;
    std::vector<fs::path> paths;
    for (int i = 0; i < logs_->count(); ++i) {
        if (logs_->item(i)->checkState() == Qt::Checked)
            paths.push_back(store::kit::utf8_path(std_text(logs_->item(i)->data(Qt::UserRole).toString())));
    }
    if (paths.empty()) {
        set_status(QStringLiteral("対象ログを選択してください。"));
        return;
    }
    clear_rows();
    set_busy(true);
    // Filled by the worker and read by the function that handles its end; both hold the pointer,
    // so it outlives whichever finishes first.
    auto outcome = std::make_shared<std::pair<HisQthRows, std::string>>();
    store::storage::Repository* repo = &repo_;
    // Everything the batch needs is copied out of the widgets here, because the worker must not
    // touch them.
    his_qth::BatchOptions options;
    options.limit = batch_size_->currentText().toULongLong();
    options.include_code = include_code_->isChecked();
    options.start_at = start;
    options.interval = setup_.interval;
    options.lookup = setup_.lookup;
    // A lookup given in the setup takes precedence. Otherwise each call is sent through
    // request_location() with a copy of the service settings.
    if (!options.lookup)
        options.lookup = [service = setup_.service](std::string_view call) {
            return request_location(call, service);
        };
    // Progress reaches the dialog through its event queue; the dialog waits for the thread before it goes.
    options.progress = [this](std::size_t done, std::size_t total, const std::string& call) {
        QMetaObject::invokeMethod(
            this,
            [this, done, total, text = qt_text(call)] {
                set_status(QStringLiteral("処理 %1/%2件\u3000%3").arg(done).arg(total).arg(text));
            },
            Qt::QueuedConnection);
    };
    worker_->start(
        [outcome, repo, paths = std::move(paths), own = std_text(station_->currentText()),
         options](const kit::TaskControl& control) mutable {
            // Can only be set inside the worker, where the control object exists. The lambda is
            // mutable because it changes its own copy of the options.
            options.cancelled = [&control] { return control.stop_requested(); };
            *outcome = his_qth::lookup_batch(*repo, paths, own, options);
        },
        [this, outcome](std::exception_ptr failure) {
            if (failure) {
                // Stays in place for anything thrown that is not a std::exception, as there is no
                // text to take from it.
                QString message = QStringLiteral("不明なエラーで取得を終了しました。");
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    message = qt_text(e.what());
                } catch (...) {
                }
                set_status(message);
            } else {
                // run() emptied the table before the batch, so these rows replace nothing. After a
                // failure rows_ simply stays empty.
                rows_ = std::move(outcome->first);
                render(qt_text(outcome->second));
            }
            // Runs after success and failure alike, so the controls come back and the wait begins
            // in both cases.
            finish();
        });
}

// Locks the inputs during a batch and frees them afterwards. The run button is left to
// update_cooldown(), since it depends on the wait as well as on busy_.
void HisQthBatchDialog::set_busy(bool busy) {
    busy_ = busy;
    for (QWidget* w : std::initializer_list<QWidget*>{station_, logs_, batch_size_, start_, include_code_})
        w->setEnabled(!busy);
    cancel_->setEnabled(busy);
    save_->setEnabled(!busy && any_selected_proposal());
    update_cooldown();
}

// Shows the remaining wait on the run button and frees it once the wait is over. Seconds are
// rounded up, so 1.2 seconds left reads as 2 and the button never shows 0 while still locked.
void HisQthBatchDialog::update_cooldown() {
    const auto left = cooldown_until_ - setup_.now();
    const long long seconds = left.count() > 0 ? std::chrono::ceil<std::chrono::seconds>(left).count() : 0;
    if (seconds > 0) {
        run_->setText(QStringLiteral("取得・確認（あと%1秒）").arg(seconds));
        run_->setEnabled(false);
        // Starting an active timer would restart its interval, so it is started only when idle.
        if (!cooldown_timer_->isActive()) cooldown_timer_->start();
    } else {
        run_->setText(QStringLiteral("取得・確認"));
        // The wait can be over while a batch is still running, and the button then stays disabled.
        run_->setEnabled(!busy_);
        cooldown_timer_->stop();
    }
}

void HisQthBatchDialog::finish() {
    // The wait is counted from the end of the batch. It has to be set before set_busy(), which
    // updates the run button from it.
    cooldown_until_ = setup_.now() + COOLDOWN;
    set_busy(false);
    cooldown_timer_->start();
    if (!rows_.empty()) {
        // Takes the last row for the last contact handled, so rows_ must keep the order of
        // processing. A batch without rows leaves the start time alone.
        const std::string key = his_qth::minute_key(rows_.back().qso);
        if (kit::ask_yes_no(
                prompter_, "次回の開始日時",
                "開始日時を、今回最後に処理した交信の日時（" + key +
                    " JST）に変更しますか？\n同じ分の交信を飛ばさないよう、この分を含めて再開します。",
                false))
            start_->setText(qt_text(key));
    }
    // Sent after the question has been answered, so a slot sees the final start time.
    emit batch_finished();
}

// Rebuilds the whole table from rows_ and puts the counts in front of the given status text.
// Called after a batch and whenever the option to fill in codes changes.
void HisQthBatchDialog::render(const QString& batch_status) {
    syncing_ = true;
    table_->setRowCount(static_cast<int>(rows_.size()));
    // Several rows can be candidates for the same contact, so contacts are counted by key. Three
    // rows with the keys A, A and B, of which only the first has a proposal, give 2 contacts, 3
    // rows and 1 that can be completed.
    std::set<std::pair<std::string, int>> contacts, completable;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const his_qth::Candidate& row = rows_[i];
        contacts.insert(row.key());
        if (row.after) completable.insert(row.key());
        // Shows the contact as it would be after the change, or as it is now when there is no
        // proposal.
        const store::logfile::QSO& shown = row.after ? *row.after : row.qso;
        // In the order of HEADERS. Column 0 has no text; its check box is added by sync_checks().
        const std::string texts[] = {"",
                                     shown.date,
                                     shown.time,
                                     shown.call,
                                     shown.his_qth,
                                     shown.code,
                                     row.license_start.empty() ? "未取得" : row.license_start,
                                     row.license_end.empty() ? "未取得" : row.license_end,
                                     row.note,
                                     store::kit::path_utf8(row.path.filename())};
        for (int c = 0; c < table_->columnCount(); ++c) {
            auto* item = new QTableWidgetItem(qt_text(texts[c]));
            item->setToolTip(kit::plain_tooltip(qt_text(texts[c])));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            table_->setItem(static_cast<int>(i), c, item);
        }
    }
    syncing_ = false;
    // Has to follow the creation of the items, as it sets the box on the item in column 0 of each
    // row.
    sync_checks();
    set_status(QStringLiteral("確認 %1交信／候補 %2行／補完可能 %3交信。")
                   .arg(contacts.size())
                   .arg(rows_.size())
                   .arg(completable.size()) +
               batch_status);
}

// Draws the boxes from rows_ and keeps to one ticked proposal per contact. If rows 0 and 1 share a
// key and row 0 is ticked, row 1 is locked; once row 0 is unticked, both can be chosen again.
void HisQthBatchDialog::sync_checks() {
    // Setting flags and check states emits itemChanged, which would lead through tick_changed()
    // back here. The previous blocking state is put back at the end rather than just switched off.
    const bool blocked = table_->blockSignals(true);
    std::set<std::pair<std::string, int>> chosen;
    for (const auto& row : rows_) {
        if (row.after && row.selected) chosen.insert(row.key());
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const his_qth::Candidate& row = rows_[i];
        QTableWidgetItem* box = table_->item(static_cast<int>(i), 0);
        if (box == nullptr) continue;
        // A row without a proposal has nothing to save, so its box is shown unticked and without
        // the enabled flag.
        if (!row.after) {
            box->setFlags(Qt::ItemIsUserCheckable);
            box->setCheckState(Qt::Unchecked);
            continue;
        }
        // The ticked row itself stays enabled, or its tick could not be taken off again.
        const bool enabled = row.selected || !chosen.contains(row.key());
        box->setFlags(Qt::ItemIsUserCheckable | (enabled ? Qt::ItemIsEnabled : Qt::NoItemFlags));
        box->setCheckState(row.selected ? Qt::Checked : Qt::Unchecked);
    }
    table_->blockSignals(blocked);
    table_->viewport()->update();
    save_->setEnabled(!busy_ && any_selected_proposal());
}

// Carries a click on a box over into rows_. Ticking has an effect only on a row with a proposal,
// and unticking is always accepted.
void HisQthBatchDialog::tick_changed(int index, bool on) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return;
    his_qth::Candidate& row = rows_[static_cast<std::size_t>(index)];
    if (!on) {
        row.selected = false;
    } else if (row.after) {
        // Refuses a second tick for the same contact, so that two different changes to one contact
        // are not committed together.
        const bool other = std::any_of(rows_.begin(), rows_.end(), [&](const auto& r) {
            return &r != &row && r.selected && r.after && r.key() == row.key();
        });
        if (!other) row.selected = true;
    }
    // Also needed when the tick was refused: the box has already changed on screen and is set back
    // to what rows_ says.
    sync_checks();
}

void HisQthBatchDialog::save() {
    if (busy_ || !any_selected_proposal()) return;
    const auto count =
        std::count_if(rows_.begin(), rows_.end(), [](const auto& r) { return r.after && r.selected; });
    if (!kit::ask_yes_no(
            prompter_, "HIS QTH作成",
            std::to_string(count) + "件を補完します。更新前のバックアップを保存します。実行しますか？", true))
        return;
    Committed done;
    // The rows are cleared only once the commit has succeeded. After a failure the table stays,
    // and saving can be tried again.
    const auto failure = logic::failure_of([&] { done = his_qth::commit(repo_, rows_); });
    if (failure) {
        set_status(qt_text(failure->message));
        return;
    }
    saved_ = true;
    // Removes the unticked proposals too. It comes before the status text so that the message
    // describes an empty table.
    clear_rows();
    set_status(QStringLiteral("%1交信／%2ファイルを保存しました。時間を空けて次の取得を実行できます。")
                   .arg(done.count)
                   .arg(done.files));
}

// Only asks the batch to stop. The controls stay locked until its end has been handled and
// finish() has run.
void HisQthBatchDialog::cancel() {
    if (!worker_->running()) return;
    worker_->request_stop();
    set_status(QString::fromUtf8(BUSY_CANCEL_TEXT));
}

// While a batch runs, a request to close becomes a request to stop and the window stays open; it
// has to be closed again afterwards. Unsaved proposals, ticked or not, need a confirmation first.
void HisQthBatchDialog::reject() {
    if (worker_->running()) {
        cancel();
        return;
    }
    if (any_proposal() && !kit::ask_yes_no(prompter_, TITLE, "変更内容を保存せず閉じますか？", true)) return;
    SafeDialog::reject();
}

}  // namespace kavlo::batches
