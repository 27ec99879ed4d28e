/*
 * Builds the entry form and history list of one kind of amateur contact, and carries a contact
 * from the typed callsign to the saved log. The station must be set first: until then the form is
 * disabled and searches return at once. Return on the callsign stamps the time, clears the last
 * contact and lists earlier ones; Return in the other fields walks on until the step is to record.
 * Recording validates, asks, saves and readies the callsign field again. Fields are addressed by
 * string keys, and loading_ keeps handlers from saving while a tab is being loaded.
 */
#include "app/entry/standard/standard_page.h"

#include <QtWidgets/QCheckBox>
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
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>

#include "app/dialogs/location_suggest.h"
#include "app/dialogs/location_ui.h"
#include "app/entry/entry_context.h"
#include "app/entry/history_list.h"
#include "app/entry/page_helpers.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_feedback.h"
#include "app/kit/input_guard.h"
#include "app/kit/path_label.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/entry_logic.h"
#include "app/logic/failures.h"
#include "app/logic/main_window_settings.h"
#include "app/logic/save_policy.h"
#include "app/logic/workspace_tabs.h"
#include "store/kit/errors.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/mode_text.h"
#include "store/logfile/model.h"
#include "store/refdata/countries.h"
#include "store/storage/repository.h"

namespace kavlo::app::entry {

namespace fs = std::filesystem;

namespace {

// A label row: the label left, an optional check box right.
QWidget* label_row(const QString& text, QCheckBox* check = nullptr) {
    // The zero margins keep the label in line with the plain labels of the neighbouring cells, and
    // the stretch pushes the check box to the right edge.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(kit::plain_label(text));
    layout->addStretch(1);
    if (check != nullptr) layout->addWidget(check);
    return row;
}

}  // namespace

StandardPage::StandardPage(EntryContext& context, const QString& status_text, QWidget* parent)
    : AmateurPage(context, "standardPage", parent) {
    build();
    status->setText(status_text);
}

// The order matters: the widgets are made first, then the preferences are applied, then the
// signals are connected. The switches can thus take their saved states without running the page's
// slots. The location suggestor comes last because it needs the finished fields.
void StandardPage::build() {
    // Parented at once, so that a failure while building (the location master) leaves nothing behind.
    auto* root = new QWidget(this);
    root->setObjectName(QStringLiteral("mainRoot"));
    QVBoxLayout* page = page_column(root);

    // ---- 自局・ログファイル -----------------------------------------------------------------------
    own = line_edit("own");
    suffix = line_edit("suffix", "任意：JP1220 など");
    set_button = kit::primary_button(QStringLiteral("SET"), [this] { set_station(); });
    page->addWidget(build_station_box(
        QStringLiteral("自局・ログファイル"), suffix, QStringLiteral("ログファイル付与文字"),
        logic::SET_STATION_PROMPT,
        QStringLiteral("現在の自局コールとログファイルを「ログ検索・編集」へ渡し、全件を表示します。")));

    // ---- 交信入力 ------------------------------------------------------------------------------
    entry_group = new QGroupBox(QStringLiteral("交信入力"));
    entry_group->setObjectName(QStringLiteral("entryGroup"));
    auto* entry = new QVBoxLayout(entry_group);
    // The fields scroll on their own on a low screen; the location and keep rows and the record button
    // stay in view below them.
    auto* fields = new QWidget;
    auto* form = new QVBoxLayout(fields);
    form->setContentsMargins(0, 0, 0, 0);
    add_call_row(*form, [this] { start_qso(); });

    date = line_edit("date");
    time = line_edit("time");
    band = combo_box("band", logic::STANDARD_BANDS);
    mode = combo_box("mode", logic::STANDARD_MODES);
    sub_check = new QCheckBox(QStringLiteral("Sub"));
    sub_check->setObjectName(QStringLiteral("subCheck"));
    sub_mode = combo_box("sub_mode");
    sub_mode->lineEdit()->setPlaceholderText(QStringLiteral("Sub"));
    // Hidden to match the unchecked Sub box; from here on toggle_sub_mode keeps the two in step.
    sub_mode->setVisible(false);
    sent = line_edit("sent");
    received = line_edit("received");
    his_qth = line_edit("his_qth", "GL・所在地を自由入力");
    code = line_edit("code");
    my_qth = line_edit("my_qth");
    remarks = line_edit("remarks", "BURO  hQSL.R  コンテストナンバー・メモなど");
    rmks2_check = new QCheckBox(QStringLiteral("RMKS2を表示"));
    rmks2_check->setObjectName(QStringLiteral("rmks2Check"));
    rmks2_label = kit::plain_label(QStringLiteral("RMKS2"));
    rmks2_label->setObjectName(QStringLiteral("rmks2Label"));
    rmks2 = line_edit("rmks2", "任意：追加メモ");
    rmks2_label->setVisible(false);
    rmks2->setVisible(false);

    auto* mode_field = new QWidget;
    auto* mode_row = new QHBoxLayout(mode_field);
    mode_row->setContentsMargins(0, 0, 0, 0);
    // The factors share the width 55 to 45 while both combos are shown; a hidden sub-mode takes no
    // room, so the mode combo then fills the whole cell.
    mode_row->addWidget(mode, 55);
    mode_row->addWidget(sub_mode, 45);

    auto* grid = new QGridLayout;
    int row = 0;
    // Puts a label in the current row and its field in the row below. The row is captured by
    // reference, so each finished pair of rows needs the step of 2: Date has its label in row 0
    // and its field in row 1, Band follows in rows 2 and 3, and RMKS2 ends in rows 12 and 13. The
    // spans of one line add up to the four columns, as 2 + 2 or 3 + 1.
    const auto place = [&](QWidget* label, QWidget* field, int column, int span) {
        grid->addWidget(label, row, column, 1, span);
        grid->addWidget(field, row + 1, column, 1, span);
    };
    place(kit::plain_label(QStringLiteral("Date")), date, 0, 2);
    place(kit::plain_label(QStringLiteral("Time · JST")), time, 2, 2);
    row += 2;
    place(kit::plain_label(QStringLiteral("Band · MHz")), band, 0, 2);
    place(label_row(QStringLiteral("Mode"), sub_check), mode_field, 2, 2);
    row += 2;
    place(kit::plain_label(QStringLiteral("His RST（送信）")), sent, 0, 2);
    place(kit::plain_label(QStringLiteral("My RST（受信）")), received, 2, 2);
    row += 2;
    place(kit::plain_label(QStringLiteral("His QTH")), his_qth, 0, 3);
    place(kit::plain_label(QStringLiteral("JCC / JCG")), code, 3, 1);
    row += 2;
    place(kit::plain_label(QStringLiteral("My QTH")), my_qth, 0, 4);
    row += 2;
    place(label_row(QStringLiteral("RMKS"), rmks2_check), remarks, 0, 4);
    row += 2;
    place(rmks2_label, rmks2, 0, 4);
    for (int column = 0; column < 4; ++column) grid->setColumnStretch(column, 1);
    // Labels close above their fields, so that the form with RMKS2 still fits a 1200×800 window.
    grid->setVerticalSpacing(2);
    form->addLayout(grid);
    entry->addWidget(field_scroller(fields));

    location_assist = new QCheckBox(QStringLiteral("所在地補助"));
    location_assist->setObjectName(QStringLiteral("locationAssist"));
    his_location = kit::button(QStringLiteral("HIS QTH所在地"), [this] { location(true); });
    his_location->setObjectName(QStringLiteral("hisLocation"));
    my_location = kit::button(QStringLiteral("MY QTH所在地"), [this] { location(false); });
    my_location->setObjectName(QStringLiteral("myLocation"));
    auto* location_row = new QHBoxLayout;
    location_row->addWidget(location_assist);
    location_row->addWidget(his_location);
    location_row->addWidget(my_location);
    location_row->addStretch(1);
    entry->addLayout(location_row);

    keep_band = new QCheckBox(QStringLiteral("バンドを維持"));
    keep_band->setObjectName(QStringLiteral("keepBand"));
    keep_mode = new QCheckBox(QStringLiteral("モードを維持"));
    keep_mode->setObjectName(QStringLiteral("keepMode"));
    auto_rst = new QCheckBox(QStringLiteral("モードに応じてRSTを補助"));
    auto_rst->setObjectName(QStringLiteral("autoRst"));
    auto* keep_row = new QHBoxLayout;
    keep_row->addWidget(keep_band);
    keep_row->addWidget(keep_mode);
    keep_row->addWidget(auto_rst);
    keep_row->addStretch(1);
    entry->addLayout(keep_row);
    record_button = kit::primary_button(QStringLiteral("REC / RETURN\u3000記録"), [this] { record(); });
    entry->addWidget(record_button);
    entry->addStretch(1);
    // Nothing can be entered before activate_station has accepted a callsign and enabled the
    // group.
    entry_group->setEnabled(false);

    // ---- LogSearch -----------------------------------------------------------------------------
    QGroupBox* search_group =
        build_history(standard_history_headers(), logic::HISTORY_PROMPT, logic::HISTORY_LOADING, {});

    auto* columns = new QHBoxLayout;
    columns->addWidget(entry_group, 5);
    columns->addWidget(search_group, 6);
    page->addLayout(columns, 1);
    setWidget(root);

    // Tab walks the fields in the order Return does, then the record button; the switches of the label
    // rows and below come after, so that they never stand between two fields.
    chain_tab_order({own,           suffix,
                     set_button,    show_all,
                     call,          return_button,
                     date,          time,
                     band,          mode,
                     sub_mode,      sent,
                     received,      his_qth,
                     code,          my_qth,
                     remarks,       rmks2,
                     record_button, sub_check,
                     rmks2_check,   location_assist,
                     his_location,  my_location,
                     keep_band,     keep_mode,
                     auto_rst,      limited,
                     history});

    // ---- switches from the settings -----------------------------------------------------------
    apply_preferences(context_.settings());

    // ---- behaviour (every slot guarded: see kit/unexpected_failure.h) ------------------------
    using kit::guarded;
    // The callsign is wired apart from the fields below, because Return on it starts a contact
    // instead of moving to the next field.
    wire_call([this] { start_qso(); });
    for (std::string_view key : {"date", "time", "band", "mode", "sub_mode", "sent", "received", "his_qth",
                                 "code", "my_qth", "remarks", "rmks2"}) {
        wire_field(key);
    }
    // The date chooses the log file, so the shown path follows each change of its text, typed or
    // set by code. While a tab loads, the clearing of the date must not do this.
    connect(date, &QLineEdit::textChanged, this, guarded([this] {
                if (context_.station() && !loading_) update_path();
            }));
    // Both combos feed the reports, since the mode is the two taken together. These signals also
    // fire when code sets the text, so setting the mode can overwrite the reports.
    connect(mode, &QComboBox::editTextChanged, this, guarded([this] { mode_changed(); }));
    connect(sub_mode, &QComboBox::editTextChanged, this, guarded([this] { mode_changed(); }));
    connect(sub_check, &QCheckBox::toggled, this,
            guarded([this](bool checked) { toggle_sub_mode(checked); }));
    connect(rmks2_check, &QCheckBox::toggled, this,
            guarded([this](bool checked) { rmks2_visibility_changed(checked); }));
    connect(limited, &QCheckBox::toggled, this, guarded([this] { search(); }));

    // ---- the location suggestions (a master that cannot be read stops the start) ------------------
    // Built after the fields are wired, so that the suggestor sees HIS QTH as the page finished it.
    suggestor = new dialogs::LocationSuggestor(context_.repo().root, his_qth, code);
    connect(location_assist, &QCheckBox::toggled, this, kit::guarded([this](bool on) {
                his_location->setEnabled(on);
                my_location->setEnabled(on);
                suggestor->set_enabled(on);
            }));

    // The preferences were applied before the toggle was connected, so its slot has not run yet;
    // the starting state is passed on by hand.
    const bool assist = location_assist->isChecked();
    his_location->setEnabled(assist);
    my_location->setEnabled(assist);
    suggestor->set_enabled(assist);
}

// Maps a field key to its widget, and an unknown key to null. Here "mode" is the main combo alone;
// text and set_text handle that key before they come here, so that it covers the sub-mode too. A
// new field needs its key here as well as in the list that build wires.
QWidget* StandardPage::field_widget(std::string_view key) const {
    if (key == "date") return date;
    if (key == "time") return time;
    if (key == "band") return band;
    if (key == "mode") return mode;
    if (key == "sub_mode") return sub_mode;
    if (key == "sent") return sent;
    if (key == "received") return received;
    if (key == "his_qth") return his_qth;
    if (key == "code") return code;
    if (key == "my_qth") return my_qth;
    if (key == "remarks") return remarks;
    if (key == "rmks2") return rmks2;
    if (key == "call") return call;
    if (key == "own") return own;
    if (key == "suffix") return suffix;
    return nullptr;
}

// A combo box has no Return signal of its own here, so its inner line edit is connected instead.
// The key is copied into a string that the slots own, as a view might not live as long as the
// connection. Return emits editingFinished as well, so field_finished can run more than once for a
// single key press.
void StandardPage::wire_field(std::string_view key) {
    QWidget* widget = field_widget(key);
    QLineEdit* editor = qobject_cast<QLineEdit*>(widget);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) editor = combo->lineEdit();
    const std::string name(key);
    connect(editor, &QLineEdit::editingFinished, this, kit::guarded([this, name] { field_finished(name); }));
    connect(editor, &QLineEdit::returnPressed, this, kit::guarded([this, name] { advance(name); }));
}

