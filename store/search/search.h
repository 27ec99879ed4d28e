#pragma once
// Log search across the amateur log files of one station, and selected-record identity: a picked
// contact is a Hit that remembers the file's Session, the file's Snapshot at search time, the line
// number and, through the parse the hits of a file share, the line's raw text, so that a later edit or
// deletion re-checks all of them and refuses to touch a file that moved. Also the rows of the entry pages'
// history lists, the resolution of a history row back to a Hit and the conversion of hits into log rows. The
// deletion of a checked selection is batch_delete.h.
//
// Reads go through a process-wide cache of parsed logs: every search re-reads each file, and parses
// it again only when its identity stamp or its bytes differ from the last read. The cache is safe to
// use from worker threads that only read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/logfile/kv_format.h"
#include "store/logfile/model.h"
#include "store/storage/guarded_file.h"
#include "store/storage/logbook_sources.h"  // file_identity and base_station_call are offered here too

namespace kavlo::store::storage {
class Repository;
class Session;
}  // namespace kavlo::store::storage

namespace kavlo::store::search {

// What to search for. Texts are used as they come (the caller normalises them); empty matches all.
struct Criteria {
    std::string own;        // own station callsign (required)
    bool portable = false;  // also the files of "own/…"
    std::string filename;   // part of the log file name
    std::string call;       // part of the other station's callsign
    std::string remarks;
    std::string his_qth;
    std::string my_qth;
    std::string jccjcg;  // part of the JCC/JCG code
    std::string band;    // equal
    std::string mode;    // part of the mode
    std::string start;   // "YYYYMMDDhhmm" prefixes of at most 12 digits
    std::string end;
    bool exact_filename = false;
    bool exact_call = false;

    // std::invalid_argument (an InputError naming "own", "start" or "end") with the message to show.
    void validate() const;
};

inline constexpr std::string_view SEARCH_STALE_MESSAGE =
    "検索後にログが更新されました。再検索して対象を選び直してください。";
inline constexpr std::string_view LINE_CHANGED_MESSAGE = "対象行が変わりました。再検索してください。";

// What the hits of one log file share: the file's parse as the search read it (the lines the hits
// stand for, whatever the session writes later) and the owner the file's name gives.
struct HitSource {
    logfile::Log log;
    std::string own;  // station from the file name, portable part included
    // Set by the free-radio search only: radio type and model from the file name.
    std::string free_kind;
    std::string free_model;
};

// One picked contact: a line of its file's shared parse, never a copy of the line or the contact, so
// that a search of every contact costs a few words a hit.
struct Hit {
    std::shared_ptr<storage::Session> session;          // the session the contact was read from
    std::shared_ptr<const storage::Snapshot> snapshot;  // that session's snapshot at search time
    int line = 0;                                       // from 1
    std::shared_ptr<const HitSource> source;            // holds the contact on the line it was found on

    Hit() = default;
    Hit(std::shared_ptr<storage::Session> session, std::shared_ptr<const storage::Snapshot> snapshot,
        int line, std::shared_ptr<const HitSource> source)
        : session(std::move(session)),
          snapshot(std::move(snapshot)),
          line(line),
          source(std::move(source)),
          at_(static_cast<std::uint32_t>(line - 1)) {}

    // The line's text with its ending, as the search read it.
    std::string_view raw() const { return source->log.raw(index()); }
    // One field of the contact without a copy.
    std::string_view field(logfile::QsoField f) const {
        return source->log.field(index(), static_cast<std::size_t>(f));
    }
    // The contact as a value of its own, for a caller that edits or keeps it.
    logfile::QSO qso() const { return source->log.qso(index()); }
    // True while `line` is still the line the hit was found on.
    bool on_found_line() const { return line >= 1 && static_cast<std::uint32_t>(line - 1) == at_; }
    const std::string& own() const { return source->own; }
    const std::string& free_kind() const { return source->free_kind; }
    const std::string& free_model() const { return source->free_model; }

    const std::filesystem::path& path() const;
    // True when the session's log has no issues.
    bool editable() const;
    // Replaces the contact's line with `qso`, or deletes the line when it is absent, after checking
    // that neither the session nor the file nor the line moved since the search (ExternalChange).
    // Returns the other annual file's path when the contact moved there because its year changed.
    std::optional<std::filesystem::path> apply(std::optional<logfile::QSO> qso = std::nullopt) const;

