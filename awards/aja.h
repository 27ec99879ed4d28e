#pragma once
// AJA: regions (cities, counties, wards) worked band by band. The band list, the designated cities
// whose wards count from a fixed date, the AJA location master, and the rule that turns a contact into
// an AJA unit ("0101@7"), with the one-record-per-unit-and-station rule and the counts.
//
// Also the one satellite test of the award code: the JCC/JCG checker files a contact under "SAT" by
// the same words, so that one contact never counts on a radio band in one place and on SAT in another.

#include <array>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kavlo::store::logfile {
struct QSO;
}

namespace kavlo::awards::aja {

struct Band {
    std::string_view key;
    std::string_view label;
};
// The 24 AJA bands in the AJA workbook's column order.
inline constexpr std::array<Band, 24> BANDS = {{
    {"0.135", "135kHz"}, {"0.475", "475kHz"},  {"1.9", "1.9MHz"},    {"3.5", "3.5MHz"},
    {"7", "7MHz"},       {"10", "10MHz"},      {"14", "14MHz"},      {"18", "18MHz"},
    {"21", "21MHz"},     {"24", "24MHz"},      {"28", "28MHz"},      {"50", "50MHz"},
    {"144", "144MHz"},   {"430", "430MHz"},    {"1200", "1200MHz"},  {"2400", "2400MHz"},
    {"5600", "5600MHz"}, {"10000", "10GHz"},   {"24000", "24GHz"},   {"47000", "47GHz"},
    {"77000", "77GHz"},  {"135000", "135GHz"}, {"248000", "248GHz"}, {"SAT", "Satellite"},
}};
// The label of a band key; empty for an unknown key.
std::string_view band_label(std::string_view key);

struct Designated {
    std::string_view city;  // four-digit JCC city code
    std::string_view from;  // "YYYY-MM-DD": the city counts by its wards from this day
};
// The designated cities, ascending by code.
inline constexpr std::array<Designated, 21> DESIGNATED = {{
    {"0101", "1972-04-01"}, {"0601", "1989-04-01"}, {"0801", "2007-04-01"}, {"1001", "1947-05-03"},
    {"1101", "1956-09-01"}, {"1103", "1972-04-01"}, {"1110", "2010-04-01"}, {"1201", "1992-04-01"},
    {"1344", "2003-04-01"}, {"1801", "2005-04-01"}, {"1802", "2007-04-01"}, {"2001", "1956-09-01"},
    {"2201", "1956-09-01"}, {"2501", "1956-09-01"}, {"2502", "2006-04-01"}, {"2701", "1956-09-01"},
    {"3101", "2009-04-01"}, {"3501", "1980-04-01"}, {"4001", "1972-04-01"}, {"4021", "1963-04-01"},
    {"4301", "2012-04-01"},
}};
// The date of a designated city; empty text for any other code.
std::string_view designated_from(std::string_view city);

inline constexpr std::string_view MASTER_FILE = "aja_locations.json";
inline constexpr std::string_view MASTER_INVALID = "AJA地域一覧を読めません。";

// config/db/aja_locations.json of the data root, else the program's shipped copy: an object with
// `schema` 1 and a list `rows`. No file in either place: the operating-system error; text that is not
// UTF-8 JSON: std::invalid_argument with the parser's description; another form: MASTER_INVALID.
nlohmann::ordered_json load_master(const std::filesystem::path& root);

// Whether the normalised text names a satellite contact: "SAT" or "SATELLITE" alone, or "FO" or "JAS"
// followed by digits (one "-" or blank allowed between), each with no letter or digit directly before
// or after it. "SATURN", "INFO12" and "FO-290A" are not satellites.
bool satellite(std::string_view normalised);

// The AJA band key of a contact ("SAT" for a satellite contact whatever the band), or empty text.
std::string canonical_band(std::string_view band, std::string_view remarks = {}, std::string_view mode = {});

// (type "city", "gun", "ward" or empty, note or empty) of a region code on a date ("YYYY-MM-DD" or
// empty). Never fails: an odd code gets no type and a note.
std::pair<std::string, std::string> region_kind(std::string_view code, std::string_view date);

// The AJA part of an award record: unit, region, region_type, aja_band, station_key, notes.
// std::invalid_argument (the base-call message) when a band is found and the callsign has no single
// base callsign.
nlohmann::ordered_json candidate(const store::logfile::QSO& contact);

// One record per unit and per station and band, first come first kept, with the warnings of the ones
// left out. Records without a unit are passed over.
std::pair<std::vector<nlohmann::ordered_json>, std::vector<std::string>> distinct(
    const std::vector<nlohmann::ordered_json>& records);

struct Stats {
    std::size_t points = 0, bands = 0, cities = 0, guns = 0, wards = 0;
    std::vector<std::string> warnings;
};
Stats stats(const std::vector<nlohmann::ordered_json>& records);

// What a record counts by: its unit; its station (`station_key`, else the base call of `call`, "@" and
// `aja_band`, or `band` when the record has no `aja_band` key); its AJA band (`aja_band`, else the
// unit after its last "@"); its region type (`region_type`, else `region_kind` of the unit's region on
// `date`). nullopt for a record without a unit. std::invalid_argument (the base-call message) when the
// station must be derived from a callsign without a single base call.
struct CountKeys {
    std::string unit, station, band, type;
};
std::optional<CountKeys> count_keys(const nlohmann::ordered_json& record);

// distinct and stats one record at a time, for callers that never hold the records together.
class Counter {
  public:
    // Whether the record is kept (a unit not seen, a station not seen on that band); records without
    // a unit are passed over, duplicates add their warning.
    bool add(const nlohmann::ordered_json& record);
    Stats result() const;
    std::vector<std::string> take_warnings() { return std::move(stats_.warnings); }

  private:
    Stats stats_;
    std::unordered_set<std::string> units_, stations_, bands_;
};
// {points, bands, cities, guns, wards, warnings}
nlohmann::ordered_json to_json(const Stats& stats);

}  // namespace kavlo::awards::aja
