/*
 * Reads the location master as one JSON document, checks its shape, lays the user's confirmed
 * forms over its rows and answers look-ups on the result. load calls read_master, whose refusals
 * it rewords as StorageError, and then merge. The look-ups keep nothing between calls: each takes
 * the loaded document as an argument, and those that walk the rows rely on the "rows" array that
 * check_master has demanded. find matches loosely, by parts of words, while exact_matches compares
 * whole forms after normalize_lookup.
 */
#include "store/refdata/locations.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"
#include "store/refdata/bundled_sync.h"
#include "store/refdata/location_overrides.h"
#include "store/storage/guarded_file.h"

namespace kavlo::store::refdata::locations {
using namespace kavlo::store::kit;
using namespace kavlo::store::logfile;
using namespace kavlo::store::storage;

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view FILE_NAME = "locations.json";
// Each must be present as text, but empty text passes: a row without a confirmed form carries an
// empty verified_qth.
constexpr std::string_view REQUIRED[] = {"kind", "code", "source_code", "name", "verified_qth"};
constexpr std::string_view OPTIONAL_TEXT[] = {"reference_qth",    "reference_source", "qth_source",
                                              "reference_notice", "prefecture",       "confirmed_at"};

// The program's own copy of the reference data.
fs::path resource_db_folder() { return bundled_sync::source_folder(fs::path("config") / "db"); }

// Carries a bare reason without the LOAD_FAILURE prefix, which load adds. It does not derive from
// std::exception, so a caller of read_master has to catch it by its own type.
struct Refusal {
    std::string reason;
};

// The reference points into the row, or to the shared empty text, so it holds only while the row
// lives and stays unchanged.
const std::string& text_member(const ordered_json& row, const char* name) {
    static const std::string EMPTY;
    if (!row.is_object()) return EMPTY;
    const auto it = row.find(name);
    return it != row.end() && it->is_string() ? it->get_ref<const std::string&>() : EMPTY;
}

// Tells an absent member from an empty one, which text_member reads alike.
bool has_text(const ordered_json& row, const char* name) {
    const auto it = row.find(name);
    return it != row.end() && it->is_string();
}

// Words of a text split at white space.
std::vector<std::string_view> words_of(std::string_view s) {
    // The words are views into the text given, so the caller keeps that text alive while using
    // them; find names its folded query for this reason.
    std::vector<std::string_view> words;
    std::size_t pos = 0, start = 0;
    bool in_word = false;
    while (pos < s.size()) {
        // Taken before decoding moves pos on, so a word ends in front of its space even when that
        // space is several bytes long.
        const std::size_t at = pos;
        const char32_t cp = text::next_code_point(s, pos);
        if (text::is_space(cp)) {
            if (in_word) words.push_back(s.substr(start, at - start));
            in_word = false;
        } else if (!in_word) {
            start = at;
            in_word = true;
        }
    }
    // A word that runs to the end of the text has no space after it to close it.
    if (in_word) words.push_back(s.substr(start));
    return words;
}

std::string joined(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::string_view w : words) {
        if (!out.empty()) out.push_back(' ');
        out.append(w);
    }
    return out;
}

