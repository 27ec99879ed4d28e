/*
 * Validates a rule's exchange section and uses it to turn the sent and received numbers of a
 * contact into the area, sent region and points its row is scored by. A section has to pass
 * `validate_exchange` first, because `ExchangeDecoder` reads its fields without checking them
 * again and builds look-up tables from them. `prepare` then runs once per row, branching on the
 * kind, writing its results into the row and its annotations, and failing with an operator-facing
 * message when a number doesn't fit. Later stages read those results back through `annotation` and
 * `text_annotation`.
 */
#include "contest/scoring/exchange.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/scoring/code_set.h"
#include "contest/scoring/tagged_region.h"
#include "contest/scoring/text_hash.h"
#include "store/kit/text.h"

namespace kavlo::contest {
namespace {

namespace text = store::kit::text;

using detail::digits_only;
using detail::fail;
using detail::member;
using detail::str;

// Accepts 1 to 8 characters, upper-case ASCII letters and digits only. Nothing is trimmed or
// folded, so "ab1" and "A 1" are both refused.
bool code_pattern(std::string_view s) {
    return !s.empty() && s.size() <= 8 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Text-list check that answers instead of failing (the kinds have messages of their own).
bool text_list(const Document& v, std::size_t least, std::size_t most) {
    // Both bounds are inclusive, and a non-array answers false before its elements are looked at.
    if (!v.is_array() || v.size() < least || v.size() > most) return false;
    CodeSet seen;  // up to 10,000 codes at every scoring run
    seen.reserve(v.size());
    for (const Document& e : v) {
        // The order matters: the type is tested before `str` reads the text. A failed insert means
        // the same text came earlier. Texts are compared untrimmed, so "12" and "12 " count as
        // different here.
        if (!e.is_string() || text::trim(str(e)).empty() || !seen.insert(str(e))) return false;
    }
    return true;
}

// codes of the numbered rule: 1 to 10000 distinct texts of 2 to 6 digits.
bool numbered_codes(const Document& codes) {
    // Runs first so that the digit test below only meets elements known to be strings.
    if (!text_list(codes, 1, 10000)) return false;
    return std::all_of(codes.begin(), codes.end(),
                       [](const Document& c) { return digits_only(str(c), 2, 6); });
}

// An absent value and a blank one both become empty text, so callers need a single test for "not
// entered".
std::string value_of(const std::optional<std::string>& v) {
    return v ? std::string(text::trim(*v)) : std::string();
}
// An entry's text value, trimmed.
std::string entry_value(const Entries& entries, std::size_t i, Key key) {
    return std::string(text::trim(entry_text_value(entries, i, key)));
}

// A number and its power letter, pulled apart: "1201H" gives number "1201" and letter 'H'.
struct Split {
    std::string number;
    char letter = 0;
};
// Digits of 2 to 6 (or the given most) followed by one of H, M, L, P; upper-cased.
std::optional<Split> power_form(const std::string& value, std::size_t most) {
    // Upper-casing comes first, so "12h" reads the same as "12H".
    const std::string up = text::ascii_upper(value);
    // Two digits and a letter are the shortest valid form; the guard also keeps `back` off an
    // empty text.
    if (up.size() < 3) return std::nullopt;
    const char letter = up.back();
    if (letter != 'H' && letter != 'M' && letter != 'L' && letter != 'P') return std::nullopt;
    std::string number = up.substr(0, up.size() - 1);
    // The digits are checked after the letter is cut off, so `most` counts digits only: with 3,
    // "120M" passes and "1201M" doesn't.
    if (!digits_only(number, 2, most)) return std::nullopt;
    return Split{std::move(number), letter};
}

// Tests the power letter against the declared maximum power. Only a lower bound is applied for
// each letter, so declaring more power than the letter needs is accepted.
void power_check(char letter, std::optional<double> power, double m_bound) {
    // With no declared power, or one that isn't finite, there is nothing to compare and the letter
    // stands.
    if (!power || !std::isfinite(*power)) return;
    const double bound = letter == 'H' ? 100.0 : letter == 'M' ? m_bound : letter == 'L' ? 5.0 : 0.0;
    // The power must exceed the bound, not just reach it: 'H' with 100 W fails and with 101 W
    // passes, while 'P' needs anything above 0. Written as a negated comparison against a strict
    // limit, so equality is a contradiction.
    if (!(*power > bound)) fail("送信番号の電力文字と申告した最大電力が矛盾しています。");
}

// Writing a key that is already present replaces its value.
void set(WorkingRow& row, const char* key, std::string value) { row.annotations[key] = std::move(value); }

}  // namespace

// The sent region lives in a field of its own, not in the annotation map, so its key is answered
// before the map is searched. Boolean annotations come back as the texts "True" and "False"; a
// missing key gives no value.
std::optional<std::string> annotation(const WorkingRow& row, std::string_view key) {
    if (key == SENT_REGION) return row.sent_region;
    const auto it = row.annotations.find(key);
    if (it == row.annotations.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::string(std::get<bool>(it->second) ? "True" : "False");
}

// The variant without a copy: the pointer leads into the row, so it must not be used after the row
// is gone or that value has been replaced. A boolean annotation gives null here, where
// `annotation` gives a text.
const std::string* text_annotation(const WorkingRow& row, std::string_view key) {
    if (key == SENT_REGION) return row.sent_region ? &*row.sent_region : nullptr;
    const auto it = row.annotations.find(key);
    return it == row.annotations.end() ? nullptr : std::get_if<std::string>(&it->second);
}

// Checks the section kind by kind and fails at the first broken rule. An absent or non-text kind
// is read as empty, matches none of the branches and ends up at the checks for the last kind.
void validate_exchange(const Document& s) {
    const std::string kind =
        s.is_object() && s.contains("kind") && s["kind"].is_string() ? str(s["kind"]) : "";
    // Kept as a lambda so the field is read only after the branch has checked that its keys are
    // present.
    const auto same_ok = [&s] { return s["same_sent_region"].is_boolean(); };
    if (kind == "postal_region") {
        keys(s, {"kind", "codes", "same_sent_region"}, "郵便番号・市郡区規則");
        lists(s["codes"], "県外番号", 10000);
        // Besides the two class names, entries are codes of 4 to 6 digits. Seven digits are left
        // out because the decoder takes a 7-digit number as a postal code.
        bool ok = same_ok();
        for (const Document& c : s["codes"])
            ok = ok && (c == "LOCAL" || c == "OUT" || digits_only(str(c), 4, 6));
        if (!ok) fail("県外市郡区辞書が不正です。");
        return;
    }
    if (kind == "tagged_region") {
        tagged_region::validate(s);
        return;
    }
    if (kind == "literal_region") {
        keys(s, {"kind", "codes", "same_sent_region", "region_map"}, "大会専用文字番号");
        lists(s["codes"], "大会専用番号", 10000);
        bool ok = !s["codes"].empty() && same_ok();
        // Views into the section's own strings, valid because the section isn't changed while it
        // is being checked.
        std::unordered_set<std::string_view> codes;
        for (const Document& c : s["codes"]) {
            ok = ok && code_pattern(str(c));
            codes.insert(str(c));
        }
        if (!ok) fail("大会専用文字番号が不正です。");
        const Document& map = s["region_map"];
        // `key` may only be called on an object's iterator, so for any other type the loop starts
        // at the end and the failure is reported below. The left side must be a listed code; the
        // right side need only have the form of a code, as it names a multiplier area rather than
        // a number sent on the air.
        bool map_ok = map.is_object();
        for (auto it = map_ok ? map.begin() : map.end(); map_ok && it != map.end(); ++it)
            map_ok = codes.count(it.key()) > 0 && it.value().is_string() && code_pattern(str(it.value()));
        if (!map_ok) fail("大会専用番号のマルチ対応が不正です。");
        return;
    }
    if (kind == "numbered_region") {
        keys(s, {"kind", "codes", "same_sent_region"}, "数字地域番号規則");
        if (!same_ok() || !numbered_codes(s["codes"])) fail("数字地域番号辞書が不正です。");
        return;
    }
    if (kind == "jarl_band_power") {
        // The keys are checked by hand here because two of them are optional: the three required
        // ones are looked for first, then the loop refuses unknown names.
        bool keys_ok =
            s.is_object() && s.contains("kind") && s.contains("same_sent_region") && s.contains("profiles");
        for (auto it = keys_ok ? s.begin() : s.end(); keys_ok && it != s.end(); ++it) {
            const std::string& k = it.key();
            keys_ok = k == "kind" || k == "same_sent_region" || k == "profiles" || k == "parent_regions" ||
                      k == "same_sent_region_across_profiles";
        }
        if (!keys_ok) fail("バンド別交換番号規則 の項目が不足、または未対応です。");
        if (const Document* across = member(&s, "same_sent_region_across_profiles");
            across && !across->is_boolean())
            fail("プロファイル共通送信地域の指定が不正です。");
        if (!same_ok()) fail("同一送信地域の指定が不正です。");
        const Document& profiles = s["profiles"];
        if (!profiles.is_array() || profiles.empty() || profiles.size() > 30)
            fail("交換番号プロファイルは1～30件です。");
        // These sets span all profiles: ids and bands must not recur from one profile to another,
        // while the codes are gathered for the parent check after the loop.
        std::unordered_set<std::string> ids, bands, all_codes;
        for (const Document& p : profiles) {
            bool pk = p.is_object();
            for (std::string_view k : {"id", "bands", "codes", "code_lengths", "m_threshold", "points"})
                pk = pk && p.contains(k);
            // Required keys were confirmed above; this pass turns away unknown ones, with
            // `power_letters` as the one optional extra.
            for (auto it = pk ? p.begin() : p.end(); pk && it != p.end(); ++it) {
                const std::string& k = it.key();
                pk = k == "id" || k == "bands" || k == "codes" || k == "code_lengths" || k == "m_threshold" ||
                     k == "points" || k == "power_letters";
            }
            if (!pk) fail("交換番号プロファイル の項目が不足、または未対応です。");
            if (const Document* letters = member(&p, "power_letters")) {
                lists(*letters, "電力文字");
                bool ok = !letters->empty();
                for (const Document& l : *letters) ok = ok && (l == "H" || l == "M" || l == "L" || l == "P");
                if (!ok) fail("電力文字が不正です。");
            }
            const Document& id = p["id"];
            const bool id_ok = id.is_string() && !str(id).empty() && str(id).size() <= 40 &&
                               std::all_of(str(id).begin(), str(id).end(), [](char c) {
                                   return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                               });
            // The id is added to the set only if its form is right, since the test on the left
            // decides first.
            if (!id_ok || !ids.insert(str(id)).second) fail("交換番号プロファイルIDが不正です。");
            lists(p["bands"], "対象バンド");
            bool bands_ok = !p["bands"].empty();
            std::vector<std::string> mine;
            for (const Document& b : p["bands"]) {
                // A band may belong to one profile only, because the decoder picks the profile by
                // band alone. The comparison is with earlier profiles; this profile's bands join
                // the set after the loop.
                bands_ok = bands_ok && bands.count(str(b)) == 0;
                mine.push_back(str(b));
            }
            if (!bands_ok) fail("交換番号の対象バンドが空か重複しています。");
            bands.insert(mine.begin(), mine.end());
            const Document& lengths = p["code_lengths"];
            std::unordered_set<std::int64_t> allowed;
            bool lengths_ok = lengths.is_array() && !lengths.empty();
            // A list that already failed is swapped for an empty array, so the body is skipped and
            // the check below reports it.
            for (const Document& n : lengths_ok ? lengths : Document::array()) {
                lengths_ok = lengths_ok && n.is_number_integer() && n.get<std::int64_t>() >= 2 &&
                             n.get<std::int64_t>() <= 6 && allowed.insert(n.get<std::int64_t>()).second;
            }
            if (!lengths_ok) fail("番号桁数は2～6の重複しない整数です。");
            bool codes_ok = numbered_codes(p["codes"]);
            for (const Document& c : codes_ok ? p["codes"] : Document::array()) {
                // Every code's length must be among the declared lengths: with lengths 2 and 4,
                // "12" and "1201" pass and "120101" fails.
                codes_ok = codes_ok && allowed.count(static_cast<std::int64_t>(str(c).size())) > 0;
                all_codes.insert(str(c));
            }
            if (!codes_ok) fail("地域番号辞書が不正です。");
            const Document& m = p["m_threshold"];
            if (!m.is_number() || m.is_boolean() || !(m.get<double>() == 10.0 || m.get<double>() == 20.0))
                fail("Mの電力境界は10W又は20Wです。");
            const Document& points = p["points"];
            if (!points.is_number() || points.is_boolean() || !std::isfinite(points.get<double>()) ||
                points.get<double>() < 0)
                fail("交信得点が不正です。");
        }
        // Both child and parent must be codes of some profile, not necessarily the same one, and a
        // parent has at most 3 digits. That matches the decoder, which treats a sent number of up
        // to 3 digits as its own parent.
        if (const Document* parents = member(&s, "parent_regions")) {
            bool ok = parents->is_object();
            for (auto it = ok ? parents->begin() : parents->end(); ok && it != parents->end(); ++it)
                ok = all_codes.count(it.key()) > 0 && it.value().is_string() &&
                     all_codes.count(str(it.value())) > 0 && str(it.value()).size() <= 3;
            if (!ok) fail("地域番号の親子対応が不正です。");
        }
        return;
    }
    // Reached by the remaining kind and by unrecognised ones, so a section of unknown kind with
    // other keys is stopped by the key check before its kind is named as unsupported.
    keys(s, {"kind", "regions", "same_sent_region"}, "交換番号規則");
    if (kind != "jarl_region_power" || !same_ok()) fail("未対応の交換番号規則です。");
    lists(s["regions"], "都府県地域番号");
    bool ok = !s["regions"].empty();
    // The limit of 3 digits agrees with the decoder's `power_form` call for this kind; a longer
    // code could never match a number.
    for (const Document& r : s["regions"]) ok = ok && digits_only(str(r), 2, 3);
    if (!ok) fail("都府県地域番号は2～3桁です。");
}

// The tables made once from the section and only read while rows are prepared. Which ones are
// filled depends on the kind: `tagged` alone, the profile tables with the parents, or the code
// list with the region map.
struct ExchangeDecoder::Data {
    const Document* section = nullptr;
    std::string kind;
    bool listed_kind = false;  // numbered_region or literal_region: a dictionary look-up per number
    CodeSet codes;             // codes or regions (looked up per contact)
    std::unordered_map<std::string, std::string> region_map;
    struct Profile {
        std::string id;
        CodeSet codes;
        std::unordered_set<std::size_t> lengths;
        // The permitted letters joined into one text, such as "HM", and searched by character.
        std::string letters;
        double m_threshold = 10;
        store::kit::Decimal points;
    };
    std::vector<Profile> profiles;
    // Maps a band to an index into `profiles`, not a pointer, because the vector may move its
    // elements as it grows.
    std::unordered_map<std::string, std::size_t> profile_of_band;
    std::unordered_map<std::string, std::string> parents;
    // Set when the section has a parent map, even an empty one, since short numbers are then still
    // annotated as their own parent.
    bool with_parents = false;
    bool across = false;
    std::unique_ptr<tagged_region::Tagged> tagged;
};

// Expects a section that has passed `validate_exchange`: reading a missing key from a const JSON
// object is undefined, and nothing is tested again here.
ExchangeDecoder::ExchangeDecoder(const Document& section) : data_(std::make_unique<Data>()) {
    Data& d = *data_;
    d.section = &section;
    d.kind = section["kind"].get<std::string>();
    if (d.kind == "tagged_region") {
        d.tagged = std::make_unique<tagged_region::Tagged>(section);
        return;
    }
    if (d.kind == "jarl_band_power") {
        for (const Document& p : section["profiles"]) {
            Data::Profile profile;
            profile.id = str(p["id"]);
            for (const Document& c : p["codes"]) profile.codes.insert(str(c));
            for (const Document& n : p["code_lengths"]) profile.lengths.insert(n.get<std::size_t>());
            if (const Document* letters = member(&p, "power_letters")) {
                for (const Document& l : *letters) profile.letters += str(l);
            } else {
                // A profile that doesn't restrict the letters accepts all four.
                profile.letters = "HMLP";
            }
            profile.m_threshold = p["m_threshold"].get<double>();
            profile.points = decimal(p["points"]);
            // The current size is the index this profile gets when it is pushed below, so the
            // bands must be entered before the push: the first profile's bands map to 0, the
            // second's to 1.
            for (const Document& b : p["bands"]) d.profile_of_band.emplace(str(b), d.profiles.size());
            d.profiles.push_back(std::move(profile));
        }
        if (const Document* parents = member(&section, "parent_regions")) {
            d.with_parents = true;
            for (auto it = parents->begin(); it != parents->end(); ++it)
                d.parents.emplace(it.key(), str(it.value()));
        }
        const Document* across = member(&section, "same_sent_region_across_profiles");
        d.across = across != nullptr && across->get<bool>();
        return;
    }
    d.listed_kind = d.kind == "numbered_region" || d.kind == "literal_region";
    // One kind keeps its dictionary under `regions`, the others under `codes`; both land in the
    // same set.
    const Document& list = d.kind == "jarl_region_power" ? section["regions"] : section["codes"];
    d.codes.reserve(list.size());
    for (const Document& c : list) d.codes.insert(str(c));
    if (d.kind == "literal_region") {
        for (auto it = section["region_map"].begin(); it != section["region_map"].end(); ++it)
            d.region_map.emplace(it.key(), str(it.value()));
    }
}

// Defaulted here, where `Data` is a complete type, because destroying it needs the full
// definition.
ExchangeDecoder::~ExchangeDecoder() = default;
// A moved-from decoder has no tables left and must not prepare rows until it is assigned again.
ExchangeDecoder::ExchangeDecoder(ExchangeDecoder&&) noexcept = default;
ExchangeDecoder& ExchangeDecoder::operator=(ExchangeDecoder&&) noexcept = default;

// The received number and helper area come from the row, the sent number from the entry the row
// points to. `power` is the declared maximum or nothing; `texts` may be null and is used by the
// listed kinds only.
void ExchangeDecoder::prepare(WorkingRow& row, const Entries& entries, std::optional<double> power,
                              EntryTexts* texts) const {
    const Data& d = *data_;
    if (d.tagged) {
        d.tagged->prepare(row, entries);
        return;
    }
    if (d.listed_kind) {
        prepare_listed(row, entries, texts);
        return;
    }
    const std::string received = value_of(row.exchange);
    const std::string sent = entry_value(entries, row.entry, Key::sent);
    const std::string area = value_of(row.area);
    if (d.kind == "postal_region") {
        // Sorts a number into a class: 7 digits give LOCAL, a listed code gives OUT. The class
        // names may stand in the dictionary, so they are excluded here; otherwise an operator
        // could enter the word itself as a number.
        const auto klass = [&d](const std::string& v) -> std::string {
            if (digits_only(v, 7, 7)) return "LOCAL";
            if (v != "LOCAL" && v != "OUT" && d.codes.contains(v)) return "OUT";
            fail("県内は郵便番号7桁、県外は運用市郡区番号を入力してください。");
        };
        // Called only to refuse an invalid received number; its class isn't needed.
        klass(received);
        const std::string sent_class = klass(sent);
        if (!area.empty() && area != received) fail("地域補助と実受信番号が一致しません。");
        // The received side keeps the full number while the sent side keeps only its class. A
        // contact with received 1234567 and a listed sent code 12345 gets area "1234567" and sent
        // region "OUT", with "12345" kept in the annotation.
        row.area = received;
        row.sent_region = sent_class;
        set(row, "_sent_region_scope", "postal");
        set(row, "_postal_sent", sent);
        return;
    }
    if (d.kind == "jarl_band_power") {
        // A row without a band is looked up as empty text.
        const auto found = d.profile_of_band.find(row.band.value_or(""));
        if (found == d.profile_of_band.end()) fail("このバンドの交換番号規則が未設定です。");
        const Data::Profile& p = d.profiles[found->second];
        // The letter, the digit count and the code must all suit the profile of this band, so a
        // number valid on one band can be refused on another.
        const auto read = [&p](const std::string& v, const char* label) {
            const std::optional<Split> s = power_form(v, 6);
            if (!s || p.letters.find(s->letter) == std::string::npos || !p.lengths.count(s->number.size()) ||
                !p.codes.contains(s->number))
                fail(std::string(label) + "の地域番号・桁数・電力文字を確認してください。");
            return *s;
        };
        const Split r = read(received, "受信番号");
        const Split s = read(sent, "送信番号");
        // The helper area is optional, but once filled in it must equal the received number
        // without its power letter.
        if (!area.empty() && area != r.number) fail("補助入力の地域と受信ナンバーの地域が一致しません。");
        // Only the sent letter is held against the declared power, as the other station's power
        // isn't known here. It runs before the row is written, so a refused row keeps its old
        // area.
        power_check(s.letter, power, p.m_threshold);
        row.area = r.number;
        // The region goes with a scope annotation: "shared" if regions count across profiles,
        // otherwise the profile's id, which tells equal numbers from different profiles apart.
        row.sent_region = s.number;
        set(row, "_sent_region_scope", d.across ? "shared" : p.id);
        row.computed_points = p.points;
        // A number of 2 or 3 digits is its own parent; a longer one is looked up, so "1201" mapped
        // to "12" is annotated "12". A longer number with no mapping gets no annotation.
        if (d.with_parents) {
            if (s.number.size() <= 3) {
                set(row, "_sent_parent", s.number);
            } else if (const auto parent = d.parents.find(s.number); parent != d.parents.end()) {
                set(row, "_sent_parent", parent->second);
            }
        }
        return;
    }
    // jarl_region_power
    const auto read = [&d](const std::string& v, const char* label) {
        const std::optional<Split> s = power_form(v, 3);
        if (!s || !d.codes.contains(s->number))
            fail(std::string(label) + "は有効な都府県地域番号＋H/M/L/Pを確認してください。");
        return *s;
    };
    const Split r = read(received, "受信番号");
    const Split s = read(sent, "送信番号");
    if (!area.empty() && area != r.number) fail("補助入力の地域と受信ナンバーの地域が一致しません。");
    row.area = r.number;
    row.sent_region = s.number;
    // The bound for 'M' is 20 W on band "50" and 10 W elsewhere: a declared 15 W with 'M' fails on
    // "50" and passes on the others.
    power_check(s.letter, power, row.band.value_or("") == "50" ? 20.0 : 10.0);
}

// The numbered and literal kinds, read where the texts lie: a dictionary look-up per number and no
// copy of a number but the sent one the row keeps.
void ExchangeDecoder::prepare_listed(WorkingRow& row, const Entries& entries, EntryTexts* texts) const {
    const Data& d = *data_;
    // A lasting empty string for the views below to refer to; a temporary in its place would leave
    // them dangling.
    static const std::string NONE;
    const std::string_view received = text::trim(row.exchange ? *row.exchange : NONE);
    const ValueView sent_value = entries.get(row.entry, Key::sent);
    // A value that isn't text counts as empty, and a validated dictionary holds no empty code, so
    // a missing sent number is refused below.
    const std::string_view sent =
        sent_value.kind == ValueView::Kind::text ? text::trim(sent_value.text) : std::string_view();
    const auto listed = [&d](std::string_view v, const char* label) {
        if (!d.codes.contains(v))
            fail(std::string(label) + "は大会専用辞書にある地域番号を入力してください（先頭0を保持）。");
    };
    listed(received, "受信番号");
    listed(sent, "送信番号");
    const std::string* mapped = nullptr;
    // The map is keyed by `std::string`, so a look-up needs a copy of the number; testing for an
    // empty map first spares the kinds without one that cost.
    if (!d.region_map.empty()) {
        if (const auto found = d.region_map.find(std::string(received)); found != d.region_map.end())
            mapped = &found->second;
    }
    const std::string_view multiplier_area = mapped != nullptr ? std::string_view(*mapped) : received;
    // This view points into `row.area`, so the comparison has to be finished before the area is
    // assigned below.
    const std::string_view area = text::trim(row.area ? *row.area : NONE);
    // The helper may hold either the number as received or the area it maps to: with "A1" mapped
    // to "B", both "A1" and "B" are accepted, and "B" is stored.
    if (!area.empty() && area != received && area != multiplier_area)
        fail("補助入力の地域と受信ナンバーの地域が一致しません。");
    // The received text itself where the row already holds it (no copy per row).
    if (mapped == nullptr && row.exchange && *row.exchange == received)
        row.area = row.exchange;
    else
        row.area = std::string(multiplier_area);
    // The shared text holds the whole stored value, so it can be used only if trimming removed
    // nothing, which equal lengths prove. Otherwise the trimmed text is copied.
    if (texts != nullptr && sent.size() == sent_value.text.size())
        row.sent_region = texts->text(row.entry, Key::sent);
    else
        row.sent_region = sent;
}

// For a single row: the decoder's tables are built and dropped on each call. To prepare many rows,
// construct one `ExchangeDecoder` and reuse it.
void prepare_exchange(const Document& section, WorkingRow& row, const Entries& entries,
                      std::optional<double> power) {
    ExchangeDecoder(section).prepare(row, entries, power);
}

std::vector<std::string> jarl_tx_ids(const Document& rule, const Document& category) {
    // The ids of the category's band-change limit; none, no TX column.
    std::vector<std::string> ids;
    // The nested calls walk down the path and end in null if a step is missing, which is then
    // treated like an empty list.
    const Document* list = member(member(member(&category, "timing"), "band_change"), "tx_ids");
    if (list == nullptr || !list->is_array() || list->empty()) return ids;
    // An id that isn't text becomes empty and is refused by the one-digit test below, so the count
    // of ids stays true to the list.
    for (const Document& id : *list) ids.push_back(id.is_string() ? str(id) : std::string());
    // Written only where the event's submission allows JARL transmitter ids.
    const Document* tx = member(member(member(&rule, "event"), "submission"), "jarl_tx");
    // A category with transmitter ids fails outright unless the flag is present and true, rather
    // than being written without its TX column.
    if (!(tx != nullptr && tx->is_boolean() && tx->get<bool>()))
        fail("この部門は送信系列の出力が必要です。JARL系列表記の指定がありません。");
    // At most two, each one digit (the limit already keeps them distinct).
    if (ids.size() > 2 ||
        std::any_of(ids.begin(), ids.end(), [](const std::string& id) { return !digits_only(id, 1, 1); }))
        fail("JARL出力の送信系列は異なる1桁数字を最大2種類指定してください。");
    return ids;
}

}  // namespace kavlo::contest
