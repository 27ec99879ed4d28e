#pragma once
// The contest profiles "kcwa", "hyogo", "iburi", "toyama", "shimane", "shizuoka", "hiroshima" and
// "qso_party": domestic regional contests with inside and outside codes, serial checks per band, QRP
// doubling, the AJD award matched by earliest contacts, and a QSO party without points. Its hooks are
// called through the registry of profiles.h, last in the row and finish orders.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "contest/profiles/profiles.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/working_entries.h"
#include "contest/scoring/working_rows.h"

namespace kavlo::contest::final_regional_profiles {

// The module's slots (registered in profiles.cpp).
extern const profiles::ProfileModule MODULE;

// The row hook: annotates the row or raises a value failure (the row then is an event error).
void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document& context);
// The finish hook: serial, QRP, HANDY, address, AJD, bonus and party checks, with the score attributes.
void finish(const Document& event, EventCategory& category, const WorkingRows& rows, Score& result,
            const Document& context, std::vector<std::string>& problems);
// The info hook: a new map with the profile's fields ("shizuoka", "hyogo", "iburi"), or a value failure.
Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries& entries);

}  // namespace kavlo::contest::final_regional_profiles
