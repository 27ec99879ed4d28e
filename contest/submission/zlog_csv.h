#pragma once
// The CSV that zLog (Reiwa edition) imports, of a scored selection: its columns, the bands and modes it
// takes, and the writer.
//
// Every refusal is a std::invalid_argument with the complete Japanese message.

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"
#include "contest/submission/submission_text.h"

namespace kavlo::contest {

// The 34 column names of zLog's CSV, the zLog band of each log band it takes exactly, and its modes.
inline constexpr std::array<std::string_view, 34> ZLOG_HEADER = {
    "Date",      "Time",      "TimeZone", "CallSign", "RSTSent",  "NrSent",      "RSTRcvd",
    "NrRcvd",    "Serial",    "Mode",     "Band",     "Power",    "Multi1",      "Multi2",
    "NewMulti1", "NewMulti2", "Points",   "Operator", "Memo",     "CQ",          "Dupe",
    "Reserve",   "TX",        "Power2",   "Reserve2", "Reserve3", "Freq",        "QsyViolation",
    "PCName",    "Forced",    "QslState", "Invalid",  "Area",     "RBN Verified"};
struct ZlogBand {
    std::string_view band;
    std::string_view zlog;
};
inline constexpr std::array<ZlogBand, 27> ZLOG_BANDS = {{
    {"1.9", "1.9"},     {"3.5", "3.5"},     {"7", "7"},       {"10", "10"},     {"14", "14"},
    {"18", "18"},       {"21", "21"},       {"24", "24"},     {"28", "28"},     {"50", "50"},
    {"144", "144"},     {"430", "430"},     {"1200", "1200"}, {"2400", "2400"}, {"5600", "5600"},
    {"10.1G", "10.1G"}, {"10.4G", "10.4G"}, {"24G", "24G"},   {"47G", "47G"},   {"77G", "77G"},
    {"135G", "135G"},   {"248G", "248G"},   {"1.8", "1.9"},   {"3.8", "3.5"},   {"29", "28"},
    {"433", "430"},     {"24000", "24G"},
}};
inline constexpr std::array<std::string_view, 9> ZLOG_MODES = {"CW",  "SSB", "FM",    "AM", "RTTY",
                                                               "FT4", "FT8", "Other", "DV"};

// The CSV that zLog (Reiwa edition) imports: UTF-8 with a byte-order mark, every field quoted, CR LF.
// The new-multiplier flag follows the rule: the first row of each (band when per band, multiplier) of
// a schema-1 rule, and for schema 2 the first row that brings any (set, scope, token).
Written zlog(const Selection& selection, const Document& rule, const Draft& draft, const Score& score,
             const Fields& fields);

}  // namespace kavlo::contest
