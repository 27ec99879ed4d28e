/*
 * Brings a typed club number to one spelling, then matches that spelling from left to right with a
 * single cursor, so the text checked is the text returned.
 */
#include "contest/club.h"

#include <stdexcept>

#include "store/kit/text.h"

namespace kavlo::contest::club {

namespace text = store::kit::text;

std::string number(std::string_view value, bool optional) {
    const std::string upper = text::to_upper(text::trim(text::nfkc(value)));
    std::string normal;
    for (std::size_t pos = 0; pos < upper.size();) {
        const std::size_t start = pos;
        // Advances pos past a whole code point, since these dashes take several bytes in UTF-8.
        const char32_t cp = text::next_code_point(upper, pos);
        if (cp == 0x2010 || cp == 0x2011 || cp == 0x2013 || cp == 0x2212) {
            normal += '-';
        } else {
            normal.append(upper, start, pos - start);
        }
    }
    if (normal.empty() && optional) return normal;
    // digits [letter] - digits - digits
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < normal.size() && normal[i] >= '0' && normal[i] <= '9') ++i;
        return i > start;
    };
    bool ok = digits();
    if (ok && i < normal.size() && normal[i] >= 'A' && normal[i] <= 'Z') ++i;
    // For 13-1-7 the cursor stops at 2, 4 and 6.
    for (int part = 0; ok && part < 2; ++part) ok = i < normal.size() && normal[i++] == '-' && digits();
    // Leftover text fails too: 13-1-7-2 stops at 6 of 8.
    if (!ok || i != normal.size()) throw std::invalid_argument(std::string(NUMBER_MESSAGE));
    return normal;
}

}  // namespace kavlo::contest::club
