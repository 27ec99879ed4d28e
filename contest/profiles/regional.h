#pragma once
// The regional extension of an event: rules of regional contests that no general scoring setting
// expresses (contacts between two outside stations, fixed points and multiplier numbers by received
// number, quotas of stations from named regions, distinct real operators, band groups, declarations,
// several categories submitted together, the CW award), the highest-points duplicate choice, and the
// comment lines of a submission. Its validation ends with the profiles' (profiles.h), and its entry
// check begins with theirs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/event_section.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/profile_hooks.h"
#include "contest/scoring/working_row.h"

namespace kavlo::contest::regional {

// The event's `regional` and every category's `regional`; a value error with the first failing check.
void validate(const Document& event);

// The MHz of a band as rules and entrants write it: digits with at most one inner dot ("7", "1.9",
// "430"), "G" after them for gigahertz ("10G", "2.4G"); nullopt for anything else ("7.", ".5", "", "7M").
std::optional<double> band_megahertz(std::string_view band);

// A declared band list: split at runs of commas, "、" and white space; empty pieces dropped.
std::vector<std::string> bands_value(std::string_view text);

// check_context, Rows, finish and highest: see contest/scoring/profile_hooks.h (the pipeline calls them).

// The submission fields with the regional comment lines added; a value error when the entry-level
// check finds anything.
Document submission_info(const Document& rule, const Document* context, const Document& info,
                         const Entries& entries);

}  // namespace kavlo::contest::regional
