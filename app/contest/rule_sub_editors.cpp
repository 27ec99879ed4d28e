/*
 * Supplies the real dialogs behind the sub-editor entries. The three editing entries run a dialog
 * on the stack and return its edited value, while the pack entry runs the installer and returns
 * nothing.
 */
#include "app/contest/rule_sub_editors.h"

#include "app/contest/category_rules_ui.h"
#include "app/contest/rule_pack_ui.h"
#include "app/contest/scoring_ui.h"
#include "app/kit/input_guard.h"

namespace kavlo::contest {

RuleSubEditors default_sub_editors() {
    RuleSubEditors editors;
    editors.scoring = [](const Document& section, QWidget* parent) -> std::optional<Document> {
        ScoringDialog dialog(section, parent);
        // Returning no value keeps a cancelled dialog distinct from an accepted one whose document
        // is empty.
        if (app::kit::exec_dialog(dialog) != QDialog::Accepted) return std::nullopt;
        return dialog.value;
    };
    editors.extraction = [](const Document& rules, QWidget* parent) -> std::optional<Document> {
        ExtractionDialog dialog(rules, parent);
        if (app::kit::exec_dialog(dialog) != QDialog::Accepted) return std::nullopt;
        return dialog.rules;
    };
    editors.categories = [](const Document& event, QWidget* parent) -> std::optional<Document> {
        CategoryRulesDialog dialog(event, parent);
        if (app::kit::exec_dialog(dialog) != QDialog::Accepted) return std::nullopt;
        return dialog.value;
    };
    editors.install_pack = [](RuleStore& store, const std::filesystem::path& zip,
                              app::kit::Prompter& prompter, QWidget* parent) {
        // A preview failure thrown here passes through the std::function to its caller, before
        // exec_dialog is reached.
        RulePackDialog dialog(store, zip, prompter, parent);
        // The dialog's result is dropped, so the caller cannot tell whether anything was
        // installed.
        app::kit::exec_dialog(dialog);
    };
    return editors;
}

}  // namespace kavlo::contest
