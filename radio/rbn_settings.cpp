/*
 * Loads, checks and stores the login call and the five connection slots. Documents pass through
 * validate(), which returns normalised RbnData or throws with a text for the user. The RbnSettings
 * constructor takes the saved file or, without one, builds a document from the defaults and two
 * older files; if that fails it holds the defaults and an error that makes save() and
 * validate_start() refuse. After a write, save() puts a new object into `data_` and does not alter
 * the former one, so its holders keep a consistent view. get_settings() hands out one object per
 * repository root.
 */
#include "radio/rbn_settings.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "radio/cluster_monitor.h"
#include "store/kit/diagnostics.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::radio {

namespace fs = std::filesystem;
namespace text = store::kit::text;
namespace json_text = store::kit::json_text;
using Json = nlohmann::ordered_json;
using store::storage::Snapshot;

// The hosts of the default nodes other than the Reverse Beacon Network are this build's settings.
const std::array<RbnNode, 5> DEFAULT_NODES = {{
    {"A", "日本① JA-AR", "ja-ar.cluster.example", 7000, "AR-Cluster", true},
    {"B", "日本② JA-CC", "ja-cc.cluster.example", 7373, "CC Cluster", true},
    {"C", "RBN CW・RTTY", std::string(RBN_HOST), 7000, std::string(NO_PROFILE), true},
    {"D", "ロシア RU-SPIDER", "ru-spider.cluster.example", 7300, "DXSpider", true},
    {"E", "米国 US-AR", "us-ar.cluster.example", 7373, "AR-Cluster", true},
}};

namespace {

constexpr std::size_t MAX_NAME = 100;
constexpr std::string_view MIGRATED_NAME = "日本①（従来の接続先）";

// Former defaults of slot C, replaced by the current one when a file still holds them.
struct RetiredSlot {
    std::string_view host;
    int port;
    std::string_view profile;
    std::string_view name;  // empty: any name
};
constexpr RetiredSlot RETIRED_SLOT_C[] = {
    {"kr.cluster.example", 23, NO_PROFILE, ""},
    {"sh.cluster.example", 7373, "AR-Cluster", "上海 SH-AR"},
};

std::invalid_argument refusal(std::string_view slot, std::string_view rest) {
    return std::invalid_argument(std::string(slot) + std::string(rest));
}

bool absent(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null();
}

// A value as text, the way the settings were always read: strings as they are, everything else as
// written in the document (true and false capitalised).
std::string as_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    return json_text::dump(value, json_text::COMPACT);
}

std::string member_text(const Json& object, std::string_view key) {
    return absent(object, key) ? std::string() : as_text(object.at(key));
}

// Text, arrays and objects count by being non-empty, so the text "false" or "0" gives true.
bool truth(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer() || value.is_number_unsigned()) return value.get<std::int64_t>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
    return true;  // a kept big integer is never zero
}

// A whole number as Python's int() reads it: integers, floats cut toward zero, true and false, and
// text of digits with an optional sign, surrounding white space and single "_" between digits.
std::optional<std::int64_t> whole_number(const Json& value) {
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Tested before the signed case, because nlohmann's is_number_integer() also accepts unsigned
    // values, and one above the signed range would turn negative there.
    if (value.is_number_unsigned())
        return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), big));
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // Casting a double outside the 64-bit range is undefined, so large values are clamped
        // first. They remain numbers, and validate_node() then refuses them for their range and
        // not as unreadable.
        if (std::fabs(d) >= 9.0e18) return d < 0 ? -big : big;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (json_text::is_big_integer(value))
        return json_text::big_integer_text(value).starts_with('-') ? -big : big;
    if (!value.is_string()) return std::nullopt;
    std::string_view s = text::trim(value.get_ref<const std::string&>());
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
    std::int64_t n = 0;
    char previous = '\0';
    for (char c : s) {
        if (c == '_') {
            if (previous == '_') return std::nullopt;
        } else if (c >= '0' && c <= '9') {
            // Sticks at `big` where one more digit could overflow, and stays there for later
            // digits; "7_000" gives 7000.
            n = n > (big - 9) / 10 ? big : n * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
        previous = c;
    }
    return negative ? -n : n;
}

