/*
 * Provides the parts the amateur entry pages share: their station box, call row and history list,
 * and the steps for setting a station and saving a contact. The station, log rows, settings and
 * repository are reached through EntryContext; the page holds the widgets and visible_rows_, the
 * contacts behind the history table. finish_set() leads to reload_logs(), and
 * reload_station_logs() does the reading and refreshes the search. Saving depends on order:
 * check_record_time() can change the contact's date, save_contact() picks the file by that date,
 * and show_recorded() reports a file already written.
 */
#include "app/entry/amateur_page.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/entry/entry_context.h"
#include "app/entry/history_list.h"
#include "app/entry/page_helpers.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/path_label.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/entry_logic.h"
#include "app/logic/failures.h"
#include "app/logic/history_rows.h"
#include "app/logic/save_policy.h"
#include "store/kit/errors.h"
#include "store/storage/repository.h"

namespace kavlo::app::entry {

namespace fs = std::filesystem;

AmateurPage::AmateurPage(EntryContext& context, const char* name, QWidget* parent)
    : EntryPage(parent), context_(context) {
    setObjectName(QString::fromLatin1(name));
    setWidgetResizable(true);
}

QString AmateurPage::own_text() const { return own->text(); }

std::string AmateurPage::search_own() const {
    // Once a station is set its call is used, so text typed into the field but not yet confirmed
    // with SET does not redirect the search.
    return context_.station() ? context_.station()->first : std_text(own->text());
}

void AmateurPage::focus_first() {
    own->setFocus(Qt::OtherFocusReason);
    own->selectAll();
}

void AmateurPage::take_station(const std::string& call) {
    own->setText(qt_text(call));
    set_station();
}

// ---- building -----------------------------------------------------------------------------------

QGroupBox* AmateurPage::build_station_box(const QString& title, QLineEdit* second,
                                          const QString& second_label, std::string_view prompt,
                                          const QString& tooltip) {
    // own and set_button must exist before this is called, because they are placed here but not
    // created.
    auto* group = new QGroupBox(title);
    auto* grid = new QGridLayout(group);
    path = new kit::PathLabel(qt_text(prompt));
    path->setObjectName(QStringLiteral("path"));
    show_all = new QPushButton(QStringLiteral("全件表示"));
    show_all->setObjectName(QStringLiteral("compactBlue"));
    show_all->setAutoDefault(false);
    show_all->setToolTip(tooltip);
    // The window enables it while the current log exists and opens the search on click.
    show_all->setEnabled(false);
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(kit::plain_label(QStringLiteral("現在のログファイル")));
    row->addWidget(show_all);
    row->addStretch(1);
    // SET and the path stand right of the fields.
    const int set_column = second != nullptr ? 2 : 1;
    // With a second field the columns are own call, second field, SET and path (0 to 3); without
    // it SET moves to 1 and the path to 2.
    grid->addWidget(kit::plain_label(QStringLiteral("自局コールサイン（/ 含む）")), 0, 0);
    if (second != nullptr) grid->addWidget(kit::plain_label(second_label), 0, 1);
    grid->addWidget(header, 0, set_column + 1);
    grid->addWidget(own, 1, 0);
    if (second != nullptr) grid->addWidget(second, 1, 1);
    grid->addWidget(set_button, 1, set_column);
    grid->addWidget(path, 1, set_column + 1);
    grid->setColumnStretch(0, 3);
    if (second != nullptr) grid->setColumnStretch(1, 3);
    grid->setColumnStretch(set_column, 0);
    grid->setColumnStretch(set_column + 1, 6);
    return group;
}

// Creates call, so it has to run before wire_call(), which connects that field's signals.
void AmateurPage::add_call_row(QVBoxLayout& entry, std::function<void()> start) {
    QLabel* label = kit::plain_label(QStringLiteral("相手コールサイン"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    entry.addWidget(label);
    call = line_edit("call", "JX1XXX");
    call->setFont(bold);
    return_button = kit::primary_button(QStringLiteral("RETURN"), std::move(start));
    auto* row = new QHBoxLayout;
    row->addWidget(call, 1);
    row->addWidget(return_button);
    entry.addLayout(row);
}

void AmateurPage::wire_call(std::function<void()> on_return) {
    using kit::guarded;
    // textEdited reports typing but not setText(), so a call set by code is not filtered and a
    // setText() in the filter would not start it again.
    connect(call, &QLineEdit::textEdited, this,
            guarded([this](const QString& text) { filter_amateur_callsign_editor(call, text); }));
    // textChanged also covers calls set by code: an acknowledgement given for one call must not
    // count for another.
    connect(call, &QLineEdit::textChanged, this, guarded([this] { context_.forget_blacklist_ack(); }));
    connect(call, &QLineEdit::returnPressed, this, guarded(std::move(on_return)));
}

QGroupBox* AmateurPage::build_history(const QStringList& headers, std::string_view prompt,
                                      std::string_view overflow_text, std::string_view status_text,
                                      bool scope_on) {
    limited = new QCheckBox(QStringLiteral("検索範囲を選択中のログに限定"));
    limited->setObjectName(QStringLiteral("limited"));
    limited->setChecked(scope_on);
    const HistoryBox box = history_box(limited, headers, prompt, overflow_text, status_text);
    summary = box.summary;
    history = box.table;
    overflow = box.overflow;
    status = box.status;
    connect(history, &QTableWidget::cellDoubleClicked, this,
            kit::guarded([this](int row_index, int) { show_history_detail(row_index); }));
    return box.group;
}

// ---- the station --------------------------------------------------------------------------------

bool AmateurPage::finish_set(bool save) {
    // A failed save of the settings is reported but does not stop the set: the logs are loaded and
    // the result is still true.
    if (save) {
        if (const auto failure = logic::failure_of([&] { context_.save_settings(); })) {
            context_.prompter().tell(kit::Tone::warning, logic::STATION_SAVE_TITLE, failure->message);
        }
    }
    reload_logs();
    call->setFocus(Qt::OtherFocusReason);
    return true;
}

void AmateurPage::reload_station_logs(std::string_view log_check_message) {
    if (!context_.station()) return;
    std::size_t issues = 0;
    if (const auto failure = logic::failure_of([&] { issues = context_.reopen_station_logs(); })) {
        context_.prompter().tell(kit::Tone::warning, logic::RELOAD_FAILED_TITLE, failure->message);
        return;
    }
    // setText() replaces the whole status, so the recovery note has to be added afterwards. 120
    // rows with 2 issues give 120交信を読み込みました。要確認行 2件。
    status->setText(qt_text(std::to_string(context_.rows().size()) + "交信を読み込みました。要確認行 " +
                            std::to_string(issues) + "件。"));
    add_status_note(*status, context_.take_recovery_note());
    if (issues != 0) context_.prompter().tell(kit::Tone::warning, logic::LOG_CHECK_TITLE, log_check_message);
    update_path();
    search();
}

// Puts the page in its state before SET. The history rows go too, so a double-click cannot open a
// contact of the former station.
void AmateurPage::show_unset_station(std::string_view prompt) {
    entry_group->setEnabled(false);
    path->setText(qt_text(prompt));
    clear_history();
    context_.current_log_changed();
    // Nothing else takes keys before SET.
    own->setFocus(Qt::OtherFocusReason);
}

// band and rmks1 are widgets while rmks2 is a plain string. rmks1 may be null, in which case an
// empty text is passed and whatever comes back for it is dropped.
void AmateurPage::radio_autoset(QComboBox* band, QLineEdit* rmks1, std::string& rmks2) {
    std::string band_text = std_text(band->currentText());
    std::string rmks1_text = rmks1 != nullptr ? std_text(rmks1->text()) : std::string();
    std::string rmks2_text = rmks2;
    context_.radio_autoset(kind(), band_text, rmks1_text, rmks2_text);
    // Written back if different, so an unchanged field keeps its cursor and sends no change
    // signal.
    if (band_text != std_text(band->currentText())) kit::set_combo_text(band, qt_text(band_text));
    if (rmks1 != nullptr && rmks1_text != std_text(rmks1->text())) rmks1->setText(qt_text(rmks1_text));
    rmks2 = rmks2_text;
}

// ---- the history --------------------------------------------------------------------------------

void AmateurPage::clear_history() {
    visible_rows_.clear();
    fill_history_table(history, {});
}

void AmateurPage::show_no_history(std::string_view prompt, std::string_view all_shown) {
    clear_history();
    show_history_summary(summary, {}, 0, prompt);
    show_history_overflow(overflow, 0, 0, all_shown);
}

bool AmateurPage::refresh_history() {
    const HistoryRefreshed refreshed = context_.refresh_amateur_history();
    // The status is shown on success too; on failure the old rows are removed and false tells the
    // caller that there is no current history to show.
    if (!refreshed.status.empty()) status->setText(qt_text(refreshed.status));
    if (refreshed.ok) return true;
    clear_history();
    return false;
}

void AmateurPage::show_history(const std::string& base, const logic::HistoryFilter& filter,
                               std::vector<std::string> (*cells)(const store::logfile::QSO&),
                               std::string_view prompt, std::string_view all_shown) {
    // selection.shown holds indexes into context_.rows(), and its order becomes the table's. With
    // 250 found and 100 listed, the summary gets 250 and the overflow line gets both numbers.
    const logic::HistorySelection selection = logic::select_history(context_.rows(), base, filter);
    visible_rows_.clear();
    std::vector<std::vector<std::string>> shown;
    for (std::size_t index : selection.shown) {
        visible_rows_.push_back(context_.rows().row(index));
        shown.push_back(cells(visible_rows_.back().qso));
    }
    fill_history_table(history, shown);
    show_history_summary(summary, base, selection.total, prompt);
    show_history_overflow(overflow, selection.total, selection.shown.size(), all_shown);
}

void AmateurPage::show_history_detail(int row) {
    // A negative row means the table's current one, which is itself -1 when no cell is current.
    if (row < 0) row = history->currentRow();
    context_.show_embedded_history_detail(row, visible_rows_, [this] { reload_logs(); });
}

// ---- a record -----------------------------------------------------------------------------------

logic::RecordTimeResult AmateurPage::check_record_time(store::logfile::QSO& contact, QLineEdit* date,
                                                       QLineEdit* time) {
    // The call may put a new time into contact. The fields are then brought into line, and the
    // path is refreshed because the log file depends on the date. On cancel the time field is
    // selected for correction, and for other results the fields stay as they are.
    const logic::RecordTimeResult result = context_.confirm_record_time(contact);
    if (result == logic::RecordTimeResult::cancel) {
        status->setText(qt_text(logic::TIME_CANCELLED_STATUS));
        time->setFocus(Qt::OtherFocusReason);
        time->selectAll();
    } else if (result == logic::RecordTimeResult::current) {
        date->setText(qt_text(contact.date));
        time->setText(qt_text(contact.time));
        update_path();
    }
    return result;
}

std::optional<fs::path> AmateurPage::save_contact(store::logfile::QSO& contact,
                                                  std::optional<std::string_view> suffix) {
    // There are three ways out: a throw gives a warning and no path, a record not written gives
    // its status text and no path, and a written record gives the path of its log.
    fs::path target;
    bool written = false;
    if (const auto failure = logic::failure_of([&] {
            if (!context_.station()) throw store::kit::StorageError(std::string(logic::NO_STATION_MESSAGE));
            // An empty suffix passed in still counts as given; the station's own suffix applies to
            // nullopt.
            target = context_.repo().path_for(context_.station()->first,
                                              suffix.value_or(context_.station()->second), contact.date);
            const RecordSave saved =
                context_.append_record_safely(target, contact, [this] { reload_logs(); });
            written = saved.written;
            if (!saved.written) status->setText(qt_text(saved.status));
        })) {
        context_.prompter().tell(kit::Tone::warning, logic::SAVE_FAILED_TITLE, failure->message);
        return std::nullopt;
    }
    if (!written) return std::nullopt;
    return target;
}

void AmateurPage::show_recorded(const std::string& call_text, const fs::path& log,
                                std::string_view note_prefix) {
    std::string note;
    // The contact is already in the log here, so a failed save of the settings becomes a note in
    // the status instead of a failure.
    if (const auto failure = logic::failure_of([&] { context_.save_settings(); })) {
        note = std::string(note_prefix) + failure->message;
    }
    if (std::string displaced = context_.take_displaced_note(log); !displaced.empty())
        note += "\n" + displaced;
    status->setText(qt_text(logic::saved_status(call_text, log, note)));
    search();
}

}  // namespace kavlo::app::entry
