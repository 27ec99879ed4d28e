#pragma once
// Page 4 of the contest wizard: the contacts chosen on page 3 scored with the chosen rule and the
// entrant's entry conditions, the result with its breakdown, and one evidence row per contact.
// Scoring is debounced (50 ms) and runs in the GUI thread; above 1,000 contacts it runs stepwise, a
// hundred entries per turn of the event loop, and any change, "戻る" or closing abandons the run with
// all its partial work. The score, its rule, snapshot and path go into the wizard's state.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/contest/wizard_page.h"
#include "contest/scoring/scoring.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace kavlo::contest {

class ScoreView;

class ScoringPage : public WizardPage {
  public:
    explicit ScoringPage(ContestWizard& wizard);
    ~ScoringPage() override;

    // Ask for a new score after the debounce; score now; abandon a stepwise run; one step of it.
    void schedule();
    void calculate();
    void cancel_score();
    void score_chunk();
    // "戻る" and closing: the run and the waiting debounce stop, the result stays.
    void stop();
    // "不足情報（GL・TX等）を補完…": the details dialog over a copy of the draft, taken when accepted.
    void open_details();
    // The details dialog's draft: a changed transmitter drops the timing whole-history confirmation of
    // every stored entry condition.
    void update_details_draft(Draft draft);
    bool scoring() const { return static_cast<bool>(job_); }

    void navigate() override;
    // "確認して次へ": a failure with the message when the page may not be left.
    bool advance() override;
    void leave() override { stop(); }

    // The rule row's two buttons: the entry conditions and the per-contact details.
    QPushButton* conditions_button;
    QPushButton* details_button;

    // What tests read.
    QLabel* result_label() const { return result_label_; }
    QLabel* organizer_label() const { return organizer_; }
    ScoreView* view() const { return view_; }

  private:
    struct Job;
    void set_label(const std::string& text, bool rich = false);
    void drop();
    void finish(Score score, Document rule, std::optional<store::storage::Snapshot> snapshot,
                std::optional<std::string> path, bool manual);
    void fail(const std::string& message);
    std::size_t pending_count() const;
    void check_logs() const;
    void keep_in_sight(QWidget* widget);

    std::unique_ptr<Job> job_;
    QTimer* debounce_;
    QTimer* step_timer_;
    QLabel* organizer_;
    QLabel* result_label_;
    QScrollArea* head_area_;
    ScoreView* view_;
};

}  // namespace kavlo::contest
