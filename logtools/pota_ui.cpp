/*
 * A dialog that collects log files, a period, a remarks filter and park data and passes them to
 * pota_export, which plans and saves the ADIF files. It works in one of two ways: without search
 * hits the user picks a station and ticks its logs, and with hits exactly those contacts are used
 * and the source panel is hidden. The widgets hold the input until `write` reads them. `write`
 * disables its button and `changed` enables it again, so after a successful output the input has
 * to be touched before the next one.
 */
#include "logtools/pota_ui.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/failures.h"
#include "logtools/log_checklist_ui.h"
#include "logtools/pota_export.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::logtools {
namespace fs = std::filesystem;
using app::kit::button;
using app::kit::guarded;

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string utf8(const QString& text) { return text.toStdString(); }

constexpr std::string_view SEVERAL_OWNS =
    "検索結果に複数の自局コールが含まれています。POTA用は1つの運用コールに絞ってください。";

// A comma goes before a digit when the number of digits left is a multiple of three: for 12345
// that is at index 2, giving 12,345. The test i > 0 prevents a leading comma in 123456.
std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

QLabel* note(std::string_view text) {
    QLabel* label = app::kit::plain_label(qs(text));
    label->setWordWrap(true);
    return label;
}

// JA1ABC/1 gives JA1ABC. Without a slash, find returns npos and substr takes the whole callsign.
std::string before_slash(std::string_view call) { return std::string(call.substr(0, call.find('/'))); }

std::string file_name(const fs::path& path) { return store::kit::path_utf8(path.filename()); }

}  // namespace

