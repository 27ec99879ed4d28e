/*
 * Validates the event part of a contest rule, stopping at the first failing check with its
 * message, and converts window date-times to and from minutes since 1970. validate_event goes
 * through the event in a fixed order: key set, entry conditions, exchange, submission, closed
 * lists, windows, then each category. Submission is checked before the windows, so it reads their
 * bands leniently, while the categories get the parsed windows and share the id and code sets that
 * reveal duplicates. Sections with validators of their own are reached through section_checks().
 * event_windows reads without checking and needs an event that validate_event has accepted.
 */
#include "contest/rules/event_section.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "contest/rules/calendar.h"
#include "contest/rules/document_access.h"
#include "contest/rules/section_checks.h"
#include "contest/rules/timing_section.h"
#include "store/kit/dates.h"
#include "store/kit/text.h"

namespace kavlo::contest {
namespace {

namespace text = store::kit::text;
namespace dates = store::kit::dates;

using detail::fail;
using detail::integer_in;
using detail::is_text;
using detail::one_of;
using detail::str;

bool blank(std::string_view s) { return text::trim(s).empty(); }
using detail::member;

// An entry-condition sub-section or key: its check, or the refusal when there is none.
void section(std::string_view key, const Document& event, const Document& owner) {
    // A key registered with an empty validator is treated like a missing one, so a section that
    // cannot be checked is refused by name instead of passing unchecked.
    const auto& conditions = section_checks().conditions;
    const auto it = conditions.find(key);
    if (it == conditions.end() || !it->second) fail(std::string(NOT_YET_MESSAGE) + std::string(key));
    it->second(event, owner);
}

// Exact key set: the required keys and any of the optional ones.
void key_set(const Document& value, std::initializer_list<std::string_view> required,
             std::initializer_list<std::string_view> optional, std::string_view label) {
    // Each later test hangs on ok, so a value that is no object never reaches contains or the
    // iteration. Callers read the required keys with [] and no further presence test, so this
    // check has to run before those reads.
    bool ok = value.is_object();
    if (ok) {
        for (std::string_view k : required) ok = ok && value.contains(k);
        for (auto it = value.begin(); ok && it != value.end(); ++it) {
            const std::string_view k = it.key();
            ok = std::find(required.begin(), required.end(), k) != required.end() ||
                 std::find(optional.begin(), optional.end(), k) != optional.end();
        }
    }
    if (!ok) fail(std::string(label) + " の項目が不足、または未対応です。");
}

// Accepts 1 to 40 upper-case ASCII letters, digits, '_' and '-': "CW" passes, "cw" does not.
bool mode_key(std::string_view k) {
    if (k.empty() || k.size() > 40) return false;
    return std::all_of(k.begin(), k.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Shared by mode_groups and mode_confirmations. An empty map is refused, so a rule without such a
// mapping has to leave the key out.
void mode_map(const Document& map) {
    if (!map.is_object() || map.empty() || map.size() > 1000)
        fail("モード別条件は対応表で指定してください。");
    for (auto it = map.begin(); it != map.end(); ++it) {
        const Document& v = it.value();
        if (!mode_key(it.key()) || !v.is_string() || blank(str(v)) ||
            str(v).find_first_of("\r\n\t") != std::string::npos)
            fail("モード別条件の表記が不正です。");
    }
}

// A band label is digits with at most one decimal point, optionally followed by a unit. "1.2GHz"
// is cut to "1.2" and passes; "1.2.3" fails because the part after the first point still holds a
// point.
bool label_form(const Document& v) {
    if (!v.is_string()) return false;
    std::string_view s = str(v);
    for (std::string_view unit : {"GHz", "MHz", "G"}) {
        if (s.ends_with(unit)) {
            s.remove_suffix(unit.size());
            // Only one unit is removed: "7MHzG" becomes "7MHz", which then fails the digit test.
            break;
        }
    }
    const auto all_digits = [](std::string_view d) {
        // all_of is true for an empty range, so without the empty test "G", "7." and ".5" would
        // pass.
        return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::size_t dot = s.find('.');
    if (dot == std::string_view::npos) return all_digits(s);
    return all_digits(s.substr(0, dot)) && all_digits(s.substr(dot + 1));
}

// The allowed characters are all single-byte, so the limit of 80 bytes is also a limit of 80
// characters. Lower case is allowed here, unlike in mode_key.
bool id_form(const Document& v) {
    if (!v.is_string()) return false;
    const std::string& s = str(v);
    return !s.empty() && s.size() <= 80 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

// A submission code may hold non-ASCII text, so its limit of 80 goes by text::length instead of
// the byte size. Surrounding blanks lead to a refusal and are not trimmed away.
bool code_form(const Document& v) {
    if (!v.is_string()) return false;
    const std::string& s = str(v);
    if (blank(s) || text::trim(s) != s || text::length(s) > 80) return false;
    return std::none_of(s.begin(), s.end(), [](char c) {
        // Where char is signed, the bytes of non-ASCII characters are negative. Without the cast
        // they would compare below 0x20 and be refused as control characters.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || c == '<' || c == '>';
    });
}

// The window bands, as far as the windows can be read (a malformed value gives none).
std::vector<std::string> bands_of_windows(const Document& event) {
    // The submission check calls this before the windows are validated, so nothing about their
    // shape can be assumed. Malformed parts are skipped here and refused later by the window
    // checks. Each band is kept once, in order of first appearance.
    std::vector<std::string> out;
    const Document* windows = member(&event, "windows");
    if (windows == nullptr || !windows->is_array()) return out;
    for (const Document& w : *windows) {
        const Document* bands = member(&w, "bands");
        if (bands == nullptr || !bands->is_array()) continue;
        for (const Document& b : *bands) {
            if (b.is_string() && std::find(out.begin(), out.end(), str(b)) == out.end())
                out.push_back(str(b));
        }
    }
    return out;
}

// The event is needed for its window bands and for the club_entry validator. The values of zone,
// contest and instructions are tested last, so a fault in an optional key is reported before one
// in them.
void submission(const Document& event, const Document& s) {
    key_set(
        s, {"formats", "zone", "contest", "instructions"},
        {"order", "jarl_tx", "row_scope", "club_entry", "band_labels", "allowed_zones", "required_fields"},
        "提出条件");
    lists(s["formats"], "提出形式");
    if (const Document* labels = member(&s, "band_labels")) {
        const std::vector<std::string> window = bands_of_windows(event);
        bool ok = labels->is_object() && !labels->empty();
        // If labels is no object or is empty, ok is already false and the loop starts at end(), so
        // no key is read before the refusal.
        for (auto it = ok ? labels->begin() : labels->end(); ok && it != labels->end(); ++it)
            ok = std::find(window.begin(), window.end(), it.key()) != window.end();
        if (!ok) fail("提出バンド表記は大会対象バンドの対応表で指定してください。");
        for (auto it = labels->begin(); it != labels->end(); ++it) {
            if (!label_form(it.value())) fail("提出バンド表記が不正です。");
        }
        // Two scored bands must stay distinct once written out, and a band without a label is
        // written under its own name. With window bands "7" and "14" and the labels {"14": "7"},
        // band 7 enters "7" first, then the label of 14 collides and the rule is refused.
        std::unordered_set<std::string> written;
        for (const std::string& band : window) {
            const Document* label = member(labels, band);
            if (!written.insert(label ? str(*label) : band).second)
                fail("提出表記で別の採点バンドを統合できません。");
        }
    }
    if (const Document* zones = member(&s, "allowed_zones")) {
        lists(*zones, "提出時刻基準");
        // lists lets an empty array through, so emptiness is tested here. The candidates must also
        // include the section's own zone.
        bool ok = !zones->empty();
        bool holds_zone = false;
        for (const Document& z : *zones) {
            ok = ok && one_of(z, {"JST", "UTC"});
            holds_zone = holds_zone || z == s["zone"];
        }
        if (!ok || !holds_zone) fail("提出時刻基準の候補が不正です。");
    }
    if (const Document* scope = member(&s, "row_scope"); scope && !one_of(*scope, {"all", "category"}))
        fail("提出行の範囲が不正です。");
    if (s.contains("club_entry")) section("club_entry", event, s);
    if (const Document* order = member(&s, "order"); order && !one_of(*order, {"time", "band_time"}))
        fail("提出順が不正です。");
    if (const Document* tx = member(&s, "jarl_tx"); tx && !tx->is_boolean())
        fail("JARL系列出力の指定が不正です。");
    if (const Document* fields = member(&s, "required_fields")) {
        lists(*fields, "提出必須項目");
        for (const Document& f : *fields) {
            if (!one_of(f, {"age", "email", "opplace", "licensedate", "multioplist"}))
                fail("未対応の提出必須項目です。");
        }
    }
    // formats is already known to be a list of distinct texts, but it may still be empty, and at
    // least one format is demanded.
    bool ok = !s["formats"].empty();
    for (const Document& f : s["formats"])
        ok = ok && one_of(f, {"所定様式PDF", "zLog令和版CSV", "JARL R1.0", "JARL R2.1", "Cabrillo"});
    if (!ok || !one_of(s["zone"], {"JST", "UTC"}) || !is_text(s["contest"]) || !is_text(s["instructions"]))
        fail("提出条件が不正です。");
}

struct Window {
    // Both are minutes since 1970, with the end exclusive. Bands are left out because scoring
    // windows are compared with contest windows by time alone.
    std::int64_t start = 0, end = 0;
};

// The texts of a list, for look-ups (other elements are left out).
std::unordered_set<std::string_view> texts(const Document& list) {
    // The set holds views into the strings of list, so it may be used only while that document
    // lives unchanged. Elements that are no text are dropped because some callers run before lists
    // has checked the same array.
    std::unordered_set<std::string_view> out;
    if (!list.is_array()) return out;
    out.reserve(list.size());
    for (const Document& v : list) {
        if (v.is_string()) out.insert(str(v));
    }
    return out;
}

// windows, all_ids and exchange_codes are only read, while ids and codes grow from call to call,
// so a duplicate is found at the second category that carries it. Several optional keys are
// checked before the bands and modes they refer to have passed lists, which is why those checks
// test for an array themselves.
void category(const Document& event, const Document& c, const std::vector<Window>& windows,
              const std::unordered_set<std::string>& all_ids, std::unordered_set<std::string>& ids,
              std::set<std::pair<std::string, std::string>>& codes, bool iburi,
              const std::unordered_set<std::string_view>* exchange_codes) {
    // The category's key set.
    key_set(c,
            {"id", "name", "bands", "modes", "max_power", "min_bands", "max_bands", "min_calls",
             "required_flags"},
            {"operator",
             "station_types",
             "location_group",
             "submission_code",
             "operator_list_format",
             "operators_in_comments",
             "mo_operators_in_comments",
             "operation_bands",
             "participation",
             "fallback_category",
             "excluded_band_subsets",
             "sent_codes",
             "scoring_windows",
             "qualification",
             "power_by_band",
             "min_power_exclusive",
             "required_mode_families",
             "eligible",
             "timing",
             "regional"},
            "部門");
    // An operator-list format only with operators in the comments.
    if (const Document* f = member(&c, "operator_list_format")) {
        // Only a boolean true counts as set. A flag of another type reads as unset here, and the
        // type checks further down give it its own message if this check lets the category
        // through.
        const auto flag = [&c](std::string_view key) {
            const Document* v = member(&c, key);
            return v != nullptr && v->is_boolean() && v->get<bool>();
        };
        if (!one_of(*f, {"full", "calls"}) ||
            !(flag("operators_in_comments") || flag("mo_operators_in_comments")))
            fail("運用者一覧の形式指定が不正です。");
    }
    // A location group of the event's operating locations.
    if (const Document* g = member(&c, "location_group")) {
        // The group must be a key under operating_locations.groups of the event. That section,
        // when present, has already been through its validator before the categories are reached.
        const Document* groups = member(member(&event, "operating_locations"), "groups");
        if (!g->is_string() || member(groups, str(*g)) == nullptr) fail("部門の運用地グループが不正です。");
    }
    // A submission code the JARL file can encode.
    if (const Document* code = member(&c, "submission_code")) {
        if (!code_form(*code)) fail("提出部門コードが不正です。");
        // code_form allows non-ASCII characters, so whether the code can be written in CP932 needs
        // a test of its own.
        if (!text::cp932_encodable(str(*code)))
            fail("提出部門コードはJARL出力の文字コードで表現してください。");
    }
    // Station types among the event's entrant types.
    if (const Document* types = member(&c, "station_types")) {
        lists(*types, "部門の局種");
        const Document* allowed = member(member(&event, "entrant"), "station_types");
        // An event that names no entrant station types gives an empty set, and then every station
        // type of the category is refused.
        const auto entrant_types =
            allowed != nullptr ? texts(*allowed) : std::unordered_set<std::string_view>{};
        bool ok = !types->empty();
        for (const Document& t : *types) ok = ok && entrant_types.count(str(t)) > 0;
        if (!ok) fail("部門の局種は大会の参加局種から指定してください。");
    }
    // Operators in the comments: flags, checked by their sections.
    if (const Document* v = member(&c, "mo_operators_in_comments")) {
        if (!v->is_boolean()) fail("MO運用者の意見欄記載は真偽値です。");
        // The section runs whenever the flag is present, also when it is false.
        section("mo_operators_in_comments", event, c);
    }
    if (const Document* v = member(&c, "operators_in_comments")) {
        if (!v->is_boolean()) fail("運用者の意見欄記載は真偽値です。");
        section("operators_in_comments", event, c);
    }
    // The scored bands among the operation bands.
    if (const Document* ob = member(&c, "operation_bands")) {
        lists(*ob, "運用可能バンド");
        const auto operated = texts(*ob);
        bool ok = !ob->empty() && c["bands"].is_array();
        // c["bands"] has not passed lists yet, so each element is tested for text before str reads
        // it. The conditional expression yields a copy of the array that lives only as long as the
        // loop, so no view into b may be kept beyond it.
        for (const Document& b : ok ? c["bands"] : Document::array())
            ok = ok && b.is_string() && operated.count(str(b)) > 0;
        if (!ok) fail("採点バンドは運用可能バンドに含めてください。");
    }
    // Every mode ("*") alone, never with mode groups, family duplicates or required families.
    const Document& modes = c["modes"];
    // modes has not passed lists yet either: a value that is no array skips this block and is
    // refused further down. An empty required_mode_families does not conflict with "*".
    if (modes.is_array() && std::find(modes.begin(), modes.end(), Document("*")) != modes.end()) {
        const Document* groups = member(&event, "mode_groups");
        const Document* fields = member(&event, "duplicate_fields");
        const Document* families = member(&c, "required_mode_families");
        const bool by_family =
            fields != nullptr && fields->is_array() &&
            std::find(fields->begin(), fields->end(), Document("mode_family")) != fields->end();
        if (modes.size() != 1 || (groups && groups->is_object() && !groups->empty()) || by_family ||
            (families && families->is_array() && !families->empty()))
            fail("全許可モードはモード分類による部門・重複制限と併用できません。");
    }
    if (c.contains("participation")) section("participation", event, c);
    // A fallback category: another category of the event.
    if (const Document* fb = member(&c, "fallback_category")) {
        // all_ids is filled from all categories before the first one is checked, so a fallback may
        // name a category that comes later in the array; ids knows only those reached so far. A
        // category cannot fall back to itself.
        if (!fb->is_string() || *fb == c["id"] || all_ids.count(str(*fb)) == 0)
            fail("変更先の参加部門が不正です。");
    }
    // Excluded band subsets: 1 to 50, each of the category's bands.
    if (const Document* subsets = member(&c, "excluded_band_subsets")) {
        if (!subsets->is_array() || subsets->empty() || subsets->size() > 50)
            fail("除外するバンド構成は1～50件です。");
        const auto bands = texts(c["bands"]);
        for (const Document& group : *subsets) {
            lists(group, "除外バンド構成");
            // lists accepts an empty array, so an empty subset is caught here. With bands "7" and
            // "14", the subset ["7", "21"] is refused because "21" is not among them.
            bool ok = !group.empty() && c["bands"].is_array();
            for (const Document& b : group) ok = ok && bands.count(str(b)) > 0;
            if (!ok) fail("除外バンド構成は部門内のバンドを指定してください。");
        }
    }
    // Sent codes from the exchange's region dictionary.
    if (const Document* sent = member(&c, "sent_codes")) {
        // The limit is 10000 codes instead of the default 1000 of lists.
        lists(*sent, "自局の地域番号", 10000);
        // exchange_codes is null unless the exchange is one of the four region kinds, so
        // sent_codes together with any other exchange is refused.
        bool ok = exchange_codes != nullptr && !sent->empty();
        for (const Document& code : ok ? *sent : Document::array())
            ok = ok && exchange_codes->count(str(code)) > 0;
        if (!ok) fail("部門の自局番号は数字地域番号辞書から指定してください。");
    }
    // Scoring windows: 1 to 50, inside the contest windows, not overlapping.
    if (const Document* sw = member(&c, "scoring_windows")) {
        if (!sw->is_array() || sw->empty() || sw->size() > 50) fail("種目の採点時間枠は1～50件です。");
        std::vector<Window> periods;
        for (const Document& w : *sw) {
            key_set(w, {"start", "end"}, {}, "種目の採点時間枠");
            std::optional<std::int64_t> s, e;
            // Scoring windows need the strict stamp, whereas contest windows are read leniently:
            // "2024-5-3 9:00" is accepted for a contest window but not here.
            if (w["start"].is_string()) s = stamp(str(w["start"]));
            if (w["end"].is_string()) e = stamp(str(w["end"]));
            if (!s || !e) fail(std::string(STAMP_MESSAGE));
            // The whole period must lie inside a single contest window. With windows 0 to 60 and
            // 60 to 120, a period from 30 to 90 is refused; two adjoining windows are not joined.
            const bool inside = std::any_of(windows.begin(), windows.end(),
                                            [&](const Window& x) { return x.start <= *s && *e <= x.end; });
            if (*s >= *e || !inside) fail("種目の採点時間枠は大会の開催区間内で指定してください。");
            periods.push_back({*s, *e});
        }
        std::sort(periods.begin(), periods.end(), [](const Window& a, const Window& b) {
            return std::tie(a.start, a.end) < std::tie(b.start, b.end);
        });
        // Once sorted by start, an overlap between any two periods also shows between two
        // neighbours, so one pass is enough. Ends are exclusive: 0 to 60 followed by 60 to 120
        // passes, 0 to 61 followed by 60 to 120 does not.
        for (std::size_t k = 0; k + 1 < periods.size(); ++k) {
            if (periods[k].end > periods[k + 1].start) fail("種目の採点時間枠が重複しています。");
        }
    }
    // Qualification, and power by band: the category's bands, each above 0.
    if (c.contains("qualification")) section("qualification", event, c);
    if (const Document* pb = member(&c, "power_by_band")) {
        const auto bands = texts(c["bands"]);
        bool ok = pb->is_object() && !pb->empty() && c["bands"].is_array();
        // The map may leave out bands of the category, but it may not name a band that the
        // category lacks.
        for (auto it = ok ? pb->begin() : pb->end(); ok && it != pb->end(); ++it)
            ok = bands.count(it.key()) > 0;
        if (!ok) fail("バンド別電力上限が不正です。");
        for (auto it = pb->begin(); it != pb->end(); ++it) {
            number(it.value(), "バンド別電力");
            if (!(decimal(it.value()).sign() > 0)) fail("バンド別上限は0より大きい値です。");
        }
        section("power_by_band", event, c);
    }
    // A lower power bound (exclusive) below the maximum power.
    if (const Document* low = member(&c, "min_power_exclusive")) {
        number(*low, "電力下限");
        // With a null max_power there is no upper bound to compare. Equal bounds are refused,
        // since no power is both above 5 and at most 5. max_power is checked as a number already
        // here because its own check comes later.
        if (!c["max_power"].is_null()) {
            number(c["max_power"], "最大電力");
            if (!(decimal(*low) < decimal(c["max_power"]))) fail("電力区分の下限と上限が矛盾しています。");
        }
    }
    // Required mode families: cw, phone or digital.
    if (const Document* fam = member(&c, "required_mode_families")) {
        lists(*fam, "必要なモード分類");
        for (const Document& f : *fam) {
            if (!one_of(f, {"cw", "phone", "digital"})) fail("モード分類が不正です。");
        }
    }
    // Eligibility condition, timing, and the operator class SO or MO.
    if (const Document* e = member(&c, "eligible")) condition(*e, 0);
    if (const Document* t = member(&c, "timing")) validate_timing(*t);
    if (const Document* op = member(&c, "operator"); op && !one_of(*op, {"SO", "MO"}))
        fail("運用者区分が不正です。");
    // A unique id and a name that is not blank.
    if (!id_form(c["id"]) || !ids.insert(str(c["id"])).second || !c["name"].is_string() ||
        blank(str(c["name"])))
        fail("部門識別子・名称が不正です。");
    // Distinct submission codes (the id where none); under iburi, distinct code and name pairs.
    const Document* code = member(&c, "submission_code");
    // The id and name are known to be texts by now. A category without a code takes part with its
    // id, so outside iburi a category with the id "A1" clashes with another whose submission_code
    // is "A1".
    std::string public_code = code ? str(*code) : str(c["id"]);
    // Outside iburi the second half of the pair is empty, so the code alone must be unique. Under
    // iburi the code "X" with the names "a" and "b" makes two different pairs and passes.
    if (!codes.emplace(std::move(public_code), iburi ? str(c["name"]) : std::string()).second)
        fail("提出部門コードが重複しています。");
    // Bands, modes and flags; power and the band and call counts.
    lists(c["bands"], "bands");
    lists(c["modes"], "modes");
    lists(c["required_flags"], "required_flags");
    if (!c["max_power"].is_null()) number(c["max_power"], "最大電力");
    // The counts are checked before the comparison below reads them as integers. Equal minimum and
    // maximum band counts are accepted there.
    if (!integer_in(c["min_bands"], 0, 100000) || !integer_in(c["max_bands"], 0, 100000) ||
        !integer_in(c["min_calls"], 0, 100000))
        fail("最低交信数・バンド数が不正です。");
    if (c["min_bands"].get<std::int64_t>() > c["max_bands"].get<std::int64_t>())
        fail("最低バンド数が上限を超えています。");
}

}  // namespace

// An empty array passes, so callers that need at least one element test for it themselves. Texts
// are compared exactly, without trimming: "7" and " 7" count as two.
void lists(const Document& values, std::string_view label, std::size_t maximum) {
    bool ok = values.is_array() && values.size() <= maximum;
    if (ok) {
        std::unordered_set<std::string_view> seen;
        seen.reserve(values.size());
        for (const Document& v : values) {
            // str is applied only after is_string has held, and the views in seen stay valid
            // because values does not change during the loop.
            if (!v.is_string() || blank(str(v)) || !seen.insert(str(v)).second) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) fail(std::string(label) + "は重複のない文字列配列です。");
}

namespace {
std::optional<std::int64_t> minutes_of(int y, int mo, int d, int h, int mi) {
    // The date is verified first because the chrono conversion to sys_days does not reject a day
    // such as 30 February. The hour 24 is refused, so midnight at the end of a day is written as
    // 00:00 of the next.
    if (!dates::is_real_date(y, mo, d) || h > 23 || mi > 59) return std::nullopt;
    const std::chrono::sys_days day{std::chrono::year{y} / mo / d};
    // 1970-01-02 01:05 gives 1 * 1440 + 1 * 60 + 5 = 1505.
    return static_cast<std::int64_t>(day.time_since_epoch().count()) * 1440 + h * 60 + mi;
}

// Digits of 1 to `most` characters at pos, up to the stop character.
std::optional<int> digits_until(std::string_view s, std::size_t& pos, char stop, std::size_t least,
                                std::size_t most) {
    // The whole run of digits is counted, so a run longer than most is refused instead of cut, as
    // with a five-digit year. On success pos stands behind the stop character, or right behind the
    // digits when stop is '\0'. After a failure pos may already have moved, so parsing cannot
    // resume from it.
    const std::size_t begin = pos;
    while (pos < s.size() && dates::is_digit(s[pos])) ++pos;
    const std::size_t n = pos - begin;
    if (n < least || n > most) return std::nullopt;
    if (stop != '\0') {
        if (pos >= s.size() || s[pos] != stop) return std::nullopt;
    }
    const int value = dates::number(s, begin, n);
    if (stop != '\0') ++pos;
    return value;
}

std::optional<std::int64_t> read_stamp(std::string_view s, bool strict) {
    std::size_t pos = 0;
    // This is the least number of digits for month, day, hour and minute: "2024-5-3 9:05" passes
    // the lenient reading only, "2024-05-03 09:05" passes both.
    const std::size_t one = strict ? 2 : 1;
    const auto y = digits_until(s, pos, '-', 4, 4);
    if (!y) return std::nullopt;
    const auto mo = digits_until(s, pos, '-', one, 2);
    if (!mo) return std::nullopt;
    const auto d = digits_until(s, pos, '\0', one, 2);
    if (!d) return std::nullopt;
    const std::size_t blanks = pos;
    while (pos < s.size() && s[pos] == ' ') ++pos;
    // Date and time must be separated by at least one space, and in strict mode by exactly one. A
    // 'T' between them is refused in both modes.
    if (pos == blanks || (strict && pos != blanks + 1)) return std::nullopt;
    const auto h = digits_until(s, pos, ':', one, 2);
    if (!h) return std::nullopt;
    const auto mi = digits_until(s, pos, '\0', one, 2);
    // Requiring pos to be at the end refuses trailing text, such as seconds or a zone suffix.
    if (!mi || pos != s.size()) return std::nullopt;
    return minutes_of(*y, *mo, *d, *h, *mi);
}
}  // namespace

std::optional<std::int64_t> window_minutes(std::string_view s) { return read_stamp(s, false); }
std::optional<std::int64_t> stamp(std::string_view s) { return read_stamp(s, true); }

std::string stamp_text(std::int64_t minutes) {
    // Integer division truncates towards zero, so times before 1970 need rounding down by hand.
    // For -1 this gives -((1 + 1439) / 1440) = -1 day and a rest of 1439, which is 1969-12-31
    // 23:59; plain division would give day 0 and a negative rest.
    const std::int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
    const std::int64_t rest = minutes - days * 1440;
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(rest / 60), static_cast<int>(rest % 60));
    return out;
}

std::vector<EventWindow> event_windows(const Document& event) {
    std::vector<EventWindow> out;
    for (const Document& w : event.at("windows")) {
        // Both stamps are dereferenced without a test, which holds only for an event that
        // validate_event has accepted. The bands are copied into the result, so it does not depend
        // on the document afterwards.
        EventWindow read{*window_minutes(str(w["start"])), *window_minutes(str(w["end"])), {}};
        for (const Document& b : w["bands"]) read.bands.insert(str(b));
        out.push_back(std::move(read));
    }
    return out;
}

void validate_event(const Document& event) {
    // The event's key set.
    key_set(event,
            {"timezone", "windows", "categories", "required_flags", "duplicate_fields", "prefer", "special"},
            {"rule_view", "mode_groups", "mode_confirmations", "band_modes", "station_factor", "submission",
             "exchange", "regional", "entrant", "awards", "newcomer_claim", "power_by_operation",
             "operating_locations", "normalization", "band_choices"},
            "大会条件");
    // The rule view: its known keys, each a text of at most 5000 characters.
    if (const Document* view = member(&event, "rule_view")) {
        // This list is closed: a new display key has to be added here before a rule may use it.
        static constexpr std::string_view VIEW_KEYS[] = {"power",
                                                         "repeat",
                                                         "exchange",
                                                         "movement",
                                                         "frequency",
                                                         "call_method",
                                                         "counterparts",
                                                         "participants",
                                                         "restrictions",
                                                         "points_display",
                                                         "submission_notes",
                                                         "multipliers_display",
                                                         "submission_deadline"};
        bool ok = view->is_object() && !view->empty();
        for (auto it = ok ? view->begin() : view->end(); ok && it != view->end(); ++it)
            ok = std::find(std::begin(VIEW_KEYS), std::end(VIEW_KEYS), it.key()) != std::end(VIEW_KEYS);
        if (!ok) fail("ルール表示データの項目が不正です。");
        for (auto it = view->begin(); it != view->end(); ++it) {
            const Document& v = it.value();
            // Line breaks are allowed in these texts, unlike in the mode maps, but an embedded NUL
            // is refused. The limit goes by text::length, not by the byte size.
            if (!v.is_string() || blank(str(v)) || text::length(str(v)) > 5000 ||
                str(v).find('\0') != std::string::npos)
                fail("ルール表示データは5000文字以内の文字列です。");
        }
    }
    if (const Document* m = member(&event, "mode_groups")) mode_map(*m);
    if (const Document* m = member(&event, "mode_confirmations")) mode_map(*m);
    // Duplicates by mode group need the mode groups.
    const Document& fields = event["duplicate_fields"];
    // duplicate_fields passes lists only further down, so the array test has to guard this search.
    if (fields.is_array() &&
        std::find(fields.begin(), fields.end(), Document("mode_group")) != fields.end()) {
        const Document* groups = member(&event, "mode_groups");
        if (groups == nullptr || !groups->is_object() || groups->empty())
            fail("重複分類の対応表を指定してください。");
    }
    // The event-level entry conditions, each by its section.
    for (std::string_view key : {"newcomer_claim", "power_by_operation", "operating_locations", "entrant"}) {
        // At event level the event is its own owner, so the validator receives it for both
        // arguments. The order of the keys decides which message a rule with several faults gets.
        if (event.contains(key)) section(key, event, event);
    }
    // Station factor: the JARL Field Day one only.
    if (const Document* factor = member(&event, "station_factor")) {
        // A value that is no text compares unequal to the literal and is refused as well.
        if (!(*factor == "jarl_fd")) fail("未対応の局種係数です。");
        section("station_factor", event, event);
    }
    if (const Document* n = member(&event, "normalization")) validate_normalization(*n);
    // Band modes: each band a list of modes.
    if (const Document* bm = member(&event, "band_modes")) {
        if (!bm->is_object() || bm->empty()) fail("バンド別モードが不正です。");
        for (auto it = bm->begin(); it != bm->end(); ++it) {
            if (it.key().empty()) fail("バンドが不正です。");
            lists(it.value(), "バンド別モード");
        }
    }
    // The exchange and the in-contest awards.
    if (const Document* x = member(&event, "exchange")) section_checks().exchange(*x);
    if (event.contains("awards")) section("awards", event, event);
    if (const Document* s = member(&event, "submission")) submission(event, *s);
    // Time zone, preference and special scoring from their closed lists.
    if (!one_of(event["timezone"], {"JST", "UTC"}) || !one_of(event["prefer"], {"first", "cw", "highest"}) ||
        !one_of(event["special"], {"none", "wpx_prefix", "grid_distance"}))
        fail("未対応の大会条件です。");
    // Duplicate fields: call and band among the known fields.
    lists(event["required_flags"], "確認事項");
    lists(fields, "重複キー");
    {
        // call and band are both mandatory, the other fields optional: ["call", "mode_group"] is
        // refused because band is missing.
        bool call = false, band = false, ok = true;
        for (const Document& f : fields) {
            call = call || f == "call";
            band = band || f == "band";
            ok = ok && one_of(f, {"own", "band", "call", "my_grid", "his_grid", "mode_group", "mode_family"});
        }
        if (!call || !band || !ok) fail("重複キーが不正です。");
    }
    // Windows: 1 to 50, each start before its end.
    const Document& windows = event["windows"];
    if (!windows.is_array() || windows.empty() || windows.size() > 50) fail("開催区間は1～50件です。");
    std::vector<Window> read;
    for (const Document& w : windows) {
        key_set(w, {"start", "end", "bands"}, {}, "開催区間");
        // An empty band list passes here; EventWindow::holds takes it to mean every band.
        lists(w["bands"], "バンド");
        std::optional<std::int64_t> s, e;
        if (w["start"].is_string()) s = window_minutes(str(w["start"]));
        if (w["end"].is_string()) e = window_minutes(str(w["end"]));
        // A window whose start equals its end is refused too, since with an exclusive end it would
        // hold no time at all.
        if (!s || !e || *s >= *e) fail("開催区間の日時が不正です。開始以上・終了未満で扱います。");
        read.push_back({*s, *e});
    }
    // Categories: 1 to 1000.
    const Document& categories = event["categories"];
    if (!categories.is_array() || categories.empty() || categories.size() > 1000)
        fail("部門を指定してください。");
    if (event.contains("band_choices")) validate_choices(event);
    // Every category, with the ids and codes read across all of them.
    const Document* profile = member(member(&event, "regional"), "profile");
    const bool iburi = profile != nullptr && *profile == "iburi";
    std::unordered_set<std::string> all_ids;
    // This first pass gathers the ids so that fallback_category can point forward. Missing or
    // non-text ids are passed over here and refused by category.
    for (const Document& c : categories) {
        if (const Document* id = member(&c, "id"); id && id->is_string()) all_ids.insert(str(*id));
    }
    std::unordered_set<std::string> ids;
    std::set<std::pair<std::string, std::string>> codes;
    // The region codes that a category's sent codes are taken from, read once for all categories.
    std::optional<std::unordered_set<std::string_view>> exchange_codes;
    if (const Document* kind = member(member(&event, "exchange"), "kind");
        kind != nullptr &&
        one_of(*kind, {"numbered_region", "tagged_region", "literal_region", "postal_region"}))
        exchange_codes = texts(event["exchange"]["codes"]);
    for (const Document& c : categories)
        category(event, c, read, all_ids, ids, codes, iburi, exchange_codes ? &*exchange_codes : nullptr);
    // The regional section, by its profile.
    section_checks().regional(event);
}

}  // namespace kavlo::contest
