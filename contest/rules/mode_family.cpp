/*
 * Trims and upper-cases the mode before matching, so " ssb " also gives "phone".
 */
#include "contest/rules/mode_family.h"

#include "contest/rules/document_access.h"

namespace kavlo::contest {

std::optional<std::string_view> family(std::string_view mode) {
    return detail::upper_family(detail::trimmed_upper(mode));
}

}  // namespace kavlo::contest
