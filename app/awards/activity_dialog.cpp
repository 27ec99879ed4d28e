/*
 * Drives one dialog in two modes, award application or QSO party entry, chosen by award_ at
 * construction. request() gathers the source tab's widgets, extract() turns them into rows held by
 * ReviewModel, and the ticks there decide what selected() returns; output_data() builds from those
 * the content that preview(), save() and copy() use. loaded_ and sessions_ keep what the rows were
 * extracted with, and guard() passes them with the current scope to ws::guard before output or
 * recording. Award mode adds a fourth tab working on a ledger picked by award, profile and owners.
 * Failures mostly end in the status line through run().
 */
#include "app/awards/activity_dialog.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/contest/activity_filters.h"
#include "app/kit/box_prompter.h"
#include "app/kit/file_chooser.h"
#include "app/kit/input_feedback.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "awards/aja.h"
#include "awards/aja_workbook.h"
#include "awards/award_ledger.h"
#include "awards/award_record.h"
#include "awards/award_registry.h"
#include "awards/commemorative.h"
#include "awards/party.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/activity_values.h"
#include "store/storage/repository.h"

namespace kavlo::awards {

namespace ws = workspace;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Passes the length explicitly, so the view may be a slice that has no terminating zero.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string u(const QString& text) { return text.toStdString(); }

const char* const GUIDE_STYLE = "background:#e7f0f7;border:1px solid #b8cad8;padding:7px;color:#243746;";
const char* const HELP_STYLE = "color:#55636c;";

// The workspace's push buttons: the clicked signal only, Qt's auto-default of dialog buttons left on.
QPushButton* push(const QString& text, QWidget* parent, std::function<void()> slot) {
    auto* b = new QPushButton(text, parent);
    // The button is also the context object, so the connection and the slot it holds go away
    // together with the button.
    QObject::connect(b, &QPushButton::clicked, b, app::kit::guarded(std::move(slot)));
    return b;
}

// The item text doubles as the value: callers read it back with currentText() and pass it to the
// award, party and ledger code. Rewording an item therefore changes data, not just the label.
QComboBox* combo(std::initializer_list<const char*> items, QWidget* parent) {
    auto* c = new QComboBox(parent);
    for (const char* item : items) c->addItem(QString::fromUtf8(item));
    return c;
}

QLabel* guide(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(GUIDE_STYLE);
    l->setTextFormat(Qt::PlainText);
    // Its own height only: the form hands spare height to the preview, not to the guide.
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return l;
}

QLabel* help(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(HELP_STYLE);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Groups the two award families that award_defaults() gives extra name fields and no card-list
// copy, and whose summary line counts ledger records.
bool is_special(std::string_view award) {
    return special::is_anniversary(award) || special::is_ten_thousand(award);
}

// A tab's page in a scroll area of its own, so that on a small screen the page scrolls while the
// status line and "閉じる" stay in view.
QScrollArea* scrolled(QWidget* page) { return new app::kit::PartScrollArea(page); }

}  // namespace

// ---- review model -------------------------------------------------------------------------------

void ReviewModel::reset(std::unique_ptr<ws::Review> review) {
    // A full reset is needed because the columns come from the review as well as the rows, so a
    // new review can change both counts. Indexes a view took before the reset must not be used on
    // the new rows.
    beginResetModel();
    review_ = std::move(review);
    endResetModel();
}

// For changes made straight on the review, by check_all() or unique(), which bypass setData() and
// so announce nothing themselves. An empty review returns early, since its last row would be 0 - 1
// = -1 and give an invalid index.
void ReviewModel::ticks_changed() {
    if (!review_ || review_->size() == 0) return;
    emit dataChanged(index(0, 0), index(static_cast<int>(review_->size()) - 1, 0), {Qt::CheckStateRole});
}

// A valid parent is a cell, and cells have no children in this flat table, hence 0. Before the
// first extraction there is no review and the table is empty.
int ReviewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !review_ ? 0 : static_cast<int>(review_->size());
}

int ReviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !review_ ? 0 : static_cast<int>(review_->keys.size());
}

QVariant ReviewModel::data(const QModelIndex& index, int role) const {
    if (!review_ || !index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const auto column = static_cast<std::size_t>(index.column());
    // Tick columns answer the check state role alone, so no text appears beside the box. The key
    // "use" reads used(); a tick column with another key reads member(). setData() makes the same
    // split and has to stay in step.
    if (review_->tick_column(column)) {
        if (role != Qt::CheckStateRole) return {};
        const bool on = review_->keys[column] == "use" ? review_->used(row) : review_->member(row);
        return on ? Qt::Checked : Qt::Unchecked;
    }
    // Display and edit share one text, so an editor opens on exactly what the cell shows.
    if (role == Qt::DisplayRole || role == Qt::EditRole) return q(review_->cell(row, column));
    return {};
}

bool ReviewModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!review_ || !index.isValid()) return false;
    const auto row = static_cast<std::size_t>(index.row());
    const auto column = static_cast<std::size_t>(index.column());
    if (review_->tick_column(column) && role == Qt::CheckStateRole) {
        // Qt::Checked is 2, so a value of 2 switches the tick on, while 0 and the partial state 1
        // both switch it off.
        const bool on = value.toInt() == Qt::Checked;
        if (review_->keys[column] == "use") {
            review_->set_used(row, on);
        } else {
            review_->set_member(row, on);
        }
    } else if (role == Qt::EditRole && review_->editable(column)) {
        review_->set_cell(row, column, u(value.toString()));
    } else {
        // A wrong role or a column the review does not let the user edit ends here, with nothing
        // changed and no signal sent.
        return false;
    }
    emit dataChanged(index, index, {role});
    return true;
}

// Tick columns can be toggled but not selected or opened in an editor. For the others, editable()
// decides here as it does in setData(), so the view does not offer an edit that the model would
// turn down.
Qt::ItemFlags ReviewModel::flags(const QModelIndex& index) const {
    if (!review_ || !index.isValid()) return Qt::NoItemFlags;
    const auto column = static_cast<std::size_t>(index.column());
    if (review_->tick_column(column)) return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (review_->editable(column)) f |= Qt::ItemIsEditable;
    return f;
}

QVariant ReviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || !review_) return {};
    // Row headers count from 1: section 0 shows 1. This has to come before the key lookup below,
    // because a row number is not an index into the keys.
    if (orientation == Qt::Vertical) return section + 1;
    return q(ws::header(review_->keys[static_cast<std::size_t>(section)]));
}

// ---- building -----------------------------------------------------------------------------------

