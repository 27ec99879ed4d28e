#include "awards/dxcc.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <future>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>

#include "awards/award_check.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"
#include "store/refdata/countries.h"
#include "store/refdata/country_history.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::awards::dxcc {
namespace {

namespace text = store::kit::text;
namespace history_db = store::refdata::country_history;
using nlohmann::ordered_json;

constexpr std::pair<std::string_view, std::string_view> AWARD_NAMES[] = {
    {"TA", "Turkey"}, {"ZS", "Republic of South Africa"}, {"ZD7", "Saint Helena"}, {"J6", "Saint Lucia"},
    {"C2", "Nauru"},
};

struct EntityAliases {
    std::string_view ident;
    std::array<std::string_view, 3> names;
};
constexpr EntityAliases ENTITY_ALIASES[] = {
    {"JD/m", {"Minamitorishima", "Minami Torishima Island", "Marcus Island"}},
    {"E5/n", {"North Cook Island", "Northern Cook Islands", {}}},
    {"E5/s", {"South Cook Island", "Southern Cook Islands", {}}},
    {"3D2/r", {"Rotuma", "Rotuma Islands", {}}},
};

constexpr std::string_view DXCC_START = "1945-11-15";
constexpr std::string_view CURRENT_PREFIXES_FROM = "1991-01-01";

bool ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool blank(char c) { return c == ' ' || c == '\t'; }

// "St" or "St." followed by blanks at the start of a word, written "Saint "; nullopt when the name
// has none.
std::optional<std::string> saint_form(std::string_view name) {
    std::string out;
    bool changed = false;
    std::size_t i = 0;
    while (i < name.size()) {
        const bool word_start = i == 0 || !ascii_alnum(name[i - 1]);
        if (word_start && name.substr(i, 2) == "St") {
            std::size_t j = i + 2;
            if (j < name.size() && name[j] == '.') ++j;
            std::size_t k = j;
            while (k < name.size() && blank(name[k])) ++k;
            if (k > j) {
                out += "Saint ";
                i = k;
                changed = true;
                continue;
            }
        }
        out.push_back(name[i++]);
    }
    if (!changed) return std::nullopt;
    return out;
}

// Two letters A to R, two digits, optionally two letters A to X, either case.
bool grid_locator(std::string_view w) {
    auto letter = [](char c, char last) {
        const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        return u >= 'A' && u <= last;
    };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (w.size() != 4 && w.size() != 6) return false;
    if (!letter(w[0], 'R') || !letter(w[1], 'R') || !digit(w[2]) || !digit(w[3])) return false;
    return w.size() == 4 || (letter(w[4], 'X') && letter(w[5], 'X'));
}

std::vector<std::string_view> blank_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        char32_t cp = 0;
        // Unicode white space separates words as well (an ideographic space typed in Japanese input).
        while (start < s.size()) {
            std::size_t next = start;
            cp = text::next_code_point(s, next);
            if (!text::is_space(cp)) break;
            start = next;
        }
        if (start >= s.size()) break;
        std::size_t end = start;
        while (end < s.size()) {
            std::size_t next = end;
            cp = text::next_code_point(s, next);
            if (text::is_space(cp)) break;
            end = next;
        }
        words.push_back(s.substr(start, end - start));
        pos = end;
    }
    return words;
}

