/*
 * Counts the logged contacts of one own call per prefecture and band in a worker and shows them as
 * a tree whose unit rows carry ticks for award applications. start() hands the aggregation to
 * scan_, whose end runs scan_ended(), which goes on to completed() or failed() and then leaves the
 * busy state. The tree and result_ belong together: each prefecture row stores an index into
 * result_->prefectures, so the two are replaced or dropped as a pair. A tick is saved through
 * applications_ at once, and entries_ holds the marks last read from it, from which the counts and
 * boxes are drawn.
 */
#include "app/awards/jccjcg_check_dialog.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <system_error>
#include <typeinfo>

#include "app/kit/box_prompter.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "awards/award_check.h"
#include "store/kit/errors.h"
#include "store/kit/text.h"
#include "store/refdata/reference_lists.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::awards {
namespace {

using app::kit::qt_text;
using app::kit::std_text;

// Doubles as a marker: set_busy() compares the first item of the call box with this text to tell
// whether there is a call to scan.
constexpr std::string_view NO_LOGS = "ログがありません";
constexpr std::string_view JCCJCG_START_STATUS = "対象自局コールを選び、「集計」を押してください。";
constexpr std::string_view JCCJCG_CHECK_NEEDS_LIST = "JCC/JCGコードを照合できないため、一致は数えていません";
constexpr std::string_view STILL_SCANNING = "集計中です。完了してから閉じてください。";
// Columns 0 to 2 hold the unit's kind, code and name and column 3 the all-band figures, so the
// first band of a result sits in column 4.
constexpr int FIRST_BAND_COLUMN = 4;
// Set on column 0 of the top-level rows only: the row's index into result_->prefectures.
constexpr int PREFECTURE_ROLE = Qt::UserRole + 1;

const QStringList BASE_HEADERS = {QStringLiteral("区分"), QStringLiteral("コード"), QStringLiteral("地域名"),
                                  QStringLiteral("全バンド")};

}  // namespace

// ---- the scan ----------------------------------------------------------------------------------

namespace {

// The status text of a scan that failed.
QString scan_failure_text(std::exception_ptr failure) {
    // Rethrowing is the way to get the type back out of an exception_ptr. The std::exception
    // handler has to stay last, because handlers are tried in order and it would otherwise take
    // the more specific ones' cases and add the type name to their messages.
    try {
        std::rethrow_exception(failure);
    } catch (const std::invalid_argument& e) {
        return qt_text(e.what());
    } catch (const store::kit::StorageError& e) {
        return qt_text(e.what());
    } catch (const std::system_error& e) {
        return qt_text(e.what());
    } catch (const std::exception& e) {
        return qt_text(std::string("集計処理中にエラーが発生しました: ") + typeid(e).name() + ": " +
                       e.what());
    }
}

}  // namespace

// ---- the window ---------------------------------------------------------------------------------

