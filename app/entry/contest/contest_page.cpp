/*
 * Runs the entry tab for contest contacts: it builds the form on the shared amateur page, ties a
 * station to a contest log and takes each contact from the callsign to the written record. Taking
 * a station gives the context a callsign paired with a log suffix made of contest name and month;
 * the log path, history, band counts and status read that pair. start_qso stamps a contact and
 * remembers its call, then record validates it, asks where needed and saves it. In between,
 * prepared_call_, radio_rmks2_ and entry_country_ hold what the fields do not show. loading_ keeps
 * slots from writing into the tab while its values are being put into the fields.
 */
#include "app/entry/contest/contest_page.h"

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
#include <nlohmann/json.hpp>

#include "app/entry/entry_context.h"
#include "app/entry/history_list.h"
#include "app/entry/page_helpers.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/path_label.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/contest_entry.h"
#include "app/logic/entry_logic.h"
#include "app/logic/failures.h"
#include "app/logic/history_rows.h"
#include "app/logic/save_policy.h"
#include "app/logic/workspace_tabs.h"
#include "store/kit/errors.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/model.h"
#include "store/logfile/remarks_sections.h"
#include "store/refdata/countries.h"
#include "store/storage/repository.h"

namespace kavlo::app::entry {

namespace fs = std::filesystem;

namespace {

using store::kit::text::trim;

QLabel* field_label(const char* text) { return kit::plain_label(QString::fromUtf8(text)); }

// A label above its field.
QWidget* labelled(const char* text, QWidget* field) {
    // The box has no parent until the caller puts it into a layout, while the field becomes a
    // child of the box at once and is deleted with it.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(field_label(text));
    column->addWidget(field);
    return box;
}

}  // namespace

// build() uses the context and the members of the base class, so it runs only after the base
// constructor is done.
ContestPage::ContestPage(EntryContext& context, QWidget* parent)
    : AmateurPage(context, "contestPage", parent) {
    build();
}

// Creates every widget first and connects the slots near the end, so that filling the form sets
// off none of them. A new field must exist before the tab order and the connections that name it.
void ContestPage::build() {
    auto* root = new QWidget(this);
    root->setObjectName(QStringLiteral("mainRoot"));
    root->setMinimumHeight(500);
    auto* page = new QVBoxLayout(root);

    // ---- 自局・コンテストログ ---------------------------------------------------------------------
    own = line_edit("own");
    // The own field, this one and the SET button must exist before build_station_box, which only
    // places them.
    contest_name = line_edit("contest_name", "例：AADX");
    set_button = kit::primary_button(QStringLiteral("SET"), [this] { set_station(); });
    page->addWidget(build_station_box(
        QStringLiteral("自局・コンテストログ"), contest_name, QStringLiteral("コンテスト英名"),
        logic::CONTEST_SET_PROMPT,
        QStringLiteral("現在の自局コールとコンテストログを「ログ検索・編集」へ渡し、全件を表示します。")));

    // ---- 共通設定 ------------------------------------------------------------------------------
    common_group = new QGroupBox(QStringLiteral("共通設定"));
    // set_tab_color builds its style selector from the object name; a group without one would not
    // get the tab's border.
    common_group->setObjectName(QStringLiteral("commonGroup"));
    auto* common = new QHBoxLayout(common_group);
    band = combo_box("band", logic::STANDARD_BANDS);
    mode = combo_box("mode", logic::STANDARD_MODES);
    my_qth = line_edit("my_qth");
    common->addWidget(labelled("Band · MHz", band), 2);
    common->addWidget(labelled("Mode", mode), 2);
    common->addWidget(labelled("My QTH", my_qth), 5);

    // ---- 交信入力 ------------------------------------------------------------------------------
    entry_group = new QGroupBox(QStringLiteral("交信入力"));
    entry_group->setObjectName(QStringLiteral("entryGroup"));
    // Contacts can only be entered once a station is taken; activate_station turns the group on.
    entry_group->setEnabled(false);
    auto* entry = new QVBoxLayout(entry_group);
    add_call_row(*entry, [this] { start_qso(); });
    own_exchange = line_edit("own_exchange", "送信するコンテストナンバー（記録後も保持）");
    app::kit::fit_placeholder(*own_exchange);
    own_exchange->setToolTip(
        QStringLiteral("このコンテストタブ専用です。記録後・タブ切替・再起動後も保持します。周波数のRMKS2自動"
                       "セットがONの場合、"
                       "保存時に周波数を末尾へ追記します。"));
    received_exchange = line_edit("received_exchange", "受信したコンテストナンバー");
    auto* exchanges = new QHBoxLayout;
    exchanges->addWidget(labelled("自分のコンテストナンバー（RMKS2）", own_exchange), 1);
    exchanges->addWidget(labelled("相手のコンテストナンバー（RMKS）", received_exchange), 1);
    entry->addLayout(exchanges);
    date = line_edit("date");
    time = line_edit("time");
    sent = line_edit("sent");
    received = line_edit("received");
    auto* stamps = new QHBoxLayout;
    stamps->addWidget(labelled("Date", date), 1);
    stamps->addWidget(labelled("Time · JST", time), 1);
    stamps->addWidget(labelled("His RST（送信）", sent), 1);
    stamps->addWidget(labelled("My RST（受信）", received), 1);
    entry->addLayout(stamps);
    record_button = kit::primary_button(QStringLiteral("REC / RETURN\u3000記録"), [this] { record(); });
    entry->addWidget(record_button);

    // ---- バンド別QSO数 --------------------------------------------------------------------------
    counts_group = new QGroupBox(QStringLiteral("バンド別QSO数"));
    counts_group->setObjectName(QStringLiteral("countsGroup"));
    auto* counts = new QVBoxLayout(counts_group);
    band_counts = new QLabel;
    band_counts->setObjectName(QStringLiteral("bandCounts"));
    // The text comes from contest_band_counts_html as markup, so the format is fixed and not left
    // to Qt's guess.
    band_counts->setTextFormat(Qt::RichText);
    band_counts->setWordWrap(true);
    counts->addWidget(band_counts);

    auto* left = new QVBoxLayout;
    left->addWidget(common_group);
    left->addWidget(entry_group);
    left->addWidget(counts_group);
    left->addStretch(1);

    // ---- LogSearch ------------------------------------------------------------------------------
    history_group = build_history(contest_history_headers(), logic::HISTORY_PROMPT,
                                  logic::CONTEST_OVERFLOW_TEXT, logic::CONTEST_STATUS_TEXT, true);
    history_group->setObjectName(QStringLiteral("historyGroup"));

    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 5);
    columns->addWidget(history_group, 6);
    page->addLayout(columns, 1);
    setWidget(root);

