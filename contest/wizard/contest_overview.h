#pragma once
// The short read-only overview of a contest rule that the contest wizard shows when a rule is picked,
// and whose rows the award and QSO-party rule viewers look up by label. Every row is computed from the
// rule document: its structured fields where it has them, and the text of its submission instructions
// for a deadline, portable-operation sentences, power values and a grid-locator exchange.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/rule_document.h"

namespace kavlo::contest {

struct OverviewRow {
    std::string label;
    std::string text;  // may hold line breaks
    bool important = false;
};

// The twelve labels in row order. Other windows find rows by them, so they never change.
inline constexpr std::array<std::string_view, 12> OVERVIEW_LABELS = {
    "主催",         "開催日時",
    "提出締切",     "対象バンド",
    "対象モード",   "マルチバンド／オールバンド部門",
    "参加できる局", "送信出力",
    "移動運用",     "10分間ルール・時間制限",
    "ナンバー交換", "特記事項"};

inline constexpr std::string_view NO_DEADLINE_TEXT = "登録なし（提出案内・公式規約を確認）";

// The twelve rows of a rule, in OVERVIEW_LABELS order; an empty list without a rule. Never fails on a
// validated rule: a missing section counts as empty.
std::vector<OverviewRow> overview_rows(const Document* rule);

// The deadline found in submission instructions as "YYYY-MM-DD" or "YYYY-MM-DD HH:MM", or empty.
// `year` completes a date written without one (0: such dates are not taken).
std::string instructions_deadline(std::string_view instructions, long long year);

}  // namespace kavlo::contest
