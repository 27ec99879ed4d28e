/*
 * Builds the free-radio entry page and takes a contact from the typed fields into the log and the
 * history. SET checks the station box, makes sure the log exists and opens the writers; RETURN
 * stamps date and time and searches past contacts; REC validates, saves through the context and
 * clears the contact. station_ is the gate for all of this: while it is empty the entry group is
 * disabled and recording, path and history return at once. Changing the kind or model after SET
 * empties it again. While a tab is being loaded, loading_ keeps change handlers from dropping the
 * station and the half-filled fields from being stored.
 */
#include "app/entry/free/free_page.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <memory>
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
#include "app/logic/entry_logic.h"
#include "app/logic/failures.h"
#include "app/logic/history_rows.h"
#include "app/logic/save_policy.h"
#include "store/freeradio/free_radio.h"
#include "store/freeradio/free_search.h"
#include "store/kit/errors.h"
#include "store/kit/text.h"
#include "store/logfile/free_record.h"
#include "store/storage/repository.h"

namespace kavlo::app::entry {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SET_PROMPT = "自局コールサイン・種類をSETしてください";
constexpr std::string_view HISTORY_PROMPT = "HIS CALLSIGNを入力してRETURN";
constexpr std::string_view ACROSS_KINDS = "同じ自局コールのCB/LCR/DCR等を横断して表示します";
constexpr std::string_view ALL_KINDS_SHOWN = "全種類のフリラログを横断しています";
constexpr std::string_view FREE_STATUS_TEXT = "フリラログは logbook_flr に保存します。";
constexpr std::string_view HIRAGANA_NOTICE = "Kavloでは平仮名を使います。OK";
constexpr std::string_view OWN_TITLE = "自局コールサイン";
constexpr std::string_view OTHER_TITLE = "相手コールサイン";
constexpr std::string_view STATION_TITLE = "フリラ自局設定";
constexpr std::string_view CREATE_TITLE = "フリラログ作成";
constexpr std::string_view SETTINGS_TITLE = "フリラ設定の保存";
constexpr std::string_view RELOAD_TITLE = "フリラログ読込";
constexpr std::string_view FREE_TAB_NOT_SAVED = " ／ タブ状態の保存に失敗しました: ";
// Limits the rows of the history table only; the summary still gives the full count.
constexpr std::size_t SHOWN_HITS = 20;

// Katakana as typed: full-width ァ..ヶ or half-width ｦ..ﾟ.
bool has_katakana(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The full-width long-vowel mark U+30FC lies beyond the first range, so hiragana written
        // with it does not count as katakana.
        if ((u >= 0x30A1 && u <= 0x30F6) || (u >= 0xFF66 && u <= 0xFF9F)) return true;
    }
    return false;
}

QLineEdit* read_only(const char* name) {
    QLineEdit* edit = line_edit(name);
    edit->setReadOnly(true);
    return edit;
}

}  // namespace

FreePage::FreePage(EntryContext& context, QWidget* parent) : EntryPage(parent), context_(context) {
    setObjectName(QStringLiteral("freePage"));
    setWidgetResizable(true);
    // Must come after context_ is bound, because build() ends in type_changed(), which asks the
    // repository for model names.
    build();
}

QString FreePage::own_text() const { return own->text(); }

