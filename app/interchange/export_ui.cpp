/*
 * Lets the user export contacts in three steps: choose the source, map the remark fields, then
 * read a summary and write the file. The source is either ticked log files or a fixed set of
 * search hits, and whether hits_ is empty decides which everywhere. preview() turns the inputs
 * into plan_, the shared state that write() saves and that the write button depends on. A change
 * to an input the plan was built from goes through invalidate(), which drops the plan, so what is
 * written is what the summary described.
 */
#include "app/interchange/export_ui.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <array>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/interchange/log_checklist_ui.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/file_chooser.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::interchange {
namespace fs = std::filesystem;
using app::kit::button;
using app::kit::guarded;

namespace {

using app::kit::qt_text;
using app::kit::std_text;

// label is what the user reads; key is stored as the item's data, goes to the exporting functions
// and is compared with "csv" to choose the texts and targets.
struct Format {
    std::string_view label;
    std::string_view key;
};
constexpr std::array<Format, 3> FORMATS = {{
    {"ADIF（.adi / ASCII）", "adi"},
    {"ADIF（.adx / 日本語対応）", "adx"},
    {"HAMLOG CSV（CP932）", "csv"},
}};

// Indexed by page number in show_page(), so the order and the count must match the pages added to
// pages_ in the constructor.
constexpr std::array<std::string_view, 3> STEPS = {"1 / 3　出力対象・基本条件", "2 / 3　出力項目の対応",
                                                   "3 / 3　確認・出力"};

constexpr std::string_view INVALIDATED =
    "条件または出力項目を変更しました。［次へ］で内容を再確認してください。";
constexpr std::string_view NO_FOLDER = "保存先フォルダーを指定してください。";
constexpr std::string_view MISSING_FOLDER = "存在する出力先フォルダーを指定してください。";
constexpr std::string_view NO_LOG_TICKED = "出力するログにチェックしてください。";
// Thrown inside preview() rather than set directly, so that it is handled in the same place as a
// failure while the plan is prepared.
constexpr std::string_view HITS_WITH_ISSUES =
    "検索結果に要確認行を含むログがあります。原本を確認・修正してから再検索してください。";

constexpr std::string_view ADIF_FIXED =
    "DATE/TIME → QSO_DATE/TIME_ON（UTC）\n"
    "HIS CALLSIGN → CALL\n"
    "自局コール → STATION_CALLSIGN\n"
    "BAND → BAND\n"
    "MODE → MODE / SUBMODE\n"
    "RSTs/RSTr → RST_SENT / RST_RCVD\n"
    "HIS QTH → QTH\n"
    "MY QTH → APP_KAVLO_MY_QTH\n"
    "JCC/JCG → APP_KAVLO_JCCJCG";
constexpr std::string_view ADIF_NOTE =
    "ADIFは標準フィールド名を使用します。独自情報はAPP_KAVLO_*で保持できます。"
    "同じ出力先をRMKS1/RMKS2の両方に選ぶと「 / 」で連結します。";
constexpr std::string_view CSV_FIXED =
    "HAMLOG 15列定義に従って固定変換します。\n"
    "CALL/DATE/TIME/RST/BAND/MODE/JCCJCG/HIS QTHは既定列へ出力。\n"
    "QSL欄・Name欄はRMKS1の判別可能な情報から補助。";
constexpr std::string_view CSV_NOTE =
    "HAMLOGの列定義は固定です。RMKS1/RMKS2の出力先と、MYCALL/MYQTHをRemarks2へ出力するかを選べます。"
    "全て「出力しない」相当にすればRemarks1/Remarks2を空欄にできます。";

// 1234567 -> "1,234,567".
using store::kit::text::grouped;

// Refills a target list with the format's choices, keeping its text when offered, else the default.
void refill(QComboBox* combo, bool csv, std::string_view fallback) {
    // Clearing and refilling would emit currentIndexChanged, which is connected to invalidate().
    // Blocking it keeps a mere visit to the mapping page from dropping the plan, but it also means
    // that a caller who really changes the choice must invalidate by itself.
    const QSignalBlocker blocker(combo);
    const QString previous = combo->currentText();
    combo->clear();
    if (csv) {
        for (std::string_view t : exporting::HAMLOG_REMARK_TARGETS) combo->addItem(qt_text(t));
    } else {
        for (std::string_view t : exporting::ADIF_REMARK_TARGETS) combo->addItem(qt_text(t));
    }
    // findText gives -1 when the new list lacks the old text, for example when a target known to
    // one format is missing from the other; then the fallback is selected. On the first fill the
    // combo is still empty, so there is no earlier choice to keep.
    const int kept = combo->findText(previous);
    combo->setCurrentIndex(kept >= 0 ? kept : combo->findText(qt_text(fallback)));
}

}  // namespace

