/*
 * Turns a request for an award or a QSO party into candidate records, holds them in a review table
 * with ticks and edited cells, and builds the bytes to preview, copy or save. sources() chooses
 * the log rows, each_row() makes a JSON record of each one that qualifies, extract() collects
 * them, and a Review yields the ticked ones that output_data() turns into a workbook, a text sheet
 * or a list. Party and award requests share this path but branch at most steps, with AJA and the
 * special awards branching again. Ledger records of earlier use, read through LedgerRecords, join
 * the selection in the totals and in the AJA and special workbooks. guard() belongs before any
 * work that relies on extracted rows, because it compares the present scope with the loaded one
 * and has the log snapshots checked. The end of the file covers save targets, imported unit lists
 * and the remembered form fields.
 */
#include "awards/workspace.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "awards/aja.h"
#include "awards/aja_workbook.h"
#include "awards/award_ledger.h"
#include "awards/award_record.h"
#include "awards/award_registry.h"
#include "awards/award_tally.h"
#include "awards/commemorative.h"
#include "awards/commemorative_workbook.h"
#include "awards/party.h"
#include "contest/scoring/base_call.h"
#include "interchange/exporting.h"
#include "interchange/sota_export.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/activity_values.h"
#include "store/logfile/model.h"
#include "store/refdata/countries.h"
#include "store/search/search.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::awards::workspace {

namespace fs = std::filesystem;
namespace values = store::logfile::activity_values;
namespace text_kit = store::kit::text;
using store::kit::path_utf8;

namespace {

// The separator depends on the text built so far being non-empty, so empty leading parts leave no
// separator: {"", "a"} gives "a", while {"a", ""} still ends with one.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

// Selects the awards that get the application workbook and the special selection rules. AJA is not
// among the two tests here, so callers check for it separately.
bool is_special(std::string_view award) {
    return special::is_anniversary(award) || special::is_ten_thousand(award);
}

// The value of a record's key as the table shows it.
std::string shown(const ordered_json& row, std::string_view key) {
    // A missing key and a null both show as empty. Strings come out without JSON quotes, and
    // numbers, arrays and objects as compact JSON, so 25 shows as "25".
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
    return store::kit::json_text::dump(*it, store::kit::json_text::COMPACT);
}

// "1234567" -> "1,234,567".
std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n), out;
    // A comma goes in front of a digit when the digits left, that one included, are a multiple of
    // three: in "1234567" at index 1 (six left) and index 4 (three left). The test on i keeps
    // "123456" from starting with a comma.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Compared with normalised mode names, so entries must be spelled the way values::norm() returns
// them. The FT modes are missing on purpose of the lookup below, which accepts them through their
// mode group.
const std::array<std::string_view, 9> DIGITAL_MODES = {"RTTY", "PSK",    "PSK31",   "JT65", "JT9",
                                                       "MFSK", "OLIVIA", "DIGITAL", "DATA"};

// An endorsement normally asks for one mode, compared in upper case. The exact spelling "Digital"
// widens it to the "FT*" group and the list above, so it accepts RTTY while "CW" accepts just CW.
bool mode_endorsed(std::string_view wanted, const std::string& mode) {
    const std::string m = values::norm(mode);
    if (m == text_kit::to_upper(wanted)) return true;
    if (wanted != "Digital") return false;
    return values::mode_group(m) == "FT*" ||
           std::find(DIGITAL_MODES.begin(), DIGITAL_MODES.end(), m) != DIGITAL_MODES.end();
}

// The AJA band of a record: aja_band, else the unit after its last "@".
std::string aja_band_of(const ordered_json& record) {
    if (std::string band = text(record, "aja_band"); !band.empty()) return band;
    const std::string unit = text(record, "unit");
    // The last "@" splits the unit, so "0101@7" gives "7". Without one the band is unknown and
    // comes back empty, an entry output_data() removes before it counts bands.
    const std::size_t at = unit.rfind('@');
    return at == std::string::npos ? std::string() : unit.substr(at + 1);
}

}  // namespace

// ---- filter and scope ---------------------------------------------------------------------------

Filter Filter::all() {
    // Listing each known band has a second effect: accepts() lets a contact whose band has no
    // group through only while the list is complete.
    Filter f;
    f.bands.assign(values::BANDS.begin(), values::BANDS.end());
    f.modes.assign(values::MODES.begin(), values::MODES.end());
    return f;
}

