/*
 * Runs a two-screen form that logs one radio contact at a time, next to a list of earlier contacts
 * with the other station. Activating a station unlocks the form; next_page checks the first
 * screen, stamps the date and time and opens the second, and record rebuilds the contact from the
 * widgets, asks the operator, saves it and resets the form. The state prepared_call_, qso_date_
 * and radio_rmks2_ carries the current contact between those steps, and reset_contact and
 * load_workspace clear all three together. While a tab is being put into the widgets, loading_
 * keeps mode_changed and store_workspace from copying half-loaded values back.
 */
#include "app/entry/easy/easy_page.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>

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
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/mode_text.h"
#include "store/logfile/model.h"
#include "store/logfile/record_time.h"
#include "store/refdata/countries.h"
#include "store/storage/repository.h"

namespace kavlo::app::entry {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PROMPT = "相手コールサインを入力して「次へ」";
constexpr std::string_view STATUS_TEXT = "EASY入力は2画面で交信を記録します。";
constexpr std::string_view LOG_CHECK_MESSAGE =
    "解釈できない行のあるファイルは保存できません。auditで行番号と理由を確認できます。";
constexpr std::string_view NO_DATE = "日付：----/--/--";
constexpr std::string_view TIME_TITLE = "EASY入力：記録時刻の確認";
constexpr std::string_view TIME_TEXT =
    "入力された時刻と現在時刻が5分以上違います。\nどの時刻で登録しますか？";
constexpr std::string_view CONFIRM_TITLE = "EASY入力：登録確認";
constexpr std::string_view TIME_CANCELLED = "記録を中止しました。時刻を確認してください。";
constexpr std::string_view TAB_NOT_SAVED = " ／ 交信は保存済みですが、タブ状態の保存に失敗しました: ";
// The limit handed to needs_confirmation. TIME_TEXT spells out the same 5 minutes for the
// operator, so change both together.
constexpr int TIME_QUESTION_MINUTES = 5;

// The text is escaped because the result is shown as rich text. It is also inserted last: an
// earlier place in the chain would let a "%2" or "%3" inside it be taken for a placeholder.
QString sized(const QString& text, int pixels, bool bold) {
    return QStringLiteral("<span style=\"font-size:%1px;%2\">%3</span>")
        .arg(pixels)
        .arg(bold ? QStringLiteral("font-weight:600;") : QString())
        .arg(text.toHtmlEscaped());
}

QLabel* heading(const QString& text, int pixels, bool bold = true) {
    auto* label = new QLabel(sized(text, pixels, bold));
    label->setTextFormat(Qt::RichText);
    return label;
}

void set_pixel_size(QWidget* widget, int pixels, bool bold) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    widget->setFont(font);
}

// Stands in for an empty report in the summary and the confirmation only; the contact itself keeps
// the empty string.
std::string shown_report(const std::string& report) { return report.empty() ? "—" : report; }

}  // namespace

EasyPage::EasyPage(EntryContext& context, QWidget* parent) : AmateurPage(context, "easyPage", parent) {
    build();
}

