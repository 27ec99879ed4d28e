#pragma once
// SOTA CSV V2 export: the contacts of one own callsign as one CSV file per UTC date, for activator,
// chaser and summit-to-summit. The other stations' summits come from the caller per contact and are
// never written into the log. Also the single-station selection that the SOTA export shares with the
// contest, award and QSO-party code: `Selection`, `select`, `minute_boundary` and `norm`.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interchange/exporting.h"
#include "interchange/pota_export.h"

namespace kavlo::interchange::sota_export {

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

// A row's identity: (path text, line). The dialog keeps the other stations' summits under it.
using Key = std::pair<std::string, int>;
using SummitMap = std::map<Key, std::string>;
Key key(const LogRow& row);

// The prepared files: file name -> bytes, ascending by UTC date.
struct SotaPlan {
    Sessions sessions;
    pota_export::Files files;
    std::size_t qsos = 0;
    std::vector<std::string> warnings;  // notes to show after writing
};

// The SOTA band of a log band text as stored; empty when SOTA has none.
std::string_view band(std::string_view log_band);

// The SOTA mode (AM, SSB, CW, FM, Data, DV, Other) of a stored mode; a value error for any other.
std::string mode(std::string_view stored);

// The normalised summit reference (JA/ST-001), or empty text for an empty value when `optional`;
// a value error otherwise.
std::string summit(std::string_view text, bool optional = false);

// The files for the selection. `kind` is "activator", "chaser" or "s2s"; the own summit is ignored for
// chaser; `summits` gives the other station's summit per row (optional for activator). A contact that
// cannot be written is refused as "{file}:{line} {message}". Written with pota_export::save_files.
SotaPlan prepare(const Selection& selection, std::string_view kind, std::string_view own_summit = {},
                 const SummitMap& summits = {}, std::string_view comment = {});

}  // namespace kavlo::interchange::sota_export
