/*
 * Carries a contest's and its categories' `regional` settings from rule check to submission text.
 * `validate` refuses a malformed section when a rule is checked, and the other functions rely on
 * that: they index keys and convert values without asking again. `Rows` turns the settings into
 * lookup tables once and then marks each working row (exclusion, points, multiplier, area, window
 * scope). `highest` weighs those marks to keep one contact per duplicate key, and `finish` tests
 * the valid contacts against the category's minimums. `check_context` judges what the entrant
 * declared and returns problems as texts, while `submission_info` runs it again and refuses on any
 * problem before it adds comment text.
 */
#include "contest/profiles/regional.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "contest/profiles/profiles.h"
#include "contest/rules/calendar.h"
#include "contest/rules/document_access.h"
#include "contest/rules/field_text.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/code_set.h"
#include "contest/scoring/exchange.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/tagged_region.h"
#include "contest/scoring/text_hash.h"
#include "store/kit/text.h"

namespace kavlo::contest::regional {
namespace {

namespace text = store::kit::text;

using detail::fail;
using detail::flag_true;
using detail::integer_in;
using detail::str;
using detail::text_of;
using detail::trimmed_upper;

using detail::member;
bool blank(std::string_view s) { return text::trim(s).empty(); }
// The texts of a JSON list as a set. A null pointer or a value that is no array gives an empty
// set, and elements that are not text are skipped, so callers can pass an optional member straight
// in.
std::unordered_set<std::string> text_set(const Document* list) {
    std::unordered_set<std::string> out;
    if (list == nullptr || !list->is_array()) return out;
    out.reserve(list->size());
    for (const Document& v : *list) {
        if (v.is_string()) out.insert(str(v));
    }
    return out;
}
// The same reading as `text_set`, but into a `CodeSet`, which the per-contact lookups query with a
// string view instead of building a string for each row.
CodeSet code_set(const Document* list) {
    CodeSet out;
    if (list == nullptr || !list->is_array()) return out;
    out.reserve(list->size());
    for (const Document& v : *list) {
        if (v.is_string()) out.insert(v.get_ref<const std::string&>());
    }
    return out;
}
// An owned copy of entry `i`'s value for `key`. An absent value and one of another kind both come
// back as empty text, so callers cannot tell the two apart.
std::string entry_value(const Entries& entries, std::size_t i, Key key) {
    const ValueView v = entries.get(i, key);
    return v.kind == ValueView::Kind::text ? std::string(v.text) : std::string();
}

// The `kind` values `validate` accepts for an entry set. A new kind needs an entry here and a
// rule: either in the overlap loop of `check_context`, where a kind not named falls into the
// band-by-band comparison, or in the category options, and then it must also stand in
// `PROFILE_SET_KINDS`.
constexpr std::string_view ENTRY_SET_KINDS[] = {"disjoint",   "hf_vu",          "sections",
                                                "singles_up", "modes_disjoint", "akita"};
// The entry-set kinds whose pair rules are the category options' (category_options.h).
constexpr std::string_view PROFILE_SET_KINDS[] = {"singles_up", "modes_disjoint", "akita"};

// Accepts 1 to 40 characters: a lower-case ASCII letter first, then lower-case letters, digits or
// underscores. "junior_birthdate" passes; "2nd_op" and "Club" do not. The emptiness test comes
// first because `s[0]` is read after it.
bool identifier(const std::string& s) {
    if (s.empty() || s.size() > 40 || !(s[0] >= 'a' && s[0] <= 'z')) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

// A band name as megahertz: plain digits are MHz and a trailing "G" multiplies by 1000, so "430"
// gives 430 and "1.2G" gives 1200. nullopt for a name that is not a plain decimal number.
std::optional<double> band_megahertz(std::string_view band) {
    double scale = 1;
    if (band.ends_with("G")) {
        band.remove_suffix(1);
        scale = 1000;
    }
    // Runs after the "G" is cut off, so a lone "G" ends here as empty. A point at either end is
    // refused too: ".5" and "7." are no bands.
    if (band.empty() || band.front() == '.' || band.back() == '.') return std::nullopt;
    bool dot = false;
    for (char c : band) {
        // Only the first point is let through. A second one falls to the next branch, where it is
        // no digit, so "1.2.3" gives nullopt. `std::stod` below therefore sees nothing but digits
        // with at most one inner point, and cannot stop halfway through the text.
        if (c == '.' && !dot) {
            dot = true;
        } else if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    return std::stod(std::string(band)) * scale;
}

// Splits a typed band list at commas, ideographic commas and white space, keeping order and
// repeats. "7, 14、21" gives "7", "14", "21".
std::vector<std::string> bands_value(std::string_view value) {
    std::vector<std::string> out;
    std::string piece;
    std::size_t pos = 0;
    while (pos < value.size()) {
        // Reads whole code points, not bytes, because the ideographic comma takes several bytes in
        // UTF-8.
        const char32_t cp = text::next_code_point(value, pos);
        if (cp == U',' || cp == U'、' || text::is_space(cp)) {
            // Adjacent separators, such as the comma and space in "7, 14", produce no empty band.
            // The `clear` after it is needed because a moved-from string has no specified content.
            if (!piece.empty()) out.push_back(std::move(piece));
            piece.clear();
        } else {
            text::append_utf8(piece, cp);
        }
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

// Checks the event's `regional` object, then that of each category, then hands over to the
// profile's own checks. It stops at the first fault by failing with its message. The later
// functions depend on the types and sizes established here, so loosening a check means looking at
// the code that reads the value.
void validate(const Document& event) {
    static const Document EMPTY = Document::object();
    const Document* given = member(&event, "regional");
    // An event without the section is checked as an empty object, which passes: every setting is
    // optional.
    const Document& r = given != nullptr ? *given : EMPTY;
    // Only the known keys, in an object.
    {
        bool ok = r.is_object();
        static constexpr std::string_view KEYS[] = {"local_codes",
                                                    "declarations",
                                                    "entry_set",
                                                    "cw_award",
                                                    "sent_scope",
                                                    "checklog_code",
                                                    "club_sent_codes",
                                                    "missing_exchange",
                                                    "base_call_duplicates",
                                                    "outside_category_checklog",
                                                    "profile",
                                                    "local_a",
                                                    "local_b",
                                                    "postal_codes",
                                                    "checklog_prefixes"};
        // For a value that is no object the loop starts at the end, because `key()` may only be
        // called on an object's iterator.
        for (auto it = ok ? r.begin() : r.end(); ok && it != r.end(); ++it)
            ok = std::find(std::begin(KEYS), std::end(KEYS), it.key()) != std::end(KEYS);
        if (!ok) fail("地域大会拡張 の項目が不足、または未対応です。");
    }
    // The yes/no flags.
    if (const Document* v = member(&r, "cw_award"); v && !v->is_boolean()) fail("電信表彰指定は真偽値です。");
    if (const Document* v = member(&r, "outside_category_checklog"); v && !v->is_boolean())
        fail("種目外チェックログ指定は真偽値です。");
    if (const Document* v = member(&r, "base_call_duplicates"); v && !v->is_boolean())
        fail("基本コール重複指定は真偽値です。");
    // A sent-number scope is "window".
    if (const Document* v = member(&r, "sent_scope"); v && !(*v == "window"))
        fail("送信番号の区間指定が不正です。");
    // A check-log code: 1-40 characters.
    if (const Document* v = member(&r, "checklog_code")) {
        // The text test must come first, as `str` is read right after it. The size is in bytes,
        // which equals characters here since only ASCII capitals, digits, "_" and "-" pass.
        const bool ok = v->is_string() && !str(*v).empty() && str(*v).size() <= 40 &&
                        std::all_of(str(*v).begin(), str(*v).end(), [](char c) {
                            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
                        });
        if (!ok) fail("チェックログコードが不正です。");
    }
    // The code lists: distinct non-blank texts, at most 10000.
    if (const Document* v = member(&r, "local_codes")) lists(*v, "管内番号", 10000);
    if (const Document* v = member(&r, "club_sent_codes")) lists(*v, "クラブ対抗運用地番号", 10000);
    // Declarations: at most 50, each an identifier with a one-line label.
    const Document* declarations = member(&r, "declarations");
    if (declarations != nullptr) {
        if (!declarations->is_object() || declarations->size() > 50) fail("追加申告の定義が不正です。");
        for (auto it = declarations->begin(); it != declarations->end(); ++it) {
            const Document& label = it.value();
            // A label may hold no line break or angle bracket. `submission_info` writes it in
            // front of the declared value as "label: value", and `check_context` uses it when it
            // reports on that declaration.
            if (!identifier(it.key()) || !label.is_string() || blank(str(label)) ||
                str(label).find_first_of("\r\n<>") != std::string::npos)
                fail("追加申告の表記が不正です。");
        }
    }
    // An entry set: at most 10 categories of a known kind.
    if (const Document* set = member(&r, "entry_set")) {
        // Must stay ahead of the reads below: `operator[]` on a const object requires the key to
        // exist.
        keys(*set, {"max", "kind"}, "複数提出");
        const Document& kind = (*set)["kind"];
        if (!integer_in((*set)["max"], 1, 10) || !kind.is_string() ||
            std::find(std::begin(ENTRY_SET_KINDS), std::end(ENTRY_SET_KINDS), str(kind)) ==
                std::end(ENTRY_SET_KINDS))
            fail("複数提出条件が不正です。");
    }
    // Each category's own regional section:
    for (const Document& c : event["categories"]) {
        // `categories` is read without a test, so the event must already have it. As with the
        // event, a category without a `regional` object counts as an empty one.
        const Document* given_c = member(&c, "regional");
        const Document& cr = given_c != nullptr ? *given_c : EMPTY;
        // only the known keys;
        {
            static constexpr std::string_view KEYS[] = {"quotas",
                                                        "section",
                                                        "junior_since",
                                                        "min_operators",
                                                        "multiplier_map",
                                                        "points_by_code",
                                                        "multiplier_codes",
                                                        "same_sent_region",
                                                        "required_band_groups",
                                                        "required_declarations",
                                                        "half_only",
                                                        "age_output",
                                                        "band_minima",
                                                        "entry_group",
                                                        "license_output",
                                                        "selected_bands",
                                                        "birthdate_output",
                                                        "operator_assignments"};
            bool ok = cr.is_object();
            for (auto it = ok ? cr.begin() : cr.end(); ok && it != cr.end(); ++it)
                ok = std::find(std::begin(KEYS), std::end(KEYS), it.key()) != std::end(KEYS);
            if (!ok) fail("部門地域拡張 の項目が不足、または未対応です。");
        }
        // a junior start date, with the junior birth date declared;
        if (const Document* since = member(&cr, "junior_since")) {
            // The licence-date wording is the one the qualification dates share.
            try {
                // The empty message is never shown: the handler below replaces it, as it does the
                // message of a text that is no date.
                if (!since->is_string()) fail("");
                tagged_region::date(str(*since));
            } catch (const std::invalid_argument&) {
                fail("局免許年月日はYYYY-MM-DDで入力してください。");
            }
            // `check_context` takes the birth date from the declaration with exactly this id, so a
            // junior limit without it could never be applied.
            if (member(declarations, "junior_birthdate") == nullptr) fail("ジュニア申告欄が必要です。");
        }
        // the same-sent-region flag;
        if (const Document* v = member(&cr, "same_sent_region"); v && !v->is_boolean())
            fail("同一送信地域条件は真偽値です。");
        // a named section;
        if (const Document* v = member(&cr, "section"); v && (!v->is_string() || blank(str(*v))))
            fail("提出区分が不正です。");
        // required declarations the event defines;
        if (const Document* req = member(&cr, "required_declarations")) {
            lists(*req, "必要な追加申告");
            for (const Document& id : *req) {
                // Each required id must be a key of the event's `declarations`, because that is
                // where `check_context` and `submission_info` find the label for it.
                if (member(declarations, str(id)) == nullptr) fail("未定義の追加申告です。");
            }
        }
        // at least 1-1000 operators;
        if (const Document* v = member(&cr, "min_operators"); v && !integer_in(*v, 1, 1000))
            fail("実交信運用者数が不正です。");
        // code maps from a non-empty code to a points number or multiplier;
        for (std::string_view key : {"multiplier_map", "points_by_code"}) {
            // Both maps go from a code to a value and share the shape checks; only the value
            // differs, a number for points and non-blank text for a multiplier. An empty map is
            // refused, so a category that needs none leaves the key out.
            const Document* map = member(&cr, key);
            if (map == nullptr) continue;
            if (!map->is_object() || map->empty() || map->size() > 10000) fail("地域別対応表が不正です。");
            for (auto it = map->begin(); it != map->end(); ++it) {
                if (it.key().empty()) fail("対応表の番号が不正です。");
                if (key == "points_by_code") {
                    number(it.value(), "地域別得点");
                } else if (!it.value().is_string() || blank(str(it.value()))) {
                    fail("マルチ変換先が不正です。");
                }
            }
        }
        // the multiplier codes;
        if (const Document* v = member(&cr, "multiplier_codes")) lists(*v, "マルチ対象番号", 10000);
        // band groups of the category's bands;
        if (const Document* groups = member(&cr, "required_band_groups")) {
            if (!groups->is_array() || groups->size() > 30) fail("必須帯域群が不正です。");
            // The category's own bands, against which every group is measured.
            const std::unordered_set<std::string> bands = text_set(member(&c, "bands"));
            for (const Document& g : *groups) {
                lists(g, "必須帯域群");
                // The emptiness test is needed because `all_of` is true for an empty list. An
                // empty group could never be met: `finish` looks for any band of the group that
                // was worked and would find none.
                if (g.empty() || !std::all_of(g.begin(), g.end(),
                                              [&](const Document& b) { return bands.count(str(b)) > 0; }))
                    fail("必須帯域群は種目対象バンドから指定してください。");
            }
        }
        // quotas of stations from listed regions.
        if (const Document* quotas = member(&cr, "quotas")) {
            // The limit of 20 is more than a matter of taste: `finish` keeps one bit per quota in
            // a 32-bit mask, so more than 32 quotas would shift past its width.
            if (!quotas->is_array() || quotas->size() > 20) fail("地域別必要局数が不正です。");
            for (const Document& q : *quotas) {
                // Establishes that both compulsory keys exist before the const reads of `codes`
                // and `min_calls` below. `unless_sent_in` is the one optional key.
                bool ok = q.is_object() && q.contains("codes") && q.contains("min_calls");
                for (auto it = ok ? q.begin() : q.end(); ok && it != q.end(); ++it)
                    ok = it.key() == "codes" || it.key() == "min_calls" || it.key() == "unless_sent_in";
                if (!ok) fail("地域別必要局数 の項目が不足、または未対応です。");
                lists(q["codes"], "対象番号", 10000);
                if (const Document* unless = member(&q, "unless_sent_in"))
                    lists(*unless, "自局地域による最低局数免除", 10000);
                // Stored as a whole number of at least 1; `finish` reads it back as a 64-bit
                // integer without testing it.
                if (!integer_in(q["min_calls"], 1, 100000)) fail("必要局数が不正です。");
            }
        }
    }
    // Then the profile's checks.
    profiles::validate(event);
}

// The entry checks for one category, as a list of problems in a fixed order: profile and category
// options, required declarations, junior birth date, entry set. Most steps add their problem and
// go on, so the entrant sees several at once. Only the entry set ends early, where its later steps
// would have nothing sound to work on.
std::vector<std::string> check_context(const Document& event, const Document& category,
                                       const Document& context, const Document* rule) {
    std::vector<std::string> problems;
    // A whole check log has none.
    if (text_of(member(&context, "submission_mode")) == "checklog") return problems;
    // The profiles' problems come first.
    problems = profiles::check_context(event, category, context, rule);
    const Document* regional = member(&event, "regional");
    const Document* cr = member(&category, "regional");
    const Document* labels = member(regional, "declarations");
    const Document* declared = member(&context, "declarations");
    // Every required declaration filled in.
    if (const Document* req = member(cr, "required_declarations")) {
        for (const Document& id : *req) {
            const Document* value = member(declared, str(id));
            try {
                // A declaration that was not given is checked as empty text and so meets the same
                // refusal as one left blank. Each failure is caught by itself, so one bad
                // declaration does not hide the next.
                clean(value != nullptr ? *value : Document(""), text_of(member(labels, str(id))), true);
            } catch (const std::invalid_argument& e) {
                problems.push_back(e.what());
            }
        }
    }
    // A junior born between the start date and the first window.
    if (const Document* since = member(cr, "junior_since")) {
        const std::string birth = text_of(member(declared, "junior_birthdate"));
        // A blank birth date passes this step without a problem. Whether it must be filled in is
        // decided by `required_declarations` above.
        if (!blank(birth)) {
            try {
                const auto b = std::chrono::sys_days(tagged_region::date(text::trim(birth)));
                // The first ten characters of the first window's start, its YYYY-MM-DD part. The
                // event must have at least one window, since the element is read without a test.
                const std::string first = text_of(&event["windows"][0]["start"]).substr(0, 10);
                const auto low = std::chrono::sys_days(tagged_region::date(str(*since)));
                const auto high = std::chrono::sys_days(tagged_region::date(first));
                // Both ends belong to the period: born on `junior_since` itself or on the day of
                // the first window is still accepted. A date that cannot be read throws above and
                // is reported through the handler.
                if (b < low || b > high) problems.push_back("ジュニア申告の生年月日が対象期間外です。");
            } catch (const std::invalid_argument& e) {
                problems.push_back(e.what());
            }
        }
    }
    // An entry set: the ticked categories within the maximum, the current one among them, and no band
    // or section taken twice (the category options judge their own kinds).
    const Document* set = member(regional, "entry_set");
    if (set == nullptr) return problems;
    const Document* chosen = member(&context, "entry_categories");
    const std::string current = text_of(member(&category, "id"));
    {
        // The null test guards everything after it, and `max` was checked by `validate` to be 1 to
        // 10. When this fails, the loop below runs over an empty array and `chosen` is not
        // dereferenced.
        bool ok = chosen != nullptr && chosen->is_array() && !chosen->empty() &&
                  chosen->size() <= (*set)["max"].get<std::size_t>();
        std::unordered_set<std::string> seen;
        bool holds = false;
        for (const Document& id : ok ? *chosen : Document::array()) {
            // `insert` reports a repeat, so ticking the same category twice is refused like too
            // many categories.
            ok = ok && id.is_string() && seen.insert(str(id)).second;
            holds = holds || (id.is_string() && str(id) == current);
        }
        if (!ok || !holds) {
            problems.push_back("今回提出する全種目を選択し、上限と現在の種目を確認してください。");
            // Returns here because the steps below dereference `chosen` and read its ids as text,
            // which holds only after a passed check.
            return problems;
        }
    }
    // Points into `event`, which outlives this map.
    std::unordered_map<std::string, const Document*> by_id;
    for (const Document& c : event["categories"]) by_id.emplace(str(c["id"]), &c);
    for (const Document& id : *chosen) {
        // An unknown id ends the checks, which is what lets `by_id.at` below be called without a
        // handler.
        if (!by_id.count(str(id))) {
            problems.push_back("提出セットに未知の種目があります。");
            return problems;
        }
    }
    const std::string kind = str((*set)["kind"]);
    // These kinds were already judged by `profiles::check_context` at the top, so their overlap is
    // not tested a second time by the rule below.
    if (std::find(std::begin(PROFILE_SET_KINDS), std::end(PROFILE_SET_KINDS), kind) !=
        std::end(PROFILE_SET_KINDS))
        return problems;
    // What the categories seen so far occupy: sections, the words "HF" and "VU", or band names,
    // depending on the kind.
    std::set<std::string> taken;
    for (const Document& id : *chosen) {
        const Document& c = *by_id.at(str(id));
        std::set<std::string> group;
        if (kind == "sections") {
            // A category without a section contributes nothing and so cannot collide with another.
            if (const Document* s = member(member(&c, "regional"), "section")) group.insert(str(*s));
        } else {
            for (const Document& b : c["bands"]) {
                if (kind == "hf_vu") {
                    const std::optional<double> mhz = band_megahertz(str(b));
                    // Below 30 MHz is "HF", everything else "VU", including a band name that gives
                    // no number. Bands 7 and 14 make {HF}, 50 and 144 make {VU}, and the two may
                    // be entered together. A category with 28 and 50 makes {HF, VU} and collides
                    // with either.
                    group.insert(mhz && *mhz < 30 ? "HF" : "VU");
                } else {
                    group.insert(str(b));
                }
            }
        }
        // Tested before the category's own group is added, so it is compared with earlier
        // categories and not with itself. Each category that overlaps an earlier one adds the
        // message: three categories all on band 7 give it twice.
        if (std::any_of(group.begin(), group.end(), [&](const std::string& g) { return taken.count(g) > 0; }))
            problems.push_back(
                "提出する種目の帯域・区分が重複しています。実交信を分割しても併願できません。");
        taken.insert(group.begin(), group.end());
    }
    return problems;
}

// The settings of one event and category in the form the per-row calls need. Filled by the
// constructor and only read afterwards, so `prepare_row` does no JSON lookups.
struct Rows::Data {
    bool cw_award = false;
    bool outside_exclusion = true;  // "shiga" scores contacts between two outside stations
    CodeSet local_codes;            // looked up per contact by view
    CodeSet missing;                // looked up per contact by view: no text made
    std::unordered_map<std::string, Decimal> points_by_code;
    // Tells an absent list from an empty one. Without a list `regional_multi` is left untouched;
    // with an empty list every row is set to false.
    bool with_multiplier_codes = false;
    CodeSet multiplier_codes;
    std::unordered_map<std::string, std::string> multiplier_map;
    bool window_scope = false;
};

// Reads the settings into `Data`. Both documents must have passed `validate`: the map values are
// converted here without a type test. Nothing refers back to the documents afterwards except
// through the copies made here.
Rows::Rows(const Document& event, const Document& category) : data_(std::make_unique<Data>()) {
    Data& d = *data_;
    const Document* r = member(&event, "regional");
    const Document* cr = member(&category, "regional");
    d.cw_award = flag_true(member(r, "cw_award"));
    d.local_codes = code_set(member(r, "local_codes"));
    // The exclusion is on unless the profile is "shiga", but it has an effect only when the event
    // also lists `local_codes`, as `prepare_row` tests both.
    d.outside_exclusion = text_of(member(r, "profile")) != "shiga";
    d.missing = code_set(member(r, "missing_exchange"));
    if (const Document* p = member(cr, "points_by_code")) {
        for (auto it = p->begin(); it != p->end(); ++it)
            d.points_by_code.emplace(it.key(), decimal(it.value()));
    }
    if (const Document* m = member(cr, "multiplier_codes")) {
        d.with_multiplier_codes = true;
        d.multiplier_codes = code_set(m);
    }
    if (const Document* m = member(cr, "multiplier_map")) {
        for (auto it = m->begin(); it != m->end(); ++it) d.multiplier_map.emplace(it.key(), str(it.value()));
    }
    d.window_scope = text_of(member(r, "sent_scope")) == "window";
}
// Defined here and not in the header because `Data` is complete only in this file, and destroying
// or replacing it needs the full type. A moved-from `Rows` has no data and must not be asked about
// rows.
Rows::~Rows() = default;
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;

// Whether the received number is one of the event's `missing_exchange` texts, compared after
// trimming. False for a row without a received number.
bool Rows::missing_exchange(const WorkingRow& row) const {
    if (data_->missing.empty() || !row.exchange) return false;
    return data_->missing.contains(text::trim(*row.exchange));
}

// Applies the settings to one row, in place. The steps are independent: a row excluded as an
// outside pair still gets its points, multiplier flag, area and scope. The one failure is a CW
// report that is not three digits, and it throws before anything on the row has changed.
void Rows::prepare_row(WorkingRow& row, const Entries& entries,
                       const std::vector<EventWindow>& windows) const {
    const Data& d = *data_;
    static const std::string NONE;
    // Refers to the row's own text or to a static empty one, so no string is copied. The code
    // lookups below compare this text as it stands, without trimming.
    const std::string& raw = row.exchange ? *row.exchange : NONE;
    // The CW award: three-digit reports both ways.
    if (d.cw_award && row.mode.value_or("") == "CW") {
        const auto report = [](const std::string& v) {
            // First digit 1 to 5, the other two 1 to 9: "599" and "339" pass, while "59", "5NN"
            // and "590" do not.
            return v.size() == 3 && v[0] >= '1' && v[0] <= '5' && v[1] >= '1' && v[1] <= '9' && v[2] >= '1' &&
                   v[2] <= '9';
        };
        if (!report(entry_value(entries, row.entry, Key::rst_sent)) ||
            !report(entry_value(entries, row.entry, Key::rst_received)))
            fail("電信交信の実送受信RSTは3桁で確認してください。599を自動補完しません。");
    }
    // Two stations outside the listed codes do not count.
    if (d.outside_exclusion && d.local_codes.size() > 0) {
        // One text for every such row of the program (a log may hold many).
        static const std::string OUTSIDE_PAIR = std::string("管外同士の交信は対象外");
        // Either side is enough to keep the row: a sent region in `local_codes`, or a received
        // number in it. A row without a sent region rests on the received number alone.
        if (!(row.sent_region && d.local_codes.contains(*row.sent_region)) && !d.local_codes.contains(raw))
            row.excluded_reason = OUTSIDE_PAIR;
    }
    // Points by received code.
    if (const auto p = d.points_by_code.find(raw); p != d.points_by_code.end())
        row.computed_points = p->second;
    // Only the multiplier codes are multipliers.
    if (d.with_multiplier_codes) row.regional_multi = d.multiplier_codes.contains(raw);
    // The multiplier map renames the area.
    if (!d.multiplier_map.empty() && row.area) {
        // One lookup, not a chain: with A to B and B to C in the map, area A becomes B and stays
        // B. An area the map does not name is kept.
        if (const auto m = d.multiplier_map.find(*row.area); m != d.multiplier_map.end())
            row.area = m->second;
    }
    // A sent region counts within its window: the window's number, or "outside".
    if (d.window_scope) {
        std::string scope = "outside";
        const std::string band = row.band.value_or("");
        for (std::size_t k = 0; k < windows.size(); ++k) {
            // The first window that holds both time and band wins, numbered from 0, so a contact
            // in the second window gets "1". A row without a contest time matches no window and
            // stays "outside".
            if (row.contest_time && windows[k].holds(*row.contest_time, band)) {
                scope = std::to_string(k);
                break;
            }
        }
        row.annotations["_sent_region_scope"] = scope;
    }
}

// Tests the category's minimums after the rows are judged and appends what is lacking to
// `problems`. `valid` and `operated` hold indexes into `rows`. The rows themselves are not
// changed.
void finish(const Document& category, const WorkingRows& rows, const std::vector<std::size_t>& valid,
            const std::vector<std::size_t>& operated, const Entries& entries,
            std::vector<std::string>& problems) {
    const Document* cr = member(&category, "regional");
    if (cr == nullptr) return;
    // Each required band group with a valid contact.
    if (const Document* groups = member(cr, "required_band_groups")) {
        std::unordered_set<std::string> bands;
        for (std::size_t i : valid) bands.insert(rows[i].band.value_or(""));
        for (const Document& g : *groups) {
            // One worked band satisfies a whole group. With the groups [7, 14] and [50] and valid
            // contacts on 14 alone, the first is met and the second is reported as "50 MHz".
            if (std::any_of(g.begin(), g.end(), [&](const Document& b) { return bands.count(str(b)) > 0; }))
                continue;
            std::string joined;
            for (const Document& b : g) joined += (joined.empty() ? "" : ", ") + str(b);
            problems.push_back("必要な帯域群で有効交信がありません: " + joined + " MHz");
        }
    }
    // Every quota counts in one pass over the valid rows, each row's number trimmed and hashed once;
    // the problems come in quota order as before.
    if (const Document* quotas = member(cr, "quotas")) {
        // The running state of one quota, at the same position in `counted` as its definition has
        // in the list.
        struct Quota {
            bool waived = false;
            TextSet codes;                       // looked up by view: no text made per contact
            TextSet stations;                    // the base calls counted
            std::optional<std::string> failure;  // the first station that has no base call
        };
        std::vector<Quota> counted(quotas->size());
        std::uint32_t open = 0;  // bit n: the n-th quota is not waived
        for (std::size_t n = 0; n < quotas->size(); ++n) {
            const Document& q = (*quotas)[n];
            Quota& quota = counted[n];
            const std::unordered_set<std::string> unless = text_set(member(&q, "unless_sent_in"));
            // Waived only when every valid contact was sent from a region in `unless_sent_in`. One
            // contact from elsewhere, or without a sent region, keeps the quota. The test for no
            // valid contacts is needed because `all_of` over nothing is true and would waive it
            // for an empty log.
            quota.waived = !unless.empty() && !valid.empty() &&
                           std::all_of(valid.begin(), valid.end(), [&](std::size_t i) {
                               return rows[i].sent_region && unless.count(*rows[i].sent_region) > 0;
                           });
            if (quota.waived || !q["codes"].is_array()) continue;
            open |= std::uint32_t{1} << n;
            for (const Document& v : q["codes"]) {
                if (v.is_string()) quota.codes.insert(v.get_ref<const std::string&>());
            }
        }
        // When no quota has codes to look for, for instance because all are waived, the pass over
        // the contacts is skipped.
        if (std::any_of(counted.begin(), counted.end(), [](const Quota& q) { return q.codes.size() > 0; })) {
            // Which quotas' codes each valid row's number is among; the base call of a row that is
            // counts for each of them.
            for (const std::size_t i : valid) {
                const WorkingRow& row = rows[i];
                const std::string_view exchange = row.exchange ? text::trim(*row.exchange) : "";
                // Inside this loop the name means the bit mask and hides the JSON list of the same
                // name. A number found in the codes of quotas 0 and 2 gives binary 101.
                std::uint32_t quotas = 0;  // bit n: the n-th quota's codes hold it (20 quotas at most)
                for (std::size_t n = 0; n < counted.size(); ++n) {
                    if (counted[n].codes.contains(exchange)) quotas |= std::uint32_t{1} << n;
                }
                quotas &= open;
                // Leaves before the base call is worked out, so a call without one causes a
                // problem only when its contact would count for a quota.
                if (quotas == 0) continue;
                std::string base;  // the base call, or why there is none
                bool based = false;
                try {
                    // Worked out once per contact, however many quotas it counts for. On failure
                    // `base` carries the message instead, and `based` says which of the two it is.
                    base = base_call(row.call.value_or(""));
                    based = true;
                } catch (const std::invalid_argument& e) {
                    base = e.what();
                }
                for (std::size_t n = 0; n < counted.size(); ++n) {
                    Quota& quota = counted[n];
                    // Once a quota has a failure it takes no more stations, so the first message
                    // is the one kept.
                    if (quota.failure || (quotas >> n & 1U) == 0) continue;
                    if (based)
                        quota.stations.insert(base);
                    else
                        quota.failure = base;
                }
            }
        }
        // One problem at most for each quota: the failure if there was one, else the shortfall.
        // `stations` is a set, so contacts whose calls share a base call count once. With 10
        // needed and 7 stations found, the text names 7 and 10.
        for (std::size_t n = 0; n < counted.size(); ++n) {
            const Quota& quota = counted[n];
            if (quota.waived) continue;
            if (quota.failure) {
                problems.push_back(*quota.failure);
                continue;
            }
            const auto need = (*quotas)[n]["min_calls"].get<std::int64_t>();
            if (static_cast<std::int64_t>(quota.stations.size()) < need)
                problems.push_back("提出種目内の対象地域局との交信は " +
                                   std::to_string(quota.stations.size()) + " 局／必要 " +
                                   std::to_string(need) + " 局です。");
        }
    }
    // At least so many distinct real operators of the valid contacts.
    if (const Document* least = member(cr, "min_operators")) {
        // Names are compared trimmed and upper-cased, so "op1 " and "OP1" are one operator.
        std::unordered_set<std::string> names;
        bool missing = operated.empty();
        for (std::size_t i : operated) {
            const std::string name = trimmed_upper(entry_value(entries, rows[i].entry, Key::operator_name));
            if (name.empty()) missing = true;
            names.insert(name);
        }
        // A contact without an operator, or no contact at all, is reported in place of the count.
        // The empty name that then stands in the set therefore never takes part in the comparison
        // below.
        if (missing)
            problems.push_back("有効交信ごとの実運用者を交信情報画面で割り当ててください。");
        else if (static_cast<std::int64_t>(names.size()) < least->get<std::int64_t>())
            problems.push_back("実際に交信した運用者が最低 " + std::to_string(least->get<std::int64_t>()) +
                               " 人に届きません。名簿だけでは満たしません。");
    }
}

// Keeps the contact with the most points for each duplicate key and excludes the others. Needs
// `duplicate_key` set and `prepare_row` done, since the points that call may set override all
// others here. The first pass finds the winners and the second marks the rest, because a later row
// can still displace an earlier one.
void highest(const Document& rule, WorkingRows& rows) {
    const Document& eligible = rule["scoring"]["eligible"];
    const Document& p = rule["points"];
    const Decimal phone = decimal(p["phone"]), cw = decimal(p["cw"]), digital = decimal(p["digital"]);
    // The condition pointers refer into `rule`; their order is the rule's and matters below, where
    // the first match decides.
    std::vector<std::pair<const Document*, Decimal>> conditions;
    if (const Document* list = member(&rule, "conditions")) {
        for (const Document& entry : *list) conditions.emplace_back(&entry["when"], decimal(entry["points"]));
    }
    // The row of most points per duplicate key (the first at equal points).
    std::unordered_map<std::string, std::pair<std::size_t, Decimal>> kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        WorkingRow& row = rows[i];
        if (row.excluded_reason || row.event_error || !row.duplicate_key) continue;
        try {
            // What `matches` reads of the row. These four fields are trimmed and upper-cased for
            // the comparison only; the row keeps its own text.
            const auto values = [&row](std::string_view f) -> std::optional<std::string> {
                std::optional<std::string> v = row.field(f);
                if (v && (f == "call" || f == "band" || f == "mode" || f == "exchange"))
                    v = trimmed_upper(*v);
                return v;
            };
            if (!matches(eligible, values)) continue;
            std::optional<std::string> fam;
            // A family set on the row is taken as it is, and an empty one means the row has none.
            // The mode is consulted only when no family was set.
            if (row.mode_family) {
                if (!row.mode_family->empty()) fam = *row.mode_family;
            } else if (const auto f = family(row.mode.value_or(""))) {
                fam = std::string(*f);
            }
            // Points in rising precedence: the family's points or, if present, the uniform mode
            // points; then the first matching condition; then `computed_points`. For phone at 1, a
            // condition giving 3 and computed points of 5, the row counts 5.
            std::optional<Decimal> points;
            if (row.uniform_mode_points) {
                points = *row.uniform_mode_points;
            } else if (fam) {
                // Every family other than phone and CW takes the digital points.
                points = *fam == "phone" ? phone : *fam == "cw" ? cw : digital;
            }
            for (const auto& [when, value] : conditions) {
                if (matches(*when, values)) {
                    points = value;
                    break;
                }
            }
            if (row.computed_points) points = *row.computed_points;
            // A row that no step gave points does not compete for its key.
            if (!points) continue;
            const std::string& key = *row.duplicate_key;
            const auto it = kept.find(key);
            // Only strictly more points displace the row held, which keeps the earlier one at a
            // tie. Rows 4, 9 and 12 with 1, 3 and 3 points leave row 9 kept and exclude 4 and 12.
            if (it == kept.end())
                kept.emplace(key, std::pair(i, *points));
            else if (*points > it->second.second)
                it->second = {i, *points};
        } catch (const std::invalid_argument&) {
            // A row whose points cannot be worked out is passed over.
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        WorkingRow& row = rows[i];
        if (row.excluded_reason || row.event_error || !row.duplicate_key) continue;
        const auto it = kept.find(*row.duplicate_key);
        // Touches every open row of the key but the winner, including one that did not compete
        // above because it was not eligible or had no points. A key nobody won has no entry, and
        // its rows stay as they are.
        if (it != kept.end() && it->second.first != i)
            row.excluded_reason = "同局・同バンドの高得点交信を採用（同点は先頭）";
    }
}

// Returns `info` with the regional details appended to its `comments`, or unchanged when there is
// nothing to add. Throws when the entry checks still find problems, so no such text is produced
// for an incomplete entry.
Document submission_info(const Document& rule, const Document* context_given, const Document& info,
                         const Entries& entries) {
    const Document context =
        context_given != nullptr && context_given->is_object() ? *context_given : Document::object();
    // A whole check log adds no lines.
    if (text_of(member(&context, "submission_mode")) == "checklog") return info;
    const Document* event = member(&rule, "event");
    if (event == nullptr) return info;
    const Document empty = Document::object();
    // Stands in while no category is chosen or found. It has no `regional` member, so the
    // category's lines below are left out, and the CW award compares against its address to see
    // whether a real category was found.
    const Document* category = &empty;
    if (member(&context, "category") != nullptr) {
        for (const Document& c : (*event)["categories"]) {
            if (c["id"] == context["category"]) category = &c;
        }
    }
    // The same checks the entrant saw, run again on the final context. All problems go into one
    // message, one per line.
    const std::vector<std::string> problems = check_context(*event, *category, context, &rule);
    if (!problems.empty()) {
        std::string joined;
        for (const std::string& p : problems) joined += (joined.empty() ? "" : "\n") + p;
        fail(joined);
    }
    // The declarations, the operators and the junior birth date as comment lines.
    const Document* regional = member(event, "regional");
    const Document* cr = member(category, "regional");
    const Document* labels = member(regional, "declarations");
    const Document* declared = member(&context, "declarations");
    std::vector<std::string> lines;
    if (const Document* req = member(cr, "required_declarations")) {
        for (const Document& id : *req)
            lines.push_back(text_of(member(labels, str(id))) + ": " + text_of(member(declared, str(id))));
    }
    if (member(cr, "min_operators") != nullptr) {
        // Lists every entry of the log in its order, not only the valid contacts, as date, time,
        // band, call and operator.
        std::string items;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::string op = entry_value(entries, i, Key::operator_name);
            // A contact without an operator is still listed, marked as unassigned.
            if (blank(op)) op = "未割当";
            items += (items.empty() ? "" : "; ") + entry_value(entries, i, Key::date) + " " +
                     entry_value(entries, i, Key::time) + " " + entry_value(entries, i, Key::band) + "MHz " +
                     entry_value(entries, i, Key::call) + "=" + op;
        }
        lines.push_back("交信担当: " + items);
    }
    if (member(cr, "junior_since") != nullptr) {
        const std::string birth = text_of(member(declared, "junior_birthdate"));
        if (!blank(birth)) lines.push_back("ジュニア部門 生年月日: " + birth);
    }
    // The CW award: the CW-only score of an individual station.
    if (flag_true(member(regional, "cw_award")) &&
        text_of(member(&context, "station_type")) == "individual" && category != &empty) {
        // The log cut down to its CW contacts. The mode is the one `working_values` gives under
        // the event's rules, not the text as typed.
        Entries cw;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto [band, mode] =
                working_values(*event, entry_value(entries, i, Key::band), entry_value(entries, i, Key::mode),
                               entry_value(entries, i, Key::contest_band));
            if (mode == "CW") cw.push_back(entries.at(i));
        }
        if (!cw.empty()) {
            // Scored on a copy of the rule because the chosen category's minimum bands and calls
            // are set to 0 for this run: they are meant for the whole log, and the CW part is
            // smaller. The caller's rule stays as it was.
            Document copy = rule;
            for (Document& c : copy["event"]["categories"]) {
                if (c["id"] == context["category"]) {
                    c["min_bands"] = 0;
                    c["min_calls"] = 0;
                }
            }
            const Score s = score(copy, cw, &context);
            // A line is written only if scoring gave a total and at least one CW contact was
            // eligible; otherwise the award is silently left out.
            const bool any = std::any_of(s.rows.begin(), s.rows.end(),
                                         [](const ScoreRow& r) { return r.eligible.value_or(false); });
            if (s.total && any)
                lines.push_back("電信部門: CWのみ " + s.points.to_string() + "点 × " +
                                std::to_string(s.multi1) + "マルチ = " + s.total->to_string() +
                                "点（主催審査前）");
        }
    }
    if (lines.empty()) return info;
    Document out = info;
    // Starts from the comments already in `info`, so the entrant's own text stays in front.
    std::string comments = text_of(member(&info, "comments"));
    // Joined with single spaces into one run of text, with no line breaks between the parts.
    for (const std::string& l : lines) comments += (comments.empty() ? "" : " ") + l;
    out["comments"] = comments;
    return out;
}

}  // namespace kavlo::contest::regional
