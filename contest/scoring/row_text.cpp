/*
 * Writes row texts to a stream as their plain, unquoted strings.
 */
#include "contest/scoring/row_text.h"

#include <ostream>

namespace kavlo::contest {

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

// An absent text prints nullopt, while a present but empty one prints no characters.
std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
    return text ? out << *text : out << "nullopt";
}

}  // namespace kavlo::contest
