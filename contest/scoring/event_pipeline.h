#pragma once
// The event scoring pipeline of a schema-2 rule with an event section: `prepare` checks the entry as
// a whole and turns every working entry into an annotated working row; the multiplier-set steps score
// the rows; `finish` applies the station factor, the profile finishers and the category's limits.
// The special-scoring functions other stages share (grid centre, grid distance, WPX prefix) are in
// prefix_grid.h, which this header brings along.

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/prefix_grid.h"
#include "contest/scoring/profile_hooks.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "store/kit/decimal.h"

namespace kavlo::contest {

// The chosen category's copy with what preparation learnt for `finish`: the event, context and rule
// it belongs to (the event and rule point into the rule given to `prepare`, which must outlive the
// category), the station factor, the calendar warnings and the timing summary. A whole check log has
// only the marker.
struct EventCategory {
    bool whole_checklog = false;
    Document category;
    const Document* event = nullptr;
    Document context;
    const Document* rule = nullptr;
    std::optional<store::kit::Decimal> station_factor;  // `_station_factor`
    std::set<std::string> calendar_warnings;            // `_calendar_warnings`
    std::vector<std::string> timing_summary;            // `_timing_summary`
    const Entries* entries = nullptr;                   // the entries given to `prepare`
    // What the category options and the profile read once per run (their code tables), in the slots
    // of profile_hooks.h; the hooks that fill a slot also read it back (static_pointer_cast to their
    // own type).
    profiles::ModuleStates module_state;
    std::optional<Rescoring> rescoring;  // set inside a profile's own re-scoring
};

struct Prepared {
    WorkingRows rows;
    std::vector<std::string> problems;
    std::optional<EventCategory> category;  // absent when the entry cannot go on
};

// The rule must be valid, with the calendar applied; the context may be null (an empty map). The
// entries must outlive the category returned.
// `rescoring`: the marks of a profile's own re-scoring, if this is one.
Prepared prepare(const Document& rule, const Entries& entries, const Document* context,
                 const Rescoring* rescoring = nullptr);

struct RowsSummary;

// Completes the steps' result with the entry's limits; a finisher's failure is raised unchanged.
// `gathered`: what the steps gathered of the rows.
void finish(Score& result, const WorkingRows& rows, const std::optional<EventCategory>& category,
            std::vector<std::string> problems, const RowsSummary& gathered);

}  // namespace kavlo::contest
