#pragma once
// The league's club contests in a rule and a submission: the `club_entry` settings of an event's
// submission section, and the club-contest declaration a JARL summary carries in its comments.

#include "contest/rules/rule_document.h"

namespace kavlo::contest::club {

// The `club_entry` object of the submission section of `event`; a value error with the first failing
// check's message.
void validate(const Document& club_entry, const Document& event);

// The fields with the club-contest declaration appended to `comments` when the registered club
// number has the area form of the settings and the declared station type takes part; otherwise the
// fields unchanged. Only `comments` ever changes; the cleaning of the club number and name may fail.
Document submission_info(const Document* club_entry, const Document* context, const Document& fields);

}  // namespace kavlo::contest::club
