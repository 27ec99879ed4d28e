/*
 * Runs the submission wizard as one window with five stacked pages and a shared bottom row of
 * buttons. Pages 1 and 2, the contest choice and the target logs, are built here; the other three
 * are WizardPage objects that this frame shows, enters, advances and leaves. The chosen contest's
 * path leads to its rule, which supplies formats, period and conditions; leaving page 2 turns the
 * ticked logs or the imported hits into selection, review_rows and draft, on which the later pages
 * work. Changes request a new calculation through schedule() and end in navigate(), which derives
 * the buttons from the current state. Exceptions from reading rules and logs become status texts.
 */
#include "app/contest/contest_dialog.h"

#include <QtCore/QDate>
#include <QtCore/QSignalBlocker>
#include <QtCore/QVariant>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "app/contest/activity_filters.h"
#include "app/contest/event_ui.h"
#include "app/contest/review_page.h"
#include "app/contest/scoring_page.h"
#include "app/contest/submission_pane.h"
#include "app/contest/wizard_page.h"
#include "app/kit/box_prompter.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/task_runner.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "contest/conditions/participation.h"
#include "contest/rules/rule_store.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/timing.h"
#include "contest/wizard/contest_overview.h"
#include "contest/wizard/rule_summary.h"
#include "contest/wizard/wizard_rules.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::contest {

using app::kit::qt_text;
using app::kit::std_text;

namespace contest_dialog_detail {

// The wizard's pages, sized by the shown page alone: each page then fits the scrolling window on its own
// (its tables shrink and scroll inside themselves) instead of being made as tall as the tallest page.
class PageStack : public QStackedWidget {
  public:
    PageStack();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
};

// A part that may be made lower than the height its wrapped texts prefer, down to its minimum, so that
// its lists shrink on a small window; its own layout still wraps the texts to the width it is given.
// The minimum holds the lines its texts wrap to at that width, so that a lower window scrolls the part
// instead of drawing its rows over each other.
class ShrinkingPart : public QWidget {
  public:
    bool hasHeightForWidth() const override { return false; }
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

constexpr const char* HEADINGS[ContestDialog::PAGE_COUNT] = {
    "1\u3000コンテスト選択", "2\u3000対象ログ", "3\u3000交信ナンバー確認", "4\u3000得点とマルチ（確認）",
    "5\u3000提出情報と出力"};
constexpr const char* MANUAL_HEADING = "4\u3000提出用確認（自動採点なし）";
constexpr const char* CONTEST_PROMPT = "コンテストを選択してください";
constexpr const char* RULE_PROMPT = "ルールを選択してください";
constexpr const char* MANUAL_ENTRY = "その他のコンテスト（手動）";
// The program ships no rule: without one only the manual entry is offered, so the way to a rule is said.
constexpr const char* NO_RULES_NOTE =
    "コンテストルールがありません。メニュー「提出ログファイル作成」→「コンテスト」→「コンテストルール管理・編"
    "集…」"
    "でルールを作るか、ルールパックを取り込むと、ここで選べます。";
constexpr const char* MANUAL_NOTE =
    "その他のコンテスト：規約連動・自動採点は行いません。大会名・提出形式・提出情報を手動で指定します。"
    "所定様式PDFは大会固有のため選べません。";
constexpr const char* PERIOD_PLACEHOLDER = "YYYYMMDDhhmm・先頭だけでも可（空欄は制限なし）";
constexpr const char* CHANGED_TITLE = "対象変更";
constexpr const char* CHANGED_QUESTION = "対象の変更により交信ナンバーと採点を初期化します。続けますか？";
constexpr const char* NO_FILTER_MATCH = "バンド・モード条件に一致する交信がありません。";
// The timing limits' and the participation's whole-history confirmations: given for the logs loaded
// before, so a new load takes them back.
constexpr std::string_view HISTORY_CONFIRMATIONS[] = {HISTORY_FLAG, participation::HISTORY};

// The list offered where no rule supplies one: for the manual entry, and for a rule that registers
// no formats.
std::vector<std::string> formats_but_pdf() {
    std::vector<std::string> out;
    for (std::string_view name : FORMATS)
        if (name != "所定様式PDF") out.emplace_back(name);
    return out;
}

std::string guidance(const std::string& activity) {
    return "まず" + activity +
           "を選択してください。登録済み大会では規約に登録された提出形式だけを表示します。";
}

// Escapes first and puts in the line breaks afterwards; the other way round the <br> tags would be
// escaped themselves and appear as text.
QString escaped(const std::string& text) { return qt_text(text).toHtmlEscaped().replace('\n', "<br>"); }

// An empty stack has no current widget, so the base class answers until the first page is added.
QSize PageStack::sizeHint() const {
    const QWidget* page = currentWidget();
    return page ? page->sizeHint() : QStackedWidget::sizeHint();
}

QSize PageStack::minimumSizeHint() const {
    const QWidget* page = currentWidget();
    return page ? page->minimumSizeHint() : QStackedWidget::minimumSizeHint();
}

bool PageStack::hasHeightForWidth() const {
    // A height for the width would be the tallest page's preferred height, which the scroll area around
    // the pages would grant instead of fitting the shown page into the window.
    return false;
}

// The size hints depend on the shown page, so a page change has to tell the surrounding layout;
// without this it would go on using the size of the page shown before.
PageStack::PageStack() {
    connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
}

QSize ShrinkingPart::minimumSizeHint() const {
    // A layout counts a wrapped text as one line.
    QSize size = QWidget::minimumSizeHint();
    // Adds to each shown wrapping label what it needs beyond the height already counted. A label
    // with a minimum of 16 pixels that wraps to 48 at its present width adds 32. Labels without a
    // width have not been laid out yet and add nothing, and max keeps a label that needs less from
    // lowering the sum.
    for (const QLabel* label : findChildren<QLabel*>())
        if (label->wordWrap() && label->isVisibleTo(this) && label->width() > 0)
            size.rheight() +=
                std::max(0, label->heightForWidth(label->width()) - label->minimumSizeHint().height());
    return size;
}

// The wrapped height changes with the width alone, so a mere change of height asks for no new
// layout.
void ShrinkingPart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) updateGeometry();
}

}  // namespace contest_dialog_detail

