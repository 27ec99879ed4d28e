#pragma once
// The values an entrant declares that several checks read alike: the strict calendar date, the age on
// a reference date, and the tolerant base callsign (a guest operator's or a portable call compared
// with the station's own).

#include <chrono>
#include <string>
#include <string_view>

namespace kavlo::contest::declared {

inline constexpr std::string_view DATE_MESSAGE = "生年月日・基準日はYYYY-MM-DDで入力してください。";

// "YYYY-MM-DD" naming a real date; else a value error DATE_MESSAGE.
std::chrono::year_month_day date(std::string_view value);
// Completed years from birth to reference (a birthday on the reference date counts as reached); a
// birth after the reference: "生年月日が運用日より後です。".
int age_at(std::string_view birth, std::string_view reference);
// The callsign without one trailing "/digit", "/P" or "/JD1" (trimmed, upper-cased); never fails. Not
// the strict base callsign of base_call.h.
std::string tolerant_base_call(std::string_view call);

}  // namespace kavlo::contest::declared
