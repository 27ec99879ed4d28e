#pragma once
// The settings of the application: config/conf.cfg under the data root, one JSON object. Its 22
// known keys have defaults and are checked by `validate` before anybody uses the settings; every
// other key passes through unchanged and in its place. A file that cannot be read or holds a bad
// value is never repaired: the reader stops with the message and the file stays as it is.

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace kavlo::store {

struct Snapshot;

// The settings dictionary (a JSON object; key order is kept).
using Settings = nlohmann::ordered_json;

struct Default {
    std::string_view key;
    std::variant<bool, std::int64_t, std::string_view> value;
};

// The known keys with their defaults, in the order validation runs: the first bad key in this
// order gives the message. After a first start the file holds them in this order.
inline constexpr std::array<Default, 22> DEFAULTS{{
    {"alert_volume", std::int64_t{50}},
    {"alert_sound", std::string_view{"standard"}},
    {"keep_band", true},
    {"keep_mode", true},
    {"auto_rst", true},
    {"confirm_record", true},
    {"location_assist", true},
    {"monthly_backup", true},
    {"backup_keep", std::int64_t{30}},
    {"radio_enabled", false},
    {"radio_model", std::string_view{""}},
    {"radio_method", std::string_view{"CI-V"}},
    {"radio_port", std::string_view{"AUTO"}},
    {"radio_baud", std::string_view{"AUTO"}},
    {"radio_civ_address", std::string_view{"94"}},
    {"radio_hamlib_model", std::string_view{""}},
    {"radio_hamlib_path", std::string_view{""}},
    {"radio_virtual_enabled", false},
    {"radio_setupc_path", std::string_view{""}},
    {"radio_autoset_rmks1", false},
    {"radio_autoset_rmks2", false},
    {"radio_autoset_band", false},
}};

inline constexpr std::string_view SETTINGS_UNREADABLE_MESSAGE =
    "設定ファイルを読み込めません。元ファイルを確認してください。";
inline constexpr std::string_view SETTINGS_CHANGED_MESSAGE =
    "設定ファイルの内容が変更されています。設定画面を開き直して再度保存してください。";

// config/conf.cfg under the data root.
std::filesystem::path settings_path(const std::filesystem::path& root);

// Reads config/conf.cfg; a missing file gives an empty object and creates nothing. Bytes that are
// not UTF-8, a byte-order mark, text that is not JSON or not an object: StorageError with
// SETTINGS_UNREADABLE_MESSAGE. OS errors and the ExternalChange of a read that raced a writer pass
// through. The result is not validated. When `snapshot` is given it receives the snapshot of exactly
// the bytes parsed, which is what a later save_settings expects.
Settings load_settings(const std::filesystem::path& root, Snapshot* snapshot = nullptr);

// Writes `values` (an object) as config/conf.cfg under the `config` folder's operation_lock, against
// `expected`, the snapshot the caller took when it last read or wrote the file. Without `expected`
// the save only creates a file that does not exist yet: overwriting needs the caller's snapshot, so
// that a change made by another program since the caller read the file is never lost. A file that
// differs from the expectation: ExternalChange with SETTINGS_CHANGED_MESSAGE, nothing written.
// A busy lock and other StorageErrors or OS errors pass through; std::invalid_argument when
// `values` is not an object.
void save_settings(const std::filesystem::path& root, const Settings& values, const Snapshot& expected);
void save_settings(const std::filesystem::path& root, const Settings& values);

// The bytes save_settings writes: two-space indentation, non-ASCII as itself, no final newline.
std::string settings_bytes(const Settings& values);

// A copy of `values` with every key of DEFAULTS present (missing ones appended with their default,
// in DEFAULTS order) and radio_port normalised; every other key unchanged and in its place.
// std::invalid_argument with the message of the first failing check; `values` is never modified.
Settings validate(const Settings& values);

}  // namespace kavlo::store