ActivityDialog::ActivityDialog(store::storage::Repository& repo, std::string own, QWidget* parent, bool award,
                               std::vector<store::search::Hit> hits, app::kit::Prompter* prompter)
    : SafeDialog(parent),
      repo_(repo),
      award_(award),
      hits_(award ? std::vector<store::search::Hit>() : std::move(hits)),
      prompter_(prompter) {
    // prompter_ does not own what it points to. A prompter handed in must outlive the dialog,
    // while the fallback is kept alive by own_prompter_.
    if (!prompter_) {
        own_prompter_ = std::make_unique<app::kit::BoxPrompter>(this);
        prompter_ = own_prompter_.get();
    }
    setWindowTitle(q(award_ ? "アワード" : "QSOパーティー") + QStringLiteral(" — Kavlo"));
    resize(1350, 850);
    app::kit::apply_window_tint(this, award_ ? "award" : "qso_party");
    // Each tab scrolls on its own (see `scrolled`).
    own_scroll_area_ = true;

    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabs");
    layout->addWidget(tabs_, 1);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    layout->addWidget(status_);
    auto* close_row = new QHBoxLayout;
    close_row->addStretch(1);
    close_row->addWidget(push(QStringLiteral("閉じる"), this, [this] { reject(); }));
    layout->addLayout(close_row);

    // The order fixes the tab indexes that the navigation code uses as plain numbers: 0 source, 1
    // review, 2 submission, 3 ledger. The code after these calls needs the own_ list and fields_
    // that they create.
    build_source_tab();
    build_review_tab();
    build_submission_tab();
    if (award_) build_ledger_tab();

    // Ticks the call sign the dialog was opened for. If that call is not among those returned
    // here, no owner starts ticked and the user has to choose one.
    for (const std::string& call : ws::own_calls(repo_)) {
        auto* item = new QListWidgetItem(q(call), own_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(call == own ? Qt::Checked : Qt::Unchecked);
    }
    for (auto& [key, field] : fields_) {
        if (key == "own") field->setText(q(own));
    }
    // Connected only now because kind_changed() touches widgets from several tabs. Filling the
    // combo box earlier therefore triggered nothing, and the defaults are applied by the direct
    // call. read_settings() follows so that remembered values replace the defaults rather than the
    // reverse.
    connect(kind_, &QComboBox::currentIndexChanged, this, app::kit::guarded([this] { kind_changed(); }));
    kind_changed();
    read_settings();
    // Reached for a party only, since award mode drops the hits in the initialiser list. extract()
    // reads the form, so it has to wait until defaults and remembered settings are in place.
    if (!hits_.empty()) {
        extract();
        tabs_->setCurrentIndex(1);
        set_status(
            "ログ検索でチェックした交信を読み込みました。「1 対象・抽出」でパーティーを設定し、"
            "「候補を抽出して確認一覧へ」を押して内容を更新してください。");
    }
}

ActivityDialog::~ActivityDialog() = default;

// Hides or shows a form row together with its label. The null test allows calls made while the
// submission form is not built yet, as build_source_tab() does. A widget that is in neither form
// is switched on its own.
void ActivityDialog::set_row_visible(QWidget* field, bool visible) {
    for (QFormLayout* form : {source_form_, submit_form_}) {
        if (form && form->indexOf(field) >= 0) {
            form->setRowVisible(field, visible);
            return;
        }
    }
    field->setVisible(visible);
}

void ActivityDialog::build_source_tab() {
    auto* page = new QWidget;
    source_form_ = new QFormLayout(page);
    kind_ = new QComboBox(page);
    kind_->setObjectName("kind");
    if (award_) {
        // The second argument is the item's data, which kind_id() reads. For an award it equals
        // the label; for a party the label carries name and year while the data holds the key.
        // That lets year_update() rewrite the label without changing which party is selected.
        for (const auto& a : registry::AWARDS) kind_->addItem(q(a.name), q(a.name));
    } else {
        for (const auto& p : party::PARTIES) kind_->addItem(q(p.name) + "（" + q(p.year) + "）", q(p.key));
    }
    source_form_->addRow(award_ ? QStringLiteral("アワード") : QStringLiteral("パーティー"), kind_);
    source_note_ = new QLabel(QStringLiteral("ログ検索でチェックした交信を使用中です。対象交信は固定され、こ"
                                             "こではパーティーの種類や交換内容などを設定します。"),
                              page);
    source_note_->setWordWrap(true);
    source_note_->setStyleSheet("color:#b00020;font-weight:bold;");
    source_form_->addRow(source_note_);
    year_ = new QLineEdit(page);
    year_->setObjectName("year");
    source_form_->addRow(QStringLiteral("年度（変更可能）"), year_);
    own_ = new QListWidget(page);
    own_->setObjectName("own");
    own_->setMaximumHeight(120);
    source_form_->addRow(QStringLiteral("自局（アワードは同一免許人の個人局を複数選択可）"), own_);
    const QString placeholder = QStringLiteral("YYYYMMDDhhmm・先頭だけでも可（空欄は制限なし）");
    start_ = new QLineEdit(page);
    start_->setObjectName("start");
    start_->setPlaceholderText(placeholder);
    end_ = new QLineEdit(page);
    end_->setObjectName("end");
    end_->setPlaceholderText(placeholder);
    source_form_->addRow(QStringLiteral("開始 JST"), start_);
    source_form_->addRow(QStringLiteral("終了 JST（指定分を含む）"), end_);
    app::kit::fit_placeholder(*start_);
    app::kit::fit_placeholder(*end_);
    auto* period_note = new QLabel(QStringLiteral("空欄は制限なし。開始は指定期間の先頭、終了は指定期間の末尾"
                                                  "として扱います。例：終了 20260917 → 2026/09/17 23:59"),
                                   page);
    period_note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    source_form_->addRow(period_note);
    marker_ = new QLineEdit(page);
    marker_->setObjectName("marker");
    source_form_->addRow(QStringLiteral("RMKS判定文字（任意）"), marker_);
    filters_ = new contest::FilterPane(true, page);
    source_form_->addRow(filters_);
    sent_ = new QLineEdit(page);
    source_form_->addRow(QStringLiteral("共通送信名／番号（RSTを含めない）"), sent_);
    // fromUtf8() gets a bare pointer here and reads up to a terminating zero, so DEFAULT_PROFILE
    // has to be a terminated constant.
    profile_ = new QLineEdit(QString::fromUtf8(ledger::DEFAULT_PROFILE.data()), page);
    source_form_->addRow(QStringLiteral("実績の特記名（DBを分ける）"), profile_);
    // The "not specified" entry has to stay first, because award_defaults() clears the band
    // endorsement by selecting index 0. The chosen text is part of the profile id, so it also
    // decides which ledger is opened.
    endorse_band_ = combo(
        {"指定なし", "0.135", "0.475", "1.9", "3.5",  "7",    "10",   "14",    "18",    "21",    "24",
         "28",       "50",    "144",   "430", "1200", "2400", "5600", "10000", "24000", "47000", "77000"},
        page);
    source_form_->addRow(QStringLiteral("周波数特記 MHz"), endorse_band_);
    endorse_mode_ =
        combo({"指定なし", "AM", "FM", "SSB", "CW", "Digital", "D-STAR", "ATV", "SSTV", "FAX"}, page);
    source_form_->addRow(QStringLiteral("モード特記"), endorse_mode_);
    endorse_other_ = combo(
        {"指定なし", "QRP", "QRPp", "Satellite", "EME", "同一都道府県", "同一コールエリア", "同一スクエア"},
        page);
    // Text typed here that is not in the list goes into the request like a listed item, and so
    // into the profile id as well.
    endorse_other_->setEditable(true);
    source_form_->addRow(QStringLiteral("その他特記（対象は本人確認）"), endorse_other_);
    qsl_only_ = new QCheckBox(QStringLiteral("QSL受領済み（.R）のみ"), page);
    qsl_only_->setChecked(true);
    source_form_->addRow(qsl_only_);
    new_units_ = new QCheckBox(QStringLiteral("提出・認定済みの単位を除いた候補"), page);
    new_units_->setChecked(true);
    source_form_->addRow(new_units_);
    auto* extract_button = push(QStringLiteral("候補を抽出して確認一覧へ"), page, [this] { extract(); });
    extract_button->setObjectName("extract");

    // Both modes build the same widgets and then hide the rows that do not apply. request() can
    // therefore read each widget without asking for the mode; a hidden one just supplies its
    // default.
    set_row_visible(source_note_, !award_ && !hits_.empty());
    set_row_visible(year_, !award_);
    set_row_visible(sent_, !award_);
    for (QWidget* w : std::initializer_list<QWidget*>{profile_, endorse_band_, endorse_mode_, endorse_other_,
                                                      qsl_only_, new_units_})
        set_row_visible(w, award_);
    // textEdited reports typing but not setText(), so party_defaults() can fill in the year
    // without triggering this and calls year_update() itself at the point where it is needed.
    connect(year_, &QLineEdit::textEdited, this, app::kit::guarded([this] { year_update(); }));
    // The extraction button stays under the scrolling form, in view on a small screen.
    auto* tab = new QWidget;
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(scrolled(page), 1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(9, 0, 9, 6);
    row->addWidget(extract_button);
    row->addStretch(1);
    column->addLayout(row);
    tabs_->addTab(tab, QStringLiteral("1 対象・抽出"));
}

void ActivityDialog::build_review_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* intro =
        new QLabel(QStringLiteral("申請に使う交信を確認してください。通常は自動で重複を整理して選択済みです。"
                                  "必要な行だけチェックを調整し、終わったら「次へ」で進みます。\n"
                                  "変更は原本ログへ書き戻しません。"),
                   page);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    table_ = new QTableView(page);
    table_->setObjectName("review");
    // Created once and kept for the dialog's life. Until extract() hands it a review it reports no
    // rows or columns, which is why the methods working on the rows test review() for null first.
    model_ = new ReviewModel(this);
    table_->setModel(model_);
    layout->addWidget(table_, 1);
    // A click may have flipped a tick, so the count line is worked out again. run() sends a
    // failure, such as one from reading the ledger, to the status line.
    connect(table_, &QTableView::clicked, this, app::kit::guarded([this] { run([this] { summary(); }); }));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(push(QStringLiteral("すべて選択"), page, [this] { check_all(true); }));
    buttons->addWidget(push(QStringLiteral("すべて選択解除"), page, [this] { check_all(false); }));
    if (award_)
        buttons->addWidget(push(QStringLiteral("重複を除いて1単位1件を選択"), page, [this] { unique(); }));
    buttons->addStretch(1);
    auto* next = push(QStringLiteral("次へ"), page, [this] { go_submission(); });
    next->setObjectName("review_next");
    buttons->addWidget(next);
    layout->addLayout(buttons);
    summary_ = new QLabel(page);
    summary_->setObjectName("summary");
    summary_->setWordWrap(true);
    summary_->setTextFormat(Qt::PlainText);
    layout->addWidget(summary_);
    tabs_->addTab(page, QStringLiteral("2 確認・選択"));
}

void ActivityDialog::build_submission_tab() {
    auto* page = new QWidget;
    // Spare height stays under the form instead of stretching the guide and the rows apart.
    auto* column = new QVBoxLayout(page);
    submit_form_ = new QFormLayout;
    column->addLayout(submit_form_);
    column->addStretch(1);
    // The key is used for more than the object name: read_settings(), reject() and info_values()
    // go through fields_ by key, so a new entry in ws::FIELDS is remembered and submitted with no
    // further code here. Changing a key also detaches the value stored under the old one.
    for (const ws::Field& f : ws::FIELDS) {
        auto* field = new QLineEdit(page);
        field->setObjectName(q(f.key));
        submit_form_->addRow(q(f.label), field);
        fields_.emplace_back(std::string(f.key), field);
    }
    participant_ = combo({"一般", "会員", "N", "C", "W", "HN", "HC", "HW"}, page);
    submit_form_->addRow(QStringLiteral("参加区分（本人選択）"), participant_);
    jag_section_ = combo({"電話", "電信", "デジタル"}, page);
    submit_form_->addRow(QStringLiteral("JAG提出部門"), jag_section_);
    version_ = combo({"R2.1", "R1.0"}, page);
    submit_form_->addRow(QStringLiteral("JARL形式"), version_);
    sticker_ = combo({"ステッカー不要", "ステッカー希望", "ステッカー・台紙希望"}, page);
    submit_form_->addRow(QStringLiteral("JAGステッカー"), sticker_);
    oath_ = new QCheckBox(QStringLiteral("提出内容が事実と相違ないことを確認した"), page);
    oath_->setObjectName("oath");
    submit_form_->addRow(oath_);
    // Both boxes lead to the same update because the category name is composed from the two. They
    // are connected after being filled, so adding the items does not run the update on a
    // half-built tab.
    connect(participant_, &QComboBox::currentIndexChanged, this,
            app::kit::guarded([this] { participant_update(); }));
    connect(jag_section_, &QComboBox::currentIndexChanged, this,
            app::kit::guarded([this] { participant_update(); }));

    auto* preview_button = push(QStringLiteral("プレビューを更新"), page, [this] { preview(); });
    auto* save_button = push(QStringLiteral("ファイルに保存…"), page, [this] { save(); });
    // Created before the two modes part, since award mode puts the preview into the form while a
    // party places it beside the form.
    preview_ = new QPlainTextEdit(page);
    preview_->setObjectName("preview");
    preview_->setReadOnly(true);
    if (award_) {
        copy_button_ = push(QStringLiteral("カードリスト6列をコピー（C6へ貼付）"), page, [this] { copy(); });
        submit_form_->addRow(guide(
            QStringLiteral("選択した交信から提出用カードリストを作成します。内容は下に自動表示されます。\n"
                           "確認後、「ファイルに保存…」または「カードリスト6列をコピー」を選んでください。"),
            page));
        auto* row = new QHBoxLayout;
        row->addWidget(preview_button);
        row->addWidget(save_button);
        row->addWidget(copy_button_);
        row->addStretch(1);
        submit_form_->addRow(row);
        preview_->setMinimumHeight(180);
        preview_->setMaximumHeight(300);
        submit_form_->addRow(QStringLiteral("提出内容プレビュー"), preview_);
        auto* nav = new QHBoxLayout;
        nav->addWidget(push(QStringLiteral("戻る"), page, [this] { tabs_->setCurrentIndex(1); }));
        nav->addStretch(1);
        nav->addWidget(push(QStringLiteral("次へ"), page, [this] { tabs_->setCurrentIndex(3); }));
        submit_form_->addRow(nav);
        // Hides the full set of fields first; award_defaults() then shows the few an award needs,
        // such as the name and signature for AJA. Hidden fields still exist, and info_values()
        // goes on reading them.
        for (auto& [key, field] : fields_) set_row_visible(field, false);
        for (QWidget* w :
             std::initializer_list<QWidget*>{participant_, jag_section_, version_, sticker_, oath_})
            set_row_visible(w, false);
        tabs_->addTab(scrolled(page), QStringLiteral("3 提出・出力"));
        return;
    }
    // The party's form beside its preview, so that both show whole on a large screen; on a small one the
    // form scrolls while the preview and its two actions stay in view.
    auto* tab = new QWidget;
    // The colour the scrolling form paints, under the preview's column too.
    tab->setAutoFillBackground(true);
    auto* tab_row = new QHBoxLayout(tab);
    tab_row->setContentsMargins(0, 0, 0, 0);
    tab_row->setSpacing(0);
    tab_row->addWidget(new app::kit::PartScrollArea(page), 1);
    auto* side = new QVBoxLayout;
    // Copies the form's own margins so that the preview's top and bottom line up with the form.
    // The left margin is 0 because the form's right margin already separates the two.
    const QMargins margins = column->contentsMargins();
    side->setContentsMargins(0, margins.top(), margins.right(), margins.bottom());
    side->setSpacing(6);
    side->addWidget(preview_, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(preview_button, 1);
    row->addWidget(save_button, 1);
    side->addLayout(row);
    tab_row->addLayout(side, 1);
    tabs_->addTab(tab, QStringLiteral("3 提出・出力"));
}

void ActivityDialog::build_ledger_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(guide(QStringLiteral("この画面は任意です。過去に取得・提出した実績や、今回選んだ交信の"
                                           "申請状況をKavloへ記録しておく画面です。\n"
                                           "初めて申請するだけなら、この画面は使う必要はありません。提出ファ"
                                           "イルの保存は前の「3 提出・出力」で行います。"),
                            page));
    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    auto* left = new QGroupBox(QStringLiteral("過去の取得実績を登録"), page);
    auto* lf = new QFormLayout(left);
    lf->addRow(
        help(QStringLiteral(
                 "すでに取得済み・提出済みの地域番号を登録すると、次回以降の候補抽出から除外できます。"),
             left));
    // Nothing typed or loaded here is stored until register_units() has asked for confirmation.
    units_ = new QPlainTextEdit(left);
    units_->setObjectName("units");
    units_->setMinimumHeight(70);
    units_->setMaximumHeight(95);
    units_->setPlaceholderText(
        QStringLiteral("例：100101\n100102\n100201\n\n地域番号を改行・カンマ区切りで貼り付けます。CSV/TSV/"
                       "TXTでは先頭列を読みます。"));
    lf->addRow(QStringLiteral("既存実績の番号一覧（任意）"), units_);
    auto* unit_buttons = new QHBoxLayout;
    unit_buttons->addWidget(push(QStringLiteral("ファイルから読込…"), left, [this] { read_units(); }));
    unit_buttons->addWidget(push(QStringLiteral("地域一覧から選ぶ…"), left, [this] { pick_units(); }));
    lf->addRow(unit_buttons);
    // Reverses the meaning of the list above. The flag goes to preview_units() and import_units()
    // along with the text, and it also turns off the check for numbers that match no unit.
    remaining_ = new QCheckBox(QStringLiteral("入力した番号が「未取得・残り」の一覧"), left);
    remaining_->setToolTip(
        QStringLiteral("チェックすると、基準一覧との差分を取得済み実績として登録します。"));
    lf->addRow(remaining_);
    claim_status_ = combo({"認定済み", "提出済み", "未交信", "QSL未受領", "未申請"}, left);
    lf->addRow(QStringLiteral("番号一覧の状態"), claim_status_);
    lf->addRow(help(
        QStringLiteral("認定済みなら「認定済み」、申請済みで結果待ちなら「提出済み」を選びます。"), left));
    lf->addRow(push(QStringLiteral("番号一覧を実績DBへ登録…"), left, [this] { register_units(); }));
    grid->addWidget(left, 0, 0);

    auto* right = new QGroupBox(QStringLiteral("今回選択した交信を履歴に記録"), page);
    auto* rf = new QFormLayout(right);
    // On a narrow screen a field goes under its label rather than cutting its example short.
    rf->setRowWrapPolicy(QFormLayout::WrapLongRows);
    rf->addRow(
        help(QStringLiteral(
                 "タブ2で選んだ交信について、候補・提出済み・認定済みなどの状態を申請履歴として残します。"),
             right));
    level_ = new QLineEdit(right);
    level_->setObjectName("level");
    level_->setPlaceholderText(QStringLiteral("例：JCC200 / AJA1000 / 18MHz賞 100局"));
    rf->addRow(QStringLiteral("取得段階・クラス名（任意）"), level_);
    number_ = new QLineEdit(right);
    number_->setPlaceholderText(QStringLiteral("例：12345（発行番号がある場合のみ）"));
    rf->addRow(QStringLiteral("既得アワード発行番号（任意）"), number_);
    app::kit::fit_placeholder(*level_);
    app::kit::fit_placeholder(*number_);
    // The first item is the preselected state. Recording a selection starts as a candidate,
    // whereas the AJA import below starts as submitted, which is why the same three states are
    // listed in a different order.
    application_status_ = combo({"候補", "提出済み", "認定済み"}, right);
    rf->addRow(QStringLiteral("今回選択した交信の状態"), application_status_);
    rf->addRow(
        push(QStringLiteral("今回選択した交信を申請履歴へ記録…"), right, [this] { record_application(); }));
    import_status_ = combo({"提出済み", "認定済み", "候補"}, right);
    rf->addRow(QStringLiteral("AJA表を取り込む場合の状態"), import_status_);
    // addRow() created this label, and award_defaults() needs it to hide the label along with its
    // box. The cast gives null if the row has no QLabel, which is tested there.
    import_status_label_ = qobject_cast<QLabel*>(rf->labelForField(import_status_));
    import_button_ =
        push(QStringLiteral("記入済みAJA表（xls/xlsx）を取り込む…"), right, [this] { import_aja(); });
    rf->addRow(import_button_);
    grid->addWidget(right, 0, 1);

    auto* shown = new QGroupBox(QStringLiteral("登録済み実績"), page);
    auto* sl = new QVBoxLayout(shown);
    sl->addWidget(help(
        QStringLiteral(
            "Kavloに保存されている過去の取得・申請履歴を確認します。通常は直接編集する必要はありません。"),
        shown));
    // Left editable on purpose: save_ledger() parses this text and writes it back as the ledger.
    history_ = new QPlainTextEdit(shown);
    history_->setObjectName("history");
    history_->setMinimumHeight(90);
    history_->setMaximumHeight(125);
    history_->setPlaceholderText(
        QStringLiteral("「登録済み実績を表示」を押すと、Kavloが管理している実績データを表示します。"));
    sl->addWidget(history_);
    grid->addWidget(shown, 1, 0, 1, 2);
    layout->addLayout(grid);
    // The forms scroll on a small screen; the ledger's buttons and the way back stay in view below.
    auto* tab = new QWidget;
    // The colour the scrolling form paints, under the row too.
    tab->setAutoFillBackground(true);
    auto* tab_column = new QVBoxLayout(tab);
    tab_column->setContentsMargins(0, 0, 0, 0);
    tab_column->setSpacing(0);
    tab_column->addWidget(new app::kit::PartScrollArea(page));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 8, 8);
    row->setSpacing(6);
    row->addWidget(push(QStringLiteral("戻る（提出・出力）"), tab, [this] { tabs_->setCurrentIndex(2); }));
    row->addStretch(1);
    row->addWidget(push(QStringLiteral("登録済み実績を表示"), tab, [this] { show_ledger(); }));
    // An overwriting button is never pressed by Return typed elsewhere.
    auto* overwrite = push(QStringLiteral("表示内容で上書き保存…"), tab, [this] { save_ledger(); });
    overwrite->setAutoDefault(false);
    row->addWidget(overwrite);
    tab_column->addLayout(row);
    tab_column->addStretch(1);
    tabs_->addTab(tab, QStringLiteral("4 実績・履歴（任意）"));
}

