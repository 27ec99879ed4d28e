#pragma once
// The award records of a selection of log rows and their figures, as the award workspace and
// kavlo-tool's award command compute them: one record per row through the unit rule, a row whose rule
// fails kept as a problem row, and the counts of the award's family.

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "store/search/search.h"

namespace kavlo::store::refdata::countries {
class Countries;
}

namespace kavlo::awards::tally {

inline constexpr std::string_view PROBLEM_PREFIX = "候補判定できません：";
inline constexpr std::string_view PROBLEM_MARK = "_candidate_error";

// Whether the award's rule looks callsigns up in the country-prefix table.
bool needs_countries(std::string_view award);

// The record of each row in order (only confirmed contacts with `qsl_only`). A row whose unit rule
// fails with a value error becomes a problem row: the record's keys with an empty unit, the notes
// PROBLEM_PREFIX and the failure's text, and PROBLEM_MARK true.
std::vector<nlohmann::ordered_json> records(std::string_view award,
                                            const std::vector<store::search::LogRow>& rows,
                                            const store::refdata::countries::Countries* countries = nullptr,
                                            bool qsl_only = false);

// The same records handed one by one to `visit`, none kept.
void each_record(std::string_view award, const std::vector<store::search::LogRow>& rows,
                 const store::refdata::countries::Countries* countries, bool qsl_only,
                 const std::function<void(nlohmann::ordered_json&&)>& visit);

// summary() of the rows' records, keeping of each record only what the figures read: what
// kavlo-tool award --tally prints, in the memory of a few keys per contact.
nlohmann::ordered_json tally(std::string_view award, const std::vector<store::search::LogRow>& rows,
                             const store::refdata::countries::Countries* countries = nullptr,
                             bool qsl_only = false);

// {rows, problems, units (distinct non-empty units)} and the family's figures: "stats" for AJA,
// "metrics" for a special award.
nlohmann::ordered_json summary(std::string_view award, const std::vector<nlohmann::ordered_json>& records);

}  // namespace kavlo::awards::tally
