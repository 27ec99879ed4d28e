#pragma once
// The validators of the entry-condition sections of an event, a category and a submission section
// (entrant, qualification, participation, newcomer claim, operating locations, power by operation,
// club entry, awards), by key: what the event section's registry starts with. Keys that need nothing
// beyond the checks of the event and category validation have an empty check.

#include <functional>
#include <map>
#include <string>

#include "contest/rules/event_section.h"

namespace kavlo::contest {

std::map<std::string, SectionValidator, std::less<>> condition_sections();

}  // namespace kavlo::contest
