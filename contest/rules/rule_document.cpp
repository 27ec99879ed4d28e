/*
 * Validates, reads, writes and labels rule documents. loads parses and then validates, dumps
 * validates and then writes, and both reach validate_rule, which settles the set of keys before it
 * reads members and stops at the first breach. The scoring and event sections exist in schema 2
 * alone and are handed to section_checks() and validate_event. Sort keys and labels are derived
 * without validating, so they tolerate missing or mistyped members. migrate_legacy builds on loads
 * to decide whether a local copy can give way to the shipped one.
 */
#include "contest/rules/rule_document.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/rules/section_checks.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"

namespace kavlo::contest {

namespace {

namespace json_text = store::kit::json_text;
namespace text = store::kit::text;
using store::kit::Decimal;

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
// Upper limit for points, the second multiplier's value, and extraction positions and lengths
// alike. The message in number spells it out, so the two must change together.
constexpr std::int64_t NUMBER_MAX = 100'000'000;

using detail::fail;
using detail::integer_in;
using detail::is_text;
using detail::one_of;
using detail::str;

bool is_integer(const Document& v) { return v.is_number_integer(); }  // signed or unsigned, never bool

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// An empty string passes; a CR, LF or tab refuses it.
bool one_line(const Document& v) {
    return v.is_string() && str(v).find_first_of("\r\n\t") == std::string::npos;
}

// The first character must be a letter or digit, so "a_1" passes and "_a1" does not. The length is
// counted in bytes, which equals characters here because only ASCII gets through the check below.
bool valid_id(const Document& v) {
    if (!v.is_string()) return false;
    const std::string& s = str(v);
    if (s.empty() || s.size() > 80) return false;
    const auto alnum = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (!alnum(s.front())) return false;
    return std::all_of(s.begin(), s.end(), [&](char c) { return alnum(c) || c == '_' || c == '-'; });
}

// `schema` equals 2 as a number (2.0 too), never as a boolean.
bool schema_is_two(const Document& rule) {
    const auto it = rule.find("schema");
    if (it == rule.end() || !it->is_number()) return false;
    return it->is_number_float() ? it->get<double>() == 2.0 : integer_in(*it, 2, 2);
}

// keys runs first so that the reads with [] below find their members; on a const document nlohmann
// requires the key to exist. start and length are checked for kind "whole" too.
void extraction_rule(const Document& rule) {
    keys(rule, {"when", "source", "kind", "start", "length"}, "抽出ルール");
    condition(rule["when"], 0);
    if (!one_of(rule["source"], {"exchange", "area", "prefix", "country", "continent"}) ||
        !one_of(rule["kind"], {"whole", "digits", "slice"})) {
        fail("未対応の抽出方法です。");
    }
    if (!integer_in(rule["start"], 0, NUMBER_MAX) || !integer_in(rule["length"], 1, NUMBER_MAX)) {
        fail("抽出位置・文字数が不正です。");
    }
}

void multi1(const Document& m) {
    // "rules" is an optional key, but once present its entries are checked whatever the kind is.
    const bool with_rules = m.is_object() && m.contains("rules");
    if (with_rules) {
        keys(m, {"kind", "start", "length", "per_band", "rules"}, "第一マルチ");
    } else {
        keys(m, {"kind", "start", "length", "per_band"}, "第一マルチ");
    }
    if (with_rules) {
        const Document& rules = m["rules"];
        if (!rules.is_array()) fail("抽出ルールは配列です。");
        for (const Document& rule : rules) extraction_rule(rule);
    }
    // Only "registered" needs at least one extraction rule. Asking here, before the general test
    // of kind, gives that case its own message.
    if (one_of(m["kind"], {"registered"}) && (!with_rules || m["rules"].empty())) {
        fail("抽出ルールを1件以上登録してください。");
    }
    if (!one_of(m["kind"], {"off", "whole", "digits", "slice", "registered"}))
        fail("未対応の第一マルチです。");
    if (!integer_in(m["start"], 0, NUMBER_MAX) || !integer_in(m["length"], 1, NUMBER_MAX) ||
        !m["per_band"].is_boolean()) {
        fail("第一マルチの位置・文字数・バンド区分が不正です。");
    }
}

// JSON equality with key order ignored (nlohmann's ordered objects compare in order). Depth is
// bounded by the reader's limit: both values come from loads.
bool same_value(const Document& a, const Document& b) {
    if (a.is_object() && b.is_object()) {
        // Keys are unique within an object, so equal sizes and finding each key of a in b leave no
        // key of b over. Thus {"x":1,"y":2} equals {"y":2,"x":1}, while [1,2] and [2,1] differ.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !same_value(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_value(a[i], b[i])) return false;
        }
        return true;
    }
    // Scalars as Python compares them: 1 == 1.0, but a boolean is no number here.
    if (a.is_boolean() != b.is_boolean()) return false;
    return a == b;
}

// The `required_fields` list of the event's submission object; empty when any step is missing.
Document required_fields(const Document& rule) {
    const auto event = rule.find("event");
    if (event == rule.end() || !event->is_object()) return Document::array();
    const auto submission = event->find("submission");
    if (submission == event->end() || !submission->is_object()) return Document::array();
    const auto fields = submission->find("required_fields");
    if (fields == submission->end() || !fields->is_array()) return Document::array();
    return *fields;
}

bool holds_opplace(const Document& list) {
    return std::any_of(list.begin(), list.end(), [](const Document& v) { return v == "opplace"; });
}

// The top-level validation; a working copy may carry the calendar's marker.
const Document& validate_rule(const Document& rule, bool working);

}  // namespace

