/*
 * Leads the user through three pages: choosing logs, period and mode, reviewing the candidates
 * found, and confirming the change. start_collect() copies the inputs into members and lets a
 * worker search; collect_finished() loads the result into CandidateModel, which keeps the tick and
 * the chosen side of each row. gather() turns the ticked rows into selections_, summary_text()
 * describes them, and run() commits them. The selections point into the model's candidates, so
 * they are valid only until the model is next reset.
 */
#include "app/batches/jccjcg_batch_ui.h"

#include <QtCore/QLocale>
#include <QtCore/QThread>
#include <QtGui/QFont>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <exception>
#include <set>

#include "app/interchange/log_checklist_ui.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/refdata/locations.h"
#include "store/refdata/reference_lists.h"
#include "store/search/search.h"
#include "store/search/time_range.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::batches {

namespace fs = std::filesystem;
namespace kit = app::kit;
namespace logic = app::logic;
using kit::qt_text;
using kit::std_text;

namespace {

// Tells the user what is impossible without the location list; collect_finished() adds it to the
// message about the missing list.
constexpr std::string_view JCCJCG_BATCH_NEEDS_LIST =
    "JCC/JCGコードと所在地を照合できないため、修正候補は探せません";

// The order must match the switch in CandidateModel::data(). These columns follow the tick column
// and, in a mismatch run, the two side columns.
const QStringList DISPLAY_HEADERS = {QStringLiteral("DATE"),         QStringLiteral("TIME"),
                                     QStringLiteral("HIS CALLSIGN"), QStringLiteral("HIS QTH"),
                                     QStringLiteral("JCC/JCG"),      QStringLiteral("RMKS"),
                                     QStringLiteral("元ログ")};

// A check box or a radio button drawn centred in its cell, toggled by a click or the space key: the
// table's ticks and mode E's exclusive pair, held as check states in the model.
class IndicatorDelegate : public QStyledItemDelegate {
  public:
    explicit IndicatorDelegate(bool radio, QObject* parent) : QStyledItemDelegate(parent), radio_(radio) {}

    // Draws the cell in two passes: the style paints the item without its own indicator, then the
    // box or radio button goes on top, centred.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // With this flag left on, the style would draw a second indicator at its usual place in
        // the cell.
        cell.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        QStyleOptionButton button;
        button.rect = indicator_rect(option, style, widget);
        button.palette = option.palette;
        button.state = QStyle::State_Enabled;
        // A side the row cannot adopt is drawn greyed out.
        if (!(index.flags() & Qt::ItemIsEnabled) || !(option.state & QStyle::State_Enabled)) {
            button.state = QStyle::State_None;
            button.palette.setCurrentColorGroup(QPalette::Disabled);
        }
        button.state |=
            index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(radio_ ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &button,
                             painter, widget);
    }

    // Toggles through the model's setData(), so the model has the last word on the change. A
    // left-button release counts wherever it falls in the cell, not just on the indicator; a
    // disabled cell ignores both mouse and keyboard.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem&,
                     const QModelIndex& index) override {
        if (!(index.flags() & Qt::ItemIsEnabled) || !(index.flags() & Qt::ItemIsUserCheckable)) return false;
        const bool click = event->type() == QEvent::MouseButtonRelease &&
                           static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        const bool key =
            event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
        // A double click is reported as handled without toggling here: the toggle hangs on the
        // button release.
        if (!click && !key) return event->type() == QEvent::MouseButtonDblClick;
        const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // A radio button is only ever switched on; its partner goes off.
        if (radio_ && on) return true;
        return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

  private:
    // Centres the style's indicator size in the cell. For a cell 100 pixels wide starting at x = 0
    // the centre is 49, so an indicator 16 pixels wide starts at 49 - 8 = 41.
    QRect indicator_rect(const QStyleOptionViewItem& option, QStyle* style, const QWidget* widget) const {
        const int w = style->pixelMetric(
            radio_ ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, widget);
        const int h = style->pixelMetric(
            radio_ ? QStyle::PM_ExclusiveIndicatorHeight : QStyle::PM_IndicatorHeight, nullptr, widget);
        return QRect(option.rect.center().x() - w / 2, option.rect.center().y() - h / 2, w, h);
    }

    // Picks the drawing and the rule: a radio button cannot be clicked off, a check box can.
    bool radio_;
};

