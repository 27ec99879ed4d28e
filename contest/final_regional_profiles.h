#pragma once
// The contest profiles "kcwa", "hyogo", "iburi", "toyama", "shimane", "shizuoka", "hiroshima" and
// "qso_party": domestic regional contests with inside and outside codes, serial checks per band, QRP
// doubling, the AJD award matched by earliest contacts, and a QSO party without points. Each hook
// returns at once for any other profile.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rule_document.h"
#include "contest/working_entries.h"

namespace kavlo::contest {
struct EventCategory;
struct Score;
struct ScoreRow;
struct WorkingRow;
}  // namespace kavlo::contest

namespace kavlo::contest::final_regional_profiles {

// Whether the key is one of this module's profiles.
bool answers(std::string_view profile);

// The row hook: annotates the row or raises a value error (the row then is an event error).
void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document& context);

// The finish hook: serial, QRP, HANDY, address, AJD, bonus and party checks, with the score attributes.
void finish(EventCategory& category, const std::vector<WorkingRow>& rows, Score& result,
            std::vector<std::string>& problems);

// The info hook: a new map with the profile's fields ("shizuoka", "hyogo", "iburi"), or a value error.
Document submission_info(const Document& rule, const Document* context, const Document& info);

// The AJD call area digit of a callsign; a value error for a maritime or aeronautical part or a call
// without a digit.
char ajd_area(std::string_view call);

// The positions of the ten rows that first complete the ten call areas with ten different stations,
// walking the eligible rows in order of date, time and position; empty when the log ends first. A
// failure of the area or of the base callsign on the way is raised.
std::vector<std::size_t> earliest_ajd(const Entries& entries, const std::vector<WorkingRow>& rows,
                                      const std::vector<ScoreRow>& score_rows);

}  // namespace kavlo::contest::final_regional_profiles
