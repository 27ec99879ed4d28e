#pragma once
// SOTA CSV V2 export. So far the single-station selection that the SOTA export shares with the contest,
// award and QSO-party code: `Selection`, `select`, `minute_boundary` and `norm`.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "logtools/exporting.h"

namespace kavlo::logtools::sota_export {

using exporting::LogRow;
using exporting::Sessions;

// The contacts one tool works on: the sessions of the log files involved (their snapshots guard any
// output) and the rows in selection order, oldest first. Callers may build their own from a subset or
// a reordering of the rows over the same sessions.
struct Selection {
    Sessions sessions;
    std::vector<LogRow> rows;
};

// NFKC, surrounding white space removed, upper-cased. Callsigns are compared in this form.
std::string norm(std::string_view text);

// The 14-digit boundary of a leading part of YYYYMMDDhhmm (at most 12 digits): the period's first
// second, or with `upper` its last; empty text for an empty or blank value. std::invalid_argument with
// the message to show.
std::string minute_boundary(std::string_view text, bool upper = false);

// The rows of one own station between the minute boundaries of start and end, optionally only those
// whose remarks contain `remarks` (Unicode case folding). Value errors: an unusable own callsign, a
// log of another own station, and no row left; and every failure of select_rows.
Selection select(store::storage::Repository& repo, const std::vector<std::filesystem::path>& paths,
                 std::string_view own, std::string_view start = {}, std::string_view end = {},
                 std::string_view remarks = {});

}  // namespace kavlo::logtools::sota_export