JccJcgAwardCheckDialog::JccJcgAwardCheckDialog(store::storage::Repository& repo, const std::string& preferred,
                                               QWidget* parent, app::kit::Prompter* prompter)
    : SafeDialog(parent), repo_(repo), prompter_(prompter), applications_(repo.root) {
    // prompter_ is a plain pointer in both cases; own_prompter_ only keeps the fallback alive when
    // the caller passed none.
    if (!prompter_) {
        own_prompter_ = std::make_unique<app::kit::BoxPrompter>(this);
        prompter_ = own_prompter_.get();
    }
    setWindowTitle(app::kit::versioned_title("JCC/JCG交信チェック"));
    resize(1220, 760);
    app::kit::apply_window_tint(this, "award");

    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral("※「集計」を押すと対象のアマチュア無線ログ全体を確認します。"
                                           "ログ件数・交信件数によっては処理に時間がかかる場合があります。"),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addWidget(
        new QLabel(QStringLiteral("チェックはアワード申請済を表します（QSL請求済ではありません）。"
                                  "全バンド・各バンドは独立して保存します。"),
                   this));
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("対象自局コール"), this));
    own_ = new QComboBox(this);
    own_->setObjectName("own");
    top->addWidget(own_);
    portable_ = new QCheckBox(QStringLiteral("/1・/P 等の運用サフィックス付きも含む"), this);
    portable_->setObjectName("portable");
    portable_->setChecked(true);
    top->addWidget(portable_);
    run_ = app::kit::button(QStringLiteral("集計"), [this] { start(); });
    run_->setObjectName("run");
    top->addWidget(run_);
    top->addStretch(1);
    layout->addLayout(top);

    auto* status_row = new QHBoxLayout;
    status_ = app::kit::plain_label(qt_text(JCCJCG_START_STATUS), this);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    status_row->addWidget(status_, 1);
    busy_ = new QProgressBar(this);
    busy_->setObjectName("busy");
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage, which fits a
    // scan that reports no progress here.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setMaximumWidth(180);
    busy_->hide();
    status_row->addWidget(busy_);
    layout->addLayout(status_row);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName("tree");
    tree_->setUniformRowHeights(true);
    tree_->setAlternatingRowColors(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(tree_, 1);
    reset_tree();

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    // This button closes through accept(), so it tests for a running scan itself instead of
    // relying on the test in reject().
    close_ = app::kit::button(QStringLiteral("閉じる"), [this] {
        if (!scan_.running()) accept();
    });
    close_->setObjectName("close");
    bottom->addWidget(close_);
    layout->addLayout(bottom);

    // Without calls the box holds the placeholder alone and stays disabled, which also makes
    // start() return at once.
    const std::vector<std::string> calls = store::storage::amateur_station_calls(repo_);
    if (calls.empty()) {
        own_->addItem(qt_text(NO_LOGS));
        own_->setEnabled(false);
    } else {
        for (const std::string& call : calls) own_->addItem(qt_text(call));
        // The items are compared with the base form of the preferred call. findText() gives -1
        // when there is no such item, and the box then stays on its first call.
        const int at = own_->findText(qt_text(store::storage::base_station_call(preferred)));
        if (at >= 0) own_->setCurrentIndex(at);
    }
    // Gives the controls their idle state; it must follow the filling of the call box, whose first
    // item it looks at.
    set_busy(false);
    connect(tree_, &QTreeWidget::itemExpanded, this,
            app::kit::guarded([this](QTreeWidgetItem* item) { expand(item); }));
}

// The scan cannot be interrupted: a window torn down by its parent waits for it to end (the task does so
// when it goes), and the scan's end is dropped.
JccJcgAwardCheckDialog::~JccJcgAwardCheckDialog() = default;

// Switches the controls between idle and scanning. The call box and the run button also need a
// real call, so a window without logs keeps them disabled when idle, while the close button
// depends on the scan alone.
void JccJcgAwardCheckDialog::set_busy(bool busy) {
    busy_->setVisible(busy);
    const bool have_calls = own_->count() > 0 && own_->itemText(0) != qt_text(NO_LOGS);
    own_->setEnabled(!busy && have_calls);
    run_->setEnabled(!busy && have_calls);
    portable_->setEnabled(!busy);
    close_->setEnabled(!busy);
}

// Clears the rows, and the cell widgets with them, and goes back to the four base columns. The
// band columns depend on the result, so completed() adds them afterwards.
void JccJcgAwardCheckDialog::reset_tree() {
    tree_->clear();
    tree_->setColumnCount(BASE_HEADERS.size());
    tree_->setHeaderLabels(BASE_HEADERS);
    // One width for each entry of BASE_HEADERS, in the same order.
    const int widths[] = {240, 90, 240, 165};
    for (int c = 0; c < 4; ++c) tree_->setColumnWidth(c, widths[c]);
    tree_->header()->setSectionResizeMode(QHeaderView::Interactive);
    app::kit::fit_header_titles(*tree_->header());
}

