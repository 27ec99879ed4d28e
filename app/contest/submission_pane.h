#pragma once
// Page 5 of the contest wizard: the submission form of the chosen format (the JARL summary sheet, a
// Cabrillo template's headers, the zLog hand-over), the plan built and previewed in a worker, the file
// saved under a name that never replaces another, and the submitter fields remembered after a save.
// The page reads the wizard's state (ContestWizard) and never changes a log.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/contest/wizard_page.h"
#include "contest/submission/bundle.h"
#include "contest/submission/clubs.h"
#include "contest/submission/contest_export.h"

class QFormLayout;
class QLabel;
class QLineEdit;
class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace kavlo::contest {

class AwardPane;
class TemplateStore;

class SubmissionPane : public WizardPage {
  public:
    explicit SubmissionPane(ContestWizard& wizard);
    ~SubmissionPane() override;

    // The wizard places these two in its bottom row, on page 5 only.
    QPushButton* prepare_button;
    QPushButton* save_button;
    std::vector<QPushButton*> bottom_buttons() override { return {prepare_button, save_button}; }
    // Entering the page takes the wizard's state into the form; a failure goes to the status line.
    void enter() override;

    // Called on every move from page 4 to page 5; a failure passes to the wizard.
    void set_context();
    void invalidate();
    void set_status(const QString& text, bool error);
    void prepare();
    void write();
    void add_bundle();
    void preview_bundle();
    void clear_bundle();
    void browse();

    // The submission fields of the form shown.
    Fields info() const;

    // What tests read and drive.
    QWidget* field(std::string_view key) const;
    QTabWidget* tabs() const { return tabs_; }
    QLineEdit* folder_field() const { return folder_; }
    QPlainTextEdit* preview() const { return preview_; }
    QLabel* status_label() const { return status_; }
    QLabel* overview_label() const { return overview_; }
    QLabel* score_label() const { return score_; }
    QLabel* organizer_label() const { return organizer_; }
    QLabel* club_caption() const { return club_caption_; }
    AwardPane* award_pane() const { return awards_; }
    QComboBox* template_box() const { return template_box_; }
    QLineEdit* template_search() const { return template_search_; }
    bool prepared() const { return prepared_.has_value(); }

  private:
    // Form building blocks.
    QFormLayout* tab(const QString& name);
    QLabel* form_label(std::string_view label) const;
    QWidget* add_field(QFormLayout* form, const std::string& key, std::string_view label,
                       const Fields& initial, bool multi_line = false);
    QWidget* add_checkbox(QFormLayout* form, const std::string& key, std::string_view label);
    QWidget* add_select(QFormLayout* form, const std::string& key, std::string_view label,
                        const std::vector<std::string>& entries, bool editable, const std::string& initial);
    void build_jarl(const std::string& variant);
    void build_cabrillo();
    void build_zlog();
    void setup_clubs(QFormLayout* form);
    void update_club();
    void use_club();
    void search_clubs();
    void refresh_templates();
    void load_template();
    // Cabrillo tag -> value the chosen category implies, for the template `templ` (see the source).
    std::vector<std::pair<std::string, std::string>> expected_template_headers(const Document& templ) const;
    // Chooses the template made for the scored rule unless one made for it is chosen already.
    void pick_rule_template();
    // Writes the headers the chosen category implies into the fields that are empty or still hold
    // what the page itself last wrote there.
    void fill_implied_headers();
    void manage_templates();
    TemplateStore& template_store();

    void set_text(std::string_view key, const std::string& value);
    void set_tick(std::string_view key, bool value);
    std::string text_of_field(std::string_view key) const;
    Fields remembered(std::string_view kind) const;
    // Runs a step of a button: its user-facing failure becomes an error status.
    template <class Step>
    bool attempt(Step&& step);

    std::string format_name() const;
    std::string own_call() const;
    const Selection* target() const;
    const Document* scored_rule() const;
    const Score* result() const;

    std::optional<ContestPlan> prepared_;
    std::string current_format_;
    std::vector<std::pair<std::string, QWidget*>> fields_;
    std::map<std::string, Fields> cache_;
    QString carried_contest_;  // the manual contest's name last carried into the contest field
    std::optional<Document> template_;
    std::optional<store::storage::Snapshot> template_snapshot_;
    std::string template_path_;
    bool loading_ = false;
    std::optional<std::pair<std::string, std::optional<TargetScope>>> last_context_;
    std::vector<bundle::SetItem> bundle_items_;
    std::optional<clubs::ClubMaster> club_master_;
    std::optional<clubs::Club> club_match_;
    std::string club_auto_;
    std::string categoryname_auto_;
    std::string callsign_auto_;
    std::map<std::string, std::string> headers_auto_;  // Cabrillo tag -> the implied value last written
    std::optional<SubmitProfiles> profiles_;
    std::unique_ptr<TemplateStore> templates_;

    QTabWidget* tabs_;
    QLabel* overview_;
    QLabel* score_;
    QLabel* organizer_;
    AwardPane* awards_;
    QPlainTextEdit* preview_;
    QLineEdit* folder_;
    QWidget* bundle_row_;
    QLabel* status_;
    QLabel* club_caption_ = nullptr;
    QPushButton* club_search_ = nullptr;
    QPushButton* club_use_ = nullptr;
    QLineEdit* template_search_ = nullptr;
    QComboBox* template_box_ = nullptr;
    QLabel* template_note_ = nullptr;
    QFormLayout* template_form_ = nullptr;
};

}  // namespace kavlo::contest
