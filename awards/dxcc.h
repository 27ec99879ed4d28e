#pragma once
// The DXCC checker: for one own station, which DXCC entities its logs show as worked and as confirmed
// (the log's own QSL-received marker), without changing a log. A contact's entity comes from its HIS
// QTH matched by name against the country-prefix table and the reviewed country history; only an empty
// HIS QTH, or one that is nothing but a grid locator, falls back to the callsign's prefix, and only for
// contacts from 1991 on. A domestic call (the table's Japan) whose HIS QTH names no entity (a Japanese
// town, as domestic logs write it) falls back the same way. Contacts that cannot be placed are listed
// with their reason, never guessed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/search/search.h"

namespace kavlo::store::refdata::countries {
class Countries;
struct CountryRow;
}  // namespace kavlo::store::refdata::countries
namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::awards::dxcc {

inline constexpr std::string_view NO_OWN_CALL = "対象自局コールを選択してください。";
inline constexpr std::string_view INTERRUPTED = "集計を中止しました。";

inline constexpr std::string_view REASON_C7A =
    "C7A：DXCC扱い未確定（局の公開説明）。ARRLの認定確認が必要です";
inline constexpr std::string_view REASON_MOBILE = "海上／航空移動はDXCC対象外";
inline constexpr std::string_view REASON_TOO_EARLY = "DXCC対象開始日前";
inline constexpr std::string_view REASON_QTH = "記録QTHからエンティティを確認できません";
inline constexpr std::string_view REASON_NO_PLACE = "運用地を確認できません";
inline constexpr std::string_view REASON_OLD_PREFIX = "過去プリフィックスの有効期間を確認してください";
inline constexpr std::string_view REASON_INVALID = "交信日時がエンティティの確認済み有効期間外です";

// The scan was stopped by its cancellation test; no partial result exists.
class Interrupted : public std::runtime_error {
  public:
    Interrupted() : std::runtime_error(std::string(INTERRUPTED)) {}
};

// The display names that replace the table's name of five entities.
std::string award_name(std::string_view ident, std::string_view name);

// One log file of the scan as its contacts share it: the session (its log parsed once), the snapshot
// the session was opened with, the station from the file name with "/" restored.
struct ScannedFile {
    std::shared_ptr<store::storage::Session> session;
    std::shared_ptr<const store::storage::Snapshot> snapshot;
    std::string own;
};

// One contact of a scan: a line of a scanned file, never a copy of it. The band key and the QSL mark
// are taken once at scan time, for the band filter and the counts.
class Hit {
  public:
    Hit(std::shared_ptr<const ScannedFile> file, std::size_t index, std::uint16_t band, bool confirmed)
        : file_(std::move(file)),
          index_(static_cast<std::uint32_t>(index)),
          band_(band),
          confirmed_(confirmed) {}

    int line() const { return static_cast<int>(index_) + 1; }
    std::string_view raw() const;  // the line with its ending
    std::string_view field(std::size_t f) const;
    store::logfile::QSO qso() const;
    const std::string& own() const { return file_->own; }
    const std::filesystem::path& path() const;
    const ScannedFile& file() const { return *file_; }
    std::uint16_t band() const { return band_; }  // index into Result::bands
    bool confirmed() const { return confirmed_; }
    // The search's picked-contact form of this line, for the detail text and the hand-off.
    store::search::Hit search_hit() const;

  private:
    std::shared_ptr<const ScannedFile> file_;
    std::uint32_t index_;
    std::uint16_t band_;
    bool confirmed_;
};

struct Entity {
    std::string ident;
    std::string name;
    bool deleted = false;
    std::vector<Hit> hits;
    std::set<std::string> names;

    std::size_t confirmed() const;
    std::size_t unconfirmed() const { return hits.size() - confirmed(); }
};

struct Unresolved {
    Hit hit;
    std::string_view reason;  // one of the REASON_ texts above
};

struct Result {
    std::vector<Entity> entities;  // by case-folded name
    std::size_t files = 0;
    std::size_t qsos = 0;
    std::vector<std::string> problems;
    std::vector<Unresolved> unresolved;
    std::vector<std::string> bands;  // the band keys the hits point into, first-seen order

    std::size_t worked() const { return entities.size(); }
    std::size_t confirmed() const;
};

// One entity row: a primary prefix of the table (ident and name), or an entity row of the history,
// whose own object gives the aliases, the deleted mark and the validity bounds.
struct EntityRow {
    std::string ident;
    std::string name;
    bool deleted = false;
    std::vector<std::string> aliases;
    const nlohmann::ordered_json* history_row = nullptr;  // the history's entity object, if any
};

struct Placement {
    const EntityRow* row = nullptr;  // none when not placed
    std::string historical_name;     // the entity's name on the contact's date
    std::string_view reason;         // why not placed (a REASON_ text); empty when placed
};

// The entity rows and the name table of one loaded table and history, built once and used for every
// contact of a scan. It refers to both; they must outlive it.
class Resolver {
  public:
    Resolver(const store::refdata::countries::Countries& countries, const nlohmann::ordered_json& history);
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // The eight ordered placing rules; the first that applies decides. They read the contact's callsign,
    // date, time and HIS QTH only (the scan fills no other field).
    Placement resolve(const store::logfile::QSO& qso) const;
    const EntityRow* row(std::string_view ident) const;
    // The entity's name valid on `day` ("YYYY-MM-DD"; today in JST when empty).
    std::string name_on(const EntityRow& row, std::string_view day) const;

  private:
    struct Names;
    struct Seen;
    const EntityRow* entity_of(const store::refdata::countries::CountryRow& row) const;
    const store::refdata::countries::Countries& countries_;
    const nlohmann::ordered_json& history_;
    std::vector<std::unique_ptr<EntityRow>> rows_;
    std::unordered_map<std::string, EntityRow*> by_ident_;
    std::unordered_map<std::string, const EntityRow*> by_key_;  // name key -> row
    std::unique_ptr<Names> names_;
    std::unique_ptr<Seen> seen_;  // what the contacts placed so far have worked out, for the next ones
};

// A single placement (builds a resolver each time; a scan keeps one).
Placement resolve(const store::refdata::countries::Countries& countries,
                  const nlohmann::ordered_json& history, const store::logfile::QSO& qso);

using Cancelled = std::function<bool()>;

// The station's scan. std::invalid_argument NO_OWN_CALL without a base call; Interrupted when
// `cancelled` says stop (tested before each file and each contact); the storage errors of loading the
// reference data and of opening a log pass through.
Result aggregate(store::storage::Repository& repo, std::string_view own, const Cancelled& cancelled = {});

// The result as the developer tool prints it: files, qsos, entities (ident, name, deleted, counts,
// names), unresolved contacts with reasons, problems.
nlohmann::ordered_json to_json(const Result& result);
// The text json_text::dump writes of to_json(result) in the INDENTED_NEWLINE layout, byte for byte,
// written without a value tree of the contacts to check (there may be tens of thousands).
std::string to_json_text(const Result& result);
// The same text written to `out` a piece of about `piece` bytes at a time, never held whole.
void write_json_text(const Result& result, std::ostream& out, std::size_t piece = std::size_t{1} << 16);

}  // namespace kavlo::awards::dxcc
