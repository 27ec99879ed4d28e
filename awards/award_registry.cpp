/*
 * Maps each award name to a type text and decides from that type what a contact is worth.
 * candidate() looks up the type, derives a unit and notes from the contact, and lays them out
 * through contact_record(). universe() lists the possible units of the region types with the same
 * region() rule, so both sides produce comparable texts. missing_list() and target_count() tell
 * callers whether a needed list is absent and how many units the award asks for. An empty unit
 * means that the contact does not count.
 */
#include "awards/award_registry.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "awards/aja.h"
#include "awards/aja_workbook.h"
#include "awards/award_record.h"
#include "awards/commemorative.h"
#include "contest/scoring/base_call.h"
#include "interchange/sota_export.h"
#include "store/kit/csv.h"
#include "store/kit/decimal.h"
#include "store/kit/paths.h"
#include "store/kit/regex.h"
#include "store/logfile/activity_values.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/model.h"
#include "store/logfile/remarks_sections.h"
#include "store/refdata/countries.h"
#include "store/refdata/locations.h"
#include "store/refdata/reference_lists.h"

namespace kavlo::awards::registry {
namespace {

using interchange::sota_export::norm;
using nlohmann::ordered_json;
using store::kit::Decimal;
using store::kit::Regex;

// Captures the four-character square and drops the optional two letters: "PM95UQ" gives "PM95".
// "PM95U" and "XPM95" do not match, because a letter or digit may not touch the locator. Compiled
// once, at the first call.
const Regex& grid_locator() {
    static const Regex re(R"((?<![\p{L}\p{N}])([A-R]{2}[0-9]{2})(?:[A-X]{2})?(?![\p{L}\p{N}]))");
    return re;
}
// A satellite of the ふじ (FO) and JAS series: nothing glued before the name or after the number.
const Regex& fuji_satellite() {
    static const Regex re(R"((?<![\p{L}\p{N}])(?:FO[- ]?(?:12|20|29)|JAS[- ]?[12])(?![\p{L}\p{N}]))");
    return re;
}
// The "/" or end of text is required just for the JA forms: "JA1RL" and "JA1RL/1" match, "JA1RLX"
// does not. For 8J and 8N the prefix is enough.
const Regex& memorial_station() {
    static const Regex re(R"(^(?:8J|8N|JA[0-9](?:RL|YRL|YAA)(?:/|$)))");
    return re;
}

// An absent value matches nothing, so a contact with an unreadable band falls through to an empty
// unit.
bool value_in(const std::optional<Decimal>& value, std::initializer_list<int> values) {
    return value && std::any_of(values.begin(), values.end(), [&](int v) { return *value == Decimal(v); });
}

// The call-area digit of a callsign: "/" and one digit at its end, else the digit after the letters
// that begin it.
std::string call_area(std::string_view call) {
    // The suffix is tested first because it overrides the digit in the call: "JA1RL/3" gives "3",
    // "JA1RL" gives "1". A call without a digit right after its opening letters gives empty text.
    if (call.size() >= 2 && call[call.size() - 2] == '/' && call.back() >= '0' && call.back() <= '9') {
        return std::string(1, call.back());
    }
    std::size_t i = 0;
    while (i < call.size() && call[i] >= 'A' && call[i] <= 'Z') ++i;
    if (i == 0 || i == call.size() || call[i] < '0' || call[i] > '9') return {};
    return std::string(1, call[i]);
}

}  // namespace

// The type text drives the branches below; after "band:" comes the number that is parsed as the
// band. The size is fixed, so it has to cover the 34 rows written here plus the names in
// SPECIAL_AWARDS, and changes together with either.
const std::array<Award, 56> AWARDS = [] {
    std::array<Award, 56> table{};
    std::size_t n = 0;
    for (const Award a : std::initializer_list<Award>{
             {"AJD", "area"},
             {"WAJA", "pref"},
             {"JCC", "city"},
             {"JCG", "gun"},
             {"WACA", "city"},
             {"WAGA", "gun"},
             {"WAKU", "ward"},
             {"AJA", "aja"},
             {"ADXA", "asia"},
             {"ADXA-HALF", "asia"},
             {"WASA-HF", "grid_hf"},
             {"WASA-V・U・SHF", "grid_vu"},
             {"WARC-1000", "warc"},
             {"V・U-1000", "vu"},
             {"ふじ", "fuji"},
             {"JARL Stations J", "station"},
             {"JARL Stations A", "station"},
             {"JARL Stations R", "station"},
             {"JARL Stations L", "station"},
             {"0.135MHz賞", "band:0.135"},
             {"0.475MHz賞", "band:0.475"},
             {"10MHz賞", "band:10"},
             {"18MHz賞", "band:18"},
             {"24MHz賞", "band:24"},
             {"50MHz賞", "band:50"},
             {"144MHz賞", "band:144"},
             {"430MHz賞", "band:430"},
             {"1200MHz賞", "band:1200"},
             {"2400MHz賞", "band:2400"},
             {"5600MHz賞", "band:5600"},
             {"10000MHz賞", "band:10000"},
             {"24000MHz賞", "band:24000"},
             {"47000MHz賞", "band:47000"},
             {"77000MHz賞", "band:77000"},
         }) {
        table[n++] = a;
    }
    for (std::string_view name : special::SPECIAL_AWARDS) table[n++] = {name, "special"};
    return table;
}();

// The pointer refers to the constant table and is not owned by the caller. Names have to match
// exactly; an unknown one gives nullptr.
const Award* find(std::string_view name) {
    for (const Award& a : AWARDS) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

std::string_view area(std::string_view pref) { return special::pref_area(pref); }

// Cuts the digits of a code down to the part the type counts. "JCC 110101" gives "11" for pref,
// "1101" for city and itself for ward. Empty text means that the code has no such region.
std::string region(std::string_view code, std::string_view kind) {
    const CodeDigits c = code_digits(code);
    if (c.kind.empty()) return {};
    const std::string& d = c.digits;
    if (kind == "pref") return d.substr(0, 2);
    if (kind == "area") return std::string(area(d.substr(0, 2)));
    if (kind == "gun") return c.kind == "JCG" ? d.substr(0, 5) : "";
    if (kind == "city") {
        if (c.kind != "JCC") return {};
        // Codes that begin with 1001 count as cities of their own, so "100105" stays whole, and
        // the ward branch below excludes them for the same reason.
        return d.size() == 6 && d.starts_with("1001") ? d : d.substr(0, 4);
    }
    if (kind == "ward") return c.kind == "JCC" && d.size() == 6 && !d.starts_with("1001") ? d : "";
    return {};
}

ordered_json contact_record(const store::search::LogRow& row, std::string unit, std::string notes,
                            std::size_t extra_keys) {
    const store::logfile::QSO q = row.qso();
    // 14 is the number of put() calls below; extra_keys makes room for what the caller appends
    // afterwards. A new field here means raising the number.
    ordered_json record = object(14 + extra_keys);
    put(record, "unit", std::move(unit));
    put(record, "own", row.own());
    put(record, "call", q.call);
    put(record, "date", q.date);
    put(record, "time", q.time);
    put(record, "band", q.band);
    put(record, "mode", q.mode);
    put(record, "remarks", q.remarks);
    put(record, "qth", q.his_qth);
    put(record, "code", q.code);
    put(record, "confirmed", q.confirmed());
    put(record, "notes", std::move(notes));
    put(record, "path", row.path_text());
    put(record, "line", row.line());
    return record;
}

// Returns a record for any contact once the award is known, with an empty unit when the contact
// does not qualify. Notes name what the operator still has to check. `countries` may be null: then
// the area fallback and the asia type give no unit.
ordered_json candidate(std::string_view award, const store::search::LogRow& row,
                       const store::refdata::countries::Countries* countries) {
    const Award* entry = find(award);
    if (!entry) throw std::invalid_argument(std::string(UNKNOWN_AWARD));
    const std::string_view type = entry->type;
    const store::logfile::QSO q = row.qso();
    const auto band_value = store::logfile::activity_values::band_value(q.band);
    std::string unit;
    std::vector<std::string> notes;
    ordered_json family;  // the keys of the AJA or special rule

    if (type == "special") {
        family = special::special_candidate(award, q, countries);
    } else if (type == "area" || type == "pref" || type == "city" || type == "gun" || type == "ward") {
        unit = region(q.code, type);
        // The code decides first; the call is consulted only when the code yields no area. A unit
        // taken from the call carries a note, since the call alone does not prove the place of
        // operation.
        if (type == "area" && unit.empty()) {
            // Only a domestic call's digit is a Japanese call area: K1XQD or VK2XQE is no area 1 or 2.
            if (countries && store::refdata::countries::domestic_call(*countries, q.call))
                unit = call_area(norm(q.call));
            if (!unit.empty()) notes.emplace_back("運用エリアをQSLで確認");
        } else if (type == "ward" && !unit.empty() && q.date < "2010-04-01") {
            notes.emplace_back("WAKU有効開始日前");
        } else if (type == "city") {
            const auto [kind, code] = store::logfile::jccjcg_parts(q.code);
            if (kind == "JCC" && code.starts_with("1001") && q.date < "2010-04-01") {
                notes.emplace_back("東京23区の過去計数を確認");
            }
        }
    } else if (type == "grid_hf" || type == "grid_vu") {
        // The space keeps the end of the remarks and the start of the location text from running
        // together, which could hide a locator or form a false one.
        const std::string words =
            norm(store::logfile::remarks_sections::primary(q.remarks) + " " + q.his_qth);
        if (const auto m = grid_locator().search(words); m && band_value) {
            // 28 and 50 belong to the HF and VU ranges; a band value between them fits neither.
            // The unit carries the band, as in "PM95@7", so a square counts once per band.
            const bool fits = type == "grid_hf" ? *band_value <= Decimal(28) : *band_value >= Decimal(50);
            if (fits) unit = std::string((*m)[1]) + "@" + q.band;
        }
    } else if (type == "asia") {
        if (countries) {
            const auto found = countries->lookup(q.call, q.date);
            if (found && found->continent == "AS") {
                unit = found->entity_prefix;
                notes.emplace_back("現行プリフィックス候補：QSLのエンティティを確認");
            }
        }
    } else if (type == "station") {
        if (memorial_station().contains(norm(q.call))) {
            // Band, year and place are part of the unit, so the same station counts again when one
            // of them differs. "2023-08-01" contributes "2023".
            unit = contest::base_call(q.call) + "@" + q.band + "@" + q.date.substr(0, 4) + "@" + q.his_qth;
            notes.emplace_back("対象局種・運用場所を確認");
        }
    } else if (type == "fuji") {
        const std::string mode = norm(q.mode);
        if ((mode == "CW" || mode == "SSB") &&
            fuji_satellite().contains(norm(store::logfile::remarks_sections::primary(q.remarks)))) {
            unit = contest::base_call(q.call);
            notes.emplace_back("衛星名・アップリンク/ダウンリンクを確認");
        }
    } else if (type == "aja") {
        family = aja::candidate(q);
    } else if (type.starts_with("band:")) {
        const Decimal award_value = Decimal::from_string(type.substr(5));
        // The 10000 award also accepts bands written as 10100 or 10400. Decimal makes the
        // comparison exact, also for 0.135.
        if (band_value && (*band_value == award_value ||
                           (award_value == Decimal(10000) && value_in(band_value, {10100, 10400})))) {
            unit = contest::base_call(q.call);
        }
    } else if (type == "warc") {
        // A station worked on 10 and on 18 gives two units here, whereas the single-band awards
        // above use the base call alone.
        if (value_in(band_value, {10, 18, 24})) unit = contest::base_call(q.call) + "@" + q.band;
    } else if (type == "vu") {
        if (value_in(band_value, {50, 144, 430, 1200, 2400}))
            unit = contest::base_call(q.call) + "@" + q.band;
    }

    std::string joined;
    // Still null unless the special or AJA rule filled it. Those rules bring their own unit and
    // notes, so the local ones matter for the other types.
    if (family.is_object()) {
        unit = text(family, "unit");
        joined = text(family, "notes");
    } else {
        for (const std::string& n : notes) {
            if (n.empty()) continue;
            if (!joined.empty()) joined += " / ";
            joined += n;
        }
    }
    ordered_json record =
        contact_record(row, std::move(unit), std::move(joined), family.is_object() ? family.size() : 0);
    if (family.is_object()) {
        for (auto it = family.begin(); it != family.end(); ++it) {
            // unit and notes are already in the record, and put() does not look for an existing
            // key, so copying them again would store them twice.
            if (it.key() != "unit" && it.key() != "notes") put(record, it.key(), std::move(it.value()));
        }
    }
    return record;
}

// Empty for an unknown award and for types whose units cannot be listed in advance; callers treat
// that as having no list.
std::set<std::string> universe(const std::filesystem::path& root, std::string_view award) {
    const Award* entry = find(award);
    std::set<std::string> units;
    if (!entry) return units;
    const std::string_view type = entry->type;
    if (type == "area") {
        for (char d = '0'; d <= '9'; ++d) units.insert(std::string(1, d));
    } else if (type == "pref") {
        for (int p = 1; p <= 47; ++p) {
            // Two digits with a leading zero, as region() cuts them from a code: 7 becomes "07".
            char two[3] = {static_cast<char>('0' + p / 10), static_cast<char>('0' + p % 10), '\0'};
            units.insert(two);
        }
    } else if (type == "city" || type == "gun" || type == "ward") {
        const ordered_json master = store::refdata::locations::load(root);
        for (const ordered_json& row : master["rows"]) {
            // Kind and code are joined into the form region() reads. Several wards of one city
            // collapse in the set: 110101 and 110102 both give "1101".
            std::string unit = region(text(row, "kind") + " " + text(row, "code"), type);
            if (!unit.empty()) units.insert(std::move(unit));
        }
    }
    return units;
}

// Empty text means that nothing is missing, which covers unknown awards and the area and pref
// types, whose units are computed.
std::string missing_list(const std::filesystem::path& root, std::string_view award) {
    namespace lists = store::refdata::reference_lists;
    const Award* entry = find(award);
    if (!entry) return {};
    const std::string_view type = entry->type;
    if (type == "aja") {
        bool listed = false;
        // A list that cannot be loaded is treated like an absent one, so the caller gets the
        // message instead of the exception.
        try {
            const ordered_json master = aja::load_master(root);
            listed = master.is_object() && master.contains("rows") && !master["rows"].empty();
        } catch (const std::exception&) {
        }
        return listed ? std::string()
                      : lists::missing_message(lists::List::aja, root, aja::OUTPUT_NEEDS_LIST);
    }
    if (type != "city" && type != "gun" && type != "ward") return {};
    bool listed = false;
    try {
        listed = store::refdata::locations::has_rows(store::refdata::locations::load(root));
    } catch (const std::exception&) {
    }
    if (listed) return {};
    // For these three awards target_count() takes its number from the list, so the message names
    // the target too.
    const bool goal = award == "WACA" || award == "WAGA" || award == "WAKU";
    return lists::missing_message(lists::List::locations, root,
                                  goal ? "目標数、一覧からの単位選択と残り方式は使えません"
                                       : "一覧からの単位選択と残り方式は使えません");
}

int target_count(const std::filesystem::path& root, std::string_view award) {
    if (special::is_anniversary(award) || special::is_ten_thousand(award)) return special::target(award);
    if (award == "AJA") return 1000;
    if (award == "AJD") return 10;
    if (award == "WAJA") return 47;
    // The target is the number of units in the location list, so it changes with that list; with
    // no rows it is 0.
    if (award == "WACA" || award == "WAGA" || award == "WAKU")
        return static_cast<int>(universe(root, award).size());
    if (award == "ADXA") return 30;
    if (award == "ADXA-HALF") return 15;
    if (award == "WARC-1000" || award == "V・U-1000") return 1000;
    if (award.starts_with("JARL Stations ")) {
        // The last letter of the name tells the four classes apart.
        switch (award.back()) {
            case 'J':
                return 5;
            case 'A':
                return 20;
            case 'R':
                return 50;
            case 'L':
                return 100;
            default:
                break;
        }
    }
    if (award == "ふじ") return 10;
    if (const Award* entry = find(award); entry && entry->type.starts_with("band:")) {
        const Decimal value = Decimal::from_string(entry->type.substr(5));
        // Bands below 1 and from 1200 upward ask for 10, the ones between for 100: 0.475 gives 10,
        // 430 gives 100, 1200 gives 10.
        return value < Decimal(1) || value >= Decimal(1200) ? 10 : 100;
    }
    // Reached by the awards without a rule above, such as JCC and JCG, and by unknown names.
    return 100;
}

// Writes one line of six columns per record, without a header line. A column whose key is absent
// or not text stays empty, so the positions hold.
std::string list_tsv(const std::vector<ordered_json>& records) {
    std::string out;
    const auto field = [&out](std::string_view value) { store::kit::csv::append_minimal(out, value, '\t'); };
    for (const ordered_json& record : records) {
        const std::string unit = record.at("unit").get<std::string>();
        // Cuts the parts after the first "@": "PM95@7" is listed as "PM95". Without "@" find
        // returns npos and substr keeps the whole unit.
        field(unit.substr(0, unit.find('@')));
        for (const char* key : {"call", "date", "band", "mode", "output_notes"}) {
            out += '\t';
            field(text(record, key));
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace kavlo::awards::registry
