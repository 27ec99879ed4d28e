/*
 * Drives the scoring of the selected contacts and stores the outcome in the wizard. schedule()
 * voids the old result and starts the debounce timer, whose timeout calls calculate(). That either
 * scores at once or creates a job, which a second timer advances through score_chunk(); both ways
 * end in finish(), which writes the label, the wizard's state and the evidence table. A job that
 * exists means a run is in progress, and advance() refuses to leave the page until it is gone.
 * Failures during scoring become label text, whereas advance() reports its refusals by throwing.
 */
#include "app/contest/scoring_page.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <stdexcept>

#include "app/contest/contest_submit_ui.h"
#include "app/contest/head_area.h"
#include "app/contest/rule_source_ui.h"
#include "app/contest/score_view.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/logic/failures.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/timing.h"
#include "contest/wizard/score_page.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"

namespace kavlo::contest {

using app::kit::qt_text;

// One stepwise run: the stepper reads the rule, entries and context it was made over, so they live
// beside it for the run's life.
struct ScoringPage::Job {
    Job(Document r, std::optional<store::storage::Snapshot> s, std::optional<std::string> p, Entries e,
        Document c)
        : rule(std::move(r)),
          snapshot(std::move(s)),
          path(std::move(p)),
          entries(std::move(e)),
          context(std::move(c)),
          steps(rule, entries, &context) {}
    Document rule;
    std::optional<store::storage::Snapshot> snapshot;
    std::optional<std::string> path;
    Entries entries;
    Document context;
    // Must stay the last member. Members are built in declaration order and destroyed in reverse,
    // so the rule, entries and context exist before the stepper and outlive it.
    ScoreSteps steps;
};

ScoringPage::ScoringPage(ContestWizard& wizard) : WizardPage(wizard) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* head = new QWidget;
    auto* head_layout = new QVBoxLayout(head);
    head_layout->setContentsMargins(0, 0, 0, 0);
    auto* guide = app::kit::wrapped_label(qt_text(
        "ここは選択したコンテスト規約による自動採点結果の確認画面です。通常は得点・マルチを確認して「確認"
        "して次へ」で進みます。\n未確認が残っている場合は、下の案内に従って「参加部門・運用条件を変更…」ま"
        "たは「戻る」で修正してください。規約ファイル自体をここで編集する必要はありません。"));
    guide->setStyleSheet("background: #e7f0f7; border: 1px solid #b8cad8; padding: 7px; color: #243746;");
    head_layout->addWidget(guide);
    auto* yearly = app::kit::wrapped_label(
        qt_text("コンテスト規約は毎年改定される可能性があります。参照年と公式規約を確認してください。"));
    yearly->setStyleSheet("color: #b32020;");
    head_layout->addWidget(yearly);

    auto* row = new QHBoxLayout;
    // The box belongs to the wizard and may be absent. Adding it to this row moves it onto this
    // page, where it is shown but cannot be changed.
    if (wizard_.rule_box != nullptr) {
        wizard_.rule_box->setEnabled(false);
        wizard_.rule_box->setToolTip(qt_text("段階1で選択したコンテストルールです。ここでは参照のみです。"));
        row->addWidget(wizard_.rule_box, 1);
    }
    conditions_button =
        app::kit::button(qt_text("参加部門・運用条件を変更…"), [this] { wizard_.open_conditions(); });
    conditions_button->setObjectName("score_conditions");
    details_button = app::kit::button(qt_text("不足情報（GL・TX等）を補完…"), [this] { open_details(); });
    details_button->setObjectName("score_details");
    row->addWidget(conditions_button);
    row->addWidget(details_button);
    head_layout->addLayout(row);

    organizer_ = source_label();
    organizer_->setObjectName("score_organizer");
    head_layout->addWidget(organizer_);
    result_label_ = new QLabel;
    result_label_->setObjectName("score_result");
    result_label_->setWordWrap(true);
    result_label_->setTextFormat(Qt::PlainText);
    head_layout->addWidget(result_label_);
    // On a low window the texts above the evidence scroll, and the evidence keeps its rows and its
    // paging buttons in sight.
    head_area_ = new HeadArea(head);
    layout->addWidget(head_area_);
    view_ = new ScoreView;
    layout->addWidget(view_, 1);

    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(score_page::DEBOUNCE_MS);
    connect(debounce_, &QTimer::timeout, this, [this] { calculate(); });
    step_timer_ = new QTimer(this);
    // A zero interval fires once per turn of the event loop, so input and repainting get their
    // turn between two steps.
    step_timer_->setInterval(0);
    connect(step_timer_, &QTimer::timeout, this, [this] { score_chunk(); });
}

