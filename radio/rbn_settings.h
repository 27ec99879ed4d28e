#pragma once
// The five telnet slots A to E that both spot windows share, with the login callsign, kept in
// config/rbn.json of the data root: the node software table, the default slots, the validation of a
// settings document, loading (with the migration of the two older window files), the guarded save, the
// check before telnet monitoring starts, and the one settings object per data root. Loading never
// touches the network. GUI thread only; a running rotation keeps the data object it was given.

#include <QObject>
#include <array>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/storage/guarded_file.h"

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::radio {

inline constexpr std::string_view NO_PROFILE = "設定なし";

// Node software and the commands sent (each followed by CR LF) right after the login callsign, in the
// order of the settings dialog's choice list.
struct Profile {
    std::string_view name;
    std::span<const std::string_view> commands;
};
inline constexpr std::string_view AR_CLUSTER_COMMANDS[] = {"set dx filt"};
inline constexpr std::string_view CC_CLUSTER_COMMANDS[] = {"set/skimmer", "set/cw", "set/rtty", "set/ft4",
                                                           "set/ft8"};
inline constexpr std::string_view DX_SPIDER_COMMANDS[] = {"set/skimmer"};
inline constexpr std::array<Profile, 4> PROFILES = {{
    {"AR-Cluster", AR_CLUSTER_COMMANDS},
    {"CC Cluster", CC_CLUSTER_COMMANDS},
    {"DXSpider", DX_SPIDER_COMMANDS},
    {NO_PROFILE, {}},
}};
// The commands of a profile; none for an unknown name.
std::vector<std::string> profile_commands(std::string_view profile);

// The Reverse Beacon Network's telnet host: a slot pointing there never sends set-up commands.
inline constexpr std::string_view RBN_HOST = "telnet.reversebeacon.net";

inline constexpr std::string_view SLOT_LETTERS = "ABCDE";

struct RbnNode {
    std::string slot;  // "A" to "E"
    std::string name;  // at most 100 characters
    std::string host;  // lower case; empty only while disabled
    int port = 0;      // 1 to 65535
    std::string profile;
    bool enabled = false;
    bool operator==(const RbnNode&) const = default;
};

// A validated settings document ("schema" is always 1).
struct RbnData {
    std::string own;  // the login callsign, upper case; empty when not set
    std::array<RbnNode, 5> nodes;
    bool operator==(const RbnData&) const = default;
};

extern const std::array<RbnNode, 5> DEFAULT_NODES;

// A login callsign (upper case): a callsign token, optionally followed by "-" and one or two digits, the
// SSID a cluster login commonly carries ("JA1ABC-2").
bool valid_login(std::string_view login);

// The normalised document, or std::invalid_argument with the message shown to the user.
RbnData validate(const nlohmann::ordered_json& document);
nlohmann::ordered_json to_document(const RbnData& data);
// The bytes of config/rbn.json: two-space indentation, non-ASCII as itself, a final line feed.
std::string rbn_bytes(const RbnData& data);

inline constexpr std::string_view RBN_UNREADABLE_PREFIX = "RBN設定を読めません。元ファイルを保持します：";
inline constexpr std::string_view NO_LOGIN_MESSAGE = "RBN設定でログインコールを保存してください。";
inline constexpr std::string_view NO_SLOT_MESSAGE = "RBN設定で接続先を1つ以上有効にしてください。";

class RbnSettings : public QObject {
    Q_OBJECT

  public:
    // Loads config/rbn.json of the repository's data root (or migrates the older window files). Only a
    // failure to take the file's snapshot propagates; every later failure is held in error().
    explicit RbnSettings(const store::storage::Repository& repository, QObject* parent = nullptr);

    const std::filesystem::path& path() const { return path_; }
    const store::storage::Snapshot& snapshot() const { return snapshot_; }
    // Empty, or the load failure; while set, the settings can be neither used nor saved.
    const std::string& error() const { return error_; }
    // What the migration of the older window files left behind: one sentence per old value that the
    // settings cannot take (the other values are migrated all the same), until the next save.
    const std::vector<std::string>& notices() const { return notices_; }
    // The document in force; a save puts a new object in its place and never changes this one.
    std::shared_ptr<const RbnData> data() const { return data_; }

    // Validates `document` and writes it under the config folder's lock against the snapshot of the
    // last read or save; then renews the snapshot, replaces data() and emits changed(). The load error
    // (as std::invalid_argument), validation errors and storage failures pass to the caller with
    // nothing changed.
    void save(const nlohmann::ordered_json& document);
    // std::invalid_argument when telnet monitoring may not start: the load error, no login callsign,
    // or no enabled slot.
    void validate_start() const;

  signals:
    void changed();

  private:
    std::filesystem::path path_;
    store::storage::Snapshot snapshot_;
    std::string error_;
    std::vector<std::string> notices_;
    std::shared_ptr<const RbnData> data_;
};

// The one settings object of the repository's data root (its absolute path with links resolved),
// created on first use as a child of the application object, which must exist.
RbnSettings& get_settings(const store::storage::Repository& repository);

}  // namespace kavlo::radio
