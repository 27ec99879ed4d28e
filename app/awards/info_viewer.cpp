/*
 * Runs three read-only viewers over one frame: typing narrows a selection box, and the selected
 * entry is turned into summary sections and drawn as boxes. The box carries each entry's key as
 * item data (a file path, a party key or an award name), and show_selection works from that key
 * rather than from the row number. A subclass constructor fills its own members first and then
 * calls start_viewing, which connects the signals and runs the first refilter. Each refilter
 * rebuilds the box with its signals blocked and then calls show_selection itself, so one keystroke
 * draws the body once.
 */
#include "app/awards/info_viewer.h"

#include <QtCore/QSignalBlocker>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/kit/box_prompter.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "awards/award_registry.h"
#include "awards/condition_summary.h"
#include "awards/party.h"
#include "contest/rules/rule_store.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"

namespace kavlo::awards {
namespace info_viewer_impl {

using app::kit::qt_text;
namespace text = store::kit::text;

// Compared exactly with a summary row's label to decide whether the row may become a button, so it
// has to stay identical to the label the summary uses. It also titles the warnings about the URL.
constexpr std::string_view URL_LABEL = "公式規約URL";
constexpr std::string_view IMPORTANT_STYLE = "color: #9a2f19; font-weight: 600;";

// Case-folded, ideographic spaces as blanks, trimmed.
std::string normalised(std::string_view value) {
    // Folding comes first and both sides of the contest search pass through here, so the later
    // comparison can be a plain byte search.
    std::string folded = text::casefold(value);
    std::string out;
    out.reserve(folded.size());
    constexpr std::string_view IDEOGRAPHIC_SPACE = "\u3000";
    for (std::size_t i = 0; i < folded.size();) {
        // The text is walked byte by byte, but an ideographic space is several bytes in UTF-8 and
        // has to be matched and skipped as a whole. Bytes of other characters are copied one at a
        // time and stay in order, so multi-byte characters survive intact.
        if (std::string_view(folded).substr(i).starts_with(IDEOGRAPHIC_SPACE)) {
            out += ' ';
            i += IDEOGRAPHIC_SPACE.size();
        } else {
            out += folded[i++];
        }
    }
    return out;
}

// Splits at blanks after normalising, so ordinary and ideographic spaces both separate words.
// Empty or blank input gives an empty list, which the contest viewer takes as no filter.
std::vector<std::string> words_of(std::string_view value) {
    std::vector<std::string> words;
    const std::string all = normalised(value);
    std::size_t start = 0;
    while (start < all.size()) {
        // The minimum turns "not found" into the end of the text, so the last word needs no
        // special case. For "a  b" with two blanks, start 0 and end 1 give "a", start 2 meets a
        // blank at once and gives nothing, and start 3 with end 4 gives "b".
        const std::size_t end = std::min(all.find(' ', start), all.size());
        if (end > start) words.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Reads a member as search text. A number is written out, so a year stored as 2025 is found just
// like the string "2025"; a missing member or one of another type counts as empty and does not
// fail.
std::string member_text(const contest::Document& rule, const char* key) {
    const auto it = rule.find(key);
    if (it == rule.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return store::kit::json_text::dump(*it);
    return {};
}

// The click handler holds its own copy of the URL but only a pointer to the viewer, which is sound
// because the button ends up inside the viewer's body and is destroyed with it.
QPushButton* url_button(InfoViewer* viewer, const QString& url) {
    QPushButton* open =
        app::kit::button(QStringLiteral("公式規約を開く"), [viewer, url] { viewer->open_official_url(url); });
    open->setObjectName("official_url");
    open->setFixedWidth(170);
    open->setToolTip(app::kit::plain_tooltip(url));
    open->setStyleSheet(
        QStringLiteral("QPushButton { color: #245d98; background: #f7fbff; border: 1px solid "
                       "#8eb2cf; padding: 4px 10px; } QPushButton:hover { background: #e7f2fa; }"));
    return open;
}

}  // namespace info_viewer_impl

// ---- the frame ----------------------------------------------------------------------------------

InfoViewer::InfoViewer(std::string_view title, QWidget* parent, std::string_view tint,
                       app::kit::Prompter* prompter)
    : SafeDialog(parent), prompter_(prompter) {
    // prompter_ is the pointer in use in either case; own_prompter_ is filled only for the
    // fallback. A prompter passed in is not owned and has to outlive the window.
    if (!prompter_) {
        own_prompter_ = std::make_unique<app::kit::BoxPrompter>(this);
        prompter_ = own_prompter_.get();
    }
    setWindowTitle(app::kit::title_with_version(title));
    resize(1050, 780);
    app::kit::apply_window_tint(this, tint);

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("検索"), this), 0, 0);
    search_ = new QLineEdit(this);
    search_->setObjectName("search");
    search_->setPlaceholderText(QStringLiteral("名称で検索"));
    grid->addWidget(search_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("選択"), this), 1, 0);
    choice_ = new QComboBox(this);
    choice_->setObjectName("choice");
    grid->addWidget(choice_, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    status_ = app::kit::wrapped_label(QString(), this);
    status_->setObjectName("status");
    layout->addWidget(status_);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("body_scroll");
    // Lets the body follow the viewport's width and grow with the boxes added later; without it
    // the scroll area would not resize the body as its content changes.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::StyledPanel);
    body_ = new QWidget(scroll);
    body_->setObjectName("body");
    body_layout_ = new QVBoxLayout(body_);
    body_layout_->setContentsMargins(10, 10, 10, 10);
    body_layout_->setSpacing(9);
    scroll->setWidget(body_);
    layout->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* close = app::kit::button(QStringLiteral("閉じる"), [this] { accept(); });
    close->setObjectName("close");
    close->setDefault(false);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

// Defined here, where Prompter is a complete type: the header only declares it, and the unique_ptr
// member needs the full type to delete it.
InfoViewer::~InfoViewer() = default;

// Kept out of the InfoViewer constructor because refilter and show_selection are pure virtual
// there; calls reach the subclass only once its own constructor is running.
void InfoViewer::start_viewing() {
    connect(search_, &QLineEdit::textChanged, this, [this] { refilter(); });
    connect(choice_, &QComboBox::currentIndexChanged, this, [this] { show_selection(); });
    refilter();
}

void InfoViewer::set_status(const QString& value, StatusStyle style) {
    status_->setText(value);
    switch (style) {
        case StatusStyle::plain:
            // The same label is reused for each message, so plain has to remove the style sheet
            // left by an earlier count or no-match message.
            status_->setStyleSheet(QString());
            break;
        case StatusStyle::count:
            status_->setStyleSheet(QStringLiteral(
                "font-size: 13pt; font-weight: 700; color: #244f79; padding-top: 3px; padding-bottom: 3px;"));
            break;
        case StatusStyle::no_match:
            status_->setStyleSheet(QStringLiteral(
                "font-size: 12pt; font-weight: 600; color: #9a2f19; padding-top: 3px; padding-bottom: 3px;"));
            break;
    }
}

void InfoViewer::clear_body() {
    // takeAt hands over the layout item, and deleting that item does not delete the widget it
    // manages, so both are deleted. The closing stretch has no widget, hence the test. Deleting a
    // box takes its labels and row layouts along. Deletion is immediate, so this must not be
    // called from the handler of a widget inside the body.
    while (QLayoutItem* item = body_layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        delete item;
    }
}

void InfoViewer::render_sections(const contest::Summary& sections) {
    clear_body();
    for (const contest::SummarySection& section : sections) {
        auto* box = new QGroupBox(app::kit::qt_text(section.title), body_);
        box->setObjectName("section");
        const QString colour = app::kit::qt_text(section.colour);
        // Both %1 places, the border and the title, are filled by the single arg call.
        box->setStyleSheet(
            QStringLiteral("QGroupBox { border: 1px solid %1; margin-top: 9px; padding-top: 7px; }"
                           " QGroupBox::title { color: %1; font-weight: 600;"
                           " subcontrol-origin: margin; left: 8px; padding: 0 3px; }")
                .arg(colour));
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(10, 12, 10, 9);
        rows->setSpacing(6);
        for (const contest::SummaryRow& row : section.rows) {
            auto* line = new QHBoxLayout;
            line->setSpacing(14);
            QLabel* label = app::kit::plain_label(app::kit::qt_text(row.label), box);
            label->setObjectName("row_label");
            label->setStyleSheet(QStringLiteral("font-weight: 600;"));
            label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
            label->setFixedWidth(175);
            label->setWordWrap(true);  // a long label wraps inside its column instead of being cut
            line->addWidget(label, 0, Qt::AlignTop);
            const QString value = app::kit::qt_text(row.value);
            // Label and prefix must both fit. An official URL row holding something else, such as
            // a remark or an ftp address, is shown as selectable text instead of a button.
            if (row.label == info_viewer_impl::URL_LABEL && (value.startsWith(QStringLiteral("http://")) ||
                                                             value.startsWith(QStringLiteral("https://")))) {
                line->addWidget(info_viewer_impl::url_button(this, value), 0, Qt::AlignTop | Qt::AlignLeft);
                line->addStretch(1);
            } else {
                QLabel* shown = app::kit::wrapped_label(value, box);
                shown->setObjectName("row_value");
                // The value labels share one object name; this property tells them apart by the
                // row they belong to.
                shown->setProperty("row", app::kit::qt_text(row.label));
                shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
                shown->setAlignment(Qt::AlignTop | Qt::AlignLeft);
                if (row.important) shown->setStyleSheet(app::kit::qt_text(info_viewer_impl::IMPORTANT_STYLE));
                line->addWidget(shown, 1, Qt::AlignTop);
            }
            // The row was built without a parent; adding it to the box's layout is what makes its
            // label and value children of the box, so that they go when the box is deleted.
            rows->addLayout(line);
        }
        body_layout_->addWidget(box);
    }
    // Keeps a short summary at the top instead of spreading the boxes over the height. The next
    // clear_body removes it with the rest, so stretches do not pile up.
    body_layout_->addStretch(1);
}

void InfoViewer::open_official_url(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        prompter_->tell(app::kit::Tone::warning, info_viewer_impl::URL_LABEL,
                        "公式規約URLが正しくありません。");
        return;
    }
    // False means the URL could not be handed to the system. True says only that the request was
    // made, not that the page loaded.
    if (!QDesktopServices::openUrl(parsed)) {
        prompter_->tell(app::kit::Tone::warning, info_viewer_impl::URL_LABEL,
                        "既定のブラウザで公式規約を開けませんでした。");
    }
}

void InfoViewer::keyPressEvent(QKeyEvent* event) {
    // Accepting the event without calling the base class ends it here, before QDialog's handling
    // of Return could press a default button. Other keys, Escape among them, go on to SafeDialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    SafeDialog::keyPressEvent(event);
}

// ---- the contest rules --------------------------------------------------------------------------

ContestRuleViewDialog::ContestRuleViewDialog(const std::filesystem::path& root, QWidget* parent,
                                             app::kit::Prompter* prompter)
    : InfoViewer("コンテストルール表示", parent, "contest", prompter) {
    // Creating the store seeds the shipped rules; a store that cannot be opened lists nothing and says
    // why.
    if (const auto failure = app::logic::failure_of([&] {
            // If this throws, store_ stays null and the catalogue empty; show_selection tests for
            // that before reading.
            store_ = std::make_unique<contest::RuleStore>(root);
            for (const std::filesystem::path& path : store_->files()) {
                // An unreadable file is simply absent from the list.
                std::optional<contest::Document> rule;
                // This inner guard confines a failed read to its own file; without it the outer
                // one would end the loop and lose the files after it.
                if (app::logic::failure_of([&] { rule = store_->read(path).first; })) continue;
                if (!contest::is_contest_rule(*rule)) continue;
                // The document is moved into the entry, so from here on the label and search text
                // must be taken from entry.rule and no longer from rule.
                Entry entry{path, std::move(*rule), {}, {}};
                entry.label = store_->display_label(entry.rule, path);
                // The blanks between the members keep a search word from matching across two of
                // them, since a word itself never contains a blank.
                entry.search_text = info_viewer_impl::normalised(
                    info_viewer_impl::member_text(entry.rule, "name") + " " +
                    info_viewer_impl::member_text(entry.rule, "sort_name") + " " +
                    info_viewer_impl::member_text(entry.rule, "year") + " " +
                    info_viewer_impl::member_text(entry.rule, "organizer"));
                catalog_.push_back(std::move(entry));
            }
        })) {
        open_failure_ = app::kit::qt_text(failure->message);
    }
    start_viewing();
}

// Defined where RuleStore is complete, as its unique_ptr requires.
ContestRuleViewDialog::~ContestRuleViewDialog() = default;

void ContestRuleViewDialog::refilter() {
    // Read before the box is cleared, since clearing drops the current entry and its path.
    const QString remembered = choice_->currentData().toString();
    const std::vector<std::string> words = info_viewer_impl::words_of(app::kit::std_text(search_->text()));
    {
        // Clearing and refilling change the current index, and each change would otherwise run
        // show_selection and read a rule file for a passing state. The block ends with this scope.
        const QSignalBlocker quiet(choice_);
        choice_->clear();
        for (const Entry& entry : catalog_) {
            // Each word must occur somewhere in the entry, in whatever order and member, so "2025
            // all" and "all 2025" list the same contests. With no words all_of is true and the
            // whole catalogue is listed.
            const bool listed = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
                return entry.search_text.find(word) != std::string::npos;
            });
            if (listed)
                choice_->addItem(app::kit::qt_text(entry.label),
                                 app::kit::qt_text(store::kit::path_utf8(entry.path)));
        }
        // The earlier choice is kept if it is still listed, otherwise the first entry is taken, or
        // -1 for an empty box. If the second of three contests was selected and only the third
        // still matches, index 0, the third contest, is shown.
        const int again = remembered.isEmpty() ? -1 : choice_->findData(remembered);
        choice_->setCurrentIndex(again >= 0 ? again : (choice_->count() > 0 ? 0 : -1));
    }
    const int n = choice_->count();
    // Tested first so that a list left empty by a failed opening gives the reason rather than a
    // count of zero.
    if (!open_failure_.isEmpty()) {
        set_status(open_failure_);
    } else if (!words.empty() && n > 0) {
        set_status(QStringLiteral("%1件の候補があります。コンテストを選択してください。").arg(n),
                   StatusStyle::count);
    } else if (!words.empty()) {
        set_status(QStringLiteral("一致するコンテストがありません。"), StatusStyle::no_match);
    } else {
        set_status(QStringLiteral("登録済みコンテスト %1件。表示するコンテストを選択してください。").arg(n));
    }
    // Called directly because the signals were blocked above. When an entry is selected, its own
    // status line replaces the one just set; with an empty box the message above remains.
    show_selection();
}