void keys(const Document& value, std::initializer_list<std::string_view> expected, std::string_view label) {
    // Equal size plus the presence of each expected key also rules out unknown keys, provided the
    // expected list has no repeats. A value that is not an object fails with the same message.
    bool exact = value.is_object() && value.size() == expected.size();
    if (exact) {
        for (std::string_view key : expected) {
            if (!value.contains(key)) {
                exact = false;
                break;
            }
        }
    }
    if (!exact) fail(std::string(label) + " の項目が不足、または未対応です。");
}

void number(const Document& value, std::string_view label) {
    // Stays false for booleans, strings and null, which enter neither branch. For example, 0.125
    // scales to 125000 and passes, while 0.1234567 scales to 123456.7 and is refused.
    bool ok = false;
    if (value.is_number_integer()) {
        ok = integer_in(value, 0, NUMBER_MAX);
    } else if (value.is_number_float()) {
        const double v = value.get<double>();
        // Six decimals at most: the shortest text, read exactly, times 10^6 is whole.
        ok = std::isfinite(v) && v >= 0 && v <= static_cast<double>(NUMBER_MAX) &&
             Decimal::from_string(json_text::float_text(v)).scaled(6).is_integer();
    }
    if (!ok) fail(std::string(label) + " は0～100000000、小数6桁以内の有限数です。");
}

Decimal decimal(const Document& value) {
    // is_number_integer is true for unsigned values as well, so the unsigned case has to come
    // first. The cast fits whatever has passed number, which is at most 100000000.
    if (value.is_number_unsigned()) return Decimal(static_cast<std::int64_t>(value.get<std::uint64_t>()));
    if (value.is_number_integer()) return Decimal(value.get<std::int64_t>());
    if (value.is_number_float()) return Decimal::from_string(json_text::float_text(value.get<double>()));
    throw std::invalid_argument("not a number");
}

// Callers start at depth 0 and each nested group adds one. The depth is tested before anything
// else, which bounds the recursion. It returns normally for a valid tree and reports the first
// fault through fail.
void condition(const Document& node, int depth) {
    if (depth > MAX_CONDITION_DEPTH) fail("条件の入れ子は12段までです。");
    // A group has exactly one key. An object with both "all" and "any" falls through to keys and
    // is refused there. An empty list is valid, as in default_rule's {"all": []}.
    if (node.is_object() && node.size() == 1 && (node.contains("all") || node.contains("any"))) {
        const Document& items = node.begin().value();
        if (!items.is_array()) fail("AND/ORの条件は配列です。");
        for (const Document& item : items) condition(item, depth + 1);
        return;
    }
    keys(node, {"field", "op", "value"}, "条件");
    const Document& field = node["field"];
    const Document& op = node["op"];
    // The type is tested before str, so a field or op that is a number or null is refused instead
    // of being read as text.
    const auto listed = [](const Document& v, const auto& list) {
        return v.is_string() && std::find(list.begin(), list.end(), std::string_view(str(v))) != list.end();
    };
    if (!listed(field, FIELDS) || !listed(op, OPS)) fail("未対応の条件項目・比較方法です。");
    const Document& value = node["value"];
    // The two length fields compare as numbers, the remaining fields as text. An op such as "ge"
    // is therefore known to OPS yet still refused for a text field.
    if (str(field) == "length" || str(field) == "digits_length") {
        // The parser stores non-negative integers as unsigned, but a document built in code can
        // hold them as signed, so only signed values need the test for below zero.
        if (!one_of(op, {"eq", "ne", "ge", "le"}) || !is_integer(value) ||
            (!value.is_number_unsigned() && value.get<std::int64_t>() < 0)) {
            fail("桁数条件は0以上の整数と数値比較で指定してください。");
        }
    } else if (!one_of(op, {"eq", "ne", "starts", "in"}) || !is_text(value)) {
        fail("文字条件は文字列と文字比較で指定してください。");
    }
}