// Band and mode must both pass, each compared by group rather than by the logged text. A contact
// whose band belongs to no group cannot be matched to a box, so it passes only when all known
// bands are listed; removing a single band from the full list also removes such contacts.
bool Filter::accepts(const store::logfile::QSO& contact) const {
    const auto has = [](const std::vector<std::string>& list, std::string_view v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    const std::optional<std::string> group = values::band_group(contact.band);
    bool band_ok = false;
    if (group) {
        band_ok = has(bands, *group);
    } else {
        band_ok = std::all_of(values::BANDS.begin(), values::BANDS.end(),
                              [&](std::string_view b) { return has(bands, b); });
    }
    return band_ok && has(modes, values::mode_group(contact.mode));
}

// Keeps the fixed order band, mode, other and leaves out those set to NONE. With all three at NONE
// the text is empty. It also serves as the output_notes of the award records.
std::string endorsement_text(const Endorsements& e) {
    std::vector<std::string> parts;
    for (const std::string* p : {&e.band, &e.mode, &e.other}) {
        if (*p != NONE) parts.push_back(*p);
    }
    return joined(parts, " / ");
}

// The result is the profile under which the ledger is opened, so any change to its format would
// look for earlier records under another profile. Without endorsements it still ends in the
// separator, as in "name / ".
std::string profile_id(std::string_view profile, const Endorsements& e) {
    return std::string(profile) + " / " + endorsement_text(e);
}

// The three award settings are blanked for a party, so that changing one of them while a party is
// loaded does not make its rows stale.
Scope scope(const Request& r) {
    return Scope{r.kind,
                 r.owners,
                 r.start,
                 r.end,
                 r.marker,
                 r.filter,
                 r.award ? profile_id(r.profile, r.endorsements) : std::string(),
                 r.award && r.qsl_only,
                 r.award && r.new_units};
}

// Throws STALE when nothing is loaded or when any field of the scope differs from the loaded one.
// Only then does each session have its snapshot checked against its log path, so a changed request
// is reported before a changed file.
void guard(const Scope& current, const std::optional<Scope>& loaded, const Sessions& sessions) {
    if (!loaded || !(*loaded == current)) throw std::invalid_argument(std::string(STALE));
    for (const auto& session : sessions) session->snapshot.check(session->path);
}

// The set removes repeats, since one station may have several logs, and returns the calls in
// sorted order. Files that yield no identity are passed over.
std::vector<std::string> own_calls(const store::storage::Repository& repo) {
    std::set<std::string> calls;
    for (const fs::path& path : store::storage::amateur_log_files(repo)) {
        if (const auto identity = store::storage::file_identity(path)) calls.insert(identity->station);
    }
    return {calls.begin(), calls.end()};
}

// Works on its own copy, sorted so that the order in which owners were chosen does not matter:
// {"B", "A"} and {"A", "B"} both give "A,B" and therefore name the same ledger.
std::string ledger_owners(std::vector<std::string> owners) {
    std::sort(owners.begin(), owners.end());
    return joined(owners, ",");
}

// ---- extraction ---------------------------------------------------------------------------------

std::string Extraction::status() const {
    std::string out;
    if (rows.empty()) {
        out = "条件に合う候補は0件でした。確認・選択タブへ移動しました。";
    } else {
        // Problem rows are part of rows, so they are subtracted to get the real candidates: 10
        // rows with 2 problems report 8 candidates and 2 to check. If every row is a problem, this
        // branch still runs and reports 0.
        out = "候補を " + std::to_string(rows.size() - problems) + "件抽出しました。";
        if (problems)
            out += " 基本コール等を判定できない要確認QSOが " + std::to_string(problems) + "件あります。";
        out += " 確認・選択タブで内容を確認してください。";
    }
    out += missing_list;
    return out;
}

namespace {

// Builds the record of one party contact. The sent exchange comes from the request and is the same
// in each row, whereas the received one is derived from the remarks, the received report and the
// marker. The 14 matches the number of keys put below, and the boolean "member" becomes the
// starting tick in Review.
ordered_json party_row(const Request& request, const std::string& own, const store::logfile::QSO& q,
                       const store::search::LogRow& row) {
    ordered_json r = object(14);
    put(r, "own", own);
    put(r, "date", q.date);
    put(r, "time", q.time);
    put(r, "band", q.band);
    put(r, "mode", q.mode);
    put(r, "call", q.call);
    put(r, "remarks", q.remarks);
    put(r, "rst_sent", q.sent);
    put(r, "sent", request.sent);
    put(r, "rst_received", q.received);
    put(r, "received", party::exchange(request.kind, q.remarks, q.received, request.marker));
    put(r, "member", party::member(q.remarks));
    put(r, "path", row.path_text());
    put(r, "line", row.line());
    return r;
}

}  // namespace

Sources sources(store::storage::Repository& repo, const Request& request,
                const std::vector<store::search::Hit>* hits) {
    // An empty hit list counts as no hits at all, so the request falls back to the logs.
    const bool handed = hits && !hits->empty();
    // Owners may be left out only when the caller names logs and hands over no hits, because the
    // stations can then be read from those logs.
    if (request.owners.empty() && (handed || request.logs.empty()))
        throw std::invalid_argument(std::string(NO_OWN));
    if (!request.award && request.owners.size() > 1) throw std::invalid_argument(std::string(PARTY_ONE_OWN));
    if (request.award ? !registry::find(request.kind) : !party::find(request.kind))
        throw std::invalid_argument(request.award ? std::string(registry::UNKNOWN_AWARD)
                                                  : "未対応のQSOパーティです: " + request.kind);

    Sources out;
    out.owners = request.owners;
    std::vector<store::search::LogRow> rows;
    if (handed) {
        // The hits must agree on a single own call, which then replaces the requested owners. This
        // holds for awards too, although an award read from logs may have several owners.
        std::set<std::string> owns;
        for (const store::search::Hit& hit : *hits) owns.insert(hit.own());
        if (owns.size() != 1) throw std::invalid_argument(std::string(HITS_ONE_OWN));
        out.owners = {*owns.begin()};
        auto [sessions, hit_rows] = store::search::hits_to_rows(*hits);
        out.sessions = std::move(sessions);
        out.rows = std::move(hit_rows);
        return out;
    }
    std::vector<fs::path> paths = request.logs;
    // Without named logs, every amateur log of the requested owners is read. Finding none is an
    // error here, unlike finding logs that hold no matching contact, which gives an empty result.
    if (request.logs.empty()) {
        for (const fs::path& path : store::storage::amateur_log_files(repo)) {
            const auto identity = store::storage::file_identity(path);
            if (std::find(out.owners.begin(), out.owners.end(), identity->station) != out.owners.end())
                paths.push_back(path);
        }
        if (paths.empty()) throw std::invalid_argument("出力する交信がありません。");
    } else if (out.owners.empty()) {
        // Logs named by the caller: their stations are the own calls (the ledger's owners).
        std::set<std::string> stations;
        for (const fs::path& path : paths) {
            if (const auto identity = store::storage::file_identity(path)) stations.insert(identity->station);
        }
        out.owners.assign(stations.begin(), stations.end());
        // The one-call rule for parties is tested again because the owners were still unknown at
        // the first test.
        if (!request.award && out.owners.size() > 1) throw std::invalid_argument(std::string(PARTY_ONE_OWN));
    }
    const std::string lower = interchange::sota_export::minute_boundary(request.start);
    const std::string upper = interchange::sota_export::minute_boundary(request.end, true);
    auto selection = interchange::exporting::select_rows(repo, paths, lower, upper);
    out.sessions = std::move(selection.first);

    // Folded once before the loop and then searched for within the folded remarks, so case does
    // not matter. An empty marker lets all remarks pass.
    const std::string marker = text_kit::casefold(request.marker);
    std::optional<store::kit::Decimal> endorsed_band;
    // The endorsed band is compared through band_value() rather than as text, so two spellings
    // with the same value match.
    if (request.award && request.endorsements.band != NONE)
        endorsed_band = values::band_value(request.endorsements.band);
    const bool endorsed_mode = request.award && request.endorsements.mode != NONE;
    store::logfile::QSO q;
    out.rows.reserve(selection.second.size());
    for (store::search::LogRow& row : selection.second) {
        row.qso_into(q);
        if (!request.filter.accepts(q)) continue;
        if (!marker.empty() && text_kit::casefold(q.remarks).find(marker) == std::string::npos) continue;
        if (endorsed_band && values::band_value(q.band) != endorsed_band) continue;
        if (endorsed_mode && !mode_endorsed(request.endorsements.mode, q.mode)) continue;
        // Rows that pass are moved, not copied, which leaves emptied entries in the selection. It
        // must not be read again after this loop.
        out.rows.push_back(std::move(row));
    }
    return out;
}

// Hands records to visit one at a time, in the order of the rows, so that a caller need not hold
// them all. A party row is passed on unconditionally. An award row goes through the QSL box, the
// award's rule and the ledger, in that order. Repeats among the new rows themselves are not
// removed here; Review::unique() deals with those by setting the ticks.
void each_row(const fs::path& root, const Request& request, const Sources& from, const Used* used,
              const std::function<void(ordered_json&&, bool problem)>& visit) {
    if (!request.award) {
        store::logfile::QSO q;
        for (const store::search::LogRow& row : from.rows) {
            row.qso_into(q);
            visit(party_row(request, row.own(), q, row), false);
        }
        return;
    }
    Used ledger_used;
    // Used units matter only when new units alone are wanted. A set given by the caller replaces
    // the ledger read, and without one the ledger is opened here.
    if (request.new_units) {
        if (used) {
            ledger_used = *used;
        } else {
            // The owners come from the sources and not from the request, since hits or named logs
            // may have supplied them. The profile includes the endorsements, so a unit used under
            // one endorsement still counts as new under another.
            const ledger::Ledger book(root, request.kind, profile_id(request.profile, request.endorsements),
                                      ledger_owners(from.owners));
            ledger_used.units = book.used();
            if (request.kind == "AJA") ledger_used.station_keys = book.used_station_keys();
        }
    }
    // Only the rules that look callsigns up read the country table: the others run without one.
    std::optional<store::refdata::countries::Countries> countries;
    if (tally::needs_countries(request.kind)) countries.emplace(store::refdata::countries::load(root));
    const auto* table = countries ? &*countries : nullptr;
    const std::string notes = endorsement_text(request.endorsements);
    const bool aja = request.kind == "AJA";
    store::logfile::QSO q;
    for (const store::search::LogRow& row : from.rows) {
        // With the QSL-only box an unconfirmed contact is skipped whatever its rule gives.
        if (request.qsl_only) {
            row.qso_into(q);
            if (!q.confirmed()) continue;
        }
        ordered_json record;
        try {
            record = registry::candidate(request.kind, row, table);
        } catch (const std::invalid_argument& e) {
            // A contact the rule rejects with invalid_argument does not stop the run. It becomes a
            // row with an empty unit, the reason in its notes and the problem mark, which keeps it
            // visible for correction. It skips the ledger test, having no unit to compare. Other
            // exception types pass through to the caller.
            record = registry::contact_record(row, "", std::string(tally::PROBLEM_PREFIX) + e.what(), 2);
            put(record, "output_notes", notes);
            put(record, tally::PROBLEM_MARK, true);
            visit(std::move(record), true);
            continue;
        }
        const std::string unit = text(record, "unit");
        // An empty unit without an exception means that the contact does not count for this award,
        // so it is dropped silently instead of being shown as a problem.
        if (unit.empty()) continue;
        put(record, "output_notes", notes);
        if (request.new_units && ledger_used.units.contains(unit)) continue;
        // In AJA a station counts once per band, whatever the region. With "CALL@7" in the ledger,
        // a contact for the unused unit "0102@7" with that station is skipped too.
        if (aja && request.new_units && ledger_used.station_keys.contains(text(record, "station_key")))
            continue;
        visit(std::move(record), false);
    }
}

// Collects the streamed records and counts the problem rows among them.
Extraction extract(store::storage::Repository& repo, const Request& request,
                   const std::vector<store::search::Hit>* hits, const Used* used) {
    Sources from = sources(repo, request, hits);
    Extraction out;
    out.rows.reserve(from.rows.size());
    each_row(repo.root, request, from, used, [&](ordered_json&& row, bool problem) {
        out.rows.push_back(std::move(row));
        if (problem) ++out.problems;
    });
    // Sessions and owners are moved out only now, because each_row() still reads from.owners to
    // open the ledger.
    out.sessions = std::move(from.sessions);
    out.owners = std::move(from.owners);
    if (request.award) out.missing_list = registry::missing_list(repo.root, request.kind);
    return out;
}

// ---- review table -------------------------------------------------------------------------------

std::vector<std::string_view> columns(bool award, std::string_view kind) {
    // The order of this list is the order of the table: Review addresses cells by position in it,
    // so inserting a key shifts the column numbers after it. Keys left out here, such as
    // station_key, stay in the records but are neither shown nor editable.
    if (!award)
        return {"use",     "date",     "time", "call",         "band",     "mode",
                "remarks", "rst_sent", "sent", "rst_received", "received", "member"};
    std::vector<std::string_view> out = {"use", "date", "time", "call", "band", "mode", "remarks", "unit"};
    if (special::is_anniversary(kind)) {
        out.insert(out.end(), {"anniv_type", "extra_region", "pref", "area"});
    } else if (special::is_japan(kind)) {
        out.insert(out.end(), {"licensee", "pref", "area"});
    } else if (special::is_world(kind)) {
        out.insert(out.end(), {"licensee", "entity", "itu", "continent", "japan_group"});
    }
    out.insert(out.end(), {"output_notes", "notes"});
    return out;
}

std::string_view header(std::string_view key) {
    static const std::map<std::string_view, std::string_view> HEADERS = {
        {"use", "提出対象"},
        {"date", "交信日"},
        {"time", "時刻 JST"},
        {"call", "相手コール"},
        {"band", "BAND"},
        {"mode", "MODE"},
        {"remarks", "原本RMKS"},
        {"unit", "地域・計数単位（修正可）"},
        {"licensee", "同一コール別免許人（氏名等）"},
        {"anniv_type", "100周年局種別"},
        {"extra_region", "別に定める運用地"},
        {"pref", "都道府県番号"},
        {"area", "コールエリア"},
        {"entity", "ARRL Entity候補"},
        {"itu", "ITU Zone候補"},
        {"continent", "大陸候補"},
        {"japan_group", "日本局区分"},
        {"output_notes", "出力備考"},
        {"notes", "確認事項"},
        {"rst_sent", "送信RST"},
        {"sent", "送信名・番号"},
        {"rst_received", "受信RST"},
        {"received", "受信名・番号"},
        {"member", "HAMtte会員"},
    };
    // An unknown key gives an empty title instead of an error. The returned view stays valid
    // because it points at a string literal.
    const auto it = HEADERS.find(key);
    return it == HEADERS.end() ? std::string_view() : it->second;
}

// Members are initialised in the order the class declares them, so kind must be declared before
// keys, and rows before the three flag vectors that take their size from it. All rows start
// ticked, apart from those carrying the problem mark.
Review::Review(bool award_mode, std::string kind_id, std::vector<ordered_json> extracted)
    : award(award_mode),
      kind(std::move(kind_id)),
      keys(columns(award_mode, kind)),
      rows(std::move(extracted)),
      use_(rows.size(), 1),
      member_(rows.size(), 0),
      edited_(rows.size(), 0) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].contains(tally::PROBLEM_MARK)) use_[i] = 0;
        const auto m = rows[i].find("member");
        // Only a boolean true sets the member tick. A missing key or a value of another type
        // leaves it off.
        member_[i] = m != rows[i].end() && m->is_boolean() && m->get<bool>();
    }
    // The count must be right before unique() runs, since set_used() only adds to it or subtracts
    // from it.
    ticked_ = static_cast<std::size_t>(std::count(use_.begin(), use_.end(), 1));
    if (award) unique();
}

