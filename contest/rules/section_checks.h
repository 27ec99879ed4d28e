#pragma once
// The checks of the rule sections whose rules stand on the contest floors above the rule document:
// the entry conditions by key, the exchange, the scoring section's multiplier sets, the regional
// extension (which ends with its profiles' checks) and the profiles' checks of a whole rule. The
// whole-rule validation (validate, validate_event) calls them through this table and names nothing
// above its own floor. contest/profiles/section_checks.cpp, which stands above every one of them,
// defines the table: a plain function, so every program that validates a rule links it (a
// self-registering object in a static library would be dropped when nothing names it).

#include <functional>
#include <map>
#include <string>

#include "contest/rules/event_section.h"
#include "contest/rules/rule_document.h"

namespace kavlo::contest {

struct SectionChecks {
    // The entry-condition sections of an event, a category or a submission section, by key. A key
    // the event validation asks for and this map lacks is refused with NOT_YET_MESSAGE and the key.
    std::map<std::string, SectionValidator, std::less<>> conditions;
    // Each a value error with the first failing check's message.
    void (*exchange)(const Document& section) = nullptr;  // the event's `exchange`
    void (*scoring)(const Document& section) = nullptr;   // the rule's `scoring`
    void (*regional)(const Document& event) = nullptr;    // the event's and its categories' `regional`
    void (*rule)(const Document& rule) = nullptr;         // the profiles' checks after the event section
};

// The table, made on first use.
const SectionChecks& section_checks();

}  // namespace kavlo::contest
