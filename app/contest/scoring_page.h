#pragma once
// Page 4 of the contest wizard: scoring and its evidence.

#include "app/contest/wizard_page.h"
#include "contest/working_entries.h"

namespace kavlo::contest {

class ScoringPage : public WizardPage {
  public:
    explicit ScoringPage(ContestWizard& wizard);

    // Scores again after the debounce; stops a running stepwise score first.
    void schedule();
    // Stops the stepwise score and the debounce (on "戻る", on close).
    void stop();
    void calculate();
    void update_details_draft(Draft draft);
};

}  // namespace kavlo::contest