// Creates the widgets first and connects the signals at the end, so that filling the boxes here
// runs none of the handlers, which reach for widgets on both screens.
void EasyPage::build() {
    auto* root = new QWidget(this);
    root->setObjectName(QStringLiteral("mainRoot"));
    QVBoxLayout* page = page_column(root);

    // ---- 自局・ログファイル -----------------------------------------------------------------------
    own = line_edit("own");
    QFont own_font = own->font();
    own_font.setBold(true);
    own->setFont(own_font);
    set_button = kit::primary_button(QStringLiteral("SET"), [this] { set_station(); });
    page->addWidget(build_station_box(
        QStringLiteral("自局・ログファイル"), nullptr, {}, logic::SET_STATION_PROMPT,
        QStringLiteral("現在の自局コールとログファイルを「ログ検索・編集」へ渡し、全件を表示します。")));
    show_all->setFixedHeight(21);

    // ---- EASY入力: two screens ---------------------------------------------------------------------
    entry_group = new QGroupBox(QStringLiteral("EASY入力"));
    entry_group->setObjectName(QStringLiteral("entryGroup"));
    // The selector names this one box. A plain QGroupBox rule would cascade to the group boxes
    // nested on the second screen and frame them as well.
    entry_group->setStyleSheet(QStringLiteral("QGroupBox#entryGroup { border: 2px solid #6fa37d; }"));
    auto* entry = new QVBoxLayout(entry_group);
    screens = new QStackedWidget;
    screens->setObjectName(QStringLiteral("screens"));
    entry->addWidget(screens);

    // On each screen the fields scroll on their own on a low screen; the screen's button stays in view
    // below them.
    auto* first = new QWidget;
    auto* first_column = new QVBoxLayout(first);
    auto* first_fields = new QWidget;
    auto* first_form = new QVBoxLayout(first_fields);
    first_form->setContentsMargins(0, 0, 0, 0);
    first_form->addWidget(heading(QStringLiteral("1 / 2 ページ"), 17));
    band = combo_box("band", logic::STANDARD_BANDS);
    mode = combo_box("mode", logic::STANDARD_MODES);
    sub_check = new QCheckBox(QStringLiteral("Sub"));
    sub_check->setObjectName(QStringLiteral("subCheck"));
    sub_mode = combo_box("sub_mode");
    sub_mode->lineEdit()->setPlaceholderText(QStringLiteral("Sub"));
    // Stays hidden until toggle_sub_mode shows it, which follows the Sub checkbox.
    sub_mode->setVisible(false);
    auto* band_mode = new QGridLayout;
    band_mode->addWidget(kit::plain_label(QStringLiteral("バンド（MHz）")), 0, 0);
    band_mode->addWidget(band, 1, 0);
    band_mode->addWidget(kit::plain_label(QStringLiteral("モード")), 0, 1);
    auto* mode_row = new QHBoxLayout;
    mode_row->addWidget(mode, 55);
    mode_row->addWidget(sub_check);
    mode_row->addWidget(sub_mode, 45);
    band_mode->addLayout(mode_row, 1, 1);
    first_form->addLayout(band_mode);
    first_form->addWidget(heading(QStringLiteral("相手のコールサイン"), 19));
    call = line_edit("call", "JX1XXX");
    set_pixel_size(call, 24, true);
    first_form->addWidget(call);
    sent = line_edit("sent");
    received = line_edit("received");
    set_pixel_size(sent, 18, false);
    set_pixel_size(received, 18, false);
    auto* reports = new QGridLayout;
    reports->addWidget(kit::plain_label(QStringLiteral("送信RST")), 0, 0);
    reports->addWidget(kit::plain_label(QStringLiteral("受信RST")), 0, 1);
    reports->addWidget(sent, 1, 0);
    reports->addWidget(received, 1, 1);
    first_form->addLayout(reports);
    first_column->addWidget(field_scroller(first_fields));
    next_button = kit::primary_button(QStringLiteral("次へ"), [this] { next_page(); });
    set_pixel_size(next_button, 19, true);
    first_column->addWidget(next_button);
    first_column->addStretch(1);
    screens->addWidget(first);

    auto* second = new QWidget;
    auto* second_column = new QVBoxLayout(second);
    auto* top = new QHBoxLayout;
    back_button = kit::button(QStringLiteral("最初に戻る"), [this] { back_page(); });
    back_button->setObjectName(QStringLiteral("back"));
    top->addWidget(back_button);
    top->addWidget(heading(QStringLiteral("2 / 2 ページ"), 17));
    top->addStretch(1);
    second_column->addLayout(top);
    auto* second_fields = new QWidget;
    auto* second_form = new QVBoxLayout(second_fields);
    second_form->setContentsMargins(0, 0, 0, 0);
    auto* first_box = new QGroupBox(QStringLiteral("1 / 2 ページの入力内容"));
    auto* first_box_layout = new QVBoxLayout(first_box);
    first_summary = kit::plain_label(QString());
    first_summary->setObjectName(QStringLiteral("firstSummary"));
    first_box_layout->addWidget(first_summary);
    second_form->addWidget(first_box);
    auto* his_box = new QGroupBox(QStringLiteral("His QTH（相手の運用場所）"));
    auto* his_grid = new QGridLayout(his_box);
    code = line_edit("code");
    qth_button = kit::button(QStringLiteral("JCC/JCGから名称を入れる"), [this] { apply_qth_from_code(); });
    qth_button->setObjectName(QStringLiteral("qthFromCode"));
    // The lookup is an optional service. Without it the button is disabled, and
    // apply_qth_from_code makes the same check before calling it.
    qth_button->setEnabled(static_cast<bool>(context_.services().qth_from_code));
    his_qth = line_edit("his_qth", "相手の運用場所");
    his_grid->addWidget(kit::plain_label(QStringLiteral("JCC/JCG")), 0, 0);
    his_grid->addWidget(code, 0, 1);
    his_grid->addWidget(qth_button, 0, 2);
    his_grid->addWidget(kit::plain_label(QStringLiteral("名称")), 1, 0);
    his_grid->addWidget(his_qth, 1, 1, 1, 2);
    second_form->addWidget(his_box);
    auto* my_box = new QGroupBox(QStringLiteral("My QTH（自分の運用場所）"));
    auto* my_grid = new QGridLayout(my_box);
    my_qth = line_edit("my_qth", "自分の運用場所");
    my_grid->addWidget(kit::plain_label(QStringLiteral("名称")), 0, 0);
    my_grid->addWidget(my_qth, 0, 1);
    second_form->addWidget(my_box);
    second_form->addWidget(kit::plain_label(QStringLiteral("RMKS（メモ）")));
    remarks = line_edit("remarks", "QSL・メモなど");
    second_form->addWidget(remarks);
    auto* time_row = new QHBoxLayout;
    date_label = kit::plain_label(qt_text(NO_DATE));
    date_label->setObjectName(QStringLiteral("dateLabel"));
    time = line_edit("time");
    time->setFixedWidth(105);
    time_row->addWidget(date_label);
    time_row->addWidget(kit::plain_label(QStringLiteral("時刻（JST）")));
    time_row->addWidget(time);
    time_row->addStretch(1);
    second_form->addLayout(time_row);
    second_column->addWidget(field_scroller(second_fields));
    record_button = kit::primary_button(QStringLiteral("登録"), [this] { record(); });
    set_pixel_size(record_button, 20, true);
    second_column->addWidget(record_button);
    second_column->addStretch(1);
    screens->addWidget(second);
    // No contact can be entered before a station is set; activate_station enables the group once
    // the callsign has passed validation.
    entry_group->setEnabled(false);

    // ---- LogSearch -----------------------------------------------------------------------------
    QGroupBox* search_group =
        build_history(standard_history_headers(), PROMPT, logic::HISTORY_LOADING, STATUS_TEXT);

    auto* columns = new QHBoxLayout;
    columns->addWidget(entry_group, 5);
    columns->addWidget(search_group, 6);
    page->addLayout(columns, 1);
    setWidget(root);

    using kit::guarded;
    connect(sub_check, &QCheckBox::toggled, this, guarded([this](bool on) { toggle_sub_mode(on); }));
    // Typing and choosing from the list both change the edit text, so either one refreshes the
    // default reports. The same goes for text set by code unless its signals are blocked.
    connect(mode, &QComboBox::editTextChanged, this, guarded([this] { mode_changed(); }));
    connect(sub_mode, &QComboBox::editTextChanged, this, guarded([this] { mode_changed(); }));
    wire_call([this] { next_page(); });
    connect(limited, &QCheckBox::toggled, this, guarded([this] { search(); }));
    connect(time, &QLineEdit::editingFinished, this, guarded([this] {
                std::string normal;
                // A time that does not read stays as typed; the record names it.
                if (!logic::failure_of([&] { normal = store::logfile::time_text(std_text(time->text())); }))
                    time->setText(qt_text(normal));
            }));
    // Works like the time field: a code that cannot be normalised stays as typed. Calling setText
    // does not emit editingFinished, so the handler does not start itself again.
    connect(code, &QLineEdit::editingFinished, this, guarded([this] {
                std::string normal;
                if (!logic::failure_of([&] { normal = store::logfile::jccjcg_code(std_text(code->text())); }))
                    code->setText(qt_text(normal));
            }));
}