// For "mode" the value is put together from the main combo, the sub-mode and the Sub box; other
// keys give the text as it stands in the widget, and an unknown key gives an empty text.
QString StandardPage::text(std::string_view key) const {
    if (key == "mode") {
        return qt_text(store::logfile::mode_text::combine_mode_value(
            std_text(mode->currentText()), std_text(sub_mode->currentText()), sub_check->isChecked()));
    }
    QWidget* widget = field_widget(key);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
    if (auto* editor = qobject_cast<QLineEdit*>(widget)) return editor->text();
    return {};
}

// Setting the mode is the reverse of text("mode"): the value is split over both combos, and the
// Sub box is checked just when there is a qualifier. Each of the three steps may fire
// mode_changed, the first while the old sub-mode is still in place; the last change brings the
// reports in line with the whole value. A caller with its own reports must therefore set them
// afterwards.
void StandardPage::set_text(std::string_view key, const QString& value) {
    if (key == "mode") {
        const store::logfile::mode_text::ModeParts parts =
            store::logfile::mode_text::split_mode_value(std_text(value));
        kit::set_combo_text(mode, qt_text(parts.main));
        kit::set_combo_text(sub_mode, qt_text(parts.qualifier));
        sub_check->setChecked(!parts.qualifier.empty());
        return;
    }
    QWidget* widget = field_widget(key);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        kit::set_combo_text(combo, value);
    } else if (auto* editor = qobject_cast<QLineEdit*>(widget)) {
        editor->setText(value);
    }
}