void JccJcgAwardCheckDialog::start() {
    // The disabled call box stands for "no logs" here, so the placeholder text is never scanned as
    // a call.
    if (scan_.running() || !own_->isEnabled()) return;
    // The widgets are read before the worker starts, because Qt widgets may be used on the GUI
    // thread only.
    const std::string own = std_text(own_->currentText());
    const bool portable = portable_->isChecked();
    // Dropping the old result first makes expand() and toggled() return early until a new one has
    // arrived.
    result_.reset();
    reset_tree();
    status_->setToolTip({});
    status_->setText(QStringLiteral("集計しています…"));
    set_busy(true);
    // The result is written by the worker and read here only in the scan's end, after the worker has
    // been joined.
    auto result = std::make_shared<JccJcgResult>();
    // The worker gets copies of the inputs and the probe, and a reference to the repository, but
    // no widget. Both functions share the holder, so it lives as long as either of them needs it.
    scan_.start(
        [&repo = repo_, own, portable, probe = probe_, result](const app::kit::TaskControl&) {
            if (probe) probe();
            *result =
                std::make_shared<const jccjcg::AwardCheckResult>(jccjcg::aggregate(repo, own, portable));
        },
        [this, result](std::exception_ptr failure) { scan_ended(*result, failure); });
}

void JccJcgAwardCheckDialog::scan_ended(const JccJcgResult& result, std::exception_ptr failure) {
    if (failure) {
        failed(scan_failure_text(failure));
    } else {
        completed(result);
    }
    // Comes after both outcomes and before the signal, so a slot connected to scan_finished()
    // finds the controls enabled again.
    set_busy(false);
    emit scan_finished();
}

// Translates a tree column into the band key used by the states and the stored marks: column 3
// gives "*", the key for all bands, column 4 gives bands[0] and column 6 gives bands[2]. Callers
// begin at column 3; a smaller column would lead to a negative index.
std::string JccJcgAwardCheckDialog::column_band(int column) const {
    if (column == FIRST_BAND_COLUMN - 1 || !result_) return "*";
    return result_->bands->at(static_cast<std::size_t>(column - FIRST_BAND_COLUMN));
}

// Builds the folded prefecture rows and the status text from a finished scan. The stored marks are
// read first, and when that fails the window shows the message and keeps no result, since the
// applied counts could not be filled in.
void JccJcgAwardCheckDialog::completed(const JccJcgResult& result) {
    if (const auto failure = app::logic::failure_of([&] { entries_ = applications_.entries(); })) {
        failed(qt_text(failure->message));
        return;
    }
    // Must be set before the rows are built, because fill_counts() and column_band() read result_.
    result_ = result;
    // Holds back repainting while the columns and rows are built; it is switched on again after
    // the last row.
    tree_->setUpdatesEnabled(false);
    reset_tree();
    QStringList headers = BASE_HEADERS;
    for (const std::string& band : *result_->bands) headers << qt_text(check::band_label(band));
    // The columns have to exist before the rows are filled, as fill_counts() runs up to
    // columnCount(). With three bands this makes 4 + 3 = 7 columns.
    tree_->setColumnCount(headers.size());
    tree_->setHeaderLabels(headers);
    for (int c = FIRST_BAND_COLUMN; c < headers.size(); ++c) tree_->setColumnWidth(c, 165);
    for (std::size_t i = 0; i < result_->prefectures.size(); ++i) {
        const jccjcg::PrefectureStatus& p = result_->prefectures[i];
        auto* row = new QTreeWidgetItem(tree_);
        std::string label = p.code + "." + p.name;
        // The summary is set off by an ideographic space; a prefecture without one shows just its
        // code and name, as in "code.name".
        if (const std::string summary = p.folded_summary(); !summary.empty()) label += "\u3000" + summary;
        row->setText(0, qt_text(label));
        row->setToolTip(0, app::kit::plain_tooltip(qt_text(label)));
        QFont bold = row->font(0);
        bold.setBold(true);
        row->setFont(0, bold);
        // Stored before fill_counts() is called, which finds the prefecture through it.
        row->setData(0, PREFECTURE_ROLE, static_cast<int>(i));
        // The row has no children yet, so Qt would show no expander by default; forcing it lets
        // the user open the row and so trigger expand().
        row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        fill_counts(row);
    }
    tree_->setUpdatesEnabled(true);
    std::string problem;
    if (!result_->problems.empty())
        problem =
            "／要確認 " + store::kit::text::grouped(static_cast<long long>(result_->problems.size())) + "件";
    // True as soon as one prefecture has a unit. It decides between the normal summary and the
    // message about the missing location list.
    const bool units = std::any_of(result_->prefectures.begin(), result_->prefectures.end(),
                                   [](const jccjcg::PrefectureStatus& p) { return !p.locations.empty(); });
    if (!units) {
        // No list to match against: a count of 0 would read as a log without JCC/JCG codes.
        status_->setText(
            app::kit::grouped_count(result_->files) + QStringLiteral("ファイル・") +
            app::kit::grouped_count(result_->qsos) + QStringLiteral("交信を読みました") + qt_text(problem) +
            QStringLiteral("。") +
            qt_text(store::refdata::reference_lists::missing_message(
                store::refdata::reference_lists::List::locations, repo_.root, JCCJCG_CHECK_NEEDS_LIST)));
    } else {
        status_->setText(
            app::kit::grouped_count(result_->files) + QStringLiteral("ファイル・") +
            app::kit::grouped_count(result_->qsos) + QStringLiteral("交信を確認、JCC/JCGコード一致 ") +
            app::kit::grouped_count(result_->matched) + QStringLiteral("交信") + qt_text(problem) +
            QStringLiteral("。都道府県は折りたたみ表示で、開いた県だけ詳細を読み込みます。"));
    }
    QStringList tips;
    // The tooltip stops at 100 entries while the status text gives the full number: with 250
    // problems the text says 250 and the tooltip lists the first 100.
    for (std::size_t i = 0; i < result_->problems.size() && i < 100; ++i)
        tips << qt_text(result_->problems[i]);
    status_->setToolTip(tips.isEmpty() ? QString() : app::kit::plain_tooltip(tips.join('\n')));
    busy_->hide();
}

