#include "app/contest/submission_pane.h"

#include <QtWidgets/QPushButton>

#include "app/contest/wizard_page.h"
#include "app/kit/dialog_buttons.h"

namespace kavlo::contest {

SubmissionPane::SubmissionPane(ContestWizard& wizard) : WizardPage(wizard) {
    prepare_ = app::kit::button(QStringLiteral("入力内容を確認"), [] {});
    save_ = app::kit::button(QStringLiteral("ファイルを保存"), [] {});
}

std::vector<QPushButton*> SubmissionPane::bottom_buttons() { return {prepare_, save_}; }

void SubmissionPane::set_context() {}

}  // namespace kavlo::contest
