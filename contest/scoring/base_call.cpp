/*
 * Cuts a trimmed, upper-cased callsign at its slashes, tests each part with `is_base` and returns
 * a copy of the one that fits, or throws when none or several do.
 */
#include "contest/scoring/base_call.h"

#include <stdexcept>

#include "store/kit/text.h"

namespace kavlo::contest {
namespace {

bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [A-Z0-9]*[0-9][A-Z]{1,4} over the whole part.
bool is_base(std::string_view part) {
    std::size_t letters = 0;
    while (letters < part.size() && is_letter(part[part.size() - 1 - letters])) ++letters;
    // A part of letters alone, such as QRP, must leave here, or the index on the next line would
    // wrap below zero; an empty part leaves with no letters counted.
    if (letters < 1 || letters > 4 || letters == part.size()) return false;
    if (!is_digit(part[part.size() - 1 - letters])) return false;
    for (char c : part) {
        if (!is_letter(c) && !is_digit(c)) return false;
    }
    return true;
}

}  // namespace

std::string base_call(std::string_view call) {
    const std::string upper = store::kit::text::to_upper(store::kit::text::trim(call));
    std::string_view rest = upper;
    std::string_view found;
    int count = 0;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (is_base(part)) {
            found = part;
            ++count;
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Even the same part twice, as in JE7QWX/JE7QWX, counts two.
    if (count != 1) throw std::invalid_argument(std::string(BASE_CALL_MESSAGE));
    return std::string(found);
}

}  // namespace kavlo::contest
