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

}  // namespace kavlo::contest::submission_scope
