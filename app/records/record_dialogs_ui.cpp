/*
 * Builds the modal windows that show, edit, mark and delete contacts found by the search, and
 * binds them into the callbacks the search window calls. An editing window copies the hit and its
 * record, compares the form with that original on each text change, and writes through the hit's
 * apply when the user saves. Code that can fail runs inside failure_of, and a failure leaves the
 * window open with its message shown. After a successful write `saved` is set before the window
 * closes, because the closing path and the callbacks both read it. The detail window opens the
 * edit window on its own hit and then has to look the hit up again, since the record it held has
 * been rewritten.
 */
#include "app/records/record_dialogs_ui.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QCloseEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "app/kit/dialog_buttons.h"
#include "app/kit/input_feedback.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "app/logic/save_policy.h"
#include "batches/jccjcg_batch.h"
#include "interchange/search_edit.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/qsl_marks.h"
#include "store/search/batch_delete.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::interchange {

namespace rs = store::logfile::remarks_sections;
namespace se = search_edit;
using app::kit::button;
using app::logic::failure_of;
using store::logfile::QSO;
using store::search::Hit;

namespace {

constexpr const char* ERROR_STYLE = "color: #ad2424;";

using app::kit::qt_text;

using app::kit::std_text;

using app::kit::versioned_title;

QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

QLabel* error_line(QWidget* parent) {
    QLabel* label = wrapped(QString(), parent);
    label->setObjectName(QStringLiteral("error"));
    label->setStyleSheet(QString::fromLatin1(ERROR_STYLE));
    return label;
}

// The yes/no questions of these dialogs come through here with the same last argument, so
// discarding, moving and deleting behave alike at the prompt.
bool ask_no_default(app::kit::Prompter& prompter, std::string_view title, std::string_view text) {
    return app::kit::ask_yes_no(prompter, title, text, false);
}

// A save that found the log changed outside kept those bytes as a backup: told once, by name, for
// every file the hits were written to, with what the save's lock entry kept when it finished an
// interrupted change first.
void tell_displaced(const std::vector<Hit>& hits, app::kit::Prompter& prompter) {
    // Gathers the backups of all the hits into one list first, so that a deletion across several
    // logs ends in a single message rather than one per contact.
    std::vector<std::filesystem::path> displaced;
    const store::storage::Repository* repo = nullptr;
    for (const Hit& hit : hits) {
        // A hit without a session has no list of displaced files to read.
        if (!hit.session) continue;
        displaced.insert(displaced.end(), hit.session->displaced.begin(), hit.session->displaced.end());
        // Emptying the list is what makes the telling happen once. Hits that share a session add
        // its paths at the first of them and find nothing at the next, and a later save does not
        // repeat them. The hit is const, but the session it points to is not.
        hit.session->displaced.clear();
        if (hit.session->repo != nullptr) repo = hit.session->repo;
    }
    // Asked once after the loop, not per hit, because the call takes the paths out of the
    // repository. When the hits name more than one repository, the last one met is asked.
    if (repo != nullptr) {
        for (std::filesystem::path& backup : repo->take_recovery_displaced())
            displaced.push_back(std::move(backup));
    }
    // The usual case: nothing was displaced, so the user sees no message.
    if (displaced.empty()) return;
    prompter.tell(app::kit::Tone::warning, app::logic::DISPLACED_TITLE,
                  app::logic::displaced_note(displaced));
}

// Copying the hit into the vector still clears the right list, because the copy points to the same
// session.
void tell_displaced(const Hit& hit, app::kit::Prompter& prompter) {
    tell_displaced(std::vector{hit}, prompter);
}

// A record that a contest log takes with its contest reports.
bool contest_log(const Hit& hit) { return store::storage::is_contest_log_file(hit.path()); }

// Position of a field in QSO_FIELDS, found by a linear scan that stops at the last index. A key
// that is not in the list therefore gives the last field's index, not an error, so callers must
// spell the key exactly as it stands there.
std::size_t index_of(std::string_view key) {
    std::size_t i = 0;
    while (i + 1 < store::logfile::QSO_FIELDS.size() && store::logfile::QSO_FIELDS[i] != key) ++i;
    return i;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// EditDialog

EditDialog::EditDialog(const Hit& hit, app::kit::Prompter& prompter, QWidget* parent)
    : SafeDialog(parent), hit_(hit), prompter_(prompter), original_(hit.qso()) {
    // Widgets are made first, then placed, then connected. The slots use the change list and the
    // save button, so connecting earlier would let them run before those exist.
    setWindowTitle(versioned_title("交信を編集"));
    app::kit::apply_window_tint(this, "edit");
    // The stored remarks are one string that the form shows as RMKS and RMKS2. What belongs to
    // neither is kept in rmks_extras_ and joined back in values(); dropping it here would erase it
    // from the log at the next save.
    const rs::UiParts parts = rs::split_for_ui(original_.remarks);
    rmks_extras_ = parts.extras;
    original_remarks_ = original_.remarks;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(qt_text("自局: " + hit_.own() + "   原本行: " + std::to_string(hit_.line)), this));
    auto* path = new QLineEdit(qt_text(store::kit::path_utf8(hit_.path())), this);
    path->setReadOnly(true);
    path->setToolTip(path->text());
    layout->addWidget(path);
    layout->addWidget(wrapped(
        QStringLiteral(
            "メイン画面へ入力する場合は、編集を保存またはキャンセルしてこのウィンドウを閉じてください。"),
        this));

    // One index serves inputs_, LABELS and the fields of the record, so the three must keep the
    // same order. The remarks input is the exception in content: it takes the RMKS part, not the
    // whole stored string.
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        inputs_[i] = new QLineEdit(this);
        inputs_[i]->setObjectName(qt_text(se::LABELS[i].field));
        inputs_[i]->setText(qt_text(i == index_of("remarks") ? parts.rmks1 : original_[i]));
    }
    rmks2_ = new QLineEdit(qt_text(parts.rmks2), this);
    rmks2_->setObjectName(QStringLiteral("rmks2"));
    show_rmks2_ = new QCheckBox(QStringLiteral("RMKS2を表示"), this);
    // Extras alone also tick the box, even though the RMKS2 field is then empty.
    show_rmks2_->setChecked(!parts.rmks2.empty() || !parts.extras.empty());

