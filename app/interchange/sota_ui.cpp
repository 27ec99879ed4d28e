/*
 * Writes summit CSV files from a loaded set of contacts. SotaDialog::load() or, with hits,
 * take_hits() fills selection_; edit_summits() opens SummitDialog on a copy of its rows and takes
 * back a map of the other stations' summits; write() prepares and saves both together. selection_
 * gates the later steps: a change to the logs, period or remarks runs invalidate(), which drops it
 * along with summits_, while other edits run refresh(). SummitDialog keeps its edits by contact
 * key in working_ and ticked_, not in the table, which draw() rebuilds for the current page;
 * apply() checks the entries and hands them out.
 */
#include "app/interchange/sota_ui.h"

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
#include <array>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "app/interchange/log_checklist_ui.h"
#include "app/interchange/submission_ui.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/failures.h"
#include "interchange/pota_export.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/storage/repository.h"

namespace kavlo::interchange {
namespace fs = std::filesystem;
using app::kit::button;
using app::kit::guarded;

namespace {

using app::kit::qt_text;
using app::kit::std_text;

constexpr std::string_view CHANGED = "対象条件を変更しました。交信を読み込んでください。";
// The first text is the label, the second the item data. refresh() compares the data with "chaser"
// and write() passes it to prepare(), so a label can change freely but the second text cannot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> KINDS = {{
    {"Activator（山頂から運用）", "activator"},
    {"Chaser（山頂局と交信）", "chaser"},
    {"S2S（山頂同士）", "s2s"},
}};

using store::kit::text::grouped;

QLineEdit* field(const char* name, std::string_view placeholder = {}) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    if (!placeholder.empty()) edit->setPlaceholderText(qt_text(placeholder));
    return edit;
}

// True for a missing key and for an entry of spaces. Both occur: a contact that was not edited may
// have no entry, while a cleared cell leaves an empty text in the map.
bool blank(const sota_export::SummitMap& map, const sota_export::Key& key) {
    const auto found = map.find(key);
    return found == map.end() || store::kit::text::trim(found->second).empty();
}

}  // namespace

// ---- SotaDialog ----------------------------------------------------------------------------------

SotaDialog::SotaDialog(store::storage::Repository& repo, const std::string& own, QWidget* parent,
                       std::vector<store::search::Hit> hits)
    : SafeDialog(parent), repo_(repo), hits_(std::move(hits)) {
    setWindowTitle(app::kit::versioned_title("SOTA提出用CSVファイル"));
    resize(1140, 650);

    write_ = button(QStringLiteral("CSVを出力"), [this] { write(); });
    const Halves halves =
        lay_out_halves(*this, build_source_panel(own), build_output_panel(), {560, 580}, write_);
    source_note_ = halves.source_note;
    status_ = halves.status;

    // What was loaded depends on the logs, the period and the remarks text; the rest only refreshes.
    const auto dropped = guarded([this] { invalidate(); });
    for (QLineEdit* edit : {start_, end_, remarks_}) connect(edit, &QLineEdit::textChanged, this, dropped);
    connect(station_->logs()->list(), &QListWidget::itemChanged, this, dropped);
    connect(station_, &StationLogs::listed, this, dropped);
    connect(station_, &StationLogs::call_chosen, this, dropped);
    const auto touched = guarded([this] { refresh(); });
    for (QLineEdit* edit : {own_summit_, comment_, folder_})
        connect(edit, &QLineEdit::textChanged, this, touched);
    connect(kind_, &QComboBox::currentIndexChanged, this, touched);

    if (hits_.empty()) {
        station_->fill_calls();
        station_->choose(own);
        refresh();
    } else {
        take_hits();
    }
}

SotaDialog::~SotaDialog() = default;

QWidget* SotaDialog::build_source_panel(const std::string& own) {
    station_ = new StationLogs(repo_, own, this);
    const SourcePanel source = source_panel(*station_);
    source_ = source.panel;
    constexpr std::string_view placeholder = "YYYYMMDDhhmm・先頭だけでも可（空欄は制限なし）";
    start_ = source.start;
    start_->setPlaceholderText(qt_text(placeholder));
    end_ = source.end;
    end_->setPlaceholderText(qt_text(placeholder));
    app::kit::fit_placeholder(*start_);
    app::kit::fit_placeholder(*end_);
    remarks_ = field("remarks", "空欄なら絞り込みなし");
    load_ = button(QStringLiteral("対象交信を読み込む"), [this] { load(); });

    QFormLayout* form = source.period;
    form->addRow(
        note_label("空欄は制限なし。開始は指定期間の先頭、終了は指定期間の末尾として扱います。例：終了 "
                   "20260917 → 2026/09/17 23:59"));
    form->addRow(QStringLiteral("RMKSに含む文字"), remarks_);
    source.layout->addWidget(load_);
    return source_;
}

