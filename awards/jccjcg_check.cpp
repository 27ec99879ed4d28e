/*
 * Turns the contacts of one station's logs into a table of award units against bands and folds it
 * into prefecture groups. The unit list is loaded first, from the location list or, when its shape
 * or version does not fit, from the older AJA list, and both loaders return the same sorted form.
 * The scan then maps each contact's code field to an index in that list and raises the state kept
 * for the unit in its band and overall. Once all logs are read, the band columns are fixed and the
 * units move into their groups with their rows of states. The status classes only read those rows,
 * and they rely on the all-band state standing last.
 */
#include "awards/jccjcg_check.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "awards/award_check.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/model.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/guarded_file.h"
#include "store/storage/log_reader.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::awards::jccjcg {
namespace {

namespace fs = std::filesystem;
namespace text = store::kit::text;
using nlohmann::ordered_json;

constexpr std::string_view LOCATION_MASTER = "locations.json";
constexpr std::string_view AJA_MASTER = "aja_locations.json";
constexpr std::string_view TOKYO = "東京都";
// Compared as text with a contact's date, which gives calendar order only because both are written
// year first with fixed widths.
constexpr std::string_view WARDS_AS_UNITS_FROM = "2010-04-01";

// Exactly n ASCII digits. The length test comes first, so callers may cut fixed positions out of a
// code that passed.
bool digits(std::string_view s, std::size_t n) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// config/db/{name} of the data root when it exists, else the program's own copy.
fs::path master_path(const fs::path& root, std::string_view name) {
    const fs::path own = root / "config" / "db" / std::string(name);
    // The choice is made for each name separately, so one list may come from the data root and the
    // other from the program's copy.
    if (fs::exists(own)) return own;
    return store::refdata::bundled_sync::source_folder(fs::path("config") / "db") / std::string(name);
}

// A missing file, a failed read and a parse error all leave here as one StorageError with the
// MASTER_UNREADABLE prefix, so callers have a single type to handle.
ordered_json read_master(const fs::path& path) {
    try {
        const store::storage::Snapshot snap = store::storage::Snapshot::read(path);
        if (!snap.data) throw std::runtime_error(store::kit::path_utf8(path) + " がありません。");
        return store::kit::json_text::parse(*snap.data);
    } catch (const std::exception& e) {
        throw store::kit::StorageError(std::string(MASTER_UNREADABLE) + e.what());
    }
}

// Gives text for a string or whole-number member and empty text for an absent one or another type;
// empty text then fails the digit tests, which drops the row. A code stored as a number carries no
// leading zero, so 0101 has to be a string to count as four digits.
std::string member_text(const ordered_json& row, const char* name) {
    const auto it = row.find(name);
    if (it == row.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return {};
}

// Runs of white space as single blanks, trimmed.
std::string single_blanks(std::string_view s) {
    // A blank is written only when the next visible character arrives and something already stands
    // before it. That drops leading and trailing space without a separate trim: "  a   b " becomes
    // "a b".
    std::string out;
    std::size_t pos = 0;
    bool gap = false;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t cp = text::next_code_point(s, pos);
        if (text::is_space(cp)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out.append(s.substr(start, pos - start));
    }
    return out;
}

// Up to and including the first `mark` that has something before it; the whole text without one.
std::string cut_after(std::string_view name, std::string_view mark) {
    // The search begins at byte 1 so that a name starting with the mark is not cut to the mark
    // alone. With "市", "札幌市中央区" gives "札幌市".
    const std::size_t at = name.find(mark, 1);
    return std::string(at == std::string_view::npos ? name : name.substr(0, at + mark.size()));
}

// Cuts after "郡" or "支庁", whichever comes first, and drops the rest. A mark at the very start does
// not count, and a name with neither stays whole.
std::string county_name(std::string_view name) {
    const std::size_t gun = name.find("郡", 1), shicho = name.find("支庁", 1);
    if (gun == std::string_view::npos && shicho == std::string_view::npos) return std::string(name);
    if (gun != std::string_view::npos && (shicho == std::string_view::npos || gun < shicho))
        return std::string(name.substr(0, gun + std::string_view("郡").size()));
    return std::string(name.substr(0, shicho + std::string_view("支庁").size()));
}

// The row's name with single blanks and without a leading name of the unit's prefecture.
std::string unit_name(std::string_view raw, std::string_view prefecture_code) {
    std::string name = single_blanks(raw);
    const std::string_view pref = prefecture_name(prefecture_code);
    // With code 01, "北海道 札幌市" becomes "札幌市". The empty test matters because every text starts with
    // an empty prefix.
    if (!pref.empty() && std::string_view(name).starts_with(pref))
        name = std::string(text::trim(std::string_view(name).substr(pref.size())));
    return name;
}

// The maps the loaders build are ordered by kind and code, so this sort is what puts the
// prefecture first. Comparing kind as plain text sets JCC before JCG, since C sorts before G.
void sort_master(std::vector<Unit>& units) {
    std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
        return std::tie(a.prefecture_code, a.kind, a.code) < std::tie(b.prefecture_code, b.kind, b.code);
    });
}