// The checkbox state is passed along because the qualifier box keeps its text while hidden; the
// text alone would not tell whether the qualifier is in use.
QString EasyPage::mode_value() const {
    return qt_text(store::logfile::mode_text::combine_mode_value(
        std_text(mode->currentText()), std_text(sub_mode->currentText()), sub_check->isChecked()));
}

// Splits a combined mode over the main box, the qualifier box and the checkbox. It ends in
// mode_changed, which overwrites both reports, so a caller that wants to keep typed reports must
// write them back afterwards, as next_page does.
void EasyPage::set_mode(const QString& value) {
    const store::logfile::mode_text::ModeParts parts =
        store::logfile::mode_text::split_mode_value(std_text(value));
    kit::set_combo_text(mode, qt_text(parts.main));
    kit::set_combo_text(sub_mode, qt_text(parts.qualifier));
    sub_check->setChecked(!parts.qualifier.empty());
    // A checkbox emits toggled only when its state changes. The direct call sets the visibility
    // and the reports even when the box already had the right state.
    toggle_sub_mode(sub_check->isChecked());
}

// Only the visibility changes, so a qualifier typed earlier comes back when the box is ticked
// again. The combined mode differs either way, hence the call to mode_changed.
void EasyPage::toggle_sub_mode(bool on) {
    sub_mode->setVisible(on);
    mode_changed();
}