void FreePage::build() {
    auto* root = new QWidget(this);
    root->setObjectName(QStringLiteral("mainRoot"));
    QVBoxLayout* page = page_column(root);

    // ---- 自局・フリラログファイル -----------------------------------------------------------------
    auto* station_group = new QGroupBox(QStringLiteral("自局・フリラログファイル"));
    auto* station_grid = new QGridLayout(station_group);
    own = line_edit("own", "例：さいたまXX000");
    type = new QComboBox;
    type->setObjectName(QStringLiteral("type"));
    for (std::string_view kind : store::logfile::FREE_TYPES) type->addItem(qt_text(kind));
    model = kit::editable_combo();
    model->setObjectName(QStringLiteral("model"));
    model->lineEdit()->setPlaceholderText(QStringLiteral("自由入力・過去ログから候補"));
    set_button = kit::primary_button(QStringLiteral("SET"), [this] { set_station(); });
    path = new kit::PathLabel(qt_text(SET_PROMPT));
    path->setObjectName(QStringLiteral("path"));
    // Labels take rows 0 and 2, their fields rows 1 and 3; the SET button shares row 1 in the
    // fourth column, which does not stretch.
    station_grid->addWidget(kit::plain_label(QStringLiteral("自局コールサイン")), 0, 0);
    station_grid->addWidget(kit::plain_label(QStringLiteral("種類")), 0, 1);
    station_grid->addWidget(kit::plain_label(QStringLiteral("機種名")), 0, 2);
    station_grid->addWidget(kit::plain_label(QStringLiteral("現在のログファイル")), 2, 0, 1, 4);
    station_grid->addWidget(own, 1, 0);
    station_grid->addWidget(type, 1, 1);
    station_grid->addWidget(model, 1, 2);
    station_grid->addWidget(set_button, 1, 3);
    station_grid->addWidget(path, 3, 0, 1, 4);
    station_grid->setColumnStretch(0, 3);
    station_grid->setColumnStretch(1, 1);
    station_grid->setColumnStretch(2, 3);
    station_grid->setColumnStretch(3, 0);
    page->addWidget(station_group);

    // ---- フリラ交信入力 ---------------------------------------------------------------------------
    entry_group = new QGroupBox(QStringLiteral("フリラ交信入力"));
    entry_group->setObjectName(QStringLiteral("entryGroup"));
    auto* entry = new QVBoxLayout(entry_group);
    // The fields scroll on their own on a low screen; the record button stays in view below them.
    auto* fields = new QWidget;
    auto* form = new QVBoxLayout(fields);
    form->setContentsMargins(0, 0, 0, 0);
    form->addWidget(kit::plain_label(QStringLiteral("HIS CALLSIGN")));
    call = line_edit("call", "どこそこXX000");
    QFont bold = call->font();
    bold.setBold(true);
    call->setFont(bold);
    return_button = kit::primary_button(QStringLiteral("RETURN"), [this] { start_qso(); });
    auto* call_row = new QHBoxLayout;
    call_row->addWidget(call, 1);
    call_row->addWidget(return_button);
    form->addLayout(call_row);

    date = line_edit("date");
    time = line_edit("time");
    // Band and mode cannot be typed: type_changed() derives them from the kind, and record()
    // derives them again instead of reading these fields.
    band = read_only("band");
    mode = read_only("mode");
    sent = line_edit("sent");
    received = line_edit("received");
    his_qth = line_edit("his_qth");
    code = line_edit("code");
    my_qth = line_edit("my_qth");
    remarks = line_edit("remarks");
    sent->setText(QStringLiteral("59"));
    received->setText(QStringLiteral("59"));

    auto* grid = new QGridLayout;
    // Captured by reference in place(), so each `row += 2` moves the calls that follow. A label
    // goes to `row` and its field to the row below: the reports land in rows 2 and 3, RMKS in 8
    // and 9. The spans of each line add up to four columns.
    int row = 0;
    const auto place = [&](const QString& label, QWidget* field, int column, int span) {
        grid->addWidget(kit::plain_label(label), row, column, 1, span);
        grid->addWidget(field, row + 1, column, 1, span);
    };
    place(QStringLiteral("Date"), date, 0, 1);
    place(QStringLiteral("Time · JST"), time, 1, 1);
    place(QStringLiteral("BAND"), band, 2, 1);
    place(QStringLiteral("MODE"), mode, 3, 1);
    row += 2;
    place(QStringLiteral("RSTs（送信）"), sent, 0, 2);
    place(QStringLiteral("RSTr（受信）"), received, 2, 2);
    row += 2;
    place(QStringLiteral("HIS QTH"), his_qth, 0, 3);
    place(QStringLiteral("JCC / JCG"), code, 3, 1);
    row += 2;
    place(QStringLiteral("MY QTH"), my_qth, 0, 4);
    row += 2;
    place(QStringLiteral("RMKS"), remarks, 0, 4);
    for (int column = 0; column < 4; ++column) grid->setColumnStretch(column, 1);
    grid->setVerticalSpacing(2);
    form->addLayout(grid);
    entry->addWidget(field_scroller(fields));
    record_button = kit::primary_button(QStringLiteral("REC / RETURN\u3000記録"), [this] { record(); });
    entry->addWidget(record_button);
    entry->addStretch(1);
    // Stays disabled until activate_station() has accepted a station and its log exists.
    entry_group->setEnabled(false);

    // ---- LogSearch -----------------------------------------------------------------------------
    const HistoryBox search_box =
        history_box(nullptr,
                    {QStringLiteral("HIS CALLSIGN"), QStringLiteral("日時 JST"), QStringLiteral("種類"),
                     QStringLiteral("送 / 受"), QStringLiteral("HIS QTH"), QStringLiteral("RMKS"),
                     QStringLiteral("JCC/JCG")},
                    HISTORY_PROMPT, ACROSS_KINDS, FREE_STATUS_TEXT);
    summary = search_box.summary;
    history = search_box.table;
    overflow = search_box.overflow;
    status = search_box.status;

    auto* columns = new QHBoxLayout;
    columns->addWidget(entry_group, 5);
    columns->addWidget(search_box.group, 6);
    page->addLayout(columns, 1);
    setWidget(root);

    // Band and mode are left out, as there is nothing to type in them.
    chain_tab_order({own, type, model, set_button, call, return_button, date, time, sent, received, his_qth,
                     code, my_qth, remarks, record_button, history});

    using kit::guarded;
    // This signal also comes when code changes the selection, so load_workspace() blocks it while
    // it sets the kind.
    connect(type, &QComboBox::currentTextChanged, this, guarded([this] { type_changed(); }));
    // Comes for typing, for picking from the list and for changes made by code; hence the signal
    // blockers wherever the model is filled in.
    connect(model, &QComboBox::editTextChanged, this, guarded([this] { model_changed(); }));
    connect(call, &QLineEdit::returnPressed, this, guarded([this] { start_qso(); }));
    connect(remarks, &QLineEdit::returnPressed, this, guarded([this] { record(); }));
    // Comes on Return and when the field loses the focus, so a callsign is shown in normal form
    // before the operator moves on.
    connect(own, &QLineEdit::editingFinished, this, guarded([this] { normalize_editor(own, OWN_TITLE); }));
    connect(call, &QLineEdit::editingFinished, this,
            guarded([this] { normalize_editor(call, OTHER_TITLE); }));
    connect(history, &QTableWidget::cellDoubleClicked, this,
            guarded([this](int row_index, int) { show_free_history_detail(row_index); }));
    // The first kind was selected before the signals were connected, so band, mode and the model
    // suggestions are filled by hand once.
    type_changed();
}