// What a change line shows for a value.
std::string shown(const std::string& value) { return value.empty() ? "(空欄)" : value; }

}  // namespace

// ---- the table model -------------------------------------------------------------------------------

CandidateModel::CandidateModel(QObject* parent) : QAbstractTableModel(parent) {}

// Replaces the whole content. ticked_ and sides_ are rebuilt to the length of candidates_, because
// the three are read with the same row number. Each row starts ticked and without a side. A full
// model reset is needed since mismatch_ also changes the number of columns.
void CandidateModel::reset(std::vector<Candidate> candidates, bool mismatch) {
    beginResetModel();
    candidates_ = std::move(candidates);
    mismatch_ = mismatch;
    ticked_.assign(candidates_.size(), true);
    sides_.assign(candidates_.size(), none);
    endResetModel();
}

// A table has no child rows, so a valid parent gives 0; the same holds for the columns.
int CandidateModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(candidates_.size());
}

// One tick column and seven display columns make 8; a mismatch run adds the two side columns and
// makes 10.
int CandidateModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1 + (mismatch_ ? 2 : 0) + static_cast<int>(DISPLAY_HEADERS.size());
}

// Gives the tick column for none, and -1 when a side is asked for while the side columns are not
// shown.
int CandidateModel::side_column(Side side) const {
    if (side == none) return 0;
    if (!mismatch_) return -1;
    return side == his_qth ? 1 : 2;
}

QVariant CandidateModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == 0) return QStringLiteral("対象");
    if (mismatch_ && section == 1) return QStringLiteral("HIS QTH採用");
    if (mismatch_ && section == 2) return QStringLiteral("JCC/JCG採用");
    // Takes off the leading columns to get the index into DISPLAY_HEADERS. Section 3 is 3 - 1 - 2
    // = 0, DATE, in a mismatch run, but 3 - 1 = 2, HIS CALLSIGN, in the other modes.
    const int shown_column = section - 1 - (mismatch_ ? 2 : 0);
    return shown_column >= 0 && shown_column < DISPLAY_HEADERS.size()
               ? QVariant(DISPLAY_HEADERS[shown_column])
               : QVariant();
}

// The tick and side columns answer only for the check state, which IndicatorDelegate draws; the
// remaining columns answer only for text and tool tip.
QVariant CandidateModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const Candidate& c = candidates_[row];
    const int column = index.column();
    if (column == 0) {
        if (role == Qt::CheckStateRole) return ticked_[row] ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (mismatch_ && (column == 1 || column == 2)) {
        // Both side cells read the one value in sides_, so a row cannot show two chosen sides.
        if (role == Qt::CheckStateRole)
            return sides_[row] == (column == 1 ? his_qth : jccjcg) ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const int shown_column = column - 1 - (mismatch_ ? 2 : 0);
    std::string text;
    switch (shown_column) {
        case 0:
            text = c.qso.date;
            break;
        case 1:
            text = c.qso.time;
            break;
        case 2:
            text = c.qso.call;
            break;
        case 3:
            text = c.qso.his_qth;
            break;
        case 4:
            text = c.qso.code;
            break;
        case 5:
            text = c.qso.remarks;
            break;
        case 6:
            // The cell shows the file name alone; the tool tip gives the full path, which tells
            // apart files of the same name.
            text = store::kit::path_utf8(role == Qt::ToolTipRole ? c.path : c.path.filename());
            break;
        default:
            return {};
    }
    return role == Qt::ToolTipRole ? QVariant(kit::plain_tooltip(qt_text(text))) : QVariant(qt_text(text));
}

// A side the candidate cannot adopt keeps its check state but loses ItemIsEnabled.
// IndicatorDelegate greys it out on that account, and both the delegate and setData() refuse to
// change it.
Qt::ItemFlags CandidateModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const int column = index.column();
    if (column == 0) return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    if (mismatch_ && (column == 1 || column == 2)) {
        const Candidate& c = candidates_[static_cast<std::size_t>(index.row())];
        const bool can = column == 1 ? c.can_adopt_his_qth() : c.can_adopt_jccjcg();
        return can ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::ItemIsUserCheckable;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Accepts check states only and returns false for whatever it refuses, leaving the row as it was.
// It checks the flags itself, so a call that bypasses the delegate cannot choose a side that is
// not adoptable either.
bool CandidateModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole) return false;
    const auto row = static_cast<std::size_t>(index.row());
    const bool on = value.toInt() == Qt::Checked;
    if (index.column() == 0) {
        ticked_[row] = on;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }
    if (!mismatch_ || (index.column() != 1 && index.column() != 2) || !(flags(index) & Qt::ItemIsEnabled))
        return false;
    // Exclusive: choosing one side drops the other.
    const Side side = index.column() == 1 ? his_qth : jccjcg;
    // Switching a side off clears the row only if that side was the chosen one. With jccjcg
    // chosen, an "off" for column 1 leaves jccjcg in place.
    sides_[row] = on ? side : (sides_[row] == side ? none : sides_[row]);
    // Both side columns are announced: choosing one may have switched off the other, which must be
    // redrawn too.
    emit dataChanged(this->index(index.row(), 1), this->index(index.row(), 2), {Qt::CheckStateRole});
    return true;
}

