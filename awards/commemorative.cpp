/*
 * Decides what a contact counts for under the anniversary and ten-thousand awards, then picks the
 * rows that count and measures them against the award's goal. special_candidate() turns one
 * contact into a record whose `unit` is empty when the contact does not qualify. select() works on
 * such records by index, and both selection_indices() and metrics() go through it, so the rows
 * marked and the rows measured follow the same choice. The ten-thousand awards tell stations apart
 * by station_identity(), cached per row in Identities.
 */
#include "awards/commemorative.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "awards/award_record.h"
#include "contest/scoring/base_call.h"
#include "interchange/sota_export.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"
#include "store/logfile/own_remarks.h"
#include "store/logfile/remarks_sections.h"
#include "store/refdata/countries.h"

namespace kavlo::awards::special {
namespace {

using interchange::sota_export::norm;
using nlohmann::ordered_json;
using store::kit::Regex;

constexpr std::string_view MARK_NOTE = "記念運用局はRMKSへ100TH.PUBLICまたは100TH.EVENTを記入して確認";
constexpr std::string_view EXTRA_NOTE = "別に定める局はRMKSへ100TH.EXTRA=名称を記入";
constexpr std::string_view CODE_NOTE = "JCC/JCG番号を確認";
constexpr std::string_view PUBLIC = "公募局";
constexpr std::string_view EVENT = "イベント局";

// The separator is optional and the short form must not run on into a word: "100TH.P" and
// "100THPUBLIC" match, "100TH.PORTABLE" does not.
const Regex& public_mark() {
    static const Regex re(R"(100TH[._ -]?(?:PUBLIC|P)(?!\p{L}))");
    return re;
}
// The lookahead also keeps the extra mark apart from this one: in "100TH.EXTRA=" the E is followed
// by a letter, so it is not taken for an event mark.
const Regex& event_mark() {
    static const Regex re(R"(100TH[._ -]?(?:EVENT|E)(?!\p{L}))");
    return re;
}
// Group 1 is the name, which ends at white space, a comma or a semicolon: "100TH.EXTRA = ABC,DEF"
// captures "ABC".
const Regex& extra_mark() {
    static const Regex re(R"(100TH[._ -]?EXTRA\s*[=:]\s*([^\s,;]+))");
    return re;
}
// Takes the call up to its first digit after the letters, with one leading digit allowed: 8J1RL
// gives "8J1". A call of another shape gives no match, hence an empty prefix.
const Regex& call_prefix() {
    static const Regex re(R"(^(?:[A-Z]+[0-9]|[0-9][A-Z]+[0-9]))");
    return re;
}
// The word boundaries keep longer words out: "SAT" matches, "SATURDAY" does not. "CROSSBAND",
// "CROSS-BAND" and "CROSS BAND" all match.
const Regex& invalid_link() {
    static const Regex re(R"(\b(?:SAT|SATELLITE|REPEATER|RPT|CROSS[- ]?BAND)\b)");
    return re;
}

// Lets a call count as domestic when there is no country table or no entry in it. JD is not
// listed, so a JD1 call is domestic only when the lookup returns Japan.
constexpr std::array<std::string_view, 23> DOMESTIC_PREFIXES = {
    "JA", "JE", "JF", "JG", "JH", "JI", "JJ", "JK", "JL", "JM", "JN", "JO",
    "JP", "JQ", "JR", "JS", "7J", "7K", "7L", "7M", "7N", "8J", "8N"};

// The pref digits (two) and the portable call area of a contact.
struct Place {
    CodeDigits code;
    std::string pref;
    std::string area;
};
// A call ending in a slash and one digit sets the area by itself; otherwise the area follows from
// the prefecture. With code digits "1001" the prefecture is "10" and the area "1", but a call
// ending in "/6" changes the area to "6" and leaves the prefecture. The digit inside the call is
// not used, so without a code or such an ending the area is empty.
Place place(const store::logfile::QSO& contact) {
    Place p{code_digits(contact.code), {}, {}};
    if (!p.code.digits.empty()) p.pref = p.code.digits.substr(0, 2);
    const std::string call = norm(contact.call);
    if (call.size() >= 2 && call[call.size() - 2] == '/' && call.back() >= '0' && call.back() <= '9') {
        p.area = call.substr(call.size() - 1);
    } else {
        p.area = std::string(pref_area(p.pref));
    }
    return p;
}

std::string join_notes(const std::vector<std::string_view>& notes) {
    std::string out;
    for (std::string_view n : notes) {
        if (!out.empty()) out += " / ";
        out += n;
    }
    return out;
}

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// Empty text means that the award is not an anniversary award. is_anniversary() rests on this, so
// an entry in ANNIVERSARY needs a non-empty rule.
std::string_view rule_of(std::string_view award) {
    for (const Anniversary& a : ANNIVERSARY) {
        if (a.award == award) return a.rule;
    }
    return {};
}

// The level is also the number of stations to select. 0 marks an award of neither list, for which
// select() chooses nothing.
int level_of(std::string_view award) {
    for (const Level& l : JAPAN_LEVELS) {
        if (l.award == award) return l.level;
    }
    for (const Level& l : WORLD_LEVELS) {
        if (l.award == award) return l.level;
    }
    return 0;
}

// Station identities computed once per row: a row is asked for it by several passes.
// The rows are read through pointers, so that measuring a selection copies no record.
using Rows = std::vector<const ordered_json*>;

// The pointers hold only as long as the vector is not resized; changing a record in place is fine.
Rows pointers(const std::vector<ordered_json>& rows) {
    Rows out;
    out.reserve(rows.size());
    for (const ordered_json& r : rows) out.push_back(&r);
    return out;
}

// Keeps a reference to the row list, which must outlive it. Indices belong to that list alone, so
// another list needs its own object. An identity is computed on first use, so a row nobody asks
// about never has its callsign parsed.
class Identities {
  public:
    explicit Identities(const Rows& rows) : rows_(rows), cache_(rows.size()) {}
    const std::string& operator[](std::size_t i) {
        if (!cache_[i]) cache_[i] = station_identity(*rows_[i]);
        return *cache_[i];
    }

