/*
 * All behaviour comes from RuleStore: the constructor only passes a Kind with the template folder
 * and codec, and with catalog, migration and contest data left out.
 */
#include "contest/rules/template_store.h"

#include <nlohmann/json.hpp>

#include "contest/rules/cabrillo_template.h"

namespace kavlo::contest {

TemplateStore::TemplateStore(const std::filesystem::path& root)
    : RuleStore(root, Kind{"config/templates/cabrillo",
                           false,
                           cabrillo_template::loads,
                           cabrillo_template::dumps,
                           {},
                           false}) {}

}  // namespace kavlo::contest
