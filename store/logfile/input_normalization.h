#pragma once
// Normalisers of machine-oriented entry fields. Free Japanese text never goes through these.

#include <string>
#include <string_view>
#include <utility>

namespace kavlo::store::logfile {

std::string nfkc(std::string_view value);
// nfkc, trimmed, U+2212 MINUS SIGN -> "-", upper-cased when asked.
std::string machine_text(std::string_view value, bool upper = false);
std::string callsign(std::string_view value);
// The live filter of callsign entry fields: keeps only A-Z, 0-9 and "/".
std::string amateur_callsign_entry(std::string_view value);
// "YYYY-MM-DD"; std::invalid_argument with the message shown to the user.
std::string date_text(std::string_view value);
// "HH:MM"; std::invalid_argument with the message shown to the user.
std::string time_text(std::string_view value);
std::string jccjcg_code(std::string_view value);
// (kind, code): kind is "JCC", "JCG" or empty.
std::pair<std::string, std::string> jccjcg_parts(std::string_view value);

}  // namespace kavlo::store::logfile