    auto* form_host = new QWidget(this);
    auto* form = new QFormLayout(form_host);
    // Looks an input up by its key, so the rows below can be arranged without regard to the index
    // order.
    auto field = [&](std::string_view key) { return inputs_[index_of(key)]; };
    for (const char* key : {"date", "time", "band", "mode", "call"}) {
        form->addRow(qt_text(se::LABELS[index_of(key)].caption), field(key));
    }
    // The sent and received reports share one row, which is why they are left out of the loop
    // above.
    auto* reports = new QHBoxLayout;
    reports->addWidget(field("sent"), 1);
    reports->addWidget(new QLabel(QStringLiteral("RSTr（受信）"), this));
    reports->addWidget(field("received"), 1);
    form->addRow(QStringLiteral("RSTs（送信）"), reports);
    form->addRow(QStringLiteral("HIS QTH"), field("his_qth"));
    form->addRow(QStringLiteral("MY QTH"), field("my_qth"));
    // The label of this row is a widget of its own, so that the box that shows RMKS2 can sit
    // beside the caption.
    auto* rmks_label = new QWidget(this);
    auto* rmks_label_row = new QHBoxLayout(rmks_label);
    rmks_label_row->setContentsMargins(0, 0, 0, 0);
    rmks_label_row->addWidget(new QLabel(QStringLiteral("RMKS"), this));
    rmks_label_row->addWidget(show_rmks2_);
    form->addRow(rmks_label, field("remarks"));
    // Tab follows the form from top to bottom, whatever order the widgets were made in.
    std::vector<QWidget*> tab_order;
    for (const char* key : {"date", "time", "band", "mode", "call", "sent", "received", "his_qth", "my_qth"})
        tab_order.push_back(field(key));
    tab_order.push_back(show_rmks2_);
    tab_order.push_back(field("remarks"));
    // Two rows: seven buttons side by side would make the form wider than the window.
    auto* receipts = new QGridLayout;
    // Row is the quotient and column the remainder: button 5 goes to row 5 / 4 = 1, column 5 % 4 =
    // 1, and button 3 still ends the first row.
    constexpr std::size_t RECEIPTS_PER_ROW = 4;
    for (std::size_t i = 0; i < METHODS.size(); ++i) {
        const std::string_view method = METHODS[i];
        // The lambda keeps a string_view, not a copy, so the characters METHODS refers to must
        // outlive the button.
        QPushButton* receipt = button(QStringLiteral("[") + qt_text(method) + QStringLiteral("]"),
                                      [this, method] { add_qsl_receipt(method); });
        receipts->addWidget(receipt, static_cast<int>(i / RECEIPTS_PER_ROW),
                            static_cast<int>(i % RECEIPTS_PER_ROW));
        tab_order.push_back(receipt);
    }
    form->addRow(QStringLiteral("QSL追加"), receipts);
    auto* rmks2_caption = new QLabel(QStringLiteral("RMKS2"), this);
    // The caption is kept as a member because it has to be hidden together with its field.
    rmks2_label_ = rmks2_caption;
    form->addRow(rmks2_caption, rmks2_);
    tab_order.push_back(rmks2_);
    auto* code_row = new QHBoxLayout;
    code_row->addWidget(field("code"), 1);
    QPushButton* reflect = button(QStringLiteral("HIS QTHへ反映"), [this] { apply_qth_from_code(); });
    code_row->addWidget(reflect);
    form->addRow(QStringLiteral("JCC / JCG"), code_row);
    tab_order.push_back(field("code"));
    tab_order.push_back(reflect);
    // Links each widget to the one before it. Qt requires both widgets of a pair to be in the same
    // window, so the chain is set once the form holds them all.
    for (std::size_t i = 1; i < tab_order.size(); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);
    // Only the form rows scroll. The path, the change list, the error line and the buttons are
    // added to the outer layout and stay in view.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(form_host);
    // setWidget makes the form paint the style's plain grey over the dialog's tint.
    form_host->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    own_scroll_area_ = true;

