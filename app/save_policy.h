#pragma once
// What the amateur entry pages share, without widgets: the one save policy through which a contact
// is appended to its log, the history reads that never replace a writer, and the rules of the
// embedded history lists (matching, order, summary).
//
// Two kinds of log readers are kept apart. The writers (one Session per log path, opened at SET or a
// page reload) are the only way a contact reaches a file, so a change made outside the program since
// then always meets the next record as a question. The history reads open every log of the station
// afresh for each search (through the cache of parsed logs: unchanged bytes are not parsed again).

#include <chrono>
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

#include "store/search/search.h"

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::app {

// ---- the save policy ------------------------------------------------------------------------------

inline constexpr std::string_view SAVE_FAILED_TITLE = "保存できません";
inline constexpr std::string_view EXTERNAL_CHANGE_TITLE = "ログが外部で変更されています";
inline constexpr std::string_view EXTERNAL_CHANGE_TEXT =
    "TXTが外部で変更・追加・削除されたため、今回の交信は記録していません。\n"
    "入力内容はそのまま残しています。古い内容で上書きしません。\n"
    "\n"
    "現在のTXTを再読み込みしますか？\n"
    "再読み込み後、内容を確認してもう一度「記録」を押してください。\n"
    "削除されたTXTでは、次の記録から新規作成し、削除前の交信を勝手に復元しません。";
inline constexpr std::string_view RELOADED_STATUS =
    "現在のTXTを再読込しました。入力中の交信は未記録です。内容を確認してもう一度「記録」を押してください。";
inline constexpr std::string_view DECLINED_STATUS =
    "外部変更のため記録を中止しました。入力は保持しています。TXTを確認して「ログを再読込」してください。";
inline constexpr std::string_view FRESH_LOG_UNREADABLE =
    "解釈できない行があります。TXTを確認・修正してから再読込してください。入力中の交信は未記録です。";

enum class AppendOutcome {
    written,   // the contact is in the file; the writer holds the new state
    declined,  // the file changed outside; the operator kept the stale writer (nothing written)
    reloaded,  // the file changed outside; the writer of the path is a fresh session (nothing written)
};

// The writer of a log path, or null. Keys are the sessions' own (resolved) paths.
std::shared_ptr<store::storage::Session> find_writer(const store::search::SessionMap& writers,
                                            const std::filesystem::path& path);

// Appends the contact through the writer of `path`, opening one when there is none (that open's
// failure passes). A file changed, created or removed outside since the writer read it asks
// `ask_reload` once: yes opens the file anew and makes that session the writer (StorageError
// FRESH_LOG_UNREADABLE, writers untouched, when the fresh log has uninterpretable lines); no keeps the
// stale writer. Never retries and never writes after a reload. Contest log files take the report
// tolerance. Every other failure passes unchanged, with nothing written.
AppendOutcome append_record_safely(store::storage::Repository& repo, store::search::SessionMap& writers,
                                   const std::filesystem::path& path, store::logfile::QSO& contact,
                                   const std::function<bool()>& ask_reload);

// ---- history rows ---------------------------------------------------------------------------------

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

    // Fields of row i without copying (the contact's callsign, "YYYY-MM-DD", "HH:MM").
    std::string_view call(std::size_t i) const;
    std::string_view date(std::size_t i) const;
    std::string_view time(std::size_t i) const;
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

// ---- the record-time check --------------------------------------------------------------------------

enum class RecordTimeResult { normal, cancel, current, keep };

inline constexpr std::string_view RECORD_TIME_TITLE = "記録時刻確認";
inline constexpr std::string_view RECORD_TIME_TEXT = "現在の時刻と3分以上ズレています。\n記録しますか？";
inline constexpr std::string_view RECORD_TIME_NO = "いいえ";
inline constexpr std::string_view RECORD_TIME_NOW = "現時刻で記録";
inline constexpr std::string_view RECORD_TIME_YES = "はい";

// ("YYYY-MM-DD", "HH:MM") of an instant in JST.
std::pair<std::string, std::string> jst_date_time(std::chrono::system_clock::time_point instant);

}  // namespace kavlo::app
