#pragma once
// What the rule and template editors decide without widgets: whether two documents are the same JSON
// value (the editors' unsaved-change check), and the identifier of a copy.

#include <string>
#include <string_view>

#include "contest/rules/rule_document.h"

namespace kavlo::contest::authoring {

// Whether two documents are the same JSON value: objects regardless of key order, arrays in order,
// numbers by value (1 equals 1.0), texts and booleans exactly.
bool same_value(const Document& a, const Document& b);

// The identifier of a copy: the first 70 characters of `id` followed by "-copy".
std::string copy_identifier(std::string_view id);

}  // namespace kavlo::contest::authoring