  private:
    const Rows& rows_;
    std::vector<std::optional<std::string>> cache_;
};

// Builds prefecture sets greedily and returns (row index, set number) pairs, with set numbers from
// 1. A set takes one row for each of the 47 prefectures on a single band, and a station used in a
// finished set is not available to later sets on any band.
std::vector<std::pair<std::size_t, int>> pref_sets_of(const Rows& rows, int maximum, Identities& ids) {
    std::vector<std::pair<std::size_t, int>> assigned;
    if (maximum <= 0) return assigned;
    // band -> 47 lists of row indices, one per prefecture, each in row order.
    std::map<std::string, std::array<std::vector<std::size_t>, 47>> bands;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string pref = text(*rows[i], "pref");
        // The text comparison alone would let "1A" through, since it sorts between "01" and "47".
        // The digit tests keep std::stoi from misreading it, and the range keeps the array index
        // within 0 to 46.
        if (pref.size() != 2 || pref < "01" || pref > "47" || pref[0] < '0' || pref[0] > '9' ||
            pref[1] < '0' || pref[1] > '9') {
            continue;
        }
        bands[norm(text(*rows[i], "band"))][static_cast<std::size_t>(std::stoi(pref) - 1)].push_back(i);
    }
    struct Order {
        std::size_t covered;
        const std::string* band;
    };
    std::vector<Order> order;
    for (const auto& [band, prefs] : bands) {
        std::size_t covered = 0;
        for (const auto& list : prefs) covered += list.empty() ? 0 : 1;
        order.push_back({covered, &band});
    }
    // Bands covering the most prefectures go first, since only one with all 47 can yield a set.
    // Ties go to the greater band text, compared as text: "7" comes before "50". The order decides
    // which band gets to use a station first.
    std::stable_sort(order.begin(), order.end(), [](const Order& a, const Order& b) {
        if (a.covered != b.covered) return a.covered > b.covered;
        return *a.band > *b.band;
    });
    std::unordered_set<std::string> used;
    int sets = 0;
    for (const Order& o : order) {
        const auto& prefs = bands[*o.band];
        // One cursor per prefecture: the stations before it are used, and used stay used.
        std::array<std::size_t, 47> cursor{};
        // One band gives at most four sets, so the twelve sets of the 10,000 level need at least
        // three bands, while the three sets of the 2,500 level can come from one.
        for (int round = 0; round < 4; ++round) {
            std::array<std::size_t, 47> picks{};
            bool complete = true;
            for (std::size_t p = 0; p < 47 && complete; ++p) {
                std::size_t& c = cursor[p];
                while (c < prefs[p].size() && used.contains(ids[prefs[p][c]])) ++c;
                // One prefecture without an unused station ends the band: `used` only grows, so a
                // later round could not succeed either.
                if (c == prefs[p].size()) {
                    complete = false;
                } else {
                    picks[p] = prefs[p][c];
                }
            }
            if (!complete) break;
            ++sets;
            // Stations are marked as used only once the round is complete, so an abandoned round
            // blocks nothing for the next band. The cursors stay on the picked rows, and the next
            // round steps over them because their stations are now in `used`.
            for (std::size_t pick : picks) {
                used.insert(ids[pick]);
                assigned.emplace_back(pick, sets);
            }
            if (sets >= maximum) return assigned;
        }
    }
    return assigned;
}

// The chosen indices in the order of choice, and the set number of those taken for a prefecture set.
struct Choice {
    std::vector<std::size_t> chosen;
    std::vector<std::pair<std::size_t, int>> set_numbers;
};

// For an anniversary award the first row of each distinct unit is chosen, with no upper limit. For
// a level award, rows forming prefecture sets come first (Japan awards only), then other rows in
// row order until the level is reached.
Choice select(std::string_view award, const Rows& rows, Identities& ids) {
    Choice out;
    std::vector<std::size_t>& chosen = out.chosen;
    if (is_anniversary(award)) {
        std::unordered_set<std::string> seen;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string unit = text(*rows[i], "unit");
            if (!unit.empty() && seen.insert(unit).second) chosen.push_back(i);
        }
        return out;
    }
    const int limit = level_of(award);
    if (limit == 0) return out;
    std::unordered_set<std::string> stations;
    if (is_japan(award)) {
        // Taking the sets first stops the general fill from using up the places they need. They
        // cannot exceed the limit: at level 2500 three sets are at most 141 rows, and at 10000
        // twelve sets are at most 564.
        for (const auto& [index, set_no] : pref_sets_of(rows, required_sets(limit), ids)) {
            // An assigned pair is dropped when its station has already been chosen, so a station
            // takes one place in the selection.
            if (!stations.insert(ids[index]).second) continue;
            out.set_numbers.emplace_back(index, set_no);
            chosen.push_back(index);
        }
    }
    const bool world = is_world(award);
    std::unordered_set<std::string> groups;
    for (std::size_t i = 0; i < rows.size() && chosen.size() < static_cast<std::size_t>(limit); ++i) {
        // The unit test comes before the identity on purpose: a row without a unit is passed over
        // before its callsign is parsed.
        if (text(*rows[i], "unit").empty()) continue;
        if (stations.contains(ids[i])) continue;
        if (world) {
            const std::string group = text(*rows[i], "japan_group");
            // Each named Japanese group contributes one station to a world award, while rows with
            // an empty group are not limited. The test precedes the insertion into `stations`, so
            // a row refused here does not use up its station.
            if (!group.empty() && !groups.insert(group).second) continue;
        }
        stations.insert(ids[i]);
        chosen.push_back(i);
    }
    return out;
}

}  // namespace