// ---- station ------------------------------------------------------------------------------------

void FreePage::normalize_editor(QLineEdit* editor, std::string_view title) {
    // Kept because both the comparison and the katakana test need the text as it was before the
    // editor is overwritten.
    const QString typed = editor->text();
    std::string normalized;
    // Ill-formed text is left for the validation that follows to name.
    if (logic::failure_of([&] { normalized = store::logfile::normalize_free_call(std_text(typed)); })) return;
    if (qt_text(normalized) == typed) return;
    editor->setText(qt_text(normalized));
    // Told only when normalizing changed the text and katakana was typed; a text that was merely
    // tidied changes silently.
    if (has_katakana(typed)) context_.prompter().tell(kit::Tone::information, title, HIRAGANA_NOTICE);
}

// Refills the list for the current kind and then puts the text back. An empty `keep` means the
// text now in the box, so this method cannot be used to blank the model.
void FreePage::refresh_model_suggestions(const QString& keep) {
    const QString kept = keep.isEmpty() ? model->currentText() : keep;
    std::vector<std::string> models;
    // Suggestions are a convenience: an unreadable folder offers none.
    (void)logic::failure_of(
        [&] { models = store::freeradio::free_models(context_.repo(), std_text(type->currentText())); });
    // clear() and addItem() change the edit text on the way; without the blocker model_changed()
    // would see a foreign model and drop the station.
    const QSignalBlocker blocker(model);
    model->clear();
    for (const std::string& name : models) model->addItem(qt_text(name));
    kit::set_combo_text(model, kept);
}