const Document& validate(const Document& rule) { return validate_rule(rule, false); }

// Also accepts the key CALENDAR_MARKER. dumps goes through validate, so a working copy must lose
// that key before it can be written.
const Document& validate_working(const Document& rule) { return validate_rule(rule, true); }

namespace {

const Document& validate_rule(const Document& rule, bool working) {
    if (!rule.is_object()) fail("ルールはJSONオブジェクトで指定してください。");
    // Determined before schema itself is checked, because the permitted keys depend on it. In
    // schema 1, "scoring" and "event" count as unknown keys.
    const bool two = schema_is_two(rule);
    {
        std::vector<std::string_view> expected = {"schema", "id",     "name",       "year",
                                                  "url",    "points", "conditions", "duplicate",
                                                  "multi1", "multi2", "formula"};
        // Optional keys join the list only when present, so that comparing the sizes still detects
        // unknown keys.
        for (std::string_view optional : {"sort_name", "organizer"}) {
            if (rule.contains(optional)) expected.push_back(optional);
        }
        if (two) {
            expected.push_back("scoring");
            if (rule.contains("event")) expected.push_back("event");
        }
        if (working && rule.contains(CALENDAR_MARKER)) expected.push_back(CALENDAR_MARKER);
        bool exact = rule.size() == expected.size();
        for (std::string_view key : expected) exact = exact && rule.contains(key);
        if (!exact) fail("ルール の項目が不足、または未対応です。");
    }
    if (rule.contains("sort_name") && !one_line(rule["sort_name"])) fail("並び順用の読みは1行の文字列です。");
    if (rule.contains("organizer") && !one_line(rule["organizer"])) fail("主催は1行の文字列です。");
    // A schema of 3 gets as far as this line if its keys are those of schema 1, as the key check
    // treats whatever is not 2 alike.
    if (!integer_in(rule["schema"], 1, 2)) fail("未対応のルール形式です。");
    if (!valid_id(rule["id"])) fail("識別子は半角英数字・_・-（80文字まで）です。");
    if (!is_text(rule["name"]) || is_blank(str(rule["name"]))) fail("ルール名を入力してください。");
    if (!integer_in(rule["year"], 1900, 9999)) fail("参照年を4桁で入力してください。");
    if (!is_text(rule["url"])) fail("出典URLは文字列です。");

    const Document& points = rule["points"];
    keys(points, {"phone", "cw", "digital"}, "通常点");
    for (const char* family : {"phone", "cw", "digital"}) number(points[family], "得点");

    const Document& conditions = rule["conditions"];
    if (!conditions.is_array()) fail("条件点は配列です。");
    for (const Document& entry : conditions) {
        keys(entry, {"when", "points"}, "条件点");
        condition(entry["when"], 0);
        number(entry["points"], "条件点");
    }

    const Document& duplicate = rule["duplicate"];
    keys(duplicate, {"enabled", "by_mode"}, "重複判定");
    if (!duplicate["enabled"].is_boolean() || !duplicate["by_mode"].is_boolean())
        fail("重複設定は真偽値です。");

    multi1(rule["multi1"]);

    const Document& m2 = rule["multi2"];
    keys(m2, {"kind", "value", "condition"}, "第二マルチ");
    if (!one_of(m2["kind"], {"off", "fixed", "bands", "qsos"})) fail("未対応の第二マルチです。");
    number(m2["value"], "第二マルチ");
    condition(m2["condition"], 0);

    if (!one_of(rule["formula"], {"total", "band_sum"})) fail("未対応の集計方式です。");
    // Reading per_band as a bool relies on multi1 having confirmed its type above. The requirement
    // holds in schema 2 as well, although kind must be "off" there.
    if (str(rule["formula"]) == "band_sum" && !rule["multi1"]["per_band"].get<bool>()) {
        fail("バンド別積の合計では第一マルチをバンド別にしてください。");
    }

    if (two) {
        section_checks().scoring(rule["scoring"]);
        if (const auto event = rule.find("event"); event != rule.end()) {
            // Must precede the steps below, which read the event's categories and their modes
            // without testing that they exist.
            validate_event(*event);
            section_checks().rule(rule);
            // Compared as decimals, so 1 and 1.0 are equal. Two comparisons are enough: if phone
            // equals cw and cw equals digital, the third pair follows.
            const bool equal = (decimal(points["phone"]) <=> decimal(points["cw"])) == 0 &&
                               (decimal(points["cw"]) <=> decimal(points["digital"])) == 0;
            for (const Document& category : (*event)["categories"]) {
                // A category whose single mode is "*" requires one value for the three families.
                // Points of phone 1, cw 3, digital 1 are refused with such a category and accepted
                // without one.
                const Document& modes = category["modes"];
                if (modes.size() == 1 && modes[0] == "*" && !equal)
                    fail("全許可モードの通常点は全分類で同じ値にしてください。");
            }
        }
        if (!one_of(rule["multi1"]["kind"], {"off"}))
            fail("形式2では第一マルチをoffにして拡張マルチを指定してください。");
        if (str(rule["formula"]) == "band_sum") {
            // An empty list of multipliers passes. The sets can be read directly because the
            // scoring check has already run.
            for (const Document& set : rule["scoring"]["multipliers"]) {
                if (!set["per_band"].get<bool>()) fail("バンド別積では全マルチをバンド別にしてください。");
            }
        }
    }
    // This is the caller's own object, not a copy; a reference to the result must not outlive the
    // argument.
    return rule;
}

}  // namespace

