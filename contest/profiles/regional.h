#pragma once
// The regional extension of an event: rules of regional contests that no general scoring setting
// expresses (contacts between two outside stations, fixed points and multiplier numbers by received
// number, quotas of stations from named regions, distinct real operators, band groups, declarations,
// several categories submitted together, the CW award), the highest-points duplicate choice, and the
// comment lines of a submission. Its validation ends with the profiles' (profiles.h), and its entry
// check begins with theirs.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/event_section.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/working_row.h"

namespace kavlo::contest::regional {

// The event's `regional` and every category's `regional`; a value error with the first failing check.
void validate(const Document& event);

// A declared band list: split at runs of commas, "、" and white space; empty pieces dropped.
std::vector<std::string> bands_value(std::string_view text);

// Entry-level problems of the chosen category (none for a whole check log).
// `rule`: the whole rule, for the year-bound values of the profiles.
std::vector<std::string> check_context(const Document& event, const Document& category,
                                       const Document& context, const Document* rule = nullptr);

// The per-contact rules, read once from a valid event and category (both must outlive it).
class Rows {
  public:
    Rows(const Document& event, const Document& category);
    ~Rows();
    Rows(Rows&&) noexcept;
    Rows& operator=(Rows&&) noexcept;
    // An exclusion lets the row go on; a value error makes it unsettled.
    void prepare_row(WorkingRow& row, const Entries& entries, const std::vector<EventWindow>& windows) const;
    // The event's `missing_exchange` markers hold the row's received number.
    bool missing_exchange(const WorkingRow& row) const;

    struct Data;

  private:
    std::unique_ptr<Data> data_;
};

// The category finisher: band groups, quotas, operators. `valid` and `operated` are row positions.
void finish(const Document& category, const WorkingRows& rows, const std::vector<std::size_t>& valid,
            const std::vector<std::size_t>& operated, const Entries& entries,
            std::vector<std::string>& problems);

// The "highest" preference: per duplicate key the row with most points stays; the others are excluded.
void highest(const Document& rule, WorkingRows& rows);

// The submission fields with the regional comment lines added; a value error when the entry-level
// check finds anything.
Document submission_info(const Document& rule, const Document* context, const Document& info,
                         const Entries& entries);

}  // namespace kavlo::contest::regional
