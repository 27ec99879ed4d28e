#pragma once
// The event's `power_by_operation`: one power cap for operation from the usual station
// ("stationary") and one for portable operation ("portable"), and the entrant's statement of which
// applies. The statement is the entrant's; nothing checks where the station was.

#include <string_view>

#include "contest/rules/rule_document.h"

namespace kavlo::contest::operation_power {

// The section; a value error with the first failing check's message.
void validate(const Document& section);

// The declared kind and power against the section (nothing without a section); a value error.
void check(const Document& event, const Document* context);

// The submission's portable flag, own callsign and operating place against the declared kind, after
// `check`; nothing without a section.
void check_submission(const Document& event, const Document* context, const Document& fields,
                      std::string_view own);

}  // namespace kavlo::contest::operation_power