QWidget* SotaDialog::build_output_panel() {
    auto* panel = new QWidget;
    auto* form = new QFormLayout(panel);
    form->setContentsMargins(8, 0, 0, 0);
    kind_ = new QComboBox;
    kind_->setObjectName(QStringLiteral("kind"));
    for (const auto& [label, kind] : KINDS) kind_->addItem(qt_text(label), qt_text(kind));
    own_summit_ = field("ownSummit", "例：JA/ST-001");
    summits_button_ = button(QStringLiteral("相手の山頂番号を設定…"), [this] { edit_summits(); });
    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("count"));
    comment_ = field("comment", "任意・半角英数字と記号");

    form->addRow(QStringLiteral("運用種別"), kind_);
    form->addRow(QStringLiteral("自局の山頂番号"), own_summit_);
    form->addRow(summits_button_);
    form->addRow(count_);
    form->addRow(QStringLiteral("提出用メモ"), comment_);
    folder_ = add_folder_row(*form, repo_.sota_output, QStringLiteral("出力先"), "SOTA folder");
    form->addRow(note_label(
        "SOTA CSV V2・UTC日ごとに別ファイル。\n同名ファイルは連番で保存します。\n\n"
        "Activatorの相手山頂は任意、Chaser・S2Sは必須。\n入力した山頂番号は元ログに書き込みません。\n\n"
        "提出用メモのカンマは _ に置換します。\n山頂番号の実在・有効期間は未照合です。"));
    return panel;
}

void SotaDialog::take_hits() {
    auto [sessions, rows] = store::search::hits_to_rows(hits_);
    // This comes before selection_ is set: the list's signals are connected to invalidate(), and
    // one raised after the assignment would drop the selection again.
    const std::vector<std::string> owns = station_->show_rows(rows);
    source_->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{start_, end_, remarks_, load_}) w->setEnabled(false);
    // rows.size() has to be read before rows is moved into the selection below.
    show_hits_note(*source_note_, rows.size(), owns.size(), "SOTA");
    // With none or several own callsigns selection_ stays empty, so refresh() keeps the write and
    // summit buttons disabled.
    if (owns.size() == 1) {
        selection_ = sota_export::Selection{std::move(sessions), std::move(rows)};
        summits_.clear();
    }
    status_->clear();
    refresh();
}

// The summits go with the selection because they are keyed by its contacts. load() starts here
// too, so loading again, even with the same conditions, discards summits already entered.
void SotaDialog::invalidate() {
    selection_.reset();
    summits_.clear();
    refresh();
    status_->setText(qt_text(CHANGED));
}

// Derives the enabled states and the count from selection_, kind_ and hits_ and leaves the status
// text alone. Since it enables writing whenever contacts are loaded, an edit after a finished
// write allows the next one.
void SotaDialog::refresh() {
    const bool loaded = selection_.has_value();
    start_->setEnabled(hits_.empty());
    end_->setEnabled(hits_.empty());
    own_summit_->setEnabled(kind_->currentData().toString() != QStringLiteral("chaser"));
    summits_button_->setEnabled(loaded);
    write_->setEnabled(loaded);
    std::size_t set = 0;
    if (loaded) {
        // Asks blank() for each contact instead of taking the map's size, since an accepted map
        // also holds empty texts: 250 contacts of which 3 have a summit give 3, though the map has
        // entries for the others.
        for (const exporting::LogRow& row : selection_->rows)
            set += blank(summits_, sota_export::key(row)) ? 0 : 1;
    }
    count_->setText(qt_text("対象 " + grouped(loaded ? selection_->rows.size() : 0) +
                            "交信 ／ 相手山頂設定済み " + grouped(set) + "件"));
}

void SotaDialog::load() {
    // Dropping the old selection before reading means that a failed select() leaves none behind
    // and the buttons stay disabled.
    invalidate();
    const auto failure = app::logic::failure_of([&] {
        selection_ =
            sota_export::select(repo_, station_->ticked(), station_->chosen(), std_text(start_->text()),
                                std_text(end_->text()), store::kit::text::trim(std_text(remarks_->text())));
    });
    if (failure) {
        status_->setText(qt_text(failure->message));
        return;
    }
    status_->clear();
    refresh();
}

void SotaDialog::edit_summits() {
    if (!selection_) return;
    // The dialog copies the rows and the map, so cancelling leaves summits_ as it was. An accepted
    // map replaces the old one whole instead of being merged into it.
    SummitDialog dialog(*selection_, summits_, this);
    if (app::kit::exec_dialog(dialog) != QDialog::Accepted) return;
    summits_ = dialog.result();
    refresh();
}