// Returns keys.size() for a key this table does not show. Callers must compare the result with
// that size before using it as a column.
std::size_t Review::column_of(std::string_view key) const {
    return static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
}

// These two columns keep their state in flag vectors and have no text. The column must lie within
// keys.
bool Review::tick_column(std::size_t column) const {
    return keys[column] == "use" || keys[column] == "member";
}

// Tick columns are excluded because their state is not text. The logged remarks and the notes are
// for reading only.
bool Review::editable(std::size_t column) const {
    return !tick_column(column) && keys[column] != "remarks" && keys[column] != "notes";
}

// An edit wins over the extracted value, even when the edit is an empty string.
std::string Review::cell(std::size_t row, std::size_t column) const {
    if (const auto it = edits_.find(edit_key(row, column)); it != edits_.end()) return it->second;
    if (tick_column(column)) return {};
    return shown(rows[row], keys[column]);
}

// Stores the edit beside the rows and leaves the extracted record untouched. A column that cannot
// be edited is ignored without an error. The ticks are not worked out again here; unique() does
// that on request.
void Review::set_cell(std::size_t row, std::size_t column, std::string value) {
    if (!editable(column)) return;
    edits_[edit_key(row, column)] = std::move(value);
    edited_[row] = 1;
    // Discards the row's cached counting ids so that the next summary takes them from the edited
    // values. The cache has no entries until count_ids() first runs, hence the size test.
    if (row < ids_ready_.size()) ids_ready_[row] = 0;
}