    // Tab goes from the call straight to the received exchange.
    chain_tab_order({own, contest_name, set_button, show_all, band, mode, my_qth, call, received_exchange,
                     return_button, own_exchange, date, time, sent, received, record_button, limited,
                     history});

    // ---- behaviour (every slot guarded) ------------------------------------------------------
    using kit::guarded;
    wire_call([this] { start_qso(); });
    // Return also ends the editing, and so does the focus leaving afterwards: only a callsign not yet
    // started starts a contact there. An emptied field is simply left.
    connect(call, &QLineEdit::editingFinished, this, guarded([this] {
                const std::string normalized = store::logfile::callsign(std_text(call->text()));
                // On Return, start_qso runs first and sets prepared_call_ before it moves the
                // focus, so the editingFinished signals that follow find the same call and stop
                // here. record clears both the field and prepared_call_, which lets the same
                // station be started again for a later contact.
                if (!normalized.empty() && normalized != prepared_call_) start_qso();
            }));
    connect(received_exchange, &QLineEdit::returnPressed, this, guarded([this] { record(); }));
    // Moving the focus also ends the editing of the own exchange, so Return saves it through
    // save_own_exchange as well.
    connect(own_exchange, &QLineEdit::returnPressed, this, guarded([this] {
                received_exchange->setFocus(Qt::TabFocusReason);
                received_exchange->selectAll();
            }));
    connect(own_exchange, &QLineEdit::editingFinished, this, guarded([this] { save_own_exchange(); }));
    connect(received_exchange, &QLineEdit::editingFinished, this,
            guarded([this] { field_finished(received_exchange, "received_exchange"); }));
    for (auto [editor, key] : {std::pair{date, "date"}, std::pair{time, "time"}, std::pair{sent, "sent"},
                               std::pair{received, "received"}}) {
        // The loop's names end with each pass, so the lambda takes its own copies of the two
        // pointers; the keys are string literals and outlive it.
        connect(editor, &QLineEdit::editingFinished, this,
                guarded([this, editor = editor, key = key] { field_finished(editor, key); }));
    }
    for (auto [combo, key] : {std::pair{band, "band"}, std::pair{mode, "mode"}}) {
        // lineEdit() is null on a combo box that is not editable, so both boxes have to stay
        // editable.
        connect(combo->lineEdit(), &QLineEdit::editingFinished, this,
                guarded([this, combo = combo, key = key] { field_finished(combo->lineEdit(), key); }));
    }
    // textChanged also fires for setText, so a date put in by start_qso or record moves the log
    // path just as a typed one does.
    connect(date, &QLineEdit::textChanged, this, guarded([this] {
                if (!loading_ && on_contest_tab()) update_path();
            }));
    connect(band, &QComboBox::editTextChanged, this, guarded([this] { update_band_counts(); }));
    connect(mode, &QComboBox::editTextChanged, this, guarded([this] { mode_changed(); }));
    connect(limited, &QCheckBox::toggled, this, guarded([this] { scope_changed(); }));
    // No signal has come from the band box yet, so the label gets its first text here.
    update_band_counts();
}