// After a success or a partial save the button stays disabled until an edit runs refresh(), which
// keeps a second press from writing the same contacts again. Another failure calls refresh()
// itself, so corrected input can be written at once.
void SotaDialog::write() {
    if (!selection_) return;
    write_->setEnabled(false);
    const std::string folder = std_text(folder_->text());
    std::optional<sota_export::SotaPlan> plan;
    std::vector<fs::path> written;
    std::optional<pota_export::PotaSaveFailure> partial;
    const auto failure = app::logic::failure_of([&] {
        plan = sota_export::prepare(*selection_, std_text(kind_->currentData().toString()),
                                    std_text(own_summit_->text()), summits_, std_text(comment_->text()));
        // Shares the file saving of the POTA export and thus its failure type. It is caught inside
        // the lambda because its list of saved files would be lost in a plain message.
        try {
            written = pota_export::save_files(plan->sessions, plan->files, folder);
        } catch (const pota_export::PotaSaveFailure& e) {
            partial.emplace(e);
        }
    });
    if (partial) {
        status_->setText(
            qt_text(std::string(partial->what()) + "\n作成済み: " + first_names(partial->saved)));
        return;
    }
    if (failure) {
        status_->setText(qt_text(failure->message));
        refresh();
        return;
    }
    status_->setText(qt_text(written_status(
        std::to_string(plan->qsos) + "交信を" + std::to_string(written.size()) + "ファイルへ出力しました。",
        folder, written, plan->warnings)));
}

// ---- SummitDialog --------------------------------------------------------------------------------

SummitDialog::SummitDialog(const sota_export::Selection& selection, const sota_export::SummitMap& summits,
                           QWidget* parent)
    : SafeDialog(parent), rows_(selection.rows), working_(summits) {
    setWindowTitle(QStringLiteral("相手の山頂番号を設定"));
    resize(1100, 640);

    bulk_ = field("bulk", "例：JA/ST-001");
    auto* bulk_row = new QHBoxLayout;
    bulk_row->addWidget(bulk_, 1);
    bulk_row->addWidget(button(QStringLiteral("選択した空欄に一括設定"), [this] { fill_ticked(); }));
    auto* tick_row = new QHBoxLayout;
    // Ticks the contacts of all pages, not just the visible one: ticked_ holds keys, and draw()
    // then shows those of the current page.
    tick_row->addWidget(button(QStringLiteral("全交信を選択"), [this] {
        for (const exporting::LogRow& row : rows_) ticked_.insert(sota_export::key(row));
        draw();
    }));
    tick_row->addWidget(button(QStringLiteral("選択解除"), [this] {
        ticked_.clear();
        draw();
    }));
    tick_row->addStretch(1);

    // Columns 0 and 5 take input. draw() and cell_changed() address them by these numbers, so
    // moving a column means changing both methods too.
    table_ = new QTableWidget(0, 6);
    table_->setObjectName(QStringLiteral("summits"));
    table_->setHorizontalHeaderLabels({QStringLiteral("選択"), QStringLiteral("日時 JST"),
                                       QStringLiteral("相手コール"), QStringLiteral("BAND / MODE"),
                                       QStringLiteral("RMKS"), QStringLiteral("相手山頂番号")});
    const std::array<int, 6> widths = {45, 150, 100, 110, 155, 150};
    for (int c = 0; c < 6; ++c) table_->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
    connect(table_, &QTableWidget::itemChanged, this,
            guarded([this](QTableWidgetItem* item) { cell_changed(item); }));

    previous_ = button(QStringLiteral("前へ"), [this] { show_page(page_ - 1); });
    next_ = button(QStringLiteral("次へ"), [this] { show_page(page_ + 1); });
    page_label_ = new QLabel;
    page_label_->setObjectName(QStringLiteral("page"));
    auto* page_row = new QHBoxLayout;
    page_row->addWidget(previous_);
    page_row->addWidget(page_label_);
    page_row->addWidget(next_);
    page_row->addStretch(1);
    status_ = new QLabel(QStringLiteral("山頂の実在・有効期間は照合しません。"));
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button(QStringLiteral("設定を反映"), [this] { apply(); }));
    buttons->addWidget(button(QStringLiteral("キャンセル"), [this] { reject(); }));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bulk_row);
    layout->addLayout(tick_row);
    layout->addWidget(table_, 1);
    layout->addLayout(page_row);
    layout->addWidget(status_);
    layout->addStretch(0);
    layout->addLayout(buttons);
    draw();
}

SummitDialog::~SummitDialog() = default;

// Rounds up and never goes below one page: 250 contacts give (250 + 99) / 100 = 3, 200 give 299 /
// 100 = 2, and none give 0, raised to 1. That keeps the clamp in show_page() at a valid range.
int SummitDialog::pages() const { return std::max(1, (static_cast<int>(rows_.size()) + PAGE - 1) / PAGE); }

