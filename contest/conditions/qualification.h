#pragma once
// The entry qualifications of a category: its optional `qualification` object (ages, a licence-date
// window, YL or young operators, every operator's age), its per-band power caps `power_by_band` and
// the flags that put the operator list into the summary comments. The checked values are only the
// entrant's declarations in the event context; stored logs are never read for them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/rule_document.h"

namespace kavlo::contest::qualification {

inline constexpr std::string_view DATE_FORMAT_MESSAGE = "局免許年月日はYYYY-MM-DDで入力してください。";

// A calendar date written "YYYY-MM-DD" in ASCII digits; anything else, a day that does not exist
// included, is a value error DATE_FORMAT_MESSAGE.
std::chrono::year_month_day date_value(const Document& value);
std::chrono::year_month_day date_value(std::string_view value);

// The `qualification` object of a category; a value error with the first failing check's message.
void validate_qualification(const Document& qualification);

// The operator list of the qualification pane: one "callsign or name / age" per line, cut at the
// last " / " (NFKC first; blank lines skipped but counted). An array of {name, age}; a value error
// naming the first bad line.
Document operators(std::string_view text);

// "JF9XQA (18歳) JF9XQB (50歳)": each operator's name and age, joined by blanks.
std::string operator_text(const Document& operators);

// The problems of the declared values against the category's qualification; empty when satisfied.
std::vector<std::string> check_qualification(const Document& category, const Document* context);

// The power in watts for a contact on `band`: the category's cap for the band checked against the
// context's per-band and overall power; without a cap for the band, the overall power unchecked
// (nullopt when it is no number). A value error with the message for the contact's row.
std::optional<double> band_power(const Document& category, const Document* context, std::string_view band);

// A JARL summary's age, licence date and operator list against the declared values; a value error.
void qualification_submission(const Document& category, const Document* context, const Document& fields,
                              std::string_view format);

// The submission fields with the qualification's comment lines appended to `comments` (age,
// licence date, YL or birth date, operator list); a value error when the declarations fail.
Document submission_comments(const Document& rule, const Document* context, const Document& fields);

}  // namespace kavlo::contest::qualification
