/*
 * Asks for the station or contest values a new tab needs and keeps each answer inside the dialog
 * until the caller reads it after acceptance. The two free-radio askers lend their callsign line
 * to a shared helper, which fills the kind and model lists and checks the three fields in order.
 * OK never closes a dialog by itself: it runs a step that either stores the answer and accepts, or
 * warns and leaves the dialog open. The contest dialog is the exception, accepting at once and
 * returning raw text. The first start also creates the free-radio logbook before it accepts, so
 * acceptance in that mode means the logbook step went through.
 */
#include "app/shell/tab_dialogs.h"

#include <QtGui/QScreen>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_geometry.h"
#include "app/logic/failures.h"
#include "app/logic/workspace_tabs.h"
#include "store/freeradio/free_radio.h"
#include "store/logfile/free_record.h"
#include "store/logfile/model.h"

namespace kavlo::app::shell {

namespace {

// Moves the window so that the centre of its frame is `centre`, the frame inside the available area of
// its screen.
void recentre(QWidget& window, QPoint centre) {
    const QRect area = window.screen()->availableGeometry();
    // size() leaves out the title bar and borders, so the margins are added to have the whole
    // frame kept on screen.
    QRect rect(QPoint(), window.size().grownBy(kit::frame_margins(&window)));
    rect.moveCenter(centre);
    // QRect::right() is left + width - 1, hence the + 1. With an area of 0 to 1919 and a frame 400
    // wide, a wanted left of 1700 becomes min(1700, 1520) = 1520. The max comes last, so a frame
    // wider than the area starts at its left edge.
    rect.moveLeft(std::max(area.left(), std::min(rect.left(), area.right() + 1 - rect.width())));
    // The same order of clamps keeps the title bar reachable when the frame is taller than the
    // area: the top edge wins over the bottom one.
    rect.moveTop(std::max(area.top(), std::min(rect.top(), area.bottom() + 1 - rect.height())));
    // A window's position is its frame's.
    window.move(rect.topLeft());
}

using kit::qt_text;
using kit::std_text;

// Takes a line edit or a combo box. Selecting the text lets the next keystroke replace it; a combo
// box that is not editable has no line edit and only gets the focus.
void focus_selected(QWidget* field) {
    field->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
    if (auto* combo = qobject_cast<QComboBox*>(field); combo != nullptr && combo->lineEdit() != nullptr)
        combo->lineEdit()->selectAll();
}

// OK and Cancel, OK labelled `ok` when given; OK runs `accept_step` (guarded).
QDialogButtonBox* ok_cancel(QDialog* dialog, const QString& ok, std::function<void()> accept_step) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    if (!ok.isEmpty()) buttons->button(QDialogButtonBox::Ok)->setText(ok);
    // The accepted signal goes to the step and not to QDialog::accept, so the dialog stays open
    // unless the step accepts it.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, kit::guarded(std::move(accept_step)));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

// ---- the free-radio fields ---------------------------------------------------------------------

FreeFields::FreeFields(store::storage::Repository& repo, QWidget* parent, const QString& model_placeholder)
    : repo_(repo) {
    // Both boxes are children of `parent`, which deletes them; the pointers here do not own them.
    kind = new QComboBox(parent);
    kind->setObjectName(QStringLiteral("kind"));
    for (std::string_view name : store::logfile::FREE_TYPES) kind->addItem(qt_text(name));
    model = new QComboBox(parent);
    model->setObjectName(QStringLiteral("model"));
    model->setEditable(true);
    // Pressing Enter on a typed model must not add it to the list, which holds only names found in
    // the logs.
    model->setInsertPolicy(QComboBox::NoInsert);
    model->lineEdit()->setPlaceholderText(model_placeholder);
    kit::fit_placeholder(*model);
    // Connected after the kinds are added, so the first item becoming current does not start a
    // refill; the dialogs call refill_models() themselves once they have chosen a kind. The lambda
    // keeps `this`, so the object must stay at its address for as long as the box can signal.
    QObject::connect(kind, &QComboBox::currentIndexChanged, parent,
                     kit::guarded([this] { refill_models(); }));
}

// Runs on each change of kind and once while a dialog is built.
void FreeFields::refill_models() {
    // Taken before the list changes: clear() empties the edit line, and the first item added would
    // put its own name there.
    const QString typed = model->currentText();
    std::vector<std::string> models;
    // The suggestions are a help: a folder that cannot be read leaves the list empty.
    (void)logic::failure_of(
        [&] { models = store::freeradio::free_models(repo_, std_text(kind->currentText())); });
    model->clear();
    for (const std::string& name : models) model->addItem(qt_text(name));
    // Puts the user's text back even when the new list does not contain it, as the model is free
    // input.
    model->setEditText(typed);
}

// Runs the checks in the order callsign, kind, model and stops at the first that fails, so one
// warning is shown at a time.
std::optional<FreeAnswer> FreeFields::validate(QLineEdit* call, kit::Prompter& prompter,
                                               std::string_view title) {
    FreeAnswer answer;
    // Names the field whose check is running. It moves on before each check, so when one throws it
    // still points at the culprit: a bad model leaves it at `model`, a bad callsign at `call`.
    QWidget* failing = call;
    const auto failure = logic::failure_of([&] {
        answer.call = store::logfile::validate_free_call(std_text(call->text()));
        failing = kind;
        answer.kind = std_text(kind->currentText());
        (void)store::logfile::radio_values(answer.kind);
        failing = model;
        answer.model = store::logfile::validate_model(std_text(model->currentText()));
    });
    if (failure) {
        prompter.tell(kit::Tone::warning, title, failure->message);
        focus_selected(failing);
        return std::nullopt;
    }
    const std::string typed = std_text(call->text());
    // The notice appears only when the check changed the callsign and katakana was typed; other
    // normalisation goes into the answer silently. The line is then rewritten so that the user
    // sees the form that is kept.
    if (answer.call != typed && logic::has_katakana(typed)) {
        prompter.tell(kit::Tone::information, title, logic::HIRAGANA_NOTICE);
        call->setText(qt_text(answer.call));
    }
    return answer;
}

// ---- add a free-radio tab ----------------------------------------------------------------------

AddFreeDialog::AddFreeDialog(store::storage::Repository& repo, kit::Prompter& prompter, const QString& year,
                             const QString& call, const QString& kind, QWidget* parent)
    : QDialog(parent),
      prompter_(prompter),
      call_(new QLineEdit(this)),
      fields_(repo, this, QStringLiteral("自由入力・過去ログから候補")) {
    setWindowTitle(qt_text(logic::ADD_FREE_TITLE));
    setModal(true);
    call_->setObjectName(QStringLiteral("call"));
    call_->setText(call);
    // On this fixed list setCurrentText selects a matching item and leaves the selection alone
    // when none matches.
    fields_.kind->setCurrentText(kind.isEmpty() ? QStringLiteral("DCR") : kind);
    // Needed even after the kind was set: if that kind was already current, no change signal came
    // and the model list would still be empty.
    fields_.refill_models();
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("自局コールサイン"), call_);
    form->addRow(QStringLiteral("種類"), fields_.kind);
    form->addRow(QStringLiteral("機種名"), fields_.model);
    QLabel* year_label = kit::plain_label(year + QStringLiteral("（年は自動）"), this);
    year_label->setObjectName(QStringLiteral("year"));
    form->addRow(QStringLiteral("ログ年"), year_label);
    form->addRow(ok_cancel(this, {}, [this] { ok(); }));
    call_->setFocus(Qt::OtherFocusReason);
}

void AddFreeDialog::ok() {
    // A failed check leaves answer_ empty and the dialog open for another try.
    answer_ = fields_.validate(call_, prompter_, logic::ADD_FREE_TITLE);
    if (answer_) accept();
}

// ---- add a contest tab -------------------------------------------------------------------------

AddContestDialog::AddContestDialog(const QString& call, const QString& name, const QString& event_ym,
                                   QWidget* parent)
    : QDialog(parent),
      call_(new QLineEdit(call, this)),
      name_(new QLineEdit(name, this)),
      event_ym_(new QLineEdit(event_ym, this)) {
    setWindowTitle(qt_text(logic::ADD_CONTEST_TITLE));
    setModal(true);
    call_->setObjectName(QStringLiteral("call"));
    name_->setObjectName(QStringLiteral("contestName"));
    event_ym_->setObjectName(QStringLiteral("eventYm"));
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("自局コールサイン"), call_);
    form->addRow(QStringLiteral("コンテスト英名"), name_);
    form->addRow(QStringLiteral("対象年月（YYYYMM）"), event_ym_);
    // Accepts without looking at the fields; an unusable month or callsign comes out only in the
    // caller's check.
    form->addRow(ok_cancel(this, {}, [this] { accept(); }));
    (call_->text().isEmpty() ? call_ : name_)->setFocus(Qt::OtherFocusReason);
}

