#pragma once
// The contest submission wizard: one modal dialog with five pages, from the choice of a contest to
// the saved submission file. The frame and pages 1 (contest choice) and 2 (target logs) live here;
// page 3 (exchange review) in review_page.h, page 4 (scoring) in scoring_page.h, page 5 (submission)
// in submission_pane.h. The logs are only read: every contest value lives in the in-memory draft and
// dies with the dialog.
//
// Pages 3 to 5 are WizardPage objects (wizard_page.h) built with the ContestWizard this dialog is:
// they read and write its shared state and call its services; the frame calls their
// enter/leave/advance/navigate. Inside this class the score is `ContestWizard::result` (QDialog has a
// result() of its own).

#include <QtCore/QString>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/contest/wizard_page.h"
#include "app/kit/window_geometry.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"
#include "store/search/search.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace kavlo::app::kit {
class Prompter;
}
namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::contest {

class FilterPane;
class RuleStore;
class ReviewPage;
class ScoringPage;
class SubmissionPane;

class ContestDialog : public app::kit::SafeDialog, public ContestWizard {
    Q_OBJECT
  public:
    static constexpr int PAGE_COUNT = 5;

    ContestDialog(store::storage::Repository& repo, std::string own = {}, QWidget* parent = nullptr,
                  std::string activity_name = "コンテスト", std::vector<store::search::Hit> hits = {},
                  app::kit::Prompter* prompter = nullptr);
    ~ContestDialog() override;

    app::kit::Prompter& prompter() const override { return *prompter_; }
    RuleStore* rule_store() const override { return rules_.get(); }
    QPushButton* back_button = nullptr;
    QLabel* status_label = nullptr;

    ReviewPage* review_page() const { return review_; }
    ScoringPage* scoring_page() const { return scoring_; }
    SubmissionPane* submission_pane() const { return submission_; }

    // ---- actions ----
    // The index of the shown page (0 to 4).
    int current_page() const override;
    // Sets the heading, the bottom row and the shown page's own state.
    void navigate() override;
    // The "次へ" and "戻る" of the bottom row.
    void advance();
    void go_back();
    // The status line (plain text).
    void set_status(const QString& text) override;
    QString status() const override;
    // Drops the last score (every change of a contest value does).
    void drop_result() override;
    // Asks page 4 to score again after its debounce (page 4's `schedule`).
    void schedule() override;

    // The contest choice of page 1: a rule path, MANUAL_CONTEST, or empty for the prompt.
    std::string chosen() const;
    bool manual() const override;
    std::optional<ChosenRule> read_chosen_rule() override;
    // The manual rule built from the name and year fields; value failures with the message to show.
    Document manual_rule() const;
    // The event context of the chosen rule, or an empty object.
    Document event_context() const override;
    // Stores a context for the chosen rule (the entry-condition dialog's result).
    void set_event_context(const Document& context) override;
    // (ready, text) of the entry-condition state of page 1.
    std::pair<bool, std::string> condition_state();

    // Page 1 and 2 actions (public for tests and the openers).
    void refresh_rules();
    void filter_contests(const std::optional<std::string>& preferred = std::nullopt);
    void choose_contest();
    void search_own();
    void refresh_logs();
    // Loads the target logs; false when the operator declined the reset question. Failures pass on.
    bool load_targets(bool force);
    void reload_targets();
    void open_conditions() override;

    // Page 1 and 2 widgets, for tests.
    QLineEdit* contest_search = nullptr;
    QComboBox* contest_box = nullptr;
    QLabel* no_rules_note = nullptr;  // shown while the store lists no contest rule
    QLineEdit* manual_name = nullptr;
    QLineEdit* manual_year = nullptr;
    QLabel* format_note = nullptr;
    QPushButton* condition_button = nullptr;
    QLabel* condition_summary = nullptr;
    QGroupBox* overview_group = nullptr;
    QLabel* overview_label = nullptr;
    QLineEdit* own_search = nullptr;
    QComboBox* own_box = nullptr;
    QCheckBox* joint = nullptr;
    QListWidget* log_list = nullptr;
    QLineEdit* start_field = nullptr;
    QLineEdit* end_field = nullptr;
    QLineEdit* remarks_field = nullptr;
    FilterPane* filters = nullptr;
    QLabel* hits_note = nullptr;

  public slots:
    void reject() override;

  private:
    QWidget* build_choice_page();
    QWidget* build_target_page();
    void set_formats(const std::vector<std::string>& formats, bool manual, const QString& note);
    void set_note(const QString& note);
    void refresh_condition_row();
    void fill_overview(const Document* rule);
    void fill_period(const Document& rule);
    TargetScope current_scope() const;
    bool load_hits(bool force);
    void take_selection(Selection fresh, TargetScope scope);
    void show_page(int index);
    void stop_scoring();

    std::unique_ptr<app::kit::Prompter> own_prompter_;
    app::kit::Prompter* prompter_ = nullptr;
    std::unique_ptr<RuleStore> rules_;
    QLabel* heading_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QFormLayout* choice_form_ = nullptr;
    QWidget* target_form_ = nullptr;
    std::vector<WizardPage*> pages_;  // pages 3 to 5 (indices 2 to 4), null for 1 and 2
    std::vector<std::vector<QPushButton*>> page_buttons_;
    ReviewPage* review_ = nullptr;
    ScoringPage* scoring_ = nullptr;
    SubmissionPane* submission_ = nullptr;
    int matches_ = 0;
    bool proposed_with_load_ = false;  // the last load_targets proposed the received numbers itself
};

}  // namespace kavlo::contest