    changes_ = new QPlainTextEdit(this);
    changes_->setObjectName(QStringLiteral("changes"));
    changes_->setReadOnly(true);
    // Four lines at most: the height left goes to the form, which then shows all its rows at the opening
    // size; a longer list scrolls.
    const int four_lines = changes_->fontMetrics().lineSpacing() * 4 + 2 * changes_->frameWidth() +
                           2 * static_cast<int>(changes_->document()->documentMargin());
    // The smaller of four lines and 140 pixels wins. With a line spacing of 20, a frame of 1 and a
    // margin of 4 the height is 80 + 2 + 8 = 90; with a spacing of 40 it would be 170 and is cut
    // to 140.
    changes_->setFixedHeight(std::min(140, four_lines));
    layout->addWidget(changes_);
    error_ = error_line(this);
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    QPushButton* remove = button(QStringLiteral("この交信を削除"), [this] { delete_record(); });
    remove->setStyleSheet(QStringLiteral("color: #a61f1f; font-weight: 600;"));
    // Set once, since whether the hit can be edited does not depend on the form. The save button
    // needs no such line here because changed() decides its state.
    remove->setEnabled(editable());
    buttons->addWidget(remove);
    buttons->addStretch(1);
    save_ = button(QStringLiteral("変更を保存"), [this] { save(); });
    buttons->addWidget(save_);
    buttons->addWidget(button(QStringLiteral("キャンセル"), [this] { reject(); }));
    layout->addLayout(buttons);

    // The box was ticked before its signal was connected, so the starting visibility is set by
    // hand.
    rmks2_label_->setVisible(show_rmks2_->isChecked());
    rmks2_->setVisible(show_rmks2_->isChecked());
    // Connected after the fields were filled, so loading the record does not count as typing.
    for (QLineEdit* input : inputs_)
        connect(input, &QLineEdit::textChanged, this, app::kit::guarded([this] { changed(); }));
    connect(rmks2_, &QLineEdit::textChanged, this, app::kit::guarded([this] { changed(); }));
    connect(show_rmks2_, &QCheckBox::toggled, this,
            app::kit::guarded([this](bool on) { rmks2_visibility_changed(on); }));
    // Fills the change list and sets the save button for the untouched form, as no signal has done
    // so yet.
    changed();
    field("date")->setFocus();
    resize(820, 740);
}

bool EditDialog::editable() const { return hit_.editable(); }

// Reads the form back into a record. The loop first puts the bare RMKS text into remarks; the
// compose step then replaces it with RMKS, RMKS2 and the kept extras joined, so it must come after
// the loop. With the box off, RMKS2 counts as empty.
QSO EditDialog::values() const {
    QSO current;
    for (std::size_t i = 0; i < inputs_.size(); ++i) current[i] = std_text(inputs_[i]->text());
    const std::string rmks2 = show_rmks2_->isChecked() ? std_text(rmks2_->text()) : std::string();
    current.remarks = rs::compose(std_text(inputs_[index_of("remarks")]->text()), rmks2, rmks_extras_);
    return current;
}