// The three getters return the text exactly as typed, read from the live fields, so the dialog
// must still exist.
QString AddContestDialog::call() const { return call_->text(); }
QString AddContestDialog::name() const { return name_->text(); }
QString AddContestDialog::event_ym() const { return event_ym_->text(); }

// ---- first start -------------------------------------------------------------------------------

FirstStartDialog::FirstStartDialog(store::storage::Repository& repo, kit::Prompter& prompter,
                                   const std::string& date, QWidget* parent)
    : QDialog(parent),
      repo_(repo),
      prompter_(prompter),
      date_(date),
      fields_(repo, this, QStringLiteral("任意・自由入力・過去ログから候補")) {
    setObjectName(QStringLiteral("firstStart"));
    setWindowTitle(qt_text(logic::FIRST_START_TITLE));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    // The prompt, the placeholder and the switch are left without text here; the toggle() at the
    // end of the constructor fills them.
    prompt_ = kit::plain_label({}, this);
    prompt_->setObjectName(QStringLiteral("prompt"));
    QFont bold = prompt_->font();
    bold.setBold(true);
    prompt_->setFont(bold);
    column->addWidget(prompt_);
    call_ = new QLineEdit(this);
    call_->setObjectName(QStringLiteral("call"));
    column->addWidget(call_);
    switch_ = kit::button({}, [this] { toggle(); });
    switch_->setParent(this);
    switch_->setObjectName(QStringLiteral("switch"));
    column->addWidget(switch_);

    group_ = new QGroupBox(QStringLiteral("フリラログの設定"), this);
    group_->setObjectName(QStringLiteral("freeGroup"));
    auto* grid = new QGridLayout(group_);
    grid->addWidget(kit::plain_label(QStringLiteral("種類")), 0, 0);
    grid->addWidget(fields_.kind, 0, 1);
    grid->addWidget(kit::plain_label(QStringLiteral("機種名（任意）")), 1, 0);
    grid->addWidget(fields_.model, 1, 1);
    grid->addWidget(kit::plain_label(QStringLiteral("ログ年")), 2, 0);
    // The first four characters of the date are the year: "2025-03-14" shows 2025.
    QLabel* year = kit::plain_label(qt_text(date_.substr(0, 4)) + QStringLiteral("（年は自動）"));
    year->setObjectName(QStringLiteral("year"));
    grid->addWidget(year, 2, 1);
    column->addWidget(group_);
    // Index 0 is already current after filling, so this raises no signal and the refill below is
    // what loads the models.
    fields_.kind->setCurrentIndex(0);
    fields_.refill_models();

    column->addWidget(ok_cancel(this, QStringLiteral("開始"), [this] { start(); }));
    // Built in amateur mode: toggle() from free mode sets the texts and hides the group.
    free_mode_ = true;
    toggle();
}

