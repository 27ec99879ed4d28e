#pragma once
// The rules of the contest wizard's submission page without widgets: what the entry conditions fill
// into the JARL form and add to the overview, the score line, the cut preview, the power text, the
// portable check and the club caption.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"

namespace kavlo::contest::submit_page {

inline constexpr std::size_t PREVIEW_LINES = 1500;
inline constexpr std::string_view PREVIEW_NOTE = "（先頭1500行のみ表示・出力は全件）";
inline constexpr std::string_view PROMPT =
    "「入力内容を確認」を押してください。確認後にファイルを保存できます。";
inline constexpr std::string_view PLACE_MESSAGE = "移動運用の提出には運用地を入力してください。";
inline constexpr std::string_view MANUAL_ID = "manual_other";

// The first PREVIEW_LINES lines, each with its own line end; when the text has more, an empty line
// and the note follow.
std::string cut_preview(std::string_view text);

// The own callsign marks a portable operation: upper-cased, it ends in "/" and one digit, "/JD1" or
// "/P".
bool portable_call(std::string_view own);

// A declared power as the form shows it: the shortest decimal that reads back as the value, ".0" kept
// on whole numbers (100 -> "100.0"); empty for a value that is no number.
std::string power_text(const Document& power);

// "総得点: " and the total, "未確定" without one, or the manual contest's text.
std::string score_line(bool manual, const Score* score);

// What the entry conditions of a rule with an event put into a JARL form: field texts and ticks in
// the order they are set, the category's name for the category-name field, the added overview lines,
// and whether the operator list is fixed by the participation declarations.
struct EventFill {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, bool>> ticks;
    std::optional<std::string> category_name;
    std::vector<std::string> overview;
    bool operators_fixed = false;
};

// `has_field` tells which keys the shown form has. A malformed participation list fails as its check
// does.
EventFill event_fill(const Document& rule, const Document& context, const Score* score,
                     std::string_view format, const std::function<bool(std::string_view)>& has_field);

// The club caption below the club-number field: the matched name, or the not-listed or the empty-
// number hint, the master's period label, and the out-of-period line when the contacts' dates
// ("YYYY-MM-DD") fall outside the master's validity.
std::string club_caption(std::string_view typed_number, const std::string* matched_name,
                         std::string_view period, std::string_view valid_from, std::string_view valid_to,
                         std::string_view first_date, std::string_view last_date);

}  // namespace kavlo::contest::submit_page