void check_master(const ordered_json& document) {
    if (!document.is_object()) throw Refusal{std::string(UNSUPPORTED)};
    const auto version = document.find("version");
    const auto rows = document.find("rows");
    // Numbers are compared by value, so a version written 1.0 passes like 1.
    if (version == document.end() || !version->is_number() || *version != 1 || rows == document.end() ||
        !rows->is_array()) {
        throw Refusal{std::string(UNSUPPORTED)};
    }
    // Every look-up needs the required members as text; a row without them is reported here, by
    // its position, rather than failing later in a dialog.
    std::size_t number = 0;
    for (const auto& row : *rows) {
        ++number;
        bool sound = row.is_object();
        for (std::string_view member : REQUIRED) {
            if (sound && !has_text(row, std::string(member).c_str())) sound = false;
        }
        for (std::string_view member : OPTIONAL_TEXT) {
            if (!sound) break;
            const auto it = row.find(std::string(member));
            // An optional member may be left out, but a null or a number in its place refuses the
            // row.
            if (it != row.end() && !it->is_string()) sound = false;
        }
        if (sound) {
            const std::string& kind = text_member(row, "kind");
            sound = kind == "JCC" || kind == "JCG";
        }
        if (!sound) throw Refusal{std::to_string(number) + "件目の所在地の項目が不正です。"};
    }
    if (const auto spellings = document.find("spellings"); spellings != document.end()) {
        bool sound = spellings->is_object();
        // Both loops test sound first, because begin() of a JSON number or text still yields one
        // element, which must not be taken for an entry.
        for (auto it = spellings->begin(); sound && it != spellings->end(); ++it) {
            sound = it->is_object();
            for (auto form = it->begin(); sound && form != it->end(); ++form)
                sound = form->is_number_integer();
        }
        if (!sound) throw Refusal{"ログ由来の表記の一覧が不正です。"};
    }
}

ordered_json read_master(const fs::path& root) {
    fs::path path = root / "config" / "db" / FILE_NAME;
    // The data root's copy wins by existing: if it is damaged, the load fails with its reason and
    // does not fall back to the program's copy.
    if (!fs::exists(path)) path = resource_db_folder() / FILE_NAME;
    const Snapshot snapshot = Snapshot::read(path);
    if (!snapshot.data) throw Refusal{"config/db/locations.json がありません。"};
    // Tested ahead of the parser so that a file in another encoding gets its own message, not the
    // one for broken JSON.
    if (!text::valid_utf8(*snapshot.data)) throw Refusal{"UTF-8として読めない文字があります。"};
    ordered_json document;
    try {
        document = json_text::parse(*snapshot.data);
    } catch (const std::invalid_argument&) {
        throw Refusal{"JSONとして読めません。"};
    }
    check_master(document);
    return document;
}

// Log forms of one spellings key, by count (highest first), then by form.
std::vector<std::pair<std::string, long long>> log_forms(const ordered_json& data, const std::string& key) {
    std::vector<std::pair<std::string, long long>> forms;
    const auto spellings = data.find("spellings");
    if (spellings == data.end() || !spellings->is_object()) return forms;
    const auto entry = spellings->find(key);
    if (entry == spellings->end() || !entry->is_object()) return forms;
    for (auto it = entry->begin(); it != entry->end(); ++it) {
        if (it->is_number_integer()) forms.emplace_back(it.key(), it->get<long long>());
    }
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) {
        // Equal counts fall back to the form, which makes the order definite although std::sort is
        // not stable: Inashi 3, INA 5, Ina 3 come out as INA, Ina, Inashi.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return forms;
}

}  // namespace

ordered_json load(const fs::path& root) {
    ordered_json data;
    // Only the master's reading is wrapped; merge stays outside, so failures of the override file
    // keep their own text.
    try {
        data = read_master(root);
    } catch (const Refusal& refusal) {
        throw StorageError(std::string(LOAD_FAILURE) + refusal.reason);
    } catch (const StorageError& e) {
        throw StorageError(std::string(LOAD_FAILURE) + e.what());
    } catch (const std::system_error& e) {
        throw StorageError(std::string(LOAD_FAILURE) + e.what());
    }
    // Replaces any list the master file brought along, since merge appends to a list it finds.
    data["override_notices"] = ordered_json::array();
    return merge(data, root);
}