// The order matters: the panels are built, then the signals connected, then the list or the hits
// filled in. Texts set while building therefore do not reach `changed`, while choosing a station
// at the end does run `choose_call`.
PotaDialog::PotaDialog(store::storage::Repository& repo, const std::string& own, QWidget* parent,
                       std::vector<store::search::Hit> hits)
    : SafeDialog(parent), repo_(repo), hits_(std::move(hits)) {
    setWindowTitle(qs("Kavlo Ver" + std::string(store::kit::VERSION) + " — POTA提出用ADIFファイル"));
    resize(1160, 660);

    // Stays hidden unless `take_hits` fills it.
    source_note_ = note("");
    source_note_->setObjectName(QStringLiteral("sourceNote"));
    source_note_->hide();
    auto* halves = new QSplitter(Qt::Horizontal);
    halves->addWidget(build_source_panel(own));
    halves->addWidget(build_output_panel(own));
    halves->setSizes({580, 580});
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    write_ = button(QStringLiteral("POTA用ADIFを出力"), [this] { write(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(write_);
    buttons->addWidget(button(QStringLiteral("閉じる"), [this] { reject(); }));
    // The widgets above were made without a parent; adding them to the dialog's layout hands their
    // ownership to the dialog.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(source_note_);
    layout->addWidget(halves, 1);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    // Every change of the input makes a new write possible.
    const auto touched = guarded([this] { changed(); });
    for (QLineEdit* field : {start_, end_, remarks_, parks_, operating_, operator_, state_, folder_})
        connect(field, &QLineEdit::textChanged, this, touched);
    connect(logs_->list(), &QListWidget::itemChanged, this, touched);
    connect(filter_, &QCheckBox::toggled, this, guarded([this](bool on) {
                remarks_->setEnabled(on);
                changed();
            }));
    // Each edit of the search text rebuilds the station list, which also drops the current choice
    // and its logs.
    connect(search_, &QLineEdit::textChanged, this, guarded([this] { fill_calls(); }));
    connect(calls_, &QListWidget::currentRowChanged, this, guarded([this] { choose_call(); }));

    if (hits_.empty()) {
        fill_calls();
        // The given station is chosen when it has logs of its own name.
        const QList<QListWidgetItem*> same =
            calls_->findItems(qs(pota_export::normalize(own)), Qt::MatchExactly);
        // Setting the current item emits currentRowChanged, and that is what lists the station's
        // logs.
        if (!same.isEmpty()) calls_->setCurrentItem(same.front());
    } else {
        take_hits();
    }
}

PotaDialog::~PotaDialog() = default;

QWidget* PotaDialog::build_source_panel(const std::string& own) {
    // Kept as a member so that `take_hits` can hide the whole panel at once.
    source_ = new QWidget;
    source_->setObjectName(QStringLiteral("sourcePanel"));
    auto* layout = new QVBoxLayout(source_);
    // Starts with the given station, so the first `fill_calls` already lists only callsigns that
    // contain it.
    search_ = new QLineEdit(qs(own));
    search_->setObjectName(QStringLiteral("search"));
    calls_ = new QListWidget;
    calls_->setObjectName(QStringLiteral("calls"));
    calls_->setMaximumHeight(120);
    const QString book = qs(store::kit::path_utf8(repo_.book));
    QLabel* folder = note(utf8(book));
    folder->setObjectName(QStringLiteral("bookFolder"));
    folder->setToolTip(app::kit::plain_tooltip(book));
    logs_ = new LogChecklist;
    start_ = period_field("start");
    end_ = period_field("end");
    filter_ = new QCheckBox(QStringLiteral("RMKSの内容で絞り込む"));
    filter_->setObjectName(QStringLiteral("remarksFilter"));
    remarks_ = new QLineEdit;
    remarks_->setObjectName(QStringLiteral("remarks"));
    remarks_->setPlaceholderText(QStringLiteral("部分一致・大文字小文字を区別しない"));
    // Matches the unchecked box: toggled is emitted only on a change, so the initial state has to
    // be set by hand.
    remarks_->setEnabled(false);

    layout->addWidget(new QLabel(QStringLiteral("自局コールで検索")));
    layout->addWidget(search_);
    layout->addWidget(new QLabel(QStringLiteral("出力元の自局")));
    layout->addWidget(calls_);
    layout->addWidget(folder);
    layout->addWidget(logs_, 1);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("開始"), start_);
    form->addRow(QStringLiteral("終了"), end_);
    form->addRow(note(PERIOD_NOTE));
    form->addRow(filter_);
    form->addRow(QStringLiteral("含まれる文字列"), remarks_);
    layout->addLayout(form);
    return source_;
}

QWidget* PotaDialog::build_output_panel(const std::string& own) {
    auto* panel = new QWidget;
    auto* form = new QFormLayout(panel);
    const auto field = [](const char* name, const QString& text = {}) {
        auto* edit = new QLineEdit(text);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    parks_ = field("parks");
    parks_->setPlaceholderText(QStringLiteral("JA-1222 または JA-1222 JA-1234"));
    operating_ = field("operating");
    // Starts with the part before the slash, while the operating callsign stays empty until
    // `choose_call` or `take_hits` sets it with its suffix.
    operator_ = field("operator", qs(before_slash(own)));
    state_ = field("state");
    state_->setPlaceholderText(QStringLiteral("必要な場合のみ"));
    folder_ = field("folder");

    form->addRow(QStringLiteral("自局の公園番号"), parks_);
    form->addRow(
        note("2ferなど複数の公園は空白・カンマで区切ります。\n"
             "指定した全公園に、抽出した同じ交信を出力します。\n"
             "公園・UTC日ごとにファイルを分けます。"));
    form->addRow(QStringLiteral("運用コールサイン"), operating_);
    form->addRow(QStringLiteral("OPERATOR"), operator_);
    form->addRow(QStringLiteral("MY_STATE（任意）"), state_);
    form->addRow(note(
        "複数の地域にまたがる公園では、運用した地域の\nコードを指定するか、POTAへの提出時に選択します。"));
    QPushButton* choose = button(QStringLiteral("変更…"), [this] {
        const QString chosen =
            QFileDialog::getExistingDirectory(this, QStringLiteral("出力先フォルダー"), folder_->text());
        // Cancelling the folder dialog returns an empty text, which must not erase the current
        // folder.
        if (!chosen.isEmpty()) folder_->setText(chosen);
    });
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(folder_, 1);
    folder_row->addWidget(choose);
    form->addRow(QStringLiteral("保存先"), folder_row);
    form->addRow(
        note("ファイル名：自局@公園番号-UTC日.adi\n同名があれば _001 から連番を付けます。\n\n"
             "元ログは変更しません。時刻はJSTからUTCへ変換。\n2ferでも交信時刻はずらしません。\n\n"
             "相手公園のP2P情報は、この版では出力しません。"));
    form->addRow(button(QStringLiteral("保存先フォルダーを開く"), [this] {
        // With the error_code overloads, a path that cannot be resolved or is not a folder makes
        // the button do nothing instead of throwing.
        std::error_code error;
        const fs::path folder = fs::absolute(store::kit::utf8_path(utf8(folder_->text())), error);
        if (!error && fs::is_directory(folder, error))
            QDesktopServices::openUrl(QUrl::fromLocalFile(qs(store::kit::path_utf8(folder))));
    }));

    // Connected before the default folder is set below, so that the first path gets its tooltip
    // too.
    connect(folder_, &QLineEdit::textChanged, folder_,
            [this](const QString& text) { folder_->setToolTip(app::kit::plain_tooltip(text)); });
    const fs::path folder = repo_.pota_output;
    // The default folder is created up front, because the open button acts only on a folder that
    // exists.
    app::logic::best_effort("POTA folder", [&] { fs::create_directories(folder); });
    folder_->setText(qs(store::kit::path_utf8(folder)));
    return panel;
}

// The set lists a station once however many logs it has, in sorted order. An empty search text is
// found in every callsign and so lists all stations; files without an identity are skipped.
void PotaDialog::fill_calls() {
    const std::string needle = pota_export::normalize(utf8(search_->text()));
    std::set<std::string> calls;
    for (const fs::path& file : store::storage::amateur_log_files(repo_)) {
        if (const auto identity = store::storage::file_identity(file)) {
            std::string call = pota_export::normalize(identity->station);
            if (call.find(needle) != std::string::npos) calls.insert(std::move(call));
        }
    }
    // Clearing and refilling can change the current row, which would run `choose_call` in the
    // middle of the rebuild. As that call is held back, the log list is emptied explicitly at the
    // end.
    const QSignalBlocker blocker(calls_);
    calls_->clear();
    for (const std::string& call : calls) calls_->addItem(qs(call));
    logs_->set_files({});
}

// With no current row the log list becomes empty and the operating callsign keeps its text.
void PotaDialog::choose_call() {
    const QListWidgetItem* item = calls_->currentItem();
    std::vector<fs::path> files;
    if (item != nullptr) {
        // A callsign that breaks the station rule (from a name such as 2026_JE7QWX-_.txt) has no logs.
        app::logic::best_effort("POTA log list", [&] {
            try {
                files = repo_.files(utf8(item->text()));
            } catch (const std::invalid_argument&) {
                // Not a usable station callsign: no log is offered.
            }
        });
        // Replaces whatever was typed there, so a portable suffix has to be entered after choosing
        // the station.
        operating_->setText(item->text());
    }
    logs_->set_files(files);
    // Called directly because setText emits nothing when the text stays the same, yet the list of
    // logs may have changed.
    changed();
}

// Converts the hits once and keeps the sessions and rows for `write`, so later edits in the source
// panel have no part in the output.
void PotaDialog::take_hits() {
    auto [sessions, rows] = store::search::hits_to_rows(hits_);
    hit_sessions_ = std::move(sessions);
    hit_rows_ = std::move(rows);
    std::vector<fs::path> files;
    for (const exporting::LogRow& row : hit_rows_) {
        // A linear search keeps callsigns and files unique in the order of their first appearance.
        if (std::find(hit_owns_.begin(), hit_owns_.end(), row.own) == hit_owns_.end())
            hit_owns_.push_back(row.own);
        if (std::find(files.begin(), files.end(), row.path) == files.end()) files.push_back(row.path);
    }
    if (hit_owns_.size() == 1) {
        const QString own = qs(hit_owns_.front());
        // Without the blockers, the new search text would run `fill_calls` and the new row
        // `choose_call`, which would replace the hits' own files by all logs of the station.
        const QSignalBlocker search_blocker(search_), calls_blocker(calls_);
        search_->setText(own);
        calls_->clear();
        calls_->addItem(own);
        calls_->setCurrentRow(0);
        operating_->setText(own);
        operator_->setText(qs(before_slash(hit_owns_.front())));
    }
    logs_->show_fixed(files);
    for (QWidget* w : std::initializer_list<QWidget*>{search_, calls_, start_, end_, filter_, remarks_})
        w->setEnabled(false);

    source_note_->setStyleSheet(QStringLiteral(
        "font-weight: bold; color: #b00020; background: #fff0f0; border: 1px solid #e2a4ac; padding: 7px;"));
    // With several own callsigns the note explains the problem, but the button stays enabled;
    // `write` refuses the output then.
    source_note_->setText(hit_owns_.size() == 1
                              ? qs("【ログ検索結果を使用中】 チェック済み " + grouped(hit_rows_.size()) +
                                   "交信をそのまま使用します。\nログ・期間・RMKSの再指定は行いません。"
                                   "検索結果一覧でチェックした交信だけが対象です。")
                              : QStringLiteral("検索結果に複数の自局コールが含まれています。POTA用はログ検索"
                                               "で1つの運用コールに絞ってください。"));
    source_note_->show();
    source_->hide();
    status_->clear();
    write_->setEnabled(true);
}

// Clears the result of the last run, which no longer describes the input shown.
void PotaDialog::changed() {
    status_->clear();
    write_->setEnabled(true);
}

void PotaDialog::write() {
    status_->clear();
    // Off before the work starts and on again only after a plain failure. After a success or a
    // partly finished save it stays off until `changed` runs, so a second click cannot write
    // numbered duplicates.
    write_->setEnabled(false);
    const std::string folder = utf8(folder_->text());
    std::optional<pota_export::PotaPlan> plan;
    std::vector<fs::path> written;
    std::optional<pota_export::PotaSaveFailure> partial;
    const auto failure = app::logic::failure_of([&] {
        const std::string remarks(store::kit::text::trim(utf8(remarks_->text())));
        // The filter counts only when logs are searched; hits are used as they are.
        const bool filtered = hits_.empty() && filter_->isChecked();
        // An empty text means "no filter" in the call below, so a ticked box without text would
        // silently export everything.
        if (filtered && remarks.empty()) throw std::invalid_argument("RMKSの検索文字列を入力してください。");
        const std::string operating = utf8(operating_->text()), operator_call = utf8(operator_->text()),
                          parks = utf8(parks_->text()), state = utf8(state_->text());
        if (!hits_.empty()) {
            // Also ensures that front() below has an element.
            if (hit_owns_.size() != 1) throw std::invalid_argument(std::string(SEVERAL_OWNS));
            plan = pota_export::prepare_selected(hit_sessions_, hit_rows_, hit_owns_.front(), operating,
                                                 operator_call, parks, state);
        } else {
            // Without a chosen station an empty callsign is passed on.
            const QListWidgetItem* chosen = calls_->currentItem();
            plan = pota_export::prepare(repo_, logs_->ticked(), chosen ? utf8(chosen->text()) : std::string(),
                                        operating, operator_call, parks, utf8(start_->text()),
                                        utf8(end_->text()), filtered ? remarks : std::string(), state);
        }
        // Caught inside the guarded block because the exception carries the list of files already
        // saved, which the general failure handling below does not use.
        try {
            written = pota_export::save(*plan, folder);
        } catch (const pota_export::PotaSaveFailure& e) {
            partial.emplace(e);
        }
    });
    // Tells the user which files exist despite the failure. At most three are named: with five
    // saved, three names and " ほか" appear.
    if (partial) {
        std::string text = std::string(partial->what()) + "\n作成済み: ";
        if (partial->saved.empty()) text += "なし";
        for (std::size_t i = 0; i < partial->saved.size() && i < 3; ++i)
            text += (i > 0 ? ", " : "") + file_name(partial->saved[i]);
        if (partial->saved.size() > 3) text += " ほか";
        status_->setText(qs(text));
        return;
    }
    if (failure) {
        status_->setText(qs(failure->message));
        // The cause may lie outside the input, so a retry is possible without editing a field.
        write_->setEnabled(true);
        return;
    }
    std::string text =
        grouped(plan->qsos) + "交信を " + std::to_string(written.size()) + "ファイルへ出力しました。\n";
    // Made absolute so that a relative folder entry is shown with its full location.
    text += "保存先: " + store::kit::path_utf8(fs::absolute(store::kit::utf8_path(folder))) + "\n";
    text += file_name(written.front()) + (written.size() > 1 ? " ほか" : "");
    for (const std::string& warning : plan->warnings) text += "\n" + warning;
    status_->setText(qs(text));
}

// The dialog lives on the stack and keeps a reference to the repository, so both only have to last
// until this call returns.
void run_pota_dialog(store::storage::Repository& repo, const std::string& own, QWidget* parent,
                     std::vector<store::search::Hit> hits) {
    PotaDialog dialog(repo, own, parent, std::move(hits));
    app::kit::exec_dialog(dialog);
}

}  // namespace kavlo::logtools
