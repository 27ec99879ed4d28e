/*
 * Collects submitter details for a scored contest log, shows the resulting text and saves it.
 * enter() runs set_context(), which rebuilds the tabs when the format changes and refills what
 * follows from the log, rule and category. Editing a field calls invalidate(), which drops the
 * prepared plan and disables saving; prepare() makes a new plan and write() saves that plan.
 * fields_ pairs keys with widgets and serves reading, filling and remembering alike. Text typed
 * under one format or template is kept in cache_ while the page lives.
 */
#include "app/contest/submission_pane.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "app/contest/award_ui.h"
#include "app/contest/club_ui.h"
#include "app/contest/rule_source_ui.h"
#include "app/contest/template_dialogs.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/file_chooser.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/task_runner.h"
#include "app/logic/failures.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/rules/template_store.h"
#include "contest/wizard/submit_page.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"
#include "store/refdata/reference_lists.h"
#include "store/storage/repository.h"

namespace kavlo::contest {

namespace fs = std::filesystem;
using app::kit::qt_text;
using app::kit::std_text;
using detail::member;

namespace {

// Names of the groups under which submitter fields are remembered. remembered() reads and write()
// stores with the same names, so changing one would lose sight of what earlier saves kept.
constexpr std::string_view SUBMIT_PANE_JARL_KIND = "jarl";
constexpr std::string_view SUBMIT_PANE_CABRILLO_KIND = "cabrillo";
// What the template list keeps beside each template's path: the rule it was made for and its year.
constexpr int SUBMIT_PANE_RULE_ROLE = Qt::UserRole + 1;
constexpr int SUBMIT_PANE_YEAR_ROLE = Qt::UserRole + 2;

bool submit_pane_jarl(std::string_view format) { return format.starts_with("JARL"); }

// Today's date in Japan, whatever the computer's time zone. Flooring to days drops the time of
// day, and the padding gives 2024-03-05 rather than 2024-3-5.
std::string submit_pane_today() {
    const auto now = store::logfile::now_jst();
    const auto day = std::chrono::floor<std::chrono::days>(now.local);
    const std::chrono::year_month_day ymd{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

// A kept or remembered value as the text a field shows.
std::string submit_pane_text(const Fields& values, std::string_view key) {
    const Document* v = member(&values, key);
    if (v == nullptr || v->is_null()) return {};
    if (v->is_string()) return v->get<std::string>();
    // A boolean belongs to a check box, so a text field stays blank instead of showing "true".
    if (v->is_boolean()) return {};
    // Numbers appear as their JSON text: 100 becomes "100".
    return v->dump();
}

// Tells "nothing kept" from a kept false, so that callers can apply a default with value_or()
// without overriding a box the user had cleared.
std::optional<bool> submit_pane_tick(const Fields& values, std::string_view key) {
    const Document* v = member(&values, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

}  // namespace

// Runs a step and reports whether it succeeded. A failure meant for the user goes into the page's
// status in red; on success the status is left alone, so a step can set its own message. Other
// exceptions pass through to the caller.
template <class Step>
bool SubmissionPane::attempt(Step&& step) {
    std::optional<app::logic::Failure> failure;
    try {
        failure = app::logic::failure_of(std::forward<Step>(step));
    } catch (const std::overflow_error& e) {
        // Overflow and out-of-range errors that failure_of() lets through are shown as ordinary
        // messages here too.
        failure = app::logic::Failure{e.what(), {}};
    } catch (const std::out_of_range& e) {
        failure = app::logic::Failure{e.what(), {}};
    }
    if (!failure) return true;
    set_status(qt_text(failure->message), true);
    return false;
}

// Builds the fixed frame of the page: an empty tab area on the left, the side panel on the right.
// The form itself comes with the first set_context(), when the format is known.
SubmissionPane::SubmissionPane(ContestWizard& wizard) : WizardPage(wizard) {
    store::storage::Repository& repo = wizard_.repo;
    // Collected first and shown at the end, because the status label does not exist yet.
    std::vector<std::string> failures;
    // The page opens even when the remembered submitter profiles cannot be read; it says so below.
    if (auto failure = app::logic::failure_of([&] { profiles_.emplace(repo.root); })) {
        failures.push_back(failure->message);
        // Without profiles_ the page still works: remembered() gives an empty object, and write()
        // saves the file but skips the remembering.
        profiles_.reset();
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal);
    tabs_ = new QTabWidget;
    tabs_->setObjectName("submit_tabs");
    splitter->addWidget(tabs_);

    auto* right = new QWidget;
    auto* side = new QVBoxLayout(right);
    side->setContentsMargins(0, 0, 0, 0);
    overview_ = app::kit::wrapped_label(QString());
    overview_->setObjectName("submit_overview");
    overview_->setStyleSheet("font-size: 12px; color: #3f4b52;");
    side->addWidget(overview_);
    score_ = app::kit::wrapped_label(QString());
    score_->setObjectName("submit_score");
    score_->setStyleSheet("font-size: 14px; font-weight: bold; color: #c62828;");
    side->addWidget(score_);
    organizer_ = source_label();
    organizer_->setObjectName("submit_organizer");
    organizer_->setStyleSheet("font-size: 11px; color: #65727b;");
    side->addWidget(organizer_);
    side->addWidget(app::kit::wrapped_label(
        qt_text("RST・周波数・GL・TXなど交信内容を直す場合は「戻る」で前の確認画面へ戻ってください。")));
    // The callback reaches preview_ and save_button through invalidate(), so it must not fire
    // before the rest of this constructor has made them.
    awards_ = new AwardPane([this] { invalidate(); });
    side->addWidget(awards_);
    preview_ = new QPlainTextEdit;
    preview_->setObjectName("submit_preview");
    preview_->setReadOnly(true);
    preview_->setLineWrapMode(QPlainTextEdit::NoWrap);
    preview_->setMinimumHeight(170);
    preview_->setMaximumHeight(300);
    preview_->setPlaceholderText(qt_text("「入力内容を確認」で出力テキストを表示します。"));
    side->addWidget(preview_, 1);
    auto* folder_row = new QHBoxLayout;
    folder_ = new QLineEdit;
    folder_->setObjectName("submit_folder");
    folder_row->addWidget(folder_, 1);
    folder_row->addWidget(app::kit::button(qt_text("保存先…"), [this] { browse(); }));
    side->addLayout(folder_row);
    side->addWidget(app::kit::wrapped_label(
        qt_text("標準保存先: output/contest　同名時は _001 などを付けて保存します。")));
    // Hidden until set_context() finds that the scored rule is the one that uses sets.
    bundle_row_ = new QWidget;
    auto* bundle_layout = new QHBoxLayout(bundle_row_);
    bundle_layout->setContentsMargins(0, 0, 0, 0);
    bundle_layout->addWidget(
        app::kit::button(qt_text("広島WAS：現在の部門をセットへ追加"), [this] { add_bundle(); }));
    bundle_layout->addWidget(app::kit::button(qt_text("セットを確認"), [this] { preview_bundle(); }));
    bundle_layout->addWidget(app::kit::button(qt_text("セットを空にする"), [this] { clear_bundle(); }));
    bundle_row_->setVisible(false);
    side->addWidget(bundle_row_);
    side->addStretch(0);
    splitter->addWidget(right);
    splitter->setSizes({560, 520});
    outer->addWidget(splitter, 1);
    status_ = app::kit::wrapped_label(QString());
    status_->setObjectName("submit_status");
    outer->addWidget(status_);

    // The frame puts the two buttons into its bottom row; until then they belong to the page.
    prepare_button = app::kit::button(qt_text("入力内容を確認"), [this] { prepare(); });
    prepare_button->setParent(this);
    prepare_button->setObjectName("submit_prepare");
    save_button = app::kit::button(qt_text("ファイルを保存"), [this] { write(); });
    save_button->setParent(this);
    save_button->setObjectName("submit_save");
    // prepare() and preview_bundle() switch it on once there is a plan to save.
    save_button->setEnabled(false);

    // Files go to the contest output folder; where it cannot be made, to the data root.
    fs::path folder = repo.contest_output;
    std::error_code error;
    // The error_code form reports trouble instead of throwing, so a folder that cannot be made
    // costs a message and not the whole page.
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder)) {
        failures.push_back("コンテスト出力フォルダーを作成できません: " + error.message());
        folder = repo.root;
    }
    // The first path is shown before textChanged is connected, so the tooltip is set by hand here.
    app::kit::show_chosen_path(folder_, qt_text(store::kit::path_utf8(folder)));
    folder_->setToolTip(app::kit::plain_tooltip(folder_->text()));
    connect(folder_, &QLineEdit::textChanged, this, [this](const QString& text) {
        folder_->setToolTip(app::kit::plain_tooltip(text));
        invalidate();
    });
    // Problems found while building take the place of the usual prompt, one per line.
    if (failures.empty()) {
        set_status(qt_text(submit_page::PROMPT), false);
    } else {
        std::string text;
        for (const std::string& f : failures) text += (text.empty() ? "" : "\n") + f;
        set_status(qt_text(text), true);
    }
}

SubmissionPane::~SubmissionPane() = default;

// ---- what the page reads of the wizard -------------------------------------------------------------

std::string SubmissionPane::format_name() const {
    return wizard_.format != nullptr ? std_text(wizard_.format->currentText()) : std::string();
}

// The station call of the loaded log scope, empty while none is loaded.
std::string SubmissionPane::own_call() const {
    return wizard_.loaded_scope ? wizard_.loaded_scope->own : std::string();
}

// Points into the wizard's own selection, or is null when there is none. The pointer must not be
// kept across a change of the selection; result() works the same way for the score.
const Selection* SubmissionPane::target() const { return wizard_.selection ? &*wizard_.selection : nullptr; }

// The rule of the last score; none before the first.
const Document* SubmissionPane::scored_rule() const {
    return wizard_.rule.is_object() ? &wizard_.rule : nullptr;
}

const Score* SubmissionPane::result() const { return wizard_.result ? &*wizard_.result : nullptr; }

// Prepares the page for display. A failure goes to the wizard's status line instead of this
// page's.
void SubmissionPane::enter() {
    if (auto failure = app::logic::failure_of([&] { set_context(); }))
        wizard_.set_status(qt_text(failure->message));
}

void SubmissionPane::set_status(const QString& text, bool error) {
    status_->setText(text);
    status_->setStyleSheet(error ? "color: #c62828; font-weight: bold;" : "color: #455a64;");
}

// Run from the change signals of the fields, the folder and the awards. It ensures that what
// write() saves matches what was last checked: after an edit the user has to confirm the input
// again.
void SubmissionPane::invalidate() {
    prepared_.reset();
    save_button->setEnabled(false);
    // While set_context() swaps the tabs, the plan is still dropped but preview and status are
    // left alone; set_context() calls this once more at its end, with loading_ off.
    if (!loading_) {
        preview_->clear();
        set_status(qt_text(submit_page::PROMPT), false);
    }
}

// Null means the current form has no such field. Callers may go on with that, since qobject_cast
// of a null pointer gives null and their branches are then skipped.
QWidget* SubmissionPane::field(std::string_view key) const {
    for (const auto& [k, widget] : fields_) {
        if (k == key) return widget;
    }
    return nullptr;
}

// Reads single-line, multi-line and drop-down fields alike. A check box or a missing field gives
// empty text; info() handles check boxes itself.
std::string SubmissionPane::text_of_field(std::string_view key) const {
    QWidget* w = field(key);
    if (auto* line = qobject_cast<QLineEdit*>(w)) return std_text(line->text());
    if (auto* multi = qobject_cast<QPlainTextEdit*>(w)) return std_text(multi->toPlainText());
    if (auto* box = qobject_cast<QComboBox*>(w)) return std_text(box->currentText());
    return {};
}

void SubmissionPane::set_text(std::string_view key, const std::string& value) {
    QWidget* w = field(key);
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
        line->setText(qt_text(value));
    } else if (auto* multi = qobject_cast<QPlainTextEdit*>(w)) {
        multi->setPlainText(qt_text(value));
    } else if (auto* box = qobject_cast<QComboBox*>(w)) {
        // A fixed drop-down takes only a listed entry; other text leaves its choice as it was. An
        // editable one shows the text as if typed.
        const int index = box->findText(qt_text(value));
        if (index >= 0)
            box->setCurrentIndex(index);
        else if (box->isEditable())
            box->setEditText(qt_text(value));
    }
}

// Does nothing where the form lacks the box, so set_context() can clear the oath without asking
// which form is shown.
void SubmissionPane::set_tick(std::string_view key, bool value) {
    if (auto* box = qobject_cast<QCheckBox*>(field(key))) box->setChecked(value);
}

// Takes a snapshot of the form as JSON: booleans for check boxes, text for the rest. The same
// shape goes to plan(), into cache_ and into the remembered profile, so the keys used when
// building a form are also the keys found again later.
Fields SubmissionPane::info() const {
    Fields out = Document::object();
    for (const auto& [key, w] : fields_) {
        if (auto* box = qobject_cast<QCheckBox*>(w))
            out[key] = box->isChecked();
        else
            out[key] = text_of_field(key);
    }
    // The award choices live in their own pane and not in fields_, so they are added separately.
    if (submit_pane_jarl(current_format_)) {
        Document requested = Document::array();
        for (const std::string& id : awards_->requests()) requested.push_back(id);
        out["award_requests"] = std::move(requested);
    }
    return out;
}

Fields SubmissionPane::remembered(std::string_view kind) const {
    // Gives a copy, so callers may overlay other values without touching the profile. Unreadable
    // profiles and a group that is not an object both count as nothing remembered.
    if (!profiles_) return Document::object();
    const Document* group = member(&profiles_->values, kind);
    return group != nullptr && group->is_object() ? *group : Document::object();
}

// ---- form building blocks ------------------------------------------------------------------------

QFormLayout* SubmissionPane::tab(const QString& name) {
    // The tab widget owns the scroll area, which owns the body and its form. The returned layout
    // therefore ends with its page when set_context() replaces the tabs.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* form = new QFormLayout(body);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    scroll->setWidget(body);
    tabs_->addTab(scroll, name);
    return form;
}

// A label ending in an asterisk marks a required field: "署名 *" loses the asterisk and the space
// before it and is shown with a red ＊ behind. Other labels stay plain text.
QLabel* SubmissionPane::form_label(std::string_view label) const {
    std::string_view shown = store::kit::text::trim_right(label);
    if (!shown.ends_with('*')) return app::kit::plain_label(qt_text(label));
    shown.remove_suffix(1);
    shown = store::kit::text::trim_right(shown);
    // The red mark needs rich text, so the label itself is escaped. Tags read from a template file
    // also come through here, and a "<" in one would otherwise be taken as markup.
    auto* widget = new QLabel(qt_text(store::kit::text::markup_escaped(shown)) +
                              " <span style=\"color:#c62828; font-weight:bold;\">＊</span>");
    widget->setTextFormat(Qt::RichText);
    return widget;
}

// Adds a text row and registers it under its key. The initial text is given to the constructor
// before the change signal is connected, so building a form does not count as an edit by this
// field.
QWidget* SubmissionPane::add_field(QFormLayout* form, const std::string& key, std::string_view label,
                                   const Fields& initial, bool multi_line) {
    QWidget* widget;
    if (multi_line) {
        auto* edit = new QPlainTextEdit(qt_text(submit_pane_text(initial, key)));
        edit->setMaximumHeight(110);
        connect(edit, &QPlainTextEdit::textChanged, this, [this] { invalidate(); });
        widget = edit;
    } else {
        auto* edit = new QLineEdit(qt_text(submit_pane_text(initial, key)));
        connect(edit, &QLineEdit::textChanged, this, [this] { invalidate(); });
        widget = edit;
    }
    widget->setObjectName(qt_text("submit_" + key));
    form->addRow(form_label(label), widget);
    fields_.emplace_back(key, widget);
    return widget;
}

// The box starts clear; kept or default ticks are applied afterwards with set_tick().
QWidget* SubmissionPane::add_checkbox(QFormLayout* form, const std::string& key, std::string_view label) {
    auto* box = new QCheckBox(qt_text(label));
    box->setObjectName(qt_text("submit_" + key));
    connect(box, &QCheckBox::toggled, this, [this] { invalidate(); });
    form->addRow(box);
    fields_.emplace_back(key, box);
    return box;
}

// Adds a drop-down row. As with text fields, the initial choice is made before the signals are
// connected.
QWidget* SubmissionPane::add_select(QFormLayout* form, const std::string& key, std::string_view label,
                                    const std::vector<std::string>& entries, bool editable,
                                    const std::string& initial) {
    auto* box = new QComboBox;
    box->setObjectName(qt_text("submit_" + key));
    box->setEditable(editable);
    for (const std::string& entry : entries) box->addItem(qt_text(entry));
    if (!initial.empty()) {
        // If a fixed box does not list the initial value, the first entry stays selected. Lists
        // that begin with an empty entry therefore show the field as not filled in.
        const int index = box->findText(qt_text(initial));
        if (index >= 0)
            box->setCurrentIndex(index);
        else if (editable)
            box->setEditText(qt_text(initial));
    }
    connect(box, &QComboBox::currentIndexChanged, this, [this] { invalidate(); });
    // Typing in an editable box changes its text without necessarily changing the index, so both
    // signals are needed.
    if (editable) connect(box, &QComboBox::editTextChanged, this, [this] { invalidate(); });
    form->addRow(form_label(label), box);
    fields_.emplace_back(key, box);
    return box;
}

// ---- the three forms -----------------------------------------------------------------------------

void SubmissionPane::build_jarl(const std::string& variant) {
    // The two variants share most of the form; these flags add the rows that belong to one of
    // them.
    const bool r10 = variant == "JARL R1.0";
    const bool r21 = variant == "JARL R2.1";
    // The remembered profile is the base, and values kept in cache_ under this variant's name
    // replace it key by key. What was typed during this session thus wins over an earlier save.
    Fields initial = remembered(SUBMIT_PANE_JARL_KIND);
    if (auto kept = cache_.find(variant); kept != cache_.end()) {
        for (const auto& [key, value] : kept->second.items()) initial[key] = value;
    }
    // Just a blank or missing date becomes today's; a date already there stays.
    if (submit_pane_text(initial, "date").empty()) initial["date"] = submit_pane_today();
    // These two belong to the log and the chosen category and not to the submitter, so remembered
    // values are discarded. set_context() fills in the category name when the entry conditions
    // give one.
    initial["callsign"] = own_call();
    initial["categoryname"] = "";
    const Document* rule = scored_rule();
    const Document* event = member(rule, "event");
    const bool field_day = detail::text_of(member(event, "station_factor")) == "jarl_fd";
    const Document context = wizard_.event_context();
    // Without a submission mode in the entry conditions, the log counts as a normal entry.
    const std::string mode = member(&context, "submission_mode") != nullptr
                                 ? detail::text_of(member(&context, "submission_mode"))
                                 : std::string("entry");

    QFormLayout* form = tab(qt_text("提出情報"));
    auto* required =
        new QLabel(qt_text("<span style=\"color:#c62828; font-weight:bold;\">＊</span> 必須項目"));
    required->setTextFormat(Qt::RichText);
    form->addRow(required);
    add_field(form, "callsign", "提出コールサイン *", initial);
    add_field(form, "contest", wizard_.activity_name + "名 *", initial);
    add_field(form, "category", "部門コード *", initial);
    // Where a row is left out, field() gives null for its key, and set_text() or set_tick() on
    // that key has no effect.
    if (r10) add_field(form, "categoryname", "部門名称", initial);
    add_field(form, "name", "氏名・クラブ局名称 *", initial);
    add_field(form, "address", "連絡先住所 *", initial);
    add_field(form, "power", "最大空中線電力 W *", initial);
    // Required like the fields around it, so it stands with them rather than among the optional ones,
    // where a refusal naming it left the user searching.
    add_field(form, "email", "メールアドレス *", initial);
    if (r10) {
        add_select(form, "powertype", "出力の記載区分 *", {"", "定格出力", "実測出力"}, false,
                   submit_pane_text(initial, "powertype"));
        add_field(form, "equipment", "使用無線設備（機種名など）", initial);
    }
    // The power supply is marked as required in one combination: R2.1, a Field Day rule and not a
    // check log. For R1.0, or for a check log under R2.1, the label has no mark.
    add_field(form, "powersupply",
              std::string("使用電源（電池・発電機・商用電源など）") +
                  (r21 && field_day && mode != "checklog" ? " *" : ""),
              initial);
    if (r10) {
        add_select(form, "licenseclass", "従事者資格 *",
                   {"", "第1級アマチュア無線技士", "第2級アマチュア無線技士", "第3級アマチュア無線技士",
                    "第4級アマチュア無線技士"},
                   true, submit_pane_text(initial, "licenseclass"));
    }
    // The box has no empty entry, so a blank kept value is turned into JST.
    const std::string zone = submit_pane_text(initial, "zone");
    add_select(form, "zone", "ログ時刻", {"JST", "UTC"}, false, zone.empty() ? "JST" : zone);
    form->addRow(app::kit::wrapped_label(qt_text("JARL国内はJST、ALL ASIAN DXはUTCを選択。")));
    add_checkbox(form, "sort_band_time", "ログをバンド順に並べる（同一バンド内は時刻順）");
    // Shown for a rule whose station factor is "jarl_fd". No kept tick is applied to it below, and
    // prepare() refuses a JARL format for such a rule until it is set.
    if (field_day)
        add_checkbox(form, "fd_location_confirmed",
                     "FD：ホーム／移動の区分と、常置場所等と異なる場合の運用地記載を確認した");
    add_checkbox(form, "fd", "フィールドデー（第二マルチをFDCOEFFへ記載）");
    add_checkbox(form, "multiop", "マルチオペ部門");
    add_checkbox(form, "portable", "移動運用（運用地の記載が必須）");
    add_checkbox(form, "guest", "ゲストSO（運用者コールの記載が必須）");

    QFormLayout* optional = tab(qt_text("任意・部門別情報"));
    add_field(optional, "opcall", "ゲストOPコール", initial);
    add_field(optional, "tel", "電話", initial);
    add_field(optional, "opplace", "運用地", initial);
    add_field(optional, "multioplist", "マルチOP一覧", initial);
    add_field(optional, "clubnumber", "登録クラブ番号", initial);
    if (r10) add_field(optional, "clubname", "登録クラブ名", initial);
    // Has to follow the rows for the club number and club name, because it finds both through
    // field() and connects to the number.
    setup_clubs(optional);
    add_field(optional, "comments", "意見", initial);
    if (r21) {
        add_field(optional, "licensedate", "局免許年月日（YYYY-MM-DD）", initial);
        add_field(optional, "age", "年齢", initial);
    }

    QFormLayout* oath = tab(qt_text("宣誓"));
    oath->addRow(app::kit::wrapped_label(qt_text(OATH)));
    add_checkbox(oath, "oath", "宣誓内容を確認しました ＊");
    add_field(oath, "date", "宣誓日（YYYY-MM-DD） *", initial);
    add_field(oath, "signature", "署名 *", initial);

    // A kept tick wins, even a kept false; the rule's own default applies where nothing was kept.
    set_tick("sort_band_time", submit_pane_tick(initial, "sort_band_time")
                                   .value_or(rule != nullptr && submission_band_sort_default(*rule)));
    // The boxes for portable, guest operator and oath are not restored from kept values.
    set_tick("fd", submit_pane_tick(initial, "fd").value_or(false));
    set_tick("multiop", submit_pane_tick(initial, "multiop").value_or(false));
}

void SubmissionPane::build_cabrillo() {
    // Makes two tabs: one to choose a template, one whose rows load_template() fills from the
    // chosen file.
    auto* choice = tab(qt_text("テンプレート"));
    template_search_ = new QLineEdit;
    template_search_->setObjectName("submit_template_search");
    template_search_->setPlaceholderText(qt_text("名称・CONTEST・参照年で検索"));
    choice->addRow(template_search_);
    template_box_ = new QComboBox;
    template_box_->setObjectName("submit_template");
    choice->addRow(app::kit::plain_label(qt_text("出力テンプレート")), template_box_);
    auto* manage = app::kit::button(qt_text("テンプレート管理・編集…"), [this] { manage_templates(); });
    manage->setObjectName("submit_manage_templates");
    choice->addRow(manage);
    template_note_ = app::kit::wrapped_label(QString());
    template_note_->setObjectName("submit_template_note");
    choice->addRow(template_note_);
    // Must exist before refresh_templates() runs below, since that ends in load_template(), which
    // returns at once without this form.
    template_form_ = tab(qt_text("提出情報"));
    connect(template_search_, &QLineEdit::textChanged, this, [this] { refresh_templates(); });
    connect(template_box_, &QComboBox::currentIndexChanged, this, [this] { load_template(); });
    refresh_templates();
}

void SubmissionPane::build_zlog() {
    // Used for a format that is neither JARL, 所定様式PDF nor Cabrillo. It starts from fixed values
    // without reading the profile, in line with write(), which does not remember these fields.
    QFormLayout* form = tab(qt_text("zLogへの引継ぎ"));
    add_select(form, "zone", "時刻基準", {"JST", "UTC"}, false, "JST");
    add_select(form, "power_code", "電力コード", {"", "P", "L", "M", "H"}, false, "");
    add_checkbox(form, "split_power", "送信番号末尾の電力コードを分離（zLog定義の $P 用）");
    add_field(form, "operator", "運用者（任意）", Document::object());
    add_checkbox(form, "memo", "RMKSをメモへ引き継ぐ");
    set_tick("memo", true);
    form->addRow(
        app::kit::wrapped_label(qt_text("34列のzLog令和版CSVを出力します。\nzLogで対象コンテスト・自局を設定"
                                        "して読み込み、得点とマルチを再計算してください。\n"
                                        "未対応のMODEやBANDは出力前に停止します。")));
}

// ---- club look-up ---------------------------------------------------------------------------------

void SubmissionPane::setup_clubs(QFormLayout* form) {
    // Adds the caption and buttons for looking up a club, then reads the club list afresh. The
    // form stays usable without the list; the number and the name can be typed by hand.
    club_caption_ = app::kit::wrapped_label(QString());
    club_caption_->setObjectName("submit_club_caption");
    form->addRow(club_caption_);
    auto* row = new QWidget;
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    club_search_ = app::kit::button(qt_text("登録クラブを検索…"), [this] { search_clubs(); });
    club_search_->setObjectName("submit_club_search");
    club_use_ = app::kit::button(qt_text("検索結果のクラブ名を使用"), [this] { use_club(); });
    club_use_->setObjectName("submit_club_use");
    buttons->addWidget(club_search_);
    buttons->addWidget(club_use_);
    buttons->addStretch(1);
    form->addRow(app::kit::plain_label(qt_text("クラブ検索")), row);

    club_master_.reset();
    QString unusable;
    // A list that was never installed is an expected state and gets its own message, apart from a
    // list that is there but cannot be read.
    if (clubs::master_absent(wizard_.repo.root)) {
        unusable = qt_text(store::refdata::reference_lists::missing_message(
            store::refdata::reference_lists::List::clubs, wizard_.repo.root, CLUB_SEARCH_NEEDS_LIST));
    } else {
        try {
            club_master_ = clubs::load(wizard_.repo.root);
        } catch (const std::exception&) {
            const auto failure = app::logic::user_failure(std::current_exception());
            // Only failures that can be explained to the user are turned into text; others are
            // thrown on unchanged.
            if (!failure) throw;
            unusable = qt_text(failure->message + "\n番号・名称は手入力できます。");
        }
    }
    if (!unusable.isEmpty()) club_caption_->setText(unusable);
    club_search_->setEnabled(club_master_.has_value());
    // A disabled button says why, not only the caption above it.
    club_search_->setToolTip(unusable.isEmpty() ? QString() : app::kit::plain_tooltip(unusable));
    // The club name field exists in the R1.0 form alone, so the button that fills it is hidden
    // elsewhere.
    club_use_->setVisible(field("clubname") != nullptr);
    if (auto* number = qobject_cast<QLineEdit*>(field("clubnumber")))
        connect(number, &QLineEdit::textChanged, this, [this] { update_club(); });
    // The number may already hold a kept value, which set off no signal, so the first look-up is
    // made by hand.
    update_club();
}

void SubmissionPane::update_club() {
    // Cleared before the early returns below, so a number that cannot be looked up leaves no
    // earlier match behind. prepare() takes the match as a sign that the output rests on the club
    // list.
    club_match_.reset();
    if (club_use_ != nullptr) club_use_->setEnabled(false);
    if (!club_master_ || club_caption_ == nullptr) return;
    const std::string number = text_of_field("clubnumber");
    const clubs::Club* match = nullptr;
    // A number the list refuses puts its reason into the caption, and the typed club name stays as
    // it is.
    try {
        match = club_master_->lookup(number);
    } catch (const std::invalid_argument& e) {
        club_caption_->setText(qt_text(e.what()));
        return;
    }
    const std::string name = match != nullptr ? match->name : std::string();
    if (match != nullptr) club_match_ = *match;
    if (auto* club_name = qobject_cast<QLineEdit*>(field("clubname"))) {
        // The name follows the number until the user edits it. If the field still shows
        // club_auto_, a new number replaces it, or clears it when nothing matches; a name typed by
        // hand differs from club_auto_ and stays.
        const std::string typed = std_text(club_name->text());
        if (typed.empty() || typed == club_auto_ || typed == name) {
            club_name->setText(qt_text(name));
            club_auto_ = name;
        }
        club_use_->setEnabled(!name.empty());
    }
    std::string first;
    std::string last;
    if (const Selection* selection = target(); selection != nullptr && !selection->rows.empty()) {
        // Finds the first and last day of the log for the caption, which sets them beside the
        // list's period of validity. Dates are compared as text, which gives the right order for
        // zero-padded dates that begin with the year.
        for (const auto& row : selection->rows) {
            const std::string date(row.field(store::logfile::QsoField::date));
            if (first.empty() || date < first) first = date;
            if (last.empty() || date > last) last = date;
        }
    }
    club_caption_->setText(qt_text(
        submit_page::club_caption(number, match != nullptr ? &match->name : nullptr, club_master_->label(),
                                  detail::text_of(member(&club_master_->meta, "valid_from")),
                                  detail::text_of(member(&club_master_->meta, "valid_to")), first, last)));
}

// Puts in the matched name even over one typed by hand, because the user asked for it. Recording
// it in club_auto_ lets the name follow the number again from here on.
void SubmissionPane::use_club() {
    auto* club_name = qobject_cast<QLineEdit*>(field("clubname"));
    if (!club_match_ || club_name == nullptr) return;
    const std::string name = club_match_->name;
    club_name->setText(qt_text(name));
    club_auto_ = name;
}

void SubmissionPane::search_clubs() {
    if (!club_master_) return;
    ClubDialog dialog(*club_master_, qt_text(text_of_field("clubnumber")), this);
    if (dialog.exec() != QDialog::Accepted || !dialog.result_value) return;
    const std::string number = dialog.result_value->number;
    // Setting a different number fires textChanged, which runs update_club() at once and sets
    // club_match_ for the next call. If the number was already there, the match from its earlier
    // look-up is still in place.
    set_text("clubnumber", number);
    use_club();
}

// ---- Cabrillo templates ------------------------------------------------------------------------------

// The template store of the data root, built on first use and kept for the page's life (building it
// seeds the shipped templates).
TemplateStore& SubmissionPane::template_store() {
    if (!templates_) templates_ = std::make_unique<TemplateStore>(wizard_.repo.root);
    return *templates_;
}

// Fills the drop-down again, filtered by the search text, and keeps the current choice if it is
// still listed. Runs when the form is built, on each change of the search and after the template
// manager closes.
void SubmissionPane::refresh_templates() {
    if (template_box_ == nullptr) return;
    const QString remembered_path = template_box_->currentData().toString();
    std::vector<std::string> skipped;
    {
        // Clearing and filling would change the index several times and load templates on the way,
        // so signals are held back and load_template() is called once afterwards.
        const QSignalBlocker block(template_box_);
        template_box_->clear();
        // The first entry carries an empty path, which load_template() reads as no template
        // chosen.
        template_box_->addItem(qt_text("テンプレートを選択"), QString());
        const QString search = template_search_->text().toCaseFolded();
        try {
            TemplateStore& store = template_store();
            for (const fs::path& path : store.files()) {
                // The inner try belongs to one file: an unreadable template is skipped with its
                // reason and the rest are still listed. The outer one covers a store that cannot
                // be opened or listed.
                try {
                    const Document doc = store.read(path).first;
                    const std::string label = detail::text_of(member(&doc, "name")) + " / " +
                                              detail::text_of(member(&doc, "contest")) + " / " +
                                              (member(&doc, "year") ? member(&doc, "year")->dump() : "") +
                                              "年版";
                    // Both sides are case-folded, and an empty search matches every label.
                    if (!qt_text(label).toCaseFolded().contains(search)) continue;
                    template_box_->addItem(qt_text(label), qt_text(store::kit::path_utf8(path)));
                    const int added = template_box_->count() - 1;
                    template_box_->setItemData(added, qt_text(detail::text_of(member(&doc, "rule_id"))),
                                               SUBMIT_PANE_RULE_ROLE);
                    if (const Document* year = member(&doc, "year"); year != nullptr && year->is_number())
                        template_box_->setItemData(added, year->get<int>(), SUBMIT_PANE_YEAR_ROLE);
                } catch (const std::exception&) {
                    const auto failure = app::logic::user_failure(std::current_exception());
                    if (!failure) throw;
                    skipped.push_back(store::kit::path_utf8(path.filename()) + ": " + failure->message);
                }
            }
        } catch (const std::exception&) {
            const auto failure = app::logic::user_failure(std::current_exception());
            if (!failure) throw;
            skipped.push_back(failure->message);
        }
        // If the search hides the chosen template, the choice falls back to the first entry. Its
        // typed values are not lost, since load_template() puts them into cache_ first.
        const int again = remembered_path.isEmpty() ? -1 : template_box_->findData(remembered_path);
        template_box_->setCurrentIndex(again >= 0 ? again : 0);
    }
    load_template();
    // Reported after load_template(), which ends in invalidate() and would replace the message
    // with the prompt.
    if (!skipped.empty()) {
        std::string text;
        for (const std::string& s : skipped) text += (text.empty() ? "" : "\n") + s;
        set_status(qt_text(text), true);
    }
}

// The headers the chosen category implies, which the form offers for a template made for the scored
// rule (and for any template of the JARL world-wide RTTY contest) where nothing was remembered or typed;
// none for another template or without a category.
profiles::Headers SubmissionPane::expected_template_headers(const Document& templ) const {
    if (!wizard_.rule.is_object()) return {};
    const std::string made_for = detail::text_of(member(&templ, "rule_id"));
    if (made_for != "jarl_world_wide_rtty" && made_for != detail::text_of(member(&wizard_.rule, "id")))
        return {};
    const Document context = wizard_.event_context();
    // A log sent in whole as a check log needs no category, so its headers are worked out without
    // one.
    const bool whole_checklog = detail::text_of(member(&context, "submission_mode")) == "checklog";
    const Document* category = nullptr;
    // The entry conditions name the category by id; the entry itself is looked up in the rule. An
    // id the rule does not list leaves category null.
    if (const Document* chosen = member(&context, "category"); chosen != nullptr) {
        if (const Document* categories = member(member(&wizard_.rule, "event"), "categories");
            categories != nullptr && categories->is_array()) {
            for (const Document& c : *categories)
                if (member(&c, "id") != nullptr && c["id"] == *chosen) category = &c;
        }
    }
    if (!whole_checklog && category == nullptr) return {};
    return profiles::headers(wizard_.rule, whole_checklog ? nullptr : category, context);
}

// Rebuilds the header form for the chosen template. Runs when the choice changes and at the end of
// refresh_templates(), so it may also load the same file again.
void SubmissionPane::load_template() {
    if (template_form_ == nullptr) return;
    // Saves the values of the template being left. This has to come before fields_ is cleared, and
    // template_path_ still names the old template here.
    if (!template_path_.empty()) cache_[template_path_] = info();
    template_.reset();
    template_snapshot_.reset();
    template_path_.clear();
    // The list holds plain pointers to the widgets that removeRow() is about to delete, so it is
    // emptied first.
    fields_.clear();
    while (template_form_->rowCount() > 0) template_form_->removeRow(0);

    const std::string path = std_text(template_box_->currentData().toString());
    if (path.empty()) {
        template_note_->setText(qt_text("出力日時はUTC。テンプレートを選ぶと提出項目が表示されます。"));
        invalidate();
        return;
    }
    std::optional<std::string> failure_text;
    const auto failure = app::logic::failure_of([&] {
        TemplateStore& store = template_store();
        // The snapshot is kept with the document so that prepare() can tell whether the file has
        // changed since it was read.
        auto [doc, snapshot] = store.read(store::kit::utf8_path(path));
        Fields initial = remembered(SUBMIT_PANE_CABRILLO_KIND);
        const auto kept = cache_.find(path);
        const Fields* kept_values = kept != cache_.end() ? &kept->second : nullptr;
        const profiles::Headers expected = expected_template_headers(doc);
        const auto initial_for = [&](const std::string& tag, const Document& header) -> std::string {
            // An empty remembered or typed value counts as none where the category implies one.
            const auto implied =
                std::find_if(expected.begin(), expected.end(), [&](const auto& e) { return e.first == tag; });
            // Order of preference: typed this session, remembered, implied by the category,
            // template default. Say the category implies "LOW": a kept empty value is passed over
            // and "LOW" appears. Without an implied value, the kept empty text stays and the
            // template default is not used.
            if (kept_values != nullptr && member(kept_values, tag) != nullptr &&
                (implied == expected.end() || !submit_pane_text(*kept_values, tag).empty()))
                return submit_pane_text(*kept_values, tag);
            if (member(&initial, tag) != nullptr &&
                (implied == expected.end() || !submit_pane_text(initial, tag).empty()))
                return submit_pane_text(initial, tag);
            if (implied != expected.end()) {
                // Notes that the program filled this in, so fill_implied_headers() may replace it
                // when the category changes.
                headers_auto_[tag] = implied->second;
                return implied->second;
            }
            return detail::text_of(member(&header, "default"));
        };
        // The contest name comes from the template unless one was typed for it in this session.
        // The remembered profile is left out, as its value may belong to another contest.
        add_field(template_form_, "CONTEST", "CONTEST *",
                  Fields{{"CONTEST", kept_values != nullptr && member(kept_values, "CONTEST") != nullptr
                                         ? submit_pane_text(*kept_values, "CONTEST")
                                         : detail::text_of(member(&doc, "contest"))}});
        if (const Document* headers = member(&doc, "headers"); headers != nullptr && headers->is_array()) {
            for (const Document& header : *headers) {
                const std::string tag = detail::text_of(member(&header, "tag"));
                const std::string label = tag + (detail::flag_true(member(&header, "required")) ? " *" : "");
                const std::string value = initial_for(tag, header);
                const Document* choices = member(&header, "choices");
                if (choices != nullptr && choices->is_array() && !choices->empty()) {
                    // The leading empty entry stands for "not chosen". A value missing from the
                    // choices also ends there, since the box is not editable.
                    std::vector<std::string> entries{""};
                    for (const Document& c : *choices)
                        entries.push_back(c.is_string() ? c.get<std::string>() : c.dump());
                    add_select(template_form_, tag, label, entries, false, value);
                } else {
                    // These three headers can run over several lines and get a larger text field.
                    add_field(template_form_, tag, label, Fields{{tag, value}},
                              tag == "ADDRESS" || tag == "SOAPBOX" || tag == "OPERATORS");
                }
            }
        }
        // Set after the rows have been built without error. From here on template_path_ names the
        // template whose values fields_ holds, which the next load uses to keep them.
        template_ = std::move(doc);
        template_snapshot_ = std::move(snapshot);
        template_path_ = path;
        // Kept values that an earlier category implied follow the category chosen now.
        fill_implied_headers();
        const std::string year = member(&*template_, "year") ? member(&*template_, "year")->dump() : "";
        template_note_->setText(qt_text("Cabrillo " + detail::text_of(member(&*template_, "version")) +
                                        " / " + detail::text_of(member(&*template_, "encoding")) +
                                        " / UTC\n参照年: " + year + "\n周波数: " +
                                        (detail::text_of(member(&*template_, "frequency")) == "actual"
                                             ? "HF実周波数が必須（VHF以上はバンド）"
                                             : "空欄時はバンド識別値") +
                                        "\n出典: " + detail::text_of(member(&*template_, "url"))));
    });
    // A failure can come halfway through the rows, so whatever was built is taken down and the
    // page stands as if no template were chosen.
    if (failure) {
        template_.reset();
        template_snapshot_.reset();
        template_path_.clear();
        fields_.clear();
        while (template_form_->rowCount() > 0) template_form_->removeRow(0);
        failure_text = failure->message;
    }
    invalidate();
    // Shown last because invalidate() would otherwise put the prompt over it.
    if (failure_text) set_status(qt_text(*failure_text), true);
}

// The template made for the scored rule: of its year, else the newest. A template the operator chose
// that is made for the same rule (an edited copy) stays; so does any choice when no such template exists.
void SubmissionPane::pick_rule_template() {
    const Document* rule = scored_rule();
    if (template_box_ == nullptr || rule == nullptr) return;
    const QString id = qt_text(detail::text_of(member(rule, "id")));
    // Nothing to do if the chosen template already names this rule, whatever its year.
    if (id.isEmpty() || template_box_->currentData(SUBMIT_PANE_RULE_ROLE).toString() == id) return;
    const Document* year = member(rule, "year");
    const int wanted = year != nullptr && year->is_number() ? year->get<int>() : 0;
    int best = -1;
    // Entry 0 is the placeholder and is left out.
    for (int i = 1; i < template_box_->count(); ++i) {
        if (template_box_->itemData(i, SUBMIT_PANE_RULE_ROLE).toString() != id) continue;
        const int made = template_box_->itemData(i, SUBMIT_PANE_YEAR_ROLE).toInt();
        const int held = best < 0 ? 0 : template_box_->itemData(best, SUBMIT_PANE_YEAR_ROLE).toInt();
        // Example with a rule of 2024 and templates of 2022, 2025 and 2024 in that order: 2022 is
        // taken first, 2025 replaces it as newer, and 2024 replaces that as the wanted year. After
        // that a template of 2026 no longer changes the choice.
        if (best < 0 || (held != wanted && (made == wanted || made > held))) best = i;
    }
    // Changing the index fires the signal that loads the template.
    if (best >= 0) template_box_->setCurrentIndex(best);
}

// Brings headers that follow from the category up to date without touching what the user wrote.
void SubmissionPane::fill_implied_headers() {
    if (!template_) return;
    for (const auto& [tag, value] : expected_template_headers(*template_)) {
        if (field(tag) == nullptr) continue;
        const std::string shown(store::kit::text::trim(text_of_field(tag)));
        const auto last = headers_auto_.find(tag);
        // A filled header is replaced only while it still shows the value last put in by the
        // program. If "LOW" was filled in and the category now implies "HIGH", it changes; a typed
        // "QRP" stays.
        if (!shown.empty() && (last == headers_auto_.end() || shown != last->second)) continue;
        set_text(tag, value);
        headers_auto_[tag] = value;
    }
}

// The template manager over the data root; the list is read again when it closes, whatever it saved.
void SubmissionPane::manage_templates() {
    run_templates_dialog(wizard_.repo.root, wizard_.prompter(), this);
    // Also loads the chosen template again, so a change made in the manager reaches the form,
    // while typed values return from cache_.
    refresh_templates();
}

// ---- the page's steps ---------------------------------------------------------------------------

void SubmissionPane::set_context() {
    // Brings the page into line with the wizard's current format, rule, score and selection. It
    // runs on each entry to the page, so its steps have to respect what the user has already
    // typed.
    const std::string format = format_name();
    // Another format rebuilds the tabs; what was typed under the old one is kept for a return to it.
    if (format != current_format_) {
        if (!current_format_.empty() && !fields_.empty()) {
            cache_[current_format_] = info();
            // A Cabrillo form is kept under its template's path as well, because load_template()
            // looks values up by path and not by format.
            if (current_format_ == "Cabrillo" && !template_path_.empty()) {
                cache_[template_path_] = info();
                template_path_.clear();
            }
        }
        loading_ = true;
        while (tabs_->count() > 0) {
            QWidget* page = tabs_->widget(0);
            tabs_->removeTab(0);
            // removeTab() takes the page out without deleting it. The deletion waits for the event
            // loop, so the widgets exist for a while although they no longer belong to the form.
            page->deleteLater();
        }
        fields_.clear();
        template_.reset();
        template_snapshot_.reset();
        // A path left here would make the next load_template() replace that template's kept values
        // with those of an empty form.
        template_path_.clear();
        // These point into the pages just given up. Null tells update_club(), refresh_templates()
        // and load_template() that the current form has no such part.
        club_caption_ = nullptr;
        club_search_ = nullptr;
        club_use_ = nullptr;
        template_search_ = nullptr;
        template_box_ = nullptr;
        template_note_ = nullptr;
        template_form_ = nullptr;
        current_format_ = format;
        // 所定様式PDF uses the R1.0 form, and a format matched by neither test falls to the zLog form.
        if (format.starts_with("JARL") || format == "所定様式PDF")
            build_jarl(format == "所定様式PDF" ? "JARL R1.0" : format);
        else if (format == "Cabrillo")
            build_cabrillo();
        else
            build_zlog();
        loading_ = false;
    }
    // The oath is ticked anew for another format or another target.
    const std::pair<std::string, std::optional<TargetScope>> context{format, wizard_.loaded_scope};
    // Coming back with the same format and scope leaves the tick as the user set it.
    if (last_context_ != context) set_tick("oath", false);
    last_context_ = context;
    const Document* rule = scored_rule();
    const bool manual = detail::text_of(member(rule, "id")) == submit_page::MANUAL_ID;
    if (manual) {
        organizer_->setText(qt_text("その他のコンテスト：手動設定・自動採点なし"));
        // The name typed on the first page is carried over, unless the user has since typed another
        // one here.
        const QString name = qt_text(detail::text_of(member(rule, "name")));
        // carried_contest_ holds the name last brought over. A field that still equals it has not
        // been edited and takes the new name; other text was typed here and stays.
        if (auto* line = qobject_cast<QLineEdit*>(field("contest"))) {
            if (!name.isEmpty() && (line->text().isEmpty() || line->text() == carried_contest_))
                line->setText(name);
            carried_contest_ = name;
        }
    } else {
        organizer_->setText(source_text(rule));
    }
    // Only Hiroshima WAS submits several categories as one set.
    bundle_row_->setVisible(detail::text_of(member(rule, "id")) == "hiroshima_was");
    score_->setText(qt_text(submit_page::score_line(manual, result())));
    const Selection* selection = target();
    const std::size_t contacts = selection != nullptr ? selection->rows.size() : 0;
    const std::string own = own_call();
    const std::string year = member(rule, "year") != nullptr ? member(rule, "year")->dump() : "";
    std::vector<std::string> overview = {
        format,
        "対象ログの自局: " + own + " ／ " + store::kit::text::grouped(static_cast<long long>(contacts)) +
            "交信",
        manual ? "手動コンテスト: " + detail::text_of(member(rule, "name")) + "（" + year + "年）"
               : "参照ルール: " + detail::text_of(member(rule, "name")) + "（" + year + "年版）"};
    // The call and the category name follow the log and the category until the user types his own.
    if (auto* call = qobject_cast<QLineEdit*>(field("callsign"))) {
        // callsign_auto_ remembers the call last filled in. Comparing with it tells an untouched
        // field from an edited one, so loading another log updates the first and spares the
        // second.
        const std::string typed(store::kit::text::trim(std_text(call->text())));
        if (typed.empty() || typed == callsign_auto_) {
            call->setText(qt_text(own));
            callsign_auto_ = own;
        }
    }
    // The entry conditions fill the fields they decide.
    if (rule != nullptr) {
        const Document context_values = wizard_.event_context();
        // The last argument lets event_fill() ask which fields the current form has.
        const auto fill =
            submit_page::event_fill(*rule, context_values, result(), format,
                                    [this](std::string_view key) { return field(key) != nullptr; });
        // Unlike the call and the category name, these texts are set on each entry to the page,
        // also over something typed.
        for (const auto& [key, value] : fill.texts) set_text(key, value);
        if (fill.category_name) {
            if (auto* name = qobject_cast<QLineEdit*>(field("categoryname"))) {
                const std::string typed(store::kit::text::trim(std_text(name->text())));
                if (typed.empty() || typed == categoryname_auto_) {
                    name->setText(qt_text(*fill.category_name));
                    categoryname_auto_ = *fill.category_name;
                }
            }
        }
        for (const auto& [key, value] : fill.ticks) set_tick(key, value);
        // Locked while the entry conditions determine the operators, and opened again when they no
        // longer do.
        if (auto* operators = qobject_cast<QLineEdit*>(field("multioplist")))
            operators->setReadOnly(fill.operators_fixed);
        overview.insert(overview.end(), fill.overview.begin(), fill.overview.end());
    }
    if (format == "Cabrillo") {
        // The template is settled first, since picking one rebuilds the header rows. The second
        // call covers the case where the template stays but the category has changed.
        pick_rule_template();
        fill_implied_headers();
    }
    std::string overview_text;
    for (const std::string& line : overview) overview_text += (overview_text.empty() ? "" : "\n") + line;
    overview_->setText(qt_text(overview_text));
    // In-contest awards are requested in the JARL forms only.
    if (submit_pane_jarl(format) && rule != nullptr && selection != nullptr)
        awards_->refresh(*rule, *selection, wizard_.draft, wizard_.event_context(), wizard_.loaded_scope);
    else
        awards_->setVisible(false);
    // A plan made before this call may rest on another log or rule, so it cannot be saved any
    // more. This also puts the prompt back into the status.
    invalidate();
}

// Checks the input and makes the plan that write() will save. Because invalidate() runs first, a
// refusal in one of the steps below leaves no plan and a disabled save button.
void SubmissionPane::prepare() {
    invalidate();
    attempt([&] {
        // The rule and the club list the file will rest on must still be the ones read.
        std::vector<Guard> guards;
        // A rule without a file of its own has nothing to compare and adds no guard.
        if (wizard_.rule_path && wizard_.rule_snapshot)
            guards.emplace_back(store::kit::utf8_path(*wizard_.rule_path), *wizard_.rule_snapshot);
        // The club list counts as a source only when the number matched an entry in it.
        if (submit_pane_jarl(current_format_) && club_match_ && club_master_) {
            for (const auto& guard : club_master_->guards) guards.push_back(guard);
        }
        // Compared now, so a changed file stops the work early; plan() is given the same guards.
        for (const auto& [path, snapshot] : guards) snapshot.check(path);
        if (current_format_ == "Cabrillo") {
            // Without a successfully loaded template there are no header definitions to write
            // from.
            if (!template_ || !template_snapshot_)
                throw std::invalid_argument("テンプレートを選択してください。");
            const fs::path path = store::kit::utf8_path(template_path_);
            // Checked on its own because the loop over the other guards has already run.
            template_snapshot_->check(path);
            guards.emplace_back(path, *template_snapshot_);
        }
        const Fields fields = info();
        const Document* rule = scored_rule();
        const Selection* selection = target();
        if (rule == nullptr || selection == nullptr) throw std::invalid_argument("対象交信がありません。");
        // A portable station names its operating place.
        if (submit_pane_jarl(current_format_)) {
            const std::string place(store::kit::text::trim(submit_pane_text(fields, "opplace")));
            const bool portable = detail::flag_true(member(&fields, "portable"));
            const std::string own = selection->rows.empty() ? std::string() : selection->rows.front().own();
            // The place is required if the box is ticked or if the call in the log already marks a
            // portable station. The call is taken from the first row; without rows it is empty.
            if (place.empty() && (portable || submit_page::portable_call(own)))
                throw std::invalid_argument(std::string(submit_page::PLACE_MESSAGE));
            // Field Day: home or portable and the place stated are confirmed by the entrant.
            if (detail::text_of(member(member(rule, "event"), "station_factor")) == "jarl_fd" &&
                !detail::flag_true(member(&fields, "fd_location_confirmed")))
                throw std::invalid_argument(
                    "FDのホーム／移動の区分と運用地記載を確認し、確認チェックを入れてください。");
        }
        if (current_format_ == "JARL R1.0" || current_format_ == "JARL R2.1")
            check_jarl_official_required(current_format_, fields);
        // The plan is made on copies behind a busy dialog.
        const Document context = wizard_.event_context();
        const Selection work_selection = *selection;
        const Document work_rule = *rule;
        const Draft work_draft = wizard_.draft;
        const std::string format = current_format_;
        const std::optional<Document> templ = current_format_ == "Cabrillo" ? template_ : std::nullopt;
        // run_task() returns the finished result, so the locals captured by reference outlive the
        // work. The task reads no widgets; the form was read into fields beforehand.
        auto [made, shown] = app::kit::run_task(this, qt_text("提出ファイルを準備しています"), [&] {
            ContestPlan p = plan(work_selection, work_rule, work_draft, format, fields,
                                 templ ? &*templ : nullptr, guards, &context);
            // Only the shown text is shortened. The plan itself is kept whole and is what gets
            // saved.
            std::string text = submit_page::cut_preview(p.preview());
            return std::pair{std::move(p), std::move(text)};
        });
        prepared_ = std::move(made);
        preview_->setPlainText(qt_text(shown));
        save_button->setEnabled(true);
        std::string status = store::kit::text::grouped(static_cast<long long>(prepared_->qsos)) +
                             "交信の出力内容を確認しました。";
        // Warnings do not prevent saving; they are listed under the count of contacts.
        for (const std::string& warning : prepared_->warnings) status += "\n" + warning;
        set_status(qt_text(status), false);
    });
}

void SubmissionPane::write() {
    // Only a checked plan is saved, and only once.
    if (!prepared_) return;
    // Switched off before the work begins, so a second click cannot save again. After a failed
    // save it stays off until a plan has been made anew.
    save_button->setEnabled(false);
    const ContestPlan plan_copy = *prepared_;
    const fs::path folder = store::kit::utf8_path(std_text(folder_->text()));
    fs::path written;
    if (!attempt([&] {
            written = app::kit::run_task(this, qt_text("提出ファイルを保存しています"),
                                         [&] { return save(plan_copy, folder); });
        })) {
        // attempt() has already shown the reason.
        return;
    }
    const std::string path = store::kit::path_utf8(written);
    set_status(qt_text("保存しました: " + path), false);
    // The message box is left out when the page is not on screen; the status line carries the path
    // either way.
    if (isVisible())
        wizard_.prompter().tell(app::kit::Tone::information, "保存完了",
                                "コンテスト提出ログを保存しました。\n\n" + path);
    // The plan is used up; saving once more needs a fresh check.
    prepared_.reset();
    // A saved JARL or Cabrillo file remembers its submitter fields for the next time.
    std::string_view kind;
    if (submit_pane_jarl(current_format_))
        kind = SUBMIT_PANE_JARL_KIND;
    else if (current_format_ == "Cabrillo")
        kind = SUBMIT_PANE_CABRILLO_KIND;
    // zLog output and 所定様式PDF end here, as they have no group to remember under.
    if (kind.empty()) return;
    // The file is already written at this point, so both messages below begin by saying so. What
    // failed is just the convenience for the next time.
    if (!profiles_) {
        set_status(qt_text("出力ファイルは保存済み: " + path +
                           "\n提出者設定が読めないため、次回用の記憶は行いませんでした。"),
                   true);
        return;
    }
    const Fields fields = info();
    if (auto failure = app::logic::failure_of([&] { profiles_->remember(kind, fields); })) {
        set_status(qt_text("出力ファイルは保存済み: " + path +
                           "\n次回用の提出者設定は保存できませんでした: " + failure->message),
                   true);
    }
}

// Adds the current category to the set that is later saved as one file. The set holds one item per
// category.
void SubmissionPane::add_bundle() {
    attempt([&] {
        const Document* rule = scored_rule();
        if (detail::text_of(member(rule, "id")) != "hiroshima_was")
            throw std::invalid_argument("広島WASの2サマリー1本文用です。");
        // prepare() shows its own reason when it refuses. The plain return below leaves that
        // message standing instead of covering it with another.
        prepare();
        if (!prepared_) return;
        const Document context = wizard_.event_context();
        const Selection* selection = target();
        const std::string own =
            selection != nullptr && !selection->rows.empty() ? selection->rows.front().own() : "";
        bundle::SetItem item = bundle::item(*rule, &context, own, *prepared_);
        // Adding a category again replaces its earlier item and moves it to the end: A, B and then
        // A once more gives "B, A".
        std::erase_if(bundle_items_, [&](const bundle::SetItem& i) { return i.category == item.category; });
        bundle_items_.push_back(std::move(item));
        std::string categories;
        for (const auto& i : bundle_items_) categories += (categories.empty() ? "" : ", ") + i.category;
        set_status(qt_text("セットへ追加: " + categories), false);
    });
}

void SubmissionPane::preview_bundle() {
    // Drops the plan of the single category first, so if the items cannot be combined there is
    // nothing left to save by mistake. The items themselves are not touched by invalidate(): a
    // category edited after it was added has to be added again.
    invalidate();
    attempt([&] {
        ContestPlan joined = bundle::combine(bundle_items_);
        preview_->setPlainText(qt_text(joined.preview()));
        // The joined plan takes the place of a single one, so write() saves the set by the same
        // path.
        prepared_ = std::move(joined);
        save_button->setEnabled(true);
        set_status(qt_text("セット全体を確認し、ファイルを保存してください。"), false);
    });
}

void SubmissionPane::clear_bundle() {
    bundle_items_.clear();
    // Comes before the message because it puts the prompt into the status, and it also drops a
    // joined plan made from the old items.
    invalidate();
    set_status(qt_text("提出セットを空にしました。"), false);
}

void SubmissionPane::browse() {
    const QString chosen = app::kit::choose_folder(this, qt_text("保存先"), folder_->text());
    // An empty answer means that no folder was chosen, and the present one stays.
    if (chosen.isEmpty()) return;
    app::kit::show_chosen_path(folder_, chosen);
    folder_->setToolTip(app::kit::plain_tooltip(chosen));
}

}  // namespace kavlo::contest