// Changes data in place. If the closing check throws, the overrides are already applied, so the
// caller must discard the document, as load does.
ordered_json& merge(ordered_json& data, const fs::path& root) {
    const location_overrides::Overrides overrides(root);
    // This member has to exist before the reference to "rows" is taken: ordered_json keeps its
    // members in a vector, and adding one later could move them and leave that reference dangling.
    if (!data.contains("override_notices") || !data["override_notices"].is_array()) {
        data["override_notices"] = ordered_json::array();
    }
    // Master rows may share one identity; an override then reaches all of them.
    std::map<location_overrides::Identity, std::vector<std::size_t>> places;
    ordered_json& rows = data["rows"];
    for (std::size_t i = 0; i < rows.size(); ++i) places[location_overrides::identity(rows[i])].push_back(i);
    for (const auto& override_row : overrides.values.at("rows")) {
        const auto found = places.find(location_overrides::identity(override_row));
        if (found == places.end()) {
            data["override_notices"].push_back(text_member(override_row, "name") +
                                               "（現在のDBに一致せず適用していません）");
            continue;
        }
        for (std::size_t i : found->second) {
            // reference_qth is left alone, so candidates can still offer it beside the confirmed
            // form.
            rows[i]["verified_qth"] = override_row["qth"];
            rows[i]["qth_source"] = location_overrides::CONFIRMED_SOURCE;
            rows[i]["confirmed_at"] = override_row["confirmed_at"];
        }
    }
    // Checked after the values were used, so a change of the file since the constructor's read is
    // reported instead of returning outdated forms.
    overrides.snapshot.check(overrides.path);
    return data;
}

// An empty row list passes check_master, so a successful load does not prove that there is
// anything to look up.
bool has_rows(const ordered_json& data) {
    const auto rows = data.find("rows");
    return rows != data.end() && rows->is_array() && !rows->empty();
}

std::string qth_for_row(const ordered_json& row) {
    std::string_view value = text::trim(text_member(row, "verified_qth"));
    // The trim comes first, so a verified form of blanks alone also gives way to the reference
    // form.
    if (value.empty()) value = text::trim(text_member(row, "reference_qth"));
    if (text_member(row, "kind") == "JCG") return normalize_jcg_gun(value);
    return std::string(value);
}

std::string normalize_jcg_gun(std::string_view value) {
    std::vector<std::string_view> words = words_of(text::trim(value));
    std::string out;
    bool joined_gun = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Joins one "gun" at most and never a leading one: "Kami  Ina GUN Tatsuno" gives "Kami
        // Inagun Tatsuno", "Gun Ina" stays, and "Ina gun gun" gives "Inagun gun".
        const bool gun = !joined_gun && i > 0 && text::casefold(words[i]) == "gun";
        if (gun) {
            out.append("gun");
            joined_gun = true;
            continue;
        }
        if (!out.empty()) out.push_back(' ');
        out.append(words[i]);
    }
    return out;
}

std::vector<ordered_json> find(const ordered_json& data, std::string_view query) {
    const std::string folded_query = text::casefold(query);
    const std::vector<std::string_view> words = words_of(folded_query);
    std::vector<ordered_json> out;
    for (const auto& row : data.at("rows")) {
        if (words.empty()) {
            out.push_back(row);
            continue;
        }
        // Holds the stored forms and the joined one, so both "ina gun" and "inagun" find the row.
        // Query words contain no white space, so the blanks between members keep a match from
        // running across two of them.
        const std::string haystack =
            text::casefold(text_member(row, "name") + " " + text_member(row, "kind") + " " +
                           text_member(row, "source_code") + " " + text_member(row, "verified_qth") + " " +
                           text_member(row, "reference_qth") + " " + qth_for_row(row));
        const bool all = std::all_of(words.begin(), words.end(), [&](std::string_view w) {
            return haystack.find(w) != std::string::npos;
        });
        if (all) out.push_back(row);
    }
    return out;
}