// Brings band, mode and suggestions in line with the kind. A kind without radio values shows "N/A"
// in both fields.
void FreePage::type_changed() {
    std::pair<std::string, std::string> values{"N/A", "N/A"};
    (void)logic::failure_of([&] { values = store::logfile::radio_values(std_text(type->currentText())); });
    band->setText(qt_text(values.first));
    mode->setText(qt_text(values.second));
    refresh_model_suggestions(model->currentText());
    // Compared with the SET kind, so a change signal that leaves the same kind selected keeps the
    // station.
    if (!loading_ && station_ && station_->kind != std_text(type->currentText())) unset_station();
}

void FreePage::model_changed() {
    if (loading_ || !station_) return;
    // Trimmed before comparing, so a blank typed after the model name does not drop the station,
    // while one more letter does.
    const std::string typed(store::kit::text::trim(std_text(model->currentText())));
    if (typed != station_->model) unset_station();
}

void FreePage::unset_station() {
    // What the station box shows is what a record would use, or nothing is recorded.
    station_.reset();
    entry_group->setEnabled(false);
    path->setText(qt_text(SET_PROMPT));
    // The writers belong to the station just dropped, so they go with it; the window is then told
    // that there is no current log.
    context_.replace_writers({});
    context_.current_log_changed();
}

void FreePage::set_station() { activate_station(true); }

// Checks the inputs, updates the tab, makes the log, and only then sets the station and loads its
// logs. `save_now` is false when a tab is being loaded. Returns false after input that does not
// validate or a log that cannot be made.
bool FreePage::activate_station(bool save_now) {
    const QString typed = own->text();
    // Filled aside, so input that fails the checks leaves an earlier station in force.
    FreeStation next;
    if (const auto failure = logic::failure_of([&] {
            next.call = store::logfile::validate_free_call(std_text(typed), OWN_TITLE);
            next.model = store::logfile::validate_model(std_text(model->currentText()));
            // The kind is then passed to radio_values only for its check; the values themselves
            // are not needed here.
            next.kind = std_text(type->currentText());
            (void)store::logfile::radio_values(next.kind);
        })) {
        context_.prompter().tell(kit::Tone::warning, STATION_TITLE, failure->message);
        return false;
    }
    if (qt_text(next.call) != typed && has_katakana(typed))
        context_.prompter().tell(kit::Tone::information, STATION_TITLE, HIRAGANA_NOTICE);
    {
        // Writing the checked model back must not run model_changed(), which would compare it with
        // the station still in force.
        const QSignalBlocker blocker(model);
        own->setText(qt_text(next.call));
        kit::set_combo_text(model, qt_text(next.model));
    }
    // The context's station is the amateur one. This page keeps its own in station_, so the
    // amateur services must find none.
    context_.set_station(std::nullopt);

    // The tab is written only when it is of this page's kind. This comes before the save below, so
    // that the saved settings carry the new station; it also stands when making the log fails.
    if (context_.active_kind() == kind()) {
        if (store::settings::Workspace* tab = context_.active_tab()) {
            tab->call = next.call;
            tab->free_type = next.kind;
            tab->model = next.model;
            tab->my_qth = std_text(my_qth->text());
            context_.retitle_active_tab();
        }
    }
    // Without its year's log the station cannot record: it stays unset.
    if (const auto failure = logic::failure_of([&] {
            (void)store::freeradio::ensure_free_logbook(context_.repo(), next.call, next.kind, next.model,
                                                        context_.today_jst());
        })) {
        unset_station();
        context_.prompter().tell(kit::Tone::warning, CREATE_TITLE, failure->message);
        return false;
    }
    // Set only now that the log exists, and before reload_logs(), which does nothing without a
    // station.
    station_ = next;
    entry_group->setEnabled(true);
    if (save_now) {
        // A failed save of the settings is only told: the station stays set and contacts can be
        // recorded.
        if (const auto failure = logic::failure_of([&] { context_.save_settings(); })) {
            context_.prompter().tell(kit::Tone::warning, SETTINGS_TITLE, failure->message);
        }
    }
    reload_logs();
    call->setFocus(Qt::OtherFocusReason);
    return true;
}