void SummitDialog::show_page(int page) {
    page_ = std::clamp(page, 0, pages() - 1);
    draw();
}

// Rebuilds the visible rows from rows_, working_ and ticked_. Filling cells can raise itemChanged;
// drawing_ makes cell_changed() ignore it, or drawing would be taken for the operator's input.
void SummitDialog::draw() {
    drawing_ = true;
    // With 250 contacts, page_ 2 starts at contact 200 and shows min(100, 50) = 50 rows.
    const int first = page_ * PAGE;
    const int count = std::min(PAGE, static_cast<int>(rows_.size()) - first);
    table_->setRowCount(std::max(0, count));
    for (int r = 0; r < count; ++r) {
        const exporting::LogRow& row = rows_[static_cast<std::size_t>(first + r)];
        const sota_export::Key key = sota_export::key(row);
        const auto entered = working_.find(key);
        const store::logfile::QSO q = row.qso();
        const std::array<std::string, 6> texts = {
            "",        q.date + " " + q.time,
            q.call,    q.band + " / " + q.mode,
            q.remarks, entered == working_.end() ? std::string() : entered->second};
        for (int c = 0; c < 6; ++c) {
            auto* item = new QTableWidgetItem(qt_text(texts[static_cast<std::size_t>(c)]));
            item->setToolTip(app::kit::plain_tooltip(item->text()));
            if (c == 0) {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
                item->setCheckState(ticked_.count(key) > 0 ? Qt::Checked : Qt::Unchecked);
            } else if (c == 5) {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
            } else {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            }
            table_->setItem(r, c, item);
        }
    }
    page_label_->setText(QString::number(page_ + 1) + QStringLiteral(" / ") + QString::number(pages()) +
                         QStringLiteral("（100行ずつ）"));
    previous_->setEnabled(page_ > 0);
    next_->setEnabled(page_ + 1 < pages());
    drawing_ = false;
}

// Carries the operator's input into working_ and ticked_ at once, which is how it outlasts the
// next draw(). The text is kept as typed; apply() checks it.
void SummitDialog::cell_changed(QTableWidgetItem* item) {
    if (drawing_) return;
    // Row 7 on page_ 2 is contact 2 * 100 + 7 = 207.
    const std::size_t index = static_cast<std::size_t>(page_ * PAGE + item->row());
    if (index >= rows_.size()) return;
    const sota_export::Key key = sota_export::key(rows_[index]);
    if (item->column() == 5) {
        working_[key] = std_text(item->text());
        // This raises itemChanged once more. The second pass sets an equal tooltip, which Qt does
        // not report as a change, so it ends there.
        item->setToolTip(app::kit::plain_tooltip(item->text()));
    } else if (item->column() == 0) {
        if (item->checkState() == Qt::Checked)
            ticked_.insert(key);
        else
            ticked_.erase(key);
    }
}

void SummitDialog::fill_ticked() {
    std::string value;
    try {
        // Checked once before the loop, so a rejected value shows its message and changes no
        // contact.
        value = sota_export::summit(std_text(bulk_->text()));
    } catch (const std::invalid_argument& e) {
        status_->setText(qt_text(e.what()));
        return;
    }
    std::size_t filled = 0;
    for (const exporting::LogRow& row : rows_) {
        const sota_export::Key key = sota_export::key(row);
        // The loop covers all pages and leaves existing entries alone: of 5 ticked contacts with 2
        // already filled, 3 are set.
        if (ticked_.count(key) == 0 || !blank(working_, key)) continue;
        working_[key] = value;
        ++filled;
    }
    draw();
    status_->setText(qt_text(std::to_string(filled) + "件の空欄に設定しました。"));
}

void SummitDialog::apply() {
    // Filled locally, so an entry that summit() rejects leaves result_ untouched and the dialog
    // open with its edits kept. The loop stops at the first such entry.
    sota_export::SummitMap result;
    for (const exporting::LogRow& row : rows_) {
        const sota_export::Key key = sota_export::key(row);
        const auto entered = working_.find(key);
        try {
            result[key] = sota_export::summit(entered == working_.end() ? "" : entered->second, true);
        } catch (const std::invalid_argument& e) {
            status_->setText(qt_text(e.what()));
            return;
        }
    }
    // Set before accept(), because edit_summits() reads result() once the dialog has closed.
    result_ = std::move(result);
    accept();
}

void run_sota_dialog(store::storage::Repository& repo, const std::string& own, QWidget* parent,
                     std::vector<store::search::Hit> hits) {
    // A local object: the loaded contacts and the entered summits end with this call.
    SotaDialog dialog(repo, own, parent, std::move(hits));
    app::kit::exec_dialog(dialog);
}

}  // namespace kavlo::interchange
