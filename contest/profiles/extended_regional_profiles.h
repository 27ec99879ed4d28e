#pragma once
// The extended regional profiles: the nine regional contests "scalg", "shiga", "tsugaru", "ja8",
// "mie", "ja0_serial", "ishikari", "kanagawa_postal" and "gunma", and the category options that act
// under any profile (band-group minima, half entries, three selected bands, operator assignments,
// OM and junior ages, the entry-set kinds "singles_up", "modes_disjoint" and "akita", check-log
// prefixes). Its hooks are called through the registry of profiles.h, first in every order.

#include <string>
#include <vector>

#include "contest/profiles/profiles.h"
#include "contest/rules/rule_document.h"

namespace kavlo::contest::extended_regional_profiles {

// The module's slots (registered in profiles.cpp).
extern const profiles::ProfileModule MODULE;

// The structural checks of the profile lists and of the category options; a value failure with the
// first failing check's message.
void validate(const Document& event);

// Entry-level problems of the profiles and the category options (none for a whole check log).
std::vector<std::string> check_context(const Document& rule, const Document& event, const Document& category,
                                       const Document& context);

}  // namespace kavlo::contest::extended_regional_profiles