  private:
    std::size_t index() const { return at_; }
    // The source's line the hit was made for: a caller that moves `line` later has the line's text
    // and contact still stand for what was found, which apply then finds gone.
    std::uint32_t at_ = 0;
};

// A hit on line index + 1 of the session's present log, which must hold a record there; the hit gets
// a source of its own (hits of one search share their file's instead).
Hit make_hit(std::shared_ptr<storage::Session> session, std::shared_ptr<const storage::Snapshot> snapshot,
             std::size_t index, std::string own, std::string free_kind = {}, std::string free_model = {});

struct Results {
    std::vector<Hit> hits;                // newest first
    std::vector<std::string> problems;    // "file: message" and "file:line reason"
    std::vector<std::string> unreadable;  // "file: message" of the files that could not be read at all
    std::size_t files = 0;                // files that matched the station and name filters
};

Results search(storage::Repository& repo, const Criteria& criteria);

// ---- the parts the free-radio search shares ------------------------------------------------------

// The 14-digit bounds of the start and end prefixes of at most 12 digits (empty when not given).
// InputError "start" or "end" with the message behind "開始" or "終了", and InputError "start"
// "開始日時は終了日時以前にしてください。" for a start later than the end.
std::pair<std::string, std::string> search_bounds(std::string_view start, std::string_view end);

// One chosen log file and what its hits carry besides the contact.
struct SearchFile {
    std::filesystem::path path;
    std::string own;
    std::string free_kind;
    std::string free_model;
};

// Searches the given files in their order as `search` searches the files it chooses (each counted in
// `files`, read through the cache, its problems reported, hits newest first), with the contact tests
// of `criteria` only: bounds, call, exact call, remarks, QTHs, code, band and mode. The station, portable
// and file-name fields are not looked at.
Results search_files(storage::Repository& repo, const std::vector<SearchFile>& files,
                     const Criteria& criteria);

// The sessions an entry page holds, in its order: log path -> session.
using SessionMap = std::vector<std::pair<std::filesystem::path, std::shared_ptr<storage::Session>>>;

// One row of an entry page's history list: the owner (station, log suffix) and the contact, with the
// place it was read from, which stands for the very record while that session is unchanged.
struct HistoryRow {
    std::string own;
    std::string suffix;
    logfile::QSO qso;
    const storage::Session* session = nullptr;
    int line = 0;
    std::optional<storage::Stamp> stamp;  // the session's snapshot stamp when the row was made
};

// Every contact of every session, in the map's order and file order, owned by `own` and the file's
// suffix ("" when the name has no identity). Rows are stale after any write to their session.
std::vector<HistoryRow> session_rows(const SessionMap& sessions, std::string_view own);

// Resolves a history row against the current sessions of the row's suffix: the very record when the
// row was read from one of them and it is unchanged, else the one contact equal in value; none when
// no contact or several equal ones are found (duplicates are never guessed).
std::optional<Hit> embedded_history_hit(const SessionMap& sessions, const HistoryRow& row);

// What the rows of one log file share: the owner (station from the file name, portable part
// included), the log's absolute path and its parsed text. Rows point at it instead of holding copies.
struct RowSource {
    std::string own;
    std::filesystem::path path;
    std::string path_text;  // path_utf8(path)
    logfile::Log log;
};

// A contact as the exporters and the contest, award and party tools read it: its file's shared source
// and its line. Two rows are the same contact when their path text and line number are equal. A row
// is cheap to copy; its fields are read from the parsed log without a copy (`field`), or as a whole
// QSO built on demand (`qso`).
class LogRow {
  public:
    LogRow() = default;
    // The record on line index + 1 of the source's log (which must hold one there).
    LogRow(std::shared_ptr<const RowSource> source, std::size_t index)
        : source_(std::move(source)), index_(static_cast<std::uint32_t>(index)) {}

    const std::string& own() const { return source_->own; }
    const std::filesystem::path& path() const { return source_->path; }
    const std::string& path_text() const { return source_->path_text; }
    int line() const { return static_cast<int>(index_) + 1; }
    std::string_view field(logfile::QsoField f) const {
        return source_->log.field(index_, static_cast<std::size_t>(f));
    }
    logfile::QSO qso() const { return source_->log.qso(index_); }
    // The contact into `out`, reusing its strings' storage: for loops over many rows.
    void qso_into(logfile::QSO& out) const {
        for (std::size_t f = 0; f < logfile::QSO_FIELD_COUNT; ++f)
            out[f].assign(source_->log.field(index_, f));
    }
    const RowSource& source() const { return *source_; }

    bool operator==(const LogRow& other) const {
        return index_ == other.index_ &&
               (source_ == other.source_ || source_->path_text == other.source_->path_text);
    }

  private:
    std::shared_ptr<const RowSource> source_;
    std::uint32_t index_ = 0;
};

// A source of the given owner and path over `log` (path_text filled in).
std::shared_ptr<const RowSource> row_source(std::string own, std::filesystem::path path, logfile::Log log);

// A row of its own source holding `qso` on line `line` (from 1) of `path`: for contacts that are not
// read from a log (tests, previews). Each call makes a source; rows of one file read from a log share
// the file's source instead.
LogRow make_row(std::string own, const logfile::QSO& qso, std::filesystem::path path, int line = 1);

// One row per hit, oldest first by (date, time, path text, line), and each distinct file's session
// once, in the order of its first hit.
std::pair<std::vector<std::shared_ptr<storage::Session>>, std::vector<LogRow>> hits_to_rows(
    const std::vector<Hit>& hits);

// The base station calls for a station chooser (amateur_station_calls).
std::vector<std::string> station_call_candidates(const storage::Repository& repo,
                                                 std::string_view preferred = {});

// NFKC, trimmed: the search window's date-time and count fields before it builds Criteria.
std::string normalize_time(std::string_view value);

// Opens a log as Repository::open does (no restore mode), reusing the parse of the last read of the
// same file when its identity stamp and bytes are unchanged. For readers that open logs repeatedly
// (history lists, checkers); the session is the caller's own.
storage::Session cached_open(storage::Repository& repo, const std::filesystem::path& path);

// Empties the cache of parsed logs (tests and benchmarks measure cold reads with it).
void clear_search_cache();
// How many files the cache has parsed since the program started (measurements of warm searches).
std::size_t search_cache_parses();
// The present instant the cache compares file change times with (platform::file_clock_now_ns when
// empty): a seam for tests, which cannot set a file's change time back.
void set_search_cache_clock(std::function<std::int64_t()> now);

}  // namespace kavlo::store::search