// An empty model returns early, since there is no last row to name in the signal. Otherwise one
// signal spans the whole tick column instead of one for each row.
void CandidateModel::tick_all(bool on) {
    if (candidates_.empty()) return;
    ticked_.assign(candidates_.size(), on);
    emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

// ---- the dialog ------------------------------------------------------------------------------------

JccJcgBatchDialog::JccJcgBatchDialog(store::storage::Repository& repo, kit::Prompter& prompter,
                                     const std::string& own, QWidget* parent)
    : SafeDialog(parent),
      repo_(repo),
      prompter_(prompter),
      worker_(new kit::WindowTask(QStringLiteral("KavloJccJcgCollect"), this)) {
    setWindowTitle(QStringLiteral("Kavlo Ver") + qt_text(store::kit::VERSION) +
                   QStringLiteral(" — ログ一括処理 JCC/JCG"));
    resize(1220, 760);
    kit::apply_window_tint(this, "edit");

    auto* heading = new QLabel;
    heading->setObjectName(QStringLiteral("heading"));
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);

    pages_ = new QStackedWidget;
    pages_->addWidget(first_page());
    pages_->addWidget(second_page());
    pages_->addWidget(third_page());
    // Connected after the pages were added, so the change signal of the first page has passed
    // already. show_page(0) at the end of the constructor changes no index either, hence the
    // heading text set by hand below.
    connect(pages_, &QStackedWidget::currentChanged, this, [this, heading](int index) {
        static const char* const HEADINGS[] = {"1 / 3\u3000対象ログ・期間・処理方法",
                                               "2 / 3\u3000対象QSO確認", "3 / 3\u3000実行確認"};
        heading->setText(QString::fromUtf8(HEADINGS[index]));
    });
    heading->setText(QStringLiteral("1 / 3\u3000対象ログ・期間・処理方法"));

    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    // Failure messages are shown here, and plain text keeps their characters from being read as
    // markup.
    status_->setTextFormat(Qt::PlainText);
    status_->setStyleSheet(QString::fromLatin1(STATUS_STYLE));

    back_ = kit::button(QStringLiteral("戻る"), [this] { back(); });
    back_->setObjectName(QStringLiteral("back"));
    next_ = kit::button(QStringLiteral("次へ"), [this] { next(); });
    next_->setObjectName(QStringLiteral("next"));
    run_ = kit::button(QStringLiteral("実行"), [this] { run(); });
    run_->setObjectName(QStringLiteral("run"));
    cancel_ = kit::button(QStringLiteral("中止"), [this] { cancel_collect(); });
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setVisible(false);
    close_ = kit::button(QStringLiteral("閉じる"), [this] { reject(); });
    close_->setObjectName(QStringLiteral("close"));
    // The status stands in the row of buttons, which stays in view below the scrolling pages and gets
    // the height its wrapped lines need: a message naming a missing list, its file and its folder shows
    // whole on any screen.
    auto* navigation = new QHBoxLayout;
    navigation->addWidget(back_);
    navigation->addWidget(status_, 1);
    navigation->addWidget(cancel_);
    navigation->addWidget(next_);
    navigation->addWidget(run_);
    navigation->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(pages_, 1);
    layout->addLayout(navigation);

    // Filled only now because a new current text runs fill_logs(), which needs the log list made
    // in first_page(). The explicit call after the loop covers the case of no station, where no
    // text changes and no signal comes.
    for (const std::string& call : store::search::station_call_candidates(repo_, own))
        station_->addItem(qt_text(call));
    fill_logs();
    show_page(0);
}

