#pragma once
// The licence-database look-up: where the licensed station of a Japanese callsign is located, asked of
// the national radio-station licence search service (HTTPS, JSON) and mapped onto rows of the location
// master. One query is in flight per process at most; a query never lasts longer than its deadline, and
// the transfer that outlives a caller who gave up owns everything it uses. Also the check of a JCC/JCG
// code supplied with a contact from elsewhere (a QSL card). Writes no file.

#include <chrono>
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

#include "store/kit/errors.h"
#include "store/logfile/model.h"

namespace kavlo::net {
class Opener;
}

namespace kavlo::batches {

// The service's station-list query. The host is a deployment setting; the path is the service's.
inline constexpr std::string_view API = "https://www.tele.soumu.go.jp/musen/list";
// The Referer sent with each query; empty sends none.
inline constexpr std::string_view REFERER = "";
// The Japanese amateur callsign, matched against the whole upper-cased callsign.
inline constexpr std::string_view DOMESTIC = "(?:J[A-S][0-9]|[78][J-N][0-9])[A-Z0-9_]+";
// The limit on one whole query.
inline constexpr std::chrono::milliseconds LOOKUP_DEADLINE{15'000};
// The name of the thread that performs one transfer.
inline constexpr const char* TRANSFER_THREAD_NAME = "Kavlo-MIC-HTTP";

inline constexpr std::string_view NOT_DOMESTIC_MESSAGE = "日本の移動表記なしの局だけを照会できます。";
inline constexpr std::string_view SLOT_TAKEN_MESSAGE =
    "前の総務省API通信が終了していません。連続照会は行いません。";
inline constexpr std::string_view SERVICE_ERROR_MESSAGE = "総務省APIがエラーを返しました。";
inline constexpr std::string_view SHAPE_MESSAGE = "総務省APIの応答形式を確認できません。";
inline constexpr std::string_view TRUNCATED_MESSAGE = "検索結果が省略されているため所在地を確定できません。";
inline constexpr std::string_view NOT_UNIQUE_MESSAGE = "所在地を一意に対応できません。";
inline constexpr std::string_view NO_MUNICIPALITY_MESSAGE = "所在地DBに対応する市区町村がありません: ";
inline constexpr std::string_view NO_ADDRESS_TEXT = "所在地未取得";
inline constexpr std::string_view NO_STATION_MESSAGE = "一致局の所在地を取得できません。";
inline constexpr std::string_view SEVERAL_ADDRESSES_MESSAGE =
    "複数所在地のため確定できません。候補を確認してください。";

// A failure that ends a whole batch at once (the service refused, the network failed, the slot or the
// deadline). Every other failure concerns one callsign.
class StopLookup : public store::kit::StorageError {
  public:
    using StorageError::StorageError;
};

// Where and how queries are sent. The defaults are the program's; tests and the tool give another
// address, a transport with their own certificate authority and other limits.
struct LicenceService {
    std::string api = std::string(API);
    std::string referer = std::string(REFERER);
    // The transport; none: the client's default (certificates checked against the system's store).
    // Shared, because a transfer that outlives its caller keeps using it.
    std::shared_ptr<const net::Opener> opener;
    std::chrono::milliseconds deadline = LOOKUP_DEADLINE;
    // The clock the deadline and the elapsed time are read from; tests give one that they move.
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
};

// The default service with an HTTPS client that trusts only the CA file given (empty: the system's).
LicenceService licence_service(std::string api = std::string(API), const std::string& ca_file = {});

// True when the upper-cased callsign is a Japanese amateur call (no portable suffix allowed).
bool domestic_call(std::string_view call);

// The query address of the callsign: the service's address, "?" and the fixed form keys with MA.
std::string location_url(std::string_view callsign, std::string_view api = API);

// Asks the service about one callsign and returns the parsed answer (any JSON value).
// std::invalid_argument with NOT_DOMESTIC_MESSAGE before anything is sent; StopLookup for the taken
// slot, the deadline, a network failure, 403, 429, 503 and an answer that is not JSON; StorageError for
// any other HTTP status.
nlohmann::ordered_json request_location(std::string_view callsign, const LicenceService& service = {});

// Cancels every transfer still running and waits for each to end (about a second). For the end of the
// program; later queries start normally.
void cancel_pending_transfers();

// The first (or with `last` the last) calendar date in a licence text as "YYYY-MM-DD"; empty if none.
std::string license_day(std::string_view text, bool last = false);

// One address of the station as the answer gives it.
struct LocationOption {
    std::string address;
    std::string license_start;
    std::string license_end;
    std::string start_day;
    std::string end_day;
    std::shared_ptr<const nlohmann::ordered_json> row;  // the master row of the address, or none
    std::string error;                                  // why there is no row
    bool latest = false;
};

// The station's addresses, newest first; StorageError for an error answer, a wrong shape, a truncated
// result or no matching station.
std::vector<LocationOption> location_options(const nlohmann::ordered_json& answer, std::string_view callsign,
                                             const nlohmann::ordered_json& master);

// The single master row of the station; StorageError otherwise.
nlohmann::ordered_json location_from_response(const nlohmann::ordered_json& answer, std::string_view callsign,
                                              const nlohmann::ordered_json& master);

inline constexpr std::string_view FOREIGN_NOTE = "海外局のJCC/JCGは補完しません";
inline constexpr std::string_view UNRESOLVED_CODE_NOTE = "入力JCC/JCGから所在地を確定できません";
inline constexpr std::string_view PREFECTURE_MISMATCH_NOTE = "交換情報と入力コードの都道府県が不一致";
inline constexpr std::string_view CODE_MISMATCH_NOTE = "既存JCC/JCGと入力コードが不一致（保持）";

// The contact completed from a code obtained elsewhere, or none with the reason. Reads the master of
// the data root (its StorageError passes).
std::pair<std::optional<store::logfile::QSO>, std::string> supplied_location(
    const std::filesystem::path& root, const store::logfile::QSO& qso, std::string_view code);

class MasterIndex;
// The location master read once for the codes of many contacts (a QSL run): its index and its
// prefecture map, built once.
struct SuppliedMaster {
    explicit SuppliedMaster(nlohmann::ordered_json master);
    ~SuppliedMaster();
    SuppliedMaster(const SuppliedMaster&) = delete;
    SuppliedMaster& operator=(const SuppliedMaster&) = delete;
    std::unique_ptr<const nlohmann::ordered_json> data;
    std::unique_ptr<const MasterIndex> index;
    std::map<std::string, std::string> prefectures;
};
// supplied_location over a master read once; the same answers.
std::pair<std::optional<store::logfile::QSO>, std::string> supplied_location(const SuppliedMaster& master,
                                                                             const store::logfile::QSO& qso,
                                                                             std::string_view code);

}  // namespace kavlo::batches
