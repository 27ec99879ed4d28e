/*
 * Keeps one JSON file per award, profile and owners in step with an in-memory document. Opening
 * derives the path, reads a snapshot and parses the document or starts a new one. The import and
 * application methods change `data` and end in save(), while the used queries read the same `data`
 * through one shared visitor. `snap` holds the bytes and stamp last read or written, and save()
 * passes it on so that a change from outside is noticed. validate() runs at opening and before
 * writing, so the code in between can rely on the two arrays being there.
 */
#include "awards/award_ledger.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "awards/award_record.h"
#include "awards/award_registry.h"
#include "contest/scoring/base_call.h"
#include "platform/files.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/batch_recovery.h"

namespace kavlo::awards::ledger {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
namespace json_text = store::kit::json_text;

std::string sha256_hex(std::string_view bytes) {
    return *store::storage::batch_recovery::digest(std::string(bytes));
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> states) {
    return std::find(states.begin(), states.end(), value) != states.end();
}
bool claim_state(std::string_view s) {
    return std::find(CLAIM_STATES.begin(), CLAIM_STATES.end(), s) != CLAIM_STATES.end();
}
bool application_state(std::string_view s) { return one_of(s, {CANDIDATE, SUBMITTED, CERTIFIED}); }
// An item whose status is absent or not text reads as empty text here and so does not count as
// used.
bool counts_as_used(const ordered_json& item) { return one_of(text(item, "status"), {SUBMITTED, CERTIFIED}); }

// Tests the type before get_ref, which throws on a value that is not a string. A single space
// passes, since nothing is trimmed.
bool non_empty_text(const ordered_json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// The result has to pass validate(), so both arrays exist even though they are empty. ordered_json
// keeps insertion order, which makes this the key order in the file.
ordered_json new_document(const std::string& award, const std::string& profile, const std::string& owners) {
    ordered_json doc = ordered_json::object();
    doc["schema"] = 1;
    doc["award"] = award;
    doc["profile"] = profile;
    doc["owners"] = owners;
    doc["claims"] = ordered_json::array();
    doc["applications"] = ordered_json::array();
    return doc;
}

// The used records: claims first, then the records of the applications, both in file order.
template <class Visit>
void each_used_record(const ordered_json& data, Visit&& visit) {
    // at() relies on validate() having found both arrays. A unit that is claimed and also applied
    // for is visited twice, so callers that need distinct values collect into a set.
    for (const ordered_json& claim : data.at("claims")) {
        if (counts_as_used(claim)) visit(claim);
    }
    for (const ordered_json& app : data.at("applications")) {
        // The application's status decides for its whole record list; a status inside a record is
        // not looked at.
        if (!counts_as_used(app)) continue;
        for (const ordered_json& record : app.at("records")) visit(record);
    }
}

}  // namespace

// "V・U-1000" becomes "V_U-1000_" plus the hash digits. The hash is taken over the unaltered name,
// so two names that flatten to the same letters still get different folders.
std::string folder_name(std::string_view award) {
    std::string out;
    std::size_t pos = 0;
    while (pos < award.size()) {
        // next_code_point moves pos past the whole character, so a multi-byte character yields one
        // "_" and the loop advances.
        const char32_t cp = store::kit::text::next_code_point(award, pos);
        const bool kept = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') ||
                          cp == '_' || cp == '-';
        out += kept ? static_cast<char>(cp) : '_';
    }
    return out + "_" + sha256_hex(award).substr(0, 8);
}

std::string identity(std::string_view profile, std::string_view owners) {
    std::string bytes(profile);
    // The zero byte marks where the profile ends: without it "ab" with "c" and "a" with "bc" would
    // hash alike and share a file.
    bytes += '\0';
    bytes += owners;
    return sha256_hex(bytes).substr(0, 16);
}

// Checks from the outside in: document, claims, application structure, then the records of the
// applications. The award name is not compared here; the constructor does that. Throws at the
// first fault and changes nothing.
void validate(const ordered_json& doc) {
    // The contains test has to come first, because operator[] on a const object requires the key
    // to exist.
    const auto schema =
        doc.is_object() && doc.contains("schema") ? json_text::whole_number(doc["schema"]) : std::nullopt;
    if (!schema || *schema != 1 || !doc.contains("claims") || !doc["claims"].is_array() ||
        !doc.contains("applications") || !doc["applications"].is_array()) {
        throw std::invalid_argument(std::string(BAD_DOCUMENT));
    }
    for (const ordered_json& claim : doc["claims"]) {
        // The conditions depend on their order: each one makes the access after it valid, ending
        // with get_ref, which needs a string.
        if (!claim.is_object() || !non_empty_text(claim, "unit") || !claim.contains("status") ||
            !claim["status"].is_string() || !claim_state(claim["status"].get_ref<const std::string&>())) {
            throw std::invalid_argument(std::string(BAD_CLAIM));
        }
    }
    for (const ordered_json& app : doc["applications"]) {
        if (!app.is_object() || !app.contains("status") || !app["status"].is_string() ||
            !application_state(app["status"].get_ref<const std::string&>()) || !app.contains("records") ||
            !app["records"].is_array()) {
            throw std::invalid_argument(std::string(BAD_APPLICATION));
        }
    }
    // Runs as a second pass, when each application is known to hold a records array. A structural
    // fault in a later application is therefore reported before a missing unit in an earlier one.
    for (const ordered_json& app : doc["applications"]) {
        for (const ordered_json& record : app["records"]) {
            if (!record.is_object() || !non_empty_text(record, "unit")) {
                throw std::invalid_argument(std::string(BAD_APPLICATION_UNIT));
            }
        }
    }
}

std::string iso_local(std::chrono::local_time<std::chrono::microseconds> t) {
    // floor rounds towards the past, also before 1970, so the remainder t - day is never negative
    // and splits cleanly into hours, minutes and seconds.
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss hms(t - day);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    // Copied out before buf is reused for the fraction. 250 microseconds append ".000250", and
    // zero appends nothing.
    std::string out = buf;
    if (const auto micro = hms.subseconds().count(); micro != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micro));
        out += buf;
    }
    return out;
}