// The order matters: the pages, the status line and the write button must exist before fill_logs()
// or invalidate() runs, because those use them without a null check. The signals are connected
// after the first fill, so setting up the fields does not trigger the handlers again and again.
ExportDialog::ExportDialog(store::storage::Repository& repo, const std::string& own,
                           app::kit::Prompter& prompter, QWidget* parent,
                           std::vector<store::search::Hit> hits, app::logic::Clock clock)
    : SafeDialog(parent), repo_(repo), prompter_(prompter), hits_(std::move(hits)), clock_(std::move(clock)) {
    setWindowTitle(app::kit::versioned_title("通常エクスポート"));
    resize(1160, 760);
    app::kit::apply_window_tint(this, "export");

    step_ = new QLabel;
    step_->setObjectName(QStringLiteral("step"));
    QFont bold = step_->font();
    bold.setWeight(QFont::DemiBold);
    step_->setFont(bold);
    // The order of these three calls fixes the page numbers that next(), back() and show_page()
    // count with.
    pages_ = new QStackedWidget;
    pages_->addWidget(build_source_page());
    pages_->addWidget(build_mapping_page());
    pages_->addWidget(build_summary_page());
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    // Messages can contain paths and error texts, which a label would otherwise be free to
    // interpret as markup.
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    // Two lines are kept for it, so that the rows above never move when a message comes or goes (a
    // click meant for a control would land on the one beside it).
    status_->setMinimumHeight(2 * status_->fontMetrics().lineSpacing() + 4);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    back_ = button(QStringLiteral("戻る"), [this] { back(); });
    next_ = button(QStringLiteral("次へ"), [this] { next(); });
    write_ = button(QStringLiteral("ファイルへ出力"), [this] { write(); });
    QPushButton* close_button = button(QStringLiteral("閉じる"), [this] { reject(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back_);
    buttons->addStretch(1);
    buttons->addWidget(next_);
    buttons->addWidget(write_);
    buttons->addWidget(close_button);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(step_);
    layout->addWidget(pages_, 1);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    // The default folder is made now; when that fails, the check before the preview says so.
    const fs::path folder = repo_.export_output;
    app::logic::best_effort("export folder", [&] { fs::create_directories(folder); });
    folder_->setText(qt_text(store::kit::path_utf8(folder)));
    // Adding to an empty combo box makes the first item current, so the first candidate is the
    // station fill_logs() reads below. Its change signal is not connected yet, so this does not
    // scan the logs.
    for (const std::string& call : store::search::station_call_candidates(repo_, own))
        own_->addItem(qt_text(call));

    // Without hits the logs of the selected station are listed. With hits the list stays unfilled,
    // since preview() takes its rows from hits_ and reads neither the ticks, the period nor the
    // latest count.
    if (hits_.empty()) {
        fill_logs();
    } else {
        const QString count = qt_text(grouped(hits_.size()));
        source_note_->setText(
            QStringLiteral("ログ検索・編集でチェックした ") + count +
            QStringLiteral("交信をそのまま使用します。\n検索結果一覧でチェック済みの交信だけが対象です。"));
        source_note_->show();
        // These are the fields that have no effect on an export of hits. The format and the folder
        // stay enabled because they still apply.
        for (QWidget* w : std::initializer_list<QWidget*>{own_, logs_, start_, end_, latest_check_, latest_})
            w->setEnabled(false);
        show_source_status();
    }

    // Every change of what the plan was built from drops it.
    const auto drop = guarded([this] { invalidate(); });
    connect(logs_->list(), &QListWidget::itemChanged, this, drop);
    // The count line follows the ticks, so that it never asks for a tick already made.
    connect(logs_->list(), &QListWidget::itemChanged, this, guarded([this] {
                if (page() == 0) show_source_status();
            }));
    // refresh_mapping() refills the target lists with their signals blocked, so the plan has to be
    // dropped explicitly here.
    connect(format_, &QComboBox::currentIndexChanged, this, guarded([this] {
                refresh_mapping();
                invalidate();
            }));
    for (QLineEdit* field : {start_, end_, folder_}) connect(field, &QLineEdit::textChanged, this, drop);
    connect(latest_check_, &QCheckBox::toggled, this, drop);
    connect(latest_, &QSpinBox::valueChanged, this, drop);
    connect(rmks1_, &QComboBox::currentIndexChanged, this, drop);
    connect(rmks2_, &QComboBox::currentIndexChanged, this, drop);
    connect(identity_, &QCheckBox::toggled, this, drop);
    // fill_logs() ends with invalidate(), so a change of station needs no separate drop.
    connect(own_, &QComboBox::currentIndexChanged, this, guarded([this] { fill_logs(); }));

    // The first refresh fills the target lists, which were built empty; show_page(0) then sets the
    // step title and hides the buttons that do not belong to the first page.
    refresh_mapping();
    invalidate();
    show_page(0);
}

ExportDialog::~ExportDialog() = default;

// Creates the source widgets and stores them in the members; they are filled and connected later
// by the constructor. The page has no parent until it is added to pages_, which then owns it.
QWidget* ExportDialog::build_source_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(note_label(
        "出力するログと基本条件を設定してください。設定後［次へ］で、出力項目の対応を確認します。"));
    source_note_ = note_label("");
    source_note_->setObjectName(QStringLiteral("sourceNote"));
    source_note_->hide();
    layout->addWidget(source_note_);

    own_ = new QComboBox;
    own_->setObjectName(QStringLiteral("ownCall"));
    own_->setToolTip(app::kit::plain_tooltip(
        QStringLiteral("Kavloのログファイル名から抽出した自局コールです。/1・/P 等は候補名から除きます。")));
    auto* own_row = new QHBoxLayout;
    own_row->addWidget(new QLabel(QStringLiteral("自局コール")));
    own_row->addWidget(own_, 1);
    layout->addLayout(own_row);

    logs_ = new LogChecklist;
    layout->addWidget(logs_, 1);

    auto* form = new QFormLayout;
    format_ = new QComboBox;
    format_->setObjectName(QStringLiteral("format"));
    // The first format becomes current, so the dialog starts with "adi".
    for (const Format& f : FORMATS) format_->addItem(qt_text(f.label), qt_text(f.key));
    form->addRow(QStringLiteral("出力形式"), format_);
    start_ = period_field("start");
    end_ = period_field("end");
    form->addRow(QStringLiteral("開始（JST）"), start_);
    form->addRow(QStringLiteral("終了（JST・含む）"), end_);
    form->addRow(note_label(PERIOD_NOTE));
    latest_check_ = new QCheckBox(QStringLiteral("最新N件に絞る"));
    latest_check_->setObjectName(QStringLiteral("latestCheck"));
    latest_ = new QSpinBox;
    latest_->setObjectName(QStringLiteral("latest"));
    // The minimum of 1 rules out a request for the latest zero contacts. The value counts only
    // while latestCheck is ticked.
    latest_->setRange(1, std::numeric_limits<int>::max());
    latest_->setValue(100);
    auto* latest_row = new QHBoxLayout;
    latest_row->addWidget(latest_check_);
    latest_row->addWidget(latest_);
    latest_row->addStretch(1);
    form->addRow(latest_row);
    folder_ = new QLineEdit;
    folder_->setObjectName(QStringLiteral("folder"));
    QPushButton* choose = button(QStringLiteral("保存先"), [this] {
        const QString chosen =
            app::kit::choose_folder(this, QStringLiteral("出力先フォルダー"), folder_->text());
        // An empty result leaves the folder as it was. A new text triggers textChanged and so
        // drops the plan, just like typing.
        if (!chosen.isEmpty()) folder_->setText(chosen);
    });
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(folder_, 1);
    folder_row->addWidget(choose);
    form->addRow(QStringLiteral("保存先"), folder_row);
    layout->addLayout(form);
    return page;
}

// The two target lists, the fixed mapping and the note stay empty here, because their content
// depends on the format; refresh_mapping() fills them.
QWidget* ExportDialog::build_mapping_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(
        note_label("Kavlo項目を出力形式の項目へ対応付けます。通常項目は標準定義に固定し、"
                   "RMKS1 / RMKS2など意味のある項目だけ変更できます。"));
    auto* fixed_group = new QGroupBox(QStringLiteral("固定マッピング"));
    auto* fixed_layout = new QVBoxLayout(fixed_group);
    fixed_ = new QPlainTextEdit;
    fixed_->setObjectName(QStringLiteral("fixedMapping"));
    fixed_->setReadOnly(true);
    fixed_->setMaximumHeight(250);
    fixed_layout->addWidget(fixed_);
    layout->addWidget(fixed_group);

    auto* targets_group = new QGroupBox(QStringLiteral("RMKSの出力先"));
    // Kept as a member because refresh_mapping() needs the form layout to hide the identity row
    // together with its label.
    targets_ = new QFormLayout(targets_group);
    rmks1_ = new QComboBox;
    rmks1_->setObjectName(QStringLiteral("rmks1"));
    rmks2_ = new QComboBox;
    rmks2_->setObjectName(QStringLiteral("rmks2"));
    identity_ = new QCheckBox(QStringLiteral("MYCALL / MYQTHをRemarks2へ出力する"));
    identity_->setObjectName(QStringLiteral("identity"));
    identity_->setChecked(true);
    targets_->addRow(QStringLiteral("RMKS1"), rmks1_);
    targets_->addRow(QStringLiteral("RMKS2"), rmks2_);
    targets_->addRow(QStringLiteral("HAMLOG自局情報"), identity_);
    layout->addWidget(targets_group);
    mapping_note_ = note_label("");
    mapping_note_->setObjectName(QStringLiteral("mappingNote"));
    layout->addWidget(mapping_note_);
    layout->addStretch(1);
    return page;
}