// Keeps ticked_ equal to the number of ticked rows. Returning early when nothing changes is what
// prevents a repeated call from counting a row twice.
void Review::set_used(std::size_t row, bool on) {
    if (static_cast<bool>(use_[row]) == on) return;
    use_[row] = on;
    if (on) {
        ++ticked_;
    } else {
        --ticked_;
    }
}

std::vector<ordered_json> Review::selected() const { return selection(nullptr); }

// Returns the ticked rows in table order. A null list of keys means whole records; otherwise the
// copies hold just the named keys, which spares the summary from copying the rest.
std::vector<ordered_json> Review::selection(const std::vector<std::string_view>* only) const {
    std::vector<ordered_json> out;
    out.reserve(ticked_);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (use_[i]) out.push_back(selected_row(i, only));
    }
    return out;
}

// Builds the record as the user sees it: the extracted values with the edits laid over them,
// followed by the keys derived from them. Every shown column except the ticks comes out as a
// string, missing ones as "". Keys without a column keep their JSON type.
ordered_json Review::selected_row(std::size_t i, const std::vector<std::string_view>* only) const {
    ordered_json r;
    if (only) {
        r = object(only->size());
        for (std::string_view key : *only) {
            if (const auto it = rows[i].find(key); it != rows[i].end()) put(r, key, *it);
        }
    } else {
        r = rows[i];
    }
    for (std::size_t c = 0; c < keys.size(); ++c) {
        if (keys[c] == "use") continue;
        if (only && std::find(only->begin(), only->end(), keys[c]) == only->end()) continue;
        if (keys[c] == "member") {
            r["member"] = static_cast<bool>(member_[i]);
            continue;
        }
        const auto edited = edits_.find(edit_key(i, c));
        if (edited != edits_.end()) {
            r[keys[c]] = edited->second;
        } else if (!r.contains(keys[c])) {
            r[keys[c]] = "";
        } else if (!r[keys[c]].is_string()) {
            // The displayed text replaces the raw value, so a number 25 is passed on as "25" and a
            // null as "", the same text as in the cell.
            r[keys[c]] = shown(rows[i], keys[c]);
        }
    }
    // An unedited row already carries what its unit, call and date give.
    const auto edited = [&](std::string_view key) {
        // A key that has no column cannot have been edited, so the bound test makes it count as
        // unedited.
        const std::size_t c = column_of(key);
        return c < keys.size() && edits_.contains(edit_key(i, c));
    };
    // An edit to one of these three cells makes the derived keys outdated. A unit changed to
    // "0101@7" gives region "0101", band "7", a region type looked up for the contact's date, and
    // a station key made of the base call and "@7".
    if (award && kind == "AJA" && (edited("unit") || edited("call") || edited("date"))) {
        const std::string unit = text(r, "unit");
        if (const std::size_t at = unit.rfind('@'); at != std::string::npos) {
            const std::string region = unit.substr(0, at), band = unit.substr(at + 1);
            r["region"] = region;
            r["aja_band"] = band;
            r["region_type"] = aja::region_kind(region, text(r, "date")).first;
            r["station_key"] = contest::base_call(text(r, "call")) + "@" + band;
        }
    }
    // Here the unit is the station and its licensee, as in "CALL#NAME". It is formed for edited
    // and unedited rows alike, so it replaces whatever the unit cell says. A licensee that is
    // blank after trimming leaves the unit alone.
    if (award && special::is_ten_thousand(kind)) {
        const std::string licensee_text = text(r, "licensee");
        const std::string_view licensee = text_kit::trim(licensee_text);
        if (!licensee.empty()) r["unit"] = contest::base_call(text(r, "call")) + "#" + std::string(licensee);
    }
    return r;
}