// ---- defaults -----------------------------------------------------------------------------------

void ActivityDialog::kind_changed() {
    if (award_) {
        award_defaults();
    } else {
        party_defaults();
    }
}

// Keeps label, title and period in step with the year box. period_year_ is the year the two dates
// currently belong to, and 0 means none has been noted yet, so the first valid year is stored
// without moving anything.
void ActivityDialog::year_update() {
    const party::Party* p = party::find(kind_id());
    if (!p) return;
    // The period moves with the year, so that a party of another year is extracted from its own
    // days; a year still being typed (not four digits) leaves it where it is.
    const std::string typed = app::kit::std_text(year_->text().trimmed());
    if (typed.size() == 4 && typed.find_first_not_of("0123456789") == std::string::npos) {
        // With period_year_ at 2026, deleting a digit leaves "202", which is skipped; typing
        // "2025" then moves both dates by 2025 - 2026 = -1 year. Because the base stays at 2026 in
        // between, the shift does not depend on how the year was typed. The length and digit tests
        // above also keep stoi() from throwing.
        const int year = std::stoi(typed);
        if (period_year_ != 0 && year != period_year_) {
            start_->setText(
                q(party::moved_by_years(app::kit::std_text(start_->text()), year - period_year_)));
            end_->setText(q(party::moved_by_years(app::kit::std_text(end_->text()), year - period_year_)));
        }
        period_year_ = year;
    }
    // Unlike the period, the label and the title follow the box as it is typed, so they briefly
    // show an unfinished year.
    kind_->setItemText(kind_->currentIndex(), q(p->name) + "（" + year_->text() + "）");
    for (auto& [key, field] : fields_) {
        if (key == "title") field->setText(q(party::title_of(p->name)) + "（" + year_->text() + "）");
    }
}