// The key is matched against the object names of the line edits; band and mode are combo boxes and
// are answered before that lookup. An unknown key gives an empty string.
QString ContestPage::text(std::string_view key) const {
    if (key == "band") return band->currentText();
    if (key == "mode") return mode->currentText();
    if (auto* editor = findChild<QLineEdit*>(qt_text(key))) return editor->text();
    return {};
}

// The methods that touch the station or the tab ask this first, since the context may have a tab
// of another kind active while a slot of this page still runs.
bool ContestPage::on_contest_tab() const { return context_.active_kind() == kind(); }

// Brings a field into its finished form once editing ends. The text is set only when it differs: a
// rewritten mode sets off mode_changed, which puts both reports back to the default, so leaving an
// already finished mode keeps typed reports.
void ContestPage::field_finished(QLineEdit* editor, std::string_view key) {
    const std::string typed = std_text(editor->text());
    const std::string finished = key == "received_exchange" ? logic::exchange_text(typed)
                                 : key == "mode"            ? store::logfile::machine_text(typed, true)
                                                            : logic::finished_text(key, typed);
    if (finished != typed) editor->setText(qt_text(finished));
}

// A failed save is only said in the status line and never stops the caller; the values stay in the
// tab and can be saved later.
void ContestPage::persist_quietly() {
    if (const auto failure = logic::failure_of([&] { context_.save_settings(); })) {
        status->setText(qt_text(std::string(logic::TAB_SAVE_FAILED) + failure->message));
    }
}

// ---- station ------------------------------------------------------------------------------------

void ContestPage::set_station() { activate_station(true); }

