/*
 * Scores the host's selected contacts under the chosen rule and shows the outcome. schedule()
 * drops the old result and starts a debounce timer, whose timeout runs calculate(). That scores in
 * one call, or for a large selection sets up a Job which score_chunk() advances from a second
 * timer. A completed score goes through finish(), which stores it with its rule; an error goes to
 * fail(), which leaves no result. advance() is the gate to the next step and throws the reason
 * when it must refuse.
 */
#include "app/contest/score_pane.h"

#include <QtCore/QTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <stdexcept>

#include "app/contest/score_view.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/logic/failures.h"
#include "contest/document_access.h"
#include "contest/score_page.h"
#include "store/storage/repository.h"

namespace kavlo::contest {

namespace fs = std::filesystem;
using app::kit::qt_text;

// One stepwise run: the stepper reads the rule, entries and context it was made over, so they live
// beside it for the run's life.
struct ScorePane::Job {
    // The stepper is given the members, not the parameters, which have been moved from by then.
    Job(Document r, std::optional<store::storage::Snapshot> s, std::optional<fs::path> p, Entries e,
        Document c)
        : rule(std::move(r)),
          snapshot(std::move(s)),
          path(std::move(p)),
          entries(std::move(e)),
          context(std::move(c)),
          steps(rule, entries, &context) {}
    Document rule;
    std::optional<store::storage::Snapshot> snapshot;
    std::optional<fs::path> path;
    Entries entries;
    Document context;
    // Must stay the last member: members are built in declaration order, and the stepper's
    // constructor is handed the rule, entries and context above.
    ScoreSteps steps;
};

ScorePane::ScorePane(ScoringHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* guide = app::kit::wrapped_label(
        qt_text("ここは選択したコンテスト規約による自動採点結果の確認画面です。通常は得点・マルチを確認して「"
                "確認して次へ」で進みます。\n"
                "未確認が残っている場合は、下の案内に従って「参加部門・運用条件を変更…」または「戻る」で修正"
                "してください。規約ファイル自体をここで編集する必要はありません。"));
    guide->setStyleSheet("background: #e7f0f7; border: 1px solid #b8cad8; padding: 7px; color: #243746;");
    layout->addWidget(guide);
    auto* yearly = app::kit::wrapped_label(
        qt_text("コンテスト規約は毎年改定される可能性があります。参照年と公式規約を確認してください。"));
    yearly->setStyleSheet("color: #b32020;");
    layout->addWidget(yearly);

    auto* row = new QHBoxLayout;
    rule_box = new QComboBox;
    rule_box->setObjectName("score_rule_box");
    rule_box->setEnabled(false);
    rule_box->setToolTip(qt_text("段階1で選択したコンテストルールです。ここでは参照のみです。"));
    row->addWidget(rule_box, 1);
    conditions_button =
        app::kit::button(qt_text("参加部門・運用条件を変更…"), [this] { host_.change_entry_conditions(); });
    conditions_button->setEnabled(false);
    details_button =
        app::kit::button(qt_text("不足情報（GL・TX等）を補完…"), [this] { host_.complete_details(); });
    details_button->setEnabled(false);
    row->addWidget(conditions_button);
    row->addWidget(details_button);
    layout->addLayout(row);

    organizer_ = app::kit::wrapped_label(QString());
    organizer_->setObjectName("score_organizer");
    layout->addWidget(organizer_);
    result_label_ = new QLabel;
    result_label_->setObjectName("score_result");
    result_label_->setWordWrap(true);
    result_label_->setTextFormat(Qt::PlainText);
    layout->addWidget(result_label_);
    view_ = new ScoreView;
    layout->addWidget(view_, 1);

    debounce_ = new QTimer(this);
    // Starting a running timer begins its interval again, so a burst of schedule() calls leads to
    // one calculation after the last of them.
    debounce_->setSingleShot(true);
    debounce_->setInterval(score_page::DEBOUNCE_MS);
    connect(debounce_, &QTimer::timeout, this, [this] { calculate(); });
    step_timer_ = new QTimer(this);
    // A zero interval fires on each pass of the event loop, so the window keeps handling input
    // between two scoring steps.
    step_timer_->setInterval(0);
    connect(step_timer_, &QTimer::timeout, this, [this] { score_chunk(); });
    // The signal also comes when code sets the index, so the disabled box still starts a
    // recalculation.
    connect(rule_box, &QComboBox::currentIndexChanged, this, [this] { schedule(); });
}

ScorePane::~ScorePane() = default;

void ScorePane::set_label(const std::string& text, bool rich) {
    // Set on each call, so a rich result does not leave a later plain message, such as an error
    // text, to be read as markup.
    result_label_->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    result_label_->setText(qt_text(text));
}

// Counts the selected rows whose draft entry is unconfirmed. With no selection or an empty draft
// nothing counts as pending.
std::size_t ScorePane::pending_count() const {
    const Selection* selection = host_.selection();
    if (selection == nullptr || host_.draft().empty()) return 0;
    DraftIndex lookup(host_.draft());
    std::size_t n = 0;
    for (const auto& row : selection->rows) n += score_page::unconfirmed(lookup.find(row)) ? 1 : 0;
    return n;
}

// Compares the selected sessions' log files with their snapshots. No result is returned, so a
// mismatch can reach the callers only as an exception: calculate() and score_chunk() turn it into
// a message, advance() lets it through.
void ScorePane::check_logs() const {
    if (const Selection* selection = host_.selection()) {
        for (const auto& session : selection->sessions) session->snapshot.check(session->path);
    }
}

void ScorePane::drop_result() {
    // Without this, a run still in progress would later deliver a score for the old rule or
    // selection.
    cancel_score();
    // The stored rule, snapshot and path keep their old values; advance() looks at them only when
    // result_ is set.
    result_.reset();
    view_->clear();
}

void ScorePane::stop() {
    cancel_score();
    debounce_->stop();
}

void ScorePane::schedule() {
    // 1
    std::string organizer;
    // A failure here affects only the organizer line; the calculation is still scheduled and
    // reports its own errors.
    const auto failure = app::logic::failure_of([&] {
        if (host_.manual()) {
            (void)host_.manual_rule();
            organizer = "その他のコンテスト：手動設定・自動採点なし";
        } else if (const auto path = host_.chosen_rule()) {
            const Document rule = host_.read_rule(*path).first;
            const std::string text = detail::text_of(detail::member(&rule, "organizer"));
            organizer = "主催：" + (text.empty() ? std::string("未登録") : text);
        } else {
            organizer = "主催：未登録";
        }
    });
    organizer_->setText(qt_text(failure ? std::string("主催情報を読み込めません。") : organizer));
    // 2
    drop_result();
    // 3
    set_label(host_.manual() ? "その他のコンテスト：得点・マルチは自動計算しません。出力上は0扱いになり、提出"
                               "前に手動確認が必要です。"
                             : "計算待ち…");
    // 4
    debounce_->start();
}

void ScorePane::calculate() {
    // 1
    drop_result();
    // 2
    const Selection* selection = host_.selection();
    // This return and the next leave result_ empty, so advance() cannot pass on them.
    if (selection == nullptr) {
        set_label("対象交信を選択してください。");
        return;
    }
    const bool manual = host_.manual();
    const std::optional<fs::path> chosen = manual ? std::nullopt : host_.chosen_rule();
    if (!manual && !chosen) {
        set_label("対象交信とルールを選択してください。");
        return;
    }
    // File reads, checks and scoring all run inside this guard, so a failure in any of them ends
    // in fail() and does not escape into the timer's signal.
    const auto failure = app::logic::failure_of([&] {
        // 3
        check_logs();
        // 4
        Document rule;
        // Both stay empty for a manual contest, which is why advance() has no rule file to check
        // there.
        std::optional<store::storage::Snapshot> snapshot;
        std::optional<fs::path> path;
        if (manual) {
            rule = host_.manual_rule();
        } else {
            auto read = host_.read_rule(*chosen);
            rule = std::move(read.first);
            snapshot = std::move(read.second);
            path = chosen;
        }
        // 5
        Entries working = entries(*selection, host_.draft());
        // 6
        if (manual) {
            Score s = manual_score(working);
            finish(std::move(s), std::move(rule), std::nullopt, std::nullopt, true);
            return;
        }
        // A selection of exactly the limit is still scored at once; one row more goes stepwise.
        if (selection->rows.size() > score_page::AT_ONCE_LIMIT) {
            // The lambda returns without a failure while result_ is still empty; the last
            // score_chunk() fills it.
            job_ = std::make_unique<Job>(std::move(rule), std::move(snapshot), std::move(path),
                                         std::move(working), host_.event_context());
            set_label(score_page::progress_text(0, selection->rows.size()));
            step_timer_->start();
            return;
        }
        const Document context = host_.event_context();
        Score s = score(rule, working, &context);
        finish(std::move(s), std::move(rule), std::move(snapshot), std::move(path), false);
    });
    // 8
    if (failure) fail(failure->message);
}

void ScorePane::finish(Score s, Document rule, std::optional<store::storage::Snapshot> snapshot,
                       std::optional<fs::path> path, bool manual) {
    // 7
    const std::size_t pending = pending_count();
    // Unconfirmed rows take the total away before the text is made, so the label and the stored
    // result agree.
    if (pending != 0) s.total.reset();
    const Selection* selection = host_.selection();
    if (manual) {
        set_label(score_page::manual_result_text(selection != nullptr ? selection->rows.size() : 0, pending));
    } else {
        const auto text = score_page::score_result_text(s, pending);
        set_label(text.text, text.rich);
    }
    // Moved only after the text was built from s; from here on the view must use *result_.
    result_ = std::move(s);
    rule_ = std::move(rule);
    rule_snapshot_ = std::move(snapshot);
    rule_path_ = std::move(path);
    if (selection != nullptr) view_->set_result(*selection, *result_, host_.draft());
}

void ScorePane::fail(const std::string& message) {
    result_.reset();
    set_label("集計できません: " + message);
}

void ScorePane::cancel_score() {
    // Timer and job go together, so no tick is left to work on a discarded run.
    step_timer_->stop();
    job_.reset();
}

void ScorePane::score_chunk() {
    if (!job_) {
        step_timer_->stop();
        return;
    }
    const auto failure = app::logic::failure_of([&] {
        // A step yields either the number of rows done so far, shown as progress, or the final
        // Score.
        auto step = job_->steps.step();
        if (const auto* done = std::get_if<std::size_t>(&step)) {
            const Selection* selection = host_.selection();
            set_label(score_page::progress_text(*done, selection != nullptr ? selection->rows.size() : 0));
            return;
        }
        step_timer_->stop();
        // Emptying job_ first means the pane no longer counts as scoring, whether the checks below
        // pass or throw. Moving the pointer leaves the Job at its address, so what the stepper
        // refers to stays valid.
        const std::unique_ptr<Job> job = std::move(job_);
        // The run spanned many turns of the event loop, so the rule file and the logs are checked
        // again before the score is accepted.
        if (job->snapshot && job->path) job->snapshot->check(*job->path);
        check_logs();
        finish(std::get<Score>(std::move(step)), std::move(job->rule), std::move(job->snapshot),
               std::move(job->path), false);
    });
    // The failure may come from the step itself, with job_ still set, or from the later checks,
    // with it already moved out; the reset covers both.
    if (failure) {
        step_timer_->stop();
        job_.reset();
        fail(failure->message);
    }
}

void ScorePane::advance() {
    // 1
    if (job_) throw std::invalid_argument("採点中です。完了をお待ちください。");
    // 2
    if (!result_) {
        // Stops a waiting timeout from discarding the result computed here and calculating again.
        debounce_->stop();
        // calculate() turns its failures into label text, so here they show only as a missing
        // result_.
        calculate();
    } else {
        // An existing result is reused without scoring again, provided its rule file and the logs
        // still match their snapshots.
        if (rule_snapshot_ && rule_path_) rule_snapshot_->check(*rule_path_);
        check_logs();
    }
    // 3
    if (!result_)
        throw std::invalid_argument(
            "採点結果を作成できません。対象ログ・参加部門・交信ナンバーを確認してください。");
    // 4
    if (auto refusal = score_page::advance_refusal(*result_, pending_count()))
        throw std::invalid_argument(*refusal);
}

}  // namespace kavlo::contest