void EasyPage::mode_changed() {
    // The EASY page always fills the mode's reports, whatever was typed.
    const std::optional<std::string_view> report = store::logfile::default_rst(std_text(mode_value()));
    // A mode without a default report empties both fields, so that no report of the previous mode
    // is left behind.
    const QString value = report ? qt_text(*report) : QString();
    sent->setText(value);
    received->setText(value);
    // While a tab loads, the boxes change one after the other and would yield a mix of old and new
    // mode. With a tab of another kind active, the value would land in a tab that does not belong
    // to this page.
    if (loading_ || context_.active_kind() != kind()) return;
    if (store::settings::Workspace* tab = context_.active_tab()) tab->mode = std_text(mode_value());
}

// ---- station ------------------------------------------------------------------------------------

void EasyPage::set_station() { activate_station(true); }

// Makes the typed callsign the current station. An invalid one is reported and leaves the station,
// the tab and the form as they were. SET passes true for save_now and load_workspace passes false,
// since a tab that was just loaded needs no saving.
bool EasyPage::activate_station(bool save_now) {
    std::string normalized;
    if (const auto failure = logic::failure_of([&] {
            normalized = store::logfile::validate_station(std_text(own->text()), std::string_view{});
        })) {
        context_.prompter().tell(kit::Tone::warning, logic::STATION_TITLE, failure->message);
        return false;
    }
    // The second half of the pair is the log suffix, which stays empty on this page; tab->suffix
    // below is set to match.
    context_.set_station(std::make_pair(normalized, std::string()));
    own->setText(qt_text(normalized));
    entry_group->setEnabled(true);
    // Copies the widgets into the active tab, so the band, mode and QTH must already hold that
    // tab's values when this runs during loading. The title is refreshed last because the callsign
    // has just changed.
    if (context_.active_kind() == kind()) {
        if (store::settings::Workspace* tab = context_.active_tab()) {
            tab->call = normalized;
            tab->suffix = "";
            tab->band = std::string(store::kit::text::trim(std_text(band->currentText())));
            tab->mode = std_text(mode_value());
            tab->my_qth = std_text(my_qth->text());
            context_.retitle_active_tab();
        }
    }
    return finish_set(save_now);
}

void EasyPage::reload_logs() { reload_station_logs(LOG_CHECK_MESSAGE); }

void EasyPage::update_path() {
    if (!context_.station()) return;
    const std::optional<fs::path> target = context_.station_log(qso_date_);
    // No target means that no log path could be made for the date, and a message takes its place.
    // The context is notified in both cases.
    path->setText(target ? kit::path_text(*target) : qt_text(logic::BAD_DATE_PATH));
    context_.current_log_changed();
}

// ---- the two screens ----------------------------------------------------------------------------

