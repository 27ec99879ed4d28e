#pragma once
// The JCC/JCG maintenance batch. Read-only look-ups between JCC/JCG codes, HIS QTH texts and rows of
// the location master, which never guess: a code or a QTH resolves only when exactly one row answers
// it, and a bare five-digit JCG resolves only to its county, never to one of its towns or villages.
// Then the five maintenance modes, `collect` (the candidates of one mode over chosen logs, read only)
// and `commit`, the one guarded writer of the field batches (this one and the HIS QTH batch): every
// check before the logbook lock, then backups, the "jccjcg" journal and the replaces, rolled forward at
// once when a replace fails.

#include <array>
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

#include "store/logfile/model.h"

namespace kavlo::store::refdata::countries {
class Countries;
}
namespace kavlo::store::storage {
class Repository;
class Session;
struct Snapshot;
}  // namespace kavlo::store::storage

namespace kavlo::batches {

inline constexpr std::string_view UNUSABLE_CODE = "JCC/JCGコードとして解釈できません。";
inline constexpr std::string_view UNCERTAIN_COUNTY =
    "JCGコードから郡・支庁単位の所在地を安全に確定できません。より詳細なコードを指定してください。";
inline constexpr std::string_view AMBIGUOUS_CODE =
    "JCC/JCGコードだけでは所在地を一意に決められません。より詳細なコードを指定してください。";
inline constexpr std::string_view NO_LOCATION = "JCC/JCGに対応する所在地を確認できません。";

// Hokkaido's area numbers: a remark of one of them places the contact in Hokkaido.
inline constexpr std::array<std::string_view, 14> HOKKAIDO_REGION_CODES = {
    "101", "102", "103", "104", "105", "106", "107", "108", "109", "110", "111", "112", "113", "114"};
// A decimal number standing alone (a frequency memo such as 7.041), never part of a longer token.
inline constexpr std::string_view DECIMAL_MEMO = R"((?<![\w.])\d+\.\d+(?![\w.]))";
// A run of the brackets and punctuation that surround a code in remarks.
inline constexpr std::string_view RMKS_SEPARATORS = R"([(),;\[\]{}]+)";

// The code after the log's code normalisation when it is 4 or 6 digits (JCC) or 5 digits with an
// optional capital letter (JCG); empty text otherwise.
std::string _normalized_code(std::string_view value);

// The display QTH of a row (verified, else reference, with the JCG county word joined).
std::string _row_qth(const nlohmann::ordered_json& row);

// Rows whose source code equals the normalised code; when none, those whose counted code does.
std::vector<nlohmann::ordered_json> rows_for_code(const nlohmann::ordered_json& data, std::string_view code);

// The county QTH shared by every JCG row given, read from the reference forms; none when the rows
// name no county or different ones.
std::optional<std::string> _jcg_county_qth(const std::vector<nlohmann::ordered_json>& rows);

// The synthetic county row of a bare five-digit JCG whose county is certain; never stored.
std::optional<nlohmann::ordered_json> _generic_jcg_row(const nlohmann::ordered_json& data,
                                                       std::string_view code);

// The county row first, else the one row of the code with a display QTH; none otherwise.
std::optional<nlohmann::ordered_json> unique_row_for_code(const nlohmann::ordered_json& data,
                                                          std::string_view code);

// The one exact match of the text among rows with a source code; none for zero or several.
std::optional<nlohmann::ordered_json> unique_row_for_qth(const nlohmann::ordered_json& data,
                                                         std::string_view qth);

// The HIS QTH of the code, the master loaded from the data root. std::invalid_argument with
// UNUSABLE_CODE, UNCERTAIN_COUNTY, AMBIGUOUS_CODE or NO_LOCATION; the master's StorageError.
std::string qth_from_code(const std::filesystem::path& root, std::string_view code);

// RMKS1 of the remarks, NFKC, with QSL markers, frequency memos and separators blanked and white space
// collapsed: what is left when the remark is only a code.
std::string _rmks_location_text(std::string_view remarks);

// The code that the cleaned RMKS1 is in full (a number inside other words is never taken), or empty.
std::string code_from_rmks(std::string_view remarks);

// Two-digit code prefix -> prefecture word, read from the master's display QTHs ("... Tokyo Japan");
// a prefix whose rows name more than one word is left out.
std::map<std::string, std::string> _prefecture_map(const nlohmann::ordered_json& data);

// "Hokkaido Japan" for a Hokkaido area number, else the prefecture QTH ("Tokyo Japan") of the code
// the cleaned RMKS1 is; empty text when neither is certain.
std::string prefecture_qth_from_rmks(const nlohmann::ordered_json& data, std::string_view remarks);
// The same with the map of _prefecture_map built once by the caller (a batch over many contacts).
std::string prefecture_qth_from_rmks(const std::map<std::string, std::string>& prefectures,
                                     std::string_view remarks);

// True when the contact counts as one with a station in Japan: the callsign's country hint must not
// name another country, and HIS QTH says Japan, names a unique master place, or is empty with a
// Japanese hint.
bool _domestic_qso(const store::refdata::countries::Countries& table, const nlohmann::ordered_json& data,
                   const store::logfile::QSO& qso);

// The text, trimmed and case-folded, is empty or "japan".
bool _japan_or_blank(std::string_view text);

// The contact's date and time as a JST moment to the minute. std::invalid_argument for a date or
// time that is not one.
store::logfile::DateTime _stamp(const store::logfile::QSO& qso);

// ---- the maintenance modes -------------------------------------------------------------------------

inline constexpr std::string_view MODE_CODE_TO_QTH = "code_to_qth";
inline constexpr std::string_view MODE_RMKS_TO_BOTH = "rmks_to_both";
inline constexpr std::string_view MODE_RMKS_TO_PREF = "rmks_to_pref";
inline constexpr std::string_view MODE_QTH_TO_CODE = "qth_to_code";
inline constexpr std::string_view MODE_MISMATCH = "mismatch";
inline constexpr std::array<std::string_view, 5> MODES = {MODE_CODE_TO_QTH, MODE_RMKS_TO_BOTH,
                                                          MODE_RMKS_TO_PREF, MODE_QTH_TO_CODE, MODE_MISMATCH};
// The radio-button texts of the modes, in the order of MODES.
inline constexpr std::array<std::string_view, 5> MODE_LABELS = {
    "[A] HIS QTHがJapanまたは空欄のものに、記録済みJCC/JCGを参考にHIS QTHを上書き",
    "[B] HIS QTHがJapanまたは空欄のものに、記録済みRMKSをJCC/JCGとして扱いJCC/JCGとHIS QTHを上書き",
    "[C] HIS QTHがJapanまたは空欄の場合、RMKSを参考に都道府県までを上書き",
    "[D] JCC/JCGが空欄のものに、記録済みHIS QTHを参考にJCC/JCGを上書き",
    "[E] JCC/JCGとHIS QTHの不一致を修正",
};
// The label of a mode key; empty text for an unknown key.
std::string_view mode_label(std::string_view mode);

// Contacts considered when no period is given: the newest ones.
inline constexpr std::size_t DEFAULT_RECENT_LIMIT = 2000;

// Mode E's two sides.
inline constexpr std::string_view CHOICE_HIS_QTH = "his_qth";
inline constexpr std::string_view CHOICE_JCCJCG = "jccjcg";

inline constexpr std::string_view BAD_MODE_MESSAGE = "JCC/JCG一括処理の方法を選択してください。";
inline constexpr std::string_view PERIOD_ORDER_MESSAGE = "開始日時は終了日時以前にしてください。";
inline constexpr std::string_view NO_STATION_NAME_MESSAGE = "自局を特定できないログ名です: ";
inline constexpr std::string_view MISSING_LOG_MESSAGE = "選択したログが見つかりません。";
// After the file name.
inline constexpr std::string_view LOG_ISSUES_MESSAGE = " に要確認行があります。一括処理できません。";

using Row = std::shared_ptr<const nlohmann::ordered_json>;

// The record both field batches hand the guarded commit: one contact as read, where it was read from,
// and the change proposed for it.
struct FieldCandidate {
    std::shared_ptr<store::storage::Session> session;          // the log the contact was read from
    std::shared_ptr<const store::storage::Snapshot> snapshot;  // that session's snapshot when read
    std::filesystem::path path;                                // the log file, resolved
    int line = 0;                                              // from 1
    std::string raw;                                           // the line as read, its ending included
    std::string own;                                           // the file's station, portable part kept
    store::logfile::QSO qso;                                   // the contact as read

