#pragma once
// A working row of schema-2 scoring: one working entry's values as scoring reads them, and the
// annotations that the event preparation and the contest profiles put on it. Typed members for what
// the scoring steps and the pipeline read; a flat side list for what only one profile reads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "contest/scoring/working_entries.h"
#include "contest/scoring/working_rows.h"
#include "store/kit/decimal.h"

namespace kavlo::contest {

// The annotations of one row, by their "_" name: a short list searched in order (most rows carry
// none, the others a handful).
class Annotations {
  public:
    using value_type = std::pair<std::string, Value>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    bool empty() const noexcept { return items_.empty(); }
    std::size_t size() const noexcept { return items_.size(); }
    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }

    iterator find(std::string_view name) noexcept {
        return std::find_if(begin(), end(), [&](const value_type& v) { return v.first == name; });
    }
    const_iterator find(std::string_view name) const noexcept {
        return std::find_if(begin(), end(), [&](const value_type& v) { return v.first == name; });
    }
    bool contains(std::string_view name) const noexcept { return find(name) != end(); }
    Value& operator[](std::string_view name) {
        if (const iterator found = find(name); found != end()) return found->second;
        return items_.emplace_back(std::string(name), Value{}).second;
    }
    void insert_or_assign(std::string_view name, Value value) { (*this)[name] = std::move(value); }
    // Room for `more` annotations besides those held.
    void reserve_more(std::size_t more) { items_.reserve(items_.size() + more); }

  private:
    std::vector<value_type> items_;
};

// A row's texts: std::nullopt where the row holds none.
struct WorkingRow {
    std::size_t entry = 0;  // position in the working entries
    // The values scoring and conditions read, as text (a flag as "True" or "False"); nullopt: absent.
    std::optional<std::string> call, band, mode, exchange, area, prefix, country, continent;

    // `mode_family`: when set, the family to use instead of the mode's (empty: the row has none).
    std::optional<std::string> mode_family;
    std::optional<std::string> mode_group;
    std::optional<std::string> event_error;                  // `_event_error`: the row cannot be settled
    std::optional<std::string> excluded_reason;              // `_excluded_reason`
    std::optional<std::string> sent_region;                  // `_sent_region`: the decoded sent region
    bool whole_checklog = false;                             // `_whole_checklog`
    bool timing_scope = false;                               // `_timing_scope`
    std::optional<bool> regional_multi;                      // `_regional_multi`
    std::optional<store::kit::Decimal> uniform_mode_points;  // `_uniform_mode_points`
    std::optional<store::kit::Decimal> computed_points;      // `_computed_points`
    // `_duplicate_key`: its parts packed, each followed by the unit separator.
    std::optional<std::string> duplicate_key;
    std::vector<std::string> skip_multis;      // `_skip_multis`
    std::optional<std::int64_t> contest_time;  // `_contest_time`: minutes since 1970 in the event's zone

    // Annotations that only a profile or an entry-condition check reads, by their "_" name.
    Annotations annotations;

    // A condition's field of this row.
    std::optional<std::string> field(std::string_view name) const;
};

static_assert(std::is_nothrow_default_constructible_v<WorkingRow>);

// The row of entry i without annotations.
WorkingRow working_row(const Entries& entries, std::size_t i);

// The working entries' texts as row texts, each made on first use and then copied into every row that
// holds it. The entries must outlive it.
class EntryTexts {
  public:
    explicit EntryTexts(const Entries& entries);
    // Entry i's value of `key` (a flag as "True" or "False").
    std::optional<std::string> text(std::size_t i, Key key);
    // Writes entry i's row values into a fresh row (without band and mode: a caller that sets them
    // itself).
    void fill(WorkingRow& row, std::size_t i, bool band_and_mode = true);

  private:
    const Entries* entries_;
    std::vector<std::optional<std::string>> by_id_;  // by the entries' text id; absent until first used
};

}  // namespace kavlo::contest
