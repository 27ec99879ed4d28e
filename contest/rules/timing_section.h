#pragma once
// A category's `timing` section as the rule states it: the operating-time and band-change limits and
// their check. The limits at work on the contacts are scoring's (scoring/timing.h).

#include <cstdint>
#include <string_view>

#include "contest/rules/rule_document.h"

namespace kavlo::contest {

// Unless the value is an integer from `minimum` to 100000: a value error "{name}は整数で指定してください。".
void positive(const Document& value, std::string_view name, std::int64_t minimum = 1);

// A category's `timing` object; a value error with the first failing check's message.
void validate_timing(const Document& timing);

}  // namespace kavlo::contest
