#pragma once
// The award ledger: per award, endorsement profile and set of own stations, the units the operator
// declares as already obtained ("claims") and the applications recorded from the workspace, each with
// a state, in config/awards/{award folder}/{identity}.json. Every save re-checks the snapshot taken at
// opening under the award folder's lock, keeps the bytes it read as a backup and replaces the file
// atomically.

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/storage/guarded_file.h"

namespace kavlo::awards::ledger {

inline constexpr std::string_view DEFAULT_PROFILE = "特記なし";

// Claim states, the first three also application states; "提出済み" and "認定済み" count as used.
inline constexpr std::string_view CANDIDATE = "候補";
inline constexpr std::string_view SUBMITTED = "提出済み";
inline constexpr std::string_view CERTIFIED = "認定済み";
inline constexpr std::array<std::string_view, 8> CLAIM_STATES = {
    "候補", "提出済み", "認定済み", "未交信", "未申請", "QSL未受領", "交信済み", "QSL受領済み"};

inline constexpr std::string_view WRONG_AWARD = "アワード実績DBの形式が違います。";
inline constexpr std::string_view BAD_DOCUMENT = "実績DBの形式が不正です。";
inline constexpr std::string_view BAD_CLAIM = "過去実績の単位・状態を確認してください。";
inline constexpr std::string_view BAD_APPLICATION = "申請履歴の形式が不正です。";
inline constexpr std::string_view BAD_APPLICATION_UNIT = "申請履歴の単位を確認してください。";
inline constexpr std::string_view REMAINING_NEEDS_LIST = "残り方式は地域一覧を持つアワードで使えます。";
inline constexpr std::string_view NOT_IN_LIST = "一覧にない番号：";
inline constexpr std::string_view BAD_IMPORT_STATE = "取込状態を選択してください。";
inline constexpr std::string_view BAD_APPLICATION_STATE = "申請状態を選択してください。";

// The award's folder name below config/awards: every character other than A-Z, a-z, 0-9, "_" and "-"
// as one "_", then "_" and 8 hex digits of the name's SHA-256.
std::string folder_name(std::string_view award);
// 16 hex digits of the SHA-256 of profile, U+0000, owners.
std::string identity(std::string_view profile, std::string_view owners);
// The ledger's file: config/awards/{folder_name}/{identity}.json under the data root.
std::filesystem::path file_of(const std::filesystem::path& root, std::string_view award,
                              std::string_view profile, std::string_view owners);

// Fails with std::invalid_argument and the message of the first fault.
void validate(const nlohmann::ordered_json& document);

using Clock = std::function<std::chrono::system_clock::time_point()>;

class Ledger {
  public:
    // Reads the ledger (or starts a new document when the file is missing or empty) and validates it.
    // std::invalid_argument "未対応のアワード" for a name outside the award table, the parser's
    // description for a file that is not UTF-8 JSON, the validation messages, WRONG_AWARD.
    Ledger(std::filesystem::path root, std::string award, std::string profile = std::string(DEFAULT_PROFILE),
           std::string owners = {}, Clock clock = {});

    // Validates and writes `data` under the award folder's lock: the bytes read at opening go to a
    // backup first; a file changed since the snapshot fails (ExternalChange) and is not overwritten.
    void save();

    std::set<std::string> used() const;
    std::vector<nlohmann::ordered_json> used_records() const;
    // std::invalid_argument (the base-call message) for a used record without station_key whose call
    // has no single base callsign.
    std::set<std::string> used_station_keys() const;

    // The units import_units would register and the state they would get.
    std::pair<std::set<std::string>, std::string> preview_units(std::string_view text, bool remaining = false,
                                                                std::string_view state = CERTIFIED) const;
    // Registers the units as claims, saves, returns the number of units of the preview.
    std::size_t import_units(std::string_view text, bool remaining = false,
                             std::string_view state = CERTIFIED);
    // Appends copies of the records as claims (unit, call and date not yet claimed), saves, returns the
    // number added.
    std::size_t import_records(const std::vector<nlohmann::ordered_json>& records,
                               std::string_view state = SUBMITTED, std::string_view basis = "AJA表取込");
    // Records one application dated now and saves.
    void application(const std::vector<nlohmann::ordered_json>& records, std::string_view state,
                     std::string_view number = {}, std::string_view level = {});

    std::filesystem::path root;
    std::string award;
    std::filesystem::path path;
    store::storage::Snapshot snap;
    nlohmann::ordered_json data;

  private:
    Clock clock_;
    std::chrono::system_clock::time_point now() const;
};

// "YYYY-MM-DDTHH:MM:SS" and ".ffffff" unless the microseconds are zero.
std::string iso_local(std::chrono::local_time<std::chrono::microseconds> t);

}  // namespace kavlo::awards::ledger