// Takes the station of the station box and returns false when the input is invalid or the change
// of contest is declined. The results are gathered in locals first, so a refusal leaves the tab
// and the context's station as they were. SET passes true for `save`; record and load_workspace
// pass false and leave the settings unsaved here.
bool ContestPage::activate_station(bool save) {
    store::settings::Workspace* tab = on_contest_tab() ? context_.active_tab() : nullptr;
    std::string normalized, name, event_ym;
    if (const auto failure = logic::failure_of([&] {
            normalized = store::logfile::validate_station(std_text(own->text()), "");
            name = store::settings::clean_contest_name(std_text(contest_name->text()));
            // The month a tab already carries wins over today's. A tab opened again in a later
            // month therefore keeps its suffix, and with it its log.
            std::string tab_ym = tab != nullptr ? text_or(tab->event_ym) : std::string();
            if (trim(tab_ym).empty()) {
                const std::string today = context_.today_jst();
                // Takes the first four characters and the two after the separator, so 2024-05-17
                // becomes 202405.
                tab_ym = today.substr(0, 4) + today.substr(5, 2);
            }
            event_ym = store::settings::clean_event_ym(tab_ym);
        })) {
        context_.prompter().tell(kit::Tone::warning, logic::CONTEST_STATION_TITLE, failure->message);
        return false;
    }

    // A new name switches to a new log; the contacts of the old one stay where they are.
    const std::string old_name = tab != nullptr ? text_or(tab->contest_name) : std::string();
    // The first SET of a tab and a repeat with the same name pass without a question.
    if (!old_name.empty() && old_name != name) {
        std::optional<fs::path> old_log;
        // A date or station that gives no path has no old log to ask about.
        (void)logic::failure_of([&] {
            const std::string day = trim(std_text(date->text())).empty()
                                        ? context_.today_jst()
                                        : std::string(trim(std_text(date->text())));
            old_log = context_.repo().path_for(normalized,
                                               store::settings::contest_suffix(old_name, event_ym), day);
        });
        if (old_log && logic::contest_log_started(*old_log) &&
            !kit::ask_yes_no(context_.prompter(), logic::CONTEST_RENAME_TITLE, logic::CONTEST_RENAME_TEXT,
                             false)) {
            // Only the name field goes back; the own callsign stays as typed, and neither the tab
            // nor the station has been touched yet.
            contest_name->setText(qt_text(old_name));
            return false;
        }
    }

    // All checks are behind: from here on the station is taken and the method returns true, even
    // when reading the logs fails.
    own->setText(qt_text(normalized));
    contest_name->setText(qt_text(name));
    // Only a blank MY QTH is filled, so a typed one survives each further SET.
    if (trim(std_text(my_qth->text())).empty()) {
        // The own country as a first MY QTH; without a country table it stays blank.
        (void)logic::failure_of([&] {
            if (const auto country = context_.country_hint(normalized))
                my_qth->setText(qt_text(country->country));
        });
    }
    // The tab takes the new values even when `save` is false; only saving the settings is left
    // out.
    if (tab != nullptr) {
        tab->call = normalized;
        tab->contest_name = name;
        tab->event_ym = event_ym;
        tab->band = std::string(trim(std_text(band->currentText())));
        tab->mode = std::string(trim(std_text(mode->currentText())));
        tab->my_qth = std_text(my_qth->text());
    }
    // This has to come before reload_logs, which returns at once while there is no station. The
    // second part of the pair is what rows and log file names are later compared with.
    context_.set_station(std::make_pair(normalized, store::settings::contest_suffix(name, event_ym)));
    entry_group->setEnabled(true);
    context_.retitle_active_tab();
    reload_logs();
    call->setFocus(Qt::OtherFocusReason);
    // Saved last, because reload_logs rewrites the status line and would wipe out the message of a
    // failed save.
    if (save) persist_quietly();
    return true;
}

// Rereads the station's logs and then refreshes all that is drawn from them. If the reading fails,
// the method stops after the message and leaves path, history and counts as they stood.
void ContestPage::reload_logs() {
    if (!on_contest_tab() || !context_.station()) return;
    std::size_t issues = 0;
    if (const auto failure = logic::failure_of([&] {
            issues = context_.reload_writers(logic::entry_log_path(
                context_.repo(), *context_.station(), std_text(date->text()), context_.today_jst()));
        })) {
        context_.prompter().tell(kit::Tone::warning, logic::RELOAD_FAILED_TITLE, failure->message);
        return;
    }
    show_scope_status();
    // The note is added after show_scope_status, which replaces the whole status text.
    add_status_note(*status, context_.take_recovery_note());
    if (issues != 0)
        context_.prompter().tell(kit::Tone::warning, logic::LOG_CHECK_TITLE,
                                 logic::CONTEST_LOG_CHECK_MESSAGE);
    update_path();
    search();
    update_band_counts();
}