// Drops the result together with the tree, so no row is left whose index points into nothing.
// After a scan, scan_ended() still enables the controls.
void JccJcgAwardCheckDialog::failed(const QString& message) {
    result_.reset();
    reset_tree();
    status_->setText(message);
    busy_->hide();
}

// Writes the two counts into each cell from column 3 on by going through all units of the
// prefecture. They are independent: a unit can add to the confirmed count, the applied count, both
// or neither. It works from result_ and entries_, so it can be run again on an existing row after
// a tick.
void JccJcgAwardCheckDialog::fill_counts(QTreeWidgetItem* row) {
    const jccjcg::PrefectureStatus& p =
        result_->prefectures[static_cast<std::size_t>(row->data(0, PREFECTURE_ROLE).toInt())];
    // Starts from the bold font of column 0 and makes it plain and one point smaller, but not
    // below 7: 9 becomes 8, and 7.5 becomes 7. A font sized in pixels reports -1 and keeps its
    // size. Column 0 itself is not changed, so repeated calls do not shrink the text further.
    QFont small = row->font(0);
    small.setBold(false);
    if (small.pointSizeF() > 0) small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1));
    for (int c = FIRST_BAND_COLUMN - 1; c < tree_->columnCount(); ++c) {
        const std::string band = column_band(c);
        std::size_t confirmed = 0, applied = 0;
        for (const jccjcg::LocationStatus& l : p.locations) {
            if (l.state(band) == jccjcg::STATE_QSL) ++confirmed;
            if (applications_.checked(result_->own, l.unit.kind, l.unit.code, band, &entries_)) ++applied;
        }
        row->setText(c, QStringLiteral("QSL済 %1  申請済 %2").arg(confirmed).arg(applied));
        row->setFont(c, small);
    }
}

