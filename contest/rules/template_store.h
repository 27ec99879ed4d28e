#pragma once
// The store of Cabrillo template files: the rule store over config/templates/cabrillo, reading and
// writing templates instead of rules. It seeds the shipped templates (no migration), keeps no catalog,
// and lists, reads and saves with history copies and the messages of the rule store. The main window
// builds it once at start, beside the rule store.

#include <filesystem>

#include "contest/rules/rule_store.h"

namespace kavlo::contest {

class TemplateStore : public RuleStore {
  public:
    // Makes the root absolute and seeds the shipped templates; seeding failures pass on.
    explicit TemplateStore(const std::filesystem::path& root);
};

}  // namespace kavlo::contest