// The text shown here comes from preview(), or from invalidate() while there is no plan.
QWidget* ExportDialog::build_summary_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(note_label("出力内容を確認してください。問題なければ［ファイルへ出力］を押します。"));
    summary_ = new QPlainTextEdit;
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setReadOnly(true);
    layout->addWidget(summary_, 1);
    return page;
}

// Lists the log files of the selected station. Both the selected call and the station of each file
// go through base_station_call, so files whose stations differ just in what that function removes
// appear together. A file without a recognised identity is skipped.
void ExportDialog::fill_logs() {
    const std::string base = store::storage::base_station_call(std_text(own_->currentText()));
    std::vector<std::pair<std::string, fs::path>> files;
    for (const fs::path& file : store::storage::amateur_log_files(repo_)) {
        const auto identity = store::storage::file_identity(file);
        if (identity && store::storage::base_station_call(identity->station) == base)
            files.emplace_back(store::kit::path_utf8(file), file);
    }
    // Sorts by the UTF-8 text of the path, which gives a fixed order whatever order the repository
    // returns.
    std::sort(files.begin(), files.end());
    std::vector<fs::path> paths;
    for (auto& entry : files) paths.push_back(std::move(entry.second));
    logs_->set_files(paths);
    // set_files replaces the list that the old count and the old plan referred to, so both are
    // renewed here.
    show_source_status();
    invalidate();
}

