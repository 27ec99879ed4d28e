#pragma once
// Page 5 of the contest wizard: the submission fields and the saved file.

#include "app/contest/wizard_page.h"

namespace kavlo::contest {

class SubmissionPane : public WizardPage {
  public:
    explicit SubmissionPane(ContestWizard& wizard);

    std::vector<QPushButton*> bottom_buttons() override;
    void enter() override { set_context(); }
    // Takes the wizard's rule, score, scope and format into the forms.
    void set_context();

  private:
    QPushButton* prepare_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace kavlo::contest