// The array size must equal the combined length of the three lists: a longer total would write
// past the end, a shorter one would leave empty names.
const std::array<std::string_view, 22> SPECIAL_AWARDS = [] {
    std::array<std::string_view, 22> names{};
    std::size_t n = 0;
    for (const Anniversary& a : ANNIVERSARY) names[n++] = a.award;
    for (const Level& l : JAPAN_LEVELS) names[n++] = l.award;
    for (const Level& l : WORLD_LEVELS) names[n++] = l.award;
    return names;
}();

WorldRequirement world_requirement(int level) {
    switch (level) {
        case 2500:
            return {100, 40, 7};
        case 5000:
            return {130, 50, 7};
        case 7500:
            return {160, 60, 7};
        case 10000:
            return {200, 70, 7};
        default:
            return {0, 0, 0};
    }
}

// Three sets for every 2,500 stations. An unlisted level gives 0, which makes pref_sets_of()
// return at once with nothing assigned.
int required_sets(int level) {
    switch (level) {
        case 2500:
            return 3;
        case 5000:
            return 6;
        case 7500:
            return 9;
        case 10000:
            return 12;
        default:
            return 0;
    }
}

// The ranges are tested in ascending order and each line checks only its upper bound, so the lines
// cannot be reordered. "20" fails the test for 17, passes the one for 21 and gives "2". Text other
// than two digits from 01 to 47 gives empty text.
std::string_view pref_area(std::string_view pref) {
    if (pref.size() != 2 || pref[0] < '0' || pref[0] > '9' || pref[1] < '0' || pref[1] > '9') return {};
    const int n = (pref[0] - '0') * 10 + (pref[1] - '0');
    if (n < 1 || n > 47) return {};
    if (n == 1) return "8";
    if (n <= 7) return "7";
    if (n <= 9) return "0";
    if (n <= 17) return "1";
    if (n <= 21) return "2";
    if (n <= 27) return "3";
    if (n <= 30) return "9";
    if (n <= 35) return "4";
    if (n <= 39) return "5";
    return "6";
}

