#pragma once
// The CQ WW and WPX profiles ("cq_ww", "cq_ww_rtty", "cq_wpx", "cq_wpx_rtty"): each contact scored by
// the CQ country and continent of both stations, the exchanged zones, states and serial numbers checked
// as recorded (nothing renumbered or filled in), the multi-single transmitter series and the WPX serial
// series, an overlay claim re-scored as a separate all-band tally, the Cabrillo category headers of a
// category id and the overlay evidence in the Cabrillo soapbox.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/profiles/international_profiles.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/working_rows.h"

namespace kavlo::contest {
struct EventCategory;
struct WorkingRow;
struct Score;
}  // namespace kavlo::contest

namespace kavlo::contest::cq_ww_wpx {

// The zone and RTTY exchange readings, which the international profiles share.
using international_profiles::rtty_number;
using international_profiles::zone;

// The hooks (nothing for a profile outside the set). `overlay` is skipped inside its own re-scoring.
void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document& context);
void finish(const Document& event, EventCategory& category, const WorkingRows& rows, Score& score,
            const Document& context, std::vector<std::string>& problems);
void overlay(const Document& rule, EventCategory& category, const WorkingRows& rows, Score& score,
             const Document& context, std::vector<std::string>& problems);
// The info with the overlay evidence appended to SOAPBOX (a copy); a value error for evidence that is
// not printable ASCII.
Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries& entries);
profiles::Headers headers(const Document& rule, const Document* category, const Document& context);
// Cabrillo: transmitter 0 without a transmitter series; WW RTTY's exchanges as the organiser reads them.
void export_row(const profiles::CabrilloExport& submission, const store::search::LogRow& row,
                DraftValues& values, const std::string& mode);

// The greedy wrap of the soapbox: lines of at most `width` characters, broken at spaces only (never at
// hyphens), a longer word cut.
std::vector<std::string> wrap(std::string_view text, std::size_t width = 75);

}  // namespace kavlo::contest::cq_ww_wpx