JccJcgBatchDialog::~JccJcgBatchDialog() {
    // The thread holds the repository: it is stopped and waited for before the dialog goes.
    worker_->abandon();
}

QWidget* JccJcgBatchDialog::first_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(kit::wrapped_label(QStringLiteral(
        "対象ログ・期間と、1回に実行する処理方法を選択してください。原本は最終確認後にだけ変更します。")));

    station_ = new QComboBox;
    station_->setObjectName(QStringLiteral("station"));
    station_->setEditable(true);
    auto* station_row = new QHBoxLayout;
    station_row->addWidget(new QLabel(QStringLiteral("自局コール")));
    station_row->addWidget(station_, 1);
    layout->addLayout(station_row);
    // The handler uses logs_, created just below. That order works because nothing alters the
    // station text before the constructor fills the box.
    connect(station_, &QComboBox::currentTextChanged, this, kit::guarded([this] { fill_logs(); }));

    logs_ = new interchange::LogChecklist(nullptr, "全て解除");
    logs_->list()->setMinimumHeight(160);
    layout->addWidget(logs_, 1);

    start_field_ = new QLineEdit;
    start_field_->setObjectName(QStringLiteral("start"));
    end_field_ = new QLineEdit;
    end_field_->setObjectName(QStringLiteral("end"));
    const QString hint = qt_text(store::search::help_text(store::search::MAX_BOUNDARY_DIGITS));
    start_field_->setPlaceholderText(hint);
    end_field_->setPlaceholderText(hint);
    kit::fit_placeholder(*start_field_);
    kit::fit_placeholder(*end_field_);
    // One row each: side by side, a small screen would cut the hint short.
    auto* period = new QFormLayout;
    period->addRow(QStringLiteral("開始（JST）"), start_field_);
    period->addRow(QStringLiteral("終了（JST・含む）"), end_field_);
    layout->addLayout(period);
    layout->addWidget(kit::wrapped_label(
        QStringLiteral("空欄は制限なし。開始は指定期間の先頭、終了は指定期間の末尾として扱います。"
                       "例：20260909だけでも指定できます。")));
    QLabel* recent = kit::wrapped_label(
        QStringLiteral("※ "
                       "開始・終了とも空欄の場合は、最新2,"
                       "000QSOを対象とします。日時を指定した場合は指定範囲から抽出します。"));
    recent->setStyleSheet(QStringLiteral("color: #555;"));
    layout->addWidget(recent);

    force_box_ = new QCheckBox(QStringLiteral("HIS QTHがJapanまたは空欄でなくても強制（[A][B]のみ）"));
    force_box_->setObjectName(QStringLiteral("force"));
    layout->addWidget(force_box_);

    layout->addWidget(new QLabel(QStringLiteral("処理方法（1つ選択）")));
    modes_ = new QButtonGroup(page);
    // The button id is the index into MODES, and chosen_mode() uses it to get back from the
    // checked button to the mode.
    for (std::size_t i = 0; i < MODES.size(); ++i) {
        auto* radio = new QRadioButton(qt_text(MODE_LABELS[i]));
        radio->setObjectName(qt_text(MODES[i]));
        modes_->addButton(radio, static_cast<int>(i));
        layout->addWidget(radio);
    }
    // Checked before the connection is made, so this first choice does not run mode_changed().
    modes_->button(0)->setChecked(true);
    connect(modes_, &QButtonGroup::idToggled, this, kit::guarded([this] { mode_changed(); }));
    return page;
}

