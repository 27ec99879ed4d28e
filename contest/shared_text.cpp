/*
 * Prints texts to streams, an absent optional one as the word nullopt.
 */
#include "contest/shared_text.h"

#include <ostream>

namespace kavlo::contest {

// A function-local static, so the returned reference outlives the call.
const std::string& SharedText::empty_string() noexcept {
    static const std::string none;
    return none;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
    return text ? out << *text : out << "nullopt";
}

}  // namespace kavlo::contest