bool is_anniversary(std::string_view award) { return !rule_of(award).empty(); }
bool is_japan(std::string_view award) {
    return std::any_of(JAPAN_LEVELS.begin(), JAPAN_LEVELS.end(),
                       [&](const Level& l) { return l.award == award; });
}
bool is_world(std::string_view award) {
    return std::any_of(WORLD_LEVELS.begin(), WORLD_LEVELS.end(),
                       [&](const Level& l) { return l.award == award; });
}

// Anniversary awards carry their own target in the table; for the others the level itself is the
// number of stations.
int target(std::string_view award) {
    for (const Anniversary& a : ANNIVERSARY) {
        if (a.award == award) return a.target;
    }
    return level_of(award);
}

// Computes all the parts a rule might use, then lets the rule combine them into the unit. The base
// call is taken before the rule is looked at, so a callsign that base_call() throws on fails the
// contact even under a rule that needs only the code.
ordered_json anniversary_candidate(std::string_view award, const store::logfile::QSO& contact) {
    const std::string_view rule = rule_of(award);
    const Place at = place(contact);
    const std::string base = contest::base_call(contact.call);
    const std::string band = norm(contact.band), mode = norm(contact.mode);
    const std::string remarks = norm(store::logfile::own_remarks(contact.remarks));
    const bool is_public = public_mark().contains(remarks);
    // With both marks in the remarks the public one wins, so a contact is never both kinds.
    const bool is_event = !is_public && event_mark().contains(remarks);
    std::string extra;
    if (const auto m = extra_mark().search(remarks)) extra = std::string((*m)[1]);
    std::string prefix;
    if (const auto m = call_prefix().search(base)) prefix = std::string((*m)[0]);
    const bool has_code = !at.code.digits.empty();
    const std::size_t digits = at.code.digits.size();

    // Stays empty unless the rule's conditions are met, and an empty unit is not selected later.
    std::string unit;
    if (rule == "prefix") {
        unit = prefix;
    } else if (rule == "cityward") {
        if (at.code.kind == "JCC" && (digits == 4 || digits == 6)) unit = at.code.digits;
    } else if (rule == "gun") {
        if (at.code.kind == "JCG" && digits == 5) unit = at.code.digits;
    } else if (rule == "pref") {
        unit = at.pref;
    } else if (rule == "callband") {
        unit = base + "@" + band;
    } else if (rule == "call") {
        unit = base;
    } else if (rule == "ajd_bronze") {
        if (is_public || is_event) unit = prefix;
    } else if (rule == "ajd_silver") {
        if (is_public) unit = at.area;
    } else if (rule == "ajd_gold") {
        // The area needs its own test here because the joined text would not be empty without it:
        // a missing area would give a unit such as "@7@CW". The silver rule uses the area alone,
        // which is then empty anyway.
        if (is_public && !at.area.empty()) unit = at.area + "@" + band + "@" + mode;
    } else if (rule == "waja_bronze") {
        if (is_public && has_code) unit = at.pref;
    } else if (rule == "waja_silver" || rule == "waja_gold") {
        // A named extra region takes the prefecture's place in the unit, so EXTRA=ABC on band 7 in
        // CW gives "ABC@7@CW" rather than "13@7@CW". The record's `pref` still comes from the
        // code, and that is what metrics() counts.
        if (is_public && (!extra.empty() || has_code))
            unit = (extra.empty() ? at.pref : extra) + "@" + band + "@" + mode;
    } else if (rule == "event") {
        if (is_event) unit = base;
    }

    std::vector<std::string_view> notes;
    const bool marked_rule = rule.starts_with("ajd_") || rule.starts_with("waja_") || rule == "event";
    if (marked_rule && !is_public && !is_event) notes.push_back(MARK_NOTE);
    if (rule == "waja_gold" && is_public && extra.empty()) notes.push_back(EXTRA_NOTE);
    if ((rule == "cityward" || rule == "gun" || rule == "pref") && !has_code) notes.push_back(CODE_NOTE);

    ordered_json out = object(7);
    put(out, "unit", unit);
    put(out, "station_key", base);
    put(out, "anniv_type", is_public ? PUBLIC : is_event ? EVENT : "");
    put(out, "extra_region", extra);
    put(out, "pref", at.pref);
    put(out, "area", at.area);
    put(out, "notes", join_notes(notes));
    return out;
}