void FreePage::reload_logs() {
    // The context holds the writers of the active tab, so a page whose kind is not active must not
    // replace them.
    if (!station_ || context_.active_kind() != kind()) return;
    store::storage::Repository& repo = context_.repo();
    const auto failure = logic::failure_of([&] {
        // Interrupted changes are finished before the logs are listed and read.
        repo.recover();
        // Made sure of again here, not only at SET, because today's date may have moved on to
        // another log since.
        const fs::path current = store::freeradio::ensure_free_logbook(repo, station_->call, station_->kind,
                                                                       station_->model, context_.today_jst());
        store::search::SessionMap writers;
        const auto add = [&](const fs::path& log) {
            // Opens through the repository directly, unlike the amateur reload, which goes through
            // the cache of parsed logs.
            auto session = std::make_shared<store::storage::Session>(repo.open(log));
            writers.emplace_back(session->path, std::move(session));
        };
        for (const fs::path& log :
             store::freeradio::free_files(repo, station_->call, station_->kind, station_->model)) {
            add(log);
        }
        // Adds today's log when the listing did not bring it, without opening a second writer for
        // one already there.
        if (!logic::find_writer(writers, current)) add(current);
        // Reached only when every log opened; a failure before this keeps the former writers.
        context_.replace_writers(std::move(writers));
    });
    if (failure) {
        context_.prompter().tell(kit::Tone::warning, RELOAD_TITLE, failure->message);
        return;
    }
    // The recovery above may have kept backups of displaced changes. Their note is handed out
    // once, so it is shown here.
    add_status_note(*status, context_.take_recovery_note());
    update_path();
    search_history();
}

void FreePage::update_path() {
    if (!station_) return;
    // Stays empty when the date text makes no path, and the label then says so instead of showing
    // an outdated path.
    std::optional<fs::path> target;
    (void)logic::failure_of([&] {
        std::string day(store::kit::text::trim(std_text(date->text())));
        // A blank date stands for today, as it is before RETURN has stamped the contact.
        if (day.empty()) day = context_.today_jst();
        target = store::freeradio::free_path(context_.repo(), station_->call, station_->kind, station_->model,
                                             day);
    });
    path->setText(target ? kit::path_text(*target) : qt_text(logic::BAD_DATE_PATH));
    context_.current_log_changed();
}

// ---- a contact ----------------------------------------------------------------------------------

void FreePage::start_qso() {
    // Without a station or a callsign RETURN only puts the focus back into the call field.
    if (!station_ || store::kit::text::trim(std_text(call->text())).empty()) {
        call->setFocus(Qt::OtherFocusReason);
        return;
    }
    std::string normalized;
    if (const auto failure = logic::failure_of(
            [&] { normalized = store::logfile::validate_free_call(std_text(call->text()), OTHER_TITLE); })) {
        // Nothing has been cleared yet, so a callsign that fails the check leaves the other fields
        // as they were.
        context_.prompter().tell(kit::Tone::warning, logic::INPUT_CHECK_TITLE, failure->message);
        return;
    }
    call->setText(qt_text(normalized));
    // Date and time come from one reading of the clock, so a contact started at midnight cannot
    // mix two days.
    const auto [day, minute] = logic::jst_date_time(context_.now());
    date->setText(qt_text(day));
    time->setText(qt_text(minute));
    sent->setText(QStringLiteral("59"));
    received->setText(QStringLiteral("59"));
    // Clears what belongs to the other station. MY QTH stays, since it is kept with the tab and
    // holds for the next contact too.
    his_qth->clear();
    code->clear();
    remarks->clear();
    // Needs the date set above, because the path is made from the date field.
    update_path();
    search_history();
    his_qth->setFocus(Qt::OtherFocusReason);
}