// The current master from the location master; nullopt when the document is of another version or
// shape.
std::optional<std::vector<Unit>> current_master(const ordered_json& doc) {
    // Every nullopt here sends the caller on to the older list, so a document of the wrong shape
    // is not an error. An empty rows array is still accepted and yields an empty master.
    if (!doc.is_object()) return std::nullopt;
    const auto version = doc.find("version");
    const auto rows = doc.find("rows");
    if (version == doc.end() || store::kit::json_text::whole_number(*version) != 1 || rows == doc.end() ||
        !rows->is_array())
        return std::nullopt;
    std::map<std::string, Unit> units;                       // kind + code -> unit
    // Six-digit rows wait until all other rows are placed, because a city's own four-digit row
    // must win over a name derived from one of its wards, wherever the two stand in the document.
    std::vector<std::pair<std::string, std::string>> wards;  // six-digit rows: code, raw name
    for (const ordered_json& row : *rows) {
        if (!row.is_object()) continue;
        const std::string kind = member_text(row, "kind"), code = member_text(row, "code");
        const std::string pref = code.substr(0, 2);
        if (kind == "JCC" && digits(code, 4)) {
            // Assignment lets the last row of a repeated city code win, while the county branch
            // below uses try_emplace and keeps the first.
            units["JCC" + code] = Unit{"JCC", code, unit_name(member_text(row, "name"), pref), pref, {}};
        } else if (kind == "JCC" && digits(code, 6)) {
            wards.emplace_back(code, member_text(row, "name"));
        } else if (kind == "JCG" && digits(code, 5)) {
            units.try_emplace(
                "JCG" + code,
                Unit{"JCG", code, county_name(unit_name(member_text(row, "name"), pref)), pref, {}});
        }
    }
    for (const auto& [code, raw] : wards) {
        const std::string pref = code.substr(0, 2);
        const std::string name = unit_name(raw, pref);
        // Codes under 1001 stay units of their own with all six digits. Any other ward only stands
        // for its city: 010101 adds 0101, and only if no row or earlier ward has supplied that
        // city.
        if (code.starts_with("1001")) {
            units["JCC" + code] = Unit{"JCC", code, name, pref, {}};
        } else {
            units.try_emplace("JCC" + code.substr(0, 4),
                              Unit{"JCC", code.substr(0, 4), cut_after(name, "市"), pref, {}});
        }
    }
    std::vector<Unit> out;
    for (auto& [key, unit] : units) {
        unit.prefecture_name = std::string(prefecture_name(unit.prefecture_code));
        if (unit.prefecture_name.empty() && unit.code.starts_with("1001")) unit.prefecture_name = TOKYO;
        out.push_back(std::move(unit));
    }
    // Needed although the map is ordered, since its keys begin with the kind and would list every
    // city before the first county.
    sort_master(out);
    return out;
}

// The two digits at the end of the text when a word boundary stands before them.
std::optional<std::string> trailing_number(std::string_view s) {
    // "東京都 10" gives "10", while "A10" gives nothing because a letter touches the digits. An
    // underscore counts as part of a word too.
    s = text::trim_right(s);
    if (s.size() < 2 || !digits(s.substr(s.size() - 2), 2)) return std::nullopt;
    std::string_view before = s.substr(0, s.size() - 2);
    if (!before.empty()) {
        std::size_t pos = before.size();
        const char32_t cp = text::prev_code_point(before, pos);
        if (text::is_alnum(cp) || cp == U'_') return std::nullopt;
    }
    return std::string(s.substr(s.size() - 2));
}