// Builds the review table once; later collections only reset its model and exchange the delegates
// of columns 1 and 2.
QWidget* JccJcgBatchDialog::second_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    table_note_ = kit::wrapped_label(QString());
    table_note_->setObjectName(QStringLiteral("table_note"));
    layout->addWidget(table_note_);
    model_ = new CandidateModel(this);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("candidates"));
    table_->setModel(model_);
    table_->setAlternatingRowColors(true);
    // Keeps text editors from opening. Clicks and the space key still reach
    // IndicatorDelegate::editorEvent(), which the view asks before it looks at the triggers.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    // A view does not own its delegates, so the table is passed as the parent that deletes this
    // one. Column 0 holds the tick in every mode and keeps this delegate.
    table_->setItemDelegateForColumn(0, new IndicatorDelegate(false, table_));
    layout->addWidget(table_, 1);
    auto* ticks = new QHBoxLayout;
    ticks->addWidget(kit::button(QStringLiteral("全て選択"), [this] { model_->tick_all(true); }));
    ticks->addWidget(kit::button(QStringLiteral("全て解除"), [this] { model_->tick_all(false); }));
    ticks->addStretch(1);
    layout->addLayout(ticks);
    return page;
}

QWidget* JccJcgBatchDialog::third_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(kit::wrapped_label(
        QStringLiteral("原本ログを書き換える処理です。以下の予定を確認してください。実行直前に対象ロ"
                       "グをバックアップします。")));
    summary_ = new QPlainTextEdit;
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setReadOnly(true);
    confirmed_ = new QCheckBox(QStringLiteral("実行内容を確認しました"));
    confirmed_->setObjectName(QStringLiteral("confirmed"));
    // The page is part of the condition because gather() unticks the box while page 2 of 3 is
    // still showing. The call needs "this->", as the local variable page hides the method.
    connect(confirmed_, &QCheckBox::toggled, this,
            [this] { run_->setEnabled(confirmed_->isChecked() && this->page() == 2); });
    auto* row = new QHBoxLayout;
    row->addWidget(summary_, 1);
    row->addWidget(confirmed_, 0, Qt::AlignTop);
    layout->addLayout(row, 1);
    return page;
}

// Lists the .txt logs of the book folder whose station has the same base call as the text typed or
// chosen. A missing folder, or a station without logs, ends in an empty list rather than an error.
void JccJcgBatchDialog::fill_logs() {
    const std::string base = store::storage::base_station_call(std_text(station_->currentText()));
    std::vector<fs::path> files;
    std::error_code error;
    if (fs::is_directory(repo_.book, error)) {
        for (const auto& entry : fs::directory_iterator(repo_.book, error)) {
            const fs::path& path = entry.path();
            if (path.extension() != ".txt" || !entry.is_regular_file(error)) continue;
            // A file name that yields no identity is passed over, as its station is unknown.
            const auto identity = store::storage::file_identity(path);
            if (identity && store::storage::base_station_call(identity->station) == base)
                files.push_back(path);
        }
    }
    // The directory is read in no particular order; sorting keeps the list the same from one call
    // to the next.
    std::sort(files.begin(), files.end());
    logs_->set_files(files);
}

// checkedId() is -1 when no button is checked, which gives an empty mode instead of an index out
// of range.
std::string JccJcgBatchDialog::chosen_mode() const {
    const int id = modes_->checkedId();
    return id >= 0 ? std::string(MODES[static_cast<std::size_t>(id)]) : std::string();
}

// Forcing exists for two modes only. Leaving them also clears the tick, so start_collect() cannot
// take over a force setting from an earlier choice. The group signals both the button going off
// and the one coming on; running twice does no harm, as only the checked button counts.
void JccJcgBatchDialog::mode_changed() {
    const std::string mode = chosen_mode();
    const bool forcible = mode == MODE_CODE_TO_QTH || mode == MODE_RMKS_TO_BOTH;
    if (!forcible) force_box_->setChecked(false);
    force_box_->setEnabled(forcible);
}

