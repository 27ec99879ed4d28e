#pragma once
// The in-contest award requests of the submission page's JARL forms: one tick box per award of the
// rule's event, showing how far the target contacts reach it and enabled only when it is reached. The
// ticked identifiers become the submission's `award_requests`; the pane never changes a log or the
// comment field.

#include <QtWidgets/QScrollArea>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/contest/wizard_page.h"

class QCheckBox;

namespace kavlo::contest {

class AwardPane : public QScrollArea {
  public:
    // The empty, hidden pane; `changed` runs whenever a box is ticked or unticked.
    explicit AwardPane(std::function<void()> changed, QWidget* parent = nullptr);

    // The identifiers of the ticked boxes in award order (none while the pane shows no award).
    std::vector<std::string> requests() const;

    // Rebuilds the boxes for the wizard's rule, target contacts, draft, entry conditions and target
    // scope. Ticks are kept only while the rule, its year, the scope, the category and the submission
    // purpose stay the same, and only for awards still reached. The judgement runs behind the busy
    // dialog; its failure passes on.
    void refresh(const Document& rule, const Selection& selection, const Draft& draft,
                 const Document& context, const std::optional<TargetScope>& scope);

    // The tick boxes in award order, with their award identifiers (what tests read and drive).
    const std::vector<std::pair<std::string, QCheckBox*>>& checks() const { return checks_; }

  private:
    using Key = std::tuple<std::string, std::string, std::optional<TargetScope>, std::string, std::string>;

    std::function<void()> changed_;
    std::vector<std::pair<std::string, QCheckBox*>> checks_;
    std::optional<Key> scope_;
};

}  // namespace kavlo::contest
