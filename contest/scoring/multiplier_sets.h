#pragma once
// Schema-2 scoring: the `scoring` section (an eligibility condition, 1 to 16 independent multiplier
// sets whose counts add up, a final bonus) and its stepper over working rows.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"

namespace kavlo::contest {

// The working-row fields a multiplier set may take its token from, in the editor's order.
inline constexpr std::array<std::string_view, 5> SOURCES = {"exchange", "area", "prefix", "country",
                                                            "continent"};

// The `scoring` section; a value error with the first failing check's message.
void validate_scoring(const Document& section);

// What the event's finishing reads of the scored rows, gathered at their steps in row order: the valid
// rows (eligible in the score), the operated ones (with a duplicate key, settled, and not excluded
// unless for the higher-scoring contact of the same station and band), and the valid rows' band texts
// in the order of their first row.
struct RowsSummary {
    std::vector<std::size_t> valid, operated;
    std::vector<std::string> bands;
};

// The exclusion reason's start of a row kept out for the higher-scoring contact of the same station
// and band: such a row was still operated.
inline constexpr std::string_view HIGHER_SCORING_REASON_START = "同局・同バンドの高得点";

// The stepper of the sets over working rows: step() hands back the rows done after every hundred and
// finally the Score. The rule must be valid; `with_event` says whether a row's `mode_family` counts.
class SetSteps {
  public:
    SetSteps(const Document& rule, WorkingRows rows, bool with_event);
    ~SetSteps();
    SetSteps(SetSteps&&) noexcept;
    SetSteps& operator=(SetSteps&&) noexcept;

    std::variant<std::size_t, Score> step();
    // The rows as given (the event finishing reads them after the steps).
    const WorkingRows& rows() const;
    WorkingRows take_rows();
    // Once the Score is given: what the finishing reads of the rows.
    const RowsSummary& summary() const;

  private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace kavlo::contest