void ActivityDialog::party_defaults() {
    const party::Party* p = party::find(kind_id());
    if (!p) return;
    year_->setText(q(p->year));
    // Has to run before the dates are filled in. It shifts whatever period is still there from the
    // previous party, and the two lines below replace the result. Were the dates set first, going
    // from a 2026 party to a 2025 one would push the new party's correct dates back another year,
    // to 2024.
    year_update();
    start_->setText(q(p->start));
    end_->setText(q(p->end));
    const std::string key(p->key);
    set_row_visible(participant_, key != "nyp");
    const bool jag = key == "jag_warc";
    set_row_visible(jag_section_, jag);
    set_row_visible(sticker_, jag);
    for (auto& [k, field] : fields_) {
        if (k == "categoryname") set_row_visible(field, jag);
    }
    set_status("初期期間は確認済み資料の開催回です。年度と日時は変更できます。");
    // The entries are compared with the filter pane's labels as whole strings, so they must be
    // spelled as the pane spells them. nyp does not use the list: the test below ticks each band
    // for it.
    std::vector<std::string> bands;
    if (jag) {
        bands = {"10", "18", "24"};
    } else if (key == "welcome") {
        bands = {"3.5以下", "7", "21", "28", "50", "144", "430", "1200以上"};
    } else if (key.starts_with("hamtte")) {
        bands = {"3.5以下", "7", "21", "50", "144", "430", "1200以上"};
    }
    for (auto& [label, box] : filters_->bands)
        box->setChecked(key == "nyp" || std::find(bands.begin(), bands.end(), label) != bands.end());
    if (key == "welcome") {
        participant_->setCurrentText(QStringLiteral("HW"));
    } else if (key != "nyp") {
        participant_->setCurrentText(QStringLiteral("一般"));
    }
    // Called directly because setCurrentText() emits no index change when the box already shows
    // that item. Going from one party to another with the same participant class would otherwise
    // leave the category and the mode filter as they were.
    participant_update();
}