void EasyPage::next_page() {
    // Date and minute come from a single reading of the clock. With two readings around midnight,
    // a contact could get the old date together with 00:00.
    const std::pair<std::string, std::string> stamp = logic::jst_date_time(context_.now());
    const std::string& today = stamp.first;
    const std::string& minute = stamp.second;
    // This contact serves to check and normalise the first screen, with the current time filling
    // the fields that screen lacks. It is not the one that gets saved: record builds its own from
    // the widgets.
    store::logfile::QSO contact;
    if (const auto failure = logic::failure_of([&] {
            contact.date = today;
            contact.time = minute;
            contact.band = std::string(store::kit::text::trim(std_text(band->currentText())));
            contact.mode = std_text(mode_value());
            contact.call = store::logfile::callsign(std_text(call->text()));
            contact.sent = std::string(store::kit::text::trim(std_text(sent->text())));
            contact.received = std::string(store::kit::text::trim(std_text(received->text())));
            contact.validate();
        })) {
        context_.prompter().tell(kit::Tone::warning, logic::INPUT_CHECK_TITLE, failure->message);
        call->setFocus(Qt::OtherFocusReason);
        return;
    }
    // From here on the input is valid, and the normalised values replace what was typed, so that
    // record later reads the same text that was checked.
    call->setText(qt_text(contact.call));
    kit::set_combo_text(band, qt_text(contact.band));
    // The mode first: its default reports must not replace the reports typed on this screen.
    set_mode(qt_text(contact.mode));
    sent->setText(qt_text(contact.sent));
    received->setText(qt_text(contact.received));
    context_.warn_blacklist(contact.call);
    search();

    // Tells a new station from a return to the same one. If the operator goes back to correct a
    // report and presses the button again, the call equals prepared_call_ and the date, time, QTH,
    // code and remarks survive. Another call gets a new stamp and empty fields. My QTH is left
    // alone in both cases, since it describes the operator's own side.
    if (contact.call != prepared_call_) {
        prepared_call_ = contact.call;
        qso_date_ = today;
        time->setText(qt_text(minute));
        his_qth->clear();
        code->clear();
        remarks->clear();
        radio_rmks2_.clear();
        // The country is a proposal; a table that cannot be read proposes nothing.
        (void)logic::failure_of([&] {
            if (const auto country = context_.country_hint(contact.call))
                his_qth->setText(qt_text(country->country));
        });
    } else if (qso_date_.empty()) {
        qso_date_ = today;
        time->setText(qt_text(minute));
    }
    radio_autoset(band, remarks, radio_rmks2_);
    date_label->setText(QStringLiteral("日付：") + qt_text(qso_date_));
    // Built after radio_autoset, which is handed the band box, and therefore reads the band from
    // the widget instead of from the contact checked above.
    first_summary->setText(qt_text("相手：" + contact.call + "\nバンド：" + std_text(band->currentText()) +
                                   " MHz\u3000\u3000モード：" + std_text(mode_value()) + "\nRST：送信 " +
                                   shown_report(contact.sent) + " ／ 受信 " +
                                   shown_report(contact.received)));
    // The log path depends on qso_date_, so it is refreshed only after the date has been settled.
    update_path();
    screens->setCurrentIndex(1);
    code->setFocus(Qt::OtherFocusReason);
}

// Changes nothing but the screen and the focus. As prepared_call_ stays set, next_page can
// recognise the same contact when it is called again.
void EasyPage::back_page() {
    screens->setCurrentIndex(0);
    call->setFocus(Qt::OtherFocusReason);
}

void EasyPage::apply_qth_from_code() {
    if (!context_.services().qth_from_code) return;
    std::string name;
    if (const auto failure = logic::failure_of([&] {
            name = context_.services().qth_from_code(context_.repo().root, std_text(code->text()));
        })) {
        context_.prompter().tell(kit::Tone::warning, "JCC/JCG", failure->message);
        return;
    }
    // Reached only after a successful lookup; a failed one leaves the name already in the field
    // untouched.
    his_qth->setText(qt_text(name));
}

