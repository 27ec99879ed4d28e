#pragma once
// The texts and gates of the contest wizard's scoring page, without widgets: the result label, the
// breakdown above it, the progress of a stepwise run, the evidence table's cells and count line, and
// the refusal of "確認して次へ".

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "contest/scoring/scoring.h"

namespace kavlo::contest::score_page {

// The debounce of a re-score and the size up to which a selection is scored in one call.
inline constexpr int DEBOUNCE_MS = 50;
inline constexpr std::size_t AT_ONCE_LIMIT = 1000;

// The review status of a contact whose exchange candidate the operator has not confirmed yet.
inline constexpr std::string_view UNCONFIRMED = "候補・要確認";

// A number as the page shows it: a whole value without a decimal point, a decimal with its digits.
std::string general_number(const Decimal& value);

// The lines above the score: the multiplier counts, the final bonus and the timing summary of a
// schema-2 score; empty for a schema-1 score.
std::string score_breakdown(const Score& score);

// The result label: plain text for a settled score, otherwise rich text (`rich`) whose values are all
// escaped, with the warnings in red.
struct ResultText {
    std::string text;
    bool rich = false;
};
ResultText score_result_text(const Score& score, std::size_t pending);

// The label of a manual contest's neutral score over `contacts` with `pending` unconfirmed candidates.
std::string manual_result_text(std::size_t contacts, std::size_t pending);

// "採点中 {done} / {all}件".
std::string progress_text(std::size_t done, std::size_t all);

// Why "確認して次へ" may not leave the page with this score: the entry-condition, the pending-exchange
// or the other-problem message; none when the score lets the operator go on.
std::optional<std::string> advance_refusal(const Score& score, std::size_t pending);

// The draft's review status of a row is the unconfirmed candidate.
bool unconfirmed(const DraftValues* values);

// The seven cells of an evidence row (row `index` from 0) and its evidence text.
struct EvidenceCells {
    std::array<std::string, 7> cells;
    std::string evidence;
};
EvidenceCells evidence_cells(std::size_t index, const store::search::LogRow& row, const ScoreRow& result,
                             bool pending);

// "{page}/{pages}ページ・表示対象 {shown}件 / 全 {all}件" (page from 0; at least one page).
std::string evidence_count_text(std::size_t page, std::size_t page_size, std::size_t shown, std::size_t all);

}  // namespace kavlo::contest::score_page
