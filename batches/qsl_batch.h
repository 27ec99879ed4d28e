#pragma once
// The QSL receipt batch: a plain-text list of received cards (one card per line) is read, matched
// against every logged contact of one own station, reviewed, and written as receipt marks (with HIS QTH
// and JCC/JCG completed from a card's code) in one journalled change. Every run leaves a run folder
// with result.csv and journal.json, a result report and, when lines remain, the unprocessed lines.
// No widgets here; the dialogs are in app/batches/qsl_ui.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batches/jccjcg_batch.h"
#include "store/kit/errors.h"
#include "store/search/search.h"
#include "store/storage/guarded_file.h"

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::batches::qsl {

using store::search::Hit;

// ---- the receipt list ------------------------------------------------------------------------------

inline constexpr std::string_view ZONE_MESSAGE = "JSTまたはUTCを選択してください。";
inline constexpr std::string_view ENCODING_MESSAGE = "文字コードを選択してください。";
inline constexpr std::string_view UNDECODABLE_MESSAGE = "指定文字コードで読み込めません。";
inline constexpr std::string_view EMPTY_LINE_REASON = "空行";
inline constexpr std::string_view SHAPE_REASON =
    "書式不正：日付・時刻・コールの3項目、またはJCC/JCGを加えた4項目が必要";
inline constexpr std::string_view VALUE_REASON = "書式不正：日付または時刻の値";

// A JST wall-clock minute: minutes since 1970-01-01 00:00 of the same calendar.
using Minute = long long;

// One line of the receipt list and what the batch learns about it.
struct Entry {
    int number = 0;
    std::string raw;        // the line as decoded, without its ending
    std::string raw_bytes;  // the line's bytes as read, without its ending (repeated byte for byte)
    std::optional<Minute> stamp;
    std::string call;
    std::string code;
    std::string reason;
    std::vector<Hit> candidates;
    std::vector<Hit> nearby;
    std::vector<Hit> around;
    std::vector<Hit> manual_candidates;
    std::vector<Hit> selected;
    std::optional<std::size_t> pick;
};

// Every line of the list in order. zone "JST" or "UTC"; encoding "utf-8-sig" or "cp932".
// StorageError ZONE_MESSAGE, ENCODING_MESSAGE or UNDECODABLE_MESSAGE; a bad line is its reason.
std::vector<Entry> read_entries(std::string_view data, std::string_view zone, std::string_view encoding);

// "YYYY-MM-DD HH:MM" of a minute.
std::string minute_text(Minute minute);
// The JST minute of a contact; none for a date or time that is not one.
std::optional<Minute> contact_minute(std::string_view date, std::string_view time);
std::optional<Minute> contact_minute(const store::logfile::QSO& qso);
std::optional<Minute> contact_minute(const Hit& hit);

// ---- matching and decisions ------------------------------------------------------------------------

inline constexpr std::string_view PORTABLE_OWN_MESSAGE =
    "対象には移動サフィックスを除いた基本コールを入力してください。";
inline constexpr std::string_view METHOD_MESSAGE = "受領方法を選択してください。";
inline constexpr std::string_view NO_LIST_MESSAGE = "受領一覧TXTがありません。";
inline constexpr std::string_view LOG_PROBLEMS_MESSAGE =
    "対象ログに読み取り問題があります。先に修正してください。";
inline constexpr std::string_view CHANGED_WHILE_MATCHING_MESSAGE =
    "照合中にログが変更されました。再照合してください。";

inline constexpr std::string_view STATE_UPDATE = "更新予定";
inline constexpr std::string_view STATE_SKIP = "既受領スキップ";
inline constexpr std::string_view STATE_RECORDED = "受領記録済み";
inline constexpr std::string_view STATE_DUPLICATE = "同一交信の重複入力";
inline constexpr std::string_view STATE_SEVERAL = "複数候補";
inline constexpr std::string_view STATE_UNPICKED = "一致・未選択";
inline constexpr std::string_view STATE_MANUAL = "手動候補";
inline constexpr std::string_view STATE_MALFORMED = "書式不正";
inline constexpr std::string_view STATE_UNMATCHED = "未一致";

// The location master of a plan, loaded at its first use and again only when its files change.
class LocationMaster;

struct Plan {
    std::filesystem::path source;
    store::storage::Snapshot snapshot;
    std::string own;
    std::string zone;
    std::string method;
    std::string encoding;
    std::vector<Entry> entries;
    std::map<std::filesystem::path, store::storage::Snapshot> snapshots;
    bool consumed = false;
    std::filesystem::path root;  // the data root, for the location master
    std::shared_ptr<LocationMaster> master;
};

struct Decision {
    const Entry* entry = nullptr;
    std::optional<Hit> hit;
    std::string state;
    std::string reason;
    bool first = false;
    bool buro = false;
    std::string buro_status;
    std::string after;
    std::string duplicate_of;
    bool received = false;
    bool manual = false;
    std::optional<store::logfile::QSO> qso_after;
};

// The contact's identity: its file's path text and its line.
std::pair<std::string, int> identity(const Hit& hit);

// The log files in scope: directly in logbook, valid amateur names of `own` or "own/...", resolved, sorted.
std::vector<std::filesystem::path> scope_files(const store::storage::Repository& repo, std::string_view own);

// Reads and matches; never writes.
Plan prepare(store::storage::Repository& repo, const std::filesystem::path& source, std::string_view own,
             std::string_view zone, std::string_view method, std::string_view encoding = "utf-8-sig");

// The decision rows of the plan, afresh. The location master's StorageError passes.
std::vector<Decision> decisions(const Plan& plan);
Decision _decision_for_hit(const Plan& plan, const Entry& entry, const Hit& hit,
                           std::map<std::pair<std::string, int>, int>& seen);
std::vector<Hit> selected_hits(const Entry& entry);
void set_selected(Entry& entry, const Hit& hit, bool checked);
std::string call_difference(std::string_view expected, std::string_view actual);

// Signed whole minutes from card to contact; none without a stamp.
std::optional<long long> delta_minutes(const Entry& entry, const Hit& hit);
// "+3" / "-2" / "0".
std::string signed_text(long long value);

// ---- the commit ------------------------------------------------------------------------------------

inline constexpr std::string_view CONSUMED_MESSAGE = "処理済みの照合結果です。再照合してください。";
inline constexpr std::string_view NO_FOLDER_MESSAGE = "結果CSVの保存先を指定してください。";
inline constexpr std::string_view BAD_FOLDER_MESSAGE = "結果の保存先はlogbook・config以外にしてください。";
inline constexpr std::string_view NO_LINES_MESSAGE = "入力行がありません。";
inline constexpr std::string_view LOCATION_CONFLICT_MESSAGE =
    "同じ交信への所在地補完が競合しています。入力一覧を確認してください。";
inline constexpr std::string_view LINE_CONFLICT_MESSAGE =
    "同じ交信への補完内容が競合しています。入力一覧を確認してください。";
inline constexpr std::string_view SCOPE_CHANGED_MESSAGE =
    "照合後に対象ログが増減しました。再照合してください。";

inline constexpr std::string_view RUN_PREPARED = "準備";
inline constexpr std::string_view RUN_DONE = "完了";
inline constexpr std::string_view RUN_STOPPED = "停止";
inline constexpr std::string_view FILE_PENDING = "未処理";
inline constexpr std::string_view FILE_WRITING = "処理中・成否要確認";
inline constexpr std::string_view FILE_SAVED = "保存済み";
inline constexpr std::string_view FILE_UNSAVED = "未保存";

// The 36 columns of result.csv.
extern const std::vector<std::string> COLUMNS;

// A commit that stopped after it began writing.
class BatchFailure : public store::kit::StorageError {
  public:
    BatchFailure(const std::string& message, std::filesystem::path csv, std::filesystem::path journal,
                 std::vector<std::filesystem::path> saved,
                 std::optional<std::filesystem::path> result_report = {},
                 std::optional<std::filesystem::path> unprocessed_report = {})
        : StorageError(message),
          csv(std::move(csv)),
          journal(std::move(journal)),
          saved(std::move(saved)),
          result_report(std::move(result_report)),
          unprocessed_report(std::move(unprocessed_report)) {}
    std::filesystem::path csv;
    std::filesystem::path journal;
    std::vector<std::filesystem::path> saved;
    std::optional<std::filesystem::path> result_report;
    std::optional<std::filesystem::path> unprocessed_report;
};

struct Committed {
    std::filesystem::path csv;
    std::filesystem::path journal;
    std::vector<std::filesystem::path> saved;
};

// Called under the lock with 0 once the batch journal exists, then after each replaced log with the
// number replaced so far (the crash tests stop the writer there).
using ReplacedHook = std::function<void(std::size_t replaced)>;

Committed commit(store::storage::Repository& repo, Plan& plan, const std::filesystem::path& folder,
                 const ReplacedHook& replaced = {});

std::pair<std::optional<std::filesystem::path>, std::optional<std::filesystem::path>> report_paths(
    const std::filesystem::path& journal);
std::pair<std::filesystem::path, std::optional<std::filesystem::path>> write_human_reports(
    const Plan& plan, const std::vector<Decision>& rows, const nlohmann::ordered_json& state,
    const std::filesystem::path& folder, std::string_view ident);
std::string csv_bytes(const Plan& plan, const std::vector<Decision>& rows,
                      const nlohmann::ordered_json& state);
nlohmann::ordered_json report_counts(const std::vector<Decision>& rows, const nlohmann::ordered_json& state);
bool row_processed(const Decision& row, const nlohmann::ordered_json& state);
std::string edited_bytes(const store::storage::Session& session,
                         const std::map<int, store::logfile::QSO>& changes);
std::string utc_text(Minute stamp);
// The journal's bytes: two-space indent, non-ASCII as is, no final newline.
std::string journal_bytes(const nlohmann::ordered_json& state);

}  // namespace kavlo::batches::qsl
