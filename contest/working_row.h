#pragma once
// A working row of schema-2 scoring: one working entry's values as scoring reads them, and the
// annotations that the event preparation and the contest profiles put on it. Typed members for what
// the scoring steps and the pipeline read; a side map for what only one profile reads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contest/working_entries.h"
#include "store/kit/decimal.h"

namespace kavlo::contest {

struct WorkingRow {
    std::size_t entry = 0;  // position in the working entries
    // The values scoring and conditions read, as text (a flag as "True" or "False"); nullopt: absent.
    std::optional<std::string> call, band, mode, exchange, area, prefix, country, continent;

    // `mode_family`: when set, the family to use instead of the mode's (empty: the row has none).
    std::optional<std::string> mode_family;
    std::optional<std::string> mode_group;
    std::optional<std::string> event_error;                  // `_event_error`: the row cannot be settled
    std::optional<std::string> excluded_reason;              // `_excluded_reason`
    bool whole_checklog = false;                             // `_whole_checklog`
    std::optional<store::kit::Decimal> uniform_mode_points;  // `_uniform_mode_points`
    std::optional<store::kit::Decimal> computed_points;      // `_computed_points`
    std::optional<std::vector<std::string>> duplicate_key;   // `_duplicate_key`
    std::optional<bool> regional_multi;                      // `_regional_multi`
    std::vector<std::string> skip_multis;                    // `_skip_multis`
    std::optional<std::int64_t> contest_time;  // `_contest_time`: minutes since 1970 in the event's zone
    bool timing_scope = false;                 // `_timing_scope`

    // Annotations that only a profile or an entry-condition check reads, by their "_" name.
    std::map<std::string, Value, std::less<>> annotations;

    // A condition's field of this row.
    std::optional<std::string> field(std::string_view name) const;
};

// The row of entry i without annotations.
WorkingRow working_row(const Entries& entries, std::size_t i);

}  // namespace kavlo::contest
