/*
 * Builds the widgets that dialogs exporting contacts from station logs share, and the texts they
 * report. Control runs through signals: an edit of the search text reaches fill_calls(), which
 * rebuilds the callsign list and empties the checklist, and a change of the current row reaches
 * list_logs(), which fetches that callsign's files and fills the checklist. show_rows() bypasses
 * this chain by setting the same widgets with signals blocked and then disabling them. The
 * StationLogs widgets start without a parent; source_panel() places them in its panel, which
 * lay_out_halves() can then take as one half of the dialog.
 */
#include "app/interchange/submission_ui.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/interchange/log_checklist_ui.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/file_chooser.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/failures.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::interchange {
namespace fs = std::filesystem;
namespace text = store::kit::text;

namespace {
using app::kit::qt_text;
// Search text, file name callsigns and the argument of choose() all pass through here, so they
// compare equal whatever their spelling. Compatibility normalisation comes first, so that trimming
// and upper-casing work on plain characters: full-width "ｊａ１" becomes "ja1", then "JA1".
std::string normal(std::string_view call) { return text::to_upper(text::trim(text::nfkc(call))); }
std::string file_name(const fs::path& path) { return store::kit::path_utf8(path.filename()); }
}  // namespace

// ---- StationLogs ---------------------------------------------------------------------------------

StationLogs::StationLogs(store::storage::Repository& repo, const std::string& own, QObject* parent)
    : QObject(parent), repo_(repo) {
    search_ = new QLineEdit(qt_text(own));
    search_->setObjectName(QStringLiteral("search"));
    calls_ = new QListWidget;
    calls_->setObjectName(QStringLiteral("calls"));
    // Four callsigns in view: most operators have one or two, and the logs below need the room.
    calls_->setMaximumHeight(calls_->fontMetrics().height() * 4 + 2 * calls_->frameWidth() + 6);
    logs_ = new LogChecklist;

    // Connected after the field got its initial text, so construction does not scan the logs. The
    // list stays empty until fill_calls() is first called or the search text changes.
    connect(search_, &QLineEdit::textChanged, this, app::kit::guarded([this] { fill_calls(); }));
    connect(calls_, &QListWidget::currentRowChanged, this, app::kit::guarded([this] { list_logs(); }));
}

void StationLogs::add_rows(QFormLayout& form, QWidget* between) {
    form.addRow(QStringLiteral("自局コールで検索"), search_);
    form.addRow(QStringLiteral("出力元の自局"), calls_);
    if (between != nullptr) form.addRow(between);
    form.addRow(logs_);
}

// Names that yield no identity are skipped, and the set both sorts the callsigns and merges
// several logs of one station into one entry. An empty search text is found in every callsign, so
// it lists them all.
void StationLogs::fill_calls() {
    const std::string needle = normal(search_->text().toStdString());
    std::set<std::string> calls;
    for (const fs::path& file : store::storage::amateur_log_files(repo_)) {
        if (const auto identity = store::storage::file_identity(file)) {
            std::string call = normal(identity->station);
            if (call.find(needle) != std::string::npos) calls.insert(std::move(call));
        }
    }
    {
        // Without the blocker, clearing a list that has a current row would run list_logs() and
        // emit call_chosen() in the middle of the rebuild.
        const QSignalBlocker blocker(calls_);
        calls_->clear();
        for (const std::string& call : calls) calls_->addItem(qt_text(call));
    }
    // The blocked signals kept list_logs() from running, so the previous station's logs have to be
    // removed here.
    logs_->set_files({});
    // Emitted last, when the list is complete, so a receiver can call choose() straight away.
    emit listed();
}

// Selecting a different row runs list_logs() through currentRowChanged. A callsign that is already
// current emits nothing, and one that is not listed leaves the selection as it was.
void StationLogs::choose(const std::string& call) {
    const QList<QListWidgetItem*> same = calls_->findItems(qt_text(normal(call)), Qt::MatchExactly);
    if (!same.isEmpty()) calls_->setCurrentItem(same.front());
}