// Flips the mode and sets whatever depends on it, keeping a typed callsign across the switch.
void FirstStartDialog::toggle() {
    free_mode_ = !free_mode_;
    prompt_->setText(free_mode_ ? QStringLiteral("フリラのコールサイン")
                                : QStringLiteral("アマチュア無線のコールサイン"));
    call_->setPlaceholderText(free_mode_ ? QStringLiteral("さいたまXX000") : QStringLiteral("JE7QWX"));
    switch_->setText(free_mode_ ? QStringLiteral("フリラではなくアマチュア無線のコールサイン")
                                : QStringLiteral("アマチュア無線ではなくフリラのコールサイン"));
    // Read before the group changes the size: afterwards the centre would already have shifted.
    const QRect before = frameGeometry();
    group_->setVisible(free_mode_);
    adjustSize();
    // Grown or shrunk in place it would hang off the screen's bottom on a small screen: it keeps the
    // centre it was given on opening, inside the screen.
    if (isVisible()) recentre(*this, before.center());
    // A callsign typed for the other mode is selected, so typing replaces it.
    focus_selected(call_);
}

void FirstStartDialog::start() {
    if (!free_mode_) {
        // Amateur mode needs only a valid callsign; the free-radio fields are neither read nor
        // checked.
        const auto failure = logic::failure_of(
            [&] { amateur_call_ = store::logfile::validate_station(std_text(call_->text()), ""); });
        if (failure) {
            prompter_.tell(kit::Tone::warning, logic::FIRST_START_TITLE, failure->message);
            focus_selected(call_);
            return;
        }
        accept();
        return;
    }
    std::optional<FreeAnswer> answer = fields_.validate(call_, prompter_, logic::FIRST_START_TITLE);
    if (!answer) return;
    // The logbook is created while the dialog is still open, so a failure on disk can be reported
    // and tried again with the input intact.
    const auto failure = logic::failure_of([&] {
        (void)store::freeradio::ensure_free_logbook(repo_, answer->call, answer->kind, answer->model, date_);
    });
    if (failure) {
        prompter_.tell(kit::Tone::warning, logic::FIRST_START_TITLE,
                       std::string(logic::FIRST_START_LOG_FAILED) + failure->message);
        return;
    }
    // Set only after the logbook step succeeded, so in free mode an accepted dialog has an answer.
    free_answer_ = std::move(answer);
    accept();
}

}  // namespace kavlo::app::shell