void ActivityDialog::participant_update() {
    if (award_) return;
    const std::string key = kind_id();
    const std::string who = u(participant_->currentText());
    // Looked up by key, and the branches below use the pointers without a test, so ws::FIELDS must
    // keep both "category" and "categoryname".
    QLineEdit* category = nullptr;
    QLineEdit* category_name = nullptr;
    for (auto& [k, field] : fields_) {
        if (k == "category") category = field;
        if (k == "categoryname") category_name = field;
    }
    if (key == "jag_warc") {
        const std::string section = u(jag_section_->currentText());
        // Anyone who is not a member counts as general here. A member choosing the telegraphy
        // section gets "会員・電信", and the mode filter is then narrowed to CW alone.
        category_name->setText(q(who == "会員" ? "会員" : "一般") + "・" + q(section));
        std::vector<std::string> modes;
        if (section == "電話") modes = {"FM/SSB/AM"};
        if (section == "電信") modes = {"CW"};
        if (section == "デジタル") modes = {"FT*", "その他"};
        for (auto& [label, box] : filters_->modes)
            box->setChecked(std::find(modes.begin(), modes.end(), label) != modes.end());
        // A member's category is kept as typed; for anyone else it is cleared, so a value entered
        // earlier as a member does not reach the output.
        if (who != "会員") category->clear();
    } else if (key == "welcome") {
        const bool listed =
            who == "N" || who == "C" || who == "W" || who == "HN" || who == "HC" || who == "HW";
        // HW gives the category "HW", while the general and member classes are not in the list and
        // leave it empty.
        category->setText(listed ? q(who) : QString());
    } else if (key.starts_with("hamtte")) {
        category->setText(q(who));
    }
}

void ActivityDialog::award_defaults() {
    const std::string award = kind_id();
    const bool japan = special::is_japan(award), world = special::is_world(award);
    const bool centenary = special::is_anniversary(award), aja = award == "AJA";
    // Returns the box to "not specified" before it is locked. A disabled box is still read by
    // request(), so an old band would otherwise stay in the profile id with no way for the user to
    // remove it.
    if (aja || japan) endorse_band_->setCurrentIndex(0);
    endorse_band_->setEnabled(!(aja || japan));
    endorse_mode_->setEnabled(true);
    endorse_other_->setEnabled(!japan);
    endorse_band_->setToolTip(
        aja     ? QStringLiteral("AJAは周波数特記を付けられません。各バンドはポイント計数に使用します。")
        : japan ? QStringLiteral("全日本10,000局系の特記はSINGLE MODEのみです。")
                : QString());
    // The copy button serves the six-column card list, which AJA and the special awards do not
    // use. copy() turns AJA away itself as well.
    copy_button_->setVisible(!aja && !is_special(award));
    if (import_button_) {
        import_button_->setVisible(aja);
        import_status_->setVisible(aja);
        if (import_status_label_) import_status_label_->setVisible(aja);
    }
    // Names and signature appear for AJA and the special awards, and the two reviewers for the
    // Japan or world awards. Hiding a row keeps its text, so switching awards back and forth loses
    // nothing typed there.
    for (auto& [key, field] : fields_) {
        if (key == "own" || key == "name" || key == "signature")
            set_row_visible(field, aja || is_special(award));
        if (key == "reviewer1" || key == "reviewer2") set_row_visible(field, japan || world);
    }
    // The centenary award needs no QSL, so the filter is switched off and locked. A change to
    // another award ticks it again, whatever the user had chosen before.
    qsl_only_->setChecked(!centenary);
    qsl_only_->setEnabled(!centenary);
    const registry::Award* entry = registry::find(award);
    std::optional<std::string> group;
    // The prefix "band:" is five characters long, so substr(5) leaves just the band name, which is
    // mapped to a filter group. With a group, that one box stays ticked; with no such type or no
    // matching group, each band is ticked.
    if (entry && entry->type.starts_with("band:"))
        group = store::logfile::activity_values::band_group(entry->type.substr(5));
    for (auto& [label, box] : filters_->bands) box->setChecked(!group || label == *group);
    // The centenary award presets its period from 2026/06/01 00:00 to 2027/10/01 00:00 JST. Other
    // awards have no preset, so choosing one empties both boxes, including a period typed by hand.
    start_->setText(centenary ? QStringLiteral("202606010000") : QString());
    end_->setText(centenary ? QStringLiteral("202710010000") : QString());
    if (aja) {
        set_status("AJAは地域×バンドと同一コール×同一バンドを重複させず、2バンド以上を確認します。");
    } else if (centenary) {
        set_status("100周年はQSL不要です。記念運用局はRMKSの確認タグで指定します。");
    } else if (is_special(award)) {
        set_status("QSL受領済みの同一局を1回だけ数え、専用条件と帳票を確認します。");
    } else {
        set_status("");
    }
}