void JccJcgAwardCheckDialog::expand(QTreeWidgetItem* item) {
    // Unit rows have a parent and are passed over, and a row that already has children is not
    // built twice.
    if (!result_ || item->parent() != nullptr || item->childCount() > 0) return;
    const jccjcg::PrefectureStatus& p =
        result_->prefectures[static_cast<std::size_t>(item->data(0, PREFECTURE_ROLE).toInt())];
    tree_->setUpdatesEnabled(false);
    for (const jccjcg::LocationStatus& unit : p.locations) {
        auto* row = new QTreeWidgetItem(item);
        row->setText(0, qt_text(unit.unit.kind));
        row->setText(1, qt_text(unit.unit.code));
        row->setText(2, qt_text(unit.unit.name));
        for (int c = FIRST_BAND_COLUMN - 1; c < tree_->columnCount(); ++c) {
            const std::string band = column_band(c);
            // setItemWidget() below hands the cell to the tree, and the box and label are its
            // children, so nothing here has to delete them.
            auto* cell = new QWidget;
            auto* cell_layout = new QHBoxLayout(cell);
            cell_layout->setContentsMargins(4, 0, 4, 0);
            auto* box = new QCheckBox(cell);
            box->setObjectName(qt_text("applied_" + unit.unit.code + "_" + band));
            box->setToolTip(QStringLiteral("アワード申請済"));
            // Set before the toggled signal is connected; otherwise showing a stored mark would
            // save it again.
            box->setChecked(
                applications_.checked(result_->own, unit.unit.kind, unit.unit.code, band, &entries_));
            const jccjcg::State state = unit.state(band);
            auto* text = new QLabel(qt_text(jccjcg::STATE_TEXT[state]), cell);
            if (state == jccjcg::STATE_QSL) text->setToolTip(QStringLiteral("QSL受領済"));
            if (state == jccjcg::STATE_WORKED) text->setToolTip(QStringLiteral("交信済・QSL未受領"));
            cell_layout->addWidget(box);
            cell_layout->addWidget(text, 1);
            // Points into the constant result that result_ keeps alive. Wherever result_ is
            // dropped or replaced, reset_tree() follows and takes the boxes away.
            const jccjcg::LocationStatus* location = &unit;
            connect(box, &QCheckBox::toggled, this, app::kit::guarded([this, box, location, band](bool on) {
                        toggled(box, *location, band, on);
                    }));
            tree_->setItemWidget(row, c, cell);
        }
    }
    tree_->setUpdatesEnabled(true);
}

// Saves one mark, rereads the marks and brings the counts up to date. The box has already changed
// when this runs, so a failure has to turn it back.
void JccJcgAwardCheckDialog::toggled(QCheckBox* box, const jccjcg::LocationStatus& unit,
                                     const std::string& band, bool wanted) {
    if (!result_) return;
    const auto failure = app::logic::failure_of([&] {
        applications_.set(result_->own, unit.unit.kind, unit.unit.code, band, wanted);
        entries_ = applications_.entries();
    });
    if (failure) {
        // Without the blocker setChecked() would emit toggled again and come back here to save the
        // opposite value. The state before the click is simply !wanted.
        const QSignalBlocker quiet(box);
        box->setChecked(!wanted);
        prompter_->tell(app::kit::Tone::warning, "保存できません", failure->message);
        return;
    }
    // A mark affects only the counts of its own prefecture, so just the row with the matching code
    // is recounted; the unit rows stay open as they are.
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree_->topLevelItem(i);
        const auto& p = result_->prefectures[static_cast<std::size_t>(row->data(0, PREFECTURE_ROLE).toInt())];
        if (p.code == unit.unit.prefecture_code) fill_counts(row);
    }
}

// Refuses while the scan runs and says so in the status line, as the scan cannot be stopped early.
void JccJcgAwardCheckDialog::reject() {
    if (scan_.running()) {
        status_->setText(qt_text(STILL_SCANNING));
        return;
    }
    SafeDialog::reject();
}

void JccJcgAwardCheckDialog::closeEvent(QCloseEvent* event) {
    if (scan_.running()) {
        status_->setText(qt_text(STILL_SCANNING));
        // Ignoring the event keeps the window open; the base class is not reached, so it cannot
        // close the window either.
        event->ignore();
        return;
    }
    SafeDialog::closeEvent(event);
}

}  // namespace kavlo::awards