// Counts afresh on each call. With three listed logs and none ticked the line gives 3 candidates
// and asks for a tick; with two ticked it gives 3 candidates and says that 2 will be exported.
// With hits it gives their number instead.
void ExportDialog::show_source_status() {
    if (hits_.empty()) {
        const std::size_t ticked = logs_->ticked().size();
        status_->setText(QString::number(logs_->list()->count()) +
                         (ticked == 0
                              ? QStringLiteral("件の候補。出力するログにチェックしてください。")
                              : QStringLiteral("件の候補。チェックしたログ ") + QString::number(ticked) +
                                    QStringLiteral("件を出力します。出力形式と保存先を確認して［次へ］へ"
                                                   "進んでください。")));
        return;
    }
    status_->setText(
        QStringLiteral("検索結果 ") + qt_text(grouped(hits_.size())) +
        QStringLiteral("交信を使用します。出力形式と保存先を確認して［次へ］へ進んでください。"));
}

int ExportDialog::page() const { return pages_->currentIndex(); }

// The one place that switches pages, so that title, buttons and page agree. index must be 0 to 2,
// because it is used on STEPS without a check.
void ExportDialog::show_page(int index) {
    pages_->setCurrentIndex(index);
    step_->setText(qt_text(STEPS[static_cast<std::size_t>(index)]));
    back_->setVisible(index > 0);
    next_->setVisible(index < 2);
    write_->setVisible(index == 2);
    // The button follows plan_, so a plan has to be stored before page 2 is shown, as preview()
    // does.
    write_->setEnabled(plan_ != nullptr);
    // The lists are refilled on each visit, but refill() keeps a choice that is still offered, so
    // going back and forth does not lose it.
    if (index == 1) refresh_mapping();
}