// Builds the record for a Japan award or, for another name, a world award. Doubts about the
// contact become notes; only a mobile suffix or a link word sets `invalid`, which empties the
// unit. The lookup gets the contact's date along with the call.
ordered_json ten_thousand_candidate(std::string_view award, const store::logfile::QSO& contact,
                                    const store::refdata::countries::Countries* countries) {
    const std::string base = contest::base_call(contact.call);
    const Place at = place(contact);
    std::optional<store::refdata::countries::CountryRow> entry;
    if (countries) entry = countries->lookup(contact.call, contact.date);
    std::vector<std::string_view> notes;

    const std::string call = norm(contact.call);
    bool invalid = false;
    if (call.ends_with("/MM") || call.ends_with("/AM")) {
        notes.push_back("海上・航空移動局は対象外");
        invalid = true;
    } else {
        // The mode is searched together with the remarks, so a link named only there is found too.
        // The space between them keeps the last and first words apart for the word boundaries.
        const std::string words =
            norm(store::logfile::remarks_sections::primary(contact.remarks) + " " + contact.mode);
        if (invalid_link().contains(words)) {
            notes.push_back("中継局・衛星・クロスバンドの可能性を確認");
            invalid = true;
        }
    }
    const std::string my_qth = norm(contact.my_qth);
    // This only adds a note; the contact stays eligible.
    if (!my_qth.empty() && !contains(my_qth, "JAPAN")) notes.push_back("自局の交信地点が日本国内陸上か確認");

    ordered_json out = object(12);
    if (is_japan(award)) {
        const bool domestic = (entry && entry->country == "Japan") ||
                              std::any_of(DOMESTIC_PREFIXES.begin(), DOMESTIC_PREFIXES.end(),
                                          [&](std::string_view p) { return call.starts_with(p); });
        if (!domestic) notes.push_back("日本のアマチュア局ではありません");
        // Without a prefecture the contact can still count as a station, but pref_sets_of() passes
        // it over.
        if (at.pref.empty()) notes.push_back("47都道府県セットにはJCC/JCG番号が必要");
        const bool eligible = domestic && !invalid;
        put(out, "unit", eligible ? base : "");
        put(out, "station_key", base);
        put(out, "licensee", "");
        put(out, "pref", at.pref);
        put(out, "area", at.area);
        put(out, "country", domestic ? "Japan" : entry ? entry->country : "");
        put(out, "entity", "JA");
        // Written as a number here but as text in the world record below.
        put(out, "itu", entry ? ordered_json(entry->itu) : ordered_json(""));
        put(out, "continent", "AS");
        put(out, "japan_group", domestic ? "日本本土" : "");
        put(out, "eligible", eligible);
        put(out, "notes", join_notes(notes));
        return out;
    }

    if (!entry) notes.push_back("CTYでエンティティー・ITUゾーンを判定できません");
    const std::string place_text =
        norm(contact.his_qth + " " + store::logfile::remarks_sections::primary(contact.remarks) + " " +
             contact.call);
    std::string group;
    // The order of these tests matters. 8J1RL must be caught before the country test could make it
    // mainland Japan, and the Minamitorishima words come before the JD1 test because that test
    // would otherwise claim the call. A JD1 call without an Ogasawara word keeps an empty group
    // and does not fall through to the mainland, even when the table says Japan.
    if (call == "8J1RL" || contains(place_text, "SYOWA") || contains(place_text, "SHOWA")) {
        group = "南極";
    } else if (contains(place_text, "MINAMITORISHIMA") || contains(place_text, "MARCUS")) {
        group = "南鳥島";
    } else if (call.starts_with("JD1") || contains(call, "/JD1")) {
        if (contains(place_text, "OGASAWARA") || contains(place_text, "CHICHIJIMA") ||
            contains(place_text, "HAHAJIMA")) {
            group = "小笠原";
        }
    } else if (entry && entry->country == "Japan") {
        group = "日本本土";
    }
    std::string entity = entry ? entry->entity_prefix : "";
    std::string itu = entry ? std::to_string(entry->itu) : "";
    std::string continent = entry ? entry->continent : "";
    // The group overrides what the lookup gave for the call. The two island groups share zone 45
    // but differ in entity and continent, AS against OC. The Antarctic group changes only zone and
    // continent and keeps the entity from the table.
    if (group == "小笠原") {
        entity = "JD1-OGASAWARA";
        itu = "45";
        continent = "AS";
    } else if (group == "南鳥島") {
        entity = "JD1-MINAMITORISHIMA";
        itu = "45";
        continent = "OC";
    } else if (group == "南極") {
        continent = "AN";
        itu = "67";
    }
    if (!entity.empty()) notes.push_back("現行CTY候補：QSLの運用地・エンティティー・ITUゾーンを確認");
    // A recognised group is enough without a table entry, so 8J1RL is eligible even when
    // `countries` is null.
    const bool eligible = (entry || !group.empty()) && !invalid;
    put(out, "unit", eligible ? base : "");
    put(out, "station_key", base);
    put(out, "licensee", "");
    put(out, "pref", at.pref);
    put(out, "area", at.area);
    put(out, "country", entry ? entry->country : group.empty() ? "" : "Japan");
    put(out, "entity", entity);
    put(out, "itu", itu);
    put(out, "continent", continent);
    put(out, "japan_group", group);
    put(out, "eligible", eligible);
    put(out, "notes", join_notes(notes));
    return out;
}