// Gives each distinct text a small number: the first gets 0, the next new one 1, and a known text
// keeps its number. Units, stations and bands share this one numbering, so an id may index any
// table as large as ids_.
std::uint32_t Review::id(const std::string& text) const {
    return ids_.try_emplace(text, static_cast<std::uint32_t>(ids_.size())).first->second;
}

// Without keys the result stays uncounted and its ids mean nothing. A type other than the three
// named becomes 0, so the record still earns a point but adds to none of the city, gun or ward
// totals.
Review::CountIds Review::ids_of(const std::optional<aja::CountKeys>& keys) const {
    CountIds out;
    if (!keys) return out;
    out.counted = true;
    out.unit = id(keys->unit);
    out.station = id(keys->station);
    out.band = id(keys->band);
    out.type = keys->type == "city" ? 'c' : keys->type == "gun" ? 'g' : keys->type == "ward" ? 'w' : 0;
    return out;
}

// Fills the cache row by row on demand, so that repeated summaries rework only the rows edited in
// between. set_cell() clears the ready flag of a row. If the number of rows no longer matches, the
// whole cache starts afresh.
const Review::CountIds& Review::count_ids(std::size_t row) const {
    if (ids_ready_.size() != rows.size()) {
        count_ids_.assign(rows.size(), CountIds{});
        ids_ready_.assign(rows.size(), 0);
    }
    if (!ids_ready_[row]) {
        // The keys of an unedited row are its own; an edited one counts as the selection gives it.
        static const std::vector<std::string_view> AJA_KEYS = {
            "unit", "call", "date", "region", "region_type", "aja_band", "station_key"};
        count_ids_[row] = ids_of(aja::count_keys(edited_[row] ? selected_row(row, &AJA_KEYS) : rows[row]));
        ids_ready_[row] = 1;
    }
    return count_ids_[row];
}

// Replaces all ticks with the automatic choice, taking edits into account and overriding ticks
// made by hand. The special awards leave the choice to their own rules. The others take rows from
// the top and tick the first row of each unit, which for AJA must also be the first taken for its
// station on that band.
void Review::unique() {
    const std::size_t unit_col = column_of("unit"), call_col = column_of("call");
    if (is_special(kind)) {
        std::vector<ordered_json> copies;
        copies.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ordered_json copy = rows[i];
            // Only the cells the choice depends on are refreshed from the edits. The bound test
            // covers licensee, which is not a column in every table.
            for (std::string_view key : {"call", "band", "unit", "licensee"}) {
                const std::size_t c = column_of(key);
                if (c < keys.size()) copy[key] = cell(i, c);
            }
            copies.push_back(std::move(copy));
        }
        // The returned indices refer to copies. They equal row numbers because every row was
        // copied, ticked or not.
        const std::vector<std::size_t> picked = special::selection_indices(kind, copies);
        std::vector<char> on(rows.size(), 0);
        for (std::size_t i : picked) on[i] = 1;
        for (std::size_t i = 0; i < rows.size(); ++i) set_used(i, on[i]);
        return;
    }
    const bool aja = kind == "AJA";
    std::unordered_set<std::string> units, stations;
    // Station keys are computed first so that a base-call failure leaves the ticks as they were.
    std::vector<std::string> station(rows.size());
    if (aja) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string unit = cell(i, unit_col);
            // The band after the last "@" completes the key: "0101@7" with CALL gives "CALL@7". A
            // unit without "@" leaves the key empty, and the row is then judged by its unit alone.
            const std::size_t at = unit.rfind('@');
            if (at != std::string::npos && !unit.empty())
                station[i] = contest::base_call(cell(i, call_col)) + "@" + unit.substr(at + 1);
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string unit = cell(i, unit_col);
        const bool take =
            !unit.empty() && !units.contains(unit) && (station[i].empty() || !stations.contains(station[i]));
        set_used(i, take);
        // Only rows that are taken block later ones. After 0101@7 with CALL, the row 0101@7 with
        // OTHER fails on the unit and 0102@7 with CALL on the station, yet 0102@7 with OTHER is
        // taken because OTHER was never recorded.
        if (take) {
            units.insert(unit);
            if (!station[i].empty()) stations.insert(station[i]);
        }
    }
}

// Ticks or clears all rows regardless of duplicates and problem marks. It writes the flags
// directly, so it must set ticked_ itself.
void Review::check_all(bool on) {
    std::fill(use_.begin(), use_.end(), on ? 1 : 0);
    ticked_ = on ? rows.size() : 0;
}

