/*
 * Copies the marker area of the remarks while leaving out each well-formed seconds block.
 * own_remarks searches for the prefix, seconds_block decides whether a whole block stands there,
 * and the text between blocks is copied piece by piece.
 */
#include "store/logfile/own_remarks.h"

#include "store/logfile/qsl_marks.h"
#include "store/logfile/remarks_sections.h"

namespace kavlo::store::logfile {
namespace {

constexpr std::string_view SECONDS_PREFIX = remarks_sections::CARRIED_PREFIXES[2];  // "ADIF_TIME_ON:"

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The length of the seconds block at `at` (the prefix found there), or 0 when it is not one.
std::size_t seconds_block(std::string_view s, std::size_t at) {
    // A prefix glued to the end of another word starts no block.
    if (at > 0 && !blank(s[at - 1])) return 0;
    std::size_t end = at + SECONDS_PREFIX.size();
    for (std::size_t i = 0; i < 6; ++i, ++end) {
        if (end >= s.size() || !digit(s[end])) return 0;
    }
    if (s.substr(end, 3) != "UTC") return 0;
    end += 3;
    // A full block is 22 characters long: 13 of prefix, 6 digits and "UTC".
    return end == s.size() || blank(s[end]) ? end - at : 0;
}

}  // namespace

std::string own_remarks(std::string_view remarks) {
    const std::string_view area = qsl_marks::marker_area(remarks);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = area.find(SECONDS_PREFIX); at != std::string_view::npos;
         at = area.find(SECONDS_PREFIX, at + 1)) {
        // When this gives 0, from does not move, so the rejected text is copied later with its
        // surroundings.
        if (const std::size_t length = seconds_block(area, at)) {
            out.append(area.substr(from, at - from));
            from = at + length;
            while (from < area.size() && blank(area[from])) ++from;
            // The loop searches from at + 1, which is then exactly from, so a block directly after
            // the skipped blanks is found. In "A ADIF_TIME_ON:123456UTC B" the block starts at 2,
            // from becomes 25 and the result is "A B".
            at = from - 1;
        }
    }
    out.append(area.substr(from));
    while (!out.empty() && blank(out.back())) out.pop_back();
    return out;
}

}  // namespace kavlo::store::logfile
