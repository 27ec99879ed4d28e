#pragma once
// The texts the entry-condition dialog's qualification and participation tabs show for a category:
// the notes that state its conditions and the running summary of the declared contact counts.

#include <string>
#include <string_view>

#include "contest/rules/rule_document.h"

namespace kavlo::contest::condition_panes {

// The licence-date row's label: the qualification's `license_label`, else "初回局免許年月日".
std::string license_label(const Document* category);
// One line per condition of the category's `qualification`; a fixed sentence when it has none.
std::string qualification_note(const Document* category);
// The category's `participation` rule in words; a fixed sentence without a rule.
std::string participation_note(const Document* category);
// Totals and the young share of the typed operator lines; the parser's message when they cannot be
// read; empty without a rule.
std::string participation_summary(const Document* category, std::string_view lines);

}  // namespace kavlo::contest::condition_panes