int JccJcgBatchDialog::page() const { return pages_->currentIndex(); }

// The one place that changes the page, so the buttons stay in step with it: back from the second
// page on, next up to the second, run on the third alone and enabled only with the confirmation
// ticked.
void JccJcgBatchDialog::show_page(int index) {
    index = std::clamp(index, 0, 2);
    pages_->setCurrentIndex(index);
    back_->setVisible(index >= 1);
    next_->setVisible(index <= 1);
    run_->setVisible(index == 2);
    run_->setEnabled(index == 2 && confirmed_->isChecked());
}

void JccJcgBatchDialog::back() {
    if (collecting()) return;
    show_page(page() - 1);
}

void JccJcgBatchDialog::set_status(const QString& text) { status_->setText(text); }

// Leaves the page to the step it starts: gather() moves on at once, while start_collect() only
// starts the worker and collect_finished() moves on later. An exception from either becomes the
// status text and the page stays.
void JccJcgBatchDialog::next() {
    if (collecting()) return;
    set_status(QString());
    const auto failure = logic::failure_of([&] {
        if (page() == 0) {
            start_collect();
        } else if (page() == 1) {
            gather();
        }
    });
    if (failure) set_status(qt_text(failure->message));
}

// Calls must come in pairs: Qt keeps override cursors on a stack, so a "true" without its "false"
// would leave the busy cursor on the whole application.
void JccJcgBatchDialog::set_busy(bool busy) {
    cancel_->setVisible(busy);
    next_->setEnabled(!busy);
    back_->setEnabled(!busy);
    pages_->widget(0)->setEnabled(!busy);
    if (busy) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

bool JccJcgBatchDialog::collecting() const { return worker_->running(); }

// Copies the inputs into members first. The table and the summary later describe this collection
// by those copies, not by what the first page's fields hold by then.
void JccJcgBatchDialog::start_collect() {
    const std::vector<fs::path> paths = logs_->ticked();
    if (paths.empty()) throw std::invalid_argument("対象ログを1つ以上選択してください。");
    const std::string own = std_text(station_->currentText());
    mode_ = chosen_mode();
    start_ = std_text(start_field_->text());
    end_ = std_text(end_field_->text());
    force_ = force_box_->isChecked();
    store::storage::Repository* repo = &repo_;
    auto found = std::make_shared<std::vector<Candidate>>();
    // Thrown from the progress callback to get out of collect() early. It is caught inside the
    // worker, so a stop does not count as a failure, and the assignment to *found never happens.
    struct Cancelled {};
    // The worker works on copies and on the repository pointer, never on widgets. Both callbacks
    // share found: the first fills it, the second moves it out after the work has ended.
    worker_->start(
        [found, repo, paths, own, mode = mode_, start = start_, end = end_,
         force = force_](const kit::TaskControl& control) {
            try {
                *found =
                    collect(*repo, paths, own, mode, start, end, force, [&control](std::size_t, std::size_t) {
                        if (control.stop_requested()) throw Cancelled{};
                    });
            } catch (const Cancelled&) {
            }
        },
        [this, found](std::exception_ptr failure) {
            collect_finished(std::move(*found), failure, worker_->stop_requested());
        });
    // The busy state is set only once start() has returned; if it throws, the buttons and the
    // cursor are left as they were.
    set_status(QStringLiteral("対象QSOを抽出しています…"));
    set_busy(true);
}

// Only asks. The worker notices at the next progress call of collect(), and collect_finished()
// then frees the buttons.
void JccJcgBatchDialog::cancel_collect() { worker_->request_stop(); }

// Handles four outcomes in this order: stopped, failed, nothing found, candidates found. A
// requested stop wins even if the search was completed meanwhile: its result is dropped and the
// first page stays. Only the last outcome opens the review page, and collect_ended is emitted in
// each case.
void JccJcgBatchDialog::collect_finished(std::vector<Candidate> found, std::exception_ptr thrown,
                                         bool cancelled) {
    set_busy(false);
    set_status(QString());
    if (cancelled) {
        emit collect_ended();
        return;
    }
    // Rethrown here so that failure_of() turns the worker's exception into a message in the same
    // way as for errors in next().
    const auto failure = logic::failure_of([&] {
        if (thrown) std::rethrow_exception(thrown);
    });
    if (failure) {
        set_status(qt_text(failure->message));
    } else if (found.empty()) {
        // Every mode looks codes and places up in the location master: with no rows there, "no
        // candidates" would say nothing about the logs.
        // (A master that cannot be read was refused by the collection already: it stays "listed".)
        bool listed = true;
        static_cast<void>(logic::failure_of([&] {
            listed = store::refdata::locations::has_rows(store::refdata::locations::load(repo_.root));
        }));
        set_status(listed ? QStringLiteral("指定条件で修正候補となるQSOはありません。")
                          : qt_text(store::refdata::reference_lists::missing_message(
                                store::refdata::reference_lists::List::locations, repo_.root,
                                JCCJCG_BATCH_NEEDS_LIST)));
    } else {
        const bool mismatch = mode_ == MODE_MISMATCH;
        const std::size_t count = found.size();
        // The old selections point into the candidates that the reset is about to replace, so they
        // must go first.
        selections_.clear();
        model_->reset(std::move(found), mismatch);
        // Only a mismatch run has radio buttons in columns 1 and 2. In the other modes these are
        // DATE and TIME, and nullptr gives them back the view's normal delegate.
        table_->setItemDelegateForColumn(1, mismatch ? new IndicatorDelegate(true, table_) : nullptr);
        table_->setItemDelegateForColumn(2, mismatch ? new IndicatorDelegate(true, table_) : nullptr);
        table_->resizeColumnsToContents();
        QString note = app::kit::grouped_count(count) +
                       QStringLiteral("件の候補です。実行するQSOだけ「対象」をONにしてください。");
        if (mismatch) {
            note += QStringLiteral(
                " 不一致修正では各対象行で、どちらの情報を正しいものとして採用するか1つ選択してください。");
        }
        table_note_->setText(note);
        show_page(1);
    }
    emit collect_ended();
}

// Checks the ticked rows from top to bottom and throws at the first that is not ready. The list is
// built in a local variable, so a throw leaves selections_, the summary and the page untouched.
// Messages count rows from 1: index 0 is reported as row 1.
void JccJcgBatchDialog::gather() {
    std::vector<Selection> chosen;
    const auto& candidates = model_->candidates();
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (!model_->ticked(row)) continue;
        const Candidate& c = candidates[static_cast<std::size_t>(row)];
        // Stays empty outside mismatch runs, where the user has no side to pick.
        std::string choice;
        if (model_->mismatch()) {
            const CandidateModel::Side side = model_->side(row);
            if (side == CandidateModel::none) {
                throw std::invalid_argument(
                    std::to_string(row + 1) +
                    "行目の対象QSOで「HIS QTH採用」または「JCC/JCG採用」を選択してください。");
            }
            choice = std::string(side == CandidateModel::his_qth ? CHOICE_HIS_QTH : CHOICE_JCCJCG);
        }
        if (!c.proposal(choice))
            throw std::invalid_argument(std::to_string(row + 1) + "行目の修正内容を確定できません。");
        // Stores a pointer into the model's candidates, not a copy; it holds until the next
        // reset().
        chosen.push_back({&c, choice});
    }
    if (chosen.empty()) throw std::invalid_argument("実行するQSOを1件以上選択してください。");
    selections_ = std::move(chosen);
    summary_->setPlainText(summary_text());
    // The confirmation applies to one summary only, so coming here again with other rows asks for
    // it anew.
    confirmed_->setChecked(false);
    show_page(2);
}