std::string StationLogs::chosen() const {
    const QListWidgetItem* item = calls_->currentItem();
    return item != nullptr ? item->text().toStdString() : std::string();
}

std::vector<fs::path> StationLogs::ticked() const { return logs_->ticked(); }

// Also runs when the current row is lost; chosen() is then empty and the checklist is cleared.
void StationLogs::list_logs() {
    const std::string call = chosen();
    std::vector<fs::path> files;
    if (!call.empty()) {
        // A rejected callsign is an expected case and ends quietly in the inner catch; other
        // failures go to best_effort. In both cases `files` stays empty and the checklist is still
        // updated below.
        app::logic::best_effort("station log list", [&] {
            try {
                files = repo_.files(call);
            } catch (const std::invalid_argument&) {
                // Not a usable station callsign: no log is offered.
            }
        });
    }
    logs_->set_files(files);
    emit call_chosen();
}

std::vector<std::string> StationLogs::show_rows(const std::vector<exporting::LogRow>& rows) {
    std::vector<std::string> owns;
    std::vector<fs::path> files;
    for (const exporting::LogRow& row : rows) {
        // A linear search instead of a set keeps the order of first occurrence: rows of A, B, A
        // give A, B.
        if (std::find(owns.begin(), owns.end(), row.own()) == owns.end()) owns.push_back(row.own());
        if (std::find(files.begin(), files.end(), row.path()) == files.end()) files.push_back(row.path());
    }
    // With no callsign or several, the field and the list keep what they showed; the caller learns
    // the count from the returned vector.
    if (owns.size() == 1) {
        const QString own = qt_text(owns.front());
        // Both need blocking: setText() would run fill_calls() and rebuild the list from the log
        // files, and setCurrentRow() would run list_logs() and offer the station's logs instead of
        // the hits.
        const QSignalBlocker search_blocker(search_), calls_blocker(calls_);
        search_->setText(own);
        calls_->clear();
        calls_->addItem(own);
        calls_->setCurrentRow(0);
    }
    logs_->show_fixed(files);
    // Disabled input keeps the user from starting fill_calls() or list_logs(), which would replace
    // the fixed files.
    search_->setEnabled(false);
    calls_->setEnabled(false);
    return owns;
}

// ---- the frame -----------------------------------------------------------------------------------

SourcePanel source_panel(StationLogs& station, QWidget* between) {
    // `layout` is filled in on the next lines because it needs the panel. The period form has no
    // parent until addLayout() hands it to that layout.
    SourcePanel out{new QWidget, nullptr, new QFormLayout, period_field("start"), period_field("end")};
    out.panel->setObjectName(QStringLiteral("sourcePanel"));
    out.layout = new QVBoxLayout(out.panel);
    out.layout->setContentsMargins(0, 0, 8, 0);
    auto* rows = new QFormLayout;
    station.add_rows(*rows, between);
    // The stretch gives spare height to these rows, which hold the checklist, while the period
    // form keeps its natural height.
    out.layout->addLayout(rows, 1);
    out.period->addRow(QStringLiteral("開始"), out.start);
    out.period->addRow(QStringLiteral("終了"), out.end);
    out.layout->addLayout(out.period);
    return out;
}