// Compares with the record as it was opened, not with the last keystroke, so typing a change and
// undoing it leaves the form unchanged again. Remarks are compared as the joined string, which
// covers both RMKS and RMKS2.
bool EditDialog::dirty() const {
    const QSO current = values();
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        if (current[i] != original_[i]) return true;
    }
    return false;
}

// Rebuilds the whole list on each call, one line per differing field: a band taken from 7 to 14
// reads as its caption followed by 7 → 14. The text shown is also returned, so without a
// difference the caller gets the "no changes" sentence and not an empty string.
std::string EditDialog::changed() {
    const QSO current = values();
    std::string list;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        if (current[i] == original_[i]) continue;
        if (!list.empty()) list += '\n';
        list += std::string(se::LABELS[i].caption) + ": " + original_[i] + " → " + current[i];
    }
    // Must be read before the placeholder sentence is put in, or the save button would be enabled
    // for an unchanged record.
    const bool any = !list.empty();
    if (!any) list = "変更はありません。";
    changes_->setPlainText(qt_text(list));
    save_->setEnabled(any && editable());
    return list;
}

// An empty text clears the line; the successful steps use it to remove an earlier message.
void EditDialog::show_error(const std::string& text) { error_->setText(qt_text(text)); }

// Applies the mark to the joined remarks, so that the check sees all of them, then splits the
// result and puts back just the RMKS part; the RMKS2 field and the extras are not touched. setText
// fires textChanged, which refreshes the change list. The log is not written until save().
void EditDialog::add_qsl_receipt(std::string_view method) {
    const auto failure = failure_of([&] {
        const auto change = store::logfile::qsl_marks::change(values().remarks, method);
        const rs::UiParts parts = rs::split_for_ui(change.remarks);
        inputs_[index_of("remarks")]->setText(qt_text(parts.rmks1));
        show_error({});
    });
    if (failure) show_error(failure->message);
}

// The result goes to a local first, so a code that cannot be resolved leaves HIS QTH as it was and
// shows the message. On success the previous HIS QTH text is replaced, still just in the form.
void EditDialog::apply_qth_from_code() {
    std::string qth;
    const auto failure = failure_of([&] {
        qth = batches::qth_from_code(hit_.session->repo->root, std_text(inputs_[index_of("code")]->text()));
    });
    if (failure) {
        show_error(failure->message);
        return;
    }
    inputs_[index_of("his_qth")]->setText(qt_text(qth));
    show_error({});
}

// Hiding a filled RMKS2 means deleting it, so the user is asked first. A hidden field is thus an
// empty one, and no text can sit out of sight and be missed at saving. An empty field is hidden
// without a question.
void EditDialog::rmks2_visibility_changed(bool on) {
    if (!on && !rmks2_->text().isEmpty()) {
        if (!ask_no_default(prompter_, "RMKS2を非表示", "RMKS2の内容を削除して非表示にしますか？")) {
            // The box is already off when this runs. Ticking it again would emit toggled and enter
            // this method a second time, so its signals are held back while it is restored.
            const QSignalBlocker block(show_rmks2_);
            show_rmks2_->setChecked(true);
            return;
        }
        rmks2_->clear();
    }
    rmks2_label_->setVisible(on);
    rmks2_->setVisible(on);
    // values() depends on the box, so the change list is worked out again even when no text
    // changed.
    changed();
}

