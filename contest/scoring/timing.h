#pragma once
// Category timing limits: the operating time from the blocks the entrant declares (never from the gaps
// between logged contacts), the band-change limit per transmitter, and the whole-history confirmation
// a timed category needs. The checks never fail: what they find are problems and row annotations. The
// section's own check is in timing_section.h, which this header brings along.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/rules/event_section.h"
#include "contest/rules/rule_document.h"
#include "contest/rules/timing_section.h"
#include "contest/scoring/working_row.h"

namespace kavlo::contest {

inline constexpr std::string_view HISTORY_FLAG =
    "参加区分の全運用履歴を対象に含め、運用区間・送信系列を確認した";

// The blocks "start / end" of the entry-condition dialog, one a line (blank lines skipped but counted),
// as {"start", "end"} objects of the trimmed stamps; a value error naming the line.
Document parse_blocks(std::string_view text);

struct TimingResult {
    std::vector<std::string> problems;
    std::vector<std::string> summary;
};

// The operating limit over the declared `operating_blocks` of the context; `timed` are the positions
// of the rows in timing scope (ascending).
std::pair<std::vector<std::string>, std::optional<std::string>> check_operating(
    const Document& operating, const std::vector<EventWindow>& windows, const WorkingRows& rows,
    const std::vector<std::size_t>& timed, const Document& context);

// The band-change limit; marks violating rows (`_event_error` or `_excluded_reason`). The transmitter
// of a row is the working entry's `tx`.
std::pair<std::vector<std::string>, std::string> check_band_changes(const Document& limit, WorkingRows& rows,
                                                                    const std::vector<std::size_t>& timed,
                                                                    const Entries& entries);

// The category's timing over every row with `_timing_scope`.
TimingResult check_timing(const Document& category, const std::vector<EventWindow>& windows,
                          WorkingRows& rows, const Entries& entries, const Document& context);

}  // namespace kavlo::contest
