#pragma once
// The judgement of the event's in-contest `awards` (award_requests.h in conditions/ checks the
// section): judged on the contacts of every contest band whatever band the entered category covers,
// shown on the submission page, and requested on the JARL summary.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/working_entries.h"

namespace kavlo::contest::award_requests {

inline constexpr std::string_view UNCONFIRMED_MESSAGE =
    "選択したアワードの達成条件を確認できません。対象ログ・番号・申請選択を再確認してください。";

// The judgement of one award.
struct Candidate {
    std::string id, name;
    bool eligible = false;
    std::vector<std::size_t> counts;    // per group, the group's codes achieved
    std::vector<std::size_t> required;  // per group, its min_count
    std::vector<std::string> problems;  // the scoring problems that prevented a judgement
};

// One judgement per award of the event, in rule order (none without awards). The rule is scored once,
// its chosen category widened to every contest band.
std::vector<Candidate> candidates(const Document& rule, const Entries& entries, const Document* context);

// The text of an award's tick box on the submission page: the name, " — ", each group's achieved and
// required counts ("3/5 + 1/2"), then " 達成候補" for an eligible award or "未達・未確認".
std::string pane_line(const Candidate& candidate);

// The submission fields with "{award}を申請します。" appended to `comments` for each requested award;
// a value error for a malformed request or an award not achieved.
Document submission_info(const Document& rule, const Entries& entries, const Document* context,
                         const Document& fields);

}  // namespace kavlo::contest::award_requests