// Words the totals for the present ticks in one of four ways: party, plain award, AJA or special
// award. Ledger records enter only the last two. The number of ticked rows comes from ticked_ and
// may exceed the points or units they earn.
std::string Review::summary(const std::vector<ordered_json>& ledger_used, const fs::path& root) const {
    const std::string n = std::to_string(ticked_);
    const std::string count = std::to_string(rows.size());
    if (!award) {
        const party::Stats s = party::stats(kind, selected());
        std::string line = "選択 " + std::to_string(s.rows) + "行 ／ 参考局数 " + std::to_string(s.units) +
                           " ／ メンバー " + std::to_string(s.members);
        // At most eight warnings are shown, one to a line.
        for (std::size_t i = 0; i < s.warnings.size() && i < 8; ++i) line += "\n" + s.warnings[i];
        return line;
    }
    if (kind != "AJA" && !is_special(kind)) {
        // Only the units count here: read from the cells, nothing copied.
        const std::size_t unit_col = column_of("unit");
        std::unordered_set<std::string> units;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (use_[i]) units.insert(cell(i, unit_col));
        }
        return "候補 " + count + "行 ／ 選択 " + n + "行 ／ 異なる単位 " + std::to_string(units.size()) +
               " ／ 初回・全地域の参考目標 " + std::to_string(target(root)) +
               "。追加段階は実績タブで指定。地域・QSL・特記は確認のうえ選択してください。";
    }
    if (kind == "AJA") {
        // aja::Counter's rule (ledger records first, the first record of each unit and of each station
        // on a band kept) over the rows' numbered keys.
        std::vector<CountIds> ledger_ids;
        ledger_ids.reserve(ledger_used.size());
        for (const ordered_json& r : ledger_used) ledger_ids.push_back(ids_of(aja::count_keys(r)));
        // This pass makes sure that every ticked row has its numbers before the tables below are
        // sized. An id handed out later would lie beyond their end.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (use_[i]) count_ids(i);
        }
        std::vector<char> units(ids_.size()), stations(ids_.size()), bands(ids_.size());
        aja::Stats s;
        // A record earns a point only if both its unit and its station on that band are new. With
        // 0101@7 by CALL counted, 0102@7 by CALL adds nothing, not even to the band or region
        // totals. The first test also matters when no text has been numbered yet, since the tables
        // are then empty.
        const auto add = [&](const CountIds& k) {
            if (!k.counted || units[k.unit] || stations[k.station]) return;
            units[k.unit] = stations[k.station] = 1;
            ++s.points;
            if (!bands[k.band]) {
                bands[k.band] = 1;
                ++s.bands;
            }
            s.cities += k.type == 'c';
            s.guns += k.type == 'g';
            s.wards += k.type == 'w';
        };
        // Ledger records are counted first, so a newly ticked row that repeats one of them adds
        // nothing to the total.
        for (const CountIds& k : ledger_ids) add(k);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (use_[i]) add(count_ids_[i]);
        }
        std::string line = "候補 " + count + "行 ／ 今回選択 " + n + "ポイント ／ 累計詳細 " +
                           std::to_string(s.points) + "ポイント（市" + std::to_string(s.cities) + "・郡" +
                           std::to_string(s.guns) + "・区" + std::to_string(s.wards) + "、" +
                           std::to_string(s.bands) + "バンド）。";
        if (s.bands < 2) line += "2バンド未満です。";
        return line + "\n同一コール・同一バンドと地域・バンドの重複は1件だけ選択します。";
    }
    // The special family's figures read a few keys of each record: only those are copied.
    static const std::vector<std::string_view> SPECIAL_KEYS = {
        "unit",   "call", "band",      "licensee",   "pref",         "area",       "japan_group",
        "entity", "itu",  "continent", "anniv_type", "extra_region", "station_key"};
    // The qualified call is needed because the local variable of the same name hides the method.
    const std::vector<ordered_json> selection = this->selection(&SPECIAL_KEYS);
    std::vector<ordered_json> all = ledger_used;
    all.insert(all.end(), selection.begin(), selection.end());
    const ordered_json m = special::metrics(kind, all);
    std::string details;
    const auto num = [&](const char* key) { return store::kit::json_text::dump(m[key]); };
    // The keys present in the metrics choose the wording: prefecture sets for one kind of award,
    // or entities, ITU zones and continents for another. With neither, the line carries only the
    // total and the target.
    if (m.contains("pref_sets")) {
        details = " ／ 47都道府県セット " + num("pref_sets") + "/" + num("required_sets");
    } else if (m.contains("entities")) {
        const ordered_json& need = m["requirements"];
        details = " ／ Entity " + num("entities") + "/" + need["entities"].dump() + "・ITU " + num("itus") +
                  "/" + need["itus"].dump() + "・大陸 " + num("continents") + "/" + need["continents"].dump();
    }
    std::string line = "候補 " + count + "行 ／ 今回選択 " + n + " ／ 累計詳細 " + num("selected") + "/" +
                       num("target") + details + " ／ " +
                       (m["complete"].get<bool>() ? "条件充足候補" : "未達または要確認");
    const ordered_json& warnings = m["warnings"];
    for (std::size_t i = 0; i < warnings.size() && i < 5; ++i) line += "\n" + warnings[i].get<std::string>();
    return line;
}

int Review::target(const fs::path& root) const {
    // The location master is read once per data root and award.
    if (!target_ || target_->first != root) target_.emplace(root, registry::target_count(root, kind));
    return target_->second;
}

// Keeps the records of one ledger file between calls. The path stands for award, profile and
// owners together, so another path forces a fresh read, as does a file that no longer matches the
// held snapshot. The returned reference shows other contents after a later call that reads again.
const std::vector<ordered_json>& LedgerRecords::used(const fs::path& root, const std::string& award,
                                                     const std::string& profile, const std::string& owners) {
    const fs::path path = ledger::file_of(root, award, profile, owners);
    if (path_ == path && !store::storage::Snapshot::read_unless(path, snapshot_)) return used_;
    // Forgotten before the read and set again at the very end. If opening the ledger throws in
    // between, the next call reads afresh instead of returning old or half-replaced records as
    // current.
    path_.reset();
    const ledger::Ledger book(root, award, profile, owners);
    used_ = book.used_records();
    snapshot_ = book.snap;
    path_ = path;
    return used_;
}

// ---- outputs ------------------------------------------------------------------------------------

