#pragma once
// The HIS QTH batch: contacts with Japanese stations whose HIS QTH is empty or only "Japan" get the
// place where the station is licensed (and, on request, an empty JCC/JCG), asked of the licence
// database one callsign at a time, paced and cancellable. The user reviews the rows; the chosen ones go
// to the guarded commit of the field batches.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batches/jccjcg_batch.h"
#include "batches/licence_lookup.h"

namespace kavlo::batches::his_qth {

inline constexpr std::string_view NO_STATION_MESSAGE = "自局コールを選択してください。";
inline constexpr std::string_view FOREIGN_LOG_MESSAGE = "選択自局のアマチュアログだけを指定してください。";
// After the file name.
inline constexpr std::string_view READ_PROBLEM_MESSAGE = " に読込問題があります。";
inline constexpr std::string_view START_FORMAT_MESSAGE =
    "開始日時はYYYYMMDDHHiiの半角数字12桁で指定してください。空欄なら先頭からです。";
inline constexpr std::string_view START_VALUE_MESSAGE = "開始日時の日付・時刻が不正です。";
inline constexpr std::string_view LIMIT_MESSAGE = "処理件数は1～1000件にしてください。";
inline constexpr std::string_view INTERVAL_MESSAGE = "照会間隔を確認してください。";
inline constexpr std::string_view CANCELLED_BEFORE_CONTACT = "中止しました。取得済み結果だけ保存できます。";
inline constexpr std::string_view CANCELLED_IN_PAUSE = "中止しました。";
inline constexpr std::string_view PREFECTURE_NOTE = "交換情報とAPI所在地の都道府県が不一致";
inline constexpr std::string_view CODE_NOTE = "既存JCC/JCGとAPI所在地が不一致（保持）";
inline constexpr std::string_view LATEST_NOTE = "最新候補（免許日付順）／";
inline constexpr std::string_view CHOOSE_NOTE = "複数所在地：選択してください／";
inline constexpr std::string_view OBTAINED_NOTE = "取得済み：";
inline constexpr std::string_view DUPLICATE_MESSAGE = "同じ交信の所在地候補は1つだけ選択してください。";
inline constexpr std::chrono::milliseconds INTERVAL{2000};
inline constexpr std::size_t DEFAULT_LIMIT = 20;
inline constexpr std::size_t MAX_LIMIT = 1000;

// One review row: a contact, and one address of its station with what it would change.
struct Candidate : FieldCandidate {
    std::optional<store::logfile::QSO> after;  // the proposed contact; none when nothing can be proposed
    std::string note;
    std::string obtained_code;  // the source code of the row the answer led to
    bool selected = true;
    bool ambiguous = false;  // one of several addresses of the station
    std::string license_start;
    std::string license_end;
    std::string address;

    // `after`, whatever the choice.
    std::optional<store::logfile::QSO> proposal(std::string_view choice = {}) const override;
};

// The contacts of the station's chosen logs that the batch may fill, ascending by (date, time, path
// text, line). std::invalid_argument for an empty station; StorageError for a log of another station
// or one that cannot be read cleanly.
std::vector<Candidate> collect(store::storage::Repository& repo,
                               const std::vector<std::filesystem::path>& paths, std::string_view own);

// Empty text, or the twelve digits of a real JST minute; std::invalid_argument otherwise.
std::string validate_start(std::string_view text);

// "YYYYMMDDHHMM" of the contact.
std::string minute_key(const store::logfile::QSO& qso);

using Lookup = std::function<nlohmann::ordered_json(std::string_view callsign)>;
using Cancelled = std::function<bool()>;
using Progress = std::function<void(std::size_t done, std::size_t total, const std::string& callsign)>;

struct BatchOptions {
    std::size_t limit = DEFAULT_LIMIT;
    bool include_code = true;
    Lookup lookup;  // none: request_location with the default service
    Cancelled cancelled;
    Progress progress;
    std::chrono::milliseconds interval = INTERVAL;
    std::string start_at;
};

// One paced run: the review rows and the status (empty when the run went through). Input errors before
// any request; a StopLookup ends the run with what it has; a cancel likewise with its text.
std::pair<std::vector<Candidate>, std::string> lookup_batch(store::storage::Repository& repo,
                                                            const std::vector<std::filesystem::path>& paths,
                                                            std::string_view own,
                                                            const BatchOptions& options = {});

// The proposal of a row with the code completed (when `include_code` and the contact has none) or the
// contact's own code.
void apply_include_code(Candidate& row, bool include_code);

// Saves the selected rows with a proposal through the guarded commit; DUPLICATE_MESSAGE when two
// addresses of one contact are selected.
Committed commit(store::storage::Repository& repo, const std::vector<Candidate>& rows,
                 const ReplacedHook& replaced = {});

}  // namespace kavlo::batches::his_qth
