#pragma once
// Three policies every schema-2 rule with an event section relies on, applied to working copies only:
// the submission calendar (the operator's dates for the event windows), the event's band and mode
// aliases with its ambiguous bands, and the filter of confirmation sentences.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/rules/rule_document.h"

namespace kavlo::contest {

// The operator's calendar text (one "start / end" line per event window) read against the event:
// windows {start, end, bands} with zero-padded stamps and the bands of the event's windows.
Document parse(std::string_view text, const Document& event);

// The rule with the context's `calendar_windows` applied: nullopt when the rule itself is to be used
// (no event, no calendar, or already applied), else a marked deep copy with moved windows.
std::optional<Document> working_rule(const Document& rule, const Document* context);

// The `normalization` section and the event's `band_choices`.
void validate_normalization(const Document& normalization);
void validate_choices(const Document& event);

// Band and mode after the event's aliases (trimmed, upper-cased).
std::pair<std::string, std::string> values(const Document& event, std::string_view band,
                                           std::string_view mode);
// The event's family of a working mode, else the mode's own family; nullopt: none.
std::optional<std::string> mode_family(const Document& event, std::string_view mode);
// Band and mode for scoring and export, with the contact's chosen band (the draft's `contest_band`).
std::pair<std::string, std::string> working_values(const Document& event, std::string_view band,
                                                   std::string_view mode, std::string_view chosen = {});

// The confirmation policy.
bool show_confirmation(std::string_view text);
std::vector<std::string> filtered_flags(const std::vector<std::string>& texts);
// The event's, then the category's required flags, then the extra texts, filtered.
std::vector<std::string> active_flags(const Document& event, const Document* category,
                                      const std::vector<std::string>& extra = {});

}  // namespace kavlo::contest