void ContestPage::update_path() {
    if (!on_contest_tab() || !context_.station()) return;
    std::optional<fs::path> target = logic::entry_log_path(context_.repo(), *context_.station(),
                                                           std_text(date->text()), context_.today_jst());
    // A path for which no writer can be had counts as no path, so the label then shows the
    // bad-path text and not a log that cannot take the contact.
    if (target && !context_.ensure_writer(*target)) target.reset();
    path->setText(target ? kit::path_text(*target) : qt_text(logic::CONTEST_BAD_PATH));
    // Reported in both cases, since losing the log matters to the listener as much as getting a
    // new one.
    context_.current_log_changed();
}

// Counts contacts and lines to be checked, for this contest alone or for all logs of the station,
// depending on the switch. Rows carry their suffix, but the sessions are keyed by log path, so for
// them the end of the file name decides.
void ContestPage::show_scope_status() {
    if (!on_contest_tab() || !context_.station()) return;
    const std::string& suffix = context_.station()->second;
    const std::string tail = "_" + suffix + ".txt";
    std::size_t contacts = 0;
    for (std::size_t i = 0; i < context_.rows().size(); ++i) {
        if (!limited->isChecked() || context_.rows().suffix(i) == suffix) ++contacts;
    }
    std::size_t issues = 0;
    for (const auto& [log, session] : context_.sessions()) {
        const std::string file = store::kit::path_utf8(log.filename());
        // With the suffix AADX the tail is _AADX.txt, 9 characters; log_AADX.txt has 12, so the
        // comparison starts at 3 and matches. The size test must come first, because for a shorter
        // name the unsigned subtraction would wrap around.
        const bool own_contest =
            file.size() >= tail.size() && file.compare(file.size() - tail.size(), tail.size(), tail) == 0;
        if (!limited->isChecked() || own_contest) issues += session->log.issues().size();
    }
    const std::string counted =
        std::to_string(contacts) + "交信 ／ 要確認行" + std::to_string(issues) + "件。";
    status->setText(qt_text(limited->isChecked() ? "選択中のコンテストログ：" + counted
                                                 : context_.station()->first + " 全ログ：" + counted));
}

// The switch is not stored in the tab here; store_workspace picks it up.
void ContestPage::scope_changed() {
    search();
    show_scope_status();
}

// ---- a contact ----------------------------------------------------------------------------------