Output output_data(bool award, std::string_view kind, const std::vector<ordered_json>& selection,
                   const std::vector<ordered_json>& ledger_used, const ordered_json& info,
                   const fs::path& root, std::string_view today) {
    // An empty selection is refused for parties and awards alike, even when the ledger holds
    // records.
    if (selection.empty()) throw std::invalid_argument(std::string(NOTHING_SELECTED));
    Output out;
    if (!award) {
        // The summary sheet's checks, its CP932 form included, apply to every party, the HAMtte
        // workbook included.
        std::string sheet = party::jarl_bytes(kind, selection, info, today);
        if (kind.starts_with("hamtte")) {
            out.bytes = party::xlsx_bytes(party::hamtte_sheets(selection, info, today));
            out.extension = "xlsx";
        } else {
            out.bytes = std::move(sheet);
            out.extension = "txt";
        }
        return out;
    }
    std::vector<ordered_json> sorted = selection;
    // The four keys are compared as text, so band "10" comes before "7". Rows equal in all four
    // keep the order in which they were selected.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ordered_json& a, const ordered_json& b) {
        return std::make_tuple(text(a, "unit"), text(a, "band"), text(a, "call"), text(a, "date")) <
               std::make_tuple(text(b, "unit"), text(b, "band"), text(b, "call"), text(b, "date"));
    });
    // One row without a unit stops the whole output. This happens when a problem row was ticked
    // and its unit never filled in.
    for (const ordered_json& r : sorted) {
        if (text(r, "unit").empty()) throw std::invalid_argument(std::string(EMPTY_UNIT));
    }
    // Ledger records stand in front of the new rows, the same order as in summary(), so that the
    // duplicates are resolved alike in both.
    std::vector<ordered_json> all = ledger_used;
    all.insert(all.end(), sorted.begin(), sorted.end());
    if (kind == "AJA") {
        const std::vector<ordered_json> kept = aja::distinct(all).first;
        std::set<std::string> bands;
        for (const ordered_json& r : kept) bands.insert(aja_band_of(r));
        // Records whose band is unknown add an empty entry, which must not pass for a second band.
        bands.erase("");
        // Too few bands give a warning beside the finished workbook and do not prevent it.
        if (bands.size() < 2) out.warning = std::string(AJA_TWO_BANDS);
        out.bytes = aja::xlsx_bytes(root, kept, info, today);
        out.extension = "xlsx";
    } else if (is_special(kind)) {
        // The indices refer to the ledger records and the selection together. The special rules
        // have the last word, so a ticked row can still be left out of the workbook.
        std::vector<std::size_t> picked = special::selection_indices(kind, all);
        std::vector<ordered_json> chosen;
        chosen.reserve(picked.size());
        for (std::size_t i : picked) chosen.push_back(all[i]);
        out.bytes = special::workbook_bytes(kind, chosen, info, today);
        out.extension = "xlsx";
    } else {
        // The plain list holds just the present selection, without the ledger records. The leading
        // bytes are the UTF-8 byte order mark, which lets spreadsheet programs recognise the
        // encoding.
        out.bytes = "\xEF\xBB\xBF" + registry::list_tsv(sorted);
        out.extension = "tsv";
    }
    return out;
}

// A party uses its kind as the file name and awards use fixed names. The extension is the one
// output_data() chose, so AJA gives "AJA-list.xlsx".
std::string default_file_name(bool award, std::string_view kind, const Output& output) {
    std::string stem;
    if (!award) {
        stem = kind;
    } else if (kind == "AJA") {
        stem = "AJA-list";
    } else if (is_special(kind)) {
        stem = "special-award-list";
    } else {
        stem = "award-list";
    }
    return stem + "." + output.extension;
}

std::string clipboard_text(const Output& output) {
    std::string_view bytes = output.bytes;
    // The byte order mark belongs in a file. On the clipboard it would become an invisible
    // character in front of the first field.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
}

// Makes readable text out of any output. A workbook is packed, so an award workbook is described
// by its size alone, and the HAMtte sheets are built once more from the selection and shown as
// JSON. For that to match the saved file, selection, info and today must be those given to
// output_data().
std::string preview(bool award, std::string_view kind, const Output& output,
                    const std::vector<ordered_json>& selection, const ordered_json& info,
                    std::string_view today) {
    if (award && output.extension == "xlsx") {
        return std::string(kind == "AJA" ? "AJA-Listと累計記録表" : "専用申請書と交信・集計リスト") +
               "を作成します。\nExcelサイズ：" + grouped(output.bytes.size()) +
               " bytes\nプレビューは保存後にExcelで確認してください。";
    }
    if (!award && output.extension == "xlsx") {
        ordered_json sheets = ordered_json::array();
        for (const party::Sheet& sheet : party::hamtte_sheets(selection, info, today)) {
            ordered_json rows = ordered_json::array();
            for (const auto& row : sheet.rows) rows.push_back(row);
            sheets.push_back(ordered_json::array({sheet.name, rows}));
        }
        return store::kit::json_text::dump(sheets);
    }
    // The party sheet is stored as CP932 and has to be decoded for display. If that fails, the
    // preview is empty.
    if (!award) return text_kit::cp932_to_utf8(output.bytes).value_or(std::string());
    return clipboard_text(output);
}

