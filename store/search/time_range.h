#pragma once
// Partial date-time range fields: the user types any leading part of "YYYYMMDDhhmmss" (JST) and the
// start side expands to the beginning of that period, the end side to its end. Callers compare contact
// stamps (date digits, time digits, "00") with these 14-digit boundaries as text, inclusive at both ends.

#include <optional>
#include <string>
#include <string_view>

#include "store/logfile/model.h"

namespace kavlo::store::search {

inline constexpr int MAX_BOUNDARY_DIGITS = 14;

// NFKC of the text, trimmed (an empty text stands for an absent value).
std::string normalize_prefix(std::string_view value);

// The 14-digit boundary of the period the prefix names, or empty text (unbounded) for an empty value.
// `upper` false gives the period's first second, true its last; `max_digits` (1 to 14) caps how many
// digits the user may type. Odd lengths are filled as text ("0"s or "9"s) and need not be real moments.
// std::invalid_argument with the message to show.
std::string prefix_boundary(std::string_view value, bool upper = false, int max_digits = MAX_BOUNDARY_DIGITS);

// The boundary as a plain date and time (no zone; callers read it as JST), or nullopt for an empty value.
// An odd-length boundary that names no real moment fails as an invalid value.
std::optional<logfile::DateTime> boundary_datetime(std::string_view value, bool upper = false,
                                                   int max_digits = MAX_BOUNDARY_DIGITS);

// The input hint: the first `max_digits` characters of "YYYYMMDDhhmmss" and
// "・先頭だけでも可（空欄は制限なし）".
std::string help_text(int max_digits = MAX_BOUNDARY_DIGITS);

// A true/false switch is no digit count; these keep one from converting silently.
std::string prefix_boundary(std::string_view, bool, bool) = delete;
std::optional<logfile::DateTime> boundary_datetime(std::string_view, bool, bool) = delete;
std::string help_text(bool) = delete;

}  // namespace kavlo::store::search