// The first "市" followed by a blank or the end, and what comes before it; the whole name without one.
std::string city_of_ward(std::string_view name) {
    // Testing what follows each "市" keeps names that contain the character twice: in "四日市市 X" the
    // first is followed by another "市" and is passed over, giving "四日市市". Only an ASCII blank is
    // recognised, so the caller reduces white space with single_blanks first.
    for (std::size_t at = name.find("市"); at != std::string_view::npos; at = name.find("市", at + 1)) {
        const std::size_t end = at + std::string_view("市").size();
        if (end == name.size() || name[end] == ' ') return std::string(name.substr(0, end));
    }
    return std::string(name);
}

// Reads the older list into the same units as current_master. Being the last source, it throws on
// a wrong shape instead of returning nothing; single rows of an unknown kind or code length are
// skipped.
std::vector<Unit> legacy_master(const ordered_json& doc) {
    if (!doc.is_object() || !doc.contains("rows") || !doc["rows"].is_array())
        throw store::kit::StorageError(std::string(MASTER_MALFORMED));
    std::map<std::string, Unit> units;
    // Pointers into doc, which stays alive and unchanged for the whole call.
    std::vector<const ordered_json*> wards;
    auto place = [](const ordered_json& row, const std::string& code, Unit& unit) {
        const std::string pref_text = member_text(row, "prefecture");
        // The number at the end of the prefecture text takes precedence over the first two digits
        // of the code. If the resulting number is not in the table, the name is the text before
        // its last blank, so "X 99" gives code 99 and name "X".
        unit.prefecture_code = trailing_number(pref_text).value_or(code.substr(0, 2));
        unit.prefecture_name = std::string(prefecture_name(unit.prefecture_code));
        if (unit.prefecture_name.empty()) {
            const std::string_view t = text::trim(pref_text);
            const std::size_t blank = t.rfind(' ');
            unit.prefecture_name = std::string(blank == std::string_view::npos ? t : t.substr(0, blank));
        }
    };
    for (const ordered_json& row : doc["rows"]) {
        if (!row.is_object()) continue;
        const std::string kind = member_text(row, "kind"), code = member_text(row, "code");
        Unit unit;
        if (kind == "city" && digits(code, 4)) {
            unit.kind = "JCC";
        } else if (kind == "gun" && digits(code, 5)) {
            unit.kind = "JCG";
        } else {
            if (kind == "ward" && digits(code, 6)) wards.push_back(&row);
            continue;
        }
        unit.code = code;
        unit.name = std::string(text::trim(member_text(row, "name")));
        place(row, code, unit);
        // The key is still built from an intact unit: std::move is only a cast, and the contents
        // leave when the assignment runs, after the key has been evaluated.
        units[unit.kind + code] = std::move(unit);
    }
    for (const ordered_json* row : wards) {
        const std::string code = member_text(*row, "code");
        Unit unit;
        unit.kind = "JCC";
        if (code.starts_with("1001")) {
            unit.code = code;
            unit.name = std::string(text::trim(member_text(*row, "name")));
            place(*row, code, unit);
            // Applies when the row's prefecture text ends in a number outside the table; the name
            // that place took from that text is then replaced.
            if (prefecture_name(unit.prefecture_code).empty()) unit.prefecture_name = TOKYO;
            // Tokyo wards keep the full code as key, so they never collide with a four-digit city.
            units["JCC" + code] = std::move(unit);
        } else if (!units.contains("JCC" + code.substr(0, 4))) {
            unit.code = code.substr(0, 4);
            unit.name = city_of_ward(single_blanks(member_text(*row, "name")));
            place(*row, code, unit);
            units["JCC" + unit.code] = std::move(unit);
        }
    }
    std::vector<Unit> out;
    for (auto& [key, unit] : units) out.push_back(std::move(unit));
    sort_master(out);
    return out;
}

std::string grouped_text(std::size_t n) { return text::grouped(static_cast<long long>(n)); }

}  // namespace

// The returned view points at string literals, so it stays valid for the life of the program.
std::string_view prefecture_name(std::string_view code) {
    for (const auto& [number, name] : PREFECTURES) {
        if (number == code) return name;
    }
    return {};
}