void FreePage::record() {
    if (!station_) return;
    // A copy, so that path, band and mode come from one station throughout the save, including
    // while its question is open.
    const FreeStation station = *station_;
    fs::path target;
    std::string saved_call;
    bool written = false;
    // Validation, path and append share one failure check, so whatever goes wrong in them ends in
    // the same dialog with the fields still filled.
    const auto failure = logic::failure_of([&] {
        // The band and mode of the SET kind, which the station box shows.
        const auto [kind_band, kind_mode] = store::logfile::radio_values(station.kind);
        store::logfile::FreeQSO contact(
            std_text(date->text()), std_text(time->text()), kind_band, kind_mode, std_text(call->text()),
            std_text(sent->text()), std_text(received->text()), std_text(his_qth->text()),
            std_text(my_qth->text()), std_text(remarks->text()), std_text(code->text()));
        contact.validate();
        // Read after validate(), as is the date for the path, so that both come from a contact
        // that passed the checks.
        saved_call = contact.call;
        target = store::freeradio::free_path(context_.repo(), station.call, station.kind, station.model,
                                             contact.date);
        const RecordSave saved = context_.append_record_safely(target, contact, [this] { reload_logs(); });
        written = saved.written;
        // Set after append_record_safely() has run any reload, so the reason for not saving is the
        // line that remains.
        if (!saved.written) status->setText(qt_text(saved.status));
    });
    if (failure) {
        context_.prompter().tell(kit::Tone::warning, logic::SAVE_FAILED_TITLE, failure->message);
        return;
    }
    // After a declined save or a reload the fields stay filled, and the operator can press REC
    // again.
    if (!written) return;

    // The contact stands; what follows cannot undo it.
    std::string note;
    // A failure here only adds to the status line; reporting it as a failed save would invite
    // recording the same contact twice.
    if (const auto settings_failure = logic::failure_of([&] { context_.save_settings(); })) {
        note = std::string(FREE_TAB_NOT_SAVED) + settings_failure->message;
    }
    if (std::string displaced = context_.take_displaced_note(target); !displaced.empty())
        note += "\n" + displaced;
    status->setText(qt_text(logic::saved_status(saved_call, target, note)));
    // Has to run before the fields are cleared: it searches for the text in the call field and so
    // shows the contact just written.
    search_history();
    // The reports are not cleared here because start_qso() sets them back to 59; MY QTH is kept
    // for the next contact.
    for (QLineEdit* field : {call, his_qth, code, remarks, date, time}) field->clear();
    call->setFocus(Qt::OtherFocusReason);
}

// ---- history ------------------------------------------------------------------------------------

void FreePage::clear_history(std::string_view summary_text) {
    // The hits and the table are emptied together, as a table row is used as an index into
    // visible_hits_.
    visible_hits_.clear();
    fill_history_table(history, {});
    summary->setText(qt_text(summary_text));
    overflow->setText(qt_text(ALL_KINDS_SHOWN));
}

// Searches for the text in the call field and fills table, summary and overflow line. Blank text
// restores the prompt instead of searching.
void FreePage::search_history() {
    if (!station_) return;
    const std::string typed(store::kit::text::trim(std_text(call->text())));
    if (typed.empty()) {
        clear_history(HISTORY_PROMPT);
        return;
    }
    // Starts as the typed text, so that the summary can name it with a count of 0 when it does not
    // validate as a callsign.
    std::string shown_call = typed;
    std::vector<store::search::Hit> hits;
    // A text that is no callsign gives no hits; logs that cannot be read say so, as the amateur pages do.
    std::optional<logic::Failure> unreadable;
    const bool searchable =
        !logic::failure_of([&] { shown_call = store::logfile::validate_free_call(typed, OTHER_TITLE); });
    if (searchable) {
        unreadable = logic::failure_of([&] {
            store::freeradio::FreeCriteria criteria;
            // Only the two callsigns are given. Leaving out kind and model is what makes the
            // search run across all kinds.
            criteria.own = station_->call;
            criteria.call = shown_call;
            store::search::Results found = store::freeradio::free_search(context_.repo(), criteria);
            // Taken before the check below throws, so hits from the logs that could be read still
            // reach the table under the failure message.
            hits = std::move(found.hits);
            // A log that cannot be read at all leaves the history incomplete: no count is shown.
            if (!found.unreadable.empty()) throw store::kit::StorageError(found.unreadable.front());
        });
    }
    // Counted before the list is cut: with 35 hits the table shows 20 rows, the summary says 35,
    // and the overflow line gets both numbers.
    const std::size_t total = hits.size();
    if (hits.size() > SHOWN_HITS) hits.resize(SHOWN_HITS);
    std::vector<std::vector<std::string>> cells;
    for (const store::search::Hit& hit : hits) {
        const store::logfile::QSO q = hit.qso();
        // Same order as the headings set in build(); the reports are joined, for example "59 /
        // 57".
        cells.push_back({q.call, q.date + " " + q.time, hit.free_kind(), q.sent + " / " + q.received,
                         q.his_qth, q.remarks, q.code});
    }
    // Moved only after the cells are built, since the loop above reads `hits`; from here on
    // visible_hits_ gives the number of rows.
    visible_hits_ = std::move(hits);
    fill_history_table(history, cells);
    if (unreadable) {
        const QString failed = qt_text(std::string(logic::HISTORY_FAILED_PREFIX) + unreadable->message);
        summary->setText(failed);
        status->setText(failed);
    } else {
        summary->setText(qt_text(shown_call + " *\u3000過去交信 " + std::to_string(total) + "件"));
    }
    show_history_overflow(overflow, total, visible_hits_.size(), ALL_KINDS_SHOWN);
}