// Upper-case letters are refused, so the caller lowers the host first; 253 is the greatest length
// of a DNS name. A colon fails too, which rules out IPv6 literals and a host with its port
// attached.
bool valid_host(std::string_view host) {
    const auto lower_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (host.empty() || host.size() > 253 || !lower_alnum(host[0])) return false;
    return std::all_of(host.begin() + 1, host.end(),
                       [&](char c) { return lower_alnum(c) || c == '.' || c == '-'; });
}

// Counts code points and not bytes, so a multi-byte character is not split; a shorter text comes
// back whole.
std::string cut(std::string_view s, std::size_t characters) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < characters && pos < s.size(); ++n) text::next_code_point(s, pos);
    return std::string(s.substr(0, pos));
}

bool is_profile(std::string_view name) {
    return std::any_of(PROFILES.begin(), PROFILES.end(), [&](const Profile& p) { return p.name == name; });
}

// The letter comes from the position, and a "slot" member in the entry is ignored. A disabled
// entry is checked like an enabled one except that its host may be empty, so it too needs a port
// from 1 to 65535. The order of the checks decides which message an entry with several problems
// gets.
RbnNode validate_node(const Json& entry, std::string_view slot) {
    if (!entry.is_object()) throw refusal(slot, "の設定形式が不正です。");
    RbnNode node;
    node.slot = slot;
    node.host = text::to_lower(text::trim(member_text(entry, "host")));
    node.enabled = entry.contains("enabled") && truth(entry.at("enabled"));
    const bool profile_given = !absent(entry, "profile");
    node.profile = profile_given ? as_text(entry.at("profile")) : std::string(NO_PROFILE);
    // A missing or null port becomes 0 and is refused by the range check; a port that is no whole
    // number gives the other message.
    const std::optional<std::int64_t> port =
        absent(entry, "port") ? std::optional<std::int64_t>(0) : whole_number(entry.at("port"));
    if (!port) throw refusal(slot, "のポート番号が不正です。");
    if (!is_profile(node.profile)) throw refusal(slot, "のソフト種別が不正です。");
    if (*port < 1 || *port > 65535) throw refusal(slot, "のポートは1〜65535です。");
    node.port = static_cast<int>(*port);
    if (!node.host.empty() && !valid_host(node.host)) throw refusal(slot, "の接続先が不正です。");
    if (node.host == RBN_HOST) node.profile = NO_PROFILE;
    if (node.enabled && node.host.empty()) throw refusal(slot, "の接続先を入力してください。");
    node.name = cut(absent(entry, "name") ? std::string(slot) : as_text(entry.at("name")), MAX_NAME);
    return node;
}

bool is_retired_slot_c(const RbnNode& node) {
    return std::any_of(std::begin(RETIRED_SLOT_C), std::end(RETIRED_SLOT_C), [&](const RetiredSlot& r) {
        return node.host == r.host && node.port == r.port && node.profile == r.profile &&
               (r.name.empty() || node.name == r.name);
    });
}

// Reads one older window file as a JSON object; nothing when it does not exist.
std::optional<Json> legacy_document(const fs::path& path) {
    const Snapshot snapshot = Snapshot::read(path);
    if (!snapshot.data) return std::nullopt;
    Json document = json_text::parse(*snapshot.data);
    // A failure here is not left behind with a notice like a single bad value: it reaches the
    // constructor's catch and becomes `error_`.
    if (!document.is_object()) throw std::invalid_argument(path.filename().string() + "の形式が不正です。");
    return document;
}

}  // namespace

std::vector<std::string> profile_commands(std::string_view profile) {
    for (const Profile& p : PROFILES) {
        if (p.name == profile) return std::vector<std::string>(p.commands.begin(), p.commands.end());
    }
    return {};
}