// The order matters: the two remarks parts are checked while still separate, then the joined
// record is validated, then a change of year is confirmed, and the write comes last. A failure or
// a refusal at an earlier step therefore leaves the log untouched and the form open with its
// input.
void EditDialog::save() {
    if (!editable()) return;
    QSO record;
    // Returning from the lambda on a refusal looks like success to failure_of, so this flag is
    // what keeps a refused move from being reported as saved.
    bool cancelled = false;
    const std::optional<app::logic::Failure> failure = failure_of([&] {
        rs::validate_component(std_text(inputs_[index_of("remarks")]->text()), "RMKS");
        rs::validate_component(std_text(rmks2_->text()), "RMKS2");
        record = values();
        // Contest logs are validated by the contest rules, chosen from the file path rather than
        // from the record.
        record.validate(contest_log(hit_));
        const std::string file = store::kit::path_utf8(hit_.path().filename());
        // The log's file name starts with its year, as the date does. For a file 2023abc and a
        // date in 2024 the two prefixes differ, and the target becomes 2024abc in the same folder.
        // The path built here is for the question alone: apply receives just the record.
        if (record.date.substr(0, 4) != file.substr(0, 4)) {
            const std::filesystem::path target =
                hit_.path().parent_path() / store::kit::utf8_path(record.date.substr(0, 4) + file.substr(4));
            if (!ask_no_default(prompter_, "保存年の変更",
                                "この交信を次のログへ移します。\n" + store::kit::path_utf8(target) +
                                    "\n両方のログを保護してから保存します。")) {
                cancelled = true;
                return;
            }
        }
        hit_.apply(record);
    });
    if (cancelled) {
        // Nothing is wrong with the values: an earlier message (a failed look-up) no longer applies.
        show_error({});
        return;
    }
    if (!failure) tell_displaced(hit_, prompter_);
    if (failure) {
        show_error(failure->message);
        if (!failure->field.empty()) {
            // Maps field names to inputs so that the failing field can be focused; the names come
            // from LABELS, the same ones the inputs carry as object names.
            std::map<std::string, QWidget*> fields;
            for (std::size_t i = 0; i < inputs_.size(); ++i)
                fields[std::string(se::LABELS[i].field)] = inputs_[i];
            app::kit::focus_error(store::kit::InputError(failure->field, failure->message), fields);
        }
        return;
    }
    // The detail window needs the record as written to find the contact again, because the hit it
    // holds still describes the old one.
    saved_qso = record;
    saved = true;
    accept();
}

void EditDialog::delete_record() {
    if (!editable()) return;
    // Built from the original record, not from the form: the stored contact is what gets deleted,
    // whatever has been typed since.
    const std::string summary = original_.date + " " + original_.time + " JST　" + original_.call + "　" +
                                original_.band + "MHz " + original_.mode;
    if (!ask_no_default(prompter_, "交信の削除確認", "この交信を削除しますか？\n\n" + summary)) return;
    // apply without a record deletes the contact.
    const auto failure = failure_of([&] { hit_.apply(std::nullopt); });
    if (failure) {
        show_error(failure->message);
        return;
    }
    tell_displaced(hit_, prompter_);
    deleted = true;
    // Callers test `saved` to learn that the log changed, so a deletion sets it too. `deleted`
    // tells them that there is no record left to look up, which is why saved_qso is emptied.
    saved = true;
    saved_qso.reset();
    accept();
}

// Asks before dropping input, unless the record is already written or nothing differs. Refusing
// returns without closing. The cancel button, the Escape key and the window's close button all end
// up here.
void EditDialog::reject() {
    if (!saved && dirty() && !ask_no_default(prompter_, "未保存の変更", "変更を破棄して閉じますか？")) return;
    SafeDialog::reject();
}

void EditDialog::closeEvent(QCloseEvent* event) {
    reject();
    // Still being visible means that the user refused to discard; without ignore() Qt would go on
    // and close the window anyway.
    if (isVisible()) event->ignore();
}

// ---------------------------------------------------------------------------------------------------
// QSLQuickDialog