// Every name that is not an anniversary award goes to the ten-thousand rule, so callers should
// pass only names from the special awards.
ordered_json special_candidate(std::string_view award, const store::logfile::QSO& contact,
                               const store::refdata::countries::Countries* countries) {
    if (is_anniversary(award)) return anniversary_candidate(award, contact);
    return ten_thousand_candidate(award, contact, countries);
}

// The base call, followed by "#" and the trimmed licensee when there is one. The same call under
// two licensees therefore counts as two stations, while portable forms with the same base call
// count as one.
std::string station_identity(const ordered_json& record) {
    std::string id = contest::base_call(text(record, "call"));
    const std::string licensee_text = text(record, "licensee");
    const std::string_view licensee = store::kit::text::trim(licensee_text);
    if (!licensee.empty()) {
        id += '#';
        id += licensee;
    }
    return id;
}

std::vector<std::pair<std::size_t, int>> pref_sets(const std::vector<ordered_json>& rows, int maximum) {
    const Rows view = pointers(rows);
    Identities ids(view);
    return pref_sets_of(view, maximum, ids);
}

// Returns indices into `rows` in the order of choice and writes `set_no` into the rows taken for a
// prefecture set. Adding that key changes records in place, so the pointers in `view` stay valid.
std::vector<std::size_t> selection_indices(std::string_view award, std::vector<ordered_json>& rows) {
    const Rows view = pointers(rows);
    Identities ids(view);
    Choice choice = select(award, view, ids);
    for (const auto& [index, set_no] : choice.set_numbers) rows[index]["set_no"] = set_no;
    return std::move(choice.chosen);
}