std::vector<Unit> load_award_master(const fs::path& root) {
    // Only a readable document of the wrong version or shape leads to the older list. A first file
    // that is missing or does not parse throws out of read_master, and the second is not tried.
    if (auto current = current_master(read_master(master_path(root, LOCATION_MASTER))))
        return std::move(*current);
    return legacy_master(read_master(master_path(root, AJA_MASTER)));
}

// ---- states and summaries ------------------------------------------------------------------------

State LocationStatus::state(std::string_view band) const {
    if (band == "*") return all_state();
    const auto it = std::find(bands_->begin(), bands_->end(), band);
    if (it == bands_->end()) return STATE_NONE;
    // A band's position in the shared key list is also its position in states_, so the row must
    // hold at least as many entries as there are bands, plus the all-band one at the end.
    return states_[static_cast<std::size_t>(it - bands_->begin())];
}

// The emptiness test is needed because back() on an empty vector is undefined.
State LocationStatus::all_state() const { return states_.empty() ? STATE_NONE : states_.back(); }

std::vector<std::string> PrefectureStatus::badges() const {
    std::vector<std::string> out;
    for (const std::string_view kind : {"JCC", "JCG"}) {
        // Both flags start true and would hold for a kind with no units, hence the separate any.
        // With every unit confirmed only the QSL badge appears; one unit merely worked lowers it
        // to the worked badge, and one untouched unit removes both.
        bool any = false, all_qsl = true, all_worked = true;
        for (const LocationStatus& l : locations) {
            if (l.unit.kind != kind) continue;
            any = true;
            all_qsl = all_qsl && l.all_state() == STATE_QSL;
            all_worked = all_worked && l.all_state() >= STATE_WORKED;
        }
        if (!any) continue;
        if (all_qsl) {
            out.push_back("全" + std::string(kind) + "-QSL済");
        } else if (all_worked) {
            out.push_back("全" + std::string(kind) + "-交信済");
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::size_t>> PrefectureStatus::cfm_remaining() const {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const std::string_view kind : {"JCC", "JCG"}) {
        std::size_t left = 0;
        for (const LocationStatus& l : locations) {
            // Units never worked count as remaining just like those worked but not confirmed.
            if (l.unit.kind == kind && l.all_state() != STATE_QSL) ++left;
        }
        if (left > 0) out.emplace_back(std::string(kind), left);
    }
    return out;
}

std::string PrefectureStatus::folded_summary() const {
    static constexpr std::string_view GAP = "\u3000";
    std::vector<std::string> parts = badges();
    const auto remaining = cfm_remaining();
    if (!remaining.empty()) {
        std::string cfm = "（CFM ";
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            if (i) cfm += GAP;
            cfm += "残" + remaining[i].first + " " + grouped_text(remaining[i].second);
        }
        cfm += "）";
        parts.push_back(std::move(cfm));
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += GAP;
        out += parts[i];
    }
    return out;
}

// ---- the scan ------------------------------------------------------------------------------------

AwardCheckResult aggregate(store::storage::Repository& repo, std::string_view own, bool portable) {
    const std::string base = store::storage::base_station_call(own);
    if (base.empty()) throw std::invalid_argument(std::string(NO_OWN_CALL));
    // Loaded before any log is opened, so an unusable master ends the call at once.
    std::vector<Unit> master = load_award_master(repo.root);
    std::unordered_map<std::string, std::size_t> unit_of;  // kind + code -> master index
    // The indices stand for the units throughout the scan, so master must not be sorted, shortened
    // or moved from until the groups are built.
    for (std::size_t i = 0; i < master.size(); ++i) unit_of.emplace(master[i].kind + master[i].code, i);
    auto find_unit = [&](const std::string& key) -> std::optional<std::size_t> {
        const auto it = unit_of.find(key);
        return it == unit_of.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    };
    // The unit a JCC/JCG field names, worked out once per distinct field text (a log names the same
    // units again and again); a Tokyo ward's unit counts only for contacts from the day wards count.
    struct Named {
        std::optional<std::size_t> unit;
        bool ward = false;
    };
    auto name_unit = [&](std::string_view field) {
        const auto [kind, code] = store::logfile::jccjcg_parts(field);
        Named named;
        // The size tests come before code[5] is read. A county code may carry one capital letter,
        // which is ignored: 01001A counts for JCG01001.
        if (kind == "JCG" && (code.size() == 5 || (code.size() == 6 && code[5] >= 'A' && code[5] <= 'Z')) &&
            digits(std::string_view(code).substr(0, 5), 5)) {
            named.unit = find_unit("JCG" + code.substr(0, 5));
        } else if (kind == "JCC" && digits(code, 4)) {
            named.unit = find_unit("JCC" + code);
        } else if (kind == "JCC" && digits(code, 6) && code.starts_with("1001")) {
            named.unit = find_unit("JCC" + code);
            // Only the mark is remembered, not a verdict, because the same field text is reused
            // for contacts with different dates.
            named.ward = true;
        } else if (kind == "JCC" && digits(code, 6)) {
            named.unit = find_unit("JCC" + code.substr(0, 4));
        }
        return named;
    };
    struct FieldHash {
        using is_transparent = void;
        // Together with std::equal_to<> this lets the map be searched by a string_view, sparing a
        // std::string for each contact. The standard guarantees equal hashes for a std::string and
        // a view of the same text.
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Named, FieldHash, std::equal_to<>> named_by_field;
    constexpr std::size_t MAX_FIELDS = 1 << 16;  // a bound for logs whose every field differs

    AwardCheckResult result;
    result.own = base;
    result.portable = portable;
    // Band ids: BAND_ORDER's positions, then the extra bands in first-seen order.
    check::BandKeys band_ids(std::vector<std::string>(check::BAND_ORDER.begin(), check::BAND_ORDER.end()));
    check::ReceivedMarks marks;
    // Rows start empty and grow only as far as the highest band id a unit needs, as the number of
    // ids is not known until the scan ends.
    std::vector<std::vector<State>> states(master.size());  // per unit, per band id
    // Kept apart from the band states so that a contact without a band key still counts for the
    // unit.
    std::vector<State> all(master.size(), STATE_NONE);

    using F = store::logfile::QsoField;
    auto field = [](const store::logfile::Log& log, std::size_t index, F f) {
        return log.field(index, static_cast<std::size_t>(f));
    };
    store::storage::LogReader reader;
    for (const fs::path& path : store::storage::amateur_log_files(repo)) {
        const auto identity = store::storage::file_identity(path);
        if (!identity) continue;
        const std::string& station = identity->station;
        // The slash is part of the test, so a longer call that merely begins with the same
        // characters is not taken for a portable form.
        if (station != base && !(portable && station.starts_with(base + "/"))) continue;
        // Counted before opening, so a log that then fails is included in files and also appears
        // among the problems.
        ++result.files;
        const std::string name = store::kit::path_utf8(path.filename());
        // Read as a session would be opened, each file into the memory of the last one: the scan keeps
        // nothing of a log once its contacts are counted.
        store::logfile::Log log;
        try {
            // When the reader returns nothing, the default-constructed log stays in place and the
            // loop goes on with it; this is not reported as a problem.
            if (std::optional<store::logfile::Log> read = reader.read(repo.log_file(path)))
                log = std::move(*read);
        } catch (const store::kit::StorageError& e) {
            // One log that fails to open does not end the scan. Only these two exception types are
            // absorbed; others leave the function.
            result.problems.push_back(name + ": " + e.what());
            continue;
        } catch (const std::system_error& e) {
            result.problems.push_back(name + ": " + e.what());
            continue;
        }
        for (const store::logfile::Issue& issue : log.issues())
            result.problems.push_back(name + ":" + std::to_string(issue.line) + " " + issue.reason);
        for (std::size_t index = 0; index < log.line_count(); ++index) {
            if (!log.has_qso(index)) continue;
            // Counted before the code field is looked at, so matched can be smaller than qsos but
            // never larger.
            ++result.qsos;
            const std::string_view code = field(log, index, F::code);
            Named named;
            if (const auto known = named_by_field.find(code); known != named_by_field.end()) {
                named = known->second;
            } else {
                named = name_unit(code);
                // The map makes its own string of the field, which it must, since it outlives this
                // file's log. Once it is full, new texts are still worked out, only not
                // remembered.
                if (named_by_field.size() < MAX_FIELDS) named_by_field.emplace(code, named);
            }
            if (!named.unit) continue;
            if (named.ward) {
                const std::string_view date = field(log, index, F::date);
                // A ward contact dated 2010-03-31 is left out and one dated 2010-04-01 counts. An
                // empty date also counts.
                if (!date.empty() && date < WARDS_AS_UNITS_FROM) continue;
            }
            const std::size_t unit = *named.unit;
            ++result.matched;
            const std::string_view remarks = field(log, index, F::remarks);
            const State state = marks.confirmed(remarks) ? STATE_QSL : STATE_WORKED;
            const std::uint16_t band =
                band_ids.id(field(log, index, F::band), remarks, field(log, index, F::mode));
            if (!band_ids.keys()[band].empty()) {
                std::vector<State>& unit_states = states[unit];
                // Band id 20 on an empty row gives 21 entries, the new ones at STATE_NONE. Ids
                // handed out later may exceed the row again, so the test is repeated for each
                // contact.
                if (unit_states.size() <= band) unit_states.resize(band + 1u, STATE_NONE);
                // The maximum relies on the numeric order of State and makes the result
                // independent of file order: an unconfirmed contact read later cannot lower a
                // confirmed band.
                unit_states[band] = std::max(unit_states[band], state);
            }
            all[unit] = std::max(all[unit], state);
        }
    }

    // The columns: BAND_ORDER, then the extra bands case-insensitively.
    const std::vector<std::string>& band_keys = band_ids.keys();
    // Holds band ids rather than keys, because the states are stored by id and must still be found
    // after sorting.
    std::vector<std::size_t> extra;
    for (std::size_t i = check::BAND_ORDER.size(); i < band_keys.size(); ++i) {
        if (!band_keys[i].empty()) extra.push_back(i);  // contacts without a band key count for "*" only
    }
    std::sort(extra.begin(), extra.end(), [&](std::size_t a, std::size_t b) {
        const std::string la = text::casefold(band_keys[a]), lb = text::casefold(band_keys[b]);
        // Keys that differ only in case compare equal when folded, so their raw text decides and
        // the column order does not depend on which was seen first.
        return la != lb ? la < lb : band_keys[a] < band_keys[b];
    });
    // Maps column to band id. With n fixed bands and extra ids n and n+1 that sort the other way
    // round, the columns end in n+1, n, and both the headings and each unit's states are read
    // through this list.
    std::vector<std::size_t> column_id;
    for (std::size_t i = 0; i < check::BAND_ORDER.size(); ++i) column_id.push_back(i);
    column_id.insert(column_id.end(), extra.begin(), extra.end());
    // One list shared by the result and every LocationStatus, so a status copied out of the result
    // keeps its band keys alive.
    auto bands = std::make_shared<std::vector<std::string>>();
    for (std::size_t id : column_id) bands->push_back(band_keys[id]);
    result.bands = bands;

    // One group per prefecture code of the table and per code outside it, ordered by code.
    std::map<std::string, PrefectureStatus> groups;
    // Creating all table groups first gives them the table's names. The map's order by code also
    // becomes the order of the result.
    for (const auto& [number, pref_name] : PREFECTURES)
        groups[std::string(number)] = {std::string(number), std::string(pref_name), {}};
    for (std::size_t i = 0; i < master.size(); ++i) {
        std::vector<State> row;
        row.reserve(column_id.size() + 1);
        // A row may be shorter than the number of bands when the unit was not met in the later
        // ones; those columns read as STATE_NONE.
        for (std::size_t id : column_id) row.push_back(id < states[i].size() ? states[i][id] : STATE_NONE);
        // Must come last, after all bands, because all_state takes the final entry.
        row.push_back(all[i]);
        auto [group, added] = groups.try_emplace(master[i].prefecture_code);
        // Only codes outside the table reach this, and the first unit of such a code names the
        // group. The code and name are copied before the unit is moved from below.
        if (added) {
            group->second.code = master[i].prefecture_code;
            group->second.name = master[i].prefecture_name;
        }
        group->second.locations.emplace_back(std::move(master[i]), result.bands, std::move(row));
    }
    for (auto& [code, group] : groups) {
        // Groups created from the table that received no unit are dropped here.
        if (!group.locations.empty()) result.prefectures.push_back(std::move(group));
    }
    return result;
}

}  // namespace kavlo::awards::jccjcg