std::string string_member(const ordered_json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string award_name(std::string_view ident, std::string_view name) {
    for (const auto& [id, award] : AWARD_NAMES) {
        if (id == ident) return std::string(award);
    }
    return std::string(name);
}

// ---- hits --------------------------------------------------------------------------------------

std::string_view Hit::raw() const { return file_->session->log.raw(index_); }
std::string_view Hit::field(std::size_t f) const { return file_->session->log.field(index_, f); }
store::logfile::QSO Hit::qso() const { return file_->session->log.qso(index_); }
const std::filesystem::path& Hit::path() const { return file_->session->path; }

store::search::Hit Hit::search_hit() const {
    return store::search::make_hit(file_->session, file_->snapshot, index_, file_->own);
}

std::size_t Entity::confirmed() const {
    return static_cast<std::size_t>(
        std::count_if(hits.begin(), hits.end(), [](const Hit& h) { return h.confirmed(); }));
}

std::size_t Result::confirmed() const {
    return static_cast<std::size_t>(
        std::count_if(entities.begin(), entities.end(), [](const Entity& e) { return e.confirmed() > 0; }));
}

// ---- the name table ----------------------------------------------------------------------------

// For every entity row: the history's `names` rows whose canonical name or an alias has the key of
// the row's name, in row order (the rows historic_name would try).
struct Resolver::Names {
    std::unordered_map<const EntityRow*, std::vector<std::size_t>> rows;
};

// The outcome of the name rules for a HIS QTH text, and the entity row of a row of the country-prefix
// table. A log repeats both again and again; its callsigns it mostly does not (each station once or a
// few times), so callsigns are looked up anew, which the table does quickly.
struct Resolver::Seen {
    struct Qth {
        const EntityRow* row = nullptr;  // the entity the words name, if any
        bool one_locator = false;        // the text is a single grid locator
        bool only_locators = false;      // the text is nothing but grid locators
    };
    // Bounded, so that a scan of logs whose every QTH differs keeps no more than this.
    static constexpr std::size_t MAX_QTHS = 1 << 16;
    std::unordered_map<std::string, Qth, store::refdata::countries::KeyHash, std::equal_to<>> qths;
    std::unordered_map<const store::refdata::countries::CountryRow*, const EntityRow*> entities;
};

Resolver::Resolver(const store::refdata::countries::Countries& countries, const ordered_json& history)
    : countries_(countries),
      history_(history),
      names_(std::make_unique<Names>()),
      seen_(std::make_unique<Seen>()) {
    // 1. One row per primary prefix: those of the prefix rows, then those only exact calls carry. The
    // tables are hashed, so each group is taken in prefix order to keep the name table stable.
    auto add_table = [&](const store::refdata::countries::RowTable& table) {
        // Per primary prefix the least name (rows of one record share theirs), then by prefix.
        std::unordered_map<std::string_view, std::string_view> least;
        for (const auto& [prefix, row] : table) {
            if (by_ident_.contains(row.entity_prefix)) continue;
            const auto [at, added] = least.try_emplace(row.entity_prefix, row.country);
            if (!added && std::string_view(row.country) < at->second) at->second = row.country;
        }
        std::vector<std::pair<std::string_view, std::string_view>> found(least.begin(), least.end());
        std::sort(found.begin(), found.end());
        for (const auto& [ident, name] : found) {
            auto row = std::make_unique<EntityRow>();
            row->ident = std::string(ident);
            row->name = std::string(name);
            by_ident_.emplace(row->ident, row.get());
            rows_.push_back(std::move(row));
        }
    };
    add_table(countries.prefixes);
    add_table(countries.exact);

    // 2. The history's entity rows replace or add the row of their id.
    const ordered_json empty_array = ordered_json::array();
    auto member_array = [&](const ordered_json& object, const char* name) -> const ordered_json& {
        if (!object.is_object()) return empty_array;
        const auto it = object.find(name);
        return it != object.end() && it->is_array() ? *it : empty_array;
    };
    for (const ordered_json& entity : member_array(history, "entities")) {
        if (!entity.is_object()) continue;
        const std::string id = string_member(entity, "id");
        if (id.empty()) continue;
        EntityRow* row = nullptr;
        if (const auto it = by_ident_.find(id); it != by_ident_.end()) {
            row = it->second;
        } else {
            rows_.push_back(std::make_unique<EntityRow>());
            row = rows_.back().get();
            row->ident = id;
            by_ident_.emplace(id, row);
        }
        const std::string name = string_member(entity, "name");
        row->name = name.empty() ? (row->name.empty() ? id : row->name) : name;
        row->aliases.clear();
        for (const ordered_json& alias : member_array(entity, "aliases")) {
            if (alias.is_string()) row->aliases.push_back(alias.get<std::string>());
        }
        const auto deleted = entity.find("deleted");
        row->deleted = deleted != entity.end() && deleted->is_boolean() && deleted->get<bool>();
        row->history_row = &entity;
    }

    auto enter = [&](std::string_view name, const EntityRow* row) {
        const std::string k = history_db::key(name);
        if (!k.empty()) by_key_[k] = row;
        if (const auto saint = saint_form(name)) {
            const std::string sk = history_db::key(*saint);
            if (!sk.empty()) by_key_[sk] = row;
        }
    };
    // 3. Every row's names.
    for (const auto& row : rows_) {
        enter(row->name, row.get());
        enter(award_name(row->ident, row->name), row.get());
        for (const std::string& alias : row->aliases) enter(alias, row.get());
        for (const EntityAliases& extra : ENTITY_ALIASES) {
            if (extra.ident != row->ident) continue;
            for (std::string_view name : extra.names) {
                if (!name.empty()) enter(name, row.get());
            }
        }
    }
    // 4. The names rows give their aliases and period names to the first row of their canonical name.
    const ordered_json& names = member_array(history, "names");
    std::unordered_map<std::string, const EntityRow*> first_by_name;
    for (const auto& row : rows_) first_by_name.try_emplace(history_db::key(row->name), row.get());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ordered_json& entry = names[i];
        if (!entry.is_object()) continue;
        const auto owner = first_by_name.find(history_db::key(string_member(entry, "canonical")));
        if (owner == first_by_name.end()) continue;
        for (const ordered_json& alias : member_array(entry, "aliases")) {
            if (alias.is_string()) enter(alias.get_ref<const std::string&>(), owner->second);
        }
        for (const ordered_json& period : member_array(entry, "periods")) {
            if (period.is_object()) enter(string_member(period, "name"), owner->second);
        }
    }
    // 5. An old name points where its current name points.
    if (history.is_object()) {
        if (const auto aliases = history.find("aliases"); aliases != history.end() && aliases->is_object()) {
            for (const auto& [old_name, current] : aliases->items()) {
                if (!current.is_string()) continue;
                const auto target = by_key_.find(history_db::key(current.get_ref<const std::string&>()));
                const std::string old_key = history_db::key(old_name);
                if (target != by_key_.end() && !old_key.empty()) by_key_[old_key] = target->second;
            }
        }
    }

    // The names rows historic_name would try for each row's name, found once.
    std::unordered_map<std::string, std::vector<std::size_t>> rows_by_key;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ordered_json& entry = names[i];
        if (!entry.is_object()) continue;
        std::vector<std::string> keys{history_db::key(string_member(entry, "canonical"))};
        for (const ordered_json& alias : member_array(entry, "aliases")) {
            if (alias.is_string()) keys.push_back(history_db::key(alias.get_ref<const std::string&>()));
        }
        for (const std::string& k : keys) {
            auto& list = rows_by_key[k];
            if (list.empty() || list.back() != i) list.push_back(i);
        }
    }
    for (const auto& row : rows_) {
        if (const auto it = rows_by_key.find(history_db::key(row->name)); it != rows_by_key.end())
            names_->rows.emplace(row.get(), it->second);
    }
}