// Only computes the path and creates nothing. Ledgers of one award with different profiles or
// owners share a folder, and with it the lock that save() takes.
fs::path file_of(const fs::path& root, std::string_view award, std::string_view profile,
                 std::string_view owners) {
    return root / "config" / "awards" / store::kit::utf8_path(folder_name(award)) /
           store::kit::utf8_path(identity(profile, owners) + ".json");
}

Ledger::Ledger(fs::path root_folder, std::string award_name, std::string profile, std::string owners,
               Clock clock)
    : root(std::move(root_folder)), award(std::move(award_name)), clock_(std::move(clock)) {
    // The parameters root_folder and award_name have been moved from, so the body works with the
    // members. The name is checked before any path is built from it.
    if (!registry::find(award)) throw std::invalid_argument(std::string(registry::UNKNOWN_AWARD));
    path = file_of(root, award, profile, owners);
    snap = store::storage::Snapshot::read(path);
    // A missing file and an empty one both start a new document, which reaches the disk at the
    // first save().
    data = snap.data && !snap.data->empty() ? json_text::parse(*snap.data)
                                            : new_document(award, profile, owners);
    validate(data);
    // Follows validate(), which does not look at this key. Profile and owners are not compared, as
    // they take part only through the file name.
    if (text(data, "award") != award) throw std::invalid_argument(std::string(WRONG_AWARD));
}

// An empty clock_ means the system clock; a supplied one fixes both the backup stamps and the
// application dates.
std::chrono::system_clock::time_point Ledger::now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