void ContestPage::start_qso() {
    // Reached from the RETURN button, the Return key and the focus leaving the call field.
    // Starting the same call again renews date and time but keeps the radio's frequencies gathered
    // so far.
    if (!on_contest_tab()) return;
    const std::string normalized = store::logfile::callsign(std_text(call->text()));
    if (normalized.empty()) {
        call->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Compared before prepared_call_ is overwritten below; afterwards the two would always be
    // equal.
    const bool new_call = normalized != prepared_call_;
    call->setText(qt_text(normalized));
    // Set before anything below moves the focus: the call field's editingFinished compares with
    // this value and would otherwise start the contact a second time.
    prepared_call_ = normalized;
    context_.forget_blacklist_ack();
    context_.warn_blacklist(normalized);
    // The stamp is taken once the warning was closed: the contact begins then.
    const auto [day, minute] = logic::jst_date_time(context_.now());
    if (new_call) radio_rmks2_.clear();
    // Date and time are replaced even when something was typed; a different time has to be entered
    // after the start.
    date->setText(qt_text(day));
    time->setText(qt_text(minute));
    // The default reports go in only when both fields are blank. If My RST alone holds 579, both
    // stay as they are, since mode_changed would overwrite the typed one.
    if (trim(std_text(sent->text())).empty() && trim(std_text(received->text())).empty()) mode_changed();

    std::string note;
    // Emptied before the lookup, so that an unknown country or a failure cannot leave the last
    // station's country for record to put into this contact. A failure joins the status note and
    // does not stop the start.
    entry_country_.clear();
    if (const auto failure = logic::failure_of([&] {
            if (const auto country = context_.country_hint(normalized)) {
                entry_country_ = country->country;
                note = logic::CONTEST_COUNTRY_NOTE;
            }
        })) {
        note = std::string(logic::COUNTRY_FAILED_NOTE) + failure->message;
    }
    // RMKS is never the radio's on a contest tab; its frequencies join the own exchange in RMKS2.
    radio_autoset(band, nullptr, radio_rmks2_);
    update_path();
    search();
    received_exchange->setFocus(Qt::OtherFocusReason);
    received_exchange->selectAll();
    status->setText(qt_text(logic::contest_started_status(normalized, note)));
}

void ContestPage::mode_changed() {
    // Writes the mode's default into both reports, or empties them when the mode has none. It is
    // also called with the mode unchanged, by start_qso, record and load_workspace, simply to
    // reset the reports.
    const std::optional<std::string_view> report = store::logfile::default_rst(std_text(mode->currentText()));
    const QString value = report ? qt_text(*report) : QString();
    sent->setText(value);
    received->setText(value);
    // While a workspace is loading, only the fields change; the tab's mode must not be written
    // from a half-filled form.
    if (loading_ || !on_contest_tab()) return;
    if (store::settings::Workspace* tab = context_.active_tab())
        tab->mode = std::string(trim(std_text(mode->currentText())));
}

void ContestPage::save_own_exchange() {
    if (loading_ || !on_contest_tab()) return;
    const std::string exchange = logic::exchange_text(std_text(own_exchange->text()));
    if (exchange != std_text(own_exchange->text())) own_exchange->setText(qt_text(exchange));
    store::settings::Workspace* tab = context_.active_tab();
    // Leaving the field with nothing changed ends here and saves no settings.
    if (tab == nullptr || text_or(tab->own_exchange) == exchange) return;
    tab->own_exchange = exchange;
    persist_quietly();
}

void ContestPage::record() {
    // Each refusal on the way to save_contact returns with the entry still in the fields, so the
    // operator can correct it and record again.
    if (!on_contest_tab()) return;
    if (trim(std_text(call->text())).empty()) {
        call->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Without a station, the one in the station box is taken now, without saving; show_recorded
    // saves the settings once the contact is written.
    if (!context_.station() && !activate_station(false)) return;

    // Only what is blank takes the present; a typed date or time is left for the time check to judge.
    {
        std::string day = std_text(date->text());
        std::string minute = std_text(time->text());
        logic::fill_blank_date_time(day, minute, logic::jst_date_time(context_.now()));
        if (day != std_text(date->text())) date->setText(qt_text(day));
        if (minute != std_text(time->text())) time->setText(qt_text(minute));
    }
    // Return in the received exchange reaches this method before the field's editingFinished, so
    // the finished form is made here and not left to field_finished.
    received_exchange->setText(qt_text(logic::exchange_text(std_text(received_exchange->text()))));
    own_exchange->setText(qt_text(logic::exchange_text(std_text(own_exchange->text()))));
    call->setText(qt_text(store::logfile::callsign(std_text(call->text()))));

    store::logfile::QSO contact;
    // An invalid field ends in the message below, and the still empty contact is never used.
    if (const auto invalid = logic::failure_of([&] {
            contact = logic::build_contest_contact(
                {std_text(date->text()), std_text(time->text()), std_text(band->currentText()),
                 std_text(mode->currentText()), std_text(call->text()), std_text(sent->text()),
                 std_text(received->text()), entry_country_, std_text(my_qth->text()),
                 std_text(received_exchange->text()), std_text(own_exchange->text()), radio_rmks2_});
        })) {
        context_.prompter().tell(kit::Tone::warning, logic::INPUT_CHECK_TITLE, invalid->message);
        return;
    }
    date->setText(qt_text(contact.date));
    time->setText(qt_text(contact.time));
    // A changed band only leads to a recount, so it needs no blocker as the mode does.
    kit::set_combo_text(band, qt_text(contact.band));
    {
        // The validated reports stand, not the mode's defaults.
        const QSignalBlocker blocker(mode);
        kit::set_combo_text(mode, qt_text(contact.mode));
    }
    sent->setText(qt_text(contact.sent));
    received->setText(qt_text(contact.received));

    context_.warn_blacklist(contact.call);
    // This may change the contact's date and time, so it must come before save_contact, which
    // picks the log by that date.
    if (check_record_time(contact, date, time) == logic::RecordTimeResult::cancel) return;
    // The received exchange may be missing, but only on purpose: both the default and the escape
    // choice are index 1, No, and any answer other than 0 goes back to the field unsaved.
    if (trim(store::logfile::remarks_sections::primary(contact.remarks)).empty()) {
        kit::Question question;
        question.tone = kit::Tone::warning;
        question.title = logic::CONTEST_NO_EXCHANGE_TITLE;
        question.text = logic::CONTEST_NO_EXCHANGE_TEXT;
        question.rich_text = true;
        question.choices = {{"Yes", kit::Choice::Role::yes}, {"No", kit::Choice::Role::no}};
        question.default_choice = 1;
        question.escape_choice = 1;
        if (context_.prompter().ask(question) != 0) {
            status->setText(qt_text(logic::CONTEST_NO_EXCHANGE_STATUS));
            received_exchange->setFocus(Qt::OtherFocusReason);
            received_exchange->selectAll();
            return;
        }
    }

    const std::optional<fs::path> target = save_contact(contact);
    // Nothing was written, or the operator has to act first; the fields are kept for another try.
    if (!target) return;

    // The record stands; what follows cannot undo it.
    if (store::settings::Workspace* tab = context_.active_tab()) store_workspace(*tab);
    show_recorded(contact.call, *target, logic::CONTEST_TAB_NOT_SAVED_NOTE);
    update_band_counts();
    // Clears what belonged to this contact, after show_recorded has used the call. Band, mode, own
    // exchange, date and time stay; the next start_qso replaces the last two.
    prepared_call_.clear();
    radio_rmks2_.clear();
    entry_country_.clear();
    call->clear();
    received_exchange->clear();
    mode_changed();
    call->setFocus(Qt::OtherFocusReason);
}

// ---- history and counts -------------------------------------------------------------------------

void ContestPage::search() {
    if (!on_contest_tab() || !context_.station()) return;
    const std::string base = logic::callsign_base(std_text(call->text()));
    if (base.empty()) {
        show_no_history(logic::HISTORY_PROMPT, logic::CONTEST_ALL_SHOWN);
        return;
    }
    // On a failure the table is already emptied and the reason said, so there is nothing to show.
    if (!refresh_history()) return;
    logic::HistoryFilter filter;
    // With the switch off the filter keeps its default and does not limit the rows to this
    // contest.
    if (limited->isChecked()) filter.suffix = context_.station()->second;
    show_history(base, filter, contest_history_cells, logic::HISTORY_PROMPT, logic::CONTEST_ALL_SHOWN);
}

void ContestPage::update_band_counts() {
    const std::string current = std_text(band->currentText());
    std::map<std::string, long long> counts;
    if (on_contest_tab() && context_.station()) {
        counts = logic::contest_band_counts(context_.rows(), context_.station()->second, current);
    } else if (!trim(current).empty()) {
        // Without a station the typed band still appears, with no contacts: 7 gives one entry of
        // 0, and a blank band gives none.
        counts.emplace(std::string(trim(current)), 0);
    }
    band_counts->setText(qt_text(logic::contest_band_counts_html(counts, current)));
}

// ---- the tab ------------------------------------------------------------------------------------

void ContestPage::load_workspace(const store::settings::Workspace& tab, bool initial) {
    // Puts a tab's values into the form and then either takes its station or shows the unset page.
    // The flag stays up while fields of the old and the new tab are mixed.
    loading_ = true;
    own->setText(qt_text(text_or(tab.call)));
    contest_name->setText(qt_text(text_or(tab.contest_name)));
    kit::set_combo_text(band, qt_text(text_or(tab.band, store::settings::kind_row(kind()).band)));
    kit::set_combo_text(mode, qt_text(text_or(tab.mode, store::settings::kind_row(kind()).mode)));
    my_qth->setText(qt_text(text_or(tab.my_qth)));
    own_exchange->setText(qt_text(text_or(tab.own_exchange)));
    {
        // Without the blocker, setting the switch would run scope_changed, and with it a search,
        // before the new station is taken.
        const QSignalBlocker blocker(limited);
        // A tab with no stored choice starts limited to its contest.
        limited->setChecked(tab.limited.value_or(true));
    }
    // These fields belong to a contact under way and are not kept in the tab, so an unfinished
    // entry is dropped on a change of tab.
    for (QLineEdit* field : {call, received_exchange, date, time}) field->clear();
    prepared_call_.clear();
    radio_rmks2_.clear();
    entry_country_.clear();
    mode_changed();
    clear_history();
    show_history_summary(summary, {}, 0, logic::HISTORY_PROMPT);
    overflow->setText(qt_text(logic::CONTEST_OVERFLOW_TEXT));
    status->setText(qt_text(logic::CONTEST_STATUS_TEXT));
    // Both are needed, since the log suffix is made from the contest name.
    if (!trim(std_text(own->text())).empty() && !trim(std_text(contest_name->text())).empty()) {
        // The form is consistent again by now, so the flag is lifted while the station is taken;
        // store_workspace, for one, does nothing as long as it is set.
        loading_ = false;
        activate_station(false);
        loading_ = true;
    } else {
        show_unset_station(logic::CONTEST_SET_PROMPT);
    }
    update_band_counts();
    if (!initial && context_.station()) call->setFocus(Qt::OtherFocusReason);
    loading_ = false;
}

void ContestPage::store_workspace(store::settings::Workspace& tab) const {
    // During a load the fields may still show another tab's values, which must not be written into
    // this one. The event month has no field and is therefore not stored here; activate_station
    // sets it.
    if (loading_) return;
    // The callsign is only trimmed and put in capitals, not validated, so an unfinished one is
    // kept as well.
    tab.call = store::kit::text::to_upper(trim(std_text(own->text())));
    const auto name = logic::failure_of(
        [&] { tab.contest_name = store::settings::clean_contest_name(std_text(contest_name->text())); });
    (void)name;  // an invalid name leaves the tab's as it was
    tab.band = std::string(trim(std_text(band->currentText())));
    tab.mode = std::string(trim(std_text(mode->currentText())));
    tab.my_qth = std_text(my_qth->text());
    tab.limited = limited->isChecked();
    tab.own_exchange = logic::exchange_text(std_text(own_exchange->text()));
}

void ContestPage::set_tab_color(const std::optional<store::settings::TabColor>& color) {
    // Naming the group in the selector, as in QGroupBox#commonGroup, keeps the border off group
    // boxes nested inside. Without a color an empty style sheet brings back the normal look.
    const QString style =
        color ? QStringLiteral("QGroupBox#%1 { border: 2px solid %2; border-radius: 4px; margin-top: 8px; }")
              : QString();
    for (QGroupBox* group : {common_group, entry_group, counts_group, history_group}) {
        group->setStyleSheet(color ? style.arg(group->objectName(), qt_text(color->dark)) : QString());
    }
}

}  // namespace kavlo::app::entry
