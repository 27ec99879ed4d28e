#pragma once
// The MODE column as the entry pages show it: a main mode and an optional free qualifier ("Sub").

#include <string>
#include <string_view>

namespace kavlo::store::logfile::mode_text {

struct ModeParts {
    std::string main;
    std::string qualifier;
    bool operator==(const ModeParts&) const = default;
};

// "FT8 ABC" -> ("FT8", "ABC"); "VARA FM 9600 TEST" -> ("VARA FM 9600", "TEST"); "VARA HF" stays
// whole; a text that begins with no known name stays whole. The main part keeps its letter case.
ModeParts split_mode_value(std::string_view value);

// Main and qualifier trimmed and joined by one blank when use_qualifier is on and both are
// non-empty; otherwise the trimmed main alone.
std::string combine_mode_value(std::string_view main, std::string_view qualifier = {},
                               bool use_qualifier = true);

}  // namespace kavlo::store::logfile::mode_text