// Defined here because the header only declares Job, and destroying the unique_ptr needs the
// complete type.
ScoringPage::~ScoringPage() = default;

// Sets the format along with every text, so a rich result does not cause a later failure message
// to be read as markup.
void ScoringPage::set_label(const std::string& text, bool rich) {
    result_label_->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    result_label_->setText(qt_text(text));
}

// Counts afresh from the current selection and draft on each call, so the number follows edits
// made since the last score. Without a selection or with an empty draft nothing is pending.
std::size_t ScoringPage::pending_count() const {
    if (!wizard_.selection || wizard_.draft.empty()) return 0;
    DraftIndex lookup(wizard_.draft);
    std::size_t n = 0;
    for (const auto& row : wizard_.selection->rows) n += score_page::unconfirmed(lookup.find(row)) ? 1 : 0;
    return n;
}

// The check returns nothing that is used here, so a mismatch can only surface as an exception.
// Callers either run this inside failure_of or let it pass on to their own caller.
void ScoringPage::check_logs() const {
    if (!wizard_.selection) return;
    for (const auto& session : wizard_.selection->sessions) session->snapshot.check(session->path);
}

// Clears the result and the table but leaves the wizard's rule, snapshot and path from the last
// finish(). Those three therefore mean something only while a result is present.
void ScoringPage::drop() {
    cancel_score();
    wizard_.result.reset();
    view_->clear();
}

// Unlike drop(), this keeps a finished result, which advance() can accept later after checking its
// files. If a stepwise run is cut off, there is no result to keep, because calculate() dropped it
// at the start, and advance() then scores anew.
void ScoringPage::stop() {
    cancel_score();
    debounce_->stop();
}

void ScoringPage::navigate() {
    if (wizard_.next_button == nullptr) return;
    wizard_.next_button->setText(qt_text("確認して次へ"));
    wizard_.next_button->setEnabled(true);
}

void ScoringPage::schedule() {
    // The organiser line follows the chosen rule at once; the score waits for the input to settle.
    QString organizer;
    const bool manual = wizard_.manual();
    // An exception while reading the rule is caught here and replaces the organiser line with a
    // fixed text. The score is still scheduled, and calculate() reads the rule again and reports
    // its own failure.
    const auto failure = app::logic::failure_of([&] {
        const std::optional<ChosenRule> chosen = wizard_.read_chosen_rule();
        organizer = manual ? qt_text("その他のコンテスト：手動設定・自動採点なし")
                           : source_text(chosen ? &chosen->rule : nullptr);
    });
    organizer_->setText(failure ? qt_text("主催情報を読み込めません。") : organizer);
    // Any change makes the last result void.
    drop();
    set_label(manual ? "その他のコンテスト：得点・マルチは自動計算しません。出力上は0扱いになり、提出前に手動"
                       "確認が必要"
                       "です。"
                     : "計算待ち…");
    // Starting a running timer begins its interval again: with 50 ms, changes at 0 and 30 ms lead
    // to one calculation at 80 ms.
    debounce_->start();
}

