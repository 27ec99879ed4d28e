#pragma once
// The contest profiles "nara" (licence-year exchange, tail × year multipliers), "kyoto" (region code
// with initials or registration number, newcomer factor rounded up at the end) and "saitama" (the
// other station's mode decides CW or phone points). Each hook returns at once for any other profile.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/rule_document.h"
#include "contest/working_entries.h"
#include "store/kit/decimal.h"

namespace kavlo::contest {
struct EventCategory;
struct Score;
struct WorkingRow;
}  // namespace kavlo::contest

namespace kavlo::contest::nara_kyoto_saitama_profiles {

// A Kyoto number: (region code, initials or registration number) by the event's `local_a` and
// `local_b`; a value error when it does not read.
std::pair<std::string, std::string> kyoto_number(const Document& event, std::string_view number);
// The Kyoto row rules (after the report check): regions, inside/outside, points.
void prepare_kyoto(const Document& event, EventCategory& category, WorkingRow& row, const Document& context);
// The newcomer factor, exact; a value error when the declarations allow none.
store::kit::Decimal kyoto_factor(const EventCategory& category, const Document& context);

// The rule's own checks of these profiles (a value error with the message): "nara" needs the
// multiplier sets `tail` and `year`, "kyoto" the code lists `local_a` and `local_b`, "saitama" `local_a`.
void validate(const Document& rule);

// The row hook: annotates the row or raises a value error (the row then is an event error).
void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document& context);

// The finish hook: "kyoto" factor and rounding, "nara" multipliers and total.
void finish(EventCategory& category, const std::vector<WorkingRow>& rows, Score& result,
            std::vector<std::string>& problems);

// The info hook: the "nara" operator-kind checks; the info comes back unchanged, or a value error.
Document submission_info(const Document& rule, const Document* context, const Document& info,
                         const Entries& entries);

}  // namespace kavlo::contest::nara_kyoto_saitama_profiles