// Decides which time the contact is recorded with and asks only when it is too far from the
// present. For the current time the contact is changed in place; the other results leave it as it
// was.
EasyPage::TimeChoice EasyPage::time_choice(store::logfile::QSO& contact) {
    if (!store::logfile::needs_confirmation(contact.date, contact.time,
                                            store::logfile::to_jst(context_.now()), TIME_QUESTION_MINUTES)) {
        return TimeChoice::normal;
    }
    kit::Question question;
    question.tone = kit::Tone::question;
    question.title = TIME_TITLE;
    question.text = TIME_TEXT;
    // The answer is the position in this list, and the switch below relies on that order: 0
    // cancels, 1 takes the current time, 2 keeps the typed one. Cancel is both the default and the
    // escape choice, so a hasty key press records nothing.
    question.choices = {{"キャンセル", kit::Choice::Role::reject},
                        {"現時刻で登録", kit::Choice::Role::action},
                        {"入力された時刻で登録", kit::Choice::Role::action}};
    question.default_choice = 0;
    question.escape_choice = 0;
    switch (context_.prompter().ask(question)) {
        case 1: {
            // The moment the question closed is the moment the operator chose.
            auto [day, minute] = logic::jst_date_time(context_.now());
            // Both parts are replaced together. With a typed time of 23:50 and an answer at 00:10,
            // replacing the time alone would file the contact almost a whole day too early.
            contact.date = std::move(day);
            contact.time = std::move(minute);
            return TimeChoice::current;
        }
        case 2:
            return TimeChoice::keep;
        default:
            return TimeChoice::cancel;
    }
}

// Shows the contact as it will be saved. Unlike in the time question, the default is to register,
// so Return accepts, while escape still cancels.
bool EasyPage::confirm_record(const store::logfile::QSO& contact) {
    kit::Question question;
    question.tone = kit::Tone::question;
    question.title = CONFIRM_TITLE;
    question.text = contact.date + " " + contact.time + " JST\n" + contact.call + "\u3000" + contact.band +
                    " MHz\u3000" + contact.mode + "\nRST " + shown_report(contact.sent) + " / " +
                    shown_report(contact.received) + "\n\nこの内容で登録しますか？";
    question.choices = {{"キャンセル", kit::Choice::Role::reject}, {"登録", kit::Choice::Role::action}};
    question.default_choice = 1;
    question.escape_choice = 0;
    return context_.prompter().ask(question) == 1;
}

void EasyPage::record() {
    // The method is public, so it checks for itself that the second screen is showing; before
    // that, no contact has been through next_page.
    if (screens->currentIndex() != 1) return;
    const std::string date = qso_date_.empty() ? context_.today_jst() : qso_date_;
    store::logfile::QSO contact;
    if (const auto invalid = logic::failure_of([&] {
            // The values are matched by position and are nearly all plain text, so swapping two of
            // them would compile and store them in the wrong fields. Keep the order in step with
            // the type build_contact takes.
            contact = logic::build_contact(
                {date, std::string(store::kit::text::trim(std_text(time->text()))),
                 std::string(store::kit::text::trim(std_text(band->currentText()))), std_text(mode_value()),
                 std_text(call->text()), std::string(store::kit::text::trim(std_text(sent->text()))),
                 std::string(store::kit::text::trim(std_text(received->text()))), std_text(his_qth->text()),
                 std_text(my_qth->text()), std_text(remarks->text()), radio_rmks2_, std_text(code->text())});
        })) {
        context_.prompter().tell(kit::Tone::warning, logic::INPUT_CHECK_TITLE, invalid->message);
        return;
    }
    // The operator answers one question per contact. An ordinary time leads to the plain
    // confirmation, whereas choosing a time in the other question already counts as consent.
    // Cancelling there selects the time field, ready for correction.
    switch (time_choice(contact)) {
        case TimeChoice::cancel:
            status->setText(qt_text(TIME_CANCELLED));
            time->setFocus(Qt::OtherFocusReason);
            time->selectAll();
            return;
        case TimeChoice::normal:
            if (!confirm_record(contact)) return;
            break;
        case TimeChoice::current:
        case TimeChoice::keep:
            break;
    }

    // The EASY log has no suffix.
    const std::optional<fs::path> target = save_contact(contact, std::string_view{});
    // Without a target the method stops before the reset, so the whole entry stays on the screen
    // and can be registered again.
    if (!target) return;

    // The contact stands; what follows cannot undo it.
    context_.rebuild_rows();
    show_recorded(contact.call, *target, TAB_NOT_SAVED);
    reset_contact();
}

