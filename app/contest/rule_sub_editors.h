#pragma once
// The dialogs the rule editor and the rule manager open for what they do not edit themselves: the
// schema-2 scoring section, the first multiplier's extraction rules, the event's category rules and
// the rule-pack installer. Each editor runs modally and gives the accepted value, or none when it was
// cancelled; the installer previews in its constructor, so a failed preview throws before any window.
// Tests put scripted editors in their place.

#include <filesystem>
#include <functional>
#include <optional>

#include "contest/rules/rule_document.h"

class QWidget;

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::contest {

class RuleStore;

struct RuleSubEditors {
    using Edit = std::function<std::optional<Document>(const Document& value, QWidget* parent)>;
    Edit scoring;     // the `scoring` section -> the validated new section
    Edit extraction;  // the `multi1` `rules` list -> the edited list
    Edit categories;  // the `event` section -> the new section
    std::function<void(RuleStore& store, const std::filesystem::path& zip, app::kit::Prompter& prompter,
                       QWidget* parent)>
        install_pack;
};

// The program's dialogs. An empty entry (a test's choice) disables the button that would open it.
RuleSubEditors default_sub_editors();

}  // namespace kavlo::contest