QSLQuickDialog::QSLQuickDialog(store::storage::Repository& repo, const Hit& hit, app::kit::Prompter& prompter,
                               QWidget* parent)
    : SafeDialog(parent), repo_(repo), hit_(hit), prompter_(prompter), original_(hit.qso()) {
    setWindowTitle(versioned_title("QSL処理"));
    app::kit::apply_window_tint(this, "edit");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        wrapped(QStringLiteral("QSL受領記録と、作業中に必要になりやすいJCC/JCG・HIS QTHだけを補正できます。\n"
                               "変更は「保存」を押すまで元ログへ書き込みません。"),
                this));
    auto* grid = new QGridLayout;
    // Points at fields of original_, a member filled in the initializer list, so nothing is copied
    // and the pointers hold for the whole constructor.
    const std::pair<const char*, const std::string*> shown[] = {{"DATE", &original_.date},
                                                                {"TIME（JST）", &original_.time},
                                                                {"BAND", &original_.band},
                                                                {"MODE", &original_.mode},
                                                                {"相手コールサイン", &original_.call}};
    for (std::size_t i = 0; i < std::size(shown); ++i) {
        // Two caption and value pairs per row: entry 3 goes to row 3 / 2 = 1 with its caption in
        // column 2 and its value in column 3.
        const int row = static_cast<int>(i / 2);
        const int column = static_cast<int>(i % 2) * 2;
        grid->addWidget(new QLabel(QString::fromUtf8(shown[i].first), this), row, column);
        QLabel* value = wrapped(qt_text(*shown[i].second), this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(value, row, column + 1);
    }
    layout->addLayout(grid);
    // One grid for the two rows, so that both fields start at the same place.
    auto* location = new QGridLayout;
    location->addWidget(new QLabel(QStringLiteral("JCC / JCG"), this), 0, 0);
    code_ = new QLineEdit(qt_text(original_.code), this);
    code_->setObjectName(QStringLiteral("code"));
    location->addWidget(code_, 0, 1);
    QPushButton* reflect = button(QStringLiteral("HIS QTHへ反映"), [this] { apply_qth_from_code(); });
    location->addWidget(reflect, 0, 2);
    location->addWidget(new QLabel(QStringLiteral("HIS QTH"), this), 1, 0);
    his_qth_ = new QLineEdit(qt_text(original_.his_qth), this);
    his_qth_->setObjectName(QStringLiteral("his_qth"));
    location->addWidget(his_qth_, 1, 1, 1, 2);
    location->setColumnStretch(1, 1);
    layout->addLayout(location);
    layout->addWidget(new QLabel(QStringLiteral("RMKS（QSL受領記録）"), this));
    // Shows the stored remarks whole, without the split into RMKS and RMKS2 of the edit window. It
    // is read-only, so the text changes just through the receipt buttons.
    remarks_ = new QLineEdit(qt_text(original_.remarks), this);
    remarks_->setObjectName(QStringLiteral("remarks"));
    remarks_->setReadOnly(true);
    layout->addWidget(remarks_);
    auto* receipts = new QHBoxLayout;
    // The widgets that _set_enabled switches together. The remarks line needs no place here
    // because it never takes typing, and the save button follows changed().
    editing_ = {code_, reflect, his_qth_};
    for (std::string_view method : METHODS) {
        QPushButton* receipt = button(QStringLiteral("[") + qt_text(method) + QStringLiteral("]"),
                                      [this, method] { add_qsl_receipt(method); });
        receipts->addWidget(receipt);
        editing_.push_back(receipt);
    }
    layout->addLayout(receipts);
    status_ = wrapped(QString(), this);
    status_->setObjectName(QStringLiteral("status"));
    layout->addWidget(status_);
    // Spare height gathers above the buttons instead of opening gaps between the rows.
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* close_button = button(QStringLiteral("閉じる"), [this] { reject(); });
    buttons->addWidget(close_button);
    save_ = button(QStringLiteral("保存"), [this] { save(); });
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    // The remarks line is connected too: being read-only stops typing, but setText from a receipt
    // button still emits textChanged, and that has to enable saving.
    for (QLineEdit* edit : {code_, his_qth_, remarks_})
        connect(edit, &QLineEdit::textChanged, this, app::kit::guarded([this] { changed(); }));
    // Comes after the save button is made, because _set_enabled ends in changed(), which uses it.
    _set_enabled(hit_.editable());
    // Typing goes to the code at once; a log that is only shown offers the close button instead.
    (hit_.editable() ? static_cast<QWidget*>(code_) : close_button)->setFocus();
    resize(800, 460);
}

// Switches the inputs and then recomputes the save button, which depends on the hit and the
// changes rather than on this argument alone.
void QSLQuickDialog::_set_enabled(bool on) {
    for (QWidget* widget : editing_) widget->setEnabled(on);
    changed();
}

void QSLQuickDialog::changed() { save_->setEnabled(hit_.editable() && has_changes()); }

// Starts from the stored record and overlays the three fields this window can change, so date,
// call, band and the rest go back as they were.
QSO QSLQuickDialog::values() const {
    QSO record = hit_.qso();
    record.remarks = std_text(remarks_->text());
    record.his_qth = std_text(his_qth_->text());
    record.code = std_text(code_->text());
    return record;
}

// Comparing three fields is enough, since values() takes the others unchanged from the hit.
bool QSLQuickDialog::has_changes() const {
    const QSO current = values();
    return current.remarks != original_.remarks || current.his_qth != original_.his_qth ||
           current.code != original_.code;
}

// Works on the text on screen, not on the stored record, so several receipts can be added one
// after another before a single save.
void QSLQuickDialog::add_qsl_receipt(std::string_view method) {
    if (!hit_.editable()) return;
    std::string result;
    const auto failure = failure_of(
        [&] { result = store::logfile::qsl_marks::change(std_text(remarks_->text()), method).remarks; });
    if (failure) {
        status_->setText(qt_text(failure->message));
        return;
    }
    // The same text back means that the mark was already there; the user is told so instead of
    // being asked to save nothing.
    if (result == std_text(remarks_->text())) {
        status_->setText(qt_text(std::string(method) + " はすでに画面内へ反映されています。"));
        return;
    }
    remarks_->setText(qt_text(result));
    status_->setText(
        qt_text(std::string(method) + " を画面内へ反映しました。「保存」で元ログへ反映します。"));
}