void FreePage::show_free_history_detail(int row) {
    // A negative row asks for the table's current row. That is -1 when nothing is selected, which
    // the next check turns away.
    if (row < 0) row = history->currentRow();
    const auto& detail = context_.services().free_history_detail;
    if (row < 0 || static_cast<std::size_t>(row) >= visible_hits_.size() || !detail) return;
    // After a saved change the logs are opened afresh, which also searches again and replaces the
    // hits.
    if (detail(visible_hits_[static_cast<std::size_t>(row)])) reload_logs();
}

// ---- the tab ------------------------------------------------------------------------------------

void FreePage::take_station(const std::string& call) {
    // Goes through the same steps as a typed callsign and SET, with the kind and model the page
    // shows at that moment.
    own->setText(qt_text(call));
    set_station();
}

void FreePage::load_workspace(const store::settings::Workspace& tab, bool /*initial*/) {
    // Set for the whole load: filling the fields must not drop a station, and store_workspace()
    // must not write half-filled fields into a tab.
    loading_ = true;
    station_.reset();
    own->setText(qt_text(text_or(tab.call)));
    {
        const QSignalBlocker blocker(type);
        // A kind that is not in the list gives -1, which becomes 0 and so selects the first kind;
        // a tab without a kind takes the default.
        type->setCurrentIndex(
            std::max(0, type->findText(qt_text(text_or(tab.free_type, store::settings::DEFAULT_FREE_TYPE)))));
    }
    refresh_model_suggestions(qt_text(text_or(tab.model)));
    // The refresh above reads an empty name as "keep the current text", which would leave the
    // previous tab's model in the box, so it is blanked here.
    if (text_or(tab.model).empty()) {
        const QSignalBlocker blocker(model);
        kit::set_combo_text(model, QString());
    }
    my_qth->setText(qt_text(text_or(tab.my_qth)));
    for (QLineEdit* field : {call, date, time, his_qth, code, remarks}) field->clear();
    sent->setText(QStringLiteral("59"));
    received->setText(QStringLiteral("59"));
    // The kind's signal was blocked above, so band and mode are brought in line by this direct
    // call.
    type_changed();
    if (!store::kit::text::trim(std_text(own->text())).empty()) {
        // Nothing is saved here, as the values have just come from the tab.
        activate_station(false);
    } else {
        // A tab without an own callsign starts as before SET: entry disabled, prompts shown and
        // the focus in the own field.
        entry_group->setEnabled(false);
        path->setText(qt_text(SET_PROMPT));
        clear_history(HISTORY_PROMPT);
        own->setFocus(Qt::OtherFocusReason);
    }
    loading_ = false;
}

// Takes the fields as they stand, trimmed but not validated, so a station typed without SET is
// kept with the tab too. MY QTH is stored exactly as typed.
void FreePage::store_workspace(store::settings::Workspace& tab) const {
    if (loading_) return;
    tab.call = std::string(store::kit::text::trim(std_text(own->text())));
    tab.free_type = std_text(type->currentText());
    tab.model = std::string(store::kit::text::trim(std_text(model->currentText())));
    tab.my_qth = std_text(my_qth->text());
}

}  // namespace kavlo::app::entry
