#pragma once
// The contest profiles "nara" (licence-year exchange, tail × year multipliers), "kyoto" (region code
// with initials or registration number, newcomer factor rounded up at the end) and "saitama" (the
// other station's mode decides CW or phone points). Its hooks are called through the registry of
// profiles.h, second in the row and finish orders and last among the profile modules' info hooks.

#include <string>
#include <vector>

#include "contest/profiles/profiles.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/working_entries.h"
#include "contest/scoring/working_rows.h"

namespace kavlo::contest::nara_kyoto_saitama_profiles {

// The module's slots (registered in profiles.cpp).
extern const profiles::ProfileModule MODULE;

// The event's lists these profiles read: "kyoto" needs `local_a` and `local_b`, "saitama" `local_a`.
void validate(const Document& event);
// The multiplier sets of a "nara" rule: `tail` and `year` (without them its total would be 0 for any
// log). Its module's `validate_rule` slot; a value failure with the message.
void validate_rule(const Document& rule);

void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document& context);
void finish(const Document& event, EventCategory& category, const WorkingRows& rows, Score& result,
            const Document& context, std::vector<std::string>& problems);
// "nara" entries: the operator kind against the submitter's multi-operator setting and list; the
// info comes back unchanged, or a value failure.
Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries& entries);

}  // namespace kavlo::contest::nara_kyoto_saitama_profiles