namespace {

// The path with links resolved as far as it exists, for comparison (case-folded on Windows).
fs::path resolved(const fs::path& p) {
    fs::path out = fs::weakly_canonical(fs::absolute(p));
#ifdef _WIN32
    out = store::kit::utf8_path(text_kit::casefold(path_utf8(out)));
#endif
    return out;
}

// Compares whole path components, so "/a/bc" is not inside "/a/b" although its text begins the
// same way. A path equal to the folder counts as inside, which is what makes the test work for a
// single file such as kavlo.exe. Both paths must already be resolved.
bool inside(const fs::path& path, const fs::path& folder) {
    const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

}  // namespace

// Throws when an output would land among the program's own files. The logbook folder and the
// managed names under the root are closed altogether, while the free logbook folder accepts new
// files and refuses to have existing ones replaced.
void check_save_path(const store::storage::Repository& repo, const fs::path& target) {
    const fs::path path = resolved(target);
    if (inside(path, resolved(repo.book))) throw std::invalid_argument(std::string(LOGBOOK_REFUSED));
    for (const char* managed : {"config", "bak", "_internal", "exec", "meta", "docs", "kavlo.exe"}) {
        if (inside(path, resolved(repo.root / managed)))
            throw std::invalid_argument(std::string(MANAGED_REFUSED));
    }
    std::error_code error;
    // The existence test looks at the target itself without following a link, so a link already
    // lying there counts as an existing file even if it points nowhere.
    if (inside(path, resolved(repo.free_book)) && fs::exists(fs::symlink_status(target, error)))
        throw std::invalid_argument(std::string(MANAGED_REFUSED));
}

// The path is checked before the target is touched. Its state is then read and passed to the
// replacement as the one being replaced.
void save_output(const store::storage::Repository& repo, const fs::path& target, std::string_view bytes) {
    check_save_path(repo, target);
    const store::storage::Snapshot before = store::storage::Snapshot::read(target);
    store::storage::replace_bytes(target, bytes, before);
}

// Lists the pieces that cannot match any unit, in sorted order. An AJA unit needs a band, so
// "0101" is reported and "0101@7" is not, without a look at the universe. For other awards an
// empty universe means that there is nothing to compare with, and no piece is reported.
std::vector<std::string> unmatched_units(std::string_view award, const std::set<std::string>& pieces,
                                         const std::set<std::string>& universe) {
    std::vector<std::string> out;
    for (const std::string& piece : pieces) {
        const bool never = award == "AJA" ? piece.find('@') == std::string::npos
                                          : !universe.empty() && !universe.contains(piece);
        if (never) out.push_back(piece);
    }
    return out;
}

// Reads the first column of a comma- or tab-separated list, in UTF-8 or Shift_JIS. UTF-8 is tried
// first because Japanese text in that encoding could also decode as CP932 into wrong characters.
// Repeated units are kept, in the order of the list.
std::vector<std::string> unit_list(std::string_view bytes) {
    std::string text;
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (text_kit::valid_utf8(bytes)) {
        text = bytes;
    } else if (auto decoded = text_kit::cp932_to_utf8(bytes)) {
        text = std::move(*decoded);
    } else {
        throw std::invalid_argument("番号リストの文字コードを読めません（UTF-8またはShift_JIS）。");
    }
    // A single tab anywhere makes the tab the separator for the whole text, and commas are then
    // ordinary characters.
    const char delimiter = text.find('\t') != std::string::npos ? '\t' : ',';
    std::vector<std::string> out;
    std::string field;
    // These flags carry the parser's state: whether the field is the first of its line, whether it
    // is inside quotes, and whether nothing of it has been read yet. A quote opens a quoted field
    // only in that last case, so a"b keeps its quote.
    bool first = true, quoted = false, at_start = true;
    const auto end_field = [&] {
        if (first) {
            // Blanks and case are ignored when looking for a heading, and heading words are
            // dropped on any line, not just the first. The stored field keeps its blanks.
            std::string key = text_kit::casefold(text_kit::trim(field));
            const bool header =
                key == "unit" || key == "地域番号" || key == "市郡番号" || key == "番号" || key == "code";
            if (!text_kit::trim(field).empty() && !header) out.push_back(field);
        }
        first = false;
        field.clear();
        at_start = true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one character, so "a""b" gives a"b. The
            // second one is skipped so that it does not end the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && at_start) {
            quoted = true;
            at_start = false;
        } else if (c == delimiter) {
            end_field();
        } else if (c == '\r' || c == '\n') {
            // CR LF counts as one line end, and a lone CR or LF also ends the line. Blank lines
            // produce an empty first field, which end_field() drops.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_field();
            first = true;
        } else {
            field += c;
            at_start = false;
        }
    }
    // Delivers the last field when the text does not end in a line break. After a final line break
    // nothing is pending.
    if (!field.empty() || !at_start) end_field();
    return out;
}

// ---- remembered settings ------------------------------------------------------------------------

const std::array<Field, 15> FIELDS = {{
    {"title", "提出大会名"},
    {"own", "提出コールサイン"},
    {"category", "部門コード／JAG会員番号"},
    {"categoryname", "部門名称（JAG：一般・電信など）"},
    {"name", "氏名"},
    {"address", "住所"},
    {"email", "メール"},
    {"tel", "電話"},
    {"power", "最大電力 W"},
    {"opplace", "運用地"},
    {"licensedate", "免許年月日（ウェルカム）"},
    {"comments", "意見／特記事項"},
    {"signature", "署名氏名"},
    {"reviewer1", "審査者1（コール・氏名）"},
    {"reviewer2", "審査者2（コール・氏名）"},
}};

// Awards and parties remember their fields separately. The config folder is among those
// check_save_path() closes to outputs.
fs::path settings_path(const fs::path& root, bool award) {
    return root / "config" / (award ? "award_workspace.json" : "party_workspace.json");
}

// Reports trouble through the readable flag instead of throwing, so that a damaged file does not
// keep the form from opening. A missing or empty file is no failure: it gives no values, and the
// snapshot read stays available for write_settings().
Remembered read_settings(const fs::path& path) {
    Remembered out;
    try {
        out.snapshot = store::storage::Snapshot::read(path);
    } catch (const std::exception&) {
        out.readable = false;
        return out;
    }
    if (!out.snapshot.data || out.snapshot.data->empty()) return out;
    try {
        const ordered_json doc = store::kit::json_text::parse(*out.snapshot.data);
        if (!doc.is_object()) throw std::invalid_argument("not an object");
        const auto info = doc.find("info");
        // Both type checks come before any value is copied and end in the handler below, so a
        // document of the wrong shape is refused as a whole.
        if (info != doc.end() && !info->is_object()) throw std::invalid_argument("info");
        const auto sent = doc.find("sent");
        if (sent != doc.end() && !sent->is_string()) throw std::invalid_argument("sent");
        if (info != doc.end()) {
            for (const Field& f : FIELDS) {
                // settings_bytes() writes these three along with the rest, but they are not read
                // back, so the caller gets no remembered value for them.
                if (f.key == "title" || f.key == "category" || f.key == "categoryname") continue;
                const auto v = info->find(f.key);
                if (v == info->end()) continue;
                out.info[std::string(f.key)] = v->is_string() ? v->get<std::string>() : shown(*info, f.key);
            }
        }
        out.sent = sent == doc.end() ? std::string() : sent->get<std::string>();
    } catch (const std::invalid_argument&) {
        // Starts again from an empty result, which drops the snapshot and any fields already
        // copied.
        out = Remembered{};
        out.readable = false;
    }
    return out;
}

// Writes every key of FIELDS in that order, with the text found in info, and leaves out any other
// key info may hold.
std::string settings_bytes(const ordered_json& info, std::string_view sent) {
    ordered_json doc = ordered_json::object();
    ordered_json fields = ordered_json::object();
    for (const Field& f : FIELDS) fields[std::string(f.key)] = text(info, f.key);
    doc["info"] = std::move(fields);
    doc["sent"] = std::string(sent);
    return store::kit::json_text::dump(doc, store::kit::json_text::INDENTED);
}

// Creates the folder on first use. The returned snapshot pairs the bytes just written with the
// stamp of the new file, so the caller can hand it to the next write without reading the file
// again.
store::storage::Snapshot write_settings(const fs::path& path, std::string_view bytes,
                                        const store::storage::Snapshot& snapshot) {
    fs::create_directories(path.parent_path());
    const store::storage::Replaced done = store::storage::replace_bytes(path, bytes, snapshot);
    return store::storage::Snapshot{std::string(bytes), done.stamp};
}

}  // namespace kavlo::awards::workspace
