#pragma once
// Which contacts of the contest selection go into the submission file: for a rule that asks for the
// entered category's contacts only, those of its dates, bands and modes; for a few regional rules
// their own fixed narrowing. The source logs are never changed, and within the kept dates, bands and
// modes no contact is dropped for being a duplicate or worth nothing.

#include <optional>

#include "contest/rules/rule_document.h"
#include "contest/scoring/working_entries.h"

namespace kavlo::contest::submission_scope {

// The selection to submit: the same sessions and the kept rows in their order. Adds no failure of its
// own: a row whose values cannot be read stays (scoring reports it).
Selection select(const Selection& selection, const Document& rule, const Draft& draft,
                 const Document* context);

// The same, or nullopt when the rule keeps the whole selection as it is.
std::optional<Selection> narrowed(const Selection& selection, const Document& rule, const Draft& draft,
                                  const Document* context);

// The contest's own contacts, for a file that may hold nothing else (a Cabrillo log): those inside one
// of the event's windows, on a band of that window and of any of its categories, in a mode of any of
// its categories and of the event's band modes. Contacts on the contest's other bands stay, as the
// organisers of single-band categories ask. nullopt when the rule has no event categories or its
// values cannot be read (nothing is left out then); a row whose values cannot be read stays.
std::optional<Selection> contest_rows(const Selection& selection, const Document& rule, const Draft& draft,
                                      const Document* context);

}  // namespace kavlo::contest::submission_scope