// `data` is public and may have been edited directly, so it is validated again before anything is
// written. If a step throws, snap keeps its earlier value.
void Ledger::save() {
    // Taken before the backup and held until the function returns, so backup and replacement
    // happen under one lock.
    store::storage::OperationLock lock(path.parent_path());
    validate(data);
    const std::string bytes = json_text::dump(data, json_text::INDENTED_NEWLINE);
    // With no earlier content there is nothing to back up, so the first save of a new ledger
    // writes no .bak file.
    if (snap.data && !snap.data->empty()) {
        const std::string stamp = store::refdata::bundled_sync::history_stamp(platform::to_local_time(now()));
        const fs::path backup =
            path.parent_path() / store::kit::utf8_path(path.stem().string() + "." + stamp + ".bak");
        // The backup receives the bytes from snap, not a fresh read of the ledger. Its own
        // snapshot is read just before, so an existing backup with the same stamp does not count
        // as an outside change.
        store::storage::replace_bytes(backup, *snap.data, store::storage::Snapshot::read(backup));
    }
    const store::storage::Replaced replaced = store::storage::replace_bytes(path, bytes, snap);
    // Without this update a second save() on the same object would compare against the old content
    // and take its own write for a change from outside.
    snap = store::storage::Snapshot{bytes, replaced.stamp};
}

std::set<std::string> Ledger::used() const {
    std::set<std::string> units;
    each_used_record(data, [&](const ordered_json& r) { units.insert(text(r, "unit")); });
    return units;
}

// Leaves out used entries without a call, such as the claims import_units makes from bare numbers;
// those appear in used() alone.
std::vector<ordered_json> Ledger::used_records() const {
    std::vector<ordered_json> out;
    each_used_record(data, [&](const ordered_json& r) {
        if (!text(r, "call").empty()) out.push_back(r);
    });
    return out;
}

std::set<std::string> Ledger::used_station_keys() const {
    std::set<std::string> keys;
    for (const ordered_json& r : used_records()) {
        std::string key = text(r, "station_key");
        // A stored station_key wins. Otherwise the key is the base call, "@" and the band, with
        // aja_band preferred over band.
        if (key.empty()) {
            const std::string band = text(r, "aja_band");
            key = contest::base_call(text(r, "call")) + "@" + (band.empty() ? text(r, "band") : band);
        }
        keys.insert(std::move(key));
    }
    return keys;
}

// Splits the input into units and, with `remaining`, turns the list into its complement. Changes
// nothing, so it can be called before import_units to show the outcome.
std::pair<std::set<std::string>, std::string> Ledger::preview_units(std::string_view input, bool remaining,
                                                                    std::string_view state) const {
    std::set<std::string> listed;
    std::string piece;
    // Ends one piece. Neighbouring separators give empty pieces, which are dropped, and the set
    // removes repeats: "0101, 0102;0101" gives two units.
    const auto flush = [&] {
        const std::string_view trimmed = store::kit::text::trim(piece);
        if (!trimmed.empty()) listed.insert(store::kit::text::to_upper(trimmed));
        piece.clear();
    };
    std::size_t pos = 0;
    while (pos < input.size()) {
        const std::size_t start = pos;
        const char32_t cp = store::kit::text::next_code_point(input, pos);
        if (cp == ',' || cp == ';' || store::kit::text::is_space(cp)) {
            flush();
        } else {
            piece.append(input.substr(start, pos - start));
        }
    }
    // The last piece has no separator after it and would be lost without this call.
    flush();
    // A direct list is not compared with the award's units, so a number unknown to the lists is
    // accepted here.
    if (!remaining) return {std::move(listed), std::string(state)};

    // The given state describes the listed units, while the result holds the others, so the state
    // is turned into its counterpart: a list of "未申請" units yields the rest as "提出済み". A state
    // without an entry is kept.
    static const std::map<std::string_view, std::string_view> MAPPED = {
        {"未交信", "交信済み"}, {"QSL未受領", "QSL受領済み"}, {"未申請", "提出済み"}};
    const auto mapped = MAPPED.find(state);
    const std::string new_state(mapped == MAPPED.end() ? state : mapped->second);
    // A region award whose units come from the location list names the list it lacks.
    if (const registry::Award* entry = registry::find(award); entry && entry->type != "aja") {
        if (const std::string missing = registry::missing_list(root, award); !missing.empty())
            throw std::invalid_argument(missing);
    }
    std::set<std::string> all = registry::universe(root, award);
    // The set is empty for award types without a fixed list of units. AJA skips the check above
    // and ends here.
    if (all.empty()) throw std::invalid_argument(std::string(REMAINING_NEEDS_LIST));
    std::string unknown;
    for (const std::string& unit : listed) {
        if (all.contains(unit)) continue;
        if (!unknown.empty()) unknown += ", ";
        unknown += unit;
    }
    // Units are compared as exact text: for WAJA "1" is unknown because the list holds "01". The
    // message names all unknown units at once.
    if (!unknown.empty()) throw std::invalid_argument(std::string(NOT_IN_LIST) + unknown);
    // For WAJA, "01, 02" leaves 45 of 47 units. Empty input leaves the full list, which then
    // counts as obtained.
    for (const std::string& unit : listed) all.erase(unit);
    return {std::move(all), new_state};
}