std::string ExportDialog::format() const { return std_text(format_->currentData().toString()); }

// Adapts the mapping page to the current format: targets, defaults, the fixed table and the note.
// It leaves the plan alone, so a change of format must be followed by invalidate().
void ExportDialog::refresh_mapping() {
    const bool csv = format() == "csv";
    refill(rmks1_, csv, csv ? "Remarks1" : "COMMENT");
    refill(rmks2_, csv, csv ? "Remarks2" : "APP_KAVLO_RMKS2");
    fixed_->setPlainText(qt_text(csv ? CSV_FIXED : ADIF_FIXED));
    mapping_note_->setText(qt_text(csv ? CSV_NOTE : ADIF_NOTE));
    // The row is hidden for the other formats, but the box keeps its state; switching away from
    // csv and back shows the same choice.
    targets_->setRowVisible(identity_, csv);
}

// Sets all three members, which is what allows preview() to dereference them without a check. The
// identity choice is passed on even when its row is hidden.
exporting::RemarkMapping ExportDialog::mapping() const {
    return exporting::RemarkMapping{std_text(rmks1_->currentText()), std_text(rmks2_->currentText()),
                                    identity_->isChecked()};
}

// Drops the plan and whatever shows it: the button is disabled and the summary asks for a new
// check. The status line is left alone, so a message there survives.
void ExportDialog::invalidate() {
    plan_.reset();
    write_->setEnabled(false);
    summary_->setPlainText(qt_text(INVALIDATED));
}

void ExportDialog::set_status(const std::string& text) { status_->setText(qt_text(text)); }

// Reports the first problem found, in the order folder text, folder on disk, ticked logs. A folder
// of nothing but spaces counts as not given.
std::string ExportDialog::source_problem() const {
    // An empty folder text would name the process's working folder, where the user never finds the file.
    const std::string folder = std_text(folder_->text());
    if (store::kit::text::trim(folder).empty()) return std::string(NO_FOLDER);
    std::error_code error;
    // Both calls take the error code, so a path that cannot be resolved or read ends in the same
    // refusal as a missing folder instead of an exception.
    if (!fs::is_directory(fs::absolute(store::kit::utf8_path(folder), error), error))
        return std::string(MISSING_FOLDER);
    // Ticks are required just for the export from logs; hits already say what to write.
    if (hits_.empty() && logs_->ticked().empty()) return std::string(NO_LOG_TICKED);
    return {};
}

// Page 0 advances after its fields pass the check. On page 1 preview() does the move itself, and
// does so just when a plan was made. On page 2 nothing happens.
void ExportDialog::next() {
    if (page() == 0) {
        status_->clear();
        if (const std::string problem = source_problem(); !problem.empty()) return set_status(problem);
        show_page(1);
    } else if (page() == 1) {
        preview();
    }
}

// Does not drop the plan: looking at an earlier page changes no input. Page 2 is reached again
// through preview(), which builds a new plan anyway.
void ExportDialog::back() {
    if (page() == 0) return;
    show_page(page() - 1);
    // Back on the first page, its own status again rather than a later page's message.
    if (page() == 0) show_source_status();
}