// Prepares the form for the next contact. Band, mode and My QTH stay, as they usually carry over
// from one contact to the next, and mode_changed puts the default reports back.
void EasyPage::reset_contact() {
    for (QLineEdit* field : {call, his_qth, code, remarks, time}) field->clear();
    radio_rmks2_.clear();
    qso_date_.clear();
    // Without this, working the same station twice in a row would look like a return to the old
    // contact, and next_page would skip the preparation for a new one.
    prepared_call_.clear();
    date_label->setText(qt_text(NO_DATE));
    mode_changed();
    screens->setCurrentIndex(0);
    update_path();
    call->setFocus(Qt::OtherFocusReason);
}

// ---- history ------------------------------------------------------------------------------------

void EasyPage::search() {
    // Needs a station, since the history comes from that station's logs, and gives up when
    // refresh_history reports false. Besides the checkbox, next_page calls it for each call that
    // passes the check.
    if (!context_.station()) return;
    if (!refresh_history()) return;
    const std::string base = logic::callsign_base(std_text(call->text()));
    logic::HistoryFilter filter;
    // With the box ticked, the list is narrowed to the log without a suffix and to one year,
    // worked out from the contact's date and today's. Otherwise the filter stays as constructed.
    if (limited->isChecked()) {
        filter.suffix = std::string();
        filter.year = logic::history_year(qso_date_, context_.today_jst());
    }
    show_history(base, filter, standard_history_cells, PROMPT, logic::HISTORY_ALL_SHOWN);
}

// ---- the tab ------------------------------------------------------------------------------------

std::string EasyPage::search_own() const {
    // The activated station takes precedence over the callsign stored in the tab, which serves
    // until a station is set. With neither, the result is empty.
    if (context_.station()) return context_.station()->first;
    const store::settings::Workspace* tab = context_.active_tab();
    return tab != nullptr ? text_or(tab->call) : std::string();
}

// Replaces the whole state of the page, including a contact in progress. The fields are filled
// before the station is activated, because activate_station reads them back into the active tab.
void EasyPage::load_workspace(const store::settings::Workspace& tab, bool /*initial*/) {
    loading_ = true;
    qso_date_.clear();
    prepared_call_.clear();
    radio_rmks2_.clear();
    screens->setCurrentIndex(0);
    own->setText(qt_text(text_or(tab.call)));
    // A tab that has no band or mode of its own starts with the defaults of its kind.
    kit::set_combo_text(band, qt_text(text_or(tab.band, store::settings::kind_row(kind()).band)));
    set_mode(qt_text(text_or(tab.mode, store::settings::kind_row(kind()).mode)));
    my_qth->setText(qt_text(text_or(tab.my_qth)));
    {
        // An unblocked change would start a search at once, while the page may still hold the
        // station of the previous tab.
        const QSignalBlocker blocker(limited);
        limited->setChecked(tab.limited.value_or(false));
    }
    for (QLineEdit* field : {call, his_qth, code, remarks, time}) field->clear();
    date_label->setText(qt_text(NO_DATE));
    mode_changed();
    // A blank callsign means the tab was never set up, so the page shows the prompt instead of
    // running into a validation warning.
    if (!store::kit::text::trim(std_text(own->text())).empty()) {
        activate_station(false);
    } else {
        show_unset_station(logic::SET_STATION_PROMPT);
    }
    loading_ = false;
}

void EasyPage::store_workspace(store::settings::Workspace& tab) const {
    // During loading the widgets hold a mix of two tabs, which must not be written over a stored
    // one.
    if (loading_) return;
    // The callsign is only trimmed and put in upper case, not validated, so an entry typed without
    // pressing SET is kept too: " jx1xxx " is stored as "JX1XXX".
    tab.call = store::kit::text::to_upper(store::kit::text::trim(std_text(own->text())));
    tab.band = std::string(store::kit::text::trim(std_text(band->currentText())));
    tab.mode = std_text(mode_value());
    tab.my_qth = std_text(my_qth->text());
    tab.limited = limited->isChecked();
}

}  // namespace kavlo::app::entry
