/*
 * Searches the free-radio logs of one station and lets the user edit or delete a contact found
 * there. FreeSearchDialog turns its filter fields into criteria, keeps the hits in hits_ and shows
 * them through model_, so a table row serves as the index into hits_. Opening a row passes its hit
 * to editor_, by default a modal FreeEditDialog, and a true result repeats the search.
 * FreeEditDialog builds a new record from its form and writes it through Hit::apply(). Calls that
 * may fail run inside failure_of(), and the resulting message goes to the status line, usually
 * leaving the dialog open for another try.
 */
#include "app/records/free_search_ui.h"

#include <QtCore/QTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>
#include <stdexcept>

#include "app/kit/dialog_buttons.h"
#include "app/kit/input_feedback.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/failures.h"
#include "app/records/search_ui.h"
#include "interchange/search_edit.h"
#include "store/freeradio/free_radio.h"
#include "store/freeradio/free_search.h"
#include "store/kit/errors.h"
#include "store/storage/repository.h"

namespace kavlo::interchange {
namespace se = search_edit;
using app::kit::guarded;
using app::logic::failure_of;
using store::search::Hit;

namespace {

using app::kit::qt_text;

using app::kit::std_text;

using app::kit::versioned_title;

QLabel* wrapped_status() {
    // Plain text, because failure messages can carry text from files or input that must not be
    // read as markup.
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("status"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Shown after opening when the station list could be read; otherwise the reason for the failure
// takes its place.
constexpr std::string_view FREE_SEARCH_OPENING_STATUS =
    "対象自局を選択して検索してください。種類「すべて」はCB/LCR/DCR等を横断します。";
constexpr std::string_view NO_STATION = "対象自局を選択してください。";

using store::logfile::QSO;

// The edit form's fields in their order: record field, caption.
struct FormField {
    const char* key;
    std::string QSO::*value;
    std::string_view caption;
};
// The key is used three times: as the widget's object name, as the key in inputs_, and as the name
// by which save() finds the field a failure refers to. Renaming one here means changing _qso()
// too, whose inputs_.at() throws for an unknown key.
constexpr FormField FORM_FIELDS[] = {
    {"date", &QSO::date, "DATE"},
    {"time", &QSO::time, "TIME（JST）"},
    {"call", &QSO::call, "HIS CALLSIGN"},
    {"sent", &QSO::sent, "RSTs（送信）"},
    {"received", &QSO::received, "RSTr（受信）"},
    {"his_qth", &QSO::his_qth, "HIS QTH"},
    {"code", &QSO::code, "JCC / JCG"},
    {"my_qth", &QSO::my_qth, "MY QTH"},
    {"remarks", &QSO::remarks, "RMKS"},
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// FreeEditDialog

FreeEditDialog::FreeEditDialog(const Hit& hit, app::kit::Prompter& prompter, QWidget* parent)
    : SafeDialog(parent), hit_(hit), prompter_(prompter) {
    setWindowTitle(versioned_title("フリラ交信を編集"));
    // Kind and model come from the file the hit lies in, not from the contact itself. They are
    // shown but cannot be edited, and kind_ later decides band and mode.
    if (const auto identity = store::logfile::free_file_identity(hit_.path())) {
        kind_ = identity->kind;
        model_ = identity->model;
    }

    auto* layout = new QVBoxLayout(this);
    auto* owner = app::kit::plain_label(
        qt_text("種類: " + kind_ + "\u3000機種: " + model_ + "\u3000自局: " + hit_.own()), this);
    owner->setObjectName(QStringLiteral("owner"));
    layout->addWidget(owner);

    auto* form_host = new QWidget(this);
    auto* form = new QFormLayout(form_host);
    const store::logfile::QSO original = hit_.qso();
    for (const FormField& field : FORM_FIELDS) {
        auto* edit = new QLineEdit(form_host);
        edit->setObjectName(QString::fromLatin1(field.key));
        // The pointer to member picks the matching text out of the record, so one loop fills the
        // whole form.
        edit->setText(qt_text(original.*field.value));
        form->addRow(qt_text(field.caption), edit);
        inputs_[field.key] = edit;
    }
    // A failure is ignored here and leaves both texts empty in the label. save() asks for the same
    // values again through _qso(), where a failure reaches the status line.
    std::string band, mode;
    (void)failure_of([&] { std::tie(band, mode) = store::logfile::radio_values(kind_); });
    auto* radio = app::kit::plain_label(
        qt_text("BAND: " + band + "\u3000MODE: " + mode + "（種類から自動設定）"), form_host);
    radio->setObjectName(QStringLiteral("radio"));
    form->addRow(QStringLiteral("種類情報"), radio);
    auto* scroll = new QScrollArea(this);
    // Lets the form follow the width of the dialog, while a window that is too low scrolls the
    // fields and keeps the status line and buttons in view.
    scroll->setWidgetResizable(true);
    scroll->setWidget(form_host);
    // setWidget makes the form paint the style's plain grey over the dialog's background.
    form_host->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    own_scroll_area_ = true;

    status_ = wrapped_status();
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    QPushButton* remove = app::kit::button(QStringLiteral("この交信を削除"), [this] { delete_record(); });
    remove->setObjectName(QStringLiteral("delete"));
    buttons->addWidget(remove);
    buttons->addStretch(1);
    QPushButton* save_button = app::kit::default_button(QStringLiteral("変更を保存"), [this] { save(); });
    save_button->setObjectName(QStringLiteral("save"));
    buttons->addWidget(save_button);
    QPushButton* cancel = app::kit::button(QStringLiteral("キャンセル"), [this] { reject(); });
    cancel->setObjectName(QStringLiteral("cancel"));
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    inputs_.at("date")->setFocus();
    resize(760, 650);
}

void FreeEditDialog::show_status(const std::string& text) { status_->setText(qt_text(text)); }

store::logfile::FreeQSO FreeEditDialog::_qso() const {
    const auto text = [this](const char* key) { return std_text(inputs_.at(key)->text()); };
    // Whatever band and mode the line held, the kind decides them.
    auto [band, mode] = store::logfile::radio_values(kind_);
    // The constructor takes its texts by position, and the order differs from the form: my_qth and
    // remarks come before code. Two swapped texts would still compile and end up in the wrong
    // fields.
    return store::logfile::FreeQSO(text("date"), text("time"), std::move(band), std::move(mode), text("call"),
                                   text("sent"), text("received"), text("his_qth"), text("my_qth"),
                                   text("remarks"), text("code"));
}

void FreeEditDialog::save() {
    // Building, checking and writing share one failure_of(), so a record that fails validate()
    // does not reach apply(), and a failure at any of the three steps is handled the same way
    // below.
    const std::optional<app::logic::Failure> failure = failure_of([&] {
        store::logfile::FreeQSO record = _qso();
        record.validate();
        // A changed year moves the contact to the other year's file of this station, kind and model
        // through the free-radio folder's year-move journal.
        hit_.apply(record);
    });
    if (failure) {
        show_status(failure->message);
        // Not every failure belongs to a field; one that does also moves the focus there. The copy
        // is needed because focus_field() gets a map of QWidget pointers, while inputs_ holds line
        // edits.
        if (!failure->field.empty()) {
            std::map<std::string, QWidget*> fields(inputs_.begin(), inputs_.end());
            app::kit::focus_field(failure->field, fields);
        }
        return;
    }
    // The caller reads saved once the dialog has closed; it stays unset on cancel, so the result
    // list is not searched again for nothing.
    saved = true;
    accept();
}

void FreeEditDialog::delete_record() {
    // The question shows the stored contact, not the edited form, since unsaved changes have no
    // bearing on what is deleted.
    const store::logfile::QSO q = hit_.qso();
    if (!app::kit::ask_yes_no(prompter_, "交信の削除確認",
                              q.date + " " + q.time + " JST\u3000" + q.call + "\nこの交信を削除しますか？",
                              false)) {
        return;
    }
    // An empty optional in place of a record tells apply() to remove the contact.
    const std::optional<app::logic::Failure> failure = failure_of([&] { hit_.apply(std::nullopt); });
    if (failure) {
        show_status(failure->message);
        return;
    }
    // A deletion counts as saved as well, because the search dialog looks at that flag to decide
    // whether its results are out of date; deleted tells the two outcomes apart.
    saved = true;
    deleted = true;
    accept();
}

// ---------------------------------------------------------------------------------------------------
// FreeSearchDialog

FreeSearchDialog::FreeSearchDialog(store::storage::Repository& repo, app::kit::Prompter& prompter,
                                   const std::string& own, QWidget* parent, bool autorun, FreeEditor editor)
    : SafeDialog(parent), repo_(repo), prompter_(prompter), editor_(std::move(editor)) {
    // An editor passed in replaces the dialog below. Its contract is to return true when the
    // contact was changed or removed, and to finish its work before returning.
    if (!editor_) {
        editor_ = [this](QWidget* over, const Hit& hit) {
            FreeEditDialog dialog(hit, prompter_, over);
            app::kit::exec_dialog(dialog);
            return dialog.saved;
        };
    }
    setWindowTitle(versioned_title("フリラログ検索・編集"));
    // Creates the widgets that the rest of the constructor fills, so it has to come first.
    build();

    // The placeholder takes index 0, which makes it the initial choice; run_search() recognises it
    // by its text and refuses to search.
    own_->addItem(qt_text(FREE_SELECT));
    std::vector<std::string> calls;
    // An unreadable log folder leaves only the placeholder; the status line says why.
    const std::optional<app::logic::Failure> unlisted =
        failure_of([&] { calls = store::freeradio::free_station_calls(repo_); });
    for (const std::string& call : calls) own_->addItem(qt_text(call));
    kind_->addItem(qt_text(FREE_ALL));
    for (std::string_view kind : store::logfile::FREE_TYPES) kind_->addItem(qt_text(kind));
    if (!own.empty()) {
        // findText() compares exactly and returns -1 when nothing matches, so the call is tried as
        // given first.
        int found = own_->findText(qt_text(own));
        // The page's field may still hold the call as typed (katakana, lower case).
        if (found < 0) {
            // If the call cannot be normalised, found stays at -1 and the placeholder remains
            // selected; the failure is not reported.
            std::string normal;
            if (!failure_of([&] { normal = store::logfile::normalize_free_call(own); }))
                found = own_->findText(qt_text(normal));
        }
        // Greater than zero rather than zero or more: -1 means not found, and 0 is the
        // placeholder, which is not a station.
        if (found > 0) own_->setCurrentIndex(found);
    }
    set_status(unlisted ? unlisted->message : std::string(FREE_SEARCH_OPENING_STATUS));
    _selection();
    // Runs once the event loop is back in control, so the constructor has finished by then. With
    // the dialog as context, Qt drops the call if the dialog is destroyed first. When own is not
    // in the list, the search ends with the request to choose a station.
    if (autorun && !own.empty()) QTimer::singleShot(0, this, guarded([this] { run_search(); }));
}

FreeSearchDialog::~FreeSearchDialog() = default;

QLineEdit* FreeSearchDialog::filter(const std::string& key) const {
    // An unknown key gives a null pointer instead of adding an entry, as operator[] would.
    const auto it = filters_.find(key);
    return it == filters_.end() ? nullptr : it->second;
}

void FreeSearchDialog::build() {
    auto* root = new QVBoxLayout(this);
    const auto label = [](const char* text) { return app::kit::plain_label(QString::fromUtf8(text)); };

    own_ = new QComboBox;
    own_->setObjectName(QStringLiteral("own"));
    kind_ = new QComboBox;
    kind_->setObjectName(QStringLiteral("kind"));
    // run_search() reads the fields by these same keys through at(), so the two lists have to
    // agree.
    for (const char* key : {"call", "remarks", "his_qth", "code", "my_qth", "start", "end"}) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(key));
        filters_[key] = edit;
    }
    auto* grid = new QGridLayout;
    grid->addWidget(label("対象自局"), 0, 0);
    grid->addWidget(own_, 0, 1);
    grid->addWidget(label("種類"), 0, 2);
    grid->addWidget(kind_, 0, 3);
    grid->addWidget(label("HIS CALLSIGN"), 0, 4);
    grid->addWidget(filters_.at("call"), 0, 5);
    grid->addWidget(label("RMKS"), 1, 0);
    // The remarks field spans the remaining five columns of its row.
    grid->addWidget(filters_.at("remarks"), 1, 1, 1, 5);
    grid->addWidget(label("HIS QTH"), 2, 0);
    grid->addWidget(filters_.at("his_qth"), 2, 1);
    grid->addWidget(label("JCC/JCG"), 2, 2);
    grid->addWidget(filters_.at("code"), 2, 3);
    grid->addWidget(label("MY QTH"), 2, 4);
    grid->addWidget(filters_.at("my_qth"), 2, 5);
    grid->addWidget(label("開始日時 JST"), 3, 0);
    grid->addWidget(filters_.at("start"), 3, 1);
    grid->addWidget(label("終了日時 JST"), 3, 2);
    grid->addWidget(filters_.at("end"), 3, 3);
    // Only the input columns take up extra width; the captions between them keep their size.
    for (int column : {1, 3, 5}) grid->setColumnStretch(column, 1);
    root->addLayout(grid);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* search =
        app::kit::default_button(QStringLiteral("検索 / 再読み込み"), [this] { run_search(); });
    search->setObjectName(QStringLiteral("search"));
    actions->addWidget(search);
    root->addLayout(actions);

    status_ = wrapped_status();
    root->addWidget(status_);

    model_ = new ResultModel(this, ResultLayout::free_radio);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("results"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time, because edit_selected() works on the current row alone.
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Keeps a double click from opening a cell editor; it opens the edit dialog instead.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Call, date, time, kind and remarks; the other columns keep the toolkit's width.
    for (const auto& [column, width] : {std::pair{0, 145}, {1, 95}, {2, 75}, {3, 75}, {8, 220}}) {
        table_->setColumnWidth(column, width);
    }
    root->addWidget(table_, 1);
    // The selection model comes into being with setModel(), so these connections must follow it; a
    // later setModel() would install another one and leave them behind. Both signals are used so
    // that the button follows a change of the current row as well as of the selection.
    connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            guarded([this] { _selection(); }));
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            guarded([this] { _selection(); }));
    connect(table_, &QTableView::doubleClicked, this, guarded([this] { edit_selected(); }));

    auto* bottom = new QHBoxLayout;
    edit_ = app::kit::button(QStringLiteral("交信を編集…"), [this] { edit_selected(); });
    edit_->setObjectName(QStringLiteral("edit"));
    bottom->addWidget(edit_);
    bottom->addStretch(1);
    QPushButton* close = app::kit::button(QStringLiteral("閉じる"), [this] { reject(); });
    close->setObjectName(QStringLiteral("close"));
    bottom->addWidget(close);
    root->addLayout(bottom);

    resize(1220, 760);
}

void FreeSearchDialog::set_status(const std::string& text) { status_->setText(qt_text(text)); }

void FreeSearchDialog::run_search() {
    // A failed search leaves the table as it was and only says why.
    const std::string station = std_text(own_->currentText());
    if (station == FREE_SELECT) {
        set_status(std::string(NO_STATION));
        return;
    }
    // Filled inside failure_of() and taken over only on success, so hits_ and the table keep
    // matching each other when something fails halfway.
    store::freeradio::FreeResults results;
    const std::optional<app::logic::Failure> failure = failure_of([&] {
        const auto text = [this](const char* key) { return std_text(filters_.at(key)->text()); };
        store::freeradio::FreeCriteria criteria;
        criteria.own = station;
        const std::string kind = std_text(kind_->currentText());
        // An empty kind stands for all kinds in the criteria, so the visible caption must not be
        // passed on as if it were one.
        criteria.kind = kind == FREE_ALL ? std::string() : kind;
        criteria.call = text("call");
        criteria.remarks = text("remarks");
        criteria.his_qth = text("his_qth");
        criteria.my_qth = text("my_qth");
        criteria.jccjcg = text("code");
        // The conversion sits inside failure_of() too, so a time text it refuses is reported like
        // a failed search.
        criteria.start = se::free_time_prefix(text("start"));
        criteria.end = se::free_time_prefix(text("end"));
        results = store::freeradio::free_search(repo_, criteria);
    });
    if (failure) {
        set_status(failure->message);
        return;
    }
    // The hits are moved out, but the file count and the problems stay in results and are still
    // read for the status line.
    hits_ = std::move(results.hits);
    model_->reset(hits_);
    set_status(se::free_search_status(hits_.size(), results.files, results.problems.size()));
    // A Qt model reset drops the current row without emitting the selection signals, so the edit
    // button has to be updated by hand.
    _selection();
}

// The edit button follows the current row: it is disabled before the first search and whenever no
// row is current.
void FreeSearchDialog::_selection() { edit_->setEnabled(table_->currentIndex().isValid()); }

void FreeSearchDialog::edit_selected() {
    const int row = table_->currentIndex().row();
    // Without a current row the index is invalid and row() gives -1. A double click or the button
    // may both lead here, so the range is checked rather than assumed.
    if (row < 0 || static_cast<std::size_t>(row) >= hits_.size()) return;
    // The editor receives a reference into hits_, and run_search() replaces that list. It
    // therefore runs only after the editor has returned, and the changed contact then shows up as
    // it was stored.
    if (editor_(this, hits_[static_cast<std::size_t>(row)])) run_search();
}

}  // namespace kavlo::interchange