void ContestRuleViewDialog::show_selection() {
    const QString path = choice_->currentData().toString();
    if (choice_->currentIndex() < 0 || path.isEmpty() || !store_) {
        clear_body();
        return;
    }
    contest::Document rule;
    // Reads the file again instead of using the catalogue's copy, so a rule changed since the
    // window opened is shown as it is now, while its label and search text in the box stay as
    // first read. If the read fails, the body is cleared so that the message does not stand above
    // the previous rule.
    if (const auto failure = app::logic::failure_of(
            [&] { rule = store_->read(store::kit::utf8_path(app::kit::std_text(path))).first; })) {
        set_status(app::kit::qt_text(failure->message));
        clear_body();
        return;
    }
    set_status(app::kit::qt_text(contest::rule_label(rule)) +
               QStringLiteral(" — 登録済み規約データの読み取り専用表示です。"));
    render_sections(contest::contest_sections(rule));
}

// ---- the QSO parties ----------------------------------------------------------------------------

namespace info_viewer_impl {

// Refills a selection box with the entries whose folded text holds the trimmed, folded piece, keeping
// the previous selection when it is still listed; returns the piece.
template <class Entries, class Text, class Item, class Data>
std::string refill(QComboBox* choice, const QString& search, const Entries& entries, Text text, Item item,
                   Data data) {
    const QString remembered = choice->currentData().toString();
    // The search is one piece, not separate words as for contests: inner blanks must match as
    // typed. A search of blanks alone trims to nothing and lists all entries. Inside this function
    // text(entry) calls the parameter, while text:: still names the namespace, because a name
    // before :: is looked up among namespaces and types only.
    const std::string piece = text::casefold(text::trim(app::kit::std_text(search)));
    // Holds until the function returns, so the caller has to call show_selection itself.
    const QSignalBlocker quiet(choice);
    choice->clear();
    for (const auto& entry : entries) {
        if (piece.empty() || text::casefold(text(entry)).find(piece) != std::string::npos)
            choice->addItem(item(entry), data(entry));
    }
    // findData gives the first match, so the data values must differ between entries for the
    // selection to return to the right one.
    const int again = remembered.isEmpty() ? -1 : choice->findData(remembered);
    choice->setCurrentIndex(again >= 0 ? again : (choice->count() > 0 ? 0 : -1));
    return piece;
}

}  // namespace info_viewer_impl

