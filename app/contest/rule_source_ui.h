#pragma once
// The organizer line of a contest rule: who organizes the contest, as plain text and never as a link.

#include "contest/rule_document.h"

class QLabel;
class QString;

namespace kavlo::contest {

// A new, empty organizer line: a word-wrapped label showing plain text.
QLabel* source_label();

// "主催：" followed by the rule's organizer, or by "未登録" when there is no rule or its organizer is
// missing or blank.
QString source_text(const Document* rule);

}  // namespace kavlo::contest