    virtual ~FieldCandidate() = default;
    // (path text, line): what identifies the contact across selections.
    std::pair<std::string, int> key() const;
    // The contact with the changed fields, or nothing when the change cannot be made.
    virtual std::optional<store::logfile::QSO> proposal(std::string_view choice = {}) const = 0;
};

// One contact of the JCC/JCG batch.
struct Candidate : FieldCandidate {
    std::string mode;
    Row qth_row;                 // the unique master row of HIS QTH
    Row code_row;                // of the recorded code, or in mode B of the code in RMKS1
    std::string rmks_code;       // mode B: the code read from RMKS1
    std::string prefecture_qth;  // mode C: the prefecture QTH read from RMKS1

    bool can_adopt_his_qth() const { return qth_row != nullptr; }
    bool can_adopt_jccjcg() const { return code_row != nullptr; }
    // `choice` counts in mode E only (CHOICE_HIS_QTH or CHOICE_JCCJCG).
    std::optional<store::logfile::QSO> proposal(std::string_view choice = {}) const override;
};

// True when the two rows name the same place (a town and the synthetic row of its own county count).
bool _consistent(const nlohmann::ordered_json* qth_row, const nlohmann::ordered_json* code_row);

// What collect reports as it reads: files done of files to read.
using CollectProgress = std::function<void(std::size_t done, std::size_t total)>;

// The candidates of one mode in the chosen logs, ascending by (stamp, path text, line). `own` (may be
// empty) skips logs of other base stations; `start` and `end` are leading parts of YYYYMMDDhhmmss
// (JST; empty: no bound); without either only the DEFAULT_RECENT_LIMIT newest contacts count.
// std::invalid_argument for a bad mode, period or log name; StorageError for a missing log, a log with
// lines to check, and the master's, the country table's and the log's own failures.
std::vector<Candidate> collect(store::storage::Repository& repo,
                               const std::vector<std::filesystem::path>& paths, std::string_view own,
                               std::string_view mode, std::string_view start = {}, std::string_view end = {},
                               bool force = false, const CollectProgress& progress = {});

// ---- the guarded commit ----------------------------------------------------------------------------

inline constexpr std::string_view NOTHING_SELECTED_MESSAGE = "実行する交信が選択されていません。";
inline constexpr std::string_view NO_PROPOSAL_MESSAGE = "選択した交信の修正内容を確定できません。";
inline constexpr std::string_view SESSIONS_DIFFER_MESSAGE =
    "同じログの読み込み状態が一致しません。再読込してください。";
inline constexpr std::string_view NOTHING_CHANGES_MESSAGE = "実際に変更される交信がありません。";
inline constexpr std::string_view TARGET_LINE_MESSAGE =
    "対象行が変更されています。対象を再抽出してください。";
inline constexpr std::string_view UNFINISHED_MESSAGE =
    "JCC/JCG一括処理を完了できませんでした。回復記録を保全して「ログを再読込」してください。";

// A reviewed choice: the candidate and, for mode E, the side adopted (empty otherwise). The candidate
// must outlive the commit.
struct Selection {
    const FieldCandidate* candidate = nullptr;
    std::string choice;
};

struct Committed {
    std::size_t count = 0;  // distinct contacts selected, unchanged ones included
    std::size_t files = 0;  // logs rewritten
};

// Called under the lock with 0 once the journal exists and then after each replaced log with the number
// replaced so far (crash tests stop the writer there).
using ReplacedHook = std::function<void(std::size_t replaced)>;

// Writes the selected changes: only HIS QTH and JCC/JCG of the chosen lines change. Every check runs
// before the logbook lock; under it each log is backed up, the journal written, the logs replaced, a
// failed replace rolled forward at once, and each written log's backups pruned to the repository's
// backup_keep. The candidates and sessions are stale afterwards. StorageError (ExternalChange for a
// changed log) with the message to show; std::system_error passes.
Committed commit(store::storage::Repository& repo, const std::vector<Selection>& selections,
                 const ReplacedHook& replaced = {});

// The new bytes of a session's log with the contacts of `changes` (line -> new contact): only the HIS
// QTH and code fields that differ from the line as read are patched. The patch's StorageError passes.
std::string _edited_bytes(const store::storage::Session& session,
                          const std::map<int, store::logfile::QSO>& changes);

}  // namespace kavlo::batches
