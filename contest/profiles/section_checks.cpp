// The table of the rule sections' checks that the whole-rule validation calls from below
// (contest/rules/section_checks.h): every floor it reaches stands at or below this one.

#include "contest/rules/section_checks.h"

#include "contest/conditions/condition_sections.h"
#include "contest/profiles/profiles.h"
#include "contest/profiles/regional.h"
#include "contest/scoring/exchange.h"
#include "contest/scoring/multiplier_sets.h"

namespace kavlo::contest {

const SectionChecks& section_checks() {
    static const SectionChecks checks{
        .conditions = condition_sections(),
        .exchange = validate_exchange,
        .scoring = validate_scoring,
        .regional = regional::validate,
        .rule = profiles::validate_rule,
    };
    return checks;
}

}  // namespace kavlo::contest