PartyRuleViewDialog::PartyRuleViewDialog(QWidget* parent, app::kit::Prompter* prompter)
    : InfoViewer("QSOパーティルール表示", parent, "qso_party", prompter) {
    start_viewing();
}

void PartyRuleViewDialog::refilter() {
    const std::string piece = info_viewer_impl::refill(
        choice_, search_->text(), party::PARTIES,
        [](const party::Party& p) { return std::string(p.name) + " " + std::string(p.year); },
        [](const party::Party& p) {
            return app::kit::qt_text(p.name) + QStringLiteral("（") + app::kit::qt_text(p.year) +
                   QStringLiteral("）");
        },
        [](const party::Party& p) { return app::kit::qt_text(p.key); });
    const int n = choice_->count();
    // The returned piece, not the raw search line, decides the message, so a line of blanks counts
    // as no search.
    if (!piece.empty() && n > 0) {
        set_status(QStringLiteral("%1件の候補があります。QSOパーティを選択してください。").arg(n));
    } else if (!piece.empty()) {
        set_status(QStringLiteral("一致するQSOパーティがありません。"));
    } else {
        set_status(QStringLiteral("表示するQSOパーティを選択してください。"));
    }
    show_selection();
}

void PartyRuleViewDialog::show_selection() {
    if (choice_->currentIndex() < 0) {
        clear_body();
        return;
    }
    // The choosing prompt gives way to what is shown, as in the contest viewer.
    set_status(choice_->currentText() + QStringLiteral(" — QSOパーティ条件の読み取り専用表示です。"));
    // The item data is the party's key, not the displayed name, and the sections are looked up by
    // it.
    render_sections(conditions::party_sections(app::kit::std_text(choice_->currentData().toString())));
}