std::string decode_text(std::string_view bytes) {
    // Removes one BOM at most. substr shortens itself to the input, so texts under three bytes are
    // fine here.
    if (bytes.substr(0, UTF8_BOM.size()) == UTF8_BOM) bytes.remove_prefix(UTF8_BOM.size());
    if (!text::valid_utf8(bytes)) fail("UTF-8として読めない文字があります。");
    return std::string(bytes);
}

Document loads(std::string_view text) {
    Document rule;
    try {
        // Repeated keys are refused because keeping one of the values would silently drop the
        // other.
        rule = json_text::parse(text, json_text::Keys::refuse_repeats);
    } catch (const json_text::RepeatedKey& e) {
        fail("JSONのキーが重複しています: " + e.key);
    } catch (const std::invalid_argument& e) {
        fail(std::string("JSON形式が不正です: ") + e.what());
    }
    // Outside the try block, so that validation messages reach the caller without the prefix for
    // malformed JSON.
    validate(rule);
    return rule;
}

std::string dumps(const Document& rule) {
    // Runs first, so an invalid rule yields an error and no text.
    validate(rule);
    return json_text::dump(rule, json_text::INDENTED_NEWLINE);
}

// The result passes validate as a schema 1 rule, so it can be written by dumps unchanged. A new
// mandatory key in validate_rule must be added here too.
Document default_rule() {
    Document rule = Document::object();
    rule["schema"] = 1;
    rule["id"] = "new-rule";
    rule["name"] = "新しいルール";
    rule["year"] = 2026;
    rule["url"] = "";
    rule["points"] = {{"phone", 1}, {"cw", 1}, {"digital", 1}};
    rule["conditions"] = Document::array();
    rule["duplicate"] = {{"enabled", true}, {"by_mode", false}};
    rule["multi1"] = {{"kind", "whole"}, {"start", 0}, {"length", 2}, {"per_band", true}};
    // The doubled braces make the condition the object {"all": []}. With one pair fewer, nlohmann
    // would build the array ["all", []], which condition refuses.
    rule["multi2"] = {{"kind", "off"}, {"value", 1}, {"condition", {{"all", Document::array()}}}};
    rule["formula"] = "total";
    return rule;
}

NameKey name_key(std::string_view name) {
    NameKey key;
    // NFKC comes first, so that full-width and half-width forms meet: "ＡＢＣ" becomes "abc", and
    // half-width "ｱ" becomes "ア" and then "あ".
    key.folded = text::katakana_to_hiragana(text::casefold(text::trim(text::nfkc(name))));
    // An empty name keeps NameKey's default group, as does one starting with neither a Latin
    // letter, a digit nor hiragana, such as a kanji.
    if (key.folded.empty()) return key;
    std::size_t pos = 0;
    const char32_t first = text::next_code_point(key.folded, pos);
    if ((first >= U'a' && first <= U'z') || (first >= U'A' && first <= U'Z') ||
        (first >= U'0' && first <= U'9')) {
        key.group = 0;
    } else if (first >= U'\u3041' && first <= U'\u3096') {
        key.group = 1;
    }
    return key;
}