// Describes selections_ together with the inputs copied by start_collect(). The counts cover the
// whole selection, while the list of changes stops at SUMMARY_LINES.
QString JccJcgBatchDialog::summary_text() const {
    // A set, so a log with several selected contacts is counted and listed once, in sorted order.
    std::set<std::string> files;
    std::size_t qth_changes = 0, code_changes = 0;
    std::vector<std::string> changes;
    for (const Selection& s : selections_) {
        const FieldCandidate& c = *s.candidate;
        files.insert(store::kit::path_utf8(c.path.filename()));
        const auto proposal = c.proposal(s.choice);
        std::vector<std::string> parts;
        // Only a field that really differs is counted and listed. A row that changes both fields
        // adds one to each count; an empty code set to 1001 reads "JCC/JCG: (空欄) → 1001".
        if (proposal && proposal->his_qth != c.qso.his_qth) {
            ++qth_changes;
            parts.push_back("HIS QTH: " + shown(c.qso.his_qth) + " → " + shown(proposal->his_qth));
        }
        if (proposal && proposal->code != c.qso.code) {
            ++code_changes;
            parts.push_back("JCC/JCG: " + shown(c.qso.code) + " → " + shown(proposal->code));
        }
        if (changes.size() < SUMMARY_LINES) {
            std::string line = "  " + c.qso.date + " " + c.qso.time + " " + c.qso.call + "  ";
            for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? " / " : "") + parts[i];
            changes.push_back(std::move(line));
        }
    }
    // A boundary left blank, or holding only spaces, is shown as "no limit".
    const auto limit = [](const std::string& value) {
        const std::string_view trimmed = store::kit::text::trim(value);
        return trimmed.empty() ? std::string("制限なし") : std::string(trimmed);
    };
    const auto number = [](std::size_t n) { return store::kit::text::grouped(static_cast<long long>(n)); };
    std::string out = "処理: " + std::string(mode_label(mode_)) + "\n";
    if (mode_ == MODE_CODE_TO_QTH || mode_ == MODE_RMKS_TO_BOTH)
        out += std::string("強制上書き: ") + (force_ ? "ON" : "OFF") + "\n";
    out += "対象QSO: " + number(selections_.size()) + "件\n";
    out += "対象ログ: " + number(files.size()) + "ファイル\n";
    out += "期間: " + limit(start_) + " ～ " + limit(end_) + "\n";
    out += "HIS QTH変更: " + number(qth_changes) + "件\n";
    out += "JCC/JCG変更: " + number(code_changes) + "件\n";
    out += "\n対象ログ:\n";
    for (const std::string& file : files) out += "  " + file + "\n";
    out += "\n変更予定:\n";
    for (const std::string& line : changes) out += line + "\n";
    // Tells how many changes are not listed: with three selections more than SUMMARY_LINES it says
    // 3.
    if (selections_.size() > SUMMARY_LINES)
        out += "  …ほか " + number(selections_.size() - SUMMARY_LINES) + "件\n";
    out += "\n変更しない項目: DATE / TIME / BAND / MODE / HIS CALLSIGN / RST / MY QTH / RMKS\n";
    out += "実行直前に対象ログのバックアップを作成します。";
    return qt_text(out);
}