void StandardPage::field_finished(std::string_view key) {
    // The mode field stands for the mode combo alone here; its sub-mode is a field of its own.
    QWidget* widget = field_widget(key);
    QString current;
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        current = combo->currentText();
    } else if (auto* editor = qobject_cast<QLineEdit*>(widget)) {
        current = editor->text();
    }
    const QString finished = qt_text(logic::finished_text(key, std_text(current)));
    // Text already in its finished form is not written again, which would move the cursor, drop
    // the undo history and, for a combo, could set off its handlers. This also makes a repeated
    // call for the same field harmless.
    if (finished == current) return;
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        kit::set_combo_text(combo, finished);
    } else if (auto* editor = qobject_cast<QLineEdit*>(widget)) {
        editor->setText(finished);
    }
}

// Return in a field: its text is finished first, because the next step may be record, which reads
// the fields at once.
void StandardPage::advance(std::string_view key) {
    field_finished(key);
    // The two switches go along so that the choice of the next field can take account of the
    // sub-mode and RMKS2, which are hidden while their boxes are unchecked.
    const std::string_view next = logic::next_field(key, sub_check->isChecked(), rmks2_check->isChecked());
    if (next == logic::RECORD) {
        record();
        return;
    }
    QWidget* target = field_widget(next);
    // A line edit that gets the focus for the Tab reason selects its whole text, so typing
    // replaces the old value; the sub-mode is selected explicitly.
    target->setFocus(Qt::TabFocusReason);
    if (next == "sub_mode") sub_mode->lineEdit()->selectAll();
}

