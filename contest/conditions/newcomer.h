#pragma once
// The event's `newcomer_claim`: an organiser's souvenir or award for newly licensed stations that the
// entrant may request on the JARL summary. A request adds one sentence to the comments; the category
// and the score stay as they are.

#include "contest/rules/rule_document.h"

namespace kavlo::contest::newcomer {

// The claim of `event`; a value error with the first failing check's message.
void validate(const Document& claim, const Document& event);

// A requested claim against the category, station type and first-licence declarations; nothing when
// the event has no claim or it is not requested; a value error otherwise.
void check(const Document& event, const Document& category, const Document* context);

// `check`, then the claim sentence appended to `comments` when requested.
Document submission_info(const Document& rule, const Document* context, const Document& fields);

}  // namespace kavlo::contest::newcomer