RuleSortKey rule_sort_key(const Document& rule) {
    std::string_view reading;
    if (const auto it = rule.find("sort_name"); it != rule.end() && it->is_string()) {
        reading = text::trim(str(*it));
    }
    // A blank sort_name counts as absent, and the name takes its place.
    if (reading.empty() && rule.contains("name") && rule["name"].is_string()) reading = str(rule["name"]);
    NameKey name = name_key(reading);
    RuleSortKey key{name.group, std::move(name.folded), 0, {}};
    // Negated so that ascending order puts newer years first: -2026 comes before -2025.
    if (rule.contains("year") && rule["year"].is_number_integer())
        key.minus_year = -rule["year"].get<std::int64_t>();
    if (rule.contains("id") && rule["id"].is_string()) key.id = str(rule["id"]);
    return key;
}

// Works on unvalidated rules: a missing or non-text name gives an empty one, and a missing year
// leaves the brackets empty.
std::string rule_label(const Document& rule) {
    const std::string name = rule.contains("name") && rule["name"].is_string() ? str(rule["name"]) : "";
    const std::string year = rule.contains("year") ? json_text::dump(rule["year"]) : "";
    return name + "（" + year + "）";
}

// Adds the month of the earliest window to the year: with starts "2026-08-01 09:00" and
// "2026-07-04 21:00", a label ending in "（2026）" ends in "（2026/7）" instead. Whenever a step finds
// no usable value, the label comes back unchanged.
std::string management_rule_label(const Document& rule, std::string_view label) {
    std::optional<std::string> earliest;
    if (const auto event = rule.find("event"); event != rule.end() && event->is_object()) {
        if (const auto windows = event->find("windows"); windows != event->end() && windows->is_array()) {
            for (const Document& window : *windows) {
                if (!window.is_object()) continue;
                const auto start = window.find("start");
                if (start == window.end() || !start->is_string() || is_blank(str(*start))) continue;
                // Compared as text, which follows time only while the starts share one
                // zero-padded, year-first form.
                if (!earliest || str(*start) < *earliest) earliest = str(*start);
            }
        }
    }
    if (!earliest) return std::string(label);
    const std::string date = earliest->substr(0, earliest->find_first_of(" \t\r\n"));
    const std::size_t first_dash = date.find('-');
    if (first_dash == std::string::npos) return std::string(label);
    const std::size_t second_dash = date.find('-', first_dash + 1);
    // The month lies between the first two dashes; without a second dash it is the rest, so
    // "2026-07" gives "07".
    const std::string month = date.substr(
        first_dash + 1, second_dash == std::string::npos ? std::string::npos : second_dash - first_dash - 1);
    if (month.empty() ||
        !std::all_of(month.begin(), month.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::string(label);
    }
    // Drops leading zeros but keeps the last digit: "07" becomes "7", "10" stays, and "00" becomes
    // "0".
    std::string number = month.substr(std::min(month.find_first_not_of('0'), month.size() - 1));
    const std::string year = rule.contains("year") ? json_text::dump(rule["year"]) : "";
    const std::string ending = "（" + year + "）";
    // The year here is the rule's own, not the window's. A label that already has its month no
    // longer ends this way, so a second call leaves it alone.
    if (!std::string_view(label).ends_with(ending)) return std::string(label);
    return std::string(label.substr(0, label.size() - ending.size())) + "（" + year + "/" + number + "）";
}

// Returns the shipped text when the local rule differs from it in nothing but an extra "opplace"
// among the required fields, and nullopt to keep the local text. Local ["name","opplace"] against
// shipped ["name"] is such a case.
std::optional<std::string> migrate_legacy(const std::string&, const std::string& local,
                                          const std::string& shipped) {
    try {
        Document mine = loads(decode_text(local));
        const Document theirs = loads(decode_text(shipped));
        if (!same_value(mine["id"], theirs["id"]) || !same_value(mine["year"], theirs["year"]))
            return std::nullopt;
        const Document local_fields = required_fields(mine);
        if (!holds_opplace(local_fields) || holds_opplace(required_fields(theirs))) return std::nullopt;
        Document kept = Document::array();
        for (const Document& field : local_fields) {
            if (field != "opplace") kept.push_back(field);
        }
        // These [] reads add nothing to the document: local_fields held "opplace", so event,
        // submission and the list are known to exist.
        mine["event"]["submission"]["required_fields"] = std::move(kept);
        // A further difference, even in the order of the fields, means the user's copy is kept.
        if (!same_value(mine, theirs)) return std::nullopt;
        // The text as it was passed in, not a new dump, so its formatting and key order are
        // preserved.
        return shipped;
    } catch (const std::exception&) {
        // Whatever cannot be read or compared stays as the user has it.
        return std::nullopt;
    }
}

}  // namespace kavlo::contest
