#pragma once
// The event's in-contest `awards` (working a number of region codes of a numbered-region exchange):
// the check of the section. Their judgement and request are in submission/award_judging.h.

#include "contest/rules/rule_document.h"

namespace kavlo::contest::award_requests {

// The event's award list; a value error with the first failing check's message.
void validate_awards(const Document& awards, const Document& event);

}  // namespace kavlo::contest::award_requests