// As in the edit window, the field is filled only after the look-up succeeded. The repository
// comes from the constructor here, not from the hit's session.
void QSLQuickDialog::apply_qth_from_code() {
    if (!hit_.editable()) return;
    std::string qth;
    const auto failure =
        failure_of([&] { qth = batches::qth_from_code(repo_.root, std_text(code_->text())); });
    if (failure) {
        status_->setText(qt_text(failure->message));
        return;
    }
    his_qth_->setText(qt_text(qth));
    status_->setText(
        QStringLiteral("JCC/JCGからHIS QTHを画面内へ反映しました。「保存」で元ログへ反映します。"));
}

void QSLQuickDialog::save() {
    if (!hit_.editable()) return;
    QSO record = values();
    const auto failure = failure_of([&] {
        record.validate(contest_log(hit_));
        hit_.apply(record);
    });
    if (failure) {
        status_->setText(qt_text(failure->message));
        return;
    }
    tell_displaced(hit_, prompter_);
    // Set as soon as the log is written and before the look-up below, which can fail on its own.
    // If it does, the window stays open with the message, but closing it no longer asks about
    // unsaved changes.
    saved = true;
    const auto lost = failure_of([&] { hit_ = se::_fresh_hit(repo_, hit_, record); });
    if (lost) {
        status_->setText(qt_text(lost->message));
        return;
    }
    accept();
}

void QSLQuickDialog::reject() {
    if (!saved && has_changes() &&
        !ask_no_default(prompter_, "未保存の変更", "変更内容を保存せず閉じますか？"))
        return;
    SafeDialog::reject();
}

void QSLQuickDialog::closeEvent(QCloseEvent* event) {
    reject();
    // A window still visible here was kept open by the user's answer, so the close event must not
    // go through.
    if (isVisible()) event->ignore();
}

// ---------------------------------------------------------------------------------------------------
// DetailDialog

DetailDialog::DetailDialog(store::storage::Repository& repo, const Hit& hit, app::kit::Prompter& prompter,
                           QWidget* parent)
    : SafeDialog(parent), repo_(repo), hit_(hit), prompter_(prompter) {
    setWindowTitle(QStringLiteral("Kavlo — 交信詳細"));
    app::kit::apply_window_tint(this, "edit");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        wrapped(QStringLiteral("メイン画面へ入力する場合は、このウィンドウを閉じてください。"), this));
    view_ = new QPlainTextEdit(this);
    view_->setObjectName(QStringLiteral("detail"));
    view_->setReadOnly(true);
    layout->addWidget(view_, 1);
    error_ = error_line(this);
    layout->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    edit_ = button(QStringLiteral("編集…"), [this] { edit(); });
    buttons->addWidget(edit_);
    buttons->addWidget(button(QStringLiteral("閉じる"), [this] { accept(); }));
    layout->addLayout(buttons);
    // Needs both the text view and the edit button, so it follows their creation.
    refresh();
    resize(820, 650);
}

// Redraws from hit_, so a caller that replaces the hit has to call this afterwards.
void DetailDialog::refresh() {
    view_->setPlainText(qt_text(se::detail_text(hit_)));
    edit_->setEnabled(hit_.editable());
}

// Runs the edit window on top of this one and reacts to what it did: no write leaves everything as
// it is, a deletion closes this window too, and a change makes it fetch the hit again and redraw.
void DetailDialog::edit() {
    if (!hit_.editable()) return;
    EditDialog dialog(hit_, prompter_, this);
    app::kit::exec_dialog(dialog);
    if (!dialog.saved) return;
    saved = true;
    // Checked before saved_qso is used, because a deletion leaves that empty. With `saved` set and
    // `deleted` not, save() has filled it, so dereferencing it below is valid.
    if (dialog.deleted) {
        accept();
        return;
    }
    const auto failure = failure_of([&] { hit_ = se::_fresh_hit(repo_, hit_, *dialog.saved_qso); });
    if (failure) {
        error_->setText(qt_text(failure->message));
        // The change is written but the contact was not found again, so hit_ still describes the
        // old record. Editing is closed off because another edit would start from that stale
        // state.
        edit_->setEnabled(false);
        return;
    }
    error_->clear();
    refresh();
}