// Builds the plan and its summary. The old plan goes first, so that after a refusal or a failure
// the user stays on the page with a message and nothing to write.
void ExportDialog::preview() {
    invalidate();
    status_->clear();
    // Checked again although next() did so on page 0, because the folder may have disappeared
    // since then.
    if (const std::string problem = source_problem(); !problem.empty()) return set_status(problem);
    const std::string key = format();
    const exporting::RemarkMapping chosen = mapping();
    // Collected in a local variable and moved to plan_ at the end, so a failure on the way leaves
    // plan_ empty.
    std::unique_ptr<exporting::ExportPlan> plan;
    const auto failure = app::logic::failure_of([&] {
        if (!hits_.empty()) {
            // A single hit that is not editable refuses the whole export rather than being left
            // out silently.
            if (std::any_of(hits_.begin(), hits_.end(), [](const auto& h) { return !h.editable(); }))
                throw std::invalid_argument(std::string(HITS_WITH_ISSUES));
            auto [sessions, rows] = store::search::hits_to_rows(hits_);
            plan = std::make_unique<exporting::ExportPlan>(
                exporting::prepare_rows(std::move(sessions), std::move(rows), key, chosen, true));
        } else {
            const std::vector<fs::path> paths = logs_->ticked();
            // Stays empty unless the box is ticked, so the number preset in the spin box does not
            // limit the export by itself.
            std::optional<std::int64_t> latest;
            if (latest_check_->isChecked()) latest = latest_->value();
            plan = std::make_unique<exporting::ExportPlan>(exporting::prepare(
                repo_, paths, key, std_text(start_->text()), std_text(end_->text()), latest, chosen, true));
        }
    });
    if (failure) return set_status(failure->message);

    // For 2 logs with 1234 contacts this starts the summary with "2ログ / 1,234交信".
    std::string text =
        std::to_string(plan->sessions.size()) + "ログ / " + grouped(plan->rows.size()) + "交信\n";
    text +=
        "保存先: " + store::kit::path_utf8(fs::absolute(store::kit::utf8_path(std_text(folder_->text())))) +
        "\n";
    text += "形式: " + key + "\n";
    text += "RMKS1 → " + *chosen.rmks1 + "\n";
    text += "RMKS2 → " + *chosen.rmks2 + "\n";
    if (key == "csv")
        text += std::string("MYCALL/MYQTH → ") + (*chosen.hamlog_identity ? "Remarks2" : "出力しない") + "\n";
    text += "\nQSL状態は自動変換せずRMKSの判別可能な情報だけ補助します。\n";
    text += "並び順：日時の古い順。同時刻は元ログパス・原本行番号順。\n";
    text += "同名ファイルがあれば連番を付けます。原本は変更しません。\n";
    // The same warnings make write() ask for a confirmation, so they have to be readable here
    // first.
    for (const std::string& warning : plan->warnings) text += warning + "\n";
    text += "\n先頭5件（原本JST）";
    // Shows a sample of at most five rows: seven rows give five lines, three rows give three, and
    // an empty plan gives just the heading.
    for (std::size_t i = 0; i < plan->rows.size() && i < 5; ++i) {
        const exporting::LogRow& row = plan->rows[i];
        const store::logfile::QSO q = row.qso();
        text += "\n" + q.date + " " + q.time + " " + row.own() + " → " + q.call + " " + q.band + " " + q.mode;
    }
    // Must come before show_page(2), which enables the write button according to plan_.
    plan_ = std::move(plan);
    summary_->setPlainText(qt_text(text));
    show_page(2);
}

// Does nothing without a plan. When the plan has warnings the user must agree first; declining
// keeps the plan, so the button can be pressed again.
void ExportDialog::write() {
    if (!plan_) return;
    if (!plan_->warnings.empty() &&
        !app::kit::ask_yes_no(prompter_, "出力内容の確認", "表示された注意事項を確認して出力しますか？",
                              false))
        return;
    fs::path written;
    // The folder is read from the field now, but it is still the one in the summary, because
    // editing it would have dropped the plan.
    const auto failure = app::logic::failure_of(
        [&] { written = exporting::save(*plan_, store::kit::utf8_path(std_text(folder_->text())), clock_); });
    set_status(failure ? failure->message : "出力しました: " + store::kit::path_utf8(written));
    // Dropped after success and failure alike, so a second click cannot write the same plan again;
    // another file needs a new preview. invalidate() is not used here, so the summary stays
    // readable beside the result.
    plan_.reset();
    write_->setEnabled(false);
}

// The dialog lives on the stack and is gone when this returns. It holds repo and prompter by
// reference, while hits and clock are moved into it.
void run_export_dialog(store::storage::Repository& repo, const std::string& own, app::kit::Prompter& prompter,
                       QWidget* parent, std::vector<store::search::Hit> hits, app::logic::Clock clock) {
    ExportDialog dialog(repo, own, prompter, parent, std::move(hits), std::move(clock));
    app::kit::exec_dialog(dialog);
}

}  // namespace kavlo::interchange