// Runs from the debounce timer and directly from advance(). Dropping first means that every early
// exit leaves no result, which is what advance() tests afterwards.
void ScoringPage::calculate() {
    drop();
    if (!wizard_.selection) {
        set_label("対象交信を選択してください。");
        return;
    }
    const Selection& selection = *wizard_.selection;
    const bool manual = wizard_.manual();
    // A return inside the lambda leaves only the lambda, so this flag carries the missing rule out
    // to the message below.
    bool no_rule = false;
    const auto failure = app::logic::failure_of([&] {
        std::optional<ChosenRule> chosen = wizard_.read_chosen_rule();
        if (!chosen) {
            no_rule = true;
            return;
        }
        // A log changed on disk since it was read stops the scoring.
        check_logs();
        Entries working = entries(selection, wizard_.draft);
        // Another contest is counted, not scored; a large target is scored in steps behind a progress
        // line so the window stays responsive.
        if (manual) {
            // Passes no snapshot and no path, so advance() has no rule file to check for a manual
            // contest and checks only the logs.
            finish(manual_score(working), std::move(chosen->rule), std::nullopt, std::nullopt, true);
            return;
        }
        // The limit itself still scores at once: with 1,000, a target of 1,000 contacts takes the
        // direct way and 1,001 the stepwise one.
        if (selection.rows.size() > score_page::AT_ONCE_LIMIT) {
            // The job takes over the rule, snapshot and path, and the wizard receives them only in
            // finish(). An abandoned run therefore leaves nothing half stored.
            job_ =
                std::make_unique<Job>(std::move(chosen->rule), std::move(chosen->snapshot),
                                      std::move(chosen->path), std::move(working), wizard_.event_context());
            set_label(score_page::progress_text(0, selection.rows.size()));
            step_timer_->start();
            return;
        }
        const Document context = wizard_.event_context();
        Score s = score(chosen->rule, working, &context);
        finish(std::move(s), std::move(chosen->rule), std::move(chosen->snapshot), std::move(chosen->path),
               false);
    });
    if (no_rule) {
        set_label("対象交信とルールを選択してください。");
        return;
    }
    if (failure) fail(failure->message);
}

void ScoringPage::finish(Score s, Document rule, std::optional<store::storage::Snapshot> snapshot,
                         std::optional<std::string> path, bool manual) {
    // No total while exchanges still await review.
    const std::size_t pending = pending_count();
    // Done before the text is made and the score is stored, so the label, the scrolling below and
    // the wizard all see the same missing total.
    if (pending != 0) s.total.reset();
    const std::size_t contacts = wizard_.selection ? wizard_.selection->rows.size() : 0;
    if (manual) {
        set_label(score_page::manual_result_text(contacts, pending));
    } else {
        const auto text = score_page::score_result_text(s, pending);
        set_label(text.text, text.rich);
    }
    // On a low window a settled score brings its total into sight.
    if (s.total) keep_in_sight(result_label_);
    // The score is moved away here, so everything that reads s has to stand above this line. The
    // table is filled from the stored result instead.
    wizard_.result = std::move(s);
    wizard_.rule = std::move(rule);
    wizard_.rule_snapshot = std::move(snapshot);
    wizard_.rule_path = std::move(path);
    if (wizard_.selection) view_->set_result(*wizard_.selection, *wizard_.result, wizard_.draft);
}

// The head area is the timer's context object, so the callback is dropped if that area is
// destroyed before it runs.
void ScoringPage::keep_in_sight(QWidget* widget) {
    // Once the new text has been laid out: the label's height, the area's and its content's are known
    // only then.
    QTimer::singleShot(0, head_area_, [this, widget] {
        // Delivers layout requests that are still queued, as otherwise the scroll position would
        // be worked out from the old geometry.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        head_area_->ensureWidgetVisible(widget, 0, 0);
    });
}

// Clearing the result makes advance() refuse or score again instead of accepting a score from
// before the failure.
void ScoringPage::fail(const std::string& message) {
    wizard_.result.reset();
    set_label("集計できません: " + message);
}

// Stops the timer before the job goes. Calling it with no run in progress changes nothing, so
// drop() and stop() need not ask first.
void ScoringPage::cancel_score() {
    step_timer_->stop();
    job_.reset();
}

void ScoringPage::score_chunk() {
    if (!job_) {
        step_timer_->stop();
        return;
    }
    const auto failure = app::logic::failure_of([&] {
        // A step yields either the number of entries done so far, which only updates the progress
        // line, or the finished score, which ends the run below.
        auto step = job_->steps.step();
        if (const auto* done = std::get_if<std::size_t>(&step)) {
            set_label(
                score_page::progress_text(*done, wizard_.selection ? wizard_.selection->rows.size() : 0));
            return;
        }
        step_timer_->stop();
        // Taking the job out of the member ends the run for scoring() and advance(), while the
        // local pointer keeps its data alive until finish() has taken it. An exception below still
        // frees it.
        const std::unique_ptr<Job> job = std::move(job_);
        // The event loop has turned many times since the run began, so the rule file and the logs
        // are checked again before the score is accepted.
        if (job->snapshot && job->path) job->snapshot->check(store::kit::utf8_path(*job->path));
        check_logs();
        finish(std::get<Score>(std::move(step)), std::move(job->rule), std::move(job->snapshot),
               std::move(job->path), false);
    });
    // An exception from a step leaves the job in place. Without this cleanup the timer would keep
    // firing on it and advance() would go on refusing.
    if (failure) {
        step_timer_->stop();
        job_.reset();
        fail(failure->message);
    }
}

