#pragma once
// Page 4 of the contest wizard: the contacts chosen on page 3 scored with the chosen rule and the
// entrant's entry conditions, the result with its breakdown, and one evidence row per contact.
// Scoring is debounced (50 ms) and runs in the GUI thread; above 1,000 contacts it runs stepwise, a
// hundred entries per turn of the event loop, and any change, "戻る" or closing abandons the run with
// all its partial work. The page reads and changes the wizard's state through ScoringHost.

#include <QtWidgets/QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "contest/scoring.h"
#include "store/storage/guarded_file.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace kavlo::contest {

class ScoreView;

// What the scoring page reads of the wizard.
class ScoringHost {
  public:
    virtual ~ScoringHost() = default;
    virtual const Selection* selection() const = 0;
    virtual const Draft& draft() const = 0;
    // The manual contest is chosen on page 1.
    virtual bool manual() const = 0;
    // The manual contest's rule built from page 1's fields; a value failure when it cannot be built.
    virtual Document manual_rule() const = 0;
    // The registered rule chosen on page 1; none for the prompt and the manual contest.
    virtual std::optional<std::filesystem::path> chosen_rule() const = 0;
    // The rule file read anew, with its snapshot.
    virtual std::pair<Document, store::storage::Snapshot> read_rule(const std::filesystem::path& path) = 0;
    virtual Document event_context() const = 0;
    // The two buttons of the page's rule row.
    virtual void change_entry_conditions() = 0;
    virtual void complete_details() = 0;
};

class ScorePane : public QWidget {
    Q_OBJECT
  public:
    explicit ScorePane(ScoringHost& host, QWidget* parent = nullptr);
    ~ScorePane() override;

    // The last settled or unsettled score and the rule, file and snapshot it was computed with.
    const std::optional<Score>& result() const { return result_; }
    const std::optional<Document>& rule() const { return rule_; }
    const std::optional<std::filesystem::path>& rule_path() const { return rule_path_; }
    const std::optional<store::storage::Snapshot>& rule_snapshot() const { return rule_snapshot_; }

    // Ask for a new score after the debounce; score now; abandon a stepwise run; one step of it.
    void schedule();
    void calculate();
    void cancel_score();
    void score_chunk();
    // Drops the result (a changed draft or target); the next "確認して次へ" scores again.
    void drop_result();
    // "戻る" and closing: the run and the waiting debounce stop, the result stays.
    void stop();
    // The step of "確認して次へ": a value or storage failure with the message when the page may not be
    // left.
    void advance();
    bool scoring() const { return static_cast<bool>(job_); }

    // The page-1 choice shown in the rule box (disabled; the wizard fills it), and the rule row's two
    // buttons, which stay disabled until the entry-condition and details dialogs are there.
    QComboBox* rule_box;
    QPushButton* conditions_button;
    QPushButton* details_button;

    // What tests read.
    QLabel* result_label() const { return result_label_; }
    QLabel* organizer_label() const { return organizer_; }
    ScoreView* view() const { return view_; }

  private:
    struct Job;
    void set_label(const std::string& text, bool rich = false);
    void finish(Score score, Document rule, std::optional<store::storage::Snapshot> snapshot,
                std::optional<std::filesystem::path> path, bool manual);
    void fail(const std::string& message);
    std::size_t pending_count() const;
    void check_logs() const;

    ScoringHost& host_;
    std::optional<Score> result_;
    std::optional<Document> rule_;
    std::optional<std::filesystem::path> rule_path_;
    std::optional<store::storage::Snapshot> rule_snapshot_;
    std::unique_ptr<Job> job_;
    QTimer* debounce_;
    QTimer* step_timer_;
    QLabel* organizer_;
    QLabel* result_label_;
    ScoreView* view_;
};

}  // namespace kavlo::contest
