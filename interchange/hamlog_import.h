#pragma once
// HAMLOG CSV, the 15-column layout optionally led by a record-number column, converted column by
// column into KV contacts for the import plan. What the KV columns cannot hold (the frequency as
// written, the QSL column, the flags, a code that is no domestic JCC/JCG number, the record number,
// seconds) travels in RMKS1 as "HAMLOG_EXTRA:". A record number never selects an existing contact.

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "store/logfile/kv_format.h"

namespace kavlo::store::refdata::countries {
class Countries;
}

namespace kavlo::interchange::hamlog_import {

inline constexpr std::array<std::string_view, 15> COLUMNS = {"Call", "Date", "Time",     "His",      "My",
                                                             "Freq", "Mode", "Code",     "GL",       "QSL",
                                                             "Name", "QTH",  "Remarks1", "Remarks2", "Flags"};

struct Conversion {
    // One line per non-blank row in order (its cells as JSON text and, when converted, its QSO); issue
    // and notice lines are record numbers from 1 (0: the whole file), a notice's raw is its detail.
    store::logfile::Log log;
    // format, encoding, century, timezone_if_missing, records ({line_end, fields}), notices.
    nlohmann::ordered_json metadata;
};

// `encoding` "cp932" or "utf-8-sig" (a UTF-8 byte-order mark overrides it), `timezone` for times
// without J/U "", "JST" or "UTC", `century` 2000 or 1900; the reference tables only with location
// assist on. std::invalid_argument for another choice; InvalidLog for a file refused whole.
Conversion convert(std::string_view bytes, std::string_view encoding = "cp932",
                   std::string_view timezone = "", int century = 2000,
                   const nlohmann::ordered_json* locations = nullptr,
                   const store::refdata::countries::Countries* countries = nullptr);

}  // namespace kavlo::interchange::hamlog_import