ordered_json metrics(std::string_view award, const std::vector<ordered_json>& records) {
    // The measured rows are the selected records; `set_no` plays no part in what is measured.
    Rows measured;
    {
        const Rows all = pointers(records);
        Identities ids(all);
        // The loop binds to a member of the returned temporary, which keeps the whole Choice alive
        // until the loop ends.
        for (std::size_t i : select(award, all, ids).chosen) measured.push_back(all[i]);
    }
    const int goal = target(award);
    ordered_json out = ordered_json::object();
    put(out, "selected", measured.size());
    put(out, "target", goal);
    // This count decides alone for the rules without a branch below. The silver and gold AJD rules
    // and the WAJA rules replace it, while the Japan and world awards add conditions to it.
    bool complete = measured.size() >= static_cast<std::size_t>(goal);
    std::vector<std::string> warnings;

    const std::string_view rule = rule_of(award);
    if (rule == "ajd_silver") {
        std::set<std::string> areas;
        for (const ordered_json* r : measured) areas.insert(text(*r, "area"));
        complete = areas == std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    } else if (rule == "ajd_gold") {
        std::map<std::string, std::size_t> per_area;
        for (const ordered_json* r : measured) ++per_area[text(*r, "area")];
        complete = true;
        // Needs ten rows in each of the ten areas. The selection holds each unit once, so these
        // are ten different band and mode combinations: nine in area 3 leave the award open
        // however many the others have.
        for (char d = '0'; d <= '9'; ++d) complete = complete && per_area[std::string(1, d)] >= 10;
    } else if (rule.starts_with("waja_")) {
        std::map<std::string, std::size_t> per_pref;
        for (const ordered_json* r : measured) ++per_pref[text(*r, "pref")];
        // Bronze needs one row per prefecture, silver and gold two, so at least 94 selected rows
        // for all 47.
        const std::size_t need = rule == "waja_bronze" ? 1 : 2;
        complete = true;
        for (int p = 1; p <= 47; ++p) {
            const std::string key = (p < 10 ? "0" : "") + std::to_string(p);
            const auto it = per_pref.find(key);
            complete = complete && it != per_pref.end() && it->second >= need;
        }
        if (rule == "waja_gold")
            warnings.push_back("別に定める100周年記念運用局の全対象は公式発表と照合してください。");
    } else if (is_japan(award)) {
        const int sets_needed = required_sets(goal);
        std::set<int> found;
        // The sets are worked out again on the measured rows alone, and since indices now refer to
        // that shorter list, the identities need a fresh cache.
        Identities ids(measured);
        for (const auto& [index, set_no] : pref_sets_of(measured, sets_needed, ids)) found.insert(set_no);
        std::map<std::string, std::size_t> areas;
        for (const ordered_json* r : measured) ++areas[text(*r, "area")];
        put(out, "pref_sets", found.size());
        put(out, "required_sets", sets_needed);
        ordered_json area_counts = ordered_json::object();
        for (const auto& [area, n] : areas) area_counts[area] = n;
        put(out, "areas", std::move(area_counts));
        complete = complete && found.size() >= static_cast<std::size_t>(sets_needed);
        if (goal == 10000) {
            std::string failing;
            for (char d = '0'; d <= '9'; ++d) {
                const auto it = areas.find(std::string(1, d));
                const std::size_t n = it == areas.end() ? 0 : it->second;
                // 5 and 15 percent of 10,000, both bounds included. An area with no stations
                // counts as 0 and fails.
                if (n < 500 || n > 1500) {
                    if (!failing.empty()) failing += ",";
                    failing += d;
                }
            }
            if (!failing.empty()) {
                complete = false;
                warnings.push_back("10,000局賞のエリア比率5～15%を満たさないエリア：" + failing);
            }
        }
    } else if (is_world(award)) {
        std::set<std::string> entities, itus, continents;
        for (const ordered_json* p : measured) {
            const ordered_json& r = *p;
            if (const std::string e = text(r, "entity"); !e.empty()) entities.insert(e);
            // Accepts the zone as a number or as text, so that 45 and "45" count as one zone.
            std::string itu = r.contains("itu") && r["itu"].is_number_integer()
                                  ? std::to_string(r["itu"].get<long long>())
                                  : text(r, "itu");
            if (!itu.empty()) itus.insert(itu);
            const std::string c = text(r, "continent");
            // Only values listed in CONTINENTS count, whereas any non-empty entity or zone does.
            if (std::find(CONTINENTS.begin(), CONTINENTS.end(), c) != CONTINENTS.end()) continents.insert(c);
        }
        const WorldRequirement need = world_requirement(goal);
        put(out, "entities", entities.size());
        put(out, "itus", itus.size());
        put(out, "continents", continents.size());
        put(out, "requirements",
            {{"entities", need.entities}, {"itus", need.itus}, {"continents", need.continents}});
        complete = complete && entities.size() >= static_cast<std::size_t>(need.entities) &&
                   itus.size() >= static_cast<std::size_t>(need.itus) &&
                   continents.size() >= static_cast<std::size_t>(need.continents);
    }
    put(out, "complete", complete);
    put(out, "warnings", warnings);
    // Keep the documented key order: selected, target, complete, warnings, then the family's keys.
    ordered_json ordered = ordered_json::object();
    for (const char* key : {"selected", "target", "complete", "warnings"}) ordered[key] = out[key];
    // ordered_json keeps insertion order, so the remaining keys follow the first four in the order
    // they were put.
    for (auto it = out.begin(); it != out.end(); ++it) {
        if (!ordered.contains(it.key())) ordered[it.key()] = it.value();
    }
    return ordered;
}

}  // namespace kavlo::awards::special
