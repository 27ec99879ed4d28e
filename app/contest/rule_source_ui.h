#pragma once
// The organizer line of a contest rule ("主催：…"), shown by the wizard's scoring and submission pages
// and by the rule manager. The organizer is text from a rule file: always shown as plain text, never
// as a link.

#include "contest/rules/rule_document.h"

class QLabel;
class QString;
class QWidget;

namespace kavlo::contest {

// A new, empty organizer line: a word-wrapped label showing plain text.
QLabel* source_label(QWidget* parent = nullptr);
// "主催：" and the rule's organizer, or "未登録" when there is no rule or no organizer.
QString source_text(const Document* rule);

}  // namespace kavlo::contest