// ---- settings file and closing ------------------------------------------------------------------

void ActivityDialog::read_settings() {
    const ws::Remembered r = ws::read_settings(ws::settings_path(repo_.root, award_));
    if (!r.readable) {
        set_status(std::string(ws::SETTINGS_UNREADABLE));
        // Without a snapshot reject() skips saving, so closing the dialog leaves a settings file
        // that could not be read as it is instead of replacing it with the current form.
        settings_snapshot_.reset();
        return;
    }
    settings_snapshot_ = r.snapshot;
    for (auto& [key, field] : fields_) {
        // A key missing from the file leaves the field with the default it already has.
        if (r.info.contains(key)) field->setText(q(r.info[key].get<std::string>()));
    }
    // The common sent text is replaced only when the file had content; for an absent or empty file
    // the box keeps its value.
    if (r.snapshot.data && !r.snapshot.data->empty()) sent_->setText(q(r.sent));
}

// Settings are saved on closing, whichever way that happens: the close button calls this directly,
// and QDialog routes Esc and the window's close box here too.
void ActivityDialog::reject() {
    if (settings_snapshot_) {
        ordered_json info = ordered_json::object();
        for (auto& [key, field] : fields_) info[key] = u(field->text());
        const std::string bytes = ws::settings_bytes(info, u(sent_->text()));
        const fs::path path = ws::settings_path(repo_.root, award_);
        // The last known snapshot is passed along with the new bytes, and the one returned takes
        // its place. If the write throws, the assignment does not happen and the next attempt
        // starts from the same snapshot.
        const auto failure = app::logic::failure_of(
            [&] { settings_snapshot_ = ws::write_settings(path, bytes, *settings_snapshot_); });
        // The first failure reports and keeps the dialog open, so the user can put the cause right
        // and try again. From the second one on, the user is asked, and answering no keeps the
        // dialog open once more.
        if (failure) {
            set_status("入力設定を保存できません：" + failure->message);
            // A write that keeps failing must not trap the user in the modal dialog.
            if (!close_failed_) {
                close_failed_ = true;
                return;
            }
            if (!app::kit::ask_yes_no(*prompter_, "アワード", "入力設定を保存せずに閉じますか？", false))
                return;
        }
    }
    SafeDialog::reject();
}

// ---- scope and extraction -----------------------------------------------------------------------

void ActivityDialog::set_status(const std::string& text) { status_->setText(q(text)); }
QString ActivityDialog::status() const { return status_->text(); }

// Returns true when the action finished without a failure. A failure's message replaces the status
// line, but a success leaves it alone, so actions set their own closing text. Whatever an action
// changed before it threw stays changed.
bool ActivityDialog::run(const std::function<void()>& action) {
    const auto failure = app::logic::failure_of(action);
    if (failure) set_status(failure->message);
    return !failure;
}

// Reads the item's data, not its label, which for parties contains a year the user can edit.
std::string ActivityDialog::kind_id() const { return u(kind_->currentData().toString()); }

std::vector<std::string> ActivityDialog::owners() const {
    std::vector<std::string> out;
    for (int i = 0; i < own_->count(); ++i) {
        if (own_->item(i)->checkState() == Qt::Checked) out.push_back(u(own_->item(i)->text()));
    }
    return out;
}

// Collects the form as it is at this moment. extract() stores the scope made from it, and scope()
// makes a new one from the current form, so the two can be compared to notice settings changed
// after the extraction. Submission fields such as the name are not part of it.
ws::Request ActivityDialog::request() const {
    ws::Request r;
    r.award = award_;
    r.kind = kind_id();
    r.owners = owners();
    r.start = u(start_->text());
    r.end = u(end_->text());
    r.marker = u(marker_->text());
    const auto [bands, modes] = filters_->state();
    r.filter = {bands, modes};
    r.profile = u(profile_->text());
    r.endorsements = {u(endorse_band_->currentText()), u(endorse_mode_->currentText()),
                      u(endorse_other_->currentText())};
    r.qsl_only = qsl_only_->isChecked();
    r.new_units = new_units_->isChecked();
    r.sent = u(sent_->text());
    return r;
}

ws::Scope ActivityDialog::scope() const { return ws::scope(request()); }

// Combines the profile name with the three endorsements, so changing one of them leads to a
// different ledger and not just a different filter.
std::string ActivityDialog::profile_id() const {
    const ws::Request r = request();
    return ws::profile_id(r.profile, r.endorsements);
}

// Builds a new ledger object from the current form on each call. Code that checks first and then
// writes, such as register_units(), therefore holds on to one instance, so both steps work on the
// same ledger.
ledger::Ledger ActivityDialog::ledger() const {
    return ledger::Ledger(repo_.root, kind_id(), profile_id(), ws::ledger_owners(owners()));
}

// Has no result to test: a mismatch can only show itself as an exception. Callers have to be
// inside run() or failure_of() for the message to reach the user.
void ActivityDialog::guard() const { ws::guard(scope(), loaded_, sessions_); }

std::vector<ordered_json> ActivityDialog::ledger_used() const {
    if (!award_) return {};
    return ledger().used_records();
}

void ActivityDialog::extract() {
    std::string stored;
    const auto failure = app::logic::failure_of([&] {
        const ws::Request r = request();
        // Comes before any member is assigned, so an extraction that throws leaves the previous
        // rows, sessions and scope in place and still matching one another.
        ws::Extraction e = ws::extract(repo_, r, hits_.empty() ? nullptr : &hits_);
        // Taken before the sessions and the rows are moved out of the extraction result.
        stored = e.status();
        sessions_ = std::move(e.sessions);
        // Built from the same request the rows came from, not read from the form again, so it
        // describes exactly what was extracted.
        loaded_ = ws::scope(r);
        extracted_ = true;
        model_->reset(std::make_unique<ws::Review>(award_, r.kind, std::move(e.rows)));
        draw();
        // Writes the owners used back into the submission field, joined by commas: two ticked
        // stations A and B give "A,B". This replaces the single call sign entered when the dialog
        // was built.
        for (auto& [key, field] : fields_) {
            if (key == "own") {
                std::string joined;
                for (const std::string& call : e.owners) joined += (joined.empty() ? "" : ",") + call;
                field->setText(q(joined));
            }
        }
        tabs_->setCurrentIndex(1);
        summary();
    });
    // Failure is shown in a message box as well as in the status line, which is why this method
    // does not use run().
    if (failure) {
        const std::string text = "候補を抽出できません：" + failure->message;
        set_status(text);
        prompter_->tell(app::kit::Tone::warning, app::kit::std_text(windowTitle()), text);
        return;
    }
    set_status(stored);
}

// ---- review -------------------------------------------------------------------------------------

void ActivityDialog::draw() {
    table_->resizeColumnsToContents();
    if (ws::Review* review = model_->review()) {
        // A review without this column returns an index outside the keys, and the test skips it.
        // The fixed width has to follow resizeColumnsToContents(), which would otherwise stretch
        // the column to its longest remark.
        const std::size_t remarks = review->column_of("remarks");
        if (remarks < review->keys.size()) table_->setColumnWidth(static_cast<int>(remarks), 220);
    }
}

std::vector<ordered_json> ActivityDialog::selected() const {
    return model_->review() ? model_->review()->selected() : std::vector<ordered_json>();
}