Halves lay_out_halves(QDialog& dialog, QWidget* source, QWidget* output, const QList<int>& sizes,
                      QPushButton* write) {
    Halves out{note_label(""), new QLabel};
    out.source_note->setObjectName(QStringLiteral("sourceNote"));
    out.source_note->hide();
    auto* halves = new QSplitter(Qt::Horizontal);
    halves->addWidget(source);
    halves->addWidget(output);
    halves->setSizes(sizes);
    out.status->setObjectName(QStringLiteral("status"));
    out.status->setTextFormat(Qt::PlainText);
    out.status->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(write);
    buttons->addWidget(app::kit::button(QStringLiteral("閉じる"), [&dialog] { dialog.reject(); }));
    // Installs itself on the dialog, which must not have a layout yet; widgets added to it become
    // the dialog's children.
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(out.source_note);
    layout->addWidget(halves, 1);
    // A long report (one line a log, a refusal with its lines) scrolls within four lines rather than
    // making the whole dialog scroll.
    auto* status_area = new QScrollArea;
    status_area->setObjectName(QStringLiteral("statusArea"));
    status_area->setWidgetResizable(true);
    status_area->setFrameShape(QFrame::NoFrame);
    status_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the label, so the returned pointer is valid only as long
    // as the dialog's widgets live.
    status_area->setWidget(out.status);
    // With a line spacing of 18 pixels the limit is 4 * 18 + 20 = 92 pixels.
    status_area->setMaximumHeight(4 * out.status->fontMetrics().lineSpacing() + 20);
    status_area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    layout->addWidget(status_area);
    layout->addLayout(buttons);
    return out;
}

QLineEdit* add_folder_row(QFormLayout& form, const fs::path& folder, const QString& chooser_title,
                          const char* what) {
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("folder"));
    QPushButton* choose = app::kit::button(QStringLiteral("変更…"), [field, chooser_title] {
        const QString chosen = app::kit::choose_folder(field->window(), chooser_title, field->text());
        // A cancelled chooser returns an empty string, which must not wipe the folder already
        // entered.
        if (!chosen.isEmpty()) field->setText(chosen);
    });
    auto* row = new QHBoxLayout;
    row->addWidget(field, 1);
    row->addWidget(choose);
    form.addRow(QStringLiteral("保存先"), row);

    // Connected before the setText() below, so the initial folder gets its tooltip too.
    QObject::connect(field, &QLineEdit::textChanged, field,
                     [field](const QString& value) { field->setToolTip(app::kit::plain_tooltip(value)); });
    // Failure does not stop the dialog from opening: the field shows the folder either way and the
    // user can pick another.
    app::logic::best_effort(what, [&] { fs::create_directories(folder); });
    field->setText(qt_text(store::kit::path_utf8(folder)));
    return field;
}

void show_hits_note(QLabel& note, std::size_t contacts, std::size_t owns, std::string_view tool) {
    note.setStyleSheet(QStringLiteral(
        "font-weight: bold; color: #b00020; background: #fff0f0; border: 1px solid #e2a4ac; padding: 7px;"));
    note.setText(owns == 1 ? qt_text("【ログ検索結果を使用中】 チェック済み " +
                                     text::grouped(static_cast<long long>(contacts)) +
                                     "交信をそのまま使用します。\nログ・期間・RMKSの再指定は行いません。"
                                     "検索結果一覧でチェックした交信だけが対象です。")
                           : qt_text("検索結果に複数の自局コールが含まれています。" + std::string(tool) +
                                     "用はログ検索で1つの運用コールに絞ってください。"));
    note.show();
}

// ---- status texts --------------------------------------------------------------------------------

std::string first_names(const std::vector<fs::path>& files, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < files.size() && i < most; ++i)
        out += (i > 0 ? ", " : "") + file_name(files[i]);
    return out;
}

// `written` must hold at least one file, since front() is read unconditionally. A relative
// `folder` is resolved against the current working directory.
std::string written_status(const std::string& head, const std::string& folder,
                           const std::vector<fs::path>& written, const std::vector<std::string>& notes) {
    std::string out = head +
                      "\n保存先: " + store::kit::path_utf8(fs::absolute(store::kit::utf8_path(folder))) +
                      "\n" + file_name(written.front()) + (written.size() > 1 ? " ほか" : "");
    for (const std::string& line : notes) out += "\n" + line;
    return out;
}

}  // namespace kavlo::interchange
