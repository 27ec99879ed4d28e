#pragma once
// The points at which the event pipeline hands a contact or an entry to the regional extension and to
// the contest profiles: the hook table of a profile (`profiles::ProfileHooks`) and the calls the
// pipeline makes. The extension and the profiles stand above scoring (they read its rows and score
// again), so the pipeline knows them only by these declarations; contest/profiles/ defines the calls
// (regional.cpp, profiles.cpp) and the hook tables.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "contest/rules/event_section.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/draft.h"
#include "contest/scoring/working_entries.h"
#include "contest/scoring/working_rows.h"

namespace kavlo::contest {

struct EventCategory;
struct Score;
struct WorkingRow;

namespace profiles {

// Cabrillo tag -> value, in the order the tags are decided.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The run-state slots of a category copy: what the category options and the event's profile read once
// per run (their code tables), each in its own slot.
inline constexpr std::size_t OPTIONS_STATE = 0;
inline constexpr std::size_t PROFILE_STATE = 1;
inline constexpr std::size_t STATE_SLOTS = 2;
using ModuleStates = std::array<std::shared_ptr<void>, STATE_SLOTS>;

// What the Cabrillo export hooks see of one submission: the rule, the scored category (null for a
// whole check log), the context, the header fields with the template whose defaults they fall back
// on, the CATEGORY-MODE header so given, and whether the category numbers its transmitters.
struct CabrilloExport {
    const Document& rule;
    const Document* category;
    const Document& context;
    const Document& fields;
    const Document& templ;
    std::string header_mode;
    bool tx_series = false;
};

// The hooks of one profile (or of a small family of profiles sharing their code), and of the category
// options that act under every profile. Every slot may be null (nothing to do there). The calls hand
// a profile's hooks only events of its own keys; the category options' are called for every event.
struct ProfileHooks {
    // The file that defines the table, for diagnostics and the registry's test.
    std::string_view name;
    // Extra validation of an event section (a value failure with the message).
    void (*validate)(const Document& event) = nullptr;
    // Extra validation of a whole rule, after its event section (a value failure with the message).
    void (*validate_rule)(const Document& rule) = nullptr;
    // Entry-level problems before the rows are prepared (never for a whole check log). `rule`: the
    // whole rule (for its `year`; an empty map when the caller has none). `notices` (may be null): where
    // the warnings of year-table values carried over from an earlier year or never supplied go; the
    // finish calls the slot again for them alone.
    std::vector<std::string> (*check_context)(const Document& rule, const Document& event,
                                              const Document& category, const Document& context,
                                              std::vector<std::string>* notices) = nullptr;
    // Row hook: annotates the working row; an exclusion lets the row go on, a value failure makes it
    // unsettled. Entries and the category copy are in `category` (see row_text and kin).
    void (*prepare_row)(const Document& event, EventCategory& category, WorkingRow& row,
                        const Document& context) = nullptr;
    // Finish hook: may change multi1, multi2, the total (only while present), score attributes and
    // single score rows; appends problems, and notices to category.timing_summary. `rows` are parallel
    // to result.rows. A failure it raises ends the scoring run with its message.
    void (*finish)(const Document& event, EventCategory& category, const WorkingRows& rows, Score& result,
                   const Document& context, std::vector<std::string>& problems) = nullptr;
    // The overlay re-scoring: as `finish`, with the whole rule in place of the event.
    void (*overlay)(const Document& rule, EventCategory& category, const WorkingRows& rows, Score& result,
                    const Document& context, std::vector<std::string>& problems) = nullptr;
    // Info hook of the submission plan: returns the info map to use from then on (a new map when it
    // adds keys; the given one is never changed). `entries`: the selected working entries with the
    // draft, not prepared (given to every table, though few read them). A failure stops the plan.
    Document (*submission_info)(const Document& rule, const Document& context, const Document& info,
                                const Entries& entries) = nullptr;
    // Cabrillo header hook: tag -> expected value, for a category (never for a whole check log).
    Headers (*headers)(const Document& rule, const Document* category, const Document& context) = nullptr;
    // Cabrillo export hooks of an international profile, on the copy written just before the writer; a
    // value failure stops the export with its message. `export_check`: the header fields, once, before
    // any contact. `export_mode`: the mode a contact's working mode is written as, before the template's
    // modes are checked. `export_row`: one contact's draft values adjusted and checked for the writer,
    // with its working mode. `export_order`: the contacts in the order the organiser asks for.
    void (*export_check)(const CabrilloExport& submission) = nullptr;
    std::string (*export_mode)(const CabrilloExport& submission, std::string mode) = nullptr;
    void (*export_row)(const CabrilloExport& submission, const store::search::LogRow& row,
                       DraftValues& values, const std::string& mode) = nullptr;
    void (*export_order)(std::vector<store::search::LogRow>& rows) = nullptr;
};

// The hook tables that act for the event, in hook order: the category options', then those of the
// event's profile when it has any.
std::vector<const ProfileHooks*> active(const Document& event);
// The row hooks in order; `hooks`: active(event), taken once per run.
void prepare_row(const std::vector<const ProfileHooks*>& hooks, const Document& event,
                 EventCategory& category, WorkingRow& row, const Document& context);
// The year-bound notices of the entry checks (the `check_context` slots, as there), then the finish
// hooks in order: each table's `finish`, then its `overlay`.
void finish(EventCategory& category, const WorkingRows& rows, Score& result,
            std::vector<std::string>& problems);

}  // namespace profiles

namespace regional {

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

}  // namespace regional
}  // namespace kavlo::contest
