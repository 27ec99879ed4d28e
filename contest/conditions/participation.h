#pragma once
// Operator participation of a category: the young operators' share of the declared contacts and the
// family category of a young operator with one parent or grandparent. The counts, ages and roles are
// the entrant's declarations; the only comparison with the logs is the declared total against the
// number of contacts in the contest period.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/rule_document.h"

namespace kavlo::contest::participation {

// The confirmation that the declared counts were checked against the loaded contacts.
inline constexpr std::string_view HISTORY =
    "参加中の全交信を対象ログに含め、重複・無得点を含む担当交信数を実運用記録で確認した";

// The family roles an operator may carry (the empty text: none).
inline constexpr std::array<std::string_view, 6> ROLES = {"", "子", "父", "母", "祖父", "祖母"};

// The category's `participation` object; a value error with the first failing check's message.
void validate(const Document& participation);

// The pane's operator lines "name / age / contacts[ / role]" (NFKC; blank lines skipped) as an array
// of {name, age, qsos, role}; a value error on a malformed line.
Document parse(std::string_view text);

// The context's validated `qso_operators`; a value error with the first failing check's message.
Document checked_ops(const Document* context);

// The problems of the declared operators against the category, given the number of contacts in the
// contest period. A malformed operator list is the only problem it reports.
std::vector<std::string> check(const Document& category, const Document* context, std::size_t contacts);

// The summary line of a manual claim ("本人申告の担当数: ..."); empty when the category makes no manual
// claim or the operators do not validate.
std::string claim_line(const Document& category, const Document* context);

// The checked operators' names, trimmed, joined by single blanks.
std::string operator_text(const Document* context);

// The submission fields with the operator list and the "担当交信: ..." comment line; a value error.
Document submission_info(const Document& rule, const Document* context, const Document& fields,
                         std::string_view own);

}  // namespace kavlo::contest::participation
