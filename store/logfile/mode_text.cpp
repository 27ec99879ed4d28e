/*
 * Splits a mode text into a known mode name and a free qualifier, and joins such a pair back with
 * one space.
 */
#include "store/logfile/mode_text.h"

#include "store/kit/text.h"
#include "store/logfile/adif_modes.h"

namespace kavlo::store::logfile::mode_text {
using namespace kavlo::store::kit;

ModeParts split_mode_value(std::string_view value) {
    const std::string_view t = text::trim(value);
    if (t.empty()) return {};
    const std::string upper = text::to_upper(t);
    // A full match goes first, so a known name that itself contains a space is never cut.
    if (adif_modes::lookup(upper)) return {std::string(t), {}};

    // Longest first, or a shorter name would claim the start of a longer one; the required space
    // keeps a mere shared prefix from matching.
    for (std::string_view name : adif_modes::names_longest_first()) {
        if (upper.size() > name.size() && upper.compare(0, name.size(), name) == 0 &&
            upper[name.size()] == ' ') {
            // The main part is as many characters of the text as the name has, in the text's own case.
            std::size_t pos = 0;
            for (std::size_t i = 0; i < name.size() && pos < t.size(); ++i) text::next_code_point(t, pos);
            return {std::string(t.substr(0, pos)), std::string(text::trim(t.substr(pos)))};
        }
    }
    // Unknown modes stay whole, with an empty qualifier.
    return {std::string(t), {}};
}

std::string combine_mode_value(std::string_view main, std::string_view qualifier, bool use_qualifier) {
    const std::string_view m = text::trim(main);
    const std::string_view q = text::trim(qualifier);
    std::string out(m);
    // Without a main part the qualifier is dropped, giving an empty result.
    if (use_qualifier && !m.empty() && !q.empty()) {
        out += ' ';
        out += q;
    }
    return out;
}

}  // namespace kavlo::store::logfile::mode_text