std::size_t Ledger::import_units(std::string_view input, bool remaining, std::string_view state) {
    const auto [units, new_state] = preview_units(input, remaining, state);
    const char* basis = remaining ? "残り一覧の補集合（本人申告）" : "番号取込（本人申告）";
    ordered_json& claims = data["claims"];
    for (const std::string& unit : units) {
        // The same unit with another status is no duplicate, so a unit can be claimed as "候補" and
        // later also as "提出済み".
        const bool present = std::any_of(claims.begin(), claims.end(), [&](const ordered_json& c) {
            return text(c, "unit") == unit && text(c, "status") == new_state;
        });
        if (present) continue;
        claims.push_back({{"unit", unit}, {"status", new_state}, {"basis", basis}});
    }
    save();
    // Counts the units of the preview, including those that were already claimed and added
    // nothing.
    return units.size();
}

std::size_t Ledger::import_records(const std::vector<ordered_json>& records, std::string_view state,
                                   std::string_view basis) {
    if (!application_state(state)) throw std::invalid_argument(std::string(BAD_IMPORT_STATE));
    // (unit, call, date) with absent values as null, so that an absent value never equals a text.
    const auto key_of = [](const ordered_json& item) {
        // Dumping an array keeps the fields apart. A claim with a unit alone gives
        // ["0101",null,null], so it does not block a record of that unit that has a call. Status
        // is not in the key: a contact claimed as candidate is not added again as submitted.
        ordered_json key = ordered_json::array();
        for (const char* k : {"unit", "call", "date"}) {
            key.push_back(item.is_object() && item.contains(k) ? item[k] : ordered_json(nullptr));
        }
        return json_text::dump(key, json_text::COMPACT);
    };
    std::set<std::string> keys;
    ordered_json& claims = data["claims"];
    for (const ordered_json& claim : claims) keys.insert(key_of(claim));
    std::size_t added = 0;
    for (const ordered_json& record : records) {
        // The copy keeps the record's other fields; a status or basis it already had is
        // overwritten.
        ordered_json claim = record;
        claim["status"] = state;
        claim["basis"] = basis;
        // Skipped because validate() rejects a claim without a unit, which would make the whole
        // save fail.
        if (text(claim, "unit").empty()) continue;
        // The set starts with the existing claims and grows here, so repeats within `records` are
        // dropped too. The key is built before the claim is moved away.
        if (!keys.insert(key_of(claim)).second) continue;
        claims.push_back(std::move(claim));
        ++added;
    }
    save();
    return added;
}

// Appends without looking for an equal application. The state decides whether the records count as
// used: with "候補" they are stored but not counted. A record without a unit makes validate() in
// save() throw before writing.
void Ledger::application(const std::vector<ordered_json>& records, std::string_view state,
                         std::string_view number, std::string_view level) {
    if (!application_state(state)) throw std::invalid_argument(std::string(BAD_APPLICATION_STATE));
    ordered_json app = ordered_json::object();
    app["date"] = iso_local(platform::to_local_time(now()));
    app["status"] = state;
    app["number"] = number;
    app["level"] = level;
    app["records"] = records;
    data["applications"].push_back(std::move(app));
    save();
}

}  // namespace kavlo::awards::ledger