void ActivityDialog::unique() {
    if (!model_->review()) return;
    // The view is told about new ticks only when the selection went through. The summary has a
    // run() of its own, so a failure to count does not undo the ticks.
    if (run([this] { model_->review()->unique(); })) {
        model_->ticks_changed();
        run([this] { summary(); });
    }
}

void ActivityDialog::check_all(bool on) {
    if (!model_->review()) return;
    model_->review()->check_all(on);
    model_->ticks_changed();
    run([this] { summary(); });
}

void ActivityDialog::summary() {
    const ws::Review* review = model_->review();
    // Clicking the table or leaving the tab before an extraction gets here with nothing to count.
    if (!review) return;
    // Only the AJA and special-award lines count the ledger's records.
    static const std::vector<ordered_json> none;
    const std::string kind = review->kind;
    const bool counts_ledger = award_ && (kind == "AJA" || is_special(kind));
    // Runs after each click in the table, so the records are fetched through ledger_records_
    // instead of building a Ledger here, and not at all for kinds whose line does not use them.
    const std::vector<ordered_json>& used =
        counts_ledger ? ledger_records_.used(repo_.root, kind_id(), profile_id(), ws::ledger_owners(owners()))
                      : none;
    summary_->setText(q(review->summary(used, repo_.root)));
}

void ActivityDialog::go_submission() {
    // Brings the count line up to date before leaving the tab, and stays here if that fails so the
    // message remains visible next to the rows.
    if (!run([this] { summary(); })) return;
    if (model_->review() == nullptr || model_->review()->ticked() == 0) {
        set_status("提出対象を1件以上選択してください。");
        return;
    }
    // Cleared before preview(), which writes its own warning or error into the status line. A
    // party gets no automatic preview, because its form still has to be filled in.
    set_status("");
    tabs_->setCurrentIndex(2);
    if (award_) preview();
}

// ---- outputs ------------------------------------------------------------------------------------

ordered_json ActivityDialog::info_values() const {
    // Hidden fields are included as well. The participant class and the JAG section are not sent
    // under keys of their own: participant_update() has already worked them into the category
    // fields. The keys set after the loop would overwrite a field of the same name.
    ordered_json info = ordered_json::object();
    for (const auto& [key, field] : fields_) info[key] = u(field->text());
    info["version"] = u(version_->currentText());
    info["sticker"] = u(sticker_->currentText());
    info["oath"] = oath_->isChecked();
    return info;
}

ws::Output ActivityDialog::output_data() {
    // Comes first so that rows extracted under other settings are not turned into output. This
    // method reports by throwing, and its callers catch that.
    guard();
    const std::vector<ordered_json> selection = selected();
    ws::Output out =
        ws::output_data(award_, kind_id(), selection,
                        award_ && !selection.empty() ? ledger_used() : std::vector<ordered_json>{},
                        info_values(), repo_.root);
    return out;
}

void ActivityDialog::preview() {
    const auto failure = app::logic::failure_of([this] {
        const ws::Output out = output_data();
        preview_->setPlainText(q(ws::preview(award_, kind_id(), out, selected(), info_values())));
        // Also clears the line, since a result without a warning has an empty text here.
        set_status(out.warning);
    });
    if (failure) {
        set_status(failure->message);
        // Replaces the earlier preview, so text from a previous selection is not mistaken for the
        // current one.
        preview_->setPlainText(QStringLiteral("プレビューを作成できません。\n") + q(failure->message));
    }
}

void ActivityDialog::save() {
    ws::Output out;
    // Builds the output before asking for a file name, so a problem comes up before the user has
    // picked a place. The bytes come from the current selection and form, not from the preview
    // box, which may be older.
    if (!run([&] { out = output_data(); })) return;
    const QString name = q(ws::default_file_name(award_, kind_id(), out));
    const QString chosen = app::kit::choose_save_file(this, QStringLiteral("保存"),
                                                      q(store::kit::path_utf8(repo_.root / u(name))),
                                                      QStringLiteral("*.") + q(out.extension));
    // An empty path means the user cancelled; the status line is left as it was.
    if (chosen.isEmpty()) return;
    if (run([&] { ws::save_output(repo_, store::kit::utf8_path(u(chosen)), out.bytes); })) {
        // A warning does not stop the save. It is put in front of the confirmation so that the
        // message does not hide it.
        set_status(out.warning.empty() ? "保存しました。元ログは変更していません。"
                                       : out.warning + " 保存しました。元ログは変更していません。");
    }
}

void ActivityDialog::copy() {
    const std::string kind = kind_id();
    if (!award_ || kind == "AJA") {
        set_status("AJAは専用Excelへ出力してください。");
        return;
    }
    run([&] {
        // Rebuilt through output_data() rather than taken from the preview, so the same guard
        // applies to copying as to saving.
        const ws::Output out = output_data();
        QGuiApplication::clipboard()->setText(q(ws::clipboard_text(out)));
        set_status("6列のカードリストをコピーしました。ExcelのC6へ貼り付けできます。");
    });
}

// ---- ledger -------------------------------------------------------------------------------------

void ActivityDialog::read_units() {
    const QString path = app::kit::choose_open_file(
        this, QStringLiteral("番号リストを読む"),
        app::kit::last_folder(app::kit::AWARD_UNIT_LISTS, q(store::kit::path_utf8(repo_.root))),
        QStringLiteral("CSV/TXT (*.csv *.tsv *.txt)"));
    if (path.isEmpty()) return;
    // Remembered as soon as a file is picked, so the next attempt opens in the same folder even if
    // reading this file fails.
    app::kit::remember_folder(app::kit::AWARD_UNIT_LISTS, path);
    run([&] {
        // A snapshot without data counts as empty text, so the unit list is made from "".
        const std::vector<std::string> values = ws::unit_list(
            store::storage::Snapshot::read(store::kit::utf8_path(u(path))).data.copy().value_or(""));
        std::string text;
        for (const std::string& v : values) text += (text.empty() ? "" : "\n") + v;
        // The file's numbers replace what was in the box and are not added to it.
        units_->setPlainText(q(text));
    });
}

void ActivityDialog::pick_units() {
    run([&] {
        // AJA skips the check for a missing unit list. For the other awards a non-empty text from
        // missing_list() explains what is lacking and becomes the start of the status message.
        if (kind_id() != "AJA") {
            if (const std::string missing = registry::missing_list(repo_.root, kind_id()); !missing.empty()) {
                set_status(missing + "番号を入力してください。");
                return;
            }
        }
        const std::set<std::string> all = registry::universe(repo_.root, kind_id());
        if (all.empty()) {
            set_status("このアワードには地域一覧がありません。番号を入力してください。");
            return;
        }
        app::kit::SafeDialog picker(this);
        picker.setWindowTitle(QStringLiteral("地域を選択"));
        auto* layout = new QVBoxLayout(&picker);
        auto* list = new QListWidget(&picker);
        // The set is ordered by string comparison and has no duplicates, so the list shows each
        // unit once in that order.
        for (const std::string& unit : all) {
            auto* item = new QListWidgetItem(q(unit), list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
        layout->addWidget(list);
        auto* box = new QDialogButtonBox(&picker);
        box->addButton(QStringLiteral("選択を入力欄へ"), QDialogButtonBox::AcceptRole);
        box->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
        connect(box, &QDialogButtonBox::accepted, &picker, &QDialog::accept);
        connect(box, &QDialogButtonBox::rejected, &picker, &QDialog::reject);
        layout->addWidget(box);
        // Cancelling leaves the input box untouched. Accepting replaces its content, so accepting
        // with nothing ticked empties it.
        if (picker.exec() != QDialog::Accepted) return;
        QStringList ticked;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->checkState() == Qt::Checked) ticked << list->item(i)->text();
        }
        units_->setPlainText(ticked.join('\n'));
    });
}