// "JX1XXX-9" is split at its last dash into the suffix "9" and the call "JX1XXX". The suffix must
// be one or two digits, so a trailing dash or "-100" is refused; without a dash the whole text is
// taken as the call.
bool valid_login(std::string_view login) {
    if (const auto dash = login.rfind('-'); dash != std::string_view::npos) {
        const std::string_view ssid = login.substr(dash + 1);
        if (ssid.empty() || ssid.size() > 2 ||
            !std::all_of(ssid.begin(), ssid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        login = login.substr(0, dash);
    }
    return valid_token(login, TokenKind::call);
}

// An empty login and five disabled slots are accepted here; validate_start() is what refuses them
// before a start.
RbnData validate(const Json& document) {
    if (!document.is_object() || !document.contains("nodes") || !document.at("nodes").is_array() ||
        document.at("nodes").size() != 5) {
        throw std::invalid_argument("RBN設定にはA〜Eの5枠が必要です。");
    }
    RbnData data;
    data.own = text::to_upper(text::trim(member_text(document, "own")));
    const Json& nodes = document.at("nodes");
    for (std::size_t i = 0; i < 5; ++i) {
        RbnNode node = validate_node(nodes.at(i), SLOT_LETTERS.substr(i, 1));
        if (node.enabled) {
            // Comparing with the earlier slots covers each pair once. The host is lowered already,
            // so its case does not matter, and the same host on another port is allowed. Two slots
            // on one endpoint would share a single RetryBook entry, so dialling one would block
            // the other.
            for (std::size_t j = 0; j < i; ++j) {
                const RbnNode& earlier = data.nodes[j];
                if (earlier.enabled && earlier.host == node.host && earlier.port == node.port)
                    throw std::invalid_argument("有効な接続先のホスト・ポートが重複しています。");
            }
        }
        data.nodes[i] = std::move(node);
    }
    if (!data.own.empty() && !valid_login(data.own))
        throw std::invalid_argument("ログインコールの形式を確認してください。例：JX1XXX");
    return data;
}

// Writes the shape validate() reads, in a fixed key order thanks to ordered_json. validate() does
// not read "schema" and "slot" back.
Json to_document(const RbnData& data) {
    Json nodes = Json::array();
    for (const RbnNode& node : data.nodes) {
        nodes.push_back(Json{{"slot", node.slot},
                             {"name", node.name},
                             {"host", node.host},
                             {"port", node.port},
                             {"profile", node.profile},
                             {"enabled", node.enabled}});
    }
    return Json{{"schema", 1}, {"own", data.own}, {"nodes", std::move(nodes)}};
}

std::string rbn_bytes(const RbnData& data) {
    return json_text::dump(to_document(data), json_text::INDENTED_NEWLINE);
}

// ---- RbnSettings ----------------------------------------------------------------------------------

RbnSettings::RbnSettings(const store::storage::Repository& repository, QObject* parent)
    : QObject(parent), path_(repository.root / "config" / "rbn.json") {
    // Outside the try, so a failed read leaves the constructor as an exception. The snapshot is
    // kept because save() passes it to replace_bytes() as the state last seen.
    snapshot_ = Snapshot::read(path_);

    RbnData defaults;
    const std::vector<std::string> calls = store::storage::amateur_station_calls(repository);
    defaults.own = calls.empty() ? std::string() : calls.front();
    defaults.nodes = DEFAULT_NODES;

    try {
        if (snapshot_.data && !snapshot_.data->empty()) {
            RbnData loaded = validate(json_text::parse(*snapshot_.data));
            RbnNode& c = loaded.nodes[2];
            // Replaced in memory alone, with the user's on/off choice kept; the file changes at
            // the next save.
            if (is_retired_slot_c(c)) {
                const bool enabled = c.enabled;
                c = DEFAULT_NODES[2];
                c.enabled = enabled;
            }
            data_ = std::make_shared<const RbnData>(std::move(loaded));
        } else {
            Json document = to_document(defaults);
            bool own_found = false;
            // An old value the settings cannot take is left behind with a notice; the others still move.
            const auto leave_behind = [&](const char* file, const std::string& what) {
                notices_.push_back(std::string("旧設定") + file + "の" + what +
                                   "は形式が不正なため引き継ぎませんでした。");
                store::kit::log_warning(notices_.back());
            };
            // The order gives precedence: the login comes from the first file with a valid one,
            // and the first accepted host ends the loop. The second file is therefore read just
            // when the first is missing or yields no accepted host.
            for (const char* name : {"cluster_monitor.json", "band_site.json"}) {
                const std::optional<Json> legacy = legacy_document(repository.root / "config" / name);
                if (!legacy) continue;
                const std::string own = member_text(*legacy, "own");
                if (!own_found && !own.empty()) {
                    const std::string login = text::to_upper(text::trim(own));
                    if (valid_login(login)) {
                        own_found = true;
                        document["own"] = own;
                        // Also put into the defaults, so that a later failure that falls back on
                        // them keeps the login.
                        defaults.own = login;
                    } else {
                        leave_behind(name, "ログインコール「" + own + "」");
                    }
                }
                const std::string host = member_text(*legacy, "host");
                if (!host.empty() && text::to_lower(text::trim(host)) != DEFAULT_NODES[0].host) {
                    // Tried on a copy, so a refused host leaves `document` as it was. The profile
                    // and the enabled state stay those of default slot A.
                    Json trial = document;
                    Json& a = trial["nodes"][0];
                    a["host"] = host;
                    a["port"] = absent(*legacy, "port") ? Json(7000) : legacy->at("port");
                    a["name"] = std::string(MIGRATED_NAME);
                    try {
                        // The whole document is checked, not slot A alone: an old
                        // "us-ar.cluster.example" on 7373 equals the enabled slot E and is left
                        // behind.
                        validate(trial);
                    } catch (const std::exception&) {
                        leave_behind(name, "接続先「" + host + "」");
                        continue;
                    }
                    document = std::move(trial);
                    break;
                }
            }
            data_ = std::make_shared<const RbnData>(validate(document));
        }
    } catch (const std::exception& failure) {
        // A non-empty `error_` blocks save(), so a file that could not be understood is not
        // overwritten by the defaults.
        error_ = std::string(RBN_UNREADABLE_PREFIX) + failure.what();
        data_ = std::make_shared<const RbnData>(std::move(defaults));
    }
}

// Members change after the write has succeeded, so a refused document or a failed write leaves the
// object as it was.
void RbnSettings::save(const Json& document) {
    if (!error_.empty()) throw std::invalid_argument(error_);
    RbnData validated = validate(document);
    const std::string bytes = rbn_bytes(validated);
    Snapshot written = store::storage::operation_lock(path_.parent_path(), [&] {
        store::storage::replace_bytes(path_, bytes, snapshot_);
        return Snapshot::read(path_);
    });
    snapshot_ = std::move(written);
    notices_.clear();
    data_ = std::make_shared<const RbnData>(std::move(validated));
    // Comes last, so that listeners called from here find the new data and snapshot in place.
    emit changed();
}

void RbnSettings::validate_start() const {
    if (!error_.empty()) throw std::invalid_argument(error_);
    if (data_->own.empty()) throw std::invalid_argument(std::string(NO_LOGIN_MESSAGE));
    if (std::none_of(data_->nodes.begin(), data_->nodes.end(), [](const RbnNode& n) { return n.enabled; }))
        throw std::invalid_argument(std::string(NO_SLOT_MESSAGE));
}

RbnSettings& get_settings(const store::storage::Repository& repository) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) throw std::logic_error("get_settings needs the application object");
    // GUI thread only, like the objects it holds; an entry leaves when its object is destroyed.
    // Never destroyed, so that an object outliving the statics can still leave it.
    static auto& by_root = *new std::map<fs::path, RbnSettings*>;
    const auto found = by_root.find(repository.root);
    if (found != by_root.end()) return *found->second;
    auto* settings = new RbnSettings(repository, app);
    by_root.emplace(repository.root, settings);
    // The root is captured by value, since the caller's repository may be gone by the time the
    // object is destroyed.
    QObject::connect(settings, &QObject::destroyed, [root = repository.root] { by_root.erase(root); });
    return *settings;
}

}  // namespace kavlo::radio
