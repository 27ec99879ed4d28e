#pragma once
// The settings file: config/conf.cfg under the data root, one JSON object, read and written whole.
// A file that cannot be read is never repaired: the reader stops with the message and the file stays
// as it is. The known keys, their defaults and their checks are in store/settings/preferences.h.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace kavlo::store::storage {

struct Snapshot;

// The settings dictionary (a JSON object; key order is kept).
using Settings = nlohmann::ordered_json;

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

}  // namespace kavlo::store::storage