// ---- station ------------------------------------------------------------------------------------

void StandardPage::set_station() { activate_station(true); }

// Makes the typed callsign the current station. A callsign that fails validation is reported and
// returns false before the context, the form or the tab has been touched. SET passes save as true,
// load_workspace as false; the flag is only handed on to finish_set, whose result is returned.
bool StandardPage::activate_station(bool save) {
    const std::string typed_suffix = std_text(suffix->text());
    std::string normalized;
    if (const auto failure = logic::failure_of(
            [&] { normalized = store::logfile::validate_station(std_text(own->text()), typed_suffix); })) {
        context_.prompter().tell(kit::Tone::warning, logic::STATION_TITLE, failure->message);
        return false;
    }
    context_.set_station(std::make_pair(normalized, typed_suffix));
    own->setText(qt_text(normalized));
    entry_group->setEnabled(true);

    // The active tab may belong to a page of another kind, whose saved values must not be
    // overwritten with this page's fields.
    if (context_.active_kind() == kind()) {
        if (store::settings::Workspace* tab = context_.active_tab()) {
            tab->call = normalized;
            tab->suffix = typed_suffix;
            tab->band = std_text(text("band"));
            tab->mode = std_text(text("mode"));
            tab->my_qth = std_text(text("my_qth"));
            context_.retitle_active_tab();
        }
    }
    return finish_set(save);
}

