#pragma once
// The romanised QTH forms that the user confirmed for places of the location master, kept in
// config/db/location_overrides.json; every earlier version of the file is kept in config/db/history.

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>

#include "store/storage/guarded_file.h"

namespace kavlo::store::refdata::location_overrides {

inline constexpr std::string_view READ_FAILURE = "確認済み所在地の設定を読み込めません: ";
inline constexpr std::string_view BAD_FORMAT = "保存形式が不正です。";
inline constexpr std::string_view BAD_ITEM = "保存項目が不正です。";
inline constexpr std::string_view BAD_PLACE = "所在地が重複または不正です。";
inline constexpr std::string_view QTH_MESSAGE =
    "所在地は区切り文字・制御文字を含まない半角ローマ字で入力してください。";
inline constexpr std::string_view CONFIRMED_SOURCE = "ユーザー確認済み";

using Identity = std::tuple<std::string, std::string, std::string>;  // kind, source_code, name

// (kind, source_code, name) of a master or override row; members that are not text read as empty.
Identity identity(const nlohmann::ordered_json& row);

// The trimmed text when it is non-empty ASCII without control characters and "|"; else
// std::invalid_argument QTH_MESSAGE.
std::string qth(std::string_view value);

// The history copy's name for a UTC moment: "location_overrides_" + YYYYmmddHHMMSS + 6 digits of
// microseconds + ".json".
std::string history_name(std::chrono::system_clock::time_point utc);

// The override time text: YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00 (the fraction left out when zero).
std::string confirmed_at_text(std::chrono::system_clock::time_point utc);

class Overrides {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Reads the override file of the data root (a missing or empty file means no overrides).
    // StorageError READ_FAILURE + the reason for a file that cannot be used.
    explicit Overrides(const std::filesystem::path& root, Clock clock = {});

    // Confirms `text` (checked with qth) for the master row: any override of the same place is
    // replaced by the new one at the end, stamped with the current UTC time; then commit.
    void remember(const nlohmann::ordered_json& row, std::string_view text);
    // Drops the override of the master row's place (if any) and commits.
    void forget(const nlohmann::ordered_json& row);
    // Writes `new_values` under the lock of config/db: the snapshot is checked (ExternalChange), the
    // file's previous bytes are saved as a new history copy, then the file is replaced. A document
    // that the reader would refuse is refused here with std::invalid_argument, before anything is
    // written.
    void commit(const nlohmann::ordered_json& new_values);

    std::filesystem::path path;
    storage::Snapshot snapshot;
    nlohmann::ordered_json values;  // {"schema": 1, "rows": [...]}

  private:
    Clock clock_;
};

}  // namespace kavlo::store::refdata::location_overrides