// A prompter passed in is used but not owned and must outlive the dialog; with null the dialog
// makes a BoxPrompter and keeps it. Non-empty hits fix the target for the whole life of the dialog
// and replace the log choice of page 2.
ContestDialog::ContestDialog(store::storage::Repository& repo_, std::string own, QWidget* parent,
                             std::string activity, std::vector<store::search::Hit> hits,
                             app::kit::Prompter* prompter)
    : SafeDialog(parent), ContestWizard(repo_), prompter_(prompter) {
    // Hits and activity name are stored before the pages are built, because build_target_page
    // reads the number of hits and build_choice_page puts the activity name into its guidance
    // text.
    imported_hits = std::move(hits);
    activity_name = std::move(activity);
    if (!prompter_) {
        own_prompter_ = std::make_unique<app::kit::BoxPrompter>(this);
        prompter_ = own_prompter_.get();
    }
    own_scroll_area_ = true;
    setObjectName("contest_dialog");
    setWindowTitle(app::kit::title_with_version(activity_name + "提出ログ作成"));
    resize(1130, 710);
    app::kit::apply_window_tint(this, "contest");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    heading_ = new QLabel;
    heading_->setObjectName("contest_heading");
    heading_->setStyleSheet("font-weight:700;font-size:14pt;");
    content_layout->addWidget(heading_);
    stack_ = new contest_dialog_detail::PageStack;
    content_layout->addWidget(stack_, 1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    status_label = app::kit::wrapped_label({});
    status_label->setObjectName("contest_status");
    layout->addWidget(status_label);

    // The page-4 rule box: filled here with page 1's list, shown by page 4.
    rule_box = new QComboBox;
    rule_box->setObjectName("contest_rule_box");

    // The order of adding gives the page index used throughout: choice 0, target 1, review 2,
    // scoring 3, submission 4. HEADINGS, pages_ and page_buttons_ follow the same order.
    stack_->addWidget(build_choice_page());
    stack_->addWidget(build_target_page());
    review_ = new ReviewPage(*this);
    scoring_ = new ScoringPage(*this);
    submission_ = new SubmissionPane(*this);
    // The first two pages have no WizardPage object, so their places hold null and users of this
    // array test for it.
    pages_ = {nullptr, nullptr, review_, scoring_, submission_};
    for (WizardPage* p : {static_cast<WizardPage*>(review_), static_cast<WizardPage*>(scoring_),
                          static_cast<WizardPage*>(submission_)})
        stack_->addWidget(p);

    auto* bottom = new QHBoxLayout;
    back_button = app::kit::button(qt_text("戻る"), [this] { go_back(); });
    back_button->setObjectName("contest_back");
    bottom->addWidget(back_button);
    bottom->addStretch(1);
    // Sized for all five pages, so that navigate can index it directly; the lists of pages 1 and 2
    // simply stay empty.
    page_buttons_.resize(PAGE_COUNT);
    for (int i = 0; i < PAGE_COUNT; ++i) {
        if (!pages_[static_cast<std::size_t>(i)]) continue;
        page_buttons_[static_cast<std::size_t>(i)] = pages_[static_cast<std::size_t>(i)]->bottom_buttons();
        for (QPushButton* b : page_buttons_[static_cast<std::size_t>(i)]) {
            // The pages' buttons share one row and start hidden; navigate shows those of the
            // current page.
            b->setVisible(false);
            bottom->addWidget(b);
        }
    }
    next_button = app::kit::button(qt_text("次へ"), [this] { advance(); });
    next_button->setObjectName("contest_next");
    bottom->addWidget(next_button);
    auto* close = app::kit::button(qt_text("閉じる"), [this] { reject(); });
    close->setObjectName("contest_close");
    bottom->addWidget(close);
    layout->addLayout(bottom);

    // Set before the signals are connected, so the text does not start a search by itself;
    // search_own() runs once further down, when everything is in place.
    own_search->setText(qt_text(own));
    connect(rule_box, &QComboBox::currentIndexChanged, this, [this] { schedule(); });
    connect(own_search, &QLineEdit::textChanged, this, [this] { search_own(); });
    connect(own_box, &QComboBox::currentTextChanged, this, [this] { refresh_logs(); });
    connect(contest_search, &QLineEdit::textChanged, this, [this] { filter_contests(); });
    connect(contest_box, &QComboBox::currentIndexChanged, this, [this] { choose_contest(); });
    // Name and year count only for the manual entry. There they decide whether manual_rule()
    // succeeds, so an edit has to reconsider the next button as well as the score.
    const auto manual_change = [this] {
        if (!manual()) return;
        schedule();
        navigate();
    };
    connect(manual_name, &QLineEdit::textChanged, this, manual_change);
    connect(manual_year, &QLineEdit::textChanged, this, manual_change);
    connect(format, &QComboBox::currentIndexChanged, this, [this] { navigate(); });

    // If the rule store cannot be opened, rules_ stays null and the dialog goes on with the manual
    // entry alone: refresh_rules lists nothing, and the reason stands in the status line.
    if (const auto failure = app::logic::failure_of([&] { rules_ = std::make_unique<RuleStore>(repo.root); }))
        set_status(qt_text(failure->message));
    search_own();
    refresh_rules();
    navigate();
    // With imported hits the target is already fixed, so the controls that would describe another
    // one are disabled. load_targets then hands over to load_hits, which takes the rows from the
    // hits.
    if (!imported_hits.empty()) {
        for (QWidget* w : std::initializer_list<QWidget*>{own_search, own_box, log_list, joint, start_field,
                                                          end_field, remarks_field, filters})
            w->setEnabled(false);
    }
    // Runs after the pages are built, so that it also reaches the labels the form layouts made for
    // their row texts.
    for (QLabel* label : findChildren<QLabel*>()) label->setWordWrap(true);
    // The short heading stays one line: a wrapping text beside the pages would make the scroll area
    // around them grant the pages their preferred height instead of fitting them into the window.
    heading_->setWordWrap(false);
}

ContestDialog::~ContestDialog() = default;

// ---- the frame ----------------------------------------------------------------------------------

int ContestDialog::current_page() const { return stack_->currentIndex(); }

void ContestDialog::set_status(const QString& text) { status_label->setText(text); }

QString ContestDialog::status() const { return status_label->text(); }

// The name is qualified because QDialog has a method called result, and the bare name would be
// ambiguous between the two base classes.
void ContestDialog::drop_result() { ContestWizard::result.reset(); }

// The calculation belongs to the scoring page; the check lets callers ask before that page has
// been built.
void ContestDialog::schedule() {
    if (scoring_) scoring_->schedule();
}

void ContestDialog::stop_scoring() {
    if (scoring_) scoring_->stop();
}

// Switches the page and nothing else: heading and buttons follow with the navigate() call that has
// to come after it.
void ContestDialog::show_page(int index) { stack_->setCurrentIndex(index); }

// Sets heading and buttons afresh from the current state, so it can be called after each change
// without harm. Page numbers here count from 0: p == 3 is the page headed 4, whose heading differs
// for the manual entry because nothing is scored there.
void ContestDialog::navigate() {
    const int p = current_page();
    heading_->setText(qt_text(p == 3 && manual() ? contest_dialog_detail::MANUAL_HEADING
                                                 : contest_dialog_detail::HEADINGS[p]));
    back_button->setEnabled(p > 0);
    for (int i = 0; i < PAGE_COUNT; ++i)
        for (QPushButton* b : page_buttons_[static_cast<std::size_t>(i)]) b->setVisible(i == p);
    next_button->setVisible(p != 4);
    // Enabled to begin with; the check for page 1 below, or the page's own navigate(), may take
    // that back.
    next_button->setEnabled(true);
    next_button->setText(qt_text(p == 1 ? "対象を読み込んで次へ" : p == 3 ? "確認して次へ" : "次へ"));
    if (p == 0) {
        // Row 0 of the contest box is the prompt, so a choice starts at index 1. A format is
        // needed too.
        bool ready = contest_box->currentIndex() > 0 && !format->currentText().isEmpty();
        if (ready && manual()) {
            // The rule is built only to see whether that succeeds with the name and year as typed;
            // the document itself is dropped.
            ready = !app::logic::failure_of([&] { manual_rule(); });
        } else if (ready) {
            ready = condition_state().first;
        }
        next_button->setEnabled(ready);
        refresh_condition_row();
    }
    // Comes last, so that what the page sets on the shared buttons is not overwritten by the
    // general settings above.
    if (WizardPage* page = pages_[static_cast<std::size_t>(p)]) page->navigate();
}

// Moves on only when the page agrees. A false go_on stays without a message, and an exception
// stays with its text in the status line, so the index changes only after all the work of leaving
// has succeeded.
void ContestDialog::advance() {
    const int p = current_page();
    if (p >= PAGE_COUNT - 1) return;
    bool go_on = true;
    if (const auto failure = app::logic::failure_of([&] {
            if (p == 1) {
                go_on = load_targets(false);
                // Leaves the lambda, not the method; go_on carries the refusal to the check behind
                // it.
                if (!go_on) return;
                // A fresh load from log files has already proposed the received numbers in the
                // worker. After a load from hits, or when the loaded target was still current, the
                // review page does the extraction here.
                if (!proposed_with_load_) review_->extract(true);
                review_->draw();
            } else if (WizardPage* page = pages_[static_cast<std::size_t>(p)]) {
                go_on = page->advance();
            }
        })) {
        set_status(qt_text(failure->message));
        return;
    }
    if (!go_on) return;
    show_page(p + 1);
    // Cleared before enter() is called, so that a message the new page sets on entering stays
    // visible.
    set_status({});
    navigate();
    if (WizardPage* page = pages_[static_cast<std::size_t>(p + 1)]) page->enter();
}

// Scoring is stopped before the page is told to leave. On page 1 the index stays at 0.
void ContestDialog::go_back() {
    stop_scoring();
    const int p = current_page();
    if (WizardPage* page = pages_[static_cast<std::size_t>(p)]) page->leave();
    show_page(std::max(0, p - 1));
    navigate();
    // Back on the review page the selection gets the full set of loaded rows again from
    // review_rows, whatever a later page left in it, and the table is drawn from that.
    if (current_page() == 2 && !review_rows.empty()) {
        if (selection) selection->rows = review_rows;
        review_->draw();
    }
}

// Asks only when there is work to lose, which a non-empty draft shows. QDialog leads the Escape
// key here as well as the close button, so the question belongs in this method and not in the
// button's handler.
void ContestDialog::reject() {
    if (!draft.empty() &&
        !app::kit::ask_yes_no(prompter(), "作業を終了",
                              "交信ナンバーの作業内容は今回の画面内だけで保持しています。閉じますか？",
                              false))
        return;
    stop_scoring();
    SafeDialog::reject();
}

// ---- page 1 -------------------------------------------------------------------------------------

QWidget* ContestDialog::build_choice_page() {
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    outer->addLayout(form);

    contest_search = new QLineEdit;
    contest_search->setObjectName("contest_search");
    contest_search->setPlaceholderText(qt_text("コンテスト名・参照年で検索（スペース区切りAND）"));
    form->addRow(qt_text("コンテスト検索"), contest_search);

    contest_box = new QComboBox;
    contest_box->setObjectName("contest_box");
    form->addRow(qt_text("コンテスト・年度"), contest_box);
    no_rules_note = app::kit::wrapped_label(qt_text(contest_dialog_detail::NO_RULES_NOTE));
    no_rules_note->setObjectName("contest_no_rules");
    no_rules_note->setVisible(false);
    form->addRow(no_rules_note);

    manual_name = new QLineEdit;
    manual_name->setObjectName("contest_manual_name");
    manual_name->setPlaceholderText(qt_text("コンテスト名を入力"));
    // The current year is the starting value; the field stays editable.
    manual_year = new QLineEdit(QString::number(QDate::currentDate().year()));
    manual_year->setObjectName("contest_manual_year");
    manual_year->setMaxLength(4);
    manual_year->setPlaceholderText("YYYY");
    form->addRow(qt_text("コンテスト名（手入力）"), manual_name);
    form->addRow(qt_text("参照年"), manual_year);
    // Both rows are hidden until set_formats shows them for the manual entry. Hiding the row takes
    // its label along, which hiding the field alone would not do.
    form->setRowVisible(manual_name, false);
    form->setRowVisible(manual_year, false);

    format = new QComboBox;
    format->setObjectName("contest_format");
    for (std::string_view name : FORMATS) format->addItem(qt_text(name));
    form->addRow(qt_text("提出形式"), format);
    // Kept because set_formats shows and hides rows of this form later.
    choice_form_ = form;

    format_note = app::kit::wrapped_label(qt_text(contest_dialog_detail::guidance(activity_name)));
    format_note->setObjectName("contest_format_note");
    form->addRow(format_note);

    auto* conditions = new QWidget;
    auto* condition_layout = new QVBoxLayout(conditions);
    condition_layout->setContentsMargins(0, 0, 0, 0);
    condition_button = app::kit::button(qt_text("参加部門・運用条件を設定…"), [this] { open_conditions(); });
    condition_button->setObjectName("contest_conditions");
    condition_layout->addWidget(condition_button, 0, Qt::AlignLeft);
    condition_summary = app::kit::wrapped_label({});
    condition_summary->setObjectName("contest_condition_summary");
    condition_layout->addWidget(condition_summary);
    form->addRow(qt_text("参加部門・運用条件"), conditions);

    overview_group = new QGroupBox(qt_text("コンテスト概要"));
    overview_group->setObjectName("contest_overview");
    overview_group->setMinimumHeight(285);
    auto* overview_layout = new QVBoxLayout(overview_group);
    auto* overview_scroll = new QScrollArea;
    overview_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    overview_scroll->setWidgetResizable(true);
    overview_label = new QLabel;
    overview_label->setObjectName("contest_overview_text");
    overview_label->setTextFormat(Qt::RichText);
    overview_label->setWordWrap(true);
    overview_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    QFont font = overview_label->font();
    // One point smaller than the usual font but not below 7: a 9 point font gives 8. A font sized
    // in pixels reports -1 points and so ends at 7 instead of at an invalid size.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    overview_label->setFont(font);
    // Text and background are both fixed, because the rows from fill_overview carry fixed colours
    // of their own that need a light ground.
    overview_label->setStyleSheet("color:#202020;background:#ffffff;");
    overview_label->setMargin(7);
    overview_scroll->setWidget(overview_label);
    overview_layout->addWidget(overview_scroll);
    overview_group->setVisible(false);
    outer->addWidget(overview_group);
    outer->addStretch(1);
    return page;
}

// Lists the rules again and keeps the choice where it still exists. Rule box and catalogue are
// filled in the same pass; the contest box on page 1 is then made from the catalogue. Both old
// choices are read first, since clearing a box loses them.
void ContestDialog::refresh_rules() {
    const std::string remembered_rule = std_text(rule_box->currentData().toString());
    const std::string remembered_contest = chosen();
    {
        // Without the blocker, clearing and refilling would report index changes and ask for a
        // calculation on a half-filled list.
        const QSignalBlocker block(rule_box);
        rule_box->clear();
        rule_box->addItem(qt_text(contest_dialog_detail::RULE_PROMPT), QString());
        rule_catalog.clear();
        if (rules_) {
            // The store's listing in display order, each file read once; a rule that cannot be read is
            // left out of the list.
            if (const auto failure = app::logic::failure_of([&] {
                    // A failure in the middle of the listing ends it but keeps the rules already
                    // entered, and its text goes to the status line.
                    rules_->recover_pack();
                    rules_->each_listed_locked([&](const std::filesystem::path& path,
                                                   const Document* document, const Snapshot*,
                                                   const std::string&) {
                        if (document == nullptr || !is_contest_rule(*document)) return;
                        const std::string label = rules_->display_label(*document, path);
                        const std::string text = store::kit::path_utf8(path);
                        rule_box->addItem(qt_text(label), qt_text(text));
                        // Label, path and search text are kept together, so typing in the search
                        // field filters this list without opening a rule file again.
                        rule_catalog.push_back({label, text, contest_search_text(*document)});
                    });
                }))
                set_status(qt_text(failure->message));
        }
        // findData gives -1 for a rule that has gone, and row 0 is the prompt; in both cases the
        // prompt is selected.
        const int again = rule_box->findData(qt_text(remembered_rule));
        rule_box->setCurrentIndex(again > 0 ? again : 0);
    }
    if (no_rules_note != nullptr) no_rules_note->setVisible(rule_catalog.empty());
    filter_contests(remembered_contest);
}

// Rebuilds the contest box with the rules that match the search text. A given preferred path is
// selected, otherwise the present choice; if that one no longer matches, the box falls back to the
// prompt.
void ContestDialog::filter_contests(const std::optional<std::string>& preferred) {
    const std::string wanted = preferred ? *preferred : chosen();
    const std::string query = std_text(contest_search->text());
    {
        const QSignalBlocker block(contest_box);
        contest_box->clear();
        contest_box->addItem(qt_text(contest_dialog_detail::CONTEST_PROMPT), QString());
        matches_ = 0;
        for (const CatalogEntry& entry : rule_catalog) {
            if (!search_hits(entry.search, query)) continue;
            contest_box->addItem(qt_text(entry.label), qt_text(entry.path));
            // Counts matching rules only. The manual entry is added whatever the query is and must
            // not appear in the number of candidates that choose_contest reports.
            ++matches_;
        }
        // The separator occupies an index of its own: with three matches they stand at 1 to 3, the
        // separator at 4 and the manual entry at 5.
        contest_box->insertSeparator(contest_box->count());
        contest_box->addItem(qt_text(contest_dialog_detail::MANUAL_ENTRY), qt_text(MANUAL_CONTEST));
        // An empty wish is not looked up, as it means the prompt.
        const int again = wanted.empty() ? -1 : contest_box->findData(qt_text(wanted));
        contest_box->setCurrentIndex(again > 0 ? again : 0);
    }
    // The box was filled with its signals blocked, so the reaction is called by hand. It runs even
    // when the same contest stays selected and then sets the period fields again too.
    choose_contest();
}

// Gives the rule's path as UTF-8, MANUAL_CONTEST for the manual entry, or an empty string while
// the prompt is shown or the box does not exist yet. The path doubles as the key of
// event_contexts.
std::string ContestDialog::chosen() const {
    if (!contest_box || contest_box->currentIndex() <= 0) return {};
    return std_text(contest_box->currentData().toString());
}

bool ContestDialog::manual() const { return chosen() == MANUAL_CONTEST; }

Document ContestDialog::manual_rule() const {
    return manual_contest_rule(std_text(manual_name->text()), std_text(manual_year->text()));
}

// Three outcomes: nothing while the prompt is shown, a rule without snapshot and path for the
// manual entry, otherwise document, snapshot and path of the rule file. The file is read on each
// call and failures are thrown, so callers wrap this in failure_of.
std::optional<ChosenRule> ContestDialog::read_chosen_rule() {
    const std::string path = chosen();
    if (path.empty()) return std::nullopt;
    if (path == MANUAL_CONTEST) return ChosenRule{manual_rule(), std::nullopt, std::nullopt};
    if (!rules_) throw std::invalid_argument("ルールが見つかりません。");
    auto [document, snapshot] = rules_->read(store::kit::utf8_path(path));
    return ChosenRule{std::move(document), std::move(snapshot), path};
}

// Conditions are kept per rule path, so going to another contest and back finds them again. A rule
// without entries yields an empty object, not null.
Document ContestDialog::event_context() const {
    const std::string path = chosen();
    const auto it = event_contexts.find(path);
    return it == event_contexts.end() ? Document::object() : it->second;
}

// The prompt and the manual entry have no conditions to store, so the call has no effect for them.
// The row is refreshed here as well because navigate() does that only while page 1 is shown.
void ContestDialog::set_event_context(const Document& context) {
    const std::string path = chosen();
    if (path.empty() || path == MANUAL_CONTEST) return;
    event_contexts[path] = context;
    schedule();
    refresh_condition_row();
    navigate();
}

// The flag decides whether page 1 may be left, the text explains it. Failures do not escape: a
// rule that cannot be read counts as not ready, with the reason in the text.
std::pair<bool, std::string> ContestDialog::condition_state() {
    const std::string path = chosen();
    if (path.empty()) return {false, "コンテストを選択してください。"};
    if (path == MANUAL_CONTEST) return {true, "その他のコンテスト：参加条件は手動確認です。"};
    std::pair<bool, std::string> state;
    if (const auto failure = app::logic::failure_of([&] {
            // Holds a value here, because read_chosen_rule returns nothing only for the empty
            // path, which was dealt with above.
            const std::optional<ChosenRule> read = read_chosen_rule();
            state = entry_condition_state(read->rule, event_context());
        }))
        return {false, "参加条件を読み込めません：" + failure->message};
    return state;
}

void ContestDialog::refresh_condition_row() {
    const std::string path = chosen();
    condition_button->setVisible(!path.empty() && path != MANUAL_CONTEST);
    if (path.empty()) {
        condition_summary->clear();
        return;
    }
    const auto [ready, text] = condition_state();
    condition_summary->setText(qt_text(text));
    condition_summary->setStyleSheet(ready ? "color:#2f5f3b;" : "color:#b32020;font-weight:600;");
    condition_button->setText(qt_text(ready ? "参加部門・運用条件を変更…" : "参加部門・運用条件を設定…"));
}

// Edits the conditions of the chosen rule. Cancelling the dialog leaves the stored context as it
// was; accepting replaces it as a whole through set_event_context.
void ContestDialog::open_conditions() {
    const std::string path = chosen();
    if (path.empty() || path == MANUAL_CONTEST) return;
    std::optional<ChosenRule> read;
    if (const auto failure = app::logic::failure_of([&] { read = read_chosen_rule(); })) {
        set_status(qt_text(failure->message));
        return;
    }
    if (!read) return;
    const auto event = read->rule.find("event");
    if (event == read->rule.end() || !event->is_object()) {
        set_status(qt_text("このルールには参加条件が登録されていません。"));
        return;
    }
    // The event lies inside the document held by read, which is declared before the dialog and
    // therefore outlives it.
    EventDialog dialog(*event, event_context(), this);
    if (app::kit::exec_dialog(dialog) != QDialog::Accepted) return;
    set_event_context(dialog.context());
}

// The style is chosen from the wording of the note: "3件の候補があります。…" becomes large and blue, the
// text for no match becomes red. These phrases are written in choose_contest, so a change there
// has to be repeated here or the emphasis is lost.
void ContestDialog::set_note(const QString& note) {
    format_note->setText(note);
    const std::string text = std_text(note);
    if (text.ends_with("件の候補があります。コンテストを選択してください。"))
        format_note->setStyleSheet("font-size:13pt;font-weight:700;color:#244f79;padding:3px 0px;");
    else if (text.starts_with("一致するコンテストがありません。"))
        format_note->setStyleSheet("font-size:12pt;font-weight:600;color:#9a2f19;padding:3px 0px;");
    else
        format_note->setStyleSheet({});
}

// An empty list means that no contest is chosen: the box then holds the known names, but its row
// is hidden. Otherwise it offers the given names and keeps the previous format if that is among
// them, else the first.
void ContestDialog::set_formats(const std::vector<std::string>& formats, bool is_manual,
                                const QString& note) {
    const QString remembered = format->currentText();
    {
        // Refilling must not set off navigate() for each intermediate index; it is called once at
        // the end, when rows and note fit the new list.
        const QSignalBlocker block(format);
        format->clear();
        if (formats.empty()) {
            for (std::string_view name : FORMATS) format->addItem(qt_text(name));
        } else {
            for (const std::string& name : formats) format->addItem(qt_text(name));
        }
        const int again = format->findText(remembered);
        format->setCurrentIndex(again >= 0 ? again : 0);
    }
    // A rule with a single format leaves nothing to choose, so the box is locked on it; with two
    // or more it is open. The manual entry keeps it open in either case.
    format->setEnabled(!formats.empty() && (is_manual || format->count() > 1));
    choice_form_->setRowVisible(manual_name, is_manual);
    choice_form_->setRowVisible(manual_year, is_manual);
    choice_form_->setRowVisible(format, !formats.empty());
    set_note(note);
    navigate();
}

void ContestDialog::fill_overview(const Document* document) {
    if (!document) {
        overview_label->clear();
        overview_group->setVisible(false);
        return;
    }
    QString html;
    for (const OverviewRow& row : overview_rows(document)) {
        // The four values go in with one call of arg, which replaces the places in a single pass,
        // so a %1 inside a rule's text is not taken for a place. Label and text are escaped
        // because the label shows rich text.
        html += QStringLiteral("<div style=\"margin-bottom:5px;color:%1;font-weight:%2\"><b>%3</b>：%4</div>")
                    .arg(row.important ? "#0b5fa5" : "#202020", row.important ? "600" : "400",
                         contest_dialog_detail::escaped(row.label), contest_dialog_detail::escaped(row.text));
    }
    overview_label->setText(html);
    overview_group->setVisible(true);
}

// Brings page 1, the period fields, the joint option and the rule box into line with the chosen
// contest. There are three cases: the prompt, the manual entry and a rule file. Each ends by
// asking for a new calculation.
void ContestDialog::choose_contest() {
    // The old contest's period must not stay behind. Only a rule fills the fields again, so with
    // the manual entry they remain empty, which means no limit.
    start_field->clear();
    end_field->clear();
    const std::string path = chosen();
    // Hiding is not enough: a box that stays ticked would go on adding the /8 logs unseen. It is
    // unticked with its signal blocked, and the list is rebuilt once directly.
    const auto hide_joint = [this] {
        joint->setVisible(false);
        if (joint->isChecked()) {
            {
                const QSignalBlocker block(joint);
                joint->setChecked(false);
            }
            refresh_logs();
        }
    };
    // No contest is chosen: the rule box is released, and the note tells either how to begin or,
    // once something was typed, how many rules match.
    if (path.empty()) {
        hide_joint();
        fill_overview(nullptr);
        rule_box->setCurrentIndex(0);
        rule_box->setEnabled(true);
        const std::string query(store::kit::text::trim(std_text(contest_search->text())));
        QString note = qt_text(contest_dialog_detail::guidance(activity_name));
        if (!query.empty()) {
            note =
                matches_ > 0
                    ? qt_text(std::to_string(matches_) + "件の候補があります。コンテストを選択してください。")
                    : qt_text(
                          "一致するコンテストがありません。検索語を変更するか「その他のコンテスト（"
                          "手動）」を選択してください。");
        }
        set_formats({}, false, note);
        schedule();
        return;
    }
    if (path == MANUAL_CONTEST) {
        hide_joint();
        fill_overview(nullptr);
        rule_box->setCurrentIndex(0);
        // Locked, because the choice on page 1 decides; the same holds for a rule file below.
        rule_box->setEnabled(false);
        set_formats(contest_dialog_detail::formats_but_pdf(), true,
                    qt_text(contest_dialog_detail::MANUAL_NOTE));
        schedule();
        return;
    }
    {
        const QSignalBlocker block(rule_box);
        // A path that is missing from the rule box gives -1, which max turns into the prompt's row
        // 0.
        rule_box->setCurrentIndex(std::max(0, rule_box->findData(qt_text(path))));
    }
    rule_box->setEnabled(false);
    if (const auto failure = app::logic::failure_of([&] {
            const Document document = read_chosen_rule()->rule;
            // The option to take the /8 logs along is offered for this one rule id.
            const bool iburi = document.value("id", std::string()) == "iburi_hidaka";
            if (iburi)
                joint->setVisible(true);
            else
                hide_joint();
            fill_overview(&document);
            std::vector<std::string> formats;
            const Document* list = nullptr;
            // Each level is checked before it is entered, because reading a missing key from a
            // constant JSON object is undefined in nlohmann::json.
            if (document.contains("event") && document["event"].is_object() &&
                document["event"].contains("submission") && document["event"]["submission"].is_object() &&
                document["event"]["submission"].contains("formats"))
                list = &document["event"]["submission"]["formats"];
            // Entries that are not strings are skipped; if nothing remains, the rule is treated
            // like one without registered formats.
            if (list && list->is_array())
                for (const Document& item : *list)
                    if (item.is_string()) formats.push_back(item.get<std::string>());
            if (formats.empty()) {
                set_formats(contest_dialog_detail::formats_but_pdf(), false,
                            qt_text("このルールには提出形式が登録されていないため、形式を手動選択します。"));
            } else {
                std::string joined;
                for (const std::string& f : formats) joined += (joined.empty() ? "" : " / ") + f;
                set_formats(formats, false,
                            qt_text("規約登録の提出形式: " + joined +
                                    (formats.size() == 1 ? "（自動選択）" : "（この中から選択）")));
            }
            // The rule's proposed period goes into the fields of page 2, where the operator can
            // still change it.
            const auto [start, end] = proposed_period(document);
            start_field->setText(qt_text(start));
            end_field->setText(qt_text(end));
        })) {
        // A failure may come after part of the page was filled, so the joint option and the
        // overview are taken back.
        hide_joint();
        fill_overview(nullptr);
        set_status(qt_text(failure->message));
    }
    schedule();
    navigate();
}

// ---- page 2 -------------------------------------------------------------------------------------

QWidget* ContestDialog::build_target_page() {
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    target_form_ = new contest_dialog_detail::ShrinkingPart;
    auto* form = new QFormLayout(target_form_);
    form->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(target_form_);

    own_search = new QLineEdit;
    own_search->setObjectName("contest_own_search");
    form->addRow(qt_text("自局コールで検索"), own_search);
    own_box = new QComboBox;
    own_box->setObjectName("contest_own_box");
    form->addRow(qt_text("対象の自局（運用サフィックスを区別）"), own_box);
    joint = new QCheckBox(qt_text("胆振日高：常置と同じ基本コール/8のログを一緒に選ぶ"));
    joint->setObjectName("contest_joint");
    // Hidden until choose_contest finds the rule it belongs to.
    joint->setVisible(false);
    connect(joint, &QCheckBox::toggled, this, [this] { refresh_logs(); });
    form->addRow(joint);

    log_list = new QListWidget;
    log_list->setObjectName("contest_logs");
    // Between these two heights the list gives way when the window is low; further down the page
    // scrolls instead.
    log_list->setMinimumHeight(120);
    log_list->setMaximumHeight(180);
    // The list's buttons stand beside it, which leaves the list more of a low window's height.
    auto* list_buttons = new QVBoxLayout;
    list_buttons->addWidget(app::kit::button(qt_text("すべて選択"), [this] {
        for (int i = 0; i < log_list->count(); ++i) log_list->item(i)->setCheckState(Qt::Checked);
    }));
    list_buttons->addWidget(app::kit::button(qt_text("選択解除"), [this] {
        for (int i = 0; i < log_list->count(); ++i) log_list->item(i)->setCheckState(Qt::Unchecked);
    }));
    list_buttons->addWidget(app::kit::button(qt_text("対象を再読込"), [this] { reload_targets(); }));
    list_buttons->addStretch(1);
    auto* list_box = new QWidget;
    auto* list_layout = new QHBoxLayout(list_box);
    list_layout->setContentsMargins(0, 0, 0, 0);
    list_layout->addWidget(log_list, 1);
    list_layout->addLayout(list_buttons);
    form->addRow(qt_text("対象ログ"), list_box);

    start_field = new QLineEdit;
    start_field->setObjectName("contest_start");
    start_field->setPlaceholderText(qt_text(contest_dialog_detail::PERIOD_PLACEHOLDER));
    end_field = new QLineEdit;
    end_field->setObjectName("contest_end");
    end_field->setPlaceholderText(qt_text(contest_dialog_detail::PERIOD_PLACEHOLDER));
    form->addRow(qt_text("開始（JST）"), start_field);
    form->addRow(qt_text("終了（JST・含む）"), end_field);
    form->addRow(app::kit::wrapped_label(
        qt_text("空欄は制限なし。開始は指定期間の先頭、終了は指定期間の末尾として扱います。"
                "例：終了 20260917 → 2026/09/17 23:59")));
    remarks_field = new QLineEdit;
    remarks_field->setObjectName("contest_remarks");
    form->addRow(qt_text("RMKSに含む文字（任意）"), remarks_field);
    filters = new FilterPane(false);
    filters->setObjectName("contest_filters");
    form->addRow(qt_text("バンド・モード"), filters);

    hits_note = app::kit::wrapped_label(
        qt_text("【ログ検索結果を使用中】 チェック済み ") +
        app::kit::grouped_count(static_cast<long long>(imported_hits.size())) +
        qt_text(
            "交信をそのまま提出候補に使用します。対象ログ・期間・RMKS・バンド/モードの再指定は行いません。\n"
            "右下の「対象を読み込んで次へ」で交信ナンバーの確認へ進んでください。"));
    hits_note->setObjectName("contest_hits_note");
    hits_note->setStyleSheet("color:#0b5fa5;font-weight:600;");
    outer->addWidget(hits_note);
    outer->addStretch(1);
    // Either the form or the note is shown. The form's widgets exist in both cases, since other
    // methods read them without asking.
    const bool from_hits = !imported_hits.empty();
    target_form_->setVisible(!from_hits);
    hits_note->setVisible(from_hits);
    return page;
}

// Collects the stations from the names of the .txt files in the log folder and offers those that
// contain the search text. In the identity's station a hyphen stands for the slash, so call-8 is
// listed as CALL/8. An empty search text matches every station found.
void ContestDialog::search_own() {
    const QString remembered = own_box->currentText();
    const std::string wanted =
        store::kit::text::to_upper(store::kit::text::trim(std_text(own_search->text())));
    // A set, because a station can have several log files but should appear once; it also sorts
    // the list.
    std::set<std::string> calls;
    std::error_code error;
    // The forms with an error code are used, so a missing or unreadable folder ends the loop and
    // leaves the list empty instead of throwing.
    for (std::filesystem::directory_iterator it(repo.book, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path& path = it->path();
        if (path.extension() != ".txt") continue;
        const auto identity = store::storage::file_identity(path);
        if (!identity) continue;
        std::string call = store::kit::text::to_upper(identity->station);
        std::replace(call.begin(), call.end(), '-', '/');
        if (call.find(wanted) != std::string::npos) calls.insert(call);
    }
    {
        const QSignalBlocker block(own_box);
        own_box->clear();
        for (const std::string& call : calls) own_box->addItem(qt_text(call));
        const int again = own_box->findText(remembered);
        // The previous station stays if it is still listed, otherwise the first is taken, or none
        // in an empty list.
        own_box->setCurrentIndex(again >= 0 ? again : (own_box->count() > 0 ? 0 : -1));
        // With the previous station gone, an exact match beats the first row: searching CALL in a
        // list of 1CALL and CALL selects CALL.
        if (again < 0 && !wanted.empty()) {
            const int exact = own_box->findText(qt_text(wanted));
            if (exact >= 0) own_box->setCurrentIndex(exact);
        }
    }
    refresh_logs();
}

// Builds the list anew with nothing ticked, so ticks do not survive a change of station or of the
// joint option.
void ContestDialog::refresh_logs() {
    log_list->clear();
    const std::string own = std_text(own_box->currentText());
    if (own.empty()) return;
    std::vector<std::string> calls{own};
    if (joint->isChecked()) {
        std::string base;
        if (app::logic::failure_of([&] { base = base_call(own); })) return;
        // Both logs are looked up from the base call, whichever of them is selected: if base_call
        // gives CALL, the files of CALL and CALL/8 are listed.
        calls = {base, base + "/8"};
    }
    // A file found for both calls appears once, and the list is in path order.
    std::set<std::filesystem::path> paths;
    for (const std::string& call : calls) {
        std::vector<std::filesystem::path> found;
        // If the files of one call cannot be listed, those of the other still appear.
        if (app::logic::failure_of([&] { found = repo.files(call); })) continue;
        paths.insert(found.begin(), found.end());
    }
    for (const std::filesystem::path& path : paths) {
        auto* item = new QListWidgetItem(qt_text(store::kit::path_utf8(path.filename())), log_list);
        // The row shows only the file name; the full path kept here is what current_scope later
        // collects.
        item->setData(Qt::UserRole, qt_text(store::kit::path_utf8(path)));
        item->setToolTip(app::kit::plain_tooltip(qt_text(store::kit::path_utf8(path))));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

// Gathers everything that determines which contacts are loaded. load_targets compares it with the
// scope of the last load, so a new target field has to be part of it or a change there would go
// unnoticed.
TargetScope ContestDialog::current_scope() const {
    TargetScope scope;
    scope.own = std_text(own_box->currentText());
    for (int i = 0; i < log_list->count(); ++i)
        if (log_list->item(i)->checkState() == Qt::Checked)
            scope.paths.push_back(std_text(log_list->item(i)->data(Qt::UserRole).toString()));
    scope.start = std_text(start_field->text());
    scope.end = std_text(end_field->text());
    scope.remarks = std::string(store::kit::text::trim(std_text(remarks_field->text())));
    scope.joint = joint->isChecked();
    scope.filter = filters->state();
    return scope;
}

// Takes over a new selection and drops what belonged to the old one: draft and result refer to
// rows that are gone. A caller with a new draft must therefore set it afterwards.
void ContestDialog::take_selection(Selection fresh, TargetScope scope) {
    selection = std::move(fresh);
    // Copied from the stored selection, since fresh has been moved from. This copy is what go_back
    // restores.
    review_rows = selection->rows;
    loaded_scope = std::move(scope);
    draft.clear();
    drop_result();
    page = 0;
}

// Returns false only when the operator declines to give up the present draft; failures are thrown.
// With force the logs are read again even if the scope is unchanged.
bool ContestDialog::load_targets(bool force) {
    // Reset first, because the returns below propose nothing, and a true left from an earlier load
    // would make advance skip the extraction.
    proposed_with_load_ = false;
    if (!imported_hits.empty()) return load_hits(force);
    TargetScope scope = current_scope();
    // The same target as before: selection and draft are kept, and each log's snapshot is checked
    // against its file. An exception from that check reaches the caller's status line.
    if (!force && selection && loaded_scope && scope == *loaded_scope) {
        for (const auto& session : selection->sessions) session->snapshot.check(session->path);
        return true;
    }
    std::vector<std::filesystem::path> paths;
    for (const std::string& p : scope.paths) paths.push_back(store::kit::utf8_path(p));
    // The rule the received numbers are proposed by; none when it cannot be read.
    std::optional<Document> extraction_rule;
    (void)app::logic::failure_of([&] {
        if (auto read = read_chosen_rule()) extraction_rule = std::move(read->rule);
    });
    // The worker reads, filters and proposes with copies of the fields, and touches no widget: with
    // hundreds of thousands of contacts none of it stalls the window.
    struct Loaded {
        // What the worker hands back; the dialog's own members stay untouched until the load has
        // succeeded and the operator has agreed.
        Selection selection;
        Draft draft;
    };
    // The call returns the worker's result, so it waits here, and the repository taken by
    // reference lives through the task.
    Loaded loaded = app::kit::run_task(
        this, qt_text("対象ログを読み込んでいます"),
        [&repository = repo, paths, own = scope.own, start = scope.start, end = scope.end,
         remarks = scope.remarks, together = scope.joint, filter = scope.filter,
         rule = std::move(extraction_rule)] {
            Loaded out{select_logs(repository, paths, own, start, end, remarks, together), {}};
            filter_and_extract(rule ? &*rule : nullptr, out.selection.rows, out.draft, remarks,
                               [&filter](std::string_view band, std::string_view mode) {
                                   return filter_accepts(filter, band, mode);
                               });
            // Tested after the band and mode filter, which can remove the last row; an empty
            // target ends here with a message instead of an empty review page.
            if (out.selection.rows.empty())
                throw std::invalid_argument(contest_dialog_detail::NO_FILTER_MATCH);
            return out;
        });
    Selection fresh = std::move(loaded.selection);
    // Asked only after the load has succeeded, so a failing load costs neither a question nor the
    // work done. Declining discards the fresh rows.
    if (!draft.empty() && !app::kit::ask_yes_no(prompter(), contest_dialog_detail::CHANGED_TITLE,
                                                contest_dialog_detail::CHANGED_QUESTION, false))
        return false;
    // Has to come before the new draft is stored, because take_selection clears the draft.
    take_selection(std::move(fresh), std::move(scope));
    // The received numbers were proposed with the load.
    draft = std::move(loaded.draft);
    proposed_with_load_ = true;
    // Covers the contexts of all contests, not only the chosen one, as a later switch would score
    // the same newly loaded logs. Contexts without an object of flags have nothing to take back.
    for (auto& [path, context] : event_contexts) {
        if (!context.is_object() || !context.contains("flags") || !context["flags"].is_object()) continue;
        for (std::string_view confirmation : contest_dialog_detail::HISTORY_CONFIRMATIONS)
            context["flags"].erase(std::string(confirmation));
    }
    return true;
}

// The counterpart of load_targets for contacts ticked in the log search. It proposes no received
// numbers, so advance lets the review page extract them.
bool ContestDialog::load_hits(bool force) {
    for (const store::search::Hit& hit : imported_hits) hit.snapshot->check(hit.session->path);
    auto [sessions, rows] = store::search::hits_to_rows(imported_hits);
    if (rows.empty()) throw std::invalid_argument("チェック済みの交信がありません。");
    // A submission has one station, and the scope holds a single own call, so a mixture is refused
    // instead of being filed under the first row's call.
    for (const store::search::LogRow& row : rows)
        if (row.own() != rows.front().own())
            throw std::invalid_argument("チェック済み交信に複数の自局コールが含まれています。");
    TargetScope scope;
    scope.own = rows.front().own();
    for (const auto& session : sessions) scope.paths.push_back(store::kit::path_utf8(session->path));
    scope.filter = filters->state();
    scope.from_hits = true;
    // File and line identify each hit, which makes two scopes equal only for the same contacts in
    // the same order. Going back and forward again therefore keeps the selection already loaded.
    for (const store::search::Hit& hit : imported_hits)
        scope.hits.emplace_back(store::kit::path_utf8(hit.session->path), hit.line);
    if (!force && selection && loaded_scope && scope == *loaded_scope) {
        for (const auto& session : selection->sessions) session->snapshot.check(session->path);
        return true;
    }
    Selection fresh;
    fresh.sessions.assign(sessions.begin(), sessions.end());
    fresh.rows = std::move(rows);
    take_selection(std::move(fresh), std::move(scope));
    return true;
}

// Forces a load although the scope may be unchanged, to pick up changes in the files themselves.
// The page stays the same, but the review table is redrawn so that it does not show the old rows
// later. If the operator declines, neither happens and no message appears.
void ContestDialog::reload_targets() {
    if (const auto failure = app::logic::failure_of([&] {
            if (!load_targets(true)) return;
            set_status(qt_text("対象 ") +
                       app::kit::grouped_count(static_cast<long long>(review_rows.size())) +
                       qt_text("件を再読込しました。"));
            review_->draw();
        }))
        set_status(qt_text(failure->message));
}

}  // namespace kavlo::contest
