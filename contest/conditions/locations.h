#pragma once
// The event's `operating_locations`: per category group, the operating location the entrant declares,
// and which groups' locations must equal one of some other groups' (a digital entry operated from the
// place of the CW or phone entry). Locations are compared as normalised text only.

#include <string>

#include "contest/rules/rule_document.h"

namespace kavlo::contest::locations {

// A location as compared: NFKC, trimmed; not text: "運用地は文字列です。"; a control character, "<"
// or ">": "運用地に制御文字等は使用できません。".
std::string location(const Document& value);

// The section; a value error with the first failing check's message.
void validate(const Document& section);

// The normalised location declared for the category's group (empty text when there is none); a value
// error when the matching rule is broken.
std::string check(const Document& event, const Document& category, const Document* context);

}  // namespace kavlo::contest::locations
