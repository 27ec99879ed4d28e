#pragma once
// The read-only start of every tool that works on a copy of the log (export, POTA, SOTA, contest
// submission, awards): log files, an optional JST period and an optional limit to the newest N yield
// the contacts as log rows in one fixed order, with the opened sessions whose snapshots guard the
// output. Also the prepared normal export, the one-file output that never replaces a file, the ADIF
// writer in its tag form (.adi) and XML form (.adx), and the HAMLOG CSV writer. Nothing here writes to
// a log.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interchange/adif_qsl.h"
#include "store/logfile/model.h"
#include "store/search/search.h"

namespace kavlo::store::storage {
class Repository;
class Session;
}  // namespace kavlo::store::storage

namespace kavlo::interchange::exporting {

// A contact of a selected log (own callsign from the file name, the log's absolute path, line from 1,
// the fields read from the session's parsed log); two rows are the same contact when path text and
// line are equal.
using LogRow = store::search::LogRow;
using Sessions = std::vector<std::shared_ptr<store::storage::Session>>;
using Warnings = std::set<std::string>;

// ---- selection ----------------------------------------------------------------------------------

// The contact's JST date and time read from `date` ("YYYY-MM-DD") and `time` ("HH:MM"), seconds zero,
// no zone attached. Every ordering by time and every UTC value of the writers (stamp minus nine hours)
// comes from it. std::invalid_argument for a date or time that does not read.
store::logfile::DateTime stamp(const store::logfile::QSO& qso);
store::logfile::DateTime stamp(std::string_view date, std::string_view time);

// The minutes since midnight of a time "HH:MM" (00:00 to 23:59), read in place: the quick path of the
// readers that keep the day of the row before and read only the time of a row of the same date.
inline std::optional<int> clock_minutes(std::string_view time) {
    if (time.size() != 5 || time[2] != ':') return std::nullopt;
    const int h1 = time[0] - '0', h2 = time[1] - '0', m1 = time[3] - '0', m2 = time[4] - '0';
    if (h1 < 0 || h1 > 9 || h2 < 0 || h2 > 9 || m1 < 0 || m1 > 9 || m2 < 0 || m2 > 9) return std::nullopt;
    const int h = h1 * 10 + h2, mi = m1 * 10 + m2;
    if (h > 23 || mi > 59) return std::nullopt;
    return h * 60 + mi;
}

// Opens each distinct log once (absolute, links resolved, in ascending order of the path text; read
// through the search's cache of parsed logs, so an unchanged log is not parsed again) and
// returns its sessions with the rows of the contacts within [start, end] (leading parts of
// YYYYMMDDhhmmss, empty for no bound), sorted by stamp, path text and line; with `latest`, only the
// newest N of them (still oldest first). Value errors for the period, `latest` below 1, a file name
// without an own callsign and no row at all; StorageError for a missing log and InvalidLog for a log
// with lines that cannot be interpreted. A session joins the result even when no row comes from it.
std::pair<Sessions, std::vector<LogRow>> select_rows(store::storage::Repository& repo,
                                                     const std::vector<std::filesystem::path>& paths,
                                                     std::string_view start = {}, std::string_view end = {},
                                                     std::optional<std::int64_t> latest = std::nullopt);

// ---- the prepared export ------------------------------------------------------------------------

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The output field that receives RMKS1 and RMKS2, and whether the HAMLOG CSV's Remarks2 starts with the
// own station. A missing entry takes the format's default (COMMENT and APP_KAVLO_RMKS2 for ADIF,
// Remarks1 and Remarks2 for CSV, the own station on); NO_OUTPUT leaves the text out. Without any
// mapping the whole remarks column goes to COMMENT or Remarks1.
struct RemarkMapping {
    std::optional<std::string> rmks1;
    std::optional<std::string> rmks2;
    std::optional<bool> hamlog_identity;
};
inline constexpr std::string_view NO_OUTPUT = "出力しない";
// The ADIF targets offered for the two sections, in the order the export dialog lists them.
inline constexpr std::array<std::string_view, 5> ADIF_REMARK_TARGETS = {
    "COMMENT", "QSLMSG", "APP_KAVLO_RMKS1", "APP_KAVLO_RMKS2", NO_OUTPUT};
// The same for the HAMLOG CSV.
inline constexpr std::array<std::string_view, 3> HAMLOG_REMARK_TARGETS = {"Remarks1", "Remarks2", NO_OUTPUT};

// A normal export, checked completely before anything is written.
struct ExportPlan {
    Sessions sessions;                  // their snapshots are compared again before the file is written
    std::vector<LogRow> rows;           // in output order
    std::string data;                   // the whole output file; empty when streamed
    std::string extension;              // "adi", "adx" or "csv"
    std::vector<std::string> warnings;  // sorted, distinct
    std::optional<RemarkMapping> mapping;
    // The bytes are made again from the rows by the save, straight into the file, never held whole.
    bool streamed = false;
};

// The plan for rows already chosen (format "adi", "adx" or "csv"). Value errors "未対応の出力形式です。",
// "出力する交信がありません。" and the refusals of the format's writer. A streamed plan translates and
// checks every row as the other does, so that its save meets no refusal, but keeps no bytes.
ExportPlan prepare_rows(Sessions sessions, std::vector<LogRow> rows, std::string_view format = "adi",
                        const std::optional<RemarkMapping>& mapping = std::nullopt, bool streamed = false);
// select_rows followed by prepare_rows.
ExportPlan prepare(store::storage::Repository& repo, const std::vector<std::filesystem::path>& paths,
                   std::string_view format = "adi", std::string_view start = {}, std::string_view end = {},
                   std::optional<std::int64_t> latest = std::nullopt,
                   const std::optional<RemarkMapping>& mapping = std::nullopt, bool streamed = false);

// ---- output -------------------------------------------------------------------------------------

// Writes the plan's data into a new file "Kavlo_{own or multi}_{local YYYYmmddHHMMSS}[_{NNN}].{ext}" of
// the folder and returns its absolute path. Refuses an empty or blank folder text (it would name the
// process's working folder, where the user never looks) and a folder that does not exist, raises
// ExternalChange when a source log changed since it was read, and
// never opens an existing file for writing: a taken name moves on to the next counter (_001 ... _9999).
// `clock` stands in for the system clock in tests.
std::filesystem::path save(const ExportPlan& plan, const std::filesystem::path& folder,
                           const Clock& clock = {});

// prepare followed by save for callers that write at once (kavlo-tool), with each row translated only
// once: checked as its bytes go into the new file's temporary, which a refused row discards. The same
// refusals as prepare and then save, in the same order; the plan holds the warnings but no bytes.
struct SavedExport {
    ExportPlan plan;
    std::filesystem::path path;
};
SavedExport prepare_and_save(store::storage::Repository& repo,
                             const std::vector<std::filesystem::path>& paths, std::string_view format,
                             const std::filesystem::path& folder, std::string_view start = {},
                             std::string_view end = {}, std::optional<std::int64_t> latest = std::nullopt,
                             const std::optional<RemarkMapping>& mapping = std::nullopt,
                             const Clock& clock = {});

// Creates a new file "{stem}.{extension}" ("{stem}" for an empty extension) in `dir` (an existing absolute
// folder), or the first free
// "{stem}_{NNN}.{extension}" (_001 ... _9999), with `data`, and returns its path. An existing name,
// a dangling link included, is never opened for writing; a name taken by another writer meanwhile
// moves on to the next counter. StorageError `exhausted` when every name is taken.
std::filesystem::path create_numbered(const std::filesystem::path& dir, std::string_view stem,
                                      std::string_view extension, std::string_view data,
                                      std::string_view exhausted);
// The same with the file made by `create` (which raises ExternalChange when the name was taken
// meanwhile).
std::filesystem::path create_numbered_with(const std::filesystem::path& dir, std::string_view stem,
                                           std::string_view extension,
                                           const std::function<void(const std::filesystem::path&)>& create,
                                           std::string_view exhausted);

// ---- ADIF and ADX -------------------------------------------------------------------------------

inline constexpr std::string_view PROGRAM_ID = "KAVLO";
inline constexpr std::string_view PROGRAM_VERSION = "1.00";

struct BandEntry {
    std::string_view log;   // the band text as stored, compared exactly ("7.0" is not "7")
    std::string_view adif;  // ADIF BAND
};
inline constexpr std::array<BandEntry, 21> BANDS = {{
    {"1.8", "160m"},     {"1.9", "160m"},  {"3.5", "80m"},   {"3.8", "80m"},  {"7", "40m"},
    {"10", "30m"},       {"14", "20m"},    {"18", "17m"},    {"21", "15m"},   {"24", "12m"},
    {"28", "10m"},       {"29", "10m"},    {"50", "6m"},     {"144", "2m"},   {"430", "70cm"},
    {"433", "70cm"},     {"1200", "23cm"}, {"2400", "13cm"}, {"5600", "6cm"}, {"10000", "3cm"},
    {"24000", "1.25cm"},
}};

// The warning of a stored mode that is not itself a mode name (a qualified mode such as FT8 JA).
inline constexpr std::string_view MODE_WARNING =
    "モードの補足表記はAPP_KAVLO_MODEに保持し、標準MODEには対応する基本モードを出力します。";

// One contact as ordered ADIF fields (empty values left out); warnings are added to the set. A value
// error for a contact without ADIF form (year, band or mode), or for a remarks target that is not
// offered.
AdifFields adif_fields(std::string_view own, const store::logfile::QSO& qso, Warnings& warnings,
                       const std::optional<RemarkMapping>& mapping = std::nullopt);

// The file bytes of the rows (tag form, or ADX when `adx`) and the sorted distinct warnings. Every row
// is translated before any value is examined for its characters, so a contact without ADIF form is
// reported before an unwritable character.
std::pair<std::string, std::vector<std::string>> adif(
    const std::vector<LogRow>& rows, bool adx, const std::optional<RemarkMapping>& mapping = std::nullopt);

// ---- HAMLOG CSV ---------------------------------------------------------------------------------

// The CP932 bytes of the 15-column HAMLOG CSV (no header, every cell quoted, CR LF) and the sorted
// distinct warnings, never empty. Nothing is cut or replaced: a control character, a character without
// a CP932 form or a value wider than HAMLOG's largest column stops it with a value error naming the
// log file and line; a value wider than the column's initial width only adds a warning.
std::pair<std::string, std::vector<std::string>> hamlog(
    const std::vector<LogRow>& rows, const std::optional<RemarkMapping>& mapping = std::nullopt);

}  // namespace kavlo::interchange::exporting
