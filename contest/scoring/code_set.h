#pragma once
// The set of short texts an event's dictionaries hold (region numbers, contest codes, postal numbers),
// looked up by view for every contact: a TextSet.

#include "contest/scoring/text_hash.h"

namespace kavlo::contest {

using CodeSet = TextSet;

}  // namespace kavlo::contest