std::vector<Candidate> candidates(const ordered_json& data, const ordered_json& row) {
    const bool jcg = text_member(row, "kind") == "JCG";
    std::vector<Candidate> out;
    auto add = [&](std::string_view form, std::string label) {
        std::string shown = jcg ? normalize_jcg_gun(form) : std::string(form);
        if (shown.empty()) return;
        for (const Candidate& c : out) {
            // Compared after the joining of "gun", so for a JCG row "Ina gun" and "Inagun" are one
            // choice. The first label stays, which makes the order of the add calls a ranking of
            // sources.
            if (c.form == shown) return;
        }
        out.push_back({std::move(shown), std::move(label)});
    };
    const std::string& verified = text_member(row, "verified_qth");
    if (!verified.empty()) {
        add(verified,
            has_text(row, "qth_source") ? text_member(row, "qth_source") : std::string("会話で確認済み"));
    }
    if (has_text(row, "reference_qth") && text_member(row, "reference_qth") != verified) {
        add(text_member(row, "reference_qth"), text_member(row, "reference_source"));
    }
    const std::string& kind = text_member(row, "kind");
    const std::string& source_code = text_member(row, "source_code");
    const std::string& code = text_member(row, "code");
    auto add_logs = [&](const std::string& key, bool county) {
        for (const auto& [form, count] : log_forms(data, key)) {
            std::string label = "ログ由来・未確認（" + std::to_string(count) + "件）";
            if (county) label += "／郡内の別町村を含む";
            add(form, std::move(label));
        }
    };
    add_logs(kind + " " + source_code, false);
    // Comes last so that a form also logged for the place itself keeps the plain label. With equal
    // codes the key would be the one just used.
    if (jcg && source_code != code) add_logs("JCG " + code, true);
    return out;
}

std::optional<std::string> confirmed(const ordered_json& data, std::string_view japanese,
                                     std::string_view code) {
    // An empty kind or number sets no limit; a number may equal either the row's code or its
    // source_code.
    const auto [kind, number] = jccjcg_parts(code);
    const ordered_json* found = nullptr;
    for (const auto& row : data.at("rows")) {
        if (text_member(row, "name") != japanese || text_member(row, "verified_qth").empty()) continue;
        if (!kind.empty() && text_member(row, "kind") != kind) continue;
        if (!number.empty() && text_member(row, "code") != number &&
            text_member(row, "source_code") != number)
            continue;
        // A second fitting row ends the search without an answer, even if both would give the same
        // QTH.
        if (found) return std::nullopt;
        found = &row;
    }
    if (!found) return std::nullopt;
    return qth_for_row(*found);
}

std::string normalize_lookup(std::string_view value) {
    // NFKC runs first, so full-width letters become ASCII before folding: "Ｉｎａ、 Nagano" ends as
    // "ina nagano".
    const std::string folded = text::casefold(text::nfkc(value));
    std::string spaced;
    spaced.reserve(folded.size());
    std::size_t pos = 0;
    while (pos < folded.size()) {
        const std::size_t at = pos;
        const char32_t cp = text::next_code_point(folded, pos);
        if (cp == U',' || cp == U'\uFF0C' || cp == U'\u3001') {
            spaced.push_back(' ');
        } else {
            spaced.append(folded, at, pos - at);
        }
    }
    return joined(words_of(spaced));
}

std::vector<ordered_json> exact_matches(const ordered_json& data, std::string_view text_value) {
    std::vector<ordered_json> out;
    const std::string wanted = normalize_lookup(text_value);
    // Input of only commas or blanks normalises to nothing and matches no row.
    if (wanted.empty()) return out;
    for (const auto& row : data.at("rows")) {
        const std::string forms[] = {text_member(row, "name"), text_member(row, "verified_qth"),
                                     text_member(row, "reference_qth"), qth_for_row(row)};
        for (const std::string& form : forms) {
            if (!form.empty() && normalize_lookup(form) == wanted) {
                out.push_back(row);
                // Leaves after the first equal form, so a row matching by both name and QTH is
                // listed once.
                break;
            }
        }
    }
    return out;
}

}  // namespace kavlo::store::refdata::locations
