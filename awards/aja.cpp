/*
 * Turns contacts into AJA units and counts them. candidate joins the region code, typed by
 * region_kind for the contact's date, with the key from canonical_band; a part that cannot be
 * settled leaves the unit empty and a note behind. count_keys reads such records back, filling
 * gaps from their other fields, and Counter applies the duplicate rule in the order the records
 * arrive. distinct and stats both run on Counter, so they agree on what counts.
 */
#include "awards/aja.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "awards/award_record.h"
#include "contest/scoring/base_call.h"
#include "interchange/sota_export.h"
#include "store/kit/json_text.h"
#include "store/kit/regex.h"
#include "store/logfile/activity_values.h"
#include "store/logfile/model.h"
#include "store/logfile/remarks_sections.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/guarded_file.h"

namespace kavlo::awards::aja {
namespace {

namespace fs = std::filesystem;
using interchange::sota_export::norm;
using nlohmann::ordered_json;

const store::kit::Regex& satellite_words() {
    static const store::kit::Regex re(
        R"((?<![\p{L}\p{N}])(?:SAT(?:ELLITE)?|(?:FO|JAS)[- ]?[0-9]+)(?![\p{L}\p{N}]))");
    return re;
}

using store::kit::Decimal;

// |v - k| below the larger of 1e-9 and k x 1e-9: a band written with a stray last digit still finds
// its key, in exact decimals so that no locale or rounding decides.
bool near(const Decimal& v, const Decimal& k) {
    try {
        Decimal diff = v - k;
        if (diff.sign() < 0) diff = -diff;
        // The fixed 1e-9 governs for keys below 1, the relative bound above that. For key 7 the
        // limit is 7e-9, so 7.000000001 still matches; for 0.135 the relative bound would be only
        // 1.35e-10, so 1e-9 is used.
        const Decimal nano = Decimal(1).scaled(-9);
        const Decimal relative = k * nano;
        return diff < std::max(nano, relative);
    } catch (const std::overflow_error&) {
        return false;  // too far apart to be written as one number
    }
}

void add_note(std::string& notes, std::string_view note) {
    if (note.empty()) return;
    if (!notes.empty()) notes += " / ";
    notes += note;
}

}  // namespace

std::string_view band_label(std::string_view key) {
    for (const Band& b : BANDS) {
        if (b.key == key) return b.label;
    }
    return {};
}

std::string_view designated_from(std::string_view city) {
    // The binary search needs DESIGNATED in ascending order of code. It yields the first entry not
    // below the city, hence the equality test: "0102" lands on "0601" and must give empty text.
    const auto it = std::lower_bound(DESIGNATED.begin(), DESIGNATED.end(), city,
                                     [](const Designated& d, std::string_view c) { return d.city < c; });
    return it != DESIGNATED.end() && it->city == city ? it->from : std::string_view{};
}

ordered_json load_master(const fs::path& root) {
    fs::path path = root / "config" / "db" / MASTER_FILE;
    // The shipped copy is used only when the data root has no file. A damaged file there is
    // reported and not passed over.
    if (!fs::exists(path))
        path = store::refdata::bundled_sync::source_folder(fs::path("config") / "db") / MASTER_FILE;
    const store::storage::Snapshot snap = store::storage::Snapshot::read(path);
    if (!snap.data) {
        throw fs::filesystem_error("AJA location master", path,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    ordered_json doc = store::kit::json_text::parse(*snap.data);
    // contains is asked first because operator[] on a non-const object would insert a null for a
    // missing key.
    const auto schema = doc.is_object() && doc.contains("schema")
                            ? store::kit::json_text::whole_number(doc["schema"])
                            : std::nullopt;
    if (!schema || *schema != 1 || !doc.contains("rows") || !doc["rows"].is_array()) {
        throw std::invalid_argument(std::string(MASTER_INVALID));
    }
    return doc;
}

bool satellite(std::string_view normalised) { return satellite_words().contains(normalised); }

std::string canonical_band(std::string_view band, std::string_view remarks, std::string_view mode) {
    // The blank keeps the end of the remarks and the mode from running together into one word,
    // which would hide a satellite name or make up a false one.
    std::string words = store::logfile::remarks_sections::primary(remarks);
    words += ' ';
    words += mode;
    // Tested before the band is read, so a satellite contact with an empty or unreadable band
    // still gets its key.
    if (satellite(norm(words))) return "SAT";
    const auto value = store::logfile::activity_values::band_value(band);
    if (!value) return {};
    static const std::vector<std::pair<Decimal, std::string_view>> KEYS = [] {
        std::vector<std::pair<Decimal, std::string_view>> keys;
        for (const Band& b : BANDS) {
            // "SAT" is left out because it is not a number and could not be parsed as one.
            if (b.key != "SAT") keys.emplace_back(Decimal::from_string(b.key), b.key);
        }
        return keys;
    }();
    static const Decimal MHZ_3_5 = Decimal::from_string("3.5"), MHZ_3_8 = Decimal::from_string("3.8");
    const Decimal v = *value;
    // 3.8 has no key of its own and lies far outside the tolerance of 3.5, so both count as the
    // one band. The same goes for 10100 and 10400 below, which are folded into 10000.
    if (v == MHZ_3_8 || v == MHZ_3_5) return "3.5";
    for (const auto& [number, key] : KEYS) {
        if (near(v, number)) return std::string(key);
    }
    if (v == Decimal(10100) || v == Decimal(10400)) return "10000";
    return {};
}

// The length of the code decides: five digits are a gun, four a city, six a ward. Dates are
// compared as text, which follows the calendar only because they are written year first with
// leading zeros.
std::pair<std::string, std::string> region_kind(std::string_view code, std::string_view date) {
    if (code.size() == 5) return {"gun", ""};
    if (code.size() == 4) {
        const std::string_view from = designated_from(code);
        // "0101" is a city on 1972-03-31, but from 1972-04-01 it gets no type and a note asking
        // for the ward. Without a date it stays a city.
        if (!from.empty() && !date.empty() && date >= from) {
            return {"",
                    std::string(code) + "は" + std::string(from) + "以後、市ではなく区を指定してください"};
        }
        return {"city", ""};
    }
    if (code.size() == 6) {
        const std::string_view parent = code.substr(0, 4);
        // Handled before the general ward rule because these codes change type: wards until
        // 2010-03-31, cities from the next day. Without a date they count as wards, with a note to
        // check.
        if (parent == "1001") {
            const bool city = !date.empty() && date >= "2010-04-01";
            return {city ? "city" : "ward", date.empty() ? "交信日未入力：東京23区の市・区扱いを確認" : ""};
        }
        const std::string_view from = designated_from(parent);
        // A ward worked before its city was designated gets no type. A parent that is not in the
        // table passes as a ward.
        if (!from.empty() && !date.empty() && date < from) {
            return {"", std::string(parent) + "の区は" + std::string(from) + "以後の交信が対象です"};
        }
        return {"ward", date.empty() ? "交信日未入力：政令指定都市化の前後を確認" : ""};
    }
    return {"", "市郡区番号を確認"};
}

ordered_json candidate(const store::logfile::QSO& contact) {
    ordered_json out = object(6);
    const CodeDigits code = code_digits(contact.code);
    // Returns with all six keys present but empty except the note, so readers find the same shape
    // as in a full record.
    if (code.kind.empty()) {
        put(out, "unit", "");
        put(out, "region", "");
        put(out, "region_type", "");
        put(out, "aja_band", "");
        put(out, "station_key", "");
        put(out, "notes", "JCC/JCG番号を確認");
        return out;
    }
    const std::string band = canonical_band(contact.band, contact.remarks, contact.mode);
    auto [type, note] = region_kind(code.digits, contact.date);
    // The kind read from the code must agree with its length: JCG needs five digits and JCC must
    // not have five. Clearing the type empties the unit below, so a mismatch is kept as a record
    // but never counted.
    if (code.kind == "JCG" && code.digits.size() != 5) {
        type.clear();
        note = "JCG番号を確認";
    } else if (code.kind == "JCC" && code.digits.size() == 5) {
        type.clear();
        note = "JCC番号を確認";
    }
    if (band.empty()) add_note(note, "AJAのバンドを確認");
    // A unit needs both a type and a band. "0101" worked on 7 before the city's designation gives
    // "0101@7"; after it the type is empty, so the unit is too, while region still shows the code.
    put(out, "unit", !type.empty() && !band.empty() ? code.digits + "@" + band : "");
    put(out, "region", code.digits);
    put(out, "region_type", type);
    put(out, "aja_band", band);
    // The base call is worked out only when there is a band, so an odd callsign on a contact
    // without one does not throw.
    put(out, "station_key", band.empty() ? "" : contest::base_call(contact.call) + "@" + band);
    put(out, "notes", note);
    return out;
}

std::optional<CountKeys> count_keys(const ordered_json& record) {
    CountKeys k;
    k.unit = text(record, "unit");
    if (k.unit.empty()) return std::nullopt;
    k.station = text(record, "station_key");
    if (k.station.empty()) {
        const bool has_band_key = record.is_object() && record.contains("aja_band");
        k.station = contest::base_call(text(record, "call")) + "@" +
                    (has_band_key ? text(record, "aja_band") : text(record, "band"));
    }
    k.band = text(record, "aja_band");
    if (k.band.empty()) {
        const std::size_t at = k.unit.rfind('@');
        // A unit without "@" is taken whole as the band.
        k.band = at == std::string::npos ? k.unit : k.unit.substr(at + 1);
    }
    k.type = text(record, "region_type");
    // The region is the part before the first "@", "0101" in "0101@7". The note is dropped, and
    // the type can still end up empty.
    if (k.type.empty()) k.type = region_kind(k.unit.substr(0, k.unit.find('@')), text(record, "date")).first;
    return k;
}

// Both checks come before any insert, so a rejected record leaves only its warning. If station B
// repeats a unit already taken on 7, B is still free to count on 7 for another region. A record
// that repeats both gets the unit warning alone.
bool Counter::add(const ordered_json& record) {
    const std::optional<CountKeys> keys = count_keys(record);
    if (!keys) return false;
    if (units_.contains(keys->unit)) {
        stats_.warnings.push_back(keys->unit + "：地域×バンドが重複");
        return false;
    }
    if (stations_.contains(keys->station)) {
        stats_.warnings.push_back(text(record, "call") + "：同一コール・同一バンドが重複");
        return false;
    }
    units_.insert(keys->unit);
    stations_.insert(keys->station);
    ++stats_.points;
    bands_.insert(keys->band);
    // A record without a type still earns its point and band, so the three type counts may add up
    // to less than the points.
    if (keys->type == "city") ++stats_.cities;
    if (keys->type == "gun") ++stats_.guns;
    if (keys->type == "ward") ++stats_.wards;
    return true;
}

// The band count is filled in on the copy; in stats_ it stays 0 while records are added.
Stats Counter::result() const {
    Stats s = stats_;
    s.bands = bands_.size();
    return s;
}

std::pair<std::vector<ordered_json>, std::vector<std::string>> distinct(
    const std::vector<ordered_json>& records) {
    Counter counter;
    std::vector<ordered_json> kept;
    for (const ordered_json& record : records) {
        if (counter.add(record)) kept.push_back(record);
    }
    // The counter is not used after this, so its warnings can be moved out.
    return {std::move(kept), counter.take_warnings()};
}

// Takes unfiltered records: duplicates add a warning but no point, so points equals the number of
// records distinct would keep.
Stats stats(const std::vector<ordered_json>& records) {
    Counter counter;
    for (const ordered_json& record : records) counter.add(record);
    return counter.result();
}

ordered_json to_json(const Stats& s) {
    ordered_json out = ordered_json::object();
    put(out, "points", s.points);
    put(out, "bands", s.bands);
    put(out, "cities", s.cities);
    put(out, "guns", s.guns);
    put(out, "wards", s.wards);
    put(out, "warnings", s.warnings);
    return out;
}

}  // namespace kavlo::awards::aja
