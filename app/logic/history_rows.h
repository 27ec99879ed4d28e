#pragma once
// The history lists of the amateur entry pages, without widgets: the rows of every log of the station,
// read afresh for each search (through the cache of parsed logs: unchanged bytes are not parsed again),
// and the rules of the lists (matching, order, summary).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/search/search.h"

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::app::logic {

// Every contact of a set of sessions, in the sessions' order and file order, as references into the
// sessions kept alive here: a station with hundreds of thousands of contacts is matched on the parsed
// fields, and only the rows shown become HistoryRow values. Like store::search::session_rows, rows are stale
// after any write to one of their sessions (rows may share unchanged sessions with the writers); the
// pages rebuild them after every write before reading them again.
class HistoryRows {
  public:
    HistoryRows() = default;
    HistoryRows(store::search::SessionMap sessions, std::string own);

    std::size_t size() const { return refs_.size(); }
    bool empty() const { return refs_.empty(); }
    void clear();

    // Fields of row i without copying (the contact's callsign, "YYYY-MM-DD", "HH:MM", band).
    std::string_view call(std::size_t i) const;
    std::string_view date(std::size_t i) const;
    std::string_view time(std::size_t i) const;
    std::string_view band(std::size_t i) const;
    const std::string& suffix(std::size_t i) const;
    // Row i as the detail look-up takes it: owner (station, log suffix), contact, where it was read.
    store::search::HistoryRow row(std::size_t i) const;
    // The session these rows read the file at `path` from (a resolved log path), or null.
    std::shared_ptr<const store::storage::Session> session_of(const std::filesystem::path& path) const;

  private:
    struct File {
        std::shared_ptr<const store::storage::Session> session;
        std::string suffix;
    };
    struct Ref {
        std::uint32_t file;
        std::uint32_t line;  // 0-based line index
    };
    std::vector<File> files_;
    std::vector<Ref> refs_;
    std::string own_;
};

struct HistoryRefresh {
    HistoryRows rows;
    std::size_t issues = 0;  // problem lines of all the files read
};

// Reads every log of the station's callsign (all years and suffixes, contest logs included) afresh
// into sessions of its own; the writers are never touched. A file whose bytes and identity equal
// those `previous` read keeps that parse; any other goes through the cache of parsed logs. Storage
// and file errors pass.
HistoryRefresh refresh_history(store::storage::Repository& repo, std::string_view call,
                               const HistoryRows& previous = {});

inline constexpr std::size_t HISTORY_LIMIT = 20;

// The trimmed, upper-cased call text up to the first "/" ("" for an empty entry).
std::string callsign_base(std::string_view call_text);
// A contact callsign (trimmed, upper-cased) that equals the base or begins with the base and "/".
// An empty base matches nothing.
bool history_call_matches(std::string_view contact_call, std::string_view base);

// The page's own candidate filters; absent means no filter.
struct HistoryFilter {
    std::optional<std::string> suffix;  // the log suffix must equal this
    std::optional<std::string> year;    // the contact's date must begin with this
};

struct HistorySelection {
    std::vector<std::size_t> shown;  // row indexes, newest first, at most the limit
    std::size_t total = 0;           // every match
};

// Matches ordered by date and time, newest first; equal stamps keep the order of the rows.
HistorySelection select_history(const HistoryRows& rows, std::string_view base, const HistoryFilter& filter,
                                std::size_t limit = HISTORY_LIMIT);

// The summary label's rich text for a base and the count of every match.
std::string history_summary_html(std::string_view base, std::size_t total);
// "他 {n}件" when more matches than shown exist, else nothing (the page shows its own text).
std::optional<std::string> history_overflow_text(std::size_t total, std::size_t shown);

inline constexpr std::string_view HISTORY_ISSUES_PREFIX = "ログに要確認行 ";
std::string history_issues_status(std::size_t issues);
inline constexpr std::string_view HISTORY_FAILED_PREFIX = "ログを再読込できません：";

inline constexpr std::string_view DETAIL_TITLE = "交信詳細";
inline constexpr std::string_view DETAIL_NOT_FOUND =
    "対象の交信を現在のログから特定できませんでした。ログを再読み込みしてください。";

}  // namespace kavlo::app::logic
