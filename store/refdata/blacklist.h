#pragma once
// The callsign blacklist: callsigns to be warned about, each with a free note, kept apart from the logs
// in config/blacklist.json. Advisory only: a match produces a warning, recording is never blocked.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/storage/guarded_file.h"

namespace kavlo::store::refdata::blacklist {

inline constexpr std::string_view READ_FAILURE = "ブラックリストを読めません。元ファイルは変更しません。 ";
inline constexpr std::string_view UNSUPPORTED_FORMAT = "未対応の形式です。";
inline constexpr std::string_view BAD_ITEM = "登録項目が不正です。";
inline constexpr std::string_view DUPLICATE_CALLS = "コールサインが重複しています。";
inline constexpr std::string_view BAD_MEMO = "メモの形式が不正です。";
inline constexpr std::string_view BAD_PORTABLE = "移動運用の指定が不正です。";
inline constexpr std::string_view ORIGINAL_MISSING = "登録が見つかりません。一覧を再読み込みしてください。";
inline constexpr std::string_view ALREADY_LISTED = "同じコールサインは登録済みです。";
inline constexpr std::string_view NOTHING_SELECTED = "登録を選択してください。";

struct Entry {
    std::string call;
    std::string memo = {};
    bool portable = false;  // the call followed by "/" and anything matches as well

    // The call NFKC-normalised, trimmed and checked as an own callsign (upper-cased); the memo checked
    // for NUL and UTF-8. std::invalid_argument with the message of the failed check.
    Entry normalized() const;
    // The given call, NFKC-normalised, trimmed and upper-cased, equals the entry's call, or the entry
    // is portable and the call begins with the entry's call and "/".
    bool matches(std::string_view call) const;

    bool operator==(const Entry&) const = default;
};

class Blacklist {
  public:
    // Reads config/blacklist.json of the data root at once; a bad file raises StorageError.
    explicit Blacklist(const std::filesystem::path& root);

    // Reads the file again. A refused file raises StorageError READ_FAILURE + the reason and leaves
    // the previous snapshot and entries as they were. A missing file is an empty list.
    void reload();
    // The entries that match the call, in list order.
    std::vector<Entry> matching(std::string_view call) const;
    // One change: removes the entry stored as `original` (exactly as stored) and/or adds `entry`,
    // then writes the list sorted by call under the config folder's lock against the snapshot.
    // Value errors and a missing original write nothing; a file changed since it was read raises
    // ExternalChange and writes nothing.
    void update(const std::optional<Entry>& entry, const std::optional<std::string>& original = std::nullopt);

    std::filesystem::path path;
    storage::Snapshot snapshot;
    std::vector<Entry> entries;  // unique by call; file order after a read, sorted after an update
};

}  // namespace kavlo::store::refdata::blacklist