bool ScoringPage::advance() {
    if (job_) throw std::invalid_argument("採点中です。完了をお待ちください。");
    // A pending score is computed now; a kept one is valid only while its rule and logs are unchanged.
    if (!wizard_.result) {
        // Otherwise the waiting timeout would fire after this calculation, drop the fresh result
        // and score a second time.
        debounce_->stop();
        calculate();
    } else {
        if (wizard_.rule_snapshot && wizard_.rule_path)
            wizard_.rule_snapshot->check(store::kit::utf8_path(*wizard_.rule_path));
        check_logs();
    }
    // calculate() shows its failures on the label and does not throw them, so the absent result is
    // the sign that scoring failed.
    if (!wizard_.result)
        throw std::invalid_argument(
            "採点結果を作成できません。対象ログ・参加部門・交信ナンバーを確認してください。");
    // The pending contacts are counted again from the present draft, not taken from the time of
    // scoring.
    if (auto refusal = score_page::advance_refusal(*wizard_.result, pending_count()))
        throw std::invalid_argument(*refusal);
    return true;
}

void ScoringPage::open_details() {
    if (!wizard_.selection) return;
    // The event section of the rule as it is now; a rule that cannot be read is said on the status line.
    Document event = Document::object();
    if (auto failure = app::logic::failure_of([&] {
            const auto chosen = wizard_.read_chosen_rule();
            if (chosen && chosen->rule.is_object() && chosen->rule.contains("event"))
                event = chosen->rule["event"];
        })) {
        wizard_.set_status(qt_text(failure->message));
        return;
    }
    DetailsDialog dialog(*wizard_.selection, wizard_.draft, this, &event);
    // A cancelled dialog returns here, before the wizard's draft is touched and without a new
    // score.
    if (app::kit::exec_dialog(dialog) != QDialog::Accepted) return;
    update_details_draft(std::move(dialog.draft));
}

void ScoringPage::update_details_draft(Draft next) {
    // A missing contact, a missing value and a value that is not text all read as empty, so they
    // compare equal to an empty transmitter. The views point into the drafts, which must stay
    // unchanged during the comparison.
    const auto tx_of = [](const Draft& d, std::string_view path, int line) -> std::string_view {
        const DraftValues* values = d.find(path, line);
        const Value* value = values != nullptr ? values->get(draft_names::tx) : nullptr;
        const auto* text = value != nullptr ? std::get_if<std::string>(value) : nullptr;
        return text != nullptr ? std::string_view(*text) : std::string_view();
    };
    bool changed = false;
    // Both drafts are walked because a contact may stand in only one of them. If the old draft has
    // "A" for a line that the new one lacks, only the pass over the old draft finds "A" against
    // empty.
    for (const Draft* d : {&wizard_.draft, &next}) {
        for (const Draft::Contact& contact : *d) {
            const std::string_view path = d->path_text(contact);
            changed = changed || tx_of(wizard_.draft, path, contact.line) != tx_of(next, path, contact.line);
        }
    }
    if (changed) {
        for (auto& [path, context] : wizard_.event_contexts) {
            if (!context.is_object()) continue;
            // Makes sure that flags is an object before a key is erased from it; a missing or
            // differently typed value is replaced by an empty one.
            if (!context.contains("flags") || !context["flags"].is_object())
                context["flags"] = Document::object();
            context["flags"].erase(std::string(HISTORY_FLAG));
        }
    }
    // Comes after the comparison, which needs the old draft, and before schedule(), so the next
    // calculation reads the new one. Scoring is requested even when no transmitter changed, as
    // other details may have.
    wizard_.draft = std::move(next);
    schedule();
}

}  // namespace kavlo::contest