Resolver::~Resolver() = default;

const EntityRow* Resolver::entity_of(const store::refdata::countries::CountryRow& match) const {
    const auto [at, added] = seen_->entities.try_emplace(&match, nullptr);
    if (added) at->second = row(match.entity_prefix);
    return at->second;
}

const EntityRow* Resolver::row(std::string_view ident) const {
    const auto it = by_ident_.find(std::string(ident));
    return it == by_ident_.end() ? nullptr : it->second;
}

std::string Resolver::name_on(const EntityRow& row, std::string_view day) const {
    const auto it = names_->rows.find(&row);
    if (it == names_->rows.end()) return row.name;
    const std::string today = day.empty() ? history_db::today_jst() : std::string(day.substr(0, 10));
    const ordered_json& names = history_["names"];
    for (std::size_t i : it->second) {
        if (auto name = history_db::period_name(names[i], today)) return *name;
    }
    return row.name;
}

Placement Resolver::resolve(const store::logfile::QSO& qso) const {
    Placement out;
    const std::string_view trimmed = text::trim(qso.call);
    const std::string call = text::is_ascii(trimmed) ? text::ascii_upper(trimmed) : text::to_upper(trimmed);
    // 1. C7A as any part of the call.
    for (std::size_t from = 0;;) {
        const std::size_t slash = call.find('/', from);
        if (std::string_view(call).substr(from, slash - from) == "C7A") {
            out.reason = REASON_C7A;
            return out;
        }
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    // 2. Maritime and aeronautical mobile.
    if (call.ends_with("/MM") || call.ends_with("/AM")) {
        out.reason = REASON_MOBILE;
        return out;
    }
    // 3. Before DXCC began.
    if (qso.date < DXCC_START) {
        out.reason = REASON_TOO_EARLY;
        return out;
    }
    // 4. The longest tail of the HIS QTH words, locators at the end dropped, that names an entity.
    const std::string_view qth = text::trim(qso.his_qth);
    Seen::Qth named;
    if (!qth.empty()) {
        if (const auto known = seen_->qths.find(qth); known != seen_->qths.end()) {
            named = known->second;
        } else {
            std::vector<std::string_view> words = blank_words(qth);
            named.one_locator = words.size() == 1 && grid_locator(words.front());
            while (!words.empty() && grid_locator(words.back())) words.pop_back();
            named.only_locators = words.empty();
            for (std::size_t first = 0; first < words.size() && !named.row; ++first) {
                std::string tail(words[first]);
                for (std::size_t i = first + 1; i < words.size(); ++i) {
                    tail += ' ';
                    tail += words[i];
                }
                const std::string k = history_db::key(tail);
                if (k.empty()) continue;
                if (const auto it = by_key_.find(k); it != by_key_.end()) named.row = it->second;
            }
            if (seen_->qths.size() < Seen::MAX_QTHS) seen_->qths.emplace(qth, named);
        }
    }
    const EntityRow* found = named.row;
    if (!found) {
        // 5. A QTH was written but names nothing known. A domestic call's QTH is mostly a Japanese town
        // (東京都練馬区), which no entity is named after: such a call is placed by its prefix. Locators
        // alone that are more than one still say nothing sure.
        if (!qth.empty() && !named.one_locator &&
            (named.only_locators || !store::refdata::countries::domestic_call(countries_, call))) {
            out.reason = REASON_QTH;
            return out;
        }
        // 6. The callsign's prefix, for contacts of the current prefixes only.
        const store::refdata::countries::CountryRow* match = countries_.find_row(call);
        if (!match) {
            out.reason = REASON_NO_PLACE;
            return out;
        }
        found = entity_of(*match);
        if (qso.date < CURRENT_PREFIXES_FROM) {
            out.reason = REASON_OLD_PREFIX;
            return out;
        }
    }
    // 7. The entity must exist at the contact's moment.
    bool valid = found != nullptr;
    if (valid && found->history_row) {
        try {
            valid = history_db::valid_entity(*found->history_row, qso);
        } catch (const std::invalid_argument&) {
            valid = false;  // a contact time or a bound that cannot be compared is not a confirmed period
        }
    }
    if (!valid) {
        out.reason = REASON_INVALID;
        return out;
    }
    // 8. Placed.
    out.row = found;
    out.historical_name = name_on(*found, qso.date);
    return out;
}

Placement resolve(const store::refdata::countries::Countries& countries, const ordered_json& history,
                  const store::logfile::QSO& qso) {
    return Resolver(countries, history).resolve(qso);
}

// ---- the scan ----------------------------------------------------------------------------------

Result aggregate(store::storage::Repository& repo, std::string_view own, const Cancelled& cancelled) {
    const std::string base = store::storage::base_station_call(own);
    if (base.empty()) throw std::invalid_argument(std::string(NO_OWN_CALL));
    auto stop_if_asked = [&] {
        if (cancelled && cancelled()) throw Interrupted();
    };
    // The country table is read on a thread of its own while this thread reads and parses the logs and
    // places their contacts, file by file in order. A table that cannot be loaded is
    // the failure told, whatever else fails.
    using store::refdata::countries::Countries;
    const std::shared_future<Countries> loading =
        std::async(std::launch::async | std::launch::deferred, [root = repo.root] {
            return store::refdata::countries::load(root);
        }).share();
    const ordered_json no_history = ordered_json::object();
    auto countries = [&]() -> const Countries& { return loading.get(); };
    struct LogFile {
        std::filesystem::path path;
        std::string station;
    };
    std::vector<LogFile> files;

    Result result;
    std::unique_ptr<Resolver> resolver;  // built at the first contact
    std::unordered_map<const EntityRow*, std::size_t> entity_of;
    const EntityRow* last_row = nullptr;  // the entity of the last placed contact, and its name there
    std::size_t last_entity = 0;
    const std::string* last_name = nullptr;
    check::BandKeys bands;
    check::ReceivedMarks marks;
    // Each contact is placed first into a record of its file; the hits are made once every entity's
    // count is known, each entity's list allocated once at its size.
    struct Placed {
        std::uint32_t index;  // the line of the file
        std::uint32_t slot;   // the entity's position in result.entities, or UNPLACED + the reason's
        std::uint16_t band;
        bool confirmed;
    };
    constexpr std::uint32_t UNPLACED = 0x80000000u;
    std::vector<std::string_view> reasons;  // the reasons met, by number
    std::vector<std::pair<std::shared_ptr<const ScannedFile>, std::vector<Placed>>> scanned;
    std::vector<std::size_t> entity_hits;
    std::size_t unplaced = 0;
    // Placing reads these fields of the contact; the others are read where they stand.
    using F = store::logfile::QsoField;
    static constexpr F PLACING_FIELDS[] = {F::date, F::time, F::call, F::his_qth};
    const std::string today = history_db::today_jst();
    store::logfile::QSO qso;
    auto place = [&](std::size_t task, std::shared_ptr<store::storage::Session>& session) {
        stop_if_asked();
        countries();
        ++result.files;
        auto file = std::make_shared<ScannedFile>();
        file->session = std::move(session);
        file->snapshot =
            std::shared_ptr<const store::storage::Snapshot>(file->session, &file->session->snapshot);
        file->own = files[task].station;
        const store::logfile::Log& log = file->session->log;
        const std::string name = store::kit::path_utf8(files[task].path.filename());
        for (const store::logfile::Issue& issue : log.issues())
            result.problems.push_back(name + ":" + std::to_string(issue.line) + " " + issue.reason);
        std::vector<Placed>& placed_here =
            scanned.emplace_back(std::move(file), std::vector<Placed>()).second;
        placed_here.reserve(log.record_count());
        for (std::size_t index = 0; index < log.line_count(); ++index) {
            if (!log.has_qso(index)) continue;
            stop_if_asked();
            ++result.qsos;
            auto field = [&](F f) { return log.field(index, static_cast<std::size_t>(f)); };
            for (const F f : PLACING_FIELDS) qso[static_cast<std::size_t>(f)].assign(field(f));
            const std::string_view remarks = field(F::remarks);
            Placed record{static_cast<std::uint32_t>(index), 0,
                          bands.id(field(F::band), remarks, field(F::mode)), marks.confirmed(remarks)};
            if (!resolver) {
                const Countries& table = countries();
                resolver = std::make_unique<Resolver>(table, table.history() ? *table.history() : no_history);
            }
            Placement placed = resolver->resolve(qso);
            if (!placed.row) {
                std::size_t reason = 0;
                while (reason < reasons.size() && reasons[reason] != placed.reason) ++reason;
                if (reason == reasons.size()) reasons.push_back(placed.reason);
                record.slot = UNPLACED + static_cast<std::uint32_t>(reason);
                placed_here.push_back(record);
                ++unplaced;
                continue;
            }
            // Runs of contacts of one entity under one name are common (a station's own country):
            // the entity and its name are looked up again only when either changes.
            if (placed.row != last_row) {
                auto [at, created] = entity_of.try_emplace(placed.row, result.entities.size());
                if (created) {
                    Entity entity;
                    entity.ident = placed.row->ident;
                    entity.name = award_name(placed.row->ident, resolver->name_on(*placed.row, today));
                    entity.deleted = placed.row->deleted;
                    result.entities.push_back(std::move(entity));
                    entity_hits.push_back(0);
                }
                last_row = placed.row;
                last_entity = at->second;
                last_name = nullptr;
            }
            record.slot = static_cast<std::uint32_t>(last_entity);
            placed_here.push_back(record);
            ++entity_hits[last_entity];
            Entity& entity = result.entities[last_entity];
            if (!last_name || *last_name != placed.historical_name)
                last_name = &*entity.names.insert(std::move(placed.historical_name)).first;
        }
    };
    try {
        for (const std::filesystem::path& path : store::storage::amateur_log_files(repo)) {
            const auto identity = store::storage::file_identity(path);
            if (!identity || store::storage::base_station_call(identity->station) != base) continue;
            files.push_back({path, identity->station});
        }
        for (std::size_t task = 0; task < files.size(); ++task) {
            auto session =
                std::make_shared<store::storage::Session>(store::search::cached_open(repo, files[task].path));
            place(task, session);
        }
        countries();
    } catch (...) {
        countries();
        throw;
    }
    for (std::size_t e = 0; e < result.entities.size(); ++e) result.entities[e].hits.reserve(entity_hits[e]);
    result.unresolved.reserve(unplaced);
    for (auto& [file, placed_here] : scanned) {
        for (const Placed& p : placed_here) {
            Hit hit(file, p.index, p.band, p.confirmed);
            if (p.slot >= UNPLACED) {
                result.unresolved.push_back({std::move(hit), reasons[p.slot - UNPLACED]});
            } else {
                result.entities[p.slot].hits.push_back(std::move(hit));
            }
        }
        std::vector<Placed>().swap(placed_here);
    }
    result.bands = bands.keys();
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(result.entities.size());
    for (std::size_t i = 0; i < result.entities.size(); ++i)
        order.emplace_back(text::casefold(result.entities[i].name), i);
    std::stable_sort(order.begin(), order.end());
    std::vector<Entity> sorted;
    sorted.reserve(order.size());
    for (const auto& [k, i] : order) sorted.push_back(std::move(result.entities[i]));
    result.entities = std::move(sorted);
    return result;
}

namespace {

// The counts and the entities, the members to_json puts before the contacts to check.
ordered_json json_head(const Result& result) {
    ordered_json entities = ordered_json::array();
    for (const Entity& e : result.entities) {
        ordered_json names = ordered_json::array();
        for (const std::string& n : e.names) names.push_back(n);
        entities.push_back({{"ident", e.ident},
                            {"name", e.name},
                            {"deleted", e.deleted},
                            {"qsos", e.hits.size()},
                            {"confirmed", e.confirmed()},
                            {"unconfirmed", e.unconfirmed()},
                            {"names", std::move(names)}});
    }
    return {{"files", result.files},
            {"qsos", result.qsos},
            {"worked", result.worked()},
            {"confirmed", result.confirmed()},
            {"entities", std::move(entities)}};
}

std::string_view hit_field(const Hit& hit, store::logfile::QsoField f) {
    return hit.field(static_cast<std::size_t>(f));
}

}  // namespace

ordered_json to_json(const Result& result) {
    ordered_json unresolved = ordered_json::array();
    for (const Unresolved& u : result.unresolved) {
        const store::logfile::QSO q = u.hit.qso();
        unresolved.push_back({{"file", store::kit::path_utf8(u.hit.path().filename())},
                              {"line", u.hit.line()},
                              {"date", q.date},
                              {"time", q.time},
                              {"call", q.call},
                              {"his_qth", q.his_qth},
                              {"reason", u.reason}});
    }
    ordered_json out = json_head(result);
    out["unresolved"] = std::move(unresolved);
    out["problems"] = result.problems;
    return out;
}

namespace {

// Writes the text to_json_text returns into `out`, handing it to `flush` whenever it has grown past
// `piece` bytes (flush takes the text and leaves `out` empty or as it was).
template <class Flush>
void write_text(const Result& result, std::string& out, std::size_t piece, Flush&& flush) {
    namespace json_text = store::kit::json_text;
    using F = store::logfile::QsoField;
    // The head as a value tree, its closing brace taken off; the two long lists written in the same
    // layout (two blanks per level, "[]" when empty) member by member.
    out += json_text::dump(json_head(result), json_text::INDENTED);
    out.resize(out.size() - 2);  // "\n}"
    out += ",\n  \"unresolved\": [";
    // The file names and the reasons repeat from contact to contact: each is quoted once.
    std::string file_name;
    const ScannedFile* named_file = nullptr;
    std::vector<std::pair<std::string_view, std::string>> quoted_reasons;
    auto quoted_reason = [&](std::string_view reason) -> const std::string& {
        for (const auto& [text, quoted] : quoted_reasons) {
            if (text == reason) return quoted;
        }
        std::string quoted;
        json_text::append_quoted(quoted, reason);
        return quoted_reasons.emplace_back(reason, std::move(quoted)).second;
    };
    char number[16];
    for (std::size_t i = 0; i < result.unresolved.size(); ++i) {
        const Unresolved& u = result.unresolved[i];
        if (&u.hit.file() != named_file) {
            named_file = &u.hit.file();
            file_name.clear();
            json_text::append_quoted(file_name, store::kit::path_utf8(u.hit.path().filename()));
        }
        out += i ? ",\n    {\n      \"file\": " : "\n    {\n      \"file\": ";
        out += file_name;
        out += ",\n      \"line\": ";
        const auto [end, ignored] = std::to_chars(number, number + sizeof number, u.hit.line());
        out.append(number, end);
        const std::pair<std::string_view, std::string_view> texts[] = {
            {",\n      \"date\": ", hit_field(u.hit, F::date)},
            {",\n      \"time\": ", hit_field(u.hit, F::time)},
            {",\n      \"call\": ", hit_field(u.hit, F::call)},
            {",\n      \"his_qth\": ", hit_field(u.hit, F::his_qth)},
        };
        for (const auto& [name, value] : texts) {
            out += name;
            json_text::append_quoted(out, value);
        }
        out += ",\n      \"reason\": ";
        out += quoted_reason(u.reason);
        out += "\n    }";
        if (out.size() >= piece) flush(out);
    }
    out += result.unresolved.empty() ? "],\n  \"problems\": [" : "\n  ],\n  \"problems\": [";
    for (std::size_t i = 0; i < result.problems.size(); ++i) {
        out += i ? ",\n    " : "\n    ";
        json_text::append_quoted(out, result.problems[i]);
        if (out.size() >= piece) flush(out);
    }
    out += result.problems.empty() ? "]\n}\n" : "\n  ]\n}\n";
}

}  // namespace

std::string to_json_text(const Result& result) {
    std::string out;
    out.reserve(4096 + result.unresolved.size() * 300);
    write_text(result, out, std::string::npos, [](std::string&) {});
    return out;
}

void write_json_text(const Result& result, std::ostream& out, std::size_t piece) {
    std::string buffer;
    buffer.reserve(piece + 4096);
    auto flush = [&](std::string& text) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
    };
    write_text(result, buffer, piece, flush);
    flush(buffer);
}

}  // namespace kavlo::awards::dxcc
