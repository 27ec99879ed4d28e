#pragma once
// The one save policy of the amateur entry pages, without widgets: a contact reaches its log only
// through the writer of that log, and a file changed outside the program since the writer read it is
// never overwritten. Also the outcome of the record-time check.
//
// Two kinds of log readers are kept apart. The writers (one Session per log path, opened at SET or a
// page reload) are the only way a contact reaches a file, so a change made outside the program since
// then always meets the next record as a question. The history reads (history_rows.h) open every log
// of the station afresh for each search and never replace a writer.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/search/search.h"

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::app::logic {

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

// What a write found changed outside and kept as a backup (Session::displaced), told once: the
// backups' names after DISPLACED_PREFIX, joined by "、"; empty when nothing was displaced.
inline constexpr std::string_view DISPLACED_TITLE = "外部変更をバックアップしました";
inline constexpr std::string_view DISPLACED_PREFIX =
    "保存直前に外部で変更された内容をバックアップに残しました（確認してください）：";
std::string displaced_note(const std::vector<std::filesystem::path>& displaced);

// ---- the record-time check --------------------------------------------------------------------------

enum class RecordTimeResult { normal, cancel, current, keep };

inline constexpr std::string_view RECORD_TIME_TITLE = "記録時刻確認";
inline constexpr std::string_view RECORD_TIME_TEXT = "現在の時刻と3分以上ズレています。\n記録しますか？";
inline constexpr std::string_view RECORD_TIME_NO = "いいえ";
inline constexpr std::string_view RECORD_TIME_NOW = "現時刻で記録";
inline constexpr std::string_view RECORD_TIME_YES = "はい";

}  // namespace kavlo::app::logic