void StandardPage::reload_logs() { reload_station_logs(logic::LOG_CHECK_MESSAGE); }

// Shows the file that the typed date leads to. A date that gives no file, as happens halfway
// through typing, shows the bad-date text instead, and the context is told of the change in both
// cases.
void StandardPage::update_path() {
    if (!context_.station()) return;
    const std::optional<fs::path> target = context_.station_log(std_text(date->text()));
    path->setText(target ? kit::path_text(*target) : qt_text(logic::BAD_DATE_PATH));
    context_.current_log_changed();
}

// ---- a contact ----------------------------------------------------------------------------------

void StandardPage::start_qso() {
    // A blank callsign only brings the focus back; the fields of the last contact stay as they
    // are.
    if (store::kit::text::trim(std_text(call->text())).empty()) {
        call->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The acknowledgement is reset here at the start of a contact, whereas record calls
    // warn_blacklist again without resetting it.
    context_.forget_blacklist_ack();
    const std::string normalized = store::logfile::callsign(std_text(call->text()));
    call->setText(qt_text(normalized));
    // The stamp is the moment of the Return, not the moment a warning was closed.
    const auto [day, minute] = logic::jst_date_time(context_.now());
    context_.warn_blacklist(normalized);
    date->setText(qt_text(day));
    time->setText(qt_text(minute));
    // What belonged to the last contact goes. MY QTH stays, as do band and mode if their keep
    // boxes are checked, and the reports stay unless the report assist refills them below.
    his_qth->clear();
    code->clear();
    remarks->clear();
    rmks2->clear();
    if (!keep_band->isChecked()) kit::set_combo_text(band, QString());
    if (!keep_mode->isChecked()) set_text("mode", QString());
    // Called directly because a kept mode emits no change signal; without this, reports edited for
    // the last contact, say 57 instead of the default, would carry over to the new one.
    if (auto_rst->isChecked()) mode_changed();
    {
        // Runs after the clearing above, which would otherwise wipe out anything it fills in.
        // RMKS2 is handed over as a plain string, and the field is written only if that string
        // came back changed.
        std::string rmks2_text = std_text(rmks2->text());
        radio_autoset(band, remarks, rmks2_text);
        if (rmks2_text != std_text(rmks2->text())) rmks2->setText(qt_text(rmks2_text));
    }
    std::string note;
    if (location_assist->isChecked()) {
        // The country hint is a convenience: a failed lookup becomes a note in the status line and
        // the contact goes on. Without a hint HIS QTH stays empty and the note too.
        const auto failure = logic::failure_of([&] {
            if (const auto country = context_.country_hint(normalized)) {
                his_qth->setText(qt_text(country->country));
                note = logic::COUNTRY_NOTE;
            }
        });
        if (failure) note = std::string(logic::COUNTRY_FAILED_NOTE) + failure->message;
    }
    // Needed although the date has its own handler: setting the same text emits no signal, so a
    // second contact on the same day would not refresh the path.
    update_path();
    search();
    date->setFocus(Qt::OtherFocusReason);
    status->setText(qt_text(logic::started_status(normalized, note)));
}

// With the assist on, both reports get the default of the combined mode, replacing whatever was
// typed. A mode without a default clears them, so that a report of the former mode cannot remain.
// With the assist off they are left alone.
void StandardPage::mode_changed() {
    if (!auto_rst->isChecked()) return;
    const std::optional<std::string_view> report = store::logfile::default_rst(std_text(text("mode")));
    const QString value = report ? qt_text(*report) : QString();
    sent->setText(value);
    received->setText(value);
}

// The Sub box is part of the combined mode, so the reports are worked out again even if neither
// combo changed. The sub-mode's text is kept while hidden; text("mode") passes the unchecked box
// along with it.
void StandardPage::toggle_sub_mode(bool checked) {
    sub_mode->setVisible(checked);
    mode_changed();
}

// Hiding RMKS2 would leave text in a field nobody sees but record still reads, so a filled field
// is hidden only after a yes, and is cleared then. The visibility changes after the question, so a
// no leaves the field on screen.
void StandardPage::rmks2_visibility_changed(bool checked) {
    if (!checked && !rmks2->text().isEmpty()) {
        if (!kit::ask_yes_no(context_.prompter(), logic::RMKS2_HIDE_TITLE, logic::RMKS2_HIDE_TEXT, false)) {
            // The box is already unchecked at this point; blocking its signals lets it be checked
            // again without entering this slot a second time.
            const QSignalBlocker blocker(rmks2_check);
            rmks2_check->setChecked(true);
            return;
        }
        rmks2->clear();
    }
    rmks2_label->setVisible(checked);
    rmks2->setVisible(checked);
    // While a tab loads the change comes from the tab itself, and an active tab of another kind
    // has no part in it, so neither case saves.
    if (loading_ || context_.active_kind() != kind()) return;
    if (store::settings::Workspace* tab = context_.active_tab()) {
        tab->rmks2_visible = checked;
        // A failed save is only shown in the status line; the field and the tab in memory keep the
        // new state.
        if (const auto failure = logic::failure_of([&] { context_.save_settings(); })) {
            status->setText(qt_text(std::string(logic::TAB_SAVE_FAILED) + failure->message));
        }
    }
}

void StandardPage::record() {
    // The contact of the fields, or the field at fault.
    store::logfile::QSO contact;
    // The initialiser is positional, so its order must match the members of the input type: code
    // comes last, after both remarks. The mode is read through text to include the sub-mode. A
    // rejected value ends up in the failure along with the field it concerns.
    const auto invalid = logic::failure_of([&] {
        contact = logic::build_contact(
            {std_text(date->text()), std_text(time->text()), std_text(band->currentText()),
             std_text(text("mode")), std_text(call->text()), std_text(sent->text()),
             std_text(received->text()), std_text(his_qth->text()), std_text(my_qth->text()),
             std_text(remarks->text()), std_text(rmks2->text()), std_text(code->text())});
    });
    if (invalid) {
        context_.prompter().tell(kit::Tone::warning, logic::INPUT_CHECK_TITLE, invalid->message);
        // RMKS2 is offered as a target only while visible, since focus on a hidden field would
        // leave the operator without a cursor.
        kit::focus_field(invalid->field, {{"date", date},
                                          {"time", time},
                                          {"band", band},
                                          {"mode", mode},
                                          {"sent", sent},
                                          {"received", received},
                                          {"his_qth", his_qth},
                                          {"code", code},
                                          {"my_qth", my_qth},
                                          {"remarks", remarks},
                                          {"call", call},
                                          {"rmks2", rmks2->isVisible() ? rmks2 : nullptr}});
        return;
    }
    // The validated values go back into the form before anything is asked, so the operator judges
    // what will be saved. They stay there if the record is then cancelled.
    call->setText(qt_text(contact.call));
    date->setText(qt_text(contact.date));
    time->setText(qt_text(contact.time));
    kit::set_combo_text(band, qt_text(contact.band));
    // The mode first: with the report assist on, a changed mode refills the reports, which the
    // validated ones then overwrite.
    set_text("mode", qt_text(contact.mode));
    sent->setText(qt_text(contact.sent));
    received->setText(qt_text(contact.received));
    code->setText(qt_text(contact.code));

    // Advisories and questions: nothing is written unless the operator goes on.
    context_.warn_blacklist(contact.call);
    // Only a normal time leads to the confirmation question, and only if the setting asks for it;
    // current and keep go straight on to the save. Cancel, like a no to the question, leaves the
    // form filled for another try.
    switch (check_record_time(contact, date, time)) {
        case logic::RecordTimeResult::cancel:
            return;
        case logic::RecordTimeResult::normal:
            if (store::settings::flag(context_.settings(), store::settings::Flag::confirm_record) &&
                !kit::ask_yes_no(context_.prompter(), logic::RECORD_CONFIRM_TITLE,
                                 logic::record_question(contact), true)) {
                return;
            }
            break;
        case logic::RecordTimeResult::current:
        case logic::RecordTimeResult::keep:
            break;
    }

    // The save, into the file of the contact's own year.
    const std::optional<fs::path> target = save_contact(contact);
    // Without a target there is no saved contact to show, so the fields are kept and record can be
    // tried again.
    if (!target) return;

    // The record stands; what follows cannot undo it.
    show_recorded(contact.call, *target, logic::SETTINGS_NOT_SAVED_NOTE);
    // Only these three are cleared now. Date, time, reports and remarks of the saved contact stay
    // readable until start_qso replaces or clears them.
    call->clear();
    his_qth->clear();
    code->clear();
    call->setFocus(Qt::OtherFocusReason);
}

// ---- location -----------------------------------------------------------------------------------

void StandardPage::location(bool his) {
    // One path serves both buttons: HIS starts the dialog from the typed JCC / JCG code and also
    // takes a code back, while MY starts from an empty code and changes the location text alone.
    QLineEdit* target = his ? his_qth : my_qth;
    std::unique_ptr<dialogs::LocationDialog> dialog;
    // Building the dialog can fail, so it is made inside failure_of; the operator gets a warning
    // and the field keeps its text.
    if (const auto failure = logic::failure_of([&] {
            dialog = std::make_unique<dialogs::LocationDialog>(context_.repo().root, context_.prompter(),
                                                               his ? code->text() : QString(), this, !his);
        })) {
        context_.prompter().tell(kit::Tone::warning, dialogs::LOCATION_DB_TITLE, failure->message);
        return;
    }
    if (kit::exec_dialog(*dialog) != QDialog::Accepted || !dialog->result_value) return;
    // The binding holds a copy of the result, so both values outlive the dialog, which is
    // destroyed before the question below can appear.
    const auto [qth, place_code] = *dialog->result_value;
    dialog.reset();
    const std::string old = std_text(target->text());
    const std::string replacement = store::logfile::preserve_grid(old, qth);
    // The question comes only when existing text would really change: an empty field is filled at
    // once, and an identical replacement passes without asking. A no leaves the code untouched
    // too.
    if (!old.empty() && old != replacement &&
        !kit::ask_yes_no(context_.prompter(), "所在地の反映",
                         "既存の所在地を置き換えますか？\nGLは保持します。", false)) {
        return;
    }
    target->setText(qt_text(replacement));
    if (his) code->setText(qt_text(place_code));
}

// ---- history ------------------------------------------------------------------------------------

void StandardPage::search() {
    // Lists the earlier contacts of the callsign's base form. Without a station there are no logs
    // to look in, and if refreshing them fails the search ends before the list is filled.
    if (!context_.station()) return;
    const std::string base = logic::callsign_base(std_text(call->text()));
    // An empty call lists nothing, so the logs need not be read for it.
    if (base.empty()) {
        show_no_history(logic::HISTORY_PROMPT, logic::HISTORY_ALL_SHOWN);
        return;
    }
    if (!refresh_history()) return;
    logic::HistoryFilter filter;
    // The suffix comes from the station as last set, not from the suffix field, so an edit there
    // has no effect on the list until SET.
    if (limited->isChecked()) {
        filter.suffix = context_.station()->second;
        filter.year = logic::history_year(std_text(date->text()), context_.today_jst());
    }
    show_history(base, filter, standard_history_cells, logic::HISTORY_PROMPT, logic::HISTORY_ALL_SHOWN);
}

// ---- the tab ------------------------------------------------------------------------------------

void StandardPage::load_workspace(const store::settings::Workspace& tab, bool initial) {
    // Until this is reset at the end, the fields hold a mix of the old tab and the new one; the
    // flag keeps store_workspace and the date handler from acting on that mix.
    loading_ = true;
    own->setText(qt_text(text_or(tab.call)));
    suffix->setText(qt_text(text_or(tab.suffix)));
    kit::set_combo_text(band, qt_text(text_or(tab.band, store::settings::kind_row(kind()).band)));
    set_text("mode", qt_text(text_or(tab.mode, store::settings::kind_row(kind()).mode)));
    my_qth->setText(qt_text(text_or(tab.my_qth)));
    // These belong to a single contact and not to the tab, so they start empty. RMKS2 is emptied
    // whether or not the tab shows it.
    for (QLineEdit* field : {call, date, time, his_qth, code, remarks, rmks2}) field->clear();
    {
        // With signals on, the box would run its slot, which is meant for a click by the operator.
        // As the slot is skipped, the label and field are shown or hidden by hand below.
        const QSignalBlocker blocker(rmks2_check);
        rmks2_check->setChecked(tab.rmks2_visible.value_or(false));
    }
    rmks2_label->setVisible(rmks2_check->isChecked());
    rmks2->setVisible(rmks2_check->isChecked());
    // If the new tab has the same mode as the old one no signal fires, and the old tab's reports
    // would remain.
    mode_changed();
    {
        // Blocked because the box starts a search, and at this point the context may still hold
        // the station of the previous tab.
        const QSignalBlocker blocker(limited);
        limited->setChecked(tab.limited.value_or(false));
    }
    // A tab with a callsign goes through the same validation as SET, but without asking finish_set
    // to save; a blank one shows the prompt to set a station.
    if (!store::kit::text::trim(std_text(own->text())).empty()) {
        activate_station(false);
    } else {
        show_unset_station(logic::SET_STATION_PROMPT);
    }
    // The first load leaves the focus where it is; later ones put the cursor on the callsign.
    if (!initial) call->setFocus(Qt::OtherFocusReason);
    loading_ = false;
}

void StandardPage::store_workspace(store::settings::Workspace& tab) const {
    if (loading_) return;
    // Trimmed and upper-cased but not validated, so a callsign that was typed without SET is kept
    // with the tab as well.
    tab.call = store::kit::text::to_upper(store::kit::text::trim(std_text(own->text())));
    tab.suffix = std_text(suffix->text());
    tab.band = std_text(text("band"));
    tab.mode = std_text(text("mode"));
    tab.my_qth = std_text(my_qth->text());
    tab.limited = limited->isChecked();
    tab.rmks2_visible = rmks2_check->isChecked();
}

std::string StandardPage::entry_date() const { return std_text(date->text()); }

// Counterpart of apply_preferences: the same four switches are read here and set there, so a new
// switch has to be added to both.
void StandardPage::page_settings(logic::PageSettings& values) const {
    values.keep_band = keep_band->isChecked();
    values.keep_mode = keep_mode->isChecked();
    values.auto_rst = auto_rst->isChecked();
    values.location_assist = location_assist->isChecked();
}

// On the call from build no slot is connected yet. On a later call a changed location switch runs
// its slot, which enables or disables the two location buttons and the suggestor.
void StandardPage::apply_preferences(const store::storage::Settings& settings) {
    location_assist->setChecked(store::settings::flag(settings, store::settings::Flag::location_assist));
    keep_band->setChecked(store::settings::flag(settings, store::settings::Flag::keep_band));
    keep_mode->setChecked(store::settings::flag(settings, store::settings::Flag::keep_mode));
    auto_rst->setChecked(store::settings::flag(settings, store::settings::Flag::auto_rst));
}

}  // namespace kavlo::app::entry
