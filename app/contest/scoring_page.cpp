#include "app/contest/scoring_page.h"

#include "app/contest/wizard_page.h"

namespace kavlo::contest {

ScoringPage::ScoringPage(ContestWizard& wizard) : WizardPage(wizard) {}

void ScoringPage::schedule() {}

void ScoringPage::stop() {}

void ScoringPage::calculate() {}

void ScoringPage::update_details_draft(Draft draft) {
    wizard_.draft = std::move(draft);
    wizard_.drop_result();
}

}  // namespace kavlo::contest