// ---- the awards ---------------------------------------------------------------------------------

AwardConditionViewDialog::AwardConditionViewDialog(const std::filesystem::path& root, QWidget* parent,
                                                   app::kit::Prompter* prompter)
    : InfoViewer("アワード条件表示", parent, "award", prompter), root_(root) {
    // Shows the first award at once, which uses root_; it is set in the initialiser list and so is
    // ready by now.
    start_viewing();
}

void AwardConditionViewDialog::refilter() {
    const std::string piece = info_viewer_impl::refill(
        choice_, search_->text(), registry::AWARDS,
        [](const registry::Award& a) { return std::string(a.name); },
        [](const registry::Award& a) { return app::kit::qt_text(a.name); },
        [](const registry::Award& a) { return app::kit::qt_text(a.name); });
    const int n = choice_->count();
    if (!piece.empty() && n > 0) {
        set_status(QStringLiteral("%1件の候補があります。アワードを選択してください。").arg(n));
    } else if (!piece.empty()) {
        set_status(QStringLiteral("一致するアワードがありません。"));
    } else {
        set_status(QStringLiteral("表示するアワードを選択してください。"));
    }
    show_selection();
}

void AwardConditionViewDialog::show_selection() {
    if (choice_->currentIndex() < 0) {
        clear_body();
        return;
    }
    set_status(choice_->currentText() + QStringLiteral(" — アワード条件の読み取り専用表示です。"));
    // The sections are built anew from the data root at each selection; the viewer keeps no copy
    // of them.
    render_sections(conditions::award_sections(root_, app::kit::std_text(choice_->currentData().toString())));
}

}  // namespace kavlo::awards