// ---------------------------------------------------------------------------------------------------
// CheckedDeleteDialog

CheckedDeleteDialog::CheckedDeleteDialog(store::storage::Repository& repo, std::vector<Hit> hits,
                                         app::kit::Prompter& prompter, QWidget* parent)
    : SafeDialog(parent), repo_(repo), hits_(std::move(hits)), prompter_(prompter) {
    setWindowTitle(QStringLiteral("Kavlo — チェックした交信の削除確認"));
    app::kit::apply_window_tint(this, "edit");
    const std::string count = store::kit::text::grouped(static_cast<long long>(hits_.size()));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(wrapped(qt_text("チェックした" + count +
                                      "件の交信を削除します。削除前のログはバックアップに残します。\n"
                                      "対象を確認してから削除してください。"),
                              this));
    // The six columns are fixed in four places that must agree: this count, the header labels, the
    // cells array and the loop over c.
    auto* table = new QTableWidget(static_cast<int>(hits_.size()), 6, this);
    table->setObjectName(QStringLiteral("hits"));
    table->setHorizontalHeaderLabels({QStringLiteral("DATE"), QStringLiteral("TIME JST"),
                                      QStringLiteral("相手コール"), QStringLiteral("BAND"),
                                      QStringLiteral("MODE"), QStringLiteral("元ログ")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    table->setAlternatingRowColors(true);
    for (std::size_t r = 0; r < hits_.size(); ++r) {
        const Hit& hit = hits_[r];
        const QSO q = hit.qso();
        const std::string cells[] = {q.date, q.time, q.call,
                                     q.band, q.mode, store::kit::path_utf8(hit.path().filename())};
        for (int c = 0; c < 6; ++c)
            table->setItem(static_cast<int>(r), c, new QTableWidgetItem(qt_text(cells[c])));
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table, 1);
    error_ = error_line(this);
    layout->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button(qt_text(count + "件を削除"), [this] { delete_checked(); }));
    QPushButton* cancel = button(QStringLiteral("キャンセル"), [this] { reject(); });
    // Pressing Enter cancels, so the deletion takes a deliberate choice of the other button.
    cancel->setDefault(true);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // The table scrolls by itself; left outside a scroll area, the cancel button keeps the first focus.
    own_scroll_area_ = true;
    cancel->setFocus();
    resize(820, 560);
}

// Hands the whole list over in one call. On a failure the window stays open with the message and
// `saved` stays false, so the caller is not told of a change; the backups are named only after a
// deletion that succeeded.
void CheckedDeleteDialog::delete_checked() {
    const auto failure = failure_of([&] { store::search::delete_hits(repo_, hits_); });
    if (failure) {
        error_->setText(qt_text(failure->message));
        return;
    }
    saved = true;
    tell_displaced(hits_, prompter_);
    accept();
}

// ---------------------------------------------------------------------------------------------------

RecordDialogs record_dialogs(store::storage::Repository& repo, app::kit::Prompter& prompter) {
    // Binds the two long-lived objects into the callbacks by pointer, so the repository and the
    // prompter must outlive the returned set and its copies. Each callback builds its dialog on
    // the stack, runs it modally and reads `saved` before the dialog is destroyed.
    RecordDialogs dialogs;
    store::storage::Repository* r = &repo;
    app::kit::Prompter* p = &prompter;
    dialogs.detail = [r, p](QWidget* parent, const Hit& hit) {
        DetailDialog dialog(*r, hit, *p, parent);
        app::kit::exec_dialog(dialog);
        return dialog.saved;
    };
    dialogs.qsl = [r, p](QWidget* parent, const Hit& hit) {
        QSLQuickDialog dialog(*r, hit, *p, parent);
        app::kit::exec_dialog(dialog);
        return dialog.saved;
    };
    // No repository is bound here: the edit window reaches it through the session of the hit.
    dialogs.edit = [p](QWidget* parent, const Hit& hit) {
        EditDialog dialog(hit, *p, parent);
        app::kit::exec_dialog(dialog);
        return dialog.saved;
    };
    dialogs.delete_checked = [r, p](QWidget* parent, const std::vector<Hit>& hits) {
        // The list is copied into the dialog, so the caller's own list is not changed by what
        // happens there.
        CheckedDeleteDialog dialog(*r, hits, *p, parent);
        app::kit::exec_dialog(dialog);
        return dialog.saved;
    };
    return dialogs;
}

}  // namespace kavlo::interchange