// Checks the confirmation and the page itself, because it is public in effect to its callers and
// not bound to the button's state. After a failed commit the dialog stays on this page with its
// selections, so the user sees the message and can try again or go back.
void JccJcgBatchDialog::run() {
    if (!confirmed_->isChecked() || page() != 2) return;
    set_status(QString());
    Committed done;
    const auto failure = logic::failure_of([&] { done = commit(repo_, selections_); });
    if (failure) {
        set_status(qt_text(failure->message));
        return;
    }
    // Set only after commit() has returned without a failure, and before the message and the
    // close, so it is already true when accept() ends the dialog.
    saved_ = true;
    const auto number = [](std::size_t n) { return store::kit::text::grouped(static_cast<long long>(n)); };
    prompter_.tell(kit::Tone::information, "ログ一括処理 JCC/JCG",
                   number(done.count) + "交信を更新しました。\n対象ログ: " + number(done.files) +
                       "ファイル\n更新前のログはバックアップに保存されています。");
    accept();
}

void JccJcgBatchDialog::reject() {
    if (collecting()) {
        // The worker holds the repository; it ends at its next file and its result is dropped.
        worker_->abandon();
        // The override cursor belongs to the whole application and would outlast the closed
        // dialog.
        set_busy(false);
    }
    SafeDialog::reject();
}

}  // namespace kavlo::batches