void ActivityDialog::register_units() {
    run([&] {
        ledger::Ledger book = ledger();
        const std::string text = u(units_->toPlainText());
        const std::string state = u(claim_status_->currentText());
        const bool remaining = remaining_->isChecked();
        // A trial run that supplies the numbers and the state for the question. The import below
        // gets the same text, flag and state on the same object, so it works from the input the
        // user has just confirmed.
        const auto [units, new_state] = book.preview_units(text, remaining, state);
        const std::set<std::string> all = registry::universe(repo_.root, kind_id());
        std::string list;
        for (const std::string& unit : units) list += (list.empty() ? "" : ", ") + unit;
        std::string question = "対象：" + kind_id() + " / " + profile_id() + "\n基準一覧 " +
                               std::to_string(all.size()) + "単位（同梱の現行地域一覧）。登録 " +
                               std::to_string(units.size()) + "単位 / " + new_state;
        // Pieces that can never equal a unit would be stored as registered yet exclude nothing.
        if (!remaining) {
            const std::vector<std::string> never = ws::unmatched_units(kind_id(), units, all);
            if (!never.empty()) {
                std::string joined;
                for (const std::string& piece : never) joined += (joined.empty() ? "" : ", ") + piece;
                question += "\n単位として一致しない番号：" + joined;
            }
        }
        question += "\n本人申告として登録する番号：\n" + list;
        // Nothing has been stored up to this point, so answering no simply ends the method.
        if (!app::kit::ask_yes_no(*prompter_, "実績の登録", question, false)) return;
        const std::size_t count = book.import_units(text, remaining, state);
        set_status(std::to_string(count) + "単位を登録しました。");
        // On success this does not touch the status line, so the count set just above stays
        // visible.
        show_ledger();
    });
}

void ActivityDialog::import_aja() {
    // The button is hidden for other awards; this test keeps the import tied to AJA no matter how
    // the method is called.
    if (kind_id() != "AJA") return;
    const QString path = app::kit::choose_open_file(
        this, QStringLiteral("記入済みAJA表を読む"),
        app::kit::last_folder(app::kit::AJA_WORKBOOKS, q(store::kit::path_utf8(repo_.root))),
        QStringLiteral("AJA Excel (*.xls *.xlsx)"));
    if (path.isEmpty()) return;
    app::kit::remember_folder(app::kit::AJA_WORKBOOKS, path);
    run([&] {
        const fs::path file = store::kit::utf8_path(u(path));
        // Reading and counting happen before the question, and the ledger is opened only after a
        // yes.
        const aja::Imported imported = aja::import_workbook(file);
        if (imported.records.empty()) {
            set_status("記入済みのAJA交信を見つけられません。");
            return;
        }
        const aja::Stats s = aja::stats(imported.records);
        const std::string state = u(import_status_->currentText());
        std::string question = "読取 " + std::to_string(imported.read) + "件 ／ 重複整理後 " +
                               std::to_string(imported.selected) + "ポイント\n市 " +
                               std::to_string(s.cities) + "・郡 " + std::to_string(s.guns) + "・区 " +
                               std::to_string(s.wards) + " ／ " + std::to_string(s.bands) + "バンド\n状態：" +
                               state + "\n\n元のExcelは変更しません。実績DBへ取り込みますか？";
        if (!imported.warnings.empty()) {
            question += "\n\n確認事項：";
            // Shows at most eight warnings to keep the box readable: with twelve, the first eight
            // appear and the rest are left out.
            for (std::size_t i = 0; i < imported.warnings.size() && i < 8; ++i)
                question += "\n" + imported.warnings[i];
        }
        if (!app::kit::ask_yes_no(*prompter_, "AJA表の取込", question, false)) return;
        ledger::Ledger book = ledger();
        // The workbook's file name, without its folder, goes into the record as the source of the
        // import.
        const std::size_t count = book.import_records(
            imported.records, state, "記入済みAJA表取込：" + store::kit::path_utf8(file.filename()));
        set_status("AJA実績 " + std::to_string(count) + "件を取り込みました。元のExcelは変更していません。");
        show_ledger();
    });
}

void ActivityDialog::record_application() {
    run([&] {
        std::vector<ordered_json> records;
        const std::string level = u(level_->text());
        // Two uses share this button. After an extraction the ticked rows are recorded, once
        // guard() has accepted the scope. Without one, a level already held can be recorded by
        // itself, so that text is required and blanks do not count.
        if (extracted_) {
            guard();
            records = selected();
        } else if (store::kit::text::trim(level).empty()) {
            throw std::invalid_argument("既得段階を入力するか、今回の対象を抽出してください。");
        }
        ledger::Ledger book = ledger();
        book.application(records, u(application_status_->currentText()), u(number_->text()), level);
        show_ledger();
        // Also reached after an extraction with nothing ticked. Without records there are no used
        // regions to compare later contacts with, which the message points out.
        if (records.empty())
            set_status("既得段階を記録しました。使用地域が未登録のため追加分の照合はできません。");
    });
}

// Also called after registering, importing and recording, so the box shows the result. Unsaved
// edits in the box are replaced each time.
void ActivityDialog::show_ledger() {
    run([&] {
        auto book = std::make_unique<ledger::Ledger>(ledger());
        history_->setPlainText(q(store::kit::json_text::dump(book->data)));
        // Kept only once the text is in the box, so shown_ and the displayed text belong together.
        // save_ledger() compares against this object and saves through it.
        shown_ = std::move(book);
        // Shown where the form has scrolled it away on a small screen.
        app::kit::scroll_into_view(history_);
    });
}

void ActivityDialog::save_ledger() {
    run([&] {
        if (!shown_) throw std::invalid_argument("実績を表示してから保存してください。");
        // The path stands for the award, profile and owners in the form. If one of them was
        // changed after the display, the text in the box belongs to another ledger and is not
        // written.
        if (shown_->path != ledger().path)
            throw std::invalid_argument("選択が変わりました。実績を再表示してください。");
        const ordered_json edited = store::kit::json_text::parse(u(history_->toPlainText()));
        if (!edited.is_object())
            throw std::invalid_argument("実績の内容がJSONのオブジェクトではありません。");
        // These keys say whose ledger this is, so an edit must leave them alone. A key passes when
        // it is absent on both sides, or present on both with equal values. Deleting "owners" from
        // the text makes the first comparison true against false and is refused, as is a changed
        // value.
        for (const char* key : {"schema", "award", "profile", "owners"}) {
            const auto a = edited.find(key);
            const auto b = shown_->data.find(key);
            if ((a == edited.end()) != (b == shown_->data.end()) || (a != edited.end() && *a != *b))
                throw std::invalid_argument("識別情報は変更できません。");
        }
        // The remaining shape check: both lists must be present and be arrays, though either may
        // be empty. Their entries are not examined here.
        if (!edited.contains("claims") || !edited["claims"].is_array() || !edited.contains("applications") ||
            !edited["applications"].is_array())
            throw std::invalid_argument("実績の形式が不正です。");
        const ordered_json before = shown_->data;
        shown_->data = edited;
        try {
            shown_->save();
        } catch (...) {
            // Puts the old data back when saving fails, so shown_ goes on matching what was
            // displayed and the next attempt is compared with that. Rethrowing lets run() report
            // the cause, and the user's text stays in the box.
            shown_->data = before;
            throw;
        }
        set_status("訂正を保存しました。以前の実績はバックアップに保持しました。");
    });
}

}  // namespace kavlo::awards
