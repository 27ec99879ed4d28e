/*
 * Lets the user pick a contest category and state the conditions of an entry, working on JSON
 * documents for the event's rules and the saved context. The entry dialog builds its fields from
 * the sections the event has, fills them from the context and opens a picker that narrows the
 * categories by text, facets and compatibility. A change of category passes through one refresh
 * that updates the dependent parts. Applying reads the widgets into a separate context, which
 * replaces the old one only when no step failed. Some widgets exist only for certain events, so
 * the code tests them for null.
 */
#include "app/contest/event_ui.h"

#include <QtGui/QFontInfo>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/contest/participation_ui.h"
#include "app/contest/qualification_ui.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/logic/failures.h"
#include "contest/conditions/participation.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/calendar.h"
#include "contest/scoring/timing.h"

namespace kavlo::contest {

using app::kit::qt_text;
using app::kit::std_text;

namespace event_ui_detail {

// The key names both the filter entry and the widget, and the label is the heading above the box.
struct EventFacet {
    const char* key;
    const char* label;
};
// The order must match the switch in event_facet_value, because the position in this array is the
// column number passed there. Moving an entry without changing the switch would filter one facet
// by the values of another.
constexpr std::array<EventFacet, 5> EVENT_FACETS = {{{"region", "地域区分"},
                                                     {"operation", "運用"},
                                                     {"mode", "モード"},
                                                     {"power", "電力"},
                                                     {"band", "バンド"}}};

// Returns a reference into the given facets, so they must outlive its use. Column 4, the band, is
// served by the default branch.
const std::string& event_facet_value(const CategoryFacets& facets, std::size_t column) {
    switch (column) {
        case 0:
            return facets.region;
        case 1:
            return facets.operation;
        case 2:
            return facets.mode;
        case 3:
            return facets.power;
        default:
            return facets.band;
    }
}

// A missing key and a value that is not a string both read as empty text, which the callers treat
// as not set.
std::string event_text(const Document& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A null value counts as absent, so one pointer test covers a missing key, a null and a parent
// that is not an object. The pointer refers into the given document and is valid only while that
// document keeps the value.
const Document* event_member(const Document& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A null pointer or a value that is not an array gives an empty list, so calls can wrap
// event_member directly without a check of their own. Items that are not strings are skipped.
std::vector<std::string> event_texts(const Document* list) {
    std::vector<std::string> out;
    if (list == nullptr || !list->is_array()) return out;
    for (const Document& item : *list)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// The separator is written only once the output holds something, so no separator stands at the
// front and an empty list gives an empty text.
std::string event_joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// A number as the rule writes it: whole numbers without a decimal point.
std::string event_number(const Document& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A float with a whole value goes through an integer, so 100.0 becomes 100 while 2.5 is
        // left to dump below. The limit of 1e15 keeps the cast well inside the range of long long,
        // and the finite test comes first because infinity and NaN cannot be cast.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
            return std::to_string(static_cast<long long>(number));
    }
    // Strings are returned as they are because dump would put quotation marks around them.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Name, a space and the code in square brackets.
std::string event_category_label(const Document& category) {
    std::string code = event_text(category, "submission_code");
    // A category without a submission code shows its id in the brackets instead, so that the label
    // still identifies it.
    if (code.empty()) code = event_text(category, "id");
    return event_text(category, "name") + " [" + code + "]";
}

// Writes one window per line as "start / end". This is the text the calendar and operating-time
// fields start with, and store hands the edited text to the parsers, so the layout here has to
// stay one they can read.
std::string event_window_lines(const Document* windows) {
    std::string out;
    if (windows == nullptr || !windows->is_array()) return out;
    for (const Document& window : *windows) {
        if (!out.empty()) out += '\n';
        out += event_text(window, "start") + " / " + event_text(window, "end");
    }
    return out;
}

// The context's value for a key when it is of the wanted kind.
bool event_flag(const Document& context, const char* key) {
    const Document* value = event_member(context, key);
    // Only a stored boolean true counts. A missing key, a null, a number or the text "true" gives
    // false, so a malformed context cannot tick a confirmation.
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The item data holds the code that is saved, and the label is for display only. A current value
// that matches no item selects the first one, which in most of these boxes carries empty data and
// so means that nothing was chosen yet.
QComboBox* event_choice_box(const char* name, const std::vector<std::pair<const char*, const char*>>& items,
                            const std::string& current) {
    auto* box = new QComboBox;
    box->setObjectName(name);
    for (const auto& [label, data] : items) box->addItem(qt_text(label), qt_text(data));
    const int index = box->findData(qt_text(current));
    box->setCurrentIndex(index >= 0 ? index : 0);
    return box;
}

QLabel* event_note(const std::string& text) {
    QLabel* label = app::kit::wrapped_label(qt_text(text));
    label->setStyleSheet("color:#555555;");
    return label;
}

// An unknown code gives null, and refresh then leaves it out of the summary instead of showing the
// raw code.
const char* event_station_label(const std::string& type) {
    if (type == "individual") return "個人局";
    if (type == "club") return "社団局";
    if (type == "special") return "特別局";
    return nullptr;
}

// Null for an unknown family follows the same convention as the station labels: refresh skips the
// name.
const char* event_family_label(const std::string& family) {
    if (family == "phone") return "電話";
    if (family == "cw") return "電信";
    if (family == "digital") return "デジタル";
    return nullptr;
}

// Declarations every chosen category may fill in, whatever it requires.
constexpr std::array<std::string_view, 8> EVENT_OPEN_DECLARATIONS = {
    "abuta_locality", "postal_confirmation", "entry_band_sets", "entry_basis",
    "area_basis",     "kj_history",          "actual_location", "youth_denominator"};

}  // namespace event_ui_detail

using namespace event_ui_detail;

// ---- the category picker --------------------------------------------------------------------------

CategorySelectDialog::CategorySelectDialog(const Document& categories, const std::string& preselect,
                                           QWidget* parent, const std::map<std::string, std::string>& filters,
                                           Compatible compatible)
    : SafeDialog(parent),
      categories_(categories.is_array() ? categories : Document::array()),
      entries_(classify_categories(categories_)),
      compatible_(std::move(compatible)),
      preselect_(preselect) {
    // A category list that is not an array was replaced by an empty array in the initialisers, so
    // the classification is handed an array in either case.
    setWindowTitle(qt_text("参加部門を選択"));
    resize(900, 650);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(app::kit::wrapped_label(qt_text(
        "正式な参加部門一覧を、現在の局種・実運用電力と登録内容から絞り込みます。さらに地域・運用・モード・"
        "電力・バンドで候補を絞れます。")));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(qt_text("検索")), 0, 0);
    search_ = new QLineEdit;
    search_->setObjectName("category_search");
    search_->setPlaceholderText(qt_text("正式部門名・コードで検索"));
    grid->addWidget(search_, 0, 1, 1, 4);
    // Each box offers the values that occur in the registered categories, in order of first
    // appearance, so a choice matches at least one registered category. The leading item has empty
    // data, which refilter reads as no restriction on that facet.
    for (std::size_t column = 0; column < EVENT_FACETS.size(); ++column) {
        grid->addWidget(new QLabel(qt_text(EVENT_FACETS[column].label)), 1, static_cast<int>(column));
        auto* box = new QComboBox;
        box->setObjectName(QString("category_facet_") + EVENT_FACETS[column].key);
        // Sized by a few letters, not by the longest value, so that five of them share the dialog's
        // width; the list that drops down shows the values whole.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(6);
        box->addItem(qt_text("すべて"), QString());
        std::vector<std::string> seen;
        for (const ClassifiedCategory& entry : entries_) {
            const std::string& value = event_facet_value(entry.facets, column);
            // Many categories share a facet value; the search through the values already seen
            // keeps each one to a single item.
            if (std::find(seen.begin(), seen.end(), value) != seen.end()) continue;
            seen.push_back(value);
            box->addItem(qt_text(value), qt_text(value));
        }
        if (const auto it = filters.find(EVENT_FACETS[column].key); it != filters.end()) {
            // findData gives -1 for a value no category has, and index 0 is the unrestricted item,
            // so only a real match above 0 changes the box. A filter that is out of date therefore
            // leaves the facet open instead of emptying the list.
            const int index = box->findData(qt_text(it->second));
            if (index > 0) box->setCurrentIndex(index);
        }
        grid->addWidget(box, 2, static_cast<int>(column));
        facets_.push_back(box);
    }
    layout->addLayout(grid);

    count_ = new QLabel;
    count_->setObjectName("category_count");
    count_->setStyleSheet("font-weight:600;color:#304b3a;");
    layout->addWidget(count_);
    list_ = new QListWidget;
    list_->setObjectName("category_list");
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    // OK and a double click share accept_current, because the id has to be stored before the
    // dialog closes. A direct connection to accept would leave selected_id empty.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept_current(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { accept_current(); });
    connect(search_, &QLineEdit::textChanged, this, [this] { refilter(); });
    for (QComboBox* box : facets_)
        connect(box, &QComboBox::currentIndexChanged, this, [this] { refilter(); });
    // The signals are connected only after the boxes were preset, as refilter uses list_ and
    // count_, which do not exist while the presets are applied. This one call then fills the list
    // for the first time.
    refilter();
}

// Rebuilds the list from entries_. A category is shown only if it passes the compatibility test,
// contains the search text and matches the facet boxes. Row numbers change with each run, so the
// id travels in the item's user data and not in the row.
void CategorySelectDialog::refilter() {
    // Both the search text and the label are case-folded, so upper and lower case match each
    // other. The label searched includes the code in brackets, which is how a search by code
    // works.
    const QString needle = search_->text().trimmed().toCaseFolded();
    list_->clear();
    int current = -1;
    for (const ClassifiedCategory& entry : entries_) {
        if (entry.source == nullptr || (compatible_ && !compatible_(*entry.source))) continue;
        const std::string label = entry.name + " [" + entry.submission_code + "]";
        if (!needle.isEmpty() && !qt_text(label).toCaseFolded().contains(needle)) continue;
        bool fits = true;
        std::vector<std::string> shown;
        for (std::size_t column = 0; column < EVENT_FACETS.size(); ++column) {
            const std::string& value = event_facet_value(entry.facets, column);
            const QString wanted = facets_[column]->currentData().toString();
            // Empty data is the unrestricted item, so it matches any value; otherwise the facet
            // has to be equal to the wanted one, not merely contain it.
            if (!wanted.isEmpty() && std_text(wanted) != value) fits = false;
            // The two placeholder values are left out of the visible suffix only. They still take
            // part in the comparison above, so a user can filter for them in the facet box.
            if (value != UNSORTED_FACET && value != ORDINARY_POWER) shown.push_back(value);
        }
        if (!fits) continue;
        auto* item =
            new QListWidgetItem(qt_text(shown.empty() ? label : label + "    " + event_joined(shown, " / ")));
        item->setData(Qt::UserRole, qt_text(entry.id));
        list_->addItem(item);
        // The preselected category can be marked only if it passed the filters. It was just
        // appended, so its row is the count minus one: as the third item it gets row 2.
        if (current < 0 && !preselect_.empty() && entry.id == preselect_) current = list_->count() - 1;
    }
    // Without a preselected match the first candidate becomes current. An empty list keeps -1,
    // which leaves no current item, and accept_current then does nothing.
    if (current < 0 && list_->count() > 0) current = 0;
    list_->setCurrentRow(current);
    // The first number counts the rows that passed the filters, the second the whole registered
    // list, including categories the compatibility test hides.
    count_->setText(qt_text("候補 " + std::to_string(list_->count()) + "件 ／ 登録部門 " +
                            std::to_string(entries_.size()) + "件"));
}

void CategorySelectDialog::accept_current() {
    const QListWidgetItem* item = list_->currentItem();
    // With no candidate in the list the dialog stays open and selected_id is left as it was.
    if (item == nullptr) return;
    // open_picker reads this after the dialog has returned, so it must be set before accept.
    selected_id = std_text(item->data(Qt::UserRole).toString());
    accept();
}

// ---- the entry-condition dialog -------------------------------------------------------------------

EventDialog::EventDialog(const Document& event, const Document& context, QWidget* parent)
    : SafeDialog(parent), event_(event), context_(context.is_object() ? context : Document::object()) {
    // A context that is not an object was replaced by an empty object in the initialisers, so that
    // keys can be read from it and store can add keys to a copy. The tabs have to be built before
    // the closing refresh, which touches widgets on all of them.
    setWindowTitle(qt_text("参加部門と運用条件"));
    resize(820, 620);
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    tabs->setObjectName("event_tabs");
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* conditions = new QWidget;
    build_conditions_tab(conditions);
    scroll->setWidget(conditions);
    tabs->addTab(scroll, qt_text("部門・運用条件"));
    qualification_ = new QualificationPane(context_);
    tabs->addTab(qualification_, qt_text("参加資格・バンド別電力"));
    participation_ = new ParticipationPane(context_);
    tabs->addTab(participation_, qt_text("担当交信数・家族運用"));
    // The history confirmation was given for the operators and the child's call as they stood, so
    // an edit of either withdraws it. The box exists only when some category has a participation
    // section, hence the null test.
    const auto withdraw_participation = [this] {
        if (QCheckBox* box = flag_box(std::string(participation::HISTORY))) box->setChecked(false);
    };
    connect(participation_->operator_lines(), &QPlainTextEdit::textChanged, this, withdraw_participation);
    connect(participation_->child_call(), &QLineEdit::textChanged, this, withdraw_participation);
    auto* time = new QWidget;
    build_time_tab(time);
    tabs->addTab(time, qt_text("運用時間・バンド変更"));
    layout->addWidget(tabs, 1);

    status_ = app::kit::wrapped_label({});
    status_->setObjectName("event_status");
    layout->addWidget(status_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* apply_button = app::kit::button(qt_text("反映"), [this] { apply(); });
    apply_button->setObjectName("event_apply");
    QPushButton* cancel = app::kit::button(qt_text("キャンセル"), [this] { reject(); });
    cancel->setObjectName("event_cancel");
    row->addWidget(apply_button);
    row->addWidget(cancel);
    layout->addLayout(row);

    // The saved category is taken over only if the event lists its id. It is assigned directly and
    // not through choose_category, which would untick the time confirmation that was just restored
    // from the context.
    const Document* categories = event_member(event_, "categories");
    const std::string wanted = event_text(context_, "category");
    if (categories != nullptr && categories->is_array())
        for (const Document& category : *categories)
            if (!wanted.empty() && event_text(category, "id") == wanted) category_ = wanted;
    // The cast relies on build_conditions_tab having given this widget a QFormLayout as its
    // layout. Another layout type there would make it undefined behaviour.
    fit_labels(*static_cast<QFormLayout*>(conditions->layout()));
    refresh();
}

void EventDialog::build_conditions_tab(QWidget* page) {
    auto* form = new QFormLayout(page);
    // Any saved mode other than "checklog", including none at all, opens as an ordinary entry. The
    // choice matters in store, which accepts a missing category only for a check log.
    purpose_ = event_choice_box("event_purpose",
                                {{"種目へエントリー", "entry"}, {"全体をチェックログとして提出", "checklog"}},
                                event_text(context_, "submission_mode") == "checklog" ? "checklog" : "entry");
    form->addRow(qt_text("提出目的"), purpose_);

    // The station type is asked only when the event's entrant section lists station types. Without
    // the box, open_picker passes an empty type to the compatibility test and store leaves a saved
    // station type untouched.
    const Document* entrant = event_member(event_, "entrant");
    if (entrant != nullptr && event_member(*entrant, "station_types") != nullptr) {
        station_type_ = event_choice_box("event_station_type",
                                         {{"選択してください", ""},
                                          {"個人局", "individual"},
                                          {"社団局", "club"},
                                          {"特別局・特別記念局", "special"}},
                                         event_text(context_, "station_type"));
        form->addRow(qt_text("自局の局種（免許による）"), station_type_);
    }
    // These two widgets exist only for this one station factor. For other events store does not
    // keep the old values but writes an empty class and an unconfirmed state.
    if (event_text(event_, "station_factor") == "jarl_fd") {
        fd_class_ = event_choice_box("event_fd_class",
                                     {{"選択してください", ""},
                                      {"A：移動・第二マルチ2", "A"},
                                      {"B：その他の移動・第二マルチ1", "B"},
                                      {"ホーム：第二マルチ1", "HOME"}},
                                     event_text(context_, "fd_class"));
        form->addRow(qt_text("FD局種"), fd_class_);
        fd_confirmed_ = new QCheckBox(
            qt_text("移動目的・既設設備/電源の条件・移動表記を確認し、途中で局種を切り替えていない"));
        fd_confirmed_->setObjectName("event_fd_confirmed");
        fd_confirmed_->setChecked(event_flag(context_, "fd_confirmed"));
        form->addRow(fd_confirmed_);
        form->addRow(event_note(
            "Aはコンテスト目的の移動で、既設無線設備・利用できる既設電源がない場所。施設で電池を使うだけで"
            "はAになりません。ホームで電池を使っても係数1です。"));
    }

    auto* category_row = new QHBoxLayout;
    // The line is read-only because its text is derived: refresh writes it from category_. The
    // category itself changes through the picker or the fallback button, so a typed text would
    // have no effect on it.
    category_line_ = new QLineEdit;
    category_line_->setObjectName("event_category");
    category_line_->setReadOnly(true);
    category_line_->setPlaceholderText(qt_text("参加部門を選択してください"));
    choose_ = new QPushButton(qt_text("選択…"));
    choose_->setObjectName("event_choose_category");
    connect(choose_, &QPushButton::clicked, this, [this] { open_picker(); });
    app::kit::fit_placeholder(*category_line_);
    category_row->addWidget(category_line_, 1);
    category_row->addWidget(choose_);
    form->addRow(qt_text("参加部門"), category_row);

    power_ = new QDoubleSpinBox;
    power_->setObjectName("event_power");
    // A saved power outside 0 to 100000 W is held to the nearer limit when it is loaded, and one
    // that is not a number leaves the field at 0.
    power_->setRange(0, 100000);
    power_->setDecimals(3);
    power_->setSuffix(" W");
    if (const Document* power = event_member(context_, "power"); power != nullptr && power->is_number())
        power_->setValue(power->get<double>());
    form->addRow(qt_text("実運用の最大電力"), power_);

    if (event_member(event_, "power_by_operation") != nullptr) {
        operation_kind_ = event_choice_box(
            "event_operation_kind",
            {{"選択してください", ""}, {"移動しない運用", "stationary"}, {"移動運用", "portable"}},
            event_text(context_, "operation_kind"));
        // The kind of operation selects the cap shown in the summary, so a change has to redraw
        // it. The entered power is left alone.
        connect(operation_kind_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
        form->addRow(qt_text("今回の運用形態"), operation_kind_);
    }

    if (const Document* locations = event_member(event_, "operating_locations")) {
        const Document* groups = event_member(*locations, "groups");
        const Document* places = event_member(context_, "operating_locations");
        if (groups != nullptr && groups->is_object() && !groups->empty()) {
            // One line is made per group and remembered with the group's id, under which store
            // saves it again. If the event names no groups, locations_ gets no entries and store
            // leaves the saved places as they are.
            for (const auto& [id, label] : groups->items()) {
                auto* line = new QLineEdit;
                line->setObjectName(qt_text("event_location_" + id));
                line->setPlaceholderText(qt_text("任意。移動運用の運用地は提出画面で必ず確認"));
                if (places != nullptr && places->is_object())
                    line->setText(qt_text(event_text(*places, id.c_str())));
                form->addRow(
                    qt_text((label.is_string() ? label.get<std::string>() : std::string()) + "の運用地"),
                    line);
                locations_.emplace_back(id, line);
            }
            // The sentence about digital modes is added only when the event has a non-empty table
            // of matches.
            const Document* matches = event_member(*locations, "matches");
            form->addRow(event_note(std::string("部門別の運用地は任意入力です。移動運用の場合は提出画面の運用"
                                                "地が必須です。同一部門内の場所変更など、"
                                                "参照年の規約を確認してください。") +
                                    (matches != nullptr && matches->is_object() && !matches->empty()
                                         ? " デジタルは電信・電話のいずれかの運用地と同じにしてください。"
                                         : "")));
        }
    }

    // The three newcomer widgets are created together or not at all, which is why store tests only
    // newcomer_ before reading all of them.
    if (const Document* claim = event_member(event_, "newcomer_claim")) {
        newcomer_ = new QCheckBox(qt_text("ニューカマー記念品の対象として申告する（任意）"));
        newcomer_->setObjectName("event_newcomer");
        newcomer_->setChecked(event_flag(context_, "newcomer_requested"));
        form->addRow(newcomer_);
        newcomer_date_ = new QLineEdit(qt_text(event_text(context_, "newcomer_licensedate")));
        newcomer_date_->setObjectName("event_newcomer_date");
        newcomer_date_->setPlaceholderText(qt_text("YYYY-MM-DD（実運用者の初開局日）"));
        form->addRow(qt_text("初開局日"), newcomer_date_);
        newcomer_first_ = new QCheckBox(qt_text("初開局であり、再開局ではない"));
        newcomer_first_->setObjectName("event_newcomer_first");
        newcomer_first_->setChecked(event_flag(context_, "newcomer_first_license"));
        form->addRow(newcomer_first_);
        form->addRow(event_note("対象期間 " + event_text(*claim, "license_since") + "～" +
                                event_text(*claim, "license_until") +
                                "。SOの個人局・社団局が対象です。部門コードや得点は変わりません。"));
    }

    calendar_ = new QPlainTextEdit;
    calendar_->setObjectName("event_calendar");
    calendar_->setMaximumHeight(115);
    // Saved windows take precedence over the event's own, even when the saved array is empty. The
    // event's windows are thus only the starting text for a context that has no saved array.
    const Document* saved_windows = event_member(context_, "calendar_windows");
    calendar_->setPlainText(qt_text(event_window_lines(saved_windows != nullptr && saved_windows->is_array()
                                                           ? saved_windows
                                                           : event_member(event_, "windows"))));
    form->addRow(qt_text("対象日時（" + event_text(event_, "timezone") + "・終了時刻を含まない）"),
                 calendar_);
    form->addRow(event_note(
        "初期値は規約の日時です。年度を含め変更できます。枠外の交信は警告のみで採点・出力を継続します。"
        "QSO原本の日時は変更しません。"));

    const Document* regional = event_member(event_, "regional");
    const Document* declared = event_member(context_, "declarations");
    if (const Document* declarations =
            regional != nullptr ? event_member(*regional, "declarations") : nullptr;
        declarations != nullptr && declarations->is_object()) {
        // Every declaration the event defines gets a line here, whichever category is chosen;
        // refresh later decides which of them can be edited. A label that is not text is replaced
        // by the id.
        for (const auto& [id, label] : declarations->items()) {
            auto* line = new QLineEdit;
            line->setObjectName(qt_text("event_declaration_" + id));
            if (declared != nullptr && declared->is_object())
                line->setText(qt_text(event_text(*declared, id.c_str())));
            form->addRow(qt_text(label.is_string() ? label.get<std::string>() : id), line);
            declarations_.emplace_back(id, line);
        }
    }
    // Several categories can be submitted together, so each one gets its own box, restored from
    // the saved ids. This set is separate from category_, the one category the rest of the dialog
    // works on.
    if (const Document* entry_set = regional != nullptr ? event_member(*regional, "entry_set") : nullptr) {
        const Document* max = event_member(*entry_set, "max");
        form->addRow(event_note("今回提出する全種目（最大" +
                                (max != nullptr ? event_number(*max) : std::string()) +
                                "件）を選択してください。出力は現在の種目ごとに独立して作成します。"));
        const std::vector<std::string> ticked = event_texts(event_member(context_, "entry_categories"));
        if (const Document* categories = event_member(event_, "categories");
            categories != nullptr && categories->is_array())
            for (const Document& category : *categories) {
                const std::string id = event_text(category, "id");
                auto* box = new QCheckBox(qt_text(event_category_label(category)));
                box->setObjectName(qt_text("event_entry_" + id));
                box->setChecked(std::find(ticked.begin(), ticked.end(), id) != ticked.end());
                form->addRow(box);
                entry_set_.emplace_back(id, box);
            }
    }

    // Confirmation sentences: the event's, every category's, the mode confirmations, the history ones.
    std::vector<std::string> sentences = event_texts(event_member(event_, "required_flags"));
    // These two record whether at least one category has a timing or a participation section. The
    // matching history sentence is then added once, after the loop, however many categories need
    // it.
    bool timed = false;
    bool participation = false;
    if (const Document* categories = event_member(event_, "categories");
        categories != nullptr && categories->is_array())
        for (const Document& category : *categories) {
            // Sentences are collected from all categories, not just the chosen one, so that a box
            // already exists when the user switches. refresh shows only the ones that apply.
            for (std::string& sentence : event_texts(event_member(category, "required_flags")))
                sentences.push_back(sentence);
            timed = timed || event_member(category, "timing") != nullptr;
            participation = participation || event_member(category, "participation") != nullptr;
        }
    if (const Document* modes = event_member(event_, "mode_confirmations");
        modes != nullptr && modes->is_object())
        for (const auto& [mode, sentence] : modes->items())
            if (sentence.is_string()) sentences.push_back(sentence.get<std::string>());
    if (timed) sentences.emplace_back(HISTORY_FLAG);
    if (participation) sentences.emplace_back(participation::HISTORY);
    flag_group_ = new QGroupBox(qt_text("確認事項（全て確認して要チェック）"));
    flag_group_->setObjectName("event_flags");
    flag_group_->setStyleSheet("QGroupBox{font-weight:700;color:#b32020;}");
    auto* flag_layout = new QVBoxLayout(flag_group_);
    const Document* flags = event_member(context_, "flags");
    // The sentence itself is the key, both in flags_ and in the saved context. A sentence whose
    // wording changed therefore no longer finds its saved state and starts unticked.
    for (const std::string& sentence : filtered_flags(sentences)) {
        auto* box = new QCheckBox(qt_text(sentence));
        // The box sets its own weight and colour so that the bold red of the group stays with the
        // title.
        box->setStyleSheet("font-weight:400;color:palette(text);");
        if (flags != nullptr && flags->is_object()) {
            const Document* value = event_member(*flags, sentence.c_str());
            // Only a stored true ticks the box; a sentence missing from the saved flags starts
            // unticked.
            box->setChecked(value != nullptr && value->is_boolean() && value->get<bool>());
        }
        flag_layout->addWidget(box);
        flags_.emplace_back(sentence, box);
    }
    form->addRow(flag_group_);

    summary_ = app::kit::wrapped_label({});
    summary_->setObjectName("event_summary");
    form->addRow(summary_);
    fallback_ = app::kit::button(qt_text("一般種目へ変更"), [this] {
        // The category is looked up at the moment of the click, because the chosen one may have
        // changed since the button was made. The button is hidden by refresh when there is no
        // fallback, and the test here covers the same case.
        const Document* category = chosen();
        if (category == nullptr || event_member(*category, "fallback_category") == nullptr) return;
        // choose_category updates the dependent fields, but power, operators and most ticks keep
        // their values. The message that follows therefore asks the user to check them again.
        choose_category(event_text(*category, "fallback_category"));
        status_->setText(
            qt_text("一般種目へ変更しました。電力・運用者・確認事項を再確認して反映してください。"));
    });
    fallback_->setObjectName("event_fallback");
    form->addRow(fallback_);
}

void EventDialog::fit_labels(QFormLayout& form) {
    // A rule's long labels (its declarations) wrap within a column of some eighteen letters instead of
    // taking the fields' width (a form sizes its label column by its widest label): the fields keep
    // room for their texts and the category line for its button. A label that fits stays on one line,
    // unwrapped, so that the form gives it its whole text. Measured in the font the style sheet gives.
    ensurePolished();
    // Rows that hold a single wide widget have no item in the label role and are skipped, as are
    // labels that are not a QLabel.
    for (int row = 0; row < form.rowCount(); ++row)
        if (const QLayoutItem* item = form.itemAt(row, QFormLayout::LabelRole))
            if (auto* label = qobject_cast<QLabel*>(item->widget())) {
                // QFontInfo reports the pixel size really in use, while QFont itself gives -1 when
                // the size was set in points. With a 14-pixel font the column is 18 * 14 = 252
                // pixels, so a label needing 300 wraps at 252 and one needing 200 stays on one
                // line.
                const int column = 18 * QFontInfo(label->font()).pixelSize();
                // The text width alone would be too small: the margin and the frame count on both
                // sides, and two pixels are added as slack.
                const int line = label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin() +
                                 2 * label->frameWidth() + 2;
                label->setWordWrap(line > column);
                if (line > column) label->setFixedWidth(column);
            }
}

void EventDialog::build_time_tab(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    time_summary_ = app::kit::wrapped_label({});
    time_summary_->setObjectName("event_time_summary");
    layout->addWidget(time_summary_);
    blocks_ = new QPlainTextEdit;
    blocks_->setObjectName("event_blocks");
    blocks_->setPlaceholderText(
        qt_text("2026-08-22 21:00 / 2026-08-23 00:00\n2026-08-23 06:00 / 2026-08-23 12:00"));
    blocks_->setPlainText(qt_text(event_window_lines(event_member(context_, "operating_blocks"))));
    // The signal is connected after the saved text was set, so loading it does not untick the
    // restored confirmation. Any later edit does, because the user confirmed the former times.
    connect(blocks_, &QPlainTextEdit::textChanged, this, [this] {
        if (QCheckBox* box = flag_box(std::string(HISTORY_FLAG))) box->setChecked(false);
    });
    layout->addWidget(blocks_, 1);
    blocks_help_ =
        app::kit::wrapped_label(qt_text("実際の運用開始 / 終了を1行ずつ入力します。終了時刻は含みません。\n"
                                        "例: 最後の交信が12:00なら、その分を含む終了は12:01。\n"
                                        "交信のない時間を自動的に休止扱いにはしません。"));
    layout->addWidget(blocks_help_);
}

// Gives null when no box was made for the sentence, for example the time history in an event whose
// categories have no timing section. Callers must test the result.
QCheckBox* EventDialog::flag_box(const std::string& sentence) const {
    for (const auto& [text, box] : flags_)
        if (text == sentence) return box;
    return nullptr;
}

const Document* EventDialog::chosen() const {
    // The empty id is refused before the search, since event_text also gives an empty text for a
    // category without an id and the two would match.
    if (category_.empty()) return nullptr;
    const Document* categories = event_member(event_, "categories");
    if (categories == nullptr || !categories->is_array()) return nullptr;
    // The result points into event_ and is looked up anew on each call, so only the id has to be
    // kept in step with the user's choice.
    for (const Document& category : *categories)
        if (event_text(category, "id") == category_) return &category;
    return nullptr;
}

void EventDialog::choose_category(const std::string& id) {
    category_ = id;
    // The id is set first because chosen works on category_. An id the event does not list is
    // cleared again, which leaves the dialog with no category chosen.
    if (chosen() == nullptr) category_.clear();
    // The time confirmation was given under the former category's limits, so it has to be given
    // again. Other ticks stay.
    if (QCheckBox* box = flag_box(std::string(HISTORY_FLAG))) box->setChecked(false);
    refresh();
}

void EventDialog::open_picker() {
    const std::string type =
        station_type_ != nullptr ? std_text(station_type_->currentData().toString()) : "";
    // The power is passed as text with three decimals, the same precision the field has: 50
    // becomes "50.000".
    const std::string power = std_text(QString::number(power_->value(), 'f', 3));
    // Type and power are captured by value, so the test keeps using the values from the moment the
    // picker was opened.
    auto compatible = [type, power](const Document& category) {
        return category_compatible(category, type, power);
    };
    std::map<std::string, std::string> filters;
    std::string preselect;
    // The facets of the current category preset the filters only while that category still fits
    // the station type and power. Otherwise the picker opens unfiltered, as those filters could
    // hide the very categories the user now needs.
    if (const Document* category = chosen(); category != nullptr && compatible(*category)) {
        const CategoryFacets facets = category_facets(*category);
        for (std::size_t column = 0; column < EVENT_FACETS.size(); ++column)
            filters[EVENT_FACETS[column].key] = event_facet_value(facets, column);
        preselect = category_;
    }
    const Document* categories = event_member(event_, "categories");
    CategorySelectDialog picker(categories != nullptr ? *categories : Document::array(), preselect, this,
                                filters, compatible);
    if (app::kit::exec_dialog(picker) == QDialog::Accepted && !picker.selected_id.empty()) {
        // The same category again keeps the timing confirmation.
        if (picker.selected_id != category_) choose_category(picker.selected_id);
    }
}

// Recomputes what depends on the chosen category and the kind of operation: the category line, the
// two panes, the editable declarations, the visible confirmations, the summary and the time tab.
// It runs at the end of construction and after each change of either. With no category chosen it
// must still work, so category and timing may be null throughout.
void EventDialog::refresh() {
    const Document* category = chosen();
    const Document* timing = category != nullptr ? event_member(*category, "timing") : nullptr;
    category_line_->setText(category != nullptr ? qt_text(event_category_label(*category)) : QString());
    qualification_->set_category(category);
    participation_->set_category(category);

    const Document* regional = category != nullptr ? event_member(*category, "regional") : nullptr;
    // A category without a regional section gives an empty list here, so it requires no
    // declarations of its own.
    const std::vector<std::string> required =
        event_texts(regional != nullptr ? event_member(*regional, "required_declarations") : nullptr);
    const bool junior = regional != nullptr && event_member(*regional, "junior_since") != nullptr;
    const Document* event_regional = event_member(event_, "regional");
    const std::vector<std::string_view> profile_reads = profiles::declarations(
        event_regional != nullptr ? event_text(*event_regional, "profile") : std::string());
    for (const auto& [id, line] : declarations_) {
        // A declaration can be edited if the category requires it, if it is one of the generally
        // open ones, if the event's profile reads it, or if it is the birth date and the category
        // has a junior limit.
        const bool open = std::find(required.begin(), required.end(), id) != required.end() ||
                          std::find(EVENT_OPEN_DECLARATIONS.begin(), EVENT_OPEN_DECLARATIONS.end(), id) !=
                              EVENT_OPEN_DECLARATIONS.end() ||
                          std::find(profile_reads.begin(), profile_reads.end(), id) != profile_reads.end() ||
                          (id == "junior_birthdate" && junior);
        // A disabled line keeps its text, and store saves it along with the others, so switching
        // categories back and forth loses nothing.
        line->setEnabled(category != nullptr && open);
    }
    fallback_->setVisible(category != nullptr && event_member(*category, "fallback_category") != nullptr);

    // Active confirmations.
    std::vector<std::string> extra;
    // The sentences added here must be the same texts the boxes were made from, because the boxes
    // are matched by text further down.
    if (timing != nullptr) extra.emplace_back(HISTORY_FLAG);
    if (const Document* modes = event_member(event_, "mode_confirmations");
        category != nullptr && modes != nullptr && modes->is_object()) {
        const std::vector<std::string> allowed = event_texts(event_member(*category, "modes"));
        // An asterisk among the category's modes stands for all of them, so each mode confirmation
        // applies. Otherwise a category with only CW gets the CW sentence and not the one for
        // another mode.
        const bool all = std::find(allowed.begin(), allowed.end(), "*") != allowed.end();
        for (const auto& [mode, sentence] : modes->items())
            if (sentence.is_string() &&
                (all || std::find(allowed.begin(), allowed.end(), mode) != allowed.end()))
                extra.push_back(sentence.get<std::string>());
    }
    if (category != nullptr && event_member(*category, "participation") != nullptr)
        extra.emplace_back(participation::HISTORY);
    const std::vector<std::string> active = active_flags(event_, category, extra);
    bool any = false;
    // Boxes are hidden, not removed, so a tick survives while another category is chosen. Hidden
    // boxes are still saved by store with their state.
    for (const auto& [sentence, box] : flags_) {
        const bool shown = std::find(active.begin(), active.end(), sentence) != active.end();
        box->setVisible(shown);
        any = any || shown;
    }
    // The whole group disappears when no sentence applies, so that its title does not ask for
    // confirmations that are not there.
    flag_group_->setVisible(any);

    std::vector<std::string> lines;
    if (category == nullptr) {
        lines.emplace_back("部門を選択してください。");
    } else {
        lines.push_back("対象バンド: " + event_joined(event_texts(event_member(*category, "bands")), ", "));
        const std::vector<std::string> modes = event_texts(event_member(*category, "modes"));
        // Only a list that is exactly one asterisk is put into words, as the licensed emission
        // types; any other list is printed as written.
        lines.push_back(modes == std::vector<std::string>{"*"}
                            ? "対象モード: 自局に許可された電波型式（本人確認）"
                            : "対象モード: " + event_joined(modes, ", "));
        // A category without its own power limit is described as bound only by the licence.
        const Document* max_power = event_member(*category, "max_power");
        const Document* min_bands = event_member(*category, "min_bands");
        const Document* max_bands = event_member(*category, "max_bands");
        lines.push_back("規約の電力上限: " +
                        (max_power != nullptr ? event_number(*max_power) + " W"
                                              : std::string("個別指定なし（免許範囲内）")) +
                        "／バンド数 " + (min_bands != nullptr ? event_number(*min_bands) : std::string()) +
                        "～" + (max_bands != nullptr ? event_number(*max_bands) : std::string()));
        // The line appears only if the category restricts station types. Codes without a label are
        // left out.
        if (const Document* types = event_member(*category, "station_types")) {
            std::vector<std::string> names;
            for (const std::string& type : event_texts(types))
                if (const char* name = event_station_label(type)) names.emplace_back(name);
            lines.push_back("参加局種: " + event_joined(names, ", "));
        }
    }
    if (const Document* caps = event_member(event_, "power_by_operation")) {
        // A kind without a cap has no limit: named so, without a unit, never as an empty number.
        auto cap_text = [caps](const char* kind) {
            const Document* cap = event_member(*caps, kind);
            return cap != nullptr ? event_number(*cap) + "W" : std::string("上限なし");
        };
        // The box and this block depend on the same section of the event, but the null test keeps
        // this lambda-free part independent of the order in which things were built.
        const std::string kind =
            operation_kind_ != nullptr ? std_text(operation_kind_->currentData().toString()) : "";
        std::string selected = "未選択 W";
        // The cap is looked up by the saved code: with "portable" and a cap of 50 the text reads
        // "50 W", while a kind that has no cap is shown as unlimited.
        if (!kind.empty()) {
            const Document* cap = event_member(*caps, kind.c_str());
            selected = cap != nullptr ? event_number(*cap) + " W" : std::string("上限なし");
        }
        lines.push_back("運用形態別上限: 移動なし " + cap_text("stationary") + "／移動 " +
                        cap_text("portable") + "。選択中の上限: " + selected +
                        "（入力電力は自動変更しません）");
    }
    if (category != nullptr) {
        // The bound is exclusive: a value of 100 is shown as over 100 W, so exactly 100 W is not
        // described as part of the category.
        if (const Document* minimum = event_member(*category, "min_power_exclusive"))
            lines.push_back("電力区分の下限: " + event_number(*minimum) + " W超");
        if (const Document* bands = event_member(*category, "operation_bands"))
            lines.push_back("運用可能バンド: " + event_joined(event_texts(bands), ", ") +
                            " MHz（採点外として隠しても参加条件は満たせません）");
        if (const Document* families = event_member(*category, "required_mode_families")) {
            std::vector<std::string> names;
            for (const std::string& family : event_texts(families))
                if (const char* name = event_family_label(family)) names.emplace_back(name);
            lines.push_back("必要な運用: " + event_joined(names, ", "));
        }
        // Each subset is itself a list of bands. The subsets 1.9 with 3.5 and 7 alone give "1.9,
        // 3.5MHzだけ ／ 7MHzだけ".
        if (const Document* subsets = event_member(*category, "excluded_band_subsets");
            subsets != nullptr && subsets->is_array()) {
            std::vector<std::string> parts;
            for (const Document& subset : *subsets)
                parts.push_back(event_joined(event_texts(&subset), ", ") + "MHzだけ");
            lines.push_back("全帯種目の除外構成: " + event_joined(parts, " ／ "));
        }
    }
    // These notes come from the event and not from the category, so they are also shown while no
    // category is chosen.
    if (const Document* entrant = event_member(event_, "entrant")) {
        if (event_member(*entrant, "checklog_only_types") != nullptr)
            lines.emplace_back("記念局等の指定局種はチェックログで提出します。自動では切り替えません。");
        if (event_text(*entrant, "guest_policy") == "forbidden")
            lines.emplace_back("ゲスト運用はできません。SO/MOの可否は種目表に従います。");
    }
    summary_->setText(qt_text(event_joined(lines, "\n")));

    // Time summary.
    const std::string zone = event_text(event_, "timezone");
    std::vector<std::string> paragraphs;
    // These are the category's own scoring times. They are shown for information and are separate
    // from the calendar windows the user can edit on the first tab.
    if (const Document* windows = category != nullptr ? event_member(*category, "scoring_windows") : nullptr;
        windows != nullptr && windows->is_array()) {
        std::string paragraph = "種目の採点時間（" + zone + "、終了時刻は含みません）:";
        for (const Document& window : *windows)
            paragraph += "\n" + event_text(window, "start") + " ～ " + event_text(window, "end");
        paragraph += "\n対象日時は部門タブで変更できます。枠外は警告のみで処理を継続します。";
        paragraphs.push_back(paragraph);
    }
    // The limits on operating time are optional within the timing section, so a category can have
    // a band-change rule without them. The pointer also decides below whether the blocks can be
    // edited.
    const Document* operating = timing != nullptr ? event_member(*timing, "operating") : nullptr;
    if (operating != nullptr) {
        const Document* max_minutes = event_member(*operating, "max_minutes");
        // Gaps shorter than this count as operating time: with a value of 60, a break of 45
        // minutes does not reduce the total, as the text tells the user.
        const Document* min_off = event_member(*operating, "min_off_minutes");
        paragraphs.push_back("入力時刻: " + zone + " ／ 運用上限 " +
                             (max_minutes != nullptr ? event_number(*max_minutes) : std::string()) +
                             "分。\n" + (min_off != nullptr ? event_number(*min_off) : std::string()) +
                             "分未満の空白は運用時間に算入します。");
    }
    if (const Document* change = timing != nullptr ? event_member(*timing, "band_change") : nullptr) {
        // The kind decides which number applies: "stay" takes the minimum minutes after a change,
        // and any other kind takes the maximum number of changes per clock hour. The wording below
        // must use the same test, or the number would be shown with the wrong meaning.
        const Document* value =
            event_member(*change, event_text(*change, "kind") == "stay" ? "min_minutes" : "max_changes");
        const std::string amount = value != nullptr ? event_number(*value) : std::string();
        // An empty list of transmitter ids is worded as one rule shared by the whole station;
        // otherwise the listed series are named.
        const std::vector<std::string> series = event_texts(event_member(*change, "tx_ids"));
        paragraphs.push_back(
            "バンド変更: " +
            (event_text(*change, "kind") == "stay" ? "変更後 " + amount + "分以上滞在"
                                                   : "正時からの1時間に最大 " + amount + "回変更") +
            "\n系列: " + (series.empty() ? std::string("全体で共通") : event_joined(series, ", ")) +
            "。交信情報のTX欄で指定します。");
        // Only "exclude" is described as removing the contacts from points and multipliers; any
        // other value is described as stopping the output for confirmation.
        paragraphs.push_back(std::string("違反候補は") + (event_text(*change, "on_violation") == "exclude"
                                                              ? "得点・マルチから除外します。"
                                                              : "出力を停止して確認を求めます。"));
    }
    // A category with neither scoring windows nor timing rules would leave the tab empty, so it
    // says that there are no extra limits. The same text appears while no category is chosen.
    if (paragraphs.empty())
        paragraphs.emplace_back("この部門には、運用時間・バンド変更の追加制限は設定されていません。");
    time_summary_->setText(qt_text(event_joined(paragraphs, "\n\n")));
    // Without operating limits the blocks are not needed. The text stays in the disabled field,
    // and store does not parse it in that case.
    blocks_->setEnabled(operating != nullptr);
    blocks_help_->setVisible(operating != nullptr);
}

// store signals bad input by throwing. The failure's message goes to the status line, the dialog
// stays open with the user's input, and context_ is still the old one, so the user can correct the
// entry and apply again.
void EventDialog::apply() {
    if (const auto failure = app::logic::failure_of([this] { store(); })) {
        status_->setText(qt_text(failure->message));
        return;
    }
    accept();
}

// Builds the whole new context aside and takes it over only when every step succeeded.
void EventDialog::store() {
    // Starting from a copy keeps the keys this dialog does not edit.
    Document next = context_;
    next["calendar_windows"] = parse(std_text(calendar_->toPlainText()), event_);
    next["calendar_advisory"] = true;
    const std::string purpose = std_text(purpose_->currentData().toString());
    // A check log can be submitted without a category; an entry cannot.
    const Document* category = chosen();
    if (category == nullptr && purpose != "checklog")
        throw std::invalid_argument("参加部門を選択してください。");
    // The blocks are read only when the category limits operating time. Otherwise saved blocks
    // stay as they were, and a context without any gets an empty array, so the key is present
    // afterwards in either case.
    const Document* timing = category != nullptr ? event_member(*category, "timing") : nullptr;
    if (timing != nullptr && event_member(*timing, "operating") != nullptr)
        next["operating_blocks"] = parse_blocks(std_text(blocks_->toPlainText()));
    else if (const Document* kept = event_member(context_, "operating_blocks"); kept == nullptr)
        next["operating_blocks"] = Document::array();

    next["submission_mode"] = purpose;
    // Class and confirmation are written for every event, so values left from an event that used
    // them do not survive in the new context.
    next["fd_class"] = fd_class_ != nullptr ? std_text(fd_class_->currentData().toString()) : std::string();
    next["fd_confirmed"] = fd_confirmed_ != nullptr && fd_confirmed_->isChecked();
    // This is the empty text when a check log is stored without a category.
    next["category"] = category_;
    next["power"] = power_->value();
    Document flags = Document::object();
    // All boxes are saved, including hidden ones, as explicit true or false. The whole object is
    // replaced, so sentences that no longer have a box drop out.
    for (const auto& [sentence, box] : flags_) flags[sentence] = box->isChecked();
    next["flags"] = std::move(flags);

    if (operation_kind_ != nullptr)
        next["operation_kind"] = std_text(operation_kind_->currentData().toString());
    // The places are replaced only if the event has groups; unlike the declarations below, saved
    // places otherwise remain in the context.
    if (!locations_.empty()) {
        Document places = Document::object();
        for (const auto& [id, line] : locations_) places[id] = std_text(line->text().trimmed());
        next["operating_locations"] = std::move(places);
    }
    Document declarations = Document::object();
    for (const auto& [id, line] : declarations_) declarations[id] = std_text(line->text().trimmed());
    next["declarations"] = std::move(declarations);
    // The selected set is saved as ids in the order of the event's categories. With boxes present
    // but none ticked, an empty array replaces the former selection.
    if (!entry_set_.empty()) {
        Document ids = Document::array();
        for (const auto& [id, box] : entry_set_)
            if (box->isChecked()) ids.push_back(id);
        next["entry_categories"] = std::move(ids);
    }
    // The panes' values are merged key by key, so a key they return overrides one written above,
    // and the participation pane wins over the qualification pane if both return the same key.
    for (const Document& values : {qualification_->values(), participation_->values()})
        for (const auto& [key, value] : values.items()) next[key] = value;
    // For an event without the newcomer claim the saved answers are left untouched.
    if (newcomer_ != nullptr) {
        next["newcomer_requested"] = newcomer_->isChecked();
        next["newcomer_licensedate"] = std_text(newcomer_date_->text().trimmed());
        next["newcomer_first_license"] = newcomer_first_->isChecked();
    }
    if (station_type_ != nullptr) next["station_type"] = std_text(station_type_->currentData().toString());
    // The takeover has to stay the last step. Any exception thrown above leaves context_ as it
    // was, so a half-read form never reaches the caller.
    context_ = std::move(next);
}

}  // namespace kavlo::contest
